// The bridge under a client built on the official MCP library (mcp_client/client.mjs, run by
// node): a k5 call whose director agent (the fake ACP agent as "codex-acp") hangs is cancelled
// by the client, or the bridge is sent SIGTERM, and the agent's group and its scratch folder go
// with it.
#include "BridgeFixtures.h"

#include "model/SavedDocument.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString sdkClientFolder = QStringLiteral(LUMO_SOURCE_DIR "/tests/mcpbridge/mcp_client");

// node, the client, the bridge, the k5 child and the fake agent, in folders of the test's own.
struct SdkClientRun {
    QTemporaryDir dir;
    QProcess client;
    QByteArray seen;
    QString pids;

    SdkClientRun() {
        pids = dir.filePath(u"pids"_s);
        for (const char *folder : {"bin", "tmp", "codex", "run", "config"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(folder)));
        bridgeWriteScript(dir.filePath(u"bin/codex-acp"_s),
                          "exec /usr/bin/python3 '" LUMO_SOURCE_DIR
                          "/tests/k5/fake_acp_agent.py' --pids '" +
                              pids.toUtf8() + "' \"$@\"\n");
    }
    // A saved project the plan tool accepts.
    QJsonObject planArguments() {
        SavedDocument document;
        const QUuid project = QUuid::createUuid();
        document.project.k5ProjectID = project;
        const QString path = dir.filePath(u"Film.wick"_s);
        EXPECT_TRUE(document.write(path, SavedDocument::Layout::compact));
        return {{u"wick_path"_s, path},
                {u"project_id"_s, project.toString(QUuid::WithoutBraces)},
                {u"brief"_s, u"#hang"_s},
                {u"director"_s, u"codex"_s},
                {u"share_with_agent"_s, true}};
    }
    void start(const QString &tool, const QJsonObject &arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.insert(u"PATH"_s, dir.filePath(u"bin"_s) + u":/usr/bin:/bin"_s);
        env.insert(u"TMPDIR"_s, dir.filePath(u"tmp"_s));
        env.insert(u"CODEX_HOME"_s, dir.filePath(u"codex"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, dir.filePath(u"run"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"LUMO_K5_BRIDGE_PORT"_s, QString::number(bridgeClosedPort()));
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(sdkClientFolder);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(u"node"_s,
                     {sdkClientFolder + u"/client.mjs"_s, QStringLiteral(LUMO_PROGRAM), tool,
                      QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))});
        ASSERT_TRUE(client.waitForStarted(30000));
    }
    // The client's next event of this kind, turning the event loop meanwhile.
    QJsonObject event(const QString &kind, int limitMs = 120000) {
        QJsonObject found;
        bridgeSpinUntil(
            [&] {
                seen += client.readAllStandardOutput();
                for (const QByteArray &line : seen.split('\n')) {
                    const QJsonObject event = QJsonDocument::fromJson(line).object();
                    if (event.value("event"_L1).toString() == kind) {
                        found = event;
                        return true;
                    }
                }
                return client.state() == QProcess::NotRunning;
            },
            limitMs);
        return found;
    }
    // The agent's pid (its group's too), once it is at work.
    qint64 agent() {
        qint64 pid = 0;
        bridgeSpinUntil(
            [&] {
                QFile file(pids);
                if (file.open(QIODevice::ReadOnly))
                    pid = file.readAll().split('\n').first().toLongLong();
                return pid > 0;
            },
            120000);
        return pid;
    }
    QStringList scratchFolders() const {
        return QDir(dir.filePath(u"tmp"_s)).entryList({u"lumo-k5-acp-*"_s}, QDir::Dirs);
    }
    // The bridge: the child of node running our program with "--mcp".
    qint64 bridge() const {
        QFile children(u"/proc/%1/task/%1/children"_s.arg(client.processId()));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &pid : children.readAll().trimmed().split(' ')) {
            QFile command(u"/proc/%1/cmdline"_s.arg(QString::fromLatin1(pid)));
            if (command.open(QIODevice::ReadOnly) && command.readAll().contains("--mcp"))
                return pid.toLongLong();
        }
        return 0;
    }
};

bool groupGone(qint64 group) { return ::kill(-pid_t(group), 0) != 0 && errno == ESRCH; }

} // namespace

TEST(McpBridgeSdkClient, ACancelledOrStoppedK5CallTakesItsAgentAlong) {
    // Missing parts fail rather than skip: CI must not pass without running these.
    ASSERT_FALSE(QStandardPaths::findExecutable(u"node"_s).isEmpty())
        << "node is not installed: run scripts/install-deps";
    ASSERT_TRUE(QFileInfo(sdkClientFolder + u"/node_modules/@modelcontextprotocol/sdk"_s).isDir())
        << "the SDK client's packages are missing: run scripts/install-deps";
    for (const bool abortByClient : {true, false}) {
        SCOPED_TRACE(abortByClient ? "the client cancels, then closes" : "the bridge gets SIGTERM");
        SdkClientRun run;
        run.start(u"k5_plan"_s, run.planArguments());
        ASSERT_FALSE(run.event(u"calling"_s).isEmpty());
        const qint64 agent = run.agent();
        ASSERT_GT(agent, 0) << "the director agent never started";
        ASSERT_EQ(run.scratchFolders().size(), 1);
        ASSERT_FALSE(groupGone(agent));

        if (abortByClient) {
            run.client.write("abort\n");
            const QJsonObject aborted = run.event(u"aborted"_s);
            ASSERT_FALSE(aborted.isEmpty()) << run.seen.toStdString();
            EXPECT_TRUE(aborted.value("error"_L1).toString().contains("the user cancelled"_L1))
                << run.seen.toStdString();
        } else {
            const qint64 bridge = run.bridge();
            ASSERT_GT(bridge, 0);
            ::kill(pid_t(bridge), SIGTERM);
            const QJsonObject ended = run.event(u"aborted"_s);
            ASSERT_FALSE(ended.isEmpty()) << run.seen.toStdString();
        }
        const QJsonObject closed = run.event(u"closed"_s);
        ASSERT_FALSE(closed.isEmpty()) << run.seen.toStdString();
        // The cancelled call got no late answer, and nothing else went wrong for the client.
        EXPECT_EQ(closed.value("errors"_L1).toArray(), QJsonArray()) << run.seen.toStdString();
        std::cout << "SDK client saw: " << run.seen.toStdString();

        EXPECT_TRUE(bridgeSpinUntil([&] { return groupGone(agent); }, 2000))
            << "the agent's group outlived the call";
        EXPECT_TRUE(bridgeSpinUntil([&] { return run.scratchFolders().isEmpty(); }, 2000))
            << "the scratch folder stayed";
        ASSERT_TRUE(
            bridgeSpinUntil([&] { return run.client.state() == QProcess::NotRunning; }, 30000));
    }
}
