// The timeline inside the real main window, driven through the window system under Xvfb:
// Escape during a gesture, and the marker popover's place on the screen.
#include "RealWindow.h"
#include "WindowFixture.h"
#include "app/ContentView.h"
#include "editor/EditorModel.h"
#include "ui/timeline/MarkerPanel.h"
#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelinePanel.h"

#include <QListWidget>
#include <QScreen>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Kind = TimelineDrag::Kind;

TimelineCanvas *activeCanvas(WindowFixture &f) {
    auto *panel = f.window->activeContentView()->timeline()->findChild<TimelinePanel *>();
    return panel ? panel->canvas() : nullptr;
}

// V1: a 0–4 s and b 4–8 s with a dissolve into b, d 10–14 s fading in; A2: sound c 2–6 s.
struct GestureProject {
    Project project;
    Clip a, b, c, d;

    GestureProject() {
        const QUuid v1 = project.videoTracks[0].id;
        const QUuid a2 = project.audioTracks[1].id;
        MediaAsset asset;
        asset.kind = MediaKind::video;
        asset.name = QStringLiteral("Shot.mov");
        asset.path = QStringLiteral("/media/Shot.mov");
        asset.duration = 60;
        asset.width = 1920;
        asset.height = 1080;
        asset.hasAudio = true;
        project.assets.append(asset);
        a = Clip(v1, ClipKind::video, 0, 4);
        b = Clip(v1, ClipKind::video, 4, 4);
        b.sourceStart = 10;
        b.transitionIn = Transition{TransitionKind::dissolve, 0.5};
        d = Clip(v1, ClipKind::video, 10, 4);
        d.fadeIn = 1;
        c = Clip(a2, ClipKind::audio, 2, 4);
        for (Clip *k : {&a, &b, &c, &d}) {
            k->assetID = asset.id;
            project.clips.append(*k);
        }
    }
};

// The first point of `area`, scanned in whole points, where `wanted` holds.
std::optional<QPoint> findPoint(const QRectF &area, const std::function<bool(QPoint)> &wanted) {
    for (int y = int(std::ceil(area.top())); y < int(area.bottom()); ++y)
        for (int x = int(std::ceil(area.left())); x < int(area.right()); ++x)
            if (wanted(QPoint(x, y)))
                return QPoint(x, y);
    return std::nullopt;
}

} // namespace

// Each gesture, started and moved with the pointer and then abandoned with Escape sent to the
// window, leaves the project, the undo steps and the selection as they were; the release that
// follows writes nothing.
TEST(RealWindowTimeline, EscapeAbandonsEveryGestureSentThroughTheWindow) {
    LUMO_REAL_WINDOW_ONLY();
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    const GestureProject g;
    m->setProject(g.project);
    m->setSnapping(false);
    TimelineCanvas *canvas = activeCanvas(f);
    ASSERT_TRUE(canvas);
    m->zoomToFit();
    QTest::qWait(100);
    // The layout the hit tests below read is the one the last paint built.
    canvas->repaint();
    QWindow *window = f.window->windowHandle();

    const auto clipRect = [&](const Clip &clip) {
        return TimelineGeometry::clipRect(*m->project().findClip(clip.id), canvas->layout(),
                                          canvas->viewport())
            .value_or(QRectF());
    };
    const auto zoneOf = [&](const Clip &clip, TimelineZone zone) {
        return [&, id = clip.id, zone](QPoint p) {
            const std::optional<TimelineHit> hit = canvas->hit(p);
            return hit && hit->clip.id == id && hit->zone == zone && !canvas->transitionEdgeHit(p);
        };
    };
    const auto transitionEdge = [&](QPoint p) { return canvas->transitionEdgeHit(p).has_value(); };
    const QRectF dRect = clipRect(g.d);
    const QRectF transition =
        canvas->transitionRects().isEmpty() ? QRectF() : canvas->transitionRects().first().rect;
    // Empty track right of d, for a marquee.
    const QRectF empty(dRect.right() + 20, dRect.top(), 40, dRect.height());

    const struct {
        const char *name;
        QRectF area;
        std::function<bool(QPoint)> wanted;
        QPoint delta;
        Kind kind;
    } rows[] = {
        {"move", dRect, zoneOf(g.d, TimelineZone::body), {-120, 0}, Kind::move},
        {"trim", clipRect(g.a), zoneOf(g.a, TimelineZone::left), {60, 0}, Kind::trim},
        {"fade", dRect, zoneOf(g.d, TimelineZone::fadeIn), {60, 0}, Kind::fade},
        {"gain", clipRect(g.c), zoneOf(g.c, TimelineZone::gain), {0, 30}, Kind::gain},
        {"transition edge", transition, transitionEdge, {40, 0}, Kind::transitionEdge},
        {"marquee", empty, [](QPoint) { return true; }, {-300, 40}, Kind::marquee},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QPoint> from = findPoint(row.area, row.wanted);
        ASSERT_TRUE(from) << "no place for the gesture";
        const Project before = m->project();
        const qsizetype steps = m->undoStack().size();
        const QPoint start = canvas->mapTo(f.window.get(), *from);
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(window, start + row.delta * i / 4);
        ASSERT_EQ(canvas->drag().kind, row.kind);
        const IDSet selection = m->selection();
        const Tool tool = m->tool();

        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_EQ(canvas->drag().kind, Kind::none);
        EXPECT_EQ(m->selection(), selection) << "Escape went to the gesture alone";
        EXPECT_EQ(m->tool(), tool);
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + row.delta);
        EXPECT_TRUE(m->project() == before);
        EXPECT_EQ(m->undoStack().size(), steps);
        EXPECT_TRUE(canvas->preview().overrides.isEmpty());
    }

    // With no gesture under way, Escape is the window's again: it clears the selection.
    m->setSelection({g.d.id});
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(m->selection().isEmpty());
}

