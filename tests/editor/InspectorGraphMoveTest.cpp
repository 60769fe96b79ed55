/*
 * Checks the pure geometry behind the inspector's move graphs: the zoom graph's vertical scale
 * range, pointer-to-scale conversion, handle dragging with frame snapping, hit testing and typed
 * percentages, then the axis graph's pixel offsets. Each test builds a ZoomValue or AxisValue and
 * feeds pointer positions in an area moveW wide and moveH tall. The math functions take area size,
 * duration, frame rate and range as plain arguments, so the tests share no state. zoomY turns a
 * scale into the pointer height that the drag and hit-test calls expect.
 */
#include "editor/inspector/graphs/MoveGraphMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using graphs::DragAxis;
namespace Z = ZoomGraphMath;
namespace A = AxisGraphMath;

// With a 10 s move, one second spans 20 points, so x = moveW * 1.019 / d reads as 1.019 s.
constexpr double moveW = 200;
constexpr double moveH = graphs::areaHeight;

// Goes through the scale's level in range r, the same path the graph uses to draw, so scaleOfY on
// the result should give the scale back.
double zoomY(double scale, ZoomRange r) { return graphs::yOfLevel(Z::levelOf(scale, r), moveH); }

// The move's defaults come from make; only from is overridden, and nullopt means the move starts
// at 100%.
ZoomValue zoomValue(MoveMode mode, std::optional<double> from, double scale, double duration) {
    ZoomMove m = ZoomMove::make(mode, duration);
    m.from = from;
    return {m, scale};
}

// keptTop is a top remembered from an earlier release; it can hold the range above what the scales
// alone need.
struct ZoomRangeCase {
    std::optional<double> from;
    double scale;
    double keptTop;
    ZoomRange want;
};

TEST(InspectorGraphMove, ZoomRangeFitsTheScales) {
    // Scale 2 without from gives {1, 3}, scale 4 gives top 5 and scale 6 gives top 10. A kept top
    // of 5 lifts scale 2 to {1, 5}. A from below 1 lowers lo, but never under 0.05.
    const ZoomRangeCase cases[] = {
        {std::nullopt, 2, 0, {1, 3}},  {0.5, 1.5, 0, {0.425, 3}},    {std::nullopt, 4, 0, {1, 5}},
        {std::nullopt, 6, 0, {1, 10}}, {std::nullopt, 2, 5, {1, 5}}, {0.01, 1, 0, {0.05, 3}},
    };
    for (const ZoomRangeCase &c : cases) {
        const ZoomRange r = Z::range(zoomValue(MoveMode::zoomIn, c.from, c.scale, 10), c.keptTop);
        EXPECT_NEAR(r.lo, c.want.lo, 1e-12) << c.scale;
        EXPECT_EQ(r.top, c.want.top) << c.scale;
    }
    // The reference line sits on the bottom edge when the range starts at 1.
    EXPECT_EQ(Z::levelOf(1, {1, 3}), 0);
}

TEST(InspectorGraphMove, ZoomScaleUnderThePointer) {
    const ZoomRange r{1, 3};
    // Each pair is the scale the pointer sits at and the scale read back: within 0.03 of 1 snaps
    // to 1, otherwise hundredths, so 1.234 gives 1.23.
    const std::pair<double, double> cases[] = {
        {1.03, 1}, {1.2, 1.2}, {1.234, 1.23}, {2.999, 3}, {0.97, 1}};
    for (const auto &[at, want] : cases)
        EXPECT_NEAR(*Z::scaleOfY(zoomY(at, {0.5, 3}), moveH, {0.5, 3}), want, 1e-12) << at;
    // y = -50 is above the area, and the result clamps to the range top.
    EXPECT_EQ(*Z::scaleOfY(-50, moveH, r), 3) << "a drag cannot pass the frozen top";
}

struct ZoomDragCase {
    const char *what;
    ZoomValue drawn;
    MovePart part;
    DragAxis axis;
    double x;
    double scaleAt; // the pointer's height, as a scale
    ZoomValue want;
    double time;
};

