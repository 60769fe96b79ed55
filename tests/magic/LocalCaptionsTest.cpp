/*
 * Tests for the local caption command. It checks which requests it claims, with add and remove
 * treated apart and quoted text read as a title. It checks which talking audio clips it targets,
 * the sentence it returns for each transcript situation, and that captioning joins the editor's
 * last undo step. CaptionScene builds the shared project. threePhrases, noWords and silence fix
 * what every transcript lookup returns, and captionedIDs reads the result back. The last two tests
 * run LocalCombined, which splits a request into parts and plans them in order.
 */
#include "magic/LocalCaptions.h"
#include "LocalCommandFixtures.h"
#include "editor/EditorModel.h"
#include "magic/LocalAdd.h"
#include "magic/LocalCombined.h"
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Two talking clips (the sound of video files): one on A1 with a picture linked on V1, one on A2.
struct CaptionScene {
    // Built so that the linked picture and the clip on A2 give different targets depending on the
    // selection.
    Project p;
    QUuid media, picture, talk, other;
    CaptionScene() {
        // One 10 s video file with sound, used by all three clips; hasAudio is what lets the audio
        // clips count as talking.
        media = localfx::asset(p, u"talk.mov"_s, 10, MediaKind::video, true);
        // A picture on V1 from 0 to 5 s; it has no sound of its own, so captioning it works only
        // through its link.
        picture = localfx::clip(p, localfx::vTrack(p), 0, 5, media);
        talk = localfx::clip(p, localfx::aTrack(p), 0, 5, media, ClipKind::audio);
        // The second audio clip sits on A2 from 5 to 10 s, so it has a track of its own that a
        // test can lock.
        other = localfx::clip(p, localfx::aTrack(p, 1), 5, 5, media, ClipKind::audio);
        // Giving the picture and talk the same link id pairs them: selecting the picture then
        // targets talk.
        const QUuid link = QUuid::createUuid();
        p.editClip(picture)->linkID = link;
        p.editClip(talk)->linkID = link;
    }
};

// Every asset gets the same three words, so a plan over one clip reports 3 captions.
CaptionLayout::TranscriptLookup threePhrases() {
    return [](const MediaAsset &) -> std::optional<Transcript> {
        return Transcript({{0.0, 0.4, u"one"_s}, {1.0, 1.4, u"two"_s}, {2.0, 2.4, u"three"_s}},
                          u"en"_s);
    };
}

// No transcript at all: the clip is treated as not yet heard, and the plan says it is still
// listening.
CaptionLayout::TranscriptLookup noWords() {
    return [](const MediaAsset &) -> std::optional<Transcript> { return std::nullopt; };
}

// Heard, and nobody speaks.
CaptionLayout::TranscriptLookup silence() {
    // A transcript with no words is a clip heard to be silent, which gives the "no speech was
    // heard" sentence.
    return [](const MediaAsset &) -> std::optional<Transcript> { return Transcript({}, u"en"_s); };
}

// An unset captioned flag counts as false, so only clips the plan explicitly marked are returned.
IDSet captionedIDs(const Project &p) {
    IDSet ids;
    for (const Clip &c : p.clips)
        if (c.captioned.value_or(false))
            ids.insert(c.id);
    return ids;
}

} // namespace

// Each request is tried on a project with talking clips and on one with none. Add requests need
// something to caption; remove requests are claimed on both.
TEST(LocalCaptionsCommand, MatchersReadRemovalAnywhereAndQuotesAsTitles) {
    const CaptionScene s;
    Project silent;
    // The only clip has no asset, so nothing in this project talks.
    localfx::clip(silent, localfx::vTrack(silent), 0, 5);
    const struct {
        const char *request;
        bool handled;
        bool handledSilent;
        bool removes;
    } cases[] = {
        {"add captions", true, false, false},
        {"can you put subtitles on this", true, false, false},
        {"add captions to the interview clip", true, false, false},
        {"add a caption saying 'Day one'", false, false, false},
        {"make a new montage with captions", false, false, false},
        {"remove the captions", true, true, true},
        {"turn off subtitles", true, true, true},
        {"no captions please", true, true, true},
        {"add captions and remove the music", true, true, true},
        {"add captions without music", true, false, false},
    };
    // "add captions and remove the music" counts as a removal, while "without music" does not turn
    // an add into one.
    for (const auto &c : cases) {
        const QString r = QString::fromUtf8(c.request);
        EXPECT_EQ(LocalCaptions::handles(r, s.p), c.handled) << c.request;
        EXPECT_EQ(LocalCaptions::handles(r, silent), c.handledSilent) << c.request;
        EXPECT_EQ(LocalCaptions::asksToRemove(r), c.removes) << c.request;
    }
    // wantsCaptions finds captions inside a wider request but not a caption word followed by
    // quoted text.
    EXPECT_TRUE(LocalCaptions::wantsCaptions(u"improve it with captions"_s));
    EXPECT_FALSE(LocalCaptions::wantsCaptions(u"improve it, caption \"Day one\""_s));
}

