// The saved-project tools: the project and shot tools, the job tools (status, resume, cancel),
// the two submissions and adoption. Each reads the job record again after every step of the
// job store, so its answer is the record as stored.
#include "k5/commands/K5CommandsTools.h"

#include "k5/commands/K5Commands.h"

#include "editor/EditorModel.h"
#include "k5/K5BuildSettings.h"
#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/orlo/K5OrloCheck.h"
#include "k5/orlo/K5OrloWorkflow.h"
#include "model/JsonCoding.h"
#include "model/K5DirectorPlanProject.h"
#include "model/K5ShotProject.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace K5Commands {

namespace {

// Unicode scalars: a surrogate pair counts once.
qsizetype shotTextScalars(const QString &text) {
    // This counts UTF-16 units but skips low surrogates, so a pair counts once. For example, "a😀"
    // is three units and gives 2.
    qsizetype scalars = 0;
    for (const QChar unit : text)
        scalars += unit.isLowSurrogate() ? 0 : 1;
    return scalars;
}

// A shot's texts as the board can show them: the title in its two-line heading, the prompt as
// long as the official route takes one.
std::optional<K5Problem> shotTextTooLong(const QString &title, const QString &prompt) {
    // Both limits count scalars, not QString::size(). The title is checked first, so when both
    // texts are too long only titleTooLong is reported.
    if (shotTextScalars(title) > 200)
        return K5Problem{Text::titleTooLong};
    if (shotTextScalars(prompt) > 7000)
        return K5Problem{Text::promptTooLong};
    return std::nullopt;
}

// Returns a copy of the first shot whose id matches, or nullopt when the project has no shot list
// or no shot matches.
std::optional<K5Shot> savedShot(const Project &project, const QUuid &id) {
    if (!project.k5Shots)
        return std::nullopt;
    for (const K5Shot &shot : *project.k5Shots)
        if (shot.id == id)
            return shot;
    return std::nullopt;
}

// The history is read back from the editor's current project. On a missing shot it sets *problem
// and returns an empty object, and callers detect this only through a non-empty
// problem.errorDescription.
QJsonObject shotHistoryAnswer(const ToolContext &context, EditorModel *editor, const QUuid &id,
                              K5Problem *problem) {
    const std::optional<K5Shot> shot = savedShot(editor->project(), id);
    if (!shot) {
        *problem = K5Problem{Text::missingShot};
        return {};
    }
    QJsonObject answer = shot->historyJSON();
    answer.insert(u"wick_path"_s, context.document.toLocalFile());
    answer.insert(u"project_id"_s, json::uuidString(context.project));
    return answer;
}

// Every argument is validated before the editor is called, so a bad argument leaves the shot
// untouched. For example, planned_seconds of 0, -3 or "5" gives badPlannedSeconds.
K5Result<QJsonObject> editShot(const ToolContext &context, EditorModel *editor, const QUuid &id) {
    const QJsonObject &arguments = context.arguments;
    const QJsonValue prompt = arguments.value("prompt"_L1);
    if (!prompt.isString())
        return K5Problem{Text::badPrompt};
    // Two levels of optional: the outer one is empty when the key is absent, and then the overload
    // without planned seconds is called. An inner nullopt means the caller sent an explicit null.
    // A value is a finite positive number.
    std::optional<std::optional<double>> planned;
    if (arguments.contains("planned_seconds"_L1)) {
        const QJsonValue value = arguments.value("planned_seconds"_L1);
        if (value.isNull())
            planned.emplace(std::nullopt);
        else if (value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() > 0)
            planned.emplace(value.toDouble());
        else
            return K5Problem{Text::badPlannedSeconds};
    }
    K5Result<QString> title = requiredString(u"title"_s, arguments);
    if (!title)
        return title.error();
    K5Result<QString> expected = requiredString(u"expected_revision"_s, arguments);
    if (!expected)
        return expected.error();
    // The length limits apply only after all arguments are present and well formed.
    if (std::optional<K5Problem> tooLong = shotTextTooLong(title.value(), prompt.toString()))
        return *tooLong;
    K5Problem problem;
    const std::optional<QString> saved =
        planned
            ? editor->editK5Shot(id, title.value(), prompt.toString(), *planned, expected.value(),
                                 &problem)
            : editor->editK5Shot(id, title.value(), prompt.toString(), expected.value(), &problem);
    if (!saved)
        return problem;
    // The answer is the shot as the editor now holds it, not the arguments that were sent.
    QJsonObject answer = shotHistoryAnswer(context, editor, id, &problem);
    if (!problem.errorDescription.isEmpty())
        return problem;
    return answer;
}

// Reads the intent's record and checks that it is this project's and document's.
QCoro::Task<K5Result<K5Job>> ownedRecord(QUuid intent, ToolContext context) {
    QCoro::Task<K5Result<K5Job>> loading = store().loadJob(intent);
    K5Result<K5Job> job = co_await std::move(loading);
    if (!job)
        co_return job;
    if (job.value().projectID != context.project ||
        K5Jobs::canonicalURL(job.value().wickURL) != context.document)
        co_return K5Problem{Text::otherProject};
    co_return job;
}

// This runs after each store step so that the answer is the record as stored again, not what the
// step itself returned.
QCoro::Task<K5Result<QJsonObject>> reportRecord(ToolContext context) {
    QCoro::Task<K5Result<K5Job>> reading = ownedRecord(context.intent, context);
    K5Result<K5Job> job = co_await std::move(reading);
    if (!job)
        co_return job.error();
    co_return jobResult(job.value(), context.project);
}

// The shot comes from context.saved, the project as the file holds it, not from any open editor.
// The reference must be an absolute path (it must start with '/').
QCoro::Task<K5Result<QJsonObject>> submitQuick(ToolContext context) {
    const QJsonObject &arguments = context.arguments;
    K5Result<QUuid> shotID = requiredUUID(u"shot_id"_s, arguments);
    if (!shotID)
        co_return shotID.error();
    K5Result<QString> reference = requiredString(u"reference_path"_s, arguments);
    if (!reference)
        co_return reference.error();
    const std::optional<K5Shot> shot = savedShot(context.saved, shotID.value());
    if (!reference.value().startsWith(u'/') || !shot)
        co_return K5Problem{Text::badShotOrReference};
    K5SubmitInput input;
    input.projectID = context.project;
    input.wickURL = context.document;
    input.shot = *shot;
    input.prompt = shot->prompt;
    input.reference = QUrl::fromLocalFile(reference.value());
    input.fine = arguments.value("fine"_L1).toBool(false);
    // When duration is absent it defaults to 5. A given value is truncated toward zero by the
    // cast, so 7.9 becomes 7.
    input.duration =
        arguments.contains("duration"_L1) ? qint64(arguments.value("duration"_L1).toDouble()) : 5;
    input.intent = context.intent;
    input.cancel = context.cancel;
    // This is the last point at which cancel is checked here. After it, the flag travels in input
    // to the store.
    if (isCancelled(context.cancel))
        co_return K5Problem{Text::cancelled};
    QCoro::Task<K5Result<QUuid>> submitting = store().submitQuickProfile(input);
    K5Result<QUuid> submitted = co_await std::move(submitting);
    if (!submitted)
        co_return submitted.error();
    QCoro::Task<K5Result<QJsonObject>> reporting = reportRecord(context);
    co_return co_await std::move(reporting);
}

// The checks run in this order: the shot, the signed-in credential, the workflow arguments, then
// the workflow contract fetched through the gateway. The request is built from that contract, and
// the credential is then read again before anything is submitted.
QCoro::Task<K5Result<QJsonObject>> submitOrlo(ToolContext context) {
    const QJsonObject &arguments = context.arguments;
    K5Result<QUuid> shotID = requiredUUID(u"shot_id"_s, arguments);
    if (!shotID)
        co_return shotID.error();
    const std::optional<K5Shot> shot = savedShot(context.saved, shotID.value());
    if (!shot)
        co_return K5Problem{Text::shotNotInProject};
    K5Result<QString> credential = K5Credentials::current();
    if (!credential)
        co_return credential.error();
    K5Result<QString> workflowID = requiredString(u"workflow_id"_s, arguments);
    if (!workflowID)
        co_return workflowID.error();
    K5Result<QString> version = requiredString(u"workflow_version"_s, arguments);
    if (!version)
        co_return version.error();
    // The gateway outlives the request it makes.
    const K5Gateway gateway = store().gateway()(credential.value());
    QCoro::Task<K5Result<QJsonObject>> reading =
        gateway.workflowDetail(workflowID.value(), version.value());
    K5Result<QJsonObject> contract = co_await std::move(reading);
    if (!contract)
        co_return contract.error();
    // When the contract cannot be read as a workflow, the message is the one
    // makerVersionUnverifiable gives for this version, or workflowUnavailable when it gives none.
    const std::optional<K5OrloWorkflow> workflow = K5OrloWorkflow::fromContract(contract.value());
    if (!workflow)
        co_return K5Problem{K5BuildSettings::makerVersionUnverifiable(version.value())
                                .value_or(Text::workflowUnavailable)};
    QCoro::Task<K5Result<K5OrloRequest>> freezing =
        K5OrloCheck::fromArguments(arguments, *workflow);
    K5Result<K5OrloRequest> request = co_await std::move(freezing);
    if (!request)
        co_return request.error();
    // The request was read for one member; a login switched meanwhile must not pay for it.
    K5Result<QString> again = K5Credentials::current();
    if (!again)
        co_return again.error();
    if (again.value() != credential.value())
        co_return K5Problem{Text::memberChanged};
    K5SubmitInput input;
    input.projectID = context.project;
    input.wickURL = context.document;
    input.shot = *shot;
    input.prompt = shot->prompt;
    input.request = request.value();
    input.intent = context.intent;
    input.cancel = context.cancel;
    if (isCancelled(context.cancel))
        co_return K5Problem{Text::cancelled};
    QCoro::Task<K5Result<QUuid>> submitting = store().submitRecipe(input);
    K5Result<QUuid> submitted = co_await std::move(submitting);
    if (!submitted)
        co_return submitted.error();
    QCoro::Task<K5Result<QJsonObject>> reporting = reportRecord(context);
    co_return co_await std::move(reporting);
}

// The job must be for this shot, in phase "ready", and carry both a file URL and a sha256 before
// the editor is touched. The editor is held in a QPointer because the placement is awaited, and it
// may be destroyed meanwhile.
QCoro::Task<K5Result<QJsonObject>> adopt(ToolContext context, K5Job job) {
    K5Result<EditorModel *> active = activeEditor(context.editor, context.project);
    if (!active)
        co_return active.error();
    QPointer<EditorModel> editor = active.value();
    K5Result<QUuid> shotID = requiredUUID(u"shot_id"_s, context.arguments);
    if (!shotID)
        co_return shotID.error();
    if (job.shotID != shotID.value() || job.phase != "ready"_L1 || !job.fileURL || !job.sha256)
        co_return K5Problem{Text::candidateUnverified};
    const std::optional<K5Shot> shot = savedShot(editor->project(), shotID.value());
    if (!shot)
        co_return K5Problem{Text::shotRemoved};
    // The expectation records the shot, the project and the job's sha256, and it is passed to the
    // placement below.
    K5AdoptionExpectation expectation(*shot, editor->project(), *job.sha256);
    bool includeAudio = false;
    // include_audio must be a JSON boolean when given. For example, "true" or 1 gives
    // badIncludeAudio.
    if (context.arguments.contains("include_audio"_L1)) {
        const QJsonValue value = context.arguments.value("include_audio"_L1);
        if (!value.isBool())
            co_return K5Problem{Text::badIncludeAudio};
        includeAudio = value.toBool();
    }
    // A shot with no clip always gets a new clip inserted. A bound shot without audio is adopted
    // into its clip. A bound shot with audio is inserted only when its adopted candidate is this
    // intent, and otherwise the call is refused with boundKeepsSound.
    bool insert = true;
    if (shot->clipID) {
        if (!includeAudio)
            insert = false;
        else if (shot->adoptedCandidateID != context.intent)
            co_return K5Problem{Text::boundKeepsSound};
    }
    const K5Candidate candidate{context.project, shotID.value(), context.intent, *job.fileURL};
    QCoro::Task<K5Adoption> placing =
        insert ? editor->insertK5Candidate(candidate, expectation, includeAudio)
               : editor->adoptK5Candidate(candidate, expectation);
    const K5Adoption adoption = co_await std::move(placing);
    // The QPointer is null when the editor went away during the await.
    if (!editor)
        co_return K5Problem{Text::notActive};
    if (!adoption.clipID)
        co_return adoption.problem;
    K5Problem problem;
    if (!editor->writeK5Shot(shotID.value(), &problem))
        co_return problem;
    const Project &project = editor->project();
    // The clip is looked up again in the editor's project after the shot was written.
    const std::optional<Clip> clip = project.clip(*adoption.clipID);
    if (!clip)
        co_return K5Problem{Text::clipGone};
    // requested_generation_seconds is what the job asked for, and timeline_seconds is the placed
    // clip's length; the two can differ.
    QJsonObject answer{{u"clip_id"_s, json::uuidString(clip->id)},
                       {u"shot_id"_s, json::uuidString(shotID.value())},
                       {u"adopted"_s, true},
                       {u"requested_generation_seconds"_s, job.duration},
                       {u"timeline_seconds"_s, clip->duration}};
    // The audio keys appear only when a new clip was inserted with sound. The audible flag comes
    // from the first audio track whose id matches the audio clip's track, and it is omitted when
    // no track matches.
    if (insert && includeAudio) {
        if (const std::optional<Clip> audio = k5LinkedAudio(project, *clip)) {
            answer.insert(u"audio_clip_id"_s, json::uuidString(audio->id));
            for (const Track &track : project.audioTracks)
                if (track.id == audio->trackID) {
                    answer.insert(u"audio_track_audible"_s, project.isAudible(track));
                    break;
                }
        }
    }
    co_return answer;
}

} // namespace

