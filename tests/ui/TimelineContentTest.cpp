#include "ui/timeline/ClipContent.h"
#include "ui/timeline/GradedThumbCache.h"

#include "TimelineTestProjects.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A 16:9 asset of 10 s; a body 56 points tall gives thumbnails 99.6 points wide.
const QRectF body(0.5, 2, 400, 56);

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
    EXPECT_EQ(reversed[0].times, QList<double>{8});
    EXPECT_EQ(reversed[1].times, QList<double>{7});

    clip.reversed.reset();
    clip.freeze = true;
    for (const auto &t : ClipContent::filmstripTiles(clip, 1920, 1080, 10, body, body, 100))
        EXPECT_EQ(t.times, QList<double>{2});

    // Never later than 0.05 s before the end, never before the start.
    Clip late(QUuid(), ClipKind::video, 0, 4);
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
    const auto tiles = ClipContent::filmstripTiles(clip, 1920, 1080, 10, low, low, 100);
    EXPECT_EQ(ClipContent::filmstripStep(24, 1, 100), 0.25);
    EXPECT_EQ(tiles[1].rect.left() - tiles[0].rect.left(), 25);
    // Only the visible part is worked on, and never more than 240 tiles.
    const QRectF wide(0, 0, 1e7, 56);
    Clip longClip(QUuid(), ClipKind::video, 0, 1e5);
    EXPECT_EQ(
        ClipContent::filmstripTiles(longClip, 1920, 1080, 1e5, wide, QRectF(0, 0, 1e6, 56), 100)
            .size(),
        ClipContent::maxTiles);
    EXPECT_TRUE(ClipContent::filmstripTiles(clip, 1920, 0.5, 10, body, body, 100).isEmpty());
    EXPECT_TRUE(ClipContent::filmstripTiles(clip, 1920, 1080, 10, body, QRectF(), 100).isEmpty());
}

double tallest(const QPolygonF &shape, double bottom) {
    double h = 0;
    for (const QPointF &pt : shape)
        h = std::max(h, bottom - pt.y());
    return h;
}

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
    clip.gainDB = 24; // never above 0.92 of the height
    EXPECT_NEAR(tallest(ClipContent::waveformShape(clip, quiet, body, body, 100), bottom),
                hw * 0.92, 1e-9);

    Waveform peaksOnly = quiet;
    peaksOnly.rms.clear();
    clip.gainDB = 0;
    EXPECT_NEAR(tallest(ClipContent::waveformShape(clip, peaksOnly, body, body, 100), bottom),
                hw * 2 * 0.1 * 0.92, 1e-3); // half the peaks' root mean square

    Waveform silent = quiet;
    silent.rms = QList<float>(2000, 0.0f);
    const QPolygonF sliver = ClipContent::waveformShape(clip, silent, body, body, 100);
    EXPECT_NEAR(tallest(sliver, bottom), 0.75, 1e-9);

    // A body 7 points tall has no room for a waveform.
    EXPECT_TRUE(ClipContent::waveformShape(clip, quiet, QRectF(0, 0, 400, 7), body, 100).isEmpty());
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
            p.setBrush(QColor::fromRgba(qUnpremultiply(colour)));
            p.drawPolygon(shape);
        }
        QImage drawn(expected.size(), expected.format());
        drawn.fill(0);
        QPoint origin;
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
        EXPECT_LE(differ, lit / 100) << "body " << row.body.x() << "," << row.body.y() << " at "
                                     << row.scale << "x: " << differ << " of " << lit;
    }
}

QImage swatch(QColor colour) {
    QImage image(8, 8, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

ColorGrade warmGrade() {
    ColorGrade g;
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
    const auto same = cache.graded(source, plain);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->cacheKey(), source.cacheKey());
    EXPECT_EQ(cache.clock(), 0); // an ungraded clip never touches the cache

    Clip graded;
    graded.grade = warmGrade();
    EXPECT_FALSE(cache.graded(source, graded)); // being made
    EXPECT_EQ(cache.pending(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready == 1; }, 10000));
    const auto out = cache.graded(source, graded);
    ASSERT_TRUE(out);
    EXPECT_GT(qRed(out->pixel(4, 4)), 100); // brighter by a stop
    EXPECT_EQ(cache.size(), 1);

    graded.grade->off = true; // a grade switched off is no grade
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
        cache.store(*GradedThumbCache::keyFor(sources.back(), clip), sources.back(),
                    swatch(Qt::white));
    }
    EXPECT_EQ(cache.size(), 600);
    for (int i = 300; i < 600; ++i)
        ASSERT_TRUE(cache.graded(sources[i], clip)); // used since stored
    const QImage extra = swatch(Qt::blue);
    cache.store(*GradedThumbCache::keyFor(extra, clip), extra, swatch(Qt::white));
    EXPECT_EQ(cache.size(), 301);
    EXPECT_TRUE(cache.graded(sources[300], clip));
    EXPECT_TRUE(cache.graded(extra, clip));
    EXPECT_FALSE(cache.graded(sources[0], clip)); // evicted: made again
}

} // namespace
