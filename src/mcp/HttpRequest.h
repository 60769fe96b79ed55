// Reading one HTTP/1.1 request from the bytes a connection has received so far: a pure function
// the server calls as bytes arrive, and the tests call on any bytes they like. The head ends at
// the first blank line and is at most 64 KiB; the body is exactly Content-Length bytes (chunked
// bodies are not taken); anything after the body is ignored.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

struct HttpRequest {
    QString method;
    // The request target as sent, query included.
    QString path;
    // Names lower-cased, values trimmed of spaces and tabs; a later line replaces an earlier.
    QHash<QString, QString> headers;
    QByteArray body;

    QString header(const QString &lowerName) const { return headers.value(lowerName); }
};

struct HttpHead {
    enum class State { incomplete, complete, refused };
    State state = State::incomplete;
    // 400 (malformed), 411 (no length, or chunked), 413 (body too large), 431 (head too large).
    int refusal = 0;
    HttpRequest request;      // without its body
    qsizetype headLength = 0; // bytes up to and including the blank line
    qint64 bodyLength = 0;
    // The client waits for "100 Continue" before sending its body.
    bool expectsContinue = false;
};

struct HttpLimits {
    qsizetype maxHead = 64 * 1024;
    qint64 maxBody = 32ll * 1024 * 1024;
};

// The head of the request in `bytes`, once its blank line has arrived.
HttpHead readHttpHead(QByteArrayView bytes, const HttpLimits &limits = {});

// The whole request: complete once the body has arrived too (the body is then filled in).
HttpHead readHttpRequest(QByteArrayView bytes, const HttpLimits &limits = {});
