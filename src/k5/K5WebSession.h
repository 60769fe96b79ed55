// A member's web session, as the web login finds it in the service's cookies, and its stored
// form: "session:" followed by standard Base64 (padded, one line) of its JSON, whose
// "expires" counts seconds since 2001-01-01 00:00:00 UTC and is left out when unknown.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

struct K5WebSession {
    QString token; // the service's session cookie
    QString csrf;  // its CSRF cookie, also sent as the CSRF header
    std::optional<QDateTime> expires;
    QString label; // who signed in, for display; never sent

    bool operator==(const K5WebSession &) const = default;

    static inline const QString prefix = QStringLiteral("session:");
    static inline const QByteArray sessionCookie = "trivo_session";
    static inline const QByteArray csrfCookie = "trivo_session_csrf";

    QByteArray toJson() const;
    // Token and CSRF value must be cookie octets (RFC 6265): a value that could end the header
    // or start another cookie is unreadable, not sent.
    static K5Result<K5WebSession> fromJson(const QByteArray &json);
    // "session:" + Base64 of the JSON.
    QString storedCredential() const;
    // True when the text is a cookie-value of cookie octets only.
    static bool isCookieValue(const QString &value);
    // True when `expires` is present and not later than `now`.
    bool isExpired(const QDateTime &now) const;
};
