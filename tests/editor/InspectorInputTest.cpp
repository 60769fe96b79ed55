/*
 * Checks the text helpers behind inspector number rows and the frame-size and project-format
 * fields. They cover parsing typed numbers, arrow-key steps on a decimal grid, value ranges with
 * linear or logarithmic fractions, and signed whole-number labels. They also cover typed and
 * stepped frame sizes and frame-rate labels. Each test is a table of cases run through one loop,
 * with the case printed on failure.
 */
#include "editor/inspector/FrameSizeInput.h"
#include "editor/inspector/ProjectFormat.h"
#include "editor/inspector/RowValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

// Parsing accepts a comma as the decimal separator, the Unicode minus, a leading plus, a leading
// dot, surrounding spaces and trailing units or degree signs. Text without a complete number, with
// two dots or with a trailing minus is refused, as are infinities and NaN. 400 nines overflow a
// double and are refused like inf.
TEST(InspectorRowValue, ParsesTypedText) {
    struct Case {
        QString text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {u"50%"_s, 50},
        {u"1,5"_s, 1.5},
        {u"\u22122"_s, -2},
        {u"12px"_s, 12},
        {u"1e3"_s, 13},
        {u"+7"_s, 7},
        {u" 30° "_s, 30},
        {u".5"_s, 0.5},
        {u"abc"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"-"_s, std::nullopt},
        {u"."_s, std::nullopt},
        {u"1.2.3"_s, std::nullopt},
        {u"5-"_s, std::nullopt},
        {u"inf"_s, std::nullopt},
        {u"nan"_s, std::nullopt},
        {QString(400, u'9'), std::nullopt}, // overflows to infinity
    };
    for (const Case &c : cases)
        EXPECT_EQ(RowValue::parse(c.text), c.expected) << c.text.toStdString();
}

// A small step moves by one unit to the next grid line, and a large one by ten units to the next
// multiple of ten units. So 12 goes to 13, 11, 20 or 10, and 0.95 up lands on 1 rather than 1.05.
// The binary-fraction rows cover quotients such as 0.3 / 0.1, which comes out just under 3. Such a
// quotient must count as 3, or a step up would land on 0.3 again.
TEST(InspectorRowValue, ArrowStepsMoveOnTheGridWithoutSticking) {
    const RowValue::Range wide = RowValue::Range::normalized(-1000, 1000);
    struct Case {
        double base;
        double unit;
        bool up;
        bool large;
        double expected;
    };
    const Case cases[] = {
        {12, 1, true, false, 13},
        {12, 1, false, false, 11},
        {12, 1, true, true, 20},
        {12, 1, false, true, 10},
        {0.2, 0.1, true, false, 0.3},
        {0.2, 0.1, false, false, 0.1},
        {0.95, 0.1, true, false, 1},
        {1, 0.1, true, false, 1.1},
        {1, 0.1, false, false, 0.9},
        {1, 0.1, true, true, 2},
        // Binary fractions whose quotient lands a hair below or above the grid line.
        {0.3, 0.1, true, false, 0.4},
        {0.6, 0.1, true, false, 0.7},
        {0.7, 0.1, true, false, 0.8},
        {1.2, 0.1, true, false, 1.3},
        {0.3, 0.1, false, false, 0.2},
        {0.7, 0.1, false, false, 0.6},
        {2.3, 0.1, false, false, 2.2},
        {-0.3, 0.1, true, false, -0.2},
        {100, 1, true, false, 100}, // clamped into 0…100 below
    };
    for (const Case &c : cases) {
        // Only the case based at 100 uses 0…100, to show that a step up is clamped to the top of
        // the range.
        const RowValue::Range range = c.base == 100 ? RowValue::Range::normalized(0, 100) : wide;
        EXPECT_DOUBLE_EQ(RowValue::step(c.base, c.unit, c.up, c.large, range), c.expected)
            << c.base << (c.up ? " up" : " down") << (c.large ? " large" : "");
    }
    // unitFor gives 1 for "12" and 0.1 for "0.2". snapQuotient rounds a near-integer quotient such
    // as 0.3 / 0.1 to 3 but leaves a true fraction like 2.5 alone.
    EXPECT_EQ(RowValue::unitFor(u"12"_s), 1);
    EXPECT_EQ(RowValue::unitFor(u"0.2"_s), 0.1);
    EXPECT_EQ(RowValue::snapQuotient(0.3 / 0.1), 3);
    EXPECT_EQ(RowValue::snapQuotient(2.5), 2.5);
}

// normalized swaps bounds given upside down. fraction maps a value into 0…1: it clamps values
// below the range and gives 0 for equal bounds or a NaN value. It uses the logarithm only when the
// lower bound is positive, which puts 1 halfway between 0.1 and 10. valueAt must not return NaN
// for any of these ranges.
TEST(InspectorRowValue, RangesAreNormalisedAndFractionsNeverNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double a, b;
        bool log;
        double value;
        double fraction;
    };
    const Case cases[] = {
        {"middle of 0…100", 0, 100, false, 50, 0.5},
        {"below the range", 0, 100, false, -5, 0},
        {"logarithmic 0.1…10 at 1", 0.1, 10, true, 1, 0.5},
        {"bounds given upside down", 200, 100, false, 150, 0.5},
        {"equal bounds", 5, 5, false, 5, 0},
        {"logarithmic with lower 0 falls back to linear", 0, 10, true, 5, 0.5},
        {"logarithmic with a negative lower bound", -10, 10, true, 0, 0.5},
        {"NaN value", 0, 100, false, nan, 0},
    };
    for (const Case &c : cases) {
        const auto r = RowValue::Range::normalized(c.a, c.b, c.log);
        EXPECT_LE(r.lo, r.hi) << c.name;
        EXPECT_DOUBLE_EQ(r.fraction(c.value), c.fraction) << c.name;
        EXPECT_FALSE(std::isnan(r.valueAt(0.5))) << c.name;
    }
    EXPECT_DOUBLE_EQ(RowValue::Range::normalized(0.1, 10, true).valueAt(0.5), 1);
    EXPECT_DOUBLE_EQ(RowValue::Range::normalized(0, 100).valueAt(0.25), 25);
    EXPECT_DOUBLE_EQ(RowValue::Range::normalized(0, 100).clamp(150), 100);
}

