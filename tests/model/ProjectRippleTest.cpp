/*
 * Tests for the Project's ripple and placement checks. rippleMoves takes a Placement, which maps
 * clip ids to proposed clip states, and returns new states for the other clips that must shift to
 * stay butted. The proposals are built as edited copies, so the project itself never changes. fits
 * answers whether a placement can be taken, within small tolerances for negative starts and
 * overlaps. blockers names each clip in the way, with a flag that the cases show is true for a
 * clip lying before the moved one and false for one after it.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace fixtures;

namespace {

// Builds a one-entry Placement from a copy of the clip with a new start and length.
Placement changedTo(const Project &p, const QUuid &id, double start, double duration) {
    Clip c = *p.clip(id);
    c.start = start;
    c.duration = duration;
    return {{id, c}};
}

// Same as changedTo, but only the start changes.
Placement movedTo(const Project &p, const QUuid &id, double start) {
    Clip c = *p.clip(id);
    c.start = start;
    return {{id, c}};
}

} // namespace

TEST(ProjectRipple, FollowersStayButtedAgainstTheChangedEnd) {
    struct Case {
        const char *name;
        double thirdStart;
        double newFirstEnd;
        double secondStartAfter; // -1: the second clip does not move
        double thirdStartAfter;  // -1: the third clip does not move
    };
    // The first clip is at 0-4 and the second at 4-8. Ending the first at 3 shifts the chain by
    // -1: the second goes to 3, and a third clip butted at 8 goes to 7. A third clip at 9 sits
    // behind a gap and stays. Ending at 5 shifts everything by +1.
    const Case cases[] = {
        {"shortened chain", 8, 3, 3, 7},
        {"chain stops at a gap", 9, 3, 3, -1},
        {"lengthened chain", 8, 5, 5, 9},
    };
    for (const Case &c : cases) {
        Project p = emptyProject();
        const QUuid track = videoTrack(p);
        const QUuid first = addClip(p, track, ClipKind::video, 0, 4).id;
        const QUuid second = addClip(p, track, ClipKind::video, 4, 4).id;
        const QUuid third = addClip(p, track, ClipKind::video, c.thirdStart, 2).id;

        const Placement moves = p.rippleMoves(changedTo(p, first, 0, c.newFirstEnd));

        // A clip in the input placement is never returned as a move.
        EXPECT_FALSE(moves.contains(first)) << c.name;
        if (c.secondStartAfter < 0) {
            EXPECT_FALSE(moves.contains(second)) << c.name;
        } else {
            ASSERT_TRUE(moves.contains(second)) << c.name;
            EXPECT_NEAR(moves[second].start, c.secondStartAfter, 1e-12) << c.name;
            // A move changes only the start, never the length.
            EXPECT_EQ(moves[second].duration, 4) << c.name;
        }
        if (c.thirdStartAfter < 0) {
            EXPECT_FALSE(moves.contains(third)) << c.name;
        } else {
            ASSERT_TRUE(moves.contains(third)) << c.name;
            EXPECT_NEAR(moves[third].start, c.thirdStartAfter, 1e-12) << c.name;
        }
    }
}

// Growing to 5.5 stays short of the clip at 6, so nothing moves. Growing to 7 pushes that clip to
// 7, only as far as the new end, not by the full 3 s growth.
TEST(ProjectRipple, GrowthPushesAClipBehindAGapOnlyAsFarAsTheNewEnd) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    const QUuid first = addClip(p, track, ClipKind::video, 0, 4).id;
    const QUuid second = addClip(p, track, ClipKind::video, 6, 2).id;

    EXPECT_TRUE(p.rippleMoves(changedTo(p, first, 0, 5.5)).isEmpty());

    const Placement moves = p.rippleMoves(changedTo(p, first, 0, 7));
    ASSERT_EQ(moves.size(), 1);
    EXPECT_NEAR(moves[second].start, 7, 1e-12);
}

TEST(ProjectRipple, ChangeOfEndBelowTheToleranceMovesNothing) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    const QUuid first = addClip(p, track, ClipKind::video, 0, 4).id;
    addClip(p, track, ClipKind::video, 4, 4);
    // A 5e-10 change in the end is within tolerance and gives no moves, as do an empty placement
    // and a clip the project does not contain.
    EXPECT_TRUE(p.rippleMoves(changedTo(p, first, 0, 4 + 5e-10)).isEmpty());
    EXPECT_TRUE(p.rippleMoves({}).isEmpty());
    const Clip unknown(track, ClipKind::video, 0, 1);
    EXPECT_TRUE(p.rippleMoves({{unknown.id, unknown}}).isEmpty());
}

TEST(ProjectRipple, LinkedPartnerMovesButALockedTrackDoesNotRipple) {
    for (bool audioLocked : {false, true}) {
        Project p = emptyProject();
        const QUuid video = videoTrack(p);
        const QUuid audio = audioTrack(p);
        const QUuid head = addClip(p, video, ClipKind::video, 0, 4).id;
        const QUuid picture = addClip(p, video, ClipKind::video, 4, 2).id;
        const QUuid sound = addClip(p, audio, ClipKind::audio, 4, 2).id;
        const QUuid afterSound = addClip(p, audio, ClipKind::audio, 6, 1).id;
        link(p, {picture, sound});
        if (audioLocked)
            lockTrack(p, audio);

        // The head shrinks to 0-3. The picture and its linked sound both move from 4 to 3, even on
        // a locked track. Only an unlocked audio track lets the clip butted at 6 follow to 5.
        const Placement moves = p.rippleMoves(changedTo(p, head, 0, 3));

        ASSERT_TRUE(moves.contains(picture));
        ASSERT_TRUE(moves.contains(sound)) << audioLocked;
        EXPECT_NEAR(moves[picture].start, 3, 1e-12);
        EXPECT_NEAR(moves[sound].start, 3, 1e-12);
        EXPECT_EQ(moves[sound].trackID, audio);
        EXPECT_EQ(moves.contains(afterSound), !audioLocked);
        if (!audioLocked) {
            EXPECT_NEAR(moves[afterSound].start, 5, 1e-12);
        }
    }
}

// The second clip is proposed itself, as 4-9, so the first clip's shrink does not pull it. The
// third clip, butted at 8, follows the second clip's new end to 9.
TEST(ProjectRipple, ChangedClipCarriesItsOwnRipple) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    const QUuid first = addClip(p, track, ClipKind::video, 0, 4).id;
    const QUuid second = addClip(p, track, ClipKind::video, 4, 4).id;
    const QUuid third = addClip(p, track, ClipKind::video, 8, 2).id;

    Placement changed = changedTo(p, first, 0, 2);
    changed.insert(second, changedTo(p, second, 4, 5)[second]);
    const Placement moves = p.rippleMoves(changed);

    ASSERT_EQ(moves.size(), 1);
    EXPECT_NEAR(moves[third].start, 9, 1e-12);
}

// Clip a grows by 1 and b by 0.5. The picture after a shifts by 1. The sound after b is reached
// both by b's 0.5 and, through its link to the picture, by 1; the larger shift puts it at 4.
TEST(ProjectRipple, AClipReachedTwiceTakesTheLargestShift) {
    Project p = emptyProject();
    const QUuid video = videoTrack(p);
    const QUuid audio = audioTrack(p);
    const QUuid a = addClip(p, video, ClipKind::video, 0, 2).id;
    const QUuid b = addClip(p, audio, ClipKind::audio, 0, 3).id;
    const QUuid pictureAfterA = addClip(p, video, ClipKind::video, 2, 2).id;
    const QUuid soundAfterB = addClip(p, audio, ClipKind::audio, 3, 2).id;
    link(p, {pictureAfterA, soundAfterB});

    Placement changed = changedTo(p, a, 0, 3);
    changed.insert(b, changedTo(p, b, 0, 3.5)[b]);
    const Placement moves = p.rippleMoves(changed);

    EXPECT_NEAR(moves[pictureAfterA].start, 3, 1e-12);
    EXPECT_NEAR(moves[soundAfterB].start, 4, 1e-12);
}

// q1 overlaps p1 on one track and s1 overlaps r1 on the other. The links p1-s1 and q1-r1 close a
// loop through those overlaps. The call must still return, with all four clips moved.
TEST(ProjectRipple, OverlappingClipsLinkedInALoopStillEnd) {
    Project p = emptyProject();
    const QUuid x = videoTrack(p);
    const QUuid y = audioTrack(p);
    const QUuid head = addClip(p, x, ClipKind::video, 0, 1).id;
    const QUuid p1 = addClip(p, x, ClipKind::video, 1, 1).id;
    const QUuid q1 = addClip(p, x, ClipKind::video, 1.99, 1).id;
    const QUuid r1 = addClip(p, y, ClipKind::audio, 1, 1).id;
    const QUuid s1 = addClip(p, y, ClipKind::audio, 1.99, 1).id;
    link(p, {p1, s1});
    link(p, {q1, r1});

    const Placement moves = p.rippleMoves(changedTo(p, head, 0, 1.5));

    for (const QUuid &id : {p1, q1, r1, s1})
        EXPECT_TRUE(moves.contains(id));
}

// The moving clip sits alone on a second video track. With betweenNeighbours it moves onto the
// first track, into the gap between 0-2 and 5-6. Start 3 butts the later clip, so 3 + 1e-6
// overlaps it by 1e-6. A start may dip below zero by under 2e-9, and an overlap may reach 1e-6 but
// not 2e-6.
TEST(ProjectRipple, FitsAllowsTinyNegativeStartsAndOverlaps) {
    struct Case {
        const char *name;
        bool betweenNeighbours;
        double movedStart;
        bool fits;
    };
    // Neighbour before ends at 2, neighbour after starts at 5; the moved clip lasts 2 s.
    const Case cases[] = {
        {"start just below zero", false, -1e-10, true},
        {"start below the tolerance", false, -2e-9, false},
        {"start not a number", false, std::numeric_limits<double>::quiet_NaN(), false},
        {"overlap with the clip before of 1e-6", true, 2 - 1e-6 + 1e-12, true},
        {"overlap with the clip before of 2e-6", true, 2 - 2e-6, false},
        {"overlap with the clip after of 1e-6", true, 3 + 1e-6 - 1e-12, true},
        {"overlap with the clip after of 2e-6", true, 3 + 2e-6, false},
        {"butted against both", true, 2, true},
    };
    for (const Case &c : cases) {
        Project p = emptyProject();
        const QUuid track = videoTrack(p);
        addClip(p, track, ClipKind::video, 0, 2);
        addClip(p, track, ClipKind::video, 5, 1);
        const QUuid moving = addClip(p, videoTrack(p, 1), ClipKind::video, 10, 2).id;
        Clip placed = *p.clip(moving);
        if (c.betweenNeighbours)
            placed.trackID = track;
        placed.start = c.movedStart;
        EXPECT_EQ(p.fits({{moving, placed}}), c.fits) << c.name;
    }
}

// The clips at 0-3 and 2-5 already overlap, but neither is in the placement, so they neither fail
// fits nor appear as blockers. A proposed clip the project does not contain passes as well.
TEST(ProjectRipple, UnmovedOverlapsNeitherFailNorBlock) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    addClip(p, track, ClipKind::video, 0, 3);
    addClip(p, track, ClipKind::video, 2, 3);
    const QUuid free = addClip(p, track, ClipKind::video, 10, 1).id;

    EXPECT_TRUE(p.fits({}));
    EXPECT_TRUE(p.fits(movedTo(p, free, 8)));
    EXPECT_TRUE(p.blockers(movedTo(p, free, 8)).isEmpty());
    const Clip unknown(track, ClipKind::video, 0, 100);
    EXPECT_TRUE(p.fits({{unknown.id, unknown}}));
}

TEST(ProjectRipple, BlockersNameTheClipsInTheWay) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    const QUuid before = addClip(p, track, ClipKind::video, 0, 2).id;
    const QUuid moving = addClip(p, track, ClipKind::video, 3, 2).id;
    const QUuid after = addClip(p, track, ClipKind::video, 6, 2).id;

    // Moving to 1 collides with the earlier clip (flag true), and moving to 5 collides with the
    // later one (flag false). Clips in a placement are checked against each other at their new
    // places, so moving to 10-12 and after to 11-13 block one another.
    EXPECT_EQ(p.blockers(movedTo(p, moving, 1)), (QList<Blocker>{{before, true}}));
    EXPECT_EQ(p.blockers(movedTo(p, moving, 5)), (QList<Blocker>{{after, false}}));
    EXPECT_FALSE(p.fits(movedTo(p, moving, 5)));

    Placement both = movedTo(p, moving, 10);
    both.insert(after, movedTo(p, after, 11)[after]);
    EXPECT_EQ(p.blockers(both), (QList<Blocker>{{moving, true}, {after, false}}));

    Clip wide = *p.clip(moving);
    wide.start = 1;
    wide.duration = 6;
    EXPECT_EQ(p.blockers({{moving, wide}}), (QList<Blocker>{{before, true}, {after, false}}));
}

// The clip at 2-6 collides with both x at 1-3 and y at 5-7, but it appears only once.
TEST(ProjectRipple, BlockersReportEachClipOnce) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    const QUuid between = addClip(p, track, ClipKind::video, 2, 4).id;
    const QUuid x = addClip(p, videoTrack(p, 1), ClipKind::video, 0, 2).id;
    const QUuid y = addClip(p, videoTrack(p, 1), ClipKind::video, 3, 2).id;

    Placement moved;
    for (auto [id, start] : {std::pair{x, 1.0}, std::pair{y, 5.0}}) {
        Clip c = *p.clip(id);
        c.trackID = track;
        c.start = start;
        moved.insert(id, c);
    }
    EXPECT_EQ(p.blockers(moved), (QList<Blocker>{{between, false}}));
}
