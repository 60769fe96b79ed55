/*
 * Tests of TextRenderer, which turns a TextStyle and a canvas size into an Image placed in canvas
 * coordinates, and of how it chooses a font. The renders check how size, wrapping, outline and
 * shadow change the picture's extent and where the picture sits. They also check which inputs give
 * a null picture, and how the shared cache of rendered pictures fills, empties and holds up under
 * concurrent use. Each TEST_F clears that cache before and after it runs, so cacheCount starts at
 * zero in every case. The font cases need DejaVu Sans installed and add further cases only for
 * families found on the machine.
 */
#include "render/TextRenderer.h"

#include "RenderTestSupport.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// The system font, no outline, no shadow: the picture is the text plus the inset of
// ceil(size × scale / 4) on each side.
TextStyle plainStyle(const QString &text = QStringLiteral("Title")) {
    // Every field the tests depend on is set here, whatever TextStyle's defaults are, so a change
    // of defaults cannot move the expected extents.
    TextStyle style;
    style.string = text;
    // An empty font name selects the system font, as the font cases below expect.
    style.fontName.clear();
    style.bold = false;
    // Size 72 on a 1080-line canvas gives pixel size 72 and, by the rule above, an inset of 18 on
    // each side.
    style.size = 72;
    style.outline.reset();
    style.shadow.reset();
    return style;
}

