// Carrying jobs on after their submission: the polling passes (one pass, then a single-shot
// timer 4 s after it ended), the cancellation (recorded first, then applied by whoever holds
// the intent's lock) and the re-download of a missing take from its run. The pass reads the
// credential once and hands it to every step; a job another holder works on is skipped.
#include "k5/K5Jobs.h"

#include "k5/jobs/K5JobJson.h"
#include "k5/official/K5OfficialSteps.h"
#include "k5/orlo/K5OrloWork.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only the exact provider "minimax" is official. An absent provider compares unequal, so it counts
// as a member job.
bool pollingIsOfficial(const K5Job &job) { return job.provider == u"minimax"_s; }

// Whether the pass visits a listed job (the connection aside).
bool pollingWants(const K5Job &job, double now) {
    // The tests run in order. A terminal job is never visited. A job without a run id is visited
    // only while "submitting" or under local cancellation. A local cancellation awaiting a manual
    // check is left alone, as is a stopped download until the user asks. An official job waits
    // while its schedule is paused or its retryAt lies after `now`. The listed copy may be stale,
    // so `pollJob` reloads under the lock before acting.
    if (job.isTerminal())
        return false;
    const bool cancelling = job.localCancellation.value_or(false);
    if (!job.runID && job.phase != u"submitting"_s && !cancelling)
        return false;
    if (cancelling && job.cancellationNeedsCheck.value_or(false))
        return false;
    if (job.downloadStopped.value_or(false))
        return false;
    if (pollingIsOfficial(job) && job.officialQuerySchedule) {
        if (job.officialQuerySchedule->paused)
            return false;
        if (job.officialQuerySchedule->retryAt && *job.officialQuerySchedule->retryAt > now)
            return false;
    }
    return true;
}

} // namespace

void K5Jobs::startPolling() {
    if (m_polling)
        return;
    // The flag is set before the first pass starts, so a later call starts no second chain of
    // passes.
    m_polling = true;
    QCoro::Task<> first = pollPass();
}

QCoro::Task<> K5Jobs::pollPass() {
    // Each pass re-checks `self` after every await because the object can be destroyed while the
    // pass is suspended.
    QPointer<K5Jobs> self(this);
    QCoro::Task<> pass = pollOnce();
    co_await std::move(pass);
    if (!self)
        co_return;
    emit pollPassFinished();
    // The pause counts from the end of a pass, so passes never overlap.
    m_pollTimer = MainLoop::shared().after(4.0, [self] {
        if (self) {
            self->m_pollTimer = 0;
            QCoro::Task<> next = self->pollPass();
        }
    });
}

QCoro::Task<> K5Jobs::pollOnce() {
    QPointer<K5Jobs> self(this);
    QCoro::Task<> reloading = reload();
    co_await std::move(reloading);
    if (!self)
        co_return;
    // The list is copied because the awaits below can reload and replace `m_jobs` mid-loop.
    const QList<K5Job> listed = m_jobs;
    // `now` is taken once per pass, so every retryAt in this pass is compared against the same
    // instant.
    const double now = k5ReferenceSeconds(MainLoop::shared().now());
    K5Credentials::Reading reading;
    bool readCredential = false;
    for (const K5Job &job : listed) {
        if (!pollingWants(job, now))
            continue;
        if (!pollingIsOfficial(job)) {
            // One credential read per pass, made only when a member job is waiting; it also
            // tells whether a credential saved elsewhere (the command line) is now available.
            if (!readCredential) {
                readCredential = true;
                const bool available = reading.current().ok();
                if (available != m_connected) {
                    m_connected = available;
                    emit connectedChanged(m_connected);
                }
            }
            // Member jobs are skipped while no credential is available. Official jobs are visited
            // regardless.
            if (!m_connected)
                continue;
        }
        // Jobs are awaited one at a time, so within a pass only one job is worked on at any
        // moment.
        QCoro::Task<> visiting = pollJob(job, &reading);
        co_await std::move(visiting);
        if (!self)
            co_return;
    }
}

