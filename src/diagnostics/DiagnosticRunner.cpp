#include "diagnostics/DiagnosticRunner.h"

#include "app/LaunchModes.h"
#include "diagnostics/DiagnosticSwitches.h"
#include "diagnostics/MeasureEnhance.h"
#include "diagnostics/MeasurePlayback.h"
#include "diagnostics/MeasureReverse.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/formatcheck/FormatCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/SelfTestRun.h"
#include "platform/WorkPool.h"
#include "platform/av/AvLibraryInfo.h"

#include "media/MediaStore.h"
#include "media/MediaUnderstanding.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Starts the run of `launch` on the first turn of the main loop; the measuring runs end the
// loop with 0, the self-test with its verdict.
void startRun(const DiagnosticLaunch &launch, const QString &startTemp) {
    using Kind = DiagnosticLaunch::Kind;
    const auto endWithZero = [] { QCoreApplication::exit(0); };
    switch (launch.kind) {
    case Kind::none:
        return;
    case Kind::bench:
        QCoro::connect(SelfTest::bench(launch.paths[0]), qApp, endWithZero);
        return;
    case Kind::benchFiles:
        QCoro::connect(SelfTest::benchFiles(launch.paths), qApp, endWithZero);
        return;
    case Kind::reverseBench:
        QCoro::connect(SelfTest::reverseBench(launch.paths), qApp, endWithZero);
        return;
    case Kind::enhanceCheck:
        QCoro::connect(SelfTest::enhanceCheck(launch.paths[0], launch.amount, startTemp), qApp,
                       endWithZero);
        return;
    case Kind::selftest:
        QCoro::connect(SelfTest::run(launch.paths[0], launch.paths[1]), qApp,
                       [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
        return;
    }
}

std::optional<int> runDiagnostics(const QStringList &arguments) {
    const DiagnosticLaunch launch = matchDiagnosticSwitches(arguments);
    if (launch.kind == DiagnosticLaunch::Kind::none)
        return std::nullopt;
    // Standard error carries the report: encoder statistics must not split its lines.
    AvLibraryInfo::keepMessagesToErrors();
    // The enhance check's exports outlive the run (it prints their paths): they go to a folder
    // of their own in the temporary folder the process started with, not the private one.
    const QString startTemp = QDir::tempPath();
    PrivateRun privateRun;
    if (!privateRun.isValid()) {
        writeLineToStandardError((launch.kind == DiagnosticLaunch::Kind::selftest
                                      ? u"SELFTEST FAIL "_s
                                      : u"lumo-k5: "_s) +
                                 privateRun.error());
        return 1;
    }
    // Ended through the event loop, never std::exit: the decoder and export pools still run
    // while static destructors would.
    QTimer::singleShot(0, qApp, [launch, startTemp] { startRun(launch, startTemp); });
    const int status = QCoreApplication::exec();
    // Background readers (analyses, scene tags, thumbnails) write into the private cache; let
    // them end before it goes, or a late one writes into the user's own folders.
    AnalysisWarmer::shared().shutdown(10.0);
    MediaStore::waitForBackgroundWork(30000);
    workPool().waitForDone(30000);
    return status;
}

} // namespace

void installDiagnosticRunner(LaunchModes &modes) {
    modes.install(LaunchModes::Mode::diagnostics, runDiagnostics);
    FormatCheck::install(modes);
}
