/*
 * Cookie changes feed `m_cookies`, and `check()` starts a watch of up to `maxLooks` looks. Each
 * look picks the secure session and CSRF cookies for the base host and sends "auth/status" through
 * the shared gateway. `judge()` then either pauses for the next look or delivers the session once.
 * `end()` bumps a generation counter, so a reply to an ended watch is dropped, and `m_done` stops
 * every further look and delivery.
 */
#include "k5/K5LoginWatch.h"

#include "k5/K5BuildSettings.h"
#include "k5/K5Gateway.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

namespace {

// Reported when the status reply can't be read: a transport failure or a body that is not JSON.
const QString sessionUnverified = QStringLiteral("暂时无法核对 TRIVO 成员会话。");

// The base address with one path component added.
QUrl loginBaseWith(const QString &component) {
    QUrl url = K5Gateway::baseURL();
    if (url.isEmpty() || url.host().isEmpty())
        return {};
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + component);
    return url;
}

QString loginDomainWithoutDots(QString domain) {
    // Strips every leading and trailing dot, so ".h." compares equal to "h"; dots inside stay.
    while (domain.startsWith(u'.'))
        domain.remove(0, 1);
    while (domain.endsWith(u'.'))
        domain.chop(1);
    return domain;
}

} // namespace

K5LoginWatch::K5LoginWatch(Completion complete, MainLoop &loop, QObject *parent)
    : QObject(parent), m_complete(std::move(complete)), m_loop(loop) {}

// Cancels a pending pause, so its timer never calls into a destroyed watch.
K5LoginWatch::~K5LoginWatch() { m_loop.cancel(m_pause); }

QUrl K5LoginWatch::loginURL() {
    QUrl url = loginBaseWith(QStringLiteral("auth/login"));
    if (url.isEmpty())
        return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("return_to"), QStringLiteral("/studio/k5"));
    url.setQuery(query);
    return url;
}

K5Result<K5Request> K5LoginWatch::statusRequest(const QNetworkCookie &session,
                                                const QNetworkCookie &csrf) {
    // A missing member-service setting answers its own message before any URL is built.
    if (const std::optional<QString> missing = K5BuildSettings::memberServiceMissing())
        return K5Problem{*missing};
    const QUrl url = loginBaseWith(QStringLiteral("auth/status"));
    if (url.isEmpty())
        return K5Problem{QStringLiteral("TRIVO 路径无效。")};
    K5Request request;
    request.url = url;
    request.method = "GET";
    request.timeoutSeconds = 60;
    // The two values were already checked as cookie octets in `look()`, so they can be pasted in
    // unquoted.
    request.setHeader("Cookie", K5WebSession::sessionCookie + '=' + session.value() + "; " +
                                    K5WebSession::csrfCookie + '=' + csrf.value());
    return request;
}

std::optional<QNetworkCookie> K5LoginWatch::cookie(const QByteArray &name,
                                                   const QList<QNetworkCookie> &cookies) {
    const QString host = K5Gateway::baseURL().host();
    if (host.isEmpty())
        return std::nullopt;
    // The first match wins; insecure cookies and those for any other host, subdomains included,
    // are skipped.
    for (const QNetworkCookie &candidate : cookies)
        if (candidate.name() == name && candidate.isSecure() &&
            loginDomainWithoutDots(candidate.domain()) == host)
            return candidate;
    return std::nullopt;
}

K5WebSession K5LoginWatch::session(const QNetworkCookie &sessionCookie,
                                   const QNetworkCookie &csrfCookie, const QJsonObject &status) {
    K5WebSession session;
    session.token = QString::fromLatin1(sessionCookie.value());
    session.csrf = QString::fromLatin1(csrfCookie.value());
    // Only a persistent cookie yields an expiry, in UTC; a session cookie leaves `expires` unset.
    if (!sessionCookie.isSessionCookie())
        session.expires = sessionCookie.expirationDate().toUTC();
    const QJsonObject user = status.value(QLatin1String("user")).toObject();
    const QJsonValue displayName = user.value(QLatin1String("display_name"));
    const QJsonValue username = user.value(QLatin1String("username"));
    if (displayName.isString())
        session.label = displayName.toString();
    else if (username.isString())
        session.label = username.toString();
    else
        session.label = QStringLiteral("TRIVO 成员");
    return session;
}

