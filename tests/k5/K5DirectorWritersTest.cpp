// The director's writers and what they share: the prompt-skill pack and its checks, the
// member's Qwen call against the loopback member service, and agent sessions against the fake
// ACP agent found as "codex-acp" in our Tools folder.
#include "K5Fixtures.h"

#include "k5/director/K5DirectorWriters.h"
#include "k5/director/K5PromptSkill.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QThread>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The build sets LUMO_K5_TESTS_DIR to the tests folder, so two levels up is the source tree, where
// the pack script and the skill resources below are looked up.
QString sourceRoot() { return QStringLiteral(LUMO_K5_TESTS_DIR "/../.."); }

QByteArray fileText(const QString &path) { return k5ReadFile(path); }

QJsonObject validPack() {
    // Reads the pack from the Qt resource on each call, so each caller gets its own copy to edit.
    // A missing or unparsable resource gives an empty object, not an error.
    return QJsonDocument::fromJson(k5ReadFile(u":/k5/K5PromptAgentSkill.json"_s)).object();
}

// Lives (not zombies) of a process group, from /proc.
bool groupGone(qint64 group) {
    // Every numeric /proc entry is a process. Other entries, and processes that end between the
    // listing and the open, are skipped.
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name in parentheses may hold spaces or ')', so the split starts two bytes
        // after the last ')'. For "42 (py thon) S 1 40 ..." the fields are ["S","1","40",...]:
        // state, parent pid, process group.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // A zombie has already exited and only waits to be reaped, so it does not count as a live
        // member of the group.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            return false;
    }
    // Also true when /proc cannot be listed, because then no live member was found.
    return true;
}

} // namespace

// The script in --check mode must exit 0 and print the pinned revision. The bundled pack must
// carry the same revision. For each format, the composed text must be SKILL.md, a blank line, then
// that format's file.
TEST(K5DirectorCommandsSkill, ThePackAgreesWithItsScriptAndThePinnedRevision) {
    QProcess script;
    script.start(u"python3"_s, {sourceRoot() + u"/scripts/k5-skill-pack"_s, u"--check"_s});
    // Allows up to 60 s for python3 to run the check before the test fails.
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardOutput()).trimmed(),
              K5ReferenceWriter::skillRevision);
    EXPECT_EQ(validPack().value("revision"_L1).toString(), K5ReferenceWriter::skillRevision);

    const QString skill =
        QString::fromUtf8(fileText(sourceRoot() + u"/resources/k5/skill/SKILL.md"_s));
    for (const auto format :
         {K5ReferenceWriter::SkillFormat::multishot, K5ReferenceWriter::SkillFormat::references}) {
        const QString formatText = QString::fromUtf8(fileText(
            sourceRoot() + u"/resources/k5/skill/"_s + K5ReferenceWriter::formatFile(format)));
        K5Result<QString> text = K5ReferenceWriter::skillText(format);
        ASSERT_TRUE(text.ok()) << text.message().toStdString();
        EXPECT_EQ(text.value(), skill + u"\n\n"_s + formatText);
    }
    // Pins the file name of the references format, which the loop above reads through formatFile.
    EXPECT_EQ(K5ReferenceWriter::formatFile(K5ReferenceWriter::SkillFormat::references),
              u"references/ref2va-format.md"_s);
}

