// A confirmed request becomes one intent and at most one paid run: the intent is created (or
// answered again) under its lock, then dispatched: checked against the member, the document
// and the recipe, its media mapped to member assets, previewed, marked "submitting" under the
// dispatch lock and posted with the intent's idempotency key. Every failure after the member
// check records on the job whether a run may exist ("unknown") or certainly does not
// ("preparing"); nothing here retries.
#include "k5/K5Jobs.h"

#include "k5/jobs/K5JobJson.h"
#include "k5/orlo/K5OrloCheck.h"
#include "k5/orlo/K5OrloStaging.h"
#include "k5/orlo/K5OrloWork.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// True only for the two quick-profile workflow IDs; such jobs carry no recipe request and still
// pass submitSteps.
bool submitQuickProfileID(const QString &workflow) {
    return workflow == K5Gateway::quickProfileStandardID ||
           workflow == K5Gateway::quickProfileFineID;
}

// Statuses that prove the service created no run.
bool submitRefusedForSure(const K5Error &error) {
    // Only an HTTP reply with one of these statuses counts as a sure refusal. A transport error or
    // any other status, for example 409, 500 or 503, leaves open that a run was created.
    const K5HTTPError *http = error.http();
    if (!http)
        return false;
    switch (http->status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 413:
    case 422:
    case 429:
        return true;
    default:
        return false;
    }
}

// Outcome of the dispatch-locked check and mark: marked, a cancel intent recorded in the
// ledger, or the caller's own cancel.
enum class SubmitMark { marked, cancelled, stopped };

// The answer when the caller's own cancel is found inside the dispatch lock.
const QString submitCallerCancelled = u"操作已取消。"_s;

} // namespace

// Takes the first 13 hex digits of the intent without braces or hyphens, so the seed has at most
// 52 bits and is never negative. For example, "12345678-9abc-def0-..." gives 0x123456789abcd. The
// same intent always yields the same seed, so a repeated submission sends the same seed.
qint64 K5Jobs::runSeed(const QUuid &intent) {
    const QString hex = intent.toString(QUuid::WithoutBraces).remove(u'-').left(13);
    return hex.toLongLong(nullptr, 16);
}

// The job is copied into the work, so the ledger check reads a fixed snapshot rather than a record
// that may change while it waits.
QCoro::Task<K5Result<bool>> K5Jobs::hasCancelIntent(K5Job job) {
    std::function<K5Result<bool>()> work = [job = std::move(job)] {
        return K5Ledger::hasCancelIntent(job);
    };
    QCoro::Task<K5Result<bool>> task = onLedgerChecked(std::move(work));
    co_return co_await std::move(task);
}

// Picks the fine or standard quick-profile ID and drops any recipe request, so createIntent takes
// the path that demands a reference image and a duration of 5 to 15 seconds.
QCoro::Task<K5Result<QUuid>> K5Jobs::submitQuickProfile(K5SubmitInput input) {
    input.workflowID =
        input.fine ? K5Gateway::quickProfileFineID : K5Gateway::quickProfileStandardID;
    input.request.reset();
    QCoro::Task<K5Result<QUuid>> submitting = submit(std::move(input));
    co_return co_await std::move(submitting);
}

// A recipe submission needs its request. Workflow and duration come from it, and the reference
// becomes the first input's source, or none when the request has no inputs.
QCoro::Task<K5Result<QUuid>> K5Jobs::submitRecipe(K5SubmitInput input) {
    if (!input.request)
        co_return K5Problem{u"任务配方与已确认的输入不符。"_s};
    input.workflowID = input.request->workflowID;
    input.duration = input.request->duration;
    input.reference.reset();
    if (!input.request->inputs.isEmpty())
        input.reference = input.request->inputs.first().source;
    QCoro::Task<K5Result<QUuid>> submitting = submit(std::move(input));
    co_return co_await std::move(submitting);
}

