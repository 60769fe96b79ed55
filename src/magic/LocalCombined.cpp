/*
 * Plans a request that asks for several local changes at once (adding media, a title, captions) as
 * one outcome. `split` finds the parts in a fixed order. Each part is then planned against a
 * working copy that already carries the earlier parts' edits, and their edits and sentences are
 * gathered. `finish` turns all gathered edits into one plan over the original project. The
 * coroutine `plan` does the same but first waits for transcripts before captions are added.
 */
#include "magic/LocalCombined.h"

#include "editor/EditorModel.h"
#include "magic/DraftPlan.h"
#include "magic/LocalAdd.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalTitle.h"

using namespace Qt::Literals::StringLiterals;

namespace {

struct Working {
    Project project;
    QList<MagicEdit> edits;
    QStringList said;

    // The sentence is kept even when there is no plan, so a part's refusal still reaches the user.
    // Each edit is applied to the working copy at once, so later parts plan against it.
    void take(const LocalPointed::Outcome &o) {
        said.append(o.said);
        if (!o.plan)
            return;
        for (const MagicTask &t : o.plan->tasks) {
            t.edit.apply(project, 1);
            edits.append(t.edit);
        }
    }
};

LocalPointed::Outcome finish(const Project &base, const Working &w) {
    const QString said = w.said.join(u' ');
    // With no edits the outcome has no plan, only the joined sentences. Otherwise the plan is
    // built from the base project with every gathered edit.
    if (w.edits.isEmpty())
        return {std::nullopt, said};
    return LocalCommand::planned(base, w.edits, said, LocalCommand::refusedSentence);
}

LocalPointed::Outcome planOne(LocalCombined::Part part, const QString &request,
                              const QString &typed, const MagicPointers &pointers,
                              const Project &working,
                              const CaptionLayout::TranscriptLookup &transcript) {
    switch (part) {
    case LocalCombined::Part::add:
        return LocalAdd::plan(request, typed, pointers, working);
    case LocalCombined::Part::title:
        return LocalTitle::plan(request, working, pointers.playhead);
    case LocalCombined::Part::captions:
        break;
    }
    // Captions sit after the switch, so any part value not listed above also plans as captions.
    return LocalCaptions::plan(request, pointers, working, transcript);
}

} // namespace

namespace LocalCombined {

QList<Part> split(const QString &request, const Project &project) {
    // Zero to three parts, always in the order add, title, captions.
    QList<Part> parts;
    if (LocalAdd::handles(request, project))
        parts.append(Part::add);
    if (LocalTitle::handles(request, project))
        parts.append(Part::title);
    if (LocalCaptions::handles(request, project))
        parts.append(Part::captions);
    return parts;
}

LocalPointed::Outcome planParts(const QList<Part> &parts, const QString &request,
                                const QString &typed, const MagicPointers &pointers,
                                const Project &project,
                                const CaptionLayout::TranscriptLookup &transcript) {
    Working w{project, {}, {}};
    for (Part part : parts)
        w.take(planOne(part, request, typed, pointers, w.project, transcript));
    return finish(project, w);
}

CaptionLayout::TranscriptLookup transcript(EditorModel &model) {
    return CaptionLayout::storeLookup(model.media());
}

// Arguments are taken by value so they stay alive across the suspensions below.
QCoro::Task<LocalPointed::Outcome> plan(QList<Part> parts, QString request, QString typed,
                                        MagicPointers pointers, EditorModel &model,
                                        std::function<void()> listening) {
    const Project base = model.project();
    Working w{base, {}, {}};
    for (Part part : parts) {
        // Only adding captions waits; removal needs no transcript. Targets come from the working
        // project, so clips added by an earlier part are waited for too, and the lookup is fetched
        // after the wait.
        if (part == Part::captions && !LocalCaptions::asksToRemove(request)) {
            if (listening)
                listening();
            co_await LocalCaptions::waitForTranscripts(model, w.project,
                                                       LocalCaptions::targets(pointers, w.project));
        }
        w.take(planOne(part, request, typed, pointers, w.project, transcript(model)));
    }
    co_return finish(base, w);
}

} // namespace LocalCombined
