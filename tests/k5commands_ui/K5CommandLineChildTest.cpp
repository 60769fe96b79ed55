// `lumo-k5 k5 ...` as a real child: help, refusals, the request cap, forwarding to an editor
// (a server in this test process, on a port of its own, published in the runtime folder),
// standard error that stays empty, and the agents a run starts ending with it (a kill, a
// signal).
#include "../k5commands/K5CommandsFixtures.h"

#include "../k5/K5ReferenceFixtures.h"
#include "../mcp/McpFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/commands/K5CommandLine.h"
#include "mcp/EditorAddress.h"
#include "mcp/EditorClient.h"
#include "mcp/MCPGenerationTools.h"
#include "mcp/MCPServer.h"
#include "model/JsonText.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ChildRun {
    int status = -1;
    QByteArray out, err;
};

// Runs the program with `words` after "k5" and `input` on standard input, turning this
// process's event loop meanwhile (the editor it may call lives here).
ChildRun runK5(const QStringList &words, const QByteArray &input, const QString &runtime) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(LUMO_PROGRAM), QStringList{u"k5"_s} + words);
    ChildRun run;
    if (!child.waitForStarted(30000))
        return run;
    child.write(input);
    child.closeWriteChannel();
    mcpSpinUntil([&] { return child.state() == QProcess::NotRunning; }, 120000);
    child.waitForFinished(1000);
    run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    return run;
}

QString errorOf(const ChildRun &run) {
    return QJsonDocument::fromJson(run.out).object().value("error"_L1).toString();
}

// Points this process's runtime folder at a temporary one for a test.
struct RuntimeFolder {
    QTemporaryDir dir;
    QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8()); }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", old); }
};

void installGenerationTools() {
    MCPTools::installGenerationTools(
        {&K5Commands::catalogue, &K5Commands::serveCall, &K5Commands::serveCallUntilClosed});
}

} // namespace

TEST(K5CommandLineChild, HelpPrintsTheCatalogueAndRefusesOtherWords) {
    QTemporaryDir runtime;
    for (const QStringList &words :
         {QStringList{}, QStringList{u"--help"_s}, QStringList{u"help"_s}}) {
        const ChildRun run = runK5(words, {}, runtime.path());
        SCOPED_TRACE(words.join(u' ').toStdString());
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith("]\n"));
        EXPECT_TRUE(run.out.contains("\n    ")) << "pretty";
        const QJsonArray listed = QJsonDocument::fromJson(run.out).array();
        EXPECT_EQ(listed, K5Commands::catalogue());
        EXPECT_EQ(listed.size(), 21);
    }
    for (const QStringList &words :
         {QStringList{u"--help"_s, u"extra"_s}, QStringList{u"k5_project"_s}}) {
        const ChildRun run = runK5(words, "{}", runtime.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(errorOf(run), K5CommandLine::Text::unknownCommand);
        EXPECT_TRUE(run.err.isEmpty());
    }
}

TEST(K5CommandLineChild, TheRequestIsOneObjectOfAtMost64MiB) {
    QTemporaryDir runtime;
    struct Case {
        QByteArray input;
        QString message;
    };
    // What is wrong, and for text that is not JSON where: line and column (in characters).
    const Case cases[] = {
        {"[]", K5CommandLine::Text::needsObject},
        {QByteArray(K5CommandLine::maxRequestBytes + 1, ' '), K5CommandLine::Text::tooLarge},
        {"", K5CommandLine::Text::emptyInput},
        {" \n\t", K5CommandLine::Text::emptyInput},
        {"{", u"请求不是有效的 JSON：第 1 行第 2 列对象没有正确结束（缺少逗号或 }）。"_s},
        {"{\n  \"名\": 1,\n  \"b\" 2}", u"请求不是有效的 JSON：第 3 行第 7 列键后缺少冒号。"_s},
        {"{\"a\": tru}", u"请求不是有效的 JSON：第 1 行第 7 列不是合法的 JSON 值。"_s},
        {"{} {}", u"请求不是有效的 JSON：第 1 行第 4 列JSON 之后还有多余内容。"_s},
        {"{\"a\": 1 \"b\": 2}",
         u"请求不是有效的 JSON：第 1 行第 10 列对象没有正确结束（缺少逗号或 }）。"_s},
        {"{}", u"缺少 wick_path"_s},
    };
    for (const Case &c : cases) {
        const ChildRun run = runK5({u"project"_s}, c.input, runtime.path());
        SCOPED_TRACE(c.input.left(40).toStdString());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(errorOf(run), c.message);
        EXPECT_EQ(run.out, K5CommandLine::errorText(c.message) + '\n');
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }
}

