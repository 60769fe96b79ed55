/*
 * Tests the Upscaler's render call, which takes a source image, a slot, a target width and height
 * and an optional window. The tests cover which target sizes give a picture at all, where the
 * result lands and which way up it is, and how filtering treats values at the edges of the
 * premultiplied range and a NaN. They also check that results stay separate when the same slot
 * renders again or from several threads, and how the scaler and texture caches fill, empty and
 * refill. Sources come from flat(), and the cache sizes are read through scalerCount() and
 * textureCount(). The last test compares windowed renders with a whole render, byte for byte.
 */
#include "render/Upscaler.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Gives a source of one colour whose extent starts at origin. The default origin (0, 0) makes the
// extent begin at the canvas origin.
Image flat(int width, int height, const Pixel &color, QPoint origin = {}) {
    return Image::filled(QRect(origin, QSize(width, height)), color);
}

TEST(UpscalerTest, EnlargesOnlyWhenBothSidesGrowWithinTheLimit) {
    // width and height are doubles so the table can pass fractional, NaN, infinite and negative
    // targets. name is streamed into each failure message.
    struct Case {
        const char *name;
        QSize input;
        double width;
        double height;
        QSize want; // empty: no result
    };
    // The rounding rows work like this: 3.5 becomes 4 and 4.5 becomes 5, both larger than 3, so
    // the 3 × 3 source grows. 3.4999 rounds to 3, the source width, so there is no growth and the
    // result is null. A side of 16384 passes but 16385 does not. A source one pixel wide or tall
    // gives no result, even when the target is larger.
    const Case cases[] = {
        {"both sides double", {48, 27}, 96, 54, {96, 54}},
        {"width does not grow", {1920, 1080}, 1920, 2160, {}},
        {"height does not grow", {1920, 1080}, 3840, 1080, {}},
        {"shrinks", {64, 64}, 32, 32, {}},
        {"16384 a side is allowed", {4, 2}, 16384, 3, {16384, 3}},
        {"16385 is not", {4, 2}, 16385, 3, {}},
        {"a 1 x 1 source", {1, 1}, 8, 8, {}},
        {"a source one pixel wide", {1, 8}, 8, 16, {}},
        {"halves round away from zero", {3, 3}, 3.5, 4.5, {4, 5}},
        {"just under a half rounds down", {3, 3}, 3.4999, 8, {}},
        {"width not a number", {3, 3}, std::nan(""), 8, {}},
        {"infinite height", {3, 3}, 8, INFINITY, {}},
        {"negative", {3, 3}, -8, 8, {}},
    };
    for (const Case &c : cases) {
        // A new Upscaler for each row keeps cached scalers or textures from one case out of the
        // next.
        Upscaler upscaler;
        const Image source = flat(c.input.width(), c.input.height(), {1, 0, 0, 1});
        // Every case renders through slot 0, the second argument.
        const Image result = upscaler.render(source, 0, c.width, c.height);
        if (c.want.isEmpty())
            EXPECT_TRUE(result.isNull()) << c.name;
        else
            EXPECT_EQ(result.extent(), QRect(QPoint(0, 0), c.want)) << c.name;
    }
    // A default-constructed, null source also gives a null result.
    EXPECT_TRUE(Upscaler().render(Image(), 0, 8, 8).isNull());
}

TEST(UpscalerTest, ResultSitsAtTheOriginAndKeepsThePictureUpright) {
    // Top-left quarter red, the rest blue; the source lies away from the canvas origin.
    Image source = flat(8, 8, {0, 0, 1, 1}, QPoint(100, 50));
    // mutableRow takes a canvas y, so rows 54 to 57 are the upper four of the 50 to 57 extent. The
    // checks below treat larger y as higher: (2, 29) is labelled top left.
    for (int y = 54; y < 58; ++y) {
        float *row = source.mutableRow(y);
        for (int x = 0; x < 4; ++x) {
            // Each pixel is four floats. Index 4x is red and 4x + 2 is blue, so this turns blue
            // into red while alpha stays 1.
            row[4 * x] = 1;
            row[4 * x + 2] = 0;
        }
    }
    Upscaler upscaler;
    // 8 to 32 is a 4× enlargement through slot 3. The result must start at (0, 0), even though the
    // source lay at (100, 50).
    const Image result = upscaler.render(source, 3, 32, 32);
    ASSERT_EQ(result.extent(), QRect(0, 0, 32, 32));
    // The point (2, 29) maps back to about source column 0.5 and row 7.25 of 8, inside the red
    // quarter. The points used stay two or three pixels in from the edges, where filtering could
    // mix in the other colour.
    EXPECT_TRUE(pixelNear(result, 2, 29, {1, 0, 0, 1}, 0.01f)) << "top left";
    EXPECT_TRUE(pixelNear(result, 29, 29, {0, 0, 1, 1}, 0.01f)) << "top right";
    EXPECT_TRUE(pixelNear(result, 2, 2, {0, 0, 1, 1}, 0.01f)) << "bottom left";
}

