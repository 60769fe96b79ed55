/*
 * Drives the bridge as a child process through BridgeProcess: each test sends JSON-RPC lines to
 * its input with send, reads answers back with message or lines, and ends with finish, whose exit
 * status must be 0, and rest, the output left unread. The other end is a port from
 * bridgeClosedPort, the real MCPServer, or a BridgeFakeServer whose callback picks a BridgeAction
 * for each request and records it in requests. Environment entries passed to BridgeProcess steer
 * where the bridge looks for the editor, which programs it starts as the editor or as the k5
 * command, and its time limits. Most tests walk a table of rows, with SCOPED_TRACE naming the row
 * that failed.
 */
#include "BridgeFixtures.h"

#include "mcp/EditorAddress.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <gmock/gmock.h>

#include <csignal>

namespace {

// Exact text the bridge gives when no editor answers; some tests compare it whole and some only as
// a substring of a longer message.
const QString bridgeNotResponding =
    QStringLiteral("lumo-k5 is not responding. Open lumo-k5 and check AI Agents in Settings.");
// Text of the error result for an editor-only tool the bridge refuses without opening the editor;
// it is compared whole, so it must match the bridge's output byte for byte.
const QString bridgeOpenEditorFailure =
    QStringLiteral("活动编辑器回应未确认，请打开目标工程并核对其修订。");

// Compact output keeps the request on a single line, since each send is one line of the bridge's
// input; the protocol version is checked again in the bridge's answer.
QByteArray bridgeInitialize(int id) {
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("method"), QStringLiteral("initialize")},
                                     {QStringLiteral("params"),
                                      QJsonObject{{QStringLiteral("protocolVersion"),
                                                   QStringLiteral("2025-03-26")}}}})
        .toJson(QJsonDocument::Compact);
}

// Gives an empty array when the file can't be opened, so a missing record reads the same as an
// empty one.
QByteArray bridgeReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// All rows go to one bridge in order while no editor answers on the port; rows with a check expect
// exactly one answer and rows without expect none, which the final finish and rest checks enforce,
// since a stray answer would stay unread.
TEST(McpBridge, ClosedEditorAnswersPlainMethodsAndRefusesTheRest) {
    QTemporaryDir scratch;
    BridgeProcess bridge(scratch, bridgeClosedPort());
    struct Row {
        QByteArray line;
        std::function<void(const QJsonObject &)> check; // none: no answer at all
    };
    // Order matters because one process reads every row: initialize comes first and ids 1 to 8
    // each appear once, while the notification and the whitespace-only line must produce no
    // output.
    const QList<Row> rows{
        {bridgeInitialize(1),
         [](const QJsonObject &r) {
             EXPECT_EQ(r.value("id").toInt(), 1);
             const QJsonObject result = r.value("result").toObject();
             EXPECT_EQ(result.value("serverInfo").toObject().value("name").toString(), "lumo-k5");
             EXPECT_EQ(result.value("protocolVersion").toString(), "2025-03-26");
         }},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        {"   \t ", nullptr},
        {bridgeRequest(2, "tools/list"),
         [](const QJsonObject &r) {
             // tools/list is answered by the bridge itself with the same array
             // MCPTools::definitions gives in this test process.
             EXPECT_EQ(r.value("result").toObject().value("tools").toArray(),
                       MCPTools::definitions());
         }},
        {bridgeRequest(3, "ping"),
         [](const QJsonObject &r) {
             EXPECT_EQ(r.value("id").toInt(), 3);
             EXPECT_EQ(r.value("result").toObject(), QJsonObject());
         }},
        {bridgeRequest(4, "no/such"),
         [](const QJsonObject &r) {
             // -32601 is the JSON-RPC code for an unknown method, and the message names the method
             // that was asked for.
             EXPECT_EQ(bridgeErrorCode(r), -32601);
             EXPECT_EQ(bridgeErrorMessage(r), "Method not found: no/such");
         }},
        // Goes only to a running editor: refused at once, the editor is not opened.
        {bridgeCall(5, "k5_edit_shot"),
         [](const QJsonObject &r) {
             EXPECT_TRUE(bridgeResultIsError(r));
             EXPECT_EQ(bridgeResultText(r), bridgeOpenEditorFailure);
         }},
        // No display to open the editor on: the answer comes at once.
        {bridgeCall(6, "get_project"),
         [](const QJsonObject &r) {
             EXPECT_EQ(r.value("id").toInt(), 6);
             // Unlike the k5_edit_shot row, this is a JSON-RPC error object with code -32000, not
             // a tool result flagged as an error.
             EXPECT_EQ(bridgeErrorCode(r), -32000);
             EXPECT_EQ(bridgeErrorMessage(r), bridgeNotResponding);
         }},
        // Broken text and batches are answered here instead of waiting on the editor.
        {"not json",
         [](const QJsonObject &r) {
             // -32700 is the JSON-RPC parse error; the id is null because none could be read from
             // the line.
             EXPECT_TRUE(r.value("id").isNull());
             EXPECT_EQ(bridgeErrorCode(r), -32700);
         }},
        {R"([{"jsonrpc":"2.0","id":7,"method":"ping"}])",
         [](const QJsonObject &r) {
             // A batch array, even one holding a valid ping, gets the same parse error with a null
             // id instead of item-by-item answers.
             EXPECT_TRUE(r.value("id").isNull());
             EXPECT_EQ(bridgeErrorCode(r), -32700);
         }},
        {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\r",
         [](const QJsonObject &r) { EXPECT_EQ(r.value("id").toInt(), 8); }},
    };
    // message is read only for rows with a check, so a row that answers when it shouldn't leaves a
    // line behind for rest to catch; the last row shows a trailing carriage return still yields
    // the ping's answer with id 8.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        bridge.send(row.line);
        if (row.check)
            row.check(bridge.message());
    }
    // Nothing was written for the rows without an answer.
    EXPECT_EQ(bridge.finish(), 0);
    EXPECT_EQ(bridge.rest(), QByteArray());
}

