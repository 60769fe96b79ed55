/*
 * Tests applyK5Adoption, which places a candidate take for a shot on the timeline. It does this
 * either by swapping the media under the shot's bound clip or by inserting a new clip after the
 * timeline's end. A Board builds a project holding one shot, optionally bound to a 0–4 s image
 * clip, and forwards each placement with a fixed candidate id. Its refusal() helper expects
 * failure and returns the message. Table-driven cases cover how much source a replacement needs,
 * kept transitions and linked sound, the frame-aligned insertion start, the choice of audio track,
 * refusals, and reuse of an asset the project already holds.
 */
#include "ModelFixtures.h"

#include "model/K5ShotProject.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace k5placementtest {

// Every take is 1280x720 at 30 fps. Passing MediaKind::audio or audio = false lets a case build
// media that placement must refuse.
MediaAsset candidate(double seconds, MediaKind kind = MediaKind::video, bool audio = true) {
    MediaAsset a;
    a.path = u"/takes/take.mp4"_s;
    a.name = u"take"_s;
    a.kind = kind;
    a.duration = seconds;
    a.width = 1280;
    a.height = 720;
    a.fps = 30;
    a.hasAudio = audio;
    return a;
}

// A project with one shot, bound to an image clip 0-4 s on the first video track.
struct Board {
    Project p;
    // The board's own copy of the shot. The project stores a separate copy in k5Shots, so checks
    // on the placed result read (*p.k5Shots)[0], while this one keeps the state from before
    // placement.
    K5Shot shot;
    QUuid clip;
    // Fixed for the whole board, so a test can check that the shot records exactly this id as its
    // adopted candidate.
    QUuid candidateID = QUuid::createUuid();

    // When bound is false, no clip is added and shot.clipID stays unset. The 5 s plan gives an
    // insertion its cut-in length, rounded to whole frames at fps.
    explicit Board(bool bound = true, double fps = 30) {
        p.fps = fps;
        shot.id = QUuid::createUuid();
        shot.title = u"A"_s;
        shot.prompt = u"p"_s;
        shot.plannedSeconds = 5;
        if (bound) {
            clip = fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::image, 0, 4).id;
            shot.clipID = clip;
        }
        // The shot is copied into the project only after clipID is set, so the stored shot is the
        // bound one.
        p.k5Shots = SharedList<K5Shot>{shot};
    }
    // Dereferences the looked-up index without a check, so call it only while the bound clip is
    // still in p.clips.
    Clip &editClip() { return p.clips.edit(*p.clipIndex(clip)); }
    // Returns the id of the placed clip, or nullopt with why filled. Passing insert = false asks
    // for replacement of the bound clip's media.
    std::optional<QUuid> place(const MediaAsset &asset, bool insert, bool audio = false,
                               K5Problem *why = nullptr) {
        return applyK5Adoption(p, asset, shot, candidateID, insert, audio, why);
    }
    // Records a test failure if the placement succeeds, then returns whatever description the
    // refusal left.
    QString refusal(const MediaAsset &asset, bool insert, bool audio = false) {
        K5Problem why;
        EXPECT_FALSE(place(asset, insert, audio, &why));
        return why.errorDescription;
    }
};

} // namespace k5placementtest

using namespace k5placementtest;