TEST(K5CommandLineChild, EditingToolsReachTheEditorWhereverItListens) {
    K5CommandsTab tab;
    RuntimeFolder runtime;
    installGenerationTools();
    MCPServer server;
    server.setPublishesAddress(true);
    // A port of its own, as when 47931 was taken.
    server.start(tab.model.get(), 0);
    ASSERT_TRUE(server.listeningPort());
    ASSERT_EQ(EditorAddress::published(), QUrl(*server.listeningURL()));
    QFileInfo file(EditorAddress::filePath());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    const QJsonObject request = tab.saved({{u"shot_id"_s, json::uuidString(tab.shotA)}});
    const ChildRun run =
        runK5({u"shot_history"_s}, QJsonDocument(request).toJson(), runtime.dir.path());
    EXPECT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(run.out).object();
    EXPECT_EQ(answer[u"shot_id"_s].toString(), json::uuidString(tab.shotA));
    EXPECT_EQ(answer[u"project_id"_s].toString(), json::uuidString(tab.project));
    // Compact, keys sorted, one line.
    EXPECT_EQ(run.out, JsonText::write(answer, JsonText::Layout::compact) + '\n');

    server.stop();
    EXPECT_FALSE(QFileInfo::exists(EditorAddress::filePath())) << "withdrawn when it stops";
}

TEST(K5CommandLineChild, WithoutAnEditorTheForwardingSentenceComes) {
    // The published address names a port nobody listens on any more, so an editor another test
    // starts on 47931 meanwhile is not asked.
    RuntimeFolder runtime;
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed = probe.serverPort();
    }
    ASSERT_TRUE(EditorAddress::publish(QUrl(u"http://127.0.0.1:%1/mcp"_s.arg(closed))));
    const ChildRun run = runK5({u"edit_shot"_s}, "{}", runtime.dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(errorOf(run), u"没有可用的本机编辑会话，请打开目标工程并启用 Agent。"_s);
    EXPECT_TRUE(run.err.isEmpty());
}

namespace {

bool k5cProcessAlive(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// `lumo-k5 k5 plan` with the fake agent as "codex-acp" on PATH, in temporary and Codex folders
// of the test's own; the agent notes its pid and its child's in a file.
struct AgentPlanRun {
    K5CommandsTab tab;
    QTemporaryDir dir;
    QString pids, config, log;
    QProcess child;

    explicit AgentPlanRun(const QString &agentOptions = {}) {
        log = dir.filePath(u"agent.log"_s);
        pids = dir.filePath(u"pids"_s);
        QDir().mkpath(dir.filePath(u"bin"_s));
        QDir().mkpath(dir.filePath(u"tmp"_s));
        QDir().mkpath(dir.filePath(u"codex"_s));
        config = dir.filePath(u"codex/config.toml"_s);
        const QString tool = dir.filePath(u"bin/codex-acp"_s);
        QFile script(tool);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write((u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                      QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py") + u"' --pids '"_s +
                      pids + u"' --trust-config '"_s + config + u"' --log '"_s + log + u"' "_s +
                      agentOptions + u" \"$@\"\n"_s)
                         .toUtf8());
        script.close();
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void start(const QStringList &words, const QJsonObject &request) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"TMPDIR"_s, dir.filePath(u"tmp"_s));
        environment.insert(u"CODEX_HOME"_s, dir.filePath(u"codex"_s));
        environment.insert(u"PATH"_s, dir.filePath(u"bin"_s) + u":/usr/bin:/bin"_s);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(LUMO_PROGRAM), QStringList{u"k5"_s} + words);
        ASSERT_TRUE(child.waitForStarted(30000));
        child.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
        child.closeWriteChannel();
    }
    QJsonObject hangingPlan() const {
        return tab.saved({{u"brief"_s, u"#hang #spawn"_s},
                          {u"director"_s, u"codex"_s},
                          {u"share_with_agent"_s, true}});
    }
    // The agent's pid and its child's, once both are up.
    QList<qint64> agentProcesses() {
        QList<qint64> found;
        mcpSpinUntil(
            [&] {
                found.clear();
                QFile file(pids);
                if (file.open(QIODevice::ReadOnly))
                    for (const QByteArray &line : file.readAll().split('\n'))
                        if (line.toLongLong() > 0)
                            found.append(line.toLongLong());
                return found.size() >= 2;
            },
            120000);
        return found;
    }
    QStringList scratchFolders() const {
        return QDir(dir.filePath(u"tmp"_s)).entryList({u"lumo-k5-acp-*"_s}, QDir::Dirs);
    }
    bool allGone(const QList<qint64> &processes) {
        return mcpSpinUntil(
            [&] { return std::none_of(processes.begin(), processes.end(), k5cProcessAlive); },
            60000);
    }
};

} // namespace

