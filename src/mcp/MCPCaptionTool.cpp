// set_captions: captions on or off, their style, and rewrites of what a caption says. The
// transcripts the captioned clips need are asked for all at once and waited for together under
// one deadline, so a call over many clips waits as long as the slowest, never their sum.
#include "mcp/MCPEditTools.h"
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPEditOps.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <QPointer>

#include <memory>

namespace MCPTools {

namespace {

// The limit in seconds that each transcript request is given. It starts at the transcripts'
// default and is read and changed only through captionWaitSeconds and setCaptionWaitSeconds.
double captionWait = Transcripts::defaultLimit;

// One asked-for rewrite: `at` is a timeline time in seconds that picks a caption block, and `text`
// is that block's new wording.
struct CaptionEdit {
    double at = 0;
    QString text;
};

// Everything parsed from one set_captions call. It is copied into the gate's build, so the clips
// can be chosen again against whichever project the gate hands over. The optionals carry the style
// settings the call gave.
struct CaptionRequest {
    QJsonObject args;
    IDSet requested;
    QList<CaptionEdit> edits;
    std::optional<double> size, position;
    std::optional<bool> highlight, hidden;
};

// The clips to caption in `p`, or the refusal that there are none.
IDSet captionTargets(const CaptionRequest &request, const Project &p) {
    // Given ids keep only clips with sound. With no ids and captions still off, the clips with
    // speech are taken. With no ids and captions already on, the set stays empty, so the call
    // changes only the style.
    IDSet candidates;
    if (!request.requested.isEmpty())
        candidates = p.audioClipIDs(request.requested);
    else if (!p.captions)
        candidates = p.speechClipIDs();
    const IDSet targets = p.unlockedClipIDs(candidates);
    // Given ids that all lie on locked tracks or have no sound end here. For example, two ids
    // whose clips are both locked leave `targets` empty, and the call is refused.
    if (!request.requested.isEmpty() && targets.isEmpty())
        throw MCPToolError{QStringLiteral("Those clips have no sound to caption.")};
    // With captions already on, an empty set is allowed so that a style-only call goes through.
    // With captions off, there would be nothing to switch on.
    if (!p.captions && targets.isEmpty())
        throw MCPToolError{QStringLiteral(
            "There's no one talking to caption: give clip_ids of clips with speech.")};
    return targets;
}

// Gives the earliest of `ids` in clip order, which becomes the edit's focus clip. It gives none
// for an empty set, as in a style-only call.
std::optional<QUuid> firstOf(const IDSet &ids, const Project &p) {
    const QList<QUuid> ordered = inClipOrder(ids, p);
    if (ordered.isEmpty())
        return std::nullopt;
    return ordered.first();
}

// The model is read when the answer is made, not when the call began, because a call that waits
// for transcripts can outlive the open project.
QJsonArray captionsAnswer(const ToolCall &c) {
    EditorModel *model = c.model;
    if (!model)
        throw MCPToolError{QStringLiteral("The project was closed.")};
    return jsonText(QJsonObject{{QStringLiteral("captions"),
                                 captionsReport(currentProject(model, c.draft.get()), *model)}});
}

void removeCaptionsCall(const ToolCall &c, const IDSet &requested, const Done &done) {
    throughGate(
        c,
        [requested](const Project &p) {
            // With no ids, every caption goes. With ids, only those that have sound lose theirs,
            // and the focus may be none when none of them has sound.
            if (requested.isEmpty())
                return QList<MagicEdit>{
                    MagicEdit::change(std::nullopt, QStringLiteral("No captions"),
                                      [](Project &project) { project.removeCaptions(); })};
            const IDSet sounds = p.audioClipIDs(requested);
            return QList<MagicEdit>{
                MagicEdit::change(firstOf(sounds, p), QStringLiteral("Remove captions"),
                                  [sounds](Project &project) { project.removeCaptions(sounds); })};
        },
        [c] { return captionsAnswer(c); }, done);
}

// After the transcripts are in (or their time is up): find the captions the rewrites mean in
// the project as read at the start, then hand the one change over.
void finishCaptions(const ToolCall &c, const CaptionRequest &request, const Project &start,
                    const IDSet &targets, const Done &done) {
    EditorModel *model = c.model;
    // This step runs after asynchronous transcript waits, so the project may have closed since
    // setCaptions checked it.
    if (!model) {
        refuse(done, QStringLiteral("The project was closed."));
        return;
    }
    QList<CaptionRewrite> rewrites;
    if (!request.edits.isEmpty()) {
        // Caption blocks are looked up in a copy of the starting project with captions switched on
        // for the targets. This gives blocks even for clips that are not captioned yet. The real
        // project is left alone until the gate.
        Project preview = start;
        preview.turnOnCaptions(targets);
        const QList<CaptionBlock> blocks =
            CaptionLayout::captionBlocks(preview, CaptionLayout::storeLookup(model->media()));
        for (const CaptionEdit &edit : request.edits) {
            const auto block = captionBlockFor(edit.at, blocks);
            // The first edit time that falls in no block refuses the whole call, so nothing is
            // changed.
            if (!block) {
                refuse(done, QStringLiteral("No caption at ") + fixedText(edit.at, 2) +
                                 QStringLiteral("s."));
                return;
            }
            rewrites.append({*block, edit.text});
        }
    }
    throughGate(
        c,
        [request, rewrites](const Project &p) {
            // The clips are chosen again from the project the gate passes in, which may differ
            // from `start`. The rewrites stay the blocks found in `start`.
            const IDSet clips = captionTargets(request, p);
            return QList<MagicEdit>{MagicEdit::change(
                firstOf(clips, p), QStringLiteral("Captions"), [=](Project &project) {
                    applyCaptions(project, clips, request.size, request.position, request.highlight,
                                  request.hidden, rewrites);
                })};
        },
        [c] { return captionsAnswer(c); }, done);
}

} // namespace

double captionWaitSeconds() { return captionWait; }
void setCaptionWaitSeconds(double seconds) { captionWait = seconds; }

void setCaptions(const ToolCall &c, const Done &done) {
    CaptionRequest request;
    request.args = c.arguments;
    const QJsonValue list = c.arguments.value(QStringLiteral("clip_ids"));
    QStringList texts;
    // A clip_ids value that is not an array is ignored. A single non-string entry clears the whole
    // list, so the call acts as if no ids were given.
    if (list.isArray()) {
        for (const QJsonValue &item : list.toArray()) {
            if (!item.isString()) {
                texts.clear();
                break;
            }
            texts.append(item.toString());
        }
    }
    for (const QString &text : texts)
        if (const auto id = uuid(text))
            request.requested.insert(*id);
    // If strings were given but none of them parse as an id, the call is refused. Strings that
    // fail to parse beside good ones are dropped without notice.
    if (!texts.isEmpty() && request.requested.isEmpty())
        throw MCPToolError{QStringLiteral("clip_ids aren't clip ids from get_project.")};

    // Removal is handled before the speech-recognition check, so captions can be switched off on a
    // computer without transcription.
    if (boolean(QStringLiteral("remove"), c.arguments) == true) {
        removeCaptionsCall(c, request.requested, done);
        return;
    }
    if (!Transcripts::isAvailable())
        throw MCPToolError{QStringLiteral("Captions need speech recognition, which isn't "
                                          "available on this computer.")};

    const Project start = currentProject(c.model, c.draft.get());
    const IDSet targets = captionTargets(request, start);

    const QJsonValue edits = c.arguments.value(QStringLiteral("edit"));
    if (edits.isArray()) {
        for (const QJsonValue &item : edits.toArray()) {
            const QJsonObject edit = item.toObject();
            const auto at = number(QStringLiteral("at"), edit);
            const auto words = string(QStringLiteral("text"), edit);
            // item.toObject gives an empty object for a non-object, which already fails `at`. The
            // isObject test keeps such items refused even so.
            if (!item.isObject() || !at || !words)
                throw MCPToolError{
                    QStringLiteral("Each edit needs at (timeline seconds) and text.")};
            requireShowable(*words, captionTextLimit, QStringLiteral("A caption's text"));
            request.edits.append({*at, *words});
        }
    }
    request.size = captionSize(number(QStringLiteral("size"), c.arguments));
    request.position = clamped(number(QStringLiteral("position"), c.arguments), 0.1, 0.95);
    request.highlight = boolean(QStringLiteral("highlight"), c.arguments);
    request.hidden = boolean(QStringLiteral("hidden"), c.arguments);

    // Every transcript is asked for at once; each answers by the same deadline.
    QList<QUrl> files;
    EditorModel *model = c.model;
    for (const Clip &clip : start.clips) {
        // Targets without an asset, or whose asset has no audio file, ask for no transcript.
        if (!targets.contains(clip.id) || !clip.assetID)
            continue;
        if (const auto file = model->media().audioFileURL(*clip.assetID))
            if (!files.contains(*file))
                files.append(*file);
    }
    // With no files, no callback would ever run, so the finish happens at once.
    if (files.isEmpty()) {
        finishCaptions(c, request, start, targets, done);
        return;
    }
    // A shared counter of outstanding requests. Each callback lowers it whether or not a
    // transcript arrived, and the callback that reaches zero runs finishCaptions exactly once.
    auto waiting = std::make_shared<qsizetype>(files.size());
    for (const QUrl &file : files)
        Transcripts::shared().ready(file, captionWait, [=](const std::optional<Transcript> &) {
            if (--*waiting == 0)
                finishCaptions(c, request, start, targets, done);
        });
}

} // namespace MCPTools
