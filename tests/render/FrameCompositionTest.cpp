/*
 * Exercises TimelineCompositor on hand-built layer stacks. Each helper layer lives from 0 to 10 s,
 * and each helper instruction spans the same 10 s with source tracks 1, 2 and 3. Frames serves
 * images by layer index and counts how often each index is asked for, so tests can check both what
 * is drawn and what is fetched. The first tests cover blank stacks, hidden layers, fitting,
 * upscaling, fades, wipes, grading, framing and captions, plus non-finite input. The last three
 * check that different paths agree: row rendering against composing then rendering, direct against
 * converted pixel formats, and a framed window against a crop of the whole canvas.
 */
#include "render/TimelineCompositor.h"

#include "../platform/MediaFixtures.h"
#include "RenderTestSupport.h"
#include "render/Upscaler.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace {

// Opaque colours as RGBA floats.
constexpr Pixel black{0, 0, 0, 1};
constexpr Pixel red{1, 0, 0, 1};
constexpr Pixel green{0, 1, 0, 1};
constexpr Pixel blue{0, 0, 1, 1};

// Visible from 0 to 10 s, with fade start and fade end equal to the life, so a layer is fully
// shown unless a test sets a fade or an edge.
RenderLayer baseLayer(RenderLayer::Source source, bool fills) {
    RenderLayer layer;
    layer.start = layer.fadeStart = 0;
    layer.end = layer.fadeEnd = 10;
    layer.source = std::move(source);
    layer.fillsCanvas = fills;
    return layer;
}

// By default the layer fills the canvas, which lets the compositor skip everything beneath it.
RenderLayer trackLayer(qint32 track, bool fills = true) {
    return baseLayer(RenderLayer::Track{track, 1}, fills);
}

// Pictures never claim to fill the canvas, so the layers below them are still composed.
RenderLayer pictureLayer(const QRect &extent, const Pixel &color) {
    return baseLayer(RenderLayer::Picture{Image::filled(extent, color)}, false);
}

// The range 0 to 6000/600 is 10 s, matching the helper layers. The required track list is always
// 1, 2 and 3, whichever layers are given.
TimelineInstruction instructionOf(QList<RenderLayer> layers, QSize canvas = QSize(64, 36),
                                  QList<CaptionLayer> captions = {}, bool upscale = false,
                                  QPointF offset = {}) {
    return TimelineInstruction(MediaRange{MediaTime(0, 600), MediaTime(6000, 600)},
                               std::move(layers), {1, 2, 3}, std::move(captions), upscale, false,
                               QSizeF(canvas), offset);
}

// Track frames by layer index, counting what was asked.
struct Frames {
    // Keyed by a layer's position in the instruction's list, not by its track number:
    // trackLayer(1) placed first is index 0.
    std::map<int, Image> images;
    std::map<int, int> asked;
    // The returned function captures this, so the Frames object must outlive the composition call.
    // An index with no image yields an empty Image, which the compositor treats as "no frame".
    TimelineCompositor::FrameSource source() {
        return [this](int index, const RenderLayer &) {
            ++asked[index];
            const auto found = images.find(index);
            return found == images.end() ? Image() : found->second;
        };
    }
};

Image solid(int width, int height, const Pixel &color) {
    return Image::filled(QRect(0, 0, width, height), color);
}

} // namespace

// With no track layers no frame source is needed. The result still spans the whole canvas and is
// opaque black.
TEST(FrameCompositionTest, NoLayersGiveAnOpaqueBlackFrame) {
    const Image frame =
        TimelineCompositor::composeImage(instructionOf({}), 1, QSize(64, 36), nullptr);
    EXPECT_EQ(frame.extent(), QRect(0, 0, 64, 36));
    EXPECT_TRUE(pixelNear(frame, 0, 0, black));
    EXPECT_TRUE(pixelNear(frame, 63, 35, black));
}

// The top layer fills the canvas and is opaque, so index 0 is never fetched at all.
TEST(FrameCompositionTest, NothingBelowTheTopCoveringLayerIsFetched) {
    Frames frames;
    frames.images = {{0, solid(64, 36, red)}, {1, solid(64, 36, green)}};
    const Image frame = TimelineCompositor::composeImage(
        instructionOf({trackLayer(1), trackLayer(2)}), 1, QSize(64, 36), frames.source());
    EXPECT_EQ(frames.asked[0], 0);
    EXPECT_EQ(frames.asked[1], 1);
    EXPECT_TRUE(pixelNear(frame, 10, 10, green));
}

