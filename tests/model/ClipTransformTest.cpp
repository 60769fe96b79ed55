/*
 * Checks the timed zoom and pan moves of a clip transform: the shape of their progress over time,
 * the default timing from `make`, and JSON coding. It also covers clamping, shifting and rescaling
 * their four time points, and resolving a transform with moves into the plain scale and offset at
 * one moment. `ZoomMove` and `AxisMove` are driven with the same timings, because their progress,
 * shift and rescale must agree. `from` is optional on a zoom but required on an axis move.
 */
#include "model/ClipTransform.h"
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a zoom move from its four time points, an optional starting scale in `from`, and
// smoothing, which defaults to on as the moves from `make` do.
ZoomMove zoomMove(MoveMode mode, double p1, double p2, double p3, double p4, bool smooth = true,
                  std::optional<double> from = std::nullopt) {
    ZoomMove m;
    m.mode = mode;
    m.from = from;
    m.p1 = p1;
    m.p2 = p2;
    m.p3 = p3;
    m.p4 = p4;
    m.smooth = smooth;
    return m;
}

// Unlike `zoomMove`, this always sets `from`, because an axis move cannot decode without it.
AxisMove axisMove(MoveMode mode, double from, double p1, double p2, double p3, double p4,
                  bool smooth = true) {
    AxisMove m;
    m.mode = mode;
    m.from = from;
    m.p1 = p1;
    m.p2 = p2;
    m.p3 = p3;
    m.p4 = p4;
    m.smooth = smooth;
    return m;
}

} // namespace

// The stored strings are "in" and "out", not the enum names, so "zoomIn" is rejected.
TEST(ClipTransform, MoveModesUseTheirRawStrings) {
    const std::pair<MoveMode, const char *> rows[] = {
        {MoveMode::zoomIn, "in"}, {MoveMode::inOut, "inOut"}, {MoveMode::zoomOut, "out"}};
    for (const auto &[mode, raw] : rows) {
        EXPECT_EQ(rawValue(mode), QString::fromLatin1(raw));
        EXPECT_EQ(moveModeFromRaw(QString::fromLatin1(raw)), mode);
    }
    EXPECT_FALSE(moveModeFromRaw(u"zoomIn"_s));
    EXPECT_EQ(ZoomMove::defaultMode, MoveMode::zoomIn);
}

// `zoomIn` rises from 0 at p1 to 1 at p2 and holds. `inOut` also falls from p3 to p4. `zoomOut`,
// with p1 = p2 = 0, starts at 1. Smoothed rows fit 3u² − 2u³: a quarter of the rise gives 0.1875 −
// 0.03125 = 5/32, against 0.25 unsmoothed.
TEST(ClipTransform, ProgressFollowsTheModeShape) {
    struct Row {
        MoveMode mode;
        double p1, p2, p3, p4;
        bool smooth;
        double t;
        double expected;
    };
    const Row rows[] = {
        {MoveMode::zoomIn, 0, 2, 10, 10, true, -1, 0},
        {MoveMode::zoomIn, 0, 2, 10, 10, true, 0, 0},
        {MoveMode::zoomIn, 0, 2, 10, 10, true, 1, 0.5},
        {MoveMode::zoomIn, 0, 2, 10, 10, true, 0.5, 5.0 / 32},
        {MoveMode::zoomIn, 0, 2, 10, 10, false, 0.5, 0.25},
        {MoveMode::zoomIn, 0, 2, 10, 10, true, 2, 1},
        {MoveMode::zoomIn, 0, 2, 10, 10, true, 12, 1},
        {MoveMode::inOut, 0, 2, 8, 10, true, 2, 1},
        {MoveMode::inOut, 0, 2, 8, 10, true, 5, 1},
        {MoveMode::inOut, 0, 2, 8, 10, true, 8, 1},
        {MoveMode::inOut, 0, 2, 8, 10, true, 9, 0.5},
        {MoveMode::inOut, 0, 2, 8, 10, true, 10, 0},
        {MoveMode::inOut, 0, 2, 8, 10, true, 11, 0},
        {MoveMode::zoomOut, 0, 0, 8, 10, true, 0, 1},
        {MoveMode::zoomOut, 0, 0, 8, 10, true, 8, 1},
        {MoveMode::zoomOut, 0, 0, 8, 10, true, 9, 0.5},
        {MoveMode::zoomOut, 0, 0, 8, 10, true, 10, 0},
        // A rise of no length is a step, smoothing or not.
        {MoveMode::zoomIn, 3, 3, 10, 10, true, 2.999, 0},
        {MoveMode::zoomIn, 3, 3, 10, 10, true, 3, 1},
        {MoveMode::zoomIn, 3, 3, 10, 10, false, 2.999, 0},
        {MoveMode::zoomIn, 3, 3, 10, 10, false, 3, 1},
    };
    for (const Row &r : rows) {
        const ZoomMove zoom = zoomMove(r.mode, r.p1, r.p2, r.p3, r.p4, r.smooth);
        const AxisMove axis = axisMove(r.mode, 0.3, r.p1, r.p2, r.p3, r.p4, r.smooth);
        EXPECT_DOUBLE_EQ(zoom.progress(r.t), r.expected)
            << rawValue(r.mode).toStdString() << " at " << r.t;
        // An axis move's `from` does not change its progress, which must match the zoom with the
        // same timing exactly.
        EXPECT_EQ(axis.progress(r.t), zoom.progress(r.t));
    }
}

