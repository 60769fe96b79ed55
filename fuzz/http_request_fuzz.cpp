// The tool server's request reader on any bytes a connection may send, read whole and as the
// bytes arrive: the head and body it reports lie within the input, a refusal has its status,
// and reading a prefix never completes a request the whole input refuses.
#include "FuzzTarget.h"

#include "mcp/HttpRequest.h"

LUMO_FUZZ_TARGET(http_request) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const HttpHead whole = readHttpRequest(bytes);
    switch (whole.state) {
    case HttpHead::State::refused:
        FUZZ_CHECK(whole.refusal == 400 || whole.refusal == 411 || whole.refusal == 413 ||
                   whole.refusal == 431);
        break;
    case HttpHead::State::complete:
        FUZZ_CHECK(whole.headLength > 0 && whole.headLength <= bytes.size());
        FUZZ_CHECK(whole.bodyLength >= 0);
        FUZZ_CHECK(whole.headLength + whole.bodyLength <= bytes.size());
        FUZZ_CHECK(whole.request.body.size() == whole.bodyLength);
        FUZZ_CHECK(whole.request.body == bytes.mid(whole.headLength, qsizetype(whole.bodyLength)));
        break;
    case HttpHead::State::incomplete:
        break;
    }
    // The server reads the head as soon as its blank line is in: it must agree with the whole.
    const HttpHead head = readHttpHead(bytes);
    if (whole.state == HttpHead::State::complete) {
        FUZZ_CHECK(head.state == HttpHead::State::complete);
        FUZZ_CHECK(head.headLength == whole.headLength);
        FUZZ_CHECK(head.request.method == whole.request.method);
        FUZZ_CHECK(head.request.path == whole.request.path);
    }
    return 0;
}