TEST(FrameCompositionTest, HalfOpaqueLayerShowsTheCoveringLayerBelowNotBlack) {
    Frames frames;
    // The covering bottom picture is drawn as it is, so its own transparency shows.
    frames.images = {{0, solid(64, 36, {1, 0, 0, 0.5f})}, {1, solid(64, 36, green)}};
    RenderLayer top = trackLayer(2);
    top.conceal = TransitionEdge{0, 2, TransitionKind::dissolve};
    const Image frame = TimelineCompositor::composeImage(instructionOf({trackLayer(1), top}), 1,
                                                         QSize(64, 36), frames.source());
    EXPECT_EQ(frames.asked[0], 1);
    EXPECT_EQ(frames.asked[1], 1);
    EXPECT_TRUE(pixelNear(frame, 10, 10, {0.25f, 0.5f, 0, 0.75f}));
}

// The frame keeps the canvas extent, not the picture's; the area outside the picture is black.
TEST(FrameCompositionTest, SmallPictureIsDrawnOverBlack) {
    const Image frame = TimelineCompositor::composeImage(
        instructionOf({pictureLayer(QRect(5, 5, 10, 10), red)}), 1, QSize(64, 36), nullptr);
    EXPECT_EQ(frame.extent(), QRect(0, 0, 64, 36));
    EXPECT_TRUE(pixelNear(frame, 7, 7, red));
    EXPECT_TRUE(pixelNear(frame, 30, 30, black));
}

// Index 1 is asked for once, gets nothing, and is left out, while the blue colour below and the
// green picture above are still drawn.
TEST(FrameCompositionTest, LayerWithoutAFrameIsSkipped) {
    Frames frames; // nothing for the middle track
    RenderLayer bottom = baseLayer(RenderLayer::Color{{0, 0, 1, 1}}, true);
    const Image frame = TimelineCompositor::composeImage(
        instructionOf({bottom, trackLayer(1, false), pictureLayer(QRect(0, 0, 8, 8), green)}), 1,
        QSize(64, 36), frames.source());
    EXPECT_EQ(frames.asked[1], 1);
    EXPECT_TRUE(pixelNear(frame, 2, 2, green));
    EXPECT_TRUE(pixelNear(frame, 30, 30, blue));
}

// The width is the limiting side, so the scale is 1080 / 1920 = 0.5625. Columns 1 and 1078 fall
// inside the band, and rows 640 and 1280 fall just outside it.
TEST(FrameCompositionTest, LandscapeSourceIsFittedIntoAPortraitCanvas) {
    Frames frames;
    frames.images = {{0, solid(1920, 1080, red)}};
    const Image frame =
        TimelineCompositor::composeImage(instructionOf({trackLayer(1, false)}, QSize(1080, 1920)),
                                         1, QSize(1080, 1920), frames.source());
    // 1080 / 1920 of 1080 is 607.5 rows, centred: 656.25 ... 1263.75.
    const struct {
        int x;
        int y;
        Pixel want;
    } cases[] = {
        {540, 960, red}, {1, 700, red}, {1078, 1220, red}, {540, 640, black}, {540, 1280, black}};
    for (const auto &c : cases)
        EXPECT_TRUE(pixelNear(frame, c.x, c.y, c.want)) << c.x << ", " << c.y;
}

// On a 1920 x 1080 canvas, 960 x 540 must grow twofold, but 1910 x 1074 grows by only about 0.5 %
// (1920 / 1910), so only the first should create a scaler. The flush before each case resets
// scalerCount.
TEST(FrameCompositionTest, UpscalerIsAskedOnlyToGrowByMoreThanOnePercent) {
    const struct {
        QSize source;
        bool upscaled;
    } cases[] = {{QSize(960, 540), true}, {QSize(1910, 1074), false}};
    for (const auto &c : cases) {
        Upscaler::shared().flush();
        Frames frames;
        frames.images = {{0, solid(c.source.width(), c.source.height(), red)}};
        const Image frame = TimelineCompositor::composeImage(
            instructionOf({trackLayer(1)}, QSize(1920, 1080), {}, true), 1, QSize(1920, 1080),
            frames.source());
        EXPECT_EQ(Upscaler::shared().scalerCount() > 0, c.upscaled) << c.source.width();
        EXPECT_TRUE(pixelNear(frame, 960, 540, red)) << c.source.width();
        // Either way the red reaches the canvas edge, so a frame that skips the upscaler is still
        // scaled to fill.
        EXPECT_TRUE(pixelNear(frame, 2, 540, red)) << c.source.width();
    }
    Upscaler::shared().flush();
}

