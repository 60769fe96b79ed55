/*
 * Matches caption requests, picks the clips to caption, and plans or applies turning the caption
 * track on or off. `plan` adds captions to a copy of the project only to count the caption blocks
 * that would appear, so its sentence can give that count. When no caption comes out, it checks
 * each target clip's transcript to tell silence apart from a transcript that has not arrived yet.
 * `captionSpeech` waits for every talking clip's transcript in turn, then folds the captions into
 * the model's last edit; `TranscriptReady` lets that wait be written as `co_await`.
 */
#include "magic/LocalCaptions.h"

#include "editor/EditorModel.h"
#include "magic/LocalBrain.h"
#include "magic/LocalTitle.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <coroutine>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;

namespace {

// Suspends until the transcript store answers for one file.
struct TranscriptReady {
    QUrl file;
    double limit;
    // Never ready at once, so the coroutine resumes only from the store's callback. That callback
    // ignores the optional transcript, so the wait ends whether or not one came.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const {
        Transcripts::shared().ready(
            file, limit, [waiting](const std::optional<Transcript> &) { waiting.resume(); });
    }
    void await_resume() const {}
};

// "1 caption" for one; any other count, zero included, takes the plural: "0 captions", "3
// captions".
QString captionCount(qsizetype n) {
    return QString::number(n) + u" caption"_s + (n == 1 ? QString() : u"s"_s);
}

// No caption came out: silence only when every clip was heard; a clip whose transcript is not
// there yet (the wait ran out, the run was cut short) is still being listened to.
QString noCaptionSentence(bool stillListening, const QString &where) {
    if (stillListening)
        return u"Added a caption track, but lumo-k5 is still listening to "_s + where +
               u". The captions come in when it's done; ask again in a moment if they don't."_s;
    return u"Added a caption track, but no speech was heard in "_s + where + u"."_s;
}

} // namespace

namespace LocalCaptions {

bool asksToRemove(const QString &request) {
    // The request is lower-cased once, so every phrase matches in any case.
    return holdsAny(request.toLower(),
                    {u"remove"_s, u"delete"_s, u"take off"_s, u"take away"_s, u"get rid"_s,
                     u"no caption"_s, u"no subtitle"_s, u"without caption"_s, u"without subtitle"_s,
                     u"turn off"_s, u"hide the caption"_s, u"hide caption"_s});
}

bool handles(const QString &request, const Project &project) {
    if (!holdsAny(request.toLower(), {u"caption"_s, u"subtitle"_s, u"closed caption"_s,
                                      u"transcribe the"_s, u"words on screen as they talk"_s}))
        return false;
    // Title wording wins, so "add a title that says caption" is not a caption request.
    if (LocalBrain::titleText(request) || LocalTitle::wantsNewEdit(request))
        return false;
    // Removal is accepted even with no audio clip, so `plan` can answer that there is nothing to
    // remove.
    if (asksToRemove(request))
        return true;
    return std::any_of(project.clips.begin(), project.clips.end(),
                       [](const Clip &c) { return c.kind == ClipKind::audio; });
}

bool wantsCaptions(const QString &request) {
    // Narrower than `handles`: only "caption" or "subtitle", never a removal, and never with title
    // text.
    if (!holdsAny(request.toLower(), {u"caption"_s, u"subtitle"_s}) || asksToRemove(request))
        return false;
    return !LocalBrain::titleText(request);
}

IDSet targets(const MagicPointers &pointers, const Project &project) {
    // Selected audio clips come first; only when none of the selection is audio does it fall back
    // to every speech clip. Locked clips are dropped afterwards, so a selection of only locked
    // clips gives an empty set with no fallback.
    IDSet ids = project.audioClipIDs(IDSet(pointers.selected.begin(), pointers.selected.end()));
    if (ids.isEmpty())
        ids = project.speechClipIDs();
    return project.unlockedClipIDs(ids);
}

LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project,
                           const CaptionLayout::TranscriptLookup &transcript) {
    if (asksToRemove(request)) {
        if (!project.captions)
            return {std::nullopt, u"There are no captions to remove."_s};
        return LocalCommand::planned(project,
                                     {MagicEdit::change(std::nullopt, u"No captions"_s,
                                                        [](Project &p) { p.removeCaptions(); })},
                                     u"Removed the captions."_s, LocalCommand::refusedSentence);
    }
    const IDSet ids = targets(pointers, project);
    if (ids.isEmpty())
        return {std::nullopt,
                u"There's no one talking to caption. Pick a clip with sound and ask again."_s};
    // A copy is captioned only to count blocks; the real project changes only through the planned
    // edit below.
    Project trial = project;
    trial.turnOnCaptions(ids);
    const qsizetype n = CaptionLayout::captionBlocks(trial, transcript).size();
    QUuid pointAt;
    // The edit points at the first target clip in project order.
    for (const Clip &c : project.clips)
        if (ids.contains(c.id)) {
            pointAt = c.id;
            break;
        }
    bool unheard = false;
    // `unheard` is only worked out when nothing was captioned and a lookup exists; with no lookup
    // the sentence reports silence.
    if (n == 0 && transcript)
        for (const Clip &c : project.clips)
            if (ids.contains(c.id))
                if (const MediaAsset *a = project.findAsset(c.assetID); a && !transcript(*a))
                    unheard = true;
    const QString said =
        n > 0 ? u"Captioned what's said: "_s + captionCount(n) + u" on the caption track."_s
              : noCaptionSentence(unheard, ids.size() == 1 ? u"that clip"_s : u"those clips"_s);
    return LocalCommand::planned(
        project,
        {MagicEdit::change(pointAt, u"Captions"_s, [ids](Project &p) { p.turnOnCaptions(ids); })},
        said, LocalCommand::refusedSentence);
}

QCoro::Task<void> waitForTranscripts(EditorModel &model, const Project &project, IDSet ids) {
    QList<QUrl> files;
    // Clips with no asset or no sound file are skipped, since no transcript is waited for them.
    for (const Clip &c : project.clips)
        if (ids.contains(c.id) && c.assetID)
            if (auto file = model.media().audioFileURL(*c.assetID))
                files.append(*file);
    // Files are awaited one after another, so the waits add up.
    for (const QUrl &file : files) {
        // Named: GCC 12 destroys a braced temporary of a co_await full-expression twice.
        TranscriptReady ready{file, transcriptLimit};
        co_await ready;
    }
}

QCoro::Task<QString> captionSpeech(EditorModel &model) {
    // A copy taken before any wait, so `ids` and the later check describe the project as it was
    // when asked.
    const Project project = model.project();
    const IDSet ids = project.unlockedClipIDs(project.speechClipIDs());
    if (ids.isEmpty())
        co_return u"No one talks in the cut, so there are no captions."_s;
    co_await waitForTranscripts(model, project, ids);
    // Amending the last edit instead of adding one means the captions are undone together with
    // that edit. The count below is read after this amendment.
    model.amendLastEdit([ids](Project &p) { p.turnOnCaptions(ids); });
    const qsizetype n = model.captionBlocks().size();
    if (n > 0)
        co_return u"Captioned what's said: "_s + captionCount(n) + u"."_s;
    // Only files with sound were waited for; the others have nothing to hear.
    bool unheard = false;
    // Counts a clip as unheard only if it has a sound file, the same set that was waited for.
    for (const Clip &c : project.clips)
        if (ids.contains(c.id) && c.assetID && model.media().audioFileURL(*c.assetID) &&
            !model.media().transcript(*c.assetID))
            unheard = true;
    co_return noCaptionSentence(unheard, u"the cut"_s);
}

} // namespace LocalCaptions
