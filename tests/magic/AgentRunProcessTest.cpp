// Whole agent runs against the real tool server: tests/magic/fake_agent.py is installed as
// `claude` and `codex` in a scratch home, answers status and sign-in from a scenario file,
// speaks MCP over HTTP to the server with the draft's token and writes each dialect's events.
// Checked: the edits land on the tab as one undo step with a note, stops leave no process of
// the agent's group alive, and each failure ends with the right note or alert.
#include "../editor/EditorFixtures.h"
#include "editor/EditorModel.h"
#include "magic/AgentEnvironment.h"
#include "magic/AgentRun.h"
#include "mcp/AgentConnect.h"
#include "mcp/AgentRunLink.h"
#include "mcp/MCPServer.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

// Polls ready while running the Qt event loop in 20 ms slices with a 2 ms sleep, so process,
// socket and timer signals keep being delivered. Gives true as soon as ready holds and false once
// more than limitMs has passed; with a predicate that is never true it is a plain wait that still
// delivers events.
template <class Ready> bool agentRunSpin(Ready ready, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Alive means present and not a zombie.
bool agentRunAlive(qint64 pid) {
    // Reads the Linux process status file; a missing file (process already reaped) or a pid of 0
    // or less counts as not alive.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may contain spaces or ')', so the state letter is found
    // after the last ')', two characters past it.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// Live processes whose process group is `group`.
QList<qint64> agentRunGroup(qint64 group) {
    QList<qint64> found;
    QDirIterator it(u"/proc"_s);
    while (it.hasNext()) {
        bool number = false;
        // Only numeric entries under /proc are processes.
        const qint64 pid = QFileInfo(it.next()).fileName().toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        // A process can exit between the listing and this open; it is skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the last ')' the fields are state, parent pid and process group, so index 2 is the
        // group; zombies are left out because they have already exited.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            found.append(pid);
    }
    return found;
}

// A scratch home with the fake agent installed under both command names, the real tool server on a
// free port, the connect-link-agent chain over it, and an editor model. Members are built in
// declaration order, so f and its folder exist before the paths below are computed from f.dir.
struct AgentRunBench {
    EditorFixture f;
    QString home = f.dir.filePath(u"home"_s);
    QString bin = home + u"/.local/bin"_s;
    QString scenarioPath = f.dir.filePath(u"scenario.json"_s);
    QString logPath = f.dir.filePath(u"agent-log.jsonl"_s);
    QString statePath = f.dir.filePath(u"signed-in"_s);
    MCPServer server;
    std::unique_ptr<AgentConnect> connect;
    std::unique_ptr<AgentRunLink> link;
    std::unique_ptr<MagicAgent> agent;
    std::unique_ptr<EditorModel> model;
    QStringList trace;

    AgentRunBench() {
        QDir().mkpath(bin);
        QDir().mkpath(home + u"/.codex"_s);
        // __FILE__ finds the script next to this source file, so the source tree must be present
        // where the tests run.
        const QString source =
            QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/fake_agent.py"_s;
        for (const QString &name : {u"claude"_s, u"codex"_s}) {
            // Copied under both names and made owner read, write and execute so the run can start
            // it as a command.
            QFile::copy(source, bin + u"/"_s + name);
            QFile(bin + u"/"_s + name)
                .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner);
        }
        // Writes the config files that mark both agents as connected; the not-connected test
        // removes them.
        connectAgents(true);
        connect = std::make_unique<AgentConnect>(home);
        // Clearing searchFolders and the inherited config-dir variable, and pointing CODEX_HOME at
        // the scratch home, keep the run's lookup inside this bench.
        connect->searchFolders = {};
        connect->environment.remove(u"CLAUDE_CONFIG_DIR"_s);
        connect->environment.insert(u"CODEX_HOME"_s, home + u"/.codex"_s);
        // Port 0 lets the system pick a free port.
        server.listen(0);
        link = std::make_unique<AgentRunLink>(server, *connect);
        agent = std::make_unique<MagicAgent>(link.get());
        // Alerts go to the fallback host, where tests read f.host.alerts and queue answers.
        agent->setFallbackHost(&f.host);
        // The fake agent finds its scenario through this variable.
        qputenv("FAKE_AGENT_SCENARIO", scenarioPath.toUtf8());
        qputenv("CODEX_HOME", (home + u"/.codex"_s).toUtf8());
        qputenv("TRIVO_API_KEY", "sk-must-not-leak");
        // Trace lines are collected in `trace` for the checks; the destructor turns this off.
        AgentEnvironment::setTraceForTesting(true, &trace);
        model = f.makeModel();
        // The state file existing means signed in; sign-in tests delete it before asking.
        QFile(statePath).open(QIODevice::WriteOnly);
    }
    ~AgentRunBench() {
        // model is declared after agent and would otherwise be destroyed first, so the agent goes
        // while the model, link and server still exist.
        agent.reset();
        AgentEnvironment::setTraceForTesting(std::nullopt);
        qunsetenv("TRIVO_API_KEY");
        f.host.active = nullptr;
    }

    // With on, writes a server entry into each agent's config file; with off, deletes both files.
    void connectAgents(bool on) {
        QFile codex(home + u"/.codex/config.toml"_s);
        QFile claude(home + u"/.claude.json"_s);
        if (!on) {
            codex.remove();
            claude.remove();
            return;
        }
        codex.open(QIODevice::WriteOnly);
        codex.write("[mcp_servers.lumo-k5]\ncommand = \"lumo-k5-mcp\"\n");
        claude.open(QIODevice::WriteOnly);
        claude.write(R"({"mcpServers":{"lumo-k5":{"type":"http"}}})");
    }

    // run drives the agent's behaviour, extra adds top-level keys such as status or login, and
    // state and log are always set. Truncate makes each call replace the previous scenario.
    void scenario(const QJsonObject &run, const QJsonObject &extra = {}) {
        QJsonObject s = extra;
        s.insert(u"run"_s, run);
        s.insert(u"state"_s, statePath);
        s.insert(u"log"_s, logPath);
        QFile file(scenarioPath);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(s).toJson());
    }

    // One JSON object per non-empty line, one per run the fake agent made; a missing file gives an
    // empty list.
    QList<QJsonObject> log() const {
        QList<QJsonObject> entries;
        QFile file(logPath);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    entries.append(QJsonDocument::fromJson(line).object());
        return entries;
    }

    // Gives false at once if ask didn't start a run (for example when not connected). Otherwise it
    // waits up to 30 s for the run to end, then keeps delivering events for 100 ms so late alerts
    // and cleanup land before the checks.
    bool runToEnd(AgentKind kind, const QString &request) {
        agent->ask(request, kind, model.get());
        if (!agent->running())
            return false;
        const bool ended = agentRunSpin([this] { return !agent->running(); }, 30000);
        agentRunSpin([] { return false; }, 100);
        return ended;
    }
};

