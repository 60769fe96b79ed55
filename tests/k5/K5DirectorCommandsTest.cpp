// The director tools run in this process: k5_plan on saved documents (local split, member
// model, agents), k5_director_options and k5_apply_plan on an open tab.
#include "../editor/EditorFixtures.h"
#include "K5Fixtures.h"

#include "k5/director/K5DirectorCommands.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"

#include <QDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Each test gets its own AppPaths root, HOME and PATH inside the temporary dir or system folders;
// TearDown restores them and clears the gateway endpoint. The fake agent writes one JSON line per
// method it receives to `log`.
class K5DirectorCommandsTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString log;
    // Fresh for each test and written into every saved document and request.
    // ApplyPlanStoresAndAdoptsThroughTheTab replaces it with the id the model's project gets.
    QUuid project = QUuid::createUuid();
    QByteArray savedPath, savedHome;
    K5CredentialScope credentials;

    void SetUp() override {
        log = dir.filePath(u"agent.log"_s);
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
        K5GatewayTesting::setEndpoint({}, {});
    }

    // Writes a document carrying the fixture's project id and an optional stored plan, then
    // returns its path. EXPECT rather than ASSERT lets the function still return a value.
    QString saveDocument(const std::optional<K5DirectorPlan> &plan = std::nullopt,
                         const QString &name = u"Film.wick"_s) {
        SavedDocument document;
        document.project.k5ProjectID = project;
        document.project.k5DirectorPlan = plan;
        const QString path = dir.filePath(name);
        EXPECT_TRUE(document.write(path, SavedDocument::Layout::pretty));
        return path;
    }
    // The single row's prompt equals the paragraph "旧创意". A brief whose first paragraph is that
    // text is expected to keep this row's id.
    K5DirectorPlan storedPlan() const {
        K5DirectorPlan plan;
        plan.projectID = project;
        plan.brief = u"旧创意"_s;
        plan.writer = u"本地按段落拆分"_s;
        K5DirectorPlan::Row row;
        row.title = u"旧镜"_s;
        row.prompt = u"旧创意"_s;
        plan.shots.append(row);
        return plan;
    }
    // The project id is lower-cased, and requests built this way are accepted. The default brief
    // has two paragraphs split by a blank line, which the paragraphs director turns into two
    // shots.
    QJsonObject arguments(const QString &wick, const QString &director,
                          const QString &brief = u"清晨\n\n夜晚"_s) const {
        return {{"wick_path"_L1, wick},
                {"project_id"_L1, json::uuidString(project).toLower()},
                {"brief"_L1, brief},
                {"director"_L1, director}};
    }
    // Installs a shell script named codex-acp in the data Tools folder. It execs the Python fake
    // agent with --log pointing at this test's log and passes on its arguments. Owner execute
    // permission lets the script run.
    void installAgent() {
        const QString path = AppPaths::folder(AppPaths::Kind::data, u"Tools"_s) + u"/codex-acp"_s;
        k5WriteFile(path, (u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                           QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py") + u"' --log '"_s +
                           log + u"' \"$@\"\n"_s)
                              .toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Whether any process of the fake agent (started with our log) is still alive once the stops
    // handed to a thread of their own (a released agent is stopped there) have ended.
    bool agentRunning() const {
        // Waiting first means a process still in the middle of being stopped is not counted as
        // running.
        EXPECT_TRUE(K5AnalysisACP::awaitStopped(20000)) << "an agent's stop never ended";
        // Only numeric /proc entries are processes. A process counts if its command line names
        // this test's log.
        for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            if (entry.toInt() <= 0)
                continue;
            const QByteArray stat = k5ReadFile(u"/proc/"_s + entry + u"/stat"_s);
            // The state letter follows the command name in parentheses, so it is read two bytes
            // past the last ')'. Zombies (Z) have exited and are ignored.
            if (k5ReadFile(u"/proc/"_s + entry + u"/cmdline"_s).contains(log.toUtf8()) &&
                stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z")
                return true;
        }
        return false;
    }
    // Collects the "method" of each logged line in order. Tests remove the log first so only the
    // current run is listed.
    QStringList agentMethods() const {
        QStringList methods;
        for (const QByteArray &line : k5ReadFile(log).split('\n'))
            if (!line.isEmpty())
                methods.append(
                    QJsonDocument::fromJson(line).object().value("method"_L1).toString());
        return methods;
    }
    // k5Wait blocks until the asynchronous plan command answers.
    static K5Result<QJsonObject> plan(const QJsonObject &arguments) {
        return k5Wait(K5DirectorCommands::plan(arguments));
    }
};

} // namespace