QCoro::Task<> K5Jobs::pollJob(K5Job listed, K5Credentials::Reading *reading) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<Locked>> locking = lockAndLoad(listed.id);
    K5Result<Locked> locked = co_await std::move(locking);
    // When locking fails or another holder has the lock, the job is skipped silently and nothing
    // is recorded against it.
    if (!locked || !locked.value().lock.held())
        co_return;
    K5Result<K5Done> outcome = K5Done{};
    // A job that fails to load under the lock becomes the outcome, which `noteFailure` then
    // records.
    if (!locked.value().job) {
        outcome = locked.value().job.error();
    } else {
        K5Job job = locked.value().job.value();
        if (pollingIsOfficial(job)) {
            // The pre-call copy makes an unchanged result write nothing. Only a job that differs
            // after `continueOfficial` is saved.
            const K5Job kept = job;
            QCoro::Task<K5Result<K5Job>> handing = continueOfficial(job, false);
            K5Result<K5Job> handled = co_await std::move(handing);
            if (!self)
                co_return;
            if (!handled) {
                outcome = handled.error();
            } else if (!(handled.value() == kept)) {
                QCoro::Task<K5Result<K5Done>> saving = saveAndReload(handled.value());
                outcome = co_await std::move(saving);
            }
        } else if (job.localCancellation.value_or(false) && !job.isTerminal()) {
            // A local cancellation already awaiting a manual check is left as loaded. The reloaded
            // job can differ from the listed one that `pollingWants` passed.
            if (!job.cancellationNeedsCheck.value_or(false)) {
                QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(&job, reading);
                outcome = co_await std::move(applying);
            }
        } else if (job.phase == u"submitting"_s && !job.runID) {
            // The submission's reply was never recorded, so the job is marked unknown instead of
            // being submitted again here. Recovery is left to the user.
            job.phase = u"unknown"_s;
            job.message = u"生成响应未确认。请按原意图恢复。"_s;
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
            outcome = co_await std::move(saving);
        } else if (job.runID && !job.isTerminal()) {
            // Retake is false, so a routine pass never fetches a stopped take again.
            QCoro::Task<K5Result<K5Done>> refreshing = refreshWith(&job, reading, false);
            outcome = co_await std::move(refreshing);
        }
    }
    if (!self)
        co_return;
    if (!outcome) {
        // The failure is recorded while this pass still holds the intent's lock.
        QCoro::Task<> noting = noteFailure(listed.id, outcome.error());
        co_await std::move(noting);
    }
    locked.value().lock.unlock();
}

QCoro::Task<> K5Jobs::noteFailure(QUuid intent, K5Error error) {
    QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
    // The comparison is with the stored message, so the same error in every 4-second pass never
    // rewrites job.json. A failed load drops the note silently.
    K5Result<K5Job> loaded = co_await std::move(loading);
    // The same failure again writes nothing.
    if (!loaded || loaded.value().message == error.message())
        co_return;
    K5Job job = loaded.value();
    QCoro::Task<K5Result<K5Done>> recording = recordFailure(&job, error);
    co_await std::move(recording);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::refreshWith(K5Job *job, K5Credentials::Reading *reading,
                                                  bool retake) {
    // The credential comes from the pass's shared `Reading`. If it cannot be read, the job is left
    // untouched and the error is returned.
    K5Result<QString> credential = reading->current();
    if (!credential)
        co_return credential.error();
    QCoro::Task<K5Result<K5Done>> refreshing =
        refreshRun(job, std::nullopt, credential.value(), retake);
    co_return co_await std::move(refreshing);
}

// The steps run in order. The job is loaded. A non-member provider is refused. A terminal job
// returns done. The signed-in member must match `memberID`, and a second credential read must
// equal the one `member` used, so a switch in between is caught. The intent is then recorded on
// the ledger before any attempt to apply it.
QCoro::Task<K5Result<K5Done>> K5Jobs::cancel(QUuid intent) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!loaded)
        co_return loaded.error();
    const K5Job job = loaded.value();
    // An absent provider passes as a member job, while any named provider other than "trivo" is
    // refused.
    if (job.provider && *job.provider != u"trivo"_s)
        co_return K5Problem{u"该提供方没有可用的远端取消操作。"_s};
    if (job.isTerminal())
        co_return K5Done{};
    K5Credentials::Reading reading;
    QCoro::Task<K5Result<Member>> signing = member(&reading);
    K5Result<Member> who = co_await std::move(signing);
    if (!who)
        co_return who.error();
    const K5Problem other{u"请使用投递时的成员身份取消。"_s};
    if (!job.memberID || *job.memberID != who.value().id)
        co_return other;
    K5Result<QString> again = reading.again();
    if (!again)
        co_return again.error();
    if (again.value() != who.value().credential)
        co_return other;
    // Under the dispatch lock on the ledger worker, like the submission's check and mark.
    std::function<K5Result<K5Done>()> record = [job, id = who.value().id] {
        return K5Ledger::recordCancelIntent(job, id);
    };
    QCoro::Task<K5Result<K5Done>> recording = onLedger(std::move(record));
    K5Result<K5Done> recorded = co_await std::move(recording);
    if (!self)
        co_return gone();
    if (!recorded)
        co_return recorded;
    // The reload's result is not checked. Only the recorded intent matters for the steps that
    // follow.
    co_await reload();
    if (!self)
        co_return gone();
    QCoro::Task<K5Result<Locked>> locking = lockAndLoad(intent);
    K5Result<Locked> locked = co_await std::move(locking);
    if (!locked)
        co_return locked.error();
    // Another holder, or a later pass, applies the cancellation; `pollingWants` visits jobs under
    // local cancellation even when they have no run id.
    if (!locked.value().lock.held())
        co_return K5Done{}; // the holder, or a later pass, applies it
    if (!locked.value().job)
        co_return locked.value().job.error();
    K5Job current = locked.value().job.value();
    if (current.isTerminal())
        co_return K5Done{};
    QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(&current, &reading);
    K5Result<K5Done> applied = co_await std::move(applying);
    locked.value().lock.unlock();
    co_return applied;
}

