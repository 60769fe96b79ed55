// Carrying jobs on after their submission: the polling passes (one pass, then a single-shot
// timer 4 s after it ended), the cancellation (recorded first, then applied by whoever holds
// the intent's lock) and the re-download of a missing take from its run. The pass reads the
// credential once and hands it to every step; a job another holder works on is skipped.
#include "k5/K5Jobs.h"

#include "k5/official/K5OfficialSteps.h"
#include "k5/orlo/K5OrloWork.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

bool pollingStringIs(const QJsonObject &object, QLatin1StringView key, const QString &expected) {
    const QJsonValue value = object.value(key);
    return value.isString() && value.toString() == expected;
}

bool pollingIsOfficial(const K5Job &job) { return job.provider == u"minimax"_s; }

// Whether the pass visits a listed job (the connection aside).
bool pollingWants(const K5Job &job, double now) {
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
    m_polling = true;
    QCoro::Task<> first = pollPass();
}

QCoro::Task<> K5Jobs::pollPass() {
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
    const QList<K5Job> listed = m_jobs;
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
            if (!m_connected)
                continue;
        }
        QCoro::Task<> visiting = pollJob(job, &reading);
        co_await std::move(visiting);
        if (!self)
            co_return;
    }
}

QCoro::Task<> K5Jobs::pollJob(K5Job listed, K5Credentials::Reading *reading) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = lock(listed.id);
    K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
    if (!self || !taken || !taken.value().held())
        co_return;
    K5Ledger::IntentLock held = std::move(taken.value());
    QCoro::Task<K5Result<K5Job>> loading = loadJob(listed.id);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!self)
        co_return;
    K5Result<K5Done> outcome = K5Done{};
    if (!loaded) {
        outcome = loaded.error();
    } else {
        K5Job job = loaded.value();
        if (pollingIsOfficial(job)) {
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
            if (!job.cancellationNeedsCheck.value_or(false)) {
                QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(&job, reading);
                outcome = co_await std::move(applying);
            }
        } else if (job.phase == u"submitting"_s && !job.runID) {
            job.phase = u"unknown"_s;
            job.message = u"生成响应未确认。请按原意图恢复。"_s;
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
            outcome = co_await std::move(saving);
        } else if (job.runID && !job.isTerminal()) {
            K5Result<QString> credential = reading->current();
            if (!credential) {
                outcome = credential.error();
            } else {
                QCoro::Task<K5Result<K5Done>> refreshing =
                    refreshRun(&job, std::nullopt, credential.value());
                outcome = co_await std::move(refreshing);
            }
        }
        if (!self)
            co_return;
    }
    if (!outcome) {
        QCoro::Task<> recording = recordFailure(listed.id, outcome.error().message());
        co_await std::move(recording);
    }
    held.unlock();
}

QCoro::Task<> K5Jobs::recordFailure(QUuid intent, QString message) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!self || !loaded || loaded.value().message == message)
        co_return;
    K5Job job = loaded.value();
    job.message = message;
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
    co_await std::move(saving);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::cancel(QUuid intent) {
    QPointer<K5Jobs> self(this);
    const K5Problem gone{u"任务仓库已关闭。"_s};
    QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!self)
        co_return gone;
    if (!loaded)
        co_return loaded.error();
    const K5Job job = loaded.value();
    if (job.provider && *job.provider != u"trivo"_s)
        co_return K5Problem{u"该提供方没有可用的远端取消操作。"_s};
    if (job.isTerminal())
        co_return K5Done{};
    K5Credentials::Reading reading;
    K5Result<QString> credential = reading.current();
    if (!credential)
        co_return credential.error();
    QCoro::Task<K5Result<QString>> confirming =
        confirmMember(m_gateway(credential.value()), credential.value());
    K5Result<QString> member = co_await std::move(confirming);
    if (!self)
        co_return gone;
    if (!member)
        co_return member.error();
    const K5Problem other{u"请使用投递时的成员身份取消。"_s};
    if (!job.memberID || *job.memberID != member.value())
        co_return other;
    K5Result<QString> again = reading.current();
    if (!again)
        co_return again.error();
    if (again.value() != credential.value())
        co_return other;
    // Under the dispatch lock on the ledger worker, like the submission's check and mark.
    std::function<K5Result<K5Done>()> record = [job, who = member.value()] {
        return K5Ledger::recordCancelIntent(job, who);
    };
    QCoro::Task<K5Result<K5Done>> recording = onLedger(std::move(record));
    K5Result<K5Done> recorded = co_await std::move(recording);
    if (!self)
        co_return gone;
    if (!recorded)
        co_return recorded;
    co_await reload();
    if (!self)
        co_return gone;
    QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = lock(intent);
    K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
    if (!self)
        co_return gone;
    if (!taken)
        co_return taken.error();
    if (!taken.value().held())
        co_return K5Done{}; // the holder, or a later pass, applies it
    K5Ledger::IntentLock held = std::move(taken.value());
    QCoro::Task<K5Result<K5Job>> reloading = loadJob(intent);
    K5Result<K5Job> fresh = co_await std::move(reloading);
    if (!self)
        co_return gone;
    if (!fresh)
        co_return fresh.error();
    if (fresh.value().isTerminal())
        co_return K5Done{};
    K5Job current = fresh.value();
    QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(&current, &reading);
    K5Result<K5Done> applied = co_await std::move(applying);
    held.unlock();
    co_return applied;
}

