// Member runs as the store follows them: the refresh of one run into its job (status, queue,
// times, and for a succeeded run its take received beside the document) and the recovery of a
// run whose submission reply was lost. Every reply is acted on only after it proves it belongs
// to this intent, member and recipe version.
#include "k5/K5Jobs.h"

#include "k5/K5Credentials.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/orlo/K5OrloWorkflow.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// True only for the two quick-profile workflow IDs; refreshRun uses it to spare quick-profile jobs
// the proof that older jobs without a version must pass.
bool runsQuickProfile(const QString &workflow) {
    return workflow == K5Gateway::quickProfileStandardID ||
           workflow == K5Gateway::quickProfileFineID;
}

// Reads the date under key through replyDate and turns it into reference seconds. When replyDate
// yields nothing, the result is nullopt, which refreshRun then stores, clearing any earlier time.
std::optional<double> runInstant(const QJsonObject &run, const QString &key) {
    const auto when = K5Jobs::replyDate(key, run);
    return when ? std::optional(k5ReferenceSeconds(*when)) : std::nullopt;
}

} // namespace

// Built once and anchored, so the whole ID must match: "run_a1-B" passes, while "run_" or
// "run_a/b" fail. A slash can never enter an accepted ID that fetchRun later appends to a path.
const QRegularExpression &K5Jobs::runIDForm() {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(u"run_[A-Za-z0-9_-]+"_s));
    return form;
}

// The job is a parameter of this coroutine, so the pointer handed to refreshRun stays valid for
// the whole await. Changes land on this copy and in the store through saveAndReload, never in the
// caller's object. No credential is passed, so the current one is read.
QCoro::Task<K5Result<K5Done>> K5Jobs::pollRun(K5Job job, std::optional<QJsonObject> reply) {
    QCoro::Task<K5Result<K5Done>> refreshing = refreshRun(&job, std::move(reply), std::nullopt);
    co_return co_await std::move(refreshing);
}

// Steps run in a fixed order: credential, member check, reply, version proof for older jobs,
// identity and status match, then queue and time fields. A succeeded run goes on to receiveTake;
// any other status is saved only when something changed.
QCoro::Task<K5Result<K5Done>> K5Jobs::refreshRun(K5Job *record, std::optional<QJsonObject> reply,
                                                 std::optional<QString> given, bool retake) {
    K5Job &job = *record;
    // Without a run ID there is nothing to follow, so the call succeeds and leaves the record as
    // it is.
    if (!job.runID)
        co_return K5Done{};
    QPointer<K5Jobs> self(this);
    // A credential passed in, as submitSteps does after recovery, is used as is, so the refresh
    // speaks as the member already checked.
    K5Result<QString> credential = given ? K5Result<QString>(*given) : K5Credentials::current();
    if (!credential)
        co_return credential.error();
    const K5Gateway gateway = m_gateway(credential.value());
    // A job that names a member is refreshed only under that member. A job without one goes on and
    // may receive its member in the version proof below.
    if (job.memberID) {
        QCoro::Task<K5Result<QString>> confirming = identify(gateway, credential.value());
        K5Result<QString> member = co_await std::move(confirming);
        if (!member)
            co_return member.error();
        if (member.value() != *job.memberID)
            co_return K5Problem{u"任务属于其他成员，请切回原账号。"_s};
    }
    // A reply handed in by the caller is used without fetching again, but it still has to pass the
    // checks below.
    if (!reply) {
        QCoro::Task<K5Result<QJsonObject>> fetching = fetchRun(gateway, *job.runID);
        K5Result<QJsonObject> fetched = co_await std::move(fetching);
        if (!self)
            co_return gone();
        if (!fetched)
            co_return fetched.error();
        reply = fetched.value();
    }
    const QJsonObject run = *reply;

    // Entered once per job: the block stores recoveredWorkflowVersion and saves, so later
    // refreshes skip it. The member is confirmed here because this is where an unowned job takes
    // the signed-in member as its owner.
    if (!job.orloRequest && !job.recoveredWorkflowVersion && !runsQuickProfile(job.workflowID)) {
        // A job of the older kind knows no version: the run must prove intent, run and a
        // verified recipe version at once before anything is taken from it.
        const QJsonValue version = run.value("workflow_version"_L1);
        if (!K5Json::stringIs(run, "id"_L1, *job.runID) ||
            !K5Json::stringIs(run, "idempotency_key"_L1, job.idempotencyKey()) ||
            !K5Json::stringIs(run, "workflow_id"_L1, job.workflowID) || !version.isString() ||
            !verifiedFinalVideoNode(job.workflowID, version.toString()))
            co_return K5Problem{
                u"旧任务缺少版本，成员回执无法同时证明原意图、原编号及已知配方。"_s};
        QCoro::Task<K5Result<QString>> confirming = identify(gateway, credential.value());
        K5Result<QString> member = co_await std::move(confirming);
        if (!member)
            co_return member.error();
        if (job.memberID && *job.memberID != member.value())
            co_return K5Problem{u"原任务属于其他成员。"_s};
        job.memberID = member.value();
        job.recoveredWorkflowVersion = version.toString();
        // Saved before the status checks, so the proven member and version stay recorded even if
        // the run is refused just after.
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
        if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
            co_return saved;
    }

    // From here the run must match the job's run ID, recipe and version and report one of the
    // known statuses.
    if (!runIsJobs(run, job))
        co_return K5Problem{u"任务身份或状态不匹配。"_s};
    const QJsonValue progressValue = run.value("progress"_L1);
    const double progress = progressValue.isDouble() ? progressValue.toDouble() : 0;
    std::optional<double> estimated;
    // The wait estimate comes only from a queue_estimate object with a numeric
    // estimated_wait_seconds; otherwise it is cleared.
    if (const QJsonValue queue = run.value("queue_estimate"_L1); queue.isObject()) {
        const QJsonValue wait = queue.toObject().value("estimated_wait_seconds"_L1);
        if (wait.isDouble())
            estimated = wait.toDouble();
    }
    // Beyond 64 bits there is no position to show.
    const std::optional<qint64> position = K5Json::truncatedInteger(run.value("queue_position"_L1));
    const std::optional<double> started = runInstant(run, u"started_at"_s);
    const std::optional<double> finished = runInstant(run, u"finished_at"_s);
    const QJsonValue cancelValue = run.value("cancel_requested"_L1);

    // The cancel flag changes only when the run reports a boolean, so a missing flag keeps the
    // stored one. The four values below always take the reply's values, including none.
    bool changed = false;
    if (cancelValue.isBool() && job.cancelRequested != cancelValue.toBool()) {
        job.cancelRequested = cancelValue.toBool();
        changed = true;
    }
    // Compared before the assignments so that a change in queue or times alone still forces a save
    // at the end.
    if (position != job.queuePosition || estimated != job.estimatedSeconds ||
        started != job.startedAt || finished != job.finishedAt)
        changed = true;
    job.queuePosition = position;
    job.estimatedSeconds = estimated;
    job.startedAt = started;
    job.finishedAt = finished;

    const QString state = run.value("status"_L1).toString();
    // A succeeded run is marked "downloading" with progress 1 and saved once. A later refresh
    // finds that phase already set and goes straight to the take without another save.
    if (state == u"succeeded"_s) {
        if (job.phase != u"downloading"_s) {
            job.phase = u"downloading"_s;
            job.progress = 1;
            job.message.reset();
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
            if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
                co_return saved;
        }
        // retake lets a re-download the user asked for pass the stop left by an earlier failed
        // download.
        QCoro::Task<K5Result<K5Done>> receiving = receiveTake(&job, gateway, retake);
        co_return co_await std::move(receiving);
    }

    std::optional<QString> message;
    // A running run with a pending cancel shows a waiting message. A failed run shows
    // error_detail, else error_code, when it is a string. Every other case ends with no message.
    if (state == u"running"_s && job.cancelRequested.value_or(false)) {
        message = u"取消请求已受理，正在等待远端结束。"_s;
    } else if (state == u"failed"_s) {
        for (QLatin1StringView key : {"error_detail"_L1, "error_code"_L1})
            if (const QJsonValue why = run.value(key); why.isString()) {
                message = why.toString();
                break;
            }
    }
    // Nothing is written when the reply changed nothing; otherwise the phase becomes the status
    // string itself, for example "queued" or "cancelled".
    if (!changed && job.phase == state && job.progress == progress && job.message == message)
        co_return K5Done{};
    job.phase = state;
    job.progress = progress;
    job.message = message;
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
    co_return co_await std::move(saving);
}