// On a 10 s clip the ramps take 2 s. They shrink on shorter clips: 1 s at 4 s and 0.5 s at 1 s,
// and an `inOut` over 0.6 s meets at 0.3. Every move built by `make` is smoothed.
TEST(ClipTransform, NewMovesTakeTheDefaultTiming) {
    struct Row {
        MoveMode mode;
        double duration;
        double p1, p2, p3, p4;
    };
    const Row rows[] = {
        {MoveMode::zoomIn, 10, 0, 2, 10, 10},     {MoveMode::inOut, 10, 0, 2, 8, 10},
        {MoveMode::zoomOut, 10, 0, 0, 8, 10},     {MoveMode::zoomIn, 1, 0, 0.5, 1, 1},
        {MoveMode::inOut, 0.6, 0, 0.3, 0.3, 0.6}, {MoveMode::zoomIn, 4, 0, 1, 4, 4},
    };
    for (const Row &r : rows) {
        const ZoomMove z = ZoomMove::make(r.mode, r.duration);
        EXPECT_EQ(z, zoomMove(r.mode, r.p1, r.p2, r.p3, r.p4))
            << rawValue(r.mode).toStdString() << " over " << r.duration;
        EXPECT_EQ(AxisMove::make(r.mode, -0.2, r.duration),
                  axisMove(r.mode, -0.2, r.p1, r.p2, r.p3, r.p4));
    }
}

// `make` leaves a zoom's `from` unset, so the key is left out of the JSON.
TEST(ClipTransform, ZoomOutMoveEncodesWithoutFrom) {
    const QJsonObject o = ZoomMove::make(MoveMode::zoomOut, 10).toJson();
    EXPECT_FALSE(o.contains("from"_L1));
    EXPECT_EQ(o.value("mode"_L1).toString(), u"out"_s);
    EXPECT_EQ(o.value("p3"_L1).toDouble(), 8);
    EXPECT_EQ(o.value("smooth"_L1).toBool(), true);
}

// A transform with no moves writes only scale, x and y. The expected key list is alphabetical, as
// `QJsonObject::keys` returns it.
TEST(ClipTransform, RoundTripsThroughJson) {
    ClipTransform t;
    t.scale = 2.5;
    t.x = -0.3;
    t.y = 0.25;
    t.zoom = zoomMove(MoveMode::inOut, 0, 1, 3, 4, false, 1.5);
    t.xMove = axisMove(MoveMode::zoomOut, 0.1, 0, 0, 2, 4);
    t.yMove = axisMove(MoveMode::zoomIn, -0.1, 0.5, 1, 4, 4);
    EXPECT_EQ(decodeRecord<ClipTransform>(t.toJson()), t);

    const QJsonObject plain = ClipTransform().toJson();
    EXPECT_EQ(plain.keys(), (QStringList{u"scale"_s, u"x"_s, u"y"_s}));
    EXPECT_EQ(decodeRecord<ClipTransform>(plain), ClipTransform());
}