// With a 1 s linear fade-in, opacity equals t. At 0.999 red must stay exactly 1, while at 0.998 it
// is darkened to 0.998 over the black below, to within 1e-6.
TEST(FrameCompositionTest, OpacityOfAtLeast0999LeavesThePictureUntouched) {
    const struct {
        double t; // linear fade-in of 1 s from 0
        float red;
    } cases[] = {{0.999, 1.0f}, {0.998, 0.998f}};
    for (const auto &c : cases) {
        RenderLayer layer = pictureLayer(QRect(0, 0, 8, 8), {1, 0, 0, 1});
        layer.fadeIn = 1;
        const Image frame =
            TimelineCompositor::composeImage(instructionOf({layer}), c.t, QSize(64, 36), nullptr);
        EXPECT_TRUE(pixelNear(frame, 2, 2, {c.red, 0, 0, 1}, 1e-6f)) << c.t;
    }
}

// The wipe covers columns 0 to 31 at 0.5, and the move of 0.25 × 64 = 16 pixels shifts them to 16
// to 47. If the crop came after the move, red would span only 16 to 31, so the case at 46 tells
// the two orders apart.
TEST(FrameCompositionTest, WipeCropsTheLayerBeforeItsTransform) {
    RenderLayer layer = baseLayer(RenderLayer::Color{{1, 0, 0, 1}}, true);
    layer.reveal = TransitionEdge{0, 1, TransitionKind::wipe};
    ClipTransform moved;
    moved.x = 0.25; // 16 pixels right
    layer.transform = moved;
    const Image frame =
        TimelineCompositor::composeImage(instructionOf({layer}), 0.5, QSize(64, 36), nullptr);
    // Half the canvas is uncovered at 0.5: columns 0...31, then moved to 16...47.
    const struct {
        int x;
        Pixel want;
    } cases[] = {{10, black}, {17, red}, {46, red}, {50, black}};
    for (const auto &c : cases)
        EXPECT_TRUE(pixelNear(frame, c.x, 18, c.want)) << c.x;
}

// Each of the 32³ entries maps to green, so any colour graded by this cube turns green.
TEST(FrameCompositionTest, GradedLayerShowsNoTintOutsideItself) {
    auto cube = std::make_shared<std::vector<float>>();
    for (int i = 0; i < 32 * 32 * 32; ++i)
        cube->insert(cube->end(), {0, 1, 0, 1}); // everything green
    RenderLayer layer = pictureLayer(QRect(4, 4, 8, 8), red);
    layer.cube = cube;
    const Image frame =
        TimelineCompositor::composeImage(instructionOf({layer}), 1, QSize(64, 36), nullptr);
    // Black at 2, 2 and at 30, 20 shows the cube is applied to the picture alone, not to the
    // background around it.
    EXPECT_TRUE(pixelNear(frame, 6, 6, green));
    EXPECT_TRUE(pixelNear(frame, 2, 2, black));
    EXPECT_TRUE(pixelNear(frame, 30, 20, black));
}

// A 4 x 4 picture at 20, 10 moved back by 16, 8 lands at 4, 2 to 7, 5 in the 32 x 18 output, which
// covers 5, 3.
TEST(FrameCompositionTest, FramingMovesByTheOffsetAndCropsToTheRenderSize) {
    const Image frame =
        TimelineCompositor::composeImage(instructionOf({pictureLayer(QRect(20, 10, 4, 4), red)},
                                                       QSize(64, 36), {}, false, QPointF(16, 8)),
                                         1, QSize(32, 18), nullptr);
    EXPECT_EQ(frame.extent(), QRect(0, 0, 32, 18));
    EXPECT_TRUE(pixelNear(frame, 5, 3, red));
    EXPECT_TRUE(pixelNear(frame, 0, 0, black));
}