// The draft storage fields are removed and replaced by the derived revision, the current version
// id and the version count.
QJsonObject shotSummary(const K5Shot &shot) {
    QJsonObject summary = shot.toJson();
    summary.remove("draftArchive"_L1);
    summary.remove("draftHead"_L1);
    summary.remove("draftWriteID"_L1);
    summary.insert(u"draft_revision"_s, shot.draftRevision());
    summary.insert(u"current_version_id"_s, json::uuidString(shot.currentVersionID()));
    summary.insert(u"version_count"_s, qint64(shot.draftVersions().size()));
    return summary;
}

// The six leading keys are always present. Every other key appears only when the record has that
// value, so an absent key means the value is unset. project comes from the caller, not from
// job.projectID.
QJsonObject jobResult(const K5Job &job, const QUuid &project) {
    QJsonObject result{{u"intent_id"_s, json::uuidString(job.id)},
                       {u"project_id"_s, json::uuidString(project)},
                       {u"shot_id"_s, json::uuidString(job.shotID)},
                       {u"phase"_s, job.phase},
                       {u"progress"_s, job.progress},
                       {u"workflow_id"_s, job.workflowID}};
    if (const std::optional<QString> stage = job.cancellationStage())
        result.insert(u"cancellation_stage"_s, *stage);
    if (job.cancellationNeedsCheck)
        result.insert(u"cancellation_needs_check"_s, *job.cancellationNeedsCheck);
    if (job.draftVersionID)
        result.insert(u"draft_version_id"_s, json::uuidString(*job.draftVersionID));
    if (job.draftRevision)
        result.insert(u"draft_revision"_s, *job.draftRevision);
    if (job.runID)
        result.insert(u"run_id"_s, *job.runID);
    if (job.fileURL)
        result.insert(u"file"_s, job.fileURL->toLocalFile());
    if (job.sha256)
        result.insert(u"sha256"_s, *job.sha256);
    if (job.message)
        result.insert(u"message"_s, *job.message);
    return result;
}

