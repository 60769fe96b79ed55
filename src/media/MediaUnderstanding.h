// The media-understanding services the media store feeds: scene tags (SceneTagStore) and the
// background analyses of clips and music. Until the analyses exist the warmer only keeps what it
// is asked, so the store's requests can be checked: a queue without repeats that forgetting a
// file takes its requests out of, and the recently forgotten files, each bounded so that a long
// session does not grow them. Main thread only.
#pragma once

#include "media/SceneTagStore.h"
#include "model/MediaAsset.h"

#include <QJsonObject>
#include <QList>
#include <QUrl>

#include <optional>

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
