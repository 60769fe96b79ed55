// The candidates column: the submission check, options, job card texts and rows as tables;
// submission, cancellation and re-checks through the board against the member fake with a
// real ledger and a saved document; the cards, the confirm sheet and the cancel dialog driven
// through the window; the reference preview on real image files.
#include "K5BoardFixtures.h"

#include "k5/K5BuildSettings.h"
#include "k5/board/K5JobView.h"
#include "k5/official/K5OfficialPaneModel.h"
#include "k5/official/K5OfficialSteps.h"
#include "model/K5ShotProject.h"
#include "ui/board/K5CancelDialog.h"
#include "ui/board/K5CardTakeActions.h"
#include "ui/board/K5ConfirmSheet.h"
#include "ui/board/K5JobCard.h"
#include "ui/board/K5JobList.h"
#include "ui/board/K5NotAcceptedDialog.h"
#include "ui/board/K5ReferencePreview.h"
#include "ui/board/K5RouteSection.h"
#include "ui/k5/K5OfficialPane.h"

#include <QImageWriter>
#include <QJsonArray>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QThreadPool>
#include <QToolButton>

#include <sys/stat.h>

#include <cmath>

using namespace k5board;

namespace {

// Files a reference may be: written in a temporary folder.
struct ReferenceFiles {
    // The directory and everything written into it are removed when the struct goes out of scope,
    // so each test that builds one gets fresh files.
    QTemporaryDir dir;
    // An upper-case extension; the "upper-case PNG" row expects no problem for it, so the
    // extension match ignores case.
    QString png = dir.filePath(u"SHOT.PNG"_s);
    QString jpeg = dir.filePath(u"b.jpeg"_s);
    // Holds PNG bytes under a .webp name, and the "webp" row expects the unreadable text rather
    // than the choose-PNG-or-JPEG text.
    QString webp = dir.filePath(u"c.webp"_s);
    // Never created, so the path does not exist when checked.
    QString deleted = dir.filePath(u"gone.png"_s);
    // Made a directory by mkpath below, so the name ends in .png but the path is not a regular
    // file.
    QString folder = dir.filePath(u"x.png"_s);
    // A named pipe that nothing writes to; a reader that opened it would block until a writer
    // appeared, so both the submission check and the preview must reject it.
    QString fifo = dir.filePath(u"pipe.png"_s);
    // A .png name over plain text bytes, used by the preview as a decode failure.
    QString text = dir.filePath(u"text.png"_s);
    ReferenceFiles() {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(png, "PNG"));
        EXPECT_TRUE(image.save(jpeg, "JPEG"));
        EXPECT_TRUE(image.save(webp, "PNG")); // the name decides
        QDir().mkpath(folder);
        // mkfifo returns 0 on success; mode 0600 gives the owner read and write only.
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile note(text);
        EXPECT_TRUE(note.open(QIODevice::WriteOnly));
        // The QFile closes on destruction at the end of the constructor, which flushes the line to
        // disk.
        note.write("not a picture\n");
    }
};

// A context that passes every check; each table row starts from it with a real PNG and changes
// only what the row is about, so the expected text names exactly the first check that fails.
K5JobView::SubmissionContext ready(const QString &reference) {
    K5JobView::SubmissionContext c;
    // Only the key's presence matters here; the "unsaved" row clears it to get the save-first
    // text.
    c.documentKey = u"/tmp/p.wick"_s;
    c.projectID = QUuid::createUuid();
    c.connected = true;
    c.prompt = u"雨夜街头"_s;
    c.reference = reference;
    return c;
}

// A member job that differs only in its phase, for the tables that decide by phase.
K5Job phased(const QString &phase) {
    K5Job job = k5MemberJob();
    job.phase = phase;
    return job;
}

} // namespace

// The rows pin down the order of checks: document and project id, then connection, then prompt,
// then reference, then an in-flight job of the shot.
TEST(K5JobView, SubmissionProblemsInOrder) {
    ReferenceFiles files;
    const QString saveFirst = u"先保存并启用此工程，再提交镜头。"_s;
    const QString unreadable = u"参考图不可读取，请重新定位。"_s;
    const QString inFlight = u"此镜头已有在途任务，请等待或核对原任务。"_s;
    using Change = std::function<void(K5JobView::SubmissionContext &)>;
    // Each row names its case, changes the ready context and gives the expected text, where
    // nullopt means submission is allowed.
    const struct {
        const char *name;
        Change change;
        std::optional<QString> problem;
    } rows[] = {
        {"ready", [](auto &) {}, std::nullopt},
        {"unsaved before all else",
         [](auto &c) {
             // Three things are wrong at once, yet the save-first text wins, so the document check
             // runs before connection and reference.
             c.documentKey.reset();
             c.connected = false;
             c.reference.reset();
         },
         saveFirst},
        {"no project id", [](auto &c) { c.projectID.reset(); }, saveFirst},
        {"disconnected",
         [](auto &c) {
             // Disconnected with a blank prompt gives the login text, so the connection is checked
             // before the prompt.
             c.connected = false;
             c.prompt = u" "_s;
         },
         u"需先登录 TRIVO 或配置个人 API Key。"_s},
        {"prompt of spaces", [](auto &c) { c.prompt = u" \n\t "_s; }, u"先填写镜头提示词。"_s},
        {"no reference", [](auto &c) { c.reference.reset(); }, u"请选择 PNG 或 JPEG 参考图。"_s},
        {"upper-case PNG", [&](auto &c) { c.reference = files.png; }, std::nullopt},
        {"jpeg", [&](auto &c) { c.reference = files.jpeg; }, std::nullopt},
        {"webp", [&](auto &c) { c.reference = files.webp; }, unreadable},
        {"deleted", [&](auto &c) { c.reference = files.deleted; }, unreadable},
        {"a folder named x.png", [&](auto &c) { c.reference = files.folder; }, unreadable},
        {"a FIFO named .png", [&](auto &c) { c.reference = files.fifo; }, unreadable},
        {"busy", [](auto &c) { c.busy = true; }, inFlight},
        {"bad reference before busy",
         [&](auto &c) {
             // Busy and a bad reference together give the unreadable text, so the reference is
             // checked before the in-flight check.
             c.busy = true;
             c.reference = files.webp;
         },
         unreadable},
        {"failed and ready jobs do not block",
         [](auto &c) {
             // Terminal failed and ready records of the shot do not count as in flight.
             c.shotJobs = {phased(u"failed"_s), phased(u"ready"_s)};
         },
         std::nullopt},
        {"cancelled and paused do not block",
         [](auto &c) {
             // Cancelled and query_paused records do not block either.
             c.shotJobs = {phased(u"cancelled"_s), phased(u"query_paused"_s)};
         },
         std::nullopt},
    };
    // A fresh context per row, so one row's change never leaks into the next.
    for (const auto &row : rows) {
        auto c = ready(files.png);
        row.change(c);
        EXPECT_EQ(K5JobView::submissionProblem(c), row.problem) << row.name;
    }
    // Each of these six phases blocks on its own, even next to a ready job, so one in-flight
    // record is enough.
    for (const QString &phase : {u"preparing"_s, u"submitting"_s, u"unknown"_s, u"queued"_s,
                                 u"running"_s, u"downloading"_s}) {
        auto c = ready(files.png);
        c.shotJobs = {phased(u"ready"_s), phased(phase)};
        EXPECT_EQ(K5JobView::submissionProblem(c), inFlight) << phase.toStdString();
    }
}

TEST(K5JobView, DurationTexts) {
    // Seconds are cut toward zero (59.9 gives 59 秒, 65.2 gives 1 分 5 秒) and minutes never carry
    // into hours (10800 gives 180 分 0 秒); negative, NaN and infinite input give 未知.
    const struct {
        double seconds;
        const char *text;
    } rows[] = {
        {0, "0 秒"},
        {-0.0, "0 秒"},
        {59.9, "59 秒"},
        {60, "1 分 0 秒"},
        {65.2, "1 分 5 秒"},
        {10800, "180 分 0 秒"},
        {-3, "未知"},
        {std::nan(""), "未知"},
        {INFINITY, "未知"},
        {9223372036854775808.0, "未知"},
        {9223372036854774784.0, "153722867280912913 分 4 秒"},
    };
    // The two largest rows sit at the edge of qint64: 2^63 does not fit and gives 未知, while the
    // next double below it, 9223372036854774784, divides by 60 into 153722867280912913 minutes and
    // 4 seconds.
    for (const auto &row : rows)
        EXPECT_EQ(K5JobView::durationText(row.seconds), QString::fromUtf8(row.text)) << row.seconds;
}

