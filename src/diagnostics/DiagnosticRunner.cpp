#include "diagnostics/DiagnosticRunner.h"

#include "app/LaunchModes.h"
#include "diagnostics/DiagnosticSwitches.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/SelfTestRun.h"

#include <QCoreApplication>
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
    PrivateRun privateRun;
    if (!privateRun.isValid()) {
        writeLineToStandardError(u"SELFTEST FAIL "_s + privateRun.error());
        return 1;
    }
    // Ended through the event loop, never std::exit: the decoder and export pools still run
    // while static destructors would.
    QTimer::singleShot(0, qApp, [launch] {
        const bool ok = SelfTest::run(launch.paths[0], launch.paths[1]);
        QCoreApplication::exit(ok ? 0 : 1);
    });
    return QCoreApplication::exec();
}

} // namespace

void installDiagnosticRunner(LaunchModes &modes) {
    modes.install(LaunchModes::Mode::diagnostics, runDiagnostics);
}
