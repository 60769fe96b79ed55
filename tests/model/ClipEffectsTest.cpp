/*
 * Checks the effect records attached to clips and the colour grade, covering raw names and titles,
 * derived values such as transition progress, shadow strength, levels gamma and stem gains, and
 * JSON coding. Each test walks a table of cases, and every record is expected to survive `toJson`
 * followed by `decodeRecord<T>` unchanged. `decodeRecord` gives an empty optional when it rejects
 * an object. The effect records reject any missing key or wrong type. `ColorGrade` reads missing
 * or null keys as neutral, but still rejects wrong types.
 */
#include "model/ClipEffects.h"
#include "model/ColorGrade.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Parses fixture text and raises a non-fatal failure if the text is not valid JSON. A typo in a
// fixture then shows up as a parse error, instead of as a rejected decode that would let an
// `EXPECT_FALSE` pass for the wrong reason.
QJsonObject parseChecked(const char *text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return o;
}

} // namespace

// Each row fixes one kind's position in `allTransitionKinds`, its stored raw string and its
// display title. The raw lookup is the exact inverse of `rawValue`. It is case-sensitive, so the
// title "Dissolve" is not accepted as a raw value.
TEST(ClipEffects, TransitionKindsHaveRawValuesAndTitles) {
    const struct {
        TransitionKind kind;
        const char *raw;
        const char *title;
    } rows[] = {{TransitionKind::dissolve, "dissolve", "Dissolve"},
                {TransitionKind::dipToBlack, "dipToBlack", "Dip to Black"},
                {TransitionKind::wipe, "wipe", "Wipe"}};
    // Asserted, not expected, so that the index loop below never reads past the end of
    // `allTransitionKinds` when the counts differ.
    ASSERT_EQ(allTransitionKinds.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allTransitionKinds[i], rows[i].kind);
        EXPECT_EQ(rawValue(rows[i].kind), QString::fromLatin1(rows[i].raw));
        EXPECT_EQ(title(rows[i].kind), QString::fromLatin1(rows[i].title));
        EXPECT_EQ(transitionKindFromRaw(QString::fromLatin1(rows[i].raw)), rows[i].kind);
    }
    EXPECT_FALSE(transitionKindFromRaw(u"crossfade"_s));
    EXPECT_FALSE(transitionKindFromRaw(u"Dissolve"_s));
}

// A default transition is a 0.5 s dissolve. A missing duration, an unknown kind or a duration
// given as a string each make the whole record fail to decode.
TEST(ClipEffects, TransitionDecodesStrictly) {
    EXPECT_EQ(Transition(), (Transition{TransitionKind::dissolve, 0.5}));
    const Transition wipe{TransitionKind::wipe, 1.25};
    EXPECT_EQ(decodeRecord<Transition>(wipe.toJson()), wipe);
    EXPECT_EQ(wipe.toJson().value("kind"_L1).toString(), u"wipe"_s);
    EXPECT_FALSE(decodeRecord<Transition>(parseChecked(R"({"kind": "dissolve"})")));
    EXPECT_FALSE(decodeRecord<Transition>(parseChecked(R"({"kind": "crossfade", "duration": 1})")));
    EXPECT_FALSE(decodeRecord<Transition>(parseChecked(R"({"kind": "wipe", "duration": "1"})")));
}

// A zero-length edge at 2 is 0 up to and including 2 and already 1 a millionth later. The 3..2 row
// reaches 0.5 half a millionth past its start, so an edge ending before its start also steps
// within that millionth.
TEST(ClipEffects, TransitionEdgeProgressRunsFromStartToEnd) {
    const struct {
        double start, end, t, expected;
    } rows[] =
        {
            {2, 2, 1.5, 0},         {2, 2, 2, 0}, {2, 2, 2.000001, 1}, {2, 2, 5, 1},
            {2, 3, 2.5, 0.5},       {2, 3, 1, 0}, {2, 3, 4, 1},        {2, 3, 3, 1},
            {3, 2, 3.0000005, 0.5}, // an edge ending before its start also jumps within a millionth
        };
    for (const auto &r : rows) {
        const TransitionEdge edge{r.start, r.end, TransitionKind::dissolve};
        EXPECT_NEAR(edge.progress(r.t), r.expected, 1e-9)
            << r.start << "..." << r.end << " at " << r.t;
    }
}