// Each case edits a fresh copy of the valid pack, writes it under the case's name and passes that
// path to skillText. Every case must be refused.
TEST(K5DirectorCommandsSkill, ABrokenPackIsRefused) {
    const QString checkFailed = u"K5 写稿规则校验失败。"_s;
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        QString message; // empty: the reader's own words
    };
    // QJsonObject members are values, so the inner object is edited as a copy and written back. An
    // undefined value removes the key instead of setting it.
    const auto setIn = [](QJsonObject &pack, const char *member, const QString &name,
                          const QJsonValue &value) {
        QJsonObject inner = pack.value(QLatin1String(member)).toObject();
        if (value.isUndefined())
            inner.remove(name);
        else
            inner.insert(name, value);
        pack.insert(QLatin1String(member), inner);
    };
    // A revision of forty zeros gives the version message. An upper-cased SKILL.md digest, a
    // missing format file and edited text give the check message. A pack without digests fails
    // with the reader's platform error, whose words are not compared.
    const QList<Case> cases{
        {"other revision", [](QJsonObject &p) { p.insert("revision"_L1, QString(40, u'0')); },
         u"K5 写稿规则版本不一致。"_s},
        {"upper-case digest",
         [&](QJsonObject &p) {
             setIn(p, "sha256", u"SKILL.md"_s,
                   p.value("sha256"_L1).toObject().value("SKILL.md"_L1).toString().toUpper());
         },
         checkFailed},
        {"format file missing",
         [&](QJsonObject &p) {
             setIn(p, "files", u"references/base-multishot-format.md"_s, QJsonValue::Undefined);
         },
         checkFailed},
        {"edited text", [&](QJsonObject &p) { setIn(p, "files", u"SKILL.md"_s, u"另写的规则"_s); },
         checkFailed},
        {"no digests", [](QJsonObject &p) { p.remove("sha256"_L1); }, {}},
    };
    // One temporary folder holds every case file, plus the absent path and the FIFO below.
    QTemporaryDir dir;
    for (const Case &c : cases) {
        QJsonObject pack = validPack();
        c.change(pack);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + u".json"_s);
        k5WriteFile(path, QJsonDocument(pack).toJson());
        K5Result<QString> text =
            K5ReferenceWriter::skillText(K5ReferenceWriter::SkillFormat::multishot, path);
        // ASSERT ends the test at the first case that is wrongly accepted, so later cases are not
        // checked against a passing result.
        ASSERT_FALSE(text.ok()) << c.name;
        if (c.message.isEmpty())
            EXPECT_TRUE(text.error().platform()) << c.name;
        else
            EXPECT_EQ(text.message(), c.message) << c.name;
    }
    // A pack path that does not exist has its own message, distinct from the check failure.
    EXPECT_EQ(K5ReferenceWriter::skillText(K5ReferenceWriter::SkillFormat::multishot,
                                           dir.filePath(u"absent.json"_s))
                  .message(),
              u"当前 App 缺少固定版本的 K5 写稿规则。"_s);
    // A FIFO exists but is not a regular file. skillText must return a failure for it, and the
    // test only finishes if the call returns.
    const QString fifo = dir.filePath(u"fifo.json"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(
        K5ReferenceWriter::skillText(K5ReferenceWriter::SkillFormat::multishot, fifo).ok());
}

// Matching ignores case and accepts '.', '-', '_', ' ' or nothing between 3 and 8 and before 27B.
// "qwen3-27b" lacks the 8 and is not matched. With several matches, the first in list order wins,
// so "QWEN 3.8 27B" beats the later "qwen3.8-27b".
TEST(K5DirectorCommandsSkill, TheQwenModelIsTheFirstMatchingId) {
    struct Case {
        QStringList ids;
        std::optional<QString> chosen;
    };
    const QList<Case> cases{
        {{u"Qwen3.8-27B-Instruct"_s}, u"Qwen3.8-27B-Instruct"_s},
        {{u"team/qwen-3_8-A27b"_s}, u"team/qwen-3_8-A27b"_s},
        {{u"qwen3-27b"_s}, std::nullopt},
        {{u"gpt"_s, u"QWEN 3.8 27B"_s, u"qwen3.8-27b"_s}, u"QWEN 3.8 27B"_s},
        {{}, std::nullopt},
    };
    for (const Case &c : cases) {
        QJsonArray data;
        for (const QString &id : c.ids)
            data.append(QJsonObject{{"id"_L1, id}});
        // chooseQwen takes the whole models response and reads its "data" array of objects with
        // "id".
        EXPECT_EQ(K5ReferenceWriter::chooseQwen({{"data"_L1, data}}), c.chosen)
            << c.ids.join(u',').toStdString();
    }
    // A single non-object entry, here 3, voids the whole list, even though a matching object comes
    // first.
    EXPECT_EQ(K5ReferenceWriter::chooseQwen(
                  {{"data"_L1, QJsonArray{QJsonObject{{"id"_L1, "qwen3.8-27b"_L1}}, 3}}}),
              std::nullopt)
        << "a list holding anything but objects counts as empty";
}

// Each test gets a fresh credential scope, which empties the key variables and swaps the secret
// store. The member fake is one process shared by the whole program.
class K5DirectorMember : public ::testing::Test {
  protected:
    K5CredentialScope credentials;

