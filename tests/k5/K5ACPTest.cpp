// The ACP client against tests/k5/fake_acp_agent.py, a real child process speaking ACP v1:
// the session, the option filter, the prompt turn's replies and failures, the agent's own
// requests, and that no process of the agent's group outlives the client.
#include "ACPAgentLog.h"
#include "K5Wait.h"

#include "k5/acp/K5ACPReport.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/acp/K5AnalysisProvider.h"
#include "k5/acp/K5CodexTrust.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Live (not zombie) processes whose process group is `group`, read from /proc here rather
// than through the client's own helper.
QList<int> groupMembers(qint64 group) {
    // /proc holds one folder per process, named by its pid, next to other folders. Names that are
    // not positive numbers are skipped.
    QList<int> members;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name in stat sits in parentheses and may itself contain spaces or ')'. So
        // the fields are read from two characters past the last ')': fields[0] is the state and
        // fields[2] the process group. For example "123 (a b) S 1 123 ..." gives S, 1, 123.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A zombie (state Z) has exited but is not yet reaped, so it does not count as a live
        // member.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            members.append(entry.toInt());
    }
    return members;
}

// A process is alive while its stat file can be opened and its state is not Z. An exited, reaped
// process has no stat file and counts as dead.
bool processAlive(int pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The single byte two characters past the last ')' is the state letter.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// Each test gets its own temporary folder (the agents' scratch folders land there) and an
// environment put back afterwards.
class ACPTest : public ::testing::Test {
  protected:
    // The folder is removed with the test, taking the log, the tmp folder and anything left in
    // them along with it.
    QTemporaryDir dir;
    QString log;
    QByteArray savedTmp;

    void SetUp() override {
        log = dir.filePath(u"agent.log"_s);
        QDir().mkpath(dir.filePath(u"tmp"_s));
        // TMPDIR is pointed at the tmp folder, which is where scratchFolders() looks for the
        // agents' lumo-k5-acp- folders.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.filePath(u"tmp"_s)));
    }
    void TearDown() override {
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    // The interpreter itself: a wrapper script (pyenv's shim) would add variables of its own.
    static QString python() {
        // If the system interpreter is missing, the first python3 on PATH is used instead.
        const QString system = u"/usr/bin/python3"_s;
        return QFileInfo(system).isExecutable() ? system
                                                : QStandardPaths::findExecutable(u"python3"_s);
    }
    static QString fake() { return QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py"); }

    // Launches the fake agent with --log pointed at this test's log, followed by any extra
    // switches. timeout is the request limit in seconds handed to launch: 30 unless a test gives
    // another.
    std::shared_ptr<K5AnalysisACP> start(const QStringList &extra = {}, double timeout = 30) {
        K5Result<std::shared_ptr<K5AnalysisACP>> launched =
            K5AnalysisACP::launch(python(), QStringList{fake(), u"--log"_s, log} + extra, timeout);
        EXPECT_TRUE(launched.ok()) << launched.message().toStdString();
        return launched.ok() ? launched.value() : nullptr;
    }

    // Every message the agent received, oldest first.
    QList<QJsonObject> received() const { return acpAgentLog(log); }
    QStringList receivedMethods() const { return acpAgentMethods(log); }
    // The scratch folders still on disk, found by their name prefix in the test's tmp folder.
    QStringList scratchFolders() const {
        return QDir(dir.filePath(u"tmp"_s)).entryList({u"lumo-k5-acp-*"_s}, QDir::Dirs);
    }
};

// Releases the client and waits for the stop and clean-up it hands to a thread of its own.
void release(std::shared_ptr<K5AnalysisACP> &agent) {
    // Dropping the last reference starts the client's stop. awaitStopped then waits up to 120 s
    // for the stop and clean-up to finish.
    agent.reset();
    EXPECT_TRUE(K5AnalysisACP::awaitStopped(120000)) << "the agent's clean-up never ended";
}

// The ids of the offered options in order, compared as one list.
QStringList optionIDs(const K5ACPReady &ready) {
    QStringList ids;
    for (const K5ACPOption &option : ready.options)
        ids.append(option.id);
    return ids;
}

} // namespace

TEST_F(ACPTest, ConnectOpensASessionInAPrivateFolderAndKeepsOnlyModelAndThinking) {
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent);
    const QFileInfo scratch(agent->scratch());
    EXPECT_TRUE(scratch.fileName().startsWith(u"lumo-k5-acp-"_s));
    // Everything after the 12-character prefix "lumo-k5-acp-" must already be upper case.
    EXPECT_EQ(scratch.fileName().mid(12), scratch.fileName().mid(12).toUpper());
    // QFile keeps the owner, user, group and other bits in separate hex digits, and masking with
    // 0x7777 keeps all four. The expected value means only the owner may read, write or enter the
    // folder.
    EXPECT_EQ(int(scratch.permissions() & 0x7777),
              int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                  QFile::WriteUser | QFile::ExeUser));

    K5Result<K5ACPReady> ready = k5Wait(agent->connect());
    ASSERT_TRUE(ready.ok()) << ready.message().toStdString();
    EXPECT_TRUE(ready.value().supportsImage);
    EXPECT_EQ(optionIDs(ready.value()), (QStringList{u"model"_s, u"thought_level"_s}));
    const K5ACPOption &model = ready.value().options[0];
    EXPECT_EQ(model.current, u"small"_s);
    EXPECT_EQ(model.choices, (QList<K5ACPOption::Choice>{{u"small"_s, u"Small"_s},
                                                         {u"large"_s, u"Large"_s},
                                                         {u"Large-X"_s, u"Large X"_s}}));

    const QList<QJsonObject> sent = received();
    // Connecting sends exactly two requests: initialize with id 1, then the session request with
    // id 2.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].value("id"_L1).toInt(), 1);
    EXPECT_EQ(sent[0].value("method"_L1).toString(), u"initialize"_s);
    const QJsonObject hello = sent[0].value("params"_L1).toObject();
    EXPECT_EQ(hello.value("protocolVersion"_L1), QJsonValue(1));
    // The client declares an empty capabilities object, so it offers nothing for the agent to call
    // back on.
    EXPECT_EQ(hello.value("clientCapabilities"_L1), QJsonValue(QJsonObject()));
    EXPECT_EQ(hello.value("clientInfo"_L1).toObject().value("name"_L1).toString(), u"lumo-k5"_s);
    EXPECT_EQ(sent[1].value("id"_L1).toInt(), 2);
    // The session is opened in the scratch folder and given no MCP servers.
    EXPECT_EQ(sent[1].value("params"_L1).toObject().value("cwd"_L1).toString(), agent->scratch());
    EXPECT_EQ(sent[1].value("params"_L1).toObject().value("mcpServers"_L1),
              QJsonValue(QJsonArray()));

    const qint64 group = agent->processGroup();
    EXPECT_FALSE(groupMembers(group).isEmpty());
    const QString folder = agent->scratch();
    // After release, no live member of the group remains and the scratch folder is gone.
    release(agent);
    EXPECT_TRUE(groupMembers(group).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(ACPTest, AgentSeesOnlyTheListedEnvironmentAndWorksInItsFolder) {
    // This variable is not on the client's list. It is set in the test's own environment before
    // the launch, so only the client's filter can keep it from the agent.
    qputenv("LUMO_ACP_TEST_SECRET", "do-not-pass");
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
    K5Result<QString> text = k5Wait(agent->ask(u"#env"_s));
    // The variable is removed straight after the turn, so it cannot reach later tests.
    qunsetenv("LUMO_ACP_TEST_SECRET");
    ASSERT_TRUE(text.ok()) << text.message().toStdString();
    // The fake's reply holds " env=", then a comma-separated list of names, then " cwd=" and a
    // path. For example "x env=A,TMPDIR cwd=/t" splits into "A,TMPDIR" and "/t".
    const QString env = text.value().section(u" env="_s, 1).section(u" cwd="_s, 0, 0);
    const QString cwd = text.value().section(u" cwd="_s, 1);
    // Every name the agent sees must be on the client's list, so the test variable cannot be among
    // them.
    for (const QString &name : env.split(u','))
        EXPECT_TRUE(K5AnalysisACP::environmentNames().contains(name)) << name.toStdString();
    // TMPDIR must pass through, so that the agent's own temporary files also land in the test's
    // folder.
    EXPECT_TRUE(env.split(u',').contains(u"TMPDIR"_s));
    // Canonical paths still match when one of them goes through a symbolic link.
    EXPECT_EQ(QFileInfo(cwd).canonicalFilePath(), QFileInfo(agent->scratch()).canonicalFilePath());
}

TEST_F(ACPTest, OnlyOfferedValuesOfOfferedOptionsAreSentAndTheAgentMustConfirm) {
    struct Row {
        QString option, value;
    };
    // The agent's permission mode, a value it does not list, and filtered options are all
    // refused before anything is sent, and the refusal ends the agent.
    for (const Row &row : {Row{u"mode"_s, u"full-access"_s}, Row{u"model"_s, u"huge"_s},
                           Row{u"temperature"_s, u"0.5"_s}, Row{u"think_aloud"_s, u"true"_s}}) {
        // Each row gets a fresh log, so its method check sees only this agent's messages.
        QFile::remove(log);
        std::shared_ptr<K5AnalysisACP> agent = start();
        ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
        K5Result<K5ACPReady> set = k5Wait(agent->setConfigOption(row.option, row.value));
        EXPECT_EQ(set.message(), u"ACP 未提供该配置值。"_s) << row.option.toStdString();
        EXPECT_FALSE(receivedMethods().contains(u"session/set_config_option"_s));
        // A refused change also ends the agent, so no member of its group is left.
        EXPECT_TRUE(groupMembers(agent->processGroup()).isEmpty());
    }

    QFile::remove(log);
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
    K5Result<K5ACPReady> set = k5Wait(agent->setConfigOption(u"model"_s, u"Large-X"_s));
    ASSERT_TRUE(set.ok()) << set.message().toStdString();
    EXPECT_EQ(set.value().options[0].current, u"Large-X"_s);
    const QJsonObject params = received().last().value("params"_L1).toObject();
    // Id 3 follows initialize (1) and the session (2), so the change is the first request after
    // connecting.
    EXPECT_EQ(received().last().value("id"_L1).toInt(), 3);
    EXPECT_EQ(params.value("configId"_L1).toString(), u"model"_s);
    EXPECT_EQ(params.value("value"_L1).toString(), u"Large-X"_s);
    // The change must name the session that connect opened.
    EXPECT_FALSE(params.value("sessionId"_L1).toString().isEmpty());

    // With --ignore-set the agent does not confirm the change. The client then fails with its own
    // message instead of taking the change as made.
    std::shared_ptr<K5AnalysisACP> deaf = start({u"--ignore-set"_s});
    ASSERT_TRUE(deaf && k5Wait(deaf->connect()).ok());
    EXPECT_EQ(k5Wait(deaf->setConfigOption(u"thought_level"_s, u"high"_s)).message(),
              u"ACP 未确认所选配置。"_s);
}

TEST_F(ACPTest, HandshakeFailuresAreNamed) {
    struct Row {
        QStringList arguments;
        QString message;
    };
    // The rows are a protocol version other than 1, a version that is not a number, an agent that
    // opens no session, and an agent that asks for login. Each has its own message.
    for (const Row &row : {Row{{u"--protocol"_s, u"2"_s}, u"客户端未协商 ACP v1。"_s},
                           Row{{u"--protocol"_s, u"string"_s}, u"客户端未协商 ACP v1。"_s},
                           Row{{u"--no-session"_s}, u"ACP 未建立会话。"_s},
                           Row{{u"--login"_s}, K5AnalysisACP::loginRequiredMessage}}) {
        std::shared_ptr<K5AnalysisACP> agent = start(row.arguments);
        ASSERT_TRUE(agent);
        K5Result<K5ACPReady> ready = k5Wait(agent->connect());
        EXPECT_EQ(ready.message(), row.message) << row.arguments.join(u' ').toStdString();
        // A failed handshake also ends the agent, leaving no member of its group.
        EXPECT_TRUE(groupMembers(agent->processGroup()).isEmpty());
    }
    std::shared_ptr<K5AnalysisACP> login = start({u"--login"_s});
    K5Result<K5ACPReady> refused = k5Wait(login->connect());
    // The login case can also be recognised from the error itself, not only from its wording.
    EXPECT_TRUE(K5AnalysisACP::isLoginRequired(refused.error()));

    // An agent that offers neither image input nor options still connects, and it answers plain
    // prompts.
    std::shared_ptr<K5AnalysisACP> blind = start({u"--no-image"_s, u"--no-options"_s});
    K5Result<K5ACPReady> ready = k5Wait(blind->connect());
    ASSERT_TRUE(ready.ok());
    EXPECT_FALSE(ready.value().supportsImage);
    EXPECT_TRUE(ready.value().options.isEmpty());
    EXPECT_EQ(k5Wait(blind->ask(u"still answers"_s)).value(), u"reply: still answers"_s);
}

TEST_F(ACPTest, PromptTurnsAnswerOrFailWithTheirOwnMessages) {
    struct Row {
        QString prompt;
        QString expected; // the reply text, or the failure's message
        bool fails = true;
        bool platform = false; // the JSON reader's own words: only checked to be there
    };
    // The one message shared by every turn that ends without a complete reply.
    const QString unfinished = u"ACP 未返回完整的创作结果。"_s;
    // The prompts steer the fake. #padded shows the reply is passed on untrimmed. #refusal,
    // #stop=max_tokens and #blank all end without a full reply. #garbage and #empty-line put
    // non-protocol text on standard output, which the message quotes, with an empty line shown by
    // a placeholder. #error=none has no code and reads as 0. #big and #huge-line go past the
    // client's limits for a whole report and for a single message.
    const QList<Row> rows{
        {u"hello"_s, u"reply: hello"_s, false},
        {u"#split"_s, u"reply: #split"_s, false},
        {u"#pair"_s, u"reply: #pair"_s, false},
        {u"#foreign"_s, u"reply: #foreign"_s, false},
        {u"#padded"_s, u"\n  reply: #padded \t\n"_s, false},
        {u"#refusal"_s, unfinished},
        {u"#stop=max_tokens"_s, unfinished},
        {u"#blank"_s, unfinished},
        {u"#garbage"_s,
         u"ACP 标准输出含无效的协议消息。Agent 输出了非协议内容：「this is not json」"_s},
        {u"#empty-line"_s, u"ACP 标准输出含无效的协议消息。Agent 输出了非协议内容：（空行）"_s},
        // The agent's own reason follows, its control characters gone.
        {u"#error=-32603"_s,
         u"ACP 拒绝了 session/prompt（-32603）。请核对客户端登录和模型权限。Agent 返回：stream "
         u"disconnected before completion"_s},
        {u"#error=none"_s, u"ACP 拒绝了 session/prompt（0）。请核对客户端登录和模型权限。Agent "
                           u"返回：stream disconnected before completion"_s},
        {u"#error=-32000"_s, K5AnalysisACP::loginRequiredMessage},
        {u"#big"_s, u"ACP 报告过大。"_s},
        {u"#huge-line"_s, u"ACP 单条消息过大。"_s},
    };
    for (const Row &row : rows) {
        std::shared_ptr<K5AnalysisACP> agent = start();
        ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
        // The group is read before the turn, because a failed turn may already have ended the
        // agent.
        const qint64 group = agent->processGroup();
        K5Result<QString> answer = k5Wait(agent->ask(row.prompt));
        const std::string name = row.prompt.toStdString();
        EXPECT_EQ(answer.ok(), !row.fails) << name << ": " << answer.message().toStdString();
        if (!row.fails) {
            EXPECT_EQ(answer.value(), row.expected) << name;
        } else if (row.platform) {
            EXPECT_TRUE(answer.error().platform() && !answer.message().isEmpty()) << name;
        } else {
            EXPECT_EQ(answer.message(), row.expected) << name;
        }
        if (row.fails) {
            // A failed turn ends the agent on its own, before any release.
            EXPECT_TRUE(groupMembers(group).isEmpty()) << name;
        }
        release(agent);
        // After release the group is empty, whether the turn answered or failed.
        EXPECT_TRUE(groupMembers(group).isEmpty()) << name;
    }
}

TEST_F(ACPTest, TheAgentsOwnRequestsAreDeclined) {
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
    // This one prompt makes the fake send a permission request, a file request and a terminal
    // request. Its reply quotes the client's answer to each of them.
    K5Result<QString> asked = k5Wait(agent->ask(u"#permission #file #terminal"_s));
    ASSERT_TRUE(asked.ok()) << asked.message().toStdString();
    // The permission request's string id comes back as it was, with the outcome "cancelled".
    EXPECT_TRUE(asked.value().contains(
        uR"(permission={"id": "perm-1", "jsonrpc": "2.0", "result": {"outcome": {"outcome": "cancelled"}}})"_s))
        << asked.value().toStdString();
    // Methods the client does not support get JSON-RPC error -32601, with the agent's numeric ids
    // 77 and 78 echoed back.
    EXPECT_TRUE(asked.value().contains(
        uR"(file={"error": {"code": -32601, "message": "Client method unsupported"}, "id": 77, "jsonrpc": "2.0"})"_s))
        << asked.value().toStdString();
    EXPECT_TRUE(asked.value().contains(
        uR"(terminal={"error": {"code": -32601, "message": "Client method unsupported"}, "id": 78, "jsonrpc": "2.0"})"_s))
        << asked.value().toStdString();
}

TEST_F(ACPTest, IdsGrowAndLateChunksBelongToTheNextTurn) {
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
    // #late sends one more chunk after its turn has already been answered. The client keeps that
    // chunk and puts it in front of the next turn's text.
    EXPECT_EQ(k5Wait(agent->ask(u"#late"_s)).value(), u"reply: #late"_s);
    EXPECT_EQ(k5Wait(agent->ask(u"again"_s)).value(), u"[late]reply: again"_s);
    QList<int> ids;
    for (const QJsonObject &message : received())
        ids.append(message.value("id"_L1).toInt());
    // Ids 1 and 2 go to initialize and the session, then 3 and 4 to the two prompts. Each request
    // gets a new id and none is reused.
    EXPECT_EQ(ids, (QList<int>{1, 2, 3, 4}));
}

// A turn past its limit says it timed out, not that the agent went away.
TEST_F(ACPTest, RepliesToOtherIdsAreDroppedUntilTheDeadline) {
    // Each prompt runs with a 1 s limit. The first replies under another numeric id, the second
    // under a string id, and the third never replies. All three must end as a timeout, and the
    // agent is stopped afterwards.
    for (const QString &prompt : {u"#other-id"_s, u"#string-id"_s, u"#hang"_s}) {
        std::shared_ptr<K5AnalysisACP> agent = start({}, 1);
        ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
        EXPECT_EQ(k5Wait(agent->ask(prompt)).message(), u"ACP 等待响应超时，请重新连接。"_s)
            << prompt.toStdString();
        EXPECT_TRUE(groupMembers(agent->processGroup()).isEmpty());
    }
}

namespace {

// The turn's result, waited for in an event loop. Once `guardMs` has passed without one the
// agent is closed (so the turn ends and nothing waits on this frame) and `onItsOwn` is false.
K5Result<QString> acpTurnEnd(QCoro::Task<K5Result<QString>> &&turn, K5AnalysisACP &agent,
                             int guardMs, bool *onItsOwn) {
    std::optional<K5Result<QString>> result;
    QEventLoop loop;
    // k5WaitInto fills result and quits the loop when the turn ends. If the turn has already
    // finished here, result is set and no loop runs. onItsOwn is set before the guard can clear
    // it.
    QCoro::Task<> waiting = k5WaitInto(std::move(turn), &result, &loop);
    *onItsOwn = true;
    if (!result) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
            *onItsOwn = false;
            // Closing the agent ends the waiting turn, which fills result and quits the loop, so
            // the result read below is always set.
            agent.close();
        });
        guard.start(guardMs);
        loop.exec();
    }
    return std::move(*result);
}

} // namespace

