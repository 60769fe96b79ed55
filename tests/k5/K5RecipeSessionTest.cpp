// The recipe pane's session on a real editor model, a saved document, a job store over a real
// ledger and the loopback member fake: the catalogue load, the reactions to changes, the file
// lists, the check button's state, the check and its comparison after the waits, and the review
// with its confirmation. Waits happen by changing things right after a step has started: its
// first wait (a probe on the work pool or a request) has begun by then.
#include "K5RecipeFixtures.h"

#include "k5/orlo/K5RecipeSession.h"

#include <QSignalSpy>

using namespace k5recipe;

namespace k5recipe {

// Asserts that the catalogue holds exactly one workflow and returns it. QList::value(0) gives a
// default-constructed workflow when the list is empty, so a failed expectation is reported without
// an out-of-range access.
K5OrloWorkflow onlyRecipe(const K5RecipeSession &s) {
    EXPECT_EQ(s.catalog().size(), 1);
    return s.catalog().value(0);
}

// The exact text the session is expected to show when the shot, the recipe, the document's name,
// the credential or the tab's background state changes while a check is still running. It is
// compared as a literal rather than through a session constant.
const QString changedDuringCheck = u"读取候选期间，目标镜头或片段已更改；请核对后再采用。"_s;

} // namespace k5recipe

// With no stored credential, loading ends with notConnectedText, an empty catalogue, no selected
// workflow and a disabled check. Storing a key afterwards must trigger a new load with no further
// call, which then chooses recipeID and clears the message.
TEST(K5RecipeSession, LoadWithoutCredentialWaitsForOne) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeTab t(false);
    auto s = t.loaded();
    EXPECT_EQ(s->message(), K5RecipeSession::notConnectedText);
    EXPECT_TRUE(s->catalog().isEmpty());
    EXPECT_FALSE(s->selectedWorkflow());
    EXPECT_FALSE(s->canCheck());
    // A credential stored later loads the catalogue by itself.
    ASSERT_TRUE(t.jobs->storeKey(u"member-abc"_s));
    // Runs the event loop for up to 30000 ms until the load that the stored key triggered has
    // finished and filled the catalogue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->loading() && !s->catalog().isEmpty(); }, 30000));
    EXPECT_EQ(s->chosen(), recipeID);
    EXPECT_TRUE(s->message().isEmpty());
    EXPECT_TRUE(s->canCheck());
}

// Each case makes the fake serve its own catalogue reply through the control endpoint, then loads
// a fresh tab and compares the chosen version, its defaults and the message.
TEST(K5RecipeSession, LoadTable) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    struct Case {
        const char *name;
        QJsonObject reply;
        QString label; // of the chosen version; empty: none chosen
        QString message;
    };
    // Builds a contract whose runtime_id points elsewhere, so the session refuses it. With it as
    // the only entry, the catalogue ends up empty and shows emptyCatalogueText.
    QJsonObject broken = recipeContract(u"坏的"_s);
    broken.insert(u"runtime_id"_s, u"elsewhere"_s);
    const Case cases[] = {
        {"two versions, the first in reply order of equal ids",
         {{u"data"_s, QJsonArray{recipeContract(u"甲"_s), recipeContract(u"乙"_s)}}},
         u"甲"_s,
         {}},
        {"a refused contract is left out",
         {{u"data"_s, QJsonArray{broken}}},
         {},
         K5RecipeSession::emptyCatalogueText},
        {"empty", {{u"data"_s, QJsonArray{}}}, {}, K5RecipeSession::emptyCatalogueText},
    };
    for (const Case &c : cases) {
        RecipeTab t;
        t.send(u"/_control/catalogue"_s, c.reply);
        auto s = t.loaded();
        EXPECT_EQ(s->message(), c.message) << c.name;
        // An empty label marks the cases where no version may be chosen; those cases skip the
        // checks on the version's defaults.
        if (c.label.isEmpty()) {
            EXPECT_TRUE(s->chosen().isEmpty()) << c.name;
            EXPECT_FALSE(s->selectedWorkflow()) << c.name;
            continue;
        }
        ASSERT_TRUE(s->selectedWorkflow()) << c.name;
        EXPECT_EQ(s->selectedWorkflow()->label, c.label) << c.name;
        EXPECT_EQ(s->chosen(), recipeID) << c.name;
        EXPECT_EQ(s->mode(), K5OrloMode::text) << "the first allowed mode";
        // The seconds come from the version's default (6), not from the pane's own default of 5.
        EXPECT_EQ(s->seconds(), 6) << "the default length, not the pane's 5";
        EXPECT_EQ(s->ratio(), u"16:9"_s);
        EXPECT_TRUE(s->roles().isEmpty()) << "text mode has no roles";
    }
}

