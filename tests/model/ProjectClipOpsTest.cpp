/*
 * Tests for Project's clip edits: split, trimmed, deleteClips, rippleDelete and setSpeed. Each
 * case builds a fresh project with placeClip and reads results back through clipOf, which fails
 * the test when a clip is missing. Several tests keep a copy of the project to check that clips an
 * edit does not touch still compare equal or still share storage. Other cases check that input
 * naming no change leaves the project as it was.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using fixtures::clipOf;
using fixtures::placeClip;

Marker markerAt(double time) {
    Marker m;
    m.time = time;
    return m;
}

TEST(ProjectSplit, CutsOnlyMoreThanHalfAFrameInside) {
    struct Case {
        double at;
        bool splits;
    };
    // The clip is 10 s long, and at the fixture's 30 fps half a frame is about 0.0167 s. So 0.01
    // and 9.99 are too close to an end to cut, 0.02 cuts, and times outside the clip do nothing.
    const Case cases[] = {{0.01, false}, {9.99, false}, {0.02, true},
                          {5, true},     {-1, false},   {11, false}};
    for (const Case &k : cases) {
        Project p;
        const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 10);
        const IDSet right = p.split({id}, k.at);
        ASSERT_EQ(right.size(), k.splits ? 1 : 0) << "at " << k.at;
        if (!k.splits) {
            EXPECT_NEAR(clipOf(p, id).duration, 10, kTol) << "at " << k.at;
            continue;
        }
        const Clip left = clipOf(p, id);
        const Clip rightPart = clipOf(p, *right.begin());
        EXPECT_NEAR(left.start, 0, kTol);
        EXPECT_NEAR(left.end(), k.at, kTol);
        EXPECT_NEAR(rightPart.start, k.at, kTol);
        EXPECT_NEAR(rightPart.end(), 10, kTol);
        // With sourceStart 0 and speed 1, the right part starts reading its source at the cut
        // time.
        EXPECT_NEAR(rightPart.sourceStart, k.at, kTol);
    }
}

TEST(ProjectSplit, SplitKeepsLinkedPairsTogether) {
    Project p;
    const QUuid link = QUuid::createUuid();
    const QUuid picture = placeClip(p, p.videoTracks[0].id, 0, 10);
    const QUuid sound = placeClip(p, p.audioTracks[0].id, 0, 10, ClipKind::audio);
    p.editClip(picture)->linkID = link;
    p.editClip(sound)->linkID = link;

    // Cutting both partners keeps the old link on the left parts and gives the two right parts one
    // new link they share.
    const IDSet right = p.split({picture, sound}, 4);
    ASSERT_EQ(right.size(), 2);
    EXPECT_EQ(clipOf(p, picture).linkID, link);
    EXPECT_EQ(clipOf(p, sound).linkID, link);
    const auto first = clipOf(p, *right.begin()).linkID;
    const auto second = clipOf(p, *std::next(right.begin())).linkID;
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(*first, link);
    EXPECT_EQ(first, second);
}

TEST(ProjectSplit, SplittingOnePartnerGivesRightPartAFreshLinkOfItsOwn) {
    Project p;
    const QUuid link = QUuid::createUuid();
    const QUuid picture = placeClip(p, p.videoTracks[0].id, 0, 10);
    const QUuid sound = placeClip(p, p.audioTracks[0].id, 0, 10, ClipKind::audio);
    p.editClip(picture)->linkID = link;
    p.editClip(sound)->linkID = link;

    const IDSet right = p.split({picture}, 4);
    ASSERT_EQ(right.size(), 1);
    const auto fresh = clipOf(p, *right.begin()).linkID;
    ASSERT_TRUE(fresh.has_value());
    // Counts the clips holding the fresh link. Only the right part itself should, so it is not
    // tied to the sound that was not cut.
    int sharing = 0;
    for (const Clip &c : p.clips)
        sharing += c.linkID == fresh;
    EXPECT_EQ(sharing, 1);
    EXPECT_EQ(clipOf(p, sound).linkID, link);
}

TEST(ProjectSplit, NoFadeCrossesTheCut) {
    struct Case {
        double at;
        double leftFadeIn;
        double rightFadeOut;
    };
    // The clip lasts 0...10 with a 3 s fade-in and a 4 s fade-out.
    const Case cases[] = {{2, 2, 4}, {8, 3, 2}, {5, 3, 4}};
    for (const Case &k : cases) {
        Project p;
        const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 10);
        p.editClip(id)->fadeIn = 3;
        p.editClip(id)->fadeOut = 4;
        const IDSet right = p.split({id}, k.at);
        ASSERT_EQ(right.size(), 1);
        const Clip left = clipOf(p, id);
        const Clip rightPart = clipOf(p, *right.begin());
        EXPECT_NEAR(left.fadeIn, k.leftFadeIn, kTol) << "at " << k.at;
        // The edges at the cut get no fade: the left part's fade-out and the right part's fade-in
        // are both 0.
        EXPECT_EQ(left.fadeOut, 0) << "at " << k.at;
        EXPECT_EQ(rightPart.fadeIn, 0) << "at " << k.at;
        EXPECT_NEAR(rightPart.fadeOut, k.rightFadeOut, kTol) << "at " << k.at;
    }
}

TEST(ProjectSplit, RightPartGoesToTheEndAndOtherClipsStayShared) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    const QUuid cut = placeClip(p, track, 0, 10);
    placeClip(p, track, 10, 5);
    placeClip(p, p.videoTracks[1].id, 0, 5);
    p.editClip(cut)->speed = 2;
    p.editClip(cut)->sourceStart = 1;
    const Project before = p;

    // The right part is appended after every clip, so it lands at index 3 while the left part
    // keeps index 0.
    const IDSet right = p.split({cut}, 3);
    ASSERT_EQ(right.size(), 1);
    ASSERT_EQ(p.clips.size(), 4);
    EXPECT_EQ(p.clips[0].id, cut);
    EXPECT_EQ(p.clips[3].id, *right.begin());
    EXPECT_NEAR(p.clips[3].sourceStart, 7, kTol); // 1 + 3 s at speed 2
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 1));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 2));
}

TEST(ProjectTrimmed, KeepsTheSpanMovedToZero) {
    Project p;
    const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 10);
    p.editClip(id)->sourceStart = 1;
    placeClip(p, p.videoTracks[1].id, 6, 2);
    p.markers = SharedList<Marker>{markerAt(1), markerAt(2), markerAt(5), markerAt(6)};
    p.inPoint = 2;
    p.outPoint = 5;
    const Project before = p;

    // trimmed returns a new project and must leave p equal to its copy. The 0-10 clip cut to 2-5
    // starts at 0, lasts 3 s and reads from 1 + 2 = 3, and the clip at 6-8 falls outside and goes.
    // The markers at 2 and 5 are kept and shifted to 0 and 3, and the in and out points are
    // cleared.
    const Project t = p.trimmed(2, 5);
    EXPECT_TRUE(p == before);
    ASSERT_EQ(t.clips.size(), 1);
    EXPECT_NEAR(t.clips[0].start, 0, kTol);
    EXPECT_NEAR(t.clips[0].duration, 3, kTol);
    EXPECT_NEAR(t.clips[0].sourceStart, 3, kTol);
    ASSERT_TRUE(t.markers.has_value());
    ASSERT_EQ(t.markers->size(), 2);
    EXPECT_NEAR((*t.markers)[0].time, 0, kTol);
    EXPECT_NEAR((*t.markers)[1].time, 3, kTol);
    EXPECT_FALSE(t.inPoint.has_value());
    EXPECT_FALSE(t.outPoint.has_value());
}

TEST(ProjectTrimmed, ClipCutWithinHalfAFrameOfItsStartIsKeptWhole) {
    Project p;
    const QUuid id = placeClip(p, p.videoTracks[0].id, 2.01, 2);
    // Trimming at 2.02 would cut 0.01 s, less than half a frame, from the clip at 2.01. So the
    // clip is kept whole with its id and starts 0.01 s before zero, and unset markers stay unset.
    const Project t = p.trimmed(2.02, 5);
    ASSERT_EQ(t.clips.size(), 1);
    EXPECT_EQ(t.clips[0].id, id);
    EXPECT_NEAR(t.clips[0].start, -0.01, kTol);
    EXPECT_NEAR(t.clips[0].duration, 2, kTol);
    EXPECT_FALSE(t.markers.has_value());
}

TEST(ProjectDeleteClips, RippleClosesGapsOnTheRemovedClipsTracks) {
    for (bool ripple : {false, true}) {
        Project p;
        const QUuid track = p.videoTracks[0].id;
        const QUuid first = placeClip(p, track, 0, 2);
        const QUuid second = placeClip(p, track, 5, 2);
        const QUuid after = placeClip(p, track, 8, 1);
        const QUuid between = placeClip(p, track, 3, 1);
        const QUuid elsewhere = placeClip(p, p.videoTracks[1].id, 8, 1);
        // Clips were placed out of time order. With ripple, between loses the 2 s of the first
        // clip and moves from 3 to 1, and after loses 2 + 2 = 4 s and moves from 8 to 4. The other
        // track is untouched.
        p.deleteClips({first, second}, ripple);
        EXPECT_EQ(p.clips.size(), 3);
        EXPECT_FALSE(p.findClip(first));
        EXPECT_FALSE(p.findClip(second));
        EXPECT_NEAR(clipOf(p, after).start, ripple ? 4 : 8, kTol);
        EXPECT_NEAR(clipOf(p, between).start, ripple ? 1 : 3, kTol);
        EXPECT_NEAR(clipOf(p, elsewhere).start, 8, kTol);
    }
}

TEST(ProjectDeleteClips, RippledStartNeverGoesBelowZero) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    const QUuid removed = placeClip(p, track, -1, 3);
    const QUuid next = placeClip(p, track, 2, 1);
    // The removed clip spans -1 to 2, so a 3 s ripple would put next at -1; the expected start is
    // clamped to 0.
    p.deleteClips({removed}, true);
    EXPECT_EQ(clipOf(p, next).start, 0);
}

TEST(ProjectRippleDelete, LockedTrackIsLeftAloneAndOthersClose) {
    Project p;
    const QUuid open = p.videoTracks[0].id;
    const QUuid locked = p.videoTracks[1].id;
    const QUuid untouched = p.audioTracks[0].id;
    p.videoTracks.edit(1).locked = true;
    placeClip(p, open, 0, 10);
    placeClip(p, open, 10, 2);
    const QUuid lockedClip = placeClip(p, locked, 0, 10);
    const QUuid otherClip = placeClip(p, untouched, 0, 10, ClipKind::audio);
    const Project before = p;

    // Removing 2-5 splits the 0-10 clip into 0-2 and 5-10, which shifts to 2-7, and moves the
    // 10-12 clip to 7-9. The split's right part is appended to the list, hence the expected order.
    // The locked track, though listed, and the unlisted audio track stay as they were.
    p.rippleDelete(2, 5, {open, locked});
    QList<std::pair<double, double>> spans;
    for (const Clip &c : p.clips)
        if (c.trackID == open)
            spans.append({c.start, c.end()});
    const QList<std::pair<double, double>> expected{{0, 2}, {7, 9}, {2, 7}};
    ASSERT_EQ(spans.size(), expected.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].first, expected[i].first, kTol) << "part " << i;
        EXPECT_NEAR(spans[i].second, expected[i].second, kTol) << "part " << i;
    }
    EXPECT_TRUE(clipOf(p, lockedClip) == *before.findClip(lockedClip));
    EXPECT_TRUE(clipOf(p, otherClip) == *before.findClip(otherClip));
}

TEST(ProjectRippleDelete, EmptyOrInvertedRangeDoesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Equal ends, ends 1e-10 apart, an inverted range and a NaN start are all expected to change
    // nothing.
    const std::pair<double, double> ranges[] = {{5, 5}, {5, 5 + 1e-10}, {5, 2}, {nan, 5}};
    for (const auto &[from, to] : ranges) {
        Project p;
        placeClip(p, p.videoTracks[0].id, 0, 10);
        const Project before = p;
        p.rippleDelete(from, to, {p.videoTracks[0].id});
        EXPECT_TRUE(p == before) << from << "..." << to;
    }
}

TEST(ProjectSetSpeed, ClampsIntoSpeedBoundsAndKeepsRamp) {
    struct Case {
        double speed;
        double expected;
    };
    // Speeds are expected to clamp into 0.05-100, with zero and negative speeds going to the
    // floor.
    const Case cases[] = {{0, 0.05}, {0.05, 0.05}, {-3, 0.05}, {250, 100}, {1.5, 1.5}};
    for (const Case &k : cases) {
        Project p;
        const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 4);
        p.setSpeed(k.speed, {id}, false);
        EXPECT_EQ(clipOf(p, id).speed, k.expected) << "speed " << k.speed;
    }

    Project p;
    const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 4);
    const SpeedRamp ramp{0, 1, 3, 4, 0.5, 0.5};
    p.editClip(id)->ramp = ramp;
    // Passing true here keeps the existing ramp while the speed becomes 2.
    p.setSpeed(2, {id}, true);
    EXPECT_EQ(clipOf(p, id).ramp, ramp);
    EXPECT_EQ(clipOf(p, id).speed, 2);
}

TEST(ProjectSetSpeed, SpeedThatIsNotANumberChangesNothing) {
    Project p;
    const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 4);
    const Project before = p;
    // A NaN speed is expected to leave the project equal to its copy rather than clamp it to the
    // floor.
    p.setSpeed(std::numeric_limits<double>::quiet_NaN(), {id}, false);
    EXPECT_TRUE(p == before);
}

} // namespace
