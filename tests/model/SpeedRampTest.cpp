/*
 * Tests speed ramps and the clip timing built on them. A SpeedRamp holds four source-time cut
 * points plus start and end speeds; between the in-section and the out-section it runs at a base
 * speed passed to each call, and its sections ease in logarithmic space. timelineDuration
 * integrates the inverse speed over a source span, and sourceTime inverts it. Clip and SourceClock
 * apply a ramp only to moving video, and they clamp speeds that cannot be played.
 */
#include "model/SpeedRamp.h"
#include "ModelFixtures.h"
#include "model/Clip.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kRampNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRampInf = std::numeric_limits<double>::infinity();

// Eases from 1 up to the base speed over source 0...1 and back down to 1 over 3...4.
const SpeedRamp hill{0, 1, 3, 4, 1, 1};

// The clip goes on a fresh random track id; its speed defaults to 1.
Clip videoClip(double start, double duration, double speed = 1) {
    Clip c(QUuid::createUuid(), ClipKind::video, start, duration);
    c.speed = speed;
    return c;
}

} // namespace

TEST(SpeedRamp, EffectiveSpeedKeepsSpeedsPlayable) {
    // Stored speeds are clamped to the range 0.05 to 100, and NaN falls back to 1; e.g. 250
    // becomes 100, while 0 and -1 become 0.05.
    const std::pair<double, double> rows[] = {
        {1, 1},       {0.05, 0.05}, {100, 100},      {2.5, 2.5},        {0, 0.05},     {-1, 0.05},
        {0.01, 0.05}, {250, 100},   {kRampInf, 100}, {-kRampInf, 0.05}, {kRampNaN, 1},
    };
    for (const auto &[stored, effective] : rows)
        EXPECT_EQ(effectiveSpeed(stored), effective) << stored;
}

TEST(SpeedRamp, SpeedEasesInLogarithmicSpace) {
    // With hill at base 4, the start speed 1 holds before 0. Over 0 to 1 the speed eases up to 4,
    // passing 2 = sqrt(1 * 4) at 0.5. It stays at 4 from 1 to 3, eases back down through 2 at 3.5,
    // and the end speed 1 holds past 4.
    const std::pair<double, double> rows[] = {{-1, 1}, {0, 1},   {0.5, 2}, {1, 4}, {2, 4},
                                              {3, 4},  {3.5, 2}, {4, 1},   {9, 1}};
    for (const auto &[t, speed] : rows)
        EXPECT_NEAR(hill.speed(t, 4), speed, 1e-12) << t;
    // Halfway through a section is the geometric mean of its end speeds.
    EXPECT_NEAR((SpeedRamp{0, 2, 5, 6, 0.5, 8}.speed(1, 2)), 1, 1e-12);
    // Over 5 to 6 the speed eases from base 2 to 8, so the midpoint 5.5 gives sqrt(2 * 8) = 4.
    EXPECT_NEAR((SpeedRamp{0, 2, 5, 6, 0.5, 8}.speed(5.5, 2)), 4, 1e-12);
}

TEST(SpeedRamp, ZeroLengthSectionsAreSteps) {
    // Both sections have zero length, so the speed is 0.5 before 1, the base 3 from 1 through 3
    // inclusive, and 2 after 3.
    const SpeedRamp steps{1, 1, 3, 3, 0.5, 2};
    const std::pair<double, double> rows[] = {{0.5, 0.5}, {1, 3}, {2, 3}, {3, 3}, {3.5, 2}};
    for (const auto &[t, speed] : rows)
        EXPECT_EQ(steps.speed(t, 3), speed) << t;
    // Zero-length sections must not make the integral infinite or NaN.
    EXPECT_TRUE(std::isfinite(steps.timelineDuration(0, 4, 3)));
}

