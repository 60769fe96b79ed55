// Every call through K5Commands::dispatch on a real editor model, its saved document and a real
// ledger: the contract check, the readers, the guards of the saved project, the job tools, the
// shot tools and adoption's refusals.
#include "K5CommandsFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/reference/K5ReferencePrompt.h"

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString uuidText(const QUuid &id) { return json::uuidString(id); }

} // namespace

// Each row is built so that exactly one check fails, and the row's message is the first refusal
// that call meets. A number in wick_path gets the same message as an absent or empty one. A
// relative name and an absolute path without the document suffix share the absolute-path message.
TEST(K5Dispatch, TheContractAndTheReadersComeFirst) {
    K5CommandsTab tab;
    struct Case {
        const char *tool;
        QJsonObject arguments;
        QString message;
    };
    // The message shared by unknown tools and undeclared keys, so the three rows that use it
    // differ only in what was offered.
    const QString contract = u"操作或参数不在本版本合同内。"_s;
    // Rows built with tab.saved carry the rest of a valid call for the saved document, so the key
    // each row names is its only fault. For example, project_id set to empty text replaces the
    // valid identity and gives the missing-key message.
    const Case cases[] = {
        {"k5_nothing", {}, contract},
        // An undeclared key is refused before a wrong path is looked at.
        {"k5_project", {{u"wick_path"_s, u"relative.wick"_s}, {u"fine"_s, true}}, contract},
        {"k5_orlo_workflows", {{u"anything"_s, 1}}, contract},
        {"k5_project", {}, u"缺少 wick_path"_s},
        {"k5_project", {{u"wick_path"_s, u""_s}}, u"缺少 wick_path"_s},
        {"k5_project", {{u"wick_path"_s, 7}}, u"缺少 wick_path"_s},
        {"k5_project", {{u"wick_path"_s, u"Film.wick"_s}}, u"请指定工程绝对路径。"_s},
        {"k5_project", {{u"wick_path"_s, u"/tmp/Film.mov"_s}}, u"请指定工程绝对路径。"_s},
        {"k5_shot_history", tab.saved({{u"project_id"_s, u""_s}}), u"缺少 project_id"_s},
        {"k5_shot_history", tab.saved({{u"project_id"_s, u"{not-a-uuid}"_s}}),
         u"project_id 不是 UUID"_s},
        {"k5_shot_history", tab.saved({{u"project_id"_s, uuidText(QUuid::createUuid())}}),
         u"工程身份不匹配。"_s},
        {"k5_shot_history", tab.saved({{u"shot_id"_s, u"abc"_s}}), u"shot_id 不是 UUID"_s},
        {"k5_status", tab.saved(), u"缺少 intent_id"_s},
        {"k5_submit", tab.saved({{u"fine"_s, 1}}), u"fine 应为布尔值。"_s},
        // k5_prompt reaches the reference writer, which reads its own arguments.
        {"k5_prompt",
         {{u"title"_s, u"雨夜"_s}, {u"duration"_s, true}},
         K5ReferencePrompt::badArguments},
    };
    // The trace joins the tool and its arguments as compact JSON, so a failing row names itself in
    // the test output.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " +
                     QJsonDocument(c.arguments).toJson(QJsonDocument::Compact).toStdString());
        // k5cMessage yields the refusal text, or "<ok>" when the call succeeds, as the
        // expectations in this file compare against.
        EXPECT_EQ(k5cMessage(tab.call(QString::fromUtf8(c.tool), c.arguments)), c.message);
    }
}

