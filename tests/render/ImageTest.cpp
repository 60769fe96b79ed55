/*
 * Tests Image and ImageOps: how canvas coordinates map to QImage scanlines, compositing, scaling,
 * cropping and transforms, EXIF orientation, masks, blur, erosion, QImage format conversions, the
 * PixelRows kernels, RenderThreads row splitting, and area reductions. Canvas y counts up from the
 * extent's origin, so a QImage's first scanline is the extent's highest row. Image::filled takes a
 * straight colour and stores it premultiplied, which is why several expectations multiply by
 * alpha. patterned supplies straight RGBA8888 pictures whose pixels all differ, and converted
 * writes them into other formats. Some tests change the global RenderThreads count and restore it
 * before they finish.
 */
#include "render/Image.h"
#include "render/PixelRows.h"

#include "RenderTestSupport.h"

#include <QFloat16>
#include <QImage>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A straight RGBA8888 image whose pixels differ from each other and from their neighbours.
QImage patterned(int width, int height, bool opaque = false) {
    // The modular formulas make neighbouring pixels differ. Alpha is at least 1 so no pixel is
    // fully transparent, since a fully transparent pixel would lose its colour in premultiplied
    // storage and break the exact round trips below.
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[4 * x + 0] = uchar((x * 37 + y * 11) % 256);
            line[4 * x + 1] = uchar((x * 5 + y * 53 + 17) % 256);
            line[4 * x + 2] = uchar((x * 91 + y * 3 + 101) % 256);
            line[4 * x + 3] = opaque ? 255 : uchar(std::max(1, (x * 29 + y * 71 + 7) % 256));
        }
    }
    return image;
}

// `image` (straight RGBA8888) in `format`; the float formats are written here because Qt
// converts them through premultiplied 8-bit values, which loses colour at low alpha.
QImage converted(const QImage &image, QImage::Format format) {
    // Formats other than the two float layouts are left to Qt's own conversion.
    if (format != QImage::Format_RGBA16FPx4 && format != QImage::Format_RGBA32FPx4)
        return image.convertToFormat(format);
    QImage out(image.size(), format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() * 4; ++x) {
            // x runs over width × 4 channels, so each byte becomes one straight float channel,
            // never premultiplied.
            const float v = image.constScanLine(y)[x] / 255.0f;
            if (format == QImage::Format_RGBA16FPx4)
                reinterpret_cast<qfloat16 *>(out.scanLine(y))[x] = qfloat16(v);
            else
                reinterpret_cast<float *>(out.scanLine(y))[x] = v;
        }
    return out;
}

Pixel premultiplied(const Pixel &straight) {
    return {straight[0] * straight[3], straight[1] * straight[3], straight[2] * straight[3],
            straight[3]};
}

} // namespace

TEST(ImageTest, CanvasRowsCountUpFromOriginWhileScanlinesRunTopDown) {
    QImage source(2, 3, QImage::Format_RGBA8888);
    source.fill(Qt::transparent);
    source.setPixelColor(0, 0, QColor(255, 0, 0)); // top row
    source.setPixelColor(1, 2, QColor(0, 0, 255)); // bottom row
    // The 2×3 picture is placed with its canvas origin at (10, 20).
    const Image image(source, {10, 20});

    EXPECT_EQ(image.extent(), QRect(10, 20, 2, 3));
    // Canvas y 22 is the top scanline, so the red pixel at scanline (0, 0) lands at canvas (10,
    // 22), and the blue one at scanline (1, 2) lands at (11, 20).
    EXPECT_TRUE(pixelNear(image, 10, 22, {1, 0, 0, 1}));
    EXPECT_TRUE(pixelNear(image, 11, 20, {0, 0, 1, 1}));
    EXPECT_TRUE(pixelNear(image, 9, 20, {0, 0, 0, 0}));
    // Rows outside the extent have no storage, so row() returns null for them.
    EXPECT_EQ(image.row(19), nullptr);
    EXPECT_EQ(image.row(23), nullptr);
    // Canvas row 22 is the first scanline of the image's float pixel storage, so the scanline
    // order runs opposite to canvas y.
    EXPECT_EQ(image.row(22), reinterpret_cast<const float *>(image.pixels().constScanLine(0)));

    // Output column 0 is canvas x 9 and output row 0 is canvas y 23, so back (1, 1) is canvas (10,
    // 22) and back (2, 3) is canvas (11, 20).
    const QImage back = image.toQImage(QRect(9, 20, 3, 4), QImage::Format_RGBA8888);
    EXPECT_EQ(back.pixelColor(0, 0), QColor(0, 0, 0, 0)) << "outside the extent is transparent";
    EXPECT_EQ(back.pixelColor(1, 0), QColor(0, 0, 0, 0)) << "row 23 is above the image";
    EXPECT_EQ(back.pixelColor(1, 1), QColor(255, 0, 0));
    EXPECT_EQ(back.pixelColor(2, 3), QColor(0, 0, 255));
}

