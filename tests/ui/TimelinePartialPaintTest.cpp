// Drawing spread over time: while a gesture runs, the canvas draws only where its preview or
// the selection changed, and filmstrip pictures are scaled to their tiles on a worker. The
// picture the canvas keeps must equal a whole draw of the same state after every pointer
// event, and once the worker's pictures are in.
#include "TimelineGestureFixture.h"

#include "ui/kit/Theme.h"
#include "ui/timeline/ClipContent.h"
#include "ui/timeline/TimelineGestures.h"

#include <QKeyEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using namespace GestureFixtures;

namespace {

// The generated 2,000-clip project with its pictures, sound and captions, at 24 points a second.
struct PartialScene : GestureFixture {
    explicit PartialScene(const Project &p, bool ownPictures = false)
        : GestureFixture(p, {1600, 500}, 24) {
        for (const MediaAsset &a : p.assets) {
            model->media().markOpened(a);
            model->media().setWaveform(a.id, TimelineTestProjects::waveform(600));
        }
        TimelineTestProjects::fillThumbnails(model->media(), p, 24, 62, ownPictures);
        model->setCaptionBlockSource(TimelineTestProjects::captionBlocks);
        model->setSnapping(true);
        canvas->picture();
    }

    QImage whole() {
        const QImage &kept = canvas->picture();
        QImage out(kept.size(), QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(kept.devicePixelRatio());
        QPainter p(&out);
        canvas->paintCanvas(p);
        return out;
    }

    const Clip &firstOn(const QUuid &track) const {
        const Clip *first = nullptr;
        for (const Clip &c : project().clips)
            if (c.trackID == track && (!first || c.start < first->start))
                first = &c;
        return *first;
    }

    // Where the kept picture differs from a whole draw: the count and the first pixel.
    std::pair<int, QPoint> differences() {
        const QImage want = whole();
        const QImage &got = canvas->picture();
        int count = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < want.height(); ++y) {
            const auto *a = reinterpret_cast<const QRgb *>(want.constScanLine(y));
            const auto *b = reinterpret_cast<const QRgb *>(got.constScanLine(y));
            for (int x = 0; x < want.width(); ++x)
                if (a[x] != b[x] && count++ == 0)
                    first = {x, y};
        }
        return {count, first};
    }
};

struct GestureCase {
    const char *name;
    std::function<void(Project &)> prepare;
    // The press point and the step of each of the pointer's moves.
    std::function<std::pair<QPointF, QPointF>(PartialScene &)> path;
};

} // namespace

TEST(TimelinePartialPaint, KeptPictureEqualsAWholeDrawAfterEveryEvent) {
    const std::vector<GestureCase> cases{
        {"move across tracks with snapping", [](Project &) {},
         [](PartialScene &s) {
             const QRectF r = s.rect(s.firstOn(s.project().videoTracks[1].id).id);
             return std::pair{QPointF(r.center().x(), r.bottom() - 6), QPointF(7, 3)};
         }},
        {"sticky trim against a locked clip",
         [](Project &p) {
             const QUuid a1 = p.audioTracks[0].id;
             p.clips.append(Clip(a1, ClipKind::audio, 1000.5, 4));
             p.updateTrack(a1, [](Track &t) { t.locked = true; });
         },
         [](PartialScene &s) {
             s.model->setSticky(true);
             const QRectF r = s.rect(s.firstOn(s.project().videoTracks[0].id).id);
             return std::pair{QPointF(r.right() - 1, r.center().y()), QPointF(2, 0)};
         }},
        {"marquee over both kinds of rows", [](Project &) {},
         [](PartialScene &s) {
             const double divider = s.canvas->viewport().viewY(s.canvas->layout().dividerY + 4);
             return std::pair{QPointF(1590, divider), QPointF(-25, -3)};
         }},
        {"scrub along the ruler", [](Project &) {},
         [](PartialScene &) {
             return std::pair{QPointF(300, 12), QPointF(13, 0)};
         }},
    };
    for (const GestureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Project p = TimelineTestProjects::generated();
        c.prepare(p);
        PartialScene s(p);
        const auto [from, step] = c.path(s);
        const int partial = s.canvas->partialPaints();
        s.press(from);
        for (int i = 1; i <= 24; ++i) {
            s.moveTo(from + step * i);
            const auto [count, first] = s.differences();
            ASSERT_EQ(count, 0) << "event " << i << ": first at " << first.x() << "," << first.y();
        }
        EXPECT_NE(s.canvas->drag().kind, TimelineDrag::Kind::none);
        EXPECT_GT(s.canvas->partialPaints() - partial, 12) << "the gesture drew everything";
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, {});
        QApplication::sendEvent(s.canvas.get(), &escape);
        s.release(from + step * 24);
        EXPECT_EQ(s.differences().first, 0) << "after the gesture";
    }
}

