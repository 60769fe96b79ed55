/*
 * Runs a local HTTP endpoint for agent tool calls on the loopback address. Sockets of another user
 * or beyond the connection limit are turned away with a bare status; every other socket gets a
 * Connection, which reads the head and body under two timers and a byte budget shared by all
 * connections. serve then checks host, origin, path, method, content type and protocol version
 * before parsing the JSON, on a worker for large bodies. answerMessage records the client session
 * and passes the message to MCPHandler, whose reply goes back only if the connection still exists;
 * each connection answers once and closes.
 */
#include "mcp/MCPServer.h"

#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "magic/MCPDraft.h"
#include "mcp/EditorAddress.h"
#include "mcp/HttpRequest.h"
#include "mcp/MCPHandler.h"
#include "mcp/PeerCredentials.h"
#include "model/JsonText.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPool.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The user defaults key holding whether agents may connect.
const QString agentsEnabledKey = QStringLiteral("agentsEnabled");
// 256 KiB: the socket's read buffer size, and so the most a single read pass takes in.
constexpr qint64 readSlice = 256 * 1024;

// Maps the pages of a large body's buffer on a worker: a first touch of fresh memory costs more
// than the copy into it, and would otherwise fall on the main thread a slice at a time. The
// contents are left alone, so it may run while the main thread writes; where the kernel lacks
// it, the pages are simply mapped as they are written.
void prefault(const QByteArray &buffer) {
    // from is the first page boundary at or after the written bytes, to is the end of the reserved
    // capacity; with data at 0x1000 and 0x1800 bytes written, from is 0x3000. Under 256 pages (1
    // MiB) of untouched room nothing is done, and the length is rounded down to whole pages.
    const qsizetype page = 4096;
    const auto from = (reinterpret_cast<quintptr>(buffer.constData()) + buffer.size() + page - 1) &
                      ~quintptr(page - 1);
    const auto to = reinterpret_cast<quintptr>(buffer.constData()) + buffer.capacity();
    if (to < from + 256 * page)
        return;
    (void)QtConcurrent::run(&workPool(), [from, length = size_t(to - from) & ~size_t(page - 1)] {
        ::madvise(reinterpret_cast<void *>(from), length, MADV_POPULATE_WRITE);
    });
}

// Reason phrases for the statuses this server sends; any other status goes out as a bare number.
QByteArray statusText(int status) {
    switch (status) {
    case 200:
        return "200 OK";
    case 202:
        return "202 Accepted";
    case 400:
        return "400 Bad Request";
    case 403:
        return "403 Forbidden";
    case 404:
        return "404 Not Found";
    case 405:
        return "405 Method Not Allowed";
    case 408:
        return "408 Request Timeout";
    case 411:
        return "411 Length Required";
    case 413:
        return "413 Content Too Large";
    case 415:
        return "415 Unsupported Media Type";
    case 431:
        return "431 Request Header Fields Too Large";
    case 503:
        return "503 Service Unavailable";
    }
    return QByteArray::number(status);
}

// Every reply says Connection: close, since each socket carries exactly one request and one
// answer.
QByteArray replyHead(int status, const QList<std::pair<QByteArray, QByteArray>> &headers,
                     qsizetype bodySize) {
    QByteArray out = "HTTP/1.1 " + statusText(status) +
                     "\r\nContent-Length: " + QByteArray::number(bodySize) +
                     "\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    return out;
}

// Only the host part is compared: a bracketed IPv6 host keeps text up to its "]", any other loses
// everything from the first ":", so "localhost:47931" becomes "localhost". An empty or missing
// Host header fails.
bool allowedHost(const QString &host) {
    QString name;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        name = close < 0 ? host : host.left(close + 1);
    } else {
        name = host.section(u':', 0, 0);
    }
    return name == QStringLiteral("127.0.0.1") || name == QStringLiteral("localhost") ||
           name == QStringLiteral("[::1]");
}

// The origin must parse strictly and carry a scheme; scheme and port are otherwise ignored, and
// only these two host names pass.
bool allowedOrigin(const QString &origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString host = url.host();
    return host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost");
}

QByteArray jsonBytes(const QJsonObject &object) {
    return JsonText::write(object, JsonText::Layout::compact);
}

} // namespace

