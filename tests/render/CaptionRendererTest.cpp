/*
 * Tests CaptionRenderer in two parts. layers() turns caption blocks into timed CaptionLayers: one
 * per lit word when the style highlights, one per block otherwise. image() draws a layer for a
 * canvas of a given size. It returns an Image whose origin counts up from the bottom of the
 * canvas, or a null Image for input it cannot draw. image() keeps its pictures in one shared cache
 * that holds 401 entries and is emptied whole when a new one would exceed that, so the fixture
 * clears it around each test.
 */
#include "render/CaptionRenderer.h"

#include "RenderTestSupport.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Each word lasts 0.2 s from its start. Only the block's start and end are meant to set the layer
// times.
CaptionBlock block(double start, double end, const std::vector<std::pair<double, QString>> &words) {
    CaptionBlock out;
    out.start = start;
    out.end = end;
    for (const auto &[wordStart, text] : words) {
        CaptionBlock::Word word;
        word.start = wordStart;
        word.end = wordStart + 0.2;
        word.text = text;
        out.words.append(word);
    }
    return out;
}

// A one-second layer. lit picks a word by index, or none.
CaptionLayer captionOf(const QStringList &words, std::optional<int> lit = std::nullopt) {
    CaptionLayer layer;
    layer.start = 0;
    layer.end = 1;
    layer.words = words;
    layer.lit = lit;
    return layer;
}

// How many pixels match `test`.
template <typename Test> int countPixels(const Image &image, Test test) {
    int count = 0;
    const QRect extent = image.extent();
    for (int y = extent.top(); y <= extent.bottom(); ++y) {
        for (int x = extent.left(); x <= extent.right(); ++x)
            count += test(image.pixel(x, y), x) ? 1 : 0;
    }
    return count;
}

class CaptionRendererTest : public ::testing::Test {
  protected:
    void SetUp() override { CaptionRenderer::clearCache(); }
    void TearDown() override { CaptionRenderer::clearCache(); }
};

TEST(CaptionLayers, SpansFollowWordsAndHighlighting) {
    struct Span {
        double start, end;
        std::optional<int> lit;
    };
    struct Case {
        const char *name;
        CaptionBlock block;
        bool highlight;
        std::vector<Span> spans;
    };
    const CaptionBlock three = block(0.8, 2.5, {{1.0, "one"}, {1.4, "two"}, {1.9, "three"}});
    // In 'lit word by word' the first span starts at the block's 0.8, not the word's 1.0. Each
    // span ends where the next word starts, and the last ends with the block at 2.5.
    const Case cases[] = {
        {"lit word by word", three, true, {{0.8, 1.4, 0}, {1.4, 1.9, 1}, {1.9, 2.5, 2}}},
        {"highlight off", three, false, {{0.8, 2.5, std::nullopt}}},
        {"one word lit", block(3, 4, {{3.2, "solo"}}), true, {{3, 4, 0}}},
        {"one word plain", block(3, 4, {{3.2, "solo"}}), false, {{3, 4, std::nullopt}}},
        {"equal starts",
         block(0, 3, {{0.5, "a"}, {1.0, "b"}, {1.0, "c"}}),
         true,
         {{0, 1.0, 0}, {1.0, 3, 2}}},
        {"no words", block(0, 1, {}), true, {{0, 1, 0}}},
    };
    // In 'equal starts', b and c both start at 1.0, so b's span would last no time and only c
    // (index 2) is lit. A block without words still gets one span, lit 0.
    for (const Case &c : cases) {
        CaptionStyle style;
        style.highlight = c.highlight;
        const QList<CaptionLayer> layers = CaptionRenderer::layers({c.block}, style);
        ASSERT_EQ(layers.size(), qsizetype(c.spans.size())) << c.name;
        for (size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_DOUBLE_EQ(layers[i].start, c.spans[i].start) << c.name << " " << i;
            EXPECT_DOUBLE_EQ(layers[i].end, c.spans[i].end) << c.name << " " << i;
            EXPECT_EQ(layers[i].lit, c.spans[i].lit) << c.name << " " << i;
            // Every span carries all the block's words; only lit changes between them.
            EXPECT_EQ(layers[i].words.size(), c.block.words.size()) << c.name;
            EXPECT_EQ(layers[i].style, style) << c.name;
        }
    }
}

TEST(CaptionLayers, BlocksFollowInOrder) {
    CaptionStyle style;
    style.highlight = false;
    const QList<CaptionLayer> layers = CaptionRenderer::layers(
        {block(0, 1, {{0, "first"}}), block(2, 3, {{2, "second"}, {2.5, "block"}})}, style);
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0].words, QStringList{"first"});
    EXPECT_EQ(layers[1].words, (QStringList{"second", "block"}));
    // The second block's layer starts at its own 2, leaving 1 to 2 uncovered.
    EXPECT_DOUBLE_EQ(layers[1].start, 2);
}