// The asset id is written as an upper-case UUID without braces. A string that is not a UUID, or a
// missing `sourceStart`, rejects the record.
TEST(ClipEffects, ReverseSourceRoundTrips) {
    const ReverseSource source{QUuid::createUuid(), 12.5};
    const QJsonObject o = source.toJson();
    EXPECT_EQ(o.value("assetID"_L1).toString(),
              source.assetID.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(decodeRecord<ReverseSource>(o), source);
    EXPECT_FALSE(
        decodeRecord<ReverseSource>(parseChecked(R"({"assetID": "nope", "sourceStart": 1})")));
    EXPECT_FALSE(decodeRecord<ReverseSource>(
        parseChecked(R"({"assetID": "6F9619FF-8B86-D011-B42D-00CF4FC964FF"})")));
}

// Strength maps to opacity, blur and distance. Unset, zero, negative and NaN strengths give no
// shadow at all. Opacity doubles from 50 to 100 (0.4 to 0.8), while blur and distance at 50 are
// more than half their values at 100. Anything above 100 gives the same shadow as 100.
TEST(ClipEffects, MaskDropShadowGrowsWithStrength) {
    const struct {
        std::optional<double> shadow;
        std::optional<std::array<double, 3>> expected; // opacity, blur, distance
    } rows[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-5, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {50, std::array{0.4, 36.0, 11.0}},
        {100, std::array{0.8, 60.0, 18.0}},
        {250, std::array{0.8, 60.0, 18.0}},
    };
    for (const auto &r : rows) {
        ClipMask mask;
        mask.shadow = r.shadow;
        const auto shadow = mask.dropShadow();
        // Asserted so that the `*r.expected` dereferences below only run when both sides hold a
        // value. The -1 label marks the unset row in failure output.
        ASSERT_EQ(shadow.has_value(), r.expected.has_value()) << r.shadow.value_or(-1);
        if (!shadow)
            continue;
        EXPECT_TRUE(shadow->on);
        EXPECT_EQ(shadow->color, RGBA::black());
        EXPECT_DOUBLE_EQ(shadow->opacity, (*r.expected)[0]);
        EXPECT_DOUBLE_EQ(shadow->blur, (*r.expected)[1]);
        EXPECT_DOUBLE_EQ(shadow->distance, (*r.expected)[2]);
    }
}

// A fresh mask equals the listed aggregate with no shadow. Its JSON holds exactly 9 keys because
// an unset shadow is left out. A missing `corners` key rejects the record, while an explicit null
// shadow reads back as unset.
TEST(ClipEffects, MaskCodingLeavesOutAnUnsetShadow) {
    const ClipMask fresh;
    EXPECT_EQ(fresh, (ClipMask{true, 0.5, 0.5, 0.6, 0.6, 0, 0, 0, false, std::nullopt}));
    const QJsonObject o = fresh.toJson();
    EXPECT_FALSE(o.contains("shadow"_L1));
    EXPECT_EQ(o.size(), 9);
    EXPECT_EQ(decodeRecord<ClipMask>(o), fresh);

    // Every field is changed from its default, including a set shadow of 35, so the round trip
    // covers each key.
    ClipMask shaded{false, 0.1, 0.9, 0.3, 0.2, -15, 8, 40, true, 35};
    EXPECT_EQ(decodeRecord<ClipMask>(shaded.toJson()), shaded);

    QJsonObject noCorners = o;
    noCorners.remove("corners"_L1);
    EXPECT_FALSE(decodeRecord<ClipMask>(noCorners));
    QJsonObject nullShadow = o;
    nullShadow.insert("shadow"_L1, QJsonValue::Null);
    EXPECT_EQ(decodeRecord<ClipMask>(nullShadow), fresh);
}

// Master has no centre hue. The six colour ranges sit 60 degrees apart, starting with reds at 0.
// `rangeFromRaw` has no entry for names outside the table.
TEST(ClipEffects, HueRangesHaveTitlesAndCentres) {
    const struct {
        HueSaturation::Range range;
        const char *raw;
        const char *title;
        std::optional<double> centre;
    } rows[] = {
        {HueSaturation::Range::master, "master", "Master", std::nullopt},
        {HueSaturation::Range::reds, "reds", "Reds", 0},
        {HueSaturation::Range::yellows, "yellows", "Yellows", 60},
        {HueSaturation::Range::greens, "greens", "Greens", 120},
        {HueSaturation::Range::cyans, "cyans", "Cyans", 180},
        {HueSaturation::Range::blues, "blues", "Blues", 240},
        {HueSaturation::Range::magentas, "magentas", "Magentas", 300},
    };
    ASSERT_EQ(HueSaturation::allRanges.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto &r = rows[i];
        EXPECT_EQ(HueSaturation::allRanges[i], r.range);
        EXPECT_EQ(HueSaturation::rawValue(r.range), QString::fromLatin1(r.raw));
        EXPECT_EQ(HueSaturation::rangeFromRaw(QString::fromLatin1(r.raw)), r.range);
        EXPECT_EQ(HueSaturation::title(r.range), QString::fromLatin1(r.title));
        EXPECT_EQ(HueSaturation::centerHue(r.range), r.centre);
    }
    EXPECT_FALSE(HueSaturation::rangeFromRaw(u"oranges"_s));
}

// `isNeutral` skips shift entries whose three values are all zero. `shift()` returns a zero shift
// for a range with no entry. The `on` switch is not consulted, so a disabled adjustment with a
// real shift still reports non-neutral.
TEST(ClipEffects, HueSaturationNeutralityIgnoresZeroShifts) {
    HueSaturation h;
    EXPECT_TRUE(h.on);
    EXPECT_TRUE(h.isNeutral());
    h.shifts.insert(HueSaturation::Range::reds, {0, 0, 0});
    EXPECT_TRUE(h.isNeutral());
    EXPECT_TRUE(h.shift(HueSaturation::Range::blues).isZero());
    h.shifts.insert(HueSaturation::Range::greens, {0, 0, -1});
    EXPECT_FALSE(h.isNeutral());
    h.on = false;
    EXPECT_FALSE(h.isNeutral()); // the switch is the caller's to test
    EXPECT_EQ(h.shift(HueSaturation::Range::greens).lightness, -1);
}

// Shifts are coded as an object keyed by range raw name, and an empty map is still written as an
// empty object. The `Shift` aggregate is ordered hue, saturation, lightness: JSON hue 12,
// saturation -20 becomes {12, -20, 0}.
TEST(ClipEffects, HueSaturationCodesShiftsByRangeName) {
    const QJsonObject empty = HueSaturation().toJson();
    EXPECT_TRUE(empty.value("shifts"_L1).isObject());
    EXPECT_TRUE(empty.value("shifts"_L1).toObject().isEmpty());
    EXPECT_EQ(decodeRecord<HueSaturation>(empty), HueSaturation());

    const auto read = decodeRecord<HueSaturation>(parseChecked(
        R"({"on": false, "shifts": {"reds": {"hue": 12, "lightness": 0, "saturation": -20},
                                    "master": {"hue": 0, "lightness": 5, "saturation": 0}}})"));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->on);
    EXPECT_EQ(read->shift(HueSaturation::Range::reds), (HueSaturation::Shift{12, -20, 0}));
    EXPECT_EQ(read->shift(HueSaturation::Range::master), (HueSaturation::Shift{0, 0, 5}));
    EXPECT_EQ(read->shifts.size(), 2);
    EXPECT_EQ(decodeRecord<HueSaturation>(read->toJson()), read);

    // Each row breaks one rule: an unknown range, a shift missing lightness, a shift that is not
    // an object, shifts as an array, no shifts key, or no `on` key.
    const char *bad[] = {
        R"({"on": true, "shifts": {"oranges": {"hue": 1, "saturation": 0, "lightness": 0}}})",
        R"({"on": true, "shifts": {"reds": {"hue": 1, "saturation": 0}}})",
        R"({"on": true, "shifts": {"reds": 3}})",
        R"({"on": true, "shifts": []})",
        R"({"on": true})",
        R"({"shifts": {}})",
    };
    for (const char *text : bad)
        EXPECT_FALSE(decodeRecord<HueSaturation>(parseChecked(text))) << text;
}

