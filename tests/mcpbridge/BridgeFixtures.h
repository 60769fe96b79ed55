// Peers for the bridge and client tests: a scripted loopback HTTP server living on the test's
// event loop, the real program started as "--mcp" with pipes, and small helper scripts.
#pragma once

#include "mcp/HttpRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <unistd.h>

// Turns the event loop until `ready` holds; `limitMs` keeps a fault from hanging the suite.
template <class Ready> bool bridgeSpinUntil(Ready ready, int limitMs = 20000) {
    // Polls rather than blocking, so socket reads and process output are delivered while waiting.
    // Returns false once limitMs has passed without `ready` holding.
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > limitMs)
            return false;
        // Each turn processes events for up to 5 ms, then sleeps 0.5 ms so the loop doesn't spin
        // hot.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(500);
    }
    return true;
}

// One request as the fake server saw it. The method is taken from the JSON body and is empty when
// the body has no method string.
struct BridgeSeen {
    QString method; // JSON-RPC method of the body
    HttpRequest request;
};

// What the fake does with one complete request.
struct BridgeAction {
    // reply writes an HTTP response, close aborts the socket with no answer, and hang reads the
    // request but never answers.
    enum class Kind { reply, close, hang };
    Kind kind = Kind::reply;
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // When above zero, the reply is sent this many milliseconds later, on a timer tied to the
    // socket.
    int delayMs = 0;
};

class BridgeFakeServer : public QObject {
  public:
    using Script = std::function<BridgeAction(const BridgeSeen &)>;

    // Listens on loopback. Port 0 lets the system choose, and port() reads the choice back.
    explicit BridgeFakeServer(Script script, quint16 port = 0) : m_script(std::move(script)) {
        m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Parenting each socket to this object ends it with the server.
                socket->setParent(this);
                // The buffer is held by shared pointer, so the readyRead lambda keeps appending to
                // the same bytes across reads.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const HttpHead head = readHttpRequest(*buffer);
                    // A partial request waits for more bytes, so only a complete head plus body
                    // reaches the script.
                    if (head.state != HttpHead::State::complete)
                        return;
                    // Cleared so that a later request on the same socket is parsed from its own
                    // start.
                    buffer->clear();
                    BridgeSeen seen{QJsonDocument::fromJson(head.request.body)
                                        .object()
                                        .value(QStringLiteral("method"))
                                        .toString(),
                                    head.request};
                    seen.request.body = head.request.body;
                    // Recorded before the script runs, so requests and methods() already include
                    // the request being answered.
                    requests.append(seen);
                    answer(socket, m_script(seen));
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QStringList methods() const {
        QStringList list;
        for (const BridgeSeen &s : requests)
            list.append(s.method);
        return list;
    }

    QList<BridgeSeen> requests;

  private:
    void answer(QTcpSocket *socket, const BridgeAction &action) {
        if (action.kind == BridgeAction::Kind::hang)
            return;
        if (action.kind == BridgeAction::Kind::close) {
            socket->abort();
            return;
        }
        // Builds the response by hand: status line, the scripted headers, then Content-Length and
        // Connection: close, so the client reads one body and expects the socket to end.
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(action.status) + " X\r\n";
        for (const auto &[name, value] : action.headers)
            reply += name + ": " + value + "\r\n";
        reply += "Content-Length: " + QByteArray::number(action.body.size()) +
                 "\r\nConnection: close\r\n\r\n" + action.body;
        const auto send = [socket, reply] {
            socket->write(reply);
            // disconnectFromHost closes only after the written bytes have gone out.
            socket->disconnectFromHost();
        };
        if (action.delayMs > 0) {
            // The socket is the timer's context, so a socket destroyed first drops the delayed
            // send.
            QTimer::singleShot(action.delayMs, socket, send);
        } else {
            send();
        }
    }

    QTcpServer m_server;
    Script m_script;
};

// A JSON-RPC result body answering `seen` with `result`.
inline QByteArray bridgeResultBody(const BridgeSeen &seen, const QJsonObject &result) {
    // Reuses the request's id so the reply matches the call. A request with no id gives a null id.
    const QJsonObject message = QJsonDocument::fromJson(seen.request.body).object();
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                     {QStringLiteral("result"), result}})
        .toJson(QJsonDocument::Compact);
}

