// The shot board's state: its lookups as tables (routes, phases, sheet sizes, row texts and
// row heights, planned seconds, restored options), the board's state on a real editor model,
// a saved .wick document and a job store over a real ledger (selection memory, document
// changes, the shot form's saves and its revision guard, the member account), and the board's
// views with pictures for a reviewer (long titles and prompts at 1920 x 1080, the sheets).
#include "K5BoardFixtures.h"

#include "k5/K5BackendPoll.h"
#include "k5/K5BuildSettings.h"
#include "k5/K5Credentials.h"
#include "k5/K5GatewayTesting.h"
#include "k5/board/K5JobView.h"
#include "k5/director/K5DirectorDrafting.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialPaneModel.h"
#include "ui/board/K5AccountSheet.h"
#include "ui/board/K5ConfirmSheet.h"
#include "ui/board/K5RouteSection.h"
#include "ui/k5/K5BackendStrip.h"
#include "ui/k5/K5DirectorPane.h"
#include "ui/k5/K5OfficialKeySheet.h"
#include "ui/kit/IconButton.h"

#include <QAction>
#include <QBuffer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <sys/stat.h>

using namespace k5board;

namespace {

// The board's member route against a named (never reached) member service address.
struct MemberServiceNamed {
    // Points the gateway at a placeholder member address for as long as this object lives, so
    // routes that need a configured member service find one. The destructor clears both endpoint
    // values so later tests start without an address.
    MemberServiceNamed() { K5GatewayTesting::setEndpoint(QUrl(u"https://member.example"_s), {}); }
    ~MemberServiceNamed() { K5GatewayTesting::setEndpoint({}, {}); }
};

} // namespace

// Each row asks whether a job with this provider shows on this route. ORLO takes no provider or
// exactly "trivo", and the official route takes exactly "minimax". Matching is case-sensitive, and
// an empty provider shows on neither route.
TEST(K5BoardLookups, RouteFilters) {
    const struct {
        K5BoardRoute route;
        std::optional<QString> provider;
        bool shows;
    } rows[] = {
        {K5BoardRoute::orlo, std::nullopt, true},
        {K5BoardRoute::orlo, u"trivo"_s, true},
        {K5BoardRoute::orlo, u"minimax"_s, false},
        {K5BoardRoute::orlo, u"Trivo"_s, false},
        {K5BoardRoute::orlo, u""_s, false},
        {K5BoardRoute::official, u"minimax"_s, true},
        {K5BoardRoute::official, std::nullopt, false},
        {K5BoardRoute::official, u"trivo"_s, false},
        {K5BoardRoute::official, u"MiniMax"_s, false},
    };
    // The raw route name and the provider, or "(none)" when there is no provider, are streamed so
    // a failing row can be told apart from the others.
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardRoutes::shows(row.route, row.provider), row.shows)
            << K5BoardRoutes::raw(row.route).toStdString() << " "
            << row.provider.value_or(u"(none)"_s).toStdString();
    EXPECT_EQ(K5BoardRoutes::label(K5BoardRoute::orlo), u"ORLO-PC"_s);
    EXPECT_EQ(K5BoardRoutes::label(K5BoardRoute::official), u"MiniMax 官方"_s);
    // fromRaw is case-sensitive: "official" parses, while "Official" gives nullopt rather than a
    // fallback route.
    EXPECT_EQ(K5BoardRoutes::fromRaw(u"official"_s), K5BoardRoute::official);
    EXPECT_EQ(K5BoardRoutes::fromRaw(u"Official"_s), std::nullopt);
}

TEST(K5BoardLookups, StoredRouteAndSurface) {
    EditorFixture f;
    // With nothing stored, the route reads as ORLO and the surface opens on the board.
    EXPECT_EQ(K5BoardRoutes::stored(), K5BoardRoute::orlo) << "unset";
    EXPECT_TRUE(K5Surface::storedIsBoard()) << "a fresh configuration opens on the board";
    UserDefaults::setValue(K5BoardRoutes::storageKey, u"official"_s);
    EXPECT_EQ(K5BoardRoutes::stored(), K5BoardRoute::official);
    // An unrecognised stored route falls back to ORLO, not to the last valid value written.
    UserDefaults::setValue(K5BoardRoutes::storageKey, u"elsewhere"_s);
    EXPECT_EQ(K5BoardRoutes::stored(), K5BoardRoute::orlo);
    // Only the exact value "edit" turns the board off; "board" and any unknown value such as
    // "other" keep it on.
    for (const auto &[stored, board] :
         {std::pair{u"edit"_s, false}, std::pair{u"board"_s, true}, std::pair{u"other"_s, true}}) {
        UserDefaults::setValue(K5Surface::storageKey, stored);
        EXPECT_EQ(K5Surface::storedIsBoard(), board) << stored.toStdString();
    }
}

// Every known phase has its own label. A case difference ("Ready"), an unknown phase ("paused")
// and the empty string all fall to one shared fallback text.
TEST(K5BoardLookups, PhaseAndRecipeLabels) {
    const struct {
        const char16_t *phase;
        const char16_t *label;
    } rows[] = {
        {u"preparing", u"准备素材"},
        {u"submitting", u"正在提交"},
        {u"unknown", u"提交结果待核对"},
        {u"queued", u"排队中"},
        {u"running", u"正在生成"},
        {u"downloading", u"正在接收原片"},
        {u"query_paused", u"自动查询已暂停"},
        {u"ready", u"原片已收"},
        {u"failed", u"任务失败"},
        {u"cancelled", u"已取消"},
        {u"paused", u"状态待核对"},
        {u"Ready", u"状态待核对"},
        {u"", u"状态待核对"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardLookup::phaseLabel(QString::fromUtf16(row.phase)),
                  QString::fromUtf16(row.label))
            << QString::fromUtf16(row.phase).toStdString();

    // The two workflow constants get recipe names, and an unknown workflow ID is shown as it
    // stands. Once an ORLO request is attached it wins over the workflow ID, and the label names
    // the request's recipe and version.
    K5Job job = k5MemberJob();
    job.workflowID = standard;
    EXPECT_EQ(K5BoardLookup::recipeLabel(job), u"电影感标准档"_s);
    job.workflowID = fine;
    EXPECT_EQ(K5BoardLookup::recipeLabel(job), u"电影感精细 2MP"_s);
    job.workflowID = u"someone-else"_s;
    EXPECT_EQ(K5BoardLookup::recipeLabel(job), u"someone-else"_s);
    job.orloRequest = k5OrloRequest();
    EXPECT_EQ(K5BoardLookup::recipeLabel(job), u"多模态参考 · minimax-k5-r2v-optimized@2.4.0"_s);
}

TEST(K5BoardLookups, SheetsFitTheWindowAndTheScreen) {
    const K5SheetRow form = K5SheetLayout::board(BoardSheet::newShot);
    const K5SheetRow review = K5SheetLayout::board(BoardSheet::review);
    // The expected sizes here keep a 24-point margin inside the window and a 64-point margin below
    // the screen, clamped between the row's minimum and ideal. For example, 400 − 24 = 376, while
    // 300 − 24 = 276 rises to the form's minimum width of 350. On the screen, 680 − 64 = 616,
    // while 560 − 64 = 496 rises to 540. A 700-wide window gives 676, which rises to the review
    // minimum width of 750.
    const struct {
        const char *what;
        K5SheetRow row;
        std::optional<QSizeF> window, screen;
        QSizeF fitted;
    } rows[] = {
        {"455 over a window 400 wide", form, QSizeF(400, 900), std::nullopt, {376, 420}},
        {"455 over 300: the minimum wins", form, QSizeF(300, 900), std::nullopt, {350, 420}},
        {"nothing to fit to", form, std::nullopt, std::nullopt, {455, 420}},
        {"review on 1280 x 720", review, QSizeF(1400, 1000), QSizeF(1280, 720), {880, 620}},
        {"review on 700 high: the limit 636 is above the ideal",
         review,
         QSizeF(1400, 1000),
         QSizeF(1280, 700),
         {880, 620}},
        {"review on 680 high", review, QSizeF(1400, 1000), QSizeF(1280, 680), {880, 616}},
        {"review on 560 high", review, QSizeF(1400, 1000), QSizeF(1280, 560), {880, 540}},
        {"review in a narrow window", review, QSizeF(700, 1000), std::nullopt, {750, 620}},
    };
    // Window and screen are both optional. With neither given, as in the third row, the ideal 455
    // x 420 comes back unchanged.
    for (const auto &row : rows) {
        const QSizeF fitted =
            K5SheetLayout::fittedSize(row.window, row.screen, row.row.ideal, row.row.minimum);
        EXPECT_EQ(fitted, row.fitted)
            << row.what << ": " << fitted.width() << " x " << fitted.height();
    }
    // Only the review row constrains its height to the space available; the new-shot form keeps
    // its height.
    EXPECT_FALSE(form.constrainHeight);
    EXPECT_TRUE(review.constrainHeight);
    EXPECT_EQ(K5SheetLayout::board(BoardSheet::login).ideal.width(), 700);
    EXPECT_EQ(K5SheetLayout::board(BoardSheet::analysis).minimum, QSizeF(650, 420));
}

TEST(K5BoardLookups, DirectorAndReviewSheetsFitByTheBoardRule) {
    // The director pane brings its own frame, wider than the board's 455 row.
    EXPECT_EQ(K5BoardSheets::row(BoardSheet::director).ideal, QSizeF(685, 580));
    EXPECT_EQ(K5BoardSheets::row(BoardSheet::director).minimum, QSizeF(535, 420));
    EXPECT_EQ(K5BoardSheets::row(BoardSheet::review).ideal, QSizeF(880, 620));
    EXPECT_EQ(K5BoardSheets::row(BoardSheet::newShot).ideal.width(), 455);
    // A 1920 x 1080 window and screen leave room for both ideals. A 600 x 500 window gives 600 −
    // 24 = 576 by 500 − 24 = 476. A 400 x 300 window would give less than the minimum, so 535 x
    // 420 wins.
    const struct {
        const char *what;
        BoardSheet sheet;
        QSizeF window, screen, fitted;
    } rows[] = {
        {"director in a 1920 x 1080 window",
         BoardSheet::director,
         {1920, 1080},
         {1920, 1080},
         {685, 580}},
        {"review in a 1920 x 1080 window",
         BoardSheet::review,
         {1920, 1080},
         {1920, 1080},
         {880, 620}},
        {"director in a small window", BoardSheet::director, {600, 500}, {1920, 1080}, {576, 476}},
        {"director below its minimum", BoardSheet::director, {400, 300}, {1920, 1080}, {535, 420}},
    };
    for (const auto &row : rows) {
        const K5SheetRow r = K5BoardSheets::row(row.sheet);
        EXPECT_EQ(K5SheetLayout::fittedSize(row.window, row.screen, r.ideal, r.minimum), row.fitted)
            << row.what;
        // Every sheet in these rows constrains its height, the director's included, unlike the
        // new-shot form row in the previous test.
        EXPECT_TRUE(r.constrainHeight) << row.what;
    }
}

TEST(K5BoardLookups, ShotRowsAreAsTallAsTheLinesTheyHold) {
    namespace L = K5ShotRowLayout;
    // Each title is wrapped into this many pixels of the title font.
    const int width = 150;
    const QString longTitle = u"雨夜街头一个人撑伞走过霓虹灯下的街道镜头缓慢推近人物回头看向远处"_s;
    // At width 150, the first 16 characters of the long title need two lines. Three copies of it,
    // or 100,000 characters (five characters × 20,000), are cut to two lines, and the second ends
    // in an ellipsis (U+2026).
    const struct {
        const char *what;
        QString title;
        int lines;
        bool elided;
    } rows[] = {
        {"short", u"开场"_s, 1, false},
        {"empty", QString(), 1, false},
        {"two lines", longTitle.left(16), 2, false},
        {"more than two", longTitle.repeated(3), 2, true},
        {"100,000 characters", QString(u"雨夜街头，"_s).repeated(20000), 2, true},
        {"a line break reads as a space", u"第一行\n第二行"_s, 1, false},
    };
    // For each row, the test checks the line count, whether the last line ends in the ellipsis,
    // and that no line's advance in the title font exceeds 150.
    for (const auto &row : rows) {
        const QStringList lines = L::titleLines(row.title, width);
        EXPECT_EQ(lines.size(), row.lines) << row.what;
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), row.elided) << row.what;
        for (const QString &line : lines)
            EXPECT_LE(QFontMetrics(L::titleFont()).horizontalAdvance(line), width) << row.what;
    }
    // A newline inside a title becomes a space, so both parts share the single line.
    EXPECT_EQ(L::titleLines(u"第一行\n第二行"_s, width).first(), u"第一行 第二行"_s);
    // Each extra title line adds at least one line spacing of the title font to the row height, so
    // two-line rows never crowd their text.
    EXPECT_GE(L::height(2) - L::height(1), QFontMetrics(L::titleFont()).lineSpacing());
    // A row bound to a clip (true) leaves less room for the title than an unbound row with the
    // same width and ordinal.
    EXPECT_LT(L::textWidth(200, u"01"_s, true), L::textWidth(200, u"01"_s, false));
}

