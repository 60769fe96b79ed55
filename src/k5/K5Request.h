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
    // A paid create: the body can be read once, so the transport never sends it again after a
    // dropped connection (the drop is the answer).
    bool sendOnce = false;

    // Replaces every value under the name (names compare without case).
    void setHeader(const QByteArray &name, const QByteArray &value);
    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const;
};