// A sticky trim held at its limit by a locked clip lands a hair apart on each pointer event;
// the canvas then draws only the bubble, not the rows of rippled clips, and the release still
// writes the trim exactly as worked out for the last pointer position.
TEST(TimelinePartialPaint, TrimHeldAtItsLimitDrawsLittleAndReleasesItsExactResult) {
    Project p = TimelineTestProjects::generated();
    const QUuid a1 = p.audioTracks[0].id;
    p.clips.append(Clip(a1, ClipKind::audio, 1000.5, 4));
    p.updateTrack(a1, [](Track &t) { t.locked = true; });
    PartialScene s(p);
    s.model->setSticky(true);
    const Clip first = s.firstOn(s.project().videoTracks[0].id);
    const QRectF r = s.rect(first.id);
    const QPoint from(int(r.right() - 1), int(r.center().y()));
    s.press(from);
    const TimelineDrag drag = s.canvas->drag();
    ASSERT_EQ(drag.kind, TimelineDrag::Kind::trim);
    QPoint at = from;
    // 0.5 s of room at 24 points a second: the limit is met after 12 points.
    for (int i = 1; i <= 20; ++i) {
        at = from + QPoint(3 * i, 0);
        const double area = s.canvas->partialArea();
        s.moveTo(at);
        s.canvas->picture();
        if (i > 6)
            EXPECT_LT(s.canvas->partialArea() - area, 10000) << "event " << i;
    }
    EXPECT_EQ(s.differences().first, 0);

    TimelineGestures::TrimInput in;
    in.originals = drag.originals;
    in.grabbed = drag.grabbed;
    in.grabTime = drag.time;
    in.pointerTime = s.canvas->viewport().time(at.x());
    in.playhead = s.model->playhead();
    in.pps = s.canvas->viewport().pps;
    in.sticky = true;
    const Placement want = TimelineGestures::previewTrim(s.project(), in).overrides;
    ASSERT_GT(want.size(), 400);
    ASSERT_FALSE(s.canvas->preview().overrides == want) << "the preview was not steadied";
    s.release(at);
    for (const Clip &c : want)
        ASSERT_EQ(s.clip(c.id), c);
    EXPECT_NEAR(s.clip(first.id).duration, 4.5, 1e-6);
}

// Filmstrip pictures are scaled to the view on a worker, never during a draw: a fresh canvas
// first shows its tiles empty, then draws itself again as the worker's pictures come in, exactly
// as a canvas with every scaled picture at hand draws.
TEST(TimelinePartialPaint, ScaledFilmstripPicturesComeInFromAWorker) {
    const Project p = TimelineTestProjects::generatedWithOwnFootage();
    PartialScene s(p, true);
    ASSERT_GT(s.canvas->pendingScales(), 0);
    // A canvas of its own has no picture at the view's scale yet: its first draw shows none.
    TimelineCanvas fresh(*s.model);
    fresh.resize(s.canvas->size());
    const QImage early = fresh.picture();
    ASSERT_GT(fresh.pendingScales(), 0);
    const Clip *later = nullptr;
    for (const Clip &c : p.clips)
        if (c.trackID == p.videoTracks[0].id && c.start == 40)
            later = &c;
    ASSERT_TRUE(later);
    const QRectF body = TimelineGeometry::bodyRect(s.rect(later->id));
    const QPoint inTile(int(body.left() + 20), int(body.bottom() - 8));
    const auto difference = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };

    const int redraws = s.canvas->redrawRequests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.canvas->pendingScales() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_GT(s.canvas->redrawRequests(), redraws);
    const QImage settled = s.canvas->picture();
    EXPECT_GT(difference(settled.pixelColor(inTile), early.pixelColor(inTile)), 30)
        << "the first draw showed the picture it would have had to scale itself";

    TimelineCanvas other(*s.model);
    other.resize(s.canvas->size());
    other.picture();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            other.picture();
            return other.pendingScales() == 0;
        },
        20000));
    EXPECT_EQ(settled, other.picture());
}

// After a zoom in, the tiles between those shown before have no picture at the view's scale
// yet (here their frames are not even made): the frames beside them, already at that scale,
// stand in, so the strip shows no holes while nothing is scaled during the draw.
TEST(TimelinePartialPaint, ZoomInShowsNeighbouringFramesUntilItsOwnComeIn) {
    const Project p = TimelineTestProjects::generatedWithOwnFootage();
    PartialScene s(p, true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            s.canvas->picture();
            return s.canvas->pendingScales() == 0;
        },
        20000));
    s.model->setTimelineView(48, 0, 0, 62);
    const QImage zoomed = s.canvas->picture();
    const QColor bare = Theme::clipFill(ClipKind::video);
    int checked = 0;
    for (const Clip &c : p.clips) {
        if (c.trackID != p.videoTracks[0].id || checked >= 5)
            continue;
        const MediaAsset *a = p.findAsset(c.assetID);
        const QRectF body = TimelineGeometry::bodyRect(s.rect(c.id));
        const QRectF visible = body.intersected(QRectF(0, 0, 1600, 500));
        if (!a || visible.width() < 50)
            continue;
        for (const ClipContent::FilmTile &tile : ClipContent::filmstripTiles(
                 c, double(a->width), double(a->height), a->duration, body, visible, 48)) {
            if (s.model->media().cachedThumbnail(a->id, tile.times[0]) ||
                !visible.contains(tile.rect))
                continue;
            const QColor shown =
                zoomed.pixelColor(QPoint(int(tile.rect.center().x()), int(tile.rect.bottom() - 8)));
            EXPECT_GT(std::abs(shown.red() - bare.red()) + std::abs(shown.green() - bare.green()) +
                          std::abs(shown.blue() - bare.blue()),
                      30)
                << "a tile without its own frame shows a hole at x " << tile.rect.center().x();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no tile lacked its own frame";
}
