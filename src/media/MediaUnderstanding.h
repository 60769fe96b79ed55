// The media-understanding services the media store feeds: scene tags of pictures and the
// background analyses of clips and music. Until those services exist they only keep what they
// are asked, so the store's requests can be checked: a queue without repeats that forgetting a
// file takes its requests out of, and the recently forgotten files, each bounded so that a long
// session does not grow them. Main thread only.
#pragma once

#include "model/MediaAsset.h"

#include <QJsonObject>
#include <QList>
#include <QUrl>

#include <optional>

class SceneTagStore {
  public:
    struct Request {
        QUrl file;
        bool isVideo = false;
        double duration = 0; // seconds; 0 for a still
        friend bool operator==(const Request &, const Request &) = default;
    };

    // The most requests and forgotten files kept; the oldest go first.
    static constexpr qsizetype maxKept = 512;

    static SceneTagStore &shared();

    // Queues the file for tagging.
    void enqueue(const QUrl &file, bool isVideo, double duration);
    // Drops the file's tags, so new contents get new tags.
    void forget(const QUrl &file);
    // None until tagging exists.
    std::optional<QJsonObject> tags(const QUrl &file) const;

    const QList<Request> &requests() const { return m_requests; }
    const QList<QUrl> &forgotten() const { return m_forgotten; }
    void reset();

  private:
    QList<Request> m_requests;
    QList<QUrl> m_forgotten;
};

class AnalysisWarmer {
  public:
    struct Request {
        QUrl file;
        MediaKind kind = MediaKind::video;
        bool music = false;
        friend bool operator==(const Request &, const Request &) = default;
    };

    static constexpr qsizetype maxKept = 512;

    static AnalysisWarmer &shared();

    // Queues the file's clip analysis, or its beat analysis when `music` is set.
    void enqueue(const QUrl &file, MediaKind kind, bool music);
    void forget(const QUrl &file);

    const QList<Request> &requests() const { return m_requests; }
    const QList<QUrl> &forgotten() const { return m_forgotten; }
    void reset();

  private:
    QList<Request> m_requests;
    QList<QUrl> m_forgotten;
};
