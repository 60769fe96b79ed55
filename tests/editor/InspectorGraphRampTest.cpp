/*
 * Checks the speed-ramp geometry behind the inspector's speed graph, drawn on an area 200 wide and
 * of the standard graph height. It covers reading a clip's ramp back as a RampShape, which mode
 * and knobs a shape shows, and how drags, clicks, typed percentages and mode picks become new
 * shapes. It also checks where the percent label sits. Every RampShape below is listed as mid
 * speed, the section fractions p1 to p4, then start and end speeds. Cases are table rows run
 * through one loop, so a failure message names its case.
 */
#include "editor/inspector/graphs/SpeedRampMath.h"
#include "model/Clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using graphs::DragAxis;
namespace R = SpeedRampMath;

// Positions are fractions of this width, so a section edge at 0.5 is drawn at x 100 and one at
// 0.53 at x 106.
constexpr double rampW = 200;
constexpr double rampH = graphs::areaHeight;

// The y at which a speed is drawn.
double rampY(double speed) { return graphs::yOfLevel(R::levelOf(speed), rampH); }

// Compares all seven fields in RampShape's brace order (mid, p1, p2, p3, p4, start, end) to within
// 1e-9, so field 0 in a failure message is mid and field 6 is end.
void expectShape(const RampShape &got, const RampShape &want, const char *what) {
    const double g[] = {got.mid, got.p1, got.p2, got.p3, got.p4, got.start, got.end};
    const double w[] = {want.mid, want.p1, want.p2, want.p3, want.p4, want.start, want.end};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(g[i], w[i], 1e-9) << what << ": field " << i;
}

// With p1 = p2 = 0 and p3 = p4 = 1 there is no in- or out-section. The shape counts as In/Out and
// offers only the two middle knobs: inEnd at position 0 and outStart at 1, both at the mid speed
// 2. A knob at position 0 is drawn 5 in from the left edge. The last check shows that an in-ramp
// from 0.5 over the first 0.3, with no out-section, reads as rampIn.
TEST(InspectorGraphRamp, ShapeWithoutSectionsShowsTwoKnobsOnItsLevel) {
    const RampShape s{2, 0, 0, 1, 1, 2, 2};
    EXPECT_EQ(R::modeOf(s), RampMode::inOut);
    const QList<RampHandle> handles = R::handles(s, R::modeOf(s));
    ASSERT_EQ(handles.size(), 2);
    EXPECT_EQ(handles[0].part, RampPart::inEnd);
    EXPECT_EQ(handles[0].position, 0);
    EXPECT_EQ(handles[1].part, RampPart::outStart);
    EXPECT_EQ(handles[1].position, 1);
    EXPECT_EQ(graphs::knobX(0, rampW), 5);
    EXPECT_EQ(handles[0].speed, 2);
    EXPECT_EQ(R::modeOf({1, 0, 0.3, 1, 1, 0.5, 1}), RampMode::rampIn);
}

TEST(InspectorGraphRamp, ClipShapeReadsTheRampBackAsFractions) {
    Clip clip(QUuid::createUuid(), ClipKind::video, 0, 10);
    clip.speed = 2;
    expectShape(R::shapeOf(clip), {2, 0, 0, 1, 1, 2, 2}, "no ramp");
    const double length = clip.sourceLength();
    // The ramp is written through retime with an identity mapping. The checks below show that the
    // source length survives, and that shapeOf recovers the fractions 0.1, 0.3, 0.7 and 0.9 and
    // the speeds 0.5 and 4 given to fromFractions.
    clip.retime(
        0, [](double d) { return d; },
        [&](Clip &c) {
            c.ramp = SpeedRamp::fromFractions(0, length, 0.1, 0.3, 0.7, 0.9, 0.5, 4, 2);
        });
    ASSERT_TRUE(clip.ramp);
    ASSERT_NEAR(clip.sourceLength(), length, 1e-3);
    const RampShape s = R::shapeOf(clip);
    EXPECT_NEAR(s.p1, 0.1, 1e-4);
    EXPECT_NEAR(s.p2, 0.3, 1e-4);
    EXPECT_NEAR(s.p3, 0.7, 1e-4);
    EXPECT_NEAR(s.p4, 0.9, 1e-4);
    EXPECT_NEAR(s.start, 0.5, 1e-6);
    EXPECT_NEAR(s.end, 4, 1e-6);
    // The graph's curve is the speed playback uses.
    for (double f : {0.05, 0.2, 0.5, 0.8, 0.95})
        EXPECT_NEAR(R::speedAt(s, f) / clip.speedAtSource(f * clip.sourceLength()), 1, 1e-3) << f;
}

