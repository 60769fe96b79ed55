/*
 * Looks up .cube tables for grades without reading files on the caller's thread: table answers at
 * once from CubeLUT's cache or starts one background read per path, emitting read once it is done.
 * A set of in-flight paths guarded by queuedLock keeps a path from being queued twice, and a
 * counter of finished reads lets builds tell they are stale. paths and readAll let a worker read
 * every needed file ahead of time.
 */
#include "render/LookFiles.h"

#include "media/MediaStore.h"
#include "model/BuiltInLook.h"

#include <QSet>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

std::mutex queuedLock;
QSet<QString> &queued() {
    static QSet<QString> paths;
    return paths;
}
std::atomic<quint64> finishedReads{0};

// True for a grade whose look is a file that the bake samples.
bool readsLookFile(const ColorGrade &grade) {
    // Grades that are off, neutral, at zero intensity or whose look is a GradeRecipe sample no
    // file.
    return !grade.off && grade.look && !grade.isNeutral() && grade.lookIntensity > 0 &&
           !GradeRecipe::fromLook(*grade.look);
}

} // namespace

LookFiles &LookFiles::shared() {
    static auto *files = new LookFiles;
    return *files;
}

std::optional<std::shared_ptr<const CubeLUT>> LookFiles::table(const QString &path) {
    if (auto known = CubeLUT::known(path))
        return known;
    {
        std::lock_guard guard(queuedLock);
        if (queued().contains(path))
            return std::nullopt;
        queued().insert(path);
    }
    LookFiles *files = &shared();
    MediaStore::runInBackground([files, path] {
        CubeLUT::cached(path);
        {
            std::lock_guard guard(queuedLock);
            queued().remove(path);
        }
        // Counted before the signal, so a slot that checks revision already sees the new count.
        ++finishedReads;
        emit files->read();
    });
    return std::nullopt;
}

QStringList LookFiles::paths(const Project &project) {
    QStringList paths;
    for (const Clip &clip : project.clips)
        if (clip.kind != ClipKind::audio && clip.grade && readsLookFile(*clip.grade) &&
            !paths.contains(*clip.grade->look))
            paths.append(*clip.grade->look);
    return paths;
}

void LookFiles::readAll(const QStringList &paths) {
    for (const QString &path : paths)
        CubeLUT::cached(path);
}

quint64 LookFiles::revision() { return finishedReads.load(); }