TEST(UpscalerTest, LanczosRingingStaysInsideThePremultipliedRange) {
    // Opaque white beside clear black: a hard step rings on both sides.
    Image source(QRect(0, 0, 16, 16));
    // The left 8 columns get 1 in all four channels. The other 8 columns keep the values the
    // constructor gave them, so each row holds one hard step.
    for (int y = 0; y < 16; ++y) {
        float *row = source.mutableRow(y);
        std::fill(row, row + 4 * 8, 1.0f);
    }
    Upscaler upscaler;
    // 16 to 37 is not a whole ratio, so output samples fall between source pixels, and the step
    // gets filtered on both sides.
    const Image result = upscaler.render(source, 0, 37, 37);
    ASSERT_FALSE(result.isNull());
    // lowest starts at 0, so it only ever records negative values. Colour is checked for negatives
    // only; alpha is also checked against the top of 1.
    float lowest = 0;
    float highestAlpha = 0;
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const Pixel p = result.pixel(x, y);
            lowest = std::min({lowest, p[0], p[1], p[2], p[3]});
            highestAlpha = std::max(highestAlpha, p[3]);
        }
    }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LE(highestAlpha, 1.0f);
}

TEST(UpscalerTest, NotANumberInTheSourceDoesNotSpread) {
    Image source = flat(8, 8, {0.5f, 0.5f, 0.5f, 1});
    // Index 4 * 4 in row 4 is the red channel of pixel (4, 4). Alpha and the other pixels stay
    // finite.
    source.mutableRow(4)[4 * 4] = std::nanf("");
    Upscaler upscaler;
    const Image result = upscaler.render(source, 0, 16, 16);
    ASSERT_FALSE(result.isNull());
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const Pixel p = result.pixel(x, y);
            // Red and alpha of every output pixel must be finite. ASSERT stops at the first bad
            // pixel and reports its coordinates.
            ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[3])) << x << ", " << y;
        }
    }
}

TEST(UpscalerTest, AResultIsNotOverwrittenByTheNextRenderOfItsSlot) {
    Upscaler upscaler;
    const Image white = upscaler.render(flat(8, 8, {1, 1, 1, 1}), 0, 16, 16);
    const Image black = upscaler.render(flat(8, 8, {0, 0, 0, 1}), 0, 16, 16);
    // Two textures for two renders means the second render reused slot 0's input and output at
    // this size. The next checks show that this reuse does not change the first result.
    EXPECT_EQ(upscaler.textureCount(), 2) << "the same slot and size reuse their buffers";
    EXPECT_TRUE(pixelNear(white, 8, 8, {1, 1, 1, 1}, 0.001f));
    EXPECT_TRUE(pixelNear(black, 8, 8, {0, 0, 0, 1}, 0.001f));
}

