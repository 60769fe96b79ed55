// The step function of one official job and the job store's hook into it: entry checks, the
// query branch with its back-off and pause, the recovery of an interrupted submission, the
// query's changes to the job with the receipt of a finished task, and the submission step
// (uploads, "submitting" saved, the one create call, its outcome recorded).
#include "k5/official/K5OfficialSteps.h"

#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/official/K5OfficialTransport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The answer when a job is not an official one or its settings lack the stored request.
const QString officialStepSettings = QStringLiteral("官方任务设置缺失。");
// The providerSettings key holding the SHA-256 hex of the API key that confirmed the charge; both
// submission and back-off compare a fresh key's digest with it.
const QString officialChargeKey = QStringLiteral("charge_key_fingerprint");

// Unix seconds, not the 2001 epoch: only the ".until" receipt deadlines use this clock, so those
// stored texts must be read against it too.
double officialStepUnixNow() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// The failures of the job store and ledger in the official client's terms.
K5Error officialStepK5Error(const K5OfficialError &error) {
    // Platform errors keep their kind; every other official error becomes a K5Problem with the
    // same message.
    if (const K5PlatformError *platform = error.platform())
        return *platform;
    return K5Problem{error.message()};
}

// ".until" texts: a decimal number making up the whole text; anything else counts as 0.
double officialStepUntil(const std::optional<QString> &text) {
    if (!text)
        return 0;
    const QByteArray bytes = text->toUtf8();
    double value = 0;
    const char *end = bytes.constData() + bytes.size();
    // "1700000000.5" parses in full; "12abc" stops early, so at != end; "inf" parses but is not
    // finite. Each of those cases, and empty text, yields 0, which makes the receipt look expired,
    // so the input is uploaded again.
    const auto [at, error] =
        std::from_chars(bytes.constData(), end, value, std::chars_format::general);
    if (error != std::errc() || at != end || bytes.isEmpty() || !std::isfinite(value))
        return 0;
    return value;
}

QString officialStepShortest(double value) {
    // The shortest text that parses back to the same double, independent of the locale, so
    // officialStepUntil reads back exactly the deadline that was written.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QCoro::Task<K5OfficialResult<K5Done>> officialStepSave(const K5OfficialContext &context,
                                                       const K5Job &job) {
    // The store answers in K5Result; the failure is carried over into the official error type.
    QCoro::Task<K5Result<K5Done>> saving = context.save(job);
    K5Result<K5Done> saved = co_await std::move(saving);
    if (!saved)
        co_return K5OfficialError::from(saved.error());
    co_return K5Done{};
}

// Counts one failed query or key read into the working schedule, records the outcome in the
// job and saves it; answers the save's error or the retry (or pause) sentence.
QCoro::Task<K5OfficialResult<K5Done>>
officialStepBackOff(K5Job *job, K5OfficialQuerySchedule working, K5OfficialError error,
                    std::optional<QString> fingerprint, K5OfficialRegion region,
                    K5OfficialContext context) {
    // The injected clock, so tests can move past the seven-day window without waiting.
    const double now = context.clock();
    std::optional<QString> charge;
    // With no settings or no charge entry, charge stays empty, sameKey is false and the schedule
    // can only back off, never pause.
    if (job->providerSettings && job->providerSettings->contains(officialChargeKey))
        charge = job->providerSettings->value(officialChargeKey);
    const bool sameKey =
        K5OfficialSchedule::sameKey(fingerprint, charge, working.receiptRegion, region);
    const K5OfficialSchedule::Failure failure =
        K5OfficialSchedule::backOff(working, job->officialQuerySchedule, now, sameKey, error);
    if (failure.paused)
        job->phase = QStringLiteral("query_paused");
    job->message = failure.message;
    job->officialQuerySchedule = working;
    QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
    K5OfficialResult<K5Done> saved = co_await std::move(saving);
    if (!saved)
        co_return saved;
    // Even when the save succeeds, the step reports a problem carrying the retry or pause
    // sentence, while the job record already holds the new schedule.
    co_return K5Problem{failure.message};
}

