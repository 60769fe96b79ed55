/*
 * Tests the pure logic behind the mention field. queryAt finds the @ query at the caret, and
 * QueryReporter keeps a dismissed list closed until a new @ appears. onReturn decides who takes
 * the Return key, insert swaps a query for a chosen mention, and boldSpans marks mentions and
 * typed times together.
 */
#include "magic/MentionFieldLogic.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(MentionFieldQuery, Table) {
    using Q = MentionField::Query;
    // Holds 59 characters: a query of that length is accepted, and one more character makes it no
    // query.
    const QString sixty(59, u'x');
    const struct {
        QString text;
        std::optional<Q> want;
    } cases[] = {
        {u"@"_s, Q{0, u""_s}},          {u"cut @"_s, Q{4, u""_s}},
        {u"(@"_s, Q{1, u""_s}},         {u"a@"_s, std::nullopt},
        {u"_@Be"_s, Q{1, u"Be"_s}},     {u"use @Beach d"_s, Q{4, u"Beach d"_s}},
        {u"@Beach\nd"_s, std::nullopt}, {u"no query"_s, std::nullopt},
        {u"@"_s + sixty, Q{0, sixty}},  {u"@"_s + sixty + u"x"_s, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MentionField::queryAt(c.text, c.text.size(), c.text.size()), c.want)
            << c.text.toStdString();
    // With the two positions apart (2 and 4) no query is reported, even inside an @ word.
    EXPECT_EQ(MentionField::queryAt(u"@Beach"_s, 2, 4), std::nullopt);
}

TEST(MentionFieldQuery, DismissedListStaysClosedUntilANewAt) {
    MentionField::QueryReporter r;
    QString text = u"use @Bea"_s;
    ASSERT_TRUE(r.report(text, 8, 8));
    EXPECT_EQ(r.open(), 4);
    r.dismiss();
    EXPECT_EQ(r.open(), std::nullopt);
    EXPECT_EQ(r.report(text, 7, 7), std::nullopt); // caret moved inside the same query
    text += u" @"_s;
    r.textChanged(text, text.size());
    const auto q = r.report(text, text.size(), text.size());
    ASSERT_TRUE(q);
    // In "use @Bea @" the new @ sits at index 9.
    EXPECT_EQ(q->at, 9);
}

TEST(MentionFieldKeys, ReturnGoesToTheListFirst) {
    const struct {
        bool listTook, shift, handled, submit;
    } cases[] = {
        {true, false, true, false},
        {true, true, true, false},
        {false, false, true, true},
        {false, true, false, false},
    };
    for (const auto &c : cases) {
        // Return goes to an open list first. Without a list, plain Return submits, and
        // Shift+Return is neither handled nor submitted.
        const auto o = MentionField::onReturn(c.listTook, c.shift);
        EXPECT_EQ(o.handled, c.handled);
        EXPECT_EQ(o.submit, c.submit);
    }
}

TEST(MentionFieldInsert, Table) {
    const struct {
        QString text;
        qsizetype at, caret;
        bool final;
        std::optional<QString> want;
        qsizetype wantCaret;
    } cases[] = {
        {u"cut @Inter"_s, 4, 10, true, u"cut @clip:Interview "_s, 20},
        {u"cut @Inter now"_s, 4, 10, true, u"cut @clip:Interview now"_s, 20},
        {u"cut @Inter"_s, 4, 10, false, u"cut @clip:Interview"_s, 19},
        {u"cut @Inter"_s, 4, 3, true, std::nullopt, 0},
    };
    for (const auto &c : cases) {
        // Replaces "@Inter" (from index 4 to the caret at 10) with "@clip:Interview". A final
        // insert at the end adds a space and puts the caret after it at 20. Before existing text,
        // it reuses that text's space. A non-final insert stops at 19, and a caret before the @
        // gives nothing.
        const auto got = MentionField::insert(c.text, c.at, c.caret, u"clip:Interview"_s, c.final);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text.toStdString();
        if (!got)
            continue;
        EXPECT_EQ(got->text, *c.want);
        EXPECT_EQ(got->caret, c.wantCaret);
    }
}

TEST(MentionFieldBold, MentionsAndTimes) {
    MediaAsset a;
    a.name = u"Jump.mov"_s;
    const QString text = u"trim @Jump at 0:05 and between 5 s and 10 s"_s;
    const auto spans = MentionField::boldSpans(text, {a}, {}, {}, {});
    // @Jump matches the asset named Jump.mov. The spans are @Jump at 5, 0:05 at 14, "5 s" at 31
    // and "10 s" at 39.
    EXPECT_EQ(spans, (QList<MagicTimes::Span>{{5, 5}, {14, 4}, {31, 3}, {39, 4}}));
}