// The draft is proven against the document before the member is asked, so createIntent always
// receives a draft and may read draft->revision and draft->versionID.
QCoro::Task<K5Result<QUuid>> K5Jobs::submit(K5SubmitInput input) {
    // The saved draft: the text must be exactly the shot's as the document holds it.
    K5Problem draftProblem;
    const std::optional<K5SubmittedDraft> draft =
        K5SubmittedDraft::verified(input.wickURL.toLocalFile(), input.projectID, input.shot.id,
                                   input.prompt, input.expectedRevision, &draftProblem);
    if (!draft)
        co_return draftProblem;
    K5Credentials::Reading reading;
    QCoro::Task<K5Result<Member>> signing = member(&reading);
    K5Result<Member> who = co_await std::move(signing);
    if (!who)
        co_return who.error();
    QCoro::Task<K5Result<QUuid>> creating = createIntent(std::move(input), who.value().id, draft);
    co_return co_await std::move(creating);
}

QCoro::Task<K5Result<QUuid>> K5Jobs::createIntent(K5SubmitInput input, QString member,
                                                  std::optional<K5SubmittedDraft> draft) {
    QPointer<K5Jobs> self(this);
    // Canonical forms are stored and compared, so the same document reached through different URLs
    // answers the same intent.
    const QUrl wick = canonicalURL(input.wickURL);
    std::optional<QUrl> reference;
    if (input.reference)
        reference = canonicalURL(*input.reference);
    // The prompt is stored trimmed, and an empty or whitespace-only prompt is refused. The
    // idempotent comparison below uses the trimmed text too.
    const QString prompt = input.prompt.trimmed();
    if (prompt.isEmpty())
        co_return K5Problem{u"请填写镜头稿。"_s};
    QCoro::Task<K5Result<K5Done>> checking = checkTarget(wick, input.projectID, input.shot.id);
    if (K5Result<K5Done> target = co_await std::move(checking); !target)
        co_return target.error();
    // Without a request, only a png, jpeg or jpg reference in any letter case with a duration from
    // 5 to 15 seconds passes. For example, 15 with "shot.PNG" passes; 4 seconds or "shot.webp"
    // does not.
    if (!input.request) {
        static const QStringList pictures{u"png"_s, u"jpeg"_s, u"jpg"_s};
        if (!reference ||
            !pictures.contains(QFileInfo(reference->toLocalFile()).suffix().toLower()) ||
            input.duration < 5 || input.duration > 15)
            co_return K5Problem{u"请选择 PNG 或 JPEG 参考图，时长 5–15 秒。"_s};
    }

    // The intent lock is held through the whole dispatch, so two calls with one intent cannot both
    // create and post.
    QCoro::Task<K5Result<K5Ledger::IntentLock>> locking = requireLock(input.intent);
    K5Result<K5Ledger::IntentLock> held = co_await std::move(locking);
    if (!held)
        co_return held.error();
    K5Ledger::IntentLock lock = std::move(held.value());
    const QUuid intent = input.intent;

    // A stored record: the same inputs answer the intent again, untouched; anything else is
    // refused.
    struct Stored {
        bool job = false, binding = false;
    };
    // Both files are looked at on the ledger. Their presence decides between answering again,
    // refusing and creating.
    std::function<Stored()> look = [intent] {
        return Stored{QFileInfo::exists(K5Ledger::jobURL(intent)),
                      QFileInfo::exists(K5Ledger::bindingURL(intent))};
    };
    QCoro::Task<Stored> looking = onLedger(std::move(look));
    const Stored stored = co_await std::move(looking);
    if (!self)
        co_return gone();
    // A stored job answers with its intent only when member, target, prompt, duration, recipe and
    // reference all match; nothing is dispatched again. The draft revision is compared only when
    // the stored job has one.
    if (stored.job) {
        QCoro::Task<K5Result<K5Job>> loading = loadJob(intent);
        K5Result<K5Job> loaded = co_await std::move(loading);
        if (!loaded)
            co_return loaded.error();
        const K5Job &old = loaded.value();
        const bool same = old.memberID && *old.memberID == member &&
                          old.projectID == input.projectID && old.wickURL == wick &&
                          old.shotID == input.shot.id && old.prompt == prompt &&
                          old.duration == input.duration && old.workflowID == input.workflowID &&
                          old.orloRequest == input.request && old.referenceURL == reference &&
                          (!old.draftRevision || *old.draftRevision == draft->revision);
        if (!same)
            co_return K5Problem{u"相同意图编号对应其他输入。"_s};
        co_return intent;
    }
    // A binding without its job record is refused rather than starting a second run for the same
    // intent.
    if (stored.binding)
        co_return K5Problem{u"已有任务绑定，但账本缺失。请先按原意图对账。"_s};

    K5Job job;
    job.id = intent;
    job.projectID = input.projectID;
    job.wickURL = wick;
    job.shotID = input.shot.id;
    job.prompt = prompt;
    job.referenceURL = reference;
    job.duration = input.duration;
    job.workflowID = input.workflowID;
    job.createdAt = k5ReferenceSeconds(MainLoop::shared().now());
    // "preparing" records that nothing has been posted yet.
    job.phase = u"preparing"_s;
    job.draftVersionID = draft->versionID;
    job.draftRevision = draft->revision;
    job.orloRequest = input.request;
    job.memberID = member;
    job.progress = 0;

    // A recipe is checked against its verified detail, and its inputs are staged under the intent
    // before the job is first saved.
    if (input.request) {
        K5Credentials::Reading reading;
        K5Result<QString> credential = reading.current();
        if (!credential)
            co_return credential.error();
        QCoro::Task<K5Result<K5OrloWorkflow>> reading2 =
            K5OrloStaging::verifiedDetail(*input.request, m_gateway(credential.value()));
        K5Result<K5OrloWorkflow> workflow = co_await std::move(reading2);
        if (!self)
            co_return gone();
        if (!workflow)
            co_return workflow.error();
        if (K5Result<K5Done> fits = K5OrloCheck::validate(*input.request, workflow.value()); !fits)
            co_return fits.error();
        QCoro::Task<K5Result<K5Done>> staging = K5OrloStaging::stageInputs(*input.request, intent);
        K5Result<K5Done> staged = co_await std::move(staging);
        if (!self)
            co_return gone();
        if (!staged)
            co_return staged.error();
    } else {
        // The reference is copied into the intent's directory with a lower-case suffix. The
        // returned value is kept as referenceSHA256, and submitSteps compares it with a fresh
        // digest of the same copy before matching or uploading.
        const QString source = reference->toLocalFile();
        if (!QFileInfo(source).isFile())
            co_return K5Problem{u"参考图必须是普通文件。"_s};
        const QString snapshot = K5Ledger::intentDirectory(intent) + u"reference."_s +
                                 QFileInfo(source).suffix().toLower();
        QCoro::Task<K5Result<QString>> copying =
            K5OrloStaging::stageOnWorker(source, std::nullopt, snapshot);
        K5Result<QString> copied = co_await std::move(copying);
        if (!self)
            co_return gone();
        if (!copied)
            co_return copied.error();
        job.referenceSHA256 = copied.value();
    }

    // Saved before dispatch, so a later call with this intent finds the job and answers with it
    // instead of creating another.
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(job);
    if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
        co_return saved.error();
    QCoro::Task<K5Result<K5Done>> dispatching = dispatch(&job, input.cancel);
    K5Result<K5Done> dispatched = co_await std::move(dispatching);
    // Released once dispatch has finished, whether it succeeded or not.
    lock.unlock();
    if (!dispatched)
        co_return dispatched.error();
    co_return intent;
}

