// The official pane: its state and handlers on a real editor model over a saved .wick document,
// a job store over a ledger in the test's folder, keys in a file secret store, stills made by
// ffmpeg and the loopback MiniMax service (the fake of the k5 tests); then the widget driven
// as a user does, with pictures of the pane and the review for a reviewer.
#include "../ui/ScreensFolder.h"

#include "../editor/EditorFixtures.h"
#include "../k5/K5JobFixtures.h"
#include "../k5/OfficialFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialPaneModel.h"
#include "k5/official/K5OfficialQuote.h"
#include "k5/official/K5OfficialSteps.h"
#include "ui/board/K5ShotBoard.h"
#include "ui/k5/K5OfficialKeySheet.h"
#include "ui/k5/K5OfficialPane.h"
#include "ui/k5/K5OfficialReviewSheet.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace officialpane {

// A key distinctive enough to search for: the linked-folder test checks that the notice after a
// confirmation never contains it.
const QString paneKey = u"sk-official-pane-KEY_789"_s;

// Each shot gets a fresh random id, so the two shots of a tab are distinct, and setShot with the
// second one counts as a change of shot.
K5Shot paneShot(const QString &title, const QString &prompt) {
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = prompt;
    return shot;
}

// A tab of a real editor model over a saved document with two shots (its folder reached
// through a link when asked), the job store over the fixture's ledger, and a secret store of
// the test's own.
struct PaneTab {
    // Declared first, so it is built before the model and the job store and destroyed after them;
    // its folder holds the document, the link and the copied stills for the whole test.
    EditorFixture f;
    // Declared before the model and jobs, so by C++ member order it outlives both.
    K5CredentialScope credentials;
    std::unique_ptr<EditorModel> m;
    std::unique_ptr<K5Jobs> jobs;
    QString path;

    // With the defaults the document is saved in a real folder. PaneTab(true) saves it through a
    // symbolic link. PaneTab(false, false) leaves it unsaved, which the saved-project check relies
    // on.
    explicit PaneTab(bool throughLink = false, bool saved = true) {
        m = f.makeModel();
        m->setNeedsRestore(false);
        // Runs what the fixture's loop has pending after the restore flag is set, before the
        // project with the two shots replaces the model's project.
        f.loop.runPending();
        Project p;
        SharedList<K5Shot> shots;
        shots.append(
            paneShot(u"开场：雨夜街头"_s, u"一个人撑伞走过霓虹灯下的街道，镜头缓慢推近。"_s));
        shots.append(paneShot(u"镜头 2"_s, u"雨停了，街灯倒映在积水里。"_s));
        p.k5Shots = shots;
        m->setProject(p);
        const QString real = f.dir.filePath(u"real"_s);
        QDir().mkpath(real);
        QString folder = real;
        if (throughLink) {
            folder = f.dir.filePath(u"linked"_s);
            // The link points at the real folder, so the saved path differs from its resolved
            // form; the linked-folder tests compare the quote's document URL against both.
            EXPECT_TRUE(QFile::link(real, folder));
        }
        path = folder + u"/雨夜.wick"_s;
        if (saved) {
            EXPECT_TRUE(m->save(path));
            // Only a saved document gets a project identity here; the unsaved tab has neither a
            // path nor an identity.
            EXPECT_TRUE(m->ensureK5ProjectID());
        }
        jobs = std::make_unique<K5Jobs>();
        // The reload is waited on, so the job store reflects the fixture's ledger before any pane
        // reads it.
        k5Wait(jobs->reload());
    }
    // Reads the shot from the model's current project on every call, so after editPrompt it
    // returns the edited shot. Only indexes 0 and 1 exist.
    const K5Shot &live(int i = 0) const { return (*m->project().k5Shots)[i]; }
    // With std::nullopt the pane has no shot. appear() is what reads the key state for the region,
    // so panes made here already see a key saved before them.
    std::unique_ptr<K5OfficialPaneModel> pane(std::optional<int> shot = 0) {
        auto made = std::make_unique<K5OfficialPaneModel>(
            *m, shot ? std::optional(live(*shot)) : std::nullopt, jobs.get());
        made->appear();
        return made;
    }
    void editPrompt(const QString &prompt) {
        const K5Shot shot = live();
        K5Problem problem;
        // Keeps the shot's id and title and passes its current draft revision, so the edit is
        // accepted as a change to the latest draft. A refusal prints the model's description.
        EXPECT_TRUE(m->editK5Shot(shot.id, shot.title, prompt, shot.draftRevision(), &problem))
            << problem.errorDescription.toStdString();
    }
    // Stores the key for the China region only; the international region stays unconfigured, as
    // KeySheetAndRegion checks after switching.
    static bool saveKey() { return K5OfficialKeys::save(paneKey, K5OfficialRegion::china).ok(); }
    // A still made by ffmpeg, copied under `name` beside the document.
    QString still(const QString &name) {
        // One frame of the lavfi test pattern at 640x360, written by the shared media helper under
        // a fixed name and then copied to the requested name.
        const QString made = OfficialMedia::shared().make(
            u"pane-still.png"_s,
            {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=640x360"_s, u"-frames:v"_s, u"1"_s});
        const QString target = f.dir.filePath(name);
        // QFile::copy does not overwrite an existing file, so a still copied twice under the same
        // name would otherwise fail.
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(made, target));
        return target;
    }
};

bool settled(const K5OfficialPaneModel &pane) {
    // Spins the event loop until the pane is idle, giving up after 120000 ms (two minutes). It
    // returns false on timeout, so callers ASSERT on it rather than read a half-finished state.
    return QTest::qWaitFor([&] { return !pane.busy(); }, 120000);
}

// Builds file URLs under a fixed temporary folder. The files need not exist: the tests that use
// them only exercise list handling, never the media checks.
QList<QUrl> paneURLs(const QStringList &names) {
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(QUrl::fromLocalFile(u"/tmp/lumo-pane/"_s + name));
    return urls;
}

// Requests the loopback service saw to the create call since the last `use()`.
int paneCreates() {
    int count = 0;
    // Counts only requests whose path is the create call, so other requests to the loopback
    // service do not add to the count.
    for (const QJsonValue &request : OfficialFake::shared().requests())
        if (request.toObject().value("path"_L1).toString() == u"/v2/video_generation"_s)
            ++count;
    return count;
}

} // namespace officialpane