TEST(InspectorGraphMove, ZoomDragsSnapToFrames) {
    const double d = 10;
    const double fps = 25;
    const ZoomRange r{1, 3};
    // p2 sits at 2 s, which is x = 40 in this area.
    const ZoomValue in = zoomValue(MoveMode::zoomIn, 1.5, 2, d); // p1 0, p2 2
    ZoomValue p2AtOne = in;
    p2AtOne.move.p2 = 1;
    ZoomValue p1Close = in;
    // At 25 fps a frame is 0.04 s, so p1 dragged to x = 150 (7.5 s) stops at 1.96, one frame
    // before p2.
    p1Close.move.p1 = 2 - 0.04;
    ZoomValue p2AtEnd = in;
    p2AtEnd.move.p2 = d;
    ZoomValue fromOne = in;
    // Dragging p1 down to 1.01, within the 100% snap, clears from instead of storing 1.
    fromOne.move.from.reset();
    ZoomValue target = in;
    target.scale = 2.5;
    const ZoomValue out = zoomValue(MoveMode::zoomOut, std::nullopt, 2, d); // p3 8, p4 10
    ZoomValue p3AtZero = out;
    p3AtZero.move.p3 = 0;
    const ZoomDragCase cases[] = {
        {"p2 under half a frame after 1 s", in, MovePart::p2, DragAxis::horizontal,
         moveW * 1.019 / d, 2, p2AtOne, 1},
        {"p1 stays a frame before p2", in, MovePart::p1, DragAxis::horizontal, 150, 2, p1Close,
         1.96},
        {"zoomIn p2 reaches the end", in, MovePart::p2, DragAxis::horizontal, moveW - 3, 2, p2AtEnd,
         d},
        {"zoomOut p3 reaches 0", out, MovePart::p3, DragAxis::horizontal, 2, 2, p3AtZero, 0},
        {"p1 to 100% clears from", in, MovePart::p1, DragAxis::vertical, 0, 1.01, fromOne, 0},
        {"the target line reports p2", in, MovePart::line, DragAxis::vertical, 100, 2.5, target, 2},
        {"the from line reports p1", fromOne, MovePart::startLine, DragAxis::vertical, 5, 1.5, in,
         0},
    };
    for (const ZoomDragCase &c : cases) {
        // Returns nullopt when the frame rate or the area width is zero, as tested below.
        const std::optional<ZoomDrag> got = Z::dragged(
            c.drawn, c.part, c.axis, {c.x, zoomY(c.scaleAt, r)}, moveW, moveH, d, fps, r);
        ASSERT_TRUE(got) << c.what;
        EXPECT_NEAR(got->value.move.p1, c.want.move.p1, 1e-9) << c.what;
        EXPECT_NEAR(got->value.move.p2, c.want.move.p2, 1e-9) << c.what;
        EXPECT_NEAR(got->value.move.p3, c.want.move.p3, 1e-9) << c.what;
        EXPECT_NEAR(got->value.move.p4, c.want.move.p4, 1e-9) << c.what;
        EXPECT_EQ(got->value.move.from.has_value(), c.want.move.from.has_value()) << c.what;
        if (c.want.move.from) {
            EXPECT_NEAR(*got->value.move.from, *c.want.move.from, 1e-9) << c.what;
        }
        EXPECT_NEAR(got->value.scale, c.want.scale, 1e-9) << c.what;
        EXPECT_NEAR(got->time, c.time, 1e-9) << c.what;
    }
}

// For zoomOut the line reports p3 (8 s). The start line reports one millisecond before the end, or
// 0 when the duration is 0.
TEST(InspectorGraphMove, ZoomLevelTimesOfZoomOutAndZeroDivisors) {
    const ZoomRange r{1, 3};
    const ZoomValue out = zoomValue(MoveMode::zoomOut, 1.5, 2, 10);
    auto at = [&](MovePart part, double duration) {
        return Z::dragged(out, part, DragAxis::vertical, {100, 40}, moveW, moveH, duration, 25, r)
            ->time;
    };
    EXPECT_EQ(at(MovePart::line, 10), 8);
    EXPECT_EQ(at(MovePart::startLine, 10), 10 - 0.001);
    EXPECT_EQ(at(MovePart::startLine, 0), 0);
    // A damaged document: no frame rate, no area.
    EXPECT_FALSE(
        Z::dragged(out, MovePart::p3, DragAxis::horizontal, {50, 40}, moveW, moveH, 10, 0, r));
    EXPECT_FALSE(
        Z::dragged(out, MovePart::p3, DragAxis::horizontal, {50, 40}, 0, moveH, 10, 25, r));
}

TEST(InspectorGraphMove, ZoomReleaseAtTheTopGrowsTheRange) {
    const ZoomValue atTop = zoomValue(MoveMode::zoomIn, std::nullopt, 3, 10);
    // Releasing at scale 3 on a range topped at 3 raises the kept top to 5.
    const double kept = Z::keptTopAfter(0, atTop, {1, 3});
    EXPECT_EQ(kept, 5);
    EXPECT_EQ(Z::range(zoomValue(MoveMode::zoomIn, std::nullopt, 1.2, 10), kept).top, 5)
        << "the top never shrinks while shown";
}

