// Everything a tab derives from its library media: opened runtimes, stamps, posters, stills,
// thumbnails, skimming frames, waveforms, reversed sound and voice stems. Main thread only;
// blocking work runs in the background and hands its result back on the main loop, where it is
// kept only while the store and the runtime it was asked of still exist.
#pragma once

#include "media/MediaRuntime.h"
#include "media/MediaTask.h"
#include "media/ScrubCache.h"
#include "media/ScrubStrips.h"
#include "media/Waveform.h"
#include "model/Project.h"
#include "platform/MainLoop.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct LoopLink;

// A picture of an asset at a time in whole milliseconds (halves away from zero).
struct ThumbKey {
    QUuid asset;
    qint64 ms = 0;
    // None for a time that is not finite or does not fit in 64 bits of milliseconds.
    static std::optional<ThumbKey> make(const QUuid &asset, double seconds);
    friend bool operator==(const ThumbKey &, const ThumbKey &) = default;
};
size_t qHash(const ThumbKey &key, size_t seed = 0);

class MediaStore : public QObject {
    Q_OBJECT
  public:
    // What identifies the content of a file on disk, compared at full precision.
    struct FileStamp {
        qint64 size = 0;
        QDateTime modified;             // to the millisecond; cache names use its whole seconds
        qint64 modifiedNanoseconds = 0; // the sub-second part as the file system keeps it
        quint64 fileNumber = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };

    // What a probe measured.
    struct ProbeInfo {
        double duration = 0;
        qint64 width = 0; // as shown; 0 without video
        qint64 height = 0;
        double fps = 0;
    };
    struct Probed {
        MediaRuntimePtr runtime;
        ProbeInfo info;
    };

    explicit MediaStore(MainLoop &loop = MainLoop::shared(), QObject *parent = nullptr);
    ~MediaStore() override;

    MainLoop &mainLoop() const { return m_loop; }
    // What background work posts its result through: it reaches the loop only while the
    // store lives.
    const std::shared_ptr<LoopLink> &link() const { return m_link; }

    // Background work of every store: any thread. The work must not touch a store; it posts
    // its result to the main loop.
    static void runInBackground(std::function<void()> work);
    // Waits up to `msecs` for the background work to end (diagnostic runs, before their private
    // cache folder goes).
    static bool waitForBackgroundWork(int msecs);
    // How many background threads run work now (for tests and benchmarks).
    static int backgroundThreadsBusy();

    // --- Fields (read by the builder, engine, timeline, inspector and tools) ---
    std::optional<K5PortableArchive> k5Archive;
    QHash<QUuid, MediaRuntimePtr> runtimes;
    const QHash<QUuid, QImage> &posters() const { return m_posters; }
    QHash<QUuid, Waveform> waveforms;
    QHash<ThumbKey, QImage> thumbs;
    QSet<ThumbKey> pendingThumbs;
    QHash<QUuid, QImage> stills;
    IDSet waveformJobs;
    QHash<QUuid, Waveform> reversedWaveforms;
    QHash<QUuid, MediaTaskPtr> reverseJobs;
    QHash<QUuid, MediaTaskPtr> enhanceJobs;
    const QHash<QUuid, double> &enhanceProgress() const { return m_enhanceProgress; }
    std::function<void()> onEnhanceReady;
    ScrubStrips &strips() { return m_strips; }
    ScrubCache &scrubCache() { return m_scrubCache; }
    std::function<void()> onReverseReady;
    std::function<void()> onVisualUpdate;
    bool visualUpdateScheduled = false;
    IDSet opening;
    QHash<QUuid, QUrl> tagURLs;
    QHash<QUuid, FileStamp> stamps;
    std::function<void()> onStillLoaded;
    QHash<ThumbKey, QImage> scrubFrames;

    // --- Folders (no store needed; made on every call) ---
    static QString waveformsFolder();
    static QString convertedFolder();

    // --- Lookups ---
    std::optional<QImage> still(const std::optional<QUuid> &id) const;
    // The file of the asset's opened media when it has sound.
    std::optional<QUrl> audioFileURL(const QUuid &id) const;
    // The archived transcript of a handoff copy wins over the transcript store's.
    std::optional<QJsonObject> transcript(const QUuid &id) const;

    // --- Maintenance ---
    // One redraw 0.05 s after the first request, however many come in between.
    void scheduleVisualUpdate();
    // Drops every cached item of the asset; jobs, tag URLs and files on disk stay. A load of the
    // asset still running then lands nothing.
    void forget(const QUuid &id);
    // Bumped by forget: a load started under an older value must not bring the asset back.
    quint64 loadGeneration(const QUuid &id) const { return m_forgotten.value(id); }

