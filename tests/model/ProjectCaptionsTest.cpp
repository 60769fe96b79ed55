/*
 * Tests how Project::fixCaptionWords records caption fixes per asset, and how CaptionBlock builds
 * its id, text and covered times. Each fix maps a word's start time to replacement text, with a
 * merged flag on words folded into an earlier one. The table test first seeds fixes for a second
 * asset and checks that they come through untouched. On failure, describe prints the expected and
 * actual lists.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

CaptionFix fix(double start, const QString &text, std::optional<bool> merged = std::nullopt) {
    return CaptionFix{start, text, merged};
}

// Renders each fix as start:'text', followed by +m or -m when merged is set, so a failing case
// shows both lists side by side.
QString describe(const QList<CaptionFix> &fixes) {
    QStringList parts;
    for (const CaptionFix &f : fixes)
        parts << QStringLiteral("%1:'%2'%3")
                     .arg(f.start)
                     .arg(f.text)
                     .arg(f.merged ? (*f.merged ? "+m" : "-m") : "");
    return parts.join(u' ');
}

} // namespace

TEST(ProjectCaptions, FixCaptionWordsRecordsRewritesPerCoveredWord) {
    struct Case {
        const char *name;
        QList<CaptionFix> before;
        QList<double> covered;
        QString text;
        QList<CaptionFix> after;
    };
    // Three covered times and two words put the whole text on 1.0 and turn the other two times
    // into empty merged fixes. A fix within half a millisecond of a covered time is replaced, so
    // the one at 2.0004 goes and the one at 2.0006 stays.
    const Case cases[] = {
        {"fewer words join on the first and merge the rest",
         {},
         {1.0, 1.4, 1.9},
         "hello there",
         {fix(1.0, "hello there"), fix(1.4, "", true), fix(1.9, "", true)}},
        {"as many words replace word for word, keeping other words' fixes",
         {fix(0.5, "keep"), fix(1.0, "hello there"), fix(1.4, "", true), fix(1.9, "", true)},
         {1.0, 1.4, 1.9},
         "one two three",
         {fix(0.5, "keep"), fix(1.0, "one"), fix(1.4, "two"), fix(1.9, "three")}},
        {"more words than covered times all sit on the first",
         {},
         {3.0, 3.5},
         "a b c",
         {fix(3.0, "a b c"), fix(3.5, "", true)}},
        {"an empty text hides every covered word without merging",
         {fix(1.4, "old", true)},
         {1.0, 1.4},
         "",
         {fix(1.0, ""), fix(1.4, "")}},
        {"blank text counts as empty", {}, {2.0}, " \t\n ", {fix(2.0, "")}},
        {"a fix within half a millisecond is replaced, one further away stays",
         {fix(2.0004, "near"), fix(2.0006, "far")},
         {2.0},
         "new",
         {fix(2.0, "new"), fix(2.0006, "far")}},
        {"any Unicode white space splits words",
         {},
         {1.0, 2.0, 3.0},
         QStringLiteral("a\u2003b\u00a0\nc"),
         {fix(1.0, "a"), fix(2.0, "b"), fix(3.0, "c")}},
        {"no covered times leave the list as it was",
         {fix(4.0, "x")},
         {},
         "anything",
         {fix(4.0, "x")}},
        {"times that are not numbers name no word",
         {},
         {std::nan(""), 1.0},
         "word",
         {fix(1.0, "word")}},
        {"the list comes out sorted by start",
         {fix(9.0, "late"), fix(0.1, "early")},
         {5.0},
         "mid",
         {fix(0.1, "early"), fix(5.0, "mid"), fix(9.0, "late")}},
    };
    for (const Case &c : cases) {
        Project p = fixtures::emptyProject();
        const QUuid asset = fixtures::addAsset(p, 10);
        const QUuid other = fixtures::addAsset(p, 10);
        // Fixes for another asset make captionFixes present before the call. They also let each
        // case check that other assets' fixes survive unchanged.
        p.captionFixes = CaptionFixes{{other, {fix(1.0, "other media")}}};
        if (!c.before.isEmpty())
            p.captionFixes->insert(asset, c.before);
        p.fixCaptionWords(asset, c.covered, c.text);
        ASSERT_TRUE(p.captionFixes) << c.name;
        const QList<CaptionFix> got = p.captionFixes->value(asset);
        EXPECT_EQ(got, c.after) << c.name << "\n got: " << describe(got).toStdString()
                                << "\nwant: " << describe(c.after).toStdString();
        EXPECT_EQ(p.captionFixes->value(other), QList<CaptionFix>{fix(1.0, "other media")})
            << c.name;
    }
}

TEST(ProjectCaptions, FixCaptionWordsStoresTheEntryWhenThereWereNoFixes) {
    Project p = fixtures::emptyProject();
    const QUuid asset = fixtures::addAsset(p, 10);
    // Even with nothing covered, the call creates captionFixes and an empty entry for the asset.
    // An existing list, by contrast, is left as it was.
    p.fixCaptionWords(asset, {}, QStringLiteral("text"));
    ASSERT_TRUE(p.captionFixes);
    ASSERT_TRUE(p.captionFixes->contains(asset));
    EXPECT_TRUE(p.captionFixes->value(asset).isEmpty());
}

TEST(CaptionBlock, IdTextAndCoveredTimes) {
    const QUuid clip = QUuid::fromString(u"{6f1c2a3b-0000-4000-8000-00000000abcd}"_s);
    const struct {
        const char *name;
        QList<CaptionBlock::Word> words;
        const char *idTail;
        const char *text;
        QList<double> covered;
    } rows[] = {
        {"a quarter second", {{0, 1, u"Hi,"_s, 0.25, {0.25}}}, "@250", "Hi,", {0.25}},
        {"milliseconds are truncated", {{0, 1, u"a"_s, 0.9, {0.9}}}, "@900", "a", {0.9}},
        {"no words", {}, "@0", "", {}},
        {"covers once each, in word order",
         {{0, 1, u"one."_s, 1.0, {1.0}},
          {1, 2, u"two"_s, 2.0, {2.0, 3.0}},
          {2, 3, u"three"_s, 3.0, {3.0}},
          {3, 4, u"four"_s, 1.0, {1.0}}},
         "@1000",
         "one. two three four",
         {1.0, 2.0, 3.0}},
    };
    for (const auto &r : rows) {
        CaptionBlock b;
        b.clipID = clip;
        b.words = r.words;
        // The id is the clip id upper-cased without braces, then '@' and a word time in whole
        // milliseconds: 0.25 gives @250, and no words give @0.
        EXPECT_EQ(b.id(), u"6F1C2A3B-0000-4000-8000-00000000ABCD"_s + QString::fromUtf8(r.idTail))
            << r.name;
        EXPECT_EQ(b.text(), QString::fromUtf8(r.text)) << r.name;
        // Covered times are gathered word by word, in order and without repeats: {1}, {2, 3}, {3},
        // {1} give 1, 2, 3.
        EXPECT_EQ(b.coveredTimes(), r.covered) << r.name;
    }
}

TEST(CaptionBlock, RewritingABlockFixesTheWordsItCovers) {
    Project p;
    CaptionBlock b;
    b.assetID = QUuid::createUuid();
    b.words = {{0, 1, u"a"_s, 1.0, {1.0}}, {1, 2, u"b"_s, 1.4, {1.4, 1.9}}};
    // This overload takes the asset and covered times from the block. With three times (1.0, 1.4,
    // 1.9) and two words, the text goes on 1.0 and the other two times are merged.
    p.fixCaptionWords(b, u"two words"_s);
    const QList<CaptionFix> expected{
        {1.0, u"two words"_s, std::nullopt}, {1.4, QString(), true}, {1.9, QString(), true}};
    EXPECT_EQ(p.captionFixes->value(b.assetID), expected);
}