TEST(InspectorGraphMove, ZoomHitTest) {
    const ZoomRange r{1, 3};
    const ZoomValue in = zoomValue(MoveMode::zoomIn, std::nullopt, 2, 10); // p1 0, p2 2
    const ZoomValue out = zoomValue(MoveMode::zoomOut, std::nullopt, 2, 10);
    // p1 is grabbed 8 points in at scale 1. Below the target line, 7 points hits and 9 misses. x =
    // 29 is 11 points left of p2 at x = 40, where the line begins.
    EXPECT_EQ(Z::hitTest(in, r, 10, {8, zoomY(1, r)}, moveW, moveH), MovePart::p1);
    EXPECT_EQ(Z::hitTest(in, r, 10, {100, zoomY(2, r) + 7}, moveW, moveH), MovePart::line);
    EXPECT_EQ(Z::hitTest(in, r, 10, {100, zoomY(2, r) + 9}, moveW, moveH), std::nullopt);
    EXPECT_EQ(Z::hitTest(in, r, 10, {29, zoomY(2, r)}, moveW, moveH), std::nullopt)
        << "11 points from p2 and before the target line starts";
    // zoomOut draws two handles, p3 first.
    EXPECT_EQ(Z::handles(out, r).size(), 2);
    EXPECT_EQ(Z::handles(out, r).first().part, MovePart::p3);
    EXPECT_EQ(Z::hitTest(out, r, 10, {100, zoomY(2, r)}, moveW, moveH), MovePart::line);
}

struct ZoomTypedCase {
    const char16_t *text;
    std::optional<std::optional<double>> from; // outer none: nothing sent
};

TEST(InspectorGraphMove, ZoomTypedFrom) {
    const ZoomMove move = zoomValue(MoveMode::zoomIn, 1.5, 2, 10).move;
    // A bare number is read as a percent and clamped, so "3" becomes 0.05 and "2000" becomes 10.
    // "100" sends a cleared from. "150%" equals the current 1.5 and sends nothing. Non-finite or
    // unreadable text sends nothing.
    const ZoomTypedCase cases[] = {
        {u"100", std::optional<double>()},
        {u"3", 0.05},
        {u"150%", std::nullopt},
        {u"2000", 10.0},
        {u"80 %", 0.8},
        {u"inf", std::nullopt},
        {u"nan", std::nullopt},
        {u"abc", std::nullopt},
        {u"", std::nullopt},
    };
    for (const ZoomTypedCase &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const std::optional<ZoomMove> got = Z::typedFrom(move, text);
        ASSERT_EQ(got.has_value(), c.from.has_value()) << text.toStdString();
        if (got) {
            EXPECT_EQ(got->from, *c.from) << text.toStdString();
        }
    }
    EXPECT_EQ(Z::percentText(1.5), QStringLiteral("150%"));
}

TEST(InspectorGraphMove, ZoomModePicksAndEaseToggles) {
    ZoomMove move = ZoomMove::make(MoveMode::zoomIn, 10);
    move.from = 1.4;
    move.smooth = false;
    ZoomMove want = ZoomMove::make(MoveMode::inOut, 10);
    want.from = 1.4;
    want.smooth = false;
    // Picking another mode keeps from and smooth; picking the current mode returns nullopt.
    EXPECT_EQ(Z::picked(move, MoveMode::inOut, 10), want);
    EXPECT_FALSE(Z::picked(move, MoveMode::zoomIn, 10));
    // eased returns nullopt when smooth already has the asked value.
    EXPECT_FALSE(Z::eased(move, false)) << "the selected toggle sends nothing";
    EXPECT_TRUE(Z::eased(move, true)->smooth);
    EXPECT_EQ(MoveGraphMath::fieldCaption(MoveMode::zoomOut), QStringLiteral("To"));
    EXPECT_EQ(MoveGraphMath::fieldCaption(MoveMode::inOut), QStringLiteral("From"));
    EXPECT_EQ(MoveGraphMath::zoomHelp(MoveMode::inOut),
              QStringLiteral("Zoom in, hold, and back out"));
}