TEST(K5BoardLookups, RowTexts) {
    const QUuid id(u"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"_s);
    // Ordinals are the 1-based index padded to two digits (index 0 → "01", 9 → "10") and grow to
    // three digits at 100. The accessible name joins the unpadded number and the title, and keeps
    // its separator even when the title is empty.
    const struct {
        qsizetype index;
        const char16_t *title;
        const char16_t *ordinal;
        const char16_t *name;
    } rows[] = {
        {0, u"开场", u"01", u"镜头 1，开场"},
        {9, u"第十镜", u"10", u"镜头 10，第十镜"},
        {99, u"x", u"100", u"镜头 100，x"},
        {2, u"", u"03", u"镜头 3，"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(K5BoardLookup::rowOrdinal(row.index), QString::fromUtf16(row.ordinal));
        EXPECT_EQ(K5BoardLookup::rowAccessibleName(row.index, QString::fromUtf16(row.title)),
                  QString::fromUtf16(row.name));
    }
    // The ID puts a fixed prefix before the UUID, which is written in upper case without braces.
    EXPECT_EQ(K5BoardLookup::rowAccessibleID(id),
              u"lumo-k5-shot-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"_s);
    // The subtitle joins the document name and the shot count with a spaced slash, and shows a
    // count of zero as well.
    EXPECT_EQ(K5BoardLookup::headerSubtitle(u"雨夜"_s, 0), u"雨夜  /  0 个镜头"_s);
}

TEST(K5BoardLookups, PlannedSecondsReadAsAWholeNumberText) {
    const struct {
        const char *text;
        // The outer nullopt marks rejected text. An empty inner optional marks blank text, which
        // means no planned seconds. A value is the parsed number of seconds.
        std::optional<std::optional<double>> seconds;
    } rows[] = {
        {" 2.5 ", std::optional<double>(2.5)},
        {"4", std::optional<double>(4.0)},
        {"1e1", std::optional<double>(10.0)},
        {"+3", std::optional<double>(3.0)},
        {"", std::optional<double>()},
        {"   ", std::optional<double>()},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"abc", std::nullopt},
        {"2,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
        {"３", std::nullopt},
    };
    // Accepted: surrounding spaces, a plus sign and exponent notation ("1e1" → 10). Rejected:
    // zero, negatives, inner spaces, infinity, NaN, a comma decimal, hex, an exponent that
    // overflows a double ("1e999") and a full-width digit.
    for (const auto &row : rows)
        EXPECT_EQ(K5BoardLookup::plannedSeconds(QString::fromUtf8(row.text)), row.seconds)
            << '"' << row.text << '"';
    // decimalText keeps one decimal place for whole numbers (4 → "4.0"), which is how a saved
    // planned time reads back into the form in a later test.
    EXPECT_EQ(K5BoardLookup::decimalText(4), u"4.0"_s);
    EXPECT_EQ(K5BoardLookup::decimalText(2.5), u"2.5"_s);
    EXPECT_EQ(K5BoardLookup::decimalText(0.1), u"0.1"_s);
}

TEST(K5BoardLookups, RestoredOptionsComeFromTheNewestOrloPreset) {
    const QUuid project = QUuid::createUuid();
    const QString doc = u"/tmp/lumo-k5-board/a.wick"_s;
    K5Shot shot = namedShot(u"开场"_s);
    // Every job made here carries a reference URL, so a seeding job's reference can come back.
    // When no provider is given, the job's provider is none, which is ORLO's.
    const auto job = [&](const QString &workflow, qint64 seconds, double at,
                         std::optional<QString> provider = std::nullopt) {
        K5Job made = boardJob(project, doc, shot.id, workflow, seconds, at, provider);
        made.referenceURL = QUrl::fromLocalFile(u"/tmp/ref.png"_s);
        return made;
    };
    // This job has the standard workflow and the newest time (300), but it also carries an ORLO
    // request.
    K5Job requested = job(standard, 8, 300);
    requested.orloRequest = k5OrloRequest();
    // The rows show the seconds held between 5 and 15 (3 → 5, 40 → 15). The fine flag follows the
    // fine workflow, and the reference comes from the job that seeds. Jobs with a request, an
    // official provider or an unknown workflow are skipped. When no job is left, the defaults are
    // 5 seconds, not fine and no reference.
    const struct {
        const char *what;
        QList<K5Job> jobs; // newest first
        qint64 seconds;
        bool fine;
        bool reference;
    } rows[] = {
        {"a 3 s preset gives 5", {job(standard, 3, 100)}, 5, false, true},
        {"a 40 s fine preset gives 15", {job(fine, 40, 100)}, 15, true, true},
        {"a recipe request never seeds", {requested}, 5, false, false},
        {"the newest preset wins", {job(standard, 9, 200), job(fine, 12, 100)}, 9, false, true},
        {"other workflows are passed over",
         {job(u"x"_s, 9, 200), job(fine, 7, 100)},
         7,
         true,
         true},
        {"official jobs never seed", {job(standard, 9, 200, u"minimax"_s)}, 5, false, false},
        {"no jobs: defaults", {}, 5, false, false},
    };
    for (const auto &row : rows) {
        // A fresh inputs object per row keeps one row's memory from feeding the next.
        K5BoardInputs inputs;
        const auto state = K5BoardLookup::restoreShotState(inputs, doc, &shot, row.jobs);
        EXPECT_EQ(state.options.seconds, row.seconds) << row.what;
        EXPECT_EQ(state.options.fine, row.fine) << row.what;
        EXPECT_EQ(state.options.reference.has_value(), row.reference) << row.what;
        // Restoring also records this shot as the document's selected shot.
        EXPECT_EQ(inputs.selectedShots.value(doc), shot.id) << row.what;
    }
    // Remembered options and take win over history; no key, no memory.
    K5BoardInputs inputs;
    ShotOptions remembered;
    remembered.seconds = 11;
    // Option memory is keyed first by document, then by shot.
    inputs.options[doc].insert(shot.id, remembered);
    const QUuid take = QUuid::createUuid();
    inputs.selectedTakes[doc].insert(shot.id, take);
    // The fine 7-second job alone would seed 7 and fine. Instead, the remembered options come back
    // unchanged, and the remembered take is selected.
    auto state = K5BoardLookup::restoreShotState(inputs, doc, &shot, {job(fine, 7, 1)});
    EXPECT_EQ(state.options, remembered);
    EXPECT_EQ(state.takeSelection, take);
    // Without a document key, nothing is looked up: the options are defaults and no take is
    // selected, although memory for this shot exists under the document.
    state = K5BoardLookup::restoreShotState(inputs, std::nullopt, &shot, {});
    EXPECT_EQ(state.options, ShotOptions{});
    EXPECT_FALSE(state.takeSelection);
}

TEST(K5BoardLookups, ProjectJobsAreThisDocumentsNewestFirst) {
    const QUuid project = QUuid::createUuid();
    const QString doc = u"/tmp/lumo-k5-board/a.wick"_s;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const K5Job older = boardJob(project, doc, a, standard, 5, 100, {}, u"failed"_s);
    const K5Job newer = boardJob(project, doc, a, standard, 5, 200, u"trivo"_s, u"running"_s);
    const K5Job official = boardJob(project, doc, a, standard, 5, 300, u"minimax"_s, u"queued"_s);
    const K5Job elsewhere = boardJob(project, u"/tmp/other.wick"_s, b, standard, 5, 400);
    const K5Job otherProject = boardJob(QUuid::createUuid(), doc, b, standard, 5, 500);
    const QList<K5Job> all{older, elsewhere, newer, otherProject, official};
    // Resolves a job ID to the local file of that job's document URL, or to an empty string for an
    // ID not in the list. It is passed to projectJobs together with doc.
    const auto canonical = [&](const QUuid &intent) {
        for (const K5Job &job : all)
            if (job.id == intent)
                return job.wickURL.toLocalFile();
        return QString();
    };
    // Of the five jobs, elsewhere (another document) and otherProject (another project ID) drop
    // out. The three left come newest first by their times 300, 200 and 100, so official leads and
    // older ends the list.
    const QList<K5Job> mine = K5BoardLookup::projectJobs(all, canonical, project, doc);
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine[0].id, official.id);
    EXPECT_EQ(mine[2].id, older.id);
    // Without a project ID or without a document key, no job belongs to the board.
    EXPECT_TRUE(K5BoardLookup::projectJobs(all, canonical, std::nullopt, doc).isEmpty());
    EXPECT_TRUE(K5BoardLookup::projectJobs(all, canonical, project, std::nullopt).isEmpty());
    // On ORLO, shot a's status comes from its newest ORLO job, newer ("running"); on the official
    // route it comes from official ("queued"). Shot b has no job left and gets no entry.
    EXPECT_EQ(K5BoardLookup::statuses(mine, K5BoardRoute::orlo).value(a), u"正在生成"_s);
    EXPECT_EQ(K5BoardLookup::statuses(mine, K5BoardRoute::official).value(a), u"排队中"_s);
    EXPECT_FALSE(K5BoardLookup::statuses(mine, K5BoardRoute::orlo).contains(b));
    // A take whose check failed waits for the user: its row says so, not that it is arriving.
    QList<K5Job> receiving = mine;
    for (K5Job &job : receiving)
        job.phase = u"downloading"_s;
    EXPECT_EQ(K5BoardLookup::statuses(receiving, K5BoardRoute::orlo).value(a), u"正在接收原片"_s);
    for (K5Job &job : receiving)
        job.downloadStopped = true;
    EXPECT_EQ(K5BoardLookup::statuses(receiving, K5BoardRoute::orlo).value(a), u"原片接收已停止"_s);
    // Only ORLO jobs of shot a remain: newer and older, in that order.
    const QList<K5Job> orloOfA = K5BoardLookup::jobsFor(mine, a, K5BoardRoute::orlo);
    ASSERT_EQ(orloOfA.size(), 2);
    // With no selection, or with an ID not in this list (the official job), selectedJob falls back
    // to the newest job; an ID that is listed is honoured.
    EXPECT_EQ(K5BoardLookup::selectedJob(orloOfA, std::nullopt)->id, newer.id);
    EXPECT_EQ(K5BoardLookup::selectedJob(orloOfA, older.id)->id, older.id);
    EXPECT_EQ(K5BoardLookup::selectedJob(orloOfA, official.id)->id, newer.id);
}