TEST(ImageTest, OverCompositesSourceOverAcrossTheUnionOfExtents) {
    const Image top = Image::filled(QRect(0, 0, 2, 2), {1, 0, 0, 0.5f});
    const Image bottom = Image::filled(QRect(1, 1, 2, 2), {0, 0, 1, 1});
    // Source-over on premultiplied values: result = top + bottom × (1 - top alpha). Where
    // half-transparent red meets opaque blue, this gives (0.5, 0, 0.5, 1).
    const Image result = ImageOps::over(top, bottom);

    EXPECT_EQ(result.extent(), QRect(0, 0, 3, 3));
    EXPECT_TRUE(pixelNear(result, 0, 0, {0.5f, 0, 0, 0.5f}, 1e-6f));
    EXPECT_TRUE(pixelNear(result, 1, 1, {0.5f, 0, 0.5f, 1}, 1e-6f));
    EXPECT_TRUE(pixelNear(result, 2, 2, {0, 0, 1, 1}, 1e-6f));
    // These two corners lie inside the union but are covered by neither image, so they stay
    // exactly transparent.
    EXPECT_TRUE(pixelNear(result, 2, 0, {0, 0, 0, 0}, 0));
    EXPECT_TRUE(pixelNear(result, 0, 2, {0, 0, 0, 0}, 0));
    // A null image on either side leaves the other image's extent.
    EXPECT_EQ(ImageOps::over(Image(), bottom).extent(), bottom.extent());
    EXPECT_EQ(ImageOps::over(top, Image()).extent(), top.extent());
}

// The in-place form blends into a bottom that covers the top, and leaves a shared bottom alone.
TEST(ImageTest, OverIntoACoveringBottomGivesTheSamePixelsAsANewPicture) {
    // The bottom covers canvas x 0..8 and y -1..5, and the top covers x 2..6 and y 1..4, so the
    // bottom covers the top and can be blended into.
    const Image top(patterned(5, 4), QPoint(2, 1));
    const Image bottom(patterned(9, 7, true), QPoint(0, -1));
    const Image fresh = ImageOps::over(top, bottom);
    // The copy shares its pixels with bottom, so the in-place path must not write into them.
    Image shared = bottom;
    const Image blended = ImageOps::over(top, std::move(shared));
    ASSERT_EQ(blended.extent(), fresh.extent());
    for (int y = fresh.extent().top(); y <= fresh.extent().bottom(); ++y)
        for (int x = fresh.extent().left(); x <= fresh.extent().right(); ++x)
            EXPECT_EQ(blended.pixel(x, y), fresh.pixel(x, y)) << x << ", " << y;
    EXPECT_EQ(bottom.toQImage(bottom.extent(), QImage::Format_RGBA8888), patterned(9, 7, true))
        << "a shared bottom was written";
    // A bottom that does not cover the top takes the union.
    EXPECT_EQ(ImageOps::over(bottom, Image(top)).extent(), bottom.extent() | top.extent());
}

// The row kernels give each pixel's formula exactly, whatever the width (the wide and the
// one-pixel steps both run).
TEST(ImageTest, RowKernelsMatchThePixelFormulasAtEveryWidth) {
    const std::vector<Pixel> pixels{{0.2f, 0.4f, 0.6f, 1},    {0.1f, 0.2f, 0.3f, 0.5f},
                                    {0.5f, 0.5f, 0.5f, 0},    {0.3f, 0.7f, 0.1f, 0.9f},
                                    {2.0f, -1.0f, 0.999f, 1}, {1e-8f, 1e-8f, 0, 1e-8f},
                                    {0.7f, 0.8f, 0.9f, 0.35f}};
    const std::vector<Pixel> under{{0.9f, 0.1f, 0.2f, 1},     {0.3f, 0.3f, 0.3f, 0.3f},
                                   {0.6f, 0.2f, 0.4f, 0.8f},  {0, 0, 0, 0},
                                   {0.25f, 0.5f, 0.75f, 1},   {1, 1, 1, 1},
                                   {0.05f, 0.5f, 0.95f, 0.6f}};
    // Weights are bytes, so 255 means a full scale and 0 means none.
    const std::vector<uchar> weights{255, 0, 128, 1, 254, 77, 200};
    const Pixel colour{0.1f, 0.2f, 0.3f, 0.8f};
    for (int width = 1; width <= 7; ++width) {
        SCOPED_TRACE(width);
        std::vector<float> source(size_t(width) * 4), target(size_t(width) * 4),
            scaled(size_t(width) * 4), shadow(size_t(width) * 4);
        for (int x = 0; x < width; ++x) {
            std::copy(pixels[size_t(x)].begin(), pixels[size_t(x)].end(), &source[4 * x]);
            std::copy(under[size_t(x)].begin(), under[size_t(x)].end(), &target[4 * x]);
        }
        // over composites source onto target in place, weighted scales source by each byte weight
        // over 255, and silhouette writes the colour times each source alpha.
        PixelRows::over(source.data(), target.data(), width);
        PixelRows::weighted(source.data(), scaled.data(), weights.data(), width);
        PixelRows::silhouette(source.data(), shadow.data(), width, colour.data());
        for (int x = 0; x < width; ++x) {
            const Pixel &s = pixels[size_t(x)];
            const float keep = 1.0f - s[3];
            // The comparisons below are exact, so the kernels must give exactly this float form;
            // multiplying by 1/255 can differ in the last bit from dividing by 255.
            const float m = weights[size_t(x)] * (1.0f / 255.0f);
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(target[4 * x + c], s[c] + under[size_t(x)][c] * keep) << x << "/" << c;
                EXPECT_EQ(scaled[4 * x + c], s[c] * m) << x << "/" << c;
                EXPECT_EQ(shadow[4 * x + c], colour[c] * s[3]) << x << "/" << c;
            }
        }
    }
}

