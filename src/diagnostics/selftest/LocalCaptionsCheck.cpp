/*
 * Runs LOCAL CAPTIONS and CAPTION UNDO. The first reads a request table through
 * LocalCaptions::handles and tells captions apart from a quoted title with
 * LocalBrain::requestedTitle. It then turns captions on over the talk fixture and removes them
 * through the probe helpers. The second drives a real EditorModel, where one committed edit plus
 * one amended edit must undo and redo as a single step. Each returns a CheckLine whose text lists
 * every flag.
 */
#include "diagnostics/selftest/LocalCaptionsCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "editor/EditorModel.h"
#include "magic/LocalBrain.h"
#include "magic/LocalCaptions.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A 5 s, 1920×1080, 30 fps movie with sound; both checks build their projects from it.
MediaAsset captionTalkAsset() {
    MediaAsset talk;
    talk.path = u"/tmp/Talk.mov"_s;
    talk.name = u"Talk.mov"_s;
    talk.kind = MediaKind::video;
    talk.duration = 5;
    talk.width = 1920;
    talk.height = 1080;
    talk.fps = 30;
    talk.hasAudio = true;
    return talk;
}

} // namespace

namespace SelfTest {

TalkProject talkProject() {
    TalkProject t;
    Project &p = t.project;
    const MediaAsset talk = captionTalkAsset();
    p.assets = SharedList<MediaAsset>{talk};
    const QUuid link = QUuid::createUuid();
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 5);
    picture.assetID = talk.id;
    picture.linkID = link;
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 5);
    sound.assetID = talk.id;
    sound.linkID = link;
    p.clips = SharedList<Clip>{picture, sound};
    t.picture = picture.id;
    t.sound = sound.id;
    return t;
}

const QList<CaptionRequestRow> &captionRequestRows() {
    static const QList<CaptionRequestRow> rows{
        {u"add captions"_s, true},
        {u"can you put subtitles on this"_s, true},
        {u"add a caption saying 'Day one'"_s, false},
        {u"make a new montage with captions"_s, false},
        {u"add captions to Maya's clip"_s, true},
    };
    return rows;
}

CheckLine localCaptionsCheck() {
    const TalkProject t = talkProject();
    // Playhead at 0, nothing selected and no range.
    const MagicPointers pointers{0.0, {}, std::nullopt};

    bool reads = true;
    for (const CaptionRequestRow &row : captionRequestRows())
        if (LocalCaptions::handles(row.request, t.project) != row.handled) {
            reads = false;
            break;
        }
    const bool notTitle =
        !LocalBrain::requestedTitle(u"add captions"_s) &&
        LocalBrain::requestedTitle(u"add a caption saying 'Day one'"_s) == u"Day one"_s;

    const std::optional<Project> added =
        applyCaptionsRequest(u"add captions"_s, t.project, pointers);
    bool add = false;
    if (added && added->captions) {
        const QList<Clip> captioned = added->captionedClips();
        // Only one clip may be captioned, and it must be the sound of the linked pair, not its
        // picture.
        add = captioned.size() == 1 && captioned.first().id == t.sound;
    }
    // Removal starts from the added project. A missing answer counts as a failure through
    // value_or(false).
    const bool remove = hasNoCaptions(removeCaptions(added, pointers)).value_or(false);

    const bool passed = reads && notTitle && add && remove;
    return {passed, u"LOCAL CAPTIONS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" reads="_s +
                        ReportText::flag(reads) + u" notTitle="_s + ReportText::flag(notTitle) +
                        u" add="_s + ReportText::flag(add) + u" remove="_s +
                        ReportText::flag(remove)};
}

CheckLine captionUndoCheck() {
    Project loaded;
    loaded.assets = SharedList<MediaAsset>{captionTalkAsset()};
    // The model starts with an empty path; load puts in the one-asset project with no clips, and
    // that project is kept as the state undo must return to.
    EditorModel model(QString(), false);
    model.load(loaded, std::nullopt, false);
    const Project before = model.project();
    Clip sound(before.audioTracks[0].id, ClipKind::audio, 0, 2);
    sound.assetID = before.assets[0].id;

    model.commitEdit([&](Project &p) { p.clips.append(sound); });
    // The captions are folded into the edit just committed. One undo must therefore remove the
    // clip and the captions together and leave the project equal to before.
    model.amendLastEdit([&](Project &p) { p.turnOnCaptions({sound.id}); });
    const bool both = model.project().clips.size() == 1 && model.project().captions.has_value();
    model.undo();
    const bool oneUndo =
        model.project().clips.isEmpty() && !model.project().captions && model.project() == before;
    model.redo();
    // Redo must bring both back at once.
    const bool redo = model.project().clips.size() == 1 && model.project().captions.has_value();

    const bool passed = both && oneUndo && redo;
    return {passed, u"CAPTION UNDO "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" both="_s +
                        ReportText::flag(both) + u" oneUndo="_s + ReportText::flag(oneUndo) +
                        u" redo="_s + ReportText::flag(redo)};
}

} // namespace SelfTest
