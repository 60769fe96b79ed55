// The director sheet's state and actions on a real editor model with a saved document, with
// fake directors whose replies the test releases: the enabling rules, the local split, the row
// bindings, dirty tracking, the critique labels, requests that are stopped, overtaken by edits
// or by a save under another name, saving twice, and a session that goes away mid-request.
#include "../editor/EditorFixtures.h"
#include "K5Fixtures.h"

#include "k5/K5Jobs.h"
#include "k5/K5Network.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "k5/director/K5DirectorSession.h"

#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

// A director whose replies wait until the test releases them (when `held`).
struct SessionFakeDirector {
    // `held` makes each reply wait until `gate` wakes. `calls`, `jsonFlags` and `users` record
    // every request in order. `answer` decides each reply from the user text and the json flag.
    bool held = false;
    K5Wake gate;
    int calls = 0;
    QList<bool> jsonFlags;
    QStringList users;
    std::function<K5Result<K5DirectorCommands::WriterReply>(const QString &user, bool json)> answer;
};

// Records the request before any wait, so a test can count calls even for a reply it never
// releases. The shared pointer keeps the fake alive while a suspended reply outlives its session.
QCoro::Task<K5Result<K5DirectorCommands::WriterReply>>
sessionFakeAsk(std::shared_ptr<SessionFakeDirector> director, QString user, bool json) {
    ++director->calls;
    director->jsonFlags.append(json);
    director->users.append(user);
    // Suspends until the gate emits `woken`. Each release() wakes every reply waiting at that
    // moment.
    if (director->held)
        co_await qCoro(&director->gate, &K5Wake::woken);
    co_return director->answer(user, json);
}

// `slotted`: how many of the first items revise the shown row of their position.
K5DirectorCommands::WriterReply sessionShots(const QStringList &titles, qsizetype slotted) {
    QJsonArray shots;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        QJsonObject item{
            {"title"_L1, titles[i]}, {"prompt"_L1, titles[i] + u" 的镜头稿"_s}, {"seconds"_L1, 4}};
        if (i < slotted)
            item.insert("slot"_L1, i + 1);
        shots.append(item);
    }
    // The label is the writer name the session puts into its notes and critique labels.
    return {QString::fromUtf8(QJsonDocument(QJsonObject{{"shots"_L1, shots}}).toJson()),
            u"qwen3.8-27b"_s};
}

// Runs each test against a real editor model and a saved document, with a session whose writers
// all lead to the shared fake director.
class K5DirectorSessionTest : public ::testing::Test {
  protected:
    K5CredentialScope credentials;
    EditorFixture f;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<K5Jobs> jobs;
    std::unique_ptr<K5DirectorSession> session;
    // Shared so that coroutines still suspended when a session or the model goes away can still
    // reach the fake.
    std::shared_ptr<SessionFakeDirector> director = std::make_shared<SessionFakeDirector>();
    QString wick;

    // By default, a JSON (drafting) request gets two unslotted shots and a text (review) request
    // gets a one-line critique.
    void SetUp() override {
        model = f.makeModel();
        model->setNeedsRestore(false);
        f.loop.runPending();
        jobs = std::make_unique<K5Jobs>();
        director->answer = [](const QString &, bool json) {
            return json ? sessionShots({u"清晨"_s, u"夜晚"_s}, 0)
                        : K5DirectorCommands::WriterReply{u"节奏偏快。"_s, u"qwen3.8-27b"_s};
        };
    }
    // The session is destroyed before the model it was built on and before the jobs it points to.
    void TearDown() override {
        session.reset();
        model.reset();
        jobs.reset();
    }

