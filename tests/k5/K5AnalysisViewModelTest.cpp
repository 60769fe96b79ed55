// The analysis view model against the loopback member service and the fake ACP agent: the
// derived start rules, the run launcher's epoch rules, the resets, the member catalogue and
// job runs with their retry key, the agent connection, options, analysis and director prompt.
// The job poll waits on a manual loop, so no test waits real seconds for it.
#include "K5Fixtures.h"

#include "k5/acp/K5AnalysisACP.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "platform/AppPaths.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace {

// A member service catalogue entry: the local runtime's model (served by the fake), a remote
// connection whose probes passed, and one whose probes failed.
QJsonObject vmConnection(const QString &id, bool probed) {
    // The local entry gets version 1 and the model the fake serves; remote ones get version 4,
    // which the retry test reads back from conn_a.
    QJsonObject entry{{u"id"_s, id},
                      {u"version"_s, id == u"local"_s ? 1 : 4},
                      {u"model"_s, id == u"local"_s ? u"Qwen3.8-27B-Instruct"_s : u"vision-x"_s},
                      {u"enabled"_s, true}};
    // Only probed entries carry passing vision and json checks. The start rules show unprobed
    // conn_b as selected but never startable, while local starts without them.
    if (probed)
        entry[u"capabilities"_s] = QJsonObject{{u"vision"_s, QJsonObject{{u"ok"_s, true}}},
                                               {u"json"_s, QJsonObject{{u"ok"_s, true}}}};
    return entry;
}

const QJsonObject vmLocal = vmConnection(u"local"_s, false);
const QJsonObject vmRemote = vmConnection(u"conn_a"_s, true);
const QJsonObject vmUnprobed = vmConnection(u"conn_b"_s, false);