TEST_F(CaptionRendererTest, FontScalesWithTheShorterSide) {
    const CaptionLayer layer = captionOf({"Hello", "there"});
    const Image landscape = CaptionRenderer::image(layer, 1920, 1080);
    const Image portrait = CaptionRenderer::image(layer, 1080, 1920);
    const Image uhd = CaptionRenderer::image(layer, 3840, 2160);
    ASSERT_FALSE(landscape.isNull());
    ASSERT_FALSE(portrait.isNull());
    ASSERT_FALSE(uhd.isNull());
    // 1920x1080 and 1080x1920 share a shorter side of 1080, so the picture is the same size. At
    // 3840x2160 it doubles, to within a few pixels of rounding.
    EXPECT_EQ(portrait.width(), landscape.width());
    EXPECT_EQ(portrait.height(), landscape.height());
    EXPECT_NEAR(uhd.height(), 2 * landscape.height(), 3);
    EXPECT_NEAR(uhd.width(), 2 * landscape.width(), 4);
}

TEST_F(CaptionRendererTest, PlacementCentresAndKeepsInsideTheFrame) {
    struct Case {
        double y;
        const char *where;
    };
    // style.y counts from the top of the frame; 0.78 is what a default style uses, as the last
    // check shows.
    const Case cases[] = {{0.78, "default"}, {0.5, "middle"}, {1.0, "bottom"}, {0.0, "top"}};
    for (const Case &c : cases) {
        CaptionLayer layer = captionOf({"Placed", "caption"});
        layer.style.y = c.y;
        const Image image = CaptionRenderer::image(layer, 1920, 1080);
        ASSERT_FALSE(image.isNull()) << c.where;
        const double ih = image.height();
        // Origins count up from the bottom, so the picture's centre sits at 1080 * (1 - y). It is
        // then clamped into 0 to 1080 minus its height: y 1.0 rests on the bottom edge, y 0.0
        // against the top.
        const double y0 = std::max(0.0, 1080 * (1 - c.y) - ih / 2);
        EXPECT_EQ(image.origin().y(), std::lround(std::min(1080 - ih, y0))) << c.where;
        EXPECT_EQ(image.origin().x(), std::lround((1920 - image.width()) / 2.0)) << c.where;
        EXPECT_GE(image.extent().bottom(), 0) << c.where;
        EXPECT_LE(image.extent().top(), 1079) << c.where;
    }
    CaptionLayer layer = captionOf({"Placed", "caption"});
    const Image image = CaptionRenderer::image(layer, 1920, 1080);
    // Default placement puts the centre 0.22 of the height, 237.6 px, above the bottom.
    EXPECT_EQ(image.origin().y(), std::lround(1080 * 0.22 - image.height() / 2.0));
}

TEST_F(CaptionRendererTest, TextWiderThanEightySixPercentWraps) {
    const Image line = CaptionRenderer::image(captionOf({"Short", "line"}), 1920, 1080);
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << QStringLiteral("caption");
    const Image wrapped = CaptionRenderer::image(captionOf(words), 1920, 1080);
    ASSERT_FALSE(line.isNull());
    ASSERT_FALSE(wrapped.isNull());
    // The test takes the padding around the text to be ceil(64 * 0.3) = 20 px on each side.
    const int padding = int(std::ceil(64 * 0.3));
    // Without the padding, thirty words must take at least two lines' height.
    EXPECT_GE(wrapped.height() - 2 * padding, 2 * (line.height() - 2 * padding));
    // The width stays within 86% of 1920, 1652 px, plus padding, yet above 70%, so the lines are
    // filled.
    EXPECT_LE(wrapped.width(), std::ceil(0.86 * 1920) + 2 * padding);
    EXPECT_GT(wrapped.width(), 0.7 * 1920);
}

TEST_F(CaptionRendererTest, OutlineIsDrawnOnlyWhenOn) {
    const auto outlinePixels = [](const Image &image) {
        // Blue outline around the default text colour: a pixel counts when blue exceeds red by
        // 0.3.
        return countPixels(image, [](const Pixel &p, int) { return p[2] - p[0] > 0.3f; });
    };
    CaptionLayer layer = captionOf({"Outlined", "words"});
    layer.style.outlineColor = RGBA{0, 0, 1, 1};
    layer.style.outline = true;
    const Image on = CaptionRenderer::image(layer, 1920, 1080);
    layer.style.outline = false;
    const Image off = CaptionRenderer::image(layer, 1920, 1080);
    ASSERT_FALSE(on.isNull());
    ASSERT_FALSE(off.isNull());
    EXPECT_GT(outlinePixels(on), 100);
    EXPECT_EQ(outlinePixels(off), 0);
}