QCoro::Task<K5Result<K5Done>> K5Jobs::applyLocalCancellation(K5Job *job,
                                                             K5Credentials::Reading *reading) {
    QPointer<K5Jobs> self(this);
    const K5Problem gone{u"任务仓库已关闭。"_s};
    QCoro::Task<K5Result<bool>> asking = hasCancelIntent(*job);
    K5Result<bool> recorded = co_await std::move(asking);
    if (!self)
        co_return gone;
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
        const bool checking = job->cancellationNeedsCheck.value_or(false);
        K5Result<QString> credential = reading->current();
        if (!credential)
            co_return credential.error();
        QCoro::Task<K5Result<K5Done>> refreshing =
            refreshRun(job, std::nullopt, credential.value());
        K5Result<K5Done> refreshed = co_await std::move(refreshing);
        if (!self)
            co_return gone;
        if (!refreshed || !checking)
            co_return refreshed;
        job->cancellationNeedsCheck.reset();
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        co_return co_await std::move(saving);
    }
    job->cancellationNeedsCheck = true;
    job->message = u"本机已记录取消，正在核对原任务。"_s;
    QCoro::Task<K5Result<K5Done>> marking = saveAndReload(*job);
    K5Result<K5Done> marked = co_await std::move(marking);
    if (!self)
        co_return gone;
    if (!marked)
        co_return marked;
    QCoro::Task<K5Result<K5Done>> remote = cancelRemotely(job, reading);
    K5Result<K5Done> done = co_await std::move(remote);
    if (done || !self)
        co_return done;
    job->cancellationNeedsCheck = true;
    job->message = u"本机已记录取消，可手动核对原任务。"_s + done.error().message();
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    K5Result<K5Done> saved = co_await std::move(saving);
    if (!saved)
        co_return saved;
    co_return done;
}

