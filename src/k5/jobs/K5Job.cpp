/*
 * Stores, encodes and interprets one K5 generation job. K5Job holds the job's identity, its
 * request, cancellation flags, polling schedule and result fields, and derives values from them
 * such as whether the job is terminal, its cancellation stage and its media folder. toJson writes
 * every field through a K5Json::Writer and returns nothing if the nested request fails to encode
 * or any number is non-finite; encode compacts that object to bytes. decode parses bytes, then
 * fromJson reads the fields through a K5Json::Reader and turns its Failure exceptions into a
 * K5PlatformError. Two free functions convert between QDateTime and seconds offset by
 * json::referenceDateOffset.
 */
#include "k5/jobs/K5Job.h"

#include "k5/K5Gateway.h"
#include "k5/jobs/K5JobJson.h"
#include "model/JsonCoding.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

// A paused schedule is never due. Without retryAt it is due at once; otherwise it becomes due when
// now reaches retryAt, so retryAt 100 and now 100 counts as due.
bool K5OfficialQuerySchedule::isDue(double now) const {
    if (paused)
        return false;
    return !retryAt || *retryAt <= now;
}

// Clears the failure count, the retry time and the pause, but leaves receiptTime and receiptRegion
// unchanged.
void K5OfficialQuerySchedule::reset() {
    failures = 0;
    retryAt.reset();
    paused = false;
}

bool K5Job::isTerminal() const {
    return phase == "ready"_L1 || phase == "failed"_L1 || phase == "cancelled"_L1;
}

// The checks run in order and the first match wins. A missing localCancellation or cancelRequested
// counts as false. For example, phase "downloading" with localCancellation true returns "finished"
// even when cancelRequested is also set.
std::optional<QString> K5Job::cancellationStage() const {
    const bool local = localCancellation.value_or(false);
    // In the cancelled phase, a present runID separates a job that was submitted from one stopped
    // before submission.
    if (phase == "cancelled"_L1)
        return runID ? u"cancelled"_s : u"stopped_before_submission"_s;
    if (local && (phase == "ready"_L1 || phase == "failed"_L1 || phase == "downloading"_L1))
        return u"finished"_s;
    if (cancelRequested.value_or(false))
        return u"accepted"_s;
    if (local)
        return u"requested_locally"_s;
    return std::nullopt;
}

// Precedence is the request's own version, then a recovered version, then the gateway's quick
// profile version as the default.
QString K5Job::workflowVersion() const {
    if (orloRequest)
        return orloRequest->version;
    if (recoveredWorkflowVersion)
        return *recoveredWorkflowVersion;
    return K5Gateway::quickProfileVersion;
}

// The folder sits beside the local file of wickURL. For a file /a/b/x.wick the result is
// "/a/b/lumo-k5-media/<projectID>/<id>/", with a trailing slash.
QString K5Job::mediaFolder() const {
    const QString document = wickURL.toLocalFile();
    return QFileInfo(document).path() + u"/lumo-k5-media/"_s + json::uuidString(projectID) + u'/' +
           json::uuidString(id) + u'/';
}

// The key depends only on the lowercased job id, so every call for the same job yields the same
// key.
QString K5Job::idempotencyKey() const { return u"lumo-k5-"_s + json::uuidString(id).toLower(); }

namespace {

// The nested writer tracks finiteness on its own, so its result is folded into *finite for toJson
// to check.
void putSchedule(K5Json::Writer &out, const K5OfficialQuerySchedule &schedule, bool *finite) {
    K5Json::Writer inner;
    inner.put("receiptTime"_L1, schedule.receiptTime);
    inner.put("receiptRegion"_L1, schedule.receiptRegion);
    inner.put("failures"_L1, schedule.failures);
    inner.put("retryAt"_L1, schedule.retryAt);
    inner.put("paused"_L1, schedule.paused);
    *finite = *finite && inner.finite();
    out.put("officialQuerySchedule"_L1, QJsonValue(inner.object()));
}

// failures and paused use required accessors, which throw when absent; the other fields are
// optional.
K5OfficialQuerySchedule readSchedule(const QJsonObject &object) {
    const K5Json::Reader in(object, u"officialQuerySchedule"_s);
    K5OfficialQuerySchedule schedule;
    schedule.receiptTime = in.optNumber("receiptTime"_L1);
    schedule.receiptRegion = in.optString("receiptRegion"_L1);
    schedule.failures = in.integer("failures"_L1);
    schedule.retryAt = in.optNumber("retryAt"_L1);
    schedule.paused = in.boolean("paused"_L1);
    return schedule;
}

} // namespace