// The bad rows lack scale, give y as a string, lack p3 on a zoom, use an enum name as the mode,
// lack `from` on an axis move, and lack `smooth`.
TEST(ClipTransform, DecodingRequiresEveryNonOptionalKey) {
    const char *bad[] = {
        R"({"x": 0, "y": 0})",           R"({"scale": 1, "x": 0, "y": "0"})",
        R"({"scale": 1, "x": 0, "y": 0,
            "zoom": {"mode": "in", "p1": 0, "p2": 1, "p4": 2, "smooth": true}})",
        R"({"scale": 1, "x": 0, "y": 0,
            "zoom": {"mode": "zoomIn", "p1": 0, "p2": 1, "p3": 2, "p4": 2, "smooth": true}})",
        R"({"scale": 1, "x": 0, "y": 0,
            "xMove": {"mode": "in", "p1": 0, "p2": 1, "p3": 2, "p4": 2, "smooth": true}})",
        R"({"scale": 1, "x": 0, "y": 0,
            "yMove": {"mode": "in", "from": 0, "p1": 0, "p2": 1, "p3": 2, "p4": 2}})",
    };
    for (const char *text : bad)
        EXPECT_FALSE(decodeRecord<ClipTransform>(parse(text))) << text;

    // A null zoom reads as unset, and point values that are out of order are kept as read.
    const auto read = decodeRecord<ClipTransform>(parse(
        R"({"scale": 3, "x": 9, "y": 0, "zoom": null,
            "xMove": {"mode": "in", "from": 0, "p1": 5, "p2": 1, "p3": 2, "p4": 2, "smooth": false}})"));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->zoom);
    EXPECT_EQ(read->x, 9); // nothing is clamped or ordered on reading
    EXPECT_EQ(read->xMove->p1, 5);
}

// `clamp(5)` holds points within 0..5 and keeps them non-decreasing, so -1, 7, 2, 3 becomes 0, 5,
// 5, 5. `shift(1.5, 8.5)` subtracts 1.5 and clamps, so 0, 2, 8, 10 becomes 0, 0.5, 6.5, 8.5.
// Rescaling 10 to 5 halves each point. A change below a hair, a zero old length, or an unchanged
// length leaves the points as they are, unordered ones included.
TEST(ClipTransform, ClampShiftAndRescaleKeepPointsInsideTheClip) {
    struct Row {
        const char *what;
        ZoomMove expected;
        ZoomMove actual;
    };
    const auto clampedTo = [](ZoomMove m, double d) {
        m.clamp(d);
        return m;
    };
    const auto shifted = [](ZoomMove m, double by, double d) {
        m.shift(by, d);
        return m;
    };
    const ZoomMove base = zoomMove(MoveMode::inOut, 0, 2, 8, 10);
    const ZoomMove unordered = zoomMove(MoveMode::inOut, 20, 4, 2, -3);
    const Row rows[] = {
        {"clamp", zoomMove(MoveMode::inOut, 0, 5, 5, 5),
         clampedTo(zoomMove(MoveMode::inOut, -1, 7, 2, 3), 5)},
        {"shift", zoomMove(MoveMode::inOut, 0, 0.5, 6.5, 8.5), shifted(base, 1.5, 8.5)},
        {"rescale", zoomMove(MoveMode::inOut, 0, 1, 4, 5), base.rescaled(10, 5)},
        {"rescale by a hair", base, base.rescaled(10, 10.0000000005)},
        {"rescale from nothing", base, base.rescaled(0, 5)},
        {"rescale leaves an unchanged length unclamped", unordered, unordered.rescaled(4, 4)},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.actual, r.expected) << r.what;

    // Axis moves shift and rescale their points the same way, and their `from` is never touched.
    AxisMove axis = axisMove(MoveMode::zoomIn, 0.2, 0, 2, 8, 10);
    axis.shift(1.5, 8.5);
    EXPECT_EQ(axis, axisMove(MoveMode::zoomIn, 0.2, 0, 0.5, 6.5, 8.5));
    EXPECT_EQ(axisMove(MoveMode::zoomIn, 0.2, 0, 2, 8, 10).rescaled(10, 5),
              axisMove(MoveMode::zoomIn, 0.2, 0, 1, 4, 5));
}