class K5AnalysisViewModelLive : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(K5Media::shared().ready()) << "ffmpeg could not make the test media";
        ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
        // The agent programs are looked up in our own folders only.
        ffmpeg = QStandardPaths::findExecutable(u"ffmpeg"_s);
        // Saved so TearDown can put PATH and HOME back.
        savedPath = qgetenv("PATH");
        savedHome = qgetenv("HOME");
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        QDir().mkpath(dir.filePath(u"home"_s));
        // HOME and the app root point into the temporary folder, so no test reads or writes the
        // real ones.
        qputenv("HOME", QFile::encodeName(dir.filePath(u"home"_s)));
        // PATH is only dir/bin, which stays empty until agent writes a program there, so by
        // default no agent is installed.
        qputenv("PATH", QFile::encodeName(dir.filePath(u"bin"_s)));
        // The fake lists the model vmLocal names and all three connections. The listing and create
        // controls are sent empty here and in TearDown, so a failure one test sets does not reach
        // the next.
        control(u"models"_s,
                {{u"data"_s, QJsonArray{QJsonObject{{u"id"_s, u"Qwen3.8-27B-Instruct"_s}}}}});
        control(u"connections"_s, {{u"data"_s, QJsonArray{vmLocal, vmRemote, vmUnprobed}}});
        control(u"analysis-listing"_s, {});
        control(u"analysis-create"_s, {});
        // The model gets the member transport keyed like control's gateway, plus the manual loop,
        // so the job poll's pauses run on the loop's clock rather than real time.
        model = std::make_unique<K5AnalysisViewModel>(
            K5AnalysisService(
                std::make_shared<K5AnalysisMemberTransport>(K5Gateway(u"member-key"_s))),
            loop);
        // A status is appended only when it differs from the last one recorded, so repeated
        // changed signals with the same line appear once. seen starts empty, so an empty first
        // status is not recorded.
        QObject::connect(model.get(), &K5AnalysisViewModel::changed, [this] {
            if (model->status() != seen)
                statuses.append(seen = model->status());
        });
    }
    void TearDown() override {
        // Released first so the pending pass below finds the poll's owner gone; only then are the
        // fake, the gateway endpoint, the app root and the environment reset.
        model.reset();
        // A paused poll of the released model ends on the loop's next pass.
        loop.runPending();
        control(u"analysis-listing"_s, {});
        control(u"analysis-create"_s, {});
        K5GatewayTesting::setEndpoint({}, {});
        AppPaths::setRootForTesting({});
        qputenv("PATH", savedPath);
        qputenv("HOME", savedHome);
    }
    void control(const QString &what, const QJsonObject &value) {
        const K5Gateway gateway(u"member-key"_s);
        // Each control is a POST of the object to the fake's /_control/ path, waited for in place.
        ASSERT_TRUE(k5Wait(gateway.json(u"/_control/"_s + what, "POST", value)).ok())
            << what.toStdString();
    }
    // Runs the manual loop's due work (and moves it on by `step` seconds) while waiting.
    bool waitFor(const std::function<bool()> &done, double step = 0) {
        // qWaitFor keeps checking done while processing events, for up to 30000 ms, and each check
        // first advances the loop by step seconds. With step 0 only work already due runs; with
        // step = pollInterval every check moves a job poll one interval on.
        return QTest::qWaitFor(
            [&] {
                loop.advance(step);
                return done();
            },
            30000);
    }
    bool idle() {
        return waitFor([this] { return !model->busy(); });
    }
    // Loads the catalogue and waits for it.
    void loaded() {
        // A good catalogue leaves no status line, while a catalogue error or nothing selectable
        // would set one.
        model->refresh();
        ASSERT_TRUE(idle());
        ASSERT_EQ(model->status(), QString());
    }
    QList<QJsonObject> requestsTo(const QString &path, const QString &method) {
        QList<QJsonObject> out;
        // Every request the fake recorded, in order, matched on exact path and method.
        for (const QJsonValue &request : K5MemberFake::shared().requests()) {
            const QJsonObject r = request.toObject();
            if (r[u"path"_s].toString() == path && r[u"method"_s].toString() == method)
                out.append(r);
        }
        return out;
    }
    QString lastKey() {
        // The idempotency key of the most recent job submission.
        return requestsTo(u"/v1/analysis/jobs"_s, u"POST"_s)
            .last()[u"json"_s][u"idempotency_key"_s]
            .toString();
    }
    // An agent program on the search path: the fake agent with `flags` (the program's own
    // arguments are dropped: the fake takes none of them).
    QString agent(const QString &folder, const QString &name, const QString &flags) {
        QDir().mkpath(folder);
        const QString path = folder + u'/' + name;
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The script execs python3 on the fake with a log in dir. The flags are appended unquoted,
        // so several can go in one string, and the fake's path is single-quoted.
        script.write((u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                      QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py") + u"' --log '"_s +
                      dir.filePath(u"agent.log"_s) + u"' "_s + flags + u"\n"_s)
                         .toUtf8());
        script.close();
        // Owner read, write and execute are enough for the model to find and run the script on
        // PATH.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Connects the fake agent as Codex and waits for its session.
    void connected(const QString &flags = {}) {
        // The program is named codex-acp and placed in dir/bin, the folder on PATH, before codex
        // is selected; the selection starts the connection.
        agent(dir.filePath(u"bin"_s), u"codex-acp"_s, flags);
        model->select(K5AnalysisProvider::codex);
        ASSERT_TRUE(idle());
        // On failure the status line tells why the session did not come up.
        ASSERT_TRUE(model->acpReady()) << model->status().toStdString();
    }

    QTemporaryDir dir;
    K5CredentialScope credentials;
    // Time on this loop moves only when a test calls advance, so the 3-second poll never waits
    // real seconds.
    ManualMainLoop loop;
    std::unique_ptr<K5AnalysisViewModel> model;
    // Every status line shown, in order.
    QStringList statuses;
    // The last recorded status, which the changed handler compares against.
    QString seen;
    QString ffmpeg;
    QByteArray savedPath, savedHome;
};

// A work for `launch` that waits for `trigger` to fire, then ends with `result`.
QCoro::Task<K5Result<K5Done>> vmWaitThen(QTimer *trigger, K5Result<K5Done> result) {
    // The work stays suspended until the single-shot timer fires, so each test decides when a run
    // ends and in which order.
    co_await qCoro(trigger, &QTimer::timeout);
    co_return result;
}

} // namespace

TEST_F(K5AnalysisViewModelLive, StartNeedsASourceAModelAndConsentWhereItLeaves) {
    loaded();
    EXPECT_EQ(model->modelID(), u"local"_s) << "the local connection is preselected";
    struct Row {
        const char *name;
        QString modelID;
        bool source;
        bool consent;
        bool selected;
        bool needsConsent;
        bool canStart;
    };
    // Local starts with a source alone, while a remote connection also needs consent. conn_b is
    // listed and selected but never startable, and an id missing from the catalogue selects
    // nothing.
    const QList<Row> rows{
        {"no model chosen", {}, true, true, false, false, false},
        {"a model not listed", u"conn_gone"_s, true, true, false, false, false},
        {"local without consent", u"local"_s, true, false, true, false, true},
        {"local without a source", u"local"_s, false, false, true, false, false},
        {"remote without consent", u"conn_a"_s, true, false, true, true, false},
        {"remote with consent", u"conn_a"_s, true, true, true, true, true},
        {"remote not selectable", u"conn_b"_s, true, true, true, true, false},
    };
    for (const Row &row : rows) {
        // An empty URL takes the source away.
        model->choose(row.source ? QUrl::fromLocalFile(K5Media::shared().video) : QUrl());
        EXPECT_EQ(model->source().has_value(), row.source) << row.name;
        // The rows share one model, so each row sets source, model and consent afresh.
        model->setModelID(row.modelID);
        model->setConsent(row.consent);
        EXPECT_EQ(model->selectedModel().has_value(), row.selected) << row.name;
        EXPECT_EQ(model->needsConsent(), row.needsConsent) << row.name;
        EXPECT_EQ(model->canStart(), row.canStart) << row.name;
    }
    // A model change drops the consent given for the old one.
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    model->setModelID(u"conn_a"_s);
    model->setConsent(true);
    model->setModelID(u"local"_s);
    EXPECT_FALSE(model->consent());
}

