/*
 * Tests the static helpers that lay out clip content on the timeline, and the cache that grades
 * thumbnails. The filmstrip tests check how ClipContent::filmstripStep picks a step in source
 * seconds and how filmstripTiles places tiles through reversal, freeze, clamping and tile limits.
 * The waveform tests compare waveformShape with wfRefShape, an independent column-by-column
 * outline, and compare both waveformPicture overloads with a QPainter fill of the same polygon.
 * The GradedThumbCache tests check that grading runs asynchronously behind the onReady callback,
 * and that the least-used half of the entries is evicted.
 */
#include "model/Timecode.h"
#include "ui/timeline/ClipContent.h"
#include "ui/timeline/GradedThumbCache.h"

#include "TimelineTestProjects.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A 16:9 asset of 10 s; a body 56 points tall gives thumbnails 99.6 points wide.
const QRectF body(0.5, 2, 400, 56);

// Each case is thumbnail width, speed and points per second, plus the step expected. For example,
// 24 points at 400 pps is 0.06 s, and 1/16 = 0.0625 s is the first power of two that covers it.
// Similarly, 26 points is 0.065 s, so 0.125 s. A 99.6-point thumbnail at 100 pps gives 1 s, and
// speed 2 doubles that to 2. The last case shows the step stopping at 16384 even though 99600 s
// would be needed.
TEST(TimelineContentTest, FilmstripStepDoublesUntilThumbnailsFit) {
    struct Case {
        double thumb, speed, pps, q;
    };
    const Case cases[] = {
        {24, 1, 400, 1.0 / 16}, {26, 1, 400, 0.125},     {99.6, 1, 100, 1},
        {99.6, 2, 100, 2},      {99.6, 1, 0.001, 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.thumb << " at " << c.pps);
        EXPECT_EQ(ClipContent::filmstripStep(c.thumb, c.speed, c.pps), c.q);
    }
}

// Arguments after the clip are asset width, height and duration, then body, visible rect and pps.
// A body 56 points tall gives 99.6-point thumbnails and a 1 s step, so tiles sit 100 points apart
// and are drawn 99 wide.
TEST(TimelineContentTest, FilmstripFramesFollowSourceTime) {
    Clip clip(QUuid(), ClipKind::video, 0, 4);
    clip.sourceStart = 2;
    const auto tiles = ClipContent::filmstripTiles(clip, 1920, 1080, 10, body, body, 100);
    // q = 1 s: tiles at source 2, 3, 4, 5, 6 (and the partial one at the right edge).
    ASSERT_GE(tiles.size(), 5);
    EXPECT_EQ(tiles[0].times, QList<double>{2});
    EXPECT_EQ(tiles[0].rect, QRectF(0.5, 2, 99, 56));
    EXPECT_EQ(tiles[1].times, QList<double>{3});
    EXPECT_EQ(tiles[1].rect.left(), 100.5);

    clip.reversed = true;
    const auto reversed = ClipContent::filmstripTiles(clip, 1920, 1080, 10, body, body, 100);
    // The expected 8 and 7 are 10 s minus the forward times 2 and 3, so a reversed filmstrip
    // counts down.
    EXPECT_EQ(reversed[0].times, QList<double>{8});
    EXPECT_EQ(reversed[1].times, QList<double>{7});

    clip.reversed.reset();
    // A frozen clip shows its sourceStart frame in every tile.
    clip.freeze = true;
    for (const auto &t : ClipContent::filmstripTiles(clip, 1920, 1080, 10, body, body, 100))
        EXPECT_EQ(t.times, QList<double>{2});

    // Never later than 0.05 s before the end, never before the start.
    Clip late(QUuid(), ClipKind::video, 0, 4);
    // Source 9 plus a 4 s clip would run past the 10 s asset, so the later tiles are clamped to
    // 9.95.
    late.sourceStart = 9;
    const auto clamped = ClipContent::filmstripTiles(late, 1920, 1080, 10, body, body, 100);
    for (const auto &t : clamped)
        EXPECT_LE(t.times.front(), 9.95);
    EXPECT_EQ(clamped.back().times.front(), 9.95);
}