TEST_F(ACPTest, AnAgentThatExitsOrIsClosedNeverHangsTheTurn) {
    // itself means the prompt makes the agent exit, close means the client closes it, and kill
    // means SIGKILL to the agent process.
    enum class End { itself, close, kill };
    struct Row {
        QString prompt;
        End end;
        bool heldOpen; // a child keeps the agent's output open: only its exit can tell
    };
    // For an agent that dies or is closed, either message can come, depending on whether the
    // client first sees the closed output or the exit.
    const QString closedOutput = u"ACP 已关闭标准输出。"_s, gone = u"ACP 未响应或进程已退出。"_s;
    for (const Row &row : {Row{u"#exit"_s, End::itself, false}, Row{u"#hang"_s, End::close, false},
                           Row{u"#hang"_s, End::kill, false}, Row{u"#hold"_s, End::kill, true}}) {
        const std::string name = row.prompt.toStdString() + " " + std::to_string(int(row.end));
        // A turn limit far beyond the guard below: the end must come from the exit.
        std::shared_ptr<K5AnalysisACP> agent = start({}, 3600);
        ASSERT_TRUE(agent && k5Wait(agent->connect()).ok()) << name;
        const qint64 group = agent->processGroup();
        // Agents of earlier rows wrote to the same log.
        const qsizetype prompts = receivedMethods().count(u"session/prompt"_s);
        QCoro::Task<K5Result<QString>> turn = agent->ask(row.prompt);
        if (row.end != End::itself) {
            // Ended once the agent holds the prompt (and its child is up), so the turn is the
            // one that is cut off.
            for (int i = 0; i < 3000 && (receivedMethods().count(u"session/prompt"_s) == prompts ||
                                         groupMembers(group).size() < (row.heldOpen ? 2 : 1));
                 ++i)
                QThread::msleep(10);
            if (row.end == End::close)
                agent->close();
            else
                ::kill(pid_t(group), SIGKILL); // the agent alone, not its group
        }
        bool onItsOwn = false;
        // If the turn has not ended after 60 s, the guard closes the agent and onItsOwn comes back
        // false.
        const K5Result<QString> ended = acpTurnEnd(std::move(turn), *agent, 60000, &onItsOwn);
        EXPECT_TRUE(onItsOwn) << name << ": the agent's end went unnoticed";
        ASSERT_FALSE(ended.ok()) << name;
        // While the child holds the output open, only the agent's exit can end the turn, so only
        // the exit message is allowed.
        if (row.heldOpen)
            EXPECT_EQ(ended.message(), gone) << name;
        else
            EXPECT_TRUE(ended.message() == closedOutput || ended.message() == gone)
                << name << ": " << ended.message().toStdString();
        release(agent);
        EXPECT_TRUE(groupMembers(group).isEmpty()) << name;
    }
}