// Halves round away from zero (0.5 gives +1, -0.5 gives -1), positive values get a plus sign, zero
// gets none, and infinity is shown as 0.
TEST(InspectorRowValue, SignedFormats) {
    struct Case {
        double v;
        QString degrees;
        QString integer;
    };
    const Case cases[] = {
        {30.4, u"+30°"_s, u"+30"_s},  {0, u"0°"_s, u"0"_s},
        {-12.6, u"-13°"_s, u"-13"_s}, {0.5, u"+1°"_s, u"+1"_s},
        {-0.5, u"-1°"_s, u"-1"_s},    {std::numeric_limits<double>::infinity(), u"0°"_s, u"0"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RowValue::signedDegrees(c.v), c.degrees) << c.v;
        EXPECT_EQ(RowValue::signedInteger(c.v), c.integer) << c.v;
    }
}

// A committed size accepts trailing units, drops a minus sign, rounds odd values down to even and
// clamps to 16…8192. It returns nothing when the result equals the current size. It also returns
// nothing for text holding non-ASCII digits, a fraction character or a number too large to parse.
TEST(InspectorFrameSize, TypedSizesAreCleanedAndLimited) {
    struct Case {
        QString w, h;
        qint64 width, height; // current
        std::optional<std::pair<qint64, qint64>> applied;
    };
    const Case cases[] = {
        {u"1920 px"_s, u"720"_s, 1280, 720, std::pair<qint64, qint64>{1920, 720}},
        {u"1921"_s, u"720"_s, 1280, 720, std::pair<qint64, qint64>{1920, 720}},
        {u"1920"_s, u"1081"_s, 1920, 1200, std::pair<qint64, qint64>{1920, 1080}},
        {u"9000"_s, u"1080"_s, 1920, 1080, std::pair<qint64, qint64>{8192, 1080}},
        {u"100000"_s, u"1080"_s, 1920, 1080, std::pair<qint64, qint64>{8192, 1080}},
        {u"7"_s, u"1080"_s, 1920, 1080, std::pair<qint64, qint64>{16, 1080}},
        {u"-640"_s, u"480"_s, 1920, 1080, std::pair<qint64, qint64>{640, 480}},
        {u"1280"_s, u"720"_s, 1280, 720, std::nullopt}, // unchanged
        {u"abc"_s, u"720"_s, 1280, 720, std::nullopt},
        {u"١٩٢٠"_s, u"720"_s, 1280, 720, std::nullopt}, // Arabic-Indic digits
        {u"1920½"_s, u"720"_s, 1280, 720, std::nullopt},
        {u"99999999999999999999"_s, u"720"_s, 1280, 720, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FrameSizeInput::commit(c.w, c.h, c.width, c.height), c.applied)
            << c.w.toStdString() << " × " << c.h.toStdString();
}

// Arrows move by 2, or 20 when large, from the typed text if it parses and otherwise from the
// current value. So 1919 beats the current 1080, and junk at 720 gives 722. An odd 1081 goes up to
// 1082, and 8192 cannot go higher.
TEST(InspectorFrameSize, ArrowStepsStayEvenAndInRange) {
    struct Case {
        QString text;
        qint64 current;
        bool up, large;
        qint64 expected;
    };
    const Case cases[] = {
        {u"1920"_s, 1920, true, false, 1922}, {u"1920"_s, 1920, true, true, 1940},
        {u"1920"_s, 1920, false, true, 1900}, {u"16"_s, 16, false, false, 16},
        {u"1081"_s, 1081, true, false, 1082}, {u"1919"_s, 1080, true, false, 1920},
        {u"junk"_s, 720, true, false, 722},   {u"8192"_s, 8192, true, true, 8192},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FrameSizeInput::step(c.text, c.current, c.up, c.large), c.expected)
            << c.text.toStdString();
}

// Rates within a few ten-thousandths of a whole number print without decimals; others print two
// decimals, so 23.976 shows 23.98 and 12.5 shows 12.50.
TEST(InspectorProjectFormat, FrameRateTexts) {
    struct Case {
        double fps;
        QString text;
    };
    const Case cases[] = {
        {24, u"24 fps"_s},        {25, u"25 fps"_s},       {29.97, u"29.97 fps"_s},
        {23.976, u"23.98 fps"_s}, {59.94, u"59.94 fps"_s}, {119.88, u"119.88 fps"_s},
        {12.5, u"12.50 fps"_s},   {30.0004, u"30 fps"_s},  {29.9996, u"30 fps"_s},
        {50, u"50 fps"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProjectFormat::frameRateText(c.fps), c.text) << c.fps;
    EXPECT_EQ(ProjectFormat::framePresets().size(), 7);
    EXPECT_EQ(ProjectFormat::framePresets().back().title, u"Square  1080 × 1080"_s);
    EXPECT_EQ(ProjectFormat::sizeLabel(1920, 1080), u"1920 × 1080"_s);
}