// A single tool call adding a title at 0; a run that makes it should add one clip.
const QJsonObject agentRunTitleCall{
    {u"tool"_s, u"add_title"_s},
    {u"arguments"_s, QJsonObject{{u"text"_s, u"Hello"_s}, {u"start"_s, 0}}}};

} // namespace

TEST(AgentRunProcess, RunLandsAsOneUndoStepWithNoteAndTrace) {
    for (const AgentKind kind : {AgentKind::claude, AgentKind::chatgpt}) {
        SCOPED_TRACE(AgentModels::rawValue(kind).toStdString());
        AgentRunBench b;
        // The message has spaces around it and no final newline, and helper makes the fake leave a
        // child process in the agent's group.
        b.scenario({{u"calls"_s, QJsonArray{agentRunTitleCall}},
                    {u"message"_s, u"  Added a title.\n"_s},
                    {u"noNewline"_s, true},
                    {u"helper"_s, true}});
        const Project before = b.model->project();
        ASSERT_TRUE(b.runToEnd(kind, u"put a title on it"_s));
        ASSERT_TRUE(b.agent->note());
        // The note is trimmed: "  Added a title.\n" becomes "Added a title.".
        EXPECT_EQ(b.agent->note()->text, u"Added a title."_s) << "the last line had no newline";
        EXPECT_TRUE(b.agent->note()->changed);
        EXPECT_EQ(b.agent->note()->agent, kind);
        // The detail ends with " · " and the run's whole seconds.
        EXPECT_TRUE(QRegularExpression(u" · [0-9]+s$"_s).match(b.agent->note()->detail).hasMatch())
            << b.agent->note()->detail.toStdString();
        EXPECT_FALSE(b.agent->status());
        EXPECT_EQ(b.model->project().clips.size(), before.clips.size() + 1);
        EXPECT_TRUE(b.f.host.alerts.isEmpty());
        b.model->undo();
        // A single undo removes the title, so the run's edits were one step.
        EXPECT_EQ(b.model->project().clips.size(), before.clips.size()) << "one undo step";

        const QList<QJsonObject> log = b.log();
        ASSERT_EQ(log.size(), 1);
        const QJsonObject run = log.first();
        EXPECT_EQ(run.value(u"prompt"_s).toString().contains(u"put a title on it"_s), true);
        EXPECT_GT(run.value(u"tools"_s).toInt(), 20) << "tools/list over real MCP";
        EXPECT_EQ(run.value(u"answers"_s).toArray().first().toObject().value(u"isError"_s),
                  QJsonValue(false));
        // An empty PATH entry would mean the current folder is searched, so none may appear.
        EXPECT_TRUE(run.value(u"path"_s).toString().startsWith(b.bin + u":"_s));
        EXPECT_FALSE(run.value(u"path"_s).toString().split(u':').contains(QString()));
        EXPECT_TRUE(run.value(u"secrets"_s).toArray().isEmpty());
        // Each run works in its own run- folder, which is gone after the run.
        EXPECT_TRUE(run.value(u"cwd"_s).toString().contains(u"/Magic/run-"_s));
        const QString argv = run.value(u"argv"_s).toVariant().toStringList().join(u' ');
        if (kind == AgentKind::claude) {
            EXPECT_FALSE(argv.contains(u"draft="_s)) << "the token travels in the 0600 file";
            EXPECT_EQ(run.value(u"configMode"_s).toInt(), 0600);
            EXPECT_EQ(run.value(u"folderMode"_s).toInt(), 0700);
        }
        EXPECT_FALSE(QFileInfo::exists(run.value(u"cwd"_s).toString())) << "run folder removed";
        // The helper the agent left behind goes with its group.
        const qint64 helper = run.value(u"helper"_s).toInteger();
        // The helper is not killed here, yet it must die within 5 s of the run ending.
        EXPECT_TRUE(agentRunSpin([helper] { return !agentRunAlive(helper); }, 5000));

        const QString raw = AgentModels::rawValue(kind);
        const QString lines = b.trace.join(u'\n');
        EXPECT_TRUE(b.trace.contains(u"MAGIC AI "_s + raw + u" request \"put a title on it\""_s))
            << lines.toStdString();
        EXPECT_TRUE(b.trace.contains(u"MAGIC AI tool add_title"_s));
        EXPECT_TRUE(lines.contains(u"MAGIC AI playing "_s));
        EXPECT_TRUE(lines.contains(u"MAGIC AI finished code 0 in "_s));
        // No 32-hex draft token may appear in any trace line.
        EXPECT_FALSE(QRegularExpression(u"draft=[0-9a-f]{32}"_s).match(lines).hasMatch());
    }
}