    // A saved project (with `shots` shots), a session on it, loaded, writer Qwen (faked).
    void open(int shots = 0, const std::optional<K5DirectorPlan> &plan = std::nullopt) {
        Project project = withClips(1);
        if (shots > 0) {
            project.k5Shots = SharedList<K5Shot>();
            // Each shot gets a fresh id and a numbered title.
            for (int i = 0; i < shots; ++i) {
                K5Shot shot;
                shot.id = QUuid::createUuid();
                shot.title = u"镜 %1"_s.arg(i + 1);
                project.k5Shots->append(shot);
            }
        }
        project.k5DirectorPlan = plan;
        model->setProject(project);
        wick = f.dir.filePath(u"Film.wick"_s);
        ASSERT_TRUE(model->save(wick));
        makeSession();
        session->load();
        session->setWriter(K5DirectorSession::Writer::qwen);
    }
    // Every writer the session asks for, whatever its kind, leads to the fake. The system text is
    // dropped; only the user text and json flag are recorded.
    void makeSession() {
        session = std::make_unique<K5DirectorSession>(*model, jobs.get());
        std::shared_ptr<SessionFakeDirector> fake = director;
        session->setWriterFactory([fake](K5DirectorSession::Writer, K5DirectorSession &) {
            return [fake](QString, QString user, bool json) {
                return sessionFakeAsk(fake, std::move(user), json);
            };
        });
    }
    // Runs a few rounds of queued events, so a resumed reply and the session's handling of it can
    // both finish.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Releases a held reply and lets it land.
    void release() {
        director->gate.wake();
        settle();
    }
    // Waits up to 10 seconds for the session to stop working. Returns false on timeout, so callers
    // can assert on it.
    bool waitIdle() {
        return QTest::qWaitFor([&] { return !session->working(); }, 10000);
    }
};

} // namespace

TEST_F(K5DirectorSessionTest, ANewSheetShowsQwenAndNothingElse) {
    EditorModel &m = *model;
    // A session that is never loaded keeps its defaults: the first writer, nothing drafted, not
    // dirty, and unable to ask.
    K5DirectorSession fresh(m, jobs.get());
    EXPECT_EQ(fresh.writer(), K5DirectorSession::Writer::qwen);
    EXPECT_EQ(K5DirectorSession::label(fresh.writer()), u"TRIVO · Qwen"_s);
    EXPECT_TRUE(fresh.brief().isEmpty());
    EXPECT_FALSE(fresh.draft());
    EXPECT_FALSE(fresh.alternate());
    EXPECT_FALSE(fresh.dirty());
    EXPECT_FALSE(fresh.canAsk());
    EXPECT_EQ(fresh.footnote(),
              u"本次将整组创意、各镜标题、创作稿、剪入秒数和修改意见发送给 TRIVO · Qwen。"_s);
    const QStringList labels{u"TRIVO · Qwen"_s, u"本机按段拆分"_s, u"Codex ACP"_s,
                             u"Antigravity ACP"_s};
    // Labels follow the order of writers(), and writerFromLabel inverts label. The next check
    // shows a partial label matches no writer.
    for (qsizetype i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(K5DirectorSession::label(K5DirectorSession::writers()[i]), labels[i]);
        EXPECT_EQ(K5DirectorSession::writerFromLabel(labels[i]), K5DirectorSession::writers()[i]);
    }
    EXPECT_FALSE(K5DirectorSession::writerFromLabel(u"Codex"_s));
}

