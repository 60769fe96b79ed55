/*
 * Converts a member's web session to and from its compact JSON and its prefixed Base64 credential.
 * On the way in, every string field must be present, and the token and CSRF value must be
 * cookie-safe. fromJson is the only reader and returns an error result naming the first problem it
 * finds. Expiry is stored as fractional seconds from a fixed reference date.
 */
#include "k5/K5WebSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {

// The reference date of the stored form: 2001-01-01 00:00:00 UTC.
const QDateTime &sessionReferenceDate() {
    // Fixed in UTC, so the stored number does not depend on the local time zone.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

K5PlatformError sessionUnreadable(const QString &why) {
    return {QStringLiteral("The stored member session cannot be read: %1").arg(why)};
}

} // namespace

QByteArray K5WebSession::toJson() const {
    QJsonObject object{{QStringLiteral("token"), token},
                       {QStringLiteral("csrf"), csrf},
                       {QStringLiteral("label"), label}};
    // Stored as fractional seconds from the reference date: a moment 90250 ms after it is written
    // as 90.25; an unknown expiry leaves the key out.
    if (expires)
        object.insert(QStringLiteral("expires"),
                      double(sessionReferenceDate().msecsTo(*expires)) / 1000.0);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

K5Result<K5WebSession> K5WebSession::fromJson(const QByteArray &json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return sessionUnreadable(parseError.errorString());
    if (!document.isObject())
        return sessionUnreadable(QStringLiteral("it is not an object."));
    const QJsonObject object = document.object();
    K5WebSession session;
    // Each of the three keys must hold a string, an empty one included; the first that does not
    // ends the read.
    for (const auto &[key, field] : {std::pair{QStringLiteral("token"), &session.token},
                                     std::pair{QStringLiteral("csrf"), &session.csrf},
                                     std::pair{QStringLiteral("label"), &session.label}}) {
        const QJsonValue value = object.value(key);
        if (!value.isString())
            return sessionUnreadable(QStringLiteral("\"%1\" is missing or not a string.").arg(key));
        *field = value.toString();
    }
    const QJsonValue expires = object.value(QStringLiteral("expires"));
    if (expires.isDouble()) {
        const double seconds = expires.toDouble();
        if (!std::isfinite(seconds))
            return sessionUnreadable(QStringLiteral("\"expires\" is not a time."));
        // Seconds are rounded to whole milliseconds, so 90.25 becomes 90250 ms after the reference
        // date; non-finite numbers were refused just above.
        session.expires = sessionReferenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
    } else if (!expires.isUndefined() && !expires.isNull()) {
        return sessionUnreadable(QStringLiteral("\"expires\" is not a number."));
    }
    // Checked last, after every field has been read.
    if (!isCookieValue(session.token) || !isCookieValue(session.csrf))
        return sessionUnreadable(
            QStringLiteral("a cookie holds characters a cookie cannot carry."));
    return session;
}

QString K5WebSession::storedCredential() const {
    // Compact JSON, Base64-encoded, after the prefix.
    return prefix + QString::fromLatin1(toJson().toBase64());
}

bool K5WebSession::isCookieValue(const QString &value) {
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // Accepts printable ASCII from ! to ~ except double quote, comma, semicolon and backslash;
        // a space, a control character or anything past ~ fails, so "a;b" is refused at the
        // semicolon. An empty value passes.
        const bool octet = u == 0x21 || (u >= 0x23 && u <= 0x2B) || (u >= 0x2D && u <= 0x3A) ||
                           (u >= 0x3C && u <= 0x5B) || (u >= 0x5D && u <= 0x7E);
        if (!octet)
            return false;
    }
    return true;
}

// An unknown expiry never counts as expired; one equal to now does.
bool K5WebSession::isExpired(const QDateTime &now) const { return expires && *expires <= now; }