TEST(AgentRunProcess, FailuresEndWithTheRightNoteOrAlert) {
    struct Row {
        const char *name;
        AgentKind kind;
        QJsonObject run;
        QString noteStart; // empty: no note expected
        QString alertMessage;
        QString alertInformative;
        bool changed = false;
    };
    // 1000 characters, so the alert's informative text must be exactly the first 600.
    const QString longFailure = QString(1000, u'f');
    // For exit 3 after a message, the note is the message, a blank line, then the stopped-early
    // line with the code.
    const QList<Row> rows{
        {"edits before a failure still land",
         AgentKind::claude,
         QJsonObject{{u"calls"_s, QJsonArray{agentRunTitleCall}},
                     {u"failure"_s, u"Rate limit reached"_s},
                     {u"exit"_s, 1}},
         u"Claude stopped early: Rate limit reached"_s,
         {},
         {},
         true},
        {"edits then a bare non-zero exit",
         AgentKind::chatgpt,
         QJsonObject{{u"calls"_s, QJsonArray{agentRunTitleCall}},
                     {u"message"_s, u"Partly done"_s},
                     {u"exit"_s, 3}},
         u"Partly done\n\nChatGPT stopped early (code 3)."_s,
         {},
         {},
         true},
        {"failure text is cut to 600",
         AgentKind::chatgpt,
         QJsonObject{{u"failure"_s, longFailure}, {u"exit"_s, 1}},
         {},
         u"ChatGPT couldn't make the edit"_s,
         longFailure.left(600)},
        {"exit 2 without words",
         AgentKind::claude,
         QJsonObject{{u"exit"_s, 2}},
         {},
         u"Claude couldn't make the edit"_s,
         u"It stopped (code 2)."_s},
        {"nothing changed",
         AgentKind::claude,
         QJsonObject{{u"message"_s, u""_s}},
         u"Claude didn't change anything."_s,
         {},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AgentRunBench b;
        b.scenario(row.run);
        ASSERT_TRUE(b.runToEnd(row.kind, u"go"_s));
        // Alerts can arrive after the run ends, so this waits up to 0.5 s; rows that expect none
        // just wait the full time.
        agentRunSpin([&b] { return !b.f.host.alerts.isEmpty(); }, 500);
        if (row.noteStart.isEmpty()) {
            EXPECT_FALSE(b.agent->note());
        } else {
            ASSERT_TRUE(b.agent->note());
            EXPECT_EQ(b.agent->note()->text, row.noteStart);
            EXPECT_EQ(b.agent->note()->changed, row.changed);
        }
        if (row.alertMessage.isEmpty()) {
            EXPECT_TRUE(b.f.host.alerts.isEmpty());
        } else {
            ASSERT_EQ(b.f.host.alerts.size(), 1);
            EXPECT_EQ(b.f.host.alerts[0].message, row.alertMessage);
            EXPECT_EQ(b.f.host.alerts[0].informative, row.alertInformative);
        }
    }
}

TEST(AgentRunProcess, StopsLeaveNoProcessOfTheGroup) {
    // Working: an agent that ignores SIGTERM and left a helper; the group goes by SIGKILL.
    {
        AgentRunBench b;
        b.scenario({{u"calls"_s, QJsonArray{agentRunTitleCall}},
                    {u"sleep"_s, 30},
                    {u"ignoreTerm"_s, true},
                    {u"helper"_s, true}});
        const Project before = b.model->project();
        b.agent->ask(u"work"_s, AgentKind::claude, b.model.get());
        // A log entry shows the fake agent is running.
        ASSERT_TRUE(agentRunSpin([&b] { return !b.log().isEmpty(); }));
        // The pid is also used as the group id below, so the agent process leads its own process
        // group.
        const qint64 leader = b.agent->processId();
        ASSERT_GT(leader, 0);
        EXPECT_FALSE(agentRunGroup(leader).isEmpty());
        b.agent->stop();
        ASSERT_TRUE(agentRunSpin([&b] { return !b.agent->running(); }, 8000));
        EXPECT_TRUE(agentRunGroup(leader).isEmpty());
        EXPECT_FALSE(b.agent->note());
        EXPECT_TRUE(b.f.host.alerts.isEmpty());
        // A stopped run leaves the project as it was, even though the tool call was made.
        EXPECT_EQ(b.model->project(), before);
        EXPECT_TRUE(b.trace.contains(u"MAGIC AI stopped"_s));
    }
    // Starting: the status command is stopped alone and the run ends without a word.
    {
        AgentRunBench b;
        // The run itself is empty; the status command sleeps 30 s, so the run is held before the
        // agent starts.
        b.scenario({}, {{u"status"_s, QJsonObject{{u"sleep"_s, 30}, {u"text"_s, u"x"_s}}}});
        b.agent->ask(u"x"_s, AgentKind::chatgpt, b.model.get());
        // At this point processId is the status command's pid.
        ASSERT_TRUE(agentRunSpin([&b] { return b.agent->processId() > 0; }));
        const qint64 status = b.agent->processId();
        b.agent->stop();
        ASSERT_TRUE(agentRunSpin([&b] { return !b.agent->running(); }, 8000));
        EXPECT_TRUE(agentRunSpin([status] { return !agentRunAlive(status); }, 3000));
        EXPECT_TRUE(b.f.host.alerts.isEmpty());
        // The agent itself never ran.
        EXPECT_TRUE(b.log().isEmpty());
    }
    // Signing in: the sign-in command is stopped; no alert follows.
    {
        AgentRunBench b;
        QFile::remove(b.statePath);
        b.scenario({}, {{u"login"_s, QJsonObject{{u"sleep"_s, 30}}}});
        b.agent->ask(u"x"_s, AgentKind::claude, b.model.get());
        // The status text shows the run has reached signing in.
        ASSERT_TRUE(agentRunSpin([&b] { return b.agent->status() == u"Signing in to Claude"_s; }));
        ASSERT_TRUE(agentRunSpin([&b] { return b.agent->processId() > 0; }));
        const qint64 login = b.agent->processId();
        b.agent->stop();
        ASSERT_TRUE(agentRunSpin([&b] { return !b.agent->running(); }, 8000));
        EXPECT_TRUE(agentRunSpin([login] { return !agentRunAlive(login); }, 3000));
        // The sign-in question was shown before stop, and stopping adds no second alert.
        EXPECT_EQ(b.f.host.alerts.size(), 1) << "only the sign-in question";
        EXPECT_TRUE(b.log().isEmpty());
    }
}

TEST(AgentRunProcess, TabClosedMidRunStopsTheAgent) {
    AgentRunBench b;
    b.scenario({{u"calls"_s, QJsonArray{agentRunTitleCall}}, {u"sleep"_s, 30}});
    b.agent->ask(u"x"_s, AgentKind::chatgpt, b.model.get());
    ASSERT_TRUE(agentRunSpin([&b] { return !b.log().isEmpty(); }));
    const qint64 leader = b.agent->processId();
    // Clearing the active tab and destroying the model close the tab while the run is working.
    b.f.host.active = nullptr;
    b.model.reset();
    ASSERT_TRUE(agentRunSpin([&b] { return !b.agent->running() && b.agent->note(); }, 8000));
    EXPECT_EQ(b.agent->note()->text,
              u"ChatGPT stopped: its project was closed, so nothing was changed."_s);
    EXPECT_FALSE(b.agent->note()->changed);
    // The stop takes the whole process group.
    EXPECT_TRUE(agentRunGroup(leader).isEmpty());
}

TEST(AgentRunProcess, SignInPathsAndOneReSignInPerRequest) {
    // Not signed in: the person agrees, the sign-in ends when its command exits although a
    // "browser" still holds the pipe, and the run goes on.
    {
        AgentRunBench b;
        QFile::remove(b.statePath);
        // holdPipe leaves a process holding the login command's output open; the sign-in must
        // still end when the command exits, well inside 20 s.
        b.scenario({{u"message"_s, u"Hi"_s}},
                   {{u"login"_s, QJsonObject{{u"holdPipe"_s, true}, {u"output"_s, u"ok"_s}}}});
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(b.runToEnd(AgentKind::chatgpt, u"x"_s));
        EXPECT_LT(clock.elapsed(), 20000);
        ASSERT_EQ(b.f.host.alerts.size(), 1);
        EXPECT_EQ(b.f.host.alerts[0].message, u"Sign in to ChatGPT"_s);
        ASSERT_TRUE(b.agent->note());
        EXPECT_EQ(b.agent->note()->text, u"Hi"_s);
        ASSERT_FALSE(b.log().isEmpty());
        ::kill(pid_t(b.log().first().value(u"holder"_s).toInteger()), SIGKILL);
    }
    // Cancel: the run ends with nothing more.
    {
        AgentRunBench b;
        QFile::remove(b.statePath);
        b.scenario({});
        // Queues the answer the host gives to the sign-in alert.
        b.f.host.alertAnswers = {1001};
        b.agent->ask(u"x"_s, AgentKind::claude, b.model.get());
        ASSERT_TRUE(agentRunSpin([&b] { return !b.agent->running(); }));
        EXPECT_EQ(b.f.host.alerts.size(), 1);
        EXPECT_FALSE(b.agent->note());
    }
    // A sign-in that does not take: the not-signed-in alert.
    {
        AgentRunBench b;
        QFile::remove(b.statePath);
        b.scenario({}, {{u"login"_s, QJsonObject{{u"signsIn"_s, false}}}});
        b.agent->ask(u"x"_s, AgentKind::claude, b.model.get());
        // The first alert asks to sign in and the second reports that signing in failed.
        ASSERT_TRUE(agentRunSpin([&b] { return b.f.host.alerts.size() == 2; }));
        EXPECT_EQ(b.f.host.alerts[1].message, u"Claude isn't signed in"_s);
        EXPECT_EQ(b.f.host.alerts[1].informative, u"Signing in didn't finish."_s);
    }
    // Signed out mid-run, twice: one new sign-in and one more try, then the failure alert.
    {
        AgentRunBench b;
        // signedOut makes every run report that it was signed out.
        b.scenario({{u"signedOut"_s, true}});
        ASSERT_TRUE(b.runToEnd(AgentKind::claude, u"again please"_s));
        ASSERT_TRUE(agentRunSpin([&b] { return b.f.host.alerts.size() == 2; }));
        // The extra 300 ms shows that no third alert follows.
        agentRunSpin([] { return false; }, 300);
        ASSERT_EQ(b.f.host.alerts.size(), 2);
        EXPECT_EQ(b.f.host.alerts[0].message, u"Sign in to Claude again"_s);
        EXPECT_EQ(b.f.host.alerts[1].message, u"Claude couldn't make the edit"_s);
        EXPECT_EQ(b.log().size(), 2) << "the request was asked once more";
        // The retry sends the same prompt again.
        EXPECT_EQ(b.log()[1].value(u"prompt"_s), b.log()[0].value(u"prompt"_s));
    }
}

TEST(AgentRunProcess, NotConnectedAndTimeLimit) {
    {
        AgentRunBench b;
        b.connectAgents(false);
        b.agent->ask(u"x"_s, AgentKind::chatgpt, b.model.get());
        EXPECT_FALSE(b.agent->running());
        EXPECT_FALSE(b.agent->status());
        // The trace names the agent by its raw value.
        EXPECT_TRUE(b.trace.contains(u"MAGIC AI chatgpt isn't connected"_s));
    }
    {
        AgentRunBench b;
        // A 500 ms limit cuts off the 30 s sleep and ends the run with the time-limit alert.
        b.agent->setRunLimitMs(500);
        b.scenario({{u"sleep"_s, 30}, {u"helper"_s, true}});
        ASSERT_TRUE(b.runToEnd(AgentKind::claude, u"x"_s));
        ASSERT_TRUE(agentRunSpin([&b] { return !b.f.host.alerts.isEmpty(); }, 5000));
        EXPECT_EQ(b.f.host.alerts[0].message, u"Claude couldn't make the edit"_s);
        EXPECT_EQ(b.f.host.alerts[0].informative, u"It ran for 30 minutes and was stopped."_s);
    }
}