TEST(K5BoardState, AFreshBoardStartsEmpty) {
    BoardTab t(2);
    auto b = t.board();
    EXPECT_FALSE(b->sheet());
    EXPECT_FALSE(b->selection());
    EXPECT_FALSE(b->notification());
    EXPECT_FALSE(b->problem());
    // A fresh board starts with compare on, the text format mode and 5.0 format seconds.
    EXPECT_TRUE(b->compare());
    EXPECT_EQ(b->formatMode(), K5SemanticMode::text);
    EXPECT_EQ(b->formatSeconds(), 5.0);
    EXPECT_EQ(b->options(), ShotOptions{});
    ASSERT_TRUE(b->selectedShot());
    EXPECT_EQ(b->selectedShot()->id, t.shots[0].id) << "no selection shows the first shot";
}

TEST(K5BoardState, TheOfficialRouteStillSeedsFromOrloPresets) {
    BoardTab t(1);
    const QString canonical = *K5BoardLookup::projectKey(t.path);
    // The ORLO fine preset (time 100) is older than the official job (time 200), yet it is the one
    // that seeds, because official jobs never seed. Its 40 seconds restore as 15, with fine set.
    t.addJob(boardJob(t.projectID(), canonical, t.shots[0].id, fine, 40, 100));
    t.addJob(boardJob(t.projectID(), canonical, t.shots[0].id, standard, 9, 200, u"minimax"_s,
                      u"running"_s));
    // The route is stored before the board is made, so the board opens on the official route.
    UserDefaults::setValue(K5BoardRoutes::storageKey, u"official"_s);
    auto b = t.board();
    ASSERT_EQ(b->route(), K5BoardRoute::official);
    EXPECT_EQ(b->options().seconds, 15);
    EXPECT_TRUE(b->options().fine);
    // On the official route, the shot lists only its official job.
    EXPECT_EQ(b->jobs(t.shots[0].id).size(), 1) << "the official job only";
    EXPECT_EQ(b->refresh().statuses.value(t.shots[0].id), u"正在生成"_s);
    b->setRoute(K5BoardRoute::orlo);
    EXPECT_EQ(UserDefaults::value(K5BoardRoutes::storageKey).toString(), u"orlo"_s);
    // Back on ORLO, the status comes from the fine job. That job was made without a phase and
    // reads as the ready label.
    EXPECT_EQ(b->refresh().statuses.value(t.shots[0].id), u"原片已收"_s);
}

// Two windows' boards share one route: a switch in either shows in the other at once, each
// keeping its own view state; an unknown stored value reads as ORLO in both.
TEST(K5BoardState, EveryBoardFollowsTheOneRoute) {
    BoardTab t(2);
    auto first = t.board();
    auto second = t.board();
    second->selectShot(t.shots[1].id);
    ASSERT_EQ(first->route(), K5BoardRoute::orlo);
    int told = 0;
    // Only the second board's changed signal is counted.
    QObject::connect(second.get(), &K5BoardModel::changed, [&told] { ++told; });
    first->setRoute(K5BoardRoute::official);
    EXPECT_EQ(second->route(), K5BoardRoute::official);
    EXPECT_GT(told, 0) << "the other board's view is told to show it";
    EXPECT_EQ(second->selection(), t.shots[1].id) << "its own selection stays";
    EXPECT_EQ(first->selectedShot()->id, t.shots[0].id);
    second->setRoute(K5BoardRoute::orlo);
    EXPECT_EQ(first->route(), K5BoardRoute::orlo);
    // Writing the stored value directly, without setRoute, also reaches both boards.
    UserDefaults::setValue(K5BoardRoutes::storageKey, u"official"_s);
    EXPECT_EQ(first->route(), K5BoardRoute::official);
    EXPECT_EQ(second->route(), K5BoardRoute::official);
    UserDefaults::setValue(K5BoardRoutes::storageKey, u"elsewhere"_s);
    EXPECT_EQ(first->route(), K5BoardRoute::orlo);
    EXPECT_EQ(second->route(), K5BoardRoute::orlo);
}

TEST(K5BoardState, ADeletedRememberedShotShowsTheFirst) {
    BoardTab t(3);
    {
        // Each board lives in its own scope, so the next t.board() is a fresh appearance that must
        // read the memory back.
        auto b = t.board();
        b->selectShot(t.shots[2].id);
        EXPECT_EQ(b->selectedShot()->id, t.shots[2].id);
    }
    // The selection is written into the shared inputs under the project key of the tab's path.
    EXPECT_EQ(t.inputs.selectedShots.value(*K5BoardLookup::projectKey(t.path)), t.shots[2].id);
    {
        auto b = t.board();
        EXPECT_EQ(b->selectedShot()->id, t.shots[2].id) << "remembered across appearances";
    }
    // Rewriting the project without the third shot leaves the remembered ID pointing at nothing:
    // the selection reads empty and the first shot shows.
    Project p = t.m->project();
    p.k5Shots = sharedShots(QList<K5Shot>{t.shots[0], t.shots[1]});
    t.m->setProject(p);
    auto b = t.board();
    EXPECT_FALSE(b->selection());
    EXPECT_EQ(b->selectedShot()->id, t.shots[0].id);
}

TEST(K5BoardState, AFirstSaveClosesSheetsOfOtherDocuments) {
    BoardTab t(0, false);
    auto b = t.board();
    // The project has not been saved, so the board has no document key yet.
    EXPECT_FALSE(b->documentKey());
    b->openAccount();
    ASSERT_EQ(b->sheet(), BoardSheet::account);
    b->setNotification(u"旧通知"_s);
    // The host's save panel answers with this path, so saveAs writes the document there.
    t.f.host.saveAnswer = t.path;
    t.m->saveAs();
    ASSERT_TRUE(t.m->fileURL());
    // The first save gives the board a document key. Sheets tied to no document and the old
    // notification are cleared by that change.
    EXPECT_EQ(b->documentKey(), K5BoardLookup::projectKey(t.path));
    EXPECT_FALSE(b->sheet()) << "the account sheet's formWick is none, not the new document";
    EXPECT_FALSE(b->notification());

    // A form that belongs to the new document stays open across the change.
    b->startNewShot();
    ASSERT_EQ(b->sheet(), BoardSheet::newShot);
    // Saving under another name moves the board to a new document key that differs from the
    // form's.
    const QString other = t.f.dir.filePath(u"另存.wick"_s);
    t.f.host.saveAnswer = other;
    t.m->saveAs();
    EXPECT_FALSE(b->sheet()) << "saved under another name: the form's document is gone";
}

TEST(K5BoardState, TheReviewOutlivesTheFirstSaveItMakesAndTheDirectorADocumentChange) {
    BoardTab t(0, false);
    auto b = t.board();
    b->setSheet(BoardSheet::review);
    // Applying its rows saves an unsaved project first: the review stays to write them.
    t.f.host.saveAnswer = t.path;
    t.m->saveAs();
    ASSERT_TRUE(t.m->fileURL());
    EXPECT_EQ(b->sheet(), BoardSheet::review);
    // Another document: the review goes as every other sheet does.
    t.f.host.saveAnswer = t.f.dir.filePath(u"另存.wick"_s);
    t.m->saveAs();
    EXPECT_FALSE(b->sheet());

    // startDirector opens the director sheet on the saved document.
    b->startDirector();
    ASSERT_EQ(b->sheet(), BoardSheet::director);
    t.f.host.saveAnswer = t.f.dir.filePath(u"第三份.wick"_s);
    t.m->saveAs();
    EXPECT_FALSE(b->sheet()) << "the director pane follows the board's document changes";
}

TEST(K5ShotFormSave, ANewShotThroughSaveAs) {
    BoardTab t(0, false);
    auto b = t.board();
    // A nullopt answer means the save panel was cancelled.
    t.f.host.saveAnswer = std::nullopt;
    b->startNewShot();
    EXPECT_FALSE(b->sheet()) << "the save panel was cancelled";
    EXPECT_FALSE(b->problem());
    // Now the panel answers with a path. Starting a shot first saves the project, which then has a
    // K5 project ID that the form records.
    t.f.host.saveAnswer = t.path;
    b->startNewShot();
    ASSERT_EQ(b->sheet(), BoardSheet::newShot);
    ASSERT_TRUE(t.m->project().k5ProjectID);
    EXPECT_EQ(b->formProject(), t.m->project().k5ProjectID);
    // The title is trimmed before saving, and " 2.5 " is parsed to 2.5.
    b->setTitle(u"  开场  "_s);
    b->setPrompt(u"雨夜街头"_s);
    b->setPlannedCutText(u" 2.5 "_s);
    ASSERT_TRUE(b->saveForm(false)) << b->editMessage().toStdString();
    ASSERT_EQ(t.shotCount(), 1);
    EXPECT_EQ(t.live(0).title, u"开场"_s);
    EXPECT_EQ(t.live(0).plannedSeconds, 2.5);
    EXPECT_EQ(b->selection(), t.live(0).id);
    EXPECT_FALSE(b->sheet());
    EXPECT_EQ(b->notification(), u"镜头已加入工程。"_s);
    // The file is read back, so the check covers the written document and not only the live model.
    const auto onDisk = readDocument(t.path);
    ASSERT_TRUE(onDisk && onDisk->k5Shots);
    EXPECT_EQ(onDisk->k5Shots->size(), 1) << "the shot is in the file";
}