// The caption drawn alone at the render size is the reference. The framed composition on a 640 x
// 360 canvas with offset 100, 50 must show the same pixel at the same output position, so the
// offset does not move captions.
TEST(FrameCompositionTest, CaptionsAreDrawnInRenderSizeAfterFraming) {
    CaptionLayer caption;
    caption.start = 0;
    caption.end = 1;
    caption.words = {QStringLiteral("Hello"), QStringLiteral("there")};
    const QSize size(320, 180);
    const Image drawn = CaptionRenderer::image(caption, size.width(), size.height());
    ASSERT_FALSE(drawn.isNull());
    // An opaque caption pixel lies where the caption picture says, whatever the offset.
    QPoint opaque(-1, -1);
    const QRect e = drawn.extent() & QRect(QPoint(0, 0), size);
    // The outer loop stops as soon as an opaque pixel has been found.
    for (int y = e.top(); y <= e.bottom() && opaque.x() < 0; ++y) {
        for (int x = e.left(); x <= e.right(); ++x) {
            if (drawn.pixel(x, y)[3] >= 0.999f) {
                opaque = QPoint(x, y);
                break;
            }
        }
    }
    ASSERT_GE(opaque.x(), 0);
    const TimelineInstruction framed =
        instructionOf({}, QSize(640, 360), {caption}, false, QPointF(100, 50));
    const Image frame = TimelineCompositor::composeImage(framed, 0.5, size, nullptr);
    EXPECT_EQ(frame.extent(), QRect(QPoint(0, 0), size));
    EXPECT_TRUE(pixelNear(frame, opaque.x(), opaque.y(), drawn.pixel(opaque.x(), opaque.y())));
    // At t = 1, which is the caption's end, the caption no longer shows.
    const Image ended = TimelineCompositor::composeImage(framed, 1, size, nullptr);
    EXPECT_TRUE(pixelNear(ended, opaque.x(), opaque.y(), black));
}

// Feather 1e12, infinite blur and a NaN distance must still give a full-canvas frame.
TEST(FrameCompositionTest, OversizedEffectsAndNonFiniteInputsStillGiveAFrame) {
    RenderLayer layer = pictureLayer(QRect(8, 8, 16, 16), red);
    layer.mask = ClipMask();
    layer.mask->feather = 1e12;
    layer.dropShadow = TextShadow();
    layer.dropShadow->blur = std::numeric_limits<double>::infinity();
    layer.dropShadow->distance = std::nan("");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Image huge =
        TimelineCompositor::composeImage(instructionOf({layer}), 1, QSize(64, 36), nullptr);
    EXPECT_EQ(huge.extent(), QRect(0, 0, 64, 36));

    const Image atNaN =
        TimelineCompositor::composeImage(instructionOf({layer}), nan, QSize(64, 36), nullptr);
    // At a NaN time the picture, which would be red at 12, 12, is not drawn.
    EXPECT_TRUE(pixelNear(atNaN, 12, 12, black));

    // A NaN or infinite canvas and a NaN offset may give either an empty frame or the full 16 x 9
    // one, but the call must return.
    const TimelineInstruction badCanvas(MediaRange{}, {layer}, {}, {}, true, false,
                                        QSizeF(nan, std::numeric_limits<double>::infinity()),
                                        QPointF(nan, 1e300));
    const Image frame = TimelineCompositor::composeImage(badCanvas, 1, QSize(16, 9), nullptr);
    EXPECT_TRUE(frame.extent().isEmpty() || frame.extent() == QRect(0, 0, 16, 9));
}

namespace {

// A decoded frame with structure in every channel; `alpha` for every pixel.
QImage decodedFrame(QSize size, int seed, uchar alpha = 255) {
    // Red ramps across x and green down y from 0 to 255. Blue mixes x, y and the seed, so frames
    // with different seeds differ. The max(1, …) keeps a one-pixel-wide or one-pixel-high frame
    // from dividing by zero.
    QImage frame(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = frame.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            row[4 * x] = uchar((x * 255) / std::max(1, size.width() - 1));
            row[4 * x + 1] = uchar((y * 255) / std::max(1, size.height() - 1));
            row[4 * x + 2] = uchar((x * 7 + y * 13 + seed * 50) & 0xff);
            row[4 * x + 3] = alpha;
        }
    }
    return frame;
}

