// The steps every job operation shares, so submission, polling, cancellation, re-download and
// recovery take one path each: the member behind the credential, the intent's lock with its
// record read under it, the document check, reading a run and proving it is the job's, receiving
// a finished run's take, and recording a failure on the job. Each step answers "任务仓库已关闭。"
// when the store went away while it waited, so a caller that gets a value may go on.
#include "k5/K5Jobs.h"

#include "k5/jobs/K5JobJson.h"
#include "k5/orlo/K5OrloWorkflow.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace {

// Follows the reason a take download stopped.
const QString stepsStoppedTail = u"已停止自动接收原片，核对后可从原任务补下载。"_s;

} // namespace

// The problem each awaited step answers when the store was destroyed during the wait.
K5Problem K5Jobs::gone() { return K5Problem{u"任务仓库已关闭。"_s}; }

// Matches on the message text alone, so any error carrying the same description counts as gone.
bool K5Jobs::isGone(const K5Error &error) { return error.message() == gone().errorDescription; }

// Reads the credential through the caller's Reading, builds its gateway and fills id only once the
// service confirms the member. The caller keeps the Reading, so submitSteps can later call again()
// and see whether the login changed.
QCoro::Task<K5Result<K5Jobs::Member>> K5Jobs::member(K5Credentials::Reading *reading) {
    K5Result<QString> credential = reading->current();
    if (!credential)
        co_return credential.error();
    Member signedIn{credential.value(), m_gateway(credential.value()), {}};
    QCoro::Task<K5Result<QString>> confirming = identify(signedIn.gateway, signedIn.credential);
    K5Result<QString> identity = co_await std::move(confirming);
    if (!identity)
        co_return identity.error();
    signedIn.id = identity.value();
    co_return signedIn;
}

// Wraps confirmMember so that a destroyed store answers gone() instead of an identity.
QCoro::Task<K5Result<QString>> K5Jobs::identify(K5Gateway gateway, QString credential) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<QString>> confirming = confirmMember(gateway, credential);
    K5Result<QString> identity = co_await std::move(confirming);
    if (!self)
        co_return gone();
    co_return identity;
}

// Same guard around recoverRun. The job pointed to may already have been changed when gone() is
// returned.
QCoro::Task<K5Result<bool>> K5Jobs::recover(K5Job *job, K5Gateway gateway) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<bool>> recovering = recoverRun(job, gateway);
    K5Result<bool> found = co_await std::move(recovering);
    if (!self)
        co_return gone();
    co_return found;
}

// When the lock is not held, the result carries the lock and a job field left as the empty
// problem, with no load; a caller must look at lock.held() before reading job. A load failure
// other than gone stays in job for the caller.
QCoro::Task<K5Result<K5Jobs::Locked>> K5Jobs::lockAndLoad(QUuid intent) {
    QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = lock(intent);
    K5Result<K5Ledger::IntentLock> taken = co_await std::move(locking);
    if (!taken)
        co_return taken.error();
    Locked locked{std::move(taken.value()), K5Problem{}};
    if (!locked.lock.held())
        co_return locked;
    QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
    locked.job = co_await std::move(loading);
    if (!locked.job && isGone(locked.job.error()))
        co_return gone();
    co_return locked;
}

// verifyTarget gets copies of the values, since the check runs later through onLedgerChecked.
QCoro::Task<K5Result<K5Done>> K5Jobs::checkTarget(QUrl wick, QUuid project,
                                                  std::optional<QUuid> shot) {
    std::function<K5Result<K5Done>()> check = [wick, project, shot] {
        return verifyTarget(wick, project, shot);
    };
    QCoro::Task<K5Result<K5Done>> checking = onLedgerChecked(std::move(check));
    co_return co_await std::move(checking);
}

// The run ID is appended to the path unchanged.
QCoro::Task<K5Result<QJsonObject>> K5Jobs::fetchRun(K5Gateway gateway, QString run) {
    QPointer<K5Jobs> self(this);
    const QString path = u"/v1/runs/"_s + run;
    QCoro::Task<K5Result<QJsonObject>> fetching = gateway.json(path);
    K5Result<QJsonObject> fetched = co_await std::move(fetching);
    if (!self)
        co_return gone();
    co_return fetched;
}

