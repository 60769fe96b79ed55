/*
 * Pins SeededRandom to fixed anchors and checks that its draws repeat for equal seeds and for
 * copies.
 */
#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(SeededRandomTest, MatchesItsAnchors) {
    const struct {
        std::uint64_t seed;
        std::uint64_t state;        // before the first draw
        std::uint64_t firstDraw[3]; // top 53 bits of each advanced state
    } cases[] = {
        {0, 0x9E3779B97F4A7C15ULL, {1580400933071063ULL, 5998998416737105ULL, 6325018104276209ULL}},
        {1, 0x9E3779B97F4A7C16ULL, {4687889323621255ULL, 664112503944519ULL, 6712652573960598ULL}},
        // 2^64 - 1 wraps around to the constant minus one.
        {UINT64_MAX,
         0x9E3779B97F4A7C14ULL,
         {7480111797261863ULL, 2326685074788699ULL, 5937383634591820ULL}},
    };
    // The initial state is the seed plus a fixed constant, wrapping modulo 2^64. Each draw is the
    // top 53 bits of the advanced state times 2^-53.
    for (const auto &c : cases) {
        SeededRandom random(c.seed);
        EXPECT_EQ(random.state, c.state) << c.seed;
        for (std::uint64_t bits : c.firstDraw)
            EXPECT_EQ(random.next(), double(bits) * 0x1.0p-53) << c.seed;
    }
}

TEST(SeededRandomTest, CopiesAndEqualSeedsRepeatDrawsWithinZeroToOne) {
    SeededRandom a(42), b(42), c(43);
    EXPECT_NE(a.state, c.state);
    for (int i = 0; i < 10000; ++i) {
        const double r = a.next();
        EXPECT_EQ(r, b.next());
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 1);
        // Scaling by 7 and truncating stays below 7, so a draw never reaches 1.
        ASSERT_LT(int(r * 7), 7);
    }
    // A copy carries the state, so it and the original give the same next draw.
    SeededRandom copy = a;
    EXPECT_EQ(copy.next(), a.next());
}