TEST_F(K5AnalysisViewModelLive, ANewerRunHidesTheOldOnesEndAndStopEndsARunAtOnce) {
    // No catalogue is loaded; launch runs whatever work it is given.
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    QTimer first, second, third;
    for (QTimer *t : {&first, &second, &third})
        t->setSingleShot(true);
    // Each launch takes a new epoch, and an earlier run's end is ignored once its epoch is no
    // longer current.
    model->launch(
        [&](K5AnalysisViewModel::Run) { return vmWaitThen(&first, K5Problem{u"旧的失败"_s}); });
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->canStart()) << "nothing starts while a run is busy";
    const QUuid old = model->epoch();
    model->launch(
        [&](K5AnalysisViewModel::Run) { return vmWaitThen(&second, K5Problem{u"新的失败"_s}); });
    EXPECT_NE(model->epoch(), old);
    // start(0) fires on the next event pass; the wait sees it fire, and qWait(20) lets the first
    // run's coroutine finish.
    first.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.isActive(); }));
    QTest::qWait(20);
    EXPECT_TRUE(model->busy()) << "the old run's end does not clear the new run's busy";
    EXPECT_EQ(model->status(), QString()) << "the old run's error is not shown";
    second.start(0);
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->status(), u"新的失败"_s);

    // Stopped: not busy at once, and the run's later error is not shown.
    model->launch(
        [&](K5AnalysisViewModel::Run) { return vmWaitThen(&third, K5Problem{u"停止后的失败"_s}); });
    // stop clears busy at once. The third run's failure arriving later neither sets busy nor
    // replaces the second run's status.
    model->stop();
    EXPECT_FALSE(model->busy());
    third.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !third.isActive(); }));
    QTest::qWait(20);
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->status(), u"新的失败"_s);
}