QCoro::Task<K5OfficialResult<K5Done>> officialStepQueryBranch(K5Job *job, bool manual,
                                                              K5OfficialRequest request,
                                                              K5OfficialContext context) {
    const double now = context.clock();
    K5OfficialQuerySchedule working =
        job->officialQuerySchedule.value_or(K5OfficialQuerySchedule{});
    // Automatic steps wait until the schedule is due; a manual query runs at any time, including
    // while paused.
    if (!manual && !working.isDue(now))
        co_return K5Done{};
    // A failed key read counts as a failed query, but with no fingerprint it can never match the
    // charge key, so it never pauses the schedule.
    const K5OfficialResult<QString> key = context.api.token(request.region);
    if (!key) {
        QCoro::Task<K5OfficialResult<K5Done>> backing =
            officialStepBackOff(job, working, key.error(), std::nullopt, request.region, context);
        co_return co_await std::move(backing);
    }
    const QString fingerprint = K5Gateway::sha256Hex(key.value());
    // The key read here is bound into the API value, so the whole query uses this one key even if
    // the stored key changes meanwhile.
    const K5OfficialAPI pinned =
        K5OfficialAPI::pinned(context.api.control, context.api.cdn, request.region, key.value());
    // advance reaches this branch only when runID is set.
    const QString taskID = *job->runID;
    QCoro::Task<K5OfficialResult<K5Done>> querying =
        K5OfficialTransport::query(job, taskID, request, pinned, context);
    K5OfficialResult<K5Done> queried = co_await std::move(querying);
    if (!queried) {
        QCoro::Task<K5OfficialResult<K5Done>> backing = officialStepBackOff(
            job, working, queried.error(), fingerprint, request.region, context);
        co_return co_await std::move(backing);
    }
    // A query that got through clears the failure count and retry time; the changed job goes back
    // to the caller.
    working.reset();
    job->officialQuerySchedule = working;
    co_return K5Done{};
}