// A replacement must supply the bound clip's whole source range. For the 0–4 s image clip that
// means 4 s; 3.9 s is refused and 4 − 5e-8 passes within tolerance. A frozen clip at source 2 s
// needs media past 2 s: 2.1 passes, exactly 2 fails. The remaining cases check the error chosen
// for a legacy reverse, a locked track, a missing clip and an audio file.
TEST(K5Placement, ReplacementNeedsTheClipsSourceRange) {
    struct Case {
        const char *name;
        std::function<void(Board &)> setUp;
        double seconds;
        std::optional<K5EditError> refusal;
    };
    // Turns the bound clip into a video clip over a 20 s asset with a speed ramp. This makes its
    // source length differ from its 4 s timeline duration.
    const auto ramped = [](Board &b) {
        const QUuid asset = fixtures::addAsset(b.p, 20);
        Clip &c = b.editClip();
        c.kind = ClipKind::video;
        c.assetID = asset;
        c.ramp = SpeedRamp{0, 0.5, 0.5, 1, 1, 3};
    };
    // Computed on a throwaway board so the ramp cases can bracket the exact length by ±1e-3.
    const auto rampLength = [&] {
        Board b;
        ramped(b);
        return b.p.clips[0].sourceLength();
    }();
    // Guards the ramp cases: if the ramp left the length at 4 s they would only repeat the plain
    // image case.
    ASSERT_GT(std::abs(rampLength - 4), 0.1) << "the ramp must change the source length";
    const Case cases[] = {
        {"image clip, 4 s take", {}, 4, {}},
        {"image clip, 3.9 s take", {}, 3.9, K5EditError::shortVideo},
        {"ends within 1e-7", {}, 4 - 5e-8, {}},
        {"freeze at 2 s",
         [](Board &b) {
             b.editClip().freeze = true;
             b.editClip().sourceStart = 2;
         },
         2.1,
         {}},
        {"freeze at 2 s, 2 s take",
         [](Board &b) {
             b.editClip().freeze = true;
             b.editClip().sourceStart = 2;
         },
         2, K5EditError::shortVideo},
        {"ramp, just long enough", ramped, rampLength + 1e-3, {}},
        {"ramp, just short", ramped, rampLength - 1e-3, K5EditError::shortVideo},
        {"legacy reverse", [](Board &b) { b.editClip().reversedFrom = ReverseSource{}; }, 10,
         K5EditError::legacyReverse},
        {"locked track", [](Board &b) { b.p.videoTracks.edit(0).locked = true; }, 10,
         K5EditError::lockedTrack},
        {"clip gone", [](Board &b) { b.p.clips.clear(); }, 10, K5EditError::missingClip},
        {"audio take", {}, -1, K5EditError::invalidVideo},
    };
    for (const Case &c : cases) {
        Board b;
        if (c.setUp)
            c.setUp(b);
        // The "clip gone" case empties the clip list, so a default Clip stands in rather than
        // indexing an empty list.
        const Clip before = b.p.clips.isEmpty() ? Clip() : b.p.clips[0];
        // A negative length in the table selects a 10 s audio asset instead of a video take.
        const MediaAsset asset =
            c.seconds < 0 ? candidate(10, MediaKind::audio) : candidate(c.seconds);
        K5Problem why;
        const auto placed = b.place(asset, false, false, &why);
        EXPECT_EQ(placed.has_value(), !c.refusal) << c.name;
        if (c.refusal) {
            EXPECT_EQ(why.errorDescription, message(*c.refusal)) << c.name;
            continue;
        }
        // Replacement keeps the existing clip's id rather than creating a new clip.
        EXPECT_EQ(*placed, b.clip) << c.name;
        Clip after = b.p.clips[0];
        EXPECT_EQ(after.kind, ClipKind::video) << c.name;
        EXPECT_EQ(after.assetID, asset.id) << c.name;
        // Copies back the two fields a replacement may change, so the equality below proves
        // nothing else moved.
        after.kind = before.kind;
        after.assetID = before.assetID;
        EXPECT_EQ(after, before) << c.name << ": no other field changes";
        // The adopted take is appended to the project's asset list.
        EXPECT_EQ(b.p.assets.back(), asset) << c.name;
    }
}

TEST(K5Placement, ReplacementKeepsTransitionsAndSound) {
    // A dissolve into a clip with no media before its source range draws on the first clip's
    // media after its range, which an image has without end and a 4 s take lacks.
    Board b;
    const QUuid asset = fixtures::addAsset(b.p, 10);
    // The next clip starts at 4 s, exactly where the bound clip ends, and dissolves in over 0.5 s.
    Clip next(fixtures::videoTrack(b.p), ClipKind::video, 4, 3);
    next.assetID = asset;
    next.transitionIn = Transition{TransitionKind::dissolve, 0.5};
    b.p.clips.append(next);
    // Snapshot so the second attempt starts from the project as it was before the refused one.
    const Project before = b.p;
    EXPECT_EQ(b.refusal(candidate(4), false), message(K5EditError::insufficientTransition));
    b.p = before; // a refused placement's value is dropped by its caller
    EXPECT_TRUE(b.place(candidate(10), false)) << "a longer take keeps the dissolve";

    // The second half binds the clip to an audio clip through a shared link id and gives it a
    // fade. Replacement must keep the link, the fade and the sound clip unchanged, and must add no
    // clips.
    Board linked;
    const QUuid link = QUuid::createUuid();
    linked.editClip().linkID = link;
    linked.editClip().fadeIn = 0.5;
    Clip sound(fixtures::audioTrack(linked.p), ClipKind::audio, 0, 4);
    sound.linkID = link;
    linked.p.clips.append(sound);
    const auto clipsBefore = linked.p.clips.size();
    ASSERT_TRUE(linked.place(candidate(4), false));
    EXPECT_EQ(linked.p.clips.size(), clipsBefore);
    EXPECT_EQ(linked.p.clips[1], sound);
    EXPECT_EQ(linked.p.clips[0].linkID, link);
    EXPECT_EQ(linked.p.clips[0].fadeIn, 0.5);
}