// lumo-k5 killed outright: the agent it started and the agent's own child end with it, and the
// next run sweeps the folder and the trust entry they left.
TEST(K5CommandLineChild, AKilledRunTakesItsAgentAndTheAgentsChildAlong) {
    AgentPlanRun run;
    run.start({u"plan"_s}, run.hangingPlan());
    const QList<qint64> processes = run.agentProcesses();
    ASSERT_EQ(processes.size(), 2) << "the agent never started its child";
    ASSERT_EQ(run.scratchFolders().size(), 1);
    const QString stale = run.scratchFolders().first();
    ::kill(pid_t(run.child.processId()), SIGKILL);
    ASSERT_TRUE(run.child.waitForFinished(30000));
    EXPECT_TRUE(run.allGone(processes)) << "the agent or its child outlived lumo-k5";

    // The next run of the program, with an agent that answers.
    QFile::remove(run.pids);
    QProcess &next = run.child;
    run.start({u"director_options"_s}, {{u"director"_s, u"codex"_s}});
    ASSERT_TRUE(mcpSpinUntil([&] { return next.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardOutput().toStdString();
    EXPECT_TRUE(run.scratchFolders().isEmpty()) << "swept: " << stale.toStdString();
    QFile config(run.config);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_FALSE(config.readAll().contains(stale.toUtf8())) << "its trust entry stays";
}

// A signal during a tool: the agent and its child stop, the folder goes, and the one answer is
// the cancellation, with the status of the signal.
TEST(K5CommandLineChild, ASignalCancelsTheToolAndItsChildren) {
    AgentPlanRun run;
    run.start({u"plan"_s}, run.hangingPlan());
    const QList<qint64> processes = run.agentProcesses();
    ASSERT_EQ(processes.size(), 2) << "the agent never started its child";
    ::kill(pid_t(run.child.processId()), SIGTERM);
    ASSERT_TRUE(mcpSpinUntil([&] { return run.child.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(run.child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.child.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(run.child.readAllStandardOutput(),
              K5CommandLine::errorText(u"操作已取消。"_s) + '\n');
    EXPECT_TRUE(run.child.readAllStandardError().isEmpty());
    EXPECT_TRUE(run.allGone(processes));
    EXPECT_TRUE(run.scratchFolders().isEmpty());
}

// A turn the agent fails: the answer names the agent's reason, and by the time the program has
// ended the agent's folder is gone (its removal runs on a thread the exit waits for). Several
// runs, as the exit raced that thread.
TEST(K5CommandLineChild, AFailedTurnLeavesNoFolderAtExit) {
    AgentPlanRun run;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        run.start({u"plan"_s}, run.tab.saved({{u"brief"_s, u"#error=-32603 "_s},
                                              {u"director"_s, u"codex"_s},
                                              {u"share_with_agent"_s, true}}));
        ASSERT_TRUE(
            mcpSpinUntil([&] { return run.child.state() == QProcess::NotRunning; }, 120000));
        const QByteArray out = run.child.readAllStandardOutput();
        EXPECT_EQ(run.child.exitCode(), 1);
        EXPECT_TRUE(out.contains("stream disconnected")) << out.toStdString();
        EXPECT_EQ(run.scratchFolders(), QStringList()) << "left at exit";
    }
}

// An agent whose permission mode is an option called "Model sandbox": `k5 director_options`
// lists none of it, and `k5 plan` asking for full access is refused before anything is sent.
TEST(K5CommandLineChild, APermissionModeIsNeitherListedNorSet) {
    AgentPlanRun run(u"--sandbox-option"_s);
    run.start({u"director_options"_s}, {{u"director"_s, u"codex"_s}});
    ASSERT_TRUE(mcpSpinUntil([&] { return run.child.state() == QProcess::NotRunning; }, 120000));
    const QByteArray listed = run.child.readAllStandardOutput();
    ASSERT_EQ(run.child.exitCode(), 0) << listed.toStdString();
    const QJsonArray options =
        QJsonDocument::fromJson(listed).object().value("options"_L1).toArray();
    ASSERT_EQ(options.size(), 1) << listed.toStdString();
    EXPECT_EQ(options[0].toObject().value("id"_L1).toString(), u"model"_s);
    EXPECT_FALSE(listed.contains("full-access")) << listed.toStdString();

    for (const auto &[option, value] :
         {std::pair{"sandbox", "full-access"}, std::pair{"model_mode", "full-access"},
          std::pair{"model", "full-access"}}) {
        QFile::remove(run.log);
        QJsonObject request = run.tab.saved(
            {{u"brief"_s, u"一段"_s}, {u"director"_s, u"codex"_s}, {u"share_with_agent"_s, true}});
        request.insert(u"config"_s,
                       QJsonObject{{QString::fromLatin1(option), QString::fromLatin1(value)}});
        run.start({u"plan"_s}, request);
        ASSERT_TRUE(
            mcpSpinUntil([&] { return run.child.state() == QProcess::NotRunning; }, 120000));
        const QByteArray out = run.child.readAllStandardOutput();
        EXPECT_EQ(run.child.exitCode(), 1) << option << ": " << out.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(out).object().value("error"_L1).toString(),
                  u"ACP 未提供该配置值。"_s)
            << option;
        QFile sent(run.log);
        EXPECT_TRUE(sent.open(QIODevice::ReadOnly));
        EXPECT_FALSE(sent.readAll().contains("set_config_option")) << option;
    }
}

// `k5 reference` killed outright while it writes its handbook leaves its staging folder beside
// the destination; the next run there removes it, but not the folder of a run still at work
// (a lock another process holds).
TEST(K5CommandLineChild, AKilledReferenceRunsFolderIsSweptByTheNext) {
    QTemporaryDir dir;
    const QString video = k5FourShots();
    ASSERT_FALSE(video.isEmpty());
    const auto staged = [&] {
        return QDir(dir.path()).entryList({u".lumo-k5-book-*"_s}, QDir::Dirs | QDir::Hidden);
    };
    const auto request = [&](const QString &out) {
        return QJsonDocument(QJsonObject{{u"video_path"_s, video},
                                         {u"output_directory"_s, dir.filePath(out)},
                                         {u"analysis"_s, u"native"_s}})
            .toJson(QJsonDocument::Compact);
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
    // Killed once its folder is there; a run quicker than the look is tried again.
    bool caught = false;
    for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(QStringLiteral(LUMO_PROGRAM), {u"k5"_s, u"reference"_s});
        ASSERT_TRUE(first.waitForStarted(30000));
        first.write(request(u"first-%1"_s.arg(attempt)));
        first.closeWriteChannel();
        mcpSpinUntil(
            [&] {
                caught = !staged().isEmpty();
                return caught || first.state() == QProcess::NotRunning;
            },
            120000);
        if (caught)
            ::kill(pid_t(first.processId()), SIGKILL);
        first.waitForFinished(30000);
    }
    ASSERT_TRUE(caught) << "no run was caught while it wrote";
    const QString dead = staged().first();

    // A run still at work: its folder is held.
    const QString live = dir.filePath(u".lumo-k5-book-live"_s);
    ASSERT_TRUE(QDir().mkpath(live + u"/frames"_s));
    QProcess holder;
    holder.start(u"/usr/bin/python3"_s, {u"-c"_s,
                                         u"import fcntl, os, sys, time\n"
                                         u"fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                         u"fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                         u"print('held', flush=True)\n"
                                         u"time.sleep(600)\n"_s,
                                         live});
    ASSERT_TRUE(holder.waitForReadyRead(30000));

    QProcess next;
    next.setProcessEnvironment(environment);
    next.start(QStringLiteral(LUMO_PROGRAM), {u"k5"_s, u"reference"_s});
    ASSERT_TRUE(next.waitForStarted(30000));
    next.write(request(u"next"_s));
    next.closeWriteChannel();
    ASSERT_TRUE(mcpSpinUntil([&] { return next.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardOutput().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"next/VIDEO.md"_s)));
    EXPECT_EQ(staged(), QStringList{u".lumo-k5-book-live"_s})
        << "the dead run's " << dead.toStdString() << " stays, or the live one went";
    holder.kill();
    holder.waitForFinished(30000);
}