// With nothing sent and input closed by finish, the bridge must exit with status 0 and write
// nothing.
TEST(McpBridge, EndOfInputEndsAtOnceWithStatusZero) {
    QTemporaryDir scratch;
    BridgeProcess bridge(scratch, bridgeClosedPort());
    EXPECT_EQ(bridge.finish(), 0);
    EXPECT_TRUE(bridge.rest().isEmpty());
}

// The in-process MCPServer listens on a port the system picks (listen(0)), so the bridge relays to
// real server code; agentsEnabled is removed first so no value left by another test applies.
TEST(McpBridge, RelaysToTheRealServer) {
    QTemporaryDir scratch;
    UserDefaults::remove("agentsEnabled");
    MCPServer server;
    server.listen(0);
    ASSERT_TRUE(server.listeningPort());
    BridgeProcess bridge(scratch, *server.listeningPort());
    bridge.send(bridgeInitialize(1));
    const QJsonObject init = bridge.message();
    EXPECT_EQ(init.value("result").toObject().value("serverInfo").toObject().value("name"),
              "lumo-k5");
    bridge.send(bridgeRequest(2, "ping"));
    EXPECT_EQ(bridge.message().value("id").toInt(), 2);
    // A call larger than the editor takes: its refusal comes back, not "not responding".
    bridge.send(bridgeCall(3, "get_project", {{"padding", QString(40 << 20, u'x')}}));
    const QJsonObject refused = bridge.message();
    EXPECT_EQ(refused.value("id").toInt(), 3);
    EXPECT_EQ(bridgeErrorMessage(refused),
              "lumo-k5 refused the request as too large (HTTP status 413).");
    EXPECT_EQ(bridge.finish(), 0);
}

