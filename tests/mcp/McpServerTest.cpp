// The server over real loopback sockets: every reply of the checks, the limits on heads,
// bodies, connections and time, sessions, and who may call.
#include "McpFixtures.h"
#include "magic/MCPDraft.h"

#include <QRandomGenerator>
#include <QTcpServer>

#include <sys/wait.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A row with an empty header field checks only the status and the Connection header.
struct McpServerRow {
    const char *name;
    QByteArray request;
    int status;
    QByteArray header = {};
    QByteArray headerValue = {};
};

const QByteArray mcpPing = mcpMessage("ping");

} // namespace

TEST(McpServer, RepliesToEveryCheckAsTheTableSays) {
    McpServerFixture f;
    // Rows that pass their own header list must include a Host line themselves; the "no host" row
    // passes an empty list and is refused.
    const QByteArray host = "Host: 127.0.0.1:47931";
    // The rows cover, in turn, Host checks, Origin and Content-Type checks, path and method, body
    // shape, protocol version header, length framing and malformed heads.
    const McpServerRow rows[] = {
        {"ping", mcpRequest("POST", "/mcp", mcpPing), 200, "content-type", "application/json"},
        {"localhost", mcpRequest("POST", "/mcp", mcpPing, {"Host: localhost"}), 200},
        {"ipv6 loopback", mcpRequest("POST", "/mcp", mcpPing, {"Host: [::1]:47931"}), 200},
        {"other loopback", mcpRequest("POST", "/mcp", mcpPing, {"Host: 127.0.0.2:47931"}), 403},
        {"other name", mcpRequest("POST", "/mcp", mcpPing, {"Host: example.com"}), 403},
        {"no host", mcpRequest("POST", "/mcp", mcpPing, {}), 403},
        {"origin loopback",
         mcpRequest("POST", "/mcp", mcpPing,
                    {host, "Origin: http://localhost:3000", "Content-Type: application/json"}),
         200},
        {"origin elsewhere",
         mcpRequest("POST", "/mcp", mcpPing, {host, "Origin: https://evil.example"}), 403},
        {"origin no url", mcpRequest("POST", "/mcp", mcpPing, {host, "Origin: ::nonsense"}), 403},
        {"empty origin", mcpRequest("POST", "/mcp", mcpPing, {host, "Origin: "}), 200},
        {"origin plain text",
         mcpRequest("POST", "/mcp", mcpPing,
                    {host, "Origin: http://127.0.0.1", "Content-Type: text/plain"}),
         415},
        {"path below", mcpRequest("POST", "/mcp/x?y=1", mcpPing), 200},
        {"path elsewhere", mcpRequest("POST", "/api", mcpPing), 404},
        {"get", mcpRequest("GET", "/mcp", {}), 405, "allow", "POST, DELETE"},
        {"get elsewhere", mcpRequest("GET", "/", {}), 404},
        {"delete", mcpRequest("DELETE", "/mcp", {}), 200, "content-length", "0"},
        {"array body", mcpRequest("POST", "/mcp", "[]"), 400},
        {"string body", mcpRequest("POST", "/mcp", "\"ping\""), 400},
        {"broken body", mcpRequest("POST", "/mcp", "{\"id\":"), 400},
        {"notification", mcpRequest("POST", "/mcp", R"({"jsonrpc":"2.0","method":"x"})"), 202},
        {"version known",
         mcpRequest("POST", "/mcp", mcpPing, {host, "MCP-Protocol-Version: 2025-03-26"}), 200},
        {"version unknown",
         mcpRequest("POST", "/mcp", mcpPing, {host, "MCP-Protocol-Version: 1999-01-01"}), 400},
        {"chunked",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{}\r\n0"
         "\r\n\r\n",
         411},
        {"no length", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 411},
        {"bad length", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"huge length",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n", 413},
        {"one word line", "NONSENSE\r\n\r\n", 400},
        {"head not utf-8", "POST /mcp\xff HTTP/1.1\r\n\r\n", 400},
        {"head too large", "POST /mcp HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a'), 431},
    };
    // Each row uses a new connection, because every reply closes its connection.
    for (const McpServerRow &row : rows) {
        const McpReply reply = mcpExchange(f.port, row.request);
        // On a mismatch, the failure message shows the first 300 bytes of the raw reply.
        EXPECT_EQ(reply.status, row.status) << row.name << "\n" << reply.raw.left(300).data();
        if (!row.header.isEmpty()) {
            EXPECT_EQ(reply.headers.value(row.header), row.headerValue) << row.name;
        }
        // Every reply, refusals included, carries Connection: close.
        EXPECT_EQ(reply.headers.value("connection"), "close") << row.name;
    }
}

TEST(McpServer, RefusalsCarryTheirJsonRpcErrors) {
    McpServerFixture f;
    // An array body is refused as a parse error with a null id, since the server can't tell which
    // request it answers.
    const McpReply parse = f.post("[]");
    EXPECT_EQ(parse.json().value(u"error"_s)[u"code"_s].toInt(), -32700);
    EXPECT_EQ(parse.json().value(u"error"_s)[u"message"_s].toString(), u"Parse error"_s);
    EXPECT_TRUE(parse.json().value(u"id"_s).isNull());

    // 2025-11-25 is refused here as a protocol version header, although initialize accepts it in
    // its body.
    const McpReply version =
        f.post(mcpPing, {"Host: 127.0.0.1", "MCP-Protocol-Version: 2025-11-25"});
    EXPECT_EQ(version.status, 400);
    EXPECT_TRUE(version.json().value(u"id"_s).isNull());
    EXPECT_TRUE(version.json().contains(u"error"_s));

    // Sent with id 7, a notification method becomes a request, so it gets "method not found" with
    // that id echoed back.
    const McpReply unknown = f.post(mcpMessage("notifications/initialized", "{}", "7"));
    EXPECT_EQ(unknown.json().value(u"error"_s)[u"code"_s].toInt(), -32601);
    EXPECT_EQ(unknown.json().value(u"id"_s).toInt(), 7);
}

TEST(McpServer, SessionsNameTheirAppsAndDeleteDropsThem) {
    McpServerFixture f;
    const QByteArray init =
        mcpMessage("initialize",
                   R"({"protocolVersion":"2025-11-25","clientInfo":{"name":"codex-mcp-client"}})");
    // A session id that the client supplies on initialize is replaced by a fresh one.
    const McpReply first = f.post(init, {"Host: 127.0.0.1", "Mcp-Session-Id: OLD"});
    const QByteArray session = first.headers.value("mcp-session-id");
    ASSERT_EQ(session.size(), 36);
    // The fresh id is 36 characters and all uppercase.
    EXPECT_EQ(session, session.toUpper());
    EXPECT_NE(session, "OLD");
    EXPECT_EQ(first.json()[u"result"_s][u"protocolVersion"_s].toString(), u"2025-06-18"_s);
    // The registry maps the session id to an app name, and this client's name is registered as
    // Codex.
    EXPECT_EQ(f.server.clients().value(QString::fromLatin1(session)).name, u"Codex"_s);

    f.post(init);
    EXPECT_EQ(f.server.clients().size(), 2) << "a second initialize is a second app";

    // A notification carrying a session id the server hasn't seen registers that id under the name
    // Agent.
    const McpReply notice = f.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                   {"Host: 127.0.0.1", "Mcp-Session-Id: FRESH"});
    EXPECT_EQ(notice.status, 202);
    EXPECT_EQ(f.server.clients().value(u"FRESH"_s).name, u"Agent"_s);

    const McpReply echoed = f.post(mcpPing, {"Host: 127.0.0.1", "Mcp-Session-Id: " + session});
    EXPECT_EQ(echoed.headers.value("mcp-session-id"), session);

    // Deleting FRESH removes only that entry and leaves the two initialized apps.
    mcpExchange(f.port,
                mcpRequest("DELETE", "/mcp", {}, {"Host: 127.0.0.1", "Mcp-Session-Id: FRESH"}));
    EXPECT_FALSE(f.server.clients().contains(u"FRESH"_s));
    EXPECT_EQ(f.server.clients().size(), 2);
}

TEST(McpServer, TheRegistryKeepsSixtyFourApps) {
    McpServerFixture f;
    // Seventy distinct session ids arrive, one per notification.
    for (int i = 0; i < 70; ++i)
        f.post(R"({"jsonrpc":"2.0","method":"n"})",
               {"Host: 127.0.0.1", "Mcp-Session-Id: S" + QByteArray::number(i)});
    EXPECT_EQ(f.server.clients().size(), 64);
    // Past 64 entries, the most recent session is still kept.
    EXPECT_TRUE(f.server.clients().contains(u"S69"_s));
}

TEST(McpServer, TheSwitchLetsOnlyRunningDraftsIn) {
    McpServerFixture f;
    auto draft = MCPDraft::make(f.model->project(), f.model.get());
    const QByteArray withDraft = "/mcp?draft=" + draft->token().toLatin1();
    // With the switch on, the draft token isn't checked at all.
    EXPECT_EQ(f.post(mcpPing, {"Host: 127.0.0.1"}, "/mcp?draft=abc").status, 200)
        << "any token passes while the switch is on";
    // Turning the switch off stops the server, so it must listen again on a new port.
    f.server.setEnabled(false);
    EXPECT_FALSE(f.server.isRunning());
    f.server.listen(0);
    f.port = *f.server.listeningPort();
    EXPECT_EQ(f.post(mcpPing).status, 403);
    // With the switch off, only a token of an open draft gets through.
    EXPECT_EQ(f.post(mcpPing, {"Host: 127.0.0.1"}, "/mcp?draft=abc").status, 403);
    EXPECT_EQ(f.post(mcpPing, {"Host: 127.0.0.1"}, withDraft).status, 200);
    draft->close();
    // Once the draft is closed, its token is refused.
    EXPECT_EQ(f.post(mcpPing, {"Host: 127.0.0.1"}, withDraft).status, 403);
    // The agentsEnabled user default is removed so later tests start without it.
    UserDefaults::remove(u"agentsEnabled"_s);
}

TEST(McpServer, AnotherUsersSocketIsForbidden) {
    McpServerFixture f;
    // This process becomes a peer whose uid isn't the allowed one.
    f.server.setAllowedUid(::getuid() + 1);
    EXPECT_EQ(f.post(mcpPing).status, 403) << "a peer whose uid is not the allowed one";
    f.server.setAllowedUid(::getuid());
    EXPECT_EQ(f.post(mcpPing).status, 200);

    if (::getuid() != 0)
        GTEST_SKIP() << "a peer of another user needs root to make";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const QByteArray request = mcpRequest("POST", "/mcp", mcpPing);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group is set first, because once the uid is dropped the process can no longer change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = mcpConnect(f.port);
        mcpSendAll(fd, request);
        // _exit is used after this so the child skips the parent's exit handlers and test
        // teardown.
        const QByteArray reply = mcpReadAll(fd);
        (void)!::write(pipeFds[1], reply.constData(), size_t(reply.size()));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // The non-blocking wait keeps this thread spinning, and the server it runs has to answer the
    // child meanwhile.
    mcpSpinUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    QByteArray raw;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        raw.append(buffer, n);
    ::close(pipeFds[0]);
    EXPECT_EQ(mcpParseReply(raw).status, 403) << raw.data();
}

TEST(McpServer, BodiesArriveInPiecesAndWhatFollowsIsIgnored) {
    McpServerFixture f;
    const QByteArray whole = mcpRequest("POST", "/mcp", mcpPing);
    auto future = std::async(std::launch::async, [&] {
        const int fd = mcpConnect(f.port);
        // The last 5 bytes are held back, so the body is not yet complete.
        mcpSendAll(fd, whole.left(whole.size() - 5));
        // The server must still be waiting: nothing comes back before the rest is sent.
        ::usleep(50000);
        char probe;
        // MSG_DONTWAIT makes the probe return at once; a negative result means no reply had
        // arrived.
        const ssize_t early = ::recv(fd, &probe, 1, MSG_DONTWAIT);
        // A second whole request follows the body on the same connection, and it must get no
        // reply.
        mcpSendAll(fd, whole.right(5) + mcpRequest("POST", "/mcp", mcpPing));
        QByteArray reply = mcpReadAll(fd);
        ::close(fd);
        return std::pair{early, reply};
    });
    mcpSpinUntil(
        [&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    const auto [early, raw] = future.get();
    EXPECT_LT(early, 0);
    // One request gets one reply per connection, so exactly one 200 status line comes back.
    EXPECT_EQ(raw.count("HTTP/1.1 200"), 1) << "one request, one reply per connection";
}

TEST(McpServer, ExpectContinueIsAnsweredBeforeTheBody) {
    McpServerFixture f;
    const QByteArray body = mcpPing;
    auto future = std::async(std::launch::async, [&] {
        const int fd = mcpConnect(f.port);
        mcpSendAll(fd, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                       "Content-Length: " +
                           QByteArray::number(body.size()) + "\r\n\r\n");
        char first[64] = {};
        // The final reply can't come before the body is sent, so this first read can only hold the
        // interim line.
        const ssize_t n = ::recv(fd, first, sizeof first - 1, 0);
        mcpSendAll(fd, body);
        QByteArray rest = mcpReadAll(fd);
        ::close(fd);
        return std::pair{QByteArray(first, int(std::max<ssize_t>(n, 0))), rest};
    });
    mcpSpinUntil(
        [&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    const auto [interim, rest] = future.get();
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(mcpParseReply(rest).status, 200);
}

TEST(McpServer, IdleAndSlowConnectionsAreClosedAndCounted) {
    McpServerFixture f;
    MCPServer::Limits limits;
    // Short head and request limits keep the timeouts within the spin's wait.
    limits.maxConnections = 4;
    limits.headMs = 200;
    limits.requestMs = 400;
    f.server.setLimits(limits);

    QList<int> idle;
    for (int i = 0; i < 4; ++i)
        idle.append(mcpConnect(f.port));
    mcpSpinUntil([&] { return f.server.connectionCount() == 4; });
    // Four idle sockets fill every place, so a fifth connection is turned away with 503.
    EXPECT_EQ(f.post(mcpPing).status, 503) << "every place is taken";

    // Each idle one gets 408 once its head is late, and the places free up.
    for (int fd : idle) {
        // mcpReadAll blocks until the server closes the socket, so it runs on another thread while
        // this one spins.
        auto reply = std::async(std::launch::async, [fd] { return mcpReadAll(fd); });
        mcpSpinUntil([&] {
            return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        });
        // An idle socket sent no head, and once the 200 ms head limit passes it gets 408.
        EXPECT_EQ(mcpParseReply(reply.get()).status, 408);
        ::close(fd);
    }
    mcpSpinUntil([&] { return f.server.connectionCount() == 0; });
    EXPECT_EQ(f.post(mcpPing).status, 200);

    // A head that came but a body that never does is closed by the request limit.
    const McpReply slow = mcpExchange(
        f.port, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
    EXPECT_EQ(slow.status, 408);
}

TEST(McpServer, BufferedBodiesShareOneBudget) {
    McpServerFixture f;
    MCPServer::Limits limits;
    limits.maxBuffered = 1000;
    f.server.setLimits(limits);
    // One announced body takes most of the budget and waits; the next cannot fit.
    const int waiting = mcpConnect(f.port);
    // The announced 900 bytes are counted against the 1000-byte budget before any of them arrive.
    mcpSendAll(waiting, "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 900\r\n\r\n");
    mcpSpinUntil([&] { return f.server.connectionCount() == 1; });
    int rounds = 0;
    // There is nothing to wait on here, so 100 spin passes give the server time to read the head.
    mcpSpinUntil([&] { return ++rounds > 100; });
    // The request needs 200 more bytes, which would be 1100 and over the 1000-byte budget.
    const McpReply refused = f.post(QByteArray(200, ' '));
    EXPECT_EQ(refused.status, 413);
    ::close(waiting);
    mcpSpinUntil([&] { return f.server.connectionCount() == 0; });
    EXPECT_EQ(f.post(mcpPing).status, 200) << "the budget comes back with the connection";
}

TEST(McpServer, LargeBodiesAreParsedOffTheMainThread) {
    McpServerFixture f;
    MCPServer::Limits limits;
    // Any body above 16 bytes goes to the worker, so the padded body of about 300 KB does.
    limits.parseOnWorkerAbove = 16;
    f.server.setLimits(limits);
    const QByteArray padded = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"pad\":\"" +
                              QByteArray(300000, 'x') + "\"}";
    const McpReply reply = f.post(padded);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()[u"id"_s].toInt(), 3);
    // "[1]" is below the threshold, so it is refused on the main thread with the same 400.
    EXPECT_EQ(f.post("[1]").status, 400);
}

TEST(McpServer, StopClosesEveryConnection) {
    McpServerFixture f;
    const int fd = mcpConnect(f.port);
    mcpSpinUntil([&] { return f.server.connectionCount() == 1; });
    f.server.stop();
    // The connection is already gone when stop returns, with no spin needed.
    EXPECT_EQ(f.server.connectionCount(), 0);
    EXPECT_FALSE(f.server.isRunning());
    char byte;
    // The peer sees the close as either 0 or an error from recv.
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "the peer sees the close";
    ::close(fd);
}

TEST(McpServer, ATakenPortFallsBackToAFreeOne) {
    EditorFixture base;
    QTcpServer holder;
    // The holder takes a free loopback port that the server is then asked to use.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    MCPServer server;
    server.listen(holder.serverPort());
    ASSERT_TRUE(server.isRunning());
    EXPECT_NE(*server.listeningPort(), holder.serverPort());
    // When its port is taken, the server still runs on another port and reports this problem text.
    EXPECT_EQ(server.problem().value_or(QString()),
              u"Another copy of lumo-k5 is answering AI apps; this one only runs its own Magic."_s);
    EXPECT_EQ(server.listeningURL().value_or(QString()),
              u"http://127.0.0.1:%1/mcp"_s.arg(*server.listeningPort()));
}

TEST(McpServer, MutatedHeadsAreAnsweredOrTimedOutNeverHung) {
    McpServerFixture f;
    MCPServer::Limits limits;
    limits.maxConnections = 128;
    limits.headMs = 300;
    limits.requestMs = 600;
    f.server.setLimits(limits);
    const QByteArray valid = mcpRequest("POST", "/mcp?draft=x", mcpPing,
                                        {"Host: 127.0.0.1:47931", "Origin: http://localhost",
                                         "Content-Type: application/json", "Mcp-Session-Id: S",
                                         "MCP-Protocol-Version: 2025-06-18"});
    // A fixed seed makes the same 100 mutated heads every run.
    QRandomGenerator random(4431);
    QList<QByteArray> requests;
    for (int i = 0; i < 100; ++i) {
        QByteArray r = valid;
        for (int edits = 1 + random.bounded(4); edits > 0 && !r.isEmpty(); --edits) {
            // Edits stay in the head, however much of it earlier edits left.
            const qsizetype blank = r.indexOf("\r\n\r\n");
            // Without a blank line, the whole request counts as head, and since r is not empty,
            // headEnd is at least 1 for bounded.
            const qsizetype headEnd = blank < 0 ? r.size() : blank + 4;
            const qsizetype at = random.bounded(headEnd);
            switch (random.bounded(4)) {
            case 0:
                r[at] = char(random.bounded(256));
                break;
            case 1:
                r.insert(at, QByteArray(1 + random.bounded(8), char(random.bounded(256))));
                break;
            case 2:
                r.remove(at, 1 + random.bounded(6));
                break;
            default:
                // Truncating can cut the head short, which leaves the server waiting until its
                // head limit answers 408.
                r.truncate(at);
                break;
            }
        }
        requests.append(r);
    }
    // All 100 requests are sent before any reply is read, so they are all open at once, within the
    // 128 places.
    auto future = std::async(std::launch::async, [&] {
        QList<int> fds;
        for (const QByteArray &r : requests) {
            const int fd = mcpConnect(f.port);
            // The 10 s receive timeout keeps a connection the server never answers from blocking
            // the read forever.
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            mcpSendAll(fd, r);
            fds.append(fd);
        }
        QList<QByteArray> replies;
        for (int fd : fds) {
            replies.append(mcpReadAll(fd));
            ::close(fd);
        }
        return replies;
    });
    ASSERT_TRUE(mcpSpinUntil([&] {
        return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    const QList<QByteArray> replies = future.get();
    for (qsizetype i = 0; i < replies.size(); ++i)
        EXPECT_TRUE(replies[i].startsWith("HTTP/1.1 ")) << requests[i].toPercentEncoding().data();
    mcpSpinUntil([&] { return f.server.connectionCount() == 0; });
    // Once every fuzzed connection has closed, an ordinary ping still succeeds.
    EXPECT_EQ(f.post(mcpPing).status, 200);
}
