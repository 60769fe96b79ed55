/*
 * Tests the timeline viewport arithmetic in EditorModel. This covers the clamping of zoom (pps),
 * scroll and row height, and track-area measures such as dividerY and the vertical scroll space.
 * It also covers zoom to fit, zoom anchored on the playhead, fitRows and rowsAbove.
 * ViewportFixture builds a model on a given project and sets the view size; each test then calls
 * the model's view methods and reads the results from TimelineViewState. Expected numbers are
 * worked from the default 900×300 view, 80 pps and 62 pt rows.
 */
#include "EditorFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A project with the given numbers of tracks and, when `length` > 0, one solid that long.
Project project(int video, int audio, double length = 0, bool captions = false) {
    // Project::Empty starts with no tracks, so the counts are exact. The solid needs a video track
    // to sit on.
    Project p(Project::Empty{});
    for (int i = 0; i < video; ++i)
        p.videoTracks.append(Track(TrackKind::video));
    for (int i = 0; i < audio; ++i)
        p.audioTracks.append(Track(TrackKind::audio));
    if (length > 0 && video > 0)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, length));
    if (captions)
        p.captions = CaptionTrack();
    return p;
}

struct ViewportFixture {
    EditorFixture f;
    std::unique_ptr<EditorModel> m = f.makeModel();
    // Declared after m because it binds to m's view; members are initialised in declaration order.
    TimelineViewState &view = m->view();

    explicit ViewportFixture(Project p = project(1, 1), double width = 900, double height = 300) {
        m->setProject(std::move(p));
        view.setViewWidth(width);
        view.setViewHeight(height);
    }
};

} // namespace

TEST(Viewport, SetterClampsEachValueToItsLimits) {
    struct Case {
        const char *name;
        std::optional<double> pps, scrollX, scrollY, rowHeight;
        double wantPPS, wantScrollX, wantRowHeight;
    };
    // Empty project in a 900 pt view: the padded length is 30 s, so the smallest zoom is 30.
    const Case cases[] = {
        {"row height rounds up to the smallest", {}, {}, {}, 29.5, 80, 0, 30},
        {"row height past the largest", {}, {}, {}, 200, 80, 0, 110},
        {"row height rounds half away from zero", {}, {}, {}, 40.5, 80, 0, 41},
        {"zoom past the largest", 5000, {}, {}, {}, 2400, 0, 62},
        {"zoom below the smallest", 1, {}, {}, {}, 30, 0, 62},
        {"negative scroll", {}, -50, {}, {}, 80, 0, 62},
        {"scroll past the end", {}, 1e9, {}, {}, 80, 30 * 80 - 900, 62},
        {"not a number counts as not given", NAN, NAN, NAN, NAN, 80, 0, 62},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from 80 pps, scroll 0 and 62 pt rows. A scroll past the end clamps to
        // 30 × 80 − 900 = 1500.
        ViewportFixture t(project(1, 1));
        // Fields left unset or set to NaN keep their current value before clamping.
        t.m->setTimelineView(c.pps, c.scrollX, c.scrollY, c.rowHeight);
        EXPECT_DOUBLE_EQ(t.view.pps(), c.wantPPS);
        EXPECT_DOUBLE_EQ(t.view.scrollX(), c.wantScrollX);
        EXPECT_DOUBLE_EQ(t.view.rowHeight(), c.wantRowHeight);
        // The set also updates lastRowsAbove, which must equal dividerY afterwards.
        EXPECT_DOUBLE_EQ(t.m->lastRowsAbove(), t.m->dividerY());
    }
}

TEST(Viewport, SetterWithoutValuesChangesNothingWithinLimits) {
    ViewportFixture t(project(2, 2, 60));
    t.m->setTimelineView(120, 300, 10, 50);
    int changes = 0;
    for (auto signal : {&TimelineViewState::ppsChanged, &TimelineViewState::scrollXChanged,
                        &TimelineViewState::scrollYChanged, &TimelineViewState::rowHeightChanged})
        QObject::connect(&t.view, signal, [&] { ++changes; });
    // Neither a set with no values nor an explicit clamp may move values already in range or send
    // a change signal.
    t.m->setTimelineView();
    t.m->clampTimelineView();
    EXPECT_EQ(changes, 0);
    EXPECT_DOUBLE_EQ(t.view.pps(), 120);
    EXPECT_DOUBLE_EQ(t.view.scrollX(), 300);
    EXPECT_DOUBLE_EQ(t.view.scrollY(), 10);
    EXPECT_DOUBLE_EQ(t.view.rowHeight(), 50);
}

TEST(Viewport, VerticalScrollStaysWithinTheScrollSpace) {
    ViewportFixture t(project(1, 1));
    t.m->setTimelineView(std::nullopt, std::nullopt, -1e6);
    EXPECT_DOUBLE_EQ(t.view.scrollY(), t.m->minScrollY());
    t.m->setTimelineView(std::nullopt, std::nullopt, 1e6);
    EXPECT_DOUBLE_EQ(t.view.scrollY(), t.m->maxScrollY());
}