TEST(K5ShotFormSave, PlannedSecondsMustBeAPositiveNumber) {
    BoardTab t(1);
    auto b = t.board();
    // Each rejected text keeps the sheet open, the typed title and the shot count, and shows the
    // positive-number message.
    for (const char *text : {"0", "-1", "1 2", "inf", "abc"}) {
        b->startNewShot();
        b->setTitle(u"第二镜"_s);
        b->setPlannedCutText(QString::fromUtf8(text));
        EXPECT_FALSE(b->saveForm(false)) << text;
        EXPECT_EQ(b->editMessage(), u"计划剪入时长应为正数。"_s) << text;
        EXPECT_EQ(b->sheet(), BoardSheet::newShot) << text;
        EXPECT_EQ(b->title(), u"第二镜"_s) << "the typed text stays";
        EXPECT_EQ(t.shotCount(), 1) << text;
    }
    // An edit with an empty text clears the planned cut-in.
    Project p = t.m->project();
    K5Shot planned = t.live(0);
    planned.plannedSeconds = 4;
    p.k5Shots = sharedShots(QList<K5Shot>{planned});
    t.m->setProject(p);
    // writeK5Shot stores the planned 4 seconds, so editing the draft shows it as "4.0" through
    // decimalText.
    ASSERT_TRUE(t.m->writeK5Shot(planned.id));
    b->editDraft(t.live(0));
    EXPECT_EQ(b->plannedCutText(), u"4.0"_s);
    b->setPlannedCutText(u"  "_s);
    // Here saveForm(true) saves an edit of the shown shot, while saveForm(false) in the other
    // tests adds a new one.
    ASSERT_TRUE(b->saveForm(true)) << b->editMessage().toStdString();
    EXPECT_FALSE(t.live(0).plannedSeconds);
    EXPECT_EQ(b->notification(), u"镜头稿已保存到工程。"_s);
}

TEST(K5ShotFormSave, AnotherWriterMeanwhileShowsTheConflict) {
    BoardTab t(1);
    auto b = t.board();
    b->editDraft(t.live(0));
    b->setPrompt(u"我的新文字"_s);
    // Nothing has changed behind the form yet, so there is no conflict.
    EXPECT_FALSE(b->conflictShot());
    // Another writer (an agent, another window) saves the draft.
    ASSERT_TRUE(t.m->editK5Shot(t.live(0).id, u"别人的标题"_s, u"别人的文字"_s,
                                std::optional<double>(3.0), t.live(0).draftRevision()));
    const auto saved = b->conflictShot();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, u"别人的标题"_s);
    // The form's revision is stale, so the save is refused with the stale-revision message and
    // nothing is written.
    EXPECT_FALSE(b->saveForm(true));
    EXPECT_EQ(b->editMessage(), K5DraftText::staleRevision);
    // keepMyTextOnLatest takes the latest saved revision as the form's base and keeps the typed
    // text. The next save passes and replaces the other writer's prompt.
    b->keepMyTextOnLatest();
    EXPECT_EQ(b->editMessage(), u"已更新比较基准。请核对上方文字后保存。"_s);
    EXPECT_FALSE(b->conflictShot());
    ASSERT_TRUE(b->saveForm(true)) << b->editMessage().toStdString();
    EXPECT_EQ(t.live(0).prompt, u"我的新文字"_s);
}

TEST(K5ShotFormSave, MyTextAsANewShot) {
    BoardTab t(1);
    auto b = t.board();
    const K5Shot before = t.live(0);
    b->editDraft(before);
    b->setTitle(u"另一个开场"_s);
    ASSERT_TRUE(t.m->editK5Shot(before.id, u"别人的标题"_s, u"别人的文字"_s, std::nullopt,
                                before.draftRevision()));
    ASSERT_TRUE(b->conflictShot());
    // continueAsNewShot carries the typed text into a new-shot form with no target shot, so saving
    // adds a second shot and leaves the conflicting saved shot as the other writer left it.
    b->continueAsNewShot();
    EXPECT_EQ(b->sheet(), BoardSheet::newShot);
    EXPECT_FALSE(b->formShot());
    EXPECT_EQ(b->title(), u"另一个开场"_s);
    ASSERT_TRUE(b->saveForm(false)) << b->editMessage().toStdString();
    ASSERT_EQ(t.shotCount(), 2);
    EXPECT_EQ(t.live(0).title, u"别人的标题"_s) << "the saved shot keeps its draft";
    EXPECT_EQ(t.live(1).title, u"另一个开场"_s);
}

TEST(K5ShotFormSave, ASwitchedDocumentIsCheckedBeforeTheText) {
    BoardTab t(1);
    auto b = t.board();
    b->editDraft(t.live(0));
    b->setPlannedCutText(u"abc"_s);
    // The form's document changes behind it (the sheet stays while its state is kept).
    t.f.host.saveAnswer = t.f.dir.filePath(u"另一个.wick"_s);
    // The form's document is captured before saveAs moves the board to another file.
    const auto formWick = b->formWick();
    t.m->saveAs();
    ASSERT_NE(b->documentKey(), formWick);
    // The planned text "abc" is invalid, yet the document mismatch is reported instead: the
    // document is checked before the text.
    EXPECT_FALSE(b->saveForm(true));
    EXPECT_EQ(b->editMessage(), u"目标工程已切换，表单保留。"_s);
    // Another shot shown: the edit's target changed.
    BoardTab u(2);
    auto c = u.board();
    c->editDraft(u.live(0));
    // Selecting another shot after opening the edit changes the edit's target, so the save is
    // refused and the form stays.
    c->selectShot(u.live(1).id);
    EXPECT_FALSE(c->saveForm(true));
    EXPECT_EQ(c->editMessage(), u"目标镜头已改变，表单保留。"_s);
}

TEST(K5BoardAccount, TheTypedKeyNeverOutlivesTheSheet) {
    BoardTab t(1);
    auto b = t.board();
    // Rejected key: closes, empties, shows the error.
    b->openAccount();
    // The key contains a control character (U+0007), so saving rejects it. The sheet closes, the
    // typed key is emptied, a problem is set, and the job store stays disconnected.
    b->setApiKey(u"sk-\u0007bad"_s);
    b->saveMemberKey();
    EXPECT_FALSE(b->sheet());
    EXPECT_TRUE(b->apiKey().isEmpty());
    ASSERT_TRUE(b->problem());
    EXPECT_FALSE(b->problem()->isEmpty());
    EXPECT_FALSE(t.jobs->connected());
    // The problem is cleared so the later checks start without it.
    b->setProblem(std::nullopt);
    // The login discards the typed key.
    b->openAccount();
    b->setApiKey(u"sk-typed"_s);
    // Moving from the account sheet to the login sheet empties the typed key.
    b->openLogin();
    EXPECT_EQ(b->sheet(), BoardSheet::login);
    EXPECT_TRUE(b->apiKey().isEmpty());
    // Closing by any way empties it.
    b->openAccount();
    b->setApiKey(u"sk-typed"_s);
    // setSheet(nullopt) is the generic close, and it also empties the key.
    b->setSheet(std::nullopt);
    EXPECT_TRUE(b->apiKey().isEmpty());
}

TEST(K5BoardAccount, DisconnectSaysWhichCredentialRemains) {
    BoardTab t(1);
    auto b = t.board();
    // A key of "sk-" followed by 40 letters, which saving accepts in both passes.
    const QString key = u"sk-"_s + QString(40, u'a');
    for (const bool environment : {false, true}) {
        SCOPED_TRACE(environment ? "with an environment key" : "keychain only");
        // In the second pass, the environment variable holds the same key before it is saved.
        if (environment)
            qputenv("TRIVO_API_KEY", key.toUtf8());
        b->openAccount();
        b->setApiKey(key);
        b->saveMemberKey();
        ASSERT_FALSE(b->problem()) << b->problem()->toStdString();
        EXPECT_EQ(b->notification(), u"成员凭据已保存。"_s);
        ASSERT_TRUE(t.jobs->connected());
        b->openAccount();
        b->disconnectMember();
        EXPECT_FALSE(b->sheet());
        // With the environment key present, disconnecting clears only the stored credential, and
        // the notification says the environment's credential is still in use.
        EXPECT_EQ(b->notification(), environment
                                         ? u"密钥环凭据已清除，当前仍使用环境提供的成员凭据。"_s
                                         : u"已断开成员连接。"_s);
        // The variable is unset so later tests start without it.
        qunsetenv("TRIVO_API_KEY");
    }
}

class K5BoardViews : public KitTest {};

