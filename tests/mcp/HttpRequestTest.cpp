// readHttpHead and readHttpRequest on bytes alone, as the server meets them arriving: a table of
// heads and what each becomes, and one request fed a byte at a time.
#include "mcp/HttpRequest.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace Qt::Literals::StringLiterals;

namespace {

// One row of the table: the bytes as they arrive, the state readHttpRequest must reach, and for
// refused rows the HTTP status it refuses with (400, 411, 413 or 431 here); every other row must
// give a refusal of 0, since the loop checks it on all rows.
struct HttpBytesCase {
    const char *what;
    QByteArray bytes;
    HttpHead::State state;
    int refusal = 0;
    // When complete: the body, and one header that must read so (empty name for none).
    QByteArray body{};
    QString headerName{};
    QString headerValue{};
    // Checked only against readHttpHead, which must see the expectation as soon as the head is
    // whole, even while the body is still missing.
    bool expectsContinue = false;
};

// Each header passed in must end in CRLF; the extra CRLF added here is the blank line that ends
// the head, so the body follows it directly. With empty headers, as in the 411 row, the only
// header is Host and there is no Content-Length.
QByteArray httpPost(const QByteArray &headers, const QByteArray &body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

using State = HttpHead::State;

} // namespace

TEST(HttpRequest, BytesBecomeARequestOrTheirRefusal) {
    const QList<HttpBytesCase> cases{
        {"a header line without a colon is passed over",
         httpPost("no colon on this line\r\nContent-Length: 2\r\n", "hi"), State::complete, 0, "hi",
         u"content-length"_s, u"2"_s},
        {"names are lower-cased, values trimmed of spaces and tabs only",
         httpPost("X-Name: \t two words \t\r\nContent-Length: 0\r\n", ""), State::complete, 0, "",
         u"x-name"_s, u"two words"_s},
        {"a later line replaces an earlier one",
         httpPost("X-Twice: first\r\nX-Twice: second\r\nContent-Length: 0\r\n", ""),
         State::complete, 0, "", u"x-twice"_s, u"second"_s},
        {"bytes after the body are left for later", httpPost("Content-Length: 3\r\n", "abcNEXT"),
         State::complete, 0, "abc"},
        {"a GET needs no length", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", State::complete,
         0, "", u"host"_s, u"127.0.0.1"_s},
        {"Expect: 100-continue is seen before the body comes",
         httpPost("Expect: 100-Continue\r\nContent-Length: 5\r\n", ""),
         State::incomplete,
         0,
         "",
         {},
         {},
         true},
        {"Expect: 100-continue with its body",
         httpPost("Expect: 100-continue\r\nContent-Length: 5\r\n", "12345"), State::complete, 0,
         "12345", u"expect"_s, u"100-continue"_s, true},
        {"another expectation is not a wait",
         httpPost("Expect: 200-ok\r\nContent-Length: 0\r\n", ""),
         State::complete,
         0,
         "",
         {},
         {},
         false},
        {"a head without its blank line yet", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n",
         State::incomplete},
        {"a negative length", httpPost("Content-Length: -1\r\n", ""), State::refused, 400},
        {"a signed length", httpPost("Content-Length: +2\r\n", "hi"), State::refused, 400},
        {"a length that is not a number", httpPost("Content-Length: two\r\n", "hi"), State::refused,
         400},
        {"two numbers as a length", httpPost("Content-Length: 1 2\r\n", "hi"), State::refused, 400},
        {"an empty length", httpPost("Content-Length:\r\n", ""), State::refused, 400},
        {"a length past 64 bits", httpPost("Content-Length: 99999999999999999999\r\n", ""),
         State::refused, 400},
        {"a length past the body limit", httpPost("Content-Length: 33554433\r\n", ""),
         State::refused, 413},
        {"a POST without a length", httpPost("", ""), State::refused, 411},
        {"a chunked body", httpPost("Transfer-Encoding: chunked\r\nContent-Length: 2\r\n", "hi"),
         State::refused, 411},
        {"a request line of one word", "POST\r\nContent-Length: 0\r\n\r\n", State::refused, 400},
        {"a head that is not UTF-8", httpPost("X-Bad: \xff\xfe\r\nContent-Length: 0\r\n", ""),
         State::refused, 400},
        {"a head past 64 KiB",
         httpPost("X-Long: " + QByteArray(64 * 1024, 'a') + "\r\nContent-Length: 0\r\n", ""),
         State::refused, 431},
        {"64 KiB without a blank line", "GET / HTTP/1.1\r\nX: " + QByteArray(64 * 1024, 'a'),
         State::refused, 431},
    };
    // The whole request is read first; a refused row stops there, so the head reader is never
    // checked on bytes that are refused.
    for (const HttpBytesCase &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpHead read = readHttpRequest(c.bytes);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.refusal, c.refusal);
        if (c.state == State::refused)
            continue;
        // The head is checked when the request is complete, or when a body is still awaited behind
        // Expect: 100-continue; the row missing its blank line stays incomplete and skips this
        // check.
        const HttpHead head = readHttpHead(c.bytes);
        if (c.state == State::complete || c.expectsContinue) {
            EXPECT_EQ(head.state, State::complete);
            EXPECT_EQ(head.expectsContinue, c.expectsContinue);
        }
        if (c.state != State::complete)
            continue;
        EXPECT_EQ(read.request.body, c.body);
        // bodyLength is the declared length, not what arrived: for "abcNEXT" with a length of 3 it
        // is 3, and the 4 bytes after the body are left unconsumed.
        EXPECT_EQ(read.bodyLength, c.body.size());
        if (!c.headerName.isEmpty())
            EXPECT_EQ(read.request.header(c.headerName), c.headerValue);
        // Run on every complete row, not only the first: a line with no colon must never become a
        // header, whatever its text.
        EXPECT_FALSE(read.request.headers.contains(u"no colon on this line"_s));
    }
}

TEST(HttpRequest, ABodySplitAcrossReadsCompletesOnItsLastByte) {
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray bytes = httpPost("Content-Type: application/json\r\nContent-Length: " +
                                          QByteArray::number(body.size()) + "\r\n",
                                      body);
    // headLength is the byte count up to and including the blank line, which is where the body
    // starts.
    const qsizetype headLength = bytes.size() - body.size();
    // Every proper prefix, from no bytes up to one short of the whole, must stay incomplete and
    // unrefused, so the reader never decides on a partial request.
    for (qsizetype arrived = 0; arrived < bytes.size(); ++arrived) {
        SCOPED_TRACE(arrived);
        const QByteArrayView sofar(bytes.constData(), arrived);
        const HttpHead read = readHttpRequest(sofar);
        ASSERT_EQ(read.state, State::incomplete);
        EXPECT_EQ(read.refusal, 0);
        // The head is whole from its blank line on, while the body is still coming.
        EXPECT_EQ(readHttpHead(sofar).state,
                  arrived >= headLength ? State::complete : State::incomplete);
    }
    const HttpHead read = readHttpRequest(bytes);
    ASSERT_EQ(read.state, State::complete);
    // The complete request reports the same head length the test counted from the bytes.
    EXPECT_EQ(read.headLength, headLength);
    EXPECT_EQ(read.request.method, u"POST"_s);
    EXPECT_EQ(read.request.path, u"/mcp"_s);
    EXPECT_EQ(read.request.body, body);
    EXPECT_EQ(read.request.header(u"content-type"_s), u"application/json"_s);
}
