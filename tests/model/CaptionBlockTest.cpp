/*
 * Checks CaptionBlock's derived id, text and covered times, and how Project::fixCaptionWords turns
 * a rewritten block into caption fixes keyed by the block's asset.
 */
#include "model/Project.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(CaptionBlock, IdTextAndCoveredTimes) {
    const QUuid clip = QUuid::fromString(u"{6f1c2a3b-0000-4000-8000-00000000abcd}"_s);
    // The id is the clip id in upper case without braces, then @ and a time in whole milliseconds:
    // 0.25 s gives @250, 1.0 s gives @1000, and no words give @0.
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
        EXPECT_EQ(b.id(), u"6F1C2A3B-0000-4000-8000-00000000ABCD"_s + QString::fromUtf8(r.idTail))
            << r.name;
        EXPECT_EQ(b.text(), QString::fromUtf8(r.text)) << r.name;
        // Covered times are joined in word order with each kept once, so 1, then 2 and 3, then 3,
        // then 1 give 1, 2, 3.
        EXPECT_EQ(b.coveredTimes(), r.covered) << r.name;
    }
}

TEST(CaptionBlock, RewritingABlockFixesTheWordsItCovers) {
    Project p;
    CaptionBlock b;
    b.assetID = QUuid::createUuid();
    b.words = {{0, 1, u"a"_s, 1.0, {1.0}}, {1, 2, u"b"_s, 1.4, {1.4, 1.9}}};
    p.fixCaptionWords(b, u"two words"_s);
    // The new text goes to the first covered time with no third value, and the later times 1.4 and
    // 1.9 get empty text and true.
    const QList<CaptionFix> expected{
        {1.0, u"two words"_s, std::nullopt}, {1.4, QString(), true}, {1.9, QString(), true}};
    EXPECT_EQ(p.captionFixes->value(b.assetID), expected);
}