// One accepted socket from its first byte to its one reply.
class MCPServer::Connection : public QObject {
  public:
    // The socket is reparented so it is destroyed with the connection. The head must arrive within
    // headMs and the whole request within requestMs, or the answer is 408. A disconnect always
    // deletes the connection; an error deletes it only before a reply, since reply() takes care of
    // deletion afterwards.
    Connection(MCPServer *server, QTcpSocket *socket)
        : QObject(server), server(server), socket(socket) {
        socket->setParent(this);
        // A large body is taken a slice per pass of the event loop, so copying it (and the page
        // faults of fresh memory) never holds the main thread for long.
        socket->setReadBufferSize(readSlice);
        server->m_connections.insert(this);
        headTimer.setSingleShot(true);
        requestTimer.setSingleShot(true);
        QObject::connect(&headTimer, &QTimer::timeout, this, [this] { reply(408); });
        QObject::connect(&requestTimer, &QTimer::timeout, this, [this] { reply(408); });
        headTimer.start(server->m_limits.headMs);
        requestTimer.start(server->m_limits.requestMs);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { read(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                         [this](QAbstractSocket::SocketError) {
                             if (!replied)
                                 deleteLater();
                         });
    }
    // Whatever budget is still held goes back; after a reply this is 0.
    ~Connection() override {
        server->release(reserved);
        server->m_connections.remove(this);
    }

    // Reads stop once the request is handed on or answered, so later bytes stay in the socket.
    void read() {
        if (replied || handling)
            return;
        // Straight into the request's buffer: a body of many megabytes is copied once.
        const qint64 available = socket->bytesAvailable();
        if (available > 0) {
            // The buffer grows to take what is available, then shrinks to what was really read; a
            // failed read (-1) leaves it at its old size.
            const qsizetype had = buffer.size();
            buffer.resize(had + qsizetype(available));
            const qint64 got = socket->read(buffer.data() + had, available);
            buffer.truncate(had + qsizetype(std::max<qint64>(got, 0)));
        }
        HttpLimits limits{server->m_limits.maxHead, server->m_limits.maxRequestBody};
        // The head is parsed once; until it is complete each pass rescans the whole buffer, and a
        // refusal carries the status readHttpHead chose.
        if (!head) {
            HttpHead found = readHttpHead(buffer, limits);
            if (found.state == HttpHead::State::refused)
                return reply(found.refusal);
            if (found.state == HttpHead::State::incomplete)
                return;
            headTimer.stop();
            // The body's full length is counted against the server-wide budget before any of it is
            // buffered, so too many large bodies at once get 413. Reserving head plus body lets
            // the buffer grow without reallocating and gives prefault room to map.
            if (!server->reserve(found.bodyLength))
                return reply(413);
            reserved = found.bodyLength;
            buffer.reserve(found.headLength + qsizetype(found.bodyLength));
            prefault(buffer);
            head = std::move(found);
            // Continue is sent only while part of the body is still to come.
            if (head->expectsContinue && buffer.size() - head->headLength < head->bodyLength)
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        // The body isn't complete yet; wait for the next readyRead.
        if (buffer.size() - head->headLength < head->bodyLength)
            return;
        requestTimer.stop();
        handling = true;
        // The buffer becomes the body without a copy; bytes past bodyLength are dropped.
        request = head->request;
        // The head is cut off the front without moving the body.
        request.body = std::exchange(buffer, {});
        request.body.remove(0, head->headLength);
        request.body.truncate(head->bodyLength);
        server->serve(this);
    }

    // Answers at most once: timers stop and the budget is released before any writing. A peer
    // already gone means deletion now; otherwise deletion happens here if the socket is already
    // unconnected, else on its disconnected signal.
    void reply(int status, const QList<std::pair<QByteArray, QByteArray>> &headers = {},
               const QByteArray &body = {}) {
        if (replied)
            return;
        replied = true;
        headTimer.stop();
        requestTimer.stop();
        server->release(reserved);
        reserved = 0;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            deleteLater();
            return;
        }
        // Head and body go separately so a large body is handed over, not copied, and both
        // leave now rather than on the next pass of the event loop.
        socket->write(replyHead(status, headers, body.size()));
        if (!body.isEmpty())
            socket->write(body);
        socket->flush();
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    MCPServer *server;
    QTcpSocket *socket;
    QByteArray buffer;
    std::optional<HttpHead> head;
    HttpRequest request;
    QTimer headTimer;
    QTimer requestTimer;
    // Bytes this connection holds in the server's m_buffered; 0 before the head and after the
    // reply.
    qint64 reserved = 0;
    // Set once the request goes to serve; read() ignores the socket from then on.
    bool handling = false;
    bool replied = false;
    // The draft token from the URL's query, when one was given and not empty.
    std::optional<QString> draftToken;
};

// The fixed default address; listeningURL() gives the actual port, which differs after falling
// back to a free one.
QString MCPServer::url() { return QStringLiteral("http://127.0.0.1:47931/mcp"); }

// Created on first use and parented to the application, which deletes it when the application
// goes.
MCPServer &MCPServer::shared() {
    static MCPServer *server = new MCPServer(QCoreApplication::instance());
    return *server;
}

// Only sockets from this process's own user are served. Agents are enabled unless a stored boolean
// says otherwise; a stored value of another type is ignored.
MCPServer::MCPServer(QObject *parent) : QObject(parent), m_allowedUid(::getuid()) {
    const QVariant stored = UserDefaults::value(agentsEnabledKey);
    m_enabled = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

MCPServer::~MCPServer() { stop(); }

std::optional<QString> MCPServer::listeningURL() const {
    if (!m_listeningPort)
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(*m_listeningPort);
}

EditorModel *MCPServer::model() const { return m_model; }

int MCPServer::connectionCount() const { return int(m_connections.size()); }

// The choice is stored, then listening starts on the default port or everything stops.
void MCPServer::setEnabled(bool on) {
    m_enabled = on;
    UserDefaults::setValue(agentsEnabledKey, on);
    if (on)
        listen(defaultPort);
    else
        stop();
    emit changed();
}

// The model is recorded even while disabled so that enabling later serves it; listen() does
// nothing when already listening, so switching tabs only changes m_model.
void MCPServer::start(EditorModel *model, quint16 port) {
    m_model = model;
    if (m_enabled)
        listen(port);
}

// Follows the workspace's active editor, publishes the listening address, and stops on quit.
void MCPServer::follow(Workspace &workspace) {
    m_publishesAddress = true;
    connect(&workspace, &Workspace::activeChanged, this,
            [this](EditorModel *model) { start(model, defaultPort); });
    start(workspace.active(), defaultPort);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MCPServer::stop);
}

void MCPServer::startListening() { listen(defaultPort); }

// Only one listener exists at a time. When the default port is taken, the call retries once on
// port 0 (any free port) and sets the problem text only if that works; if the retry fails too, the
// inner call has already recorded its own error.
void MCPServer::listen(quint16 port) {
    if (m_listener)
        return;
    auto *listener = new QTcpServer(this);
    listener->setMaxPendingConnections(m_limits.maxConnections);
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        const auto error = listener->serverError();
        const QString text = listener->errorString();
        delete listener;
        if (port != 0 && error == QAbstractSocket::AddressInUseError) {
            listen(0);
            if (m_listener)
                m_problem = QStringLiteral("Another copy of lumo-k5 is answering AI apps; this "
                                           "one only runs its own Magic.");
        } else {
            m_problem = QStringLiteral("Couldn't listen on port 47931: ") + text;
        }
        emit changed();
        return;
    }
    m_listener = listener;
    // The port the system actually gave is kept, and published only when following a workspace.
    m_listeningPort = listener->serverPort();
    if (m_publishesAddress)
        EditorAddress::publish(QUrl(*listeningURL()));
    m_problem.reset();
    connect(listener, &QTcpServer::newConnection, this, &MCPServer::accept);
    emit changed();
}

// Live connections are aborted through a copy of the set, because deleting one removes it from
// m_connections. changed is emitted here only if a port was open.
void MCPServer::stop() {
    for (QTcpSocket *socket : std::exchange(m_turnedAway, {})) {
        socket->abort();
        delete socket;
    }
    for (Connection *connection : QSet<Connection *>(m_connections)) {
        connection->socket->abort();
        delete connection;
    }
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    if (m_listeningPort) {
        if (m_publishesAddress)
            EditorAddress::withdraw(QUrl(*listeningURL()));
        m_listeningPort.reset();
        emit changed();
    }
}

// Keeps the total of all bodies in flight at or under maxBuffered: with a limit of 64 and 50
// reserved, 20 is refused and 14 accepted.
bool MCPServer::reserve(qint64 bytes) {
    if (m_buffered + bytes > m_limits.maxBuffered)
        return false;
    m_buffered += bytes;
    return true;
}

void MCPServer::release(qint64 bytes) { m_buffered -= bytes; }

// Drains every pending socket. A peer whose user can't be found is treated like another user's.
void MCPServer::accept() {
    while (QTcpSocket *socket = m_listener ? m_listener->nextPendingConnection() : nullptr) {
        // Another user's socket is known at once and never takes one of the places.
        const auto uid = peerUid(socket->peerAddress(), socket->peerPort(), socket->localAddress(),
                                 socket->localPort());
        if (!uid || *uid != m_allowedUid) {
            turnAway(socket, 403);
            continue;
        }
        if (connectionCount() >= m_limits.maxConnections) {
            turnAway(socket, 503);
            continue;
        }
        auto *connection = new Connection(this, socket);
        // Data may have arrived before readyRead was connected, so it is read once now.
        if (socket->bytesAvailable() > 0)
            connection->read();
    }
}

// At most maxTurnedAway sockets are kept for answering; past that a socket is aborted with no
// answer. Each kept socket is dropped on disconnect, on error, or after turnAwayMs, whichever
// comes first; the remove() check makes drop act only once.
void MCPServer::turnAway(QTcpSocket *socket, int status) {
    socket->setParent(this);
    if (m_turnedAway.size() >= m_limits.maxTurnedAway) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    m_turnedAway.insert(socket);
    // The answer goes first and our side is shut for writing; what the peer sends is read and
    // dropped until it closes. Closing with its request unread would reset the connection and
    // the peer could lose the answer.
    socket->write(replyHead(status, {}, 0));
    socket->flush();
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    const auto drop = [this, socket] {
        if (!m_turnedAway.remove(socket))
            return;
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, this, drop);
    connect(socket, &QTcpSocket::errorOccurred, this, drop);
    QTimer::singleShot(m_limits.turnAwayMs, socket, drop);
    socket->readAll();
}

// The checks run in order: host, origin, path, draft token, enabled, method, content type,
// protocol version. A disabled server still serves a request whose token names an existing draft.
void MCPServer::serve(Connection *c) {
    const HttpRequest &request = c->request;
    if (!allowedHost(request.header(QStringLiteral("host"))))
        return c->reply(403);
    const QString origin = request.header(QStringLiteral("origin"));
    if (!origin.isEmpty() && !allowedOrigin(origin))
        return c->reply(403);
    if (!request.path.startsWith(QStringLiteral("/mcp")))
        return c->reply(404);
    // The path may carry a query, so it is joined to a loopback base to parse.
    const QUrl target(QStringLiteral("http://127.0.0.1") + request.path);
    const QUrlQuery query(target);
    if (query.hasQueryItem(QStringLiteral("draft"))) {
        const QString token = query.queryItemValue(QStringLiteral("draft"), QUrl::FullyDecoded);
        if (!token.isEmpty())
            c->draftToken = token;
    }
    if (!m_enabled && !(c->draftToken && MCPDraft::find(*c->draftToken)))
        return c->reply(403);
    // DELETE ends the named session and always answers 200, even for an unknown session.
    if (request.method == QStringLiteral("DELETE")) {
        const QString session = request.header(QStringLiteral("mcp-session-id"));
        if (!session.isEmpty() && m_clients.remove(session))
            emit changed();
        return c->reply(200);
    }
    if (request.method != QStringLiteral("POST"))
        return c->reply(405, {{"Allow", "POST, DELETE"}});
    // A page in a browser may post plain text without asking first; JSON it must ask for.
    if (!origin.isEmpty() &&
        request.header(QStringLiteral("content-type"))
                .section(u';', 0, 0)
                .trimmed()
                .compare(QStringLiteral("application/json"), Qt::CaseInsensitive) != 0)
        return c->reply(415);
    // The version header is checked only when present; an unsupported one gets a JSON-RPC error
    // with code -32600.
    const QString version = request.header(QStringLiteral("mcp-protocol-version"));
    if (request.headers.contains(QStringLiteral("mcp-protocol-version")) &&
        !MCPHandler::supportedVersions().contains(version))
        return c->reply(
            400, {{"Content-Type", "application/json"}},
            jsonBytes(MCPHandler::error(
                QJsonValue(), -32600, QStringLiteral("Unsupported protocol version: ") + version)));

    // A body that isn't a JSON object, including one that failed to parse, gets a JSON-RPC error
    // with code -32700.
    const auto parsed = [c, this](const QJsonDocument &document) {
        if (!document.isObject())
            return c->reply(
                400, {{"Content-Type", "application/json"}},
                jsonBytes(MCPHandler::error(QJsonValue(), -32700, QStringLiteral("Parse error"))));
        answerMessage(c, document.object());
    };
    // The watcher is a child of the connection, so if the connection goes first the watcher goes
    // with it and parsed never runs.
    if (request.body.size() > m_limits.parseOnWorkerAbove) {
        auto *watcher = new QFutureWatcher<QJsonDocument>(c);
        connect(watcher, &QFutureWatcher<QJsonDocument>::finished, c,
                [watcher, parsed] { parsed(watcher->result()); });
        // The body moves to the worker, which also frees it there.
        watcher->setFuture(
            QtConcurrent::run(&workPool(), [body = std::exchange(c->request.body, {})] {
                return QJsonDocument::fromJson(body);
            }));
        return;
    }
    parsed(QJsonDocument::fromJson(request.body));
}

// Holds at most maxClients sessions; a new one evicts the least recently seen, found by a linear
// scan. A known session keeps its name and only its time is refreshed, and changed is emitted on
// every call.
void MCPServer::noteClient(const QString &session, const QString &name) {
    auto it = m_clients.find(session);
    if (it == m_clients.end()) {
        // The registry keeps the most recently seen apps.
        while (m_clients.size() >= m_limits.maxClients) {
            auto oldest = m_clients.begin();
            for (auto i = m_clients.begin(); i != m_clients.end(); ++i)
                if (i->lastSeen < oldest->lastSeen)
                    oldest = i;
            m_clients.erase(oldest);
        }
        it = m_clients.insert(session, Client{session, name, {}});
    }
    it->lastSeen = QDateTime::currentDateTimeUtc();
    emit changed();
}

// A request whose from header marks the desktop app while the stored disconnected flag is on is
// refused here with error -32001, or with a bare 202 when it has no id.
void MCPServer::answerMessage(Connection *c, const QJsonObject &message) {
    const HttpRequest &request = c->request;
    const QJsonValue id = message.value(QStringLiteral("id"));
    if (request.header(QStringLiteral("x-lumo-k5-from")) == QStringLiteral("claude-app") &&
        UserDefaults::boolOr(QStringLiteral("claudeAppDisconnected"), false)) {
        if (!message.contains(QStringLiteral("id")))
            return c->reply(202);
        return c->reply(
            200, {{"Content-Type", "application/json"}},
            jsonBytes(MCPHandler::error(
                id, -32001,
                QStringLiteral("lumo-k5 is disconnected from Claude. To use it again, connect "
                               "Claude in lumo-k5 > Settings > Magic."))));
    }

    std::optional<QString> session;
    const QString sent = request.header(QStringLiteral("mcp-session-id"));
    if (!sent.isEmpty())
        session = sent;
    // initialize always makes a fresh uppercase session id, ignoring any sent one; calls made
    // through a draft are not recorded as clients.
    if (message.value(QStringLiteral("method")).toString() == QStringLiteral("initialize")) {
        session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (!c->draftToken) {
            const QJsonValue name = message.value(QStringLiteral("params"))
                                        .toObject()
                                        .value(QStringLiteral("clientInfo"))
                                        .toObject()
                                        .value(QStringLiteral("name"));
            noteClient(*session, MCPHandler::clientName(name.isString() ? name.toString()
                                                                        : QStringLiteral("Agent")));
        }
    } else if (session && !c->draftToken) {
        // An unknown session is a new app, never refused; its id is kept to a sane length.
        noteClient(session->left(128), m_clients.contains(session->left(128))
                                           ? m_clients.value(session->left(128)).name
                                           : QStringLiteral("Agent"));
    }
    // A message without an id is a notification: it is recorded but not handled, and answered 202.
    if (!message.contains(QStringLiteral("id")))
        return c->reply(202);

    MCPHandler::Request handled;
    handled.message = message;
    if (session && m_clients.contains(*session))
        handled.clientName = m_clients.value(*session).name;
    handled.draftToken = c->draftToken;
    handled.liveModel = m_model;
    handled.connection = c;
    handled.logCalls = m_logsCalls;
    // The handler may answer later; if the connection is gone by then the reply is dropped. The
    // session header is echoed, which is how a client learns the id made at initialize.
    QPointer<Connection> connection = c;
    MCPHandler::handle(handled, [connection, session](const QByteArray &reply) {
        if (!connection)
            return;
        QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        if (session)
            headers.append({"Mcp-Session-Id", session->toUtf8()});
        connection->reply(200, headers, reply);
    });
}