// The canvas rectangle holding every pixel with some alpha.
QRect inkBounds(const Image &image) {
    // A default QRect is empty, and uniting it with a 1×1 rectangle gives that rectangle, so the
    // first inked pixel starts the bounds; with no ink the result stays empty.
    QRect bounds;
    const QRect extent = image.extent();
    for (int y = extent.top(); y <= extent.bottom(); ++y) {
        for (int x = extent.left(); x <= extent.right(); ++x) {
            // Only alpha above 0.1 counts as ink, so faint antialiased fringes and blur tails do
            // not widen the bounds.
            if (image.pixel(x, y)[3] > 0.1f)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Total alpha over the whole extent, a measure of how much coverage a picture holds.
double alphaSum(const Image &image) {
    double sum = 0;
    const QRect extent = image.extent();
    for (int y = extent.top(); y <= extent.bottom(); ++y) {
        for (int x = extent.left(); x <= extent.right(); ++x)
            sum += image.pixel(x, y)[3];
    }
    return sum;
}

class TextRendererTest : public ::testing::Test {
  protected:
    // The cache is process-wide, so clearing it on both sides keeps the counts exact and stops one
    // test's renders from serving another's.
    void SetUp() override { TextRenderer::clearCache(); }
    void TearDown() override { TextRenderer::clearCache(); }
};

TEST_F(TextRendererTest, SizeScalesWithCanvasHeight) {
    const Image full = TextRenderer::image(plainStyle(), 1920, 1080);
    const Image half = TextRenderer::image(plainStyle(), 960, 540);
    ASSERT_FALSE(full.isNull());
    ASSERT_FALSE(half.isNull());
    // Halving the canvas halves the picture, with tolerances of 2 and 4 pixels to absorb rounding
    // of the size and the inset.
    EXPECT_NEAR(full.height(), 2 * half.height(), 2);
    EXPECT_NEAR(full.width(), 2 * half.width(), 4);
    // 72 × 540 / 1080 = 36, so the size passed to font is already scaled to the canvas and comes
    // back as the pixel size.
    EXPECT_EQ(TextRenderer::font(plainStyle(), 72 * 540.0 / 1080).pixelSize(), 36);
}

TEST_F(TextRendererTest, LongTextWrapsAtNinetyFourPercentWithCentredLines) {
    const Image line = TextRenderer::image(plainStyle(QStringLiteral("Short")), 1920, 1080);
    QString words;
    for (int i = 0; i < 40; ++i)
        words += QStringLiteral("wrapping words ");
    const Image wrapped = TextRenderer::image(plainStyle(words.trimmed()), 1920, 1080);
    ASSERT_FALSE(line.isNull());
    ASSERT_FALSE(wrapped.isNull());
    // The inset per side at 1080 lines: ceil(72 × 0.25) = 18.
    const int inset = int(std::ceil(72 * 0.25));
    // With the insets taken off both pictures only the text height is left, and forty repeats of
    // "wrapping words" must make at least three lines of the single-line height.
    EXPECT_GE(wrapped.height() - 2 * inset, 3 * (line.height() - 2 * inset));
    // The wrap width is ceil(0.94 × 1920) = 1805, plus 36 for the two insets, giving at most 1841;
    // the lower bound of 1536 shows that lines fill close to that width rather than breaking
    // early.
    EXPECT_LE(wrapped.width(), std::ceil(0.94 * 1920) + 2 * inset);
    EXPECT_GT(wrapped.width(), 0.8 * 1920);

    const QRect ink = inkBounds(wrapped);
    const QRect extent = wrapped.extent();
    // Equal blank margins, within 4 pixels, on the left and right of the ink show that the widest
    // line is centred in the picture.
    EXPECT_NEAR(ink.left() - extent.left(), extent.right() - ink.right(), 4)
        << "lines are not centred in the picture";
}

TEST_F(TextRendererTest, PlacesTheCentreAtTheStylePositionFromTheTop) {
    struct Case {
        double x, y;
    };
    // Besides the centre, two points away from the middle, so that a flipped or swapped axis would
    // show.
    const Case cases[] = {{0.5, 0.5}, {0.5, 0.1}, {0.25, 0.9}};
    for (const Case &c : cases) {
        TextStyle style = plainStyle();
        style.x = c.x;
        style.y = c.y;
        const Image image = TextRenderer::image(style, 1920, 1080);
        ASSERT_FALSE(image.isNull());
        // Canvas y grows upward: a style y of 0.1, measured from the top, puts the centre at (1 −
        // 0.1) × 1080 = 972. The origin lies half the picture's size before that centre, rounded
        // to the nearest integer.
        EXPECT_EQ(image.origin().x(), std::lround(c.x * 1920 - image.width() / 2.0));
        EXPECT_EQ(image.origin().y(), std::lround((1 - c.y) * 1080 - image.height() / 2.0));
        // Because the origin is rounded, the centre may drift from the requested point by at most
        // half a pixel.
        EXPECT_NEAR(image.origin().x() + image.width() / 2.0, c.x * 1920, 0.5);
        EXPECT_NEAR(image.origin().y() + image.height() / 2.0, (1 - c.y) * 1080, 0.5)
            << "y " << c.y << " is measured from the top";
    }
}

TEST_F(TextRendererTest, InsetGrowsOnlyForActiveOutlineAndShadow) {
    struct Case {
        const char *name;
        std::optional<TextOutline> outline;
        std::optional<TextShadow> shadow;
        int extra; // added to each side at 1080 lines, size 72: base inset 18
    };
    const TextOutline outline6{true, RGBA::black(), 6};
    const TextOutline outline0{true, RGBA::black(), 0};
    const TextOutline outlineOff{false, RGBA::black(), 6};
    const TextShadow transparentShadow{true, RGBA::black(), 0, 14, 5}; // margin 21 + 5
    const TextShadow shadowOff{false, RGBA::black(), 0.6, 14, 5};
    // Only an enabled outline of nonzero width and an enabled shadow widen the picture, and a
    // shadow's opacity plays no part. So a transparent shadow still adds 26, and outline and
    // shadow together add 6 + 26 = 32.
    const Case cases[] = {
        {"outline on, width 0", outline0, std::nullopt, 0},
        {"outline off", outlineOff, std::nullopt, 0},
        {"outline 6", outline6, std::nullopt, 6},
        {"shadow opacity 0", std::nullopt, transparentShadow, 26},
        {"shadow off", std::nullopt, shadowOff, 0},
        {"outline and shadow", outline6, transparentShadow, 32},
    };
    // The plain picture is the baseline; each case's growth is its size minus this one, covering
    // two sides.
    const Image plain = TextRenderer::image(plainStyle(), 1920, 1080);
    ASSERT_FALSE(plain.isNull());
    for (const Case &c : cases) {
        TextStyle style = plainStyle();
        style.outline = c.outline;
        style.shadow = c.shadow;
        const Image image = TextRenderer::image(style, 1920, 1080);
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.width() - plain.width(), 2 * c.extra) << c.name;
        EXPECT_EQ(image.height() - plain.height(), 2 * c.extra) << c.name;
    }
}

TEST_F(TextRendererTest, ShadowFallsBelowTheText) {
    TextStyle style = plainStyle(QStringLiteral("Shadow"));
    // An opaque red shadow with no blur, offset 30 pixels from the text.
    style.shadow = TextShadow{true, RGBA{1, 0, 0, 1}, 1, 0, 30};
    const Image image = TextRenderer::image(style, 1920, 1080);
    ASSERT_FALSE(image.isNull());
    const QRect extent = image.extent();
    // Red pixels (the shadow) reach lower on the canvas than white ones (the text).
    int lowestWhite = extent.bottom(), lowestRed = extent.bottom();
    for (int y = extent.top(); y <= extent.bottom(); ++y) {
        for (int x = extent.left(); x <= extent.right(); ++x) {
            const Pixel p = image.pixel(x, y);
            // A high green channel marks the text, because the red shadow has none; red with
            // little green marks shadow that the text does not cover.
            if (p[3] > 0.9f && p[1] > 0.9f)
                lowestWhite = std::min(lowestWhite, y);
            if (p[3] > 0.9f && p[0] > 0.9f && p[1] < 0.1f)
                lowestRed = std::min(lowestRed, y);
        }
    }
    // The shadow's lowest edge lies its 30-pixel offset below the text's, within 2 pixels of
    // antialiasing.
    EXPECT_NEAR(lowestWhite - lowestRed, 30, 2);
}

TEST_F(TextRendererTest, WideShadowBlurStaysInsideThePicture) {
    TextStyle style = plainStyle(QStringLiteral("Blur"));
    const Image bare = TextRenderer::image(style, 1920, 1080);
    // An opaque black shadow with a blur of 200 and no offset.
    style.shadow = TextShadow{true, RGBA::black(), 1, 200, 0};
    const Image image = TextRenderer::image(style, 1920, 1080);
    ASSERT_FALSE(image.isNull());
    // An opaque shadow keeps the text's coverage, little of it hidden under the text.
    EXPECT_GT(alphaSum(image), 1.8 * alphaSum(bare));
    const QRect extent = image.extent();
    // Nearly transparent corners show that the margin is wide enough for the blur to fade out
    // before the picture's edge instead of being cut off there.
    EXPECT_LT(image.pixel(extent.left(), extent.top())[3], 0.02f);
    EXPECT_LT(image.pixel(extent.right(), extent.bottom())[3], 0.02f);
}

TEST_F(TextRendererTest, EmptyOrUnusableInputGivesNoPicture) {
    struct Case {
        const char *name;
        TextStyle style;
        double width, height;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Builds a plain style with one field changed by the lambda it is given.
    const auto with = [](auto change) {
        TextStyle style = plainStyle();
        change(style);
        return style;
    };
    // Every case must give a null picture. They cover empty text; canvas sizes that are not
    // positive, not finite or past int; text sizes that are not positive, not finite or huge;
    // infinite outline and blur widths; x positions that are NaN or far off the canvas; and a
    // picture too large for its small canvas.
    std::vector<Case> cases = {
        {"empty string", plainStyle(QString()), 1920, 1080},
        {"zero width", plainStyle(), 0, 1080},
        {"negative height", plainStyle(), 1920, -1},
        {"NaN width", plainStyle(), nan, 1080},
        {"infinite height", plainStyle(), 1920, inf},
        {"width past int", plainStyle(), 1e12, 1080},
        {"size 0", with([](TextStyle &s) { s.size = 0; }), 1920, 1080},
        {"negative size", with([](TextStyle &s) { s.size = -10; }), 1920, 1080},
        {"NaN size", with([&](TextStyle &s) { s.size = nan; }), 1920, 1080},
        {"infinite size", with([&](TextStyle &s) { s.size = inf; }), 1920, 1080},
        {"huge size", with([](TextStyle &s) { s.size = 1e9; }), 1920, 1080},
        {"infinite outline", with([&](TextStyle &s) {
             s.outline = TextOutline{true, RGBA::black(), inf};
         }),
         1920, 1080},
        {"infinite blur", with([&](TextStyle &s) {
             s.shadow = TextShadow{true, RGBA::black(), 1, inf, 0};
         }),
         1920, 1080},
        {"NaN x", with([&](TextStyle &s) { s.x = nan; }), 1920, 1080},
        {"far x", with([](TextStyle &s) { s.x = 1e300; }), 1920, 1080},
        {"picture over four canvases", with([](TextStyle &s) {
             s.size = 1000;
             s.string = QStringLiteral("many words that wrap onto line after line");
         }),
         100, 100},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(TextRenderer::image(c.style, c.width, c.height).isNull()) << c.name;
    // Renders that give no picture store nothing in the cache.
    EXPECT_EQ(TextRenderer::cacheCount(), 0);
}

TEST_F(TextRendererTest, SixtySixthRenderEmptiesTheCacheFirst) {
    TextStyle style = plainStyle(QStringLiteral("A"));
    // x is part of the key, so 65 different x values are 65 misses, each storing one picture.
    for (int i = 0; i < 65; ++i) {
        style.x = i / 100.0;
        ASSERT_FALSE(TextRenderer::image(style, 192, 108).isNull());
    }
    EXPECT_EQ(TextRenderer::cacheCount(), 65);
    style.x = 0;
    // x 0 repeats the first key and is a hit.
    const Image again = TextRenderer::image(style, 192, 108);
    EXPECT_EQ(TextRenderer::cacheCount(), 65) << "a hit stores nothing";
    style.x = 0.9;
    // x 0.9 is a new key, the sixty-sixth, so the cache is emptied before it is stored and it is
    // left as the only entry.
    ASSERT_FALSE(TextRenderer::image(style, 192, 108).isNull());
    EXPECT_EQ(TextRenderer::cacheCount(), 1);
    // The canvas size is part of the key, fractions dropped.
    TextRenderer::image(style, 192.7, 108.2);
    EXPECT_EQ(TextRenderer::cacheCount(), 1);
    // 193 differs in its whole-number part, so it is a new key and a second entry.
    TextRenderer::image(style, 193, 108);
    EXPECT_EQ(TextRenderer::cacheCount(), 2);
}

TEST_F(TextRendererTest, ChineseTitleDrawsGlyphs) {
    // The CJK family is tried by name, alongside the system font.
    for (const QString &fontName : {QString(), QStringLiteral("Noto Sans CJK SC")}) {
        TextStyle style = plainStyle(QStringLiteral("你好，世界"));
        style.fontName = fontName;
        const Image image = TextRenderer::image(style, 1920, 1080);
        ASSERT_FALSE(image.isNull()) << fontName.toStdString();
        const QRect ink = inkBounds(image);
        // Five glyphs at size 72 must span more than 4 × 60 = 240 pixels of ink, and the ink must
        // be more than 40 pixels tall.
        EXPECT_GT(ink.width(), 4 * 60) << fontName.toStdString();
        EXPECT_GT(ink.height(), 40) << fontName.toStdString();
    }
}

TEST_F(TextRendererTest, ConcurrentRendersShareTheCacheSafely) {
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < 6; ++t) {
        // Each thread captures t by value and the counter by reference; all threads are joined
        // before the counter is read.
        threads.emplace_back([t, &missing] {
            TextStyle style = plainStyle(QStringLiteral("Race"));
            for (int i = 0; i < 60; ++i) {
                // (i × 7 + t) mod 90 spreads each thread over up to 90 x values that overlap
                // between threads, so threads hit one another's entries and also pass the 65-entry
                // limit that empties the cache.
                style.x = ((i * 7 + t) % 90) / 100.0;
                if (TextRenderer::image(style, 192, 108).isNull())
                    ++missing;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(missing, 0);
    // Emptying before the sixty-sixth store keeps the count at 65 or below even when the threads
    // contend.
    EXPECT_LE(TextRenderer::cacheCount(), 65);
}

// A family with an upright regular face and no bold face, the first by name; families that Qt
// names with their foundry ("C059 [urw]") are left out, as their names are no one's choice.
QString familyWithoutBold() {
    // Sorting makes the choice the same on every run: the first qualifying name in alphabetical
    // order.
    QStringList families = QFontDatabase::families();
    families.sort();
    for (const QString &family : families) {
        if (family.contains(QLatin1Char('[')))
            continue;
        const QStringList styles = QFontDatabase::styles(family);
        bool regular = false, bold = false;
        for (const QString &style : styles) {
            const int weight = QFontDatabase::weight(family, style);
            // A style below DemiBold counts as regular only if it is upright, and any style at
            // DemiBold or above marks the family as having a bold face.
            regular |= weight < QFont::DemiBold && !QFontDatabase::italic(family, style);
            bold |= weight >= QFont::DemiBold;
        }
        if (regular && !bold)
            return family;
    }
    // Empty when no family qualifies, and the caller then skips that case.
    return {};
}

TEST(TextRendererFont, ChoosesFamilyThenFullNameThenSystemFont) {
    // DejaVu Sans is installed with the program's dependencies; other fonts may come and go.
    const QString dejaVu = QStringLiteral("DejaVu Sans");
    ASSERT_TRUE(QFontDatabase::hasFamily(dejaVu));
    // The family that an empty or unknown font name must fall back to.
    const QString systemFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    struct Case {
        QString fontName;
        bool bold;
        QString family;
        bool wantBold;
        bool wantItalic = false;
    };
    // Each case gives the requested name and bold flag, then the family, boldness and italics that
    // the chosen font must resolve to.
    std::vector<Case> cases = {
        {QString(), true, systemFamily, true},
        {QString(), false, systemFamily, false},
        {dejaVu, true, dejaVu, true},
        {dejaVu, false, dejaVu, false},
        // A full name picks the face itself, whatever the bold flag says, in any case.
        {QStringLiteral("DejaVu Sans Bold"), false, dejaVu, true},
        {QStringLiteral("dejavu sans oblique"), false, dejaVu, false, true},
        {QStringLiteral("DejaVu Sans Bold Oblique"), false, dejaVu, true, true},
        // "Family Style" written without spaces or hyphens.
        {QStringLiteral("DejaVuSans-Bold"), false, dejaVu, true},
        {QStringLiteral("No Such Family 4711"), true, systemFamily, true},
        {QStringLiteral("No Such Family 4711"), false, systemFamily, false},
    };
    // A family with no bold face is taken by its name, not made bold.
    const QString regularOnly = familyWithoutBold();
    if (!regularOnly.isEmpty())
        cases.push_back({regularOnly, true, regularOnly, false});
    // A face installed both as OpenType and Type 1, which Qt lists under two foundries.
    if (QFontDatabase::hasFamily(QStringLiteral("C059"))) {
        cases.push_back({QStringLiteral("C059 Bold"), false, QStringLiteral("C059"), true});
        cases.push_back({QStringLiteral("C059-Bold"), false, QStringLiteral("C059"), true});
        cases.push_back(
            {QStringLiteral("C059 Italic"), false, QStringLiteral("C059"), false, true});
    }
    for (const Case &c : cases) {
        TextStyle style;
        style.fontName = c.fontName;
        style.bold = c.bold;
        const QFont font = TextRenderer::font(style, 40);
        const QFontInfo info(font);
        EXPECT_EQ(font.pixelSize(), 40);
        // The expected family goes through the same font matching as the result, so any alias or
        // substitution on this machine resolves the same way on both sides.
        EXPECT_EQ(info.family(), QFontInfo(QFont(c.family)).family())
            << c.fontName.toStdString() << " bold " << c.bold;
        // Boldness means a weight at or above DemiBold, the same threshold that familyWithoutBold
        // uses.
        EXPECT_EQ(info.weight() >= QFont::DemiBold, c.wantBold)
            << c.fontName.toStdString() << " bold " << c.bold;
        EXPECT_EQ(info.italic(), c.wantItalic) << c.fontName.toStdString();
    }
}

} // namespace