QCoro::Task<K5OfficialResult<K5Done>> officialStepSubmit(K5Job *job, K5OfficialRequest request,
                                                         K5OfficialContext context) {
    // The target project and shot must still exist before any key is read or any file is uploaded.
    if (K5Result<K5Done> target = K5Jobs::verifyTarget(job->wickURL, job->projectID, job->shotID);
        !target)
        co_return K5OfficialError::from(target.error());
    const K5OfficialResult<QString> pinnedKey = context.api.token(request.region);
    if (!pinnedKey)
        co_return pinnedKey.error();
    const QString key = pinnedKey.value();
    // providerSettings exists here because advance checked isOfficialJob; an intent without a
    // bound charge key is refused rather than charged to whatever key is current.
    if (!job->providerSettings->contains(officialChargeKey))
        co_return K5Problem{
            QStringLiteral("旧意图尚未绑定官方账号；请重新核对同一镜头的报价并确认付费。")};
    // Only the digest is stored, so the current key's digest is compared; a different key stops
    // the submission before any upload.
    if (K5Gateway::sha256Hex(key) != job->providerSettings->value(officialChargeKey))
        co_return K5Problem{QStringLiteral("此付费意图已绑定确认时的官方 Key，请切回原 Key。")};
    const K5OfficialAPI pinned =
        K5OfficialAPI::pinned(context.api.control, context.api.cdn, request.region, key);

    const QString folder = K5Ledger::intentDirectory(job->id);
    QStringList fileIDs;
    // For input i, "input.<i>" holds the upload's file id and "input.<i>.until" its expiry in Unix
    // seconds; for example "input.0" = "123" with "input.0.until" = "1700003600" is reused while
    // the current time is below that and the id is 1 to 128 digits.
    for (int i = 0; i < request.inputs.size(); ++i) {
        const QString idKey = QStringLiteral("input.") + QString::number(i);
        const QString untilKey = idKey + QStringLiteral(".until");
        const QMap<QString, QString> &settings = *job->providerSettings;
        if (settings.contains(idKey)) {
            const std::optional<QString> until = settings.contains(untilKey)
                                                     ? std::optional(settings.value(untilKey))
                                                     : std::nullopt;
            const QString id = settings.value(idKey);
            if (officialStepUntil(until) > officialStepUnixNow() &&
                K5OfficialRequest::isValidFileID(id)) {
                fileIDs.append(id);
                continue;
            }
        }
        // The key is read again before each upload; if it changed since the check against the
        // charge, the remaining uploads stop.
        const K5OfficialResult<QString> again = context.api.token(request.region);
        if (!again)
            co_return again.error();
        if (again.value() != key)
            co_return K5Problem{QStringLiteral("官方账号已切换，暂停上传剩余素材。")};
        const K5OfficialInput input = request.inputs[i];
        const QString staged = K5OfficialTransport::stagedReferencePath(folder, i, input);
        QCoro::Task<K5OfficialResult<QString>> uploading =
            K5OfficialTransport::upload(staged, input, request.region, pinned);
        K5OfficialResult<QString> uploaded = co_await std::move(uploading);
        if (!uploaded)
            co_return uploaded.error();
        fileIDs.append(uploaded.value());
        // Each receipt and its deadline are saved right after its upload, so a later failure or
        // restart reuses it instead of uploading the same file again.
        job->providerSettings->insert(idKey, uploaded.value());
        job->providerSettings->insert(
            untilKey,
            officialStepShortest(officialStepUnixNow() + K5OfficialTransport::receiptReuseSeconds));
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
        if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved;
    }

    // File ids are in input order, one per input, as body requires.
    const K5OfficialResult<QJsonObject> body = request.body(job->prompt, fileIDs);
    if (!body)
        co_return body.error();
    // This is the last point where cancellation is honoured; once "submitting" is saved the create
    // call always goes out.
    if (isCancelled(context.cancel))
        co_return K5Problem{K5OfficialTransport::cancelledMessage};
    // The target is checked again because the uploads may have taken long enough for the shot to
    // be removed.
    if (K5Result<K5Done> target = K5Jobs::verifyTarget(job->wickURL, job->projectID, job->shotID);
        !target)
        co_return K5OfficialError::from(target.error());
    // A third key read right before the paid call: a switch during preparation stops it with
    // nothing charged.
    const K5OfficialResult<QString> last = context.api.token(request.region);
    if (!last)
        co_return last.error();
    if (last.value() != key)
        co_return K5Problem{QStringLiteral("官方账号在准备期间已切换，未发起付费生成。")};

    // "submitting" is saved before the create call, so an interruption between the two is
    // recovered by advance as "unknown" and never sent twice.
    job->phase = QStringLiteral("submitting");
    job->submittedAt = context.clock();
    job->message.reset();
    {
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
        if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved;
    }

    QCoro::Task<K5OfficialResult<QString>> creating =
        K5OfficialTransport::create(request.region, body.value(), pinned);
    const K5OfficialResult<QString> created = co_await std::move(creating);
    // Both branches set failure, so it is never empty when read below.
    std::optional<K5OfficialError> failure;
    if (created) {
        job->runID = created.value();
        K5OfficialQuerySchedule schedule;
        schedule.receiptTime = context.clock();
        schedule.receiptRegion = K5OfficialRegions::rawValue(request.region);
        job->officialQuerySchedule = schedule;
        job->phase = QStringLiteral("queued");
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
        K5OfficialResult<K5Done> saved = co_await std::move(saving);
        if (saved)
            co_return K5Done{};
        failure = saved.error();
    } else {
        failure = created.error();
    }
    // Only a create that failed with a definite refusal becomes "failed"; an accepted create whose
    // save failed, and any other create error, leave the job "unknown" so it is never submitted
    // again automatically.
    if (!created && failure->http() && failure->http()->isDefiniteRefusal()) {
        job->phase = QStringLiteral("failed");
        job->message = failure->message();
        job->finishedAt = K5OfficialSchedule::systemNow();
    } else {
        // The task id and schedule of an accepted reply stay with the job.
        job->phase = QStringLiteral("unknown");
        job->message = K5OfficialTransport::unconfirmedMessage;
    }
    QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
    K5OfficialResult<K5Done> saved = co_await std::move(saving);
    // Once this record is saved, the step answers the create error or the first save's error.
    if (saved)
        co_return *failure;
    // No task id and no saved record: the save error is the answer.
    if (!job->runID)
        co_return saved;
    // Neither record of an accepted, paid task reached the disk: its id must not be lost.
    const QString intent = job->id.toString(QUuid::WithoutBraces).toUpper();
    // The task id is written to stderr as the only remaining trace of a paid task.
    std::fprintf(stderr,
                 "lumo-k5: official intent %s was accepted as task %s, but its record could "
                 "not be saved.\n",
                 intent.toUtf8().constData(), job->runID->toUtf8().constData());
    std::fflush(stderr);
    // The returned error also names the task id, keeping its platform or problem kind.
    co_return K5OfficialTransport::withTaskID(saved.error(), *job->runID);
}