TEST(K5JobView, TimingLines) {
    // A fixed clock, so elapsed times in the rows are plain subtractions from 1000.
    const double now = 1000;
    // Only a running job with a start time is live: started at 940.5 gives 59.5 s and 59 秒,
    // started at 939.5 gives 60.5 s and 1 分 0 秒; a ready job from 900 to 965.2 shows 1 分 5 秒.
    const struct {
        const char *phase;
        std::optional<qint64> position;
        std::optional<double> estimate, started, finished;
        std::optional<QString> text;
        bool live;
    } rows[] = {
        {"queued", 3, 65.2, {}, {}, u"排队第 3 位 · 预计等待 1 分 5 秒"_s, false},
        {"queued", {}, {}, 900, {}, u"排队位置未知 · 预计等待 未知"_s, false},
        {"running", {}, {}, {}, {}, u"执行用时未知"_s, false},
        {"ready", {}, {}, {}, {}, u"执行用时未知"_s, false},
        {"downloading", {}, {}, {}, {}, u"执行用时未知"_s, false},
        {"preparing", {}, {}, {}, {}, std::nullopt, false},
        {"failed", {}, {}, {}, {}, std::nullopt, false},
        {"cancelled", {}, {}, {}, {}, std::nullopt, false},
        {"running", {}, {}, 940.5, {}, u"已执行 59 秒"_s, true},
        {"running", {}, {}, 939.5, {}, u"已执行 1 分 0 秒"_s, true},
        {"downloading", {}, {}, 900, {}, u"执行用时未知"_s, false},
        {"ready", {}, {}, 900, 965.2, u"执行用时 1 分 5 秒"_s, false},
        {"ready", {}, {}, 900, 890, u"执行用时 未知"_s, false},
        {"failed", {}, {}, 900, 930, u"执行用时 30 秒"_s, false},
        {"cancelled", {}, {}, 900, 905, u"执行用时 5 秒"_s, false},
    };
    // A finish before the start (890 after 900) gives 执行用时 未知 with a space, unlike 执行用时未知 when no
    // start is known at all; preparing, failed and cancelled without times give no line.
    for (const auto &row : rows) {
        K5Job job = phased(QString::fromUtf8(row.phase));
        job.queuePosition = row.position;
        job.estimatedSeconds = row.estimate;
        job.startedAt = row.started;
        job.finishedAt = row.finished;
        // The timing carries both the text and whether the card must refresh it every second.
        const K5JobView::Timing timing = K5JobView::runTiming(job, now);
        EXPECT_EQ(timing.text, row.text) << row.phase << " " << row.started.value_or(-1);
        EXPECT_EQ(timing.live, row.live) << row.phase;
    }

    // While the create call is out, the time since it was marked, ticking; an older record
    // without the mark counts from its creation. An accepted run shows no submission time.
    const struct {
        std::optional<double> submitted;
        double created;
        std::optional<QString> run;
        std::optional<QString> text;
    } sent[] = {
        {988, 900, {}, u"提交用时 12 秒"_s},  {910, 900, {}, u"提交用时 1 分 30 秒"_s},
        {{}, 995, {}, u"提交用时 5 秒"_s},    {1003, 900, {}, u"提交用时 0 秒"_s},
        {988, 900, u"run_a"_s, std::nullopt},
    };
    // Worked: submitted at 988 gives 12 秒, at 910 gives 90 s as 1 分 30 秒, no mark but created at
    // 995 gives 5 秒, and a mark after now (1003) is held at 0 秒.
    for (const auto &row : sent) {
        K5Job job = phased(u"submitting"_s);
        job.submittedAt = row.submitted;
        job.createdAt = row.created;
        job.runID = row.run;
        const K5JobView::Timing timing = K5JobView::runTiming(job, now);
        EXPECT_EQ(timing.text, row.text) << row.submitted.value_or(-1);
        // The line is live exactly when there is a text, so an accepted run with a run id shows
        // nothing and stops ticking.
        EXPECT_EQ(timing.live, row.text.has_value()) << row.submitted.value_or(-1);
    }
}

TEST(K5JobView, DraftStatusAndSummaries) {
    K5Shot shot = namedShot(u"a"_s);
    K5Job job = phased(u"ready"_s);
    // A job with no draft version id cannot be placed in the shot's history.
    EXPECT_EQ(K5JobView::draftStatus(job, shot), u"生成稿版本未知"_s);
    // A shot with no head and no archive counts its own id as version 1.
    job.draftVersionID = shot.id;
    EXPECT_EQ(K5JobView::draftStatus(job, shot), u"生成稿 v1"_s) << "an empty archive is v1";
    // Once a head exists, an id matching neither the head nor an archive entry is reported as
    // outside the current history.
    shot.draftHead = QUuid::createUuid();
    EXPECT_EQ(K5JobView::draftStatus(job, shot), u"生成稿未在当前历史中"_s);
    job.draftVersionID = shot.draftHead;
    EXPECT_EQ(K5JobView::draftStatus(job, shot), u"生成稿 v1"_s) << "the draft head";
    // A second archive entry whose number is 2; the status text takes its number from the matching
    // archive entry.
    K5DraftVersion second{QUuid::createUuid(), 2, u"a"_s, u"p"_s, {}, 10, {}};
    shot.draftArchive = QList<K5DraftVersion>{
        K5DraftVersion{*shot.draftHead, 1, u"a"_s, u"p"_s, {}, 5, {}}, second};
    job.draftVersionID = second.id;
    EXPECT_EQ(K5JobView::draftStatus(job, shot), u"生成稿 v2"_s);

    // An empty project, passed only to build the cut-in part of the first line.
    Project project;
    job.duration = 6;
    job.prompt = u"雨夜"_s;
    job.referenceURL = QUrl::fromLocalFile(u"/pictures/a.png"_s);
    // Three lines: requested seconds with the cut-in summary, the reference file name alone, and
    // the prompt.
    const QStringList lines = K5JobView::requestSummary(job, shot, project);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(u"请求生成 6 秒 · "_s)) << lines[0].toStdString();
    EXPECT_EQ(lines[0], u"请求生成 6 秒 · "_s + cutInSummary(shot, project));
    EXPECT_EQ(lines[1], u"参考：a.png"_s);
    EXPECT_EQ(lines[2], u"雨夜"_s);
    // Without a reference the middle line is dropped, leaving two.
    job.referenceURL.reset();
    EXPECT_EQ(K5JobView::requestSummary(job, shot, project).size(), 2) << "no reference line";

    // The cancel message names the quick profile from the job's workflow id; the standard id gives
    // 电影感标准档.
    K5Job standardJob = phased(u"queued"_s);
    standardJob.workflowID = K5Gateway::quickProfileStandardID;
    EXPECT_EQ(
        K5CancelDialog::message(standardJob),
        u"目标：电影感标准档。本机会记录取消意图。已投递的任务按原编号核对，最终状态以 TRIVO 回执为准。"_s);
    // With a US English locale the text is a short month/day/two-digit-year date and a 12-hour
    // time with seconds.
    const QString created =
        K5JobView::createdText(k5ReferenceSeconds(QDateTime(QDate(2026, 3, 4), QTime(15, 6, 7))),
                               QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(created, u"3/4/26 3:06:07 PM"_s) << "abbreviated date, time with seconds";

    // No ledger text means no records for this backend; any text, even empty, means records were
    // found but none could be read.
    EXPECT_EQ(K5JobView::emptyListText(std::nullopt), u"此后端暂无该镜头的任务。"_s);
    EXPECT_EQ(K5JobView::emptyListText(u""_s), u"此镜头暂未读到有效任务记录。"_s);
    EXPECT_EQ(K5JobView::emptyListText(u"坏记录"_s), u"此镜头暂未读到有效任务记录。"_s);
    // The warning shows only for a non-empty ledger text.
    EXPECT_FALSE(K5JobView::showsLedgerWarning(u""_s));
    EXPECT_TRUE(K5JobView::showsLedgerWarning(u"坏记录"_s));

    // The confirm summary is a list of label and value pairs; the second members checked are shot
    // title with version, reference file name, profile name and seconds.
    ShotOptions options;
    options.reference = u"/pictures/ref.png"_s;
    options.seconds = 7;
    auto summary = K5JobView::confirmSummary(shot, options, project);
    ASSERT_EQ(summary.size(), 5);
    EXPECT_EQ(summary[0].second, u"a · v1"_s);
    EXPECT_EQ(summary[1].second, u"ref.png"_s);
    EXPECT_EQ(summary[2].second, u"电影感标准"_s);
    EXPECT_EQ(summary[3].second, u"7 秒"_s);
    // Without a reference the value reads 未选择, and the fine flag switches the profile to 电影感精细
    // 2MP.
    options.reference.reset();
    options.fine = true;
    summary = K5JobView::confirmSummary(namedShot(u"b"_s), options, project);
    EXPECT_EQ(summary[0].second, u"b · v1"_s) << "no saved versions";
    EXPECT_EQ(summary[1].second, u"未选择"_s);
    EXPECT_EQ(summary[2].second, u"电影感精细 2MP"_s);
}

