/*
 * Turns a job, a shot and reference files into the board's texts and control states. Most
 * functions read only their arguments. `referenceUsable`, `referenceProblem` and `fileState` stat
 * the file system, and `referenceProblem` also opens and probes the image. `referenceProblem`
 * keeps its decode verdicts in a process-wide table under a mutex, keyed by path plus file
 * identity, so a file changed in place is probed again. `detail` takes the file's state from the
 * caller, who gets it from `fileState`.
 */
#include "k5/board/K5JobView.h"

#include "model/K5ShotProject.h"

#include "platform/RegularFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMutex>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Guards `decodesByFile`; as a function-local static it is built on first use, which C++ makes
// thread-safe.
QMutex &referenceDecodesLock() {
    static QMutex lock;
    return lock;
}

// Whether a reference file decodes, by its path and identity (device, inode, size, time).
QHash<QString, bool> &decodesByFile() {
    // Holds at most 65 entries: `referenceProblem` clears it whole once it passes 64, then
    // inserts.
    static QHash<QString, bool> decodes;
    return decodes;
}

} // namespace

namespace K5JobView {

QString durationText(double seconds) {
    // 2^63: the first value a signed 64-bit count cannot hold.
    constexpr double limit = 9223372036854775808.0;
    // NaN fails every comparison, so it is tested by name; the upper bound keeps the cast to
    // qint64 defined.
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0 || seconds >= limit)
        return u"未知"_s;
    // Fractions are dropped, not rounded: 59.9 gives "59 秒", and 65.2 gives s = 65, shown as "1 分
    // 5 秒".
    const auto s = qint64(std::trunc(seconds));
    // Minutes are not rolled into hours: 3725 gives "62 分 5 秒".
    if (s > 59)
        return QString::number(s / 60) + u" 分 "_s + QString::number(s % 60) + u" 秒"_s;
    return QString::number(s) + u" 秒"_s;
}

Timing runTiming(const K5Job &job, double now) {
    // Neither the place nor the wait is counted from `now`, so the line is not live.
    if (job.phase == u"queued"_s) {
        const QString place = job.queuePosition
                                  ? u"第 "_s + QString::number(*job.queuePosition) + u" 位"_s
                                  : u"位置未知"_s;
        const QString wait = job.estimatedSeconds ? durationText(*job.estimatedSeconds) : u"未知"_s;
        return {u"排队"_s + place + u" · 预计等待 "_s + wait, false};
    }
    if (job.phase == u"submitting"_s && !job.runID) {
        // The create call may take its whole time limit: the wait is counted from its start.
        const double since = job.submittedAt.value_or(job.createdAt);
        // Clamped at zero, so a `now` behind the start shows "0 秒" instead of "未知".
        return {u"提交用时 "_s + durationText(std::max(0.0, now - since)), true};
    }
    // Phases past the start of execution; any other phase without a start time shows no line at
    // all.
    const bool ran =
        job.phase == u"running"_s || job.phase == u"ready"_s || job.phase == u"downloading"_s;
    if (!job.startedAt) {
        if (!ran)
            return {std::nullopt, false};
        // Finished before any look saw it start: what is known is submission to completion.
        const double submitted = job.officialQuerySchedule && job.officialQuerySchedule->receiptTime
                                     ? *job.officialQuerySchedule->receiptTime
                                     : job.createdAt;
        // Only a ready job whose finish is not before submission gets the span: submitted 1000,
        // finished 1095 gives "提交至完成 1 分 35 秒".
        if (job.finishedAt && job.phase == u"ready"_s && *job.finishedAt >= submitted)
            return {u"提交至完成 "_s + durationText(*job.finishedAt - submitted), false};
        return {u"执行用时未知"_s, false};
    }
    if (!job.finishedAt) {
        // Only a running job ticks from its start; other phases have no end to measure to.
        if (job.phase == u"running"_s)
            return {u"已执行 "_s + durationText(now - *job.startedAt), true};
        return {u"执行用时未知"_s, false};
    }
    // A finish before the start gives a negative span, which `durationText` writes as "未知".
    return {u"执行用时 "_s + durationText(*job.finishedAt - *job.startedAt), false};
}

QString draftStatus(const K5Job &job, const K5Shot &shot) {
    if (!job.draftVersionID)
        return u"生成稿版本未知"_s;
    // Matches the job's version id against the shot's current history; a version no longer listed
    // gives the last text.
    for (const K5DraftVersion &version : shot.draftVersions())
        if (version.id == *job.draftVersionID)
            return u"生成稿 v"_s + QString::number(version.number);
    return u"生成稿未在当前历史中"_s;
}