TEST_F(K5DirectorSessionTest, AskingNeedsAProjectABriefAndAReadyAgent) {
    // PATH points nowhere, so the two agent writers find no program and are not ready. The real
    // PATH is put back once the checks that depend on it are done.
    QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    open();
    struct Case {
        const char *name;
        K5DirectorSession::Writer writer;
        QString brief;
        bool canAsk;
    };
    const QList<Case> cases{
        {"qwen with a brief", K5DirectorSession::Writer::qwen, u"清晨"_s, true},
        {"spaces and newlines only", K5DirectorSession::Writer::qwen, u"  \n\t\n "_s, false},
        {"local with a brief", K5DirectorSession::Writer::local, u"清晨"_s, true},
        {"codex not ready", K5DirectorSession::Writer::codex, u"清晨"_s, false},
        {"antigravity not ready", K5DirectorSession::Writer::agy, u"清晨"_s, false},
    };
    for (const Case &c : cases) {
        session->setWriter(c.writer);
        session->setBrief(c.brief);
        EXPECT_EQ(session->canAsk(), c.canAsk) << c.name;
    }
    // Codex without its program: the status says so; going back disconnects.
    session->setWriter(K5DirectorSession::Writer::codex);
    // Choosing the agent writer sets the connection's provider and reports a missing program in
    // its status.
    EXPECT_EQ(session->connection().provider(), K5AnalysisProvider::codex);
    EXPECT_EQ(session->connection().status(), u"未安装 codex-acp。安装并登录后可重新连接。"_s);
    EXPECT_FALSE(session->connection().acpReady());
    qputenv("PATH", savedPath);

    // Working blocks a second request.
    session->setWriter(K5DirectorSession::Writer::qwen);
    session->setBrief(u"清晨"_s);
    // The reply is held, so the request stays in flight, and canAsk stays false until it lands.
    director->held = true;
    session->askDirector(false);
    EXPECT_TRUE(session->working());
    EXPECT_FALSE(session->canAsk());
    release();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(session->canAsk());
}

// The local split runs synchronously: the draft is filled before askDirector returns, the request
// epoch does not change, and the director is never called.
TEST_F(K5DirectorSessionTest, TheLocalSplitFillsAtOnce) {
    open();
    session->setWriter(K5DirectorSession::Writer::local);
    EXPECT_EQ(session->footnote(), u"用空行划分镜头。原文保留，可逐镜修改。"_s);
    session->setBrief(u"清晨的街道\n\n夜晚的灯火"_s);
    const QUuid epoch = session->requestEpoch();
    session->askDirector(false);
    ASSERT_TRUE(session->draft());
    EXPECT_EQ(session->draft()->shots.size(), 2);
    // The current row selection moves to the first new row.
    EXPECT_EQ(session->index(), session->draft()->shots.first().id);
    EXPECT_TRUE(session->dirty());
    EXPECT_FALSE(session->working());
    EXPECT_EQ(session->requestEpoch(), epoch);
    EXPECT_EQ(session->note(), u"已按剧本段落拆镜，请核对。"_s);
    EXPECT_EQ(director->calls, 0);
}

TEST_F(K5DirectorSessionTest, RowsCountAsNewOrUpdatedByTheProjectsShots) {
    open();
    session->setWriter(K5DirectorSession::Writer::local);
    session->setBrief(u"乙\n\n丁"_s);
    session->askDirector(false);
    // Adopting (first argument true) also writes the rows into the project's shot list, with the
    // rows' ids.
    session->save(true, false); // adopted: two shots with the rows' ids
    ASSERT_TRUE(model->project().k5Shots) << session->note().toStdString();
    ASSERT_EQ(model->project().k5Shots->size(), 2);

    // A fresh session reloads the stored plan from the document.
    makeSession();
    session->load();
    ASSERT_TRUE(session->draft());
    EXPECT_FALSE(session->dirty()) << "loading does not dirty the sheet";
    EXPECT_EQ(session->brief(), u"乙\n\n丁"_s);
    EXPECT_EQ(session->index(), session->draft()->shots.first().id);
    // Of the five paragraphs, 乙 and 丁 match the two adopted shots, so counts are 3 added and 2
    // updated.
    session->setBrief(u"甲\n\n乙\n\n丙\n\n丁\n\n戊"_s);
    session->askDirector(false);
    ASSERT_EQ(session->draft()->shots.size(), 5);
    EXPECT_EQ(session->counts().added, 3);
    EXPECT_EQ(session->counts().updated, 2);

    // Counts follow the project's current shot list and are worked out again when asked. With no
    // shot list, all 5 rows count as added.
    Project without = model->project();
    without.k5Shots.reset();
    model->setProject(without);
    EXPECT_EQ(session->counts().added, 5);
    EXPECT_EQ(session->counts().updated, 0);
}

