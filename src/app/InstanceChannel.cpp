#include "app/InstanceChannel.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// A request is one line of JSON; anything longer is not ours.
constexpr qint64 maxRequestBytes = 1 << 20;
constexpr qsizetype maxPaths = 1000;

// The folder exists (made when missing), is a real folder owned by us, and only we can use it.
bool ownedPrivateFolder(const QString &path) {
    QDir().mkpath(path);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

InstanceChannel::InstanceChannel(QObject *parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
    if (m_server)
        m_server->close();
}

QString InstanceChannel::socketPath() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        folder = base + u"/lumo-k5"_s;
    else
        folder = QDir::tempPath() + u"/lumo-k5-"_s + QString::number(::getuid());
    if (!ownedPrivateFolder(folder))
        return {};
    return folder + u"/instance"_s;
}

QStringList InstanceChannel::acceptedPaths(const QStringList &paths) {
    QStringList accepted;
    for (const QString &path : paths) {
        if (accepted.size() >= maxPaths)
            break;
        if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
            continue;
        const QFileInfo info(path);
        if (info.exists() && info.isFile())
            accepted.append(QDir::cleanPath(info.absoluteFilePath()));
    }
    return accepted;
}

bool InstanceChannel::listen() {
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(300))
            return false;
    }
    // Nobody answers: what is left there is a socket of an instance that ended.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
    return true;
}

bool InstanceChannel::isListening() const { return m_server && m_server->isListening(); }

void InstanceChannel::accept() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            if (guard->bytesAvailable() > maxRequestBytes) {
                guard->abort();
                return;
            }
            if (!guard->canReadLine())
                return;
            const QByteArray line = guard->readLine(maxRequestBytes);
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (!doc.isObject() || !doc.object().value(u"open"_s).isArray()) {
                guard->abort();
                return;
            }
            QStringList paths;
            for (const QJsonValue &v : doc.object().value(u"open"_s).toArray())
                if (v.isString())
                    paths.append(v.toString());
            guard->write("ok\n");
            guard->flush();
            guard->disconnectFromServer();
            const QStringList accepted = acceptedPaths(paths);
            if (accepted.isEmpty())
                emit raiseRequested();
            else
                emit filesReceived(accepted);
        });
    }
}

bool InstanceChannel::forward(const QStringList &paths, int timeoutMs) {
    // A plain socket: the second invocation sends before any application object exists, so it
    // needs no display.
    const QByteArray socketFile = QFile::encodeName(socketPath());
    sockaddr_un address{};
    if (socketFile.isEmpty() || size_t(socketFile.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketFile.constData(), size_t(socketFile.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto done = [fd](bool ok) {
        ::close(fd);
        return ok;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return done(false);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    QJsonArray list;
    for (const QString &p : acceptedPaths(paths))
        list.append(p);
    QByteArray line = QJsonDocument(QJsonObject{{u"open"_s, list}}).toJson(QJsonDocument::Compact);
    line.append('\n');
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n =
            ::send(fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return done(false);
        sent += n;
    }
    QByteArray answer;
    char buffer[16];
    while (!answer.contains('\n')) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return done(false);
        answer.append(buffer, n);
    }
    return done(answer.startsWith("ok\n"));
}
