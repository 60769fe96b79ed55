#include "app/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
        // Whatever the name stands for (nothing, a pipe, a folder), the open path says what
        // it made of it, as for a name given at launch; it only opens regular files.
        accepted.append(QDir::cleanPath(path));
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

namespace {

enum class Sent { answered, noListener, lost };

// One request over a plain socket: the second invocation sends before any application object
// exists, so it needs no display. Waits for the answer until `deadline`, running `tick` about
// every 100 ms meanwhile.
Sent sendRequest(const QStringList &paths, const QDeadlineTimer &deadline,
                 const std::function<void()> &tick) {
    const QByteArray socketFile = QFile::encodeName(InstanceChannel::socketPath());
    sockaddr_un address{};
    if (socketFile.isEmpty() || size_t(socketFile.size()) >= sizeof(address.sun_path))
        return Sent::noListener;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketFile.constData(), size_t(socketFile.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Sent::noListener;
    const auto done = [fd](Sent result) {
        ::close(fd);
        return result;
    };
    // A full backlog would hold connect() and send(); neither waits past a second.
    const qint64 bound = std::clamp<qint64>(deadline.remainingTime(), 1, 1000);
    timeval timeout{time_t(bound / 1000), suseconds_t((bound % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return done(Sent::noListener);

    QJsonArray list;
    for (const QString &p : InstanceChannel::acceptedPaths(paths))
        list.append(p);
    QByteArray line = QJsonDocument(QJsonObject{{u"open"_s, list}}).toJson(QJsonDocument::Compact);
    line.append('\n');
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n =
            ::send(fd, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return done(sent == 0 ? Sent::noListener : Sent::lost);
        sent += n;
    }
    // Sent: the instance reads it whenever it gets to it, so it is waited for, not sent again.
    QByteArray answer;
    while (!answer.contains('\n')) {
        pollfd poll{fd, POLLIN, 0};
        const int wait = int(std::min<qint64>(deadline.remainingTime(), 100));
        const int ready = ::poll(&poll, 1, wait);
        if (ready < 0 && errno != EINTR)
            return done(Sent::lost);
        if (ready <= 0) {
            if (deadline.hasExpired())
                return done(Sent::lost);
            if (tick)
                tick();
            continue;
        }
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return done(Sent::lost);
        answer.append(buffer, n);
    }
    return done(answer.startsWith("ok\n") ? Sent::answered : Sent::lost);
}

} // namespace

bool InstanceChannel::forward(const QStringList &paths, int timeoutMs) {
    return sendRequest(paths, QDeadlineTimer(timeoutMs), {}) == Sent::answered;
}

QString InstanceChannel::lockPath() {
    const QString socket = socketPath();
    return socket.isEmpty() ? QString() : QFileInfo(socket).absolutePath() + u"/instance.lock"_s;
}

InstanceChannel::Start InstanceChannel::start(QLockFile &lock,
                                              const std::optional<QStringList> &files, int waitMs,
                                              const std::function<void()> &waiting) {
    const QDeadlineTimer deadline(waitMs);
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    const auto tick = [&] {
        if (!told && waited.elapsed() >= 2000) {
            told = true;
            if (waiting)
                waiting();
        }
    };
    // Held for the instance's whole life: only a holder that has died counts as gone.
    lock.setStaleLockTime(0);
    for (;;) {
        if (files && sendRequest(*files, deadline, tick) == Sent::answered)
            return Start::handedOver;
        if (lock.tryLock(0))
            return Start::owner;
        if (lock.error() != QLockFile::LockFailedError)
            return Start::unlocked;
        if (deadline.hasExpired())
            return Start::gaveUp;
        tick();
        ::usleep(100'000);
    }
}