// `zoomIn` peaks at p2 and rests at p1. `zoomOut` times are taken a thousandth before p3 and p4,
// so a 10 s clip gives 7.999 and 9.999. A peak at or past the clip's end is pulled a thousandth
// inside it (2 becomes 1.499 on 1.5 s), and a clip of zero length gives 0.
TEST(ClipTransform, PeakAndRestTimesStayInsideTheClip) {
    struct Row {
        MoveMode mode;
        double p1, p2, p3, p4;
        double duration;
        double peak;
        double rest;
    };
    const Row rows[] = {
        {MoveMode::zoomIn, 0, 2, 10, 10, 10, 2, 0},
        {MoveMode::inOut, 0, 2, 8, 10, 10, 2, 0},
        {MoveMode::zoomOut, 0, 0, 8, 10, 10, 8 - 0.001, 10 - 0.001},
        {MoveMode::zoomIn, 0, 2, 10, 10, 1.5, 1.5 - 0.001, 0},
        {MoveMode::zoomOut, 0, 0, 0, 0, 0, 0, 0},
        {MoveMode::zoomIn, 1, 2, 3, 3, 5, 2, 1},
    };
    for (const Row &r : rows) {
        EXPECT_DOUBLE_EQ(zoomMove(r.mode, r.p1, r.p2, r.p3, r.p4).peakTime(r.duration), r.peak);
        const AxisMove axis = axisMove(r.mode, 0, r.p1, r.p2, r.p3, r.p4);
        EXPECT_DOUBLE_EQ(axis.peakTime(r.duration), r.peak);
        EXPECT_DOUBLE_EQ(axis.restTime(r.duration), r.rest);
    }
}

