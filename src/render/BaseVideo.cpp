/*
 * Finds a bundled base video file and opens it at most once per process, sharing the result behind
 * one mutex. The load can run in the background once asked, and a hold lets callers delay it until
 * released. cached() reads what the last loaded() call stored and never loads anything itself. A
 * path set for testing takes precedence over the file search.
 */
#include "platform/WorkPool.h"
#include "render/CompositionBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <mutex>

namespace BaseVideo {

namespace {

std::mutex &baseVideoLock() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Loaded> &baseVideoCache() {
    static std::optional<Loaded> value;
    return value;
}

QString &pathForTesting() {
    static QString path;
    return path;
}

// Uses the first video stream. When that stream reports no duration, it falls back to the asset's
// duration minus the stream start.
std::optional<Loaded> load() {
    const QString path = resourcePath();
    if (path.isEmpty())
        return std::nullopt;
    AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    const AvAsset::Stream *video = nullptr;
    for (const AvAsset::Stream &stream : opened.asset->streams()) {
        if (stream.kind == AvAsset::StreamKind::video) {
            video = &stream;
            break;
        }
    }
    if (!video)
        return std::nullopt;
    double duration = video->duration;
    if (!(duration > 0))
        duration = opened.asset->duration() - video->startTime;
    if (!(duration > 0) || !std::isfinite(video->startTime))
        return std::nullopt;
    const MediaRange range{cmTime(video->startTime), cmTime(duration)};
    return Loaded{*opened.asset, *video, range};
}

} // namespace

// The testing path is read under the lock. Otherwise the first existing file is taken from the
// paths beside the application, then the source resource folder; an empty result means none was
// found.
QString resourcePath() {
    {
        std::lock_guard guard(baseVideoLock());
        if (!pathForTesting().isEmpty())
            return pathForTesting();
    }
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QDir dir(QCoreApplication::applicationDirPath());
        candidates << dir.filePath(QStringLiteral("resources/Base.mp4"))
                   << dir.filePath(QStringLiteral("../share/lumo-k5/Base.mp4"));
    }
    candidates << QStringLiteral(LUMO_SOURCE_RESOURCES "/Base.mp4");
    for (const QString &candidate : std::as_const(candidates))
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    return {};
}

void setResourcePathForTesting(const QString &path) {
    std::lock_guard guard(baseVideoLock());
    pathForTesting() = path;
}

// Concurrent callers wait for the single load. The result stays fixed even if the path changes
// later, and each call copies it into the cache.
std::optional<Loaded> loaded() {
    static std::once_flag once;
    static std::optional<Loaded> result;
    std::call_once(once, [] { result = load(); });
    std::lock_guard guard(baseVideoLock());
    baseVideoCache() = result;
    return result;
}

namespace {

// The background load starts once, and only while it is asked for and not held. Whichever of
// startLoading or releaseLoading comes last starts it.
struct FillerLoadStart {
    bool held = false;
    bool asked = false;
    bool started = false;
};

FillerLoadStart &fillerLoadStart() {
    static FillerLoadStart start;
    return start;
}

// Under baseVideoLock().
void startFillerIfAsked() {
    FillerLoadStart &start = fillerLoadStart();
    if (start.held || !start.asked || start.started)
        return;
    start.started = true;
    // The work pool: the application waits for it when it ends, so the load never runs on
    // while the process tears down.
    workPool().start([] { loaded(); });
}

} // namespace

void startLoading() {
    std::lock_guard guard(baseVideoLock());
    fillerLoadStart().asked = true;
    startFillerIfAsked();
}

void holdLoading() {
    std::lock_guard guard(baseVideoLock());
    fillerLoadStart().held = true;
}

void releaseLoading() {
    std::lock_guard guard(baseVideoLock());
    fillerLoadStart().held = false;
    startFillerIfAsked();
}

// Empty until some loaded() call has finished.
std::optional<Loaded> cached() {
    std::lock_guard guard(baseVideoLock());
    return baseVideoCache();
}

} // namespace BaseVideo