TEST(K5JobView, DetailRows) {
    using Change = std::function<void(K5Job &)>;
    // Per row: the job change, busy and connected flags, the file state, then every expected field
    // of the detail.
    struct Row {
        const char *name;
        Change change;
        bool busy, connected;
        K5JobView::FileState file;
        std::optional<QString> stage;
        bool cancel;
        std::optional<double> progress;
        std::optional<QString> check;
        bool checkEnabled, takeActions, missing, redownload;
    };
    // none is the default file state, good sets both flags and unreadable sets only the first; the
    // ready rows below tell the three apart.
    const K5JobView::FileState none{}, good{true, true}, unreadable{true, false};
    const Row rows[] = {
        {"trivo running with member: cancel button, progress",
         [](K5Job &j) {
             // A running member job gets a cancel button and shows its progress as given.
             j.phase = u"running"_s;
             j.progress = 0.5;
         },
         false,
         true,
         none,
         {},
         true,
         0.5,
         {},
         false,
         false,
         false,
         false},
        {"progress 1.4 is full",
         [](K5Job &j) {
             // Progress above 1 is shown full, so 1.4 becomes 1.0.
             j.phase = u"running"_s;
             j.progress = 1.4;
         },
         false,
         true,
         none,
         {},
         true,
         1.0,
         {},
         false,
         false,
         false,
         false},
        {"progress -0.2 is empty",
         [](K5Job &j) {
             // Progress below 0 is shown empty, so -0.2 becomes 0.0.
             j.phase = u"running"_s;
             j.progress = -0.2;
         },
         false,
         true,
         none,
         {},
         true,
         0.0,
         {},
         false,
         false,
         false,
         false},
        {"no progress outside running",
         [](K5Job &j) { j.phase = u"queued"_s; },
         false,
         true,
         none,
         {},
         true,
         {},
         {},
         false,
         false,
         false,
         false},
        {"downloading: no cancel",
         [](K5Job &j) { j.phase = u"downloading"_s; },
         false,
         true,
         none,
         {},
         false,
         {},
         {},
         false,
         false,
         false,
         false},
        {"no member: no cancel",
         [](K5Job &j) {
             // The member id set before the change is cleared here, which removes the cancel
             // button; a running job without a progress value still shows 0.0.
             j.phase = u"running"_s;
             j.memberID.reset();
         },
         false,
         true,
         none,
         {},
         false,
         0.0,
         {},
         false,
         false,
         false,
         false},
        {"minimax: no cancel row, check enabled while disconnected",
         [](K5Job &j) {
             // A minimax job has no cancel button, and its check, labelled as resuming the
             // original intent, stays enabled while disconnected.
             j.provider = u"minimax"_s;
             j.phase = u"preparing"_s;
             j.cancelRequested = true;
         },
         false,
         false,
         none,
         {},
         false,
         {},
         u"按原意图恢复"_s,
         true,
         false,
         false,
         false},
        {"trivo unknown while disconnected: check disabled",
         [](K5Job &j) {
             // An unknown job with a run id offers the check but disables it while disconnected.
             j.phase = u"unknown"_s;
             j.runID = u"run_1"_s;
         },
         false,
         false,
         none,
         {},
         true,
         {},
         u"核对原任务"_s,
         false,
         false,
         false,
         false},
        {"busy shot: check disabled",
         [](K5Job &j) { j.phase = u"preparing"_s; },
         true,
         true,
         none,
         {},
         true,
         {},
         u"按原意图恢复"_s,
         false,
         false,
         false,
         false},
        {"local cancellation pending",
         [](K5Job &j) {
             // A recorded local cancellation replaces the cancel button with its stage text and
             // offers a check of the cancel's progress.
             j.phase = u"running"_s;
             j.localCancellation = true;
             j.cancellationNeedsCheck = true;
             j.runID = u"run_1"_s;
         },
         false, true, none, u"本机已记录取消，等待核对"_s, false, 0.0, u"核对取消进度"_s, true,
         false, false, false},
        {"message (even empty) and run id",
         [](K5Job &j) {
             // A message, even an empty one, together with a run id, is what brings the check
             // button.
             j.phase = u"running"_s;
             j.runID = u"run_1"_s;
             j.message = u""_s;
         },
         false,
         true,
         none,
         {},
         true,
         0.0,
         u"核对原任务"_s,
         true,
         false,
         false,
         false},
        {"run id without message: no check",
         [](K5Job &j) {
             // A run id alone gives no check.
             j.phase = u"running"_s;
             j.runID = u"run_1"_s;
         },
         false,
         true,
         none,
         {},
         true,
         0.0,
         {},
         false,
         false,
         false,
         false},
        {"terminal never checks",
         [](K5Job &j) {
             // A failed job shows neither cancel nor check, even with a run id, a message and a
             // pending cancellation check.
             j.phase = u"failed"_s;
             j.runID = u"run_1"_s;
             j.message = u"x"_s;
             j.cancellationNeedsCheck = true;
         },
         false,
         true,
         none,
         {},
         false,
         {},
         {},
         false,
         false,
         false,
         false},
        {"ready and readable: take actions",
         [](K5Job &j) {
             // Take actions appear only for a ready job whose file is there and readable.
             j.phase = u"ready"_s;
             j.fileURL = QUrl::fromLocalFile(u"/t/a.mp4"_s);
             j.runID = u"run_1"_s;
         },
         false,
         true,
         good,
         {},
         false,
         {},
         {},
         false,
         true,
         false,
         false},
        {"ready, file gone: fetch again",
         [](K5Job &j) {
             // A missing file with a run id is flagged and can be fetched again.
             j.phase = u"ready"_s;
             j.fileURL = QUrl::fromLocalFile(u"/t/a.mp4"_s);
             j.runID = u"run_1"_s;
         },
         false,
         true,
         none,
         {},
         false,
         {},
         {},
         true,
         false,
         true,
         true},
        {"ready, file unreadable: no fetch",
         [](K5Job &j) {
             // A file that exists but cannot be read is flagged missing, yet no fetch is offered.
             j.phase = u"ready"_s;
             j.fileURL = QUrl::fromLocalFile(u"/t/a.mp4"_s);
             j.runID = u"run_1"_s;
         },
         false,
         true,
         unreadable,
         {},
         false,
         {},
         {},
         true,
         false,
         true,
         false},
        {"ready, file gone, no run id",
         [](K5Job &j) {
             // Without a run id there is nothing to fetch from, so only the missing flag stays.
             j.phase = u"ready"_s;
             j.fileURL = QUrl::fromLocalFile(u"/t/a.mp4"_s);
         },
         false,
         true,
         none,
         {},
         false,
         {},
         {},
         true,
         false,
         true,
         false},
    };
    // Every row starts from a member job with a member id, then applies its change.
    for (const Row &row : rows) {
        K5Job job = k5MemberJob();
        job.memberID = u"member:abc"_s;
        row.change(job);
        const K5JobView::Detail d = K5JobView::detail(job, row.busy, row.connected, row.file);
        EXPECT_EQ(d.stageText, row.stage) << row.name;
        EXPECT_EQ(d.cancelButton, row.cancel) << row.name;
        EXPECT_EQ(d.progress, row.progress) << row.name;
        EXPECT_EQ(d.checkLabel, row.check) << row.name;
        EXPECT_EQ(d.checkEnabled, row.checkEnabled) << row.name;
        EXPECT_EQ(d.takeActions, row.takeActions) << row.name;
        EXPECT_EQ(d.missingFile, row.missing) << row.name;
        EXPECT_EQ(d.redownload, row.redownload) << row.name;
        // None of these rows may offer the not-accepted mark; only the second table does.
        EXPECT_FALSE(d.markNotAccepted) << row.name;
    }

    // An official create never confirmed offers its way out instead of a check that could
    // ask nothing; a stopped take download offers fetching it again.
    const struct {
        // Each row starts as a minimax job with a member id; the member take row clears the
        // provider.
        const char *name;
        Change change;
        bool busy;
        std::optional<QString> check;
        bool mark, markEnabled;
    } others[] = {
        {"official unknown", [](K5Job &j) { j.phase = u"unknown"_s; }, false, {}, true, true},
        {"official unknown, shot busy",
         [](K5Job &j) { j.phase = u"unknown"_s; },
         true,
         {},
         true,
         false},
        {"official unknown with a task id",
         [](K5Job &j) {
             // Once the official create has a task id, the ordinary check returns and the mark is
             // not offered.
             j.phase = u"unknown"_s;
             j.runID = u"task_1"_s;
         },
         false, u"核对原任务"_s, false, false},
        {"official submitting",
         [](K5Job &j) { j.phase = u"submitting"_s; },
         false,
         {},
         false,
         false},
        {"member take stopped",
         [](K5Job &j) {
             // With the provider cleared this is a member job; a stopped download offers fetching
             // the take from the original run.
             j.provider.reset();
             j.phase = u"downloading"_s;
             j.runID = u"run_1"_s;
             j.downloadStopped = true;
             j.message = u"原片校验失败。"_s;
         },
         false, u"从原任务补下载"_s, false, false},
    };
    // Connected in every row, with no file, so only busy and the job itself decide the check and
    // the mark.
    for (const auto &row : others) {
        K5Job job = k5MemberJob();
        job.provider = u"minimax"_s;
        job.memberID = u"member:abc"_s;
        row.change(job);
        const K5JobView::Detail d = K5JobView::detail(job, row.busy, true, none);
        EXPECT_EQ(d.checkLabel, row.check) << row.name;
        EXPECT_EQ(d.markNotAccepted, row.mark) << row.name;
        EXPECT_EQ(d.markEnabled, row.markEnabled) << row.name;
    }
}