// A load that a refresh has replaced must not overwrite the newer result. The fake holds the first
// answer, and the refresh is served at once, reporting loadAnswered(true). After the release, the
// late old answer is reported with false, and the catalogue and choice stay as they were.
TEST(K5RecipeSession, AReplacedLoadPublishesNothing) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeTab t;
    t.setCatalogue({recipeContract(u"旧目录"_s)});
    // The GET count taken before start() lets the wait below detect the moment start's own
    // catalogue request reaches the fake and is being held.
    const qsizetype before = t.requestsTo(u"GET"_s, u"/v1/workflows"_s);
    t.send(u"/_control/hold-catalogue"_s, {});
    auto s = t.session();
    // Records every loadAnswered emission; argument 0 of each is the bool that tells whether that
    // answer was applied.
    QSignalSpy answers(s.get(), &K5RecipeSession::loadAnswered);
    s->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.requestsTo(u"GET"_s, u"/v1/workflows"_s) > before; },
                                30000));
    // The first load's answer (the old catalogue) is held; "刷新" starts a newer one.
    t.setCatalogue({recipeContract(u"新目录"_s)});
    // Issued while the first request is still held, so its answer is the first one to arrive, and
    // it carries the new catalogue.
    s->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 30000));
    EXPECT_TRUE(answers.at(0).at(0).toBool());
    EXPECT_FALSE(s->loading());
    EXPECT_EQ(onlyRecipe(*s).label, u"新目录"_s);
    t.send(u"/_control/release"_s, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 30000));
    EXPECT_FALSE(answers.at(1).at(0).toBool()) << "the old answer came late and was dropped";
    EXPECT_EQ(onlyRecipe(*s).label, u"新目录"_s);
    EXPECT_EQ(s->chosen(), recipeID);
    EXPECT_FALSE(s->loading());
}

// After a successful check with one reference image, an over-limit pick sets a message. Each
// change must then empty the image list and drop the review. The message is cleared by a mode
// change or a new credential, but survives a recipe switch.
TEST(K5RecipeSession, ChangesDropFilesAndTheReview) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    struct Case {
        const char *name;
        std::function<void(RecipeTab &, K5RecipeSession &)> change;
        bool clearsMessage;
    };
    const Case cases[] = {
        {"mode", [](RecipeTab &, K5RecipeSession &s) { s.setMode(K5OrloMode::first); }, true},
        {"recipe", [](RecipeTab &, K5RecipeSession &s) { s.setChosen(u"other@1.0.0"_s); }, false},
        {"credential",
         [](RecipeTab &t, K5RecipeSession &) { ASSERT_TRUE(t.jobs->storeKey(u"member-x"_s)); },
         true},
    };
    for (const Case &c : cases) {
        RecipeTab t;
        auto s = t.loaded();
        s->setMode(K5OrloMode::references);
        const QUrl a = t.still(u"a.png"_s);
        s->chooseFiles(K5OrloRole::images, {a});
        s->check();
        ASSERT_TRUE(RecipeTab::settle(*s));
        ASSERT_TRUE(s->review()) << c.name << ": " << qPrintable(s->message());
        // One file is already listed and three more are added, which gives 4 against the maximum
        // of 3. The whole pick is refused, the list stays {a} and the limit message is set.
        s->chooseFiles(K5OrloRole::images, {t.still(u"b.png"_s), QUrl::fromLocalFile(u"/c"_s),
                                            QUrl::fromLocalFile(u"/d"_s)});
        ASSERT_EQ(s->message(), u"参考图最多 3 份。"_s);
        c.change(t, *s);
        EXPECT_TRUE(s->files().value(K5OrloRole::images).isEmpty()) << c.name;
        EXPECT_FALSE(s->review()) << c.name;
        EXPECT_EQ(s->message().isEmpty(), c.clearsMessage) << c.name;
    }
}