TEST(SpeedRamp, TimelineDurationIntegratesTheInverseSpeed) {
    // The flat middle, 1 to 3 at speed 4, takes exactly 0.5; each eased section takes about 0.56,
    // which makes about 1.62 in all.
    EXPECT_NEAR(hill.timelineDuration(0, 4, 4), 1.62, 0.001);
    EXPECT_NEAR(hill.timelineDuration(0, 1, 4), 0.56, 0.001);
    EXPECT_EQ(hill.timelineDuration(1, 3, 4), 0.5);
    EXPECT_NEAR(hill.timelineDuration(3, 4, 4), 0.56, 0.001);
    EXPECT_EQ(hill.timelineDuration(4, 0, 4), -hill.timelineDuration(0, 4, 4));
    EXPECT_EQ(hill.timelineDuration(2.5, 2.5, 4), 0);
    // Outside the ramp the start and end speeds, both 1, apply, so each extra two source seconds
    // takes two timeline seconds.
    EXPECT_NEAR(hill.timelineDuration(-2, 6, 4), 2 + 1.62 + 2, 0.001);
}

// Values worked out independently with the same fixed 24-interval rule; an adaptive or finer
// rule differs from them in the seventh digit.
TEST(SpeedRamp, TimelineDurationIsTheFixedRuleBitForBit) {
    // Each row holds a ramp, a source span from a to b, a base speed and the expected timeline
    // duration, checked to 1e-13.
    const struct {
        SpeedRamp ramp;
        double a, b, base, expected;
    } rows[] = {
        {hill, 0, 4, 4, 1.6201882058018644},
        {{2, 2.5, 5, 7, 0.5, 3}, 1, 6, 1.5, 4.875832559569938},
        // Out of order: the cuts are taken in field order, not sorted.
        {{3, 1, 2, 4, 2, 0.5}, 0, 5, 1, 6.43238020759365},
    };
    for (const auto &r : rows)
        EXPECT_NEAR(r.ramp.timelineDuration(r.a, r.b, r.base), r.expected, 1e-13);
}

TEST(SpeedRamp, SourceTimeInvertsTimelineDuration) {
    // Integrating from 0 to x and then inverting must land back on x; the 4.0001 bound keeps x = 4
    // in the loop.
    for (double x = 0; x <= 4.0001; x += 0.125)
        EXPECT_NEAR(hill.sourceTime(0, hill.timelineDuration(0, x, 4), 4), x, 1e-4) << x;
    // A negative advance from 4 walks backwards through the ramp to x.
    for (double x = 0.3; x <= 4; x += 0.7)
        EXPECT_NEAR(hill.sourceTime(4, -hill.timelineDuration(x, 4, 4), 4), x, 1e-4) << x;
    EXPECT_NEAR(hill.sourceTime(4, -hill.timelineDuration(0, 4, 4), 4), 0, 1e-4);
    EXPECT_NEAR(hill.sourceTime(0.5, hill.timelineDuration(0.5, 3.2, 4), 4), 3.2, 1e-4);
}

TEST(SpeedRamp, SourceTimePastTheLastPointRunsAtTheEndSpeed) {
    // One timeline second past the ramp at end speed 1 adds one source second, 4 + 1 = 5. A
    // negative advance from 0 runs at start speed 1 and gives -1.
    EXPECT_NEAR(hill.sourceTime(0, hill.timelineDuration(0, 4, 4) + 1, 4), 5, 1e-4);
    EXPECT_NEAR(hill.sourceTime(0, -1, 4), -1, 1e-12);
    // From 2, the advance first covers the rest of the ramp up to 4, and whatever is left of the
    // 10 seconds runs at end speed 1.
    EXPECT_NEAR(hill.sourceTime(2, 10, 4), 4 + (10 - hill.timelineDuration(2, 4, 4)), 1e-4);
}

TEST(SpeedRamp, TinyAdvancesReturnTheStart) {
    // Advances within 5e-13 of zero return the start exactly, not a value a few bits away from it.
    for (double d : {0.0, 5e-13, -5e-13})
        EXPECT_EQ(hill.sourceTime(2.5, d, 4), 2.5) << d;
}

TEST(SpeedRamp, ConstantRampMatchesPlainSpeed) {
    // The start, end and base speeds are all 2, so duration is span / 2 and sourceTime maps
    // linearly, even for spans that reach outside the cut points.
    const SpeedRamp flat{1, 2, 3, 4, 2, 2};
    const std::pair<double, double> spans[] = {{0, 5}, {0.5, 3.5}, {1.2, 1.7}, {-3, 9}};
    for (const auto &[a, b] : spans) {
        EXPECT_NEAR(flat.timelineDuration(a, b, 2), (b - a) / 2, 1e-12) << a << "..." << b;
        EXPECT_NEAR(flat.sourceTime(a, (b - a) / 2, 2), b, 1e-9) << a << "..." << b;
    }
}