// The hook runs one step on a copy of the job with the shared API and store, and answers the
// changed job or the step's error in the store's error type.
QCoro::Task<K5Result<K5Job>> officialStepHandle(K5Job job, bool manual) {
    const K5OfficialContext context =
        K5OfficialContext::of(K5OfficialAPI::shared(), K5Jobs::shared());
    QCoro::Task<K5OfficialResult<K5Done>> stepping =
        K5OfficialTransport::advance(&job, manual, context);
    const K5OfficialResult<K5Done> stepped = co_await std::move(stepping);
    if (!stepped)
        co_return officialStepK5Error(stepped.error());
    co_return job;
}

} // namespace

K5OfficialContext K5OfficialContext::of(K5OfficialAPI api, K5Jobs &store) {
    // The QPointer lets a save after the store is destroyed answer "store closed" instead of
    // touching a destroyed object.
    QPointer<K5Jobs> held(&store);
    K5OfficialContext context;
    context.api = std::move(api);
    context.save = [held](K5Job job) -> QCoro::Task<K5Result<K5Done>> {
        if (!held)
            co_return K5Problem{QStringLiteral("任务仓库已关闭。")};
        QCoro::Task<K5Result<K5Done>> saving = held->save(std::move(job));
        co_return co_await std::move(saving);
    };
    return context;
}

// Parse faults and a non-object document are platform errors; the members' presence is checked by
// fromJson and their ranges later by validate.
K5OfficialResult<K5OfficialRequest> K5OfficialTransport::decodedRequest(const QString &text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return K5PlatformError{QStringLiteral("The stored request cannot be read: ") +
                               error.errorString()};
    if (!document.isObject())
        return K5PlatformError{QStringLiteral("The stored request is not a JSON object.")};
    return K5OfficialRequest::fromJson(document.object());
}

K5OfficialError K5OfficialTransport::withTaskID(const K5OfficialError &error,
                                                const QString &taskID) {
    // The task id is appended after a Chinese full stop and label, keeping the error's kind.
    const QString text = error.message() + QStringLiteral("。官方任务编号：") + taskID;
    if (error.platform())
        return K5PlatformError{text};
    return K5Problem{text};
}

bool K5OfficialTransport::isOfficialJob(const K5Job &job) {
    // Official means a "minimax" job on the official model id whose non-empty settings hold the
    // stored request.
    return job.provider == QStringLiteral("minimax") &&
           job.workflowID == K5OfficialRequest::modelID && job.providerSettings &&
           !job.providerSettings->isEmpty() &&
           job.providerSettings->contains(QStringLiteral("request"));
}

// Polling takes non-terminal "minimax" jobs that have a task id or are still "submitting", so an
// interrupted submission gets recovered; a job with a schedule is taken only when it is due.
bool K5OfficialTransport::offeredToPolling(const K5Job &job, double now) {
    if (job.provider != QStringLiteral("minimax") || job.isTerminal())
        return false;
    if (!job.runID && job.phase != QStringLiteral("submitting"))
        return false;
    return !job.officialQuerySchedule || job.officialQuerySchedule->isDue(now);
}