// One drag: the shape before it, the part grabbed, the axis it moves on, the pointer in graph
// coordinates, the shape expected after, and the knob position expected, which is empty for
// vertical drags.
struct RampDragCase {
    const char *what;
    RampShape drawn;
    RampPart part;
    DragAxis axis;
    QPointF at;
    RampShape want;
    std::optional<double> position;
};

TEST(InspectorGraphRamp, DragsMakeShapes) {
    const RampShape flat2{2, 0, 0, 1, 1, 2, 2};
    const RampShape in2{2, 0, 0.3, 1, 1, 1, 2};
    const RampShape one{1, 0, 0, 1, 1, 1, 1};
    const RampDragCase cases[] = {
        {"inEnd right makes an in-ramp from 100%",
         flat2,
         RampPart::inEnd,
         DragAxis::horizontal,
         {0.3 * rampW, 30},
         in2,
         0.3},
        {"inEnd back to p1 removes it",
         in2,
         RampPart::inEnd,
         DragAxis::horizontal,
         {3, 30},
         flat2,
         0.0},
        {"outStart left makes an out-ramp to 100%",
         flat2,
         RampPart::outStart,
         DragAxis::horizontal,
         {0.6 * rampW, 30},
         {2, 0, 0, 0.6, 1, 2, 1},
         0.6},
        {"inStart stops 0.01 before p2",
         {1, 0.2, 0.5, 1, 1, 0.5, 1},
         RampPart::inStart,
         DragAxis::horizontal,
         {0.9 * rampW, 30},
         {1, 0.49, 0.5, 1, 1, 0.5, 1},
         0.49},
        {"outEnd stops 0.01 after p3",
         {1, 0, 0, 0.5, 0.8, 1, 2},
         RampPart::outEnd,
         DragAxis::horizontal,
         {0.1 * rampW, 30},
         {1, 0, 0, 0.5, 0.51, 1, 2},
         0.51},
        {"103% snaps to 100%",
         {2, 0, 0, 1, 1, 2, 2},
         RampPart::line,
         DragAxis::vertical,
         {100, rampY(1.03)},
         one,
         std::nullopt},
        {"108% stays unrounded",
         one,
         RampPart::line,
         DragAxis::vertical,
         {100, rampY(1.08)},
         {1.08, 0, 0, 1, 1, 1.08, 1.08},
         std::nullopt},
        {"below the graph is 10%",
         {1, 0, 0.3, 1, 1, 1, 1},
         RampPart::inStart,
         DragAxis::vertical,
         {10, 200},
         {1, 0, 0.3, 1, 1, 0.1, 1},
         std::nullopt},
        {"above the graph is 1000%",
         {1, 0, 0, 0.5, 0.8, 1, 2},
         RampPart::endLine,
         DragAxis::vertical,
         {190, -40},
         {1, 0, 0, 0.5, 0.8, 1, 10},
         std::nullopt},
    };
    for (const RampDragCase &c : cases) {
        const std::optional<RampDrag> got = R::dragged(c.drawn, c.part, c.axis, c.at, rampW, rampH);
        ASSERT_TRUE(got) << c.what;
        expectShape(got->shape, c.want, c.what);
        // Horizontal drags report the new knob position and vertical ones report none; both sides
        // must agree before the values are compared.
        ASSERT_EQ(got->position.has_value(), c.position.has_value()) << c.what;
        if (c.position) {
            EXPECT_NEAR(*got->position, *c.position, 1e-9) << c.what;
        }
    }
}