TEST(TimelineContentTest, FilmstripCountsAndLimits) {
    Clip clip(QUuid(), ClipKind::video, 0, 4);
    // A very low row: thumbnails are at least 24 points wide.
    const QRectF low(0, 0, 400, 8);
    // Height 8 would give thumbnails about 14.2 points wide. The 24-point minimum makes the step
    // 0.25 s, which is 25 points at 100 pps.
    const auto tiles = ClipContent::filmstripTiles(clip, 1920, 1080, 10, low, low, 100);
    EXPECT_EQ(ClipContent::filmstripStep(24, 1, 100), 0.25);
    EXPECT_EQ(tiles[1].rect.left() - tiles[0].rect.left(), 25);
    // Only the visible part is worked on, and never more than 240 tiles.
    const QRectF wide(0, 0, 1e7, 56);
    Clip longClip(QUuid(), ClipKind::video, 0, 1e5);
    // At 100 pps the clip spans 1e7 points and the visible rect 1e6 points, yet the tile count
    // still stops at maxTiles.
    EXPECT_EQ(
        ClipContent::filmstripTiles(longClip, 1920, 1080, 1e5, wide, QRectF(0, 0, 1e6, 56), 100)
            .size(),
        ClipContent::maxTiles);
    // An asset height of 0.5, or an empty visible rect, yields no tiles at all.
    EXPECT_TRUE(ClipContent::filmstripTiles(clip, 1920, 0.5, 10, body, body, 100).isEmpty());
    EXPECT_TRUE(ClipContent::filmstripTiles(clip, 1920, 1080, 10, body, QRectF(), 100).isEmpty());
}

// Returns how far the highest point of an outline rises above the bottom line, or 0 for an empty
// outline.
double tallest(const QPolygonF &shape, double bottom) {
    double h = 0;
    for (const QPointF &pt : shape)
        h = std::max(h, bottom - pt.y());
    return h;
}

// The body spans y 2 to 58, so the baseline is at 57 and hw is 53. Uniform rms of 0.1 gives 53 ×
// 0.2 × 0.92 ≈ 9.75 points.
TEST(TimelineContentTest, WaveformRisesFromTheBottomWithGain) {
    Waveform quiet;
    quiet.peaksPerSecond = 200;
    quiet.peaks = QList<float>(2000, 0.2f);
    quiet.rms = QList<float>(2000, 0.1f);
    Clip clip(QUuid(), ClipKind::audio, 0, 4);
    const double bottom = body.bottom() - 1;
    const double hw = bottom - (body.top() + 2); // 53
    const QPolygonF plain = ClipContent::waveformShape(clip, quiet, body, body, 100);
    ASSERT_GE(plain.size(), 3);
    EXPECT_EQ(plain.front().y(), bottom);
    EXPECT_EQ(plain.back().y(), bottom);
    EXPECT_NEAR(tallest(plain, bottom), hw * 2 * 0.1 * 0.92, 1e-3); // from rms
    clip.gainDB = 6;
    EXPECT_NEAR(tallest(ClipContent::waveformShape(clip, quiet, body, body, 100), bottom),
                hw * 2 * 0.1 * 0.92 * std::pow(10, 6.0 / 20), 1e-3);
    // At +24 dB the gain is about 15.85, so 0.2 × 15.85 exceeds 1. The level is then capped at 1,
    // which gives exactly 0.92 × hw.
    clip.gainDB = 24; // never above 0.92 of the height
    EXPECT_NEAR(tallest(ClipContent::waveformShape(clip, quiet, body, body, 100), bottom),
                hw * 0.92, 1e-9);

    Waveform peaksOnly = quiet;
    // With no rms list, the 0.2 peaks are halved to 0.1 and give the same height as the rms case.
    peaksOnly.rms.clear();
    clip.gainDB = 0;
    EXPECT_NEAR(tallest(ClipContent::waveformShape(clip, peaksOnly, body, body, 100), bottom),
                hw * 2 * 0.1 * 0.92, 1e-3); // half the peaks' root mean square

    Waveform silent = quiet;
    silent.rms = QList<float>(2000, 0.0f);
    const QPolygonF sliver = ClipContent::waveformShape(clip, silent, body, body, 100);
    // Silence still draws a 0.75-point sliver, the minimum height.
    EXPECT_NEAR(tallest(sliver, bottom), 0.75, 1e-9);

    // A body 7 points tall has no room for a waveform.
    EXPECT_TRUE(ClipContent::waveformShape(clip, quiet, QRectF(0, 0, 400, 7), body, 100).isEmpty());
    // Half a point more is enough, so the cutoff lies between 7 and 7.5 points of body height.
    EXPECT_FALSE(
        ClipContent::waveformShape(clip, quiet, QRectF(0, 0, 400, 7.5), body, 100).isEmpty());
}