// The bridge asks the editor where the k5 editing tools do: the port an editor gave a launcher
// it started, else the address the editor published in the runtime folder.
TEST(McpBridge, TheEditorIsAskedWhereItSaidItListens) {
    // Both fakes answer every request with an empty result, so only their request counts show
    // which one the bridge asked.
    BridgeFakeServer published([](const BridgeSeen &seen) {
        return BridgeAction{BridgeAction::Kind::reply, 200, bridgeResultBody(seen, {})};
    });
    BridgeFakeServer given([](const BridgeSeen &seen) {
        return BridgeAction{BridgeAction::Kind::reply, 200, bridgeResultBody(seen, {})};
    });
    struct Row {
        const char *name;
        QStringList environment;
        BridgeFakeServer *asked;
    };
    // Both rows clear LUMO_K5_BRIDGE_PORT and start the bridge with port 0, leaving it to find the
    // editor itself; the second row also names the given fake in LUMO_K5_MCP_PORT.
    const QList<Row> rows{
        {"the published address", {"LUMO_K5_BRIDGE_PORT="}, &published},
        {"the launcher's port",
         {"LUMO_K5_BRIDGE_PORT=", "LUMO_K5_MCP_PORT=" + QString::number(given.port())},
         &given},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        // XDG_RUNTIME_DIR points at the scratch run folder only while EditorAddress::publish
        // writes the address, then is restored so this test process keeps its own; the bridge,
        // started with the same scratch folder, is expected to find the address there.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        QDir().mkpath(scratch.filePath("run"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.filePath("run")));
        ASSERT_TRUE(EditorAddress::publish(
            QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(published.port()))));
        qputenv("XDG_RUNTIME_DIR", saved);
        // The fakes outlive the loop, so each row compares counts before and after its single
        // ping.
        const qsizetype before = row.asked->requests.size();
        BridgeProcess bridge(scratch, 0, {}, row.environment);
        bridge.send(bridgeRequest(1, "ping"));
        EXPECT_EQ(bridge.message().value("result").toObject(), QJsonObject());
        EXPECT_EQ(row.asked->requests.size(), before + 1);
        EXPECT_EQ(bridge.finish(), 0);
    }
    // published saw one request in total, the first row's: in the second row, where both the
    // published address and the launcher's port exist, the launcher's port was used.
    EXPECT_EQ(published.requests.size(), 1);
}

// Three rows: --from with a value, --from with none, and no option; only the first should add the
// x-lumo-k5-from header, on every request including initialize.
TEST(McpBridge, FromHeaderAndSessionAreSentOnEveryRequest) {
    struct Row {
        QStringList arguments;
        QString from; // empty: no header
    };
    const QList<Row> rows{{{"--from", "codex"}, "codex"}, {{"--from"}, ""}, {{}, ""}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        QTemporaryDir scratch;
        int calls = 0;
        // calls is captured by reference and counts requests for this fake, so the first reply
        // carries n 1 and is the only one with the session header.
        BridgeFakeServer fake([&](const BridgeSeen &seen) {
            BridgeAction action;
            action.body = bridgeResultBody(seen, QJsonObject{{"n", ++calls}});
            // Only the first reply names a session; later replies keep it.
            if (calls == 1)
                action.headers.append(std::pair<QByteArray, QByteArray>("Mcp-Session-Id", "S1"));
            return action;
        });
        BridgeProcess bridge(scratch, fake.port(), row.arguments);
        bridge.send(bridgeInitialize(1));
        bridge.send(bridgeCall(2, "get_project"));
        bridge.send(bridgeCall(3, "list_media"));
        // All three answers, initialize included, come from the fake here, so lines(3) collects
        // one line per request.
        const QList<QByteArray> lines = bridge.lines(3);
        ASSERT_EQ(lines.size(), 3);
        ASSERT_EQ(fake.requests.size(), 3);
        // The first request carries no session; the id from the first reply is then sent on both
        // later requests, though those replies don't repeat it.
        EXPECT_EQ(fake.requests[0].request.header("mcp-session-id"), QString());
        EXPECT_EQ(fake.requests[1].request.header("mcp-session-id"), "S1");
        EXPECT_EQ(fake.requests[2].request.header("mcp-session-id"), "S1");
        for (const BridgeSeen &seen : fake.requests) {
            // header() gives an empty string both for a missing header and for an empty one, so
            // contains is checked too: the header must be absent, not empty, when --from has no
            // value.
            EXPECT_EQ(seen.request.headers.contains("x-lumo-k5-from"), !row.from.isEmpty());
            EXPECT_EQ(seen.request.header("x-lumo-k5-from"), row.from);
        }
        EXPECT_EQ(bridge.finish(), 0);
    }
}

