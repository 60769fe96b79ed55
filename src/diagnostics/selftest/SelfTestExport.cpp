#include "diagnostics/selftest/SelfTestExport.h"

#include "diagnostics/ReportLine.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace SelfTest {

QString exportStateText(const Exporter::State &state) {
    using Kind = Exporter::State::Kind;
    switch (state.kind) {
    case Kind::idle:
        return u"idle"_s;
    case Kind::running:
        return u"running"_s;
    case Kind::done:
        return u"done(\"%1\")"_s.arg(state.path);
    case Kind::failed:
        return u"failed(\"%1\")"_s.arg(state.message);
    }
    return {};
}

double exportDeadline(const Project &project) {
    const double length = project.duration();
    return 120.0 + 10.0 * (std::isfinite(length) && length > 0 ? length : 0.0);
}

QCoro::Task<bool> exportAndWait(Project project, MediaStore &media, ExportSettings settings,
                                QString path, std::optional<double> deadline) {
    using Kind = Exporter::State::Kind;
    const QString name = QFileInfo(path).fileName();
    const qint64 allowedMs = qint64(std::ceil(deadline.value_or(exportDeadline(project)) * 1000));
    Exporter exporter;
    QElapsedTimer clock;
    clock.start();
    exporter.exportProject(project, media, settings, path);
    // After a cancel the exporter gets this long to stop before the wait gives up on it.
    constexpr qint64 stoppingMs = 30000;
    bool tooLong = false;
    while (exporter.state().kind == Kind::running) {
        if (!tooLong && clock.elapsed() >= allowedMs) {
            // A hung export would hold the run for ever; cancelling ends it in idle.
            tooLong = true;
            exporter.cancel();
            continue;
        }
        if (tooLong && clock.elapsed() >= allowedMs + stoppingMs)
            break;
        co_await QCoro::sleepFor(50ms);
    }
    const Exporter::State state = exporter.state();
    if (state.kind == Kind::done) {
        writeLineToStandardError(u"EXPORT OK "_s + name);
        co_return true;
    }
    const Exporter::State reported =
        tooLong ? Exporter::State::failed(QString::fromLatin1(exportTookTooLong)) : state;
    writeLineToStandardError(u"EXPORT FAIL "_s + name + u": "_s + exportStateText(reported));
    co_return false;
}

} // namespace SelfTest
