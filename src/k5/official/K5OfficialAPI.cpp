/*
 * Resolves the base address for each official region, lets tests override it and add certificate
 * authorities, and runs transfers through sessions that follow redirects in their own loop. One
 * mutex guards the two test base URLs: baseURL reads them and setEndpoints writes them, and an
 * empty override means the region's constant is used. perform sends through the session's `send`
 * function, or through the member network when that is empty. shared() and pinned() build the API
 * value from two sessions, one following redirects and one not, plus a key function.
 */
#include "k5/official/K5OfficialAPI.h"

#include "k5/official/K5OfficialConstants.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialTesting.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <unistd.h>

namespace {

QMutex &officialBaseLock() {
    static QMutex lock;
    return lock;
}

// Both URLs start empty, so baseURL uses the constants until setEndpoints stores a non-empty
// address; every reader and writer holds officialBaseLock first.
QUrl &officialTestBase(K5OfficialRegion region) {
    static QUrl china, international;
    return region == K5OfficialRegion::china ? china : international;
}

QCoro::Task<K5Reply> officialNetworkSend(K5Transfer transfer) {
    co_return co_await K5Network::send(std::move(transfer));
}

} // namespace

QUrl K5OfficialRegions::baseURL(K5OfficialRegion region) {
    {
        // The lock covers only the override; the constant is read after it is released.
        QMutexLocker lock(&officialBaseLock());
        if (!officialTestBase(region).isEmpty())
            return officialTestBase(region);
    }
    return QUrl(region == K5OfficialRegion::china ? K5OfficialConstants::chinaBase
                                                  : K5OfficialConstants::internationalBase);
}

// Passing empty URLs brings back the constant bases; the authorities are merged into the network's
// testing list without duplicates rather than replacing it, so repeated calls accumulate them.
void K5OfficialTesting::setEndpoints(const QUrl &china, const QUrl &international,
                                     const QList<QSslCertificate> &authorities) {
    {
        QMutexLocker lock(&officialBaseLock());
        officialTestBase(K5OfficialRegion::china) = china;
        officialTestBase(K5OfficialRegion::international) = international;
    }
    QList<QSslCertificate> trusted = K5Network::trustedForTesting();
    for (const QSslCertificate &authority : authorities)
        if (!trusted.contains(authority))
            trusted.append(authority);
    K5Network::trustForTesting(trusted);
}

bool K5OfficialRedirects::isSafe(const QUrl &url) {
    return url.isValid() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty() && url.userName().isEmpty() && url.password().isEmpty();
}

QCoro::Task<K5Reply> K5OfficialSession::perform(K5Transfer transfer) const {
    // A session whose `send` is empty, as a default-constructed one is, falls back to the member
    // network.
    const auto sender = send ? send : std::function(officialNetworkSend);
    QUrl at = transfer.request.url;
    for (int hop = 0;; ++hop) {
        // The sender takes its transfer by value and it is moved in, so each hop sends a copy.
        K5Transfer attempt = transfer;
        K5Reply reply = co_await sender(std::move(attempt));
        const bool redirect = reply.error.isEmpty() && reply.http && reply.status >= 300 &&
                              reply.status <= 399 && !reply.location.isEmpty();
        // `hop` counts redirects already followed: with maxHops 16, a redirect reply at hop 16 is
        // returned as the answer.
        if (!redirect || !allowDownloadRedirect || hop >= K5OfficialRedirects::maxHops)
            co_return reply;
        const QUrl next = at.resolved(QUrl::fromEncoded(reply.location, QUrl::StrictMode));
        if (!K5OfficialRedirects::isSafe(next))
            co_return reply;
        // A fresh request for the new address alone: no header of the first one goes along.
        if (!transfer.downloadPath.isEmpty())
            ::unlink(QFile::encodeName(transfer.downloadPath).constData());
        K5Request fresh;
        fresh.url = next;
        fresh.method = "GET";
        fresh.timeoutSeconds = K5OfficialAPI::transferTimeoutSeconds;
        // Only the download path is carried over; the middle member is reset to empty.
        transfer = K5Transfer{fresh, {}, transfer.downloadPath};
        at = next;
    }
}

K5OfficialSession K5OfficialAPI::session(bool allowDownloadRedirect) {
    return K5OfficialSession{allowDownloadRedirect, officialNetworkSend};
}

const K5OfficialAPI &K5OfficialAPI::shared() {
    // Built once on first call: control never follows redirects, cdn does, and the token asks
    // K5OfficialKeys on each call.
    static const K5OfficialAPI api{session(false), session(true), [](K5OfficialRegion region) {
                                       return K5OfficialKeys::key(region);
                                   }};
    return api;
}

K5OfficialAPI K5OfficialAPI::pinned(K5OfficialSession control, K5OfficialSession cdn,
                                    K5OfficialRegion region, QString key) {
    return K5OfficialAPI{
        std::move(control), std::move(cdn),
        [region, key = std::move(key)](K5OfficialRegion asked) -> K5OfficialResult<QString> {
            if (asked != region)
                return K5Problem{QStringLiteral("官方任务地区不匹配。")};
            return key;
        }};
}