// An agent that exits at start says why on standard error: the end of it comes with the
// failure, colour codes taken out. One that writes much there while it works is not held up.
TEST_F(ACPTest, TheAgentsStandardErrorExplainsItsExit) {
    const QString reason = u"Error loading config.toml: invalid type: string \"x\", expected a "
                           u"boolean in `features.web_search` at line 3"_s;
    std::shared_ptr<K5AnalysisACP> broken =
        start({u"--stderr-exit"_s, u"\x1b[31mError\x1b[0m"_s + reason.mid(5)});
    ASSERT_TRUE(broken);
    const K5Result<K5ACPReady> connected = k5Wait(broken->connect());
    ASSERT_FALSE(connected.ok());
    const QString message = connected.message();
    // The prefix depends on what the client notices first: the exit, the closed output, or a
    // failed write.
    EXPECT_TRUE(message.startsWith(u"ACP 未响应或进程已退出。Agent 的标准错误：\n"_s) ||
                message.startsWith(u"ACP 已关闭标准输出。Agent 的标准错误：\n"_s) ||
                message.startsWith(u"无法写入 ACP 消息。Agent 的标准错误：\n"_s))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(u"line 01023\n"_s + reason)) << message.toStdString();
    // Standard error is cut to its end: 4096 bytes plus room for the prefix bound the whole
    // message.
    EXPECT_LT(message.toUtf8().size(), 4096 + 200) << "only the end is kept";
    EXPECT_FALSE(message.contains(u'\x1b'));
    release(broken);

    std::shared_ptr<K5AnalysisACP> noisy = start();
    ASSERT_TRUE(noisy && k5Wait(noisy->connect()).ok());
    // #noisy writes a lot to standard error during the turn, and the turn must still answer
    // normally.
    const K5Result<QString> answer = k5Wait(noisy->ask(u"#noisy"_s));
    ASSERT_TRUE(answer.ok()) << answer.message().toStdString();
    EXPECT_EQ(answer.value(), u"reply: #noisy"_s);
    release(noisy);
}