// The waveform's picture covers the pixels a painter's aliased polygon fill covers, at
// fractional places and on a doubled-density screen.
TEST(TimelineContentTest, WaveformPictureMatchesThePolygonFill) {
    const Waveform wf = TimelineTestProjects::waveform(20);
    const QRgb colour = qPremultiply(qRgba(204, 204, 199, 178));
    const struct {
        QRectF body;
        double scale;
        double gainDB;
    } rows[] = {{QRectF(0.5, 2, 95, 40), 1, 0},      {QRectF(13.37, 7.25, 211.6, 36), 1, 6},
                {QRectF(-40.2, 2, 130, 40), 1, -12}, {QRectF(3.75, 2.5, 95, 40), 2, 0},
                {QRectF(0.3, 1.6, 5.4, 40), 1, 0},   {QRectF(10.6, 30.1, 60, 8), 2, 24}};
    for (const auto &row : rows) {
        Clip clip(QUuid(), ClipKind::audio, 0, 4);
        clip.sourceStart = 1.3;
        clip.gainDB = row.gainDB;
        // The visible rect is the body clipped to the 300×100 image, plus a 2-point margin on
        // every side.
        const QRectF visible = row.body.intersected(QRectF(-2, -2, 304, 104));
        const QPolygonF shape = ClipContent::waveformShape(clip, wf, row.body, visible, 24);
        ASSERT_FALSE(shape.isEmpty());
        const QTransform t = QTransform::fromScale(row.scale, row.scale);
        QImage expected(int(300 * row.scale), int(100 * row.scale),
                        QImage::Format_ARGB32_Premultiplied);
        expected.fill(0);
        {
            QPainter p(&expected);
            p.setTransform(t);
            p.setPen(Qt::NoPen);
            // The painter takes an unpremultiplied colour, while waveformPicture takes the
            // premultiplied one.
            p.setBrush(QColor::fromRgba(qUnpremultiply(colour)));
            p.drawPolygon(shape);
        }
        QImage drawn(expected.size(), expected.format());
        drawn.fill(0);
        QPoint origin;
        // waveformPicture returns an image that covers only the shape, and reports where to place
        // it through origin.
        const QImage picture = ClipContent::waveformPicture(t.map(shape), colour, origin);
        QPainter(&drawn).drawImage(origin, picture);
        int lit = 0;
        int differ = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                lit += qAlpha(expected.pixel(x, y)) > 0;
                differ += drawn.pixel(x, y) != expected.pixel(x, y);
            }
        EXPECT_GT(lit, 0);
        // Up to 1% of the lit pixels may differ. For example, 5000 lit pixels allow 50 that
        // differ.
        EXPECT_LE(differ, lit / 100) << "body " << row.body.x() << "," << row.body.y() << " at "
                                     << row.scale << "x: " << differ << " of " << lit;
    }
}