TEST(SpeedRamp, FromFractionsPlacesPointsInTheSourceSpan) {
    struct Row {
        const char *what;
        double from, to, inStart, inEnd, outStart, outEnd;
        std::optional<SpeedRamp> expected;
    };
    const Row rows[] = {
        {"both sections too short", 10, 14, 0, 0.001, 0.9995, 1, std::nullopt},
        // 1 - 0.999 comes out a hair above 0.001 in doubles, so that section counts.
        {"section a hair over 0.001", 10, 14, 0, 0.001, 0.999, 1,
         SpeedRamp{10, 10, 10 + 0.999 * 4, 14, 2, 3}},
        {"both sections", 10, 14, 0, 0.25, 0.75, 1, SpeedRamp{10, 11, 13, 14, 0.5, 3}},
        {"overlapping sections", 0, 10, 0, 0.6, 0.4, 1, SpeedRamp{0, 6, 6, 10, 0.5, 3}},
        {"out-section inside the in-section", 0, 10, 0, 0.6, 0.2, 0.5,
         SpeedRamp{0, 6, 6, 6, 0.5, 3}},
        {"in-section alone", 10, 14, 0, 0.5, 0, 0, SpeedRamp{10, 12, 14, 14, 0.5, 2}},
        {"out-section alone", 10, 14, 0, 0, 0.5, 1, SpeedRamp{10, 10, 12, 14, 2, 3}},
        {"fractions clamped", 10, 20, -0.2, 0.3, 0.5, 1.3, SpeedRamp{10, 13, 15, 20, 0.5, 3}},
        {"in-section from a fraction that is not a number", 10, 20, kRampNaN, 0.3, 0.5, 1,
         SpeedRamp{10, 10, 15, 20, 2, 3}},
        {"empty span", 10, 10, 0, 0.25, 0.75, 1, std::nullopt},
        {"reversed span", 14, 10, 0, 0.25, 0.75, 1, std::nullopt},
    };
    // Arguments are the source span, the four fractions, start speed 0.5, end speed 3 and base 2.
    // In "both sections", span 10 to 14 turns fractions 0 to 0.25 into 10 to 11 and 0.75 to 1 into
    // 13 to 14. A section of 0.001 or less is dropped: its points collapse and its speed becomes
    // the base 2. An overlapping out-section starts where the in-section ends, at 6. Fractions are
    // clamped to 0 to 1, and a NaN fraction drops its section. An empty or reversed span, or two
    // dropped sections, gives nothing.
    for (const Row &r : rows)
        EXPECT_EQ(SpeedRamp::fromFractions(r.from, r.to, r.inStart, r.inEnd, r.outStart, r.outEnd,
                                           0.5, 3, 2),
                  r.expected)
            << r.what;
}

TEST(SpeedRamp, ShiftAndMirror) {
    const SpeedRamp ramp{1, 2.5, 6, 7.25, 0.5, 3};
    // Shifting by -1 subtracts 1 from each of the four points and leaves the speeds alone.
    EXPECT_EQ(ramp.shifted(-1), (SpeedRamp{0, 1.5, 5, 6.25, 0.5, 3}));
    const SpeedRamp mirrored = ramp.mirrored(10);
    // Mirroring at 10 maps each point p to 10 - p and swaps the sections and speeds: outTo 7.25
    // becomes inFrom 2.75, inFrom 1 becomes outTo 9, and 0.5 and 3 trade places.
    EXPECT_EQ(mirrored, (SpeedRamp{2.75, 4, 7.5, 9, 3, 0.5}));
    const SpeedRamp back = mirrored.mirrored(10);
    // Mirroring twice is compared to 1e-12 because 10 - (10 - p) can round.
    for (double SpeedRamp::*field :
         {&SpeedRamp::inFrom, &SpeedRamp::inTo, &SpeedRamp::outFrom, &SpeedRamp::outTo,
          &SpeedRamp::startSpeed, &SpeedRamp::endSpeed})
        EXPECT_NEAR(back.*field, ramp.*field, 1e-12);
    // Played backwards, the source from 10 - b to 10 - a takes as long as a to b forwards.
    EXPECT_NEAR(mirrored.timelineDuration(10 - 7, 10 - 2, 1.5), ramp.timelineDuration(2, 7, 1.5),
                1e-9);
}