QString createdText(double createdAt, const QLocale &locale) {
    const QDateTime when = k5DateFromReferenceSeconds(createdAt).toLocalTime();
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Short time formats may omit seconds: "HH:mm" becomes "HH:mm:ss". A format already holding
    // "ss" is kept, and one without "mm" gets no seconds.
    if (!time.contains(u"ss"_s))
        time.replace(u"mm"_s, u"mm:ss"_s);
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), time);
}

bool referenceUsable(const QString &path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    // The case-insensitive extension test runs before any system call.
    if (extension != u"png"_s && extension != u"jpg"_s && extension != u"jpeg"_s)
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // `stat` follows symbolic links, so a link to a regular file passes; directories, FIFOs and
    // devices fail.
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // `access` checks with the process's real user and group.
    return ::access(name.constData(), R_OK) == 0;
}

std::optional<QString> referenceProblem(const QString &path) {
    const QString unreadable = u"参考图不可读取，请重新定位。"_s;
    if (!referenceUsable(path))
        return unreadable;
    QFile file(path);
    // Opening can still fail after the path checks, and then gives the same text.
    if (!RegularFile::open(file))
        return unreadable;
    struct stat info {};
    // `fstat` on the open handle describes the file actually opened, not whatever the path names
    // later.
    if (::fstat(file.handle(), &info) != 0)
        return unreadable;
    // The verdict is kept per file identity: the board asks at every change of its state.
    const QString identity = path + u'\n' + QString::number(qint64(info.st_dev)) + u':' +
                             QString::number(qint64(info.st_ino)) + u':' +
                             QString::number(qint64(info.st_size)) + u':' +
                             QString::number(qint64(info.st_mtim.tv_sec)) + u'.' +
                             QString::number(qint64(info.st_mtim.tv_nsec));
    QMutex &lock = referenceDecodesLock();
    {
        const QMutexLocker locked(&lock);
        // A cached true gives no problem; a cached false gives the encoding text without reading
        // the file.
        if (const auto known = decodesByFile().constFind(identity); known != decodesByFile().cend())
            return *known ? std::nullopt : std::optional<QString>(u"图片编码或像素信息无效。"_s);
    }
    // As the official route checks a still: the content's encoding must be the one the name
    // says, and it must give a picture size.
    QImageReader reader(&file);
    // The content decides the format, so a JPEG named .png reports "jpeg" and fails the comparison
    // below.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QString extension = QFileInfo(path).suffix().toLower();
    // Only png, jpg and jpeg get this far; jpg and jpeg both expect Qt's "jpeg" name.
    const QByteArray named = extension == u"png"_s ? QByteArray("png") : QByteArray("jpeg");
    const QSize size = reader.size();
    const bool decodes =
        reader.format().toLower() == named && reader.canRead() && size.isValid() && !size.isEmpty();
    {
        // The lock is released during the probe, so two threads may probe one file; both insert
        // the same verdict for the same identity.
        const QMutexLocker locked(&lock);
        // Cleared whole rather than evicting one entry; the only cost is probing again.
        if (decodesByFile().size() > 64)
            decodesByFile().clear();
        decodesByFile().insert(identity, decodes);
    }
    if (!decodes)
        return u"图片编码或像素信息无效。"_s;
    return std::nullopt;
}

std::optional<QString> submissionProblem(const SubmissionContext &context) {
    // Checks run in a fixed order and the first failure is returned, so the reference is probed
    // only after the project, connection, prompt and choice pass.
    if (!context.documentKey || !context.projectID)
        return u"先保存并启用此工程，再提交镜头。"_s;
    if (!context.connected)
        return u"需先登录 TRIVO 或配置个人 API Key。"_s;
    if (context.prompt.trimmed().isEmpty())
        return u"先填写镜头提示词。"_s;
    if (!context.reference)
        return u"请选择 PNG 或 JPEG 参考图。"_s;
    if (const std::optional<QString> problem = referenceProblem(*context.reference))
        return problem;
    // Phases that block a new submission; any phase not listed, such as ready, does not.
    static const QStringList inFlight{u"preparing"_s, u"submitting"_s, u"unknown"_s,
                                      u"queued"_s,    u"running"_s,    u"downloading"_s};
    const bool busy =
        context.busy || std::any_of(context.shotJobs.cbegin(), context.shotJobs.cend(),
                                    [](const K5Job &job) { return inFlight.contains(job.phase); });
    if (busy)
        return u"此镜头已有在途任务，请等待或核对原任务。"_s;
    return std::nullopt;
}

