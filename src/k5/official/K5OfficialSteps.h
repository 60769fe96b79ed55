// The life of one official job in the ledger: the paid submission that registers an intent
// and sends its create call at most once (`submitOfficial`), the step function every later
// look at the job runs (`advance`: query with back-off, recovery of an interrupted submission,
// the submission step), and the hook through which the job store reaches it. Everything runs
// on the main thread; file work goes to a worker or the store's ledger worker and is awaited.
//
// At most once: "submitting" is saved before the create call is sent, and a job found without
// a task id in "submitting" or "unknown" is never sent again. Two windows or processes are
// kept apart by the intent lock and, while a job is registered, the shot lock
// ("official-shot-locks/<SHOT>" under the ledger root); neither is ever waited for.
#pragma once

#include "k5/K5Error.h"
#include "k5/jobs/K5Job.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialRequest.h"
#include "k5/official/K5OfficialSchedule.h"
#include "k5/reference/K5ReferenceCancel.h"

#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class K5Jobs;

// What one step reaches the world through.
struct K5OfficialContext {
    K5OfficialAPI api;
    // Decides the due test, the back-off times and the acceptance time; the expiry of upload
    // receipts and the time of a refusal always come from the system clock.
    K5OfficialClock clock = K5OfficialSchedule::systemNow;
    // Writes a job to the ledger.
    std::function<QCoro::Task<K5Result<K5Done>>(K5Job)> save;
    // The caller's: a paid submission stops on it ("操作已取消。") before its create call is
    // sent; once sent, its outcome is recorded and answered as for any other caller.
    K5ReferenceCancelPtr cancel;

    // The given API and clock, saving through the store's ledger worker.
    static K5OfficialContext of(K5OfficialAPI api, K5Jobs &store);
};

// One paid submission as confirmed.
struct K5OfficialSubmission {
    QUuid project;
    QUrl wick;
    QUuid shot;
    QString prompt;
    K5OfficialRequest request;
    QUuid intent;
};

namespace K5OfficialTransport {

inline const QString unconfirmedMessage =
    QStringLiteral("官方受理结果未确认。请核对官方控制台；此意图不会自动重投。");
inline const QString recoveredMessage =
    QStringLiteral("官方受理结果未确认。请核对官方控制台的任务与账单；此意图不会再次提交。");
// A user who checked the provider's console found no task for an unconfirmed intent.
inline const QString notAcceptedMessage =
    QStringLiteral("已按官方控制台的核对标记为未受理；此意图不会再次提交。");
inline const QString notAcceptedNotice =
    QStringLiteral("已标记为未受理。同一镜头和设置可以重新核对用量并付费提交。");
// A resumed intent whose create call was never confirmed: nothing can be asked or sent.
inline const QString nothingSentOnResume =
    QStringLiteral("未发送任何请求：此官方意图没有任务编号，无法向官方查询受理结果，也不会再次"
                   "提交。请核对官方控制台；确认未受理后，可在任务卡上将其标记为未受理。");
// A paid submission whose caller cancelled before the create call was sent.
inline const QString cancelledMessage = QStringLiteral("操作已取消。");
// The upload receipts of a submission step are reused this long.
inline constexpr double receiptReuseSeconds = 518400;

// The "request" entry of a job's settings read back; the decoder's own words when it fails.
K5OfficialResult<K5OfficialRequest> decodedRequest(const QString &text);

// The error's text with "。官方任务编号：" and the task id after it: what a person needs when
// a paid task was accepted but its record could not be written.
K5OfficialError withTaskID(const K5OfficialError &error, const QString &taskID);

// provider "minimax", the official model, and a "request" entry in the settings.
bool isOfficialJob(const K5Job &job);
// The selection an automatic pass makes before it takes a lock: an official job that is not
// terminal, has a task id or stands in "submitting", and whose schedule is due at `now`.
// A waiting or paused job costs no lock and no request.
bool offeredToPolling(const K5Job &job, double now);

// An official job whose create call may or may not have been accepted: no task id, "unknown".
bool isUnconfirmed(const K5Job &job);
// The job a paid submission of the same shot and request would answer instead of paying
// again: the newest that is not terminal (`jobs` newest first, `canonical` the document).
std::optional<K5Job> standingJob(const QList<K5Job> &jobs, const K5OfficialSubmission &submission,
                                 const QUrl &canonical);
// Why a confirmation sent nothing because `earlier` stands for the same shot and request.
QString standingReason(const K5Job &earlier);

// Marks an unconfirmed intent as not accepted once the user has checked the provider's console:
// "failed" with `notAcceptedMessage`, under its lock. It is never sent again, and a new paid
// submission for the shot is no longer answered by it.
QCoro::Task<K5OfficialResult<K5Done>> markNotAccepted(K5Jobs *store, QUuid intent);

// One step of an official job (changed in place; the caller saves it after a normal return):
// the entry checks, then the query branch (a task id), the recovery branch ("submitting" or
// "unknown" without one) or, with `manual`, the submission step of a "preparing" job.
QCoro::Task<K5OfficialResult<K5Done>> advance(K5Job *job, bool manual, K5OfficialContext context);

// Queries the job's task and brings the job up to date; a finished task is saved as
// "downloading", its original received as "original.mp4" in the job's media folder, and the
// job left "ready" (unsaved).
QCoro::Task<K5OfficialResult<K5Done>> query(K5Job *job, QString taskID, K5OfficialRequest request,
                                            K5OfficialAPI api, K5OfficialContext context);

// The paid submission: answers the intent of the job that stands for this request (this one,
// or an earlier one still in flight for the same shot and request).
QCoro::Task<K5OfficialResult<QUuid>> submitOfficial(K5Jobs *store, K5OfficialSubmission submission,
                                                    K5OfficialContext context);

// The shot's registration lock, without waiting: "镜头正在另一窗口登记，请稍后查看原任务。"
// when held elsewhere. Synchronous.
K5OfficialResult<K5Ledger::IntentLock> lockShot(const QUuid &shot);
// Refuses ("存在无法核对的历史任务，请先检查账本再付费提交。") when an unreadable record could
// be a job for this official shot.
K5OfficialResult<K5Done> guardLedgerIssues(const QList<K5Ledger::Issue> &issues,
                                           const QUuid &project, const QUrl &wick,
                                           const QUuid &shot);
// Copies every input into the intent's folder as "reference-<i>.<ext>", each checked against
// its confirmed digest. Blocking: `archiveInputs` runs it on a worker.
K5OfficialResult<K5Done> archiveInputsNow(const K5OfficialRequest &request, const QUuid &intent);
QCoro::Task<K5OfficialResult<K5Done>> archiveInputs(K5OfficialRequest request, QUuid intent);

// Sets `K5Jobs::officialHandler` to `advance` over `K5OfficialAPI::shared()` and the shared
// store. Called once at start.
void installHook();

} // namespace K5OfficialTransport