TEST_F(K5DirectorSessionTest, RowBindingsWriteOnlyTheRowTheyWereMadeFor) {
    open();
    session->setWriter(K5DirectorSession::Writer::local);
    session->setBrief(u"甲\n\n乙"_s);
    session->askDirector(false);
    ASSERT_EQ(session->draft()->shots.size(), 2);
    // A binding ties later reads and writes to the row it was made for, not just to position 0.
    const K5DirectorSession::RowBinding first = session->bindRow(0);
    EXPECT_FALSE(session->reuseSuggested(first)) << "absent reads as false";

    // Setting seconds and then clearing them shows that nullopt removes the value instead of
    // writing 0.
    session->setRowSeconds(2.5, first);
    EXPECT_EQ(session->rowSeconds(first), 2.5);
    session->setRowSeconds(std::nullopt, first);
    EXPECT_FALSE(session->draft()->shots[0].seconds) << "clearing leaves the row without seconds";
    session->setRowText(first, K5DirectorSession::RowField::prompt, u"甲改"_s);
    EXPECT_EQ(session->draft()->shots[0].prompt, u"甲改"_s);

    // The rows move under the editor: its write is dropped.
    session->setBrief(u"丙\n\n甲改\n\n乙"_s);
    session->askDirector(false);
    const K5DirectorPlan before = *session->draft();
    session->setRowText(first, K5DirectorSession::RowField::title, u"误写"_s);
    session->setReuseSuggested(true, first);
    // Neither write through the outdated binding changes the draft.
    EXPECT_EQ(*session->draft(), before);
    // Out of range and without a row read as empty.
    EXPECT_EQ(session->rowText(session->bindRow(9), K5DirectorSession::RowField::title), u""_s);
    EXPECT_FALSE(session->rowSeconds(session->bindRow(-1)));
}

TEST_F(K5DirectorSessionTest, TypingTheDraftsOwnTextsBackIsNotDirty) {
    open();
    session->setWriter(K5DirectorSession::Writer::local);
    session->setBrief(u"甲\n\n乙"_s);
    session->askDirector(false);
    // Saving the draft clears dirty. A single trailing space in the brief sets it again.
    session->save(false, false);
    ASSERT_FALSE(session->dirty());
    session->setBrief(u"甲\n\n乙 "_s);
    EXPECT_TRUE(session->dirty());

    makeSession();
    session->load();
    EXPECT_FALSE(session->dirty());
    // Typing the same value does not dirty the sheet, but returning to the saved text does not
    // clear a dirty state either.
    session->setBrief(u"甲"_s);
    session->setBrief(u"甲\n\n乙"_s);
    EXPECT_TRUE(session->dirty()) << "an edit in between already dirtied it";
    makeSession();
    session->load();
    session->setBrief(u"甲\n\n乙"_s);
    // Setting the saved brief and an empty feedback matches the loaded draft, so the sheet stays
    // clean.
    session->setFeedback(QString());
    EXPECT_FALSE(session->dirty()) << "the draft's own texts";
    session->setFeedback(u"更慢"_s);
    EXPECT_TRUE(session->dirty());
}