QCoro::Task<K5OfficialResult<K5Done>> K5OfficialTransport::advance(K5Job *job, bool manual,
                                                                   K5OfficialContext context) {
    if (!isOfficialJob(*job))
        co_return K5Problem{officialStepSettings};
    const K5OfficialResult<K5OfficialRequest> request =
        decodedRequest(job->providerSettings->value(QStringLiteral("request")));
    if (!request)
        co_return request.error();
    // The stored request is checked on every step, so one that breaks the contract is neither
    // queried nor submitted.
    if (K5OfficialResult<K5Done> valid = request.value().validate(job->prompt); !valid)
        co_return valid;
    // Terminal jobs end here, before any key read or network call.
    if (job->isTerminal())
        co_return K5Done{};

    // With a task id the job is only ever queried, whether the step is manual or not.
    if (job->runID) {
        QCoro::Task<K5OfficialResult<K5Done>> querying =
            officialStepQueryBranch(job, manual, request.value(), context);
        co_return co_await std::move(querying);
    }
    // Without a task id, "submitting" or "unknown" means the create call's outcome was never
    // recorded: the job is kept or set "unknown", saved, and never submitted again.
    if (job->phase == QStringLiteral("submitting") || job->phase == QStringLiteral("unknown")) {
        // Stopped between the "submitting" save and its outcome: never sent again.
        job->phase = QStringLiteral("unknown");
        job->message = recoveredMessage;
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
        co_return co_await std::move(saving);
    }
    // Automatic steps never submit; only a manual step on a "preparing" job reaches the create
    // call.
    if (!manual)
        co_return K5Done{};
    if (job->phase == QStringLiteral("preparing")) {
        QCoro::Task<K5OfficialResult<K5Done>> submitting =
            officialStepSubmit(job, request.value(), context);
        co_return co_await std::move(submitting);
    }
    co_return K5Problem{QStringLiteral("官方任务状态不支持提交。")};
}