// The waveform outline of a clip without a speed ramp, column by column with nothing kept:
// column c spans source seconds c·p to (c + 1)·p.
QPolygonF wfRefShape(const Clip &clip, const Waveform &wf, const QRectF &o, const QRectF &v,
                     double pps) {
    // Uses the same baseline and usable height as the test above: 1 point up from the body's
    // bottom, and 2 points down from its top.
    const double bottom = o.bottom() - 1;
    const double hw = bottom - (o.top() + 2);
    // p is source seconds per one-point column. x0 is where source time 0 would fall: with
    // sourceStart 1.3, speed 1 and 24 pps, p = 1/24 and x0 = left − 31.2.
    const double p = clip.speed / pps;
    const double x0 = o.left() - clip.sourceStart / p;
    const QList<float> &d = wf.rms.isEmpty() ? wf.peaks : wf.rms;
    // Two extra columns on each side feed the five-wide moving mean below, so the edge columns
    // still average full neighbourhoods.
    const qint64 c0 = qint64(std::floor(v.left() - x0)) - 2;
    const qint64 c1 = qint64(std::ceil(v.right() - x0)) + 2;
    QList<double> values;
    for (qint64 c = c0; c <= c1; ++c) {
        // These are the waveform indices covered by column c. At 200 peaks per second and p =
        // 1/24, column 3 gives i = 25 and j = 33.
        const auto i = qint64(wf.peaksPerSecond * (double(c) * p));
        const auto j = qint64(wf.peaksPerSecond * (double(c + 1) * p));
        const qint64 lo = std::max<qint64>(i, 0);
        // hi is at least i, so every column reads one value or more, and hi is capped at the last
        // index.
        const qint64 hi = std::min(std::max(i, j - 1), d.size() - 1);
        double sum = 0;
        int n = 0;
        // The loop is skipped when the column lies wholly before index 0 or past the end. The
        // stride is 1 for spans under 64 values and grows beyond that, so roughly 32 samples are
        // read.
        for (qint64 k = lo; i < d.size() && j >= 0 && k <= hi;
             k += std::max<qint64>(hi - lo, 32) / 32, ++n)
            sum += double(d[k]) * double(d[k]);
        // Each column's level is the root mean square of its samples, halved when only peaks
        // exist. A column with no samples gets 0.
        values.append(n ? std::sqrt(sum / n) / (wf.rms.isEmpty() ? 2 : 1) : 0.0);
    }
    QPolygonF shape;
    // values[k−4..k] is centred on column c0 + k − 2, which is where this point's x is taken.
    for (qsizetype k = 4; k < values.size(); ++k) {
        const double mean =
            (values[k - 4] + values[k - 3] + values[k - 2] + values[k - 1] + values[k]) / 5;
        const double h =
            std::max(hw * std::min(dbToGain(clip.gainDB) * 2 * mean, 1.0) * 0.92, 0.75);
        const double x = std::clamp(x0 + double(c0 + k - 2), v.left(), v.right());
        // The outline starts on the baseline at the first column and, after the loop, closes back
        // down at the last column.
        if (shape.isEmpty())
            shape.append({x, bottom});
        shape.append({x, bottom - h});
    }
    // A baseline point plus a single top point cannot form an area, so that case returns an empty
    // outline.
    if (shape.size() < 3)
        return {};
    shape.append({shape.back().x(), bottom});
    return shape;
}