TEST_F(K5AnalysisViewModelLive, ANewSourceClearsTheResultAndANewProviderStartsOver) {
    loaded();
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    model->setFocus(u"运镜"_s);
    // Runs with the preselected local model and no consent, which local does not need.
    model->analyze();
    ASSERT_TRUE(waitFor([this] { return !model->historyID().isEmpty(); }));
    // The fake's job is set to succeeded with a prompt, and waiting in pollInterval steps lets the
    // next poll read it.
    control(u"analysis-job"_s, {{u"id"_s, model->historyID()},
                                {u"asset_id"_s, u"ast_x"_s},
                                {u"status"_s, u"succeeded"_s},
                                {u"result"_s, QJsonObject{{u"prompt"_s, u"清晨"_s}}}});
    ASSERT_TRUE(waitFor([this] { return !model->busy(); }, K5AnalysisViewModel::pollInterval));
    ASSERT_EQ(model->status(), u"分析完成"_s);
    ASSERT_FALSE(model->report().isEmpty());
    const QStringList history = model->history();
    ASSERT_FALSE(history.isEmpty());
    const QList<K5AnalysisModel> models = model->models();

    // Consent is set just before, so the checks below show that choose drops it.
    model->setConsent(true);
    // A new source clears result, prompt, saved JSON, status and consent, but keeps catalogue,
    // history and focus.
    model->choose(QUrl::fromLocalFile(K5Media::shared().otherVideo));
    EXPECT_EQ(model->source(), QUrl::fromLocalFile(K5Media::shared().otherVideo));
    EXPECT_EQ(model->report(), QString());
    EXPECT_EQ(model->prompt(), QString());
    EXPECT_FALSE(model->reportData());
    EXPECT_EQ(model->status(), QString());
    EXPECT_FALSE(model->consent());
    EXPECT_EQ(model->history(), history);
    EXPECT_EQ(model->models(), models);
    EXPECT_EQ(model->focus(), u"运镜"_s);

    // The provider already selected: everything it owned is cleared and loaded again.
    const qsizetype catalogues = requestsTo(u"/v1/model-connections"_s, u"GET"_s).size();
    model->setHistoryID(history.first());
    // Reselecting trivo clears models, choice, history and job at once, shows the loading line and
    // stays busy until reloaded; local is then chosen again.
    model->select(K5AnalysisProvider::trivo);
    EXPECT_TRUE(model->models().isEmpty());
    EXPECT_EQ(model->modelID(), QString());
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_EQ(model->historyID(), QString());
    EXPECT_EQ(model->status(), u"正在读取可用模型…"_s);
    EXPECT_TRUE(model->busy());
    ASSERT_TRUE(idle());
    EXPECT_EQ(requestsTo(u"/v1/model-connections"_s, u"GET"_s).size(), catalogues + 1);
    EXPECT_EQ(model->models(), models);
    EXPECT_EQ(model->modelID(), u"local"_s);
    // Listed again in the service's order (the new job had been put in front).
    QStringList reloaded = model->history(), before = history;
    // Sorted because the service lists jobs in its own order.
    reloaded.sort();
    before.sort();
    EXPECT_EQ(reloaded, before);
    EXPECT_EQ(model->focus(), u"运镜"_s);
    EXPECT_EQ(model->source(), QUrl::fromLocalFile(K5Media::shared().otherVideo));

    // Another provider drops the member's catalogue, history and result too.
    model->setHistoryID(history.first());
    // A report is opened from history so the switch below can be seen to clear it, while focus and
    // source survive.
    model->openHistory();
    ASSERT_TRUE(idle());
    ASSERT_FALSE(model->report().isEmpty());
    model->select(K5AnalysisProvider::codex);
    EXPECT_TRUE(model->models().isEmpty());
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_EQ(model->historyID(), QString());
    EXPECT_EQ(model->report(), QString());
    EXPECT_FALSE(model->reportData());
    EXPECT_EQ(model->focus(), u"运镜"_s);
    EXPECT_TRUE(model->source());
}

TEST_F(K5AnalysisViewModelLive, TheCatalogueChoosesOnlyTheLocalModelAndSwallowsAHistoryFailure) {
    struct Row {
        const char *name;
        QJsonArray connections;
        int listing; // the job listing's status; 0: the list
        QString modelID;
        QString status;
        bool history;
    };
    // Only local is ever preselected: with remote connections only, no model is chosen and no
    // status shown. Nothing selectable sets the explaining status. A job listing failing with 500
    // leaves the history empty and shows nothing.
    const QList<Row> rows{
        {"local listed", {vmRemote, vmLocal}, 0, u"local"_s, {}, true},
        {"only remote", {vmRemote}, 0, {}, {}, true},
        {"none selectable", {vmUnprobed}, 0, {}, u"成员账户没有可选的视觉模型。"_s, true},
        {"empty", {}, 0, {}, u"成员账户没有可选的视觉模型。"_s, true},
        {"history fails", {vmLocal}, 500, u"local"_s, {}, false},
    };
    // One queued job in the fake, so any listing that succeeds gives a non-empty history.
    control(u"analysis-job"_s, {{u"id"_s, u"ana_listed"_s}, {u"status"_s, u"queued"_s}});
    for (const Row &row : rows) {
        control(u"connections"_s, {{u"data"_s, row.connections}});
        control(u"analysis-listing"_s,
                row.listing ? QJsonObject{{u"status"_s, row.listing}} : QJsonObject{});
        model->refresh();
        ASSERT_TRUE(idle()) << row.name;
        // Every connection is listed, the unselectable ones included.
        EXPECT_EQ(model->models().size(), row.connections.size()) << row.name;
        EXPECT_EQ(model->modelID(), row.modelID) << row.name;
        EXPECT_EQ(model->status(), row.status) << row.name;
        EXPECT_EQ(!model->history().isEmpty(), row.history) << row.name;
    }
    // A catalogue failure is shown.
    control(u"connections"_s, {{u"other"_s, 1}});
    model->refresh();
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->status(), u"网关缺少模型连接目录。"_s);
}