// Unusable arguments share one message. Later checks (action, director, project, previous plan,
// agent consent) have their own. A numeric action drafts. The paragraphs director ignores
// share_with_agent and config whatever their types.
TEST_F(K5DirectorCommandsTest, ArgumentsAreCheckedFirst) {
    const QString wick = saveDocument();
    const QString unusable = u"请提供已保存工程、工程身份、创意和导演选项。"_s;
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        QString message; // empty: succeeds
    };
    const QList<Case> cases{
        {"relative path", [](QJsonObject &a) { a.insert("wick_path"_L1, "Film.wick"_L1); },
         unusable},
        {"second extension",
         [&](QJsonObject &a) { a.insert("wick_path"_L1, dir.filePath(u"Film.spoolet"_s)); },
         unusable},
        {"project id not a UUID", [](QJsonObject &a) { a.insert("project_id"_L1, "x"_L1); },
         unusable},
        {"no brief", [](QJsonObject &a) { a.remove("brief"_L1); }, unusable},
        {"director a number", [](QJsonObject &a) { a.insert("director"_L1, 1); }, unusable},
        {"feedback a number", [](QJsonObject &a) { a.insert("feedback"_L1, 3); }, unusable},
        {"action a number drafts", [](QJsonObject &a) { a.insert("action"_L1, 3); }, {}},
        {"unknown action", [](QJsonObject &a) { a.insert("action"_L1, "apply"_L1); },
         u"action 使用 draft 或 review。"_s},
        {"review by paragraphs", [](QJsonObject &a) { a.insert("action"_L1, "review"_L1); },
         u"请为文本评审选择一个导演模型。"_s},
        {"another project",
         [](QJsonObject &a) { a.insert("project_id"_L1, json::uuidString(QUuid::createUuid())); },
         u"候选所属工程与当前工程不匹配。"_s},
        {"previous plan not an object",
         [](QJsonObject &a) { a.insert("previous_plan"_L1, "plan"_L1); },
         u"previous_plan 需要分镜对象。"_s},
        {"previous plan of another project",
         [&](QJsonObject &a) {
             K5DirectorPlan other = storedPlan();
             other.projectID = QUuid::createUuid();
             a.insert("previous_plan"_L1, other.toJson());
         },
         u"候选所属工程与当前工程不匹配。"_s},
        {"previous plan without rows",
         [&](QJsonObject &a) {
             K5DirectorPlan empty = storedPlan();
             empty.shots.clear();
             a.insert("previous_plan"_L1, empty.toJson());
         },
         u"请核对简报和镜头身份。"_s},
        {"unknown director", [](QJsonObject &a) { a.insert("director"_L1, "gemini"_L1); },
         u"ACP 需要已安装的导演和本次 share_with_agent: true。"_s},
        {"agent without consent", [](QJsonObject &a) { a.insert("director"_L1, "codex"_L1); },
         u"ACP 需要已安装的导演和本次 share_with_agent: true。"_s},
        {"consent as a string",
         [](QJsonObject &a) {
             a.insert("director"_L1, "codex"_L1);
             a.insert("share_with_agent"_L1, "true"_L1);
         },
         u"ACP 需要已安装的导演和本次 share_with_agent: true。"_s},
        {"consent but no agent installed",
         [](QJsonObject &a) {
             a.insert("director"_L1, "codex"_L1);
             a.insert("share_with_agent"_L1, true);
         },
         u"ACP 需要已安装的导演和本次 share_with_agent: true。"_s},
        {"paragraphs ignore agent keys",
         [](QJsonObject &a) {
             a.insert("share_with_agent"_L1, 1);
             a.insert("config"_L1, 3);
         },
         {}},
    };
    // Each case changes one field of a valid paragraphs request. An empty expected message means
    // the plan must succeed.
    for (const Case &c : cases) {
        QJsonObject request = arguments(wick, u"paragraphs"_s);
        c.change(request);
        K5Result<QJsonObject> answer = plan(request);
        EXPECT_EQ(answer.message(), c.message) << c.name;
    }
    // An upper-case extension is the document's; a FIFO by that name fails at once.
    const QString fifo = dir.filePath(u"pipe.WICK"_s);
    // mkfifo creates a named pipe with mode 0600. Planning on it must fail with a platform error
    // instead of blocking on the read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    K5Result<QJsonObject> piped = plan(arguments(fifo, u"paragraphs"_s));
    ASSERT_FALSE(piped.ok());
    EXPECT_TRUE(piped.error().platform()) << piped.message().toStdString();
}

