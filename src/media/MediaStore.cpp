/*
 * Holds each asset's opened state on the main thread: runtimes, stills, file stamps and caches.
 * Opening, probing, conversion and still decoding run on a private pool, and their results come
 * back to the main loop through the shared `LoopLink`. A result is dropped when the store is gone
 * or the asset's load generation has changed since the work began. `open()` starts at most four
 * file opens at a time per call. The `opening` set tracks assets still in flight, and `whenOpened`
 * waiters are released as it empties. `makeAsset` turns a path into a registered asset. `refresh`
 * clears what was derived from a changed file and then makes the asset again.
 */
#include "MediaStore.h"

#include "media/CacheNames.h"
#include "media/LoopLink.h"
#include "media/MediaUnderstanding.h"
#include "media/StillImages.h"
#include "media/Transcripts.h"
#include "platform/HeapPolicy.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {

std::optional<QJsonObject> archivedTranscript(const std::optional<K5PortableArchive> &archive,
                                              const QUuid &id) {
    // None when there is no archive; otherwise whatever the archive holds for the id.
    return archive ? archive->transcript(id) : std::nullopt;
}

// An empty path counts as missing without touching the file system.
bool fileExists(const QString &path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Every file derived from a media file under its current cache stem, of any kind: a name is the
// stem and then a suffix that starts with "." or "-".
QStringList derivedFiles(const QString &mediaPath) {
    // The stem is taken from the file as it is now. The root is the parent of the Waveforms cache
    // folder, so every sibling cache folder is searched. With stem "abc", "abc.png" and
    // "abc-rev.wav" match, while "abcd.png" and a file named "abc" alone do not.
    const QString stem = CacheNames::cacheFileStem(mediaPath);
    const QDir root = QFileInfo(CacheNames::cacheFolder(QStringLiteral("Waveforms"))).dir();
    QStringList found;
    for (const QString &kind : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir folder(root.filePath(kind));
        // Hidden and system entries are listed too, so no file carrying the stem is missed.
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name.size() > stem.size() && name.startsWith(stem) &&
                (name[stem.size()] == u'.' || name[stem.size()] == u'-'))
                found.append(folder.filePath(name));
        }
    }
    return found;
}

// Shared by every background open of one `open()` call. `next` indexes the queue entry to start
// next, `running` counts opens in flight, and `handled` counts those that came back. `done` fires
// once `handled` reaches the size of the queue.
struct OpenRun {
    QList<MediaAsset> queue;
    qsizetype next = 0;
    int running = 0;
    qsizetype handled = 0;
    QHash<QUuid, QString> playablePaths;
    std::function<void(QHash<QUuid, QString>)> done;
};

// The limit holds per `open()` call; separate calls each get their own four.
constexpr int maxOpensAtOnce = 4;

} // namespace

std::optional<ThumbKey> ThumbKey::make(const QUuid &asset, double seconds) {
    if (!std::isfinite(seconds))
        return std::nullopt;
    // 2.5 s becomes 2500 and 0.0004 s becomes 0. Negative times are kept.
    const double ms = std::round(seconds * 1000.0);
    // 2^63 is exact in a double; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The upper bound is exclusive, so the cast to `qint64` is always defined; −2^63 itself is the
    // smallest `qint64`.
    if (!(ms >= -limit && ms < limit))
        return std::nullopt;
    return ThumbKey{asset, qint64(ms)};
}

// Both fields are hashed, so keys that compare equal hash equal.
size_t qHash(const ThumbKey &key, size_t seed) { return qHashMulti(seed, key.asset, key.ms); }

MediaStore::MediaStore(MainLoop &loop, QObject *parent)
    : QObject(parent), m_loop(loop), m_link(std::make_shared<LoopLink>()), m_strips(loop) {
    m_link->loop = &loop;
}

MediaStore::~MediaStore() { m_link->close(); }

