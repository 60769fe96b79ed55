// The one client of the member web service (TRIVO). A gateway builds authorised requests
// against the build's fixed HTTPS base address, sends them on the member network thread
// without following redirects, checks every reply in one place (`validate`) and accepts only a
// JSON object from a JSON call. It is immutable: fixed to one credential, or looking the
// credential up at every request so a key saved meanwhile is used at once. Any thread with an
// event loop; the asynchronous calls are QCoro tasks answered on the caller's thread.
#pragma once

#include "k5/K5Error.h"
#include "k5/K5Network.h"
#include "k5/K5Request.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class K5Gateway {
  public:
    static inline const QString quickProfileStandardID = QStringLiteral("k5-singularity-movie");
    static inline const QString quickProfileFineID = QStringLiteral("k5-singularity-movie-2mp");
    static inline const QString quickProfileVersion = QStringLiteral("1.0.0");

    explicit K5Gateway(std::optional<QString> credential = std::nullopt)
        : m_fixedCredential(std::move(credential)) {}

    const std::optional<QString> &fixedCredential() const { return m_fixedCredential; }

    // The service's base address (https, a host, no path), from the build settings; empty
    // when the build names none, and then every request fails with the sentence that says so
    // (`K5BuildSettings`).
    static QUrl baseURL();

    // A ready request for a service path ("/v1/...", optionally with a query).
    K5Result<K5Request> request(const QString &path, const QByteArray &method = "GET",
                                const std::optional<QJsonObject> &body = std::nullopt,
                                const std::optional<QString> &idempotencyKey = std::nullopt) const;
    // Puts the credential on the request: a member key as a bearer token, a stored web session
    // as its two cookies (and the CSRF header on unsafe methods).
    static K5Result<K5Done> authorize(K5Request &request, const QString &credential,
                                      const QDateTime &now = QDateTime::currentDateTimeUtc());
    // The one check of every reply: an HTTP status from 200 to 299.
    static K5Result<K5Done> validate(const K5Reply &reply);

    // Seconds a JSON call may go without a byte moving: 180 for "POST" "/v1/chat/completions"
    // (a model may think that long), else 60.
    static int timeoutSeconds(const QByteArray &method, const QString &path);

    QCoro::Task<K5Result<QJsonObject>>
    json(QString path, QByteArray method = "GET", std::optional<QJsonObject> body = std::nullopt,
         std::optional<QString> idempotencyKey = std::nullopt) const;

    // A recipe's detail, refused unless it is the version asked for, visible on the workbench
    // and available for execution.
    QCoro::Task<K5Result<QJsonObject>> workflowDetail(QString id, QString version) const;
    // Streams the file up as a member asset; answers the service's asset id.
    QCoro::Task<K5Result<QString>> uploadAsset(QString file, QString sha256,
                                               QString kind = QStringLiteral("image")) const;
    // Downloads a run's original straight beside `destination` and receives it there;
    // answers the stored file's digest.
    QCoro::Task<K5Result<QString>> downloadArtifact(QString run, qint64 artifact,
                                                    QString destination,
                                                    std::optional<QString> sha256) const;
    // Stores a downloaded original at `destination` after the video, length and digest checks,
    // never over another file; `contentLength` is the reply's stated length (-1: unknown).
    // Runs on a worker; answers the stored file's digest.
    static QCoro::Task<K5Result<QString>> receiveOriginal(QString from, qint64 contentLength,
                                                          QString destination,
                                                          std::optional<QString> sha256);
    // The receive steps on the calling thread, for a transfer file already beside
    // `destination` (no copy); the transfer file is removed on every exit.
    static K5Result<QString> receiveTransfer(const QString &transfer, qint64 contentLength,
                                             const QString &destination,
                                             const std::optional<QString> &sha256);

    static K5Result<QString> fileDigest(const QString &path);
    static QString sha256Hex(const QString &text);

    // Sends a request built elsewhere (the web login's status check, raw uploads) with the
    // same rules as every gateway request: no redirects, no cookies, no cache.
    static QCoro::Task<K5Reply> sendShared(K5Transfer transfer);

  private:
    std::optional<QString> m_fixedCredential;
};
