/*
 * Checks how a colour grade is read from and written to JSON, when it counts as neutral, what
 * title its look shows, and that negative zero compares and hashes like zero. A small helper turns
 * JSON text into a decoded grade, so each test can give its input as literal JSON.
 */
#include "model/ColorGrade.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

namespace {

// Parses the text and decodes the object as a grade. A parse error is reported by the expectation,
// not by an empty result: the return value is whatever decoding the parsed object gives.
std::optional<ColorGrade> read(const char *text) {
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return decodeRecord<ColorGrade>(o);
}

} // namespace

TEST(ColorGrade, MissingKeysTakeTheirDefaults) {
    // expected only sets exposure, yet it must equal g, whose lookIntensity is 1. So 1 is the
    // default intensity. Exposure 0.5 alone is enough to make the grade non-neutral.
    const auto g = read(R"({"exposure": 0.5, "lookIntensity": 1})");
    ASSERT_TRUE(g);
    ColorGrade expected;
    expected.exposure = 0.5;
    EXPECT_EQ(*g, expected);
    EXPECT_FALSE(g->isNeutral());

    // An empty object decodes to the default grade, so every key is optional, and the default
    // grade is neutral.
    const auto empty = read("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ColorGrade());
    EXPECT_TRUE(empty->isNeutral());
}

TEST(ColorGrade, WheelNeedsBothCoordinates) {
    // A wheel with only x or only y makes the whole record fail, rather than defaulting the
    // missing coordinate.
    EXPECT_FALSE(read(R"({"shadows": {"x": 0.2}})"));
    EXPECT_FALSE(read(R"({"highlights": {"y": 0.2}})"));
    const auto g = read(R"({"highlights": {"x": 0.2, "y": -0.1}})");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->highlights, (WheelPoint{0.2, -0.1}));
}

TEST(ColorGrade, LooklessGradeRoundTripsWithoutLookKey) {
    ColorGrade g;
    g.lookIntensity = 0.25;
    g.contrast = -20;
    g.midtones = {0.3, 0.4};
    g.highlightsLevel = 40;
    const QJsonObject o = g.toJson();
    EXPECT_FALSE(o.contains("look"_L1));
    // With no look, the grade writes 13 keys and omits look, while still keeping lookIntensity
    // 0.25. Setting a look adds exactly one key, giving 14. Both forms decode back to an equal
    // grade.
    EXPECT_EQ(o.size(), 13);
    EXPECT_EQ(decodeRecord<ColorGrade>(o), g);

    g.look = u"Mono"_s;
    const QJsonObject withLook = g.toJson();
    EXPECT_EQ(withLook.size(), 14);
    EXPECT_EQ(decodeRecord<ColorGrade>(withLook), g);
}

TEST(ColorGrade, NeutralityIgnoresOffAndLooklessIntensity) {
    // Each case edits a default grade. lookIntensity without a look and off on its own leave the
    // grade neutral. Moving any other field off its default makes it non-neutral, even with off
    // set. A set look counts even at zero intensity.
    struct Case {
        const char *what;
        ColorGrade grade;
        bool neutral;
    };
    const auto with = [](auto edit) {
        ColorGrade g;
        edit(g);
        return g;
    };
    const Case cases[] = {
        {"default", ColorGrade(), true},
        {"intensity without look", with([](ColorGrade &g) { g.lookIntensity = 0.3; }), true},
        {"off alone", with([](ColorGrade &g) { g.off = true; }), true},
        {"off with exposure", with([](ColorGrade &g) {
             g.off = true;
             g.exposure = 1;
         }),
         false},
        {"look at zero intensity", with([](ColorGrade &g) {
             g.look = u"Mono"_s;
             g.lookIntensity = 0;
         }),
         false},
        {"look Mono", with([](ColorGrade &g) { g.look = u"Mono"_s; }), false},
        {"negative zero exposure", with([](ColorGrade &g) { g.exposure = -0.0; }), true},
        {"contrast", with([](ColorGrade &g) { g.contrast = 1; }), false},
        {"saturation", with([](ColorGrade &g) { g.saturation = -1; }), false},
        {"temperature", with([](ColorGrade &g) { g.temperature = 1; }), false},
        {"tint", with([](ColorGrade &g) { g.tint = 1; }), false},
        {"shadows wheel", with([](ColorGrade &g) { g.shadows.y = 0.1; }), false},
        {"midtones wheel", with([](ColorGrade &g) { g.midtones.x = 0.1; }), false},
        {"highlights wheel", with([](ColorGrade &g) { g.highlights.x = -0.1; }), false},
        {"shadows level", with([](ColorGrade &g) { g.shadowsLevel = 5; }), false},
        {"midtones level", with([](ColorGrade &g) { g.midtonesLevel = 5; }), false},
        {"highlights level", with([](ColorGrade &g) { g.highlightsLevel = -5; }), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.grade.isNeutral(), c.neutral) << c.what;
}

// Built-in look names come back as given, with their case kept. A path gives its file name with
// only the last extension removed, so Night.rec709.cube becomes Night.rec709. A name that is only
// a dotted part, such as .hidden, stays whole.
TEST(ColorGrade, LookTitleNamesBuiltInLooksAndFiles) {
    struct Case {
        std::optional<QString> look;
        QString title;
    };
    const Case cases[] = {
        {std::nullopt, u"None"_s},
        {u"Teal and orange"_s, u"Teal and orange"_s},
        {u"Faded"_s, u"Faded"_s},
        {u"teal and orange"_s, u"teal and orange"_s},
        {u"/Users/me/LUTs/Dusk.cube"_s, u"Dusk"_s},
        {u"/Users/me/LUTs/Night.rec709.cube"_s, u"Night.rec709"_s},
        {u"relative/Plain"_s, u"Plain"_s},
        {u"/looks/.hidden"_s, u".hidden"_s},
    };
    for (const Case &c : cases) {
        ColorGrade g;
        g.look = c.look;
        EXPECT_EQ(g.lookTitle(), c.title) << c.look.value_or(u"(none)"_s).toStdString();
    }
}

TEST(ColorGrade, NegativeZeroEqualsAndHashesLikeZero) {
    // Negative zero in exposure, in a wheel coordinate and in a level must equal the default
    // grade. It must also give the same qHash, with seed 7, and the same std::hash, so grades stay
    // usable as hash keys.
    ColorGrade zero;
    ColorGrade negative;
    negative.exposure = -0.0;
    negative.shadows = {-0.0, 0};
    negative.highlightsLevel = -0.0;
    EXPECT_EQ(negative, zero);
    EXPECT_EQ(qHash(negative, 7), qHash(zero, 7));
    EXPECT_EQ(std::hash<ColorGrade>()(negative), std::hash<ColorGrade>()(zero));

    ColorGrade other;
    // A real change to exposure must break both equality and the seeded hash. A look set to an
    // empty string still differs from no look.
    other.exposure = 0.5;
    EXPECT_NE(other, zero);
    EXPECT_NE(qHash(other, 7), qHash(zero, 7));
    ColorGrade looked;
    looked.look = u""_s;
    EXPECT_NE(looked, zero); // an empty look is still a look
}