TEST_F(K5DirectorSessionTest, AReviewIsLabelledCurrentUntilTheContentChanges) {
    open();
    session->setBrief(u"清晨"_s);
    // The first ask drafts; the second ask reviews that draft. The recorded flags show one JSON
    // request followed by one text request.
    session->askDirector(false);
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(session->draft());
    EXPECT_EQ(session->note(), u"候选分镜已返回，可逐镜调整。"_s);
    session->askDirector(true);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(director->jsonFlags, (QList<bool>{true, false}));
    ASSERT_TRUE(session->draft()->critique);
    EXPECT_EQ(session->note(), u"已收到 qwen3.8-27b 的评审。"_s);
    EXPECT_EQ(session->critiqueLabel(), u"当前稿评语 · qwen3.8-27b"_s);
    EXPECT_EQ(session->draft()->critique->text, u"节奏偏快。"_s);

    // The label compares content, not edit history. Changing row 0 to 6 seconds marks the critique
    // as earlier, and going back to 4 (the seconds every faked shot has) makes it current again.
    session->setRowSeconds(6, session->bindRow(0));
    EXPECT_EQ(session->critiqueLabel(), u"较早稿件评语 · qwen3.8-27b"_s);
    session->setRowSeconds(4, session->bindRow(0));
    EXPECT_EQ(session->critiqueLabel(), u"当前稿评语 · qwen3.8-27b"_s);
    // A brief change also counts as changed content.
    session->setBrief(u"清晨 "_s);
    EXPECT_EQ(session->critiqueLabel(), u"较早稿件评语 · qwen3.8-27b"_s);

    // A review received after the rows were edited keeps the reviewed revision as its target.
    session->setBrief(u"清晨"_s);
    // The review is held while row 0's title is edited. The critique that arrives belongs to the
    // revision it reviewed, so it is labelled earlier.
    director->held = true;
    session->askDirector(true);
    session->setRowText(session->bindRow(0), K5DirectorSession::RowField::title, u"新名"_s);
    release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(session->draft()->shots[0].title, u"新名"_s) << "the rows stay as edited";
    EXPECT_EQ(session->critiqueLabel(), u"较早稿件评语 · qwen3.8-27b"_s);
}

TEST_F(K5DirectorSessionTest, AReviewWithoutADraftRunsAsADraft) {
    open();
    session->setBrief(u"清晨"_s);
    director->held = true;
    // With no draft yet, a review request shows the review waiting note but is sent as a drafting
    // (JSON) request.
    session->askDirector(true);
    EXPECT_EQ(session->note(), u"导演正在评审…"_s);
    release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(director->jsonFlags, QList<bool>{true});
    ASSERT_TRUE(session->draft());
    EXPECT_EQ(session->draft()->shots.size(), 2);
}

TEST_F(K5DirectorSessionTest, StoppingKeepsTheWaitingNoteAndTheLateReplyChangesNothing) {
    open();
    session->setBrief(u"清晨"_s);
    director->held = true;
    session->askDirector(false);
    EXPECT_EQ(session->note(), u"导演正在编排镜头…"_s);
    // Stopping replaces the request epoch, so a reply that arrives later no longer matches and is
    // dropped.
    const QUuid epoch = session->requestEpoch();
    session->stopWaiting();
    EXPECT_NE(session->requestEpoch(), epoch);
    EXPECT_FALSE(session->working());
    // The waiting note stays after stopping, and it stays after the late reply lands too.
    EXPECT_EQ(session->note(), u"导演正在编排镜头…"_s);
    release();
    EXPECT_FALSE(session->draft());
    EXPECT_FALSE(session->alternate());
    EXPECT_FALSE(session->working());
    EXPECT_EQ(session->note(), u"导演正在编排镜头…"_s);
}

