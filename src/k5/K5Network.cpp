/*
 * Runs member HTTP transfers on one shared network thread and hands each reply back to the thread
 * of the coroutine awaiting it. send makes a waiter on the caller's thread and posts a
 * K5TransferRun to the thread that owns the single QNetworkAccessManager. The run builds and sends
 * the request, streams an upload from a file or a read-once body, and drains a download into a
 * newly created file. On finish it posts one K5Reply back through the waiter, whose woken signal
 * resumes send. The only state shared across threads is the test trust list, guarded by one mutex
 * and read as each transfer starts.
 */
#include "k5/K5Network.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Function-local statics, so the lock and the list are made on first use from whichever thread
// gets there first; every read and write of the list below takes this lock.
QMutex &k5TrustLock() {
    static QMutex lock;
    return lock;
}

// Empty unless a test has called trustForTesting; while it is empty, requests keep Qt's default
// TLS configuration.
QList<QSslCertificate> &k5Trusted() {
    static QList<QSslCertificate> list;
    return list;
}

// Rejects any CR, LF or NUL byte, since each could end a header line or begin a new one; an empty
// value passes.
bool k5HeaderValueIsSafe(const QByteArray &value) {
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// A body that can be read once. Qt sends a request again when its connection closes before the
// reply, and that resend must rewind the body: this one refuses, so the reply fails instead.
class K5OnceBody : public QIODevice {
  public:
    // Opened at once and unbuffered, so reads go straight to readData with no copy held in the
    // QIODevice buffer.
    K5OnceBody(QByteArray body, QObject *parent) : QIODevice(parent), m_body(std::move(body)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override {
        // Unread bytes of the body plus anything the base class still holds: after 10 bytes of a
        // 25-byte body are read, 15 remain.
        return m_body.size() - m_at + QIODevice::bytesAvailable();
    }
    bool atEnd() const override { return m_at >= m_body.size(); }

  protected:
    // Copies at most `most` bytes from the cursor and advances it; -1 once the whole body has been
    // read marks the end of data.
    qint64 readData(char *data, qint64 most) override {
        if (m_at >= m_body.size())
            return -1;
        const qint64 count = std::min<qint64>(most, m_body.size() - m_at);
        std::memcpy(data, m_body.constData() + m_at, size_t(count));
        m_at += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

  private:
    QByteArray m_body;
    qint64 m_at = 0;
};

// Under the allocator's mmap threshold, so the buffer never moves it.
constexpr size_t drainPieceBytes = 64 * 1024;

// One transfer on the network thread: the reply, the upload file, the download descriptor
// and the whole-transfer timer; it answers once and deletes itself.
class K5TransferRun : public QObject {
  public:
    K5TransferRun(K5Transfer transfer, QPointer<K5NetworkWaiter> waiter)
        : m_transfer(std::move(transfer)), m_waiter(std::move(waiter)) {}

    // Closes the download descriptor when the run ends before finished() has closed it, for
    // example when the upload file cannot be opened after the download file was made.
    ~K5TransferRun() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Builds the request, sends it and arms both timers; every early return goes through answer(),
    // so the waiter hears back even when nothing was sent.
    void start(QNetworkAccessManager *manager) {
        const K5Request &r = m_transfer.request;
        QNetworkRequest request(r.url);
        // Headers are checked before any file is touched, so a bad header leaves no download file
        // behind.
        for (const auto &[name, value] : r.headers) {
            if (!k5HeaderValueIsSafe(name) || !k5HeaderValueIsSafe(value))
                return answer(QStringLiteral("A request header holds a line break."));
            request.setRawHeader(name, value);
        }
        // Redirects, cookies and the cache are switched off for this request, so a 3xx comes back
        // as the reply and no state carries over between transfers.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Qt's idle timeout is in milliseconds: the default 60 s becomes 60000, and the request
        // fails once that long passes without data moving.
        request.setTransferTimeout(r.timeoutSeconds * 1000);
        {
            // The test authorities are added on top of the default CA set, not in place of it.
            QMutexLocker lock(&k5TrustLock());
            if (!k5Trusted().isEmpty()) {
                QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
                tls.addCaCertificates(k5Trusted());
                request.setSslConfiguration(tls);
            }
        }
        if (!m_transfer.downloadPath.isEmpty()) {
            // Qt's own decompression drops the stated length, so a cut-short body would pass.
            request.setRawHeader("Accept-Encoding", "identity");
            const QByteArray name = QFile::encodeName(m_transfer.downloadPath);
            // O_EXCL with O_NOFOLLOW makes the open fail when anything, a symbolic link included,
            // already has this name, so an existing file is never written over; 0600 keeps the
            // file to its owner.
            m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
            if (m_fd < 0)
                return answer(QStringLiteral("Cannot make “%1”: %2")
                                  .arg(m_transfer.downloadPath,
                                       QString::fromLocal8Bit(std::strerror(errno))));
        }
        QIODevice *upload = nullptr;
        if (!m_transfer.uploadPath.isEmpty()) {
            auto *file = new QFile(m_transfer.uploadPath, this);
            QString reason;
            if (!RegularFile::open(*file, &reason))
                return answer(
                    QStringLiteral("Cannot read “%1”: %2").arg(m_transfer.uploadPath, reason));
            // With buffering off and the length stated, Qt streams the file instead of reading it
            // all first; the length is the file's size when it was opened.
            request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
            upload = file;
        } else if (r.sendOnce && !r.body.isEmpty()) {
            request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            request.setHeader(QNetworkRequest::ContentLengthHeader, r.body.size());
            upload = new K5OnceBody(r.body, this);
        }
        // Three ways to send: from a device, from an in-memory body Qt may resend, or with no body
        // at all.
        if (upload)
            m_reply = manager->sendCustomRequest(request, r.method, upload);
        else if (!r.body.isEmpty())
            m_reply = manager->sendCustomRequest(request, r.method, r.body);
        else
            m_reply = manager->sendCustomRequest(request, r.method);
        // The run owns the reply because the manager does not delete replies itself; both go when
        // the run is deleted.
        m_reply->setParent(this);
        if (m_fd >= 0) {
            // What Qt holds of the body until the drain takes it, in its own thread's heap: a
            // mebibyte keeps up with the disk and holds a quarter of what 4 MiB held.
            m_reply->setReadBufferSize(1048576);
            // Download bodies are written out as they arrive; otherwise they stay in the reply
            // until finished() reads them all.
            connect(m_reply, &QNetworkReply::readyRead, this, [this] { drain(); });
        }
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
        auto *whole = new QTimer(this);
        whole->setSingleShot(true);
        // The flag is set before abort so that finished(), reached through the abort, reports the
        // overall timeout instead of the cancellation error.
        connect(whole, &QTimer::timeout, this, [this] {
            m_wholeTimedOut = true;
            m_reply->abort();
        });
        // 600 s becomes 600000 ms, counted from the start of the transfer whatever its progress.
        whole->start(K5Network::wholeTransferSeconds * 1000);
    }

  private:
    // Writes what the reply holds to the descriptor, retrying interrupted writes and looping over
    // short ones: a 65536-byte read written as 40000 and then 25536 bytes adds 65536 to the count
    // once.
    void drain() {
        // Into one small buffer kept for the transfer. A 2 MiB block per read, freed at once,
        // raised the allocator's mmap threshold for the whole process, so later large blocks
        // (a check's decoded frames) stayed in the arenas instead of going back.
        if (m_fd >= 0 && m_piece.empty())
            m_piece.resize(drainPieceBytes);
        // Stops at the first write error, so readyRead signals that come after the abort write
        // nothing.
        while (m_fd >= 0 && m_writeError.isEmpty() && m_reply->bytesAvailable() > 0) {
            const qint64 got = m_reply->read(m_piece.data(), qint64(m_piece.size()));
            if (got <= 0)
                break;
            qint64 done = 0;
            while (done < got) {
                const ssize_t wrote = ::write(m_fd, m_piece.data() + done, size_t(got - done));
                if (wrote < 0 && errno == EINTR)
                    continue;
                // A failed write records its reason and aborts the reply; finished() then reports
                // this reason ahead of the abort's own error.
                if (wrote <= 0) {
                    m_writeError = QStringLiteral("Cannot write “%1”: %2")
                                       .arg(m_transfer.downloadPath,
                                            QString::fromLocal8Bit(std::strerror(errno)));
                    m_reply->abort();
                    return;
                }
                done += wrote;
            }
            m_written += got;
        }
    }

    // Builds the one reply from the status, the headers and the body, then sets at most one
    // outcome, in this order: write error, overall timeout, cut-short body, transport error.
    void finished() {
        K5Reply reply;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status attribute means no HTTP reply came back, for example on a refused connection:
        // http stays false and status stays 0.
        reply.http = status.isValid();
        reply.status = status.toInt();
        if (m_reply->hasRawHeader("Content-Length")) {
            bool ok = false;
            // A stated length of " 1234 " becomes 1234; a negative or non-numeric one is treated
            // as unstated, -1.
            const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
            reply.contentLength = ok && length >= 0 ? length : -1;
        }
        reply.contentEncoding = m_reply->rawHeader("Content-Encoding");
        reply.location = m_reply->rawHeader("Location");
        if (m_fd >= 0) {
            // A last drain takes bytes that arrived without a further readyRead; fsync then puts
            // the file on disk before it is reported as written.
            drain();
            if (m_writeError.isEmpty() && ::fsync(m_fd) != 0)
                m_writeError =
                    QStringLiteral("Cannot write “%1”: %2")
                        .arg(m_transfer.downloadPath, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(m_fd);
            m_fd = -1;
            reply.bytesWritten = m_written;
        } else {
            // Without a download file the whole body is kept in memory.
            reply.body = m_reply->readAll();
        }
        const QNetworkReply::NetworkError error = m_reply->error();
        // Statuses outside 2xx come as errors too; they are the reply, not a transport failure.
        const bool httpLevel = reply.http && error >= QNetworkReply::ContentAccessDenied &&
                               error <= QNetworkReply::UnknownServerError &&
                               error != QNetworkReply::ProtocolFailure &&
                               error != QNetworkReply::ProtocolUnknownError &&
                               error != QNetworkReply::ProtocolInvalidOperationError;
        // A download whose connection closed after 600 of a stated 1000 bytes is marked cut short
        // rather than failed, so the caller can compare bytesWritten with contentLength; bodies
        // kept in memory never take this path.
        const bool cutShort = reply.http && error == QNetworkReply::RemoteHostClosedError &&
                              reply.contentLength >= 0 && !m_transfer.downloadPath.isEmpty() &&
                              m_written < reply.contentLength;
        // With a 404 the error is ContentNotFoundError, which lies in the HTTP range, so error
        // stays empty and status 404 is the answer.
        if (!m_writeError.isEmpty())
            reply.error = m_writeError;
        else if (m_wholeTimedOut)
            reply.error = QStringLiteral("The transfer did not finish within %1 s.")
                              .arg(K5Network::wholeTransferSeconds);
        else if (cutShort)
            reply.bodyCutShort = true;
        else if (error != QNetworkReply::NoError && !httpLevel)
            reply.error = m_reply->errorString();
        answer(std::move(reply));
    }

    void answer(const QString &error) {
        K5Reply reply;
        reply.error = error;
        answer(std::move(reply));
    }

    // The first answer wins and later ones are dropped. The waiter is checked here and again on
    // its own thread, where the queued call runs, since it may go away in between; the run then
    // deletes itself through the event loop, taking its reply with it.
    void answer(K5Reply reply) {
        if (m_answered)
            return;
        m_answered = true;
        if (m_waiter)
            QMetaObject::invokeMethod(
                m_waiter.data(),
                [waiter = m_waiter, reply = std::move(reply)]() mutable {
                    if (waiter)
                        waiter->deliver(std::move(reply));
                },
                Qt::QueuedConnection);
        deleteLater();
    }

    K5Transfer m_transfer;
    QPointer<K5NetworkWaiter> m_waiter;
    QNetworkReply *m_reply = nullptr;
    int m_fd = -1;
    qint64 m_written = 0;
    std::vector<char> m_piece;
    QString m_writeError;
    bool m_wholeTimedOut = false;
    bool m_answered = false;
};

// The thread and its manager, made on first use and kept for the process.
struct K5NetworkThread {
    QThread thread;
    QNetworkAccessManager *manager = nullptr;

    // The thread is started before the manager moves to it, and replies are not auto-deleted
    // because each run parents its own.
    K5NetworkThread() {
        thread.setObjectName(QStringLiteral("Member network"));
        thread.start();
        manager = new QNetworkAccessManager;
        manager->setAutoDeleteReplies(false);
        manager->moveToThread(&thread);
    }
};

K5NetworkThread &k5NetworkThread() {
    // Left running at exit on purpose: stopping a thread from a static destructor after
    // QCoreApplication is gone would block on its event loop.
    static K5NetworkThread *network = new K5NetworkThread;
    return *network;
}

// The posted lambda runs on the network thread, so each run and its reply are made there, beside
// the manager.
void startOnNetworkThread(K5Transfer transfer, K5NetworkWaiter *waiter) {
    QPointer<K5NetworkWaiter> handle(waiter);
    QNetworkAccessManager *manager = k5NetworkThread().manager;
    QMetaObject::invokeMethod(
        manager,
        [manager, handle, transfer = std::move(transfer)]() mutable {
            auto *run = new K5TransferRun(std::move(transfer), handle);
            run->start(manager);
        },
        Qt::QueuedConnection);
}

} // namespace

namespace K5Network {

// The delivery is queued to this thread, so it cannot arrive before the co_await below connects to
// woken; the waiter lives in the coroutine frame, and if the task is destroyed first, the run
// finds its QPointer empty.
QCoro::Task<K5Reply> send(K5Transfer transfer) {
    auto waiter = std::make_unique<K5NetworkWaiter>();
    startOnNetworkThread(std::move(transfer), waiter.get());
    co_await qCoro(waiter.get(), &K5Wake::woken);
    co_return std::move(waiter->reply);
}

// Replaces the whole list; only transfers started afterwards see the change.
void trustForTesting(const QList<QSslCertificate> &certificates) {
    QMutexLocker lock(&k5TrustLock());
    k5Trusted() = certificates;
}

// Returns a copy taken under the lock.
QList<QSslCertificate> trustedForTesting() {
    QMutexLocker lock(&k5TrustLock());
    return k5Trusted();
}

} // namespace K5Network