    void SetUp() override {
        // ready() is false when ffmpeg media could not be made or the fake never printed its READY
        // line.
        if (!K5MemberFake::shared().ready())
            GTEST_SKIP() << "needs ffmpeg, openssl and python3 for the member fake";
        // Points the gateway at the fake's loopback address and trusts its test-made authority.
        K5MemberFake::shared().use();
    }
    void TearDown() override {
        // Clears queued replies, sets a model list whose second id is the Qwen one and unsets the
        // endpoint. The next test then starts from this state whatever this one changed.
        setReplies({});
        setModels({{"data"_L1, QJsonArray{QJsonObject{{"id"_L1, "other-model"_L1}},
                                          QJsonObject{{"id"_L1, "Qwen3.8-27B-Instruct"_L1}}}}});
        K5GatewayTesting::setEndpoint({}, {});
    }
    // Posts to the fake's control paths through a gateway named fake-control. The ASSERT only
    // leaves this helper, not the calling test.
    static void control(const QString &path, const QJsonObject &body) {
        K5Gateway gateway(u"fake-control"_s);
        ASSERT_TRUE(k5Wait(gateway.json(path, "POST", body)).ok());
    }
    static void setReplies(const QJsonArray &replies) {
        control(u"/_control/chat"_s, {{"replies"_L1, replies}});
    }
    static void setModels(const QJsonObject &models) { control(u"/_control/models"_s, models); }
    // Builds a chat completion body with one assistant choice. An undefined finish leaves
    // finish_reason out entirely, for the "no finish reason" case.
    static QJsonObject choice(const QJsonValue &finish, const QJsonValue &content) {
        QJsonObject first{
            {"message"_L1, QJsonObject{{"role"_L1, "assistant"_L1}, {"content"_L1, content}}}};
        if (!finish.isUndefined())
            first.insert("finish_reason"_L1, finish);
        return {{"choices"_L1, QJsonArray{first}}};
    }
};

TEST_F(K5DirectorMember, JsonRequestsAskForMoreTokensAndAnObject) {
    // Three ids, of which the second is the first Qwen match. Both the label and the request's
    // model must name it, not the later lower-case id.
    setModels({{"data"_L1, QJsonArray{QJsonObject{{"id"_L1, "gpt-x"_L1}},
                                      QJsonObject{{"id"_L1, "Team/Qwen-3_8-A27B"_L1}},
                                      QJsonObject{{"id"_L1, "qwen3.8-27b"_L1}}}}});
    for (const bool json : {true, false}) {
        // One reply is queued per iteration because each askMember sends one chat request.
        setReplies({choice("stop"_L1, "\n  {\"shots\": []}  \n"_L1)});
        K5Result<K5DirectorCommands::WriterReply> reply = k5Wait(
            K5DirectorCommands::askMember(u"系统"_s, u"请求"_s, json, K5Gateway(u"member-key"_s)));
        ASSERT_TRUE(reply.ok()) << reply.message().toStdString();
        // The fake's surrounding newlines and spaces are trimmed from the returned text.
        EXPECT_EQ(reply.value().text, u"{\"shots\": []}"_s);
        EXPECT_EQ(reply.value().label, u"Team/Qwen-3_8-A27B"_s);
        // The fake logs each request. The newest chat request's "json" member is the body
        // askMember sent.
        const QJsonObject sent = K5MemberFake::shared()
                                     .lastRequestTo(u"/v1/chat/completions"_s)
                                     .value("json"_L1)
                                     .toObject();
        // JSON requests get 4096 max tokens and a json_object response format. Plain ones get 1000
        // tokens and no response_format key.
        EXPECT_EQ(sent.value("max_tokens"_L1).toInt(), json ? 4096 : 1000);
        EXPECT_EQ(sent.contains("response_format"_L1), json);
        if (json) {
            EXPECT_EQ(sent.value("response_format"_L1),
                      QJsonValue(QJsonObject{{"type"_L1, "json_object"_L1}}));
        }
        EXPECT_EQ(sent.value("model"_L1).toString(), u"Team/Qwen-3_8-A27B"_s);
        EXPECT_EQ(sent.value("stream"_L1), QJsonValue(false));
        EXPECT_FALSE(sent.contains("temperature"_L1));
        EXPECT_EQ(sent.value("chat_template_kwargs"_L1),
                  QJsonValue(QJsonObject{{"enable_thinking"_L1, false}}));
        EXPECT_EQ(
            sent.value("messages"_L1),
            QJsonValue(QJsonArray{QJsonObject{{"role"_L1, "system"_L1}, {"content"_L1, u"系统"_s}},
                                  QJsonObject{{"role"_L1, "user"_L1}, {"content"_L1, u"请求"_s}}}));
    }
}

