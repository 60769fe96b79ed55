/*
 * Checks the formatters that turn clip spans, number pairs, values, caption block starts and
 * millisecond counts into string lists, along with the number-list helpers beside them. Rounding
 * follows the C locale and works on the stored binary double. Every helper is expected to return
 * an empty list for empty input.
 */
#include "diagnostics/selftest/ProbeText.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Uses a fresh random track ID, since only the times and freeze flag matter here.
Clip probeTextClip(double start, double duration, std::optional<bool> freeze = std::nullopt) {
    Clip clip(QUuid::createUuid(), ClipKind::video, start, duration);
    clip.freeze = freeze;
    return clip;
}

// Spans print start and start + duration. 1.25 and 3.25 are exact in binary, so %.1f ties go to
// even (1.2 and 3.2), and 0.125 gives 0.12.
TEST(ProbeText, FormatsRoundHalvesToEvenInTheCLocale) {
    const QList<Clip> clips{probeTextClip(1.25, 2), probeTextClip(0, 0.125)};
    const struct {
        const char *format;
        QStringList expected;
    } rows[] = {
        {"%.1f-%.1f", {u"1.2-3.2"_s, u"0.0-0.1"_s}},
        {"%.2f-%.2f", {u"1.25-3.25"_s, u"0.00-0.12"_s}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::spanTexts(clips, row.format), row.expected) << row.format;

    EXPECT_EQ(SelfTest::pairTexts({{0.125, 2}, {-1, 1e3}}),
              (QStringList{u"0.12-2.00"_s, u"-1.00-1000.00"_s}));
    // 0.005 is stored slightly above itself and rounds up to 0.01, while 2.675 is stored slightly
    // below and gives 2.67. A tiny negative value keeps its sign as "-0.00".
    EXPECT_EQ(SelfTest::twoDecimalTexts({0.005, 2.675, -0.001}),
              (QStringList{u"0.01"_s, u"2.67"_s, u"-0.00"_s}));
    CaptionBlock block;
    block.start = 0.25;
    // Block starts use one decimal, so the tie 0.25 prints as 0.2.
    EXPECT_EQ(SelfTest::blockStartTexts({block}), QStringList{u"0.2"_s});
    // Each value is multiplied by ten before the "ms" suffix: 12 gives 120ms and −3 gives −30ms.
    EXPECT_EQ(SelfTest::millisecondTexts({0, 12, -3}),
              (QStringList{u"0ms"_s, u"120ms"_s, u"-30ms"_s}));
}

TEST(ProbeText, NumberListsFollowTheirInput) {
    const QList<Clip> clips{probeTextClip(1, 2), probeTextClip(3, 1, true),
                            probeTextClip(4, 1, false)};
    // Each span is [start, start + duration]. In spanFlags an unset freeze reads as false.
    EXPECT_EQ(SelfTest::spans(clips), (QList<QList<double>>{{1, 3}, {3, 4}, {4, 5}}));
    EXPECT_EQ(SelfTest::spanFlags(clips),
              (QList<SelfTest::ClipSpanFlags>{{1, 3, false}, {3, 4, true}, {4, 5, false}}));
    // Subtracts element by element over the shorter list: {1, 2, 3} − {0.5, 0.5} gives {0.5, 1.5}.
    EXPECT_EQ(SelfTest::differences({1, 2, 3}, {0.5, 0.5}), (QList<double>{0.5, 1.5}));
    // INT_MIN + 1 is the most negative int whose magnitude still fits, and it gives INT_MAX.
    EXPECT_EQ(SelfTest::magnitudes({-3, 0, 4, INT_MIN + 1}), (QList<int>{3, 0, 4, INT_MAX}));

    EXPECT_TRUE(SelfTest::spans({}).isEmpty());
    EXPECT_TRUE(SelfTest::spanFlags({}).isEmpty());
    EXPECT_TRUE(SelfTest::differences({}, {1}).isEmpty());
    EXPECT_TRUE(SelfTest::magnitudes({}).isEmpty());
    EXPECT_TRUE(SelfTest::spanTexts({}, "%.1f-%.1f").isEmpty());
    EXPECT_TRUE(SelfTest::pairTexts({}).isEmpty());
    EXPECT_TRUE(SelfTest::twoDecimalTexts({}).isEmpty());
    EXPECT_TRUE(SelfTest::blockStartTexts({}).isEmpty());
    EXPECT_TRUE(SelfTest::millisecondTexts({}).isEmpty());
}

} // namespace
