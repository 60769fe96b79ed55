/*
 * Adapts the run's export to coroutines for the timeline checks. runExport wraps exportAndWait as
 * an ExportRoutine. exportAfresh deletes whatever file or link sits at the target and then awaits
 * the routine it is given, so only this call can produce the file. fileSeconds opens the written
 * file on the work pool and reports its length, giving 0 when it cannot be opened.
 */
#include "diagnostics/selftest/TimelineExport.h"

#include "diagnostics/selftest/SelfTestExport.h"
#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace SelfTest {

ExportRoutine runExport() {
    return [](Project project, MediaStore &media, ExportSettings settings,
              QString path) -> QCoro::Task<bool> {
        // Awaited tasks are named: GCC 12 frees temporaries of a co_await full-expression twice.
        auto exported =
            exportAndWait(std::move(project), media, std::move(settings), std::move(path));
        const bool done = co_await exported;
        co_return done;
    };
}

QCoro::Task<bool> exportAfresh(ExportRoutine exporter, Project project, MediaStore &media,
                               ExportSettings settings, QString path) {
    // A directory at `path` is left in place. Only a file or a link is removed, and QFile::remove
    // deletes the link itself rather than its target.
    const QFileInfo old(path);
    if (old.isSymLink() || old.isFile())
        QFile::remove(path);
    auto exported = exporter(std::move(project), media, std::move(settings), std::move(path));
    const bool done = co_await exported;
    co_return done;
}

QCoro::Task<double> fileSeconds(QString path) {
    // `path` is captured by copy because the lambda runs on a pool thread. A file that fails to
    // open yields 0.0 instead of an error, so callers have to compare the result against the
    // length they expect.
    QFuture<double> read = QtConcurrent::run(&workPool(), [path] {
        const AvAsset::Opened opened = AvAsset::open(path);
        return opened.asset ? opened.asset->duration() : 0.0;
    });
    const double seconds = co_await read;
    co_return seconds;
}

} // namespace SelfTest