TEST_F(K5AnalysisViewModelLive, AMemberAnalysisIsFollowedToItsReport) {
    loaded();
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    model->setModelID(u"conn_a"_s);
    // Consent comes after the model, since a model change drops it.
    model->setConsent(true);
    model->setFocus(u"看运镜"_s);
    ASSERT_TRUE(model->canStart());
    statuses.clear();
    // analyze uses up the consent at once, so the next run needs it again.
    model->analyze();
    EXPECT_FALSE(model->consent()) << "each consent covers one run";
    EXPECT_FALSE(model->canStart());
    ASSERT_TRUE(waitFor([this] { return model->status().startsWith(u"排队中"_s); }))
        << model->status().toStdString();
    // Upload, then submit, then the first queued poll line with 0/0 windows.
    EXPECT_EQ(statuses, (QStringList{u"正在校验并上传视频…"_s, u"正在向 TRIVO 提交分析…"_s,
                                     u"排队中 · 已完成 0/0 段"_s}));
    const QString job = model->historyID();
    ASSERT_TRUE(job.startsWith(u"ana_"_s));
    EXPECT_EQ(model->history().first(), job);
    EXPECT_EQ(model->history().count(job), 1);
    EXPECT_FALSE(model->retry()) << "an accepted submission needs no retry";
    // The submission carries the focus, the chosen connection's id and outbound_confirmed true
    // from the consent.
    const QJsonObject sent =
        requestsTo(u"/v1/analysis/jobs"_s, u"POST"_s).last()[u"json"_s].toObject();
    EXPECT_EQ(sent[u"focus"_s].toString(), u"看运镜"_s);
    EXPECT_EQ(sent[u"model_connection"_s][u"id"_s].toString(), u"conn_a"_s);
    EXPECT_EQ(sent[u"model_connection"_s][u"outbound_confirmed"_s], QJsonValue(true));

    // The poll reads the job every 3 s of the loop's time, and only then.
    const qsizetype reads = requestsTo(u"/v1/analysis/jobs/"_s + job, u"GET"_s).size();
    // Waiting for a resource with 3 of 12 windows done; the status line shows the state,
    // completed/total and the waiting reason.
    control(u"analysis-job"_s, {{u"id"_s, job},
                                {u"status"_s, u"waiting_resource"_s},
                                {u"completed_windows"_s, 3},
                                {u"total_windows"_s, 12},
                                {u"waiting_reason"_s, u"GPU 排队"_s}});
    // At 2.9 s no read is made; the extra 0.1 s reaches 3 s and the read follows.
    loop.advance(2.9);
    QTest::qWait(50);
    EXPECT_EQ(requestsTo(u"/v1/analysis/jobs/"_s + job, u"GET"_s).size(), reads);
    loop.advance(0.1);
    ASSERT_TRUE(waitFor([this] { return model->status() != u"排队中 · 已完成 0/0 段"_s; }));
    EXPECT_EQ(model->status(), u"等待算力 · 已完成 3/12 段 · GPU 排队"_s);
    EXPECT_TRUE(model->busy());

    // The report is the description, then a heading with one bullet per observation, then a
    // heading with the prompt, with blank lines between. The kept JSON holds the job id and the
    // result as received.
    const QJsonObject result{{u"description"_s, u"一段街景。"_s},
                             {u"observations"_s, QJsonArray{u"推镜"_s}},
                             {u"prompt"_s, u"清晨的街道"_s}};
    control(u"analysis-job"_s,
            {{u"id"_s, job}, {u"status"_s, u"succeeded"_s}, {u"result"_s, result}});
    ASSERT_TRUE(waitFor([this] { return !model->busy(); }, K5AnalysisViewModel::pollInterval));
    EXPECT_EQ(model->status(), u"分析完成"_s);
    EXPECT_EQ(model->prompt(), u"清晨的街道"_s);
    EXPECT_EQ(model->report(), u"一段街景。\n\n画面证据\n• 推镜\n\n可复用提示词\n清晨的街道"_s);
    ASSERT_TRUE(model->reportData());
    const QJsonObject saved = QJsonDocument::fromJson(*model->reportData()).object();
    EXPECT_EQ(saved[u"id"_s].toString(), job);
    EXPECT_EQ(saved[u"result"_s].toObject(), result);
}

