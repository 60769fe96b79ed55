/*
 * Tests for retiming clips in a Project through retimeClips and setSpeedRamp. Each test places
 * clips on a fresh project with the fixtures and applies a speed change through a callback or a
 * ramp. It then reads the clips back by id to check frame-rounded durations, how butted and later
 * clips move with and without ripple, cutting at the media end, image clips that stay as they are,
 * and unchanged clips that keep sharing storage with the earlier project. Table-driven tests loop
 * over cases and stream the case values into each failure message.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using fixtures::clipOf;
using fixtures::placeClip;

// Builds the per-clip edit that retimeClips applies to each selected clip. It sets only the speed,
// so the new duration is left to retimeClips to work out.
std::function<void(Clip &)> toSpeed(double speed) {
    return [speed](Clip &c) { c.speed = speed; };
}

TEST(ProjectRetime, SpeedChangeGivesFrameRoundedDuration) {
    struct Case {
        double fps;
        double duration;
        double speed;
        double expected;
    };
    // Worked numbers: 4 s at speed 3 is 1.333 s, which is exactly 40 frames at 30 fps. At speed 7
    // it is 0.571 s, or 17.14 frames, which rounds to 17/30. At speed 0.5 it is 8 s.
    const Case cases[] = {
        {30, 4, 2, 2.0},        {30, 4, 3, 40.0 / 30}, {30, 4, 7, 17.0 / 30},
        {30, 1, 100, 1.0 / 30}, // 0.01 s rounds to no frame: the one-frame minimum wins
        {30, 4, 0.5, 8.0},      {0, 4, 7, 17.0 / 30}, // a broken frame rate counts as 30
    };
    for (const Case &k : cases) {
        Project p;
        p.fps = k.fps;
        const QUuid id = placeClip(p, p.videoTracks[0].id, 0, k.duration);
        p.retimeClips({id}, false, toSpeed(k.speed));
        const Clip c = clipOf(p, id);
        EXPECT_NEAR(c.duration, k.expected, kTol) << "fps " << k.fps << " speed " << k.speed;
        EXPECT_EQ(c.speed, k.speed);
        // A speed change keeps the clip reading from the same source point.
        EXPECT_EQ(c.sourceStart, 0);
    }
}

TEST(ProjectRetime, ButtedSelectedClipsStayButtedAndRippleFollowsOnlyWithoutGap) {
    struct Case {
        bool ripple;
        double fourthStart;
        double expectedFourthStart;
    };
    // The selected clips at 0-2, 2-4 and 4-6 each halve to 1 s and end at 3. With ripple, a fourth
    // clip butted at 6 shifts back by 3. A gap of 0.5 s is far more than half a frame (1/60 s), so
    // it stays.
    const Case cases[] = {
        {false, 6, 6},
        {true, 6, 3},
        {false, 6.5, 6.5},
        {true, 6.5, 6.5}, // a gap of more than half a frame stops the ripple
    };
    for (const Case &k : cases) {
        Project p;
        const QUuid track = p.videoTracks[0].id;
        const QUuid a = placeClip(p, track, 0, 2);
        const QUuid b = placeClip(p, track, 2, 2);
        const QUuid c = placeClip(p, track, 4, 2);
        const QUuid d = placeClip(p, track, k.fourthStart, 2);
        p.retimeClips({a, b, c}, k.ripple, toSpeed(2));
        const QUuid selected[] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            // Selected clip i starts at i because the selected clips stay butted whether or not
            // ripple is on.
            EXPECT_NEAR(clipOf(p, selected[i]).start, i, kTol) << "ripple " << k.ripple;
            EXPECT_NEAR(clipOf(p, selected[i]).duration, 1, kTol) << "ripple " << k.ripple;
        }
        EXPECT_NEAR(clipOf(p, d).start, k.expectedFourthStart, kTol)
            << "ripple " << k.ripple << " fourth at " << k.fourthStart;
    }
}

TEST(ProjectRetime, FollowersArePushedOnlyAsFarAsNeeded) {
    struct Case {
        double speed;
        bool ripple;
        double firstEnd;
        double secondStart;
        double thirdStart;
    };
    // The changed clip starts at 0 and lasts 2 s; followers at 2-5 s and 6-8 s.
    const Case cases[] = {
        {0.5, false, 4, 4, 7},
        {0.5, true, 4, 4, 7},
        {2, false, 1, 2, 6},
        {2, true, 1, 1, 6}, // the gap of 1 s before the third clip stops the ripple
    };
    // At speed 0.5 the first clip grows to 0-4 and overlaps the second clip (2-5), which is pushed
    // to 4-7; the third clip (6-8) is then pushed to 7. At speed 2 the first clip ends at 1. With
    // ripple the second clip follows to 1-4, and the 1 s gap after its old end at 5 leaves the
    // third clip at 6.
    for (const Case &k : cases) {
        Project p;
        const QUuid track = p.videoTracks[0].id;
        const QUuid first = placeClip(p, track, 0, 2);
        const QUuid second = placeClip(p, track, 2, 3);
        const QUuid third = placeClip(p, track, 6, 2);
        p.retimeClips({first}, k.ripple, toSpeed(k.speed));
        // A new Message is built for each assertion, because each streamed assertion takes its own
        // copy of the label.
        const auto label = [&] {
            return ::testing::Message() << "speed " << k.speed << " ripple " << k.ripple;
        };
        EXPECT_NEAR(clipOf(p, first).start, 0, kTol) << label();
        EXPECT_NEAR(clipOf(p, first).end(), k.firstEnd, kTol) << label();
        EXPECT_NEAR(clipOf(p, second).start, k.secondStart, kTol) << label();
        // Followers only move; their length never changes.
        EXPECT_NEAR(clipOf(p, second).duration, 3, kTol) << label();
        EXPECT_NEAR(clipOf(p, third).start, k.thirdStart, kTol) << label();
    }
}

TEST(ProjectRetime, ClipReadingPastItsMediaIsCutAtTheMediaEnd) {
    struct Case {
        std::optional<double> mediaDuration;
        double sourceStart;
        double duration;
        double expected;
    };
    // All set to speed 2 at 30 fps.
    const Case cases[] = {
        {3.0, 0, 4, 1.5},
        {3.0, 2.99, 1, 1.0 / 30}, // never below one frame
        {10.0, 0, 4, 2},
        {std::nullopt, 0, 4, 2}, // unknown media keeps the rounded duration
    };
    // Worked numbers at speed 2: 4 s would read 8 s of source, but 3 s of media gives 3/2 = 1.5 s.
    // From 2.99 only 0.01 s is left, so 0.005 s, which is below a frame and is raised to 1/30.
    // With 10 s of media, all 8 s fit, so the clip lasts 2 s.
    for (const Case &k : cases) {
        Project p;
        const QUuid id = placeClip(p, p.videoTracks[0].id, 0, k.duration);
        // An asset is attached only when its length is known; otherwise the clip has no asset to
        // cut against.
        if (k.mediaDuration) {
            MediaAsset asset;
            asset.duration = *k.mediaDuration;
            p.assets.append(asset);
            p.editClip(id)->assetID = asset.id;
        }
        p.editClip(id)->sourceStart = k.sourceStart;
        p.retimeClips({id}, false, toSpeed(2));
        EXPECT_NEAR(clipOf(p, id).duration, k.expected, kTol)
            << "media " << k.mediaDuration.value_or(-1) << " source start " << k.sourceStart;
    }
}

// When the only selected clip on a track is an image, the whole project compares equal afterwards,
// with or without ripple.
TEST(ProjectRetime, TrackWithOnlyAnImageSelectedIsUntouched) {
    for (bool ripple : {false, true}) {
        Project p;
        const QUuid track = p.videoTracks[0].id;
        const QUuid image = placeClip(p, track, 0, 3, ClipKind::image);
        placeClip(p, track, 2, 3); // overlaps the image: still not pushed
        // A copy taken before the call, compared field by field afterwards.
        const Project before = p;
        p.retimeClips({image}, ripple, toSpeed(2));
        EXPECT_TRUE(p == before) << "ripple " << ripple;
    }
}

// The video clip shrinks from 0-2 to 0-1, and the butted image follows it back to 1. The image
// keeps its 2 s length and speed 1, even though the edit set its speed as well.
TEST(ProjectRetime, SelectedImageFollowsShiftWithoutTheChange) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    const QUuid video = placeClip(p, track, 0, 2);
    const QUuid image = placeClip(p, track, 2, 2, ClipKind::image);
    p.retimeClips({video, image}, false, toSpeed(2));
    const Clip moved = clipOf(p, image);
    EXPECT_NEAR(moved.start, 1, kTol);
    EXPECT_NEAR(moved.duration, 2, kTol);
    EXPECT_EQ(moved.speed, 1);
}

// The selected clip shrinks to 0-1 without ripple. The unselected clips at 3-6 and 5-8 overlapped
// each other beforehand; the earlier one stays at 3 and the later one is moved to 6, its end.
TEST(ProjectRetime, InPlaceSeparatesOverlappingUnselectedClipsOnTheTrack) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    const QUuid selected = placeClip(p, track, 0, 2);
    const QUuid earlier = placeClip(p, track, 3, 3);
    const QUuid later = placeClip(p, track, 5, 3);
    p.retimeClips({selected}, false, toSpeed(2));
    EXPECT_NEAR(clipOf(p, selected).end(), 1, kTol);
    EXPECT_NEAR(clipOf(p, earlier).start, 3, kTol);
    EXPECT_NEAR(clipOf(p, later).start, 6, kTol);
}

// The ripple pulls the picture back from 2 to 1. The sound on the audio track shares its linkID,
// so it moves to 1 as well, although nothing on that track changed.
TEST(ProjectRetime, RippleCarriesLinkedPartnerOnItsTrack) {
    Project p;
    const QUuid link = QUuid::createUuid();
    const QUuid changed = placeClip(p, p.videoTracks[0].id, 0, 2);
    const QUuid picture = placeClip(p, p.videoTracks[0].id, 2, 2);
    const QUuid sound = placeClip(p, p.audioTracks[0].id, 2, 2, ClipKind::audio);
    p.editClip(picture)->linkID = link;
    p.editClip(sound)->linkID = link;
    p.retimeClips({changed}, true, toSpeed(2));
    EXPECT_NEAR(clipOf(p, picture).start, 1, kTol);
    EXPECT_NEAR(clipOf(p, sound).start, 1, kTol);
}

// The selected clip, placed first, sits at index 0. After the call, only that index holds a new
// element, and every other index still shares its element with the copy taken before.
TEST(ProjectRetime, UnchangedClipsStayShared) {
    for (bool ripple : {false, true}) {
        Project p;
        const QUuid selected = placeClip(p, p.videoTracks[0].id, 0, 2);
        placeClip(p, p.videoTracks[0].id, 10, 2);
        placeClip(p, p.videoTracks[1].id, 0, 2);
        placeClip(p, p.audioTracks[0].id, 0, 2, ClipKind::audio);
        const Project before = p;
        p.retimeClips({selected}, ripple, toSpeed(2));
        ASSERT_EQ(p.clips.size(), before.clips.size());
        EXPECT_FALSE(p.clips.sharesElement(before.clips, 0)) << "ripple " << ripple;
        for (qsizetype i = 1; i < p.clips.size(); ++i)
            EXPECT_TRUE(p.clips.sharesElement(before.clips, i))
                << "clip " << i << " ripple " << ripple;
    }
}

// The ramp points are fractions of the clip's source span. Starting at 10 and lasting 4 s at speed
// 1, the span is 10-14, so 0, 0.25, 0.75 and 1 map to 10, 11, 13 and 14.
TEST(ProjectRetime, SetSpeedRampBuildsRampOverTheSourceSpanAndRetimes) {
    Project p;
    const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 4);
    p.editClip(id)->sourceStart = 10;
    p.setSpeedRamp({id}, false, 1, 0, 0.25, 0.75, 1, 0.5, 0.5);
    const Clip c = clipOf(p, id);
    ASSERT_TRUE(c.ramp.has_value());
    EXPECT_EQ(*c.ramp, (SpeedRamp{10, 11, 13, 14, 0.5, 0.5}));
    EXPECT_EQ(c.sourceStart, 10);
    // The same rounding to 1/30 s frames as a plain speed change. Because the ramp sections run at
    // 0.5, the result must be longer than 4 s.
    const double expected = std::round(c.ramp->timelineDuration(10, 14, 1) * 30) / 30;
    EXPECT_GT(expected, 4);
    EXPECT_NEAR(c.duration, expected, kTol);
}

TEST(ProjectRetime, SetSpeedRampClampsSpeedsAndDropsTinySections) {
    struct Case {
        double speed, inEnd, outStart, startSpeed, endSpeed;
        double expectedSpeed;
        std::optional<std::pair<double, double>> expectedRampSpeeds;
    };
    // Case 1: speed 250 is clamped to 100, a ramp start speed of 0 is raised to 0.05, and 1000 is
    // lowered to 100. Cases 2-3: sections of 0.0005 of a 4 s span last 0.002 s and are dropped,
    // which leaves no ramp. Speed 0.01 is raised to 0.05.
    const Case cases[] = {
        {250, 0.5, 0.5, 0, 1000, 100, std::pair{0.05, 100.0}},
        {2, 0.0005, 0.9995, 3, 3, 2, std::nullopt},
        {0.01, 0.0005, 0.9995, 3, 3, 0.05, std::nullopt},
    };
    for (const Case &k : cases) {
        Project p;
        const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 4);
        p.setSpeedRamp({id}, false, k.speed, 0, k.inEnd, k.outStart, 1, k.startSpeed, k.endSpeed);
        const Clip c = clipOf(p, id);
        EXPECT_EQ(c.speed, k.expectedSpeed) << "speed " << k.speed;
        ASSERT_EQ(c.ramp.has_value(), k.expectedRampSpeeds.has_value()) << "speed " << k.speed;
        if (c.ramp) {
            EXPECT_EQ(c.ramp->startSpeed, k.expectedRampSpeeds->first);
            EXPECT_EQ(c.ramp->endSpeed, k.expectedRampSpeeds->second);
        } else {
            // Without a ramp the clip gets a plain frame-rounded speed change, e.g. 4/0.05 = 80 s.
            EXPECT_NEAR(c.duration, std::max(1.0 / 30, std::round(4 / k.expectedSpeed * 30) / 30),
                        kTol);
        }
    }
}

TEST(ProjectRetime, SpeedThatIsNotANumberChangesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Project p;
    const QUuid id = placeClip(p, p.videoTracks[0].id, 0, 4);
    const Project before = p;
    // A NaN in either the overall speed or a ramp speed makes both calls leave the project equal
    // to the copy.
    p.setSpeedRamp({id}, false, nan, 0, 0.5, 0.5, 1, 1, 1);
    p.setSpeedRamp({id}, false, 1, 0, 0.5, 0.5, 1, nan, 1);
    EXPECT_TRUE(p == before);
}

} // namespace