namespace {

// A board tab whose job store talks to the member fake with a member key, a PNG reference, and
// the fake set to accept what the board sends.
struct FakeTab {
    BoardTab t;
    // A gateway used only to drive the fake through its control and log endpoints.
    K5Gateway gateway{u"member-abc"_s};
    QString picture;
    QString canonical;

    // The fake must be up before it is chosen and the member key is set in the environment; the
    // store built by BoardTab came before these, so a new one is made and reloaded after them.
    explicit FakeTab(int shots = 2) : t(shots) {
        EXPECT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
        K5MemberFake::shared().use();
        qputenv("TRIVO_API_KEY", "member-abc");
        // The document on disk carries the project id the model was given.
        EXPECT_TRUE(t.m->save(t.path));
        t.jobs = std::make_unique<K5Jobs>();
        k5Wait(t.jobs->reload());
        picture = t.f.dir.filePath(u"ref.png"_s);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(picture, "PNG"));
        // The document's key as the board uses it: selected takes in the window's inputs are kept
        // under it, and the board jobs of later tests carry it as their document.
        canonical = *K5BoardLookup::projectKey(t.path);
        // Sets the fake to accept creates, report the preview ready, list no assets or runs, match
        // asset digests exactly and answer cancels with a null reply.
        control(u"create"_s, {{u"mode"_s, u"ok"_s}});
        control(u"preview"_s, {{u"ready"_s, true}});
        control(u"assets"_s, {{u"data"_s, QJsonArray{}}});
        control(u"listing"_s, {{u"data"_s, QJsonArray{}}});
        control(u"asset-digest-exact"_s, {});
        control(u"cancel"_s, {{u"reply"_s, QJsonValue()}});
    }
    // Clears the endpoint override so a later test does not reach this fake by accident.
    ~FakeTab() { K5GatewayTesting::setEndpoint({}, {}); }

    // An ASSERT in a void function only returns from this helper; the failure is still recorded
    // for the test.
    void control(const QString &what, const QJsonObject &body) {
        ASSERT_TRUE(k5Wait(gateway.json(u"/_control/"_s + what, "POST", body))) << qPrintable(what);
    }
    qsizetype creates() {
        const K5Result<QJsonObject> log = k5Wait(gateway.json(u"/_creates"_s));
        // Gives -1 when the log cannot be read, so a later comparison with a count plus one fails
        // rather than passing by chance.
        return log ? log.value().value(u"creates"_s).toArray().size() : -1;
    }
    // Counts the fake's logged requests with this method and URL path; the query string is
    // dropped, and each match adds the bool as 0 or 1.
    qsizetype requests(const QString &method, const QString &path) {
        qsizetype n = 0;
        for (const QJsonValue &value : K5MemberFake::shared().requests()) {
            const QJsonObject request = value.toObject();
            n += request.value(u"method"_s).toString() == method &&
                 QUrl(request.value(u"path"_s).toString()).path() == path;
        }
        return n;
    }
    // A quick-profile job of shot `index` with a run at the fake going through `states`.
    K5Job runJob(int index, const QJsonArray &states, const QString &phase = u"queued"_s) {
        // A six-second standard-profile member job created at 500 for the given shot, saved to the
        // ledger.
        K5Job job = boardJob(t.projectID(), t.path, t.shots[index].id, standard, 6, 500, {}, phase);
        // The run id is "run_" and the first 16 hex digits of a fresh UUID without dashes, so each
        // call names a new run.
        job.runID = u"run_"_s + json::uuidString(QUuid::createUuid()).remove(u'-').left(16);
        job.memberID = u"member:abc"_s;
        t.addJob(job);
        // Registers the run at the fake with the job's workflow, version and idempotency key, the
        // states it will report in turn, and one video artifact.
        control(u"run"_s, {{u"id"_s, *job.runID},
                           {u"run"_s, QJsonObject{{u"id"_s, *job.runID},
                                                  {u"workflow_id"_s, job.workflowID},
                                                  {u"workflow_version"_s, job.workflowVersion()},
                                                  {u"idempotency_key"_s, job.idempotencyKey()}}},
                           {u"states"_s, states},
                           {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                                   {u"node_id"_s, u"214"_s},
                                                                   {u"sha256"_s, u"$video"_s}}}}});
        return job;
    }
};

// Waits for the board's running action to end.
struct Finished {
    QSignalSpy spy;
    // The spy is made before the action starts, so a finish during the call is not missed.
    explicit Finished(K5BoardModel &board) : spy(&board, &K5BoardModel::actionFinished) {}
    // Returns at once if the signal already came; otherwise waits up to three minutes for it.
    bool wait() { return spy.count() > 0 || spy.wait(180000); }
};

// The same text as the in-flight row of the submission table, reused by the board tests.
const QString inFlightText = u"此镜头已有在途任务，请等待或核对原任务。"_s;

} // namespace

TEST(K5BoardSubmission, ConfirmSavesSubmitsOnceAndSelectsTheNewTake) {
    FakeTab ft;
    auto b = ft.t.board();
    const K5Shot shot = *b->selectedShot();
    b->setReference(ft.picture);
    b->setSeconds(6);
    // Fine is what makes the saved job carry the fine profile's workflow id, checked below.
    b->setFine(true);
    ASSERT_FALSE(b->submissionProblem(shot));
    b->openSubmitReview(shot);
    ASSERT_EQ(b->sheet(), BoardSheet::confirm);
    ASSERT_TRUE(b->filmReview());
    EXPECT_TRUE(b->confirmState().enabled);
    // Counted before the spy and the submit, so exactly one create can be attributed to this
    // submission.
    const qsizetype before = ft.creates();
    Finished done(*b);
    ASSERT_TRUE(b->submit(*b->filmReview()));
    // The sheet closes as soon as the submission starts, before the store answers.
    EXPECT_FALSE(b->sheet());
    EXPECT_TRUE(b->busyShots().contains(shot.id));
    // While the store works the shot is busy, and the board's own check gives the in-flight text.
    EXPECT_EQ(b->submissionProblem(shot), inFlightText) << "busy while the store works";
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(b->busyShots().isEmpty());
    EXPECT_FALSE(b->problem()) << b->problem().value_or(QString()).toStdString();
    EXPECT_EQ(b->notification(), u"已记录生成任务，可在候选与任务中查看。"_s);
    ASSERT_TRUE(b->takeSelection());
    // The new take is remembered in the window's inputs under the document key and the shot id.
    EXPECT_EQ(ft.t.inputs.selectedTakes.value(ft.canonical).value(shot.id), *b->takeSelection());
    EXPECT_EQ(ft.creates(), before + 1);
    const K5Job job = K5Ledger::loadJob(*b->takeSelection()).value();
    EXPECT_EQ(job.duration, 6);
    EXPECT_EQ(job.workflowID, K5Gateway::quickProfileFineID);
    EXPECT_EQ(job.shotID, shot.id);
    // The document on disk already names this project and shot, so the save happened before the
    // create.
    EXPECT_TRUE(K5Jobs::verifyTarget(QUrl::fromLocalFile(ft.t.path), ft.t.projectID(), shot.id))
        << "the shot was saved first";
    ASSERT_TRUE(b->selectedJob());
    EXPECT_EQ(b->selectedJob()->id, job.id) << "the new card is the shown take";
}

