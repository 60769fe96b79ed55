/*
 * Unit tests for TimelineViewState's default viewport and change signals. They also cover Clock,
 * which turns a time and a frame rate into a whole frame number and signals only when that number
 * changes.
 */
#include "editor/TimelineViewState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

TEST(TimelineViewState, StartsWithTheDefaultViewport) {
    TimelineViewState view;
    EXPECT_EQ(view.pps(), 80);
    EXPECT_EQ(view.scrollX(), 0);
    EXPECT_EQ(view.scrollY(), 0);
    EXPECT_EQ(view.rowHeight(), 62);
    EXPECT_EQ(view.viewWidth(), 900);
    EXPECT_EQ(view.viewHeight(), 300);
    EXPECT_TRUE(view.needsInitialCentering);
    EXPECT_FALSE(view.needsInitialFit);
}

TEST(TimelineViewState, SetterAnnouncesOnlyARealChange) {
    TimelineViewState view;
    QSignalSpy spy(&view, &TimelineViewState::viewWidthChanged);
    view.setViewWidth(900);
    EXPECT_EQ(spy.count(), 0);
    view.setViewWidth(640);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(view.viewWidth(), 640);
}

// The frame is time × fps rounded half away from zero: 0.25×2 = 0.5 → 1, 0.75×2 = 1.5 → 2, and
// −0.25×2 = −0.5 → −1. A zero rate gives frame 0.
TEST(Clock, FrameIsTimeTimesRateRoundedHalfAwayFromZero) {
    struct Case {
        double time, fps;
        qint64 frame;
    };
    const Case cases[] = {
        {1.5, 30, 45}, {0.25, 2, 1}, {0.75, 2, 2}, {-0.25, 2, -1}, {0, 30, 0}, {3, 0, 0},
    };
    for (const Case &c : cases) {
        Clock clock;
        // Starting at frame 7 means a case expecting 0 cannot pass on the initial value.
        clock.update(7, 1); // start away from the expected frame
        clock.update(c.time, c.fps);
        EXPECT_EQ(clock.frame(), c.frame) << "time " << c.time << " fps " << c.fps;
    }
}

TEST(Clock, SameFrameAnnouncesNothing) {
    Clock clock;
    QSignalSpy spy(&clock, &Clock::frameChanged);
    clock.update(1.0, 30);
    // 1.01 × 30 = 30.3 rounds to 30, the same frame, so no second signal is sent.
    clock.update(1.01, 30);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(clock.frame(), 30);
    clock.update(0, 30);
    EXPECT_EQ(spy.count(), 2);
}

TEST(Clock, UnrepresentableFrameKeepsThePreviousOne) {
    Clock clock;
    clock.update(2, 30);
    // NaN, infinity and 1e300 × 30 have no qint64 frame, so the frame stays at 2 × 30 = 60.
    for (double t : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300}) {
        clock.update(t, 30);
        EXPECT_EQ(clock.frame(), 60);
    }
}
