/*
 * Checks ThinkingOverlay's static path helpers. partOf cuts an outline down to its progress share
 * of the length, starting where the outline starts. veil covers the window with a hole for an
 * optional button rect.
 */
#include "ui/magic/ThinkingOverlay.h"

#include <QPainterPath>

#include <gtest/gtest.h>

TEST(ThinkingOverlayPaths, GhostOutlineDrawnPartTakesItsShareOfTheLength) {
    QPainterPath outline;
    outline.addRoundedRect(QRectF(10, 20, 200, 40), 6, 6);
    const double length = outline.length();
    for (const double progress : {0.0, 0.1, 0.5, 0.93, 1.0}) {
        const QPainterPath part = ThinkingOverlay::partOf(outline, progress);
        EXPECT_NEAR(part.length(), length * progress, 0.5) << progress;
        if (progress > 0)
            EXPECT_EQ(part.pointAtPercent(0), outline.pointAtPercent(0)) << progress;
    }
    // The hole of the veil: inside the Magic button the window stays undimmed.
    const QPainterPath veil =
        ThinkingOverlay::veil(QSizeF(400, 300), QRectF(300, 10, 80, 28).adjusted(-3, -3, 3, 3));
    // The button rect grows by 3 points on each side, and the point (340, 24) lies inside the
    // hole; with no rect the veil covers it.
    EXPECT_TRUE(veil.contains(QPointF(100, 100)));
    EXPECT_FALSE(veil.contains(QPointF(340, 24)));
    EXPECT_TRUE(ThinkingOverlay::veil(QSizeF(400, 300), std::nullopt).contains(QPointF(340, 24)));
}