    // --- Opening ---
    // Blocking; any thread but the main one. None when the file is not playable media.
    static std::optional<Probed> probe(const QString &path);
    // EXIF orientation of a display matrix's (a, b) components.
    static int orientation(double a, double b);
    bool isUnloaded(const MediaAsset &asset) const;
    bool needsOpening(const MediaAsset &asset) const;
    void markOpening(const QList<MediaAsset> &assets);
    // Opens the assets not yet opened, at most four at a time; `done` gets the new playable
    // path of each asset whose converted copy had to be made again.
    void open(const QList<MediaAsset> &assets,
              std::function<void(QHash<QUuid, QString>)> done = {});
    struct OpenedOne {
        MediaAsset asset;
        MediaRuntimePtr runtime;
        std::optional<QString> newPlayablePath;
    };
    // Blocking; background.
    static OpenedOne openOne(const MediaAsset &asset);
    void registerRuntime(const MediaRuntimePtr &runtime, const MediaAsset &asset);
    void registerImage(const MediaAsset &asset);
    void finishOpening(const QUuid &id);
    // Runs `done` once none of the ids is still opening: at once when none is.
    void whenOpened(const QList<QUuid> &ids, std::function<void()> done);
    // Test seam: records a runtime from the asset's own fields, as if its file had opened.
    void markOpened(const MediaAsset &asset);

    // --- Reading a file into an asset ---
    // The one way a file becomes an asset; `replaced` keeps its id and name and must match its
    // kind. `done` gets none when the file is not usable media.
    void makeAsset(const QString &path, const std::optional<MediaAsset> &replaced,
                   std::function<void(std::optional<MediaAsset>)> done);

    // --- Conversion through ffmpeg (blocking; background) ---
    static bool audioDecodes(const QString &path);
    // None for a file our probe refuses for its format (a playlist, a concat list), which ffmpeg
    // would follow to other files; ffmpeg reads only the demuxers conversionFormats() names.
    static std::optional<QString> convert(const QString &source);
    static QString conversionFormats();

    // --- Stamps and refresh ---
    static std::optional<FileStamp> stampOf(const QString &path);
    QHash<QUuid, FileStamp> changedStamps(const QList<MediaAsset> &assets) const;
    void recordStamp(const QUuid &id, const FileStamp &stamp) { stamps.insert(id, stamp); }
    void refresh(const MediaAsset &asset, std::function<void(std::optional<MediaAsset>)> done);

    // --- Pictures ---
    std::optional<QImage> thumbnail(const QUuid &id, double seconds);
    std::optional<QImage> cachedThumbnail(const QUuid &id, double seconds) const;
    std::optional<QImage> filmstripFrame(const MediaAsset &asset, double fraction);
    void scrubFrame(const QUuid &id, double seconds, std::function<void(QImage)> completion);
    void viewerFrame(const QUuid &id, bool cancelPending, double seconds,
                     std::function<void(QImage)> completion);
    void requestPoster(const MediaAsset &asset, const MediaRuntimePtr &runtime, int attempt);
    // Stills are kept at the viewer's size: a playback canvas is at most 1920 pixels on either
    // side, so a fitted still never needs more. Larger renders (export) decode the file again,
    // at most fullStillPixels on the long side, for as long as they build.
    static constexpr int stillPixels = 1920;
    static constexpr int fullStillPixels = 3840;
    // Blocking; background. The still of an image file, at most `maxPixelSize` pixels on its
    // long side.
    static std::optional<QImage> loadStill(const QString &path, int maxPixelSize = stillPixels);
    void didLoadStill(const QImage &still, const QUuid &id);

    // --- Waveforms ---
    // The clip's asset's waveform; reversed clips get (and cache) the reversed copy.
    std::optional<Waveform> waveform(const Clip &clip);
    void startWaveformJob(const QUuid &id, const MediaRuntimePtr &runtime);
    static QString waveformCacheURL(const QString &mediaPath);
    // Test seam: publishes a waveform as a finished job would.
    void setWaveform(const QUuid &id, Waveform waveform);

    // --- Voice stems ---
    MediaTaskPtr enhanceJob(const QUuid &id);
    std::optional<QList<MediaRuntime::Sound>> enhancedAudio(const QUuid &id);
    bool enhancementPending(const Project &project) const;
    void awaitEnhancements(const Project &project, std::function<void()> done);

    // --- Reversed sound ---
    MediaTaskPtr reverseAudioJob(const QUuid &id);
    std::optional<MediaRuntime::Sound> reversedAudio(const QUuid &id);
    bool reversedAudioPending(const Project &project) const;
    void awaitReversedAudio(const Project &project, std::function<void()> done);

  signals:
    void postersChanged();
    void enhanceProgressChanged();

  private:
    void setPoster(const QUuid &id, const QImage &poster);
    void removePoster(const QUuid &id);
    void setEnhanceProgress(const QUuid &id, double fraction);
    void removeEnhanceProgress(const QUuid &id);
    bool anyOpening(const QList<QUuid> &ids) const;

    MainLoop &m_loop;
    std::shared_ptr<LoopLink> m_link;
    QHash<QUuid, QImage> m_posters;
    QHash<QUuid, double> m_enhanceProgress;
    QHash<QUuid, quint64> m_forgotten;
    ScrubStrips m_strips;
    ScrubCache m_scrubCache;
    // The running waveform job of each asset, so a refresh can cancel it.
    QHash<QUuid, MediaTaskPtr> m_waveformTasks;
    // Each waits until none of its ids is opening (whenOpened).
    struct OpenWaiter {
        QList<QUuid> ids;
        std::function<void()> done;
    };
    std::vector<OpenWaiter> m_openWaiters;
};
