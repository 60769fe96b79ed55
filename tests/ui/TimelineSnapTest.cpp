/*
 * Table tests for the timeline geometry helpers: snapping candidate times to targets within a
 * point distance, the Ctrl modifier flipping the snapping setting, the ruler's tick step and
 * subdivisions for a zoom and frame rate, and tick label text. Each test walks its own table of
 * cases under SCOPED_TRACE, so a failure names its row. Snap cases run at 128 points a second, so
 * every point distance is an exact binary fraction of a second.
 */
#include "ui/timeline/TimelineGeometry.h"

#include <gtest/gtest.h>

namespace {

using TimelineGeometry::snap;

TEST(TimelineSnapTest, SearchTable) {
    struct Case {
        const char *what;
        QList<double> candidates, targets;
        double distance;
        bool on;
        std::optional<SnapResult> expected;
    };
    // At 128 points per second (exact in binary): 8 points reach 1/16 s, 6 points 3/64 s.
    const Case cases[] = {
        {"move reaches 8 points",
         {1.0},
         {1.0625},
         TimelineGeometry::clipSnapDistance,
         true,
         SnapResult{0.0625, 1.0625}},
        {"move misses beyond 8", {1.0}, {1.0626}, 8, true, std::nullopt},
        {"scrub reaches 6 points",
         {2.0},
         {1.953125},
         TimelineGeometry::pointSnapDistance,
         true,
         SnapResult{-0.046875, 1.953125}},
        {"scrub misses 7 points", {2.0}, {2.0546875}, 6, true, std::nullopt},
        {"closest target wins",
         {1.0},
         {1.0625, 0.984375, 1.03125},
         8,
         true,
         SnapResult{-0.015625, 0.984375}},
        {"first pair wins ties",
         {1.0, 2.0},
         {1.03125, 1.96875},
         8,
         true,
         SnapResult{0.03125, 1.03125}},
        {"later candidate closer",
         {1.0, 2.0},
         {1.03125, 2.015625},
         8,
         true,
         SnapResult{0.015625, 2.015625}},
        {"snapping off", {1.0}, {1.0}, 8, false, std::nullopt},
        {"no candidates", {}, {1.0}, 8, true, std::nullopt},
        {"no targets", {1.0}, {}, 8, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The delta is target minus candidate: in "scrub reaches 6 points", 1.953125 - 2.0 =
        // -0.046875 s, which is 6 points at 128. In "closest target wins", the targets lie 8, 2
        // and 4 points from 1.0, so the 2-point target 0.984375 wins.
        const auto got = snap(c.candidates, c.targets, c.distance, 128, c.on);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // Exact equality holds because every expected delta and target is a binary fraction,
            // with no rounding.
            EXPECT_EQ(got->delta, c.expected->delta);
            EXPECT_EQ(got->target, c.expected->target);
        }
    }
}

TEST(TimelineSnapTest, CtrlInvertsTheSetting) {
    // The four cases show the result is the setting XOR Ctrl: Ctrl turns snapping off when the
    // setting is on, and on when it is off.
    EXPECT_TRUE(TimelineGeometry::snappingOn(true, false));
    EXPECT_FALSE(TimelineGeometry::snappingOn(true, true));
    EXPECT_TRUE(TimelineGeometry::snappingOn(false, true));
    EXPECT_FALSE(TimelineGeometry::snappingOn(false, false));
}

TEST(TimelineSnapTest, TickSpacingTable) {
    struct Case {
        double fps, pps;
        TickStep expected;
    };
    const Case cases[] = {
        {30, 100, {1, 4}},         {30, 200, {1, 4}},         {30, 400, {10.0 / 30, 5}},
        {12, 100, {1, 4}},         {12, 110, {1, 4}},         {25, 500, {5.0 / 25, 5}},
        {30, 2400, {2.0 / 30, 2}}, {30, 3000, {1.0 / 30, 1}}, {30, 40, {5, 5}},
        {30, 5, {30, 6}},          {30, 0.05, {1800, 6}},     {30, 0.001, {36000, 5}},
        {0, 100, {1, 4}}, // a frame rate that is not positive counts as 30
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps at " << c.pps);
        // Arguments go pps first, the reverse of the Case fields. For example, 30 fps at 400 pps
        // gives a step of 10 frames (1/3 s) with 5 subdivisions.
        const TickStep got = TimelineGeometry::tickStep(c.pps, c.fps);
        EXPECT_DOUBLE_EQ(got.step, c.expected.step);
        EXPECT_EQ(got.subdivisions, c.expected.subdivisions);
    }
}

TEST(TimelineSnapTest, TickLabels) {
    struct Case {
        double t;
        TickStep step;
        double fps;
        TimeStyle style;
        const char *expected;
    };
    const Case cases[] = {
        {1.2, {0.2, 5}, 25, TimeStyle::timecode, "0:01:05"},
        {1.2, {0.2, 5}, 25, TimeStyle::simple, "0:01.20"},
        {0, {0.2, 5}, 25, TimeStyle::timecode, "0:00:00"},
        {65, {5, 5}, 30, TimeStyle::timecode, "1:05"},
        {3725, {5, 5}, 30, TimeStyle::simple, "1:02:05"},
        {2.0 / 3, {1.0 / 3, 5}, 30, TimeStyle::timecode, "0:00:20"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // In timecode style the last field counts frames: 1.2 s at 25 fps is frame 5, giving
        // "0:01:05". Simple style shows hundredths instead, giving "0:01.20".
        EXPECT_EQ(TimelineGeometry::tickLabel(c.t, c.step, c.fps, c.style), c.expected);
    }
}

} // namespace
