// The ACP client against tests/k5/sdk_agent/agent.mjs, an agent built on the protocol's official
// TypeScript library and run by node as a real child process: the option filter, setting a
// model either way, a plain turn and the turns that fail at the agent.
#include "ACPAgentLog.h"
#include "K5Wait.h"

#include "k5/acp/K5AnalysisACP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The folder holding agent.mjs and its installed packages, fixed at build time through
// LUMO_K5_TESTS_DIR.
const QString sdkAgentFolder = QStringLiteral(LUMO_K5_TESTS_DIR "/sdk_agent");

// node starts slowly on a busy machine: a generous limit for each request.
constexpr double sdkAgentTimeout = 120;

// Each test gets its own temporary folder, holding the agent's log and a tmp folder that TMPDIR
// points to while the test runs.
class ACPSdkAgentTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString log;
    QString node;
    QByteArray savedTmp;

    void SetUp() override {
        // Missing parts fail rather than skip: CI must not pass without running these.
        node = QStandardPaths::findExecutable(u"node"_s);
        ASSERT_FALSE(node.isEmpty()) << "node is not installed: run scripts/install-deps";
        ASSERT_TRUE(QFileInfo(sdkAgentFolder + u"/node_modules/@agentclientprotocol/sdk"_s).isDir())
            << "the SDK agent's packages are missing in " << sdkAgentFolder.toStdString()
            << ": run scripts/install-deps";
        log = dir.filePath(u"agent.log"_s);
        // TMPDIR points into the test's own folder, so anything made under the temporary path
        // lands there and goes away with it. The previous value is kept for TearDown.
        QDir().mkpath(dir.filePath(u"tmp"_s));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.filePath(u"tmp"_s)));
    }
    void TearDown() override {
        // An unset TMPDIR and an empty one are both saved as empty, so either one is put back as
        // unset.
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
        // Each client hands its stop and clean-up to a thread of its own. This wait of up to 120 s
        // makes sure none of them outlives the test.
        EXPECT_TRUE(K5AnalysisACP::awaitStopped(120000)) << "an agent's clean-up never ended";
    }

    // Runs node on agent.mjs with --log pointed at this test's log and any extra switches after
    // it. A failed launch is recorded as a test failure and returns nullptr, which every caller
    // asserts against.
    std::shared_ptr<K5AnalysisACP> start(const QStringList &extra = {}) {
        K5Result<std::shared_ptr<K5AnalysisACP>> launched = K5AnalysisACP::launch(
            node, QStringList{sdkAgentFolder + u"/agent.mjs"_s, u"--log"_s, log} + extra,
            sdkAgentTimeout);
        EXPECT_TRUE(launched.ok()) << launched.message().toStdString();
        return launched.ok() ? launched.value() : nullptr;
    }

    // Every message the agent's library read, oldest first.
    QList<QJsonObject> received() const { return acpAgentLog(log); }
    QStringList receivedMethods() const { return acpAgentMethods(log); }
};

// The ids of the offered options in their order, so a whole offer can be compared against one
// list.
QStringList sdkOptionIDs(const K5ACPReady &ready) {
    QStringList ids;
    for (const K5ACPOption &option : ready.options)
        ids.append(option.id);
    return ids;
}

} // namespace

TEST_F(ACPSdkAgentTest, ModelAndThinkingAreOfferedAndTheModelIsSetAsAConfigOption) {
    std::shared_ptr<K5AnalysisACP> agent = start();
    ASSERT_TRUE(agent);
    K5Result<K5ACPReady> ready = k5Wait(agent->connect());
    ASSERT_TRUE(ready.ok()) << ready.message().toStdString();
    EXPECT_TRUE(ready.value().supportsImage);
    // Only the model and thought-level options pass the client's filter, and they stay in that
    // order.
    EXPECT_EQ(sdkOptionIDs(ready.value()), (QStringList{u"model"_s, u"thought_level"_s}));
    EXPECT_EQ(ready.value().options[0].choices,
              (QList<K5ACPOption::Choice>{{u"small"_s, u"Small"_s},
                                          {u"large"_s, u"Large"_s},
                                          {u"Large-X"_s, u"Large X"_s}}));

    K5Result<K5ACPReady> set = k5Wait(agent->setConfigOption(u"model"_s, u"Large-X"_s));
    ASSERT_TRUE(set.ok()) << set.message().toStdString();
    EXPECT_EQ(set.value().options[0].current, u"Large-X"_s);
    // The last logged message is the request the client sent for this change, so its method and
    // params show what actually went to the agent.
    const QJsonObject sent = received().last();
    EXPECT_EQ(sent.value("method"_L1).toString(), u"session/set_config_option"_s);
    const QJsonObject params = sent.value("params"_L1).toObject();
    EXPECT_EQ(params.value("configId"_L1).toString(), u"model"_s);
    EXPECT_EQ(params.value("value"_L1).toString(), u"Large-X"_s);
}