TEST_F(CaptionRendererTest, LitWordTakesTheHighlightColour) {
    // Two equal words with the second lit, so each colour should keep to its own half of the
    // picture.
    CaptionLayer layer = captionOf({"MMM", "MMM"}, 1);
    layer.style.outline = false;
    layer.style.textColor = RGBA::white();
    layer.style.highlightColor = RGBA{1, 0, 0, 1};
    const Image image = CaptionRenderer::image(layer, 1920, 1080);
    ASSERT_FALSE(image.isNull());
    const int middle = image.origin().x() + image.width() / 2;
    // Red and white are told apart by green alone, on nearly opaque pixels only, which leaves
    // blended edge pixels out.
    const auto red = [](const Pixel &p) { return p[3] > 0.9f && p[1] < 0.1f; };
    const auto white = [](const Pixel &p) { return p[3] > 0.9f && p[1] > 0.9f; };
    EXPECT_EQ(countPixels(image, [&](const Pixel &p, int x) { return x < middle && red(p); }), 0);
    EXPECT_GT(countPixels(image, [&](const Pixel &p, int x) { return x < middle && white(p); }),
              100);
    EXPECT_GT(countPixels(image, [&](const Pixel &p, int x) { return x > middle && red(p); }), 100);
    EXPECT_EQ(countPixels(image, [&](const Pixel &p, int x) { return x > middle && white(p); }), 0);
}

TEST_F(CaptionRendererTest, UnusableInputGivesNoPicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many << QStringLiteral("word");
    struct Case {
        const char *name;
        CaptionLayer layer;
        double width, height;
    };
    const auto sized = [](double size, QStringList words = {"Hi"}) {
        CaptionLayer layer = captionOf(words);
        layer.style.size = size;
        return layer;
    };
    // Canvas sides that are zero, negative, NaN or infinite; text sizes that are zero, NaN,
    // infinite or huge; and a picture larger than four canvases all give a null image.
    const Case cases[] = {
        {"no words", captionOf({}), 1920, 1080},
        {"zero width", captionOf({"Hi"}), 0, 1080},
        {"negative height", captionOf({"Hi"}), 1920, -5},
        {"NaN height", captionOf({"Hi"}), 1920, nan},
        {"infinite width", captionOf({"Hi"}), inf, 1080},
        {"size 0", sized(0), 1920, 1080},
        {"NaN size", sized(nan), 1920, 1080},
        {"infinite size", sized(inf), 1920, 1080},
        {"huge size", sized(1e8), 1920, 1080},
        {"picture over four frames", sized(1080, many), 100, 100},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(CaptionRenderer::image(c.layer, c.width, c.height).isNull()) << c.name;
    // Failed draws add nothing to the cache.
    EXPECT_EQ(CaptionRenderer::cacheCount(), 0);
}

TEST_F(CaptionRendererTest, FourHundredSecondCaptionEmptiesTheCacheFirst) {
    // 401 distinct one-word captions fill the cache to its limit without emptying it.
    for (int i = 0; i < 401; ++i)
        ASSERT_FALSE(CaptionRenderer::image(captionOf({QString::number(i)}), 192, 108).isNull());
    EXPECT_EQ(CaptionRenderer::cacheCount(), 401);
    CaptionRenderer::image(captionOf({QStringLiteral("0")}), 192, 108);
    EXPECT_EQ(CaptionRenderer::cacheCount(), 401) << "a hit stores nothing";
    // Placement is not part of the key.
    CaptionLayer moved = captionOf({QStringLiteral("0")});
    moved.start = 5;
    // A different start time and a fractional 192.9 x 108.4 canvas still hit the entry drawn at
    // 192 x 108.
    CaptionRenderer::image(moved, 192.9, 108.4);
    EXPECT_EQ(CaptionRenderer::cacheCount(), 401);
    // The 402nd distinct caption empties the cache and then stores itself, leaving a count of 1.
    ASSERT_FALSE(CaptionRenderer::image(captionOf({QStringLiteral("new")}), 192, 108).isNull());
    EXPECT_EQ(CaptionRenderer::cacheCount(), 1);
}

TEST_F(CaptionRendererTest, ConcurrentDrawsShareTheCacheSafely) {
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    // Six threads draw labels (i * 13 + t) mod 500, up to 500 distinct keys. The cache therefore
    // passes 401 and empties while other threads read it.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &missing] {
            for (int i = 0; i < 150; ++i) {
                const CaptionLayer layer = captionOf({QString::number((i * 13 + t) % 500)});
                if (CaptionRenderer::image(layer, 192, 108).isNull())
                    ++missing;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Every draw returned a picture, and the count never ended above the limit.
    EXPECT_EQ(missing, 0);
    EXPECT_LE(CaptionRenderer::cacheCount(), 401);
}

} // namespace
