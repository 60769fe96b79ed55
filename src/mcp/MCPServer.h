// The loopback HTTP server through which outside AI apps and this program's own agent runs
// reach the editor: MCP's JSON-RPC messages in HTTP/1.1 POST requests on 127.0.0.1, one request
// per connection. It checks who asks (the peer socket must belong to this user), what is asked
// (host, origin, path, draft token, method, body) and hands messages with an "id" to MCPHandler.
//
// Connections are bounded: the head must arrive within 10 s and the whole request within 30 s,
// at most 32 are open (another user's socket is refused at accept and takes no place; one past
// the places is answered 503 at once), 32 MiB a request and 64 MiB buffered in all; larger bodies
// are parsed on a worker. Main thread only; everything is closed by stop().
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>
#include <sys/types.h>

class EditorModel;
class Workspace;
class QTcpServer;
class QTcpSocket;

class MCPServer : public QObject {
    Q_OBJECT
  public:
    struct Client {
        QString id; // the session id
        QString name;
        QDateTime lastSeen;
    };
    struct Limits {
        int maxConnections = 32;
        qint64 maxRequestBody = 32ll * 1024 * 1024;
        qint64 maxBuffered = 64ll * 1024 * 1024;
        qsizetype maxHead = 64 * 1024;
        int headMs = 10000;
        int requestMs = 30000;
        qint64 parseOnWorkerAbove = 256 * 1024;
        int maxClients = 64;
        // Sockets answered 403 or 503 at once and read until they close, beyond the places.
        int maxTurnedAway = 256;
        int turnAwayMs = 5000;
    };

    static constexpr quint16 defaultPort = 47931;
    // http://127.0.0.1:47931/mcp, the address every client of this program uses.
    static QString url();
    static MCPServer &shared();

    explicit MCPServer(QObject *parent = nullptr);
    ~MCPServer() override;

    bool isRunning() const { return m_listeningPort.has_value(); }
    const std::optional<QString> &problem() const { return m_problem; }
    const QHash<QString, Client> &clients() const { return m_clients; }
    // "agentsEnabled": whether outside AI apps may use the server (true unless false is stored).
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    EditorModel *model() const;
    std::optional<quint16> listeningPort() const { return m_listeningPort; }
    std::optional<QString> listeningURL() const;
    int connectionCount() const;

    // Keeps the active tab's model; listens on `port` while enabled.
    void start(EditorModel *model, quint16 port = defaultPort);
    // Follows the workspace's front tab from now on, and closes everything when the
    // application quits.
    void follow(Workspace &workspace);
    // Listens on 47931 (any free port when it is taken), whatever the switch says.
    void startListening();
    void listen(quint16 port);
    // Closes the listener and every open connection.
    void stop();

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    // The user whose sockets may call (this process's by default).
    void setAllowedUid(uid_t uid) { m_allowedUid = uid; }
    // Writes the listening address where the `k5` command line looks first (EditorAddress.h)
    // while listening; follow() turns it on.
    void setPublishesAddress(bool on) { m_publishesAddress = on; }
    // Writes "MCP CALL ..." lines to standard error ("--magic-ai").
    void setLogsCalls(bool on) { m_logsCalls = on; }

  signals:
    void changed();

  private:
    class Connection;
    friend class Connection;
    void accept();
    // Answers `status` without reading a request and drains the socket until the peer closes.
    void turnAway(QTcpSocket *socket, int status);
    void serve(Connection *connection);
    void answerMessage(Connection *connection, const QJsonObject &message);
    void noteClient(const QString &session, const QString &name);
    bool reserve(qint64 bytes);
    void release(qint64 bytes);

    QTcpServer *m_listener = nullptr;
    QSet<Connection *> m_connections;
    QSet<QTcpSocket *> m_turnedAway;
    std::optional<quint16> m_listeningPort;
    std::optional<QString> m_problem;
    QHash<QString, Client> m_clients;
    bool m_enabled = true;
    QPointer<EditorModel> m_model;
    Limits m_limits;
    uid_t m_allowedUid;
    bool m_logsCalls = false;
    bool m_publishesAddress = false;
    qint64 m_buffered = 0;
};