// Without a stored plan the revision token is "new" and the two paragraphs give two shots for the
// fixture project. With a stored plan the token is that plan's id, and the paragraph matching the
// stored row's prompt keeps the row's id.
TEST_F(K5DirectorCommandsTest, ParagraphsDraftAgainstTheStoredPlan) {
    K5Result<QJsonObject> fresh = plan(arguments(saveDocument(), u"paragraphs"_s));
    ASSERT_TRUE(fresh.ok()) << fresh.message().toStdString();
    EXPECT_EQ(fresh.value().value("expected_plan_revision"_L1).toString(), u"new"_s);
    const auto drafted = decodeRecord<K5DirectorPlan>(fresh.value().value("plan"_L1).toObject());
    ASSERT_TRUE(drafted);
    EXPECT_EQ(drafted->shots.size(), 2);
    EXPECT_EQ(drafted->projectID, project);

    const K5DirectorPlan stored = storedPlan();
    const QString wick = saveDocument(stored, u"Planned.wick"_s);
    QJsonObject request = arguments(wick, u"paragraphs"_s, u"旧创意\n\n新段落"_s);
    K5Result<QJsonObject> again = plan(request);
    ASSERT_TRUE(again.ok()) << again.message().toStdString();
    EXPECT_EQ(again.value().value("expected_plan_revision"_L1).toString(),
              json::uuidString(stored.id));
    const auto split = decodeRecord<K5DirectorPlan>(again.value().value("plan"_L1).toObject());
    ASSERT_TRUE(split);
    EXPECT_EQ(split->shots.first().id, stored.shots.first().id) << "the stored row is kept";

    // A previous plan replaces the stored one as the base; the token stays the stored id.
    K5DirectorPlan previous = storedPlan();
    // The previous row's prompt now matches the brief's second paragraph, so its id must appear at
    // index 1.
    previous.shots.first().prompt = u"新段落"_s;
    request.insert("previous_plan"_L1, previous.toJson());
    K5Result<QJsonObject> withPrevious = plan(request);
    ASSERT_TRUE(withPrevious.ok());
    EXPECT_EQ(withPrevious.value().value("expected_plan_revision"_L1).toString(),
              json::uuidString(stored.id));
    const auto based =
        decodeRecord<K5DirectorPlan>(withPrevious.value().value("plan"_L1).toObject());
    ASSERT_TRUE(based);
    EXPECT_EQ(based->shots[1].id, previous.shots.first().id);
}