using namespace officialpane;

TEST(OfficialPane, ANewPaneStartsFromTheInitialValues) {
    PaneTab t;
    K5OfficialPaneModel fresh(*t.m, t.live(), t.jobs.get());
    EXPECT_EQ(fresh.region(), K5OfficialRegion::china);
    EXPECT_EQ(K5OfficialRegions::label(fresh.region()), u"中国区"_s);
    EXPECT_EQ(fresh.mode(), K5SemanticMode::text);
    EXPECT_EQ(fresh.resolution(), u"2K"_s);
    EXPECT_EQ(fresh.ratio(), u"16:9"_s);
    EXPECT_EQ(fresh.duration(), 5);
    EXPECT_EQ(fresh.durationTitle(), u"时长 5 秒"_s);
    EXPECT_TRUE(fresh.files().isEmpty());
    EXPECT_TRUE(K5OfficialPaneModel::roles(fresh.mode()).isEmpty());
    EXPECT_FALSE(fresh.showKey());
    EXPECT_FALSE(fresh.busy());
    EXPECT_TRUE(fresh.notice().isEmpty());
    EXPECT_FALSE(fresh.review());
    EXPECT_EQ(fresh.keyStatus(), u"官方 Key 未配置"_s);
    EXPECT_EQ(fresh.keyButtonTitle(), u"配置 Key"_s);
    EXPECT_EQ(fresh.quoteTitle(), u"核对官方用量…"_s);
    EXPECT_FALSE(fresh.canQuote()) << "no key";

    ASSERT_TRUE(PaneTab::saveKey());
    EXPECT_FALSE(fresh.configured()) << "read when the pane is shown";
    fresh.appear();
    EXPECT_TRUE(fresh.configured());
    EXPECT_EQ(fresh.keyStatus(), u"官方 Key 已配置"_s);
    EXPECT_EQ(fresh.keyButtonTitle(), u"管理 Key"_s);
    EXPECT_TRUE(fresh.canQuote());

    // A prompt of spaces and newlines, or no shot, keeps the quote button off.
    K5Shot blank = t.live();
    // Only spaces, a newline and a tab, so the prompt is blank once trimmed although it is not
    // empty.
    blank.prompt = u" \n\t "_s;
    fresh.setShot(blank);
    EXPECT_FALSE(fresh.canQuote());
    fresh.setShot(std::nullopt);
    EXPECT_FALSE(fresh.canQuote());
}