TEST(SpeedRamp, SpeedRangeSpansStartBaseAndEnd) {
    // The range is the minimum and maximum of the start, end and base speeds. In the last row base
    // 0 is clamped to 0.05, giving 0.05 to 1.
    EXPECT_EQ((SpeedRamp{0, 1, 2, 3, 0.5, 3}.speedRange(2)), std::make_pair(0.5, 3.0));
    EXPECT_EQ((SpeedRamp{0, 1, 2, 3, 0.5, 3}.speedRange(8)), std::make_pair(0.5, 8.0));
    EXPECT_EQ((SpeedRamp{0, 1, 2, 3, 1, 1}.speedRange(0)), std::make_pair(0.05, 1.0));
}

TEST(SpeedRamp, JsonHasSixRequiredNumbers) {
    const SpeedRamp ramp{1, 2.5, 6, 7.25, 0.5, 3};
    const QJsonObject o = ramp.toJson();
    EXPECT_EQ(o, parse(R"({"inFrom": 1, "inTo": 2.5, "outFrom": 6, "outTo": 7.25,
                           "startSpeed": 0.5, "endSpeed": 3})"));
    EXPECT_EQ(decodeRecord<SpeedRamp>(o), ramp);
    // Every key is required and must be a number: dropping any key, or replacing its value with a
    // string, makes decoding fail. An unknown key such as base is ignored.
    for (const QString &key : o.keys()) {
        QJsonObject missing = o;
        missing.remove(key);
        EXPECT_FALSE(decodeRecord<SpeedRamp>(missing)) << key.toStdString();
        QJsonObject wrong = o;
        wrong.insert(key, u"1"_s);
        EXPECT_FALSE(decodeRecord<SpeedRamp>(wrong)) << key.toStdString();
    }
    QJsonObject extra = o;
    extra.insert("base"_L1, 4);
    EXPECT_EQ(decodeRecord<SpeedRamp>(extra), ramp);
}

TEST(ClipTiming, PlainSpeedMapsLinearly) {
    // With start 10, sourceStart 3 and speed 2, timeline 11 maps to 3 + 1 * 2 = 5, and the 4
    // timeline seconds cover 8 source seconds. The head handle is 3 source seconds before
    // sourceStart at speed 2, which is 1.5.
    Clip c = videoClip(10, 4, 2);
    c.sourceStart = 3;
    EXPECT_FALSE(c.hasSpeedRamp());
    EXPECT_EQ(c.sourceTime(11), 5);
    EXPECT_EQ(c.sourceLength(), 8);
    EXPECT_EQ(c.timelineDuration(3, 11), 4);
    EXPECT_EQ(c.timelineDuration(11, 3), -4);
    EXPECT_EQ(c.speedAtSource(7), 2);
    EXPECT_EQ(c.speedRange(), std::make_pair(2.0, 2.0));
    EXPECT_EQ(c.headHandle(), 1.5);
    EXPECT_EQ(SourceClock(c).sourceTime(11), 5);
}

TEST(ClipTiming, RampedClipFollowsTheRamp) {
    // The duration is chosen so that the clip plays exactly source 0 to 4 of the ramp.
    Clip c = videoClip(10, hill.timelineDuration(0, 4, 4), 4);
    c.ramp = hill;
    EXPECT_TRUE(c.hasSpeedRamp());
    EXPECT_NEAR(c.sourceLength(), 4, 1e-4);
    EXPECT_NEAR(c.sourceTime(10 + hill.timelineDuration(0, 2.2, 4)), 2.2, 1e-4);
    EXPECT_EQ(c.timelineDuration(0, 4), hill.timelineDuration(0, 4, 4));
    EXPECT_EQ(c.speedAtSource(0.5), hill.speed(0.5, 4));
    EXPECT_EQ(c.speedRange(), std::make_pair(1.0, 4.0));
    EXPECT_EQ(c.headHandle(), 0);
    c.sourceStart = 1;
    // With a ramp, the head handle is the timeline time the ramp needs to get from source 0 to
    // sourceStart.
    EXPECT_EQ(c.headHandle(), hill.timelineDuration(0, 1, 4));
    // The list includes 9.0, before the clip starts, so SourceClock must agree with the clip
    // outside the clip as well.
    for (double t : {9.0, 10.0, 10.3, 11.0, 12.5})
        EXPECT_EQ(SourceClock(c).sourceTime(t), c.sourceTime(t)) << t;
}

