// Member runs as the store follows them: the refresh of one run into its job (status, queue,
// times, and the download of the finished take beside the document) and the recovery of a run
// whose submission reply was lost. Every reply is acted on only after it proves it belongs to
// this intent, member and recipe version.
#include "k5/K5Jobs.h"

#include "k5/K5Credentials.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/orlo/K5OrloWorkflow.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

bool runsQuickProfile(const QString &workflow) {
    return workflow == K5Gateway::quickProfileStandardID ||
           workflow == K5Gateway::quickProfileFineID;
}

bool runStringIs(const QJsonObject &object, QLatin1StringView key, const QString &expected) {
    const QJsonValue value = object.value(key);
    return value.isString() && value.toString() == expected;
}

std::optional<double> runInstant(const QJsonObject &run, const QString &key) {
    const auto when = K5Jobs::replyDate(key, run);
    return when ? std::optional(k5ReferenceSeconds(*when)) : std::nullopt;
}

// Follows the reason a take download stopped.
const QString stoppedTail = u"已停止自动接收原片，核对后可从原任务补下载。"_s;

const QRegularExpression &runIDForm() {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(u"run_[A-Za-z0-9_-]+"_s));
    return form;
}

} // namespace

QCoro::Task<K5Result<K5Done>> K5Jobs::pollRun(K5Job job, std::optional<QJsonObject> reply) {
    QCoro::Task<K5Result<K5Done>> refreshing = refreshRun(&job, std::move(reply), std::nullopt);
    co_return co_await std::move(refreshing);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::refreshRun(K5Job *record, std::optional<QJsonObject> reply,
                                                 std::optional<QString> given, bool retake) {
    K5Job &job = *record;
    if (!job.runID)
        co_return K5Done{};
    QPointer<K5Jobs> self(this);
    const K5Problem gone{u"任务仓库已关闭。"_s};
    K5Result<QString> credential = given ? K5Result<QString>(*given) : K5Credentials::current();
    if (!credential)
        co_return credential.error();
    const K5Gateway gateway = m_gateway(credential.value());
    if (job.memberID) {
        QCoro::Task<K5Result<QString>> confirming = confirmMember(gateway, credential.value());
        K5Result<QString> member = co_await std::move(confirming);
        if (!self)
            co_return gone;
        if (!member)
            co_return member.error();
        if (member.value() != *job.memberID)
            co_return K5Problem{u"任务属于其他成员，请切回原账号。"_s};
    }
    QJsonObject run;
    if (reply) {
        run = *reply;
    } else {
        const QString path = u"/v1/runs/"_s + *job.runID;
        QCoro::Task<K5Result<QJsonObject>> fetching = gateway.json(path);
        K5Result<QJsonObject> fetched = co_await std::move(fetching);
        if (!self)
            co_return gone;
        if (!fetched)
            co_return fetched.error();
        run = fetched.value();
    }

    if (!job.orloRequest && !job.recoveredWorkflowVersion && !runsQuickProfile(job.workflowID)) {
        // A job of the older kind knows no version: the run must prove intent, run and a
        // verified recipe version at once before anything is taken from it.
        const QJsonValue version = run.value("workflow_version"_L1);
        if (!runStringIs(run, "id"_L1, *job.runID) ||
            !runStringIs(run, "idempotency_key"_L1, job.idempotencyKey()) ||
            !runStringIs(run, "workflow_id"_L1, job.workflowID) || !version.isString() ||
            !verifiedFinalVideoNode(job.workflowID, version.toString()))
            co_return K5Problem{
                u"旧任务缺少版本，成员回执无法同时证明原意图、原编号及已知配方。"_s};
        QCoro::Task<K5Result<QString>> confirming = confirmMember(gateway, credential.value());
        K5Result<QString> member = co_await std::move(confirming);
        if (!self)
            co_return gone;
        if (!member)
            co_return member.error();
        if (job.memberID && *job.memberID != member.value())
            co_return K5Problem{u"原任务属于其他成员。"_s};
        job.memberID = member.value();
        job.recoveredWorkflowVersion = version.toString();
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
        K5Result<K5Done> saved = co_await std::move(saving);
        if (!saved)
            co_return saved;
        if (!self)
            co_return gone;
    }

    static const QStringList statuses{u"queued"_s, u"running"_s, u"succeeded"_s, u"failed"_s,
                                      u"cancelled"_s};
    const QJsonValue status = run.value("status"_L1);
    if (!runStringIs(run, "id"_L1, *job.runID) ||
        !runStringIs(run, "workflow_id"_L1, job.workflowID) ||
        !runStringIs(run, "workflow_version"_L1, job.workflowVersion()) || !status.isString() ||
        !statuses.contains(status.toString()))
        co_return K5Problem{u"任务身份或状态不匹配。"_s};

    const QJsonValue progressValue = run.value("progress"_L1);
    const double progress = progressValue.isDouble() ? progressValue.toDouble() : 0;
    std::optional<double> estimated;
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

    bool changed = false;
    if (cancelValue.isBool() && job.cancelRequested != cancelValue.toBool()) {
        job.cancelRequested = cancelValue.toBool();
        changed = true;
    }
    if (position != job.queuePosition || estimated != job.estimatedSeconds ||
        started != job.startedAt || finished != job.finishedAt)
        changed = true;
    job.queuePosition = position;
    job.estimatedSeconds = estimated;
    job.startedAt = started;
    job.finishedAt = finished;

    const QString state = status.toString();
    if (state == u"succeeded"_s) {
        if (job.phase != u"downloading"_s) {
            job.phase = u"downloading"_s;
            job.progress = 1;
            job.message.reset();
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
            K5Result<K5Done> saved = co_await std::move(saving);
            if (!saved)
                co_return saved;
            if (!self)
                co_return gone;
        }
        // A take that failed once waits for the user: never fetched again on its own.
        if (job.downloadStopped.value_or(false) && !retake)
            co_return K5Done{};
        const QString resultPath = u"/v1/runs/"_s + *job.runID + u"/result"_s;
        QCoro::Task<K5Result<QJsonObject>> fetching = gateway.json(resultPath);
        K5Result<QJsonObject> result = co_await std::move(fetching);
        if (!self)
            co_return gone;
        if (!result)
            co_return result.error();
        const QJsonValue artifactsValue = result.value().value("artifacts"_L1);
        bool objects = artifactsValue.isArray();
        for (const QJsonValue &artifact : artifactsValue.toArray())
            objects = objects && artifact.isObject();
        if (!runStringIs(result.value(), "id"_L1, *job.runID) || !objects)
            co_return K5Problem{u"成片回执与任务编号不符。"_s};
        const QJsonArray artifacts = artifactsValue.toArray();
        K5Result<qint64> index = finalVideoArtifactIndex(job, artifacts);
        if (!index)
            co_return index.error();
        if (K5Result<K5Done> target = verifyTarget(job.wickURL, job.projectID, std::nullopt);
            !target)
            co_return target;
        const QString destination = job.mediaFolder() + u"original.mp4"_s;
        const QJsonValue digestValue = artifacts[index.value()].toObject().value("sha256"_L1);
        const std::optional<QString> expected =
            digestValue.isString() ? std::optional(digestValue.toString()) : std::nullopt;
        const QString run = *job.runID;
        QCoro::Task<K5Result<QString>> downloading =
            gateway.downloadArtifact(run, index.value(), destination, expected);
        K5Result<QString> stored = co_await std::move(downloading);
        if (!self)
            co_return gone;
        if (!stored) {
            job.downloadStopped = true;
            job.message = stored.error().message() + stoppedTail;
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
            K5Result<K5Done> saved = co_await std::move(saving);
            if (!saved)
                co_return saved;
            co_return K5Problem{*job.message};
        }
        job.sha256 = stored.value();
        job.fileURL = QUrl::fromLocalFile(destination);
        job.phase = u"ready"_s;
        job.downloadStopped.reset();
        job.message.reset();
        QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
        co_return co_await std::move(saving);
    }

    std::optional<QString> message;
    if (state == u"running"_s && job.cancelRequested.value_or(false)) {
        message = u"取消请求已受理，正在等待远端结束。"_s;
    } else if (state == u"failed"_s) {
        for (QLatin1StringView key : {"error_detail"_L1, "error_code"_L1})
            if (const QJsonValue why = run.value(key); why.isString()) {
                message = why.toString();
                break;
            }
    }
    if (!changed && job.phase == state && job.progress == progress && job.message == message)
        co_return K5Done{};
    job.phase = state;
    job.progress = progress;
    job.message = message;
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
    co_return co_await std::move(saving);
}

QCoro::Task<K5Result<bool>> K5Jobs::recoverRun(K5Job *job, K5Gateway gateway) {
    const QString key = job->idempotencyKey();
    const QString path = u"/v1/runs?limit=500"_s;
    QCoro::Task<K5Result<QJsonObject>> asking = gateway.json(path);
    K5Result<QJsonObject> listing = co_await std::move(asking);
    if (!listing)
        co_return listing.error();
    const QJsonValue data = listing.value().value("data"_L1);
    bool objects = data.isArray();
    for (const QJsonValue &entry : data.toArray())
        objects = objects && entry.isObject();
    if (!objects)
        co_return K5Problem{u"无法读取原任务回执。"_s};
    QList<QJsonObject> matching;
    for (const QJsonValue &entry : data.toArray())
        if (runStringIs(entry.toObject(), "idempotency_key"_L1, key))
            matching.append(entry.toObject());
    if (matching.isEmpty())
        co_return false;
    const K5Problem conflict{u"原幂等意图的身份冲突，请先核对此任务。"_s};
    if (matching.size() > 1)
        co_return conflict;
    const QJsonObject &run = matching.first();
    const QJsonValue id = run.value("id"_L1);
    const QJsonValue version = run.value("workflow_version"_L1);
    if (!id.isString() || !runIDForm().match(id.toString()).hasMatch() ||
        !runStringIs(run, "workflow_id"_L1, job->workflowID) || !version.isString())
        co_return conflict;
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