// Searches one listing of at most 500 runs for the job's idempotency key. It answers false when no
// run has the key, a problem when the match is ambiguous or malformed, and true after adopting the
// run's ID with phase "queued". The record is not saved here; the caller saves it.
QCoro::Task<K5Result<bool>> K5Jobs::recoverRun(K5Job *job, K5Gateway gateway) {
    const QString key = job->idempotencyKey();
    const QString path = u"/v1/runs?limit=500"_s;
    QCoro::Task<K5Result<QJsonObject>> asking = gateway.json(path);
    K5Result<QJsonObject> listing = co_await std::move(asking);
    if (!listing)
        co_return listing.error();
    const QJsonValue data = listing.value().value("data"_L1);
    // Every entry must be an object or the whole listing is refused; an empty array passes and
    // leads to false.
    bool objects = data.isArray();
    for (const QJsonValue &entry : data.toArray())
        objects = objects && entry.isObject();
    if (!objects)
        co_return K5Problem{u"无法读取原任务回执。"_s};
    QList<QJsonObject> matching;
    for (const QJsonValue &entry : data.toArray())
        if (K5Json::stringIs(entry.toObject(), "idempotency_key"_L1, key))
            matching.append(entry.toObject());
    if (matching.isEmpty())
        co_return false;
    const K5Problem conflict{u"原幂等意图的身份冲突，请先核对此任务。"_s};
    // Two runs sharing one key cannot be told apart, so neither is adopted.
    if (matching.size() > 1)
        co_return conflict;
    const QJsonObject &run = matching.first();
    const QJsonValue id = run.value("id"_L1);
    const QJsonValue version = run.value("workflow_version"_L1);
    if (!id.isString() || !runIDForm().match(id.toString()).hasMatch() ||
        !K5Json::stringIs(run, "workflow_id"_L1, job->workflowID) || !version.isString())
        co_return conflict;
    // An older job with no version adopts the run's version when verifiedFinalVideoNode accepts
    // it. Every other job, including an older one whose version is not verified, must match
    // workflowVersion() exactly.
    if (!job->orloRequest && !job->recoveredWorkflowVersion &&
        verifiedFinalVideoNode(job->workflowID, version.toString())) {
        job->recoveredWorkflowVersion = version.toString();
    } else if (version.toString() != job->workflowVersion()) {
        co_return K5Problem{u"原任务配方版本不一致。"_s};
    }
    job->runID = id.toString();
    job->phase = u"queued"_s;
    job->message.reset();
    co_return true;
}