TEST_F(K5DirectorMember, IncompleteRepliesAreRefused) {
    const QString incomplete = u"Qwen 没有返回完整的创作结果。"_s;
    struct Case {
        const char *name;
        QJsonObject reply;
        QString message;
    };
    // Only a "length" finish has its own message, which says the current shot draft is kept. A
    // missing or other finish reason, whitespace-only or non-string content, and an empty choices
    // array all give the generic incomplete message.
    const QList<Case> cases{
        {"length with text", choice("length"_L1, "half"_L1),
         u"Qwen 的回复达到本次长度上限，现有镜头稿已保留。可缩短创作要求后重试。"_s},
        {"no finish reason", choice(QJsonValue::Undefined, "text"_L1), incomplete},
        {"other finish reason", choice("content_filter"_L1, "text"_L1), incomplete},
        {"blank content", choice("stop"_L1, " \n\t"_L1), incomplete},
        {"content not text", choice("stop"_L1, 3), incomplete},
        {"no choices", {{"choices"_L1, QJsonArray()}}, incomplete},
    };
    for (const Case &c : cases) {
        setReplies({c.reply});
        K5Result<K5DirectorCommands::WriterReply> reply =
            k5Wait(K5DirectorCommands::askMember(u"s"_s, u"u"_s, true, K5Gateway(u"member-key"_s)));
        EXPECT_EQ(reply.message(), c.message) << c.name;
    }

    // "qwen3-27b" does not match, so askMember must fail before sending any chat request.
    setModels({{"data"_L1, QJsonArray{QJsonObject{{"id"_L1, "qwen3-27b"_L1}}}}});
    // The fake's log accumulates over the whole program, so only requests after this point are
    // checked.
    const qsizetype before = K5MemberFake::shared().requests().size();
    K5Result<K5DirectorCommands::WriterReply> none =
        k5Wait(K5DirectorCommands::askMember(u"s"_s, u"u"_s, false, K5Gateway(u"member-key"_s)));
    EXPECT_EQ(none.message(), u"当前成员连接没有可用的 Qwen 3.8 27B。"_s);
    const QJsonArray after = K5MemberFake::shared().requests();
    for (qsizetype i = before; i < after.size(); ++i)
        EXPECT_NE(after[i].toObject().value("path"_L1).toString(), u"/v1/chat/completions"_s);
}

// Each test gets its own app root, HOME and agent log inside one temporary folder. PATH and HOME
// are saved and put back in TearDown.
class K5DirectorAgent : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString log;
    QByteArray savedPath, savedHome;

    void SetUp() override {
        log = dir.filePath(u"agent.log"_s);
        // The Tools folder, and so the installed codex-acp, lives under this test's temporary
        // root.
        AppPaths::setRootForTesting(dir.filePath(u"root"_s));
        savedPath = qgetenv("PATH");
        savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(dir.filePath(u"home"_s)));
        qputenv("PATH", "/usr/bin:/bin");
    }
    void TearDown() override {
        qputenv("PATH", savedPath);
        qputenv("HOME", savedHome);
        AppPaths::setRootForTesting({});
    }
    // Places the fake agent as "codex-acp" in the Tools folder, with its arguments baked in.
    void installAgent(const QStringList &arguments = {}) {
        const QString tools = AppPaths::folder(AppPaths::Kind::data, u"Tools"_s);
        const QString path = tools + u"/codex-acp"_s;
        // The wrapper execs python3 by absolute path, so the running process is python with this
        // test's log path in its command line, which the refusal test searches for. "$@" passes on
        // whatever arguments startAgent adds.
        QString script = u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                         QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py") + u"' --log '"_s +
                         log + u"'"_s;
        for (const QString &argument : arguments)
            script += u" '"_s + argument + u"'"_s;
        k5WriteFile(path, (script + u" \"$@\"\n"_s).toUtf8());
        // Owner read, write and execute, so the wrapper can be run directly.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The fake writes one JSON message per log line. Lines that are not JSON parse to empty
    // objects and are skipped. The params of each set_config_option come back in log order.
    QList<QJsonObject> setCalls() const {
        QList<QJsonObject> calls;
        for (const QByteArray &line : k5ReadFile(log).split('\n')) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.value("method"_L1).toString() == "session/set_config_option"_L1)
                calls.append(message.value("params"_L1).toObject());
        }
        return calls;
    }
    K5Result<K5DirectorCommands::AgentSession> start(std::optional<QJsonValue> config) {
        // "未安装" is the message startAgent is given for a missing program, and it comes back
        // unchanged when codex-acp is absent.
        return k5Wait(
            K5DirectorCommands::startAgent(K5AnalysisProvider::codex, config, u"未安装"_s));
    }
};