QCoro::Task<K5Result<K5Done>> K5Jobs::applyLocalCancellation(K5Job *job,
                                                             K5Credentials::Reading *reading) {
    QPointer<K5Jobs> self(this);
    // The ledger must hold a cancellation intent for this job before anything changes. There are
    // three cases. A job still preparing with no run id is cancelled locally and nothing remote
    // happens. A job whose cancellation was already requested, or which is downloading, is only
    // refreshed. Any other job is flagged and saved first, then cancelled remotely.
    QCoro::Task<K5Result<bool>> asking = hasCancelIntent(*job);
    K5Result<bool> recorded = co_await std::move(asking);
    if (!recorded)
        co_return recorded.error();
    if (!recorded.value())
        co_return K5Problem{u"找不到与此意图一致的取消请求。"_s};
    if (job->phase == u"preparing"_s && !job->runID) {
        job->phase = u"cancelled"_s;
        job->message = u"已在本机停止，生成请求尚未发出。"_s;
        job->cancellationNeedsCheck.reset();
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        co_return co_await std::move(saving);
    }
    if (job->cancelRequested.value_or(false) || job->phase == u"downloading"_s) {
        // The flag is read before refreshing, because the refresh may change the job. The flag is
        // cleared only after a successful refresh, and only if it was set.
        const bool checking = job->cancellationNeedsCheck.value_or(false);
        QCoro::Task<K5Result<K5Done>> refreshing = refreshWith(job, reading, false);
        K5Result<K5Done> refreshed = co_await std::move(refreshing);
        if (!refreshed || !checking)
            co_return refreshed;
        job->cancellationNeedsCheck.reset();
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        co_return co_await std::move(saving);
    }
    // The flag is saved before the remote call, so an interruption during that call leaves the job
    // marked for checking rather than looking untouched.
    job->cancellationNeedsCheck = true;
    job->message = u"本机已记录取消，正在核对原任务。"_s;
    QCoro::Task<K5Result<K5Done>> marking = saveAndReload(*job);
    if (K5Result<K5Done> marked = co_await std::move(marking); !marked)
        co_return marked;
    QCoro::Task<K5Result<K5Done>> remote = cancelRemotely(job, reading);
    K5Result<K5Done> done = co_await std::move(remote);
    if (done || !self)
        co_return done;
    // When the remote step fails, the flag and a message carrying the error are saved, and the
    // original error is still returned.
    job->cancellationNeedsCheck = true;
    job->message = u"本机已记录取消，可手动核对原任务。"_s + done.error().message();
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
        co_return saved;
    co_return done;
}