TEST(ImageTest, MultipliedScalesAllFourChannels) {
    // filled stores (0.4, 0.2, 0.1, 0.5), which is the straight colour times alpha 0.5.
    const Image image = Image::filled(QRect(0, 0, 3, 2), {0.8f, 0.4f, 0.2f, 0.5f});
    const struct {
        float factor;
        float kept; // resulting scale
    } cases[] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {-2.0f, 0.0f}, {NAN, 0.0f}};
    for (const auto &c : cases) {
        const Image result = ImageOps::multiplied(image, c.factor);
        EXPECT_EQ(result.extent(), image.extent());
        EXPECT_TRUE(pixelNear(result, 2, 1,
                              {0.4f * c.kept, 0.2f * c.kept, 0.1f * c.kept, 0.5f * c.kept}, 1e-6f))
            << "factor " << c.factor;
    }
}

TEST(ImageTest, TranslateAndCropKeepPixelsAtTheirCanvasPlaces) {
    const Image image(patterned(6, 4), {2, 3});
    // translated shifts the extent from (2, 3) to (-3, 10); the pixel at (3, 5) moves to (-2, 12).
    const Image moved = image.translated(-5, 7);
    EXPECT_EQ(moved.extent(), QRect(-3, 10, 6, 4));
    EXPECT_EQ(moved.pixel(-2, 12), image.pixel(3, 5));

    // The crop is intersected with the extent x 2..7, y 3..6, which gives x 3..7 and y 4..5.
    const Image cut = image.cropped(QRect(3, 4, 10, 2));
    EXPECT_EQ(cut.extent(), QRect(3, 4, 5, 2));
    for (int y = 4; y < 6; ++y)
        for (int x = 3; x < 8; ++x)
            EXPECT_EQ(cut.pixel(x, y), image.pixel(x, y)) << x << ", " << y;
    EXPECT_TRUE(image.cropped(QRect(20, 20, 4, 4)).isNull());
    EXPECT_EQ(image.cropped(QRect(0, 0, 100, 100)).extent(), image.extent());
}

TEST(ImageTest, FitScaleKeepsAFlatColourExactUpToWholePixelEdges) {
    const struct {
        QSize source;
        QSize canvas;
    } cases[] = {
        {{192, 108}, {108, 192}}, // reduced, centred vertically
        {{96, 54}, {192, 108}},   // enlarged ×2
        {{191, 107}, {192, 108}}, // enlarged by a fraction, edges fall between pixels
        {{50, 50}, {160, 90}},
    };
    const Pixel colour{0.3f, 0.6f, 0.9f, 1};
    for (const auto &c : cases) {
        const Image source = Image::filled(QRect(QPoint(0, 0), c.source), colour);
        const double w = c.source.width(), h = c.source.height();
        // f is the largest scale that fits both sides. For 192×108 into 108×192, f = 0.5625,
        // giving 108 × 60.75 centred at y offset 65.625.
        const double f = std::min(c.canvas.height() / h, c.canvas.width() / w);
        QTransform fit;
        fit.translate((c.canvas.width() - f * w) / 2, (c.canvas.height() - f * h) / 2);
        fit.scale(f, f);
        const Image result = ImageOps::transformed(source, fit);
        const QRectF exact((c.canvas.width() - f * w) / 2, (c.canvas.height() - f * h) / 2, f * w,
                           f * h);
        // The ±1e-9 nudges stop an edge that lies on a whole number from being rounded out by one
        // pixel. The right and bottom edges become the last covered pixel: an exact right of 108
        // gives 107.
        const QRect box(
            QPoint(int(std::floor(exact.left() + 1e-9)), int(std::floor(exact.top() + 1e-9))),
            QPoint(int(std::ceil(exact.right() - 1e-9)) - 1,
                   int(std::ceil(exact.bottom() - 1e-9)) - 1));
        ASSERT_EQ(result.extent(), box) << c.source.width() << "x" << c.source.height();
        // The loop skips the box's outer ring of pixels, since those may be partly covered.
        for (int y = box.y() + 1; y < box.y() + box.height() - 1; ++y)
            for (int x = box.x() + 1; x < box.x() + box.width() - 1; ++x)
                ASSERT_TRUE(pixelNear(result, x, y, premultiplied(colour), 1e-5f))
                    << c.source.width() << "x" << c.source.height();
        // Edge pixels carry the colour times the part of them the picture covers.
        const float cover =
            float(std::min(exact.bottom(), box.y() + 1.0) - std::max(exact.top(), double(box.y())));
        const float coverX =
            float(std::min(exact.right(), box.x() + 1.0) - std::max(exact.left(), double(box.x())));
        const int midX = box.x() + box.width() / 2;
        const int midY = box.y() + box.height() / 2;
        EXPECT_TRUE(pixelNear(result, midX, box.y(),
                              {0.3f * cover, 0.6f * cover, 0.9f * cover, cover}, 1e-4f));
        EXPECT_TRUE(pixelNear(result, box.x(), midY,
                              {0.3f * coverX, 0.6f * coverX, 0.9f * coverX, coverX}, 1e-4f));
    }
}

