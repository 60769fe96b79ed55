#include "diagnostics/selftest/TimelineExport.h"

#include "diagnostics/selftest/SelfTestExport.h"
#include "platform/av/AvAsset.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace SelfTest {

ExportRoutine runExport() {
    return [](Project project, MediaStore &media, ExportSettings settings,
              QString path) -> QCoro::Task<bool> {
        co_return co_await exportAndWait(std::move(project), media, std::move(settings),
                                         std::move(path));
    };
}

QCoro::Task<bool> exportAfresh(ExportRoutine exporter, Project project, MediaStore &media,
                               ExportSettings settings, QString path) {
    const QFileInfo old(path);
    if (old.isSymLink() || old.isFile())
        QFile::remove(path);
    co_return co_await exporter(std::move(project), media, std::move(settings), std::move(path));
}

QCoro::Task<double> fileSeconds(QString path) {
    co_return co_await QtConcurrent::run([path] {
        const AvAsset::Opened opened = AvAsset::open(path);
        return opened.asset ? opened.asset->duration() : 0.0;
    });
}

} // namespace SelfTest
