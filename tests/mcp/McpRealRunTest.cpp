// The program itself, started offscreen with a scratch home, serving this test process as its
// client: the handshake, the catalogue, reading the project, one edit, its undo, and goodbye.
#include "McpFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

TEST(McpRealRun, TheProgramServesAClient) {
    // A non-empty answer from mcpWhyNoRealRun is the reason this machine can't start the program,
    // and it becomes the skip message.
    if (const QString why = mcpWhyNoRealRun(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString program = mcpProgram();
    QTemporaryDir home;
    // The program is started with the temporary directory as its home, so it runs against a
    // scratch home for this test.
    McpEditorProcess run(program, home);
    // Every exchange below uses run.port, so the test stops here if the program never started
    // listening.
    ASSERT_TRUE(run.listening()) << "the program never listened";

    const McpReply hello = mcpExchange(
        run.port,
        mcpRequest("POST", "/mcp", mcpMessage("initialize", R"({"protocolVersion":"2025-11-25",
                                                "clientInfo":{"name":"test-client"}})")));
    EXPECT_EQ(hello.status, 200);
    // The client asks for 2025-11-25, and the server answers with 2025-06-18 instead.
    EXPECT_EQ(hello.json()[u"result"_s][u"protocolVersion"_s].toString(), u"2025-06-18"_s);
    // Only the length of the session id is checked here, and the same id is sent back with the
    // DELETE at the end.
    const QByteArray session = hello.headers.value("mcp-session-id");
    EXPECT_EQ(session.size(), 36);

    const McpReply list =
        mcpExchange(run.port, mcpRequest("POST", "/mcp", mcpMessage("tools/list")));
    // The editing tools, then the generation tools.
    EXPECT_EQ(list.json()[u"result"_s][u"tools"_s].toArray().size(), 44 + 21);

    const QJsonObject before =
        QJsonDocument::fromJson(mcpText(mcpToolCall(run.port, "get_project", "{}")).toUtf8())
            .object();
    EXPECT_EQ(before[u"tracks"_s].toArray().size(), 4);
    // The project starts with four tracks, and the reply names the new video track V3.
    EXPECT_EQ(mcpText(mcpToolCall(run.port, "add_track", R"({"kind":"video"})")), u"Added V3."_s);
    EXPECT_EQ(mcpText(mcpToolCall(run.port, "history", R"({"action":"undo"})")),
              u"Done. 0 clips on the timeline."_s);
    const QJsonObject after =
        QJsonDocument::fromJson(mcpText(mcpToolCall(run.port, "get_project", "{}")).toUtf8())
            .object();
    // After the undo, the track list reads back exactly as it did before add_track.
    EXPECT_EQ(after[u"tracks"_s], before[u"tracks"_s]);

    const McpReply bye =
        mcpExchange(run.port, mcpRequest("DELETE", "/mcp", {},
                                         {"Host: 127.0.0.1", "Mcp-Session-Id: " + session}));
    EXPECT_EQ(bye.status, 200);
}