// A warm, contrasty cube that bends every axis.
CubeData curvedCube() {
    // Each axis goes through the smoothstep curve v²(3 − 2v). Red is boosted by 8 % and clamped,
    // so index 31 gives 1.08, clamped to 1. Green is scaled by 0.8 and takes 0.1 of red. Blue is
    // scaled by 0.9. Red varies fastest, then green, then blue.
    auto cube = std::make_shared<std::vector<float>>();
    for (int b = 0; b < 32; ++b)
        for (int g = 0; g < 32; ++g)
            for (int r = 0; r < 32; ++r) {
                const auto curve = [](float v) { return v * v * (3 - 2 * v); };
                cube->insert(cube->end(), {std::min(1.0f, curve(r / 31.0f) * 1.08f),
                                           curve(g / 31.0f) * 0.8f + 0.1f * r / 31.0f,
                                           curve(b / 31.0f) * 0.9f, 1.0f});
            }
    return cube;
}

} // namespace

// The player draws frames a row at a time from the decoded frames (renderFrame); the scrub
// path composes float pictures and renders them. Both must give the very same bytes.
TEST(FrameCompositionTest, RenderedFramesMatchComposedThenRenderedFramesExactly) {
    // The canvas size is used both for the decoded frames and, in all but the last case, for the
    // output.
    const QSize canvas(96, 54);
    RenderLayer graded = trackLayer(1);
    graded.cube = curvedCube();
    graded.adjust = curvedCube();

    RenderLayer inset = trackLayer(2);
    inset.cube = curvedCube();
    ClipTransform small;
    small.scale = 0.4;
    small.x = 0.25;
    small.y = -0.25;
    inset.transform = small;
    ClipMask mask;
    mask.width = 0.9;
    mask.height = 0.9;
    mask.corners = 20;
    mask.feather = 12;
    mask.shadow = 60;
    inset.mask = mask;
    // The inset's drop shadow is the one the mask itself describes.
    inset.dropShadow = mask.dropShadow();

    RenderLayer maskedBottom = trackLayer(1);
    maskedBottom.mask = mask;

    RenderLayer halfOver = trackLayer(2);
    // A 2 s fade-in puts this layer at about half opacity at the 1 s compose time.
    halfOver.fadeIn = 2; // about half opaque at 1 s

    CaptionLayer caption;
    caption.start = 0;
    caption.end = 10;
    caption.words = {QStringLiteral("the"), QStringLiteral("tide")};
    caption.lit = 1;

    const struct {
        const char *name;
        TimelineInstruction instruction;
        uchar alpha;
        QSize size;
    } cases[] = {
        {"plain frame", instructionOf({trackLayer(1)}, canvas), 255, canvas},
        {"graded frame", instructionOf({graded}, canvas), 255, canvas},
        {"see-through frame", instructionOf({graded}, canvas), 128, canvas},
        {"picture in picture, title and caption",
         instructionOf({graded, inset, pictureLayer(QRect(10, 30, 40, 10), red)}, canvas,
                       {caption}),
         255, canvas},
        {"picture in picture over an ungraded frame",
         instructionOf({trackLayer(1), inset, pictureLayer(QRect(10, 30, 40, 10), red)}, canvas,
                       {caption}),
         255, canvas},
        {"see-through ungraded frame under a picture",
         instructionOf({trackLayer(1), pictureLayer(QRect(10, 30, 40, 10), red)}, canvas), 128,
         canvas},
        {"masked bottom layer", instructionOf({maskedBottom}, canvas), 255, canvas},
        {"half-opaque layer over a frame", instructionOf({graded, halfOver}, canvas), 255, canvas},
        {"framed by an offset", instructionOf({graded, inset}, canvas, {}, false, QPointF(8, 4)),
         255, QSize(48, 27)},
    };
    // Each case is built twice from the same three decoded frames: once row by row with
    // renderFrame, and once as a float picture that render then turns into bytes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The alpha is per case, so the see-through cases give every source pixel 128.
        const std::map<int, QImage> decoded{{0, decodedFrame(canvas, 0, c.alpha)},
                                            {1, decodedFrame(canvas, 1, c.alpha)},
                                            {2, decodedFrame(canvas, 2, c.alpha)}};
        const auto frameOf = [&](int index) {
            const auto found = decoded.find(index);
            return found == decoded.end() ? QImage() : found->second;
        };
        PixelBuffer rows;
        TimelineCompositor::renderFrame(
            c.instruction, 1.0001, c.size,
            [&](int index, const RenderLayer &) { return frameOf(index); }, rows);
        const Image composed = TimelineCompositor::composeImage(
            c.instruction, 1.0001, c.size,
            [&](int index, const RenderLayer &) { return Image(frameOf(index)); });
        PixelBuffer whole;
        TimelineCompositor::render(composed, whole, false, c.size);
        ASSERT_EQ(rows.image.size(), whole.image.size());
        ASSERT_EQ(rows.image.format(), whole.image.format());
        // Only width × 4 bytes of each row are compared, so any padding at the end of a row is
        // ignored. Any one differing row fails the case.
        int differing = 0;
        for (int y = 0; y < c.size.height(); ++y)
            differing += std::memcmp(rows.image.constScanLine(y), whole.image.constScanLine(y),
                                     size_t(c.size.width()) * 4) != 0;
        EXPECT_EQ(differing, 0) << "rows that differ";
        // The buffers' attachments must agree as well, not just their pixels.
        EXPECT_EQ(rows.attachments, whole.attachments);
    }
}