// The member director must fail without a credential before the fake is even needed. The control
// endpoint then queues two chat replies used in order: the review text, then a JSON storyboard
// whose "slot": 1 points at the stored row.
TEST_F(K5DirectorCommandsTest, TheMemberDirectorDraftsAndReviews) {
    const K5DirectorPlan stored = storedPlan();
    QJsonObject request = arguments(saveDocument(stored), u"trivo"_s);
    request.insert("action"_L1, "review"_L1);
    EXPECT_FALSE(plan(request).ok()) << "no member credential";
    if (!K5MemberFake::shared().ready())
        GTEST_SKIP() << "needs ffmpeg, openssl and python3 for the member fake";
    K5MemberFake::shared().use();
    qputenv("TRIVO_API_KEY", "member-key");
    const auto reply = [](const QString &content) {
        return QJsonObject{
            {"choices"_L1,
             QJsonArray{QJsonObject{{"finish_reason"_L1, "stop"_L1},
                                    {"message"_L1, QJsonObject{{"content"_L1, content}}}}}}};
    };
    K5Gateway control(u"fake-control"_s);
    ASSERT_TRUE(
        k5Wait(control.json(u"/_control/chat"_s, "POST",
                            QJsonObject{{"replies"_L1,
                                         QJsonArray{reply(u"节奏好"_s),
                                                    reply(uR"({"shots": [{"title": "开", "prompt":
                                                   "街", "seconds": 2, "slot": 1}]})"_s)}}}))
            .ok());
    // A review returns the text, the reviewing model's name and applied false, without proposing a
    // plan.
    K5Result<QJsonObject> reviewed = plan(request);
    ASSERT_TRUE(reviewed.ok()) << reviewed.message().toStdString();
    EXPECT_EQ(reviewed.value(), (QJsonObject{{"review"_L1, u"节奏好"_s},
                                             {"reviewer"_L1, u"Qwen3.8-27B-Instruct"_s},
                                             {"applied"_L1, false}}));
    request.insert("action"_L1, "draft"_L1);
    K5Result<QJsonObject> drafted = plan(request);
    ASSERT_TRUE(drafted.ok()) << drafted.message().toStdString();
    const auto made = decodeRecord<K5DirectorPlan>(drafted.value().value("plan"_L1).toObject());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->writer, u"Qwen3.8-27B-Instruct"_s);
    EXPECT_EQ(made->shots.first().id, stored.shots.first().id) << "slot 1 revises the stored row";

    // A review of a document with no stored plan and no previous_plan is refused.
    request = arguments(saveDocument(), u"trivo"_s);
    request.insert("action"_L1, "review"_L1);
    EXPECT_EQ(plan(request).message(), u"请先提供或保存要评审的镜头稿。"_s);
}

// With the #json-shots marker in the brief, the fake agent's reply is accepted as shots. Each
// later step checks that the agent process is gone, whether the call succeeded or failed.
TEST_F(K5DirectorCommandsTest, AgentDirectorsAreStoppedOnEveryPath) {
    installAgent();
    QJsonObject request = arguments(saveDocument(), u"codex"_s, u"#json-shots 一句话"_s);
    request.insert("share_with_agent"_L1, true);
    request.insert("config"_L1, QJsonObject{{"model"_L1, "large"_L1}});
    K5Result<QJsonObject> drafted = plan(request);
    ASSERT_TRUE(drafted.ok()) << drafted.message().toStdString();
    const auto made = decodeRecord<K5DirectorPlan>(drafted.value().value("plan"_L1).toObject());
    ASSERT_TRUE(made);
    // The writer names the agent and every session setting, including Thinking=low, which the
    // request did not set.
    EXPECT_EQ(made->writer, u"Codex ACP · Model=large · Thinking=low"_s);
    EXPECT_FALSE(agentRunning());

    // A review without a plan still connects and applies the config, then stops the agent.
    QFile::remove(log);
    request.insert("action"_L1, "review"_L1);
    EXPECT_EQ(plan(request).message(), u"请先提供或保存要评审的镜头稿。"_s);
    // The session is opened and configured, but no prompt is sent.
    EXPECT_EQ(agentMethods(),
              (QStringList{u"initialize"_s, u"session/new"_s, u"session/set_config_option"_s}));
    EXPECT_FALSE(agentRunning());

    // The permission mode cannot be reached through config.
    QFile::remove(log);
    request.insert("action"_L1, "draft"_L1);
    request.insert("config"_L1, QJsonObject{{"mode"_L1, "full-access"_L1}});
    // A "mode" key is refused before any set_config_option is sent.
    EXPECT_EQ(plan(request).message(), u"ACP 未提供该配置值。"_s);
    EXPECT_FALSE(agentMethods().contains(u"session/set_config_option"_s));
    EXPECT_FALSE(agentRunning());

    // A reply that is not a storyboard fails the draft and stops the agent.
    request.insert("brief"_L1, u"一句话"_s);
    request.remove("config"_L1);
    EXPECT_EQ(plan(request).message(), u"导演返回的镜头格式不完整，原稿已保留。"_s);
    EXPECT_FALSE(agentRunning());
}

// Only the installed lower-case names codex or antigravity are accepted. For paragraphs, trivo and
// "Codex" nothing is launched, which the missing log proves. Codex reports two options with id,
// current and choices, the second being thought_level with Low first.
TEST_F(K5DirectorCommandsTest, DirectorOptionsListTheSessionsChoices) {
    EXPECT_EQ(k5Wait(K5DirectorCommands::directorOptions({{"director"_L1, "codex"_L1}})).message(),
              u"请选择已安装的 codex 或 antigravity。"_s);
    installAgent();
    for (const char *director : {"paragraphs", "trivo", "Codex"}) {
        QFile::remove(log);
        EXPECT_EQ(k5Wait(K5DirectorCommands::directorOptions(
                             {{"director"_L1, QString::fromLatin1(director)}}))
                      .message(),
                  u"请选择已安装的 codex 或 antigravity。"_s);
        EXPECT_FALSE(QFile::exists(log)) << director << ": nothing was started";
    }
    K5Result<QJsonObject> options =
        k5Wait(K5DirectorCommands::directorOptions({{"director"_L1, "codex"_L1}}));
    ASSERT_TRUE(options.ok()) << options.message().toStdString();
    EXPECT_EQ(options.value().value("director"_L1).toString(), u"codex"_s);
    const QJsonArray list = options.value().value("options"_L1).toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().keys(), (QStringList{u"choices"_s, u"current"_s, u"id"_s}));
    EXPECT_EQ(list[1].toObject().value("id"_L1).toString(), u"thought_level"_s);
    EXPECT_EQ(list[1].toObject().value("choices"_L1).toArray().first(),
              QJsonValue(QJsonObject{{"id"_L1, "low"_L1}, {"name"_L1, "Low"_L1}}));
    EXPECT_FALSE(agentRunning());
}