TEST_F(K5DirectorAgent, ConfigIsSetInOptionOrderAndTheLabelListsEveryOption) {
    installAgent();
    K5Result<K5DirectorCommands::AgentSession> session =
        start(QJsonValue(QJsonObject{{"thought_level"_L1, "high"_L1}, {"model"_L1, "large"_L1}}));
    ASSERT_TRUE(session.ok()) << session.message().toStdString();
    const QList<QJsonObject> calls = setCalls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].value("configId"_L1).toString(), u"model"_s);
    EXPECT_EQ(calls[1].value("configId"_L1).toString(), u"thought_level"_s);
    EXPECT_EQ(session.value().label, u"Codex ACP · Model=large · Thinking=high"_s);

    K5DirectorCommands::Writer writer =
        K5DirectorCommands::agentWriter(session.value().agent, session.value().label);
    // The fake replies "reply: " followed by the system text, a blank line and the user text.
    K5Result<K5DirectorCommands::WriterReply> reply = k5Wait(writer(u"系统"_s, u"用户"_s, true));
    ASSERT_TRUE(reply.ok()) << reply.message().toStdString();
    EXPECT_EQ(reply.value().text, u"reply: 系统\n\n用户"_s);
    EXPECT_EQ(reply.value().label, session.value().label);

    // A failing prompt still ends the agent.
    const qint64 group = session.value().agent->processGroup();
    EXPECT_FALSE(k5Wait(writer(u"s"_s, u"#garbage"_s, false)).ok());
    // Checked right after the failing call returns, so the agent's group must already be ended
    // when the writer reports the failure.
    EXPECT_TRUE(groupGone(group));
}

TEST_F(K5DirectorAgent, RefusedConfigSetsNothingAndStopsTheAgent) {
    installAgent();
    struct Case {
        const char *name;
        QJsonValue config;
        QString message;
    };
    const QString notPairs = u"config 应为会话实际选项的字符串对。"_s;
    // A non-string value and an array both fail as "not string pairs". Asking for "mode" with a
    // value the session does not offer gives "ACP 未提供该配置值".
    const QList<Case> cases{
        {"a number value", QJsonObject{{"model"_L1, "large"_L1}, {"thought_level"_L1, 2}},
         notPairs},
        {"an array", QJsonArray{"model"_L1}, notPairs},
        {"the permission mode", QJsonObject{{"mode"_L1, "full-access"_L1}},
         u"ACP 未提供该配置值。"_s},
    };
    for (const Case &c : cases) {
        // The log is removed per case, so setCalls sees only this case's messages.
        QFile::remove(log);
        K5Result<K5DirectorCommands::AgentSession> session = start(c.config);
        EXPECT_EQ(session.message(), c.message) << c.name;
        EXPECT_TRUE(setCalls().isEmpty()) << c.name;
        // The refusal answers at once and the agent is stopped on a thread of its own.
        ASSERT_TRUE(K5AnalysisACP::awaitStopped(20000)) << c.name;
        // The agent's group: the fake reports no pid, so every python of ours must be gone.
        for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            // Any process whose command line holds this test's log path is one of our fake agents,
            // and none may survive the refusal.
            const QByteArray command = k5ReadFile(u"/proc/"_s + entry + u"/cmdline"_s);
            EXPECT_FALSE(command.contains(log.toUtf8()))
                << c.name << " left " << entry.toStdString();
        }
    }
}

TEST_F(K5DirectorAgent, NoOptionsAndNoProgram) {
    // Before installAgent, no codex-acp exists, so startAgent returns the given missing-program
    // message.
    EXPECT_EQ(start(std::nullopt).message(), u"未安装"_s);
    installAgent({u"--no-options"_s});
    // With --no-options the session offers nothing. An empty config then succeeds, and the label
    // is just "Codex ACP".
    K5Result<K5DirectorCommands::AgentSession> session = start(QJsonValue(QJsonObject()));
    ASSERT_TRUE(session.ok()) << session.message().toStdString();
    EXPECT_EQ(session.value().label, u"Codex ACP"_s);
    EXPECT_EQ(K5DirectorCommands::provider(u"codex"_s), K5AnalysisProvider::codex);
    EXPECT_EQ(K5DirectorCommands::provider(u"antigravity"_s), K5AnalysisProvider::antigravity);
    // Provider names are matched exactly, so "Codex" with a capital letter and any unknown name
    // give nullopt.
    EXPECT_EQ(K5DirectorCommands::provider(u"Codex"_s), std::nullopt);
    EXPECT_EQ(K5DirectorCommands::provider(u"trivo"_s), std::nullopt);
}
