/*
 * Parses an HTTP/1.1 request from the bytes read so far. `readHttpHead` finds and checks the head,
 * and `readHttpRequest` adds the body once enough bytes are present. A result is incomplete,
 * refused with a status for the caller to send, or complete with method, path, lower-cased headers
 * and lengths. The limits bound the head and the body.
 */
#include "mcp/HttpRequest.h"
#include "platform/TextTrim.h"

#include <QStringDecoder>
#include <QStringList>

namespace {

HttpHead refused(int status) {
    HttpHead head;
    head.state = HttpHead::State::refused;
    head.refusal = status;
    return head;
}

// Digits only, no sign; none beyond 64 bits.
std::optional<qint64> contentLength(const QString &text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Checks before multiplying, refusing the text when value*10 + digit would pass the
        // largest qint64. "12" goes 0, 1, 12, while "+5" or "1 2" fail on their first non-digit.
        if (value > (std::numeric_limits<qint64>::max() - (c.unicode() - u'0')) / 10)
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

HttpHead readHttpHead(QByteArrayView bytes, const HttpLimits &limits) {
    const qsizetype end = bytes.indexOf(QByteArrayView("\r\n\r\n"));
    // Without the blank line, more than maxHead + 3 bytes means the terminator could only begin
    // beyond maxHead. With maxHead 100, 104 bytes put its earliest start at 101, so the head is
    // refused now instead of waited for.
    if (end < 0)
        return bytes.size() > limits.maxHead + 3 ? refused(431) : HttpHead{};
    if (end > limits.maxHead)
        return refused(431);

    // Stateless decoding of the whole head: any invalid UTF-8 refuses it with 400.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString head = decoder(bytes.first(end));
    if (decoder.hasError())
        return refused(400);

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    // Only method and path are kept; the version and anything after it are ignored.
    const QStringList parts = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return refused(400);

    HttpHead result;
    result.request.method = parts[0];
    result.request.path = parts[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        // Header lines without a colon are skipped rather than refused.
        if (colon < 0)
            continue;
        result.request.headers.insert(
            trimmedSpacesAndTabs(QStringView(line).first(colon)).toLower(),
            trimmedSpacesAndTabs(QStringView(line).mid(colon + 1)));
    }
    const auto &headers = result.request.headers;
    // Any transfer encoding is refused with 411, so a body is only ever delimited by
    // Content-Length.
    if (headers.contains(QStringLiteral("transfer-encoding")))
        return refused(411);
    if (const auto it = headers.constFind(QStringLiteral("content-length"));
        it != headers.constEnd()) {
        const auto length = contentLength(*it);
        if (!length)
            return refused(400);
        if (*length > limits.maxBody)
            return refused(413);
        result.bodyLength = *length;
    } else if (result.request.method == QStringLiteral("POST")) {
        return refused(411);
    }
    // headLength counts the four terminator bytes: "GET / HTTP/1.1\r\n\r\n" has end 14 and
    // headLength 18.
    result.headLength = end + 4;
    result.expectsContinue = headers.value(QStringLiteral("expect"))
                                 .compare(QStringLiteral("100-continue"), Qt::CaseInsensitive) == 0;
    result.state = HttpHead::State::complete;
    return result;
}

HttpHead readHttpRequest(QByteArrayView bytes, const HttpLimits &limits) {
    HttpHead head = readHttpHead(bytes, limits);
    if (head.state != HttpHead::State::complete)
        return head;
    // With headLength 18 and bodyLength 5, 20 bytes are incomplete and 23 are complete; bytes
    // beyond the body are left out of it.
    if (bytes.size() - head.headLength < head.bodyLength) {
        head.state = HttpHead::State::incomplete;
        return head;
    }
    head.request.body = bytes.sliced(head.headLength, head.bodyLength).toByteArray();
    return head;
}
