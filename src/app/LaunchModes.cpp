#include "app/LaunchModes.h"

#include "app/InstanceChannel.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/director/K5DirectorCommands.h"
#include "mcp/MCPBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

size_t indexOf(LaunchModes::Mode mode) { return size_t(mode); }

// A tool run ended by a signal stops the agents it started first: each runs in its own process
// group, so the terminal's Ctrl-C never reaches them, and the waiting command never finishes.
int k5SignalPipe[2] = {-1, -1};

void onK5Signal(int signal) {
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(k5SignalPipe[1], &number, 1);
}

void stopAgentsOnSignals() {
    if (::pipe2(k5SignalPipe, O_CLOEXEC) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(k5SignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier] {
        char number = 0;
        if (::read(k5SignalPipe[0], &number, 1) != 1)
            return;
        notifier->setEnabled(false);
        K5AnalysisACP::stopAll();
        QCoreApplication::exit(128 + number);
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
            const QStringList words = arguments.mid(2);
            stopAgentsOnSignals();
            QByteArray input;
            if (K5DirectorCommandLine::handles(words.value(0))) {
                QFile in;
                if (in.open(stdin, QIODevice::ReadOnly))
                    input = in.readAll();
            }
            K5DirectorCommandLine::run(words, input, [](QByteArray output, int status) {
                std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
                std::fputc('\n', stdout);
                std::fflush(stdout);
                // Queued: the answer may come before the loop has started.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
                    Qt::QueuedConnection);
            });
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
        return i >= 0 && arguments.size() - i - 1 >= 2;
    }
    }
    return false;
}

std::optional<LaunchModes::Mode> LaunchModes::requested(const QStringList &arguments) {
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