TEST(ImageTest, WholePixelTranslationDoesNotResample) {
    const Image image(patterned(7, 5), {1, 1});
    // A whole-pixel translation must copy pixels unchanged, so the comparison is exact rather than
    // near.
    const Image moved = ImageOps::transformed(image, QTransform::fromTranslate(4, -3));
    ASSERT_EQ(moved.extent(), QRect(5, -2, 7, 5));
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 8; ++x)
            EXPECT_EQ(moved.pixel(x + 4, y - 3), image.pixel(x, y));

    // The moved extent x 5..11, y -2..2 is clipped to x 0..7, y 0..7, which leaves (5, 0, 3, 3).
    const Image clipped =
        ImageOps::transformed(image, QTransform::fromTranslate(4, -3), QRect(0, 0, 8, 8));
    EXPECT_EQ(clipped.extent(), QRect(5, 0, 3, 3));
}

TEST(ImageTest, QuarterTurnMovesPixelsExactly) {
    const Image image(patterned(4, 3), {0, 0});
    // 90° anticlockwise about the origin, then back into the first quadrant.
    const QTransform turn(0, 1, -1, 0, 3, 0);
    const Image result = ImageOps::transformed(image, turn);
    // Pixel (x, y) covers [x, x + 1) × [y, y + 1), which maps to x' in (2 - y, 3 - y], so the
    // extent becomes 3 wide and 4 tall.
    ASSERT_EQ(result.extent(), QRect(0, 0, 3, 4));
    // Canvas point (x, y) of the source lands on (3 - y, x): pixel (x, y) → (2 - y, x).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(pixelNear(result, 2 - y, x, image.pixel(x, y), 1e-5f)) << x << ", " << y;
}