// The agent's permission mode, whatever its option is called, is never offered or sent.
TEST_F(ACPSdkAgentTest, APermissionModeCalledModelSandboxCanNeverBeChosen) {
    struct Row {
        QStringList arguments;
        QString option, value;
    };
    // Each row asks for a value that must be refused. The first three ask for the sandbox option
    // under its own id, for a sandbox value, and for a sandbox value through the model option. The
    // last asks for the mode option of an agent started without switches.
    const QList<Row> rows{
        {{u"--sandbox-option"_s}, u"sandbox"_s, u"full-access"_s},
        {{u"--sandbox-option"_s}, u"sandbox"_s, u"read-only"_s},
        {{u"--sandbox-option"_s}, u"model"_s, u"full-access"_s},
        {{}, u"mode"_s, u"full-access"_s},
    };
    for (const Row &row : rows) {
        const std::string name = (row.option + u'=' + row.value).toStdString();
        // The log is removed before each launch, so the set_config_option check sees only the
        // messages of this row's agent.
        QFile::remove(log);
        std::shared_ptr<K5AnalysisACP> agent = start(row.arguments);
        ASSERT_TRUE(agent) << name;
        K5Result<K5ACPReady> ready = k5Wait(agent->connect());
        ASSERT_TRUE(ready.ok()) << name << ": " << ready.message().toStdString();
        // With --sandbox-option the agent offers only the model option after filtering. Without it
        // the agent offers the model and thought level.
        const bool sandbox = !row.arguments.isEmpty();
        const QStringList offered =
            sandbox ? QStringList{u"model"_s} : QStringList{u"model"_s, u"thought_level"_s};
        EXPECT_EQ(sdkOptionIDs(ready.value()), offered) << name;
        if (sandbox) {
            // The model option keeps its models, never the permission value among them.
            EXPECT_EQ(ready.value().options[0].choices,
                      (QList<K5ACPOption::Choice>{{u"small"_s, u"Small"_s}}))
                << name;
        }
        // The refusal comes from the client itself. The check that follows shows that no
        // set_config_option request ever reached the agent.
        EXPECT_EQ(k5Wait(agent->setConfigOption(row.option, row.value)).message(),
                  u"ACP 未提供该配置值。"_s)
            << name;
        EXPECT_FALSE(receivedMethods().contains(u"session/set_config_option"_s)) << name;
    }
}

TEST_F(ACPSdkAgentTest, ModelsListedOnlyInTheSessionAreSetWithSetModel) {
    std::shared_ptr<K5AnalysisACP> agent = start({u"--models-only"_s});
    ASSERT_TRUE(agent);
    K5Result<K5ACPReady> ready = k5Wait(agent->connect());
    ASSERT_TRUE(ready.ok()) << ready.message().toStdString();
    // With --models-only the agent lists its models only in the session. The client turns them
    // into a single option under K5AnalysisACP::modelListOption.
    ASSERT_EQ(sdkOptionIDs(ready.value()), QStringList{K5AnalysisACP::modelListOption});
    const K5ACPOption &model = ready.value().options[0];
    EXPECT_EQ(model.name, u"模型"_s);
    EXPECT_EQ(model.current, u"small"_s);
    EXPECT_EQ(model.choices,
              (QList<K5ACPOption::Choice>{{u"small"_s, u"Small"_s}, {u"large"_s, u"Large"_s}}));

    K5Result<K5ACPReady> set = k5Wait(agent->setConfigOption(u"model"_s, u"large"_s));
    ASSERT_TRUE(set.ok()) << set.message().toStdString();
    EXPECT_EQ(set.value().options[0].current, u"large"_s);
    const QJsonObject sent = received().last();
    // A choice from that option goes out as session/set_model with a modelId, not as a config
    // option.
    EXPECT_EQ(sent.value("method"_L1).toString(), u"session/set_model"_s);
    EXPECT_EQ(sent.value("params"_L1).toObject().value("modelId"_L1).toString(), u"large"_s);
    // A value that is not among the listed models is refused, here one named like a permission
    // mode.
    EXPECT_EQ(k5Wait(agent->setConfigOption(u"model"_s, u"bypassPermissions"_s)).message(),
              u"ACP 未提供该配置值。"_s);
}

TEST_F(ACPSdkAgentTest, PromptTurnsAnswerOrFailWithTheirOwnMessages) {
    struct Row {
        QString prompt;
        QString expected; // the reply text, or the failure's message
        bool fails = true;
        bool login = false;
    };
    // The rows are a plain reply, a rejected prompt whose agent reason is appended, error -32000
    // that reads as login required, and an internal error whose full reason text is appended as
    // well.
    const QList<Row> rows{
        {u"hello"_s, u"reply: hello"_s, false},
        {u"#error=-32603"_s,
         u"ACP 拒绝了 session/prompt（-32603）。请核对客户端登录和模型权限。Agent 返回：stream "
         u"disconnected before completion"_s},
        {u"#error=-32000"_s, K5AnalysisACP::loginRequiredMessage, true, true},
        {u"#internal"_s,
         u"ACP 拒绝了 session/prompt（-32603）。请核对客户端登录和模型权限。Agent 返回：Internal "
         u"error：stream disconnected before completion: error sending request for url "
         u"(https://api.example.invalid/v1/responses)"_s},
    };
    for (const Row &row : rows) {
        const std::string name = row.prompt.toStdString();
        QFile::remove(log);
        std::shared_ptr<K5AnalysisACP> agent = start();
        ASSERT_TRUE(agent) << name;
        K5Result<K5ACPReady> ready = k5Wait(agent->connect());
        ASSERT_TRUE(ready.ok()) << name << ": " << ready.message().toStdString();
        K5Result<QString> answer = k5Wait(agent->ask(row.prompt));
        // ok() must be the opposite of fails, so a failure can never pass as an answer.
        EXPECT_EQ(answer.ok(), !row.fails) << name << ": " << answer.message().toStdString();
        if (row.fails)
            EXPECT_EQ(answer.message(), row.expected) << name;
        else
            EXPECT_EQ(answer.value(), row.expected) << name;
        if (row.fails)
            EXPECT_EQ(K5AnalysisACP::isLoginRequired(answer.error()), row.login) << name;
        // Every row's turn, failing or not, must have reached the agent as session/prompt. The log
        // was cleared before this row's launch.
        EXPECT_EQ(receivedMethods().last(), u"session/prompt"_s) << name;
    }
}
