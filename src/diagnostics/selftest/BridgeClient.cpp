/*
 * Plays the client half of a stdio bridge handshake. bridgeInitialize starts the launcher under
 * /bin/sh and writes the one request line from bridgeInitializeRequest. It then closes standard
 * input so the launcher sees the end of its input, awaits its exit within the limit, and returns
 * standard output decoded as UTF-8.
 */
#include "diagnostics/selftest/BridgeClient.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace SelfTest {

QByteArray bridgeInitializeRequest() {
    // Written out rather than built with QJsonDocument, which sorts the members.
    return QByteArrayLiteral(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
        R"({"protocolVersion":"2025-06-18","clientInfo":{"name":"claude-ai"}}})"
        "\n");
}

// `launcher` is taken by value, so the coroutine keeps its own copy across every suspension.
QCoro::Task<QString> bridgeInitialize(QString launcher, std::optional<quint16> port,
                                      std::chrono::milliseconds limit) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(u"/bin/sh"_s);
    process->setArguments({launcher});
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (port)
        environment.insert(u"LUMO_K5_MCP_PORT"_s, QString::number(*port));
    process->setProcessEnvironment(environment);
    // Its own group, so a launcher that hangs is stopped together with the bridge it started.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start();
    auto starting = qCoro(process.get()).waitForStarted();
    // A shell that never starts yields the empty text before anything is written.
    if (!co_await starting)
        co_return QString();
    process->write(bridgeInitializeRequest());
    process->closeWriteChannel();
    auto finishing = qCoro(process.get()).waitForFinished(limit);
    // Kills only when the wait ran out and the child still runs; setpgid made the child's pid its
    // group id, so kill(-pid) reaches everything it started.
    if (!co_await finishing && process->state() != QProcess::NotRunning) {
        if (const qint64 pid = process->processId(); pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        // Kills the shell directly as well, then waits up to 5 s so its output is complete before
        // reading.
        process->kill();
        auto ending = qCoro(process.get()).waitForFinished(std::chrono::seconds(5));
        co_await ending;
    }
    const QByteArray bytes = process->readAllStandardOutput();
    // The output is decoded in one call; any invalid byte sets hasError, and the empty text is
    // returned instead of partial text.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    co_return decoder.hasError() ? QString() : text;
}

} // namespace SelfTest
