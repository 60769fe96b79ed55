// The one store of scene tags of media files: from memory, from a JSON cache file per media
// file, or from a tagging job (sampled frames through an ImageClassifier) run one file at a
// time on a pool thread at low priority. `version` rises whenever tags are stored from a job or
// a file is forgotten. Also holds the tagging of one file, which touches no store state.
// The store: main thread only. The tagging functions: any thread (they block on reads).
#pragma once

#include "media/SceneTags.h"
#include "platform/vision/ImageClassifier.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class MainLoop;

template <class Store> struct JobLink;

class SceneTagStore : public QObject {
    Q_OBJECT
  public:
    struct Request {
        QUrl file;
        bool isVideo = false;
        double duration = 0; // seconds; 0 for a still
        friend bool operator==(const Request &, const Request &) = default;
    };
    // Labels of one classified picture at a time of the file.
    struct Frame {
        double time = 0;
        QList<ImageClassifier::Label> labels;
    };
    // Tags one file; none when no picture of it could be read. Runs on a pool thread.
    using Tagger = std::function<std::optional<SceneTags>(const Request &)>;

    static constexpr int fewestFrames = 8;
    static constexpr int mostFrames = 20;
    static constexpr int frameSide = 640;
    static constexpr double frameTimeout = 10;    // seconds without progress
    static constexpr double tagConfidence = 0.35; // lowest for a tag and a sighting time
    // The most forgotten files remembered for observers; the oldest go first.
    static constexpr qsizetype maxKept = 512;

    // `classifierName` goes into the cache file names, so another classifier tags again.
    // `loop`, when given, carries the results back and must outlive the store; otherwise Qt's
    // event loop does (the shared store never touches MainLoop::shared(), which tests swap).
    SceneTagStore(Tagger tagger, QString classifierName, MainLoop *loop = nullptr,
                  QObject *parent = nullptr);
    ~SceneTagStore() override;
    static SceneTagStore &shared();

    // From memory, else the cache file; none without either.
    std::optional<SceneTags> tagsFor(const QUrl &file);
    // The same as JSON, for readers that keep their own values.
    std::optional<QJsonObject> tags(const QUrl &file);
    void request(const QUrl &file, bool isVideo, double duration);
    void enqueue(const QUrl &file, bool isVideo, double duration) {
        request(file, isVideo, duration);
    }
    void forget(const QUrl &file);

    quint64 version() const { return m_version; }
    const QList<Request> &queue() const { return m_queue; }
    const std::optional<QUrl> &working() const { return m_working; }
    const QList<QUrl> &forgotten() const { return m_forgotten; }
    // Empties what is held in memory (tests); a running job's result is dropped.
    void reset();

    QString cacheFile(const QUrl &file) const;

    // The middles of n equal slices of the file, n = the duration rounded, limited to 8 to 20.
    static QList<double> sampleTimes(double duration);
    // Per label its highest confidence and the times (rounded to hundredths) it was seen at
    // 0.35 or more; labels never seen so strongly are left out. Strongest first.
    static QList<SceneTags::Tag> collect(const QList<Frame> &frames);
    // "name 0.93, name 0.25": every label with its highest confidence, strongest first.
    static QString describe(const QList<Frame> &frames);
    static QList<Frame> classifyVideo(const QString &path, double duration,
                                      const ImageClassifier &classifier);
    static std::optional<SceneTags> tagVideo(const QString &path, double duration,
                                             const ImageClassifier &classifier);
    static std::optional<SceneTags> tagImage(const QString &path,
                                             const ImageClassifier &classifier);
    static QString describeVideo(const QString &path, double duration,
                                 const ImageClassifier &classifier);
    // Tags with `classifier` (the shared store's way).
    static Tagger tagger(std::shared_ptr<const ImageClassifier> classifier);

  signals:
    void versionChanged();

  private:
    std::optional<SceneTags> readCache(const QUrl &file) const;
    void save(const SceneTags &tags, const QUrl &file) const;
    void startNext();
    void finish(const QUrl &file, const std::optional<SceneTags> &tags);
    void raiseVersion();

    Tagger m_tagger;
    QString m_classifierName;
    quint64 m_version = 0;
    QHash<QString, SceneTags> m_made;
    QList<Request> m_queue;
    std::optional<QUrl> m_working;
    QSet<QString> m_stale;
    QHash<QString, Request> m_again;
    QList<QUrl> m_forgotten;
    using Link = JobLink<SceneTagStore>;
    std::shared_ptr<Link> m_link;
};