namespace {

// Two frames sampled as the analysis does from a 2 s clip that ffmpeg makes in `folder`.
QList<K5AnalysisFrame> acpTestFrames(const QString &folder) {
    const QString path = folder + u"/acp-frames.mp4"_s;
    QProcess ffmpeg;
    // ffmpeg's own errors go to the test's standard error.
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A 2 s, 25 fps, 320x240 test pattern is encoded on one thread, and -y overwrites any file
    // already there.
    ffmpeg.start(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s,
                               u"lavfi"_s, u"-i"_s, u"testsrc2=s=320x240:r=25:d=2"_s, u"-pix_fmt"_s,
                               u"yuv420p"_s, u"-threads"_s, u"1"_s, path});
    // Any ffmpeg failure gives an empty list, which the callers' assertions on the frames then
    // catch.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0)
        return {};
    // The frames are sampled exactly as the analysis samples them. The test below expects two from
    // this 2 s clip.
    K5Result<QList<K5AnalysisFrame>> frames = k5Wait(K5AnalysisFrames::sample(path));
    return frames.ok() ? frames.value() : QList<K5AnalysisFrame>{};
}

} // namespace

TEST_F(ACPTest, AnalysisSendsEachFramesTimeAndJpegAndTheReplyBecomesAReport) {
    const QList<K5AnalysisFrame> frames = acpTestFrames(dir.path());
    ASSERT_EQ(frames.size(), 2);
    // The fake answers with the number of JPEGs it could decode and the labels it was sent.
    const QString labels = QString::asprintf("%.3f s %.3f s", frames[0].seconds, frames[1].seconds);
    const QString expected =
        u"抽帧 2 张："_s + labels + u"\n\n可复用提示词\n清晨的街道，缓慢推镜"_s;
    // Both focus prompts must give the same report text and the same reusable prompt.
    for (const QString &focus : {u"#report 人物动作"_s, u"#fenced-report 人物动作"_s}) {
        QFile::remove(log);
        std::shared_ptr<K5AnalysisACP> agent = start();
        ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
        // The third argument is consent to send the frames.
        K5Result<QString> reply = k5Wait(agent->analyze(frames, focus, true));
        ASSERT_TRUE(reply.ok()) << reply.message().toStdString();
        const K5ACPReport report(reply.value());
        EXPECT_EQ(report.text, expected) << focus.toStdString();
        EXPECT_EQ(report.prompt, u"清晨的街道，缓慢推镜"_s) << focus.toStdString();

        const QJsonObject sent = received().last();
        EXPECT_EQ(sent.value("method"_L1).toString(), u"session/prompt"_s);
        const QJsonArray items = sent.value("params"_L1).toObject().value("prompt"_L1).toArray();
        // Five items: the instruction with the focus, then a time label and a JPEG for each of the
        // two frames.
        ASSERT_EQ(items.size(), 5);
        EXPECT_EQ(items[0].toObject().value("text"_L1).toString(),
                  K5ACPAnalysis::instruction + focus);
        for (int i = 0; i < 2; ++i) {
            // Frame i's image sits at index 2 + 2i, right after its label.
            EXPECT_EQ(items[2 + 2 * i].toObject().value("mimeType"_L1).toString(), u"image/jpeg"_s);
            EXPECT_EQ(QByteArray::fromBase64(
                          items[2 + 2 * i].toObject().value("data"_L1).toString().toLatin1()),
                      frames[i].jpeg);
        }
    }
}