// A zoom rising from scale 1 at progress 0.5 gives scale 1.5, and it carries the rest offset in
// step: 0.4 becomes 0.2. An axis move from -0.2 toward x 0.4, at linear progress 0.5, gives 0.1.
// The result is then clamped to the current scale's offset limit. A moment that resolves to scale
// 1 at offset 0 gives no transform at all.
TEST(ClipTransform, ResolvesToThePlainTransformOfTheMoment) {
    struct Row {
        const char *what;
        ClipTransform transform;
        double t;
        std::optional<ClipTransform> expected;
    };
    const auto plain = [](double scale, double x, double y) {
        ClipTransform c;
        c.scale = scale;
        c.x = x;
        c.y = y;
        return c;
    };
    const auto withZoom = [](ClipTransform c, ZoomMove z) {
        c.zoom = z;
        return c;
    };
    const auto withXMove = [](ClipTransform c, AxisMove m) {
        c.xMove = m;
        return c;
    };
    const Row rows[] = {
        {"pan clamped when zoomed in", plain(2, 0.8, -0.9), 0, plain(2, 0.5, -0.5)},
        {"1.001 is not zoomed in", plain(1.001, 0.8, 0), 0, plain(1.001, 0.8, 0)},
        {"zoom carries the offset",
         withZoom(plain(2, 0.4, 0), zoomMove(MoveMode::zoomIn, 0, 2, 4, 4)), 1, plain(1.5, 0.2, 0)},
        {"zoom from a zoomed-in rest",
         withZoom(plain(3, 0.8, 0), zoomMove(MoveMode::zoomIn, 1, 2, 4, 4, true, 1.5)), 0,
         plain(1.5, 0.2, 0)},
        {"axis move overrides the zoom's offset",
         withXMove(withZoom(plain(2, 0.4, 0), zoomMove(MoveMode::zoomIn, 0, 2, 4, 4)),
                   axisMove(MoveMode::zoomIn, -0.2, 0, 2, 4, 4, false)),
         1, plain(1.5, 0.1, 0)},
        {"axis move result clamped to the current scale",
         withXMove(withZoom(plain(3, 0.9, 0), zoomMove(MoveMode::zoomIn, 0, 2, 4, 4)),
                   axisMove(MoveMode::zoomIn, 0.9, 0, 2, 4, 4)),
         1, plain(2, 0.5, 0)},
        {"axis move to nothing at scale 1",
         withXMove(plain(1, 0, 0), axisMove(MoveMode::zoomIn, 0, 0, 2, 4, 4)), 1, std::nullopt},
        {"axis move away from rest",
         withXMove(plain(1, 0.4, 0), axisMove(MoveMode::zoomIn, 0, 0, 2, 4, 4)), 1,
         plain(1, 0.2, 0)},
        {"identity", ClipTransform(), 3, std::nullopt},
    };
    for (const Row &r : rows) {
        const auto resolved = r.transform.resolved(r.t);
        ASSERT_EQ(resolved.has_value(), r.expected.has_value()) << r.what;
        if (!resolved)
            continue;
        EXPECT_DOUBLE_EQ(resolved->scale, r.expected->scale) << r.what;
        EXPECT_DOUBLE_EQ(resolved->x, r.expected->x) << r.what;
        EXPECT_DOUBLE_EQ(resolved->y, r.expected->y) << r.what;
        // A resolved transform is always plain, so it never carries any of the three moves.
        EXPECT_FALSE(resolved->zoom || resolved->xMove || resolved->yMove) << r.what;
    }
    for (double t : {-1.0, 0.0, 2.5, 100.0})
        EXPECT_FALSE(ClipTransform().resolved(t));
}

// At scale 1 nothing is clamped, not even an x of 3 or an axis `from` of 4. At scale 2 the limit
// is 0.5: x, y and the axis `from` values are pulled inside it, while the zoom's `from` is a scale
// and stays 5.
TEST(ClipTransform, ClampOffsetsOnlyWhenZoomedIn) {
    ClipTransform wide;
    wide.x = 3;
    wide.xMove = axisMove(MoveMode::zoomIn, 4, 0, 1, 2, 2);
    ClipTransform unchanged = wide;
    unchanged.clampOffsets();
    EXPECT_EQ(unchanged, wide);
    EXPECT_EQ(wide.clampOffset(3), 3);

    ClipTransform zoomed;
    zoomed.scale = 2;
    zoomed.x = 3;
    zoomed.y = -1;
    zoomed.zoom = zoomMove(MoveMode::zoomIn, 0, 1, 2, 2, true, 5);
    zoomed.xMove = axisMove(MoveMode::zoomIn, -4, 0, 1, 2, 2);
    zoomed.yMove = axisMove(MoveMode::zoomIn, 0.2, 0, 1, 2, 2);
    EXPECT_EQ(zoomed.clampedOffsets(), std::make_pair(0.5, -0.5));
    zoomed.clampOffsets();
    EXPECT_EQ(zoomed.x, 0.5);
    EXPECT_EQ(zoomed.y, -0.5);
    EXPECT_EQ(zoomed.xMove->from, -0.5);
    EXPECT_EQ(zoomed.yMove->from, 0.2);
    EXPECT_EQ(zoomed.zoom->from, 5);
}

// Scales up to 1.001 are not zoomed in, and for them the rows fit (1 + scale) / 2, so 0.5 gives
// 0.75. At scale 2 the limit is 0.5.
TEST(ClipTransform, OffsetLimitDependsOnZoom) {
    const std::pair<double, double> rows[] = {{2, 0.5}, {1, 1}, {0.5, 0.75}, {1.001, 1.0005}};
    for (const auto &[scale, limit] : rows) {
        ClipTransform t;
        t.scale = scale;
        EXPECT_DOUBLE_EQ(t.offsetLimit(), limit) << scale;
    }
}
