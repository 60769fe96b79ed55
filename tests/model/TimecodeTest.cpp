/*
 * Tests how typed times are parsed into seconds and how seconds, frame rates and decibels are
 * turned into labels. Timecode::parse takes text, a frame rate and a TimeStyle and returns
 * seconds, or no value when the text or the rate is rejected. The case table is run at 30 fps, and
 * later tests vary the rate. The formatters show negative and non-finite inputs as zero. A locale
 * test checks that none of these functions follow the default QLocale.
 */
#include "model/Timecode.h"
#include "ModelFixtures.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Used as an input time, as an invalid frame rate and as a decibel value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One parse input; a seconds value of std::nullopt means parse must reject the text.
struct ParseCase {
    TimeStyle style;
    const char16_t *text;
    std::optional<double> seconds;
};

constexpr TimeStyle tc = TimeStyle::timecode;
constexpr TimeStyle simple = TimeStyle::simple;

// In timecode style, fields read right to left as frames, seconds, minutes and hours at 30 fps:
// "1:02:03" is 60 + 2 + 3/30 = 62.1. A bare run of digits splits into pairs from the right, so
// "12345" is 1:23:45 = 84.5 s. Nine digits or five fields are rejected. "." and ";" also separate
// fields, and repeated separators count as one ("1::2" is 1 s 2 frames). Fields may overflow their
// range ("0:0:90:45"). A leading + or a -0 is accepted. Spaces and tabs are trimmed, but a newline
// is not.
const ParseCase parseCases[] = {
    {tc, u"1000", 10.0},
    {tc, u"1:02:03", 62.1},
    {tc, u"00:00:02:15", 2.5},
    {tc, u"12", 0.4},
    {tc, u"abc", std::nullopt},
    {tc, u"1.5", 35.0 / 30},
    {tc, u"1;5", 35.0 / 30},
    {tc, u"1::2", 32.0 / 30},
    {tc, u"12345", 84.5},
    {tc, u"12345678", 1358958.0 / 30},
    {tc, u"123456789", std::nullopt},
    {tc, u"1:2:3:4:5", std::nullopt},
    {tc, u"1:-2", std::nullopt},
    {tc, u"1:-0", 1.0},
    {tc, u"+1:00", 1.0},
    {tc, u" 1:00 ", 1.0},
    {tc, u"\t1:00\t", 1.0},
    {tc, u"1:00\n", std::nullopt},
    {tc, u"", std::nullopt},
    {tc, u"   ", std::nullopt},
    {tc, u":", std::nullopt},
    {tc, u"1:30:00:12", 5400.4},
    {tc, u"1:30.5", (90 * 30 + 5) / 30.0},
    {tc, u"0:0:90:45", (90 * 30 + 45) / 30.0},
    // Numeric characters without a decimal digit value are not digits.
    {tc, u"\u00BD", std::nullopt},
    {tc, u"1\u00BD", std::nullopt},
    {tc, u"1:\u00BD", std::nullopt},
    // Arabic-Indic digits read by their digit value.
    {tc, u"\u0661\u0662", 0.4},
    {tc, u"\u0661:\u0660\u0660", 1.0},
    {tc, u"99999999999999999999:00", std::nullopt},
    {tc, u"9223372036854775807:00", std::nullopt},
    {tc, u"9223372036854775807", std::nullopt},
    {simple, u"1:30.5", 90.5},
    {simple, u"90", 90.0},
    {simple, u"1:2", 62.0},
    {simple, u"1:2:3", 3723.0},
    {simple, u"12345", 12345.0},
    {simple, u"1.5", 1.5},
    {simple, u" 1:30 ", 90.0},
    {simple, u"1:30:00:12", 5400.4},
    // Not the minutes-and-seconds pattern, so read as frame timecode.
    {simple, u"1:123", (30 + 123) / 30.0},
    {simple, u"1:30.", 2.0},
    {simple, u"\u0661:\u0663\u0660.\u0665", 90.5},
    {simple, u"\u00BD", std::nullopt},
    {simple, u"1:\u00BD", std::nullopt},
    {simple, u"", std::nullopt},
    {simple, u"abc", std::nullopt},
    // Digits without a length limit: a frame number past 64 bits is no time.
    {simple, u"99999999999999999999", std::nullopt},
    {simple, u"999999999999999999", std::nullopt},
    {simple, u"99999999999999999", 99999999999999999.0},
    {simple, u"1:99999999999999999999", std::nullopt},
    {simple,
     u"999999999999999999999999999999999999999999999999999999999999999999999999999999999"
     u"999999999999999999999999999999999999999999999999999999999999999999999999999999999"
     u"999999999999999999999999999999999999999999999999999999999999999999999999999999999"
     u"999999999999999999999999999999999999999999999999999999999999999999999999999999999"
     u"99999999999999999999999999999999999999999999999999999999999999999999999999",
     std::nullopt},
};

