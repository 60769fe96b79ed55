#include "diagnostics/DiagnosticRunner.h"

#include "app/LaunchModes.h"
#include "diagnostics/DiagnosticSwitches.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/SelfTestRun.h"
#include "platform/av/AvLibraryInfo.h"

#include "media/MediaStore.h"
#include "media/MediaUnderstanding.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QTimer>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

std::optional<int> runDiagnostics(const QStringList &arguments) {
    const DiagnosticLaunch launch = matchDiagnosticSwitches(arguments);
    switch (launch.kind) {
    case DiagnosticLaunch::Kind::none:
        return std::nullopt;
    case DiagnosticLaunch::Kind::selftest:
        break;
    default:
        writeLineToStandardError(u"lumo-k5: "_s + switchName(launch.kind) +
                                 u" isn't available in this build"_s);
        return 1;
    }
    // Standard error carries the report: encoder statistics must not split its lines.
    AvLibraryInfo::keepMessagesToErrors();
    PrivateRun privateRun;
    if (!privateRun.isValid()) {
        writeLineToStandardError(u"SELFTEST FAIL "_s + privateRun.error());
        return 1;
    }
    // Ended through the event loop, never std::exit: the decoder and export pools still run
    // while static destructors would.
    QTimer::singleShot(0, qApp, [launch] {
        QCoro::connect(SelfTest::run(launch.paths[0], launch.paths[1]), qApp,
                       [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
    });
    const int status = QCoreApplication::exec();
    // Background readers (analyses, scene tags, thumbnails) write into the private cache; let
    // them end before it goes, or a late one writes into the user's own folders.
    AnalysisWarmer::shared().shutdown(10.0);
    MediaStore::waitForBackgroundWork(30000);
    QThreadPool::globalInstance()->waitForDone(30000);
    return status;
}

} // namespace

void installDiagnosticRunner(LaunchModes &modes) {
    modes.install(LaunchModes::Mode::diagnostics, runDiagnostics);
}
