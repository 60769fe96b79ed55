// Loopback peers for the server tests: a plain blocking socket on a helper thread while the
// test's thread turns the event loop the server lives on, and the pieces of an HTTP reply.
#pragma once

#include "../editor/EditorFixtures.h"
#include "mcp/MCPServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <netinet/in.h>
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