// Every check must hold; withKey false skips the idempotency key. Any status outside the five
// listed fails the match.
bool K5Jobs::runIsJobs(const QJsonObject &run, const K5Job &job, bool withKey) {
    static const QStringList statuses{u"queued"_s, u"running"_s, u"succeeded"_s, u"failed"_s,
                                      u"cancelled"_s};
    const QJsonValue status = run.value("status"_L1);
    return job.runID && K5Json::stringIs(run, "id"_L1, *job.runID) &&
           (!withKey || K5Json::stringIs(run, "idempotency_key"_L1, job.idempotencyKey())) &&
           K5Json::stringIs(run, "workflow_id"_L1, job.workflowID) &&
           K5Json::stringIs(run, "workflow_version"_L1, job.workflowVersion()) &&
           status.isString() && statuses.contains(status.toString());
}

QCoro::Task<K5Result<K5Done>> K5Jobs::receiveTake(K5Job *job, K5Gateway gateway, bool retake) {
    // A take that failed once waits for the user: never fetched again on its own.
    if (job->downloadStopped.value_or(false) && !retake)
        co_return K5Done{};
    QPointer<K5Jobs> self(this);
    const QString resultPath = u"/v1/runs/"_s + *job->runID + u"/result"_s;
    QCoro::Task<K5Result<QJsonObject>> fetching = gateway.json(resultPath);
    K5Result<QJsonObject> result = co_await std::move(fetching);
    if (!self)
        co_return gone();
    if (!result)
        co_return result.error();
    const QJsonValue artifactsValue = result.value().value("artifacts"_L1);
    // The result reply must name the same run and carry artifacts as an array of objects before an
    // index is chosen.
    bool objects = artifactsValue.isArray();
    for (const QJsonValue &artifact : artifactsValue.toArray())
        objects = objects && artifact.isObject();
    if (!K5Json::stringIs(result.value(), "id"_L1, *job->runID) || !objects)
        co_return K5Problem{u"成片回执与任务编号不符。"_s};
    const QJsonArray artifacts = artifactsValue.toArray();
    // finalVideoArtifactIndex picks which artifact is the take. Its error ends the call without
    // marking the download stopped.
    K5Result<qint64> index = finalVideoArtifactIndex(*job, artifacts);
    if (!index)
        co_return index.error();
    // The document is checked again before anything is written into its media folder; no shot is
    // required here.
    if (K5Result<K5Done> target = verifyTarget(job->wickURL, job->projectID, std::nullopt); !target)
        co_return target;
    // Every download for this job targets the same file name in its media folder.
    const QString destination = job->mediaFolder() + u"original.mp4"_s;
    const QJsonValue digest = artifacts[index.value()].toObject().value("sha256"_L1);
    // The digest is passed only when the reply gives it as a string.
    const std::optional<QString> expected =
        digest.isString() ? std::optional(digest.toString()) : std::nullopt;
    const QString run = *job->runID;
    QCoro::Task<K5Result<QString>> downloading =
        gateway.downloadArtifact(run, index.value(), destination, expected);
    K5Result<QString> stored = co_await std::move(downloading);
    if (!self)
        co_return gone();
    // A failed download sets downloadStopped, so refreshes stop at the gate until a retake. The
    // saved message is the download error followed by stepsStoppedTail.
    if (!stored) {
        job->downloadStopped = true;
        QCoro::Task<K5Result<K5Done>> recording =
            recordFailure(job, K5Problem{stored.error().message() + stepsStoppedTail});
        co_return co_await std::move(recording);
    }
    // The value downloadArtifact returns is kept as the take's sha256. Clearing downloadStopped
    // lets later refreshes fetch again on their own.
    job->sha256 = stored.value();
    job->fileURL = QUrl::fromLocalFile(destination);
    job->phase = u"ready"_s;
    job->downloadStopped.reset();
    job->message.reset();
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    co_return co_await std::move(saving);
}

// Saves the message first. If that save fails, its error is returned; otherwise the original error
// is returned, so the caller sees a failure either way.
QCoro::Task<K5Result<K5Done>> K5Jobs::recordFailure(K5Job *job, K5Error error) {
    job->message = error.message();
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    K5Result<K5Done> saved = co_await std::move(saving);
    if (!saved)
        co_return saved;
    co_return error;
}