// Each editor answer gives exactly one line for the message, and a request that left this
// process is never posted twice.
TEST(McpBridge, OneAnswerPerMessageAndNoRepost) {
    // A valid answer spread over five lines; the bridge must still write it as a single line,
    // which the rest check after finish confirms.
    const QByteArray multiLine = "{\n\"jsonrpc\": \"2.0\",\n\"id\": 7,\n\"result\": {}\n}";
    struct Row {
        const char *name;
        BridgeAction action;
        std::function<void(const QJsonObject &)> check;
    };
    // Builds a check that the answer keeps id 7 and has the given code and a message containing
    // part, such as the HTTP status 400 for an empty error body.
    const auto error = [](int code, const QString &part) {
        return [code, part](const QJsonObject &r) {
            EXPECT_EQ(r.value("id").toInt(), 7);
            EXPECT_EQ(bridgeErrorCode(r), code);
            EXPECT_THAT(bridgeErrorMessage(r).toStdString(),
                        testing::HasSubstr(part.toStdString()));
        };
    };
    // Replies the bridge can't take as the answer to id 7 (an empty body, bytes that aren't UTF-8,
    // another id) become -32000 errors naming the HTTP status; an error body carrying id 7 passes
    // through with its own code even under 403; 202 with no body, a reset and a hang all read as
    // not responding.
    const QList<Row> rows{
        {"empty error body", {BridgeAction::Kind::reply, 400, ""}, error(-32000, "400")},
        {"invalid UTF-8", {BridgeAction::Kind::reply, 200, "\xff\xfe{"}, error(-32000, "200")},
        {"another id",
         {BridgeAction::Kind::reply, 200, R"({"jsonrpc":"2.0","id":8,"result":{}})"},
         error(-32000, "200")},
        {"error body with the id",
         {BridgeAction::Kind::reply, 403,
          R"({"jsonrpc":"2.0","id":7,"error":{"code":-32001,"message":"no"}})"},
         error(-32001, "no")},
        {"accepted without an answer",
         {BridgeAction::Kind::reply, 202, ""},
         error(-32000, bridgeNotResponding)},
        {"reset after sending", {BridgeAction::Kind::close}, error(-32000, bridgeNotResponding)},
        {"no reply in time", {BridgeAction::Kind::hang}, error(-32000, bridgeNotResponding)},
        {"several lines",
         {BridgeAction::Kind::reply, 200, multiLine},
         [](const QJsonObject &r) {
             EXPECT_EQ(r.value("id").toInt(), 7);
             EXPECT_TRUE(r.contains("result"));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        // Every request gets the row's action, so a second post would show up as a second entry in
        // requests.
        BridgeFakeServer fake([&](const BridgeSeen &) { return row.action; });
        // The 400 ms limit keeps the hang row short; DISPLAY and /bin/false as the editor mean any
        // start attempt runs a program that exits with failure.
        BridgeProcess bridge(
            scratch, fake.port(), {},
            {"LUMO_K5_BRIDGE_TIMEOUT_MS=400", "DISPLAY=:97", "LUMO_K5_BRIDGE_EDITOR=/bin/false"});
        bridge.send(bridgeCall(7, "get_project"));
        row.check(bridge.message());
        EXPECT_EQ(bridge.finish(), 0);
        EXPECT_EQ(bridge.rest(), QByteArray()) << "one line per message";
        EXPECT_EQ(fake.requests.size(), 1) << "the call was posted again";
    }
}

// The editor starts detached, in its own session, its streams on /dev/null; the saved
// initialize goes first once it listens.
TEST(McpBridge, OpensTheEditorDetachedAndReplaysTheInitialize) {
    // The editor program is a script that appends one line to record: the targets of its
    // descriptors 0, 1 and 2 and its session id, read through /proc and ps.
    QTemporaryDir scratch;
    const quint16 port = bridgeClosedPort();
    const QString record = scratch.filePath("started");
    const QString editor = scratch.filePath("editor.sh");
    bridgeWriteScript(editor, "echo \"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                              "$(readlink /proc/$$/fd/2) $(ps -o sid= -p $$)\" >> '" +
                                  record.toUtf8() + "'\n");
    BridgeProcess bridge(scratch, port, {"--from", "claude-app"},
                         {"DISPLAY=:97", "LUMO_K5_BRIDGE_EDITOR=" + editor});
    bridge.send(bridgeInitialize(1));
    EXPECT_EQ(bridge.message().value("id").toInt(), 1);
    bridge.send(bridgeCall(2, "get_project"));
    // The fake starts on the port only after the script has run, so the answer to id 2 can only
    // come once the bridge reaches a listener that appeared after its first attempt.
    ASSERT_TRUE(bridgeSpinUntil([&] { return QFileInfo::exists(record); }));
    BridgeFakeServer fake(
        [](const BridgeSeen &seen) {
            return BridgeAction{BridgeAction::Kind::reply, 200,
                                bridgeResultBody(seen, QJsonObject{{"ok", true}})};
        },
        port);
    const QJsonObject answer = bridge.message();
    EXPECT_EQ(answer.value("id").toInt(), 2);
    EXPECT_EQ(answer.value("result").toObject().value("ok"), true);
    // The initialize, answered earlier while nothing listened, reaches the fake once and before
    // the call.
    EXPECT_EQ(fake.methods(), QStringList({"initialize", "tools/call"}));
    // Exactly one start line; simplified collapses runs of spaces, such as the padding ps puts
    // before the session id, so splitting on single spaces gives four fields.
    const QList<QByteArray> started = bridgeReadFile(record).trimmed().split('\n');
    ASSERT_EQ(started.size(), 1);
    const QList<QByteArray> fields = started.first().simplified().split(' ');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], "/dev/null");
    EXPECT_EQ(fields[1], "/dev/null");
    EXPECT_EQ(fields[2], "/dev/null");
    // getsid(0) is this test's session; a different id in the record shows the editor ran in a
    // session of its own.
    EXPECT_NE(fields[3].toLong(), long(::getsid(0))) << "shares our session";
    EXPECT_EQ(bridge.finish(), 0);
}