TEST_F(K5DirectorSessionTest, EditsDuringARequestSendTheReplyToTheAlternate) {
    open();
    // The local split gives the two starting rows; the director then answers with three shots, the
    // first two slotted.
    session->setWriter(K5DirectorSession::Writer::local);
    session->setBrief(u"甲\n\n乙"_s);
    session->askDirector(false);
    session->setWriter(K5DirectorSession::Writer::qwen);
    // Each case begins from the draft the previous case left.
    director->answer = [](const QString &, bool) {
        return sessionShots({u"一"_s, u"二"_s, u"三"_s}, 2);
    };
    struct Case {
        const char *name;
        std::function<void()> edit;
        bool alternate;
    };
    const QList<Case> cases{
        {"a row's prompt edited",
         [&] {
             session->setRowText(session->bindRow(0), K5DirectorSession::RowField::prompt,
                                 u"甲·改"_s);
         },
         true},
        {"feedback typed and deleted again",
         [&] {
             session->setFeedback(u"慢一点"_s);
             session->setFeedback(QString());
         },
         false},
        {"nothing", [] {}, false},
    };
    for (const Case &c : cases) {
        const K5DirectorPlan before = *session->draft();
        director->held = true;
        // The edit happens while the reply is held.
        session->askDirector(false);
        c.edit();
        const K5DirectorPlan edited = *session->draft();
        release();
        ASSERT_TRUE(waitIdle()) << c.name;
        // A real content change during the wait keeps the edited draft and sends the reply to the
        // alternate, and adopting the alternate replaces the draft. Feedback typed and deleted
        // again is not a content change, so that reply replaces the draft directly.
        if (c.alternate) {
            ASSERT_TRUE(session->alternate()) << c.name;
            EXPECT_EQ(session->alternate()->shots.size(), 3) << c.name;
            EXPECT_EQ(*session->draft(), edited) << c.name;
            EXPECT_EQ(session->note(), u"等待期间工作稿已修改。可展开导演返回的另一稿进行比较。"_s)
                << c.name;
            session->adoptAlternate();
            EXPECT_FALSE(session->alternate()) << c.name;
            EXPECT_EQ(session->draft()->shots.size(), 3) << c.name;
            EXPECT_EQ(session->index(), session->draft()->shots.first().id) << c.name;
        } else {
            EXPECT_FALSE(session->alternate()) << c.name;
            EXPECT_NE(*session->draft(), before) << c.name;
            EXPECT_EQ(session->draft()->shots.size(), 3) << c.name;
            EXPECT_EQ(session->note(), u"候选分镜已返回，可逐镜调整。"_s) << c.name;
        }
    }
}

TEST_F(K5DirectorSessionTest, SavingUnderAnotherNameDuringARequestIsAnotherProject) {
    open();
    session->setBrief(u"清晨"_s);
    director->held = true;
    session->askDirector(false);
    // Saving under another name during the wait counts as another project, so the held reply is
    // refused and no draft is set.
    ASSERT_TRUE(model->save(f.dir.filePath(u"Other.wick"_s)));
    release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(session->note(), u"候选所属工程与当前工程不匹配。"_s);
    EXPECT_FALSE(session->draft());
}

TEST_F(K5DirectorSessionTest, AnUnsavedProjectAsksToSaveFirstAndSavesNothing) {
    // The project is never saved, so the session has no project.
    model->setProject(withClips(1));
    makeSession();
    session->load();
    EXPECT_EQ(session->note(), u"请先保存工程。"_s);
    EXPECT_FALSE(session->project());
    session->setBrief(u"清晨"_s);
    EXPECT_FALSE(session->canAsk());
    // Neither save nor ask does anything: no plan is stored, and the save-first note stays.
    session->save(false, false);
    session->askDirector(false);
    EXPECT_FALSE(session->draft());
    EXPECT_FALSE(session->working());
    EXPECT_FALSE(model->project().k5DirectorPlan);
    EXPECT_EQ(session->note(), u"请先保存工程。"_s);
}

