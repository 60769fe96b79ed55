/*
 * Keeps one runner per launch mode in an array indexed by the mode's value, and picks a mode by
 * scanning the arguments in the fixed order. The shared instance installs the tool run and the
 * stdio bridge itself; the diagnostic and format-check slots stay empty until something calls
 * install. A mode that applies but has no runner ends start-up with status 1. A runner that
 * answers with no status lets the scan go on to the later modes.
 */
#include "app/LaunchModes.h"

#include "app/InstanceChannel.h"
#include "k5/commands/K5CommandLine.h"
#include "mcp/EditorAddress.h"
#include "mcp/MCPBridge.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The enum's values 0 to 3 double as the indexes of the four runner slots.
size_t indexOf(LaunchModes::Mode mode) { return size_t(mode); }

// A tool run ended by a signal stops the children it started first (agents, the rules' sandbox:
// each runs in its own process group, so the terminal's Ctrl-C never reaches them) and answers
// with the cancellation.
int k5SignalPipe[2] = {-1, -1};

// The handler only writes the signal number, one byte, into the pipe; the real work happens when
// the event loop reads it.
void onK5Signal(int signal) {
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(k5SignalPipe[1], &number, 1);
}

// If the pipe cannot be made, no handlers are installed and the three signals keep their default
// action.
void stopAgentsOnSignals() {
    if (::pipe2(k5SignalPipe, O_CLOEXEC) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(k5SignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier] {
        char number = 0;
        if (::read(k5SignalPipe[0], &number, 1) != 1)
            return;
        // After the first signal the notifier is turned off, so later signals are no longer read
        // or acted on.
        notifier->setEnabled(false);
        K5CommandLine::cancel(number);
    });
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, onK5Signal);
}

const QStringList diagnosticSwitches{u"--bench"_s, u"--bench-files"_s, u"--reverse-bench"_s,
                                     u"--enhance-check"_s, u"--selftest"_s};

} // namespace

LaunchModes &LaunchModes::shared() {
    static LaunchModes modes = [] {
        LaunchModes made;
        // `lumo-k5 k5 <word>`: one tool run, its answer on standard output.
        made.install(Mode::k5, [](const QStringList &arguments) -> std::optional<int> {
            stopAgentsOnSignals();
            // Standard error stays empty: the answer, failures included, is the one line out.
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
            // Standard input is read through the callback only when the run asks for it. Tool
            // requests go to the running editor through EditorAddress, and a missing receipt
            // becomes a problem carrying the outcome's message.
            K5CommandLine::run(
                arguments.mid(2), [] { return K5CommandLine::readAtMost(STDIN_FILENO); },
                [](const QString &tool, const QJsonObject &request) -> K5Result<QJsonObject> {
                    const EditorClient::Outcome outcome = EditorAddress::forward(tool, request);
                    if (!outcome.receipt)
                        return K5Problem{outcome.message};
                    return *outcome.receipt;
                },
                [](QByteArray output, int status) {
                    // The answer gets a trailing newline and is flushed at once, before the exit
                    // is queued.
                    output.append('\n');
                    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
                    std::fflush(stdout);
                    // Queued: the answer may come before the loop has started.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
                        Qt::QueuedConnection);
                });
            // No status here: the process ends later through the queued exit, with the run's
            // status.
            return std::nullopt;
        });
        made.install(Mode::mcp, [](const QStringList &arguments) -> std::optional<int> {
            return MCPBridge::run(arguments,
                                  MCPBridge::defaultOptions(InstanceChannel::lockPath()));
        });
        return made;
    }();
    return modes;
}

void LaunchModes::install(Mode mode, Runner runner) {
    m_runners[indexOf(mode)] = std::move(runner);
}

bool LaunchModes::isInstalled(Mode mode) const { return bool(m_runners[indexOf(mode)]); }

bool LaunchModes::applies(Mode mode, const QStringList &arguments) {
    switch (mode) {
    case Mode::k5:
        // The word must be exactly the first argument after the program path. "lumo-k5 k5 cut"
        // applies; "lumo-k5 --mcp k5" does not and picks the bridge.
        return arguments.size() >= 2 && arguments[1] == u"k5"_s;
    case Mode::mcp:
        return arguments.contains(u"--mcp"_s);
    case Mode::diagnostics:
        for (const QString &s : diagnosticSwitches)
            if (arguments.contains(s))
                return true;
        return false;
    case Mode::formatCheck: {
        // An output folder and at least one media file must follow.
        const qsizetype i = arguments.indexOf(u"--format-check"_s);
        // Counts the arguments after the switch. ["app", "--format-check", "out", "a.mov"] gives 4
        // - 1 - 1 = 2, so it applies; without "a.mov" the count is 1 and it does not.
        return i >= 0 && arguments.size() - i - 1 >= 2;
    }
    }
    return false;
}

std::optional<LaunchModes::Mode> LaunchModes::requested(const QStringList &arguments) {
    // Looks only at the switches, not at whether a runner is installed.
    for (Mode mode : order)
        if (applies(mode, arguments))
            return mode;
    return std::nullopt;
}

QString LaunchModes::name(Mode mode) {
    switch (mode) {
    case Mode::k5:
        return u"k5"_s;
    case Mode::mcp:
        return u"--mcp"_s;
    case Mode::diagnostics:
        return u"diagnostics"_s;
    case Mode::formatCheck:
        return u"--format-check"_s;
    }
    return {};
}

std::optional<int> LaunchModes::dispatch(const QStringList &arguments) const {
    for (Mode mode : order) {
        if (!applies(mode, arguments))
            continue;
        const Runner &runner = m_runners[indexOf(mode)];
        // A missing runner stops the scan even when a later mode would also apply.
        if (!runner) {
            std::fprintf(stderr, "lumo-k5: %s isn't available in this build\n",
                         qPrintable(name(mode)));
            return 1;
        }
        if (const std::optional<int> status = runner(arguments))
            return status;
    }
    return std::nullopt;
}