TEST(OfficialPane, WhatEachModeOffers) {
    const QStringList six{u"21:9"_s, u"16:9"_s, u"4:3"_s, u"1:1"_s, u"3:4"_s, u"9:16"_s};
    using R = K5OfficialRole;
    // One row per mode: the ratio choices it offers and the file roles it takes, in the order the
    // pane lists them.
    const struct {
        K5SemanticMode mode;
        QStringList ratios; // empty: follows the input image
        QList<R> roles;
    } rows[] = {
        {K5SemanticMode::text, six, {}},
        {K5SemanticMode::first, {}, {R::first}},
        {K5SemanticMode::last, {}, {R::last}},
        {K5SemanticMode::frames, {}, {R::first, R::last}},
        {K5SemanticMode::references,
         QStringList{u"adaptive"_s} + six,
         {R::image, R::video, R::audio}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(K5OfficialPaneModel::ratioChoices(row.mode), row.ratios)
            << code(row.mode).toStdString();
        EXPECT_EQ(K5OfficialPaneModel::roles(row.mode), row.roles) << code(row.mode).toStdString();
    }
    EXPECT_EQ(K5OfficialPaneModel::ratioLabel(u"adaptive"_s), u"自适应"_s);
    EXPECT_EQ(K5OfficialPaneModel::resolutions(), (QStringList{u"768P"_s, u"2K"_s}));
    EXPECT_EQ(K5OfficialPaneModel::nameFilter(R::video), u"参考视频 (*.mp4 *.MP4 *.mov *.MOV)"_s);
    // The first-frame role holds a single file, while audio takes several; ChosenFilesByRole shows
    // the first replaced and the others appended.
    EXPECT_FALSE(K5OfficialPaneModel::choosesMany(R::first));
    EXPECT_TRUE(K5OfficialPaneModel::choosesMany(R::audio));
}

TEST(OfficialPane, ModeChangesKeepOrResetTheRatio) {
    PaneTab t;
    auto pane = t.pane();
    pane->setMode(K5SemanticMode::references);
    pane->setRatio(u"adaptive"_s);
    pane->addChosenFiles(K5OfficialRole::image, paneURLs({u"a.png"_s}));
    // Switching to first frame keeps "adaptive", because first-frame mode offers no ratio list of
    // its own.
    pane->setMode(K5SemanticMode::first);
    EXPECT_EQ(pane->ratio(), u"adaptive"_s) << "kept; the quote sends adaptive anyway";
    EXPECT_EQ(pane->files(K5OfficialRole::image).size(), 1) << "kept until the shot changes";
    // Three files offered to a role that holds at most one are refused with a notice naming the
    // limit.
    pane->addChosenFiles(K5OfficialRole::first, paneURLs({u"a.png"_s, u"b.png"_s, u"c.png"_s}));
    EXPECT_EQ(pane->notice(), u"首帧图最多 1 项。"_s);
    // Text mode offers only the six fixed ratios, so a ratio it does not offer falls back to 16:9.
    pane->setMode(K5SemanticMode::text);
    EXPECT_EQ(pane->ratio(), u"16:9"_s);
    EXPECT_TRUE(pane->notice().isEmpty()) << "a mode change empties the notice";
    pane->setRatio(u"adaptive"_s);
    EXPECT_EQ(pane->ratio(), u"16:9"_s) << "a text request never takes adaptive";
    // 30 seconds is above the range; the duration is held at 15.
    pane->setDuration(30);
    EXPECT_EQ(pane->duration(), 15);
}

TEST(OfficialPane, ChosenFilesByRole) {
    PaneTab t;
    auto pane = t.pane();
    pane->setMode(K5SemanticMode::references);

    pane->addChosenFiles(K5OfficialRole::first, paneURLs({u"one.png"_s}));
    pane->addChosenFiles(K5OfficialRole::first, paneURLs({u"two.png"_s}));
    // The single-file role replaces its file instead of appending to it.
    EXPECT_EQ(pane->files(K5OfficialRole::first), paneURLs({u"two.png"_s})) << "replaced";

    pane->addChosenFiles(K5OfficialRole::video, paneURLs({u"a.mp4"_s, u"b.mp4"_s}));
    // Adding a.mp4 again leaves the list unchanged: duplicates are dropped and the first order
    // stays.
    pane->addChosenFiles(K5OfficialRole::video, paneURLs({u"a.mp4"_s}));
    EXPECT_EQ(pane->files(K5OfficialRole::video), paneURLs({u"a.mp4"_s, u"b.mp4"_s}));

    QStringList seven;
    for (int i = 1; i <= 7; ++i)
        seven.append(u"%1.png"_s.arg(i));
    pane->addChosenFiles(K5OfficialRole::image, paneURLs(seven));
    // 7 + 3 = 10 files is over the nine-image limit, so the whole batch of three is refused, not
    // just the tenth; the list stays at seven.
    pane->addChosenFiles(K5OfficialRole::image, paneURLs({u"8.png"_s, u"9.png"_s, u"10.png"_s}));
    EXPECT_EQ(pane->notice(), u"参考图片最多 9 项。"_s);
    EXPECT_EQ(pane->files(K5OfficialRole::image), paneURLs(seven)) << "the seven stay";

    // Removal is by URL and role; the remaining six keep their order.
    pane->removeFile(paneURLs({u"3.png"_s}).first(), K5OfficialRole::image);
    seven.removeAll(u"3.png"_s);
    EXPECT_EQ(pane->files(K5OfficialRole::image), paneURLs(seven)) << "order kept";
}

TEST(OfficialPane, KeySheetAndRegion) {
    PaneTab t;
    auto pane = t.pane();
    EXPECT_EQ(pane->keySheetTitle(), u"MiniMax 官方 · 中国区"_s);
    EXPECT_TRUE(pane->keySheetNote().startsWith(u"此 Key 单独存入本机密钥环，仅发送给 "_s));

    // A key of spaces can be saved; the store refuses it and says so in the notice.
    pane->openKeySheet();
    EXPECT_TRUE(pane->showKey());
    EXPECT_FALSE(pane->canSaveKey());
    // Save is enabled by any non-empty text, even spaces; the store trims and refuses it, and the
    // sheet still closes with the typed text cleared.
    pane->setRawKey(u"   "_s);
    EXPECT_TRUE(pane->canSaveKey());
    pane->applyKey(false);
    EXPECT_EQ(pane->notice(), u"官方 Key 无效。"_s);
    EXPECT_FALSE(pane->showKey());
    EXPECT_TRUE(pane->rawKey().isEmpty());
    EXPECT_FALSE(pane->configured());

    pane->openKeySheet();
    // Leading spaces and a trailing newline are trimmed before saving, so the stored key equals
    // paneKey exactly.
    pane->setRawKey(u"  "_s + paneKey + u"\n"_s);
    pane->applyKey(false);
    EXPECT_TRUE(pane->configured());
    EXPECT_EQ(K5OfficialKeys::key(K5OfficialRegion::china).value(), paneKey) << "trimmed";
    EXPECT_TRUE(pane->rawKey().isEmpty());

    // The sheet closed by the system takes the typed text with it.
    pane->openKeySheet();
    pane->setRawKey(u"typed"_s);
    pane->closeKeySheet();
    EXPECT_TRUE(pane->rawKey().isEmpty());

    // Another region: key text and notice go, the key state is read for that region.
    pane->setRawKey(u"typed"_s);
    pane->addChosenFiles(K5OfficialRole::first, paneURLs({u"a.png"_s, u"b.png"_s}));
    ASSERT_FALSE(pane->notice().isEmpty());
    // No key was saved for the international region, so configured() reads false there and true
    // again on returning to China.
    pane->setRegion(K5OfficialRegion::international);
    EXPECT_TRUE(pane->rawKey().isEmpty());
    EXPECT_TRUE(pane->notice().isEmpty());
    EXPECT_FALSE(pane->configured());
    EXPECT_EQ(pane->keySheetTitle(), u"MiniMax 官方 · 国际区"_s);
    pane->setRegion(K5OfficialRegion::china);
    EXPECT_TRUE(pane->configured());

    pane->openKeySheet();
    // With true the stored China key is removed, and configured() follows at once.
    pane->applyKey(true);
    EXPECT_FALSE(pane->configured());
    EXPECT_FALSE(K5OfficialKeys::key(K5OfficialRegion::china).ok());
}

TEST(OfficialPane, AQuoteNeedsASavedProjectAndAShot) {
    {
        PaneTab unsaved(false, false);
        ASSERT_TRUE(PaneTab::saveKey());
        auto pane = unsaved.pane();
        // Refused at once with the same notice as a missing shot; nothing goes busy and no review
        // opens.
        pane->requestQuote();
        EXPECT_EQ(pane->notice(), K5OfficialPaneText::needsSavedShot);
        EXPECT_FALSE(pane->busy());
        EXPECT_FALSE(pane->review());
    }
    PaneTab t;
    ASSERT_TRUE(PaneTab::saveKey());
    auto none = t.pane(std::nullopt);
    none->requestQuote();
    EXPECT_EQ(none->notice(), K5OfficialPaneText::needsSavedShot);
}

TEST(OfficialPane, AQuoteOpensTheReview) {
    PaneTab t;
    ASSERT_TRUE(PaneTab::saveKey());
    auto pane = t.pane();
    // 768P and 6 seconds, so the review's request line can be checked as "6 秒 · 768P · 16:9", the
    // ratio left at its initial value.
    pane->setResolution(u"768P"_s);
    pane->setDuration(6);
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    ASSERT_TRUE(pane->review()) << pane->notice().toStdString();
    const K5OfficialReview &review = *pane->review();
    EXPECT_EQ(review.shot, t.live());
    EXPECT_EQ(review.quote.request.mode, K5SemanticMode::text);
    EXPECT_TRUE(review.quote.request.inputs.isEmpty());
    // The quote holds the document's canonical path, which the linked-folder test relies on when
    // the opened path differs.
    EXPECT_EQ(review.quote.wick, QUrl::fromLocalFile(QFileInfo(t.path).canonicalFilePath()));
    EXPECT_EQ(review.summary(), u"开场：雨夜街头 · 中国区 · 纯文字"_s);
    EXPECT_EQ(review.requestLine(), u"请求生成 6 秒 · 768P · 16:9"_s);
    EXPECT_EQ(review.estimate(), u"按 2026-12-05 核对的公开单价预估 ¥3.00，最终以官方账单为准。"_s);
    EXPECT_TRUE(review.materials().isEmpty());
    // The quote file for this review id is written only when the review is confirmed, not when it
    // is shown.
    EXPECT_FALSE(QFile::exists(K5OfficialQuote::fileURL(review.id()))) << "recorded on confirm";

    // Cancelling changes nothing else.
    pane->addChosenFiles(K5OfficialRole::image, paneURLs({u"a.png"_s}));
    // Closing the review leaves the chosen files and the controls as they were.
    pane->closeReview();
    EXPECT_FALSE(pane->review());
    EXPECT_FALSE(pane->busy());
    EXPECT_EQ(pane->files(K5OfficialRole::image).size(), 1);
}

TEST(OfficialPane, RefusedMediaAndAShotEditedDuringTheChecks) {
    PaneTab t;
    ASSERT_TRUE(PaneTab::saveKey());
    auto pane = t.pane();
    pane->setMode(K5SemanticMode::references);
    // A path that does not exist: the media check fails, no review opens and a notice explains the
    // refusal.
    pane->addChosenFiles(K5OfficialRole::image,
                         {QUrl::fromLocalFile(t.f.dir.filePath(u"missing.png"_s))});
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    EXPECT_FALSE(pane->review());
    EXPECT_FALSE(pane->notice().isEmpty());
    EXPECT_EQ(pane->files(K5OfficialRole::image).size(), 1) << "kept for a correction";

    pane->removeFile(pane->files(K5OfficialRole::image).first(), K5OfficialRole::image);
    pane->addChosenFiles(K5OfficialRole::image, {QUrl::fromLocalFile(t.still(u"a.png"_s))});
    pane->requestQuote();
    // The media checks run off the calling thread, so the pane is busy right after requestQuote
    // returns and the quote button shows the processing title.
    ASSERT_TRUE(pane->busy());
    EXPECT_EQ(pane->quoteTitle(), u"正在处理…"_s);
    EXPECT_FALSE(pane->canQuote());
    // A second request while the first is running is refused with the saved-shot notice and does
    // not start another check.
    pane->requestQuote();
    EXPECT_EQ(pane->notice(), K5OfficialPaneText::needsSavedShot) << "one quote at a time";
    // The shot is edited while its media are checked on a worker.
    t.editPrompt(u"改过的镜头稿"_s);
    ASSERT_TRUE(settled(*pane));
    EXPECT_FALSE(pane->review());
    EXPECT_EQ(pane->notice(), u"读取候选期间，目标镜头或片段已更改；请核对后再采用。"_s);
}

TEST(OfficialPane, AShotChangeClosesTheReview) {
    PaneTab t;
    ASSERT_TRUE(PaneTab::saveKey());
    auto pane = t.pane();
    pane->setMode(K5SemanticMode::references);
    pane->addChosenFiles(K5OfficialRole::image, {QUrl::fromLocalFile(t.still(u"a.png"_s))});
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    ASSERT_TRUE(pane->review()) << pane->notice().toStdString();
    EXPECT_EQ(pane->review()->materials(), QStringList{u"参考图片 · a.png"_s});
    // A region change alone does not close an open review.
    pane->setRegion(K5OfficialRegion::international);

    // Same id and content as the pane's shot, so the review, the files and the notice stay.
    pane->setShot(t.live(0)); // the same shot: nothing resets
    EXPECT_TRUE(pane->review());
    // A different shot empties the files and notice and closes the review, but keeps region and
    // mode.
    pane->setShot(t.live(1));
    EXPECT_FALSE(pane->review());
    EXPECT_TRUE(pane->files().isEmpty());
    EXPECT_TRUE(pane->notice().isEmpty());
    EXPECT_EQ(pane->region(), K5OfficialRegion::international) << "controls stay";
    EXPECT_EQ(pane->mode(), K5SemanticMode::references);
}

// After the quote, the prompt edited or the document saved under another name: the sheet
// closes with the request to check again, and nothing is recorded or sent.
TEST(OfficialPane, AConfirmationAfterAChangeSendsNothing) {
    // The loopback service must be up before any row runs; each row then calls use() so
    // paneCreates counts only that row's requests.
    ASSERT_TRUE(OfficialFake::shared().ready());
    const struct {
        const char *name;
        // Each change runs after the review is shown and before it is confirmed.
        std::function<void(PaneTab &)> change;
    } rows[] = {
        {"the prompt edited", [](PaneTab &t) { t.editPrompt(u"雨夜，换一个角度"_s); }},
        {"saved under another name",
         [](PaneTab &t) { ASSERT_TRUE(t.m->save(t.f.dir.filePath(u"另存.wick"_s))); }},
        {"a background tab", [](PaneTab &t) { t.m->setIsBackground(true); }},
        // The same project identity in a copy of the document.
        {"the tab on a copy",
         [](PaneTab &t) {
             const QString copy = t.f.dir.filePath(u"副本.wick"_s);
             ASSERT_TRUE(QFile::copy(t.path, copy));
             // The copy has the same project identity but a different file URL, and that alone
             // must block the confirmation.
             t.m->setFileURL(copy);
         }},
    };
    for (const auto &row : rows) {
        PaneTab t;
        OfficialFake::shared().use();
        ASSERT_TRUE(PaneTab::saveKey());
        auto pane = t.pane();
        pane->requestQuote();
        ASSERT_TRUE(settled(*pane));
        ASSERT_TRUE(pane->review()) << row.name;
        // Copied out, because the pane may drop its own review when the shot is passed on below.
        const K5OfficialReview review = *pane->review();
        row.change(t);
        pane->setShot(t.live()); // as the host passes the shot on
        // The pane rechecks the project and shot against the review before it writes or sends
        // anything, so here nothing is recorded and no create reaches the service.
        pane->confirm(review);
        EXPECT_FALSE(pane->review()) << row.name;
        EXPECT_FALSE(pane->busy()) << row.name;
        EXPECT_EQ(pane->notice(), u"工程或镜头已改变，请重新核对。"_s) << row.name;
        EXPECT_FALSE(QFile::exists(K5OfficialQuote::fileURL(review.id()))) << row.name;
        EXPECT_EQ(paneCreates(), 0) << row.name;
    }
}

// The document opened through a linked folder: the quote keeps its resolved name, and the
// confirmation, comparing resolved names, goes through once.
TEST(OfficialPane, AConfirmationThroughALinkedFolderSubmitsOnce) {
    ASSERT_TRUE(OfficialFake::shared().ready());
    PaneTab t(true);
    OfficialFake::shared().use();
    ASSERT_TRUE(PaneTab::saveKey());
    auto pane = t.pane();
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    ASSERT_TRUE(pane->review()) << pane->notice().toStdString();
    const K5OfficialReview review = *pane->review();
    // The opened path goes through the link while the quote keeps the resolved one, so the two
    // differ and the confirmation must compare resolved names.
    EXPECT_NE(review.quote.wick, QUrl::fromLocalFile(t.path));
    pane->confirm(review);
    EXPECT_FALSE(pane->review());
    // The review closes and the pane turns busy at once; the submission runs on.
    EXPECT_TRUE(pane->busy());
    // A second confirmation of the same review while the first runs is refused.
    pane->confirm(review);
    // A repeat confirmation while the first is in flight is refused, so paneCreates stays at 1.
    EXPECT_EQ(pane->notice(), K5OfficialPaneText::changedAfterQuote);
    ASSERT_TRUE(settled(*pane));
    // Eight uppercase hex digits: the first eight characters of the review id without braces,
    // uppercased. For an id beginning "1a2b3c4d-" the notice shows "1A2B3C4D".
    static const QRegularExpression registered(
        u"^已登记官方意图 [0-9A-F]{8}，进度见下方候选与任务。$"_s);
    EXPECT_TRUE(registered.match(pane->notice()).hasMatch()) << pane->notice().toStdString();
    EXPECT_TRUE(
        pane->notice().contains(review.id().toString(QUuid::WithoutBraces).toUpper().left(8)));
    EXPECT_TRUE(QFile::exists(K5OfficialQuote::fileURL(review.id())));
    EXPECT_EQ(paneCreates(), 1);
    // The full key never appears in what the pane shows.
    EXPECT_FALSE(pane->notice().contains(paneKey));
}

// A create that got no confirmed answer: a new quote of the same shot and settings offers no
// confirmation and says why, writing nothing; once the earlier intent is marked as not
// accepted, the refusal goes and the next confirmation is paid for.
TEST(OfficialPane, AnUnconfirmedEarlierIntentIsNamedInsteadOfAConfirmation) {
    ASSERT_TRUE(OfficialFake::shared().ready());
    PaneTab t;
    OfficialFake::shared().use();
    ASSERT_TRUE(PaneTab::saveKey());
    auto pane = t.pane();
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    ASSERT_TRUE(pane->review()) << pane->notice().toStdString();
    const QUuid first = pane->review()->id();
    // The next create is answered with HTTP 500 and an empty JSON body, so the outcome of the
    // request is unknown rather than refused.
    OfficialFake::shared().script("POST", "/v2/video_generation", {{"status", 500}, {"raw", "{}"}});
    pane->confirm(*pane->review());
    ASSERT_TRUE(settled(*pane));
    EXPECT_EQ(pane->notice(), u"MiniMax 官方返回 HTTP 500。"_s);
    // The ledger records the intent in the "unknown" phase; reloading the job store makes that
    // intent visible to the next quote.
    ASSERT_EQ(K5Ledger::loadJob(first).value().phase, u"unknown"_s);
    k5Wait(t.jobs->reload());

    // The intent folders before the second quote, compared afterwards to show the refusal wrote
    // nothing.
    const QStringList intentsBefore = QDir(K5Ledger::rootDirectory()).entryList(QDir::Dirs);
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    EXPECT_FALSE(pane->review());
    // The refusal names the earlier intent by the first eight uppercase hex digits of its id and
    // tells the user how to clear it.
    EXPECT_EQ(pane->notice(),
              u"未发送新的付费请求：同一镜头和设置的上一请求（意图 "_s +
                  first.toString(QUuid::WithoutBraces).toUpper().left(8) +
                  u"）受理结果未确认。请先核对官方控制台；确认未受理后，在其任务卡上标记为未受理，"
                  u"再重新核对用量。"_s);
    EXPECT_EQ(QDir(K5Ledger::rootDirectory()).entryList(QDir::Dirs), intentsBefore)
        << "no quote is recorded for a confirmation that is not offered";
    EXPECT_EQ(paneCreates(), 1);

    // Marking the intent as not accepted through the transport updates the job store, and the pane
    // clears its stale refusal without another request.
    ASSERT_TRUE(k5Wait(K5OfficialTransport::markNotAccepted(t.jobs.get(), first)).ok());
    // What the refusal said is no longer true: it goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->notice().isEmpty(); }, 10000))
        << pane->notice().toStdString();
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    ASSERT_TRUE(pane->review()) << pane->notice().toStdString();
    const QUuid second = pane->review()->id();
    pane->confirm(*pane->review());
    ASSERT_TRUE(settled(*pane));
    EXPECT_TRUE(pane->notice().startsWith(u"已登记官方意图 "_s +
                                          second.toString(QUuid::WithoutBraces).toUpper().left(8)))
        << pane->notice().toStdString();
    // Two creates in all: the one answered with 500 and this one; marking the first intent moved
    // it to "failed".
    EXPECT_EQ(paneCreates(), 2);
    EXPECT_EQ(K5Ledger::loadJob(first).value().phase, u"failed"_s);
}

// Another document in the tab while the submission runs: its outcome is not this pane's to
// show, and the pane is free again.
TEST(OfficialPane, AnotherDocumentMeanwhileShowsNoOutcome) {
    ASSERT_TRUE(OfficialFake::shared().ready());
    PaneTab t;
    OfficialFake::shared().use();
    ASSERT_TRUE(PaneTab::saveKey());
    auto pane = t.pane();
    pane->requestQuote();
    ASSERT_TRUE(settled(*pane));
    ASSERT_TRUE(pane->review()) << pane->notice().toStdString();
    pane->confirm(*pane->review());
    ASSERT_TRUE(pane->busy());
    // The tab moves to another file while the create is in flight; the submission still finishes,
    // but its result belongs to another document, so the notice stays empty.
    t.m->setFileURL(t.f.dir.filePath(u"另一个.wick"_s));
    ASSERT_TRUE(settled(*pane));
    EXPECT_TRUE(pane->notice().isEmpty()) << pane->notice().toStdString();
    EXPECT_EQ(paneCreates(), 1) << "the submission itself went on";
}

namespace officialpane {

// Twelve numbered lines joined by newlines, long enough that the review box reaches its 150-pixel
// cap and scrolls.
QString paneLongPrompt() {
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines.append(u"镜头 %1：雨夜街头，一个人撑伞走过霓虹灯下的街道，镜头缓慢推近。"_s.arg(i));
    return lines.join(u'\n');
}

// Pictures in one CJK face whatever the machine has, in the theme's widget palette.
struct PaneLook {
    // Member initializers run before the constructor body, so these hold the application's font
    // and palette from before the change and are restored on destruction.
    QFont font = QApplication::font();
    QPalette palette = QApplication::palette();
    PaneLook() {
        // One CJK font and the theme's palette for every picture, so the saved images do not
        // depend on the machine's fonts or system colors.
        QApplication::setFont(QFont(u"Noto Sans CJK SC"_s));
        QApplication::setPalette(ThemeStore::widgetPalette());
    }
    ~PaneLook() {
        QApplication::setFont(font);
        QApplication::setPalette(palette);
    }
};

void paneSavePicture(QWidget *widget, const QString &name) {
    // Renders the widget into a pixmap and saves it under the screens folder; a failed save is
    // reported with the file name but does not stop the test.
    EXPECT_TRUE(widget->grab().save(screensFolder() + u'/' + name)) << name.toStdString();
}

} // namespace officialpane

// Region, key sheet, mode, a still through the file chooser, the quote and the paid
// confirmation, driven through the widgets against the loopback service, for a document
// opened through a linked folder.
TEST(OfficialPaneView, ARealRunFromTheKeyToTheConfirmation) {
    ASSERT_TRUE(OfficialFake::shared().ready());
    // The document is opened through the link, so the confirmation at the end also passes the
    // resolved-name comparison.
    PaneTab t(true);
    OfficialFake::shared().use();
    t.editPrompt(paneLongPrompt());
    const QString still = t.still(u"街头参考.png"_s);

    PaneLook look;
    QWidget window;
    window.setObjectName(u"paneWindow"_s);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(14, 14, 14, 14);
    // The pane asks this callback for its shot, so it always gets the shot as it currently stands
    // in the model.
    auto *pane = new K5OfficialPane(
        *t.m, [&t] { return std::optional<K5Shot>(t.live()); }, t.jobs.get(), &window);
    column->addWidget(pane);
    column->addStretch(1);
    window.resize(320, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const K5OfficialPaneModel &state = pane->state();

    // Down moves the combo to the next region and Up back; the model follows each key at once.
    QTest::keyClick(pane->regionPicker(), Qt::Key_Down);
    EXPECT_EQ(state.region(), K5OfficialRegion::international);
    QTest::keyClick(pane->regionPicker(), Qt::Key_Up);
    EXPECT_EQ(state.region(), K5OfficialRegion::china);
    EXPECT_EQ(pane->regionPicker()->currentText(), u"中国区"_s);

    // The key sheet: masked, saved with the button, gone afterwards with the typed text.
    EXPECT_EQ(pane->keyButton()->text(), u"配置 Key"_s);
    EXPECT_FALSE(pane->quoteButton()->isEnabled());
    QTest::mouseClick(pane->keyButton(), Qt::LeftButton);
    K5OfficialKeySheet *sheet = pane->keySheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
    // The key is typed masked, and with no key saved yet the remove button is hidden.
    EXPECT_EQ(sheet->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->removeButton()->isVisible());
    QTest::keyClicks(sheet->keyField(), paneKey);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // Saving closes the sheet and clears the field, and the pane's key button and quote button
    // update without another appear().
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(sheet->keyField()->text().isEmpty());
    EXPECT_EQ(pane->keyButton()->text(), u"管理 Key"_s);
    EXPECT_TRUE(pane->quoteButton()->isEnabled());

    // The last mode, then references: its three choosers, the ratio picker with "自适应".
    QTest::keyClick(pane->modePicker(), Qt::Key_End);
    EXPECT_EQ(state.mode(), K5SemanticMode::references);
    EXPECT_EQ(pane->modePicker()->currentText(), u"多模态参考"_s);
    EXPECT_TRUE(pane->chooseButton(K5OfficialRole::image)->isVisible());
    EXPECT_TRUE(pane->chooseButton(K5OfficialRole::audio)->isVisible());
    EXPECT_FALSE(pane->chooseButton(K5OfficialRole::first)->isVisible());
    EXPECT_EQ(pane->chooseButton(K5OfficialRole::image)->text(), u"选择参考图片"_s);
    EXPECT_EQ(pane->ratioPicker()->count(), 7);
    EXPECT_EQ(pane->ratioPicker()->itemText(0), u"自适应"_s);
    // One step up from the initial 5 gives 6, shown in the stepper as "时长 6 秒".
    QTest::keyClick(pane->durationStepper(), Qt::Key_Up);
    EXPECT_EQ(state.duration(), 6);
    EXPECT_EQ(pane->durationStepper()->text(), u"时长 6 秒"_s);

    // The chooser opens without a nested loop; its answer lands in the role's list.
    QTest::mouseClick(pane->chooseButton(K5OfficialRole::image), Qt::LeftButton);
    QFileDialog *dialog = pane->fileDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(QFileInfo(still).absolutePath());
    dialog->selectFile(QFileInfo(still).fileName());
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_EQ(state.files(K5OfficialRole::image).size(), 1);
    EXPECT_EQ(state.files(K5OfficialRole::image).first().toLocalFile(), still);
    // Each chosen file gets a remove control whose accessible name is "移除 " plus the file name;
    // one of the pane's children must carry it.
    bool removable = false;
    for (QWidget *child : pane->findChildren<QWidget *>())
        removable = removable || child->accessibleName() == u"移除 街头参考.png"_s;
    EXPECT_TRUE(removable);
    // Shrinks the window to its size hint so the picture holds no empty space below the pane.
    window.resize(320, window.sizeHint().height());
    paneSavePicture(&window, u"k5-official-pane.png"_s);

    QTest::mouseClick(pane->quoteButton(), Qt::LeftButton);
    K5OfficialReviewSheet *review = pane->reviewSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->isVisible(); }, 120000))
        << state.notice().toStdString();
    // The review sheet is 420 wide and the twelve-line prompt fills its box to the 150-pixel cap,
    // with the vertical scroll bar always shown.
    EXPECT_EQ(review->width(), 420);
    EXPECT_EQ(review->box()->height(), 150) << "a long prompt scrolls inside the box";
    EXPECT_EQ(review->box()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(review->confirmButton()->isVisible());
    QStringList texts;
    for (QLabel *label : review->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(u"参考图片 · 街头参考.png"_s)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"请求生成 6 秒 · 2K · 16:9"_s)) << texts.join(u'|').toStdString();
    paneSavePicture(review, u"k5-official-review.png"_s);

    // Confirming closes the sheet and puts the pane in its processing state until the create
    // answers.
    QTest::mouseClick(review->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(review->isVisible());
    EXPECT_EQ(pane->quoteButton()->text(), u"正在处理…"_s);
    EXPECT_FALSE(pane->quoteButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.busy(); }, 120000));
    static const QRegularExpression registered(
        u"^已登记官方意图 [0-9A-F]{8}，进度见下方候选与任务。$"_s);
    EXPECT_TRUE(registered.match(pane->noticeLabel()->text()).hasMatch())
        << pane->noticeLabel()->text().toStdString();
    EXPECT_TRUE(pane->noticeLabel()->isVisible());
    EXPECT_EQ(paneCreates(), 1);
}