// Checks the ledger for a cancel intent before submitting and again after a non-terminal result,
// so a cancel recorded during submission still ends the job as a cancellation.
QCoro::Task<K5Result<K5Done>> K5Jobs::dispatch(K5Job *job, K5ReferenceCancelPtr cancel) {
    QCoro::Task<K5Result<bool>> asking = hasCancelIntent(*job);
    K5Result<bool> cancelled = co_await std::move(asking);
    if (!cancelled)
        co_return cancelled.error();
    if (cancelled.value()) {
        if (job->isTerminal())
            co_return K5Done{};
        K5Credentials::Reading reading;
        QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(job, &reading);
        co_return co_await std::move(applying);
    }
    QCoro::Task<K5Result<K5Done>> submitting = submitRun(job, std::move(cancel));
    K5Result<K5Done> submitted = co_await std::move(submitting);
    // Stops here when submission reached a terminal job or the store is gone. A non-terminal
    // success, such as a posted run whose job is not terminal, or any other failure goes on to the
    // second cancel check.
    if (submitted ? job->isTerminal() : isGone(submitted.error()))
        co_return submitted;
    QCoro::Task<K5Result<bool>> again = hasCancelIntent(*job);
    K5Result<bool> late = co_await std::move(again);
    if (!late)
        co_return late.error();
    // Without a late cancel, the submission's own result, success or error, is returned.
    if (!late.value())
        co_return submitted;
    // A submission that ends after the user asked to cancel ends as that cancellation.
    if (job->isTerminal())
        co_return K5Done{};
    K5Credentials::Reading reading;
    QCoro::Task<K5Result<K5Done>> applying = applyLocalCancellation(job, &reading);
    co_return co_await std::move(applying);
}