// The picture drawn straight from the clip (its levels kept between calls) is the picture of
// the mapped outline, pixel for pixel, wherever the clip sits and whatever was drawn before.
TEST(TimelineContentTest, WaveformPictureFromTheClipEqualsTheOutlinePicture) {
    const Waveform wf = TimelineTestProjects::waveform(20);
    // Same length but different levels: if kept levels were keyed only by length, this row would
    // draw the earlier clip's levels.
    Waveform louder = wf; // same length, other data: must not share kept levels
    for (float &f : louder.rms)
        f = std::min(f * 1.7f, 1.0f);
    Waveform peaksOnly = wf;
    peaksOnly.rms.clear();
    const QRgb colour = qPremultiply(qRgba(204, 204, 199, 178));
    const struct {
        double speed;
        bool reversed;
        double gainDB;
        QRectF body;
        QRectF visible;
        double scale;
        double shiftX;
        bool ramped;
        const Waveform *waveform;
    } rows[] = {
        {1, false, 0, QRectF(0.5, 2, 300, 40), QRectF(0, 0, 400, 100), 1, 0, false, &wf},
        {0.5, false, 6, QRectF(13.37, 7.25, 211.6, 36), QRectF(0, 0, 400, 100), 1, 0, false, &wf},
        {2, false, -12, QRectF(-40.2, 2, 330, 40), QRectF(0, 0, 120, 100), 1, 0, false, &wf},
        {1, true, 0, QRectF(3.75, 2.5, 195, 40), QRectF(0, 0, 400, 100), 2, 0, false, &wf},
        {1, false, 24, QRectF(10.6, 30.1, 160, 8), QRectF(0, 0, 400, 100), 2, 0, false, &wf},
        {1, false, 0, QRectF(-1200.3, 2, 2000, 40), QRectF(50.5, 0, 97.25, 100), 1, 7.5, false,
         &wf},
        {1, false, 0, QRectF(0.5, 2, 300, 40), QRectF(0, 0, 400, 100), 1, 0, false, &louder},
        {1.5, false, 0, QRectF(0.25, 2, 300, 40), QRectF(0, 0, 400, 100), 1, 0, false, &peaksOnly},
        {1, false, 0, QRectF(5.5, 2, 300, 40), QRectF(0, 0, 400, 100), 1, 0, true, &wf},
    };
    for (const auto &row : rows) {
        Clip clip(QUuid(), ClipKind::audio, 0, 8);
        clip.sourceStart = 1.3;
        clip.speed = row.speed;
        clip.gainDB = row.gainDB;
        if (row.reversed)
            clip.reversed = true;
        // The ramped row has no reference outline, so only the two pictures are compared for it.
        if (row.ramped)
            clip.ramp = SpeedRamp::fromFractions(1.3, 9.3, 0, 0.3, 0.7, 1, 0.5, 2, 1);
        ASSERT_EQ(clip.hasSpeedRamp(), row.ramped);
        // A reversed clip is given the reversed waveform, as the canvas would supply it.
        const Waveform given = row.reversed ? row.waveform->reversed() : *row.waveform;
        QTransform t = QTransform::fromScale(row.scale, row.scale);
        t.translate(row.shiftX, 0);
        // Fractions of a point apart, as a rippled clip moves from event to event.
        for (const double nudge : {0.0, 0.1, 0.37, 0.1, 1.0, 0.0}) {
            const QRectF o = row.body.translated(nudge, 0);
            const QRectF visible = o.intersected(row.visible);
            SCOPED_TRACE(testing::Message()
                         << "speed " << row.speed << " body " << o.x() << " scale " << row.scale);
            const QPolygonF shape = ClipContent::waveformShape(clip, given, o, visible, 24);
            if (!row.ramped) {
                ASSERT_EQ(shape, wfRefShape(clip, given, o, visible, 24));
            }
            ASSERT_FALSE(shape.isEmpty());
            QPoint expectedOrigin;
            const QImage expected =
                ClipContent::waveformPicture(t.map(shape), colour, expectedOrigin);
            QPoint origin;
            // This overload builds the outline itself from the clip and maps it through t. It must
            // return the same image and origin as mapping the outline first.
            const QImage picture =
                ClipContent::waveformPicture(clip, given, o, visible, 24, t, colour, origin);
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(origin, expectedOrigin);
            EXPECT_TRUE(picture == expected);
        }
    }
}