// dragged returns nothing when the area has no width, when its height is only 12, or when the
// pointer's y is NaN, so such events store nothing.
TEST(InspectorGraphRamp, EventsWithoutAreaSizeStoreNothing) {
    const RampShape s{1, 0, 0.3, 1, 1, 0.5, 1};
    EXPECT_FALSE(R::dragged(s, RampPart::inEnd, DragAxis::horizontal, {10, 10}, 0, rampH));
    EXPECT_FALSE(R::dragged(s, RampPart::line, DragAxis::vertical, {10, 10}, rampW, 12));
    EXPECT_FALSE(
        R::dragged(s, RampPart::line, DragAxis::vertical, {10, std::nan("")}, rampW, rampH));
}

// A click point and the part expected under it, empty when the point is too far from every knob
// and line.
struct RampHitCase {
    const char *what;
    RampShape shape;
    QPointF at;
    std::optional<RampPart> want;
};

// In close, x 102 and x 104 fall either side of the midpoint 103. In pair, a point 4.25 from inEnd
// and 5.75 from inStart still picks the mid knob inEnd, while at x 63 (3 against 7) inStart wins.
// A point 7 below the flat line hits it, while 9 below hits nothing, and so does 11 below the knob
// at x 5. Level lines before p1 and after p4 are hit as the start and end lines.
TEST(InspectorGraphRamp, HitTestPrefersMidKnobsAndSplitsNearlyCoincidentOnes) {
    // Mid knobs 6 points apart at x 100 and 106.
    const RampShape close{1, 0, 0.5, 0.53, 1, 2, 1};
    // inStart at x 60, inEnd at x 70, both on the 100% level.
    const RampShape pair{1, 0.3, 0.35, 1, 1, 1, 1};
    const RampShape flat{1, 0, 0, 1, 1, 1, 1};
    const RampHitCase cases[] = {
        {"1 left of the midpoint", close, {102, rampY(1)}, RampPart::inEnd},
        {"1 right of the midpoint", close, {104, rampY(1)}, RampPart::outStart},
        {"1.5 farther from inEnd", pair, {64.25, rampY(1)}, RampPart::inEnd},
        {"4 farther from inEnd", pair, {63, rampY(1)}, RampPart::inStart},
        {"on the mid level", flat, {100, rampY(1) + 7}, RampPart::line},
        {"11 from knobs, 9 from the line", flat, {100, rampY(1) + 9}, std::nullopt},
        {"11 points from a knob", flat, {5, rampY(1) + 11}, std::nullopt},
        {"start level before p1",
         {1, 0.5, 0.7, 1, 1, 0.2, 1},
         {40, rampY(0.2) - 5},
         RampPart::startLine},
        {"end level after p4", {1, 0, 0, 0.2, 0.4, 1, 5}, {150, rampY(5)}, RampPart::endLine},
    };
    for (const RampHitCase &c : cases)
        EXPECT_EQ(R::hitTest(c.shape, R::modeOf(c.shape), c.at, rampW, rampH), c.want) << c.what;
}

// At 1000% the level lies near the top, so the label centre goes below it at y 18; at 100% it sits
// 11 above the level. percentText shows whole percent.
TEST(InspectorGraphRamp, PercentLabelGoesBelowALevelNearTheTop) {
    const RampShape high{10, 0, 0, 1, 1, 10, 10};
    const RampShape one{1, 0, 0, 1, 1, 1, 1};
    EXPECT_NEAR(R::labelCentre(high, RampPart::line, rampW, rampH).y(), 6 + 12, 1e-9);
    EXPECT_NEAR(R::labelCentre(one, RampPart::line, rampW, rampH).y(), rampY(1) - 11, 1e-9);
    EXPECT_EQ(R::labelCentre(one, RampPart::inEnd, rampW, rampH).x(), 26);
    EXPECT_EQ(R::percentText(1.5), QStringLiteral("150%"));
    EXPECT_EQ(R::percentText(12.345), QStringLiteral("1235%"));
}

