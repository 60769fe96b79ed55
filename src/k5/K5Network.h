// The one network thread of the member service client: a QNetworkAccessManager lives there
// (it is thread-affine), and every member transfer is started on it and answered back on the
// caller's thread, which awaits it with QCoro. Every transfer refuses redirects (a 3xx reply is
// the answer), carries no cookies and uses no cache, fails after `timeoutSeconds` without a byte
// moving and after 600 s in all, and never ignores a TLS error. Any thread with an event loop.
#pragma once

#include "k5/K5Request.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <qcoro/qcorotask.h>

struct K5Transfer {
    K5Request request;
    // When set, the body is streamed from this regular file (never read into memory).
    QString uploadPath;
    // When set, the reply's body is streamed into this new file (made 0600, never over an
    // existing one) and asked for without content coding, so its length can be compared.
    QString downloadPath;
};

struct K5Reply {
    bool http = false;         // an HTTP status came back
    int status = 0;            // the HTTP status
    qint64 contentLength = -1; // the stated length; -1 when not stated
    QByteArray contentEncoding;
    QByteArray location;       // the "Location" header, as sent (a redirect's target)
    QByteArray body;           // the body, unless it went to the download file
    qint64 bytesWritten = 0;   // body bytes written to the download file
    QString error;             // a transport or file failure, in the platform's words
    bool bodyCutShort = false; // the connection closed before the stated length arrived
};

// Lives on an awaiting caller's thread; work done elsewhere is handed to it there and wakes
// the caller.
class K5Wake : public QObject {
    Q_OBJECT
  public:
    void wake() { emit woken(); }
  signals:
    void woken();
};

class K5NetworkWaiter : public K5Wake {
  public:
    K5Reply reply;
    void deliver(K5Reply r) {
        reply = std::move(r);
        wake();
    }
};

namespace K5Network {

inline constexpr int wholeTransferSeconds = 600;

QCoro::Task<K5Reply> send(K5Transfer transfer);

// Tests only (K5GatewayTesting.h): the certificates a loopback server is signed with.
void trustForTesting(const QList<QSslCertificate> &certificates);
QList<QSslCertificate> trustedForTesting();
// True when `chain` (leaf first) is signed by one of the test's authorities and names `host`;
// always false outside tests. The web login's view asks this about a certificate it would
// otherwise refuse.
bool verifiesForTesting(const QList<QSslCertificate> &chain, const QString &host);

} // namespace K5Network