// Table of file picks per mode and role. One tab is shared, and each row gets a new session from
// loaded(), so files never carry over between rows.
TEST(K5RecipeSession, FileLists) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    const QUrl a = QUrl::fromLocalFile(u"/m/a.png"_s), b = QUrl::fromLocalFile(u"/m/b.png"_s),
               c = QUrl::fromLocalFile(u"/m/c.png"_s), d = QUrl::fromLocalFile(u"/m/d.png"_s);
    struct Case {
        const char *name;
        K5OrloMode mode;
        K5OrloRole role;
        QList<QList<QUrl>> picks;
        QList<QUrl> expected;
        QString message;
    };
    // Rows: a one-file slot keeps only the last pick ({a} then {b} gives {b}). Duplicates are
    // listed once. {a,b} plus {c,d} would make 4 and is refused whole. {a,b} plus {c} makes
    // exactly 3 and is accepted. A role with no slot in the mode is ignored, with no message.
    const Case cases[] = {
        {"a slot of one replaces", K5OrloMode::first, K5OrloRole::first, {{a}, {b}}, {b}, {}},
        {"the same file twice is listed once",
         K5OrloMode::references,
         K5OrloRole::images,
         {{a}, {a, b}, {b}},
         {a, b},
         {}},
        {"over the maximum leaves the list",
         K5OrloMode::references,
         K5OrloRole::images,
         {{a, b}, {c, d}},
         {a, b},
         u"参考图最多 3 份。"_s},
        {"exactly the maximum",
         K5OrloMode::references,
         K5OrloRole::images,
         {{a, b}, {c}},
         {a, b, c},
         {}},
        {"a role without a slot in the mode's list",
         K5OrloMode::first,
         K5OrloRole::video,
         {{a}},
         {},
         {}},
    };
    RecipeTab t;
    for (const Case &row : cases) {
        auto s = t.loaded();
        s->setMode(row.mode);
        for (const QList<QUrl> &pick : row.picks)
            s->chooseFiles(row.role, pick);
        EXPECT_EQ(s->files(row.role), row.expected) << row.name;
        EXPECT_EQ(s->message(), row.message) << row.name;
    }
    auto s = t.loaded();
    s->setMode(K5OrloMode::references);
    s->chooseFiles(K5OrloRole::images, {a, b, c});
    // Removing the middle file keeps the remaining ones in their original order.
    s->removeFile(b, K5OrloRole::images);
    EXPECT_EQ(s->files(K5OrloRole::images), (QList<QUrl>{a, c}));
    EXPECT_EQ(s->roles(), QList<K5OrloRole>{K5OrloRole::images})
        << "references: the version has an image slot only";
    // Frames mode exposes two roles, first and then last, in that order.
    s->setMode(K5OrloMode::frames);
    EXPECT_EQ(s->roles(), (QList<K5OrloRole>{K5OrloRole::first, K5OrloRole::last}));
}