QCoro::Task<K5Result<K5Done>> K5Jobs::cancelRemotely(K5Job *job, K5Credentials::Reading *reading) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<Member>> signing = member(reading);
    K5Result<Member> who = co_await std::move(signing);
    if (!who)
        co_return who.error();
    const K5Gateway gateway = who.value().gateway;
    // Only the member who submitted the job may confirm its cancellation.
    if (!job->memberID || *job->memberID != who.value().id)
        co_return K5Problem{u"请使用投递时的成员身份核对取消。"_s};
    if (!job->runID) {
        // Without a run id, `recover` searches for the run. If nothing is found, the job is marked
        // unknown, saved and returned without a remote call. If the run is found, the job is saved
        // and the cancellation proceeds.
        QCoro::Task<K5Result<bool>> recovering = recover(job, gateway);
        K5Result<bool> found = co_await std::move(recovering);
        if (!found)
            co_return found.error();
        if (!found.value()) {
            job->phase = u"unknown"_s;
            job->message = u"尚未查到原任务。可手动核对取消进度。"_s;
        }
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        K5Result<K5Done> saved = co_await std::move(saving);
        if (!saved || !job->runID)
            co_return saved;
    }
    QCoro::Task<K5Result<QJsonObject>> fetching = fetchRun(gateway, *job->runID);
    K5Result<QJsonObject> fetched = co_await std::move(fetching);
    if (!fetched)
        co_return fetched.error();
    const QJsonObject run = fetched.value();
    // The fetched run must match the job by id, recipe and idempotency receipt (the strict form,
    // passed true) before anything is posted.
    if (!runIsJobs(run, *job, true))
        co_return K5Problem{u"原任务编号、配方或幂等回执无法核实。"_s};
    K5Result<QString> again = reading->again();
    if (!again)
        co_return again.error();
    if (again.value() != who.value().credential)
        co_return K5Problem{u"成员已切换，请用原成员核对取消。"_s};
    static const QStringList active{u"queued"_s, u"running"_s};
    QJsonObject applied = run;
    // The POST is sent only when the run is queued or running and not yet marked cancel_requested.
    // Otherwise the fetched run is applied as it stands: a run whose status is "succeeded", for
    // example, is passed straight to `refreshRun`.
    if (active.contains(run.value("status"_L1).toString()) &&
        run.value("cancel_requested"_L1) != QJsonValue(true)) {
        const QString cancelPath = u"/v1/runs/"_s + *job->runID + u"/cancel"_s;
        QCoro::Task<K5Result<QJsonObject>> posting = gateway.json(cancelPath, "POST");
        K5Result<QJsonObject> answered = co_await std::move(posting);
        if (!self)
            co_return gone();
        if (!answered)
            co_return answered.error();
        const QJsonObject &reply = answered.value();
        // The reply names the run, which ended, or is active with the cancellation accepted.
        if (!runIsJobs(reply, *job) || (active.contains(reply.value("status"_L1).toString()) &&
                                        reply.value("cancel_requested"_L1) != QJsonValue(true)))
            co_return K5Problem{u"尚无可核实的服务端取消回执。"_s};
        applied = reply;
    }
    // The flag is cleared before `refreshRun`, so the saved job no longer waits for a manual
    // check.
    job->cancellationNeedsCheck.reset();
    QCoro::Task<K5Result<K5Done>> refreshing = refreshRun(job, applied, who.value().credential);
    if (K5Result<K5Done> refreshed = co_await std::move(refreshing); !refreshed)
        co_return refreshed;
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    co_return co_await std::move(saving);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::redownload(QUuid intent, bool quietly) {
    QCoro::Task<K5Result<Locked>> locking = lockAndLoad(intent);
    K5Result<Locked> locked = co_await std::move(locking);
    if (!locked)
        co_return locked.error();
    // In quiet mode a job held elsewhere counts as done. Otherwise the user is told that another
    // window or agent has it.
    if (!locked.value().lock.held()) {
        if (quietly)
            co_return K5Done{};
        co_return K5Problem{u"该任务正由另一个窗口或 Agent 处理。"_s};
    }
    if (!locked.value().job)
        co_return locked.value().job.error();
    K5Job job = locked.value().job.value();
    QCoro::Task<K5Result<K5Done>> continuing = continueIntent(&job, quietly);
    K5Result<K5Done> done = co_await std::move(continuing);
    locked.value().lock.unlock();
    co_return done;
}