// Returns nullopt when the nested request cannot encode or when any written number, including one
// in the schedule, is non-finite.
std::optional<QJsonObject> K5Job::toJson() const {
    K5Json::Writer out;
    bool finite = true;
    out.put("id"_L1, id);
    out.put("projectID"_L1, projectID);
    out.put("wickURL"_L1, wickURL);
    out.put("shotID"_L1, shotID);
    out.put("prompt"_L1, prompt);
    out.put("referenceURL"_L1, referenceURL);
    out.put("duration"_L1, duration);
    out.put("workflowID"_L1, workflowID);
    out.put("createdAt"_L1, createdAt);
    out.put("phase"_L1, phase);
    out.put("draftVersionID"_L1, draftVersionID);
    out.put("draftRevision"_L1, draftRevision);
    // A request that fails to encode aborts the whole job encoding instead of silently dropping
    // the field.
    if (orloRequest) {
        const auto request = orloRequest->toJson();
        if (!request)
            return std::nullopt;
        out.put("orloRequest"_L1, QJsonValue(*request));
    }
    out.put("orloAssetIDs"_L1, orloAssetIDs);
    out.put("recoveredWorkflowVersion"_L1, recoveredWorkflowVersion);
    out.put("cancelRequested"_L1, cancelRequested);
    out.put("localCancellation"_L1, localCancellation);
    out.put("cancellationNeedsCheck"_L1, cancellationNeedsCheck);
    out.put("downloadStopped"_L1, downloadStopped);
    out.put("memberID"_L1, memberID);
    out.put("provider"_L1, provider);
    out.put("providerSettings"_L1, providerSettings);
    if (officialQuerySchedule)
        putSchedule(out, *officialQuerySchedule, &finite);
    out.put("queuePosition"_L1, queuePosition);
    out.put("estimatedSeconds"_L1, estimatedSeconds);
    out.put("startedAt"_L1, startedAt);
    out.put("finishedAt"_L1, finishedAt);
    out.put("submittedAt"_L1, submittedAt);
    out.put("progress"_L1, progress);
    out.put("runID"_L1, runID);
    out.put("assetID"_L1, assetID);
    out.put("referenceSHA256"_L1, referenceSHA256);
    out.put("fileURL"_L1, fileURL);
    out.put("sha256"_L1, sha256);
    out.put("message"_L1, message);
    // Both flags are needed because the schedule's finiteness is tracked apart from out.
    if (!finite || !out.finite())
        return std::nullopt;
    return out.object();
}

std::optional<QByteArray> K5Job::encode() const {
    const auto object = toJson();
    if (!object)
        return std::nullopt;
    return K5Json::compact(*object);
}

// Required fields are id, projectID, wickURL, shotID, prompt, duration, workflowID, createdAt,
// phase and progress. Any missing or mistyped field throws, and the catch turns it into an error,
// so a partial job is never returned.
K5Result<K5Job> K5Job::fromJson(const QJsonObject &object) {
    try {
        const K5Json::Reader in(object, u"job.json"_s);
        K5Job job;
        job.id = in.uuid("id"_L1);
        job.projectID = in.uuid("projectID"_L1);
        job.wickURL = in.url("wickURL"_L1);
        job.shotID = in.uuid("shotID"_L1);
        job.prompt = in.string("prompt"_L1);
        job.referenceURL = in.optUrl("referenceURL"_L1);
        job.duration = in.integer("duration"_L1);
        job.workflowID = in.string("workflowID"_L1);
        job.createdAt = in.number("createdAt"_L1);
        job.phase = in.string("phase"_L1);
        job.draftVersionID = in.optUuid("draftVersionID"_L1);
        job.draftRevision = in.optString("draftRevision"_L1);
        if (const auto request = in.optObject("orloRequest"_L1)) {
            K5Result<K5OrloRequest> decoded = K5OrloRequest::fromJson(*request);
            // Rethrowing sends nested request errors through the same catch below, keeping their
            // message.
            if (!decoded)
                throw K5Json::Failure{decoded.message()};
            job.orloRequest = decoded.value();
        }
        job.orloAssetIDs = in.optStringMap("orloAssetIDs"_L1);
        job.recoveredWorkflowVersion = in.optString("recoveredWorkflowVersion"_L1);
        job.cancelRequested = in.optBool("cancelRequested"_L1);
        job.localCancellation = in.optBool("localCancellation"_L1);
        job.cancellationNeedsCheck = in.optBool("cancellationNeedsCheck"_L1);
        job.downloadStopped = in.optBool("downloadStopped"_L1);
        job.memberID = in.optString("memberID"_L1);
        job.provider = in.optString("provider"_L1);
        job.providerSettings = in.optStringMap("providerSettings"_L1);
        if (const auto schedule = in.optObject("officialQuerySchedule"_L1))
            job.officialQuerySchedule = readSchedule(*schedule);
        job.queuePosition = in.optInteger("queuePosition"_L1);
        job.estimatedSeconds = in.optNumber("estimatedSeconds"_L1);
        job.startedAt = in.optNumber("startedAt"_L1);
        job.finishedAt = in.optNumber("finishedAt"_L1);
        job.submittedAt = in.optNumber("submittedAt"_L1);
        job.progress = in.number("progress"_L1);
        job.runID = in.optString("runID"_L1);
        job.assetID = in.optString("assetID"_L1);
        job.referenceSHA256 = in.optString("referenceSHA256"_L1);
        job.fileURL = in.optUrl("fileURL"_L1);
        job.sha256 = in.optString("sha256"_L1);
        job.message = in.optString("message"_L1);
        return job;
    } catch (const K5Json::Failure &failure) {
        return K5PlatformError{failure.message};
    }
}

// Parse errors are prefixed with "job.json: "; errors in the fields come from fromJson.
K5Result<K5Job> K5Job::decode(const QByteArray &bytes) {
    QString error;
    const auto object = K5Json::parseObject(bytes, &error);
    if (!object)
        return K5PlatformError{u"job.json: "_s + error};
    return fromJson(*object);
}

// Milliseconds since the epoch are divided by 1000 and then shifted by the offset; for example,
// 1500 ms gives 1.5 minus the offset.
double k5ReferenceSeconds(const QDateTime &when) {
    return double(when.toMSecsSinceEpoch()) / 1000.0 - json::referenceDateOffset;
}

// Inverse of k5ReferenceSeconds: adds the offset back, scales to milliseconds and rounds to the
// nearest one, so fractions below a millisecond are lost.
QDateTime k5DateFromReferenceSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((seconds + json::referenceDateOffset) * 1000.0)), Qt::UTC);
}