TEST(ClipTiming, CutHalvesOfARampedClipAgree) {
    Clip whole = videoClip(10, hill.timelineDuration(0, 4, 4), 4);
    whole.ramp = hill;
    for (double cut : {10.1, 10.56, 10.8, 11.2, 11.5}) {
        Clip left = whole;
        left.duration = cut - whole.start;
        Clip right = whole;
        right.start = cut;
        right.duration = whole.end() - cut;
        // The right half starts where the whole clip was at the cut and keeps the ramp's absolute
        // source points, so the two halves must meet with no jump in source time or speed.
        right.sourceStart = whole.sourceTime(cut);

        EXPECT_NEAR(left.sourceLength() + right.sourceLength(), whole.sourceLength(), 0.001) << cut;
        EXPECT_NEAR(left.sourceTime(left.end()), right.sourceStart, 1e-4) << cut;
        EXPECT_EQ(left.speedAtSource(right.sourceStart), right.speedAtSource(right.sourceStart));
        EXPECT_NEAR(right.sourceTime(whole.end()), whole.sourceTime(whole.end()), 1e-4) << cut;
    }
}

TEST(ClipTiming, StillClipsIgnoreAStoredRamp) {
    struct Row {
        const char *what;
        ClipKind kind;
        bool frozen;
    };
    const Row rows[] = {{"image", ClipKind::image, false},
                        {"solid", ClipKind::solid, false},
                        {"text", ClipKind::text, false},
                        {"freeze frame", ClipKind::video, true}};
    for (const Row &r : rows) {
        // Still kinds, and video with freeze set, use plain speed even with a ramp stored, and
        // their head handle is infinite.
        Clip c(QUuid::createUuid(), r.kind, 10, 4);
        c.speed = 2;
        c.sourceStart = 3;
        c.ramp = hill;
        if (r.frozen)
            c.freeze = true;
        EXPECT_FALSE(c.hasSpeedRamp()) << r.what;
        EXPECT_EQ(c.sourceTime(11), 5) << r.what;
        EXPECT_EQ(c.sourceLength(), 8) << r.what;
        EXPECT_EQ(c.timelineDuration(3, 11), 4) << r.what;
        EXPECT_EQ(c.speedAtSource(0.5), 2) << r.what;
        EXPECT_EQ(c.speedRange(), std::make_pair(2.0, 2.0)) << r.what;
        EXPECT_EQ(c.headHandle(), kRampInf) << r.what;
    }

    Clip frozen = videoClip(10, 4, 2);
    frozen.sourceStart = 3;
    frozen.freeze = true;
    frozen.ramp = hill;
    // A frozen clip's clock has speed 0 and no ramp, so every timeline time maps to sourceStart 3.
    const SourceClock clock(frozen);
    EXPECT_EQ(clock.speed, 0);
    EXPECT_FALSE(clock.ramp);
    for (double t : {0.0, 10.0, 12.0, 100.0})
        EXPECT_EQ(clock.sourceTime(t), 3) << t;
}