TEST(K5BoardSubmission, SilentStopsAndARefusedSave) {
    FakeTab ft;
    auto b = ft.t.board();
    const K5Shot shot = *b->selectedShot();
    b->setReference(ft.picture);
    const qsizetype before = ft.creates();

    // A draft saved elsewhere after the sheet opened: nothing is sent, nothing said.
    b->openSubmitReview(shot);
    const K5FilmReview review = *b->filmReview();
    // The edit passes the shot's current draft revision and lands, so the review taken earlier no
    // longer matches the shot.
    ASSERT_TRUE(
        ft.t.m->editK5Shot(shot.id, shot.title, u"别处改过的提示词"_s, shot.draftRevision()));
    // Changed but not stale: the sheet stays open and explains it, and confirming is disabled.
    EXPECT_TRUE(b->confirmState().changed);
    EXPECT_FALSE(b->confirmState().enabled);
    EXPECT_FALSE(b->confirmState().stale);
    EXPECT_FALSE(b->submit(review));
    EXPECT_EQ(b->sheet(), BoardSheet::confirm) << "the sheet explains it";
    EXPECT_FALSE(b->notification());
    EXPECT_FALSE(b->problem());
    EXPECT_TRUE(b->busyShots().isEmpty());

    // Another shot selected: the sheet turns stale and nothing is sent.
    b->selectShot(ft.t.shots[1].id);
    // Selecting another shot makes the open review stale, and submitting it still does nothing.
    EXPECT_TRUE(b->confirmState().stale);
    EXPECT_FALSE(b->submit(review));
    b->selectShot(shot.id);

    // The official route never submits from this path.
    const K5Shot edited = *b->selectedShot();
    b->openSubmitReview(edited);
    // On the official route the same review is refused, and the route is set back for the cases
    // below.
    b->setRoute(K5BoardRoute::official);
    EXPECT_FALSE(b->submit(*b->filmReview()));
    b->setRoute(K5BoardRoute::orlo);

    // The file on disk carries another project: the save is refused and shown.
    b->openSubmitReview(edited);
    // A document with another project id written over the file makes the board's save refuse the
    // target.
    k5WriteDocument(ft.t.path, QUuid::createUuid());
    EXPECT_FALSE(b->submit(*b->filmReview()));
    EXPECT_FALSE(b->sheet());
    ASSERT_TRUE(b->problem());
    EXPECT_FALSE(b->problem()->isEmpty());
    // A refused save leaves no busy shot, closes the sheet and records no create.
    EXPECT_TRUE(b->busyShots().isEmpty()) << "not busy after a refused save";
    EXPECT_EQ(ft.creates(), before);
}

TEST(K5BoardSubmission, LateAnswersWriteOnlyWhereTheyBelong) {
    FakeTab ft(3);
    auto b = ft.t.board();
    b->setReference(ft.picture);
    const K5Shot first = *b->selectedShot();

    // Success after another shot was selected: no notice, the take selection stays.
    b->openSubmitReview(first);
    {
        Finished done(*b);
        ASSERT_TRUE(b->submit(*b->filmReview()));
        // A different shot is selected while the create is out.
        b->selectShot(ft.t.shots[1].id);
        // The selection shown for the now-selected shot, to check the late answer leaves it alone.
        const auto take = b->takeSelection();
        ASSERT_TRUE(done.wait());
        EXPECT_FALSE(b->notification());
        EXPECT_EQ(b->takeSelection(), take);
        // The late success does not store a take for the first shot either.
        EXPECT_FALSE(ft.t.inputs.selectedTakes.value(ft.canonical).contains(first.id));
        EXPECT_TRUE(b->busyShots().isEmpty());
    }

    // Failure on the same document shows the store's text.
    ft.control(u"create"_s, {{u"mode"_s, 500}});
    b->setReference(ft.picture);
    b->openSubmitReview(*b->selectedShot());
    {
        Finished done(*b);
        ASSERT_TRUE(b->submit(*b->filmReview()));
        ASSERT_TRUE(done.wait());
        EXPECT_TRUE(b->problem()) << "a failure on the same document is shown";
        EXPECT_TRUE(b->busyShots().isEmpty());
    }
    // Cleared so the last case can show that nothing new is reported.
    b->setProblem(std::nullopt);

    // Failure after switching documents: no alert, not busy.
    b->selectShot(ft.t.shots[2].id);
    b->setReference(ft.picture);
    b->openSubmitReview(*b->selectedShot());
    {
        Finished done(*b);
        ASSERT_TRUE(b->submit(*b->filmReview()));
        // Save As to a new path while the failing create is out switches the tab's document.
        ft.t.f.host.saveAnswer = ft.t.f.dir.filePath(u"另存.wick"_s);
        ft.t.m->saveAs();
        ASSERT_TRUE(done.wait());
        // The failure belonged to the old document, so no problem is shown, and the shot is still
        // released.
        EXPECT_FALSE(b->problem());
        EXPECT_TRUE(b->busyShots().isEmpty());
    }
    // The fake is shared, so it is set back to accepting for the tests after this one.
    ft.control(u"create"_s, {{u"mode"_s, u"ok"_s}});
}

TEST(K5BoardSubmission, OptionsStayInRangeAndPerShot) {
    BoardTab t(2);
    auto b = t.board();
    // Seconds are kept between 5 and 15: 4 becomes 5, 16 becomes 15, 9 stays, and -100 becomes 5.
    const std::pair<qint64, qint64> steps[] = {{4, 5}, {16, 15}, {9, 9}, {-100, 5}};
    for (const auto &[asked, kept] : steps) {
        b->setSeconds(asked);
        EXPECT_EQ(b->options().seconds, kept) << asked;
    }
    b->setFine(true);
    b->setReference(u"/pictures/a.png"_s);
    b->selectShot(t.shots[1].id);
    // Options belong to each shot, so the second shot starts from the defaults.
    EXPECT_EQ(b->options(), ShotOptions{}) << "the second shot has its own options";
    b->setSeconds(12);
    b->selectShot(t.shots[0].id);
    // The first shot still has its last clamped value, 5, with fine and the reference.
    EXPECT_EQ(b->options().seconds, 5);
    EXPECT_TRUE(b->options().fine);
    EXPECT_EQ(b->options().reference, u"/pictures/a.png"_s);
    // A second board over the same inputs finds the second shot's 12 seconds, so the options live
    // in the window's inputs, not in one board.
    auto again = t.board();
    again->selectShot(t.shots[1].id);
    EXPECT_EQ(again->options().seconds, 12) << "remembered by the window";
}

TEST(K5BoardSubmission, OnlyThisRoutesJobsInFlightBlock) {
    FakeTab ft(1);
    auto b = ft.t.board();
    b->setReference(ft.picture);
    const QUuid shot = ft.t.shots[0].id;
    // A minimax job running on the same shot does not block the member route.
    ft.t.addJob(boardJob(ft.t.projectID(), ft.canonical, shot, standard, 6, 100, u"minimax"_s,
                         u"running"_s));
    EXPECT_FALSE(b->submissionProblem(*b->selectedShot())) << "an official job does not block";
    // A member job in the unknown phase does block.
    ft.t.addJob(boardJob(ft.t.projectID(), ft.canonical, shot, standard, 6, 200, {}, u"unknown"_s));
    EXPECT_EQ(b->submissionProblem(*b->selectedShot()), inFlightText);
}

TEST(K5BoardJobActions, ARecheckRunsOnceAndRefetchesAMissingTake) {
    FakeTab ft(1);
    auto b = ft.t.board();
    const K5Job job = ft.runJob(0, QJsonArray{QJsonObject{{u"status"_s, u"succeeded"_s}}});
    const QString runPath = u"/v1/runs/"_s + *job.runID;
    const qsizetype polls = ft.requests(u"GET"_s, runPath);
    {
        Finished done(*b);
        b->recheck(job);
        // The second call while the first is running adds no request and no second finish.
        b->recheck(job); // a double click
        EXPECT_TRUE(b->busyShots().contains(job.shotID));
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(done.spy.count(), 1);
    }
    // One GET of the run for two calls.
    EXPECT_EQ(ft.requests(u"GET"_s, runPath), polls + 1) << "one request";
    EXPECT_EQ(b->notification(), u"已核对原任务状态。"_s);
    EXPECT_TRUE(b->busyShots().isEmpty());
    const K5Job ready = K5Ledger::loadJob(job.id).value();
    ASSERT_EQ(ready.phase, u"ready"_s);
    ASSERT_TRUE(ready.fileURL);
    const QString take = ready.fileURL->toLocalFile();
    // Removing the take file leaves a ready record whose file is gone.
    ASSERT_TRUE(QFile::remove(take));
    k5Wait(ft.t.jobs->reload());
    // The detail for the record now offers fetching again.
    const K5JobView::Detail d = K5JobView::detail(ready, false, true, K5JobView::fileState(take));
    EXPECT_TRUE(d.redownload);
    {
        Finished done(*b);
        // A recheck of a ready job with a missing file downloads the take again.
        b->recheck(ready);
        ASSERT_TRUE(done.wait());
    }
    EXPECT_FALSE(b->problem()) << b->problem().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo(take).isFile()) << "fetched again";
}