TEST(Viewport, MeasuresOfOneVideoAndOneAudioTrack) {
    ViewportFixture t(project(1, 1));
    EXPECT_DOUBLE_EQ(t.m->dividerY(), 93.5);
    EXPECT_DOUBLE_EQ(t.m->contentHeight(), 187);
    EXPECT_DOUBLE_EQ(t.m->trackViewportHeight(), 274);
    // The scroll space scales the 274 pt track area by 62/30, the row height over the reference
    // 30, and centres it on the divider. That gives min = 93.5 − h/2 and max = 93.5 + h/2 − 274.
    const double h = 274.0 * 62 / 30;
    EXPECT_DOUBLE_EQ(t.m->scrollHeight(), h);
    EXPECT_DOUBLE_EQ(t.m->scrollContentHeight(), h);
    EXPECT_DOUBLE_EQ(t.m->minScrollY(), 93.5 - h / 2);
    EXPECT_DOUBLE_EQ(t.m->maxScrollY(), 93.5 + h / 2 - 274);
    EXPECT_DOUBLE_EQ(t.m->centredScrollY(), 93.5 - 137);
    EXPECT_DOUBLE_EQ(t.m->verticalScrollerFraction(), 274 / h);
    // At the reference row height 30 the scroll space is 2 × the content below the divider.
    EXPECT_DOUBLE_EQ(t.m->verticalScrollerFraction(30), 274.0 / 274.0);
}

TEST(Viewport, CaptionLaneMovesTheDividerDown) {
    ViewportFixture t(project(1, 1, 0, true));
    // The caption lane adds 31 pt above both the divider and the content.
    EXPECT_DOUBLE_EQ(t.m->dividerY(), 31 + 93.5);
    EXPECT_DOUBLE_EQ(t.m->contentHeight(), 31 + 187);
}

TEST(Viewport, ShortViewCountsAsFortyPointsOfTracks) {
    ViewportFixture t(project(1, 1), 900, 60);
    EXPECT_DOUBLE_EQ(t.m->trackViewportHeight(), 40);
    t.view.setViewHeight(10);
    EXPECT_DOUBLE_EQ(t.m->trackViewportHeight(), 40);
}

TEST(Viewport, EmptyProjectScrollLengthAndZoomToFit) {
    ViewportFixture t(project(2, 2), 900);
    // With no clips the scroll length is 30 s, so the smallest zoom is 900 / 30 = 30 pps. The
    // widest scroll is 30 × 80 − 900 = 1500.
    EXPECT_DOUBLE_EQ(t.m->scrollDuration(), 30);
    EXPECT_DOUBLE_EQ(t.m->minimumPPS(), 30);
    EXPECT_DOUBLE_EQ(t.m->minimumZoom(), 30);
    EXPECT_DOUBLE_EQ(t.m->maxScrollX(), 30 * 80 - 900);
    EXPECT_DOUBLE_EQ(t.m->maximumScrollX(), 30 * 80 - 900);
    t.m->zoomToFit();
    EXPECT_DOUBLE_EQ(t.view.pps(), 820);
    EXPECT_DOUBLE_EQ(t.view.scrollX(), 0);
}

TEST(Viewport, HundredSecondTimelineInAThousandPointView) {
    ViewportFixture t(project(2, 2, 100), 1000);
    // Scrolled to 400 and flagged for an initial fit. zoomToFit returns the scroll to 0 and leaves
    // the flag set here.
    t.m->setTimelineView(std::nullopt, 400);
    t.view.needsInitialFit = true;
    t.m->zoomToFit();
    EXPECT_DOUBLE_EQ(t.view.pps(), 9.2);
    EXPECT_DOUBLE_EQ(t.view.scrollX(), 0);
    EXPECT_TRUE(t.view.needsInitialFit);
    EXPECT_DOUBLE_EQ(t.m->scrollDuration(), 140);
    // 140 s of scroll length in a 1000 pt view gives a smallest zoom of 1000 / 140 ≈ 7.142857.
    EXPECT_NEAR(t.m->minimumPPS(), 7.142857, 1e-6);
}

TEST(Viewport, ZoomKeepsAVisiblePlayheadInPlace) {
    ViewportFixture t(project(2, 2, 100), 900);
    t.m->setPlayhead(10);
    t.m->setTimelineView(80, 500);
    // The playhead at 10 s × 80 pps = 800, minus the scroll of 500, sits 300 pt into the view.
    ASSERT_DOUBLE_EQ(80 * 10 - t.view.scrollX(), 300);
    t.m->zoom(1.4);
    // At 112 pps the scroll becomes 1120 − 300 = 820, which keeps the playhead at the same spot.
    // Zooming by 1/1.4 returns to 80 pps and a scroll of 500.
    EXPECT_DOUBLE_EQ(t.view.pps(), 112);
    EXPECT_NEAR(t.view.pps() * 10 - t.view.scrollX(), 300, 1e-9);
    t.m->zoom(1 / 1.4);
    EXPECT_NEAR(t.view.pps(), 80, 1e-9);
    EXPECT_NEAR(t.view.pps() * 10 - t.view.scrollX(), 300, 1e-9);
}