TEST_F(K5AnalysisViewModelLive, StoppingAPollEndsItAndHistoryOpensEndedJobsAtOnce) {
    loaded();
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    model->analyze();
    ASSERT_TRUE(waitFor([this] { return model->status().startsWith(u"排队中"_s); }));
    const QString job = model->historyID();
    // stop ends a running poll, and the status keeps the last poll line.
    model->stop();
    EXPECT_FALSE(model->busy());
    // The pause ends at once rather than when its 3 s are up.
    loop.runPending();
    // runPending ends the stopped poll's pause early, leaving nothing queued.
    EXPECT_EQ(loop.pendingCount(), 0u) << "the stopped poll's pause is gone";
    const qsizetype reads = requestsTo(u"/v1/analysis/jobs/"_s + job, u"GET"_s).size();
    control(u"analysis-job"_s, {{u"id"_s, job}, {u"status"_s, u"failed"_s}});
    // Even with the job failed and six intervals of loop time gone, no read follows.
    loop.advance(3 * K5AnalysisViewModel::pollInterval);
    QTest::qWait(100);
    loop.advance(3 * K5AnalysisViewModel::pollInterval);
    EXPECT_EQ(requestsTo(u"/v1/analysis/jobs/"_s + job, u"GET"_s).size(), reads)
        << "a stopped poll reads nothing more";
    EXPECT_EQ(model->status(), u"排队中 · 已完成 0/0 段"_s);

    struct Row {
        const char *name;
        QJsonObject job;
        QString status;
        QString report;
    };
    // An ended job gets its status from one read, with no poll. A failure shows the job's error or
    // points to TRIVO, a success without a result says the report is missing, and a non-string
    // status is refused.
    const QList<Row> rows{
        {"failed without error",
         {{u"status"_s, u"failed"_s}},
         u"分析失败 · 请在 TRIVO 查看详情"_s,
         {}},
        {"failed with error",
         {{u"status"_s, u"failed"_s}, {u"error"_s, u"视频过长"_s}},
         u"分析失败 · 视频过长"_s,
         {}},
        {"cancelled", {{u"status"_s, u"cancelled"_s}}, u"已取消"_s, {}},
        {"succeeded",
         {{u"status"_s, u"succeeded"_s}, {u"result"_s, QJsonObject{{u"prompt"_s, u"p"_s}}}},
         u"分析完成"_s,
         u"可复用提示词\np"_s},
        {"no report", {{u"status"_s, u"succeeded"_s}}, u"已完成任务缺少报告内容。"_s, {}},
        {"no status", {{u"status"_s, 3}}, u"分析回执没有状态。"_s, {}},
    };
    for (const Row &row : rows) {
        QJsonObject ended = row.job;
        ended[u"id"_s] = job;
        // Rows without a report send an explicit null result.
        if (!ended.contains(u"result"_s))
            ended[u"result"_s] = QJsonValue();
        control(u"analysis-job"_s, ended);
        model->setHistoryID(job);
        model->openHistory();
        // openHistory stays busy until the job has been read.
        EXPECT_TRUE(model->busy()) << row.name;
        ASSERT_TRUE(idle()) << row.name;
        EXPECT_EQ(model->status(), row.status) << row.name;
        EXPECT_EQ(model->report(), row.report) << row.name;
    }
    // No job chosen: nothing happens.
    model->setHistoryID({});
    model->openHistory();
    EXPECT_FALSE(model->busy());
}

TEST_F(K5AnalysisViewModelLive, ARetriedSubmissionKeepsItsKeyUntilAnInputChanges) {
    loaded();
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    model->setFocus(u"节奏"_s);
    // Each submit waits for the run to end and returns the key it sent.
    const auto submit = [this] {
        model->analyze();
        EXPECT_TRUE(idle());
        return lastKey();
    };
    // The fake fails the next four creates, which covers exactly the four submissions up to
    // remodelled.
    control(u"analysis-create"_s, {{u"fail"_s, 4}});
    const QString first = submit();
    EXPECT_FALSE(model->status().isEmpty()) << "the failure is shown";
    ASSERT_TRUE(model->retry());
    EXPECT_EQ(model->retry()->key, first);
    // The key is an upper-case UUID without braces.
    EXPECT_EQ(first, QUuid(first).toString(QUuid::WithoutBraces).toUpper()) << "an upper-case UUID";
    EXPECT_EQ(submit(), first) << "the same inputs go out under the same key";
    // A changed focus or model makes a new key, and the retry records the connection id and
    // version (4 for conn_a).
    model->setFocus(u"节奏和色彩"_s);
    const QString refocused = submit();
    EXPECT_NE(refocused, first);
    model->setModelID(u"conn_a"_s);
    // Consent is given again after the model change, since conn_a needs it.
    model->setConsent(true);
    const QString remodelled = submit();
    EXPECT_NE(remodelled, refocused);
    EXPECT_EQ(model->retry()->id, u"conn_a"_s);
    EXPECT_EQ(model->retry()->version, 4);

    // A new source forgets the retry.
    model->setModelID(u"local"_s);
    // One more failure; then choosing a source, even the same file, drops the retry, so the next,
    // successful submission has a fresh key.
    control(u"analysis-create"_s, {{u"fail"_s, 1}});
    const QString dropped = submit();
    ASSERT_TRUE(model->retry());
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    EXPECT_FALSE(model->retry());
    model->analyze();
    ASSERT_TRUE(waitFor([this] { return !model->historyID().isEmpty(); }));
    EXPECT_NE(lastKey(), dropped);
    model->stop();

    // The service made the job but its answer was lost: the repeat names the same job, which
    // the reloaded history lists already; it keeps its place.
    control(u"analysis-create"_s, {{u"fail"_s, 1}, {u"keep"_s, true}});
    // keep makes the fake create the job even though the call fails. The refresh lists that job
    // before the repeat under the same key returns it.
    const QString lost = submit();
    ASSERT_TRUE(model->retry());
    model->refresh();
    ASSERT_TRUE(idle());
    const QStringList before = model->history();
    model->analyze();
    ASSERT_TRUE(waitFor([this] { return !model->historyID().isEmpty(); }));
    EXPECT_EQ(lastKey(), lost);
    const QString job = model->historyID();
    EXPECT_EQ(model->history(), before) << "the job was listed: it is not added again";
    EXPECT_EQ(model->history().count(job), 1);
    EXPECT_NE(model->history().first(), job) << "it keeps its place";
    model->stop();
}