namespace {

QThreadPool &backgroundPool() {
    // Its own pool: opening, conversions and still decoding block for long stretches and must
    // not starve Qt's global pool.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

} // namespace

void MediaStore::runInBackground(std::function<void()> work) {
    // Every task runs inside the `MediaWork` heap scope.
    backgroundPool().start([work = std::move(work)] {
        const HeapPolicy::MediaWork working;
        work();
    });
}

// Waits for every task in the shared pool, including those started by other stores. Returns false
// on timeout.
bool MediaStore::waitForBackgroundWork(int msecs) { return backgroundPool().waitForDone(msecs); }

int MediaStore::backgroundThreadsBusy() { return backgroundPool().activeThreadCount(); }

std::optional<QImage> MediaStore::still(const std::optional<QUuid> &id) const {
    if (!id)
        return std::nullopt;
    const auto it = stills.constFind(*id);
    if (it == stills.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QUrl> MediaStore::audioFileURL(const QUuid &id) const {
    // `value` gives null for an unknown id, which lands in the none case.
    const MediaRuntimePtr runtime = runtimes.value(id);
    if (!runtime || !runtime->audioTrack)
        return std::nullopt;
    return QUrl::fromLocalFile(runtime->asset.path());
}

std::optional<QJsonObject> MediaStore::transcript(const QUuid &id) const {
    // An archived transcript wins over the one the `Transcripts` store holds for the audio file.
    if (auto archived = archivedTranscript(k5Archive, id))
        return archived;
    if (const auto file = audioFileURL(id))
        return Transcripts::shared().transcript(*file);
    return std::nullopt;
}

void MediaStore::scheduleVisualUpdate() {
    // Calls within 50 ms collapse into one `onVisualUpdate`. The flag is cleared before the
    // callback runs, so the callback may schedule another update.
    if (visualUpdateScheduled)
        return;
    visualUpdateScheduled = true;
    QPointer<MediaStore> self(this);
    m_loop.after(0.05, [self] {
        if (!self)
            return;
        self->visualUpdateScheduled = false;
        if (self->onVisualUpdate)
            self->onVisualUpdate();
    });
}

void MediaStore::forget(const QUuid &id) {
    // The forget count goes up first. Thumbs and scrub frames are keyed by time as well as asset,
    // so they are scanned rather than removed by id.
    ++m_forgotten[id];
    runtimes.remove(id);
    removePoster(id);
    waveforms.remove(id);
    reversedWaveforms.remove(id);
    stills.remove(id);
    const auto ofAsset = [&](const ThumbKey &key) { return key.asset == id; };
    for (auto it = thumbs.begin(); it != thumbs.end();)
        it = ofAsset(it.key()) ? thumbs.erase(it) : std::next(it);
    pendingThumbs.removeIf(ofAsset);
    for (auto it = scrubFrames.begin(); it != scrubFrames.end();)
        it = ofAsset(it.key()) ? scrubFrames.erase(it) : std::next(it);
    waveformJobs.remove(id);
    stamps.remove(id);
    m_strips.forget(id);
    m_scrubCache.forget(id);
}

int MediaStore::orientation(double a, double b) {
    // (a, b) is the cosine and sine of the rotation. 0° gives 1, 180° gives 3, 90° gives 6 and
    // 270° gives 8. The 0.5 threshold absorbs rounding, for example when cos(90°) comes out near
    // 1e-17.
    if (std::abs(a) < 0.5)
        return b > 0 ? 6 : 8;
    return a < 0 ? 3 : 1;
}

std::optional<MediaStore::Probed> MediaStore::probe(const QString &path) {
    // Called from background tasks by `openOne` and `makeAsset`.
    AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    auto runtime = std::make_shared<MediaRuntime>(std::move(*opened.asset));
    ProbeInfo info;
    bool anyVideo = false;
    for (const AvAsset::Stream &s : runtime->asset.streams()) {
        if (s.kind == AvAsset::StreamKind::video) {
            anyVideo = true;
            // The first decodable video stream with a positive width and a positive duration wins;
            // later ones are skipped. `anyVideo` is set even for streams that fail these checks.
            // The `!(> 0)` form also rejects a NaN duration.
            if (runtime->videoTrack || !s.decodable || s.naturalWidth <= 0 || !(s.duration > 0))
                continue;
            runtime->videoTrack = s;
            runtime->videoRange = {s.startTime, s.duration};
            runtime->naturalSize = QSize(s.naturalWidth, s.naturalHeight);
            const double turn = s.rotationDegrees * std::numbers::pi / 180.0;
            runtime->orientation = orientation(std::cos(turn), std::sin(turn));
            runtime->sourceColor = SourceColor::detect(s);
            int width = 0, height = 0;
            AvAsset::displaySize(s.naturalWidth, s.naturalHeight, s.rotationDegrees, &width,
                                 &height);
            info.width = width;
            info.height = height;
            info.fps = s.frameRate;
        } else {
            // Every stream kind that is not video comes through here. The first decodable one with
            // a positive duration becomes the audio track.
            if (runtime->audioTrack || !s.decodable || !(s.duration > 0))
                continue;
            runtime->audioTrack = s;
            runtime->audioRange = {s.startTime, s.duration};
            runtime->audioRate = s.sampleRate;
        }
    }
    // The duration runs to the end of the track's range. An audio stream starting at 0.5 s and
    // lasting 10 s gives 10.5. When there is no video track, `videoRange` stays at zero, so the
    // max picks the audio end.
    if (runtime->videoTrack)
        info.duration = runtime->videoRange.end();
    else if (runtime->audioTrack && !anyVideo)
        info.duration = std::max(runtime->videoRange.end(), runtime->audioRange.end());
    else
        return std::nullopt; // a picture that can't be decoded is converted, not played as sound
    // Catches an infinite or NaN end, or one that is zero or below.
    if (!std::isfinite(info.duration) || info.duration <= 0)
        return std::nullopt;
    return Probed{std::move(runtime), info};
}

bool MediaStore::isUnloaded(const MediaAsset &asset) const {
    // An image counts as loaded by its still, anything else by its runtime.
    return asset.kind == MediaKind::image ? !stills.contains(asset.id)
                                          : !runtimes.contains(asset.id);
}

bool MediaStore::needsOpening(const MediaAsset &asset) const {
    return isUnloaded(asset) && !opening.contains(asset.id);
}

void MediaStore::markOpening(const QList<MediaAsset> &assets) {
    // Only unloaded assets are marked, so `finishOpening` for a loaded one returns early without
    // waking anyone.
    for (const MediaAsset &a : assets)
        if (isUnloaded(a))
            opening.insert(a.id);
}

namespace {

void launchOpens(MediaStore *store, const std::shared_ptr<OpenRun> &run) {
    // Fills free slots up to four. Each completion calls this again, so the queue drains in order,
    // four at a time.
    while (run->running < maxOpensAtOnce && run->next < run->queue.size()) {
        const MediaAsset asset = run->queue[run->next++];
        ++run->running;
        QPointer<MediaStore> self(store);
        std::shared_ptr<LoopLink> link = store->link();
        // The generation is taken as the open begins. The runtime is registered only if the
        // generation is unchanged when the result comes back.
        const quint64 generation = store->loadGeneration(asset.id);
        MediaStore::runInBackground([asset, self, link, run, generation] {
            auto result = std::make_shared<MediaStore::OpenedOne>(MediaStore::openOne(asset));
            link->post([self, run, result, generation] {
                // The counters move even when the store is gone, but in that case `done` is never
                // called.
                --run->running;
                ++run->handled;
                if (!self)
                    return;
                const QUuid id = result->asset.id;
                if (result->newPlayablePath)
                    run->playablePaths.insert(id, *result->newPlayablePath);
                if (result->runtime && self->loadGeneration(id) == generation)
                    self->registerRuntime(result->runtime, result->asset);
                // Called whether or not a runtime was made, so waiters on a failed open are still
                // released.
                self->finishOpening(id);
                launchOpens(self, run);
                // Fires once, when the last queued asset comes back, with the playable copies made
                // during the run.
                if (run->handled == run->queue.size() && run->done)
                    run->done(run->playablePaths);
            });
        });
    }
}

} // namespace

void MediaStore::open(const QList<MediaAsset> &assets,
                      std::function<void(QHash<QUuid, QString>)> done) {
    // Every unloaded asset, images included, is marked before anything starts, so `whenOpened`
    // also waits for the images' stills.
    markOpening(assets);
    auto run = std::make_shared<OpenRun>();
    run->done = std::move(done);
    for (const MediaAsset &a : assets) {
        if (runtimes.contains(a.id))
            continue;
        if (a.kind == MediaKind::image)
            registerImage(a);
        else
            run->queue.append(a);
    }
    // With no queued files, `done` gets an empty map at once, before any image still has loaded.
    if (run->queue.isEmpty()) {
        if (run->done)
            run->done({});
        return;
    }
    launchOpens(this, run);
}

MediaStore::OpenedOne MediaStore::openOne(const MediaAsset &asset) {
    OpenedOne result{asset, nullptr, std::nullopt};
    // Runs on a background thread. An existing playable copy is kept only while it exists and its
    // audio decodes; otherwise the source is converted again. If conversion fails, the old path
    // stays and the probe below decides.
    if (asset.playablePath && fileExists(asset.path)) {
        const bool keep = fileExists(*asset.playablePath) && audioDecodes(*asset.playablePath);
        if (!keep) {
            if (const auto converted = convert(asset.path)) {
                result.asset.playablePath = *converted;
                result.newPlayablePath = *converted;
            }
        }
    }
    const QString file = result.asset.playbackURL().toLocalFile();
    // Whichever file `playbackURL` names is probed; a file that is missing or cannot be probed
    // leaves the runtime null.
    if (fileExists(file))
        if (auto probed = probe(file))
            result.runtime = probed->runtime;
    return result;
}

void MediaStore::registerRuntime(const MediaRuntimePtr &runtime, const MediaAsset &asset) {
    const QUuid id = asset.id;
    runtimes.insert(id, runtime);
    // The stamp is taken from the source path, not the playable copy, for `changedStamps` and
    // `refresh` to compare against.
    if (const auto stamp = stampOf(asset.path))
        stamps.insert(id, *stamp);
    else
        stamps.remove(id);
    const QUrl file = QUrl::fromLocalFile(runtime->asset.path());
    QPointer<MediaStore> self(this);
    if (runtime->videoTrack) {
        // Thumbnails come within a quarter second, fitted into 320×120, and the poster at time 0
        // is asked for at once.
        runtime->generator = runtime->makeGrabber(1.0 / 4, QSize(320, 120));
        requestPoster(asset, runtime, 0);
        tagURLs.insert(id, file);
        // The whole-file work waits so the first pictures and sound of the open come first.
        m_loop.after(3, [self, runtime, asset, file] {
            SceneTagStore::shared().enqueue(file, true, asset.duration);
            AnalysisWarmer::shared().warm(asset.playbackURL(), asset.kind, false);
            if (!self)
                return;
            self->strips().request(asset.id, runtime, false, asset.duration);
            if (runtime->sourceColor.isStandard())
                self->scrubCache().request(asset.id, file, asset.duration);
        });
    }
    if (!runtime->audioTrack)
        return;
    // Every asset with sound gets a waveform. Sound-only assets of 8 s or more are also warmed,
    // with the flag set to true.
    startWaveformJob(id, runtime);
    if (!runtime->videoTrack && asset.duration >= 8.0)
        AnalysisWarmer::shared().warm(asset.playbackURL(), asset.kind, true);
    // An archived transcript means none is requested.
    if (archivedTranscript(k5Archive, id))
        return;
    m_loop.after(3, [file] { Transcripts::shared().request(file, false); });
}

void MediaStore::registerImage(const MediaAsset &asset) {
    const QUuid id = asset.id;
    if (const auto stamp = stampOf(asset.path))
        stamps.insert(id, *stamp);
    else
        stamps.remove(id);
    const QUrl file = asset.playbackURL();
    tagURLs.insert(id, file);
    // Unlike video, an image's tags and warming start at once.
    SceneTagStore::shared().enqueue(file, false, 0);
    AnalysisWarmer::shared().warm(file, MediaKind::image, false);
    QPointer<MediaStore> self(this);
    std::shared_ptr<LoopLink> link = m_link;
    const QString path = file.toLocalFile();
    const quint64 generation = loadGeneration(id);
    // The still is decoded in the background. It is applied only if the generation is unchanged;
    // on failure or a stale result, only the opening mark is cleared.
    runInBackground([self, link, path, id, generation] {
        std::optional<QImage> still = loadStill(path);
        link->post([self, still = std::move(still), id, generation] {
            if (!self)
                return;
            if (still && self->loadGeneration(id) == generation)
                self->didLoadStill(*still, id);
            else
                self->finishOpening(id);
        });
    });
}

void MediaStore::finishOpening(const QUuid &id) {
    // An id not in `opening` returns here, so a repeated finish neither schedules an update nor
    // wakes anyone.
    if (!opening.remove(id))
        return;
    scheduleVisualUpdate();
    std::vector<std::function<void()>> ready;
    std::erase_if(m_openWaiters, [&](OpenWaiter &w) {
        // A waiter is released only once none of its ids is still opening.
        if (anyOpening(w.ids))
            return false;
        ready.push_back(std::move(w.done));
        return true;
    });
    // Called after the list is settled: a waiter may ask for another wait.
    for (const std::function<void()> &done : ready)
        done();
}

bool MediaStore::anyOpening(const QList<QUuid> &ids) const {
    return std::any_of(ids.begin(), ids.end(),
                       [this](const QUuid &id) { return opening.contains(id); });
}

void MediaStore::whenOpened(const QList<QUuid> &ids, std::function<void()> done) {
    // With nothing opening, `done` runs at once, inside this call.
    if (!anyOpening(ids)) {
        if (done)
            done();
        return;
    }
    m_openWaiters.push_back({ids, std::move(done)});
}

void MediaStore::markOpened(const MediaAsset &asset) {
    // Builds a runtime from the asset's stored fields without opening the file. The sample rate is
    // fixed at 48000 and the channel count at 2, and no grabber, poster or waveform is started.
    QList<AvAsset::Stream> streams;
    if (asset.kind == MediaKind::video) {
        AvAsset::Stream video;
        video.index = 0;
        video.kind = AvAsset::StreamKind::video;
        video.decodable = true;
        video.duration = asset.duration;
        video.naturalWidth = int(asset.width);
        video.naturalHeight = int(asset.height);
        video.frameRate = asset.fps;
        streams.append(video);
    }
    if (asset.hasAudio || asset.kind == MediaKind::audio) {
        AvAsset::Stream audio;
        // The audio stream's index follows the video stream: 1 after a video, 0 otherwise.
        audio.index = int(streams.size());
        audio.kind = AvAsset::StreamKind::audio;
        audio.decodable = true;
        audio.duration = asset.duration;
        audio.sampleRate = 48000;
        audio.channelCount = 2;
        streams.append(audio);
    }
    auto runtime = std::make_shared<MediaRuntime>(
        AvAsset::describing(asset.playbackURL().toLocalFile(), streams, asset.duration));
    if (const AvAsset::Stream *video = runtime->asset.videoStream()) {
        runtime->videoTrack = *video;
        runtime->videoRange = {0, asset.duration};
        runtime->naturalSize = QSize(video->naturalWidth, video->naturalHeight);
    }
    if (const AvAsset::Stream *audio = runtime->asset.audioStream()) {
        runtime->audioTrack = *audio;
        runtime->audioRange = {0, asset.duration};
        runtime->audioRate = audio->sampleRate;
    }
    runtimes.insert(asset.id, runtime);
    finishOpening(asset.id);
}

void MediaStore::makeAsset(const QString &path, const std::optional<MediaAsset> &replaced,
                           std::function<void(std::optional<MediaAsset>)> done) {
    if (!done)
        done = [](std::optional<MediaAsset>) {};
    // A FIFO or device would hold the probe and the converter until a writer comes.
    if (!RegularFile::isReadable(path))
        return done(std::nullopt);
    MediaAsset asset;
    // A replacement keeps the old id and name. A new asset gets a fresh id and the file name
    // without its last suffix: "Clip.take.mov" becomes "Clip.take".
    asset.id = replaced ? replaced->id : QUuid::createUuid();
    asset.name = replaced ? replaced->name : QFileInfo(path).completeBaseName();
    asset.path = path;

    const QString extension = QFileInfo(path).suffix().toLower();
    // Images are recognised by their lower-cased extension alone.
    if (!extension.isEmpty() && StillImages::isImageExtension(extension)) {
        const auto measured = StillImages::measure(path);
        if (!measured)
            return done(std::nullopt);
        qint64 width = measured->width;
        qint64 height = measured->height;
        // Orientations 5 to 8 turn the picture a quarter.
        if (measured->orientation >= 5)
            std::swap(width, height);
        // A replacement must keep its kind, so an image cannot replace a video or a sound.
        if (width < 1 || height < 1 || (replaced && replaced->kind != MediaKind::image))
            return done(std::nullopt);
        asset.kind = MediaKind::image;
        asset.width = width;
        asset.height = height;
        // The old caches go before the new still is loaded. `done` gets the asset now, before the
        // still arrives.
        forget(asset.id);
        registerImage(asset);
        return done(asset);
    }

    QPointer<MediaStore> self(this);
    std::shared_ptr<LoopLink> link = m_link;
    const std::optional<MediaKind> requiredKind =
        replaced ? std::optional<MediaKind>(replaced->kind) : std::nullopt;
    runInBackground([self, link, asset, requiredKind, done = std::move(done)]() mutable {
        // If the file cannot be probed, it is converted and the copy is probed. The copy becomes
        // `playablePath` only if that probe succeeds.
        std::optional<Probed> probed = probe(asset.path);
        if (!probed) {
            if (const auto converted = convert(asset.path)) {
                probed = probe(*converted);
                if (probed)
                    asset.playablePath = *converted;
            }
        }
        link->post([self, asset, probed = std::move(probed), requiredKind,
                    done = std::move(done)]() mutable {
            if (!self)
                return;
            if (!probed)
                return done(std::nullopt);
            const MediaRuntime &runtime = *probed->runtime;
            // The kind is video whenever the probe found a usable video track.
            asset.kind = runtime.videoTrack ? MediaKind::video : MediaKind::audio;
            if (requiredKind && *requiredKind != asset.kind)
                return done(std::nullopt);
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            asset.fps = probed->info.fps;
            asset.hasAudio = runtime.audioTrack.has_value();
            self->forget(asset.id);
            self->registerRuntime(probed->runtime, asset);
            done(asset);
        });
    });
}

std::optional<MediaStore::FileStamp> MediaStore::stampOf(const QString &path) {
    struct stat info {};
    // `stat` follows symbolic links, so the stamp describes the target.
    if (!isLocalAbsolutePath(path) || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // The modification time in milliseconds is seconds × 1000 plus nanoseconds / 10^6, so 10 s and
    // 250000000 ns give 10250. The full nanoseconds and the inode are kept as well, so a change
    // within the same millisecond, or a file replaced by another, still compares unequal.
    return FileStamp{qint64(info.st_size),
                     QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                                        info.st_mtim.tv_nsec / 1000000,
                                                    Qt::UTC),
                     qint64(info.st_mtim.tv_nsec), quint64(info.st_ino)};
}

QHash<QUuid, MediaStore::FileStamp>
MediaStore::changedStamps(const QList<MediaAsset> &assets) const {
    QHash<QUuid, FileStamp> changed;
    for (const MediaAsset &a : assets) {
        const auto recorded = stamps.constFind(a.id);
        // Only assets with a recorded stamp are checked. A file that cannot be stat'ed now is not
        // reported.
        if (recorded == stamps.constEnd())
            continue;
        const auto now = stampOf(a.path);
        if (now && !(*now == *recorded))
            changed.insert(a.id, *now);
    }
    return changed;
}

void MediaStore::refresh(const MediaAsset &asset,
                         std::function<void(std::optional<MediaAsset>)> done) {
    const QUrl source = QUrl::fromLocalFile(asset.path);
    QList<QUrl> files{source};
    // The source and its playable copy are each forgotten by the three shared stores.
    if (asset.playbackURL() != source)
        files.append(asset.playbackURL());
    for (const QUrl &file : files) {
        SceneTagStore::shared().forget(file);
        Transcripts::shared().forget(file);
        AnalysisWarmer::shared().forget(file);
    }
    // Any pending reverse or enhance job for the asset is cancelled.
    if (const MediaTaskPtr job = reverseJobs.take(asset.id))
        job->cancel();
    if (const MediaTaskPtr job = enhanceJobs.take(asset.id))
        job->cancel();
    removeEnhanceProgress(asset.id);

    // A file rewritten within the same second keeps its cache names: what was derived from the
    // old contents would be read back as the new file's, so it goes first.
    const auto recorded = stamps.constFind(asset.id);
    const auto now = stampOf(asset.path);
    // Derived files are removed only when the stamp changed but the cache stem under the old stamp
    // equals the stem under the new one.
    if (recorded != stamps.constEnd() && now && !(*now == *recorded) &&
        CacheNames::cacheFileStem(asset.path, *recorded) ==
            CacheNames::cacheFileStem(asset.path, now)) {
        // Its waveform job would write what it read of the old contents under the same name.
        if (const MediaTaskPtr job = m_waveformTasks.take(asset.id))
            job->cancel();
        QStringList stale = derivedFiles(asset.path);
        // The playable copy is made again from the new contents, and with it what it gave.
        if (asset.playablePath && fileExists(*asset.playablePath))
            stale += derivedFiles(*asset.playablePath);
        for (const QString &file : stale)
            QFile::remove(file);
    }

    QPointer<MediaStore> self(this);
    // Passing the asset as the one replaced keeps its id, name and kind. The visual update is
    // scheduled only when a fresh asset came back.
    makeAsset(asset.path, asset, [self, done = std::move(done)](std::optional<MediaAsset> fresh) {
        if (self && fresh)
            self->scheduleVisualUpdate();
        if (done)
            done(std::move(fresh));
    });
}