// The path names a file that was never written, so any refusal other than the duration one shows
// that the duration check came first.
TEST(K5Dispatch, SubmitDurationIsCheckedBeforeThePathIsRead) {
    K5CommandsTab tab;
    const QString missing = tab.f.dir.filePath(u"gone.wick"_s);
    // Each value breaks the rule once: 5.5 is not whole, true is a boolean, 16 and 4 fall outside
    // 5 to 15, and "10" is text.
    for (const QJsonValue &duration :
         {QJsonValue(5.5), QJsonValue(true), QJsonValue(16), QJsonValue(4), QJsonValue(u"10"_s)}) {
        EXPECT_EQ(k5cMessage(tab.call(u"k5_submit"_s,
                                      {{u"wick_path"_s, missing}, {u"duration"_s, duration}})),
                  u"duration 应为 5 至 15 的整数。"_s);
    }
    // 5.0 passes the pre-check: the next failure is the missing file.
    const QString next =
        k5cMessage(tab.call(u"k5_submit"_s, {{u"wick_path"_s, missing}, {u"duration"_s, 5.0}}));
    // Together with the next check, this places the failure after the duration check and before
    // any success, which only reading the missing file can explain.
    EXPECT_NE(next, u"duration 应为 5 至 15 的整数。"_s);
    EXPECT_NE(next, u"<ok>"_s);
}

TEST(K5Dispatch, TheSavedDocumentIsGuarded) {
    K5CommandsTab tab;
    // An upper-case suffix is a project document too.
    const QString upper = tab.f.dir.filePath(u"Copy.WICK"_s);
    // A byte copy of the fixture's saved document, so the listed project_id must be the identity
    // saved in it.
    ASSERT_TRUE(QFile::copy(tab.path, upper));
    const K5Result<QJsonObject> listed = tab.call(u"k5_project"_s, {{u"wick_path"_s, upper}});
    ASSERT_TRUE(listed.ok()) << listed.message().toStdString();
    EXPECT_EQ(listed.value()[u"project_id"_s].toString(), uuidText(tab.project));

    // An identity only in the open editor is not the saved one.
    const QString bare = tab.f.dir.filePath(u"Bare.wick"_s);
    // The document is written with std::nullopt as its identity, while the open editor still holds
    // tab.project, so the refusal comes from the file alone.
    k5WriteDocument(bare, std::nullopt);
    EXPECT_EQ(k5cMessage(tab.call(u"k5_shot_history"_s, {{u"wick_path"_s, bare},
                                                         {u"project_id"_s, uuidText(tab.project)},
                                                         {u"shot_id"_s, uuidText(tab.shotA)}})),
              u"请先在镜头板中保存工程身份。"_s);

    // A FIFO named like a document is refused at once instead of holding the main thread.
    const QString fifo = tab.f.dir.filePath(u"Pipe.wick"_s);
    // A FIFO with no writer would block a plain open for reading, so the check only asks for a
    // non-empty refusal rather than a particular text.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString refused = k5cMessage(tab.call(u"k5_project"_s, {{u"wick_path"_s, fifo}}));
    EXPECT_NE(refused, u"<ok>"_s);
    EXPECT_FALSE(refused.isEmpty());

    // Editing tools need the tab that shows the document, holding the same identity.
    const QJsonObject history = tab.saved({{u"shot_id"_s, uuidText(tab.shotA)}});
    // With nullptr and false passed, the call ends in the same refusal as the mismatched editor
    // identity below.
    EXPECT_EQ(k5cMessage(tab.call(u"k5_shot_history"_s, history, nullptr, false)),
              u"请先激活指定的工程再编辑时间线。"_s);
    // The open model now holds a fresh identity while the file on disk keeps tab.project, so the
    // tab no longer matches the saved document.
    Project other = tab.model->project();
    other.k5ProjectID = QUuid::createUuid();
    tab.model->setProject(other);
    EXPECT_EQ(k5cMessage(tab.call(u"k5_shot_history"_s, history)),
              u"请先激活指定的工程再编辑时间线。"_s);
}