// The phase changes only while no run ID is known. A post answered 503 gives "unknown" and one
// answered 422 gives "preparing". An attempt that was already "submitting" or "unknown" stays
// "unknown" whatever the error. A job with a run ID keeps its phase and only gets the message.
QCoro::Task<K5Result<K5Done>> K5Jobs::failSubmission(K5Job *job, bool unsettled, K5Error error,
                                                     bool posted) {
    if (!job->runID) {
        if (unsettled || (posted && !submitRefusedForSure(error)))
            job->phase = u"unknown"_s;
        else
            job->phase = u"preparing"_s;
    }
    QCoro::Task<K5Result<K5Done>> recording = recordFailure(job, error);
    co_return co_await std::move(recording);
}

// The phase seen on entry decides unsettled. posted is set by submitSteps just before the create
// request, and both feed failSubmission.
QCoro::Task<K5Result<K5Done>> K5Jobs::submitRun(K5Job *job, K5ReferenceCancelPtr cancel) {
    QPointer<K5Jobs> self(this);
    K5Credentials::Reading reading;
    QCoro::Task<K5Result<Member>> signing = member(&reading);
    K5Result<Member> who = co_await std::move(signing);
    if (!who)
        co_return who.error();
    if (!job->memberID || *job->memberID != who.value().id)
        co_return K5Problem{u"请使用创建此意图的 TRIVO 成员身份。"_s};
    // Every failure from here on records what is known of the run.
    const bool unsettled = job->phase == u"submitting"_s || job->phase == u"unknown"_s;
    bool posted = false;
    QCoro::Task<K5Result<K5Done>> steps =
        submitSteps(job, unsettled, who.value().credential, &reading, &posted, std::move(cancel));
    K5Result<K5Done> done = co_await std::move(steps);
    // A success or a destroyed store ends here without recording anything on the job.
    if (done || !self)
        co_return done;
    QCoro::Task<K5Result<K5Done>> failing = failSubmission(job, unsettled, done.error(), posted);
    co_return co_await std::move(failing);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::submitSteps(K5Job *job, bool unsettled, QString credential,
                                                  K5Credentials::Reading *reading, bool *posted,
                                                  K5ReferenceCancelPtr cancel) {
    QPointer<K5Jobs> self(this);
    const K5Gateway gateway = m_gateway(credential);
    // A job that may already have a run is first looked up by its key, so a run created earlier is
    // adopted rather than posted again. If none is found, the submission goes on and posts with
    // the same key.
    if (unsettled) {
        QCoro::Task<K5Result<bool>> recovering = recover(job, gateway);
        K5Result<bool> found = co_await std::move(recovering);
        if (!found)
            co_return found.error();
        // An adopted run is saved, then left alone when a cancel intent exists, since dispatch's
        // second check applies that cancel. Otherwise it is refreshed with the same credential.
        if (found.value()) {
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
            if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
                co_return saved;
            QCoro::Task<K5Result<bool>> asking = hasCancelIntent(*job);
            K5Result<bool> cancelled = co_await std::move(asking);
            if (!cancelled || cancelled.value())
                co_return cancelled ? K5Result<K5Done>(K5Done{}) : cancelled.error();
            QCoro::Task<K5Result<K5Done>> refreshing = refreshRun(job, std::nullopt, credential);
            co_return co_await std::move(refreshing);
        }
    }

    // A record with neither a recipe request nor a quick-profile ID cannot be rebuilt, so it is
    // refused.
    if (!job->orloRequest && !submitQuickProfileID(job->workflowID))
        co_return K5Problem{u"旧记录缺少高级配方输入。请核对原任务号；不会重新生成。"_s};
    QCoro::Task<K5Result<K5Done>> checking = checkTarget(job->wickURL, job->projectID, job->shotID);
    if (K5Result<K5Done> target = co_await std::move(checking); !target)
        co_return target;
    const qint64 seed = runSeed(job->id);
    const QString version = job->workflowVersion();
    QJsonObject inputs;
    // The quick-profile detail is fetched at quickProfileVersion and must succeed before inputs
    // are built.
    if (!job->orloRequest) {
        QCoro::Task<K5Result<QJsonObject>> detailing =
            gateway.workflowDetail(job->workflowID, K5Gateway::quickProfileVersion);
        K5Result<QJsonObject> detail = co_await std::move(detailing);
        if (!self)
            co_return gone();
        if (!detail)
            co_return detail.error();
        // A recorded asset ID is reused. Otherwise the snapshot's digest must still equal the one
        // taken at creation before it is matched or uploaded.
        if (!job->assetID) {
            if (!job->referenceURL)
                co_return K5Problem{u"本机 K5 配方需要参考图。"_s};
            const QString snapshot = K5Ledger::intentDirectory(job->id) + u"reference."_s +
                                     QFileInfo(job->referenceURL->toLocalFile()).suffix().toLower();
            if (!job->referenceSHA256)
                co_return K5Problem{u"本地参考图快照缺失或已改变。"_s};
            std::function<K5Result<QString>()> hashing = [snapshot] {
                return K5Gateway::fileDigest(snapshot);
            };
            QCoro::Task<K5Result<QString>> digesting = k5OrloOnWorker(std::move(hashing));
            K5Result<QString> digest = co_await std::move(digesting);
            if (!self)
                co_return gone();
            if (!digest)
                co_return digest.error();
            if (digest.value() != *job->referenceSHA256)
                co_return K5Problem{u"本地参考图快照缺失或已改变。"_s};
            // The listing is searched for an image asset with the snapshot's digest and no owning
            // project, meaning project_id is missing or empty. The first match ends the search; a
            // match without a string id leaves nothing found, so the image is uploaded.
            const QString listingPath = u"/v1/assets?project_id="_s;
            QCoro::Task<K5Result<QJsonObject>> listing = gateway.json(listingPath);
            K5Result<QJsonObject> listed = co_await std::move(listing);
            if (!self)
                co_return gone();
            if (!listed)
                co_return listed.error();
            std::optional<QString> asset;
            const QJsonValue data = listed.value().value("data"_L1);
            for (const QJsonValue &entry : data.toArray()) {
                const QJsonObject item = entry.toObject();
                const QJsonValue owner = item.value("project_id"_L1);
                if (!K5Json::stringIs(item, "sha256"_L1, *job->referenceSHA256) ||
                    !K5Json::stringIs(item, "kind"_L1, u"image"_s) ||
                    (owner.isString() && !owner.toString().isEmpty()))
                    continue;
                if (const QJsonValue id = item.value("id"_L1); id.isString())
                    asset = id.toString();
                break;
            }
            if (!asset) {
                const QString sha = *job->referenceSHA256;
                const QString kind = u"image"_s;
                QCoro::Task<K5Result<QString>> uploading = gateway.uploadAsset(snapshot, sha, kind);
                K5Result<QString> uploaded = co_await std::move(uploading);
                if (!self)
                    co_return gone();
                if (!uploaded)
                    co_return uploaded.error();
                asset = uploaded.value();
            }
            // Saved so that a later attempt reuses the asset instead of uploading again.
            job->assetID = *asset;
            QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
            if (K5Result<K5Done> saved = co_await std::move(saving); !saved)
                co_return saved;
        }
        // The quick-profile run inputs are the prompt, the single asset, the duration and the
        // intent's seed.
        inputs = QJsonObject{{u"prompt"_s, job->prompt},
                             {u"reference_images"_s, QJsonArray{*job->assetID}},
                             {u"duration_seconds"_s, job->duration},
                             {u"seed"_s, seed}};
    } else {
        // The stored request must still name the job's recipe before its detail is verified and
        // validated again.
        if (job->orloRequest->workflowID != job->workflowID)
            co_return K5Problem{u"任务配方与已确认的输入不符。"_s};
        QCoro::Task<K5Result<K5OrloWorkflow>> detailing =
            K5OrloStaging::verifiedDetail(*job->orloRequest, gateway);
        K5Result<K5OrloWorkflow> workflow = co_await std::move(detailing);
        if (!self)
            co_return gone();
        if (!workflow)
            co_return workflow.error();
        if (K5Result<K5Done> fits = K5OrloCheck::validate(*job->orloRequest, workflow.value());
            !fits)
            co_return fits.error();
        QCoro::Task<K5Result<QStringList>> mapping =
            K5OrloStaging::memberAssetIDs(job, gateway, this);
        K5Result<QStringList> assets = co_await std::move(mapping);
        if (!self)
            co_return gone();
        if (!assets)
            co_return assets.error();
        // The seed is clamped into the recipe's range. With seedMinimum 0 and seedMaximum
        // 2147483647, the seed 0x123456789abcd becomes 2147483647, while a seed of 42 stays 42.
        const qint64 clamped =
            std::min(workflow.value().seedMaximum, std::max(workflow.value().seedMinimum, seed));
        K5Result<QJsonObject> built =
            job->orloRequest->runInputs(job->prompt, clamped, assets.value());
        if (!built)
            co_return built.error();
        inputs = built.value();
    }

    // The service previews the exact inputs for this version. Anything but ready true stops before
    // the paid run is posted, so failSubmission records "preparing" unless the attempt was already
    // unsettled.
    const QString previewPath =
        u"/v1/workflows/"_s + job->workflowID + u"/runtime-controls/preview?version="_s + version;
    const QJsonObject previewBody{{u"inputs"_s, inputs}};
    QCoro::Task<K5Result<QJsonObject>> previewing = gateway.json(previewPath, "POST", previewBody);
    K5Result<QJsonObject> preview = co_await std::move(previewing);
    if (!self)
        co_return gone();
    if (!preview)
        co_return preview.error();
    if (preview.value().value("ready"_L1) != QJsonValue(true))
        co_return K5Problem{u"TRIVO 参数或运行资源尚未就绪，可稍后按原意图恢复。"_s};
    // The credential is read again; a login changed since the start stops the submission before
    // anything is marked.
    K5Result<QString> again = reading->again();
    if (!again)
        co_return again.error();
    if (again.value() != credential)
        co_return K5Problem{u"登录已切换，请切回原账号后恢复。"_s};

    // Check and mark as one job of the ledger worker: the waiting lock never blocks the main
    // thread, and a cancel recorded in this process queues behind it on the same worker.
    K5Job marking = *job;
    // The mark is prepared on a copy; the job itself changes only after the ledger has saved it.
    marking.phase = u"submitting"_s;
    marking.submittedAt = k5ReferenceSeconds(MainLoop::shared().now());
    marking.message.reset();
    // The caller's cancel is looked at last inside the lock: once "submitting" is saved the
    // create goes out and its outcome is what the caller hears.
    std::function<K5Result<SubmitMark>()> mark = [marking, cancel]() -> K5Result<SubmitMark> {
        SubmitMark outcome = SubmitMark::marked;
        // Under the dispatch lock, the ledger's cancel intent is checked first, then the caller's
        // cancel, then the save. The create is sent only when this work returns marked.
        K5Result<K5Done> done = K5Ledger::withDispatchLock(marking.id, [&]() -> K5Result<K5Done> {
            K5Result<bool> cancelled = K5Ledger::hasCancelIntent(marking);
            if (!cancelled)
                return cancelled.error();
            if (cancelled.value()) {
                outcome = SubmitMark::cancelled;
                return K5Done{};
            }
            if (isCancelled(cancel)) {
                outcome = SubmitMark::stopped;
                return K5Done{};
            }
            return K5Ledger::save(marking);
        });
        if (!done)
            return done.error();
        return outcome;
    };
    QCoro::Task<K5Result<SubmitMark>> marking2 = onLedger(std::move(mark));
    K5Result<SubmitMark> marked = co_await std::move(marking2);
    if (!self)
        co_return gone();
    if (!marked)
        co_return marked.error();
    // A recorded cancel intent ends with success and the job unchanged; dispatch's second check
    // then applies the cancellation.
    if (marked.value() == SubmitMark::cancelled)
        co_return K5Done{};
    // The caller's cancel becomes a problem. posted is still false, so the phase stays "preparing"
    // unless the attempt was unsettled.
    if (marked.value() == SubmitMark::stopped)
        co_return K5Problem{submitCallerCancelled};
    // The saved mark is copied onto the job, and the store is reloaded before the request goes
    // out.
    job->phase = marking.phase;
    job->submittedAt = marking.submittedAt;
    job->message.reset();
    co_await reload();
    if (!self)
        co_return gone();

    const QString runsPath = u"/v1/runs"_s;
    // The body names workflow, version and inputs with an empty project_id. The idempotency key
    // sent with it is what recoverRun later searches for when the reply is lost.
    const QJsonObject body{{u"workflow_id"_s, job->workflowID},
                           {u"workflow_version"_s, version},
                           {u"project_id"_s, u""_s},
                           {u"inputs"_s, inputs}};
    const QString key = job->idempotencyKey();
    *posted = true;
    QCoro::Task<K5Result<QJsonObject>> posting = gateway.json(runsPath, "POST", body, key);
    K5Result<QJsonObject> reply = co_await std::move(posting);
    if (!self)
        co_return gone();
    if (!reply)
        co_return reply.error();
    const QJsonValue id = reply.value().value("id"_L1);
    // The reply must carry a run ID of the expected form and echo the recipe and version.
    // Otherwise the job is left "unknown", since the gateway did answer.
    if (!id.isString() || !runIDForm().match(id.toString()).hasMatch() ||
        !K5Json::stringIs(reply.value(), "workflow_id"_L1, job->workflowID) ||
        !K5Json::stringIs(reply.value(), "workflow_version"_L1, version))
        co_return K5Problem{u"网关已应答，任务身份尚未核实。"_s};
    // The run ID is saved with phase "queued", which later refreshes and recovery build on.
    job->runID = id.toString();
    job->phase = u"queued"_s;
    job->message.reset();
    QCoro::Task<K5Result<K5Done>> saving = saveAndReload(*job);
    co_return co_await std::move(saving);
}