TEST_F(ACPTest, AnalysisWithoutConsentFramesImageInputOrASessionSendsNothing) {
    const QList<K5AnalysisFrame> frames = acpTestFrames(dir.path());
    ASSERT_FALSE(frames.isEmpty());
    struct Row {
        const char *name;
        QStringList arguments;
        bool connect;
        bool consent;
        bool withFrames;
    };
    // The four rows are no consent, no frames, an agent without image input, and an agent that was
    // never connected. Each one gets the same refusal.
    for (const Row &row :
         {Row{"no consent", {}, true, false, true}, Row{"no frames", {}, true, true, false},
          Row{"no image input", {u"--no-image"_s}, true, true, true},
          Row{"not connected", {}, false, true, true}}) {
        QFile::remove(log);
        std::shared_ptr<K5AnalysisACP> agent = start(row.arguments);
        ASSERT_TRUE(agent) << row.name;
        if (row.connect)
            ASSERT_TRUE(k5Wait(agent->connect()).ok()) << row.name;
        K5Result<QString> reply = k5Wait(agent->analyze(
            row.withFrames ? frames : QList<K5AnalysisFrame>{}, u"#report"_s, row.consent));
        EXPECT_EQ(reply.message(), K5ACPAnalysis::refusedMessage) << row.name;
        EXPECT_FALSE(receivedMethods().contains(u"session/prompt"_s)) << row.name;
        // A refused analysis also ends the agent, so no member of its group is left.
        EXPECT_TRUE(groupMembers(agent->processGroup()).isEmpty()) << row.name;
    }
}

TEST_F(ACPTest, AnOptionUpdateReplacesTheOfferButNotImageSupport) {
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
    EXPECT_EQ(agent->ready().options.first().current, u"small"_s);
    // During the turn, #option-update makes the agent send new options. The client replaces its
    // whole offer with them.
    ASSERT_TRUE(k5Wait(agent->ask(u"#option-update"_s)).ok());
    EXPECT_EQ(agent->ready().options.first().current, u"large"_s);
    EXPECT_EQ(optionIDs(agent->ready()), (QStringList{u"model"_s, u"thought_level"_s}));
    // Image support comes from the handshake, so the update leaves it unchanged.
    EXPECT_TRUE(agent->ready().supportsImage);
}

TEST_F(ACPTest, AskBeforeConnectingIsRefusedAndStopsTheAgent) {
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent);
    // Asking before connecting fails, and the agent is stopped having received nothing at all.
    EXPECT_EQ(k5Wait(agent->ask(u"hi"_s)).message(), u"请先连接所选导演 Agent。"_s);
    EXPECT_TRUE(groupMembers(agent->processGroup()).isEmpty());
    EXPECT_TRUE(received().isEmpty());
}