TEST_F(K5BoardViews, ScreenOfTheBoardWithThreeColumns) {
    CJKFont font;
    BoardTab t(4);
    // The second shot is bound to a clip; jobs give the first two a status.
    Project p = t.m->project();
    QList<K5Shot> shots;
    for (const K5Shot &each : *p.k5Shots)
        shots.append(each);
    // The second shot gets a clip, which marks its row as bound.
    shots[1].clipID = QUuid::createUuid();
    // A title with markup must show as literal text, and its length wraps the row to two lines.
    shots[2].title = u"<b>不是粗体</b> 第三镜的标题很长很长，会折成两行显示在镜头列表里"_s;
    p.k5Shots = sharedShots(shots);
    t.m->setProject(p);
    const QString canonical = *K5BoardLookup::projectKey(t.path);
    // The first shot's running job sets its status. The second shot's paused job has a phase with
    // no label of its own, so it gets the fallback text.
    t.addJob(boardJob(t.projectID(), canonical, shots[0].id, standard, 5, 100, {}, u"running"_s));
    t.addJob(boardJob(t.projectID(), canonical, shots[1].id, fine, 5, 100, {}, u"paused"_s));
    BoardWindow w(t);
    K5ShotBoard *view = w.view;
    ASSERT_TRUE(view->shotColumns()->isVisible());
    EXPECT_FALSE(view->emptyColumns()->isVisible());
    EXPECT_TRUE(view->memberStrip() && view->memberStrip()->isVisible()) << "ORLO route";
    EXPECT_TRUE(showsLabel(view, u"等待参考图或候选原片"_s));
    EXPECT_TRUE(showsLabel(view, u"雨夜  /  4 个镜头"_s));
    // The first shot, shown because nothing is selected, has exactly one job.
    EXPECT_TRUE(showsLabel(view, u"候选与任务 · 1"_s));
    EXPECT_TRUE(showsLabel(view, shots[0].title));

    K5ShotListModel *rows = view->shotList()->rows();
    ASSERT_EQ(rows->rowCount(), 4);
    EXPECT_EQ(rows->index(0).data(K5ShotListModel::statusRole).toString(), u"正在生成"_s);
    EXPECT_EQ(rows->index(1).data(K5ShotListModel::statusRole).toString(), u"状态待核对"_s);
    // The fourth shot has no job, so its status is the draft label, and its accessible name
    // repeats the fixture's title after the number.
    EXPECT_EQ(rows->index(3).data(K5ShotListModel::statusRole).toString(), u"镜头稿"_s);
    EXPECT_EQ(rows->index(3).data(Qt::AccessibleTextRole).toString(), u"镜头 4，镜头 4"_s);
    EXPECT_TRUE(rows->index(0).data(K5ShotListModel::shownRole).toBool());
    EXPECT_TRUE(rows->index(1).data(K5ShotListModel::boundRole).toBool());
    // Every label in the board uses plain text, so markup in titles and prompts is never rendered.
    for (QLabel *label : view->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    const QImage shot = view->grab().toImage();
    ASSERT_TRUE(w.save(shot, "k5-board.png"));
    // The shown row is tinted with the accent over the list's panel.
    const QRect first = view->shotList()->visualRect(rows->index(0));
    const QPoint inRow = view->shotList()->viewport()->mapTo(view, first.topLeft() + QPoint(4, 10));
    const QColor tinted = shot.pixelColor(inRow * shot.devicePixelRatio());
    const QColor panel = Theme::panel();
    // The accent tint raises the shown row's red channel more than 8 above the panel colour.
    EXPECT_GT(tinted.red() - panel.red(), 8) << tinted.name().toStdString();
    const QRect second = view->shotList()->visualRect(rows->index(1));
    const QPoint plainRow =
        view->shotList()->viewport()->mapTo(view, second.topLeft() + QPoint(4, 10));
    // A row that is not shown is drawn in the panel colour exactly.
    EXPECT_EQ(shot.pixelColor(plainRow * shot.devicePixelRatio()).rgb(), panel.rgb());

    // Clicking a row shows that shot.
    QTest::mouseClick(view->shotList()->viewport(), Qt::LeftButton, {},
                      view->shotList()->visualRect(rows->index(2)).center());
    // The click selects through the view, and the model's selected shot follows.
    EXPECT_EQ(w.board().selectedShot()->id, shots[2].id);
    EXPECT_TRUE(rows->index(2).data(K5ShotListModel::shownRole).toBool());
    EXPECT_TRUE(showsLabel(view, shots[2].title)) << "shown as plain text";
}

// Whether `area` of `image` holds a pixel far from `background`.
bool boardInked(const QImage &image, const QRect &area, const QColor &background) {
    // The loops clamp the area to the image, so a rectangle partly outside it is accepted. A pixel
    // counts as ink when its summed channel distance from the background exceeds 120; black on
    // white, for example, gives 765.
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right());
             ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                120)
                return true;
        }
    return false;
}

// The board as a newcomer meets it in a 1920 x 1080 window: a title of more than two lines, one
// of two, a shot drafted by the local split, and a prompt of 100,000 characters.
TEST_F(K5BoardViews, ScreenOfTheBoardAt1920WithLongTexts) {
    CJKFont font;
    BoardTab t(4);
    Project p = t.m->project();
    QList<K5Shot> shots;
    for (const K5Shot &each : *p.k5Shots)
        shots.append(each);
    shots[0].title = u"第一镜的标题很长很长，会折成好几行显示在镜头列表里，多出的部分省略"_s;
    shots[1].title = u"第二镜：雨夜街头的长镜头"_s;
    // The sentence is 22 characters, so 4,546 copies give 100,012 characters.
    shots[1].prompt = QString(u"一个人撑伞走过霓虹灯下的街道，镜头缓慢推近。"_s).repeated(4546);
    ASSERT_GE(shots[1].prompt.size(), 100000);
    const QString paragraph =
        u"雨夜的城市街头，一个人撑着黑伞走过霓虹灯下的积水路面，镜头从背后缓慢推近，雨声和远处的车流声交织。"_s;
    // Split locally, the one-sentence paragraph drafts a first shot whose title is the text before
    // its first comma and whose prompt is the whole paragraph.
    const K5Result<K5DirectorPlan> plan =
        K5DirectorCommands::splitLocally(paragraph, t.projectID(), {});
    ASSERT_TRUE(plan.ok());
    shots[2].title = plan.value().shots[0].title;
    shots[2].prompt = plan.value().shots[0].prompt;
    EXPECT_EQ(shots[2].title, u"雨夜的城市街头"_s) << "a drafted shot's title is its first clause";
    EXPECT_EQ(shots[2].prompt, paragraph) << "and the paragraph is its prompt";
    // The fourth shot is bound to a clip, so its row leaves less room for text.
    shots[3].clipID = QUuid::createUuid();
    p.k5Shots = sharedShots(shots);
    t.m->setProject(p);
    BoardWindow w(t, {1920, 1080});
    K5ShotBoard *view = w.view;
    // Selecting the second shot shows its long prompt. The wait lets the row tint finish moving,
    // so the grab shows settled colours.
    w.board().selectShot(shots[1].id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->shotList()->tintMoving(shots[1].id); }, 5000));
    QTest::qWait(30);

    // Each row is as tall as the lines of its title; none runs into the next.
    K5ShotListView *list = view->shotList();
    K5ShotListModel *rows = list->rows();
    ASSERT_EQ(rows->rowCount(), 4);
    // Starts at −1, so the first row's top of 0 or more passes the no-overlap check.
    int bottom = -1;
    for (int i = 0; i < rows->rowCount(); ++i) {
        const QModelIndex index = rows->index(i);
        // The text width is computed as the list computes it, from the row width, the ordinal and
        // the binding. The expected height then follows from the line count.
        const int width = K5ShotRowLayout::textWidth(
            list->rowWidth(), index.data(K5ShotListModel::ordinalRole).toString(),
            index.data(K5ShotListModel::boundRole).toBool());
        const QStringList lines = K5ShotRowLayout::titleLines(shots[i].title, width);
        EXPECT_EQ(list->visualRect(index).height(), K5ShotRowLayout::height(int(lines.size())))
            << "row " << i;
        EXPECT_GT(list->visualRect(index).top(), bottom) << "row " << i;
        bottom = list->visualRect(index).bottom();
        if (i == 0) {
            EXPECT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << "whole lines, then \"…\"";
        }
    }
    // Only the drawing is cut; the display data keeps the whole title.
    EXPECT_EQ(rows->index(0).data(Qt::DisplayRole).toString(), shots[0].title)
        << "the title itself stays whole";

    // The 100,000-character prompt: whole lines from its first, five at most.
    QLabel *prompt = view->findChild<QLabel *>(u"promptPreview"_s);
    ASSERT_TRUE(prompt && prompt->isVisible());
    EXPECT_EQ(prompt->text(), shots[1].prompt);
    // The prompt label's height is split into five equal bands, one per line.
    const int lineHeight = prompt->height() / 5;
    EXPECT_EQ(prompt->height(), prompt->heightForWidth(prompt->width()));
    EXPECT_GE(lineHeight, QFontMetrics(prompt->font()).lineSpacing()) << "five whole lines";
    // A height below six line spacings leaves no room for a sixth line.
    EXPECT_LT(prompt->height(), 6 * QFontMetrics(prompt->font()).lineSpacing());
    // clampLines gives the drawn text: five lines means four newlines, and the last line ends in
    // an ellipsis.
    const QString drawn =
        K5BoardStyle::clampLines(prompt->text(), prompt->font(), prompt->width(), 5);
    EXPECT_EQ(drawn.count(u'\n'), 4);
    EXPECT_TRUE(drawn.endsWith(QChar(0x2026)));
    EXPECT_LE(
        QFontMetrics(prompt->font())
            .boundingRect(QRect(0, 0, prompt->width(), 10000), Qt::AlignLeft | Qt::AlignTop, drawn)
            .height(),
        prompt->height())
        << "the fifth line is not cut";

    // "+ 新增镜头" whole, inside the header's margin.
    QToolButton *add = view->newShotButton();
    // The button's rectangle in board coordinates, used for both the margin check and the pixel
    // sample.
    const QRect addArea(add->mapTo(view, QPoint(0, 0)), add->size());
    EXPECT_GE(add->width(), add->sizeHint().width());
    // Its right edge must stay at least 20 points inside the board.
    EXPECT_LE(addArea.right(), view->width() - 20);

    const QImage shot = view->grab().toImage();
    ASSERT_TRUE(w.save(shot, "k5-board-1920.png"));
    // Logical coordinates are multiplied by this ratio to address pixels of the grabbed image.
    const qreal ratio = shot.devicePixelRatio();
    const QRect promptArea(prompt->mapTo(view, QPoint(0, 0)), prompt->size());
    const QColor panel = Theme::panel();
    // The first line is drawn at the label's top, the fifth at its bottom.
    EXPECT_TRUE(boardInked(
        shot, QRect(promptArea.topLeft() * ratio, QSize(promptArea.width(), lineHeight) * ratio),
        panel));
    // The fifth band starts lineHeight − 1 above the bottom-left corner, so it ends on the label's
    // last row.
    EXPECT_TRUE(boardInked(shot,
                           QRect((promptArea.bottomLeft() - QPoint(0, lineHeight - 1)) * ratio,
                                 QSize(promptArea.width(), lineHeight) * ratio),
                           panel));
    // The button's right edge is drawn: its accent fill reaches its last columns.
    const QColor edge =
        shot.pixelColor((addArea.right() - 2) * ratio, addArea.center().y() * ratio);
    // The pixel two points inside the right edge at mid-height must differ from the window
    // background.
    EXPECT_NE(edge.rgb(), Theme::bg().rgb()) << edge.name().toStdString();
}