struct RampTypedCase {
    const char16_t *text;
    std::optional<RampShape> want;
};

// Typing into a flat 100% shape opens an in-ramp over the first quarter, starting at the typed
// speed. The percent sign and surrounding whitespace are optional, and values clamp to 10% and
// 1000%. Text without a number, infinities, NaN and a trailing unit are refused.
TEST(InspectorGraphRamp, TypedFromSpeed) {
    const RampShape one{1, 0, 0, 1, 1, 1, 1};
    const RampShape half{1, 0, 0.25, 1, 1, 0.5, 1};
    const RampTypedCase cases[] = {
        {u"50%", half},
        {u"50", half},
        {u" 50 \n", half},
        {u"5", RampShape{1, 0, 0.25, 1, 1, 0.1, 1}},
        {u"2000", RampShape{1, 0, 0.25, 1, 1, 10, 1}},
        {u"1e3", RampShape{1, 0, 0.25, 1, 1, 10, 1}},
        {u"abc", std::nullopt},
        {u"", std::nullopt},
        {u"%", std::nullopt},
        {u"inf", std::nullopt},
        {u"nan", std::nullopt},
        {u"12px", std::nullopt},
    };
    for (const RampTypedCase &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const std::optional<RampShape> got = R::typedFrom(one, text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << text.toStdString();
        if (got)
            expectShape(*got, *c.want, "typed");
    }
    // A symmetric In/Out ramp stays symmetric; the in-ramp stops at the out-ramp.
    expectShape(*R::typedFrom({2, 0, 0, 0.2, 0.5, 2, 2}, u"150"_qs),
                {2, 0, 0.2, 0.2, 0.5, 1.5, 1.5}, "symmetric");
    // The value already shown is still sent.
    EXPECT_TRUE(R::typedFrom(half, u"50"_qs));
}

// Switching a rampIn shape to In/Out scales its in-section by 0.75 (0.2 to 0.15, 0.8 to 0.6), adds
// an out-section and sets the end speed to the start speed 0.5. Switching an out-only shape to In
// moves its section to the front and takes its end speed 3 as the new mid. Picking the current
// mode returns nothing, which also shows that an out-only shape reads as In/Out.
TEST(InspectorGraphRamp, ModePicks) {
    expectShape(*R::picked({1, 0.2, 0.8, 1, 1, 0.5, 1}, RampMode::inOut),
                {1, 0.15, 0.6, 0.76, 0.88, 0.5, 0.5}, "In/Out");
    expectShape(*R::picked({1, 0, 0, 0.7, 0.9, 1, 3}, RampMode::rampIn), {3, 0.7, 0.9, 1, 1, 1, 3},
                "In from an out-ramp");
    expectShape(*R::picked({1, 0.2, 0.5, 0.7, 0.9, 0.5, 2}, RampMode::rampIn),
                {1, 0.2, 0.5, 1, 1, 0.5, 1}, "In drops the out-ramp");
    EXPECT_FALSE(R::picked({1, 0, 0, 0.7, 0.9, 1, 3}, RampMode::inOut)) << "current mode";
    EXPECT_FALSE(R::picked({1, 0.2, 0.5, 1, 1, 0.5, 1}, RampMode::rampIn)) << "current mode";
    EXPECT_EQ(R::title(RampMode::inOut), QStringLiteral("In/Out"));
    EXPECT_EQ(R::help(RampMode::rampIn), QStringLiteral("Ease from one speed into another"));
}

} // namespace