// Kept levels stay right when many scales and very wide bodies push older ones out.
TEST(TimelineContentTest, WaveformLevelsStayRightPastTheirBudget) {
    const Waveform wf = TimelineTestProjects::waveform(20);
    Clip clip(QUuid(), ClipKind::audio, 0, 8);
    clip.sourceStart = 0.4;
    const QRectF o(0.5, 2, 300, 40);
    // Eighty scales from 10 to 108.75 pps, each checked against the reference.
    for (int k = 0; k < 80; ++k) {
        const double pps = 10 + k * 1.25;
        ASSERT_EQ(ClipContent::waveformShape(clip, wf, o, o, pps), wfRefShape(clip, wf, o, o, pps))
            << "at " << pps;
    }
    // More columns than the cache holds at once, then a narrow body at the same scale.
    const QRectF wide(-0.25, 2, 700000, 40);
    ASSERT_EQ(ClipContent::waveformShape(clip, wf, wide, wide, 24),
              wfRefShape(clip, wf, wide, wide, 24));
    EXPECT_EQ(ClipContent::waveformShape(clip, wf, o, o, 24), wfRefShape(clip, wf, o, o, 24));
    EXPECT_EQ(ClipContent::waveformShape(clip, wf, o, o, 10), wfRefShape(clip, wf, o, o, 10));
}

// An 8×8 image filled with one colour, used as a thumbnail source.
QImage swatch(QColor colour) {
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

ColorGrade warmGrade() {
    ColorGrade g;
    // Exposure 1, which the test below reads as one stop brighter.
    g.exposure = 1;
    return g;
}

TEST(TimelineContentTest, GradedThumbnailsAreMadeOffTheMainThreadAndCached) {
    TimelineTestProjects::ensureApplication();
    GradedThumbCache cache;
    int ready = 0;
    cache.onReady = [&] { ++ready; };
    const QImage source = swatch(QColor(100, 100, 100));
    Clip plain;
    // An ungraded clip gets back the source image itself (same cacheKey), and the cache clock
    // stays at 0.
    const auto same = cache.graded(source, plain);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->cacheKey(), source.cacheKey());
    EXPECT_EQ(cache.clock(), 0); // an ungraded clip never touches the cache

    Clip graded;
    graded.grade = warmGrade();
    // The first request returns nothing and queues one job. onReady fires when the job is done,
    // and the next request returns the graded image.
    EXPECT_FALSE(cache.graded(source, graded)); // being made
    EXPECT_EQ(cache.pending(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready == 1; }, 10000));
    const auto out = cache.graded(source, graded);
    ASSERT_TRUE(out);
    EXPECT_GT(qRed(out->pixel(4, 4)), 100); // brighter by a stop
    EXPECT_EQ(cache.size(), 1);

    graded.grade->off = true; // a grade switched off is no grade
    // A grade that is switched off is treated like no grade, and the source image comes back.
    EXPECT_EQ(cache.graded(source, graded)->cacheKey(), source.cacheKey());
}

TEST(TimelineContentTest, CacheEvictsTheLeastUsedHalfAtSixHundred) {
    TimelineTestProjects::ensureApplication();
    GradedThumbCache cache;
    Clip clip;
    clip.grade = warmGrade();
    QList<QImage> sources;
    for (int i = 0; i < 600; ++i) {
        sources.append(swatch(QColor(i % 256, 0, 0)));
        // store fills the cache directly under the key keyFor gives, without any grading.
        cache.store(*GradedThumbCache::keyFor(sources.back(), clip), sources.back(),
                    swatch(Qt::white));
    }
    EXPECT_EQ(cache.size(), 600);
    // Touching entries 300–599 leaves 0–299 as the least recently used.
    for (int i = 300; i < 600; ++i)
        ASSERT_TRUE(cache.graded(sources[i], clip)); // used since stored
    const QImage extra = swatch(Qt::blue);
    cache.store(*GradedThumbCache::keyFor(extra, clip), extra, swatch(Qt::white));
    // The 601st entry triggers eviction of 300 entries, leaving the 300 touched ones plus the new
    // one.
    EXPECT_EQ(cache.size(), 301);
    EXPECT_TRUE(cache.graded(sources[300], clip));
    EXPECT_TRUE(cache.graded(extra, clip));
    EXPECT_FALSE(cache.graded(sources[0], clip)); // evicted: made again
}

} // namespace
