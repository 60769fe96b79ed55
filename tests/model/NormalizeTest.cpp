/*
 * Tests for Project::normalize, which is expected to repair a project in place. It should drop
 * clips with no track or no length, move negative starts to zero, keep fades and move points
 * inside each clip, and clear captions once no clip is captioned. normalProject builds a project
 * that should come through unchanged. Several tests copy the project first so that sharesElement
 * can show which clips normalize rewrote. SecondRunChangesNothing checks that a second call
 * changes nothing.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fixtures;

namespace {

// Used as a start, a duration and a fade to check what normalize does with a value that is not a
// number.
const double kNormalizeNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an in-and-out zoom from four points; normalize is expected to keep them within the clip's
// duration and never decreasing.
ZoomMove zoomWith(double p1, double p2, double p3, double p4) {
    ZoomMove z;
    z.mode = MoveMode::inOut;
    z.p1 = p1;
    z.p2 = p2;
    z.p3 = p3;
    z.p4 = p4;
    return z;
}

// A project that already satisfies every invariant, with a bit of everything on it.
Project normalProject() {
    Project p;
    const QUuid assetID = addAsset(p, 30);
    const QUuid picture = addClip(p, videoTrack(p), ClipKind::video, 0, 4).id;
    const QUuid sound = addClip(p, audioTrack(p), ClipKind::audio, 0, 4).id;
    link(p, {picture, sound});
    p.editClip(picture)->assetID = assetID;
    p.editClip(sound)->assetID = assetID;
    // Clip index 2 is a 3 s solid on the second video track. Its fades of 1 and 2 exactly fill it,
    // so they are already within bounds.
    Clip *faded = p.editClip(addClip(p, videoTrack(p, 1), ClipKind::solid, 2, 3).id);
    faded->fadeIn = 1;
    faded->fadeOut = 2;
    // Clip index 3 lies at 5-11. Its zoom points 0, 1, 5 and 6 all lie within its 6 s, so nothing
    // here needs repair.
    Clip *zoomed = p.editClip(addClip(p, videoTrack(p), ClipKind::video, 5, 6).id);
    zoomed->transform = ClipTransform();
    zoomed->transform->zoom = zoomWith(0, 1, 5, 6);
    // One captioned clip is what keeps the caption track and the fixes through normalize.
    p.editClip(sound)->captioned = true;
    p.captions = CaptionTrack();
    p.captionFixes = CaptionFixes{{assetID, {CaptionFix{1.5, QStringLiteral("hi"), {}}}}};
    return p;
}

TEST(Normalize, AlreadyNormalProjectIsUnchangedAndKeepsEveryClipShared) {
    Project p = normalProject();
    // The copy shares its clip elements with p. Any element that normalize rewrites stops being
    // shared, and the loop below reports that as a copy.
    const Project before = p;
    p.normalize();
    EXPECT_EQ(p, before);
    ASSERT_EQ(p.clips.size(), before.clips.size());
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        EXPECT_TRUE(p.clips.sharesElement(before.clips, i)) << "clip " << i << " was copied";
}

TEST(Normalize, ClampingOneClipLeavesTheOthersShared) {
    Project p = normalProject();
    // A fade-out of 9 on a 3 s clip with a 1 s fade-in should clamp to the 2 s left after the
    // fade-in.
    p.editClip(p.clips[2].id)->fadeOut = 9;
    const Project before = p;
    p.normalize();
    EXPECT_NEAR(p.clips[2].fadeOut, 2, kTightTol);
    for (qsizetype i : {0, 1, 3})
        EXPECT_TRUE(p.clips.sharesElement(before.clips, i)) << "clip " << i << " was copied";
}

TEST(Normalize, RemovalKeepsTheOtherClipsSharedAndInOrder) {
    Project p = normalProject();
    // A random track id matches no track, so this clip, appended last, must go. Indices 0-3 should
    // be left sharing the copy's elements.
    addClip(p, QUuid::createUuid(), ClipKind::video, 0, 1); // on no track
    const Project before = p;
    p.normalize();
    ASSERT_EQ(p.clips.size(), before.clips.size() - 1);
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        EXPECT_TRUE(p.clips.sharesElement(before.clips, i)) << "clip " << i << " was copied";
}

TEST(Normalize, ClipsNeedATrackAndALength) {
    struct Case {
        const char *name;
        bool onTrack;
        bool audioTrack;
        double duration;
        bool stays;
    };
    // A duration of exactly 1e-6 counts as no length, while 1.5e-6 stays. A clip whose duration is
    // not a number is expected to stay.
    const Case cases[] = {
        {"on a video track", true, false, 2, true},
        {"on an audio track", true, true, 2, true},
        {"on a deleted track", false, false, 2, false},
        {"exactly the tolerance", true, false, 1e-6, false},
        {"just over the tolerance", true, false, 1.5e-6, true},
        {"zero", true, false, 0, false},
        {"negative", true, true, -3, false},
        {"not a number", true, false, kNormalizeNaN, true},
    };
    for (const Case &k : cases) {
        Project p;
        // The clip under test sits between a keeper and a later clip, so each case can check that
        // removal keeps list order.
        const QUuid keeper = addClip(p, videoTrack(p), ClipKind::video, 0, 1).id;
        const QUuid track = !k.onTrack     ? QUuid::createUuid()
                            : k.audioTrack ? audioTrack(p)
                                           : videoTrack(p, 1);
        const QUuid id = addClip(p, track, ClipKind::video, 3, k.duration).id;
        const QUuid after = addClip(p, videoTrack(p), ClipKind::video, 8, 1).id;
        p.normalize();
        EXPECT_EQ(p.findClip(id) != nullptr, k.stays) << k.name;
        ASSERT_EQ(p.clips.size(), k.stays ? 3 : 2) << k.name;
        EXPECT_EQ(p.clips.front().id, keeper) << k.name;
        EXPECT_EQ(p.clips.back().id, after) << k.name;
    }
}

TEST(Normalize, ClipOnADeletedTrackDisappears) {
    Project p;
    const QUuid doomed = addClip(p, audioTrack(p, 1), ClipKind::audio, 0, 2).id;
    const QUuid kept = addClip(p, audioTrack(p), ClipKind::audio, 0, 2).id;
    // Removing the second audio track leaves the doomed clip holding an id that no track has.
    p.audioTracks.removeAt(1);
    p.normalize();
    EXPECT_FALSE(p.findClip(doomed));
    EXPECT_TRUE(p.findClip(kept));
}

TEST(Normalize, NegativeStartMovesToZeroKeepingDuration) {
    struct Case {
        double start, wantStart;
    };
    // NaN and minus infinity both land at 0, and the 3 s duration is kept whatever the start.
    const Case cases[] = {{-0.5, 0},
                          {kNormalizeNaN, 0},
                          {-std::numeric_limits<double>::infinity(), 0},
                          {0, 0},
                          {2.5, 2.5}};
    for (const Case &k : cases) {
        Project p;
        const QUuid id = addClip(p, videoTrack(p), ClipKind::video, k.start, 3).id;
        p.normalize();
        EXPECT_EQ(p.clip(id)->start, k.wantStart) << "start " << k.start;
        EXPECT_EQ(p.clip(id)->duration, 3) << "start " << k.start;
    }
}

TEST(Normalize, FadesStayInsideTheClipWithoutOverlapping) {
    struct Case {
        double fadeIn, fadeOut;
        double wantIn, wantOut;
    };
    // On a 3 s clip the fade-in is clamped to 0-3 first and the fade-out to what remains. So 5 and
    // 2 give 3 and 0, and 1 and 2.5 give 1 and 2. A fade that is not a number becomes 0.
    const Case cases[] = {
        {5, 2, 3, 0}, {-1, 0, 0, 0}, {1, 2.5, 1, 2},           {1, 2, 1, 2},
        {0, 4, 0, 3}, {2, -1, 2, 0}, {kNormalizeNaN, 1, 0, 1}, {1, kNormalizeNaN, 1, 0},
        {3, 0, 3, 0},
    };
    for (const Case &k : cases) {
        Project p;
        const QUuid id = addClip(p, videoTrack(p), ClipKind::video, 0, 3).id;
        p.editClip(id)->fadeIn = k.fadeIn;
        p.editClip(id)->fadeOut = k.fadeOut;
        p.normalize();
        const Clip c = *p.clip(id);
        EXPECT_EQ(c.fadeIn, k.wantIn) << "in " << k.fadeIn << " out " << k.fadeOut;
        EXPECT_EQ(c.fadeOut, k.wantOut) << "in " << k.fadeIn << " out " << k.fadeOut;
        EXPECT_EQ(c.duration, 3);
    }
}

TEST(Normalize, MovesRunningPastAShortenedClipArePulledBackInOrder) {
    Project p;
    const QUuid id = addClip(p, videoTrack(p), ClipKind::video, 0, 10).id;
    Clip *c = p.editClip(id);
    c->transform = ClipTransform();
    c->transform->zoom = zoomWith(1, 3, 7, 10);
    AxisMove pan;
    pan.p1 = 2;
    pan.p2 = 9;
    pan.p3 = 9.5;
    pan.p4 = 10;
    c->transform->yMove = pan;
    c->duration = 4; // shortened without touching the moves

    // With duration 4, every point past 4 is pulled down to 4. The zoom 1, 3, 7, 10 becomes 1, 3,
    // 4, 4, and the pan 2, 9, 9.5, 10 becomes 2, 4, 4, 4. The unset horizontal move stays unset.
    p.normalize();
    const ClipTransform &t = *p.findClip(id)->transform;
    EXPECT_EQ(t.zoom->p1, 1);
    EXPECT_EQ(t.zoom->p2, 3);
    EXPECT_EQ(t.zoom->p3, 4);
    EXPECT_EQ(t.zoom->p4, 4);
    EXPECT_EQ(t.yMove->p1, 2);
    EXPECT_EQ(t.yMove->p2, 4);
    EXPECT_EQ(t.yMove->p3, 4);
    EXPECT_EQ(t.yMove->p4, 4);
    EXPECT_FALSE(t.xMove);
}

TEST(Normalize, MovePointsOutOfOrderAreSorted) {
    Project p;
    const QUuid id = addClip(p, videoTrack(p), ClipKind::video, 0, 10).id;
    Clip *c = p.editClip(id);
    c->transform = ClipTransform();
    AxisMove pan;
    pan.p1 = 5;
    pan.p2 = 2;
    pan.p3 = -1;
    pan.p4 = 8;
    c->transform->xMove = pan;
    // Each point is expected to rise to at least the point before it rather than be reordered, so
    // 5, 2, -1, 8 becomes 5, 5, 5, 8.
    p.normalize();
    const AxisMove &m = *p.findClip(id)->transform->xMove;
    EXPECT_EQ(m.p1, 5);
    EXPECT_EQ(m.p2, 5);
    EXPECT_EQ(m.p3, 5);
    EXPECT_EQ(m.p4, 8);
}

TEST(Normalize, CaptionsStayWhileAClipIsCaptioned) {
    Project p;
    const QUuid assetID = addAsset(p, 10, MediaKind::audio);
    const QUuid a = addClip(p, audioTrack(p), ClipKind::audio, 0, 2).id;
    const QUuid b = addClip(p, audioTrack(p), ClipKind::audio, 3, 2).id;
    p.editClip(a)->captioned = true;
    p.editClip(b)->captioned = true;
    p.editClip(a)->assetID = assetID;
    p.captions = CaptionTrack();
    p.captionFixes = CaptionFixes{{assetID, {CaptionFix{1, QStringLiteral("x"), {}}}}};

    p.normalize(); // no transcript exists for either clip; the captions stay anyway
    EXPECT_TRUE(p.captions);
    EXPECT_TRUE(p.captionFixes);

    // Removing clip a leaves b, which is still captioned, so the captions and fixes both stay.
    p.clips.removeAt(0);
    p.normalize();
    EXPECT_TRUE(p.captions);
    EXPECT_TRUE(p.captionFixes);

    p.editClip(b)->captioned = false; // false counts like unset
    p.normalize();
    EXPECT_FALSE(p.captions);
    EXPECT_FALSE(p.captionFixes);
}

TEST(Normalize, DeletingTheLastCaptionedClipClearsCaptions) {
    Project p;
    const QUuid a = addClip(p, audioTrack(p), ClipKind::audio, 0, 2).id;
    p.editClip(a)->captioned = true;
    p.captions = CaptionTrack();
    p.captionFixes = CaptionFixes();
    // deleteClips without ripple removes the only captioned clip, so normalize must then drop both
    // the caption track and the fixes.
    p.deleteClips({a}, false);
    p.normalize();
    EXPECT_FALSE(p.captions);
    EXPECT_FALSE(p.captionFixes);
}

TEST(Normalize, FixesWithoutACaptionTrackAreLeftAlone) {
    for (bool withFixes : {false, true}) {
        Project p;
        addClip(p, audioTrack(p), ClipKind::audio, 0, 2);
        if (withFixes)
            p.captionFixes = CaptionFixes{{QUuid::createUuid(), {}}};
        const Project before = p;
        p.normalize();
        // When there is no caption track, the fixes are kept as they are, whether absent or
        // present.
        EXPECT_EQ(p.captionFixes, before.captionFixes) << "with fixes " << withFixes;
        EXPECT_FALSE(p.captions);
    }
}

TEST(Normalize, SecondRunChangesNothing) {
    Project p = normalProject();
    // Clip index 3 is broken several ways at once. Its start of -2 becomes 0, fade-in 8 becomes
    // 2.5, fade-out -4 becomes 0, and zoom points 5 and 6 drop to 2.5. Both added clips, one off
    // any track and one of zero length, are removed by the first run.
    Clip *c = p.editClip(p.clips[3].id);
    c->start = -2;
    c->fadeIn = 8;
    c->fadeOut = -4;
    c->duration = 2.5;
    addClip(p, QUuid::createUuid(), ClipKind::video, 1, 1);
    addClip(p, videoTrack(p, 1), ClipKind::video, 20, 0);
    p.normalize();
    const Project once = p;
    p.normalize();
    // The second run must neither change a value nor copy any clip.
    EXPECT_EQ(p, once);
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        EXPECT_TRUE(p.clips.sharesElement(once.clips, i)) << "clip " << i << " was copied";
}

} // namespace