TEST(ImageTest, OrientationsFollowTheExifTable) {
    // Stored picture, top row first:  A B C / D E F.
    const char *stored[] = {"ABC", "DEF"};
    QImage source(3, 2, QImage::Format_RGBA8888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            source.setPixelColor(x, y, QColor(stored[y][x] - 'A' + 1, 0, 0));
    const struct {
        int orientation;
        const char *shown; // rows top first, separated by '/'
    } cases[] = {
        {1, "ABC/DEF"},  {2, "CBA/FED"},  {3, "FED/CBA"},  {4, "DEF/ABC"},
        {5, "AD/BE/CF"}, {6, "DA/EB/FC"}, {7, "FC/EB/DA"}, {8, "CF/BE/AD"},
    };
    for (const auto &c : cases) {
        // The source is placed at (4, 9), yet the expected extent starts at (0, 0), so oriented
        // must move its result to the origin.
        const Image result = ImageOps::oriented(Image(source, {4, 9}), c.orientation);
        const std::string shown = c.shown;
        // The width is the length of the first row; the height counts rows, since "AD/BE/CF" has
        // length 8 and (8 + 1) / 3 = 3.
        const int width = int(shown.find('/'));
        const int height = int(shown.size() + 1) / (width + 1);
        ASSERT_EQ(result.extent(), QRect(0, 0, width, height)) << "orientation " << c.orientation;
        const QImage back = result.toQImage(result.extent(), QImage::Format_RGBA8888);
        std::string got;
        for (int y = 0; y < height; ++y) {
            if (y > 0)
                got += '/';
            for (int x = 0; x < width; ++x)
                got += char('A' - 1 + back.pixelColor(x, y).red());
        }
        EXPECT_EQ(got, shown) << "orientation " << c.orientation;
    }
}

TEST(ImageTest, MaskedKeepsTheImageWhereTheMaskIsWhite) {
    const Image image = Image::filled(QRect(-1, 0, 5, 5), {1, 0.5f, 0, 1});
    QImage mask(3, 2, QImage::Format_Grayscale8);
    mask.fill(255);
    // The mask sits at the canvas origin and its first scanline is canvas y 1. A value of 51 is
    // 0.2, so that pixel is scaled to 0.2 of (1, 0.5, 0, 1).
    mask.scanLine(0)[1] = 51; // canvas (1, 1): top row of the mask
    mask.scanLine(1)[2] = 0;  // canvas (2, 0)
    const Image result = ImageOps::masked(image, mask);

    // The image covers x -1..3 and y 0..4, but only the mask's 3×2 area is kept.
    EXPECT_EQ(result.extent(), QRect(0, 0, 3, 2)) << "nothing is left outside the mask";
    EXPECT_TRUE(pixelNear(result, 0, 0, {1, 0.5f, 0, 1}, 1e-6f));
    EXPECT_TRUE(pixelNear(result, 1, 1, {0.2f, 0.1f, 0, 0.2f}, 1e-6f));
    EXPECT_TRUE(pixelNear(result, 2, 0, {0, 0, 0, 0}, 0));
}

TEST(ImageTest, SourceInScalesByTheMaskAlphaWithinBothExtents) {
    const Image image = Image::filled(QRect(0, 0, 4, 4), {0.2f, 0.4f, 0.6f, 1});
    const Image mask = Image::filled(QRect(2, 1, 5, 5), {1, 1, 1, 0.25f});
    const Image result = ImageOps::sourceIn(image, mask);
    // The intersection of x 0..3, y 0..3 and x 2..6, y 1..5 is x 2..3, y 1..3.
    EXPECT_EQ(result.extent(), QRect(2, 1, 2, 3));
    // Only the mask's alpha matters: (0.2, 0.4, 0.6, 1) × 0.25.
    EXPECT_TRUE(pixelNear(result, 3, 3, {0.05f, 0.1f, 0.15f, 0.25f}, 1e-6f));
}

TEST(ImageTest, BlurGrowsTheExtentAndKeepsTotalAlpha) {
    Image image(QRect(0, 0, 12, 10));
    const Image square = Image::filled(QRect(3, 3, 4, 4), {1, 0.5f, 0, 0.8f});
    // Compositing the square onto an empty 12×10 image gives a 12×10 extent with transparent
    // borders.
    image = ImageOps::over(square, image);
    for (const double sigma : {0.7, 2.0, 5.5}) {
        const Image result = ImageOps::blurred(image, sigma);
        // The reach is ceil(3σ): 3 for 0.7, 6 for 2.0 and 17 for 5.5; the extent grows by that
        // much on every side.
        const int reach = int(std::ceil(3 * sigma));
        EXPECT_EQ(result.extent(), image.extent().adjusted(-reach, -reach, reach, reach));
        double before = 0, after = 0, redBefore = 0, redAfter = 0;
        // The window x -20..31, y -20..29 contains the largest grown extent, x -17..28 and y
        // -17..26, so the sums cover every output pixel.
        for (int y = -20; y < 30; ++y)
            for (int x = -20; x < 32; ++x) {
                before += image.pixel(x, y)[3];
                after += result.pixel(x, y)[3];
                redBefore += image.pixel(x, y)[0];
                redAfter += result.pixel(x, y)[0];
            }
        EXPECT_NEAR(after, before, 1e-3 * before) << "sigma " << sigma;
        EXPECT_NEAR(redAfter, redBefore, 1e-3 * redBefore) << "sigma " << sigma;
        // Blurring spreads the square's edge inward, so alpha inside the square drops below its
        // 0.8.
        EXPECT_LT(result.pixel(4, 4)[3], 0.8f) << "sigma " << sigma;
        // Blurring with one thread and again with at least four must give bit-identical pixels, so
        // splitting rows into bands must not change any value; the count is restored afterwards.
        const int threads = RenderThreads::count();
        RenderThreads::setCount(1);
        const Image whole = ImageOps::blurred(image, sigma);
        RenderThreads::setCount(std::max(threads, 4));
        const Image banded = ImageOps::blurred(image, sigma);
        RenderThreads::setCount(threads);
        for (int y = whole.extent().y(); y <= whole.extent().bottom(); ++y)
            for (int x = whole.extent().x(); x <= whole.extent().right(); ++x)
                ASSERT_EQ(banded.pixel(x, y), whole.pixel(x, y))
                    << "bands differ from one pass at " << x << ", " << y;
    }
}

TEST(ImageTest, ErodedGrowsAHoleIntoADiscAndKeepsTheOuterEdges) {
    Image image = Image::filled(QRect(0, 0, 21, 21), {1, 1, 1, 1});
    // This zeroes the four channels of pixel x = 10 in row 10, which makes a single hole in the
    // middle.
    std::fill_n(image.mutableRow(10) + 4 * 10, 4, 0.0f);
    const Image result = ImageOps::eroded(image, 3);
    EXPECT_EQ(result.extent(), image.extent());
    const struct {
        int x, y;
        float value;
    } cases[] = {
        {13, 10, 0}, {14, 10, 1}, {10, 7, 0}, {10, 6, 1}, // three pixels reach
        {12, 12, 0}, {13, 13, 1}, {8, 12, 0},             // a disc, not a square
        {0, 0, 1},   {20, 20, 1},                         // nothing erodes in from outside
    };
    for (const auto &c : cases)
        EXPECT_TRUE(pixelNear(result, c.x, c.y, {c.value, c.value, c.value, c.value}, 0))
            << c.x << ", " << c.y;
    // A radius of 0 leaves the hole as it is.
    EXPECT_EQ(ImageOps::eroded(image, 0).pixel(10, 10), image.pixel(10, 10));
}

TEST(ImageTest, ConversionsRoundTripEightBitValuesExactly) {
    const QImage reference = patterned(37, 23);
    const QImage opaque = patterned(37, 23, true);
    const struct {
        QImage::Format format;
        // opaqueOnly marks formats with no alpha channel, which can only round-trip an opaque
        // picture.
        bool opaqueOnly;
    } cases[] = {
        {QImage::Format_RGBA8888, false},   {QImage::Format_ARGB32, false},
        {QImage::Format_RGBA64, false},     {QImage::Format_RGBA16FPx4, false},
        {QImage::Format_RGBA32FPx4, false}, {QImage::Format_RGB32, true},
        {QImage::Format_RGBX8888, true},    {QImage::Format_RGB888, true},
    };
    for (const auto &c : cases) {
        const QImage &want = c.opaqueOnly ? opaque : reference;
        const Image image(converted(want, c.format));
        ASSERT_EQ(image.extent(), QRect(0, 0, 37, 23));
        const QImage back = image.toQImage(image.extent(), QImage::Format_RGBA8888);
        EXPECT_EQ(back, want) << "format " << c.format;
        const uchar *p = want.constScanLine(0);
        const float a = p[3] / 255.0f;
        // Canvas (0, 22) is the first pixel of the first scanline of a 23-row image; it must be
        // stored premultiplied to within 1e-3.
        EXPECT_TRUE(pixelNear(image, 0, 22,
                              {p[0] / 255.0f * a, p[1] / 255.0f * a, p[2] / 255.0f * a, a}, 1e-3f))
            << "format " << c.format;
    }

    // Premultiplied ARGB32 must come back byte for byte when written out in the same format.
    const QImage premultiplied = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(
        Image(premultiplied).toQImage(QRect(0, 0, 37, 23), QImage::Format_ARGB32_Premultiplied),
        premultiplied);
    // Grayscale is read as opaque grey and must match Qt's own RGBA8888 expansion.
    const QImage grey = opaque.convertToFormat(QImage::Format_Grayscale8);
    EXPECT_EQ(Image(grey).toQImage(QRect(0, 0, 37, 23), QImage::Format_RGBA8888),
              grey.convertToFormat(QImage::Format_RGBA8888));
}

TEST(ImageTest, FloatOutputsKeepValuesAboveOne) {
    // filled stores (1, 0.25, 0.125, 0.5). Straight float outputs divide by alpha and get 2.0
    // back; the premultiplied output keeps the stored values.
    const Image image = Image::filled(QRect(0, 0, 2, 1), {2.0f, 0.5f, 0.25f, 0.5f});
    const struct {
        QImage::Format format;
        Pixel want;
    } cases[] = {
        {QImage::Format_RGBA32FPx4, {2.0f, 0.5f, 0.25f, 0.5f}},
        {QImage::Format_RGBA32FPx4_Premultiplied, {1.0f, 0.25f, 0.125f, 0.5f}},
        {QImage::Format_RGBA16FPx4, {2.0f, 0.5f, 0.25f, 0.5f}},
    };
    for (const auto &c : cases) {
        const QImage out = image.toQImage(QRect(0, 0, 2, 1), c.format);
        ASSERT_EQ(out.format(), c.format);
        for (int k = 0; k < 4; ++k) {
            // Index 4 + k reads the second pixel of the row.
            const float got =
                c.format == QImage::Format_RGBA16FPx4
                    ? float(reinterpret_cast<const qfloat16 *>(out.constScanLine(0))[4 + k])
                    : reinterpret_cast<const float *>(out.constScanLine(0))[4 + k];
            EXPECT_FLOAT_EQ(got, c.want[k]) << "format " << c.format << " channel " << k;
        }
    }
}

TEST(ImageTest, RenderThreadsCoverEveryRowOnceFromManyCallersAndFromInsideBands) {
    const int threads = RenderThreads::count();
    for (const int count : {1, 2, 8}) {
        RenderThreads::setCount(count);
        constexpr int callers = 4, rows = 37, inner = 13;
        // Each caller, outer row and inner index has its own cell. The counters are atomic because
        // bands run on different threads, and each must end at exactly 1: no row is missed or
        // repeated, and nested forRows calls made from inside a band complete.
        std::vector<std::atomic<int>> visits(callers * rows * inner);
        std::vector<std::thread> workers;
        for (int caller = 0; caller < callers; ++caller)
            workers.emplace_back([&, caller] {
                RenderThreads::forRows(rows, [&](int begin, int end) {
                    for (int row = begin; row < end; ++row)
                        RenderThreads::forRows(inner, [&](int from, int to) {
                            for (int i = from; i < to; ++i)
                                ++visits[(caller * rows + row) * inner + i];
                        });
                });
            });
        for (std::thread &worker : workers)
            worker.join();
        for (size_t i = 0; i < visits.size(); ++i)
            ASSERT_EQ(visits[i].load(), 1) << "cell " << i << " with " << count << " threads";
    }
    // The count is process-wide, so it is put back for later tests.
    RenderThreads::setCount(threads);
    EXPECT_EQ(RenderThreads::count(), threads);
}

// 8-bit frames are read and written four pixels at a time; every pixel must come out as the
// one-pixel formula gives it, edge values included, whatever its place in a row.
TEST(ImageTest, EightBitRowsMatchThePixelFormulaAtEveryPlace) {
    const auto toByte = [](float v) {
        // Clamps to [0, 1] and rounds half up, so 0.5 gives 128.
        return int(quint8(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
    };
    // Edge cases include alpha 0, negative alpha and alpha 2, colour outside [0, 1], and tiny
    // values. For (0.1, 0.2, 0.3, 0.5), the colour divided by alpha is (0.2, 0.4, 0.6), giving
    // bytes 51, 102, 153 and 128.
    const std::vector<Pixel> premultiplied{{0.2f, 0.4f, 0.6f, 1},       {0.1f, 0.2f, 0.3f, 0.5f},
                                           {0.5f, 0.5f, 0.5f, 0},       {0.5f, 0.5f, 0.5f, -0.25f},
                                           {2.0f, -1.0f, 0.999f, 1},    {1e-8f, 1e-8f, 0, 1e-8f},
                                           {0.7f, 0.8f, 0.9f, 2.0f},    {1, 1, 1, 1},
                                           {0.0039f, 0.5f, 0.9961f, 1}, {0.3f, 0.3f, 0.3f, 0.3f},
                                           {0.25f, 0, 0.125f, 0.75f}};
    // Widths 1, 3, 4, 5 and 11 fall below, at and above one four-pixel block, and past two blocks
    // with a tail.
    for (int width : {1, 3, 4, 5, 11}) {
        SCOPED_TRACE(width);
        Image image(QRect(0, 0, width, 1));
        float *row = image.mutableRow(0);
        for (int x = 0; x < width; ++x)
            std::copy(premultiplied[size_t(x)].begin(), premultiplied[size_t(x)].end(),
                      row + 4 * x);
        const QImage bytes = image.toQImage(QRect(0, 0, width, 1), QImage::Format_RGBA8888);
        for (int x = 0; x < width; ++x) {
            const Pixel &p = premultiplied[size_t(x)];
            const float a = p[3];
            const float inverse = a > 0 ? 1.0f / a : 0.0f;
            const uchar *got = bytes.constScanLine(0) + 4 * x;
            for (int c = 0; c < 4; ++c) {
                // Any pixel with alpha 0 or less writes all four bytes as 0. Alpha 2 clamps to
                // 255, while its colour 0.7 / 2 = 0.35 gives byte 89.
                const int want = a > 0 ? toByte(c == 3 ? a : p[size_t(c)] * inverse) : 0;
                EXPECT_EQ(int(got[c]), want) << "pixel " << x << " channel " << c;
            }
        }
        // And back: each byte over 255, colour times alpha.
        const Image read(bytes);
        for (int x = 0; x < width; ++x) {
            const uchar *b = bytes.constScanLine(0) + 4 * x;
            const float a = float(b[3]) / 255.0f;
            const Pixel got = read.pixel(x, 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got[size_t(c)], float(b[c]) / 255.0f * a) << "pixel " << x;
            EXPECT_EQ(got[3], a) << "pixel " << x;
        }
    }
}

// Reductions to whole pixels average each target pixel's area of the source, partly covered
// source pixels by the part covered; reading the rows one at a time gives the same image.
TEST(ImageTest, AreaReductionAveragesEachTargetPixelsArea) {
    const struct {
        QSize source;
        QSize target;
    } cases[] = {
        {{20, 10}, {8, 4}},     // 0.4: two and a half source pixels a target pixel
        {{12, 12}, {4, 4}},     // whole thirds
        {{9, 7}, {4, 3}},       // uneven both ways
        {{200, 100}, {80, 40}}, // more rows than the threads have bands
        {{5, 3}, {1, 1}},       // everything into one pixel
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.source.width()) + "x" + std::to_string(c.source.height()) +
                     " to " + std::to_string(c.target.width()) + "x" +
                     std::to_string(c.target.height()));
        const Image source(patterned(c.source.width(), c.source.height()));
        // For 20×10 to 8×4, sx = sy = 2.5, so each target pixel spans two and a half source pixels
        // on each axis.
        const double sx = double(c.source.width()) / c.target.width();
        const double sy = double(c.source.height()) / c.target.height();
        const QTransform scale = QTransform::fromScale(1 / sx, 1 / sy);
        // An empty QRect means no clip.
        const std::optional<QRect> box = ImageOps::areaReduction(source.extent(), scale, {});
        ASSERT_TRUE(box);
        EXPECT_EQ(*box, QRect(QPoint(), c.target));
        const Image reduced = ImageOps::transformed(source, scale);
        ASSERT_EQ(reduced.extent(), *box);
        // areaReduced reads the source through a callback instead of from an Image, and must give
        // the same pixels as transformed, exactly.
        const Image readRows = ImageOps::areaReduced(
            c.source,
            [&](int line, float *out) {
                std::copy_n(source.row(c.source.height() - 1 - line), 4 * c.source.width(), out);
            },
            *box);
        // The share of source pixel s (of `count`) in target pixel k's span [k, k + 1) * step.
        const auto share = [](int s, int k, double step) {
            // The overlap of [s, s + 1) with [k × step, (k + 1) × step). For step 2.5 and k = 0,
            // pixels 0 and 1 share 1 and pixel 2 shares 0.5.
            return std::max(0.0, std::min(s + 1.0, (k + 1) * step) - std::max(double(s), k * step));
        };
        double worst = 0;
        for (int ty = 0; ty < c.target.height(); ++ty) {
            for (int tx = 0; tx < c.target.width(); ++tx) {
                Pixel expected{};
                // The last source row touching target row ty, capped at the image height.
                const int y1 = std::min(c.source.height(), int(std::ceil((ty + 1) * sy)));
                const int x1 = std::min(c.source.width(), int(std::ceil((tx + 1) * sx)));
                for (int y = int(ty * sy); y < y1; ++y)
                    for (int x = int(tx * sx); x < x1; ++x) {
                        // Dividing by sx × sy makes each target pixel's weights add up to 1, since
                        // the shares on each axis add up to the step.
                        const double w = share(x, tx, sx) * share(y, ty, sy) / (sx * sy);
                        for (int k = 0; k < 4; ++k)
                            expected[k] += float(w * source.pixel(x, y)[k]);
                    }
                for (int k = 0; k < 4; ++k) {
                    worst =
                        std::max<double>(worst, std::abs(reduced.pixel(tx, ty)[k] - expected[k]));
                    EXPECT_EQ(readRows.pixel(tx, ty)[k], reduced.pixel(tx, ty)[k]);
                }
            }
        }
        EXPECT_LT(worst, 1e-5);
    }
}

// Only whole-pixel, positive, axis-aligned reductions inside the clip are area reductions.
TEST(ImageTest, AreaReductionIsOnlyForWholePixelReductionsInsideTheClip) {
    // At 0.4, 100×50 becomes exactly 40×20, so the clip 40×20 holds it and 30×20 cuts it. At 0.33,
    // the height becomes 16.5, which is not a whole pixel.
    const QRect extent(0, 0, 100, 50);
    const struct {
        const char *name;
        QTransform transform;
        QRect clip;
        bool reduces;
    } cases[] = {
        {"0.4 to whole pixels", QTransform::fromScale(0.4, 0.4), {}, true},
        {"inside the clip", QTransform::fromScale(0.4, 0.4), QRect(0, 0, 40, 20), true},
        {"cut by the clip", QTransform::fromScale(0.4, 0.4), QRect(0, 0, 30, 20), false},
        {"to part of a pixel", QTransform::fromScale(0.33, 0.33), {}, false},
        {"moved by half a pixel", QTransform(0.4, 0, 0, 0.4, 0.5, 0), {}, false},
        {"grown", QTransform::fromScale(2, 2), {}, false},
        {"one side only", QTransform::fromScale(0.4, 1), {}, false},
        {"mirrored", QTransform::fromScale(-0.4, 0.4), {}, false},
        {"turned", QTransform().rotate(90).scale(0.4, 0.4), {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageOps::areaReduction(extent, c.transform, c.clip).has_value(), c.reduces);
    }
}