TEST_F(K5AnalysisViewModelLive, AMissingOrSignedOutAgentSaysWhatToDo) {
    // PATH holds no agent yet, so selecting codex fails at once with the install message.
    model->select(K5AnalysisProvider::codex);
    EXPECT_EQ(model->status(), u"未安装 codex-acp。安装并登录后可重新连接。"_s);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->client());

    // Each agent's own terminal login: Antigravity's, and for codex-acp the login of the Codex
    // program installed beside it.
    struct Row {
        const char *name;
        K5AnalysisProvider provider;
        QString folder;
        QString program;
        QString login;
    };
    // The o'neil folder checks shell quoting: a quote inside the quoted path becomes '\''.
    // codex-acp's login uses the codex program in its folder with login, while agy's uses acp
    // --login.
    const QList<Row> rows{
        {"antigravity", K5AnalysisProvider::antigravity, dir.filePath(u"o'neil"_s), u"agy"_s,
         u"'"_s + dir.filePath(u"o'\\''neil/agy"_s) + u"' acp --login"_s},
        {"codex", K5AnalysisProvider::codex, dir.filePath(u"bin"_s), u"codex-acp"_s,
         u"'"_s + dir.filePath(u"bin/codex"_s) + u"' login"_s},
    };
    for (const Row &row : rows) {
        qputenv("PATH", QFile::encodeName(row.folder));
        // --login makes the fake require a login, and for codex a plain codex program is placed
        // beside it.
        agent(row.folder, row.program, u"--login"_s);
        if (row.provider == K5AnalysisProvider::codex)
            agent(row.folder, u"codex"_s, {});
        model->select(row.provider);
        EXPECT_TRUE(model->busy()) << row.name;
        ASSERT_TRUE(idle()) << row.name;
        EXPECT_EQ(model->status(), K5AnalysisACP::loginRequiredMessage) << row.name;
        EXPECT_FALSE(model->acpReady()) << row.name;
        EXPECT_EQ(model->terminalLogin(), row.login) << row.name;
    }
    // A reconnect forgets the login command until the agent asks again.
    model->select(K5AnalysisProvider::antigravity);
    EXPECT_FALSE(model->terminalLogin());
    model->stop();
}

TEST_F(K5AnalysisViewModelLive, AnAgentWithoutImagesCannotStart) {
    // --no-image makes the fake declare no image input, so start stays off even with a source and
    // consent.
    connected(u"--no-image"_s);
    EXPECT_EQ(model->status(), u"该 ACP 客户端未声明图像输入能力。"_s);
    model->choose(QUrl::fromLocalFile(K5Media::shared().video));
    model->setConsent(true);
    EXPECT_TRUE(model->needsConsent());
    EXPECT_FALSE(model->canStart());
    model->stop();
    // Reconnecting without the flag clears the status.
    connected();
    EXPECT_EQ(model->status(), QString());
    // Unlike the local member model, an agent run always needs consent.
    model->setConsent(false);
    EXPECT_FALSE(model->canStart()) << "an agent always needs the consent";
    model->setConsent(true);
    EXPECT_TRUE(model->canStart());
}