// Simple style reads m:s(.fraction), h:m:s or plain seconds. Other shapes fall back to frame
// timecode: four fields, "1:123" (1 s + 123 frames) or "1:30." (1 s + 30 frames = 2 s). In simple
// style, 18 nines at 30 fps come to about 3e19 frames, which is past 64 bits and rejected, while
// 17 nines come to about 3e18 and are accepted.
TEST(Timecode, ParseReadsTypedTimesInBothStyles) {
    for (const ParseCase &c : parseCases) {
        const QString text = QString::fromUtf16(c.text);
        const std::optional<double> got = Timecode::parse(text, 30, c.style);
        SCOPED_TRACE(QStringLiteral("%1 in %2 style")
                         .arg(text, TimeStyles::rawValue(c.style))
                         .toStdString());
        // ASSERT stops the case, so a missing value never reaches the dereference below.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
        }
    }
}

TEST(Timecode, ParseCountsFramesAtTheRoundedRateAndDividesByTheExactOne) {
    // Ten seconds of timecode count 300 frames at the rounded rate of 30, then divide by 29.97
    // itself, giving about 10.01 s.
    EXPECT_DOUBLE_EQ(*Timecode::parse(QStringLiteral("00:00:10:00"), 29.97, tc), 300 / 29.97);
    // Below 2 fps a second holds one frame.
    EXPECT_DOUBLE_EQ(*Timecode::parse(QStringLiteral("1:00"), 1, tc), 1.0);
    // "1:00" is one frame, and at 0.5 fps one frame lasts 2 s.
    EXPECT_DOUBLE_EQ(*Timecode::parse(QStringLiteral("1:00"), 0.5, tc), 2.0);
}

TEST(Timecode, ParseGivesNoValueForAFrameRateThatIsNotPositiveAndFinite) {
    // Each bad rate is rejected in both styles, even for text that parses at a valid rate.
    for (double fps : {nan, inf, -inf, 0.0, -30.0}) {
        EXPECT_FALSE(Timecode::parse(QStringLiteral("1:00"), fps, tc)) << fps;
        EXPECT_FALSE(Timecode::parse(QStringLiteral("90"), fps, simple)) << fps;
    }
    // A rate so large that the frame total overflows.
    EXPECT_FALSE(Timecode::parse(QStringLiteral("99:00:00:00"), 1e300, tc));
}

