// What the candidates column derives from a shot, its options and its jobs: the reasons a
// quick submission cannot start, the confirmation's summary, and for one job card its header
// lines, run timing, cancellation row, progress, check and missing-file controls, and the
// submitted parameters. Pure functions over values (file checks excepted); any thread.
#pragma once

#include "k5/board/K5Board.h"
#include "k5/jobs/K5Job.h"
#include "model/K5Shot.h"
#include "model/Project.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace K5JobView {

// Lengths of time as the board writes them: "59 秒", "1 分 5 秒"; "未知" for a negative, NaN,
// infinite or too large value.
QString durationText(double seconds);

// The one timing line of a job at `now` (seconds since 2001); `live` while it must tick.
struct Timing {
    std::optional<QString> text;
    bool live = false;
};
Timing runTiming(const K5Job &job, double now);

// The header's second line: the draft the job was made from.
QString draftStatus(const K5Job &job, const K5Shot &shot);
// The header's third line: abbreviated date and time with seconds in `locale`.
QString createdText(double createdAt, const QLocale &locale = QLocale());

// A reference counts when its extension is png, jpg or jpeg (any case) and its path is a
// regular file this process may read, by stat: never opened, so a FIFO costs nothing.
bool referenceUsable(const QString &path);
// Why a reference cannot be sent: unreadable ("参考图不可读取，请重新定位。"), or its content is
// not the PNG or JPEG picture its name says ("图片编码或像素信息无效。"); none when it can.
std::optional<QString> referenceProblem(const QString &path);

// Everything `submissionProblem` reads, gathered by the board.
struct SubmissionContext {
    std::optional<QString> documentKey;
    std::optional<QUuid> projectID;
    bool connected = false;
    QString prompt;
    std::optional<QString> reference;
    bool busy = false;
    QList<K5Job> shotJobs; // the shot's jobs on the route
};
// The first reason a quick ORLO submission cannot start, or none.
std::optional<QString> submissionProblem(const SubmissionContext &context);

// The confirm sheet's five rows, label and value.
QList<std::pair<QString, QString>> confirmSummary(const K5Shot &shot, const ShotOptions &options,
                                                  const Project &project);

// The submitted parameters: length and cut-in line, the reference's name when there is one,
// the prompt.
QStringList requestSummary(const K5Job &job, const K5Shot &shot, const Project &project);

// The text for an empty job list, and whether the ledger warning group shows.
QString emptyListText(const std::optional<QString> &ledgerWarning);
bool showsLedgerWarning(const std::optional<QString> &ledgerWarning);

// The detail rows of a selected card.
struct Detail {
    std::optional<QString> stageText; // a cancellation under way
    bool cancelButton = false;        // "取消此生成…"
    std::optional<double> progress;   // 0...1 while running
    std::optional<QString> checkLabel;
    bool checkEnabled = false;
    // A ready job with a file path: readable, or what to offer instead.
    bool takeActions = false;
    bool missingFile = false;
    bool redownload = false; // "从原任务补下载", enabled as the check
    // An official create call never confirmed: "标记为未受理…" in place of the check, which
    // could ask nothing; enabled while the shot is not busy.
    bool markNotAccepted = false;
    bool markEnabled = false;
};
// `fileState`: whether the ready take's file exists and whether it reads (checked by the
// caller, so tables need no files).
struct FileState {
    bool exists = false;
    bool readable = false;
};
Detail detail(const K5Job &job, bool busy, bool connected, FileState file);
FileState fileState(const QString &path);

QString stageText(const QString &stage);

} // namespace K5JobView