QList<std::pair<QString, QString>> confirmSummary(const K5Shot &shot, const ShotOptions &options,
                                                  const Project &project) {
    // Falls back to 1 when the current version id matches no version in the history.
    qint64 number = 1;
    for (const K5DraftVersion &version : shot.draftVersions())
        if (version.id == shot.currentVersionID()) {
            number = version.number;
            break;
        }
    return {
        {u"镜头稿"_s, shot.title + u" · v"_s + QString::number(number)},
        {u"参考图"_s, options.reference ? QFileInfo(*options.reference).fileName() : u"未选择"_s},
        {u"配方"_s, options.fine ? u"电影感精细 2MP"_s : u"电影感标准"_s},
        {u"请求生成"_s, QString::number(options.seconds) + u" 秒"_s},
        {u"时间线"_s, cutInSummary(shot, project)},
    };
}

QStringList requestSummary(const K5Job &job, const K5Shot &shot, const Project &project) {
    QStringList lines{u"请求生成 "_s + QString::number(job.duration) + u" 秒 · "_s +
                      cutInSummary(shot, project)};
    // The reference line is omitted when the job records no reference.
    if (job.referenceURL)
        lines.append(u"参考："_s + job.referenceURL->fileName());
    lines.append(job.prompt);
    return lines;
}

QString emptyListText(const std::optional<QString> &ledgerWarning) {
    // An empty warning string still counts as a warning here, while `showsLedgerWarning` hides the
    // group for it.
    return ledgerWarning ? u"此镜头暂未读到有效任务记录。"_s : u"此后端暂无该镜头的任务。"_s;
}

bool showsLedgerWarning(const std::optional<QString> &ledgerWarning) {
    return ledgerWarning && !ledgerWarning->isEmpty();
}

QString stageText(const QString &stage) {
    static const QHash<QString, QString> texts{
        {u"requested_locally"_s, u"本机已记录取消，等待核对"_s},
        {u"accepted"_s, u"TRIVO 已受理取消，等待最终结果"_s},
        {u"cancelled"_s, u"TRIVO 已确认取消"_s},
        {u"stopped_before_submission"_s, u"本机已停止投递"_s},
        {u"finished"_s, u"原任务已结束，保留实际结果"_s}};
    // An unknown stage name is shown as it stands.
    return texts.value(stage, stage);
}

Detail detail(const K5Job &job, bool busy, bool connected, FileState file) {
    Detail d;
    // Only non-official jobs get a cancellation stage or a cancel button.
    const bool official = job.provider == u"minimax"_s;
    if (!official) {
        if (const auto stage = job.cancellationStage())
            d.stageText = stageText(*stage);
        else
            d.cancelButton =
                !job.isTerminal() && job.phase != u"downloading"_s && job.memberID.has_value();
    }
    if (job.phase == u"running"_s)
        d.progress = std::isnan(job.progress) ? 0.0 : std::clamp(job.progress, 0.0, 1.0);
    // A check can run when the shot is idle and either the job is official or a connection exists.
    const bool checkable = !busy && (official || connected);
    const bool wantsCheck = job.cancellationNeedsCheck == true || (job.message && job.runID) ||
                            job.phase == u"preparing"_s || job.phase == u"unknown"_s;
    const bool unconfirmedOfficial =
        official && !job.runID && !job.isTerminal() && job.phase == u"unknown"_s;
    // An official job left unknown without a run id gets the mark control instead of a check.
    if (unconfirmedOfficial) {
        d.markNotAccepted = true;
        d.markEnabled = !busy;
    } else if (!job.isTerminal() && wantsCheck) {
        // Label priority: a local cancellation, then a stopped download, then no run id, then a
        // plain check of the run.
        d.checkLabel = job.localCancellation == true ? u"核对取消进度"_s
                       : job.downloadStopped == true ? u"从原任务补下载"_s
                       : !job.runID                  ? u"按原意图恢复"_s
                                                     : u"核对原任务"_s;
        d.checkEnabled = checkable;
    }
    if (job.phase == u"ready"_s && job.fileURL) {
        if (file.readable) {
            d.takeActions = true;
        } else {
            d.missingFile = true;
            // Re-download is offered only when the file is absent and the run is known; a present
            // but unreadable file gets no re-download.
            d.redownload = job.runID.has_value() && !file.exists;
            // Keeps the enabled state of a check already labelled; otherwise it follows
            // `checkable`.
            d.checkEnabled = d.checkLabel ? d.checkEnabled : checkable;
        }
    }
    return d;
}

FileState fileState(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // A failed `stat` reports neither existing nor readable.
    if (::stat(name.constData(), &info) != 0)
        return {};
    // Anything `stat` sees exists, but it reads only as a regular file the process may read.
    return {true, S_ISREG(info.st_mode) && ::access(name.constData(), R_OK) == 0};
}

} // namespace K5JobView