namespace {

// Like showsLabel, but returns the label; isVisibleTo checks visibility relative to root, so a
// hidden window still counts.
QLabel *visibleLabel(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text() == text)
            return label;
    return nullptr;
}

// Waits for the preview's decode of its current path.
bool settle(K5ReferencePreview &preview) {
    // Returns true at once when no decode is pending; otherwise waits up to a minute for the
    // settled signal.
    if (!preview.loading())
        return true;
    QSignalSpy spy(&preview, &K5ReferencePreview::settled);
    return spy.wait(60000);
}

} // namespace

// A fixture for the widget tests; the tests below build windows on it.
class K5BoardJobViews : public KitTest {};

TEST_F(K5BoardJobViews, ScreenOfTheJobsColumnAndCardsUpdatingInPlace) {
    CJKFont font;
    BoardTab t(2);
    const QString reference = t.f.dir.filePath(u"参考.jpg"_s);
    {
        // A 1280 x 720 picture with a sky gradient, dark ground and a round light, saved as JPEG
        // for the preview and the screenshot.
        QImage image(1280, 720, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient sky(0, 0, 0, 720);
        sky.setColorAt(0, QColor(20, 30, 70));
        sky.setColorAt(1, QColor(200, 90, 60));
        p.fillRect(image.rect(), sky);
        p.fillRect(QRect(0, 520, 1280, 200), QColor(30, 30, 36));
        p.setBrush(QColor(250, 210, 120));
        p.drawEllipse(QPoint(900, 300), 80, 80);
        p.end();
        ASSERT_TRUE(image.save(reference, "JPEG"));
    }
    const QString canonical = *K5BoardLookup::projectKey(t.path);
    const QUuid shot = t.shots[0].id;
    // The current time in the ledger's seconds, so the jobs' ages below are real.
    const double now = k5ReferenceSeconds(QDateTime::currentDateTimeUtc());
    // Created 4000 s ago, run from 3900 to 3700 s ago: 200 s, shown as 3 分 20 秒 once selected.
    K5Job ready = boardJob(t.projectID(), canonical, shot, fine, 8, now - 4000, {}, u"ready"_s);
    ready.startedAt = now - 3900;
    ready.finishedAt = now - 3700;
    ready.runID = u"run_ready0001"_s;
    // The file is never written, so the card first offers fetching it again.
    ready.fileURL = QUrl::fromLocalFile(t.f.dir.filePath(u"gone.mp4"_s)); // missing
    ready.draftVersionID = shot;
    t.addJob(ready);
    K5Job failed =
        boardJob(t.projectID(), canonical, shot, standard, 5, now - 3000, {}, u"failed"_s);
    failed.message = u"成员额度不足。"_s;
    t.addJob(failed);
    // Queue position 3 with a 65.2 s estimate, the queued case of the timing table.
    K5Job queued =
        boardJob(t.projectID(), canonical, shot, standard, 5, now - 200, {}, u"queued"_s);
    queued.queuePosition = 3;
    queued.estimatedSeconds = 65.2;
    queued.memberID = u"member:abc"_s;
    t.addJob(queued);
    // Started 75 s ago, so on screen the line reads 已执行 1 分 15 秒 or a little more.
    K5Job running = boardJob(t.projectID(), canonical, shot, fine, 6, now - 100, {}, u"running"_s);
    running.startedAt = now - 75;
    running.progress = 0.45;
    running.runID = u"run_8d41c2f09a7b44e1"_s;
    running.memberID = u"member:abc"_s;
    running.message = u"正在渲染第 2 段"_s;
    running.referenceURL = QUrl::fromLocalFile(reference);
    running.prompt = t.shots[0].prompt;
    running.draftVersionID = shot;
    t.addJob(running);
    // One record that cannot be read gives the ledger warning.
    const QString broken = K5Ledger::intentDirectory(QUuid::createUuid());
    QDir().mkpath(broken);
    QFile bad(broken + u"/job.json"_s);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{ not json");
    bad.close();
    k5Wait(t.jobs->reload());
    ASSERT_TRUE(t.jobs->ledgerWarning());

    // Tall enough to show the whole column in the screenshot.
    BoardWindow w(t, {1280, 1480});
    K5ShotBoard *view = w.view;
    w.board().setReference(reference);
    K5JobList *list = view->jobList();
    // Four cards for four good records; the broken one gives none.
    ASSERT_EQ(list->cards().size(), 4);
    // The running job, created last, heads the list.
    EXPECT_EQ(list->cards()[0]->job().id, running.id) << "newest first";
    EXPECT_EQ(list->heading()->text(), u"候选与任务 · 4"_s);
    EXPECT_TRUE(list->warningGroup()->isVisible());
    // The warning text shows only once its toggle is checked.
    list->warningToggle()->setChecked(true);
    EXPECT_TRUE(visibleLabel(list, *t.jobs->ledgerWarning()));
    EXPECT_FALSE(list->emptyLabel()->isVisible());

    // The newest is the shown take; only it has a detail.
    K5JobCard *card = list->card(running.id);
    ASSERT_TRUE(card->detail());
    EXPECT_FALSE(list->card(queued.id)->detail());
    // 75 s plus the time to open the window; the prefix holds from 1 分 10 秒 to 1 分 19 秒.
    EXPECT_TRUE(card->timingLabel()->text().startsWith(u"已执行 1 分 1"_s))
        << card->timingLabel()->text().toStdString();
    EXPECT_TRUE(card->cancelButton()->isVisible());
    EXPECT_TRUE(card->checkButton()->isVisible()) << "a message and a run id";
    EXPECT_EQ(card->checkButton()->text(), u"核对原任务"_s);
    // This tab has no member key set up, so the check is shown but disabled.
    EXPECT_FALSE(card->checkButton()->isEnabled()) << "not connected";
    EXPECT_TRUE(visibleLabel(card, u"生成稿 v1"_s));
    // Opening the parameters brings the reference line with the file name.
    QTest::mouseClick(card->parametersToggle(), Qt::LeftButton);
    EXPECT_TRUE(visibleLabel(card, u"参考：参考.jpg"_s));
    // The preview decodes off the main thread, so the screenshot waits until it has an image.
    ASSERT_TRUE(settle(*view->referencePreview()));
    ASSERT_TRUE(view->referencePreview()->image());
    QTest::qWait(30);
    ASSERT_TRUE(w.save(view->grab().toImage(), "k5-board-jobs.png"));

    // The other workflows are built only while open, and close with the route. A build
    // without the member service's address does not offer them (K5BoardNewcomerTest).
    K5RouteSection *section = view->routeSection();
    EXPECT_FALSE(section->workflowsContent());
    // Builds without a member service address skip this part.
    if (!K5BuildSettings::memberServiceMissing()) {
        QTest::mouseClick(section->workflowsToggle(), Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_TRUE(section->workflowsContent());
        EXPECT_TRUE(visibleLabel(section, u"登录 TRIVO 后可读取此成员可用的工作流。"_s));
    }
    // The route change is processed before the pane is looked up.
    w.board().setRoute(K5BoardRoute::official);
    // The official route shows the official pane for the shown shot.
    QCoreApplication::processEvents();
    auto *official = section->findChild<K5OfficialPane *>();
    ASSERT_TRUE(official && official->isVisibleTo(view));
    ASSERT_TRUE(official->state().shot());
    EXPECT_EQ(official->state().shot()->id, shot);
    // Back on this route the workflows are closed again and their content is gone.
    w.board().setRoute(K5BoardRoute::orlo);
    EXPECT_FALSE(w.board().showOrloWorkflows());
    EXPECT_FALSE(section->workflowsContent());
    // The official route listed none of these jobs: the cards are new ones.
    card = list->card(running.id);
    ASSERT_TRUE(card && card->detail());

    // The timing line ticks once a second.
    const QString before = card->timingLabel()->text();
    // Waits up to 20 s for the once-a-second tick to change the text.
    QTRY_VERIFY_WITH_TIMEOUT(card->timingLabel()->text() != before, 20000);

    // A click on another header shows that job instead.
    QTest::mouseClick(list->card(ready.id)->header(), Qt::LeftButton);
    QCoreApplication::processEvents(); // a detail made now shows after this turn
    EXPECT_EQ(w.board().takeSelection(), ready.id);
    // The previous card drops its detail; only the shown take keeps one.
    EXPECT_FALSE(card->detail());
    K5JobCard *readyCard = list->card(ready.id);
    ASSERT_TRUE(readyCard->detail());
    // Started 3900 s ago and finished 3700 s ago: 200 s, written 3 分 20 秒.
    EXPECT_EQ(readyCard->timingLabel()->text(), u"执行用时 3 分 20 秒"_s);
    EXPECT_TRUE(readyCard->redownloadButton()->isVisible()) << "the file is gone";
    EXPECT_TRUE(visibleLabel(readyCard, u"本地原片缺失，请将原文件恢复到收片目录后采用。"_s));
    EXPECT_FALSE(readyCard->takeActionsArea()->isVisible());

    // The store publishes one changed job: one card changes, the others are the same widgets.
    QList<K5JobCard *> cards = list->cards();
    K5Job moved = queued;
    moved.queuePosition = 1;
    t.addJob(moved);
    // Only the changed job's card is updated, and the list holds the same widgets.
    EXPECT_EQ(view->cardsChanged(), 1);
    EXPECT_EQ(list->cards(), cards);
    EXPECT_TRUE(visibleLabel(list->card(ready.id), u"执行用时 3 分 20 秒"_s));

    // Once the take is back on disk the card offers its take actions instead.
    QFile take(ready.fileURL->toLocalFile());
    ASSERT_TRUE(take.open(QIODevice::WriteOnly));
    take.write("take");
    take.close();
    ready.message = u"已收回"_s; // a change, so the store publishes the job again
    t.addJob(ready);
    // After the republish the card swaps the fetch button for take actions.
    EXPECT_FALSE(readyCard->redownloadButton()->isVisible());
    EXPECT_TRUE(readyCard->takeActionsArea()->isVisible());
    EXPECT_TRUE(readyCard->takeActionsArea()->findChild<K5CardTakeActions *>());
}

// A stopped take download and an official create never confirmed: each card says what the
// user can do, and the way out of the unconfirmed intent asks first.
TEST_F(K5BoardJobViews, AStoppedTakeAndAnUnconfirmedOfficialIntentAskTheUser) {
    CJKFont font;
    BoardTab t(1);
    const QString canonical = *K5BoardLookup::projectKey(t.path);
    const QUuid shot = t.shots[0].id;
    const double now = k5ReferenceSeconds(QDateTime::currentDateTimeUtc());
    // A member download stopped by a failed check, with progress at 1 and a message telling the
    // user what to do.
    K5Job stopped =
        boardJob(t.projectID(), canonical, shot, standard, 6, now - 900, {}, u"downloading"_s);
    stopped.runID = u"run_stopped0001"_s;
    stopped.memberID = u"member:abc"_s;
    stopped.progress = 1;
    stopped.downloadStopped = true;
    stopped.message = u"原片校验失败。已停止自动接收原片，核对后可从原任务补下载。"_s;
    t.addJob(stopped);
    // A minimax create in the unknown phase with a submission mark and the unconfirmed message, to
    // get the not-accepted mark.
    K5Job unconfirmed = boardJob(t.projectID(), canonical, shot, K5OfficialRequest::modelID, 6,
                                 now - 300, u"minimax"_s, u"unknown"_s);
    unconfirmed.providerSettings = QMap<QString, QString>{{u"request"_s, u"{}"_s}};
    unconfirmed.submittedAt = now - 290;
    unconfirmed.message = K5OfficialTransport::unconfirmedMessage;
    t.addJob(unconfirmed);

    BoardWindow w(t, {1180, 900});
    K5JobCard *card = w.view->jobList()->card(stopped.id);
    ASSERT_TRUE(card && card->detail());
    EXPECT_TRUE(visibleLabel(card, u"原片接收已停止"_s));
    EXPECT_TRUE(visibleLabel(card, *stopped.message));
    ASSERT_TRUE(card->checkButton()->isVisible());
    EXPECT_EQ(card->checkButton()->text(), u"从原任务补下载"_s);
    // The mark belongs to the unconfirmed official create only, not to this member job.
    EXPECT_FALSE(card->notAcceptedButton()->isVisible());
    QTest::qWait(30);
    ASSERT_TRUE(w.save(w.view->grab().toImage(), "k5-take-stopped.png"));

    // The minimax job's card is listed only on the official route.
    w.board().setRoute(K5BoardRoute::official);
    QCoreApplication::processEvents();
    card = w.view->jobList()->card(unconfirmed.id);
    ASSERT_TRUE(card && card->detail());
    // Without a task id, a check of the unconfirmed create is not offered.
    EXPECT_FALSE(card->checkButton()->isVisible()) << "a resume could ask nothing";
    ASSERT_TRUE(card->notAcceptedButton()->isVisible());
    ASSERT_TRUE(card->notAcceptedButton()->isEnabled());
    EXPECT_TRUE(visibleLabel(card, K5OfficialTransport::unconfirmedMessage));
    QTest::qWait(30);
    ASSERT_TRUE(w.save(w.view->grab().toImage(), "k5-official-unconfirmed.png"));

    // "暂不标记" leaves the intent as it is.
    QTest::mouseClick(card->notAcceptedButton(), Qt::LeftButton);
    auto *dialog = w.window.findChild<K5NotAcceptedDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(visibleLabel(dialog, K5NotAcceptedDialog::message(unconfirmed)));
    QTest::qWait(30);
    ASSERT_TRUE(w.save(dialog->grab().toImage(), "k5-not-accepted-dialog.png"));
    QTest::mouseClick(dialog->keepButton(), Qt::LeftButton);
    QTRY_VERIFY(!w.window.findChild<K5NotAcceptedDialog *>());
    // Keeping leaves the ledger record equal in every field.
    EXPECT_EQ(K5Ledger::loadJob(unconfirmed.id).value(), unconfirmed);

    // "标记为未受理" ends it, with the board's notice.
    QTest::mouseClick(card->notAcceptedButton(), Qt::LeftButton);
    dialog = w.window.findChild<K5NotAcceptedDialog *>();
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->markButton(), Qt::LeftButton);
    // The mark finishes asynchronously, so this waits up to 20 s for the notice.
    QTRY_VERIFY_WITH_TIMEOUT(w.board().notification() == K5OfficialTransport::notAcceptedNotice,
                             20000);
    const K5Job marked = K5Ledger::loadJob(unconfirmed.id).value();
    // The mark ends the intent as failed with the not-accepted message and drops any run id.
    EXPECT_EQ(marked.phase, u"failed"_s);
    EXPECT_EQ(marked.message, K5OfficialTransport::notAcceptedMessage);
    EXPECT_FALSE(marked.runID);
}

TEST_F(K5BoardJobViews, ConfirmSheetCancelDialogAndReturnNeverSubmits) {
    CJKFont font;
    FakeTab ft(1);
    BoardWindow w(ft.t, {1180, 760});
    K5ShotBoard *view = w.view;
    K5BoardModel &b = w.board();
    K5RouteSection *route = view->routeSection();
    // With no reference the submit button is disabled and the problem line asks for one.
    EXPECT_FALSE(route->submitButton()->isEnabled());
    EXPECT_EQ(route->problemLabel()->text(), u"请选择 PNG 或 JPEG 参考图。"_s);
    b.setReference(ft.picture);
    EXPECT_TRUE(route->submitButton()->isEnabled());
    EXPECT_EQ(route->referenceButton()->text(), u"更换参考图…"_s);
    EXPECT_EQ(route->referenceName()->text(), u"ref.png"_s);
    // One step up on the stepper gives 6 seconds.
    QTest::keyClick(route->secondsStepper(), Qt::Key_Up);
    EXPECT_EQ(b.options().seconds, 6);

    QTest::mouseClick(route->submitButton(), Qt::LeftButton);
    ASSERT_EQ(b.sheet(), BoardSheet::confirm);
    QDialog *sheet = w.sheet();
    ASSERT_TRUE(sheet);
    auto *confirm = sheet->findChild<K5ConfirmSheet *>();
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->confirmButton()->isEnabled());
    EXPECT_TRUE(visibleLabel(sheet, u"6 秒"_s));
    EXPECT_TRUE(visibleLabel(sheet, u"ref.png"_s));
    QTest::qWait(30);
    ASSERT_TRUE(w.save(sheet->grab().toImage(), "k5-confirm.png"));

    // Return, on the sheet and with the confirm button focused, never submits.
    const qsizetype before = ft.creates();
    // Return on the sheet, Return on the focused confirm button and Enter must all be ignored;
    // only a click confirms.
    QTest::keyClick(sheet, Qt::Key_Return);
    confirm->confirmButton()->setFocus();
    QTest::keyClick(confirm->confirmButton(), Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Enter);
    // The sheet stays open, no shot is busy and the fake saw no create.
    EXPECT_EQ(b.sheet(), BoardSheet::confirm);
    EXPECT_TRUE(b.busyShots().isEmpty());
    EXPECT_EQ(ft.creates(), before);

    Finished done(b);
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(b.sheet());
    // The route section shows the busy state and the in-flight text while the create is out.
    EXPECT_FALSE(route->submitButton()->isEnabled()) << "busy";
    EXPECT_EQ(route->problemLabel()->text(), inFlightText);
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(b.takeSelection());
    EXPECT_EQ(ft.creates(), before + 1);
    const QUuid made = *b.takeSelection();

    // An older take of the same shot, to make a dialog stale.
    K5Job older = boardJob(ft.t.projectID(), ft.canonical, ft.t.shots[0].id, standard, 5, 10, {},
                           u"failed"_s);
    ft.t.addJob(older);
    K5JobCard *card = view->jobList()->card(made);
    ASSERT_TRUE(card && card->detail());
    // The fake answers creates with a queued run for this member, so the card offers cancel.
    ASSERT_TRUE(card->cancelButton()->isVisible()) << "a queued job of this member";
    const QString cancelPath =
        u"/v1/runs/"_s + *K5Ledger::loadJob(made).value().runID + u"/cancel"_s;

    // "继续生成" sends nothing and clears the intent.
    QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(view->cancelDialog());
    EXPECT_TRUE(visibleLabel(view->cancelDialog(), K5CancelDialog::message(card->job())));
    // Keep generating sends nothing and clears the cancel intent.
    QTest::mouseClick(view->cancelDialog()->keepGenerating(), Qt::LeftButton);
    EXPECT_FALSE(b.cancelIntent());
    // A stale dialog: another take chosen meanwhile.
    QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(view->cancelDialog());
    // Choosing another take while the dialog is open makes its cancel a no-op.
    b.selectTake(older.id, older.shotID);
    QTest::mouseClick(view->cancelDialog()->cancelGeneration(), Qt::LeftButton);
    EXPECT_FALSE(b.cancelIntent());
    // Gives any stray request time to reach the fake before counting.
    QTest::qWait(50);
    EXPECT_EQ(ft.requests(u"POST"_s, cancelPath), 0);
    // No cancel request and no cancellation stage are recorded for the new take.
    EXPECT_TRUE(K5Ledger::loadJob(made).value().cancellationStage() == std::nullopt);

    // The real thing: the stage text takes the button's place.
    b.selectTake(made, older.shotID);
    card = view->jobList()->card(made);
    QTest::mouseClick(card->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(view->cancelDialog());
    {
        Finished cancelled(b);
        QTest::mouseClick(view->cancelDialog()->cancelGeneration(), Qt::LeftButton);
        ASSERT_TRUE(cancelled.wait());
    }
    EXPECT_FALSE(b.problem()) << b.problem().value_or(QString()).toStdString();
    const auto stage = K5Ledger::loadJob(made).value().cancellationStage();
    ASSERT_TRUE(stage);
    card = view->jobList()->card(made);
    // After a real cancel the card shows the stage text and hides the cancel button.
    EXPECT_TRUE(visibleLabel(card, K5JobView::stageText(*stage))) << stage->toStdString();
    EXPECT_FALSE(card->cancelButton()->isVisible());
}

TEST(K5ReferencePreview, ThumbnailsAndFailures) {
    ReferenceFiles files;
    QTemporaryDir dir;
    const QString big = dir.filePath(u"big.jpg"_s);
    QImage large(6000, 4000, QImage::Format_RGB32);
    large.fill(QColor(40, 90, 160));
    // Quality 50 only keeps the large file small; its 6000 x 4000 size is what matters.
    ASSERT_TRUE(large.save(big, "JPEG", 50));
    const QString small = dir.filePath(u"small.png"_s);
    QImage wide(640, 360, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    ASSERT_TRUE(wide.save(small, "PNG"));
    // A photo taken on its side: stored 60 x 40 with EXIF orientation 6.
    const QString side = dir.filePath(u"side.jpg"_s);
    {
        // Red fills the stored left third; the writer saves a rotate-90 orientation, so an upright
        // reading turns it.
        QImage stored(60, 40, QImage::Format_RGB32);
        stored.fill(Qt::white);
        QPainter(&stored).fillRect(0, 0, 20, 40, Qt::red); // red on the stored left
        QImageWriter writer(side, "jpeg");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(stored));
    }

    // The large picture is scaled down keeping its 3:2 shape, to 900 x 600.
    EXPECT_EQ(K5ReferencePreview::thumbnail(big)->size(), QSize(900, 600));
    // A picture already small enough keeps its size.
    EXPECT_EQ(K5ReferencePreview::thumbnail(small)->size(), QSize(640, 360)) << "never enlarged";
    const auto upright = K5ReferencePreview::thumbnail(side);
    ASSERT_TRUE(upright);
    // The orientation is applied, so 60 x 40 stored becomes 40 x 60 and the stored left band ends
    // up on top.
    EXPECT_EQ(upright->size(), QSize(40, 60));
    EXPECT_GT(upright->pixelColor(20, 5).red(), 200);
    EXPECT_LT(upright->pixelColor(20, 5).green(), 80) << "the stored left is now on top";

    K5ReferencePreview preview;
    preview.resize(400, 300);
    // A missing file, text bytes, a pipe and a folder each start a load and settle as failed.
    for (const QString &path : {files.deleted, files.text, files.fifo, files.folder}) {
        preview.setPath(path);
        EXPECT_TRUE(preview.loading());
        ASSERT_TRUE(settle(preview)) << path.toStdString();
        EXPECT_TRUE(preview.failed()) << path.toStdString();
    }
    const QImage failedPicture = preview.grab().toImage();
    // Counts light pixels in a band across the middle of the 400 x 300 widget, where the failure
    // line is drawn.
    int lit = 0;
    for (int y = 120; y < 180; ++y)
        for (int x = 0; x < failedPicture.width(); ++x)
            lit += qGray(failedPicture.pixel(x, y)) > 128;
    EXPECT_GT(lit, 20) << "the failure line is drawn in white";

    // A path change while a large file decodes shows only the new one.
    QSignalSpy settled(&preview, &K5ReferencePreview::settled);
    preview.setPath(big);
    // The second path replaces the first while the large file is still decoding.
    preview.setPath(small);
    ASSERT_TRUE(settle(preview));
    // Flushes the pool and delivers any queued result, so a late answer from the dropped decode
    // would be seen.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(preview.image());
    EXPECT_EQ(preview.image()->size(), QSize(640, 360));
    // Exactly one settle, for the small file.
    EXPECT_EQ(settled.count(), 1) << "the older decode was dropped";
}

TEST_F(K5BoardJobViews, ProjectImagesOfferThemselvesAsReferences) {
    // The member route's controls are offered only where the build names a member service.
    K5GatewayTesting::setEndpoint(QUrl(u"https://127.0.0.1:9"_s), {});
    const auto restore = qScopeGuard([] { K5GatewayTesting::setEndpoint({}, {}); });
    BoardTab t(1);
    BoardWindow w(t);
    K5RouteSection *section = w.view->routeSection();
    // The menu button stays hidden until the project has a usable image asset.
    EXPECT_FALSE(section->assetMenuButton()->isVisible()) << "no image asset yet";
    Project p = t.m->project();
    const auto asset = [](const QString &name, const QString &path, MediaKind kind) {
        MediaAsset a;
        a.name = name;
        a.path = path;
        a.kind = kind;
        return a;
    };
    // A video whose path contains .JPG is left out because of its kind.
    p.assets.append(asset(u"片场.mov"_s, u"/media/片场.JPG.mov"_s, MediaKind::video));
    // A WebP image is left out; only PNG and JPEG paths are offered.
    p.assets.append(asset(u"海报"_s, u"/media/poster.webp"_s, MediaKind::image));
    // An upper-case .JPG counts, and the ampersand in the name is doubled in the menu so Qt does
    // not read it as a shortcut marker.
    p.assets.append(asset(u"SHOT & 1"_s, u"/media/SHOT.JPG"_s, MediaKind::image));
    p.assets.append(asset(u"草图"_s, u"/media/sketch.png"_s, MediaKind::image));
    t.m->setProject(p);
    ASSERT_TRUE(section->assetMenuButton()->isVisible());
    QMenu *menu = section->assetMenuButton()->menu();
    // Emitting aboutToShow fills the menu without opening it on screen.
    emit menu->aboutToShow();
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{u"SHOT && 1"_s, u"草图"_s})) << "project order, escaped";
    // The second entry is the sketch, and choosing it sets the reference and the route section's
    // texts.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(w.board().options().reference, u"/media/sketch.png"_s);
    EXPECT_EQ(section->referenceButton()->text(), u"更换参考图…"_s);
    EXPECT_EQ(section->referenceName()->text(), u"sketch.png"_s);
}
