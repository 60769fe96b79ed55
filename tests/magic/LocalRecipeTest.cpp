/*
 * Checks LocalRecipe's predicates (asksNothing, onlyLevels, isFocused), its case-sensitive parsing
 * of raw pace and frame words, and the summary string that lists what a recipe asks for in a fixed
 * order.
 */
#include "magic/LocalRecipe.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(LocalRecipe, EmptyAsksNothing) {
    const LocalRecipe r;
    // A default-built recipe equals empty().
    EXPECT_EQ(r, LocalRecipe::empty());
    EXPECT_TRUE(r.asksNothing());
    EXPECT_FALSE(r.onlyLevels());
    EXPECT_FALSE(r.isFocused());
    EXPECT_EQ(r.summary(), u""_s);
    LocalRecipe every;
    every.every = true;
    every.askedJudgement = true;
    // every and askedJudgement alone still count as asking nothing.
    EXPECT_TRUE(every.asksNothing());
    // Parsing is case-sensitive: only the lowercase word maps to a pace.
    EXPECT_EQ(LocalRecipe::paceFromRaw(u"Calm"_s), std::nullopt);
    EXPECT_EQ(LocalRecipe::paceFromRaw(u"calm"_s), LocalRecipe::Pace::calm);
    EXPECT_EQ(LocalRecipe::frameFromRaw(u"square"_s), LocalRecipe::Frame::square);
    EXPECT_EQ(LocalBrain::looks().size(), 9);
}

TEST(LocalRecipe, LevellingAndFocus) {
    LocalRecipe r;
    r.levelAudio = true;
    r.look = u"Mono"_s;
    // Levelling audio and a look still count as levels only; a speed change breaks that.
    EXPECT_TRUE(r.onlyLevels());
    r.speed = 2;
    EXPECT_FALSE(r.onlyLevels());
    LocalRecipe out;
    out.takeOut = {QUuid::createUuid()};
    EXPECT_TRUE(out.isFocused());
    LocalRecipe asked;
    asked.onlyAsked = true;
    EXPECT_TRUE(asked.isFocused());
}

TEST(LocalRecipe, SummaryTable) {
    LocalRecipe full;
    full.seconds = 30;
    full.pace = LocalRecipe::Pace::fast;
    full.music = LocalRecipe::Music::off;
    full.frame = LocalRecipe::Frame::vertical;
    full.speed = 2;
    full.takeOut = {QUuid::createUuid(), QUuid::createUuid()};
    full.mediaNames = {u"A.mov"_s, u"B.mov"_s};
    LocalRecipe seconds;
    // 59.9 seconds shows as "59s", so the summary drops the fraction rather than rounding it.
    seconds.seconds = 59.9;
    LocalRecipe capitalNone;
    // A look named "None" is shown as written, while lowercase "none" reads as "no look".
    capitalNone.look = u"None"_s;
    LocalRecipe none;
    none.look = u"none"_s;
    none.music = LocalRecipe::Music::add;
    none.speed = 0.5;
    none.shots = 10;
    none.soundEffects = true;
    none.levelAudio = true;
    none.keepOnly = {QUuid::createUuid()};
    none.mediaNames = {u"C.mov"_s};
    const struct {
        LocalRecipe recipe;
        QString want;
    } cases[] = {
        {full, u"30s, fast, no music, vertical, speed ×2, A.mov, B.mov out"_s},
        {seconds, u"59s"_s},
        {capitalNone, u"None"_s},
        {none, u"no look, music added, speed ×0.5, 10+ shots, sound effects, audio levelled, "
               u"only C.mov"_s},
    };
    // Each case pins both the wording and the order of the parts in the summary.
    for (const auto &c : cases)
        EXPECT_EQ(c.recipe.summary(), c.want);
}