// Checks when canCheck is true and whether a check yields a review. The arrange step runs before
// the session exists. Jobs for the same document in the phases queued, running or unknown block
// the check, while a ready job does not.
TEST(K5RecipeSession, WhenTheCheckIsEnabled) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    struct Case {
        const char *name;
        std::function<void(RecipeTab &)> arrange;
        bool enabled;
    };
    const Case cases[] = {
        {"ready", [](RecipeTab &) {}, true},
        {"blank prompt",
         [](RecipeTab &t) { t.editShot([](K5Shot &s) { s.prompt = u" \n\t "_s; }); }, false},
        {"member job in flight", [](RecipeTab &t) { t.addJob(u"queued"_s); }, false},
        {"official job in flight", [](RecipeTab &t) { t.addJob(u"running"_s, u"minimax"_s); },
         false},
        {"unconfirmed submission", [](RecipeTab &t) { t.addJob(u"unknown"_s); }, false},
        {"finished job", [](RecipeTab &t) { t.addJob(u"ready"_s); }, true},
        {"job of another document",
         [](RecipeTab &t) {
             // A queued job for the same project and shot, but recorded under another .wick path.
             // It is saved to the ledger and the store is reloaded, and the check is still
             // expected to stay enabled.
             K5Job job = k5MemberJob(t.f.dir.filePath(u"其他.wick"_s));
             job.projectID = t.projectID();
             job.shotID = t.shot().id;
             job.phase = u"queued"_s;
             ASSERT_TRUE(K5Ledger::save(job));
             k5Wait(t.jobs->reload());
         },
         true},
    };
    for (const Case &c : cases) {
        RecipeTab t;
        c.arrange(t);
        // Built directly instead of through loaded(), so that canCheck can be observed while the
        // catalogue is still loading.
        auto s = std::make_unique<K5RecipeSession>(*t.m, t.shot(), *t.jobs);
        s->start();
        EXPECT_FALSE(s->canCheck()) << c.name << ": loading";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s->loading(); }, 30000));
        EXPECT_EQ(s->canCheck(), c.enabled) << c.name;
        // The detail GET count is taken before check(), so that a refused check can be shown to
        // have sent no detail request.
        const qsizetype details =
            t.requestsTo(u"GET"_s, u"/v1/workflows/minimax-k5-r2v-optimized"_s);
        s->check();
        ASSERT_TRUE(RecipeTab::settle(*s));
        EXPECT_EQ(s->review().has_value(), c.enabled) << c.name;
        if (!c.enabled)
            EXPECT_EQ(t.requestsTo(u"GET"_s, u"/v1/workflows/minimax-k5-r2v-optimized"_s), details)
                << c.name << ": a refused check fetches nothing";
    }
    RecipeTab t;
    // A session with no shot stays unable to check even after its load has finished.
    K5RecipeSession noShot(*t.m, std::nullopt, *t.jobs);
    noShot.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !noShot.loading(); }, 30000));
    EXPECT_FALSE(noShot.canCheck()) << "no shot";
    auto s = t.loaded();
    s->check();
    // busy() is already true when check() returns, and canCheck stays false until the check
    // settles.
    EXPECT_TRUE(s->busy());
    EXPECT_FALSE(s->canCheck()) << "busy";
    ASSERT_TRUE(RecipeTab::settle(*s));
    EXPECT_TRUE(s->canCheck());
}

// Each change is applied after check() has returned with busy() true, so it lands inside the
// check's first wait. With a file, that wait is the probe; without one, it is the detail request.
// Either way, no review may open and changedDuringCheck must be shown.
TEST(K5RecipeSession, ChangesDuringTheCheckOpenNoReview) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    struct Case {
        const char *name;
        std::function<void(RecipeTab &, K5RecipeSession &)> change;
    };
    const Case cases[] = {
        {"shot edited",
         [](RecipeTab &t, K5RecipeSession &) {
             t.editShot([](K5Shot &s) { s.prompt += u"，回头"_s; });
         }},
        {"shot title edited",
         [](RecipeTab &t, K5RecipeSession &) { t.editShot([](K5Shot &s) { s.title = u"x"_s; }); }},
        {"recipe switched", [](RecipeTab &, K5RecipeSession &s) { s.setChosen(u"other@1.0.0"_s); }},
        {"saved under another name",
         [](RecipeTab &t, K5RecipeSession &) {
             // saveAs takes its path from the host's prepared answer; the assert confirms that the
             // model's file URL really moved.
             t.f.host.saveAnswer = t.f.dir.filePath(u"另存.wick"_s);
             t.m->saveAs();
             ASSERT_EQ(t.m->fileURL(), t.f.host.saveAnswer);
         }},
        {"credential changed",
         [](RecipeTab &t, K5RecipeSession &) { ASSERT_TRUE(t.jobs->storeKey(u"member-y"_s)); }},
        {"tab parked", [](RecipeTab &t, K5RecipeSession &) { t.m->setIsBackground(true); }},
    };
    for (const Case &c : cases) {
        for (bool withFiles : {false, true}) {
            RecipeTab t;
            auto s = t.loaded();
            if (withFiles) {
                s->setMode(K5OrloMode::first);
                s->chooseFiles(K5OrloRole::first, {t.still(u"first.png"_s)});
            }
            s->check();
            ASSERT_TRUE(s->busy());
            c.change(t, *s);
            ASSERT_TRUE(RecipeTab::settle(*s));
            EXPECT_FALSE(s->review()) << c.name;
            EXPECT_EQ(s->message(), changedDuringCheck) << c.name << " files " << withFiles;
        }
    }
}