// A port that nothing listens on (taken and let go at once).
inline quint16 bridgeClosedPort() {
    // Listens on a free loopback port and returns its number. The probe is destroyed on return,
    // which closes the port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline void bridgeWriteScript(const QString &path, const QByteArray &text) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Prefixes a shebang line so the text runs as a shell script. The permissions make it
    // readable, writable and executable by the owner only.
    file.write("#!/bin/sh\n" + text);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The real program as "--mcp", its pipes and its own scratch runtime and config folders.
class BridgeProcess {
  public:
    BridgeProcess(const QTemporaryDir &scratch, quint16 port, QStringList extraArguments = {},
                  QStringList environment = {}) {
        // Starts from the test's own environment, removes the display variables so the child sees
        // no display, and points the runtime and config folders into the scratch dir.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        // Loopback must never go through a proxy.
        env.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("HTTP_PROXY"), QStringLiteral("http://127.0.0.1:9"));
        // The fake server's port and a 20 ms retry are handed to the child through these
        // environment variables.
        env.insert(QStringLiteral("LUMO_K5_BRIDGE_PORT"), QString::number(port));
        env.insert(QStringLiteral("LUMO_K5_BRIDGE_RETRY_MS"), QStringLiteral("20"));
        // Each extra entry is NAME=value, split at the first '=' so values may contain '='.
        for (const QString &pair : environment) {
            const qsizetype eq = pair.indexOf(u'=');
            env.insert(pair.left(eq), pair.mid(eq + 1));
        }
        // Only the runtime folder is created up front.
        QDir().mkpath(scratch.filePath(QStringLiteral("run")));
        m_process.setProcessEnvironment(env);
        // Separate channels keep standard error out of the standard output that lines() parses.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // LUMO_PROGRAM is a macro that must expand to a string literal for QStringLiteral.
        m_process.start(QStringLiteral(LUMO_PROGRAM),
                        QStringList{QStringLiteral("--mcp")} + extraArguments);
        m_process.waitForStarted();
    }
    // A child still running at teardown is killed and given up to 5 seconds to exit.
    ~BridgeProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void send(const QByteArray &line) {
        // Messages are newline-delimited on standard input, and the write is flushed before
        // returning.
        m_process.write(line + '\n');
        m_process.waitForBytesWritten();
    }
    // The next `count` lines written, turning the event loop meanwhile.
    QList<QByteArray> lines(int count, int limitMs = 20000) {
        // Output is accumulated in m_buffer across calls, so lines beyond `count` stay for the
        // next call.
        bridgeSpinUntil(
            [&] {
                m_buffer += m_process.readAllStandardOutput();
                return m_buffer.count('\n') >= count;
            },
            limitMs);
        // On timeout, fewer than `count` lines are returned, and an incomplete trailing line stays
        // in the buffer.
        QList<QByteArray> out;
        while (out.size() < count) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end < 0)
                break;
            out.append(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
        }
        return out;
    }
    QJsonObject message(int limitMs = 20000) {
        const QList<QByteArray> one = lines(1, limitMs);
        // Returns an empty object when no line came within the limit or the line is not a JSON
        // object.
        return one.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(one.first()).object();
    }
    // Closes standard input and waits for the exit status.
    int finish() {
        // Closing the write channel gives the child end of input. Output written before exit is
        // added to the buffer for rest().
        m_process.closeWriteChannel();
        bridgeSpinUntil([&] { return m_process.state() == QProcess::NotRunning; });
        m_buffer += m_process.readAllStandardOutput();
        // A crash or kill gives -1 instead of an exit code.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray rest() const { return m_buffer; }
    qint64 pid() const { return m_process.processId(); }

  private:
    QProcess m_process;
    QByteArray m_buffer;
};

// A tools/call request line for the child's standard input, with the tool name and arguments under
// params.
inline QByteArray bridgeCall(int id, const QString &tool, const QJsonObject &arguments = {}) {
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("method"), QStringLiteral("tools/call")},
                                     {QStringLiteral("params"),
                                      QJsonObject{{QStringLiteral("name"), tool},
                                                  {QStringLiteral("arguments"), arguments}}}})
        .toJson(QJsonDocument::Compact);
}

// A request with no params, for a bare method call.
inline QByteArray bridgeRequest(int id, const QString &method) {
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("method"), method}})
        .toJson(QJsonDocument::Compact);
}

inline QString bridgeErrorMessage(const QJsonObject &reply) {
    // Each reader below returns an empty, zero or false value when a field along its chain is
    // missing.
    return reply.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("message"))
        .toString();
}
// 0 when there is no error object.
inline int bridgeErrorCode(const QJsonObject &reply) {
    return reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
}
inline QString bridgeResultText(const QJsonObject &reply) {
    // Text of the first content item of a tool result.
    return reply.value(QStringLiteral("result"))
        .toObject()
        .value(QStringLiteral("content"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("text"))
        .toString();
}
inline bool bridgeResultIsError(const QJsonObject &reply) {
    // False when result or isError is absent.
    return reply.value(QStringLiteral("result"))
        .toObject()
        .value(QStringLiteral("isError"))
        .toBool();
}