TEST(K5Dispatch, ProjectListsSavedShotsAndThisDocumentsIntents) {
    K5CommandsTab tab;
    // Stored with the fixture's defaults, this is the one intent expected in the reply's intents
    // list.
    const K5Job mine = tab.storeJob();
    // The same identity stored for a copy of the document is not listed.
    const K5Job copy = tab.storeJob([&](K5Job &job) {
        job.id = QUuid::createUuid();
        job.wickURL = QUrl::fromLocalFile(tab.f.dir.filePath(u"Copy.wick"_s));
    });
    // An unsaved edit in the tab does not show.
    ASSERT_TRUE(tab.model->addK5Shot(u"丙"_s, u"未保存"_s, std::nullopt));
    const K5Result<QJsonObject> answer = tab.call(u"k5_project"_s, {{u"wick_path"_s, tab.path}});
    ASSERT_TRUE(answer.ok()) << answer.message().toStdString();
    const QJsonObject a = answer.value();
    // The reply reports the path in the form K5Jobs::canonicalURL gives it, not as it was passed
    // in.
    EXPECT_EQ(a[u"wick_path"_s].toString(),
              K5Jobs::canonicalURL(QUrl::fromLocalFile(tab.path)).toLocalFile());
    EXPECT_EQ(a[u"intents"_s].toArray(), QJsonArray{uuidText(mine.id)});
    const QJsonArray shots = a[u"shots"_s].toArray();
    ASSERT_EQ(shots.size(), 2);
    const QJsonObject first = shots[0].toObject();
    EXPECT_EQ(first[u"id"_s].toString(), uuidText(tab.shotA));
    EXPECT_EQ(first[u"version_count"_s].toInt(), 1);
    EXPECT_EQ(first[u"current_version_id"_s].toString(), uuidText(tab.shotA));
    // The revision is a 64-character text, and the edit tools later expect it back as
    // expected_revision.
    EXPECT_EQ(first[u"draft_revision"_s].toString().size(), 64);
    EXPECT_FALSE(a.contains(u"director_plan"_s));
    EXPECT_FALSE(a.contains(u"plan_revision"_s));
    // The copy's job matters only for being stored; nothing reads the variable.
    Q_UNUSED(copy);
}