QCoro::Task<K5Result<K5Done>> K5Jobs::continueIntent(K5Job *job, bool quietly) {
    QPointer<K5Jobs> self(this);
    // A ready job first has its archived take verified. A matching digest ends the call. A
    // differing digest refuses, so the file is never overwritten. A missing file moves the job
    // back to downloading with `downloadStopped` cleared, after which the code below fetches it
    // again.
    if (job->phase == u"ready"_s) {
        if (!job->fileURL || !job->sha256)
            co_return K5Problem{u"已完成任务缺少原片校验记录。"_s};
        const QString path = job->fileURL->toLocalFile();
        // Whatever lies at the take's place is hashed only as a regular file: a FIFO or a
        // device there is a file error, never a wait.
        struct Present {
            bool exists = false;
            K5Result<QString> digest = QString();
        };
        // `lstat` reports the directory entry itself, and a missing entry gives exists false. The
        // hashing runs through `k5OrloOnWorker`, not inline in this coroutine.
        std::function<Present()> look = [path] {
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return Present{};
            return Present{true, K5Gateway::fileDigest(path)};
        };
        QCoro::Task<Present> looking = k5OrloOnWorker(std::move(look));
        const Present present = co_await std::move(looking);
        if (!self)
            co_return gone();
        if (present.exists) {
            if (!present.digest)
                co_return present.digest.error();
            // The stored hash is lower-cased before the comparison, so a record written in upper
            // case still matches.
            if (present.digest.value() != job->sha256->toLower())
                co_return K5Problem{u"归档文件已被修改。请先保留或移走冲突文件，再补下载。"_s};
            co_return K5Done{};
        }
        if (!job->runID)
            co_return K5Problem{u"缺少可恢复的服务端任务编号。"_s};
        job->phase = u"downloading"_s;
        job->downloadStopped.reset();
        job->message = u"补下载原任务"_s;
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved;
    }
    if (job->isTerminal())
        co_return K5Done{};
    if (pollingIsOfficial(*job)) {
        // A create call never confirmed has no task id to ask about, and is never sent again.
        const bool unconfirmed =
            !job->runID && (job->phase == u"unknown"_s || job->phase == u"submitting"_s);
        // The result is saved in every case. If the create call was unconfirmed and still has no
        // task id afterwards, the saved state is followed by the nothing-sent problem.
        QCoro::Task<K5Result<K5Job>> handing = continueOfficial(*job, true);
        K5Result<K5Job> handled = co_await std::move(handing);
        if (!self)
            co_return gone();
        if (!handled)
            co_return handled.error();
        *job = handled.value();
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        K5Result<K5Done> saved = co_await std::move(saving);
        if (!saved || !unconfirmed || job->runID)
            co_return saved;
        co_return K5Problem{K5OfficialTransport::nothingSentOnResume};
    }
    K5Credentials::Reading reading;
    if (job->localCancellation.value_or(false)) {
        // A user-driven call applies the cancellation. A quiet call only refreshes, and only once
        // the cancellation was already requested, no check is pending and a run id exists.
        if (!quietly) {
            QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(job, &reading);
            co_return co_await std::move(applying);
        }
        if (!job->cancelRequested.value_or(false) || job->cancellationNeedsCheck.value_or(false) ||
            !job->runID)
            co_return K5Done{};
    } else if (!job->runID) {
        // With no run id and no cancellation, the intent is submitted now.
        QCoro::Task<K5Result<K5Done>> dispatching = dispatch(job);
        co_return co_await std::move(dispatching);
    }
    // The user's own look fetches a stopped take again; a quiet one never does.
    QCoro::Task<K5Result<K5Done>> refreshing = refreshWith(job, &reading, !quietly);
    co_return co_await std::move(refreshing);
}