TEST(Viewport, ZoomBringsAnOffScreenPlayheadToTheMiddle) {
    ViewportFixture t(project(2, 2, 100), 900);
    t.m->setPlayhead(50);
    t.m->setTimelineView(80, 0);
    // At 80 pps the playhead at 50 s is 4000 pt in, outside a 900 pt view scrolled to 0. After the
    // zoom it sits at 450, the middle of the view.
    t.m->zoom(1.4);
    EXPECT_NEAR(t.view.pps() * 50 - t.view.scrollX(), 450, 1e-9);
}

TEST(Viewport, ZoomStopsAtTheLargestAndStillEndsTheInitialFit) {
    ViewportFixture t(project(2, 2, 100), 900);
    // setZoom clamps 3000 to the largest zoom, 2400. A further zoom then changes nothing but still
    // clears needsInitialFit.
    t.m->setZoom(3000);
    EXPECT_DOUBLE_EQ(t.view.pps(), 2400);
    const double scrollX = t.view.scrollX();
    t.view.needsInitialFit = true;
    int changes = 0;
    QObject::connect(&t.view, &TimelineViewState::ppsChanged, [&] { ++changes; });
    t.m->zoom(1.4);
    EXPECT_EQ(changes, 0);
    EXPECT_DOUBLE_EQ(t.view.scrollX(), scrollX);
    EXPECT_FALSE(t.view.needsInitialFit);
}

TEST(Viewport, FitRowsCentresASmallStack) {
    ViewportFixture t(project(1, 1), 900, 300);
    t.m->fitRows();
    EXPECT_DOUBLE_EQ(t.view.rowHeight(), 62);
    // The two 62 pt rows are smaller than the area, so the stack is centred: scrollY = (187 − 289)
    // / 2 = −51.
    EXPECT_DOUBLE_EQ(t.view.scrollY(), (187.0 - 289.0) / 2);
}

TEST(Viewport, FitRowsShareTheAreaAndNeverGoBelowTheSmallestRow) {
    struct Case {
        int video, audio;
        double height, wantRow;
    };
    const Case cases[] = {
        {2, 2, 300, 55},  // (289 − 67) / 4 − 1 = 54.5, rounded away from zero
        {0, 0, 300, 62},  // no tracks counts as one row
        {5, 5, 200, 30},  // ten rows in a small view
        {1, 0, 1000, 62}, // fitted rows are at most 62
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.video + c.audio);
        ViewportFixture t(project(c.video, c.audio), 900, c.height);
        t.m->fitRows();
        EXPECT_DOUBLE_EQ(t.view.rowHeight(), c.wantRow);
        // Whatever row height is fitted, scrollY lands inside the scroll space.
        EXPECT_GE(t.view.scrollY(), t.m->minScrollY());
        EXPECT_LE(t.view.scrollY(), t.m->maxScrollY());
    }
}

TEST(Viewport, RowsAboveCountOnlyZonesRowsGapsAndTheDivider) {
    ViewportFixture t(project(1, 1, 0, true));
    struct Case {
        double y, fixed, rows;
    };
    const double total = 26 + 63 + 9 + 63 + 26;
    const Case cases[] = {
        {0, 0, 0},
        {-20, -20, 0},
        {26 + 31, 26, 0.5},
        {26 + 62 + 1 + 9 + 62, 26 + 1 + 9, 2},
        {total + 10, 26 + 1 + 9 + 1 + 26 + 10, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        // rowsAbove splits y into fixed points (zones, gaps, divider) and a number of rows, so
        // that fixed + rows × 62 = y. Above 0 or past the end, only the fixed part grows.
        const auto [fixed, rows] = t.m->rowsAbove(c.y);
        EXPECT_DOUBLE_EQ(fixed, c.fixed);
        EXPECT_DOUBLE_EQ(rows, c.rows);
        EXPECT_DOUBLE_EQ(fixed + rows * 62, c.y);
    }
}

TEST(Viewport, ScrollSpaceNeverInverts) {
    for (int tracks : {0, 1, 4, 12})
        for (double height : {0.0, 40.0, 300.0, 2000.0})
            for (double row : {30.0, 62.0, 110.0}) {
                // An odd track count also adds a caption lane, which varies the layout.
                ViewportFixture t(project(tracks, tracks, 0, tracks % 2 == 1), 900, height);
                t.m->setTimelineView(std::nullopt, std::nullopt, std::nullopt, row);
                EXPECT_LE(t.m->minScrollY(), t.m->maxScrollY());
            }
}

TEST(Viewport, CenterDividerPutsTheDividerMidTrackArea) {
    ViewportFixture t(project(2, 2), 900, 300);
    t.m->centerDivider();
    EXPECT_DOUBLE_EQ(t.view.scrollY(), t.m->dividerY() - t.m->trackViewportHeight() / 2);
}