TEST(K5Dispatch, JobToolsReportTheRecordAndKeepToTheirOwnProject) {
    K5CommandsTab tab;
    // Nothing optional set: exactly the six keys, and no call to the store.
    const K5Job preparing = tab.storeJob();
    const K5Result<QJsonObject> status =
        tab.call(u"k5_status"_s, tab.saved({{u"intent_id"_s, uuidText(preparing.id)}}));
    ASSERT_TRUE(status.ok()) << status.message().toStdString();
    // QJsonObject keeps its keys sorted, so the list is alphabetical. No run_id appears because
    // the stored job has none.
    EXPECT_EQ(status.value().keys(),
              (QStringList{u"intent_id"_s, u"phase"_s, u"progress"_s, u"project_id"_s, u"shot_id"_s,
                           u"workflow_id"_s}));
    EXPECT_EQ(status.value()[u"phase"_s].toString(), u"preparing"_s);

    struct Case {
        const char *tool;
        QJsonObject extra;
        QString message;
    };
    const K5Job elsewhere = tab.storeJob([&](K5Job &job) {
        job.id = QUuid::createUuid();
        job.wickURL = QUrl::fromLocalFile(tab.f.dir.filePath(u"Other.wick"_s));
    });
    const QString other = uuidText(elsewhere.id);
    const QString own = uuidText(preparing.id);
    // Only the boolean true confirms a cancel. The text "true", false and an absent key each get
    // the same refusal.
    const Case cases[] = {
        {"k5_status", {{u"intent_id"_s, other}}, u"任务属于另一个工程。"_s},
        {"k5_resume", {{u"intent_id"_s, other}}, u"任务属于另一个工程。"_s},
        {"k5_cancel",
         {{u"intent_id"_s, own}, {u"confirm_cancel"_s, u"true"_s}},
         u"取消需要 confirm_cancel: true。"_s},
        {"k5_cancel",
         {{u"intent_id"_s, own}, {u"confirm_cancel"_s, false}},
         u"取消需要 confirm_cancel: true。"_s},
        {"k5_cancel", {{u"intent_id"_s, own}}, u"取消需要 confirm_cancel: true。"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(k5cMessage(tab.call(QString::fromUtf8(c.tool), tab.saved(c.extra))), c.message);
    }
    // An intent without a record: the ledger's error, nothing written.
    const QUuid unknown = QUuid::createUuid();
    // The unknown intent must fail, and the next check shows the failed read created no intent
    // directory in the ledger.
    EXPECT_NE(
        k5cMessage(tab.call(u"k5_status"_s, tab.saved({{u"intent_id"_s, uuidText(unknown)}}))),
        u"<ok>"_s);
    EXPECT_FALSE(QFileInfo::exists(K5Ledger::intentDirectory(unknown)));
}

TEST(K5Dispatch, StatusPassesOverAnotherHoldersLockAndResumeIsBusy) {
    K5CommandsTab tab;
    const K5Job queued = tab.storeJob([](K5Job &job) {
        job.phase = u"queued"_s;
        job.runID = u"run-7"_s;
        job.progress = 0.25;
    });
    // Another window holds the intent: a second descriptor is refused even in this process.
    K5Result<K5Ledger::IntentLock> held = K5Ledger::lock(queued.id);
    ASSERT_TRUE(held.ok() && held.value().held());
    const QJsonObject arguments = tab.saved({{u"intent_id"_s, uuidText(queued.id)}});
    const K5Result<QJsonObject> status = tab.call(u"k5_status"_s, arguments);
    ASSERT_TRUE(status.ok()) << status.message().toStdString();
    EXPECT_EQ(status.value()[u"phase"_s].toString(), u"queued"_s);
    EXPECT_EQ(status.value()[u"run_id"_s].toString(), u"run-7"_s);
    EXPECT_DOUBLE_EQ(status.value()[u"progress"_s].toDouble(), 0.25);
    EXPECT_EQ(k5cMessage(tab.call(u"k5_resume"_s, arguments)),
              u"该任务正由另一个窗口或 Agent 处理。"_s);
}

TEST(K5Dispatch, ShotToolsEditThroughTheTabAndAnswerItsHistory) {
    K5CommandsTab tab;
    const QJsonObject target = tab.saved({{u"shot_id"_s, uuidText(tab.shotA)}});
    const K5Result<QJsonObject> history = tab.call(u"k5_shot_history"_s, target);
    ASSERT_TRUE(history.ok()) << history.message().toStdString();
    EXPECT_EQ(history.value()[u"project_id"_s].toString(), uuidText(tab.project));
    // This revision must be sent back with each edit. Every successful edit replaces it, so the
    // test refreshes it after each success.
    QString revision = history.value()[u"draft_revision"_s].toString();

    // Each edit starts from title 甲, an empty prompt and the current revision. Keys in `more` are
    // inserted last and replace those defaults.
    const auto edit = [&](QJsonObject more) {
        QJsonObject arguments = target;
        arguments.insert(u"title"_s, u"甲"_s);
        arguments.insert(u"prompt"_s, u""_s);
        arguments.insert(u"expected_revision"_s, revision);
        for (auto it = more.begin(); it != more.end(); ++it)
            arguments.insert(it.key(), it.value());
        return tab.call(u"k5_edit_shot"_s, arguments);
    };
    // A number sets the planned length; the empty prompt is allowed.
    K5Result<QJsonObject> edited = edit({{u"planned_seconds"_s, 4.5}});
    ASSERT_TRUE(edited.ok()) << edited.message().toStdString();
    EXPECT_EQ(tab.model->project().k5Shots->at(0).plannedSeconds, 4.5);
    // A changed revision after the edit is what makes the old value stale, as the last edit call
    // below relies on.
    EXPECT_NE(edited.value()[u"draft_revision"_s].toString(), revision);
    revision = edited.value()[u"draft_revision"_s].toString();
    // 0, -1 and true are refused; nothing changes.
    for (const QJsonValue &bad : {QJsonValue(0), QJsonValue(-1), QJsonValue(true)})
        EXPECT_EQ(k5cMessage(edit({{u"planned_seconds"_s, bad}})),
                  u"planned_seconds 应为正数，或用 null 清除计划覆盖。"_s);
    EXPECT_EQ(k5cMessage(edit({{u"prompt"_s, 3}})), u"prompt 应为字符串。"_s);
    // Without the key the override stays; null clears it.
    edited = edit({{u"prompt"_s, u"新稿"_s}});
    ASSERT_TRUE(edited.ok()) << edited.message().toStdString();
    EXPECT_EQ(tab.model->project().k5Shots->at(0).plannedSeconds, 4.5);
    revision = edited.value()[u"draft_revision"_s].toString();
    // After this edit the test does not refresh the revision, so edit({}) below sends a stale
    // value.
    edited = edit({{u"planned_seconds"_s, QJsonValue::Null}});
    ASSERT_TRUE(edited.ok()) << edited.message().toStdString();
    EXPECT_FALSE(tab.model->project().k5Shots->at(0).plannedSeconds);
    // The document on disk holds the last draft.
    EXPECT_EQ(readDocument(tab.path)->k5Shots->at(0).prompt, u""_s);
    EXPECT_FALSE(readDocument(tab.path)->k5Shots->at(0).plannedSeconds);
    // A stale revision is the shot operation's refusal.
    EXPECT_EQ(k5cMessage(edit({})), u"镜头稿已被修改，请读取当前修订、比较内容后再保存。"_s);

    const K5Result<QJsonObject> made =
        tab.call(u"k5_new_shot"_s, tab.saved({{u"title"_s, u"丙"_s}, {u"prompt"_s, u"夜"_s}}));
    ASSERT_TRUE(made.ok()) << made.message().toStdString();
    // The two fixture shots plus the new one give three.
    EXPECT_EQ(readDocument(tab.path)->k5Shots->size(), 3);

    const K5Result<QJsonObject> bound = tab.call(
        u"k5_bind"_s,
        tab.saved({{u"shot_id"_s, uuidText(tab.shotB)}, {u"clip_id"_s, uuidText(tab.clipB)}}));
    ASSERT_TRUE(bound.ok()) << bound.message().toStdString();
    // The bind reply holds only this flag, so the new clip link is checked in the file instead.
    EXPECT_EQ(bound.value(), (QJsonObject{{u"bound"_s, true}}));
    EXPECT_EQ(readDocument(tab.path)->k5Shots->at(1).clipID, tab.clipB);
}

// A shot's title and prompt are taken as long as the board shows them: 200 and 7000 characters
// (an emoji counts once); one more is refused and the document keeps what it had.
TEST(K5Dispatch, ShotTextsAreBoundedByWhatTheBoardShows) {
    K5CommandsTab tab;
    // U+1F3AC lies outside the Basic Multilingual Plane, so each emoji is two UTF-16 units in a
    // QString. 200 emoji are therefore 400 units but count as 200 characters.
    const QString emoji = u"🎬"_s;
    const struct {
        const char *name;
        QString title, prompt;
        QString message; // empty: saved
    } rows[] = {
        {"the longest title and prompt", emoji.repeated(200), u"夜"_s.repeated(7000), {}},
        {"a title one longer", emoji.repeated(201), u"夜"_s, u"镜头标题最多 200 字符。"_s},
        {"a prompt one longer", u"丙"_s, emoji.repeated(7001), u"镜头稿最多 7000 字符。"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The shot count is read from disk before each row, so a refused row must leave it equal
        // and a saved row must raise it by one.
        const qsizetype shots = readDocument(tab.path)->k5Shots->size();
        const K5Result<QJsonObject> made = tab.call(
            u"k5_new_shot"_s, tab.saved({{u"title"_s, row.title}, {u"prompt"_s, row.prompt}}));
        EXPECT_EQ(k5cMessage(made), row.message.isEmpty() ? u"<ok>"_s : row.message);
        EXPECT_EQ(readDocument(tab.path)->k5Shots->size(), shots + (row.message.isEmpty() ? 1 : 0));

        const K5Result<QJsonObject> history =
            tab.call(u"k5_shot_history"_s, tab.saved({{u"shot_id"_s, uuidText(tab.shotB)}}));
        ASSERT_TRUE(history.ok()) << history.message().toStdString();
        // The history is read just before the edit, so each row edits shotB against a fresh
        // revision and only the text limits can refuse it.
        const K5Result<QJsonObject> edited =
            tab.call(u"k5_edit_shot"_s,
                     tab.saved({{u"shot_id"_s, uuidText(tab.shotB)},
                                {u"title"_s, row.title},
                                {u"prompt"_s, row.prompt},
                                {u"expected_revision"_s, history.value()[u"draft_revision"_s]}}));
        EXPECT_EQ(k5cMessage(edited), row.message.isEmpty() ? u"<ok>"_s : row.message);
        // After the first row the stored prompt is 7000 copies of 夜. Neither refused row's prompt
        // equals that, so the inequality shows it was kept.
        if (!row.message.isEmpty())
            EXPECT_NE(readDocument(tab.path)->k5Shots->at(1).prompt, row.prompt);
    }
}

TEST(K5Dispatch, AdoptionRefusesBeforeTouchingTheTab) {
    K5CommandsTab tab;
    K5Problem why;
    // The bind is written to the document, so shotA is a bound shot when the include_audio rule is
    // checked.
    ASSERT_TRUE(tab.model->bindK5Shot(tab.shotA, tab.clipA, &why));
    ASSERT_TRUE(tab.model->writeK5Shot(tab.shotA, &why));
    const QString take = tab.f.dir.filePath(u"take.mp4"_s);
    k5WriteFile(take, "take");
    const K5Job ready = tab.storeJob([&](K5Job &job) {
        job.phase = u"ready"_s;
        job.progress = 1;
        job.runID = u"run-1"_s;
        job.fileURL = QUrl::fromLocalFile(take);
        job.sha256 = QString(64, u'a');
    });
    const K5Job downloading = tab.storeJob([&](K5Job &job) {
        job.id = QUuid::createUuid();
        job.phase = u"downloading"_s;
    });
    // The project is captured before the adopt calls and compared at the end, so no refusal may
    // change the tab's project.
    const Project before = tab.model->project();
    struct Case {
        QUuid intent;
        QJsonObject extra;
        QString message;
    };
    // The include_audio rule is checked for the bound shotA, and the text "false" is refused for
    // not being a boolean. Naming shotB with the ready job, or using the downloading job, gives
    // the same message as a candidate that cannot be verified.
    const Case cases[] = {
        {ready.id,
         {{u"shot_id"_s, uuidText(tab.shotA)}, {u"include_audio"_s, true}},
         u"已绑定镜头只替换画面，保留原有声音。请省略 include_audio 或设为 false。"_s},
        {ready.id,
         {{u"shot_id"_s, uuidText(tab.shotA)}, {u"include_audio"_s, u"false"_s}},
         u"include_audio 应为布尔值。"_s},
        {ready.id, {{u"shot_id"_s, uuidText(tab.shotB)}}, u"候选归属或文件摘要无法核对。"_s},
        {downloading.id, {{u"shot_id"_s, uuidText(tab.shotA)}}, u"候选归属或文件摘要无法核对。"_s},
    };
    for (const Case &c : cases) {
        QJsonObject arguments = tab.saved(c.extra);
        arguments.insert(u"intent_id"_s, uuidText(c.intent));
        EXPECT_EQ(k5cMessage(tab.call(u"k5_adopt"_s, arguments)), c.message);
    }
    QJsonObject arguments = tab.saved({{u"shot_id"_s, uuidText(tab.shotA)}});
    arguments.insert(u"intent_id"_s, uuidText(ready.id));
    // The arguments are otherwise those of the first case, and with nullptr and false passed the
    // call ends in the activation refusal.
    EXPECT_EQ(k5cMessage(tab.call(u"k5_adopt"_s, arguments, nullptr, false)),
              u"请先激活指定的工程再编辑时间线。"_s);
    EXPECT_EQ(tab.model->project(), before);
}