TEST_F(K5BoardViews, TheShownRowEasesInUnlessMotionIsReduced) {
    BoardTab t(3);
    BoardWindow w(t);
    K5ShotListView *list = w.view->shotList();
    const QUuid first = t.shots[0].id, second = t.shots[1].id, third = t.shots[2].id;
    // Rows take their state at once when they appear: 1 for the shown row, 0 for the others, with
    // no motion.
    EXPECT_EQ(list->tint(first), 1.0) << "rows show their state at once when they appear";
    EXPECT_EQ(list->tint(second), 0.0);
    EXPECT_FALSE(list->tintMoving(first));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->rows()->index(1)).center());
    ASSERT_EQ(w.board().selectedShot()->id, second);
    // After the click, both the newly shown row and the previous row are moving, and the new one
    // has not yet reached full tint.
    EXPECT_TRUE(list->tintMoving(second));
    EXPECT_TRUE(list->tintMoving(first));
    EXPECT_LT(list->tint(second), 1.0);
    // The ease must finish within ten seconds, with the new row fully tinted and the old one
    // clear.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return list->tint(second) == 1.0 && list->tint(first) == 0.0; }, 10000));
    EXPECT_FALSE(list->tintMoving(second));

    // With reduced motion, the next click sets the tints at once and starts no movement.
    appearance.setReducedMotion(true);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->rows()->index(2)).center());
    ASSERT_EQ(w.board().selectedShot()->id, third);
    EXPECT_EQ(list->tint(third), 1.0) << "reduced motion: no ease";
    EXPECT_EQ(list->tint(second), 0.0);
    EXPECT_FALSE(list->tintMoving(third));
}

TEST_F(K5BoardViews, TheNewShotSheetOpensAtOneSizeForOneContent) {
    CJKFont font;
    BoardTab t(1);
    BoardWindow w(t, {1920, 1080});
    w.board().startNewShot();
    QDialog *sheet = w.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::qWait(30);
    // At 1920 x 1080 the sheet opens at the form's ideal width of 455.
    const QSize first = sheet->size();
    EXPECT_EQ(first.width(), 455);
    auto *form = sheet->findChild<K5ShotForm *>();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->formatToggle()->isChecked()) << "\"专业稿格式检查\" is collapsed at first";
    EXPECT_EQ(form->formatToggle()->text(), u"专业稿格式检查"_s);
    EXPECT_FALSE(form->formatSection()->isVisible());
    // The bottom of the save button, in sheet coordinates, must lie within the sheet's height.
    const QPoint saveBottom =
        form->saveButton()->mapTo(sheet, QPoint(0, form->saveButton()->height()));
    EXPECT_LE(saveBottom.y(), sheet->height()) << "the whole form is in the sheet";
    ASSERT_TRUE(w.save(sheet->grab().toImage(), "k5-new-shot-1.png"));

    // Opening the section grows the sheet; closing it gives the first size back.
    form->formatToggle()->click();
    EXPECT_TRUE(form->formatSection()->isVisible());
    // The size changes asynchronously, so the test waits for the growth instead of reading it at
    // once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->height() > first.height(); }, 5000));
    form->formatToggle()->click();
    // Closing the section returns exactly the first size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->size() == first; }, 5000));

    // Typing, a report on an edit, a message: none of it stays with the next new shot.
    form->titleField()->setFocus();
    // Escape after typing closes the form without adding a shot.
    QTest::keyClicks(form->titleField(), u"draft"_s);
    QTest::keyClick(form->titleField(), Qt::Key_Escape);
    ASSERT_FALSE(w.board().sheet());
    // An edit with a format report is opened and then closed, to check that none of its state
    // carries over.
    w.board().editDraft(t.live(0));
    ASSERT_TRUE(w.sheet());
    auto *edit = w.sheet()->findChild<K5ShotForm *>();
    edit->formatToggle()->click();
    QTest::mouseClick(edit->formatCheckButton(), Qt::LeftButton);
    ASSERT_TRUE(w.board().formatReport());
    QTest::keyClick(edit->titleField(), Qt::Key_Escape);
    ASSERT_FALSE(w.board().sheet());
    QTest::qWait(20);

    // The next new-shot sheet opens at the first size, so no leftover text, report or message
    // makes it taller.
    w.board().startNewShot();
    QDialog *again = w.sheet();
    ASSERT_TRUE(again);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
    QTest::qWait(30);
    EXPECT_EQ(again->size(), first);
    ASSERT_TRUE(w.save(again->grab().toImage(), "k5-new-shot-2.png"));
}

TEST_F(K5BoardViews, ScreenOfTheDirectorSheetPresentedAsTheBoardsOtherSheets) {
    CJKFont font;
    BoardTab t(2);
    BoardWindow w(t, {1920, 1080});
    QAction *split = nullptr;
    // The split action is found in the new-shot button's menu by its text.
    for (QAction *action : w.view->newShotButton()->menu()->actions())
        if (action->text() == u"从创意或剧本拆镜…"_s)
            split = action;
    ASSERT_TRUE(split);
    split->trigger();
    ASSERT_EQ(w.board().sheet(), BoardSheet::director);
    auto *pane = qobject_cast<K5DirectorPane *>(w.sheet());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    // The pane is window-modal and parented to the top-level window, like the board's other
    // sheets.
    EXPECT_EQ(pane->windowModality(), Qt::WindowModal);
    EXPECT_EQ(pane->parentWidget(), w.window.window());
    const K5SheetRow row = K5BoardSheets::row(BoardSheet::director);
    // The expected size comes from the same fitting rule, using the window's contents and the
    // screen's available geometry.
    const QSize expected =
        K5SheetLayout::fittedSize(QSizeF(w.window.contentsRect().size()),
                                  QSizeF(w.window.screen()->availableGeometry().size()), row.ideal,
                                  row.minimum)
            .toSize();
    EXPECT_EQ(pane->size(), expected);
    EXPECT_GE(pane->width(), 685) << "a 1920 x 1080 window gives the pane its ideal width";
    // A split script, as a newcomer drafts one.
    K5DirectorSession &session = pane->session();
    // With the local writer, the draft is already present when askDirector returns, as the
    // assertions that follow require.
    session.setWriter(K5DirectorSession::Writer::local);
    // Three paragraphs separated by blank lines become three shots, each titled by the text before
    // its first comma or semicolon.
    session.setBrief(u"雨夜的城市街头，一个人撑着黑伞走过霓虹灯下的积水路面。\n\n"
                     u"镜头从背后缓慢推近，雨声和远处的车流声交织。\n\n"
                     u"她在路口停下，回头看向镜头；霓虹在伞面上流动。"_s);
    session.askDirector(false);
    ASSERT_TRUE(session.draft());
    ASSERT_EQ(session.draft()->shots.size(), 3);
    EXPECT_EQ(session.draft()->shots[0].title, u"雨夜的城市街头"_s);
    EXPECT_EQ(session.draft()->shots[2].title, u"她在路口停下"_s);
    QTest::qWait(30);
    ASSERT_TRUE(w.save(pane->grab().toImage(), "k5-director-sheet.png"));
    // Discarding clears the board's sheet at once. The dialog itself goes only after the event
    // loop runs, hence the short wait.
    session.discard();
    EXPECT_FALSE(w.board().sheet()) << "discarding dismisses the pane and closes the sheet";
    QTest::qWait(20);
    EXPECT_FALSE(w.sheet());

    // Escape on a clean pane closes it.
    w.board().startDirector();
    pane = qobject_cast<K5DirectorPane *>(w.sheet());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    QTest::keyClick(pane, Qt::Key_Escape);
    EXPECT_FALSE(w.board().sheet());

    // A document change closes it as it closes the board's other sheets.
    w.board().startDirector();
    // The QPointer becomes null once the dialog is deleted, which the wait at the end relies on.
    QPointer<QDialog> open = w.sheet();
    ASSERT_TRUE(open);
    t.f.host.saveAnswer = t.f.dir.filePath(u"另存.wick"_s);
    t.m->saveAs();
    EXPECT_FALSE(w.board().sheet());
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull(); }, 5000));
}

TEST_F(K5BoardViews, ScreenOfTheEmptyBoardOnTheOfficialRoute) {
    CJKFont font;
    BoardTab t(0);
    BoardWindow w(t);
    K5ShotBoard *view = w.view;
    // With no shots, the empty columns show, and the ORLO route has no official side column.
    ASSERT_TRUE(view->emptyColumns()->isVisible());
    EXPECT_FALSE(view->officialColumn()->isVisible()) << "the ORLO route has no side column";
    EXPECT_EQ(view->emptyNewShotButton()->text(), u"新增镜头"_s);
    // The route switch, by a click.
    K5RoutePicker *route = view->routePicker();
    // Segment 1 of the picker is the official route; clicking it both switches the board and
    // stores the value.
    QTest::mouseClick(route, Qt::LeftButton, {}, route->segmentRect(1).center().toPoint());
    EXPECT_EQ(w.board().route(), K5BoardRoute::official);
    EXPECT_EQ(K5BoardRoutes::stored(), K5BoardRoute::official);
    EXPECT_TRUE(view->officialColumn()->isVisible());
    // The official side column is 320 wide, and the member strip is not created on this route.
    EXPECT_EQ(view->officialColumn()->width(), 320);
    EXPECT_FALSE(view->memberStrip()) << "no member strip on the official route";
    ASSERT_TRUE(w.save(view->grab().toImage(), "k5-board-empty.png"));
}

TEST_F(K5BoardViews, UnsavedProjectsOfferToSaveAndTimelinesAreLinked) {
    BoardTab t(0, false);
    Project p = t.m->project();
    // An unsaved project with one clip. The empty board offers to save before adding a shot, and
    // links to the existing timeline.
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 2));
    t.m->setProject(p);
    BoardWindow w(t);
    EXPECT_EQ(w.view->emptyNewShotButton()->text(), u"保存工程并新增镜头"_s);
    auto links = w.view->findChildren<QPushButton *>();
    QPushButton *link = nullptr;
    for (QPushButton *b : links)
        if (b->text() == u"查看现有时间线"_s)
            link = b;
    ASSERT_TRUE(link && link->isVisible());
    QTest::mouseClick(link, Qt::LeftButton);
    // openedTimeline counts the host's timeline openings; one click opens it once.
    EXPECT_EQ(t.openedTimeline, 1);
}

