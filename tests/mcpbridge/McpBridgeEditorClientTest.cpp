/*
 * Tests EditorClient::call, which forwards one tool call to an editor's MCP endpoint, against
 * scripted BridgeFakeServer replies and one real MCPServer. Each case checks the outcome's message
 * and its optional receipt: an empty message goes with a receipt, and any refusal sets a message.
 * That message is one of the fixed strings below, or the text passed through from the tool or the
 * JSON parser. The scripted server sees initialize as request 1 and the tool call as request 2, so
 * counting requests shows where the client stopped. URLs are checked before any connection is
 * made.
 */
#include "BridgeFixtures.h"

#include "mcp/EditorClient.h"
#include "mcp/MCPServer.h"
#include "platform/UserDefaults.h"

#include <QUrl>

#include <gmock/gmock.h>

namespace {

// Each test matches one of these exactly, so any change to the client's wording must be copied
// here.
const QString clientNotLocal = QStringLiteral("请使用本机 lumo-k5 编辑会话。");
const QString clientNoSession =
    QStringLiteral("没有可用的本机编辑会话，请打开目标工程并启用 Agent。");
const QString clientNotMatching = QStringLiteral("活动编辑器未许可或未返回匹配的回应。");
const QString clientNotOurs = QStringLiteral("回环端口未确认属于 lumo-k5 编辑器。");
const QString clientBadSession = QStringLiteral("编辑器返回无效的会话或内容。");
const QString clientBadReceipt = QStringLiteral("无法解析镜头修订回执。");

QUrl clientEndpoint(quint16 port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
}

// The serverInfo name is what the client compares, and in the spoofing rows only the expected name
// gets past initialize.
QJsonObject clientInitResult(const QString &name) {
    return QJsonObject{{"serverInfo", QJsonObject{{"name", name}}}};
}

// Wraps text in MCP's content shape, a single text item. The client parses that text as a JSON
// object receipt, or, when isError is true, hands it back as the message.
QJsonObject clientToolResult(const QJsonValue &text, bool isError = false) {
    return QJsonObject{{"isError", isError},
                       {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

} // namespace

// Each URL row differs from clientEndpoint's form in one way: scheme, host name, missing port,
// trailing slash, query, fragment or user info. The last row uses a good URL with k5_status, and
// the client also refuses that with clientNotLocal.
TEST(McpEditorClient, RefusesAnythingButPlainLoopbackBeforeConnecting) {
    BridgeFakeServer fake([](const BridgeSeen &) { return BridgeAction{}; });
    const QString port = QString::number(fake.port());
    struct Row {
        QString tool;
        QString url;
    };
    const QList<Row> rows{
        {"k5_edit_shot", "https://127.0.0.1:" + port + "/mcp"},
        {"k5_edit_shot", "http://localhost:" + port + "/mcp"},
        {"k5_edit_shot", "http://127.0.0.1/mcp"},
        {"k5_edit_shot", "http://127.0.0.1:" + port + "/mcp/"},
        {"k5_edit_shot", "http://127.0.0.1:" + port + "/mcp?x=1"},
        {"k5_edit_shot", "http://127.0.0.1:" + port + "/mcp#f"},
        {"k5_edit_shot", "http://me@127.0.0.1:" + port + "/mcp"},
        {"k5_status", "http://127.0.0.1:" + port + "/mcp"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE((row.tool + " " + row.url).toStdString());
        const auto outcome = EditorClient::call(row.tool, {}, QUrl(row.url));
        EXPECT_FALSE(outcome.receipt);
        EXPECT_EQ(outcome.message, clientNotLocal);
    }
    // Lets any queued socket work reach the fake server before its request list is checked, so an
    // early connection attempt would be recorded.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.requests.isEmpty());
}

TEST(McpEditorClient, ClosedEditorFailsAtOnce) {
    // bridgeClosedPort has no listener, so the refused connection must map to clientNoSession.
    const auto outcome = EditorClient::call("k5_bind", {}, clientEndpoint(bridgeClosedPort()));
    EXPECT_EQ(outcome.message, clientNoSession);
}

TEST(McpEditorClient, OurServerAnswersThroughOneSession) {
    // A proxy pointed at a dead port means a request that went through the proxy would not reach
    // the server. Clearing agentsEnabled stops a switch stored off by another test from shutting
    // the server.
    qputenv("http_proxy", "http://127.0.0.1:9");
    UserDefaults::remove("agentsEnabled");
    MCPServer server;
    // Port 0 lets the system pick a free port; listeningPort is empty if listening failed.
    server.listen(0);
    ASSERT_TRUE(server.listeningPort());
    // The tool runs in the server; without an open project it answers with its own words.
    const auto outcome =
        EditorClient::call("k5_shot_history", {}, clientEndpoint(*server.listeningPort()));
    // Unset right after the call so later tests run without the proxy.
    qunsetenv("http_proxy");
    EXPECT_FALSE(outcome.receipt);
    EXPECT_FALSE(outcome.message.isEmpty());
    // The message must come from the tool itself, so none of the client's own refusal strings may
    // appear, which shows initialize and the call both got through.
    EXPECT_NE(outcome.message, clientNoSession);
    EXPECT_NE(outcome.message, clientNotOurs);
    EXPECT_NE(outcome.message, clientNotMatching);
    EXPECT_NE(outcome.message, clientBadSession);
}

// Each row scripts replies by request number and gives the expected message and request count. An
// empty message means a receipt; a count of 1 means the client stopped after initialize, and 2
// means it made the tool call.
TEST(McpEditorClient, SpoofedOrBrokenAnswersAreRefused) {
    struct Row {
        const char *name;
        std::function<BridgeAction(const BridgeSeen &, int)> script; // int: request number
        QString message;                                             // empty: a receipt
        int requests;
    };
    // Adds the Mcp-Session-Id header only when session is non-empty, so an empty session models a
    // server that assigns none.
    const auto init = [](const BridgeSeen &seen, const QString &name, const QByteArray &session) {
        BridgeAction action{BridgeAction::Kind::reply, 200,
                            bridgeResultBody(seen, clientInitResult(name))};
        if (!session.isEmpty())
            action.headers.append(std::pair<QByteArray, QByteArray>("Mcp-Session-Id", session));
        return action;
    };
    // Request 1 always gets a valid initialize with session S; later requests get result with the
    // given session header, so rows vary only the tool call's reply.
    const auto then = [init](QJsonObject result, QByteArray session = "S") {
        return [init, result, session](const BridgeSeen &seen, int n) {
            if (n == 1)
                return init(seen, "lumo-k5", "S");
            BridgeAction action{BridgeAction::Kind::reply, 200, bridgeResultBody(seen, result)};
            if (!session.isEmpty())
                action.headers.append(std::pair<QByteArray, QByteArray>("Mcp-Session-Id", session));
            return action;
        };
    };
    // A wrong name or missing session stops at one request with clientNotOurs. A session changed
    // to T or dropped on the call, or empty content, gives clientBadSession. An array is not a
    // receipt object. A 307 redirect, a JSON-RPC error and id 5 instead of 1 each give
    // clientNotMatching.
    const QList<Row> rows{
        {"a receipt", then(clientToolResult(R"({"revision": 3})")), "", 2},
        {"another server name",
         [init](const BridgeSeen &seen, int) { return init(seen, "other", "S"); }, clientNotOurs,
         1},
        {"no session on initialize",
         [init](const BridgeSeen &seen, int) { return init(seen, "lumo-k5", ""); }, clientNotOurs,
         1},
        {"changed session", then(clientToolResult(R"({"revision": 3})"), "T"), clientBadSession, 2},
        {"no session on the call", then(clientToolResult(R"({"revision": 3})"), ""),
         clientBadSession, 2},
        {"empty content", then(QJsonObject{{"content", QJsonArray{}}}), clientBadSession, 2},
        {"the tool's own error", then(clientToolResult("Shot 4 is gone.", true)), "Shot 4 is gone.",
         2},
        {"an array receipt", then(clientToolResult("[1, 2]")), clientBadReceipt, 2},
        {"a redirect",
         [](const BridgeSeen &, int) {
             // The count of 1 for this row shows the client does not follow the redirect to port
             // 9.
             BridgeAction action{BridgeAction::Kind::reply, 307, ""};
             action.headers.append(
                 std::pair<QByteArray, QByteArray>("Location", "http://127.0.0.1:9/mcp"));
             return action;
         },
         clientNotMatching, 1},
        {"a JSON-RPC error",
         [](const BridgeSeen &, int) {
             return BridgeAction{BridgeAction::Kind::reply, 200,
                                 R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})"};
         },
         clientNotMatching, 1},
        {"another id",
         [](const BridgeSeen &, int) {
             return BridgeAction{BridgeAction::Kind::reply, 200,
                                 R"({"jsonrpc":"2.0","id":5,"result":{}})"};
         },
         clientNotMatching, 1},
        {"a slow reply",
         [init](const BridgeSeen &seen, int) {
             BridgeAction action = init(seen, "lumo-k5", "S");
             // 1500 ms is longer than the 500 passed to call below, so the client gives up and
             // reports clientNoSession.
             action.delayMs = 1500;
             return action;
         },
         clientNoSession, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int count = 0;
        // count is a fresh local for each row, and ++count numbers that row's requests from 1.
        BridgeFakeServer fake([&](const BridgeSeen &seen) { return row.script(seen, ++count); });
        const auto outcome =
            EditorClient::call("k5_edit_shot", {{"shot", 4}}, clientEndpoint(fake.port()), 500);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(bool(outcome.receipt), row.message.isEmpty());
        if (outcome.receipt) {
            EXPECT_EQ(outcome.receipt->value("revision").toInt(), 3);
        }
        EXPECT_EQ(fake.requests.size(), row.requests);
        // On the tool call the client must send the session id from initialize, and must not send
        // the x-lumo-k5-from or origin headers.
        if (fake.requests.size() == 2) {
            EXPECT_EQ(fake.requests[1].request.header("mcp-session-id"), "S");
            EXPECT_FALSE(fake.requests[1].request.headers.contains("x-lumo-k5-from"));
            EXPECT_FALSE(fake.requests[1].request.headers.contains("origin"));
        }
    }
}

TEST(McpEditorClient, TextThatIsNotJsonGivesTheParsersError) {
    int count = 0;
    BridgeFakeServer fake([&](const BridgeSeen &seen) {
        BridgeAction action{BridgeAction::Kind::reply, 200,
                            bridgeResultBody(seen, ++count == 1 ? clientInitResult("lumo-k5")
                                                                : clientToolResult("nope"))};
        action.headers.append(std::pair<QByteArray, QByteArray>("Mcp-Session-Id", "S"));
        return action;
    });
    const auto outcome = EditorClient::call("k5_adopt", {}, clientEndpoint(fake.port()));
    EXPECT_FALSE(outcome.receipt);
    // The expected message is built by parsing the same text "nope" here, so it matches whatever
    // error string Qt's parser gives.
    QJsonParseError error;
    QJsonDocument::fromJson("nope", &error);
    EXPECT_EQ(outcome.message, error.errorString());
}