TEST(ClipEffects, LevelsGammaAndNeutrality) {
    const struct {
        double black, white;
        std::optional<double> midtones;
        double gamma;
        bool neutral;
    } rows[] = {
        {0, 255, std::nullopt, 1, true},  {0, 255, 1.004, 1.004, true},
        {0, 255, 0.996, 0.996, true},     {0, 255, 1.006, 1.006, false},
        {0, 255, 0.001, 0.01, false},     {0, 255, 50, 9.99, false},
        {-3, 260, std::nullopt, 1, true}, {1, 255, std::nullopt, 1, false},
        {0, 254, std::nullopt, 1, false},
    };
    for (const auto &r : rows) {
        const LevelsAdjust levels{true, r.black, r.white, r.midtones};
        EXPECT_DOUBLE_EQ(levels.gamma(), r.gamma) << r.midtones.value_or(1);
        EXPECT_EQ(levels.isNeutral(), r.neutral) << r.black << " " << r.white;
    }
    // The rows fit level = black + (white − black)·0.5^gamma. The default gives 0 + 255·0.5 =
    // 127.5, and 100..200 at gamma 2 gives 100 + 100·0.25 = 125.
    EXPECT_DOUBLE_EQ(LevelsAdjust().midtoneLevel(), 127.5);
    EXPECT_DOUBLE_EQ((LevelsAdjust{true, 100, 200, 2}.midtoneLevel()), 125);
}