TEST_F(ACPTest, StoppingEndsTheWholeGroupEvenWhenItIgnoresTerminate) {
    struct Row {
        bool closeFirst; // close() on a live agent, else release it
    };
    for (const Row row : {Row{true}, Row{false}}) {
        // --ignore-term makes the agent ignore SIGTERM. #spawn starts a child in its group and
        // reports the child's pid after "child=".
        std::shared_ptr<K5AnalysisACP> agent = start({u"--ignore-term"_s});
        ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
        K5Result<QString> spawned = k5Wait(agent->ask(u"#spawn"_s));
        ASSERT_TRUE(spawned.ok()) << spawned.message().toStdString();
        const int child = spawned.value().section(u"child="_s, 1).toInt();
        const qint64 group = agent->processGroup();
        ASSERT_GT(child, 0);
        EXPECT_TRUE(processAlive(child));
        EXPECT_TRUE(groupMembers(group).contains(child));
        // Neither waits for the agent, which ignores SIGTERM: SIGKILL follows 1 s later on a
        // thread of the client's own.
        QElapsedTimer clock;
        clock.start();
        if (row.closeFirst)
            agent->close();
        else
            agent.reset();
        // If close or reset returned within 900 ms, the child must still be alive, which shows the
        // caller did not wait out the 1 s before SIGKILL. A slower return skips this check.
        if (clock.elapsed() < 900)
            EXPECT_TRUE(processAlive(child)) << row.closeFirst << ": the caller waited";
        // Once the client's own thread finishes, neither the group nor the child may be left.
        EXPECT_TRUE(K5AnalysisACP::awaitStopped(120000));
        EXPECT_TRUE(groupMembers(group).isEmpty()) << row.closeFirst;
        EXPECT_FALSE(processAlive(child)) << row.closeFirst;
    }
}

TEST_F(ACPTest, AFailedLaunchLeavesNoFolder) {
    // Launching a program that does not exist must fail with a message.
    K5Result<std::shared_ptr<K5AnalysisACP>> launched =
        K5AnalysisACP::launch(dir.filePath(u"no-such-agent"_s), {});
    EXPECT_FALSE(launched.ok());
    EXPECT_FALSE(launched.message().isEmpty());
    // The failed launch must leave no scratch folder behind.
    EXPECT_TRUE(scratchFolders().isEmpty());

    std::shared_ptr<K5AnalysisACP> agent = start();
    // Each successful launch has exactly one folder, which stays until release.
    EXPECT_EQ(scratchFolders().size(), 1);
    release(agent);
    EXPECT_TRUE(scratchFolders().isEmpty());
}

TEST_F(ACPTest, ReleaseRemovesOnlyTheTrustEntryCodexWroteForOurFolder) {
    const QString codexHome = dir.filePath(u"codex"_s);
    QDir().mkpath(codexHome);
    const QString config = codexHome + u"/config.toml"_s;
    // The user's own config has a comment, a setting, and a trust table for another folder with a
    // trailing comment. All of it must come back byte for byte.
    const QByteArray original = "# mine\nmodel = \"o\"\n\n[projects.\"/home/me/work\"]\n"
                                "trust_level = \"trusted\" # keep\n";
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(original);
    file.close();
    const QByteArray savedHome = qgetenv("CODEX_HOME");
    // The variable is pointed at the test's folder, so the client's clean-up reads and writes this
    // file.
    qputenv("CODEX_HOME", QFile::encodeName(codexHome));

    // --trust-config makes the fake add an entry for its scratch folder to the given file, as the
    // next check confirms.
    std::shared_ptr<K5AnalysisACP> agent = start({u"--trust-config"_s, config});
    ASSERT_TRUE(agent && k5Wait(agent->connect()).ok());
    QFile written(config);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains(agent->scratch().toUtf8()));
    written.close();
    release(agent);
    if (savedHome.isEmpty())
        qunsetenv("CODEX_HOME");
    else
        qputenv("CODEX_HOME", savedHome);

    QFile after(config);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // After release, only the entry for the scratch folder is gone.
    EXPECT_EQ(after.readAll(), original);
}

TEST(ACPCodexTrust, RemovesOnlyAPlainTableAndOnlyWhenTheResultStillReads) {
    struct Row {
        const char *name;
        QByteArray before;
        QByteArray after; // equal to before: left alone
    };
    // A plain table for the folder being forgotten, holding one key.
    const QByteArray ours = "[projects.\"/tmp/lumo-k5-acp-X\"]\ntrust_level = \"trusted\"\n";
    // The file is rewritten only when our plain table can be removed: alone, or between other
    // tables. It is left alone when a sub-table of our folder follows, when the entry is inline,
    // when the file does not parse, or when the table is for another folder.
    const QList<Row> rows{
        {"only ours", ours, ""},
        {"between others", "a = 1\n[projects.'/x']\nt = 1\n" + ours + "[other]\nb = 2\n",
         "a = 1\n[projects.'/x']\nt = 1\n[other]\nb = 2\n"},
        {"with a sub-table of ours", ours + "[projects.\"/tmp/lumo-k5-acp-X\".more]\nc = 1\n",
         ours + "[projects.\"/tmp/lumo-k5-acp-X\".more]\nc = 1\n"},
        {"inline entry", "projects = { \"/tmp/lumo-k5-acp-X\" = { t = 1 } }\n",
         "projects = { \"/tmp/lumo-k5-acp-X\" = { t = 1 } }\n"},
        {"not TOML", ours + "= broken\n", ours + "= broken\n"},
        {"someone else's folder", "[projects.\"/tmp/lumo-k5-acp-Y\"]\nt = 1\n",
         "[projects.\"/tmp/lumo-k5-acp-Y\"]\nt = 1\n"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(u"config.toml"_s);
    for (const Row &row : rows) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.before);
        file.close();
        // The result is true exactly when the file was rewritten, which the next check ties to a
        // changed expectation.
        const bool rewritten = K5CodexTrust::forget(path, {u"/tmp/lumo-k5-acp-X"_s});
        EXPECT_EQ(rewritten, row.after != row.before) << row.name;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), row.after) << row.name;
    }
    // A FIFO in the config's place is refused at once.
    const QString fifo = dir.filePath(u"fifo.toml"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(K5CodexTrust::forget(fifo, {u"/tmp/lumo-k5-acp-X"_s}));
}

TEST(ACPProviders, RawValuesProgramsAndLoginCommand) {
    using namespace K5AnalysisProviders;
    EXPECT_EQ(allCases(),
              (QList<K5AnalysisProvider>{K5AnalysisProvider::trivo, K5AnalysisProvider::antigravity,
                                         K5AnalysisProvider::codex}));
    EXPECT_EQ(fromRawValue(u"Codex ACP"_s), K5AnalysisProvider::codex);
    EXPECT_EQ(fromRawValue(u"Antigravity ACP"_s), K5AnalysisProvider::antigravity);
    EXPECT_EQ(fromRawValue(u"TRIVO"_s), K5AnalysisProvider::trivo);
    // Raw values are matched exactly, case included, so "codex" gives nothing.
    EXPECT_EQ(fromRawValue(u"codex"_s), std::nullopt);
    EXPECT_EQ(executableName(K5AnalysisProvider::antigravity), u"agy"_s);
    EXPECT_EQ(arguments(K5AnalysisProvider::antigravity), QStringList{u"acp"_s});
    EXPECT_TRUE(arguments(K5AnalysisProvider::codex).isEmpty());
    EXPECT_EQ(executable(K5AnalysisProvider::trivo), std::nullopt);
    // The path is single-quoted for a shell, with an inner quote written as '\'' (close, escaped
    // quote, reopen). "acp --login" follows it.
    EXPECT_EQ(loginCommand(u"/home/o'neil/.local/bin/agy"_s),
              uR"('/home/o'\''neil/.local/bin/agy' acp --login)"_s);
}