TEST(InspectorGraphMove, AxisScaleAndSign) {
    // A span under 0.05 is raised to 0.05. Offset 0 sits at level 0.5, mid-height.
    EXPECT_EQ(A::span({0.02, 1920, 1}), 0.05);
    EXPECT_EQ(A::span({0.3, 1920, 1}), 0.3);
    EXPECT_EQ(A::levelOf(0, {0.3, 1920, 1}), 0.5);
    EXPECT_LT(A::levelOf(0.1, {0.3, 1920, -1}), 0.5) << "a positive offset is drawn low";
    const AxisScale flipped{0.3, 1920, -1};
    EXPECT_LT(*A::offsetOfY(10, moveH, flipped), 0) << "dragging up gives a negative offset";
    const AxisScale wide{0.3, 1920, 1};
    // Offsets from drags land on whole pixels of the 1920-wide frame.
    for (double y : {7.3, 20.1, 33.7, 50.2}) {
        const double o = *A::offsetOfY(y, moveH, wide);
        EXPECT_NEAR(o * 1920, std::round(o * 1920), 1e-9) << "whole pixels at " << y;
    }
    // Above the area the offset clamps to the span, 0.3.
    EXPECT_EQ(*A::offsetOfY(-30, moveH, wide), 0.3);
    EXPECT_FALSE(A::offsetOfY(20, moveH, {0.3, 0, 1})) << "a frame without width";
}

struct AxisTypedCase {
    const char16_t *text;
    double sign;
    std::optional<double> from;
};

TEST(InspectorGraphMove, AxisTypedPixels) {
    const AxisMove move = AxisMove::make(MoveMode::zoomIn, 0.1, 10);
    // Text is read as pixels of 1920: "192.36" rounds to 192.4. ±5000 clamps to ±0.3 (576 px), and
    // sign -1 negates. "192" is the current 0.1 and sends nothing. A percent is rejected.
    const AxisTypedCase cases[] = {
        {u"192.36", 1, 192.4 / 1920}, {u"-96", 1, -0.05},
        {u"10%", 1, std::nullopt},    {u"5000", 1, 0.3},
        {u"-5000", 1, -0.3},          {u"96", -1, -0.05},
        {u"192", 1, std::nullopt},    {u"inf", 1, std::nullopt},
        {u"nan", 1, std::nullopt},
    };
    for (const AxisTypedCase &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const std::optional<AxisMove> got = A::typedFrom(move, text, {0.3, 1920, c.sign});
        ASSERT_EQ(got.has_value(), c.from.has_value()) << text.toStdString();
        if (got) {
            EXPECT_NEAR(got->from, *c.from, 1e-12) << text.toStdString();
        }
    }
    // Shown with the sign applied; typed back it gives the same offset.
    const AxisScale flipped{0.3, 1920, -1};
    AxisMove neg = move;
    neg.from = -0.1;
    // The sign is applied, so -0.1 * 1920 * -1 shows as 192.
    EXPECT_EQ(A::pixelText(neg.from, flipped), QStringLiteral("192"));
    EXPECT_FALSE(A::typedFrom(neg, A::pixelText(neg.from, flipped), flipped));
    EXPECT_FALSE(A::typedFrom(move, u"20"_qs, {0.3, 0, 1})) << "a frame without width";
}

TEST(InspectorGraphMove, AxisDragTimes) {
    const AxisScale scale{0.3, 1080, 1};
    const AxisValue out{AxisMove::make(MoveMode::zoomOut, 0.1, 10), 0};
    const auto line =
        A::dragged(out, MovePart::line, DragAxis::vertical, {100, 30}, moveW, moveH, 10, 25, scale);
    ASSERT_TRUE(line);
    // On zoomOut, dragging the line reports one millisecond before p3.
    EXPECT_NEAR(line->time, out.move.p3 - 0.001, 1e-12);
    const auto start = A::dragged(out, MovePart::startLine, DragAxis::vertical, {190, 30}, moveW,
                                  moveH, 10, 25, scale);
    EXPECT_NEAR(start->time, 10 - 0.001, 1e-12);
    EXPECT_NE(start->value.move.from, 0.1);
    const auto p4 =
        A::dragged(out, MovePart::p4, DragAxis::horizontal, {100, 30}, moveW, moveH, 10, 25, scale);
    // p4 dragged to x = 100 (5 s) is kept at least a frame after p3.
    EXPECT_NEAR(p4->value.move.p4, std::max(5.0, out.move.p3 + 0.04), 1e-12);
    EXPECT_FALSE(
        A::dragged(out, MovePart::p4, DragAxis::horizontal, {100, 30}, moveW, moveH, 10, 0, scale));
    // Switching mode keeps the from of 0.1.
    AxisMove picked = *A::picked(out.move, MoveMode::inOut, 10);
    EXPECT_EQ(picked, AxisMove::make(MoveMode::inOut, 0.1, 10));
}

} // namespace