TEST(ClipTiming, RetimeKeepsTheSourceSpanAtWholeFrames) {
    const double fps = 30;
    const auto toFrame = [fps](double x) { return std::round(x * fps) / fps; };
    struct Row {
        ClipKind kind;
        double newSpeed;
        double duration;
    };
    // Each row gives the new speed and the expected duration for a clip of 2 seconds at speed 1.
    // Video at speed 2 keeps its 2 source seconds in 1 second, and speed 0.5 needs 4 seconds. At
    // speed 100, 0.02 seconds rounds to one 1/30 frame, and audio at speed 3 takes 2/3, which is
    // 20 frames. Images keep their 2 seconds.
    const Row rows[] = {{ClipKind::video, 2, 1.0},   {ClipKind::video, 100, 1 / fps},
                        {ClipKind::video, 0.5, 4.0}, {ClipKind::audio, 3, 0.6666666666666666},
                        {ClipKind::image, 2, 2.0},   {ClipKind::image, 100, 2.0}};
    for (const Row &r : rows) {
        Clip c(QUuid::createUuid(), r.kind, 5, 2);
        c.fadeIn = 1.5;
        // retime is given the frame length, a rounding function and a callback that changes the
        // speed. The fade-in of 1.5 must end up no longer than the new duration, e.g. 1 at speed
        // 2.
        c.retime(1 / fps, toFrame, [&](Clip &clip) { clip.speed = r.newSpeed; });
        EXPECT_EQ(c.speed, r.newSpeed);
        EXPECT_DOUBLE_EQ(c.duration, r.duration)
            << rawValue(r.kind).toStdString() << " " << r.newSpeed;
        EXPECT_LE(c.fadeIn, c.duration);
    }

    Clip ramped = videoClip(0, 2, 1);
    ramped.retime(1 / fps, toFrame, [](Clip &clip) {
        clip.speed = 4;
        clip.ramp = SpeedRamp{0, 0.5, 1.5, 2, 1, 1};
    });
    // For a ramped clip the new duration is the ramp's time over source 0 to 2 at base 4, rounded
    // to a frame.
    EXPECT_DOUBLE_EQ(ramped.duration,
                     toFrame(SpeedRamp{0, 0.5, 1.5, 2, 1, 1}.timelineDuration(0, 2, 4)));
}

TEST(ClipTiming, UnplayableSpeedsStillMapToFiniteTimes) {
    for (double speed : {0.0, -1.0, kRampNaN, kRampInf, -kRampInf, 1e-300}) {
        Clip c = videoClip(10, 4, speed);
        c.sourceStart = 2;
        const double t = c.sourceTime(12);
        EXPECT_TRUE(std::isfinite(t)) << speed;
        EXPECT_GE(t, 2) << speed;
        EXPECT_TRUE(std::isfinite(c.sourceLength()) && c.sourceLength() > 0) << speed;
        EXPECT_TRUE(std::isfinite(c.timelineDuration(2, 5))) << speed;
        EXPECT_TRUE(std::isfinite(c.headHandle())) << speed;
        EXPECT_TRUE(std::isfinite(c.speedAtSource(3))) << speed;
        EXPECT_TRUE(std::isfinite(c.speedRange().first) && std::isfinite(c.speedRange().second));
        EXPECT_EQ(SourceClock(c).sourceTime(12), t) << speed;

        Clip ramped = c;
        ramped.ramp = SpeedRamp{2, 3, 4, 5, speed, speed};
        EXPECT_TRUE(std::isfinite(ramped.sourceTime(12))) << speed;
        EXPECT_TRUE(std::isfinite(ramped.sourceLength())) << speed;
        EXPECT_TRUE(std::isfinite(ramped.timelineDuration(0, 6))) << speed;
        EXPECT_TRUE(std::isfinite(SourceClock(ramped).sourceTime(12))) << speed;

        Clip retimed = c;
        retimed.retime(
            1.0 / 30, [](double x) { return x; }, [](Clip &) {});
        EXPECT_TRUE(std::isfinite(retimed.duration)) << speed;

        // The stored speed is not rewritten.
        EXPECT_TRUE(c.speed == speed || (std::isnan(c.speed) && std::isnan(speed)));
    }
    Clip zero = videoClip(10, 4, 0);
    // Speed 0 plays at 0.05, so 2 seconds in covers 2 * 0.05 of the source. An infinite speed
    // plays at 100, so 4 seconds cover 400.
    EXPECT_EQ(zero.sourceTime(12), 2 * 0.05);
    Clip fast = videoClip(10, 4, kRampInf);
    EXPECT_EQ(fast.sourceLength(), 400);
}