// In references mode with no file, the contract is still fetched once and validation refuses with
// the role mismatch message. In text mode, no files are needed, and the review carries the
// captured project, document, shot, label and request.
TEST(K5RecipeSession, CheckFetchesAndValidatesEvenWithoutFiles) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeTab t;
    auto s = t.loaded();
    const QString detail = u"/v1/workflows/minimax-k5-r2v-optimized"_s;
    qsizetype fetched = t.requestsTo(u"GET"_s, detail);
    // References without a file: the contract is fetched, the validation refuses.
    s->setMode(K5OrloMode::references);
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    EXPECT_EQ(t.requestsTo(u"GET"_s, detail), fetched + 1);
    EXPECT_EQ(s->message(), u"素材角色与选中的模式不匹配。"_s);
    EXPECT_FALSE(s->review());

    // Text needs none: the review holds the captured request.
    s->setMode(K5OrloMode::text);
    s->setSeconds(40);
    // 40 is clamped to 10, the top of the version's duration range, and the request below carries
    // 10.
    EXPECT_EQ(s->seconds(), 10) << "kept within the version's range";
    s->setRatio(u"9:16"_s);
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    EXPECT_EQ(t.requestsTo(u"GET"_s, detail), fetched + 2);
    ASSERT_TRUE(s->review()) << qPrintable(s->message());
    const K5RecipeSession::Review review = *s->review();
    EXPECT_EQ(review.project, t.projectID());
    EXPECT_EQ(review.wick, QUrl::fromLocalFile(t.path));
    EXPECT_EQ(review.shot, t.shot());
    EXPECT_EQ(review.label, u"参考生视频"_s);
    EXPECT_EQ(review.request.mode, K5OrloMode::text);
    EXPECT_EQ(review.request.duration, 10);
    EXPECT_EQ(review.request.ratio, u"9:16"_s);
    EXPECT_TRUE(review.request.inputs.isEmpty());
    EXPECT_TRUE(s->message().isEmpty());

    // A check the service's current version refuses, and a file that cannot be probed.
    s->dismissReview();
    // Narrows the contract's ratio options (inputs[3]) to 16:9 only. The 9:16 chosen earlier is
    // then refused by the service's current version, even though the loaded catalogue still
    // allowed it.
    QJsonObject narrower = recipeContract();
    QJsonArray inputs = narrower.value(u"inputs"_s).toArray();
    QJsonObject ratio = inputs[3].toObject();
    ratio.insert(u"options"_s, QJsonArray{u"16:9"_s});
    inputs[3] = ratio;
    narrower.insert(u"inputs"_s, inputs);
    t.send(u"/_control/detail"_s, narrower);
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    EXPECT_FALSE(s->review());
    EXPECT_EQ(s->message(), u"此配方版本、模式或参数已不可用，请重新选择。"_s);
    // Restores the full contract so that the later missing-file check fails only because of the
    // probe.
    t.send(u"/_control/detail"_s, recipeContract());
    s->setMode(K5OrloMode::first);
    const QUrl missing = QUrl::fromLocalFile(t.f.dir.filePath(u"不在.png"_s));
    s->chooseFiles(K5OrloRole::first, {missing});
    // Recounted after the restore, so the comparison below covers only the missing-file check.
    fetched = t.requestsTo(u"GET"_s, detail);
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    EXPECT_FALSE(s->review());
    EXPECT_FALSE(s->message().isEmpty());
    // The probe on the missing file ends the check before any detail request is made, and the
    // chosen files are kept.
    EXPECT_EQ(t.requestsTo(u"GET"_s, detail), fetched) << "the probe ends it first";
    EXPECT_EQ(s->files(K5OrloRole::first), QList<QUrl>{missing}) << "inputs kept";
}

// Dismissing a review must leave the mode, files and message as they were. The saved document's
// bytes must be unchanged, and no create request may be sent.
TEST(K5RecipeSession, CancelOnlyClearsTheReview) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeTab t;
    auto s = t.loaded();
    s->setMode(K5OrloMode::first);
    const QUrl first = t.still(u"first.png"_s);
    s->chooseFiles(K5OrloRole::first, {first});
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    ASSERT_TRUE(s->review()) << qPrintable(s->message());
    const QByteArray document = readBytes(t.path);
    const qsizetype creates = t.creates();
    s->dismissReview();
    EXPECT_FALSE(s->review());
    EXPECT_EQ(s->mode(), K5OrloMode::first);
    EXPECT_EQ(s->files(K5OrloRole::first), QList<QUrl>{first});
    EXPECT_TRUE(s->message().isEmpty());
    EXPECT_EQ(readBytes(t.path), document);
    EXPECT_EQ(t.creates(), creates);
}