// Everything is read from the saved file and the ledger, not from an editor. A failed ledger scan
// fails the whole tool. Intents are filtered by the same project and canonical-URL rule as
// ownedRecord.
K5Result<QJsonObject> projectTool(const ToolContext &context) {
    K5Result<K5Ledger::Scan> scan = K5Ledger::loadAll();
    if (!scan)
        return scan.error();
    QJsonArray shots;
    if (context.saved.k5Shots)
        for (const K5Shot &shot : *context.saved.k5Shots)
            shots.append(shotSummary(shot));
    QJsonArray intents;
    for (const K5Job &job : scan.value().jobs)
        if (job.projectID == context.project &&
            K5Jobs::canonicalURL(job.wickURL) == context.document)
            intents.append(json::uuidString(job.id));
    QJsonObject answer{{u"project_id"_s, json::uuidString(context.project)},
                       {u"wick_path"_s, context.document.toLocalFile()},
                       {u"shots"_s, shots},
                       {u"intents"_s, intents}};
    // The plan is shown refreshed with the current shot states, while plan_revision is the id of
    // the plan as stored.
    if (context.saved.k5DirectorPlan) {
        const K5DirectorPlan shown =
            context.saved.k5DirectorPlan->refreshed(k5ShotStates(context.saved));
        answer.insert(u"director_plan"_s, shown.toJson());
        answer.insert(u"plan_revision"_s, json::uuidString(context.saved.k5DirectorPlan->id));
    }
    return answer;
}

