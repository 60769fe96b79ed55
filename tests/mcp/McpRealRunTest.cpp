// The program itself, started offscreen with a scratch home, serving this test process as its
// client: the handshake, the catalogue, reading the project, one edit, its undo, and goodbye.
#include "McpFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// The program at the top of the build tree the test binary lives in.
QString mcpProgram() {
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &relative : {u"../lumo-k5"_s, u"../../lumo-k5"_s}) {
        const QFileInfo candidate(here.absoluteFilePath(relative));
        if (candidate.isFile() && candidate.isExecutable())
            return QDir::cleanPath(candidate.absoluteFilePath());
    }
    return {};
}

QJsonObject mcpRealCall(const QByteArray &name, const QByteArray &arguments) {
    const QByteArray body =
        mcpMessage("tools/call", "{\"name\":\"" + name + "\",\"arguments\":" + arguments + "}");
    return mcpExchange(MCPServer::defaultPort, mcpRequest("POST", "/mcp", body))
        .json()
        .value(u"result"_s)
        .toObject();
}

} // namespace

TEST(McpRealRun, TheProgramServesAClient) {
    const QString program = mcpProgram();
    if (program.isEmpty())
        GTEST_SKIP() << "lumo-k5 is not built beside the tests";
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, MCPServer::defaultPort))
            GTEST_SKIP() << "port 47931 is taken by another program";
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath(u"runtime"_s);
    QFile::setPermissions(home.filePath(u"runtime"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess editor;
    editor.setProcessEnvironment(environment);
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editor.start(program, {});
    ASSERT_TRUE(editor.waitForStarted(10000));

    // Listening once a connection is taken.
    const bool up = mcpSpinUntil(
        [] {
            const int fd = mcpConnect(MCPServer::defaultPort);
            if (fd < 0)
                return false;
            ::close(fd);
            return true;
        },
        60000);
    ASSERT_TRUE(up) << "the program never listened on 47931";

    const McpReply hello = mcpExchange(
        MCPServer::defaultPort,
        mcpRequest("POST", "/mcp", mcpMessage("initialize", R"({"protocolVersion":"2025-11-25",
                                                "clientInfo":{"name":"test-client"}})")));
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.json()[u"result"_s][u"protocolVersion"_s].toString(), u"2025-06-18"_s);
    const QByteArray session = hello.headers.value("mcp-session-id");
    EXPECT_EQ(session.size(), 36);

    const McpReply list =
        mcpExchange(MCPServer::defaultPort, mcpRequest("POST", "/mcp", mcpMessage("tools/list")));
    EXPECT_EQ(list.json()[u"result"_s][u"tools"_s].toArray().size(), 44);

    const QJsonObject before =
        QJsonDocument::fromJson(mcpText(mcpRealCall("get_project", "{}")).toUtf8()).object();
    EXPECT_EQ(before[u"tracks"_s].toArray().size(), 4);
    EXPECT_EQ(mcpText(mcpRealCall("add_track", R"({"kind":"video"})")), u"Added V3."_s);
    EXPECT_EQ(mcpText(mcpRealCall("history", R"({"action":"undo"})")),
              u"Done. 0 clips on the timeline."_s);
    const QJsonObject after =
        QJsonDocument::fromJson(mcpText(mcpRealCall("get_project", "{}")).toUtf8()).object();
    EXPECT_EQ(after[u"tracks"_s], before[u"tracks"_s]);

    const McpReply bye = mcpExchange(
        MCPServer::defaultPort,
        mcpRequest("DELETE", "/mcp", {}, {"Host: 127.0.0.1", "Mcp-Session-Id: " + session}));
    EXPECT_EQ(bye.status, 200);

    editor.terminate();
    if (!mcpSpinUntil([&] { return editor.waitForFinished(10); }, 30000)) {
        editor.kill();
        editor.waitForFinished(5000);
    }
}
