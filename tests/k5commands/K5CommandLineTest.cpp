// The command line's parts in process: the listener owner check, the address file, the session
// command against the loopback member service, and the MCP server's list and call of the
// generation tools.
#include "K5CommandsFixtures.h"

#include "../mcp/McpFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/commands/K5CommandLine.h"
#include "mcp/EditorAddress.h"
#include "mcp/EditorClient.h"
#include "mcp/MCPGenerationTools.h"
#include "mcp/MCPServer.h"
#include "model/JsonText.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Points this process's runtime folder at a temporary one for a test.
struct RuntimeFolder {
    // Members are set up in declaration order, so `old` captures the variable before the
    // constructor body replaces it with the temporary folder's path.
    QTemporaryDir dir;
    QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); }
    // The destructor puts back the value captured at construction, so later tests see the runtime
    // folder they started with.
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", old); }
};

// Gives the MCP layer the k5 catalogue and the two call entry points, so a server started
// afterwards lists and serves the k5 tools next to the editing ones.
void installGenerationTools() {
    MCPTools::installGenerationTools(
        {&K5Commands::catalogue, &K5Commands::serveCall, &K5Commands::serveCallUntilClosed});
}

} // namespace

// A real loopback listener is published as the editor address. The owner lookup then reports a
// different user for its port, so `forward` must refuse before connecting and the private prompt
// never reaches the listener.
TEST(K5CommandLine, AListenerOfAnotherUserHearsNothing) {
    RuntimeFolder runtime;
    QTcpServer stranger;
    ASSERT_TRUE(stranger.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(
        EditorAddress::publish(QUrl(u"http://127.0.0.1:%1/mcp"_s.arg(stranger.serverPort()))));
    const EditorClient::Outcome outcome =
        EditorAddress::forward(u"k5_edit_shot"_s, {{u"prompt"_s, u"私密的提示词"_s}},
                               [](quint16) -> std::optional<uid_t> { return ::getuid() + 1; });
    EXPECT_FALSE(outcome.receipt);
    EXPECT_EQ(outcome.message, u"没有可用的本机编辑会话，请打开目标工程并启用 Agent。"_s);
    // Processing events first lets any connection attempt that was made arrive.
    // `waitForNewConnection(0)` then polls once without blocking.
    QCoreApplication::processEvents();
    EXPECT_FALSE(stranger.hasPendingConnections());
    EXPECT_FALSE(stranger.waitForNewConnection(0));
}

// While the address file is owner-only it is honoured. Once others may write it, `editorURL` falls
// back to the built-in server URL.
TEST(K5CommandLine, AnAddressFileOthersCouldWriteIsIgnored) {
    RuntimeFolder runtime;
    ASSERT_TRUE(EditorAddress::publish(QUrl(u"http://127.0.0.1:4242/mcp"_s)));
    EXPECT_EQ(EditorAddress::editorURL(), QUrl(u"http://127.0.0.1:4242/mcp"_s));
    QFile::setPermissions(EditorAddress::filePath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
    EXPECT_EQ(EditorAddress::editorURL(), QUrl(MCPServer::url()));
    QFile::remove(EditorAddress::filePath());
    // Even with owner-only permissions, an address whose host is not the loopback one is refused
    // and the built-in URL is used instead.
    k5WriteFile(EditorAddress::filePath(), "http://example.com:80/mcp");
    QFile::setPermissions(EditorAddress::filePath(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(EditorAddress::editorURL(), QUrl(MCPServer::url()));
}

// Runs `connect-session` against the shared loopback member service and skips the test when that
// service failed to start. The refused token must leave the credential revision unchanged, and the
// accepted token must raise it.
TEST(K5CommandLine, ASessionWhoseCsrfDiffersIsNotStored) {
    K5MemberFake &fake = K5MemberFake::shared();
    if (!fake.ready())
        GTEST_SKIP() << "the loopback member service did not start";
    fake.use();
    EditorFixture f; // settings and secrets in a temporary folder
    K5Jobs jobs;
    const qint64 before = jobs.credentialRevision();
    // Feeds the session JSON on standard input and spins events for up to 60 s until the
    // completion callback fires. On timeout it returns an empty pair, whose status 0 and empty
    // text then fail the expectations.
    const auto connect = [&](const QByteArray &token) {
        std::optional<std::pair<QByteArray, int>> result;
        const QByteArray input = "{\"token\":\"" + token + "\",\"csrf\":\"c1\",\"label\":\"m\"}";
        K5CommandLine::run(
            {u"connect-session"_s}, [input] { return std::optional<QByteArray>(input); }, {},
            [&](QByteArray out, int status) { result.emplace(out, status); }, &jobs);
        mcpSpinUntil([&] { return result.has_value(); }, 60000);
        return result.value_or(std::pair<QByteArray, int>{});
    };
    const auto refused = connect("case-mismatch");
    EXPECT_EQ(refused.second, 1);
    EXPECT_EQ(refused.first, K5CommandLine::errorText(K5CommandLine::Text::sessionUnconfirmed));
    EXPECT_EQ(jobs.credentialRevision(), before);
    const auto accepted = connect("case-fine");
    EXPECT_EQ(accepted.second, 0) << accepted.first.toStdString();
    EXPECT_EQ(accepted.first, "{\"connected\":true}");
    EXPECT_GT(jobs.credentialRevision(), before);
    // Disconnecting and clearing the gateway endpoint keeps later tests from reaching the fake
    // service or reusing the stored session.
    jobs.disconnect();
    K5GatewayTesting::setEndpoint({}, {});
}

// Starts the server on port 0 so the system picks a free port. The 44 editing tools come first,
// followed by the 21 k5 tools in catalogue order, so index 44 is the first k5 tool and index 64
// equals catalogue entry 20.
TEST(K5McpServer, ListsTheEditingAndGenerationToolsAndCallsK5Project) {
    K5CommandsTab tab;
    installGenerationTools();
    MCPServer server;
    server.start(tab.model.get(), 0);
    const quint16 port = server.listeningPort().value_or(0);
    ASSERT_NE(port, 0);
    const McpReply listed = mcpExchange(
        port, mcpRequest("POST", "/mcp", mcpMessage("tools/list"), {"Host: 127.0.0.1:47931"}));
    const QJsonArray tools = listed.json()[u"result"_s][u"tools"_s].toArray();
    ASSERT_EQ(tools.size(), 44 + 21);
    EXPECT_EQ(tools[44][u"name"_s].toString(), u"k5_director_options"_s);
    EXPECT_EQ(tools[64], K5Commands::catalogue()[20]);

    const QByteArray arguments =
        QJsonDocument(QJsonObject{{u"wick_path"_s, tab.path}}).toJson(QJsonDocument::Compact);
    const McpReply called = mcpExchange(
        port, mcpRequest("POST", "/mcp",
                         mcpMessage("tools/call",
                                    "{\"name\":\"k5_project\",\"arguments\":" + arguments + "}"),
                         {"Host: 127.0.0.1:47931"}));
    // The tool's text content is itself JSON. Here it must name the fixture's project and list its
    // two shots.
    const QJsonObject result = called.json()[u"result"_s].toObject();
    EXPECT_FALSE(result[u"isError"_s].toBool()) << mcpText(result).toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(mcpText(result).toUtf8()).object();
    EXPECT_EQ(answer[u"project_id"_s].toString(), json::uuidString(tab.project));
    EXPECT_EQ(answer[u"shots"_s].toArray().size(), 2);

    // A refusal is a tool error with the dispatcher's sentence.
    const McpReply refused = mcpExchange(
        port, mcpRequest("POST", "/mcp",
                         mcpMessage("tools/call",
                                    "{\"name\":\"k5_project\",\"arguments\":{\"fine\":true}}"),
                         {"Host: 127.0.0.1:47931"}));
    const QJsonObject error = refused.json()[u"result"_s].toObject();
    EXPECT_TRUE(error[u"isError"_s].toBool());
    EXPECT_EQ(mcpText(error), u"操作或参数不在本版本合同内。"_s);
}

// `k5 plan` and `k5 director_options` go through the dispatcher like every other local tool:
// one request object, only the tool's declared keys, the answer compact with sorted keys.
TEST(K5CommandLine, TheDirectorWordsRunThroughTheDispatcher) {
    K5CommandsTab tab;
    // `saved` adds the tab's `wick_path` and `project_id`. The brief holds two paragraphs
    // separated by a blank line, and the expected plan has two shots.
    const QByteArray planRequest = QJsonDocument(tab.saved({{u"brief"_s, u"清晨\n\n夜晚"_s},
                                                            {u"director"_s, u"paragraphs"_s}}))
                                       .toJson();
    struct Case {
        QStringList words;
        QByteArray input;
        int status;
        QByteArray output; // empty: only the status and an "error" key are checked
    };
    // The refusals cover a non-object input, empty input, an undeclared key, a key that belongs to
    // another tool, and the prefixed tool name `k5_plan`, which is not a command word and gets the
    // help sentence.
    const QList<Case> cases{
        {{u"plan"_s}, "[]", 1, R"({"error":"需要一个 JSON 请求对象。"})"},
        {{u"plan"_s}, "", 1, {}},
        {{u"plan"_s},
         R"({"wick_path": "/x.wick", "extra": 1})",
         1,
         R"({"error":"操作或参数不在本版本合同内。"})"},
        {{u"director_options"_s},
         R"({"director": "codex", "brief": "x"})",
         1,
         R"({"error":"操作或参数不在本版本合同内。"})"},
        {{u"k5_plan"_s},
         "{}",
         1,
         R"({"error":"用 lumo-k5 k5 --help 查看本版本命令；时间线操作使用 --mcp。"})"},
        {{u"plan"_s}, planRequest, 0, {}},
    };
    for (const Case &c : cases) {
        std::optional<std::pair<QByteArray, int>> result;
        QEventLoop loop;
        // The forward callback always refuses, so if one of these words were forwarded it would
        // end in an error instead of reaching an editor.
        K5CommandLine::run(
            c.words, [&] { return std::optional<QByteArray>(c.input); },
            [](const QString &, const QJsonObject &) -> K5Result<QJsonObject> {
                return K5Problem{u"not forwarded"_s};
            },
            [&](QByteArray output, int status) {
                result.emplace(output, status);
                loop.quit();
            });
        // `run` may finish before returning. In that case `quit` has already been called, so the
        // loop is entered only while no result exists; otherwise `exec` would wait forever.
        if (!result)
            loop.exec();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->second, c.status) << c.input.toStdString();
        const QJsonObject printed = QJsonDocument::fromJson(result->first).object();
        if (!c.output.isEmpty()) {
            EXPECT_EQ(result->first, c.output) << c.input.toStdString();
        } else if (c.status) {
            EXPECT_FALSE(printed.value("error"_L1).toString().isEmpty());
        } else {
            EXPECT_EQ(printed.value("plan"_L1).toObject().value("shots"_L1).toArray().size(), 2)
                << result->first.toStdString();
            // Writing the parsed answer back out in compact layout must reproduce the printed
            // bytes exactly. This proves the output was compact and its keys sorted.
            EXPECT_EQ(result->first, JsonText::write(printed, JsonText::Layout::compact))
                << "compact with sorted keys";
        }
    }
}