void K5LoginWatch::cookieAdded(const QNetworkCookie &cookie) {
    // A cookie set again replaces the one of the same name, domain and path.
    m_cookies.removeIf([&](const QNetworkCookie &c) { return c.hasSameIdentifier(cookie); });
    m_cookies.append(cookie);
}

void K5LoginWatch::cookieRemoved(const QNetworkCookie &cookie) {
    m_cookies.removeIf([&](const QNetworkCookie &c) { return c.hasSameIdentifier(cookie); });
}

void K5LoginWatch::check() {
    // `m_look` restarts at zero, so each new watch gets its full five looks.
    if (m_done || m_watching || !m_viewAlive)
        return;
    m_watching = true;
    m_look = 0;
    look();
}

void K5LoginWatch::stop() {
    m_done = true;
    if (m_watching)
        end();
}

void K5LoginWatch::look() {
    if (m_done)
        return end();
    // Every look counts, including those that pause without sending a request.
    ++m_look;
    const std::optional<QNetworkCookie> session = cookie(K5WebSession::sessionCookie, m_cookies);
    const std::optional<QNetworkCookie> csrf = cookie(K5WebSession::csrfCookie, m_cookies);
    // A value that is not cookie octets could not be sent back as it came: no session.
    if (!session || !csrf || !K5WebSession::isCookieValue(QString::fromLatin1(session->value())) ||
        !K5WebSession::isCookieValue(QString::fromLatin1(csrf->value())))
        return pause();
    K5Result<K5Request> request = statusRequest(*session, *csrf);
    // An unbuildable request is not reported; the watch simply waits for the next look.
    if (!request)
        return pause();
    ++m_statusRequests;
    // The reply is compared against this generation, because `end()` may bump it while the request
    // is in flight.
    const quint64 generation = m_generation;
    K5Transfer transfer{request.value(), {}, {}};
    QCoro::connect(K5Gateway::sendShared(std::move(transfer)), this,
                   [this, generation, session = *session, csrf = *csrf](const K5Reply &reply) {
                       // A stopped watch's reply finds the generation moved on.
                       if (generation == m_generation)
                           judge(reply, session, csrf);
                   });
}

void K5LoginWatch::judge(const K5Reply &reply, const QNetworkCookie &session,
                         const QNetworkCookie &csrf) {
    // The failure is reported, yet the watch keeps looking, so a later look can still succeed.
    if (!reply.error.isEmpty() || !reply.http) {
        report(sessionUnverified);
        return pause();
    }
    // A non-200 status only means "not signed in yet", so it pauses silently.
    if (reply.status != 200)
        return pause();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        report(sessionUnverified);
        return pause();
    }
    if (!document.isObject())
        return pause();
    const QJsonObject status = document.object();
    const QJsonValue authenticated = status.value(QLatin1String("authenticated"));
    if (!authenticated.isBool() || !authenticated.toBool())
        return pause();
    const QJsonValue token = status.value(QLatin1String("csrf_token"));
    // The reply must echo this exact CSRF value, so the confirmed session is the one these cookies
    // form.
    if (!token.isString() || token.toString() != QString::fromLatin1(csrf.value()))
        return pause();
    if (m_done)
        return end();
    // The watch is marked done and ended before the completion runs, so a completion that calls
    // `check()` or `stop()` finds it finished.
    m_done = true;
    end();
    if (m_complete)
        m_complete(K5LoginWatch::session(session, csrf, status));
}

void K5LoginWatch::pause() {
    if (m_done)
        return end();
    // With `maxLooks` 5, the pause after the fifth look ends the watch instead of making a sixth
    // look.
    m_pause = m_loop.after(lookPause, [this] {
        m_pause = 0;
        if (m_look >= maxLooks)
            end();
        else
            look();
    });
}

void K5LoginWatch::end() {
    // Bumping the generation drops any in-flight reply, and clearing `m_watching` lets the next
    // `check()` start afresh.
    m_loop.cancel(m_pause);
    ++m_generation;
    m_watching = false;
}

void K5LoginWatch::report(const QString &message) {
    // After delivery or `stop()`, no further error reaches the completion.
    if (!m_done && m_complete)
        m_complete(K5Problem{message});
}