// A review is captured and then something changes before confirm(review). The review is cleared at
// once. After settling, the expected message shows, no bytes are written, no create is sent and no
// ledger file exists for review.id.
TEST(K5RecipeSession, ConfirmRefusesWhatChangedSinceTheCheck) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    struct Case {
        const char *name;
        std::function<void(RecipeTab &)> change;
        QString message;
    };
    const Case cases[] = {
        {"shot title edited",
         [](RecipeTab &t) { t.editShot([](K5Shot &s) { s.title = u"新标题"_s; }); },
         K5RecipeSession::changedText},
        {"shot prompt edited",
         [](RecipeTab &t) { t.editShot([](K5Shot &s) { s.prompt = u"另一段"_s; }); },
         K5RecipeSession::changedText},
        {"official job started elsewhere",
         [](RecipeTab &t) { t.addJob(u"queued"_s, u"minimax"_s); }, K5RecipeSession::changedText},
        {"member job started elsewhere", [](RecipeTab &t) { t.addJob(u"preparing"_s); },
         K5RecipeSession::changedText},
        {"saved under another name",
         [](RecipeTab &t) {
             t.f.host.saveAnswer = t.f.dir.filePath(u"另存.wick"_s);
             t.m->saveAs();
         },
         K5RecipeSession::changedText},
        {"tab parked", [](RecipeTab &t) { t.m->setIsBackground(true); },
         K5RecipeSession::changedText},
        {"document replaced by another project's",
         [](RecipeTab &t) {
             // Rewrites the document on disk with a new project id, so confirm fails with the
             // wrongProject message rather than changedText.
             Project other = t.m->project();
             other.k5ProjectID = QUuid::createUuid();
             ASSERT_TRUE(writeDocument(t.path, other));
         },
         message(K5EditError::wrongProject)},
    };
    for (const Case &c : cases) {
        RecipeTab t;
        auto s = t.loaded();
        s->check();
        ASSERT_TRUE(RecipeTab::settle(*s));
        ASSERT_TRUE(s->review()) << c.name << ": " << qPrintable(s->message());
        const K5RecipeSession::Review review = *s->review();
        c.change(t);
        // The snapshots are taken after the change, so writes made by saveAs or writeDocument are
        // not counted against confirm.
        const QByteArray document = readBytes(t.path);
        const qsizetype creates = t.creates();
        s->confirm(review);
        // The review is gone as soon as confirm returns, even before the outcome is known.
        EXPECT_FALSE(s->review()) << c.name;
        ASSERT_TRUE(RecipeTab::settle(*s));
        EXPECT_EQ(s->message(), c.message) << c.name;
        EXPECT_EQ(readBytes(t.path), document) << c.name << ": nothing written";
        EXPECT_EQ(t.creates(), creates) << c.name << ": nothing submitted";
        EXPECT_FALSE(QFileInfo::exists(K5Ledger::jobURL(review.id))) << c.name;
    }
}

// The confirmed submission is already in the store when the tab switches to another document. The
// submission still completes, with one create and a ledger file for review.id, but no message is
// shown for the document that is no longer in the tab.
TEST(K5RecipeSession, AnotherDocumentInTheTabShowsNoMessage) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeTab t;
    auto s = t.loaded();
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    ASSERT_TRUE(s->review()) << qPrintable(s->message());
    const K5RecipeSession::Review review = *s->review();
    const qsizetype creates = t.creates();
    s->confirm(review);
    ASSERT_TRUE(s->busy()) << "the store is working";
    EXPECT_FALSE(s->canCheck());
    // The tab now shows another document.
    t.m->setFileURL(t.f.dir.filePath(u"另一个.wick"_s));
    ASSERT_TRUE(RecipeTab::settle(*s));
    EXPECT_TRUE(s->message().isEmpty()) << qPrintable(s->message());
    EXPECT_EQ(t.creates(), creates + 1) << "the submission itself went through";
    EXPECT_TRUE(QFileInfo::exists(K5Ledger::jobURL(review.id)));
}