// The handle is kept inside black..white: 2..253 on the full range and 101..103 on a 4-wide one.
// Levels at or just above the neutral 127.5 give no gamma. Out-of-range levels are pulled to the
// handle ends first, so 255 and 300 both solve for 253, and 0 solves for 2, capped at 9.99.
TEST(ClipEffects, LevelsMidtoneHandleInvertsTheLevel) {
    const LevelsAdjust full;
    EXPECT_EQ(full.midtoneHandleRange(), std::make_pair(2.0, 253.0));
    const LevelsAdjust narrow{true, 100, 104, std::nullopt};
    EXPECT_EQ(narrow.midtoneHandleRange(), std::make_pair(101.0, 103.0));

    const struct {
        double level;
        std::optional<double> expected;
    } rows[] = {
        {127.5, std::nullopt},          {128, std::nullopt},
        {200, -std::log2(200.0 / 255)}, {255, -std::log2(253.0 / 255)},
        {300, -std::log2(253.0 / 255)}, {0, std::min(-std::log2(2.0 / 255), 9.99)},
    };
    for (const auto &r : rows) {
        const auto g = full.gammaForMidtoneLevel(r.level);
        ASSERT_EQ(g.has_value(), r.expected.has_value()) << r.level;
        if (g) {
            EXPECT_DOUBLE_EQ(*g, *r.expected) << r.level;
        }
    }
    // Solving 200 = 255·0.5^g gives g = −log2(200/255), which is about 0.35.
    EXPECT_NEAR(*full.gammaForMidtoneLevel(200), 0.35, 0.001);

    // Dragging the handle back to where a gamma puts it gives that gamma again.
    const LevelsAdjust graded{true, 10, 240, 0.6};
    EXPECT_NEAR(*graded.gammaForMidtoneLevel(graded.midtoneLevel()), 0.6, 1e-12);
}

// With black above white there is no handle range, and any requested level returns the stored
// midtones unchanged.
TEST(ClipEffects, LevelsWithBlackAboveWhiteHaveNoHandleRange) {
    const LevelsAdjust crossed{true, 200, 100, 1.7};
    EXPECT_FALSE(crossed.midtoneHandleRange());
    EXPECT_EQ(crossed.gammaForMidtoneLevel(150), 1.7);
    EXPECT_EQ(crossed.gammaForMidtoneLevel(20), 1.7);
}

// Unset midtones are left out of the JSON, and an object with only `on` and `black` is rejected.
TEST(ClipEffects, LevelsCodingLeavesOutUnsetMidtones) {
    const QJsonObject o = LevelsAdjust().toJson();
    EXPECT_FALSE(o.contains("midtones"_L1));
    EXPECT_EQ(decodeRecord<LevelsAdjust>(o), LevelsAdjust());
    const LevelsAdjust set{false, 12, 230, 1.4};
    EXPECT_EQ(decodeRecord<LevelsAdjust>(set.toJson()), set);
    EXPECT_FALSE(decodeRecord<LevelsAdjust>(parseChecked(R"({"on": true, "black": 0})")));
}