// A picture-in-picture reduced to whole pixels is read, masked and reduced straight from its
// decoded frame; a frame in a format that must be converted first takes the long way. Both
// give the same picture.
TEST(FrameCompositionTest, PictureInPictureReadFromItsFrameMatchesTheConvertedFrame) {
    const QSize canvas(100, 50);
    RenderLayer inset = trackLayer(2);
    inset.cube = curvedCube();
    ClipTransform small;
    // With a 100-wide canvas, a scale of 0.4 gives a 40 x 20 inset.
    small.scale = 0.4; // 40 x 20 at whole pixels
    small.x = 0.25;
    small.y = -0.2;
    inset.transform = small;
    ClipMask mask;
    mask.width = 0.9;
    mask.height = 0.9;
    mask.corners = 20;
    mask.feather = 12;
    mask.shadow = 60;
    RenderLayer masked = inset;
    masked.mask = mask;
    masked.dropShadow = mask.dropShadow();

    const struct {
        const char *name;
        RenderLayer inset;
    } cases[] = {{"masked with a shadow", masked}, {"plain", inset}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineInstruction instruction = instructionOf({trackLayer(1), c.inset}, canvas);
        const auto render = [&](QImage::Format format) {
            PixelBuffer buffer;
            TimelineCompositor::renderFrame(
                instruction, 1.0001, canvas,
                [&](int index, const RenderLayer &) {
                    // Each frame is built in RGBA8888 and then converted to the requested format.
                    // With full alpha, converting to RGB888 loses nothing, so both passes start
                    // from the same colours.
                    return decodedFrame(canvas, index).convertToFormat(format);
                },
                buffer);
            return buffer.image;
        };
        const QImage direct = render(QImage::Format_RGBA8888);
        const QImage converted = render(QImage::Format_RGB888);
        ASSERT_EQ(direct.size(), canvas);
        ASSERT_EQ(converted.size(), canvas);
        int largest = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width() * 4; ++x)
                largest = std::max(largest, std::abs(int(direct.constScanLine(y)[x]) -
                                                     int(converted.constScanLine(y)[x])));
        // The two paths may differ by at most one 8-bit step in any channel.
        EXPECT_LE(largest, 1) << "largest difference in 8-bit steps";
        // The inset is drawn where it belongs: its centre shows the graded second frame.
        const QRgb centre = direct.pixel(75, 25);
        // This is the inset's own frame before grading and placement, at the same point, so the
        // composed pixel must differ from it.
        const QRgb bottom = decodedFrame(canvas, 1).pixel(75, 25);
        EXPECT_NE(centre, bottom);
    }
}

