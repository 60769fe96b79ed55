/*
 * Drives one export per call through a fresh Exporter and polls its state from the main thread
 * until it leaves running. Past the deadline it cancels the export and gives it a further 30 s to
 * stop. A done export is measured on the work pool and compared with what the project and settings
 * ask, and one report line goes out. The deadline scales with project length and with
 * machineSlowness, which comes from the usable cores and the load average. A test hook may see the
 * written path before it is measured.
 */
#include "diagnostics/selftest/SelfTestExport.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/ExportMeasure.h"
#include "platform/WorkPool.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A function-local static, so the hook exists from first use; an empty function means no hook is
// called.
std::function<void(const QString &)> &doneHook() {
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

namespace SelfTest {

void setExportDoneHookForTesting(std::function<void(const QString &path)> hook) {
    doneHook() = std::move(hook);
}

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

double machineSlowness(int cores, double loadPerCore) {
    // Example: 2 cores at 1.5 load per core give 2 x 1.5 = 3. Eight cores at 0.5 give max(0.5,1) x
    // max(0.5,1) = 1. A non-finite load counts as 1, and zero or negative cores count as 1 core.
    const double fewerCores = 4.0 / double(std::max(cores, 1));
    const double busier = std::isfinite(loadPerCore) ? loadPerCore : 1.0;
    return std::clamp(std::max(fewerCores, 1.0) * std::max(busier, 1.0), 1.0, 4.0);
}

double machineSlowness() {
    double load = 0;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const double perCore = ::getloadavg(&load, 1) == 1 && online > 0 ? load / double(online) : 1.0;
    // Qt counts the cores this process may run on (its affinity), not the machine's.
    return machineSlowness(QThread::idealThreadCount(), perCore);
}

double exportDeadline(const Project &project, double slowness) {
    const double length = project.duration();
    const double scale = std::isfinite(slowness) ? std::clamp(slowness, 1.0, 4.0) : 1.0;
    // Example: a 30 s project at slowness 2 gets (120 + 300) x 2 = 840 s. A non-finite or
    // non-positive length counts as 0, and a non-finite slowness counts as 1.
    return (120.0 + 10.0 * (std::isfinite(length) && length > 0 ? length : 0.0)) * scale;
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
            // continue re-reads the state at once, so an exporter that stops on cancel is seen
            // without another 50 ms sleep.
            continue;
        }
        // If the exporter still runs after the grace period, the wait gives up. Because tooLong is
        // set, the report below then says failed with the took-too-long message rather than
        // running.
        if (tooLong && clock.elapsed() >= allowedMs + stoppingMs)
            break;
        co_await QCoro::sleepFor(50ms);
    }
    const Exporter::State state = exporter.state();
    if (state.kind == Kind::done) {
        // The state names the file actually written.
        const QString written = state.path.isEmpty() ? path : state.path;
        if (doneHook())
            doneHook()(written);
        const ExportAsk ask = exportAsk(project, settings);
        QFuture<ExportFacts> measuring =
            QtConcurrent::run(&workPool(), [written, format = settings.format] {
                return measureExportFile(written, format);
            });
        const ExportFacts facts = co_await measuring;
        if (const std::optional<QString> shortfall = exportShortfall(ask, facts)) {
            writeLineToStandardError(u"EXPORT FAIL "_s + name + u": done, but "_s + *shortfall);
            co_return false;
        }
        writeLineToStandardError(u"EXPORT OK "_s + name);
        co_return true;
    }
    const Exporter::State reported =
        tooLong ? Exporter::State::failed(QString::fromLatin1(exportTookTooLong)) : state;
    writeLineToStandardError(u"EXPORT FAIL "_s + name + u": "_s + exportStateText(reported));
    co_return false;
}

} // namespace SelfTest