TEST_F(K5DirectorSessionTest, EverySavePresentsThePlanTheLastOneReturned) {
    open();
    session->setBrief(u"甲\n\n乙"_s);
    QSignalSpy dismissed(session.get(), &K5DirectorSession::dismissRequested);
    // With no draft yet, save splits the brief locally and stores that plan.
    session->save(false, false); // no draft: the local split of the brief
    ASSERT_TRUE(model->project().k5DirectorPlan) << session->note().toStdString();
    const QUuid first = model->project().k5DirectorPlan->id;
    // `expected` holds the id of the plan this session last stored. A later save must find that id
    // still in the document to proceed.
    EXPECT_EQ(session->expected(), first);
    EXPECT_EQ(session->note(), u"分镜草稿已保存。"_s);
    EXPECT_FALSE(session->dirty());
    EXPECT_EQ(session->draft()->shots.size(), 2);
    session->setFeedback(u"更慢"_s);
    // Each save stores a new plan id. Only adopting dismisses the sheet.
    session->save(false, false);
    EXPECT_EQ(session->note(), u"分镜草稿已保存。"_s);
    EXPECT_NE(model->project().k5DirectorPlan->id, first);
    EXPECT_EQ(session->expected(), model->project().k5DirectorPlan->id);
    EXPECT_EQ(model->project().k5DirectorPlan->feedback, u"更慢"_s);
    EXPECT_EQ(dismissed.count(), 0);

    // A second sheet that read the first plan is refused and stays dirty.
    K5DirectorSession stale(*model, jobs.get());
    stale.load();
    session->save(false, false);
    stale.setFeedback(u"另一稿"_s);
    stale.save(false, false);
    EXPECT_NE(stale.note(), u"分镜草稿已保存。"_s);
    EXPECT_FALSE(stale.note().isEmpty());
    EXPECT_TRUE(stale.dirty());
    const std::optional<QUuid> presented = stale.expected();
    // A refused save does not refresh `expected`, so pressing save again presents the same
    // outdated id.
    stale.save(false, false);
    EXPECT_EQ(stale.expected(), presented) << "a second press presents the same plan id";

    // Adopting writes the two rows as shots and dismisses the sheet once.
    session->save(true, false);
    EXPECT_EQ(session->note(), u"镜头稿已加入镜头板，可撤销。"_s);
    ASSERT_TRUE(model->project().k5Shots);
    EXPECT_EQ(model->project().k5Shots->size(), 2);
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(K5DirectorSessionTest, ClosingAsksOnlyWhileDirty) {
    open();
    QSignalSpy dismissed(session.get(), &K5DirectorSession::dismissRequested);
    QSignalSpy asked(session.get(), &K5DirectorSession::closeCheckRequested);
    // A clean sheet dismisses at once. A dirty one asks instead, and discard then dismisses
    // without storing a plan.
    session->close();
    EXPECT_EQ(dismissed.count(), 1);
    session->setBrief(u"清晨"_s);
    session->close();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(dismissed.count(), 1);
    session->discard();
    EXPECT_EQ(dismissed.count(), 2);
    EXPECT_FALSE(model->project().k5DirectorPlan);
}

TEST_F(K5DirectorSessionTest, WithoutAMemberCredentialTheSheetOpensOnTheLocalSplit) {
    open();
    // The fixture's jobs have no member credential, so a freshly loaded session picks the local
    // split.
    makeSession();
    session->load();
    EXPECT_EQ(session->writer(), K5DirectorSession::Writer::local);
    // Setting the API key before constructing K5Jobs makes it connected. A session loaded on it
    // picks the first writer, and the key is removed afterwards.
    qputenv("TRIVO_API_KEY", "k5-test-key");
    K5Jobs member;
    ASSERT_TRUE(member.connected());
    K5DirectorSession connected(*model, &member);
    connected.load();
    EXPECT_EQ(connected.writer(), K5DirectorSession::Writer::qwen);
    qunsetenv("TRIVO_API_KEY");
}

TEST_F(K5DirectorSessionTest, AReplyAfterTheSessionOrTheTabWentChangesNothing) {
    open();
    session->setBrief(u"清晨"_s);
    director->held = true;
    session->askDirector(false);
    // The session is destroyed while its request is held. The fake outlives it through the shared
    // pointer, so the released reply can still run.
    session.reset(); // the sheet closed while the director was thinking
    release();
    EXPECT_EQ(director->calls, 1);

    makeSession();
    session->load();
    session->setWriter(K5DirectorSession::Writer::qwen);
    session->setBrief(u"清晨"_s);
    session->askDirector(false);
    // The model is destroyed while the session lives. When the reply lands it finds no model:
    // nothing is drafted, and `working` stays set.
    model.reset(); // the tab closed
    release();
    EXPECT_TRUE(session->working()) << "the reply found no model and ended quietly";
    EXPECT_FALSE(session->draft());
    // The session is destroyed here, while the model it was built on is already gone.
    session.reset();
}
