/*
 * Checks how MagicTimes reads times out of free text. typed finds every time with its seconds, its
 * span, its text and whether it was written with a unit alone. range finds one ordered start and
 * end together with the phrase that joins them. highlights gives the spans to mark. Each test
 * walks a table of sentences and their expected results.
 */
#include "magic/MagicTimes.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(MagicTimesTyped, Table) {
    // fps turns a trailing frame field into seconds: "00:01:02;12" at 25 fps is 62 + 12/25 = 62.48
    // s. At fps 0 the same last field adds whole seconds, so "00:00:01;12" gives 1 + 12 = 13. A
    // seconds field above 59 is kept, so "1:75" is 60 + 75 = 135.
    const struct {
        QString text;
        double fps;
        QList<double> seconds;
        QList<bool> unitOnly;
    } cases[] = {
        {u"at 00:01:02;12"_s, 25, {62.48}, {false}},
        {u"1:02:03:04"_s, 30, {3723 + 4.0 / 30}, {false}},
        {u"00:00:01;12"_s, 0, {13}, {false}},
        {u"1:02:03.5"_s, 30, {3723.5}, {false}},
        {u"12:30:45"_s, 30, {45045}, {false}},
        {u"1:75 and 120:00"_s, 30, {135, 7200}, {false, false}},
        {u"90 secs, 2.5 Seconds, 10s and 10sec"_s, 30, {90, 2.5, 10, 10}, {true, true, true, true}},
        {u"10 ms"_s, 30, {}, {}},
        {u"10sé"_s, 30, {}, {}},
        {u"１２ s"_s, 30, {12}, {true}},
        {u"at 0:30, 0:40"_s, 30, {30, 40}, {false, false}},
        // Hundreds of digits read as infinity and are no time at all.
        {QString(400, u'9') + u" s and 3 s"_s, 30, {3}, {true}},
    };
    for (const auto &c : cases) {
        const auto t = MagicTimes::typed(c.text, c.fps);
        ASSERT_EQ(t.size(), c.seconds.size()) << c.text.toStdString();
        for (qsizetype i = 0; i < t.size(); ++i) {
            EXPECT_NEAR(t[i].seconds, c.seconds[i], 1e-9) << c.text.toStdString();
            EXPECT_EQ(t[i].unitOnly, c.unitOnly[i]) << c.text.toStdString();
        }
    }
    // A span is a start and a length: "12:30:45" starts at index 6 and is 8 characters long. It
    // reads as 12·3600 + 30·60 + 45 = 45045 s.
    const auto one = MagicTimes::typed(u"go to 12:30:45 now"_s, 30);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].range, (MagicTimes::Span{6, 8}));
    EXPECT_EQ(one[0].text, u"12:30:45"_s);
}

// Unit-only times need a lead word such as between or from, so "5 s to 10 s" is rejected. An end
// before its start, a comma-separated pair and a single time also give nothing.
TEST(MagicTimesRange, Table) {
    const struct {
        QString text;
        bool found;
        double start, end;
        QString phrase;
    } cases[] = {
        {u"Cut 0:10 and 0:20"_s, true, 10, 20, u"0:10 and 0:20"_s},
        {u"keep between 5 s and 10 s"_s, true, 5, 10, u"between 5 s and 10 s"_s},
        {u"from 3 seconds until 8 seconds"_s, true, 3, 8, u"from 3 seconds until 8 seconds"_s},
        {u"BETWEEN 1:00 AND 2:00"_s, true, 60, 120, u"BETWEEN 1:00 AND 2:00"_s},
        {u"1:00-1:30"_s, true, 60, 90, u"1:00-1:30"_s},
        {u"from 0:10 – 0:25"_s, true, 10, 25, u"from 0:10 – 0:25"_s},
        {u"5 s to 10 s"_s, false, 0, 0, {}},
        {u"1:30 to 1:00"_s, false, 0, 0, {}},
        {u"between 0:30 and 0:10"_s, false, 0, 0, {}},
        {u"at 0:30, 0:40"_s, false, 0, 0, {}},
        {u"only 0:30"_s, false, 0, 0, {}},
    };
    for (const auto &c : cases) {
        const auto r = MagicTimes::range(c.text, 30);
        ASSERT_EQ(r.has_value(), c.found) << c.text.toStdString();
        if (!r)
            continue;
        EXPECT_DOUBLE_EQ(r->start, c.start);
        EXPECT_DOUBLE_EQ(r->end, c.end);
        EXPECT_EQ(r->phrase, c.phrase);
    }
}

// A lone unit-only time like "trim 5 s" is not marked, but a colon time is. Unit-only times are
// marked once they sit inside a found range phrase.
TEST(MagicTimesHighlights, Table) {
    using S = MagicTimes::Span;
    const struct {
        QString text;
        QList<S> want;
    } cases[] = {
        {u"trim 5 s"_s, {}},
        {u"trim at 0:05"_s, {{8, 4}}},
        {u"between 5 s and 10 s"_s, {{8, 3}, {16, 4}}},
        {u"from 0:05 to 8 s"_s, {{5, 4}, {5, 4}, {13, 3}}},
        {u"5 s to 10 s"_s, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MagicTimes::highlights(c.text), c.want) << c.text.toStdString();
}
