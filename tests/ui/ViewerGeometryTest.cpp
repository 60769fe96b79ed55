/*
 * Checks the viewer's and the mask's pure geometry functions against tables of inputs and expected
 * results: the aspect tolerance, picture size under fit or a fixed zoom, drag translations turned
 * into clip offsets, text positions, editing the start of a move, picking the selected visual
 * clip, zoom labels, and mask handles, resizing and moving. Each test loops over its table, so a
 * new case is one more row. NaN, zero and collapsed sizes recur throughout to pin down that bad
 * input gives an empty optional or a zero size, never a division by zero.
 */
#include "ui/viewer/ViewerGeometry.h"
#include "ui/viewer/MaskGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A non-finite value that stands in for sizes, zooms and positions read from a damaged document.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using namespace ViewerGeometry;

// The two 1.019 and 1.021 rows fence the threshold: 540 × 1.019 is 1.9 % taller than the frame's
// shape and still fits, 2.1 % does not. A zero size on either side counts as fitting.
TEST(ViewerGeometry, AspectTestAllowsLessThanTwoPercent) {
    const struct {
        QSizeF frame, bounds;
        bool fits;
    } cases[] = {
        {{1920, 1080}, {960, 540}, true},
        {{1920, 1080}, {960, 600}, false}, // about 11 % off
        {{1920, 1080}, {0, 0}, true},      // bounds not laid out yet
        {{0, 0}, {960, 540}, true},
        {{1920, 1080}, {960, 540 * 1.019}, true},
        {{1920, 1080}, {960, 540 * 1.021}, false},
        {{1080, 1920}, {540, 960}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aspectMatches(c.frame, c.bounds), c.fits)
            << c.frame.width() << "x" << c.frame.height() << " in " << c.bounds.width() << "x"
            << c.bounds.height();
}

// With a zoom, the width is the 1920-pixel project width × zoom ÷ the device pixel ratio, so 100 %
// at a ratio of 2 gives 960 and at 1 gives 1920, which no longer fits 1000 points and scrolls.
// Without a zoom the picture fits the area: 1000 ÷ (1920/1080) = 562.5 high, and a portrait 9:16
// is held by the 400-point width. An aspect of 0 or NaN gives 0 × 0.
TEST(ViewerGeometry, PictureSizeFitsOrFollowsTheZoom) {
    const double wide = 1920.0 / 1080;
    const struct {
        QSizeF area;
        double aspect;
        std::optional<double> zoom;
        double dpr;
        QSizeF picture;
        bool scrolls;
    } cases[] = {
        {{1000, 800}, wide, std::nullopt, 2, {1000, 562.5}, false},
        {{1000, 800}, wide, 1.0, 2, {960, 540}, false},
        {{1000, 800}, wide, 2.0, 2, {1920, 1080}, true},
        {{1000, 800}, wide, 1.0, 1, {1920, 1080}, true},
        {{1000, 800}, wide, 0.25, 1, {480, 270}, false},
        {{400, 800}, 9.0 / 16, std::nullopt, 2, {400, 400 * 16.0 / 9}, false},
        {{1000, 800}, wide, 1.0, 0, {960, 540}, false}, // no screen: a ratio of 2
        {{1000, 800}, 0, std::nullopt, 2, {0, 0}, false},
        {{1000, 800}, nan, 1.0, 2, {0, 0}, false},
    };
    for (const auto &c : cases) {
        const QSizeF got = pictureSize(c.area, c.aspect, c.zoom, 1920, c.dpr);
        EXPECT_NEAR(got.width(), c.picture.width(), 1e-9) << c.aspect;
        EXPECT_NEAR(got.height(), c.picture.height(), 1e-9) << c.aspect;
        EXPECT_EQ(scrolls(got, c.area), c.scrolls) << got.width();
    }
}

// The translation is in points on a 960-point picture of a 1920-pixel project, so one point is two
// project pixels; the result is a fraction of the project size rounded to whole pixels, e.g. 6
// points → 12 pixels → 12 / 1920.
TEST(ViewerGeometry, DragOffsetsSnapClampAndLandOnWholePixels) {
    ClipTransform plain;
    ClipTransform zoomed;
    zoomed.scale = 1.5;
    const QSizeF picture(960, 540);
    const struct {
        QPointF start, translation;
        ClipTransform transform;
        double projectWidth, projectHeight;
        std::optional<QPointF> offsets;
    } cases[] = {
        // Less than 5 points from the centre snaps to it.
        {{0, 0}, {4.9, -4.9}, plain, 1920, 1080, QPointF(0, 0)},
        {{0, 0}, {6, 0}, plain, 1920, 1080, QPointF(12.0 / 1920, 0)},
        // Whole project pixels: 7.3 points are 14.6 pixels, rounded to 15.
        {{0, 0}, {7.3, 0}, plain, 1920, 1080, QPointF(15.0 / 1920, 0)},
        {{0.1, 0},
         {-2.5, 0},
         plain,
         1920,
         1080,
         QPointF(std::round((0.1 - 2.5 / 960) * 1920) / 1920, 0)},
        // A zoomed-in picture keeps covering the frame: ±0.25 at scale 1.5.
        {{0, 0}, {500, -500}, zoomed, 1920, 1080, QPointF(0.25, -0.25)},
        {{0, 0},
         {500, -500},
         plain,
         1920,
         1080,
         QPointF(std::round(500.0 / 960 * 1920) / 1920, std::round(-500.0 / 540 * 1080) / 1080)},
        // Divisors that are not positive give no edit at all.
        {{0, 0}, {10, 10}, plain, 0, 1080, std::nullopt},
        {{0, 0}, {10, 10}, plain, 1920, nan, std::nullopt},
        {{nan, 0}, {10, 10}, plain, 1920, 1080, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<QPointF> got = dragOffsets(c.start, c.translation, picture, c.transform,
                                                       c.projectWidth, c.projectHeight);
        ASSERT_EQ(got.has_value(), c.offsets.has_value()) << c.translation.x();
        if (got) {
            EXPECT_DOUBLE_EQ(got->x(), c.offsets->x()) << c.translation.x();
            EXPECT_DOUBLE_EQ(got->y(), c.offsets->y()) << c.translation.x();
        }
    }
    // A picture with no width gives no offsets either.
    EXPECT_FALSE(dragOffsets({0, 0}, {10, 10}, QSizeF(0, 540), plain, 1920, 1080));
}

// 96 of 960 points and −54 of 540 are +0.1 and −0.1 of the frame, giving (0.6, 0.4); large drags
// are held to the range 0 to 1, a NaN coordinate becomes 0, and a picture with no height gives
// nothing.
TEST(ViewerGeometry, TextPositionStaysInTheFrame) {
    const QSizeF picture(960, 540);
    EXPECT_EQ(textPosition({0.5, 0.5}, {96, -54}, picture), QPointF(0.6, 0.4));
    EXPECT_EQ(textPosition({0.5, 0.5}, {1000, -1000}, picture), QPointF(1, 0));
    EXPECT_EQ(textPosition({nan, 0.5}, {0, 0}, picture), QPointF(0, 0.5));
    EXPECT_FALSE(textPosition({0.5, 0.5}, {1, 1}, QSizeF(960, 0)));
}

// The clip starts at 2 s and lasts 4 s, with a static x of 0.15 and a horizontal move whose start
// value is −0.1. At the clip's first instant a drag edits the move's start; later in the move it
// edits the static offset instead.
TEST(ViewerGeometry, DragEditsTheMoveStartOnlyAtTheMovesBeginning) {
    Clip clip(QUuid::createUuid(), ClipKind::video, 2, 4);
    ClipTransform t;
    t.scale = 1.4;
    t.x = 0.15;
    t.xMove = AxisMove::make(MoveMode::zoomIn, -0.1, 4);
    clip.transform = t;

    const MoveStart atStart = moveStart(clip, 2);
    EXPECT_TRUE(atStart.editX);
    EXPECT_FALSE(atStart.editY);
    EXPECT_EQ(atStart.start, QPointF(-0.1, 0));
    // The move already ended by 4 s, so there is no end time to jump to.
    EXPECT_FALSE(animationEndTime(clip, 2.0 + 2)) << "past the move's end already";

    const MoveStart later = moveStart(clip, 3.5);
    EXPECT_FALSE(later.editX);
    EXPECT_EQ(later.start, QPointF(0.15, 0));
    // Before the clip the playhead jumps to where the move ends (1 s into the clip).
    EXPECT_EQ(animationEndTime(clip, 0), 3.0);

    Project project;
    clip.trackID = project.videoTracks[0].id;
    project.clips.append(clip);
    // With only the x move edited, x goes to the move's start and the static x stays 0.15, while
    // y, which has no move, is written as the static 0.05.
    applyOffsets(project, clip.id, {-0.2, 0.05}, true, false);
    EXPECT_EQ(project.clips[0].transform->xMove->from, -0.2);
    EXPECT_EQ(project.clips[0].transform->x, 0.15);
    EXPECT_EQ(project.clips[0].transform->y, 0.05);

    // Back to no scale, offsets or moves: no transform at all.
    Clip plain(project.videoTracks[0].id, ClipKind::image, 0, 2);
    ClipTransform shifted;
    shifted.x = 0.2;
    plain.transform = shifted;
    project.clips.append(plain);
    // Zeroing the only offset of an image clip with no scale or move removes its transform
    // entirely.
    applyOffsets(project, plain.id, {0, 0}, false, false);
    EXPECT_FALSE(project.clips[1].transform);
    // A clip that is gone is left alone.
    const Project before = project;
    applyOffsets(project, QUuid::createUuid(), {0.3, 0.3}, false, false);
    // An unknown clip id must leave the whole project equal to its copy.
    EXPECT_EQ(project, before);
}

// Sound clips never count; exactly one visual clip among the selected ids is returned, two visual
// ones give nothing, and ids of clips not in the project are ignored.
TEST(ViewerGeometry, SelectedVisualClipIsTheOneNonSoundClip) {
    Project p;
    Clip video(p.videoTracks[0].id, ClipKind::video, 0, 2);
    Clip title(p.videoTracks[1].id, ClipKind::text, 0, 2);
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    for (const Clip &c : {video, title, sound})
        p.clips.append(c);
    EXPECT_EQ(selectedVisualClip(p, {video.id, sound.id})->id, video.id);
    EXPECT_FALSE(selectedVisualClip(p, {video.id, title.id}));
    EXPECT_FALSE(selectedVisualClip(p, {sound.id}));
    EXPECT_FALSE(selectedVisualClip(p, {}));
    EXPECT_EQ(selectedVisualClip(p, {title.id, QUuid::createUuid()})->id, title.id);
}

// Named steps read as percentages; 0.75 and NaN fall back to "Fit" just like no zoom.
TEST(ViewerGeometry, ZoomLabelNamesTheChoiceOrSaysFit) {
    const struct {
        std::optional<double> zoom;
        const char *label;
    } cases[] = {{std::nullopt, "Fit"}, {0.25, "25%"}, {0.5, "50%"}, {1.0, "100%"},
                 {2.0, "200%"},         {0.75, "Fit"}, {nan, "Fit"}};
    for (const auto &c : cases)
        EXPECT_EQ(zoomLabel(c.zoom), QString::fromLatin1(c.label));
}

// Builds a mask of the given size and turn, other fields left at their defaults (the centre starts
// at 0.5, as the move test below relies on).
ClipMask maskOf(double width, double height, double rotation = 0) {
    ClipMask m;
    m.width = width;
    m.height = height;
    m.rotation = rotation;
    return m;
}

// The frame is the picture's width and height, the clip's scale and its offset in points. With a
// 0.5-wide mask on 960 points the right handle sits 0.25 × 960 = 240 points right of the centre at
// 480; scale 2 doubles that to 480, the offset shifts both handles, and a 90° turn puts the right
// handle 240 below the centre and the bottom one 135 to its left.
TEST(MaskGeometry, HandlesFollowTheClipsScaleOffsetAndRotation) {
    const ClipMask m = maskOf(0.5, 0.5);
    const struct {
        MaskFrame frame;
        double rotation;
        QPointF right, bottom;
    } cases[] = {
        {{960, 540, 1, 0, 0}, 0, {720, 270}, {480, 405}},
        {{960, 540, 2, 0, 0}, 0, {960, 270}, {480, 540}},
        {{960, 540, 1, 96, -54}, 0, {816, 216}, {576, 351}},
        // Turned a quarter clockwise: the right handle lies below the centre.
        {{960, 540, 1, 0, 0}, 90, {480, 510}, {345, 270}},
    };
    for (const auto &c : cases) {
        ClipMask turned = m;
        turned.rotation = c.rotation;
        const QPointF right =
            MaskGeometry::viewPoint(turned, c.frame, MaskGeometry::halfWidth(turned, c.frame), 0);
        const QPointF bottom =
            MaskGeometry::viewPoint(turned, c.frame, 0, MaskGeometry::halfHeight(turned, c.frame));
        EXPECT_NEAR(right.x(), c.right.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(right.y(), c.right.y(), 1e-9) << c.rotation;
        EXPECT_NEAR(bottom.x(), c.bottom.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(bottom.y(), c.bottom.y(), 1e-9) << c.rotation;
    }
}

// The sign arguments pick the handle (1 right or bottom, −1 left or top). The expected sizes grow
// by twice the drag over the frame size divided by the scale: 48 points on the left of 960 add
// 0.1, 20 points at scale 2 add 20 / 960, 30 points up add 60 / 540. On a 90° mask a downward drag
// of its right handle still changes the width.
TEST(MaskGeometry, EdgeDragsResizeAlongTheMasksAxesAndSnapSquare) {
    const MaskFrame plain{960, 540};
    const MaskFrame doubled{960, 540, 2};
    // The height that makes a 0.3-wide mask square on a 960 × 540 picture, 0.3 × 960 / 540 ≈
    // 0.533.
    const double squareHeight = 0.3 * 960 / 540;
    const struct {
        const char *name;
        ClipMask start;
        double dx, dy;
        int sx, sy;
        MaskFrame frame;
        double width, height;
    } cases[] = {
        {"right handle straight down on a 90-degree mask at scale 2 widens it",
         maskOf(0.3, 0.3, 90), 0, 20, 1, 0, doubled, 0.3 + 20.0 / 960, 0.3},
        {"scale 2: 20 points change the width by 20 / w", maskOf(0.3, 0.3), 20, 0, 1, 0, doubled,
         0.3 + 20.0 / 960, 0.3},
        {"left handle dragged left widens", maskOf(0.3, 0.3), -48, 0, -1, 0, plain, 0.4, 0.3},
        {"never wider than 2", maskOf(0.3, 0.3), 5000, 0, 1, 0, plain, 2, 0.3},
        {"never narrower than 0.02", maskOf(0.3, 0.3), -5000, 0, 1, 0, plain, 0.02, 0.3},
        {"top handle within 6 points of square snaps", maskOf(0.3, 0.5), 0, -8, 0, -1, plain, 0.3,
         squareHeight},
        {"dragging on past the band releases the snap", maskOf(0.3, 0.5), 0, -30, 0, -1, plain, 0.3,
         0.5 + 60.0 / 540},
    };
    for (const auto &c : cases) {
        const std::optional<ClipMask> got =
            MaskGeometry::resizeEdge(c.start, c.dx, c.dy, c.sx, c.sy, c.frame);
        ASSERT_TRUE(got) << c.name;
        EXPECT_NEAR(got->width, c.width, 1e-12) << c.name;
        EXPECT_NEAR(got->height, c.height, 1e-12) << c.name;
    }
    const ClipMask snapped = *MaskGeometry::resizeEdge(maskOf(0.3, 0.5), 0, -8, 0, -1, plain);
    // The snapped height must be exactly the square value, not merely close to it.
    EXPECT_EQ(snapped.height, squareHeight) << "exactly width × w / h";
    EXPECT_TRUE(MaskGeometry::isSquare(snapped, 960, 540));
    EXPECT_FALSE(MaskGeometry::isSquare(maskOf(0.3, 0.5), 960, 540));
}

// The 90° mask moves along the screen's axes, not its own: 27 points down at scale 2 is 27 / 1080
// of the height, and 960 points right moves x by a whole frame to 1.5 with no clamp.
TEST(MaskGeometry, CentreDragMovesOnScreenAxesAndRefusesCollapsedFrames) {
    const ClipMask turned = maskOf(0.3, 0.3, 90);
    const ClipMask moved = *MaskGeometry::moveCenter(turned, 0, 27, MaskFrame{960, 540, 2});
    EXPECT_DOUBLE_EQ(moved.x, 0.5);
    EXPECT_DOUBLE_EQ(moved.y, 0.5 + 27.0 / 1080);
    EXPECT_DOUBLE_EQ(MaskGeometry::moveCenter(turned, 960, 0, MaskFrame{960, 540})->x, 1.5)
        << "the mask may leave the picture";

    // Sizes and scales from a foreign document that would divide by zero edit nothing.
    for (const MaskFrame &bad :
         {MaskFrame{0, 540}, MaskFrame{960, 0}, MaskFrame{960, 540, 0}, MaskFrame{960, 540, 1e-9},
          MaskFrame{960, 540, nan}, MaskFrame{nan, 540}}) {
        // Each collapsed frame (zero or NaN sizes, zero, tiny or NaN scale) must refuse both the
        // move and the resize.
        EXPECT_FALSE(MaskGeometry::moveCenter(turned, 5, 5, bad)) << bad.w << " " << bad.scale;
        EXPECT_FALSE(MaskGeometry::resizeEdge(turned, 5, 5, 1, 0, bad))
            << bad.w << " " << bad.scale;
    }
}

} // namespace