// Hundredths are rounded and carry upward: 59.996 gives 1:00.00 and 3599.996 gives 1:00:00.00.
// Minutes have no leading zero, and hours appear only from 3600 s. A huge finite time such as
// 1e300 still gives a fixed finite text.
TEST(Timecode, SimpleStringRoundsToHundredths) {
    const struct {
        double t;
        const char *text;
    } cases[] = {
        {59.994, "0:59.99"},     {59.996, "1:00.00"}, {3599.996, "1:00:00.00"},
        {3723.25, "1:02:03.25"}, {-3, "0:00.00"},     {nan, "0:00.00"},
        {inf, "0:00.00"},        {-inf, "0:00.00"},   {1e300, "25000000000:00:00.00"},
        {0.005, "0:00.01"},      {600, "10:00.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Timecode::simpleString(c.t), QLatin1String(c.text)) << c.t;
}

// Frames are counted at the exact rate and rounded, then split into fields at the rounded rate.
// For 0.5 s at 23.976, 11.988 frames round to 12. For 3725.5 s at 25, 93137.5 rounds to 93138,
// which is 3725 s and 13 frames. For 1.5 s at 1 fps, 2 frames show as 2 s. Hours do not wrap at
// 24, and a bad time or rate gives all zeros.
TEST(Timecode, FrameStringCountsAtTheExactRateAndLabelsAtTheRoundedOne) {
    const struct {
        double t;
        double fps;
        const char *text;
    } cases[] = {
        {10, 29.97, "00:00:10:00"},
        {0.5, 23.976, "00:00:00:12"},
        {3725.5, 25, "01:02:05:13"},
        {-1, 30, "00:00:00:00"},
        {86400, 24, "24:00:00:00"},
        {1.5, 1, "00:00:02:00"},
        {nan, 30, "00:00:00:00"},
        {5, nan, "00:00:00:00"},
        {5, inf, "00:00:00:00"},
        {5, -30, "00:00:00:00"},
        {1e300, 30, "83333333333:20:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Timecode::frameString(c.t, c.fps), QLatin1String(c.text))
            << c.t << " s at " << c.fps;
}

// Times round to the nearest second (59.5 gives 1:00). Hours appear only from 3600 s and keep
// counting past 24.
TEST(Timecode, ClockShowsWholeSeconds) {
    const struct {
        double t;
        const char *text;
    } cases[] = {
        {59.5, "1:00"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {25 * 3600 + 61, "25:01:01"},
        {-5, "0:00"},   {nan, "0:00"},     {inf, "0:00"},     {0, "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Timecode::clock(c.t), QLatin1String(c.text)) << c.t;
}

TEST(Timecode, StringUsesTheGivenStyle) {
    EXPECT_EQ(Timecode::string(90.5, 30, simple), QStringLiteral("1:30.50"));
    // 0.5 s at 30 fps shows as 15 frames in timecode, and as .50 in simple style.
    EXPECT_EQ(Timecode::string(90.5, 30, tc), QStringLiteral("00:01:30:15"));
}

// Values at or below −59.5 dB, and −inf, show as minus infinity. Otherwise one decimal is shown,
// and the ties ±3.25 round away from zero. Anything that rounds to zero, and NaN or +inf, shows as
// an unsigned 0.0. Positive values get a plus sign, and negative ones use U+2212.
TEST(DecibelLabel, WritesOneDecimalWithATrueMinusSign) {
    const struct {
        double db;
        const char16_t *text;
    } cases[] = {
        {-59.5, u"\u2212\u221E dB"},
        {-80, u"\u2212\u221E dB"},
        {-inf, u"\u2212\u221E dB"},
        {-59.4, u"\u221259.4 dB"},
        {0.04, u"0.0 dB"},
        {-0.04, u"0.0 dB"},
        {0, u"0.0 dB"},
        {6, u"+6.0 dB"},
        {-3.25, u"\u22123.3 dB"},
        {3.25, u"+3.3 dB"},
        {nan, u"0.0 dB"},
        {inf, u"0.0 dB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dbLabel(c.db), QString::fromUtf16(c.text)) << c.db;
}

TEST(DecibelGain, SilencesAtTheFloorAndFollowsPowersOfTenAbove) {
    EXPECT_DOUBLE_EQ(dbToGain(0), 1);
    EXPECT_NEAR(dbToGain(-6), 0.501, 1e-3);
    EXPECT_DOUBLE_EQ(dbToGain(20), 10);
    EXPECT_EQ(dbToGain(-59.5), 0);
    EXPECT_EQ(dbToGain(-inf), 0);
    EXPECT_NEAR(dbToGain(-59.49), 0.00106, 1e-5);
    EXPECT_GT(dbToGain(-59.49), 0);
    EXPECT_EQ(dbToGain(nan), 1);
    EXPECT_EQ(dbToGain(inf), 1);
}

TEST(Timecode, FormattingAndParsingIgnoreTheDefaultLocale) {
    const QLocale previous;
    // German formatting would use a decimal comma. The checks use EXPECT, not ASSERT, so the
    // restore below always runs and later tests keep the previous default.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(dbLabel(6), QStringLiteral("+6.0 dB"));
    EXPECT_EQ(Timecode::simpleString(1.5), QStringLiteral("0:01.50"));
    EXPECT_DOUBLE_EQ(*Timecode::parse(QStringLiteral("1:30.5"), 30, simple), 90.5);
    QLocale::setDefault(previous);
}

// fromRaw matches case-sensitively and gives timecode for empty or unknown text; every style
// round-trips through rawValue.
TEST(TimeStyles, AnythingButSimpleMeansTimecode) {
    EXPECT_EQ(TimeStyles::fromRaw(QStringLiteral("simple")), TimeStyle::simple);
    EXPECT_EQ(TimeStyles::fromRaw(QStringLiteral("timecode")), TimeStyle::timecode);
    EXPECT_EQ(TimeStyles::fromRaw(QStringLiteral("Simple")), TimeStyle::timecode);
    EXPECT_EQ(TimeStyles::fromRaw(QString()), TimeStyle::timecode);
    for (TimeStyle style : allTimeStyles)
        EXPECT_EQ(TimeStyles::fromRaw(TimeStyles::rawValue(style)), style);
}

} // namespace