QCoro::Task<K5Result<K5Done>> K5Jobs::cancelRemotely(K5Job *job, K5Credentials::Reading *reading) {
    QPointer<K5Jobs> self(this);
    const K5Problem gone{u"任务仓库已关闭。"_s};
    K5Result<QString> credential = reading->current();
    if (!credential)
        co_return credential.error();
    const K5Gateway gateway = m_gateway(credential.value());
    QCoro::Task<K5Result<QString>> confirming = confirmMember(gateway, credential.value());
    K5Result<QString> member = co_await std::move(confirming);
    if (!self)
        co_return gone;
    if (!member)
        co_return member.error();
    if (!job->memberID || *job->memberID != member.value())
        co_return K5Problem{u"请使用投递时的成员身份核对取消。"_s};
    if (!job->runID) {
        QCoro::Task<K5Result<bool>> recovering = recoverRun(job, gateway);
        K5Result<bool> found = co_await std::move(recovering);
        if (!self)
            co_return gone;
        if (!found)
            co_return found.error();
        if (!found.value()) {
            job->phase = u"unknown"_s;
            job->message = u"尚未查到原任务。可手动核对取消进度。"_s;
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
            co_return co_await std::move(saving);
        }
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
        K5Result<K5Done> saved = co_await std::move(saving);
        if (!self)
            co_return gone;
        if (!saved)
            co_return saved;
        if (!job->runID)
            co_return K5Problem{u"原任务缺少编号。"_s};
    }
    const QString runPath = u"/v1/runs/"_s + *job->runID;
    QCoro::Task<K5Result<QJsonObject>> fetching = gateway.json(runPath);
    K5Result<QJsonObject> fetched = co_await std::move(fetching);
    if (!self)
        co_return gone;
    if (!fetched)
        co_return fetched.error();
    const QJsonObject run = fetched.value();
    static const QStringList known{u"queued"_s, u"running"_s, u"succeeded"_s, u"failed"_s,
                                   u"cancelled"_s};
    static const QStringList active{u"queued"_s, u"running"_s};
    const QString version = job->workflowVersion();
    const QJsonValue status = run.value("status"_L1);
    if (!pollingStringIs(run, "id"_L1, *job->runID) ||
        !pollingStringIs(run, "idempotency_key"_L1, job->idempotencyKey()) ||
        !pollingStringIs(run, "workflow_id"_L1, job->workflowID) ||
        !pollingStringIs(run, "workflow_version"_L1, version) || !status.isString() ||
        !known.contains(status.toString()))
        co_return K5Problem{u"原任务编号、配方或幂等回执无法核实。"_s};
    K5Result<QString> again = reading->current();
    if (!again)
        co_return again.error();
    if (again.value() != credential.value())
        co_return K5Problem{u"成员已切换，请用原成员核对取消。"_s};
    QJsonObject applied = run;
    if (active.contains(status.toString()) &&
        run.value("cancel_requested"_L1) != QJsonValue(true)) {
        const QString cancelPath = runPath + u"/cancel"_s;
        QCoro::Task<K5Result<QJsonObject>> posting = gateway.json(cancelPath, "POST");
        K5Result<QJsonObject> answered = co_await std::move(posting);
        if (!self)
            co_return gone;
        if (!answered)
            co_return answered.error();
        const QJsonObject reply = answered.value();
        const QJsonValue state = reply.value("status"_L1);
        const bool ended = state.isString() && known.contains(state.toString()) &&
                           !active.contains(state.toString());
        const bool accepted = state.isString() && active.contains(state.toString()) &&
                              reply.value("cancel_requested"_L1) == QJsonValue(true);
        if (!pollingStringIs(reply, "id"_L1, *job->runID) ||
            !pollingStringIs(reply, "workflow_id"_L1, job->workflowID) ||
            !pollingStringIs(reply, "workflow_version"_L1, version) || !(ended || accepted))
            co_return K5Problem{u"尚无可核实的服务端取消回执。"_s};
        applied = reply;
    }
    job->cancellationNeedsCheck.reset();
    QCoro::Task<K5Result<K5Done>> refreshing = refreshRun(job, applied, credential.value());
    K5Result<K5Done> refreshed = co_await std::move(refreshing);
    if (!self)
        co_return gone;
    if (!refreshed)
        co_return refreshed;
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    co_return co_await std::move(saving);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::redownload(QUuid intent, bool quietly) {
    QPointer<K5Jobs> self(this);
    const K5Problem gone{u"任务仓库已关闭。"_s};
    QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = lock(intent);
    K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
    if (!self)
        co_return gone;
    if (!taken)
        co_return taken.error();
    if (!taken.value().held()) {
        if (quietly)
            co_return K5Done{};
        co_return K5Problem{u"该任务正由另一个窗口或 Agent 处理。"_s};
    }
    K5Ledger::IntentLock held = std::move(taken.value());
    QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!self)
        co_return gone;
    if (!loaded)
        co_return loaded.error();
    K5Job job = loaded.value();
    QCoro::Task<K5Result<K5Done>> continuing = continueIntent(&job, quietly);
    K5Result<K5Done> done = co_await std::move(continuing);
    held.unlock();
    co_return done;
}

QCoro::Task<K5Result<K5Done>> K5Jobs::continueIntent(K5Job *job, bool quietly) {
    QPointer<K5Jobs> self(this);
    const K5Problem gone{u"任务仓库已关闭。"_s};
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
        std::function<Present()> look = [path] {
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                return Present{};
            return Present{true, K5Gateway::fileDigest(path)};
        };
        QCoro::Task<Present> looking = k5OrloOnWorker(std::move(look));
        const Present present = co_await std::move(looking);
        if (!self)
            co_return gone;
        if (present.exists) {
            if (!present.digest)
                co_return present.digest.error();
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
        K5Result<K5Done> saved = co_await std::move(saving);
        if (!self)
            co_return gone;
        if (!saved)
            co_return saved;
    }
    if (job->isTerminal())
        co_return K5Done{};
    if (pollingIsOfficial(*job)) {
        // A create call never confirmed has no task id to ask about, and is never sent again.
        const bool unconfirmed =
            !job->runID && (job->phase == u"unknown"_s || job->phase == u"submitting"_s);
        QCoro::Task<K5Result<K5Job>> handing = continueOfficial(*job, true);
        K5Result<K5Job> handled = co_await std::move(handing);
        if (!self)
            co_return gone;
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
        if (!quietly) {
            QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(job, &reading);
            co_return co_await std::move(applying);
        }
        if (!job->cancelRequested.value_or(false) || job->cancellationNeedsCheck.value_or(false) ||
            !job->runID)
            co_return K5Done{};
    } else if (!job->runID) {
        QCoro::Task<K5Result<K5Done>> dispatching = dispatch(job);
        co_return co_await std::move(dispatching);
    }
    K5Result<QString> credential = reading.current();
    if (!credential)
        co_return credential.error();
    QCoro::Task<K5Result<K5Done>> refreshing =
        refreshRun(job, std::nullopt, credential.value(), !quietly);
    co_return co_await std::move(refreshing);
}