TEST_F(K5BoardViews, KeysTypedInTheFormStayThere) {
    BoardTab t(1);
    BoardWindow w(t);
    w.board().startNewShot();
    QDialog *sheet = w.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto *form = sheet->findChild<K5ShotForm *>();
    ASSERT_TRUE(form);
    // The sheet's width lies between the form's minimum of 350 and its ideal of 455.
    EXPECT_GE(sheet->width(), 350);
    EXPECT_LE(sheet->width(), 455);
    // Save stays disabled until the title has text other than spaces.
    EXPECT_FALSE(form->saveButton()->isEnabled()) << "no name yet";
    form->titleField()->setFocus();
    QTest::keyClicks(form->titleField(), u"   "_s);
    EXPECT_FALSE(form->saveButton()->isEnabled()) << "a name of spaces";
    form->titleField()->clear();
    // The field is cleared and the model's title is reset, so the next keystrokes start from
    // empty.
    w.board().setTitle({});
    QTest::keyClicks(form->titleField(), u"mnb"_s);
    EXPECT_EQ(w.board().title(), u"mnb"_s);
    form->promptField()->setFocus();
    QTest::keyClicks(form->promptField(), u"a"_s);
    // In the multi-line prompt, Return inserts a newline and neither saves nor closes the form.
    QTest::keyClick(form->promptField(), Qt::Key_Return);
    QTest::keyClicks(form->promptField(), u"b"_s);
    EXPECT_EQ(w.board().prompt(), u"a\nb"_s) << "Return is a new line in the prompt";
    EXPECT_EQ(w.board().sheet(), BoardSheet::newShot);
    EXPECT_EQ(t.shotCount(), 1);
    // Return in a line field saves.
    form->plannedField()->setFocus();
    QTest::keyClicks(form->plannedField(), u"3"_s);
    // In the single-line planned field, Return saves: "3" becomes 3.0, and the notification bar
    // shows the added-shot message.
    QTest::keyClick(form->plannedField(), Qt::Key_Return);
    EXPECT_FALSE(w.board().sheet());
    ASSERT_EQ(t.shotCount(), 2);
    EXPECT_EQ(t.live(1).title, u"mnb"_s);
    EXPECT_EQ(t.live(1).prompt, u"a\nb"_s);
    EXPECT_EQ(t.live(1).plannedSeconds, 3.0);
    EXPECT_TRUE(w.view->notificationBar()->isVisible());
    EXPECT_EQ(w.view->notificationLabel()->text(), u"镜头已加入工程。"_s);
    QTest::qWait(20);
    EXPECT_FALSE(w.sheet());
    // Escape cancels a sheet.
    w.board().editDraft(t.live(0));
    ASSERT_TRUE(w.sheet());
    QTest::keyClick(w.sheet()->findChild<K5ShotForm *>()->titleField(), Qt::Key_Escape);
    EXPECT_FALSE(w.board().sheet());
}

TEST_F(K5BoardViews, ScreenOfTheFormWithAConflictAndAReport) {
    CJKFont font;
    BoardTab t(1);
    BoardWindow w(t);
    ASSERT_TRUE(w.view->editDraftButton()->isVisible());
    QTest::mouseClick(w.view->editDraftButton(), Qt::LeftButton);
    ASSERT_EQ(w.board().sheet(), BoardSheet::editShot);
    auto *form = w.sheet()->findChild<K5ShotForm *>();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->titleField()->text(), t.live(0).title);
    EXPECT_TRUE(form->conflictSection()->isHidden());
    // Typed through an input method: text arrives as a commit, not as key presses.
    QInputMethodEvent commit;
    // Text from an input method arrives as a commit string, and the model's prompt must still pick
    // it up.
    commit.setCommitString(u"（我的补充）"_s);
    form->promptField()->setFocus();
    QApplication::sendEvent(form->promptField(), &commit);
    EXPECT_TRUE(w.board().prompt().contains(u"（我的补充）"_s));
    // Another writer saves with the current revision, so the open form's base becomes stale. The
    // conflict section appears, naming the saved title.
    ASSERT_TRUE(t.m->editK5Shot(t.live(0).id, u"导演改过的开场"_s, u"另一位作者保存的提示词。"_s,
                                std::optional<double>(2.5), t.live(0).draftRevision()));
    EXPECT_FALSE(form->conflictSection()->isHidden());
    EXPECT_EQ(form->savedToggle()->text(), u"当前已保存稿 · 导演改过的开场"_s);
    // Clicking save is refused, and the form shows the stale-revision message.
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(form->messageLabel()->text(), K5DraftText::staleRevision);
    // The saved draft and the format report are both expanded, so the picture shows the conflict
    // and the report together.
    form->savedToggle()->click();
    form->formatToggle()->click();
    QTest::mouseClick(form->formatCheckButton(), Qt::LeftButton);
    ASSERT_TRUE(w.board().formatReport());
    QTest::qWait(30);
    ASSERT_TRUE(w.save(w.sheet()->grab().toImage(), "k5-shot-form.png"));
    // Keep rebases onto the saved revision and hides the conflict. The next save then closes the
    // sheet with the input-method text in the prompt.
    QTest::mouseClick(form->keepButton(), Qt::LeftButton);
    EXPECT_TRUE(form->conflictSection()->isHidden());
    EXPECT_EQ(form->messageLabel()->text(), u"已更新比较基准。请核对上方文字后保存。"_s);
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(w.board().sheet());
    EXPECT_TRUE(t.live(0).prompt.contains(u"（我的补充）"_s));
}

TEST_F(K5BoardViews, TheFormatCheckReportsAndAnyChangeClearsIt) {
    BoardTab t(1);
    BoardWindow w(t);
    w.board().editDraft(t.live(0));
    ASSERT_TRUE(w.sheet());
    auto *form = w.sheet()->findChild<K5ShotForm *>();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->formatSection()->isVisible()) << "collapsed at first";
    form->formatToggle()->click();
    EXPECT_FALSE(form->formatPassedLabel()->isVisible());
    EXPECT_FALSE(form->formatIssuesLabel()->isVisible());
    // Clicks the check button and returns whatever report the model holds afterwards.
    const auto check = [&] {
        QTest::mouseClick(form->formatCheckButton(), Qt::LeftButton);
        return w.board().formatReport();
    };
    // A plain sentence is not in the writing format: every finding is listed, in order.
    const auto report = check();
    ASSERT_TRUE(report);
    ASSERT_FALSE(report->issues.isEmpty());
    QStringList messages;
    for (const K5PromptReview::Finding &finding : report->issues)
        messages.append(finding.message);
    EXPECT_TRUE(form->formatIssuesLabel()->isVisible());
    // The issues label lists every finding's message, one per line, in report order, as plain
    // text.
    EXPECT_EQ(form->formatIssuesLabel()->text(), messages.join(u'\n'));
    EXPECT_EQ(form->formatIssuesLabel()->textFormat(), Qt::PlainText);

    // Typing, another mode or another length each drop the report.
    form->promptField()->setFocus();
    QTest::keyClicks(form->promptField(), u"x"_s);
    EXPECT_FALSE(w.board().formatReport());
    EXPECT_FALSE(form->formatIssuesLabel()->isVisible());
    ASSERT_TRUE(check());
    // setCurrentIndex alone does not emit activated, so the test emits it for index 2 as a user's
    // choice would. That index is the last mode.
    form->formatModePicker()->setCurrentIndex(2);
    emit form->formatModePicker()->activated(2);
    EXPECT_EQ(w.board().formatMode(), K5SemanticMode::last);
    EXPECT_FALSE(w.board().formatReport());
    ASSERT_TRUE(check());
    // Setting the field to 8 sets the model's seconds to 8.0 and drops the report.
    form->formatSecondsField()->setValue(8);
    EXPECT_EQ(w.board().formatSeconds(), 8.0);
    EXPECT_FALSE(w.board().formatReport());

    // No length: the check fails in the alert and leaves no report behind.
    form->formatSecondsField()->setValue(0);
    EXPECT_FALSE(check());
    EXPECT_EQ(w.board().problem(), K5PromptReview::Text::badDuration);
}

TEST_F(K5BoardViews, ScreenOfTheAccountSheet) {
    CJKFont font;
    BoardTab t(1);
    // A named member address makes the sheet offer the key field and sign-in instead of the
    // unavailable text.
    MemberServiceNamed named;
    BoardWindow w(t);
    EXPECT_EQ(w.view->accountButton()->text(), u"连接 TRIVO"_s);
    QTest::mouseClick(w.view->accountButton(), Qt::LeftButton);
    ASSERT_EQ(w.board().sheet(), BoardSheet::account);
    auto *account = w.sheet()->findChild<K5AccountSheet *>();
    ASSERT_TRUE(account);
    // The key field echoes as a password, and the disconnect button is hidden while no key is
    // stored.
    EXPECT_EQ(account->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(account->disconnectButton()->isVisibleTo(account));
    account->keyField()->setFocus();
    QTest::keyClicks(account->keyField(), u"   "_s);
    EXPECT_FALSE(account->saveButton()->isEnabled()) << "a key of spaces";
    QTest::keyClicks(account->keyField(), u"sk-secret-typed"_s);
    EXPECT_TRUE(account->saveButton()->isEnabled());
    // No label in the sheet ever contains the typed key's text.
    for (QLabel *label : w.sheet()->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(u"secret"_s)) << "the key is never shown";
    EXPECT_FALSE(account->unavailableLabel()->isVisibleTo(account));
    EXPECT_TRUE(account->loginButton()->isVisibleTo(account));
    // The test's key store is the owner-only file: the sheet says so, not "the key ring".
    const QString fileFolder =
        QFileInfo(t.credentials.store->itemPath(K5Credentials::service, K5Credentials::account))
            .absolutePath();
    EXPECT_EQ(account->placeLabel()->text(),
              u"使用有工作流和素材权限的成员 Key。此处没有可用的系统密钥环，将保存到本机文件夹 "_s +
                  fileFolder + u" 中的文件里（仅本人可读写）。"_s);
    QTest::qWait(20);
    ASSERT_TRUE(w.save(w.sheet()->grab().toImage(), "k5-account.png"));
    // Escape closes the sheet and empties the typed key; the dialog itself is gone after a short
    // wait.
    QTest::keyClick(account->keyField(), Qt::Key_Escape);
    EXPECT_FALSE(w.board().sheet());
    EXPECT_TRUE(w.board().apiKey().isEmpty());
    QTest::qWait(20);
    EXPECT_FALSE(w.sheet());

    // Saving a real key: the button follows the connection.
    QTest::mouseClick(w.view->accountButton(), Qt::LeftButton);
    account = w.sheet()->findChild<K5AccountSheet *>();
    // A key of "sk-" followed by 40 letters; Return in the key field saves it.
    QTest::keyClicks(account->keyField(), u"sk-"_s + QString(40, u'b'));
    QTest::keyClick(account->keyField(), Qt::Key_Return);
    EXPECT_FALSE(w.board().sheet());
    EXPECT_TRUE(w.board().apiKey().isEmpty());
    EXPECT_EQ(w.view->accountButton()->text(), u"TRIVO 凭据已配置"_s);
    QTest::mouseClick(w.view->accountButton(), Qt::LeftButton);
    account = w.sheet()->findChild<K5AccountSheet *>();
    ASSERT_TRUE(account);
    // Once a key is stored, the same label says where it was saved rather than where it will be
    // saved.
    EXPECT_EQ(account->placeLabel()->text(),
              u"使用有工作流和素材权限的成员 Key。已保存在本机文件夹 "_s + fileFolder +
                  u" 中的文件里（仅本人可读写）。"_s);
}

// A build without the member service's address: the strip, the account sheet, the ORLO
// submission and its confirmation say so in one sentence and offer nothing they cannot do.
TEST_F(K5BoardViews, ABuildWithoutTheMemberServiceSaysSoEverywhere) {
    CJKFont font;
    BoardTab t(1);
    const QString missing =
        u"此版本未配置成员服务地址（构建设置 LUMO_K5_BASE_URL），成员路线不可用。"_s;
    // No member address is configured, yet the environment key alone leaves the job store
    // reporting connected.
    K5GatewayTesting::withoutEndpoint();
    qputenv("TRIVO_API_KEY", "member-key"); // a key alone reaches nothing
    // A new job store is made after the variable is set, and its reload is awaited so it reads the
    // key.
    t.jobs = std::make_unique<K5Jobs>();
    k5Wait(t.jobs->reload());
    ASSERT_TRUE(t.jobs->connected());
    // A readable 64 x 48 PNG reference, so the missing address is the only problem left for
    // submission.
    const QString picture = t.f.dir.filePath(u"ref.png"_s);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture, "PNG"));
    BoardWindow w(t);
    K5BoardModel &b = w.board();
    b.setReference(picture);
    ASSERT_FALSE(b.submissionProblem(*b.selectedShot())) << "everything else is in order";

    ASSERT_TRUE(w.view->memberStrip());
    EXPECT_TRUE(showsLabel(w.view->memberStrip(), missing));
    EXPECT_FALSE(w.view->memberStrip()->refreshButton()->isEnabled());
    EXPECT_FALSE(w.view->memberStrip()->diagnosticsButton()->isVisible());
    // The strip's poll has made no request, and refresh is disabled.
    EXPECT_EQ(w.view->memberStrip()->poll().requests(), 0);
    K5RouteSection *route = w.view->routeSection();
    EXPECT_FALSE(route->submitButton()->isEnabled());
    EXPECT_EQ(route->problemLabel()->text(), missing);
    QTest::qWait(20);
    ASSERT_TRUE(w.save(w.window.grab().toImage(), "k5-board-without-member-service.png"));

    QTest::mouseClick(w.view->accountButton(), Qt::LeftButton);
    auto *account = w.sheet()->findChild<K5AccountSheet *>();
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->unavailableLabel()->isVisibleTo(account));
    EXPECT_EQ(account->unavailableLabel()->text(), missing);
    EXPECT_FALSE(account->loginButton()->isVisibleTo(account)) << "no sign-in to offer";
    EXPECT_FALSE(account->keyField()->isVisibleTo(account));
    EXPECT_FALSE(account->saveButton()->isVisibleTo(account));
    // The disconnect button stays, so a stored key can still be removed.
    EXPECT_TRUE(account->disconnectButton()->isVisibleTo(account)) << "a stored key can go";
    QTest::qWait(20);
    ASSERT_TRUE(w.save(w.sheet()->grab().toImage(), "k5-account-without-member-service.png"));
    QTest::mouseClick(account->closeButton(), Qt::LeftButton);

    b.openSubmitReview(*b.selectedShot());
    ASSERT_TRUE(w.sheet());
    auto *confirm = w.sheet()->findChild<K5ConfirmSheet *>();
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->confirmButton()->isEnabled()) << "no confirmation it cannot send";
    EXPECT_TRUE(confirm->unavailableLabel()->isVisibleTo(confirm));
    EXPECT_EQ(confirm->unavailableLabel()->text(), missing);
    // A click on a disabled button does not fire it in Qt, so no job is registered.
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(t.jobs->jobs().isEmpty()) << "nothing was registered";
    // Clears the endpoint state left by withoutEndpoint.
    K5GatewayTesting::setEndpoint({}, {});
}