TEST(ACPProviders, ExecutableSearchPrefersToolsAndSkipsWhatCannotRun) {
    QTemporaryDir dir;
    // Every AppPaths folder, Tools included, now lies under the test's own root.
    AppPaths::setRootForTesting(dir.filePath(u"root"_s));
    const QByteArray savedPath = qgetenv("PATH"), savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.filePath(u"home"_s)));
    const QString tools = AppPaths::folder(AppPaths::Kind::data, u"Tools"_s);
    const QString first = dir.filePath(u"first"_s), second = dir.filePath(u"second"_s);
    QDir().mkpath(first);
    QDir().mkpath(second);
    // place writes a small shell script that is either executable by its owner or only readable.
    const auto place = [](const QString &path, bool executable) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.setPermissions(executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    };
    place(first + u"/agy"_s, true);
    place(tools + u"/agy"_s, true);
    place(first + u"/codex-acp"_s, false);
    place(second + u"/codex-acp"_s, true);
    // PATH holds a relative entry, an empty one, then first and second, in that order.
    qputenv("PATH", QFile::encodeName(u"relative/bin::"_s + first + u':' + second));

    using namespace K5AnalysisProviders;
    const QStringList folders = searchFolders();
    // The Tools folder comes before PATH. The relative and empty entries are dropped, so first and
    // second follow it directly.
    EXPECT_EQ(folders.mid(0, 3), (QStringList{tools, first, second}));
    for (const QString &folder : folders)
        EXPECT_TRUE(folder.startsWith(u'/')) << folder.toStdString();
    // The agy in Tools wins over the one in first.
    EXPECT_EQ(executable(K5AnalysisProvider::antigravity), tools + u"/agy"_s);
    // The codex-acp in first cannot run, so the one in second is found.
    EXPECT_EQ(executable(K5AnalysisProvider::codex), second + u"/codex-acp"_s);
    QFile::remove(second + u"/codex-acp"_s);
    // With no runnable copy left, the result is nullopt rather than the copy that cannot run.
    EXPECT_EQ(executable(K5AnalysisProvider::codex), std::nullopt);

    qputenv("PATH", savedPath);
    qputenv("HOME", savedHome);
    AppPaths::setRootForTesting({});
}

// The declared category decides which options a person may choose; a permission or mode value
// is never among the choices, whatever its option is called.
TEST(ACPOptionFilter, TheCategoryDecidesAndPermissionValuesNeverPass) {
    // Builds an options array of {value, name} objects from the pairs, in their order.
    const auto choices = [](std::initializer_list<std::pair<const char *, const char *>> rows) {
        QJsonArray list;
        for (const auto &[value, name] : rows)
            list.append(QJsonObject{{"value"_L1, QString::fromUtf8(value)},
                                    {"name"_L1, QString::fromUtf8(name)}});
        return list;
    };
    const QJsonArray access = choices({{"read-only", "Read only"}, {"full-access", "Full access"}});
    const QJsonArray models = choices({{"small", "Small"}, {"large", "Large"}});
    struct Row {
        const char *name;
        QString id, label;
        QJsonValue category; // undefined: none
        QJsonArray offered;
        QStringList kept; // none listed and `qualifies` false: the option is dropped
        bool qualifies;
    };
    // The rows cover four cases. A mode or other category never qualifies, whatever its id or
    // label says. A model or thought_level category keeps its choices, minus any permission value.
    // With no category, the choices decide: model names qualify, and any permission value drops
    // the whole option.
    const QList<Row> rows{
        {"a mode named like the model",
         u"sandbox"_s,
         u"Model sandbox"_s,
         u"mode"_s,
         access,
         {},
         false},
        {"a mode whose id says model", u"model_mode"_s, u"Mode"_s, u"mode"_s, models, {}, false},
        {"another category named for thinking",
         u"think"_s,
         u"Thinking"_s,
         u"other"_s,
         models,
         {},
         false},
        {"the model category",
         u"m"_s,
         u"Engine"_s,
         u"Model"_s,
         models,
         {u"small"_s, u"large"_s},
         true},
        {"the thought level",
         u"t"_s,
         u"Effort"_s,
         u"thought_level"_s,
         choices({{"low", "Low"}, {"high", "High"}}),
         {u"low"_s, u"high"_s},
         true},
        {"a model category offering full access",
         u"model"_s,
         u"Model"_s,
         u"model"_s,
         choices({{"small", "Small"}, {"full-access", "Full access"}, {"yolo", "Bypass"}}),
         {u"small"_s},
         true},
        {"no category, model choices",
         u"model"_s,
         u"Model"_s,
         QJsonValue(),
         models,
         {u"small"_s, u"large"_s},
         true},
        {"no category, permission choices",
         u"model_mode"_s,
         u"Model mode"_s,
         QJsonValue(),
         access,
         {},
         false},
        {"no category, reasoning with an approval value",
         u"reasoning"_s,
         u"Reasoning"_s,
         QJsonValue(),
         choices({{"low", "Low"}, {"auto-approve", "Auto approve"}}),
         {},
         false},
        {"no category, about something else",
         u"temperature"_s,
         u"Temperature"_s,
         QJsonValue(),
         models,
         {},
         false},
    };
    for (const Row &row : rows) {
        QJsonObject json{{"type"_L1, "select"_L1},
                         {"id"_L1, row.id},
                         {"name"_L1, row.label},
                         {"currentValue"_L1, row.offered.first().toObject().value("value"_L1)},
                         {"options"_L1, row.offered}};
        // An undefined category leaves the key out entirely, so fromJson sees an option without a
        // category.
        if (!row.category.isUndefined())
            json.insert("category"_L1, row.category);
        const std::optional<K5ACPOption> option = K5ACPOption::fromJson(json);
        ASSERT_EQ(option.has_value(), row.qualifies) << row.name;
        if (!option)
            continue;
        QStringList kept;
        for (const K5ACPOption::Choice &choice : option->choices)
            kept.append(choice.id);
        // The kept choices keep the offered order.
        EXPECT_EQ(kept, row.kept) << row.name;
    }
}