// k5_new_shot and k5_bind are handled first because only they need no single shot_id up front.
// Every other name requires shot_id: edit returns through editShot, restore falls through to the
// history answer, and any other name only reports history.
K5Result<QJsonObject> shotTool(const QString &name, const ToolContext &context,
                               EditorModel *editor) {
    const QJsonObject &arguments = context.arguments;
    K5Problem problem;
    if (name == "k5_new_shot"_L1) {
        K5Result<QString> title = requiredString(u"title"_s, arguments);
        if (!title)
            return title.error();
        K5Result<QString> prompt = requiredString(u"prompt"_s, arguments);
        if (!prompt)
            return prompt.error();
        if (std::optional<K5Problem> tooLong = shotTextTooLong(title.value(), prompt.value()))
            return *tooLong;
        const std::optional<K5Shot> shot =
            editor->addK5Shot(title.value(), prompt.value(), std::nullopt, &problem);
        if (!shot)
            return problem;
        // A new shot is written right after it is added, as a bound shot is below.
        if (!editor->writeK5Shot(shot->id, &problem))
            return problem;
        return QJsonObject{{u"shot_id"_s, json::uuidString(shot->id)},
                           {u"project_id"_s, json::uuidString(context.project)}};
    }
    if (name == "k5_bind"_L1) {
        K5Result<QUuid> shot = requiredUUID(u"shot_id"_s, arguments);
        if (!shot)
            return shot.error();
        K5Result<QUuid> clip = requiredUUID(u"clip_id"_s, arguments);
        if (!clip)
            return clip.error();
        if (!editor->bindK5Shot(shot.value(), clip.value(), &problem))
            return problem;
        if (!editor->writeK5Shot(shot.value(), &problem))
            return problem;
        return QJsonObject{{u"bound"_s, true}};
    }
    K5Result<QUuid> shot = requiredUUID(u"shot_id"_s, arguments);
    if (!shot)
        return shot.error();
    if (name == "k5_edit_shot"_L1)
        return editShot(context, editor, shot.value());
    if (name == "k5_restore_shot"_L1) {
        K5Result<QUuid> version = requiredUUID(u"version_id"_s, arguments);
        if (!version)
            return version.error();
        K5Result<QString> expected = requiredString(u"expected_revision"_s, arguments);
        if (!expected)
            return expected.error();
        if (!editor->restoreK5Shot(shot.value(), version.value(), expected.value(), &problem))
            return problem;
    }
    QJsonObject answer = shotHistoryAnswer(context, editor, shot.value(), &problem);
    if (!problem.errorDescription.isEmpty())
        return problem;
    return answer;
}