// Two bridges with the same port and environment each send a call while nothing listens; the
// record must hold a single start, yet each bridge still gets its own answer from the fake once it
// starts.
TEST(McpBridge, TwoBridgesStartOneEditor) {
    QTemporaryDir scratch;
    const quint16 port = bridgeClosedPort();
    const QString record = scratch.filePath("started");
    const QString editor = scratch.filePath("editor.sh");
    bridgeWriteScript(editor, "echo $$ >> '" + record.toUtf8() + "'\n");
    const QStringList env{"DISPLAY=:97", "LUMO_K5_BRIDGE_EDITOR=" + editor};
    BridgeProcess first(scratch, port, {}, env);
    BridgeProcess second(scratch, port, {}, env);
    first.send(bridgeCall(1, "get_project"));
    second.send(bridgeCall(2, "get_project"));
    ASSERT_TRUE(bridgeSpinUntil([&] { return QFileInfo::exists(record); }));
    BridgeFakeServer fake(
        [](const BridgeSeen &seen) {
            return BridgeAction{BridgeAction::Kind::reply, 200, bridgeResultBody(seen, {})};
        },
        port);
    EXPECT_EQ(first.message().value("id").toInt(), 1);
    EXPECT_EQ(second.message().value("id").toInt(), 2);
    EXPECT_EQ(bridgeReadFile(record).trimmed().split('\n').size(), 1);
}

// With retries every 5 ms and a 100 ms wait for the opened editor, the script never listens, so
// both calls end as not responding, while the record shows one start across both.
TEST(McpBridge, UnansweredCallsOpenTheEditorOnce) {
    QTemporaryDir scratch;
    const QString record = scratch.filePath("started");
    const QString editor = scratch.filePath("editor.sh");
    bridgeWriteScript(editor, "echo $$ >> '" + record.toUtf8() + "'\n");
    BridgeProcess bridge(scratch, bridgeClosedPort(), {},
                         {"DISPLAY=:97", "LUMO_K5_BRIDGE_EDITOR=" + editor,
                          "LUMO_K5_BRIDGE_RETRY_MS=5", "LUMO_K5_BRIDGE_OPEN_WAIT_MS=100"});
    for (int id : {1, 2}) {
        bridge.send(bridgeCall(id, "get_project"));
        const QJsonObject answer = bridge.message();
        EXPECT_EQ(answer.value("id").toInt(), id);
        EXPECT_EQ(bridgeErrorMessage(answer), bridgeNotResponding);
    }
    EXPECT_EQ(bridgeReadFile(record).trimmed().split('\n').size(), 1);
    EXPECT_EQ(bridge.finish(), 0);
}

