/*
 * Checks the timeline's hover and overlay geometry. TimelineGeometry::hoverAt takes a pointer
 * position, the cut-tool flag, an optional hit, the project, the playhead, a viewport and the
 * snapping flag, and returns a hover, a cursor and an optional cut point. In the viewports used
 * here, the first field scales time and the second offsets it, so a time t lies at x = t × first −
 * second. Later tests pin the skim-line and playhead origins, the half-point rounding they share,
 * the viewport's time and x conversions, and the order in which adjacentClip steps through clips.
 */
#include "ui/timeline/TransitionIndex.h"

#include <gtest/gtest.h>

namespace {

using TimelineGeometry::hoverAt;

// Each zone maps to one cursor, both through cursorFor and through a hover on a clip at (50, 60)
// with the cut tool off. A hover never offers a cut while the cut tool is off.
TEST(TimelineHoverTest, CursorPerZone) {
    const std::pair<TimelineZone, CanvasCursor> cases[] = {
        {TimelineZone::body, CanvasCursor::arrow},
        {TimelineZone::left, CanvasCursor::resizeLeftRight},
        {TimelineZone::right, CanvasCursor::resizeLeftRight},
        {TimelineZone::transitionEdge, CanvasCursor::resizeLeftRight},
        {TimelineZone::fadeIn, CanvasCursor::pointingHand},
        {TimelineZone::fadeOut, CanvasCursor::pointingHand},
        {TimelineZone::gain, CanvasCursor::resizeUpDown},
    };
    Project p;
    const Clip clip(p.videoTracks[0].id, ClipKind::video, 0, 4);
    const TimelineViewport view{100, 0, 0, 800, 300};
    for (const auto &[zone, cursor] : cases) {
        EXPECT_EQ(TimelineGeometry::cursorFor(zone), cursor);
        // The second argument is the cut-tool flag and the last one is the snapping flag; the
        // playhead sits at 0.
        const auto s = hoverAt({50, 60}, false, TimelineHit{clip, zone, {}}, p, 0, view, true);
        EXPECT_EQ(s.hover, (Hover{clip.id, zone}));
        EXPECT_EQ(s.cursor, cursor);
        EXPECT_FALSE(s.cutHover);
    }
    // With no hit there is no hover, and the cursor falls back to the arrow.
    const auto none = hoverAt({50, 60}, false, std::nullopt, p, 0, view, true);
    EXPECT_FALSE(none.hover);
    EXPECT_EQ(none.cursor, CanvasCursor::arrow);
    // The ruler has no hover, whatever lies under it, and keeps the arrow even with the cut tool.
    const auto ruler =
        hoverAt({50, 25.9}, true, TimelineHit{clip, TimelineZone::body, {}}, p, 0, view, true);
    EXPECT_FALSE(ruler.hover);
    EXPECT_EQ(ruler.cursor, CanvasCursor::arrow);
}

// The clip runs from 1 s to 5 s at 25 fps, so one frame is 0.04 s, and with this viewport x = 100
// × t.
TEST(TimelineHoverTest, CutToolOffersFrameSnappedCutsAwayFromTheEdges) {
    // Project::Empty starts with no tracks, so the test adds V1 itself.
    Project p{Project::Empty{}};
    p.fps = 25;
    p.videoTracks.append(Track(TrackKind::video));
    const Clip clip(p.videoTracks[0].id, ClipKind::video, 1, 4);
    p.clips.append(clip);
    const TimelineViewport view{100, 0, 0, 800, 300};
    const TimelineHit hit{clip, TimelineZone::body, {}};
    struct Case {
        const char *what;
        double x;
        double playhead;
        bool snapping;
        std::optional<double> cut;
    };
    // Frame grid: 251.9 gives 2.519 s, which is 62.975 frames and rounds to frame 63, that is 2.52
    // s. At 305 (3.05 s) the playhead at 3.01 s is 4 points away, within 6, so the cut snaps to
    // it. At 317 (3.17 s) the playhead is 16 points away, and the grid gives 79 frames, 3.16 s.
    // With snapping off, 305 gives 76 frames, 3.04 s.
    const Case cases[] = {
        {"frame grid", 251.9, 9, true, 2.52},
        {"snaps to the playhead within 6 points", 305, 3.01, true, 3.01},
        {"no snap beyond 6 points", 317, 3.01, true, 3.16},
        {"snapping off keeps the grid", 305, 3.01, false, 3.04},
        {"within half a frame of the start", 101.5, 9, false, std::nullopt},
        {"one frame in", 104, 9, false, 1.04},
        {"within half a frame of the end", 498.5, 9, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = hoverAt({c.x, 80}, true, hit, p, c.playhead, view, c.snapping);
        EXPECT_EQ(s.cursor, CanvasCursor::scissors);
        // Near an edge both the cut and the hover are withheld, but the scissors cursor stays.
        // 101.5 rounds to frame 25 (1.00 s), the clip's start, and 498.5 rounds to frame 125 (5.00
        // s), its end.
        ASSERT_EQ(s.cutHover.has_value(), c.cut.has_value());
        if (c.cut) {
            EXPECT_NEAR(s.cutHover->time, *c.cut, 1e-9);
            EXPECT_EQ(s.hover, (Hover{clip.id, TimelineZone::body}));
        } else {
            EXPECT_FALSE(s.hover);
        }
    }
    // The cut tool shows scissors even over empty space with no hit.
    EXPECT_EQ(hoverAt({300, 80}, true, std::nullopt, p, 0, view, true).cursor,
              CanvasCursor::scissors);
}

// The skim line's origin is x − 4 on the half-point grid, and it exists only while x stays near
// the 800-point width: −7 and 807.5 pass, −9 and 809 do not. The playhead's origin is x − 8, shown
// for x from −16 to 816. For example, 100.3 gives 92.3, which rounds to 92.5.
TEST(TimelineHoverTest, SkimLineAndPlayheadOverlays) {
    const TimelineViewport view{100, 50, 0, 800, 300};
    // x = t × 100 − 50.
    EXPECT_FALSE(TimelineGeometry::skimLineOrigin(std::nullopt, view));
    EXPECT_FALSE(TimelineGeometry::skimLineOrigin(0.41, view));      // x = −9
    EXPECT_EQ(TimelineGeometry::skimLineOrigin(0.43, view), -11);    // x = −7
    EXPECT_EQ(TimelineGeometry::skimLineOrigin(8.575, view), 803.5); // x = 807.5
    EXPECT_FALSE(TimelineGeometry::skimLineOrigin(8.59, view));
    EXPECT_EQ(TimelineGeometry::skimLineOrigin(1.2345, view), 69.5); // 73.45 − 4 on the half grid
    EXPECT_EQ(TimelineGeometry::playheadOrigin(-16, 800), -24);
    EXPECT_FALSE(TimelineGeometry::playheadOrigin(-16.1, 800));
    EXPECT_FALSE(TimelineGeometry::playheadOrigin(816.1, 800));
    EXPECT_EQ(TimelineGeometry::playheadOrigin(100.3, 800), 92.5);
    // halfPointRound rounds to the nearest half point, with ties going away from zero.
    EXPECT_EQ(TimelineGeometry::halfPointRound(-0.25), -0.5);
    EXPECT_EQ(TimelineGeometry::halfPointRound(0.75), 1);
}

// Here time(x) = (x + 40) / 80 and x(t) = t × 80 − 40 are inverses: x = 0 gives 0.5 s, and x = 120
// gives 2 s and back.
TEST(TimelineHoverTest, SkimTimeFollowsThePointer) {
    const TimelineViewport view{80, 40, 0, 800, 300};
    EXPECT_EQ(view.time(0), 0.5);
    EXPECT_EQ(view.time(120), 2);
    EXPECT_EQ(view.x(2), 120);
}

TEST(TimelineHoverTest, AdjacentClipOrder) {
    Project p{Project::Empty{}};
    p.videoTracks.append(Track(TrackKind::video));
    p.videoTracks.append(Track(TrackKind::video));
    p.audioTracks.append(Track(TrackKind::audio));
    const QUuid link = QUuid::createUuid();
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2); // starts with the picture below
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 2);
    Clip linkedA(p.videoTracks[0].id, ClipKind::video, 3, 2);
    linkedA.linkID = link;
    Clip linkedB(p.audioTracks[0].id, ClipKind::audio, 3, 2);
    linkedB.linkID = link;
    // The clip on locked V2 at 2.5 s is never returned, so stepping forward from sound skips it
    // and lands on linkedA.
    Clip locked(p.videoTracks[1].id, ClipKind::video, 2.5, 1);
    p.videoTracks.edit(1).locked = true;
    for (const Clip &c : {sound, picture, linkedA, linkedB, locked})
        p.clips.append(c);

    // Clips are ordered by start, with the video clip first at a tie. An empty selection steps
    // forward to the first clip and backward to the last one, linkedA, the video member of the
    // linked pair.
    EXPECT_EQ(TimelineGeometry::adjacentClip(p, {}, true)->id, picture.id);
    EXPECT_EQ(TimelineGeometry::adjacentClip(p, {}, false)->id, linkedA.id);
    EXPECT_EQ(TimelineGeometry::adjacentClip(p, {picture.id}, true)->id, sound.id);
    EXPECT_EQ(TimelineGeometry::adjacentClip(p, {sound.id}, true)->id, linkedA.id);
    // Stepping backward from linkedB passes over its linked partner linkedA and lands on sound.
    // Stepping past either end, or in an empty project, gives nothing.
    EXPECT_EQ(TimelineGeometry::adjacentClip(p, {linkedB.id}, false)->id, sound.id);
    EXPECT_FALSE(TimelineGeometry::adjacentClip(p, {picture.id}, false));
    EXPECT_FALSE(TimelineGeometry::adjacentClip(p, {linkedB.id}, true));
    EXPECT_FALSE(TimelineGeometry::adjacentClip(Project{Project::Empty{}}, {}, true));
}

} // namespace