// An inserted clip starts at the first frame boundary at or after the last clip's end. At 25 fps a
// frame is 0.04 s, so an end at 1.01 s falls between frames 25 (1.00 s) and 26 (1.04 s) and the
// clip starts at 1.04. An end of exactly 2.0 s is already frame 50, so it stays at 2.0.
TEST(K5Placement, InsertionStartsOnTheNextFrameAfterTheEnd) {
    struct Case {
        const char *name;
        double fps;
        std::optional<double> lastEnd;
        double start;
    };
    const Case cases[] = {
        {"empty timeline", 30, {}, 0},
        {"1.01 s at 25", 25, 1.01, 1.04},
        {"exactly 2 s", 25, 2.0, 2.0},
    };
    for (const Case &c : cases) {
        // The board is unbound because inserting for a bound shot is refused (see
        // RefusalsBeforePlacing).
        Board b(false, c.fps);
        if (c.lastEnd)
            fixtures::addClip(b.p, fixtures::videoTrack(b.p), ClipKind::solid, 0, *c.lastEnd);
        const auto placed = b.place(candidate(10), true);
        ASSERT_TRUE(placed) << c.name;
        const Clip &clip = *b.p.findClip(*placed);
        EXPECT_NEAR(clip.start, c.start, 1e-9) << c.name;
        // The length is the 5 s plan rounded to whole frames: 125/25 or 150/30, both 5 s.
        EXPECT_NEAR(clip.duration, std::round(5 * c.fps) / c.fps, 1e-9) << c.name;
        EXPECT_EQ(clip.trackID, fixtures::videoTrack(b.p)) << c.name;
        EXPECT_EQ(clip.sourceStart, 0) << c.name;
        // No sound was requested, so the picture clip carries no link.
        EXPECT_FALSE(clip.linkID) << c.name;
        const K5Shot &shot = (*b.p.k5Shots)[0];
        EXPECT_EQ(shot.clipID, placed) << c.name;
        EXPECT_EQ(shot.adoptedCandidateID, b.candidateID) << c.name;
        // Binding the shot and recording the candidate leave the draft revision unchanged, because
        // those fields are outside the revision.
        EXPECT_EQ(shot.draftRevision(), b.shot.draftRevision()) << c.name;
    }
}