// The first gain stays at 1. The second is 1 − amount/100, held to 0..1: 40 gives 0.6, and 150
// gives 0. NaN and negative amounts leave it at 1.
TEST(ClipEffects, VoiceIsolationRestGainFallsWithAmount) {
    const std::pair<double, double> rows[] = {
        {100, 0}, {40, 0.6}, {150, 0},
        {-3, 1},  {0, 1},    {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto &[amount, rest] : rows) {
        const auto gains = VoiceIsolation{true, amount}.stemGains();
        EXPECT_EQ(gains.first, 1);
        EXPECT_DOUBLE_EQ(gains.second, rest) << amount;
    }
    // A default voice isolation is on at amount 100, and a missing amount rejects the record.
    EXPECT_EQ(decodeRecord<VoiceIsolation>(VoiceIsolation().toJson()), (VoiceIsolation{true, 100}));
    EXPECT_FALSE(decodeRecord<VoiceIsolation>(parseChecked(R"({"on": true})")));
}

// The default JSON must match these four keys exactly. `blue` must be a JSON bool, so 0 is
// rejected even though it would convert.
TEST(ClipEffects, ChromaKeyDefaultsAndCoding) {
    const QJsonObject o = ChromaKey().toJson();
    EXPECT_EQ(o, parseChecked(R"({"on": true, "blue": false, "threshold": 40, "feather": 10})"));
    const ChromaKey blue{false, true, 55, 3};
    EXPECT_EQ(decodeRecord<ChromaKey>(blue.toJson()), blue);
    EXPECT_FALSE(decodeRecord<ChromaKey>(parseChecked(R"({"on": true, "blue": 0, "threshold": 40,
                                                   "feather": 10})")));
}

// Reading a grade is lenient about absence: an empty object, explicit nulls and unknown keys all
// leave the defaults, and look intensity defaults to 1.
TEST(ColorGrade, MissingOrNullKeysReadAsNeutral) {
    EXPECT_EQ(decodeRecord<ColorGrade>(QJsonObject()), ColorGrade());
    const auto nulls = decodeRecord<ColorGrade>(parseChecked(
        R"({"look": null, "lookIntensity": null, "exposure": null, "shadows": null,
            "midtonesLevel": null, "off": null})"));
    EXPECT_EQ(nulls, ColorGrade());
    EXPECT_EQ(ColorGrade().lookIntensity, 1);

    const auto partial = decodeRecord<ColorGrade>(
        parseChecked(R"({"exposure": 0.5, "midtones": {"x": 0.1, "y": -0.2}, "unknown": 3})"));
    ASSERT_TRUE(partial);
    ColorGrade expected;
    expected.exposure = 0.5;
    expected.midtones = {0.1, -0.2};
    EXPECT_EQ(*partial, expected);
}

// Every field is written except an unset look, which gives 13 keys. Point fields are written as
// {x, y} objects even when zero.
TEST(ColorGrade, WritesEveryFieldButAnUnsetLook) {
    const QJsonObject neutral = ColorGrade().toJson();
    EXPECT_FALSE(neutral.contains("look"_L1));
    EXPECT_EQ(neutral.size(), 13);
    EXPECT_EQ(neutral.value("highlights"_L1).toObject(), parseChecked(R"({"x": 0, "y": 0})"));

    ColorGrade g;
    g.look = u"/looks/warm.cube"_s;
    g.lookIntensity = 0.7;
    g.exposure = -0.3;
    g.contrast = 0.2;
    g.saturation = 0.1;
    g.temperature = 12;
    g.tint = -4;
    g.shadows = {0.05, 0.1};
    g.midtones = {-0.1, 0};
    g.highlights = {0, 0.3};
    g.shadowsLevel = -0.1;
    g.midtonesLevel = 0.05;
    g.highlightsLevel = 0.2;
    g.off = true;
    const QJsonObject o = g.toJson();
    EXPECT_EQ(o.value("look"_L1).toString(), u"/looks/warm.cube"_s);
    EXPECT_EQ(o.value("shadows"_L1).toObject(), parseChecked(R"({"x": 0.05, "y": 0.1})"));
    EXPECT_EQ(decodeRecord<ColorGrade>(o), g);
}

// Leniency covers only missing keys. A present key of the wrong JSON type, or a point missing y,
// fails the whole grade.
TEST(ColorGrade, WrongTypesFailToRead) {
    const char *bad[] = {
        R"({"exposure": "0.5"})",     R"({"look": 3})", R"({"off": 1})", R"({"shadows": [0, 0]})",
        R"({"shadows": {"x": 0.1}})",
    };
    for (const char *text : bad)
        EXPECT_FALSE(decodeRecord<ColorGrade>(parseChecked(text))) << text;
}

// Look intensity counts toward neutrality only when a look is set, and a set look is a change even
// at full intensity.
TEST(ColorGrade, LookIntensityCountsOnlyWithALook) {
    ColorGrade g;
    g.lookIntensity = 0.4;
    EXPECT_TRUE(g.isNeutral());
    g.look = QStringLiteral("Warm");
    EXPECT_FALSE(g.isNeutral());
    g.lookIntensity = 1;
    EXPECT_FALSE(g.isNeutral()); // a look is a change at any intensity
    EXPECT_TRUE(ColorGrade().isNeutral());
}