// The k5 script picks its behaviour from its second argument: status prints its arguments and
// copies its input, plan fails, resume traps SIGTERM to touch cleaned, and cancel starts a
// background sleep whose pid goes into grandchild.
TEST(McpBridge, GenerationToolsRunInAK5Child) {
    QTemporaryDir scratch;
    const QString k5 = scratch.filePath("k5.sh");
    const QString grandchild = scratch.filePath("grandchild");
    const QString cleaned = scratch.filePath("cleaned");
    bridgeWriteScript(k5, "case \"$2\" in\n"
                          "status) echo \"args:$1 $2\"; cat; exit 0;;\n"
                          "plan) echo 'no plan'; exit 1;;\n"
                          "resume) trap \"touch '" +
                              cleaned.toUtf8() +
                              "'; exit 0\" TERM; sleep 60 & wait;;\n"
                              "cancel) sleep 60 & echo $! > '" +
                              grandchild.toUtf8() +
                              "'; wait;;\n"
                              "esac\n");
    // Each row overwrites the settings file under the scratch config folder, truncating it, so one
    // row's switches don't carry into the next.
    const auto writeDefaults = [&](const QByteArray &json) {
        QDir().mkpath(scratch.filePath("config/lumo-k5"));
        QFile file(scratch.filePath("config/lumo-k5/lumo-k5.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(json);
    };
    struct Row {
        const char *name;
        QByteArray defaults;
        QStringList arguments;
        QByteArray line;
        bool isError;
        QString text;
    };
    // The 1 s in the expected text follows from LUMO_K5_BRIDGE_K5_TIMEOUT_MS=1000; agentsEnabled
    // false refuses any client, while claudeAppDisconnected refuses only the client whose --from
    // matches, as the last two rows show.
    const QList<Row> rows{
        {"runs with the arguments on its input",
         "{}",
         {},
         bridgeCall(1, "k5_status", {{"a", 1}}),
         false,
         "args:k5 status\n{\"a\":1}"},
        {"a failing child is an error result",
         "{}",
         {},
         bridgeCall(1, "k5_plan"),
         true,
         "no plan\n"},
        {"a hanging child is stopped with its children",
         "{}",
         {},
         bridgeCall(1, "k5_cancel"),
         true,
         "The k5 command didn't finish in 1 s and was stopped."},
        // Stopped with SIGTERM first: it may clean up before its group is killed.
        {"a child past the time limit may clean up",
         "{}",
         {},
         bridgeCall(1, "k5_resume"),
         true,
         "The k5 command didn't finish in 1 s and was stopped."},
        {"agents switched off",
         R"({"agentsEnabled": false})",
         {},
         bridgeCall(1, "k5_status"),
         true,
         "Agent connection disabled."},
        {"claude app disconnected",
         R"({"claudeAppDisconnected": true})",
         {"--from", "claude-app"},
         bridgeCall(1, "k5_status"),
         true,
         "Agent connection disabled."},
        {"disconnection of another client",
         R"({"claudeAppDisconnected": true})",
         {"--from", "codex"},
         bridgeCall(1, "k5_status"),
         false,
         "args:k5 status\n{}"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeDefaults(row.defaults);
        // No editor listens on the port, so these answers come only from the k5 child named by
        // LUMO_K5_BRIDGE_K5.
        BridgeProcess bridge(scratch, bridgeClosedPort(), row.arguments,
                             {"LUMO_K5_BRIDGE_K5=" + k5, "LUMO_K5_BRIDGE_K5_TIMEOUT_MS=1000"});
        bridge.send(row.line);
        const QJsonObject answer = bridge.message();
        EXPECT_EQ(answer.value("id").toInt(), 1);
        EXPECT_EQ(bridgeResultIsError(answer), row.isError);
        EXPECT_EQ(bridgeResultText(answer), row.text);
        EXPECT_EQ(bridge.finish(), 0);
    }
    // Checked after all rows: the resume row's trap touches cleaned only if SIGTERM arrived before
    // its group was killed.
    EXPECT_TRUE(QFileInfo::exists(cleaned)) << "the stopped child had no chance to clean up";
    // The stopped child's own child went with it.
    const pid_t sleeper = pid_t(bridgeReadFile(grandchild).trimmed().toLong());
    ASSERT_GT(sleeper, 0);
    // kill with signal 0 only tests whether the pid exists; polling for up to 5000 ms gives the
    // group kill time to reach the background sleep.
    EXPECT_TRUE(bridgeSpinUntil([&] { return ::kill(sleeper, 0) != 0; }, 5000));
}

// A k5 tools/call without an id is a notification: it is posted to the editor like other messages
// instead of running the k5 child, so the fake sees it and the ping, and ran is never created.
TEST(McpBridge, K5ToolWithoutIdGoesToTheEditor) {
    QTemporaryDir scratch;
    BridgeFakeServer fake([](const BridgeSeen &) {
        return BridgeAction{BridgeAction::Kind::reply, 202, ""};
    });
    const QString k5 = scratch.filePath("k5.sh");
    bridgeWriteScript(k5, "touch '" + scratch.filePath("ran").toUtf8() + "'\n");
    BridgeProcess bridge(scratch, fake.port(), {}, {"LUMO_K5_BRIDGE_K5=" + k5});
    bridge.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"k5_status"}})");
    bridge.send(bridgeRequest(9, "ping"));
    // The result of the wait is not checked here, because the request count is asserted after
    // finish.
    bridgeSpinUntil([&] { return fake.requests.size() == 2; });
    EXPECT_EQ(bridge.finish(), 0);
    EXPECT_EQ(fake.requests.size(), 2);
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("ran")));
}