// Targets: with nothing selected, every talking clip. A selected picture resolves to its linked
// sound. A picture with no sound falls back to all talking clips, and a clip on a locked track is
// left out.
TEST(LocalCaptionsCommand, TargetsTheTalkingClipsOfTheSelectionElseAll) {
    CaptionScene s;
    // A picture on V2 with no asset, so it has no sound to follow.
    const QUuid silentPicture = localfx::clip(s.p, localfx::vTrack(s.p, 1), 0, 5);
    // A copy with A2 locked, so s.other cannot be changed even though it is selected.
    Project locked = s.p;
    localfx::lock(locked, localfx::aTrack(locked, 1));
    const struct {
        const char *name;
        const Project *project;
        QList<QUuid> selected;
        IDSet targets;
        const char *saidWithoutWords;
    } cases[] = {
        {"nothing selected",
         &s.p,
         {},
         {s.talk, s.other},
         "Added a caption track, but no speech was heard in those clips."},
        {"a picture whose sound talks",
         &s.p,
         {s.picture},
         {s.talk},
         "Added a caption track, but no speech was heard in that clip."},
        {"a silent picture",
         &s.p,
         {silentPicture},
         {s.talk, s.other},
         "Added a caption track, but no speech was heard in those clips."},
        {"one of two on a locked track",
         &locked,
         {s.talk, s.other},
         {s.talk},
         "Added a caption track, but no speech was heard in that clip."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MagicPointers ptr;
        ptr.selected = c.selected;
        EXPECT_EQ(LocalCaptions::targets(ptr, *c.project), c.targets);
        // With silence every target is heard and empty, yet the plan still adds the track and
        // marks the targets. The sentence says "that clip" for one target and "those clips" for
        // more.
        const LocalPointed::Outcome o =
            LocalCaptions::plan(u"add captions"_s, ptr, *c.project, silence());
        EXPECT_EQ(o.said, QString::fromUtf8(c.saidWithoutWords));
        // The clips marked captioned in the result must be exactly the targets.
        EXPECT_EQ(captionedIDs(localfx::finalOf(o)), c.targets);
    }
}

// A clip whose transcript has not come (the wait ran out, the run was cut short) is still being
// listened to; only clips heard to be silent are said to have no speech.
TEST(LocalCaptionsCommand, SaysItIsStillListeningWhenATranscriptIsMissing) {
    // talk.mov is heard as silent throughout this test; quiet.mov is the one whose transcript has
    // not come.
    CaptionScene s;
    const QUuid quiet = localfx::asset(s.p, u"quiet.mov"_s, 10, MediaKind::video, true);
    // quietTalk follows talk on A1 at 5 s, so both can be selected together.
    const QUuid quietTalk = localfx::clip(s.p, localfx::aTrack(s.p), 5, 5, quiet, ClipKind::audio);
    // talk.mov silent, quiet.mov not heard yet.
    const CaptionLayout::TranscriptLookup mixed =
        [quiet](const MediaAsset &a) -> std::optional<Transcript> {
        if (a.id == quiet)
            return std::nullopt;
        return Transcript({}, u"en"_s);
    };
    const QString listeningOne =
        u"Added a caption track, but lumo-k5 is still listening to that clip. The captions come "
        u"in when it's done; ask again in a moment if they don't."_s;
    const QString listeningTwo =
        u"Added a caption track, but lumo-k5 is still listening to those clips. The captions "
        u"come in when it's done; ask again in a moment if they don't."_s;
    // A missing transcript turns the sentence into "still listening" even when another target was
    // heard as silent. Words from any target override both messages.
    const struct {
        const char *name;
        QList<QUuid> selected;
        CaptionLayout::TranscriptLookup lookup;
        QString said;
    } cases[] = {
        {"one clip, not heard yet", {s.talk}, noWords(), listeningOne},
        {"one clip, silent",
         {s.talk},
         silence(),
         u"Added a caption track, but no speech was "
         u"heard in that clip."_s},
        {"two clips, one not heard yet", {s.talk, quietTalk}, mixed, listeningTwo},
        {"two clips, both silent",
         {s.talk, s.other},
         silence(),
         u"Added a caption track, but no speech was heard in those clips."_s},
        {"one talks, one not heard yet",
         {s.talk, quietTalk},
         [quiet](const MediaAsset &a) -> std::optional<Transcript> {
             if (a.id == quiet)
                 return std::nullopt;
             return Transcript({{0.0, 0.4, u"one"_s}}, u"en"_s);
         },
         u"Captioned what's said: 1 caption on the caption track."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MagicPointers ptr;
        ptr.selected = c.selected;
        const LocalPointed::Outcome o = LocalCaptions::plan(u"add captions"_s, ptr, s.p, c.lookup);
        EXPECT_EQ(o.said, c.said);
        // Every case still gives a plan: the caption track is added whatever was heard.
        EXPECT_TRUE(o.plan);
    }
}

// The caption count comes from the words found; the other cases check removal and the refusal when
// nothing can talk.
TEST(LocalCaptionsCommand, CountsTheCaptionsAndRemovesTheTrack) {
    CaptionScene s;
    MagicPointers one;
    one.selected = {s.talk};
    EXPECT_EQ(LocalCaptions::plan(u"add captions"_s, one, s.p, threePhrases()).said,
              u"Captioned what's said: 3 captions on the caption track."_s);
    // No captions in the project: removal gives only a sentence and no plan.
    const LocalPointed::Outcome none = LocalCaptions::plan(u"remove the captions"_s, {}, s.p, {});
    EXPECT_FALSE(none.plan);
    EXPECT_EQ(none.said, u"There are no captions to remove."_s);
    // turnOnCaptions gives the copy captions to remove.
    Project captioned = s.p;
    captioned.turnOnCaptions({s.talk});
    const LocalPointed::Outcome removed =
        LocalCaptions::plan(u"remove the captions"_s, {}, captioned, {});
    EXPECT_EQ(removed.said, u"Removed the captions."_s);
    // After removal the project's captions flag is off.
    EXPECT_FALSE(localfx::finalOf(removed).captions);
    // The audio clip here has no asset, so even a sound clip has no one talking; the add request
    // gets the hint to pick a clip with sound.
    Project mute;
    localfx::clip(mute, localfx::vTrack(mute), 0, 5);
    localfx::clip(mute, localfx::aTrack(mute), 0, 5, std::nullopt, ClipKind::audio);
    EXPECT_EQ(LocalCaptions::plan(u"add captions"_s, {}, mute, {}).said,
              u"There's no one talking to caption. Pick a clip with sound and ask again."_s);
}

// captionSpeech runs against the model after an unrelated edit. A single undo must take back both
// that edit and the captions, which shows they form one step.
TEST(LocalCaptionsCommand, CaptioningAfterAnEditJoinsItsUndoStep) {
    ManualMainLoop loop;
    EditorModel model(QString(), false, nullptr, &loop);
    const CaptionScene s;
    model.setProject(s.p);
    const Project before = model.project();
    // The edit moves s.other to start at 6 before captioning.
    model.commitEdit([&](Project &p) { p.editClip(s.other)->start = 6; });
    // QCoro::waitFor drives the coroutine to completion.
    const QString said = QCoro::waitFor(LocalCaptions::captionSpeech(model));
    // With no selection the whole cut is captioned, so the sentence speaks of "the cut".
    EXPECT_EQ(said, u"Added a caption track, but no speech was heard in the cut."_s);
    EXPECT_TRUE(model.project().captions);
    EXPECT_EQ(captionedIDs(model.project()), (IDSet{s.talk, s.other}));
    model.undo();
    // One undo is enough to reach the project as it was before the move.
    EXPECT_EQ(model.project(), before);

    // A model given no project has no clips, which gives the "no one talks" sentence.
    EditorModel quiet(QString(), false, nullptr, &loop);
    EXPECT_EQ(QCoro::waitFor(LocalCaptions::captionSpeech(quiet)),
              u"No one talks in the cut, so there are no captions."_s);
}

// The parts of a combined request are planned in order on the result of the earlier ones. The
// title "at the end" lands over the clips the add part just appended, not over the old end at 6 s.
TEST(LocalCombinedCommand, PartsSeeWhatTheEarlierPartsDid) {
    Project p;
    // A and D are 3 s and already laid out at 0 to 3 and 3 to 6; B and C are unused library media.
    const QUuid A = localfx::asset(p, u"A.mov"_s, 3);
    const QUuid D = localfx::asset(p, u"D.mov"_s, 3);
    localfx::asset(p, u"B.mov"_s, 10);
    localfx::asset(p, u"C.mov"_s, 10);
    localfx::clip(p, localfx::vTrack(p), 0, 3, A);
    localfx::clip(p, localfx::vTrack(p), 3, 3, D);
    // This copy keeps only A and D in the library, so every asset is already in the edit and the
    // add part has nothing to add.
    Project allUsed = p;
    allUsed.assets.removeIf([&](const MediaAsset &a) { return a.id != A && a.id != D; });

    // split must return the add part and the title part, in that order.
    const QString both = u"add 2 clips at the end and put a title at the end"_s;
    const auto parts = LocalCombined::split(both, p);
    EXPECT_EQ(parts,
              (QList<LocalCombined::Part>{LocalCombined::Part::add, LocalCombined::Part::title}));
    const LocalPointed::Outcome o = LocalCombined::planParts(parts, both, both, {}, p, noWords());
    EXPECT_EQ(o.said,
              u"Added B.mov, C.mov at the end, 6.0 seconds. Added a title, \u201cTitle\u201d, "
              u"over the last 3 seconds."_s);
    const Project out = localfx::finalOf(o);
    // Both added clips run 3 s each, extending V1 from 6 to 12 s.
    EXPECT_EQ(localfx::spans(out, localfx::vTrack(p)), u"0-3 3-6 6-9 9-12"_s);
    // The title sits on V2 over 9 to 12 s, the last 3 s after the additions.
    EXPECT_EQ(localfx::spans(out, localfx::vTrack(p, 1)), u"9-12"_s);

    const LocalPointed::Outcome refused =
        LocalCombined::planParts(parts, both, both, {}, allUsed, noWords());
    // The refused add still contributes its sentence, and the title part goes ahead on the
    // unchanged project.
    EXPECT_TRUE(refused.said.startsWith(u"Every clip in your library is already in the edit. "
                                        u"Import more, or name the one to use with @. Added a "
                                        u"title"_s));
    EXPECT_EQ(refused.plan->tasks.size(), 4); // the title's place, type and two fades
}

// The listen callback passed to LocalCombined::plan must fire only when a caption part adds
// captions. A caption part that removes them must not fire it.
TEST(LocalCombinedCommand, OnlyACaptionPartThatAddsListens) {
    ManualMainLoop loop;
    EditorModel model(QString(), false, nullptr, &loop);
    const CaptionScene s;
    model.setProject(s.p);
    const struct {
        const char *request;
        int heard;
    } cases[] = {
        {"add one more clip and add captions", 1},
        {"add one more clip and remove the captions", 0},
    };
    for (const auto &c : cases) {
        const QString r = QString::fromUtf8(c.request);
        int heard = 0;
        // split reads the model's current project; the lambda counts each call to the listen
        // callback.
        const LocalPointed::Outcome o = QCoro::waitFor(LocalCombined::plan(
            LocalCombined::split(r, model.project()), r, r, {}, model, [&] { ++heard; }));
        EXPECT_EQ(heard, c.heard) << c.request;
        // Both requests must still produce a sentence.
        EXPECT_FALSE(o.said.isEmpty());
    }
}