// The two submissions are handled first because they create the record. The other four names need
// an existing record owned by this project, and any unknown name is refused before the store is
// read.
QCoro::Task<K5Result<QJsonObject>> intentTool(QString name, ToolContext context) {
    if (name == "k5_submit"_L1) {
        QCoro::Task<K5Result<QJsonObject>> running = submitQuick(context);
        co_return co_await std::move(running);
    }
    if (name == "k5_orlo_submit"_L1) {
        QCoro::Task<K5Result<QJsonObject>> running = submitOrlo(context);
        co_return co_await std::move(running);
    }
    if (name != "k5_status"_L1 && name != "k5_resume"_L1 && name != "k5_cancel"_L1 &&
        name != "k5_adopt"_L1)
        co_return K5Problem{Text::unknownCommand};
    QCoro::Task<K5Result<K5Job>> reading = ownedRecord(context.intent, context);
    K5Result<K5Job> job = co_await std::move(reading);
    if (!job)
        co_return job.error();
    if (name == "k5_adopt"_L1) {
        QCoro::Task<K5Result<QJsonObject>> adopting = adopt(context, job.value());
        co_return co_await std::move(adopting);
    }
    if (name == "k5_cancel"_L1) {
        // Only a JSON boolean true confirms. "true", 1 or a missing key each give
        // needsConfirmCancel.
        if (context.arguments.value("confirm_cancel"_L1) != QJsonValue(true))
            co_return K5Problem{Text::needsConfirmCancel};
        QCoro::Task<K5Result<K5Done>> cancelling = store().cancel(context.intent);
        K5Result<K5Done> cancelled = co_await std::move(cancelling);
        if (!cancelled)
            co_return cancelled.error();
    } else if (name == "k5_resume"_L1 || (job.value().runID && !job.value().isTerminal())) {
        QCoro::Task<K5Result<K5Done>> resuming =
            store().redownload(context.intent, name == "k5_status"_L1);
        K5Result<K5Done> resumed = co_await std::move(resuming);
        if (!resumed)
            co_return resumed.error();
    } else {
        co_return jobResult(job.value(), context.project);
    }
    // After a cancel or a redownload the record is read again, so the answer reflects what that
    // step stored.
    QCoro::Task<K5Result<QJsonObject>> reporting = reportRecord(context);
    co_return co_await std::move(reporting);
}

} // namespace K5Commands