// Escape on either sheet is "关闭" or "取消"; a shot change closes an open review.
TEST(OfficialPaneView, SheetsCloseByTheSystemAndOnAShotChange) {
    PaneTab t;
    ASSERT_TRUE(PaneTab::saveKey());
    // Captured by reference, so setting it to 1 makes the callback return the second shot on the
    // next refreshShot().
    int shown = 0;
    QWidget window;
    auto *pane = new K5OfficialPane(
        *t.m, [&t, &shown] { return std::optional<K5Shot>(t.live(shown)); }, t.jobs.get(), &window);
    window.resize(320, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(pane->keyButton(), Qt::LeftButton);
    ASSERT_TRUE(pane->keySheet()->isVisible());
    // Each sheet is a window with a title of its own.
    EXPECT_EQ(pane->keySheet()->windowTitle(), u"MiniMax 官方 · 中国区"_s);
    // A key was saved before the pane was built, so the remove button is visible here.
    EXPECT_TRUE(pane->keySheet()->removeButton()->isVisible());
    QTest::keyClicks(pane->keySheet()->keyField(), u"typed"_s);
    // Escape closes the sheet the same way as closing it by hand: the typed text is dropped and
    // showKey() turns false.
    QTest::keyClick(pane->keySheet(), Qt::Key_Escape);
    EXPECT_FALSE(pane->keySheet()->isVisible());
    EXPECT_FALSE(pane->state().showKey());
    EXPECT_TRUE(pane->state().rawKey().isEmpty());

    QTest::mouseClick(pane->quoteButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->reviewSheet()->isVisible(); }, 120000));
    EXPECT_EQ(pane->reviewSheet()->windowTitle(), u"确认提交给 MiniMax 官方"_s);
    // The short prompt of the first shot gives a box under the 150-pixel cap.
    EXPECT_LT(pane->reviewSheet()->box()->height(), 150) << "a short prompt, a short box";
    QTest::keyClick(pane->reviewSheet(), Qt::Key_Escape);
    EXPECT_FALSE(pane->state().review());

    QTest::mouseClick(pane->quoteButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->reviewSheet()->isVisible(); }, 120000));
    shown = 1;
    // refreshShot asks the callback again; the second shot is a change of shot, so the open review
    // closes and its sheet hides.
    pane->refreshShot();
    EXPECT_FALSE(pane->state().review());
    EXPECT_FALSE(pane->reviewSheet()->isVisible());
}

TEST(OfficialPaneView, TheEmptyBoardHoldsThePane) {
    PaneTab t;
    K5BoardInputs inputs;
    // A board over empty inputs and no selected shot still builds the official column with a pane
    // in it.
    K5ShotBoard board(*t.m, inputs, {}, *t.jobs);
    auto *pane = board.officialColumn()->findChild<K5OfficialPane *>();
    ASSERT_TRUE(pane);
    // With no shot the pane offers no quote, and the button keeps its initial title.
    EXPECT_FALSE(pane->state().shot());
    EXPECT_FALSE(pane->quoteButton()->isEnabled());
    EXPECT_EQ(pane->quoteButton()->text(), u"核对官方用量…"_s);
}
