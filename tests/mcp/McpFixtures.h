// Loopback peers for the server tests: a plain blocking socket on a helper thread while the
// test's thread turns the event loop the server lives on, and the pieces of an HTTP reply.
#pragma once

#include "../editor/EditorFixtures.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/MCPPerform.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

struct McpReply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    QByteArray raw;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

inline McpReply mcpParseReply(const QByteArray &raw) {
    McpReply reply;
    reply.raw = raw;
    QByteArray rest = raw;
    // A "100 Continue" interim reply comes before the real one.
    while (rest.startsWith("HTTP/1.1 100")) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        rest = end < 0 ? QByteArray() : rest.mid(end + 4);
    }
    const qsizetype end = rest.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = rest.left(end).split('\n');
    reply.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.insert(line.left(colon).trimmed().toLower(),
                                 line.mid(colon + 1).trimmed());
    }
    reply.body = rest.mid(end + 4);
    return reply;
}

// Turns the event loop until `ready` says so; a guard of `limitMs` keeps a fault from hanging.
template <class Ready> bool mcpSpinUntil(Ready ready, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ::usleep(500);
    }
    return true;
}

inline int mcpConnect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline QByteArray mcpReadAll(int fd) {
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    return all;
}

inline bool mcpSendAll(int fd, const QByteArray &bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Sends `request` on a new connection and reads until the server closes it.
inline McpReply mcpExchange(quint16 port, const QByteArray &request) {
    auto future = std::async(std::launch::async, [port, request] {
        const int fd = mcpConnect(port);
        if (fd < 0)
            return QByteArray();
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        mcpSendAll(fd, request);
        QByteArray reply = mcpReadAll(fd);
        ::close(fd);
        return reply;
    });
    mcpSpinUntil(
        [&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return mcpParseReply(future.get());
}

inline QByteArray mcpRequest(const QByteArray &method, const QByteArray &path,
                             const QByteArray &body,
                             const QList<QByteArray> &headers = {"Host: 127.0.0.1:47931"}) {
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    if (method == "POST")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

inline QByteArray mcpMessage(const QByteArray &method, const QByteArray &params = "{}",
                             const QByteArray &id = "1") {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"" + method +
           "\",\"params\":" + params + "}";
}

// A server on a free port for one test, with settings in a temporary folder.
struct McpServerFixture : EditorFixture {
    std::unique_ptr<EditorModel> model = makeModel();
    MCPServer server;
    quint16 port = 0;

    McpServerFixture() {
        server.start(model.get(), 0);
        port = server.listeningPort().value_or(0);
    }

    McpReply post(const QByteArray &body, QList<QByteArray> headers = {"Host: 127.0.0.1:47931"},
                  const QByteArray &path = "/mcp") {
        return mcpExchange(port, mcpRequest("POST", path, body, headers));
    }
    // The tool result of one tools/call.
    QJsonObject callTool(const QByteArray &name, const QByteArray &arguments = "{}",
                         const QByteArray &path = "/mcp") {
        const McpReply reply = post(
            mcpMessage("tools/call", "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}"),
            {"Host: 127.0.0.1:47931"}, path);
        return reply.json().value(QStringLiteral("result")).toObject();
    }
};

inline QString mcpText(const QJsonObject &result) {
    return result.value(QStringLiteral("content"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("text"))
        .toString();
}

// A tab's model for calling tools in process: Magic's state reset around each test, and the
// tool wait limit put back.
struct McpToolFixture : EditorFixture {
    std::unique_ptr<EditorModel> model = makeModel();
    // Runs the fixture's own main loop while a tool is awaited (for tools that wait on it).
    bool runLoopWhileWaiting = false;

    McpToolFixture() {
        MagicState::shared().reset();
        MagicShow::setGeometry(nullptr);
    }
    ~McpToolFixture() {
        MagicState::shared().reset();
        MCPTools::setWaitLimitMs(120000);
    }

    // Runs one tool and turns the event loop until it answers.
    MCPTools::ToolAnswer run(const QString &name, const QJsonObject &arguments = {},
                             std::shared_ptr<MCPDraft> draft = {}) {
        std::optional<MCPTools::ToolAnswer> answer;
        MCPTools::ToolCall call;
        call.name = name;
        call.arguments = arguments;
        call.model = model.get();
        call.draft = std::move(draft);
        MCPTools::call(call, [&](MCPTools::ToolAnswer a) { answer = std::move(a); });
        mcpSpinUntil([&] {
            if (runLoopWhileWaiting)
                loop.runPending();
            return answer.has_value();
        });
        return answer.value_or(MCPTools::ToolAnswer{{}, QStringLiteral("no answer"), {}});
    }
    // The refusal, the text written as it stands, or the first content text.
    static QString textOf(const MCPTools::ToolAnswer &a) {
        if (a.error)
            return *a.error;
        if (!a.writtenText.isEmpty())
            return QString::fromUtf8(a.writtenText);
        return a.content.at(0).toObject().value(QStringLiteral("text")).toString();
    }
    QString say(const QString &name, const QJsonObject &arguments = {},
                std::shared_ptr<MCPDraft> draft = {}) {
        return textOf(run(name, arguments, std::move(draft)));
    }
};

// The project's JSON with every UUID the base does not hold numbered "new-N" in order of
// first appearance, so a draft and a live call that each made their own new ids compare equal.
inline QString mcpCanonical(const Project &project, const Project &base) {
    static const QRegularExpression uuid(QStringLiteral(
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    const QString baseText = QString::fromUtf8(QJsonDocument(base.toJson()).toJson());
    QSet<QString> known;
    for (auto it = uuid.globalMatch(baseText); it.hasNext();)
        known.insert(it.next().captured().toLower());
    const QString text = QString::fromUtf8(QJsonDocument(project.toJson()).toJson());
    QHash<QString, QString> numbered;
    QString out;
    qsizetype at = 0;
    for (auto it = uuid.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        const QString id = m.captured().toLower();
        if (known.contains(id)) {
            out += id;
        } else {
            if (!numbered.contains(id))
                numbered.insert(id, QStringLiteral("new-%1").arg(numbered.size()));
            out += numbered.value(id);
        }
        at = m.capturedEnd();
    }
    return out + text.mid(at);
}

// The program at the top of the build tree the test binary lives in; empty when not built.
inline QString mcpProgram() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &relative :
         {QStringLiteral("../lumo-k5"), QStringLiteral("../../lumo-k5")}) {
        const QFileInfo candidate(here.absoluteFilePath(relative));
        if (candidate.isFile() && candidate.isExecutable())
            return QDir::cleanPath(candidate.absoluteFilePath());
    }
    return {};
}

// Why the program can't be run against this process here, or empty when it can.
inline QString mcpWhyNoRealRun() {
    if (mcpProgram().isEmpty())
        return QStringLiteral("lumo-k5 is not built beside the tests");
    return {};
}

// The loopback TCP port the process `pid` listens on, found through its socket inodes in
// /proc: another copy of the program (another test) may hold the default port, and then this
// one listens on a port of its own.
inline std::optional<quint16> mcpListeningPortOf(qint64 pid) {
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().section(u'/', -1);
        if (target.startsWith(QStringLiteral("socket:[")))
            inodes.insert(target.mid(8).chopped(1));
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (inodes.isEmpty() || !table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    for (const QByteArray &line : table.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields[3] != "0A" || !inodes.contains(QString(fields[9])))
            continue;
        bool ok = false;
        const uint port = fields[1].mid(fields[1].indexOf(':') + 1).toUInt(&ok, 16);
        if (ok && fields[1].startsWith("0100007F"))
            return quint16(port);
    }
    return std::nullopt;
}

// The program started offscreen with every folder of its own under `home`; stopped (SIGTERM,
// then SIGKILL after 30 s) when this goes.
struct McpEditorProcess {
    QProcess editor;

    McpEditorProcess(const QString &program, const QTemporaryDir &home,
                     const QStringList &arguments = {}) {
        QDir(home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        const struct {
            const char *variable, *folder;
        } folders[] = {{"XDG_CONFIG_HOME", "config"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_STATE_HOME", "state"},
                       {"XDG_CACHE_HOME", "cache"},
                       {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto &f : folders)
            environment.insert(QString::fromLatin1(f.variable),
                               home.filePath(QString::fromLatin1(f.folder)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        editor.setProcessEnvironment(environment);
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor.start(program, arguments);
    }
    ~McpEditorProcess() {
        editor.terminate();
        if (!mcpSpinUntil([&] { return editor.waitForFinished(10); }, 30000)) {
            editor.kill();
            editor.waitForFinished(5000);
        }
    }

    // The program's own tool server port, once it takes connections there.
    quint16 port = 0;

    bool listening() {
        return editor.waitForStarted(10000) && mcpSpinUntil(
                                                   [this] {
                                                       const auto own =
                                                           mcpListeningPortOf(editor.processId());
                                                       const int fd = own ? mcpConnect(*own) : -1;
                                                       if (fd < 0)
                                                           return false;
                                                       ::close(fd);
                                                       port = *own;
                                                       return true;
                                                   },
                                                   60000);
    }
};

// The tool result of one tools/call to the server on `port`.
inline QJsonObject mcpToolCall(quint16 port, const QByteArray &name, const QByteArray &arguments) {
    const QByteArray body =
        mcpMessage("tools/call", "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}");
    return mcpExchange(port, mcpRequest("POST", "/mcp", body))
        .json()
        .value(QStringLiteral("result"))
        .toObject();
}