// A listener of another user on the port hears nothing: the bridge answers as if no editor ran.
TEST(McpBridge, ListenerOfAnotherUserHearsNothing) {
    // Skipped unless the test runs as root with setpriv available, since the listener must run
    // under another uid.
    if (::getuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root to listen as another user";
    QTemporaryDir scratch;
    const quint16 port = bridgeClosedPort();
    QProcess squatter;
    // A Python listener under another uid binds the bridge's port with SO_REUSEADDR, prints up
    // once it listens, and for each connection prints got with the size of its first read.
    squatter.start("setpriv",
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                    "import socket,sys\n"
                    "s=socket.socket();s.setsockopt(socket.SOL_SOCKET,"
                    "socket.SO_REUSEADDR,1)\n"
                    "s.bind(('127.0.0.1'," +
                        QString::number(port) +
                        "));s.listen(8);print('up',flush=True)\n"
                        "while True:\n"
                        " c,_=s.accept()\n"
                        " try:\n  d=c.recv(65536)\n except OSError:\n  d=b''\n"
                        " print('got',len(d),flush=True);c.close()\n"});
    ASSERT_TRUE(squatter.waitForReadyRead(10000));
    ASSERT_EQ(squatter.readLine().trimmed(), "up");
    BridgeProcess bridge(scratch, port);
    bridge.send(bridgeRequest(1, "ping"));
    // The ping is still answered with an empty result, as when no editor runs.
    EXPECT_EQ(bridge.message().value("result").toObject(), QJsonObject());
    EXPECT_EQ(bridge.finish(), 0);
    // The listener gets up to 300 ms to report; the pattern allows got 0 from a bare connection
    // but fails on any nonzero count, meaning the bridge sent it bytes.
    squatter.waitForReadyRead(300);
    const QByteArray heard = squatter.readAll();
    squatter.kill();
    squatter.waitForFinished();
    EXPECT_FALSE(QString::fromUtf8(heard).contains(QRegularExpression("got [1-9]")))
        << heard.constData();
}
