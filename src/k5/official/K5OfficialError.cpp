/*
 * Turns provider replies and member client errors into the official client's error types and
 * sentences. HTTPError::from marks a 400 or 404 reply as an invalid task id only when its JSON
 * "error"."message" matches the fixed pattern. isDefiniteRefusal names the statuses after which a
 * create call made no task. K5OfficialError::from and message pass along or describe whichever
 * alternative is held.
 */
#include "k5/official/K5OfficialError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

K5OfficialHTTPError K5OfficialHTTPError::from(int code, const QByteArray &body) {
    K5OfficialHTTPError error{code, false};
    if (code != 400 && code != 404)
        return error;
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    const QJsonValue inner = reply.value(QLatin1String("error"));
    const QJsonValue message = inner.toObject().value(QLatin1String("message"));
    if (!inner.isObject() || !message.isString())
        return error;
    // Anchored at both ends and matched after trimming and lower-casing, so "Invalid Task_ID
    // (2013)" matches but "invalid task_id, retry" does not.
    static const QRegularExpression invalid(
        QStringLiteral("\\Ainvalid task_id(?: \\([0-9]+\\))?\\z"));
    error.invalidTaskID = invalid.match(message.toString().trimmed().toLower()).hasMatch();
    return error;
}

QString K5OfficialHTTPError::errorDescription() const {
    return QStringLiteral("MiniMax 官方返回 HTTP %1。").arg(code);
}

bool K5OfficialHTTPError::isDefiniteRefusal() const {
    switch (code) {
    case 400:
    case 401:
    case 402:
    case 403:
    case 404:
    case 413:
    case 422:
    case 429:
        return true;
    default:
        return false;
    }
}

K5OfficialError K5OfficialError::from(const K5Error &error) {
    if (const K5Problem *problem = error.problem())
        return *problem;
    // No body is read here, so a member client's status never carries the invalid-task mark.
    if (const K5HTTPError *http = error.http())
        return K5OfficialHTTPError{http->status, false};
    return *error.platform();
}

QString K5OfficialError::message() const {
    if (const K5Problem *p = problem())
        return p->errorDescription;
    if (const K5OfficialHTTPError *h = http())
        return h->errorDescription();
    return platform()->errorDescription;
}