QCoro::Task<K5OfficialResult<K5Done>> K5OfficialTransport::query(K5Job *job, QString taskID,
                                                                 K5OfficialRequest request,
                                                                 K5OfficialAPI api,
                                                                 K5OfficialContext context) {
    QCoro::Task<K5OfficialResult<K5OfficialTaskReading>> reading = readTask(taskID, request, api);
    const K5OfficialResult<K5OfficialTaskReading> read = co_await std::move(reading);
    if (!read)
        co_return read.error();
    const K5OfficialTaskReading &task = read.value();
    // A reply about this very task resumes a paused schedule.
    if (job->officialQuerySchedule) {
        // A paused job takes the phase the provider now reports, with "succeeded" shown as
        // "downloading".
        if (job->officialQuerySchedule->paused && job->phase == QStringLiteral("query_paused"))
            job->phase = task.status == QStringLiteral("succeeded") ? QStringLiteral("downloading")
                                                                    : task.status;
        // Clearing paused on the job's schedule while the caller's working copy is still paused is
        // what makes backOff reset the count if a later part of this query fails.
        job->officialQuerySchedule->paused = false;
    }
    // finishedAt and startedAt use the 2001-epoch system clock, not the context's injected clock.
    const double now = K5OfficialSchedule::systemNow();
    // A failed or cancelled task is final: its phase, end time and the provider's message are
    // recorded.
    if (task.status == QStringLiteral("failed") || task.status == QStringLiteral("cancelled")) {
        job->phase = task.status;
        job->finishedAt = now;
        job->message = task.message;
        co_return K5Done{};
    }
    // Every other status is copied as the phase; "running" sets startedAt only the first time it
    // is seen.
    if (task.status != QStringLiteral("succeeded")) {
        if (task.status == QStringLiteral("running") && !job->startedAt)
            job->startedAt = now;
        job->phase = task.status;
        job->message.reset();
        co_return K5Done{};
    }

    // A succeeded task whose receipt is an error answers that error, which the query branch counts
    // as a failure.
    if (!task.receipt->ok())
        co_return task.receipt->error();
    const QUrl original = task.receipt->value();
    const QUrl wick = job->wickURL;
    const QUuid project = job->projectID;
    // Only the wick and project must still exist; the shot is not required for storing the result.
    if (K5Result<K5Done> target = K5Jobs::verifyTarget(wick, project, std::nullopt); !target)
        co_return K5OfficialError::from(target.error());
    // "downloading" is saved before the download so that phase is on disk while it runs.
    job->phase = QStringLiteral("downloading");
    job->progress = 1.0;
    {
        QCoro::Task<K5OfficialResult<K5Done>> saving = officialStepSave(context, *job);
        if (K5OfficialResult<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved;
    }
    const QString destination = job->mediaFolder() + QStringLiteral("original.mp4");
    // The captured wick and project let download repeat the same target check on its own terms.
    std::function<K5OfficialResult<K5Done>()> verify = [wick,
                                                        project]() -> K5OfficialResult<K5Done> {
        if (K5Result<K5Done> target = K5Jobs::verifyTarget(wick, project, std::nullopt); !target)
            return K5OfficialError::from(target.error());
        return K5Done{};
    };
    QCoro::Task<K5OfficialResult<QString>> downloading =
        download(original, destination, std::move(verify), api.cdn);
    const K5OfficialResult<QString> stored = co_await std::move(downloading);
    if (!stored)
        co_return stored.error();
    // The download answers the stored file's digest, which becomes the job's checksum.
    job->sha256 = stored.value();
    job->fileURL = QUrl::fromLocalFile(destination);
    job->finishedAt = K5OfficialSchedule::systemNow();
    job->phase = QStringLiteral("ready");
    job->message.reset();
    co_return K5Done{};
}

// Unconfirmed means a "minimax" job left "unknown" with no task id.
bool K5OfficialTransport::isUnconfirmed(const K5Job &job) {
    return job.provider == QStringLiteral("minimax") && !job.runID &&
           job.phase == QStringLiteral("unknown");
}

QCoro::Task<K5OfficialResult<K5Done>> K5OfficialTransport::markNotAccepted(K5Jobs *store,
                                                                           QUuid intent) {
    QPointer<K5Jobs> held(store);
    const K5Problem gone{QStringLiteral("任务仓库已关闭。")};
    // The intent lock is taken before loading, so the check and the save below see no concurrent
    // change by another lock holder.
    QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = store->requireLock(intent);
    K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
    // After each await the store may be gone; the QPointer check answers "store closed" instead.
    if (!held)
        co_return gone;
    if (!taken)
        co_return K5OfficialError::from(taken.error());
    K5Ledger::IntentLock lock = std::move(taken.value());
    QCoro::Task<K5Result<K5Job>> loading = store->loadJob(intent);
    K5Result<K5Job> loaded = co_await std::move(loading);
    if (!held)
        co_return gone;
    if (!loaded)
        co_return K5OfficialError::from(loaded.error());
    K5Job job = loaded.value();
    // Read under the lock: a job that got its task id or an outcome meanwhile stays as it is.
    if (!isOfficialJob(job) || !isUnconfirmed(job))
        co_return K5Problem{QStringLiteral("只有受理结果未确认的官方意图可以标记为未受理。")};
    // The job becomes final as "failed" with the not-accepted message.
    job.phase = QStringLiteral("failed");
    job.message = notAcceptedMessage;
    job.finishedAt = K5OfficialSchedule::systemNow();
    QCoro::Task<K5Result<K5Done>> saving = store->save(job);
    K5Result<K5Done> saved = co_await std::move(saving);
    if (!held)
        co_return gone;
    // The lock is released before the reload, and the reload runs even when the save failed; that
    // save error is answered afterwards.
    lock.unlock();
    QCoro::Task<> reloading = store->reload();
    co_await std::move(reloading);
    if (!saved)
        co_return K5OfficialError::from(saved.error());
    co_return K5Done{};
}

// Sets K5Jobs::officialHandler to officialStepHandle; it must run before the store needs that
// handler.
void K5OfficialTransport::installHook() { K5Jobs::officialHandler = officialStepHandle; }