// The popover of a marker by the window's right edge stays inside the window; picking another
// marker in its list moves it under that marker.
TEST(RealWindowTimeline, MarkerPopoverStaysInTheWindowAndFollowsItsMarker) {
    LUMO_REAL_WINDOW_ONLY();
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 20));
    m->setProject(p);
    TimelineCanvas *canvas = activeCanvas(f);
    ASSERT_TRUE(canvas);
    m->zoomToFit();
    QTest::qWait(100);
    // The layout the hit tests below read is the one the last paint built.
    canvas->repaint();

    const TimelineViewport v = canvas->viewport();
    const int rulerY = 12;
    Marker right;
    right.time = v.time(canvas->width() - 6);
    right.name = QStringLiteral("Right edge");
    Marker left;
    left.time = v.time(400);
    left.name = QStringLiteral("Early");
    m->commitEdit([&](Project &pr) { pr.markers = SharedList<Marker>{left, right}; });
    const QRect windowRect = f.window->geometry();
    const auto flagAt = [&](const Marker &k) {
        return canvas->mapToGlobal(QPoint(int(canvas->x(k.time)), rulerY));
    };
    ASSERT_GT(flagAt(right).x() + MarkerPanel::panelWidth / 2, windowRect.right())
        << "the marker is close enough to the edge to show the fault";

    // A click on the flag, through the window, opens the popover.
    QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {},
                      f.window->mapFromGlobal(flagAt(right)));
    MarkerPanel *panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel = canvas->findChild<MarkerPanel *>();
        return panel && panel->isVisible();
    }));
    ASSERT_EQ(panel->id(), right.id);
    QTest::qWait(100);
    EXPECT_TRUE(windowRect.contains(panel->geometry()))
        << panel->geometry().x() << "+" << panel->width();
    EXPECT_EQ(panel->geometry().right(), windowRect.right() - MarkerPanel::margin);
    const QImage shot = f.window->screen()->grabWindow(0).toImage();
    ASSERT_TRUE(
        shot.save(RealWindow::screensFolder() + QStringLiteral("/window-marker-popover.png")));

    // The other marker, picked in the list: the popover moves under it.
    QListWidget *list = panel->list();
    QListWidgetItem *early = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(left.name))
            early = list->item(i);
    ASSERT_TRUE(early);
    const QPoint itemCentre = list->viewport()->mapTo(panel, list->visualItemRect(early).center());
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, itemCentre);
    EXPECT_EQ(panel->id(), left.id);
    EXPECT_EQ(m->editingMarker(), left.id);
    EXPECT_EQ(panel->x(), flagAt(left).x() - panel->width() / 2);
    EXPECT_EQ(panel->y(), canvas->mapToGlobal(QPoint(0, int(TimelineLayout::rulerHeight))).y());
    EXPECT_TRUE(windowRect.contains(panel->geometry()));
}

TEST(TimelineWindow, InARealWindow) {
    RealWindow::runCases(QStringLiteral("RealWindowTimeline.*"), 2);
}