// Builds an open tab from a saved one-clip project and drafts a paragraphs plan for it. Every
// refusal leaves the file's bytes unchanged. save_draft with "new" stores the plan once. k5_plan
// then hands out its revision, and adopt_shots under that token writes the shots.
TEST_F(K5DirectorCommandsTest, ApplyPlanStoresAndAdoptsThroughTheTab) {
    EditorFixture f;
    auto model = f.makeModel();
    model->setNeedsRestore(false);
    f.loop.runPending();
    const QString wick = dir.filePath(u"Tab.wick"_s);
    model->setProject(withClips(1));
    ASSERT_TRUE(model->save(wick));
    project = model->project().k5ProjectID.value();

    K5Result<QJsonObject> drafted = plan(arguments(wick, u"paragraphs"_s));
    ASSERT_TRUE(drafted.ok()) << drafted.message().toStdString();
    const QJsonObject proposed = drafted.value().value("plan"_L1).toObject();
    const auto request = [&](const QString &action, const QJsonValue &token) {
        return QJsonObject{{"wick_path"_L1, wick},
                           {"project_id"_L1, json::uuidString(project)},
                           {"plan"_L1, proposed},
                           {"expected_plan_revision"_L1, token},
                           {"action"_L1, action}};
    };

    const QString unusable = u"请打开指定工程并提供分镜草稿、版本和操作。"_s;
    const QString badToken = u"无效的草稿版本。"_s;
    struct Case {
        const char *name;
        QJsonObject arguments;
        // model false passes no open tab. project is the id the command is told the tab belongs
        // to.
        bool model = true;
        QUuid project;
        QString message; // empty: the plan's own read error
    };
    QJsonObject noPlan = request(u"save_draft"_s, u"new"_s);
    noPlan.insert("plan"_L1, "plan"_L1);
    QJsonObject noToken = request(u"save_draft"_s, u"new"_s);
    noToken.remove("expected_plan_revision"_L1);
    QJsonObject unreadable = request(u"save_draft"_s, u"new"_s);
    QJsonObject withoutApplied = proposed;
    withoutApplied.remove("applied"_L1);
    unreadable.insert("plan"_L1, withoutApplied);
    const QList<Case> cases{
        {"no open tab", request(u"save_draft"_s, u"new"_s), false, project, unusable},
        {"another project", request(u"save_draft"_s, u"new"_s), true, QUuid::createUuid(),
         unusable},
        {"plan not an object", noPlan, true, project, unusable},
        {"unknown action", request(u"apply"_s, u"new"_s), true, project, unusable},
        {"token missing", noToken, true, project, unusable},
        {"token a number", request(u"save_draft"_s, 3), true, project, unusable},
        {"token NEW", request(u"save_draft"_s, u"NEW"_s), true, project, badToken},
        {"token empty", request(u"save_draft"_s, u""_s), true, project, badToken},
        {"plan without applied", unreadable, true, project, {}},
        {"a token where the project has no plan",
         request(u"save_draft"_s, json::uuidString(QUuid::createUuid()).toLower()), true, project,
         u"磁盘中的镜头稿已更新，请先重开该工程。"_s},
    };
    // Snapshot used to prove that no refusal wrote to the file.
    const QByteArray bytes = k5ReadFile(wick);
    for (const Case &c : cases) {
        K5Result<QJsonObject> answer = K5DirectorCommands::applyPlan(
            c.arguments, c.model ? model.get() : nullptr, wick, c.project);
        ASSERT_FALSE(answer.ok()) << c.name;
        if (c.message.isEmpty())
            EXPECT_FALSE(answer.message().isEmpty()) << c.name;
        else
            EXPECT_EQ(answer.message(), c.message) << c.name;
    }
    EXPECT_EQ(k5ReadFile(wick), bytes) << "no refusal writes";

    K5Result<QJsonObject> saved = K5DirectorCommands::applyPlan(request(u"save_draft"_s, u"new"_s),
                                                                model.get(), wick, project);
    ASSERT_TRUE(saved.ok()) << saved.message().toStdString();
    const QString revision = saved.value().value("plan_revision"_L1).toString();
    // Revisions and shot ids come back in upper case, as shown by comparing ids[0] with the
    // proposed id upper-cased.
    EXPECT_EQ(revision, revision.toUpper());
    EXPECT_EQ(saved.value().value("shot_count"_L1).toInt(), 2);
    EXPECT_EQ(saved.value().value("applied"_L1), QJsonValue(false));
    const QJsonArray ids = saved.value().value("shot_ids"_L1).toArray();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(
        ids[0].toString(),
        proposed.value("shots"_L1).toArray()[0].toObject().value("id"_L1).toString().toUpper());
    EXPECT_FALSE(model->project().k5Shots) << "a stored draft makes no shots";
    // The disk now holds a plan, so the token "new" from the first read no longer matches.
    EXPECT_EQ(K5DirectorCommands::applyPlan(request(u"save_draft"_s, u"new"_s), model.get(), wick,
                                            project)
                  .message(),
              u"磁盘中的镜头稿已更新，请先重开该工程。"_s)
        << "a second store from the same read is refused";

    // k5_plan hands out the stored id; adopting under it (in lower case) writes the shots.
    K5Result<QJsonObject> again = plan(arguments(wick, u"paragraphs"_s));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().value("expected_plan_revision"_L1).toString(), revision);
    // A lower-cased token is accepted. The adopted ids equal the stored draft's, and the reread
    // file holds two shots, the second prompted "夜晚".
    K5Result<QJsonObject> adopted = K5DirectorCommands::applyPlan(
        request(u"adopt_shots"_s, revision.toLower()), model.get(), wick, project);
    ASSERT_TRUE(adopted.ok()) << adopted.message().toStdString();
    EXPECT_EQ(adopted.value().value("applied"_L1), QJsonValue(true));
    EXPECT_EQ(adopted.value().value("shot_ids"_L1).toArray(), ids);
    const auto reread = SavedDocument::read(wick);
    ASSERT_TRUE(reread);
    ASSERT_TRUE(reread->project.k5Shots);
    EXPECT_EQ(reread->project.k5Shots->size(), 2);
    EXPECT_EQ(reread->project.k5Shots->at(1).prompt, u"夜晚"_s);

    // A shot edited after the adoption: the plan tool drafts on the plan brought up to date
    // with it, so its paragraph keeps the shot's id and current revision.
    const K5Shot night = reread->project.k5Shots->at(1);
    // The second shot is edited to "深夜". The new draft must carry that shot's id and the edit's
    // revision as expectedDraft, with no matchingNote.
    K5Problem why;
    const auto edited =
        model->editK5Shot(night.id, night.title, u"深夜"_s, night.draftRevision(), &why);
    ASSERT_TRUE(edited) << why.errorDescription.toStdString();
    K5Result<QJsonObject> onAdopted = plan(arguments(wick, u"paragraphs"_s, u"清晨\n\n深夜"_s));
    ASSERT_TRUE(onAdopted.ok());
    const auto redrafted =
        decodeRecord<K5DirectorPlan>(onAdopted.value().value("plan"_L1).toObject());
    ASSERT_TRUE(redrafted);
    EXPECT_EQ(redrafted->shots[1].id, night.id);
    EXPECT_EQ(redrafted->shots[1].expectedDraft, *edited);
    EXPECT_FALSE(redrafted->matchingNote);
}