namespace {

// Whether two pictures cover the same pixels with the very same floats.
::testing::AssertionResult framingSamePixels(const Image &got, const Image &want) {
    // The extents must match first. Rows are then compared as raw bytes, 16 per pixel (four
    // floats), so only bit-identical floats pass.
    if (got.extent() != want.extent())
        return ::testing::AssertionFailure()
               << "extent " << got.extent().x() << "," << got.extent().y() << " " << got.width()
               << "x" << got.height() << " instead of " << want.extent().x() << ","
               << want.extent().y() << " " << want.width() << "x" << want.height();
    for (int y = want.extent().y(); y < want.extent().bottom() + 1; ++y)
        if (std::memcmp(got.row(y), want.row(y), size_t(want.width()) * 16) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

} // namespace

// A framed export (a 16:9 picture cut to 9:16) composes only the window its crop keeps; every
// pixel must be the one the whole canvas, composed and then cut, gives there. The frames are a
// picture ffmpeg made, enlarged by the upscaler or fitted by a transform; layers that are
// moved, masked or shadowed take the whole canvas as before.
TEST(FrameCompositionTest, FramedWindowGivesThePixelsOfTheWholeCanvas) {
    // A single 320 x 180 frame of ffmpeg's testsrc2 pattern. An empty path means it could not be
    // made.
    const QString path =
        makeMedia(QStringLiteral("framing-frame.png"),
                  {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"});
    ASSERT_FALSE(path.isEmpty());
    const Image frame(QImage(path).convertToFormat(QImage::Format_RGBA8888));
    // 320 × 16 / 9 ≈ 568.9, rounded to 569.
    const QSize canvas(569, 320); // a 16:9 canvas as tall as the 180 × 320 output
    const QSize size(180, 320);

    RenderLayer graded = trackLayer(1);
    graded.cube = curvedCube();
    // The 2 s fade-in leaves this colour about half opaque at 1 s.
    RenderLayer colour = baseLayer(RenderLayer::Color{RGBA{0.2, 0.6, 0.3, 1}}, true);
    colour.fadeIn = 2; // about half opaque at 1 s
    // The inset does not fill the canvas, and it is moved, masked and shadowed.
    RenderLayer inset = trackLayer(2, false);
    ClipTransform small;
    small.scale = 0.5;
    small.x = -0.2;
    inset.transform = small;
    ClipMask mask;
    mask.width = 0.8;
    mask.height = 0.8;
    mask.corners = 20;
    mask.feather = 12;
    inset.mask = mask;
    inset.dropShadow = mask.dropShadow();
    // The 3 s fade-in leaves this layer about a third opaque at 1 s.
    RenderLayer fading = trackLayer(3);
    fading.fadeIn = 3;
    const RenderLayer title = pictureLayer(QRect(150, 200, 300, 40), red);

    const struct {
        const char *name;
        QList<RenderLayer> layers;
        bool upscale;
    } cases[] = {
        {"enlarged frame", {trackLayer(1)}, true},
        {"fitted frame", {trackLayer(1)}, false},
        {"graded frame under a title", {graded, title}, true},
        {"colour over a frame", {trackLayer(1), colour}, true},
        {"colour alone", {colour}, false},
        {"moved, masked, shadowed inset", {graded, inset, fading}, true},
        {"frame fading in over black", {fading}, true},
    };
    // The same frame is served for indices 0 to 2, which covers every track layer position used in
    // the cases.
    Frames frames;
    frames.images = {{0, frame}, {1, frame}, {2, frame}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Image whole = TimelineCompositor::composeImage(
            instructionOf(c.layers, canvas, {}, c.upscale), 1, canvas, frames.source());
        ASSERT_EQ(whole.extent(), QRect(QPoint(), canvas));
        // Framed on the left, in the middle and on the right.
        for (int x : {0, 194, 389}) {
            SCOPED_TRACE(x);
            // The framed picture is composed at 180 x 320 with the window's offset. It must equal
            // the whole canvas cropped at x and moved back to the origin.
            const Image framed = TimelineCompositor::composeImage(
                instructionOf(c.layers, canvas, {}, c.upscale, QPointF(x, 0)), 1, size,
                frames.source());
            EXPECT_TRUE(framingSamePixels(
                framed, whole.cropped(QRect(QPoint(x, 0), size)).translated(-x, 0)));
        }
    }
}