TEST_F(K5AnalysisViewModelLive, OptionsApplyOnlyWhenTheyChange) {
    connected();
    const K5ACPOption option = model->acpReady()->options.first();
    ASSERT_EQ(option.id, u"model"_s);
    // The fake's first option is model, currently small.
    ASSERT_EQ(option.current, u"small"_s);
    model->setConsent(true);
    model->setStatus(u"上一条"_s);
    const QUuid epoch = model->epoch();
    // Setting the current value changes nothing: status, consent, busy and epoch all stay.
    model->setOption(option, u"small"_s);
    EXPECT_EQ(model->status(), u"上一条"_s);
    EXPECT_TRUE(model->consent());
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->epoch(), epoch);

    // A real change drops consent and stays busy with its status while it is applied.
    model->setOption(option, u"large"_s);
    EXPECT_FALSE(model->consent());
    EXPECT_EQ(model->status(), u"正在应用 Model…"_s);
    EXPECT_TRUE(model->busy());
    // Nothing is asked of the agent while an option is being applied.
    const K5Result<K5AnalysisViewModel::Reply> busy = k5Wait(model->askDirector(u"你好"_s));
    EXPECT_EQ(busy.message(), u"请先完成导演 Agent 的连接和模型选择。"_s);
    ASSERT_TRUE(idle());
    EXPECT_EQ(model->status(), QString());
    EXPECT_EQ(model->acpReady()->options.first().current, u"large"_s);

    // A failed change leaves the session to be reconnected.
    model->setOption(model->acpReady()->options.first(), u"huge"_s);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(model->status().isEmpty());
    EXPECT_FALSE(model->acpReady());
}

TEST_F(K5AnalysisViewModelLive, TheDirectorAsksTheConnectedAgentOfAnUnchangedSession) {
    // Without a connected agent the director refuses.
    const K5Result<K5AnalysisViewModel::Reply> member = k5Wait(model->askDirector(u"你好"_s));
    EXPECT_EQ(member.message(), u"请先完成导演 Agent 的连接和模型选择。"_s);

    connected();
    const K5Result<K5AnalysisViewModel::Reply> reply = k5Wait(model->askDirector(u"你好"_s));
    ASSERT_TRUE(reply.ok()) << reply.message().toStdString();
    EXPECT_EQ(reply.value().text, u"reply: 你好"_s);
    // The label joins the provider name with each option's name and current value.
    EXPECT_EQ(reply.value().label, u"Codex ACP · Model=small · Thinking=low"_s);

    // The fake never answers #hang. The refresh changes the director session while it waits, so
    // the pending question ends with the session-changed message instead of hanging.
    QCoro::Task<K5Result<K5AnalysisViewModel::Reply>> waiting = model->askDirector(u"#hang"_s);
    model->refresh();
    const K5Result<K5AnalysisViewModel::Reply> changed = k5Wait(std::move(waiting));
    EXPECT_EQ(changed.message(), u"导演会话已改变，请重新审阅。"_s);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(model->acpReady()) << "the refresh connected again";
}

TEST_F(K5AnalysisViewModelLive, AnAgentAnalysisSendsSampledFramesAndReadsTheReport) {
    const QString clip = dir.filePath(u"three.mp4"_s);
    // A 3-second 160x120 test clip is encoded with the ffmpeg found before PATH was replaced.
    ASSERT_TRUE(k5Run(ffmpeg, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"testsrc2=size=160x120:rate=25"_s, u"-t"_s, u"3"_s, u"-pix_fmt"_s,
                               u"yuv420p"_s, u"-c:v"_s, u"libx264"_s, clip}));
    connected();
    model->choose(QUrl::fromLocalFile(clip));
    // The #report marker in the focus shapes the fake agent's reply, as the checks below show.
    model->setFocus(u"#report 看运镜"_s);
    model->setConsent(true);
    statuses.clear();
    model->analyze();
    EXPECT_FALSE(model->consent());
    ASSERT_TRUE(idle());
    // Frames are extracted locally, three for this clip, and the report opens with that count.
    EXPECT_EQ(statuses,
              (QStringList{u"正在本机抽取视频画面…"_s, u"正在分析 3 张抽帧…"_s, u"分析完成"_s}));
    EXPECT_TRUE(model->report().startsWith(u"抽帧 3 张"_s)) << model->report().toStdString();
    EXPECT_EQ(model->prompt(), u"清晨的街道，缓慢推镜"_s);
    EXPECT_FALSE(model->reportData()) << "only member reports are kept as JSON";
    EXPECT_TRUE(model->acpReady());

    // A turn that fails leaves the agent to be reconnected.
    model->setFocus(u"#exit"_s);
    model->setConsent(true);
    // #exit makes the turn fail, which drops the agent, so start stays off until it reconnects.
    model->analyze();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(model->status().isEmpty());
    EXPECT_NE(model->status(), u"分析完成"_s);
    EXPECT_FALSE(model->acpReady());
    EXPECT_FALSE(model->canStart());
}