// An agent whose permission mode is an option named "Model sandbox": nothing of it can be
// listed or chosen.
TEST_F(ACPTest, APermissionModeCalledModelCanNeverBeChosen) {
    std::shared_ptr<K5AnalysisACP> agent = start({u"--sandbox-option"_s});
    ASSERT_TRUE(agent);
    K5Result<K5ACPReady> ready = k5Wait(agent->connect());
    ASSERT_TRUE(ready.ok()) << ready.message().toStdString();
    EXPECT_EQ(optionIDs(ready.value()), QStringList{u"model"_s});
    EXPECT_EQ(ready.value().options[0].choices,
              (QList<K5ACPOption::Choice>{{u"small"_s, u"Small"_s}}));
    struct Row {
        QString option, value;
    };
    for (const Row &row :
         {Row{u"sandbox"_s, u"full-access"_s}, Row{u"model_mode"_s, u"full-access"_s},
          Row{u"model"_s, u"full-access"_s}}) {
        QFile::remove(log);
        // Each row gets a fresh agent, because a refused change ends the agent.
        std::shared_ptr<K5AnalysisACP> fresh = start({u"--sandbox-option"_s});
        ASSERT_TRUE(fresh && k5Wait(fresh->connect()).ok());
        EXPECT_EQ(k5Wait(fresh->setConfigOption(row.option, row.value)).message(),
                  u"ACP 未提供该配置值。"_s)
            << row.option.toStdString();
        EXPECT_FALSE(receivedMethods().contains(u"session/set_config_option"_s));
    }
}

// An agent without configuration options that lists its models in the session: they are the
// model option, and choosing one sends session/set_model.
TEST_F(ACPTest, ModelsListedOnlyInTheSessionBecomeTheModelOption) {
    std::shared_ptr<K5AnalysisACP> agent = start({u"--models-only"_s});
    ASSERT_TRUE(agent);
    K5Result<K5ACPReady> ready = k5Wait(agent->connect());
    ASSERT_TRUE(ready.ok()) << ready.message().toStdString();
    // Only the session's model list forms the offer, under K5AnalysisACP::modelListOption.
    ASSERT_EQ(optionIDs(ready.value()), QStringList{K5AnalysisACP::modelListOption});
    const K5ACPOption &model = ready.value().options[0];
    EXPECT_EQ(model.name, u"模型"_s);
    EXPECT_EQ(model.current, u"small"_s);
    EXPECT_EQ(model.choices,
              (QList<K5ACPOption::Choice>{{u"small"_s, u"Small"_s}, {u"large"_s, u"Large"_s}}))
        << "a permission-like entry is never offered";

    K5Result<K5ACPReady> set = k5Wait(agent->setConfigOption(u"model"_s, u"large"_s));
    ASSERT_TRUE(set.ok()) << set.message().toStdString();
    EXPECT_EQ(set.value().options[0].current, u"large"_s);
    const QJsonObject sent = received().last();
    // A session model is set with session/set_model and its modelId, not as a config option.
    EXPECT_EQ(sent.value("method"_L1).toString(), u"session/set_model"_s);
    EXPECT_EQ(sent.value("params"_L1).toObject().value("modelId"_L1).toString(), u"large"_s);
    EXPECT_EQ(k5Wait(agent->setConfigOption(u"model"_s, u"bypassPermissions"_s)).message(),
              u"ACP 未提供该配置值。"_s);
}

// A banner on standard output is named as the agent's own output, not as a parser's words.
TEST_F(ACPTest, ABannerIsNamedAsTheAgentsOutput) {
    std::shared_ptr<K5AnalysisACP> agent = start({u"--banner"_s});
    ASSERT_TRUE(agent);
    // A banner line on standard output fails the connect, and the message quotes the banner as the
    // agent's own output.
    EXPECT_EQ(
        k5Wait(agent->connect()).message(),
        u"ACP 标准输出含无效的协议消息。Agent 输出了非协议内容：「[1mStarting agent v1.0[0m」"_s);
}

// Folders and trust entries an agent left when its program was killed are swept at the next
// first launch; a folder a live client holds stays.
TEST_F(ACPTest, TheSweepRemovesOnlyFoldersNoClientHolds) {
    const QString codexHome = dir.filePath(u"codex"_s);
    QDir().mkpath(codexHome);
    const QString config = codexHome + u"/config.toml"_s;
    // QDir::tempPath follows TMPDIR, so both folder names lie in the test's tmp folder.
    const QString temporary = QDir::tempPath();
    // Both names follow the scratch pattern. stale exists on disk with content, while vanished
    // exists only as a trust entry.
    const QString stale = temporary + u"/lumo-k5-acp-0E2D9B8A-0000-4000-8000-000000000001"_s;
    const QString vanished = temporary + u"/lumo-k5-acp-0E2D9B8A-0000-4000-8000-000000000002"_s;
    QDir().mkpath(stale + u"/inner"_s);
    const QByteArray keep = "[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n";
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(keep + "\n[projects.\"" + stale.toUtf8() + "\"]\ntrust_level = \"trusted\"\n" +
               "\n[projects.\"" + vanished.toUtf8() + "\"]\ntrust_level = \"trusted\"\n");
    file.close();
    const QByteArray savedHome = qgetenv("CODEX_HOME");
    qputenv("CODEX_HOME", QFile::encodeName(codexHome));

    // This client holds its own folder while the sweep runs, so that folder must survive.
    std::shared_ptr<K5AnalysisACP> live = start();
    ASSERT_TRUE(live);
    // The sweep removes the stale folder with its contents and the trust entries for both of the
    // folders.
    K5AnalysisACP::sweepStale();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live->scratch())) << "a live client's folder stays";
    QFile after(config);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Only the user's unrelated entry remains, and the live client added no entry of its own.
    EXPECT_EQ(after.readAll(), keep);
    release(live);
    if (savedHome.isEmpty())
        qunsetenv("CODEX_HOME");
    else
        qputenv("CODEX_HOME", savedHome);
}
