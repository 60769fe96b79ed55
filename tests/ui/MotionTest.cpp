#include "KitFixtures.h"

#include "ui/kit/NativeMotion.h"

#include <QWidget>

namespace {

class MotionTest : public KitTest {};

TEST_F(MotionTest, CuesAndReducedMotion) {
    const std::pair<MotionCue, int> cues[] = {
        {MotionCue::hover, 120},    {MotionCue::selection, 140},  {MotionCue::disclosure, 100},
        {MotionCue::feedback, 200}, {MotionCue::navigation, 200},
    };
    for (bool reduced : {false, true}) {
        appearance.setReducedMotion(reduced);
        EXPECT_EQ(NativeMotion::reduced(), reduced);
        for (const auto &[cue, ms] : cues) {
            const auto animation = NativeMotion::animation(cue, NativeMotion::reduced());
            if (reduced) {
                EXPECT_FALSE(animation) << int(cue);
                continue;
            }
            ASSERT_TRUE(animation) << int(cue);
            EXPECT_EQ(animation->durationMs, ms);
            // Ease-out: well past half-way at half time, and exact at both ends.
            EXPECT_GT(animation->curve.valueForProgress(0.5), 0.6);
            EXPECT_NEAR(animation->curve.valueForProgress(1.0), 1.0, 1e-6);
            EXPECT_NEAR(animation->curve.valueForProgress(0.0), 0.0, 1e-6);
        }
    }
}

TEST_F(MotionTest, AValueAnimatesOnlyWhenMotionIsAllowed) {
    QWidget view;
    MotionValue hover(MotionCue::hover, &view);
    hover.setTarget(1);
    EXPECT_TRUE(hover.isAnimating());
    EXPECT_LT(hover.value(), 1.0);

    // Turned on while running: the next change jumps.
    appearance.setReducedMotion(true);
    hover.setTarget(0);
    EXPECT_FALSE(hover.isAnimating());
    EXPECT_EQ(hover.value(), 0.0);

    // The view's own flag is enough.
    appearance.setReducedMotion(false);
    hover.setReducedMotion(true);
    hover.setTarget(1);
    EXPECT_FALSE(hover.isAnimating());
    EXPECT_EQ(hover.value(), 1.0);

    // Setting the same target again is not a change.
    hover.setReducedMotion(false);
    hover.setTarget(1);
    EXPECT_FALSE(hover.isAnimating());
}

} // namespace