// A reference the preview cannot show never reaches the confirmation: its content must be the
// PNG or JPEG picture its name says, read as the official route reads a still.
TEST_F(K5BoardViews, AnUndecodableReferenceNeverReachesTheConfirmation) {
    BoardTab t(1);
    MemberServiceNamed named;
    qputenv("TRIVO_API_KEY", "member-key");
    t.jobs = std::make_unique<K5Jobs>();
    k5Wait(t.jobs->reload());
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Writes the bytes to a file in the test folder and returns its path, failing the test if the
    // file cannot be opened.
    const auto file = [&](const QString &name, const QByteArray &bytes) {
        const QString path = t.f.dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    };
    // Encodes the same 64 x 48 image in the given format, so PNG and JPEG bytes can be placed
    // under mismatched names.
    const auto encoded = [&](const char *format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    const QString bad = u"图片编码或像素信息无效。"_s;
    const QString unreadable = u"参考图不可读取，请重新定位。"_s;
    const QByteArray png = encoded("PNG"), jpeg = encoded("JPEG");
    const QString fifo = t.f.dir.filePath(u"pipe.png"_s);
    // A FIFO with owner-only mode is a path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The content must match the extension, compared case-insensitively (".JPG" passes). Text,
    // swapped formats, an empty file and the bare 8-byte PNG signature all fail to decode. A
    // missing path and the FIFO read as unreadable.
    const struct {
        const char *name;
        QString path;
        std::optional<QString> problem;
    } rows[] = {
        {"png", file(u"a.png"_s, png), std::nullopt},
        {"jpeg named .JPG", file(u"b.JPG"_s, jpeg), std::nullopt},
        {"text named .png", file(u"notimage.png"_s, "not a picture\n"), bad},
        {"jpeg named .png", file(u"c.png"_s, jpeg), bad},
        {"png named .jpeg", file(u"d.jpeg"_s, png), bad},
        {"empty .png", file(u"empty.png"_s, {}), bad},
        {"png header only", file(u"cut.png"_s, png.left(8)), bad},
        {"missing", t.f.dir.filePath(u"gone.png"_s), unreadable},
        {"a FIFO", fifo, unreadable},
    };
    for (const auto &row : rows)
        EXPECT_EQ(K5JobView::referenceProblem(row.path), row.problem) << row.name;

    BoardWindow w(t);
    K5BoardModel &b = w.board();
    // rows[2] is the text file named .png, so the route section disables submitting and shows the
    // decoding message.
    b.setReference(rows[2].path);
    K5RouteSection *route = w.view->routeSection();
    EXPECT_FALSE(route->submitButton()->isEnabled());
    EXPECT_EQ(route->problemLabel()->text(), bad);
    b.openSubmitReview(*b.selectedShot());
    ASSERT_TRUE(w.sheet());
    auto *confirm = w.sheet()->findChild<K5ConfirmSheet *>();
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->confirmButton()->isEnabled())
        << "no confirmation for a reference that does not decode";
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(t.jobs->jobs().isEmpty());
    // The confirmation is closed before the same path is rewritten.
    b.setSheet(std::nullopt);
    // The same name rewritten as a real picture is taken (the verdict follows the file).
    file(u"notimage.png"_s, png);
    // The verdict is read from the file each time, so it changes as soon as the file's content
    // does.
    EXPECT_FALSE(K5JobView::referenceProblem(rows[2].path));
}

// The official key sheet says where the region's key is kept, here the owner-only file.
TEST_F(K5BoardViews, OfficialKeySheetSaysWhereTheKeyIsKept) {
    BoardTab t(1);
    // An official pane model over the live shot and the tab's job store, rendered by the key
    // sheet.
    K5OfficialPaneModel pane(*t.m, t.live(0), t.jobs.get());
    K5OfficialKeySheet sheet(pane, nullptr);
    sheet.render();
    // Only the folder of the item path is compared, so the item names passed here do not matter.
    const QString folder = QFileInfo(t.credentials.store->itemPath(u"x"_s, u"y"_s)).absolutePath();
    // The note names the host of the region's base URL as the key's only destination.
    const QString host = K5OfficialRegions::baseURL(pane.region()).host();
    EXPECT_EQ(sheet.findChild<QLabel *>(u"officialKeyNote"_s)->text(),
              u"此 Key 单独保存，仅发送给 "_s + host +
                  u"。此处没有可用的系统密钥环，将保存到本机文件夹 "_s + folder +
                  u" 中的文件里（仅本人可读写）。"_s);
    // Once a key is saved for the region, appear refreshes the pane, and the note switches to the
    // saved wording.
    ASSERT_TRUE(K5OfficialKeys::save(u"sk-official"_s, pane.region()).ok());
    pane.appear();
    sheet.render();
    EXPECT_EQ(sheet.findChild<QLabel *>(u"officialKeyNote"_s)->text(),
              u"此 Key 单独保存，仅发送给 "_s + host + u"。已保存在本机文件夹 "_s + folder +
                  u" 中的文件里（仅本人可读写）。"_s);
}

TEST_F(K5BoardViews, TheProblemAlertAndTheNotice) {
    BoardTab t(1);
    BoardWindow w(t);
    QString shownTitle, shownText;
    // The hook records the box's title and text and clicks its OK button, which dismisses the
    // alert.
    whenAlertShown([&](QMessageBox &box) {
        shownTitle = box.windowTitle();
        shownText = box.informativeText();
        for (QPushButton *b : box.findChildren<QPushButton *>())
            if (b->text() == u"好"_s)
                QTest::mouseClick(b, Qt::LeftButton);
    });
    w.board().setProblem(u"<i>请先打开并保存目标工程。</i>"_s);
    // Dismissing the alert clears the model's problem; the wait allows up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.board().problem(); }, 10000));
    EXPECT_EQ(shownTitle, u"导演镜头板"_s);
    // The text reaches the box's informative text unchanged, markup characters included, under the
    // board's name as the window title.
    EXPECT_EQ(shownText, u"<i>请先打开并保存目标工程。</i>"_s);

    // Seven characters repeated 60 times gives 420 characters, far more than two lines hold.
    const QString longNotice = QString(u"很长的通知文字"_s).repeated(60);
    w.board().setNotification(longNotice);
    ASSERT_TRUE(w.view->notificationBar()->isVisible());
    // The label holds at most one newline, so the notice shows two lines at most.
    EXPECT_LE(w.view->notificationLabel()->text().count(u'\n'), 1) << "two lines at most";
    auto *close = w.view->notificationBar()->findChild<IconButton *>();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), u"关闭通知"_s);
    // The close button clears the notification and hides the bar.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(w.board().notification());
    EXPECT_FALSE(w.view->notificationBar()->isVisible());
}

TEST_F(K5BoardViews, ANarrowWindowStacksTheHeader) {
    BoardTab t(1);
    // A long document name widens the title block.
    t.f.host.saveAnswer = t.f.dir.filePath(u"Evening rain over the harbour, second cut.wick"_s);
    t.m->saveAs();
    // At 1180 wide the header lies in one row; at 640 it stacks; back at 1180 it lies in one row
    // again. Each resize gets a short wait before the layout is read.
    BoardWindow w(t, {1180, 600});
    EXPECT_FALSE(w.view->headerStacked());
    w.window.resize(640, 600);
    QTest::qWait(30);
    EXPECT_TRUE(w.view->headerStacked()) << "at " << w.view->width();
    w.window.resize(1180, 600);
    QTest::qWait(30);
    EXPECT_FALSE(w.view->headerStacked());
}
