// An outside agent's run over the real main window: tests/magic/fake_agent.py is installed as
// `claude` in a scratch home and speaks MCP to a real tool server with its draft's token. While
// it works the thinking overlay is up in the agent's colour, follows what it looks at and the
// activity words of each call, and ghosts the draft's new clips; then the show plays its edits
// onto the tab as one undo step and the overlay leaves.
#include "../platform/MediaFixtures.h"
#include "MagicWindowFixture.h"

#include "magic/AgentEnvironment.h"
#include "magic/AgentRun.h"
#include "mcp/AgentConnect.h"
#include "mcp/AgentRunLink.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPServer.h"
#include "ui/magic/ThinkingOverlay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Returns the screenshots folder, creating it first if needed.
QString agentOverlayScreens() {
    const QString dir = QStringLiteral(LUMO_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class AgentOverlayWindow : public MagicWindowTest {
  protected:
    void SetUp() override {
        MagicWindowTest::SetUp();
        // A three-second generated clip, imported and then placed at 0 on the first video track.
        const QString clip =
            makeMedia(u"agent-overlay-sea.mp4"_s,
                      {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=3"_s,
                       u"-pix_fmt"_s, u"yuv420p"_s});
        ASSERT_FALSE(clip.isEmpty()) << "ffmpeg made no clip";
        bool imported = false;
        model().importFiles({clip}, false,
                            [&imported](const QList<MediaAsset> &) { imported = true; });
        ASSERT_TRUE(QTest::qWaitFor([&imported] { return imported; }, 30000));
        ASSERT_EQ(model().project().assets.size(), 1);
        asset = model().project().assets[0].id;
        model().commitEdit([this](Project &p) {
            Clip c(p.videoTracks[0].id, ClipKind::video, 0, 3.0);
            c.assetID = asset;
            p.clips.append(c);
        });

        // A scratch home for the agent: the fake script is installed as claude in its .local/bin
        // with owner read, write and execute, and a .claude.json names one MCP server entry.
        home = dir.filePath(u"agent-home"_s);
        const QString bin = home + u"/.local/bin"_s;
        QDir().mkpath(bin);
        QDir().mkpath(home + u"/.codex"_s);
        const QString source =
            QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/../magic/fake_agent.py"_s;
        ASSERT_TRUE(QFile::copy(source, bin + u"/claude"_s));
        QFile(bin + u"/claude"_s)
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        QFile claude(home + u"/.claude.json"_s);
        ASSERT_TRUE(claude.open(QIODevice::WriteOnly));
        claude.write(R"({"mcpServers":{"lumo-k5":{"type":"http"}}})");
        claude.close();
        // The empty signed-in file is there for its path, which the scenario hands to the fake
        // agent as its state.
        QFile(dir.filePath(u"signed-in"_s)).open(QIODevice::WriteOnly);
        connect = std::make_unique<AgentConnect>(home);
        // Connect looks only in the scratch home: no search folders, and no config-directory
        // variable from the test's own environment.
        connect->searchFolders = {};
        connect->environment.remove(u"CLAUDE_CONFIG_DIR"_s);
        server = std::make_unique<MCPServer>();
        // Port 0 lets the server take any free port.
        server->listen(0);
        ASSERT_TRUE(server->isRunning());
        // The link is built with references to server and connect, so both must outlive it, which
        // the order in TearDown keeps.
        link = std::make_unique<AgentRunLink>(*server, *connect);
        agent = std::make_unique<MagicAgent>();
        link->install(*agent);
        // The fake agent finds its scenario through this variable; scenario() writes the file
        // before each run.
        qputenv("FAKE_AGENT_SCENARIO", dir.filePath(u"scenario.json"_s).toUtf8());
        // Trace lines collect in trace and are printed when a run fails to settle.
        AgentEnvironment::setTraceForTesting(true, &trace);
    }
    void TearDown() override {
        // The agent shuts down before the objects it is linked through are released, and those go
        // in the reverse order of creation.
        if (agent)
            agent->shutDown();
        agent.reset();
        link.reset();
        server.reset();
        connect.reset();
        AgentEnvironment::setTraceForTesting(std::nullopt);
        MagicWindowTest::TearDown();
    }

    void scenario(const QJsonArray &calls, const QString &message) {
        // Holds one run's calls and closing message, plus the paths for the agent's state and its
        // log; Truncate replaces any earlier scenario.
        const QJsonObject s{{u"run"_s, QJsonObject{{u"calls"_s, calls}, {u"message"_s, message}}},
                            {u"state"_s, dir.filePath(u"signed-in"_s)},
                            {u"log"_s, dir.filePath(u"agent-log.jsonl"_s)}};
        QFile file(dir.filePath(u"scenario.json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(s).toJson());
    }

    // One scripted tool call with its arguments and a pause, 0.3 unless given.
    static QJsonObject call(const QString &tool, const QJsonObject &arguments = {},
                            double pause = 0.3) {
        return {{u"tool"_s, tool}, {u"arguments"_s, arguments}, {u"pause"_s, pause}};
    }

    // What was seen while the run went on, sampled on every pass of the loop.
    struct Seen {
        QSet<QString> labels;
        QStringList activities;
        QSet<QString> stages;
        qsizetype ghosts = 0;
        bool focused = false;
        bool overlayWidget = false;
        bool show = false;
        bool shot = false;
    };

    void sample(Seen &seen) {
        const MagicState &state = MagicState::shared();
        // An activity is appended only when it differs from the last one, so a repeat in a row
        // counts once.
        if (state.activity() &&
            (seen.activities.isEmpty() || seen.activities.last() != *state.activity()))
            seen.activities.append(*state.activity());
        if (state.stage())
            seen.stages.insert(*state.stage());
        if (MagicThinking *t = MagicThinking::current()) {
            seen.labels.insert(t->label());
            // Focused once the overlay has anything scanned or queued to look at.
            seen.focused |= !t->scans().isEmpty() || !t->focusQueue().isEmpty();
            seen.ghosts = std::max(seen.ghosts, t->ghostList().size());
            seen.overlayWidget |= host->thinkingOverlay()->isVisible();
            // Once a ghost has drawn itself, the window is kept as a picture.
            if (!seen.shot && !t->ghostList().isEmpty() &&
                t->sinceStart() > t->ghostList().last().born + 0.75) {
                seen.shot = window->grab().toImage().save(
                    QDir(agentOverlayScreens()).filePath(u"agent-thinking-ghosts.png"_s));
            }
        }
        seen.show |= MagicShow::isRunning();
    }

    bool runUntilSettled(Seen &seen) {
        // Starts a Claude run on the fixture's model and gives up with false if no run began.
        agent->ask(u"put a title on it"_s, AgentKind::claude, &model());
        if (!agent->running())
            return false;
        // Samples on every poll and settles, within 60 s, once the agent has stopped with a note,
        // no show runs and neither a current nor an outgoing thinking overlay remains.
        return QTest::qWaitFor(
            [&] {
                sample(seen);
                return !agent->running() && agent->note() && !MagicShow::isRunning() &&
                       !MagicThinking::current() && !MagicThinking::outgoing();
            },
            60000);
    }

    QUuid asset;
    QString home;
    QStringList trace;
    std::unique_ptr<AgentConnect> connect;
    std::unique_ptr<MCPServer> server;
    std::unique_ptr<AgentRunLink> link;
    std::unique_ptr<MagicAgent> agent;
};

TEST_F(AgentOverlayWindow, TheOverlayFollowsTheAgentAndHandsItsEditsToTheShow) {
    const QString id = asset.toString(QUuid::WithoutBraces);
    // The longer pause on add_title gives the ghost time to pass the 0.75 age at which sample
    // saves its screenshot.
    scenario({call(u"list_media"_s), call(u"look_at_media"_s, {{u"asset_id"_s, id}}),
              call(u"add_title"_s, {{u"text"_s, u"Hello"_s}, {u"start"_s, 0.5}}, 1.2),
              call(u"get_project"_s)},
             u"Added a title."_s);
    const qsizetype undoBefore = model().undoStack().size();
    const qsizetype clipsBefore = model().project().clips.size();
    Seen seen;
    ASSERT_TRUE(runUntilSettled(seen)) << trace.join(u'\n').toStdString();

    EXPECT_EQ(seen.labels, QSet<QString>{u"Claude"_s}) << "the agent's own overlay";
    EXPECT_TRUE(seen.overlayWidget);
    for (const QString &words : {u"going through the media"_s, u"looking at agent-overlay-sea"_s,
                                 u"adding the title “Hello”"_s, u"reading the timeline"_s})
        EXPECT_TRUE(seen.activities.contains(words))
            << words.toStdString() << " not in " << seen.activities.join(u" | ").toStdString();
    EXPECT_TRUE(seen.focused) << "looking at the clip scans where it shows";
    EXPECT_TRUE(seen.stages.contains(u"Thinking"_s));
    EXPECT_GE(seen.ghosts, 1) << "the draft's title drawn as a ghost";
    EXPECT_TRUE(seen.shot);
    EXPECT_TRUE(seen.show) << "the edits were played as a show";

    ASSERT_TRUE(agent->note());
    EXPECT_TRUE(agent->note()->changed);
    EXPECT_EQ(agent->note()->text, u"Added a title."_s);
    EXPECT_EQ(model().project().clips.size(), clipsBefore + 1);
    // The show applies all the edits as one step, so the undo stack grows by exactly one.
    EXPECT_EQ(model().undoStack().size(), undoBefore + 1) << "one undo step";
    EXPECT_FALSE(host->thinkingOverlay()->isVisible()) << "the overlay left";
    EXPECT_FALSE(MagicState::shared().stage());
}

TEST_F(AgentOverlayWindow, ARunThatOnlyLooksLetsTheOverlayLeaveWithoutAShow) {
    // Only reads: getting the project and a frame leaves nothing to ghost or to play.
    scenario({call(u"get_project"_s), call(u"get_frame"_s, {{u"time"_s, 1}})},
             u"It already looks good."_s);
    const Project before = model().project();
    Seen seen;
    ASSERT_TRUE(runUntilSettled(seen)) << trace.join(u'\n').toStdString();
    EXPECT_EQ(seen.labels, QSet<QString>{u"Claude"_s});
    EXPECT_TRUE(seen.activities.contains(u"checking a frame"_s))
        << seen.activities.join(u" | ").toStdString();
    EXPECT_TRUE(seen.stages.contains(u"Thinking"_s)) << "a frame moves it to thinking";
    EXPECT_EQ(seen.ghosts, 0);
    EXPECT_FALSE(seen.show);
    ASSERT_TRUE(agent->note());
    EXPECT_FALSE(agent->note()->changed);
    // The project must compare equal to its state before the run.
    EXPECT_TRUE(model().project() == before);
    EXPECT_FALSE(host->thinkingOverlay()->isVisible());
}