// Four threads render 20 times each through slot 0, each thread with its own grey. The results are
// checked only after every thread has joined.
TEST(UpscalerTest, ConcurrentRendersOfOneSlotEachGetTheirOwnPicture) {
    Upscaler upscaler;
    constexpr int threadCount = 4;
    constexpr int rounds = 20;
    std::vector<std::vector<Image>> results(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // Each thread pushes only into its own results[t], so the outer vector needs no lock.
        threads.emplace_back([&, t] {
            // Thread t gets a grey of (t + 1) / 4: 0.25, 0.5, 0.75 or 1. A result showing another
            // thread's grey would fail the checks below.
            const float level = float(t + 1) / threadCount;
            for (int i = 0; i < rounds; ++i)
                results[t].push_back(
                    upscaler.render(flat(16, 9, {level, level, level, 1}), 0, 64, 36));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; ++t) {
        const float level = float(t + 1) / threadCount;
        for (const Image &image : results[t]) {
            ASSERT_TRUE(pixelNear(image, 10, 10, {level, level, level, 1}, 0.001f))
                << "thread " << t;
            ASSERT_TRUE(pixelNear(image, 60, 30, {level, level, level, 1}, 0.001f))
                << "thread " << t;
        }
    }
}

TEST(UpscalerTest, ScalerCacheEmptiesWholeWhenMoreThanSixteenBeforeAnInsertion) {
    Upscaler upscaler;
    const Image source = flat(2, 2, {1, 1, 1, 1});
    // Widths 3 to 19 with height 3 make 17 different size pairs. At each insertion, including the
    // 17th, the cache already holds at most 16, so nothing is emptied.
    for (int i = 0; i < 17; ++i)
        ASSERT_FALSE(upscaler.render(source, 0, 3 + i, 3).isNull());
    EXPECT_EQ(upscaler.scalerCount(), 17);
    ASSERT_FALSE(upscaler.render(source, 0, 3, 3).isNull());
    EXPECT_EQ(upscaler.scalerCount(), 17) << "a known size pair adds nothing";
    // This is a new pair while 17 are cached, which is more than 16. The cache empties first and
    // keeps only the new scaler.
    ASSERT_FALSE(upscaler.render(source, 0, 40, 3).isNull());
    EXPECT_EQ(upscaler.scalerCount(), 1);
}

TEST(UpscalerTest, TextureCacheEmptiesWholeWhenMoreThanTwentyFourBeforeAnInsertion) {
    Upscaler upscaler;
    const Image source = flat(2, 2, {1, 1, 1, 1});
    // Each slot adds an input and an output texture: 12 slots × 2 = 24.
    for (int slot = 0; slot < 12; ++slot)
        ASSERT_FALSE(upscaler.render(source, slot, 3, 3).isNull());
    EXPECT_EQ(upscaler.textureCount(), 24);
    // The 25th texture (slot 12's input) is kept; the 26th (its output) empties the cache.
    ASSERT_FALSE(upscaler.render(source, 12, 3, 3).isNull());
    EXPECT_EQ(upscaler.textureCount(), 1);
}

// flush() empties both counts, and a render afterwards builds one scaler and two textures again
// with the right colour.
TEST(UpscalerTest, FlushEmptiesBothCachesAndTheNextRenderRemakesThem) {
    Upscaler upscaler;
    const Image source = flat(4, 4, {0, 1, 0, 1});
    ASSERT_FALSE(upscaler.render(source, 1, 8, 8).isNull());
    EXPECT_EQ(upscaler.scalerCount(), 1);
    EXPECT_EQ(upscaler.textureCount(), 2);
    upscaler.flush();
    EXPECT_EQ(upscaler.scalerCount(), 0);
    EXPECT_EQ(upscaler.textureCount(), 0);
    const Image again = upscaler.render(source, 1, 8, 8);
    EXPECT_TRUE(pixelNear(again, 4, 4, {0, 1, 0, 1}, 0.001f));
    EXPECT_EQ(upscaler.scalerCount(), 1);
    EXPECT_EQ(upscaler.textureCount(), 2);
}

} // namespace

// A window of the enlargement has the very pixels of the whole there, and sits where they do.
TEST(UpscalerTest, WindowHoldsThePixelsOfTheWhole) {
    // Every channel gets its own value in the range 0 to 1, set by position and row. A window
    // shifted by even one pixel would then fail the byte comparison.
    Image source(QRect(0, 0, 12, 7));
    for (int y = 0; y < 7; ++y) {
        float *row = source.mutableRow(y);
        for (int i = 0; i < 4 * 12; ++i)
            row[i] = float((i * 7 + y * 13) % 17) / 16;
    }
    Upscaler upscaler;
    // A height of 23.4 rounds to 23, as the extent check shows.
    const Image whole = upscaler.render(source, 0, 41, 23.4);
    ASSERT_EQ(whole.extent(), QRect(0, 0, 41, 23));
    // kept is the window cut to the whole's extent (0, 0, 41, 23). For example, (35, 20, 20, 20)
    // keeps columns 35 to 40 and rows 20 to 22, which is 6 × 3. A window that misses the extent
    // keeps nothing, and a null result is expected.
    const struct {
        QRect window;
        QRect kept;
    } cases[] = {
        {QRect(10, 0, 9, 23), QRect(10, 0, 9, 23)},   // full height, a band of columns
        {QRect(0, 5, 41, 3), QRect(0, 5, 41, 3)},     // a band of rows
        {QRect(35, 20, 20, 20), QRect(35, 20, 6, 3)}, // partly outside
        {QRect(-5, -5, 100, 100), QRect(0, 0, 41, 23)}, {QRect(50, 0, 5, 5), QRect()}, // misses it
    };
    for (const auto &c : cases) {
        // The windowed renders go through slot 1, while the whole came from slot 0.
        const Image part = upscaler.render(source, 1, 41, 23.4, c.window);
        if (c.kept.isEmpty()) {
            EXPECT_TRUE(part.isNull());
            continue;
        }
        ASSERT_EQ(part.extent(), c.kept);
        // part.row(y) begins at the window's left edge, so the whole's row is offset by 4 floats
        // per pixel. The comparison covers width × 16 bytes: 4 channels of 4-byte floats.
        for (int y = c.kept.y(); y <= c.kept.bottom(); ++y)
            EXPECT_EQ(std::memcmp(part.row(y), whole.row(y) + 4 * c.kept.x(),
                                  size_t(c.kept.width()) * 16),
                      0)
                << "row " << y << " of " << c.kept.x() << "," << c.kept.y();
    }
}
