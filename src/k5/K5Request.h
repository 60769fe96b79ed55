// One member request as built and authorised, before it reaches the network thread: a value
// that tests read header by header.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <utility>

struct K5Request {
    QUrl url;
    QByteArray method = "GET";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Seconds without a byte moving before the request fails.
    int timeoutSeconds = 60;

    // Replaces every value under the name (names compare without case).
    void setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const;
};