// With sound requested, the picture goes to the first video track and a linked audio clip goes to
// an audio track chosen by the table. Normally that is track 0. A soloed track wins if unlocked. A
// muted track is still used when it is the only unlocked one. If every track is locked, placement
// is refused with lockedAudioTrack.
TEST(K5Placement, InsertionWithSoundPicksAHeardUnlockedTrack) {
    struct Case {
        const char *name;
        std::function<void(Project &)> tracks;
        int expected; // audio track index; -1 refused
    };
    const Case cases[] = {
        {"first", {}, 0},
        {"only unlocked one muted",
         [](Project &p) {
             p.audioTracks.edit(0).locked = true;
             p.audioTracks.edit(1).muted = true;
         },
         1},
        {"second soloed", [](Project &p) { p.audioTracks.edit(1).solo = true; }, 1},
        {"soloed track locked",
         [](Project &p) {
             p.audioTracks.edit(1).solo = true;
             p.audioTracks.edit(1).locked = true;
         },
         0},
        {"all locked",
         [](Project &p) {
             p.audioTracks.edit(0).locked = true;
             p.audioTracks.edit(1).locked = true;
         },
         -1},
    };
    for (const Case &c : cases) {
        Board b(false);
        if (c.tracks)
            c.tracks(b.p);
        K5Problem why;
        const auto placed = b.place(candidate(10), true, true, &why);
        if (c.expected < 0) {
            EXPECT_EQ(why.errorDescription, message(K5EditError::lockedAudioTrack)) << c.name;
            continue;
        }
        ASSERT_TRUE(placed) << c.name;
        // The picture clip is appended first and its sound second, which is why the indexes below
        // are fixed.
        ASSERT_EQ(b.p.clips.size(), 2) << c.name;
        const Clip &picture = b.p.clips[0], &sound = b.p.clips[1];
        EXPECT_EQ(picture.id, *placed) << c.name;
        EXPECT_EQ(sound.kind, ClipKind::audio) << c.name;
        EXPECT_EQ(sound.trackID, b.p.audioTracks[c.expected].id) << c.name;
        EXPECT_TRUE(picture.linkID) << c.name;
        // The pair shares one link id, one asset and one time span.
        EXPECT_EQ(sound.linkID, picture.linkID) << c.name;
        EXPECT_EQ(sound.assetID, picture.assetID) << c.name;
        EXPECT_EQ(sound.start, picture.start) << c.name;
        EXPECT_EQ(sound.duration, picture.duration) << c.name;
    }
}

// Each case starts from a valid 10 s take, changes one thing, and expects a specific message. With
// audio requested and every video track locked, the video-track error is the one reported. The
// last case's 4 s take is shorter than the 5 s plan, and its text matches the plan-too-long
// refusal in K5CutIn.
TEST(K5Placement, RefusalsBeforePlacing) {
    struct Case {
        const char *name;
        bool bound;
        std::function<void(Board &, MediaAsset &)> setUp;
        bool insert, audio;
        QString refusal;
    };
    const Case cases[] = {
        {"shot gone", false, [](Board &b, auto &) { b.p.k5Shots->clear(); }, true, false,
         message(K5EditError::missingShot)},
        {"width 0", false, [](Board &, MediaAsset &a) { a.width = 0; }, true, false,
         message(K5EditError::invalidVideo)},
        {"image file", false, [](Board &, MediaAsset &a) { a.kind = MediaKind::image; }, true,
         false, message(K5EditError::invalidVideo)},
        {"fps 0", false, [](Board &b, auto &) { b.p.fps = 0; }, true, false,
         message(K5EditError::invalidVideo)},
        {"bound shot inserted", true, {}, true, false, message(K5EditError::boundShot)},
        {"every video track locked", false,
         [](Board &b, auto &) {
             // Locks every video track, not just the first, so no other track can take the clip.
             for (qsizetype i = 0; i < b.p.videoTracks.size(); ++i)
                 b.p.videoTracks.edit(i).locked = true;
         },
         true, true, message(K5EditError::lockedTrack)},
        {"no sound in the take", false, [](Board &, MediaAsset &a) { a.hasAudio = false; }, true,
         true, message(K5EditError::missingSourceAudio)},
        {"plan longer than the take", false, [](Board &, MediaAsset &a) { a.duration = 4; }, true,
         false, u"候选可用画面短于计划剪入时长；请换原片或明确修改计划。"_s},
    };
    for (const Case &c : cases) {
        Board b(c.bound);
        MediaAsset asset = candidate(10);
        if (c.setUp)
            c.setUp(b, asset);
        EXPECT_EQ(b.refusal(asset, c.insert, c.audio), c.refusal) << c.name;
    }
}

// The copy differs from the stored asset only in its name. It is recognised as that stored asset,
// so the list keeps a single entry with the stored name.
TEST(K5Placement, AKnownAssetIsNotAddedAgain) {
    Board b;
    MediaAsset asset = candidate(10);
    b.p.assets.append(asset);
    MediaAsset changed = asset;
    changed.name = u"other"_s;
    ASSERT_TRUE(b.place(changed, false));
    ASSERT_EQ(b.p.assets.size(), 1);
    EXPECT_EQ(b.p.assets[0].name, u"take"_s);
}
