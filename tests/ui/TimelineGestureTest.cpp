/*
 * Drives a timeline canvas through GestureFixture with real Qt mouse, key, wheel and pinch events,
 * then checks the project, selection, canvas preview and undo count that each gesture leaves
 * behind. Each gesture test follows press, one or more moves, then release; preview() shows the
 * drag in flight, and undoSteps() counts committed edits. The expected values follow from 100
 * points per second with no scroll, so a 100-point move is a 1 s shift. TimelineGestureMath tests
 * call the static helpers directly with tables, and the last test checks previewTrim against a
 * bisecting reference built on the project's own fit and blocker rules.
 */
#include "TimelineGestureFixture.h"

#include "ui/timeline/TimelineGestures.h"

#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QRandomGenerator>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace GestureFixtures;
using Kind = TimelineDrag::Kind;

TEST(TimelineGestures, MoveWritesOnceOnReleaseWithItsLinkedSound) {
    Clips c;
    GestureFixture f(basicProject(&c));
    // Project copies compare by value, so this snapshot proves both the untouched-during-drag rule
    // and the full undo at the end.
    const Project before = f.project();
    const QPointF from = f.body(c.a.id);
    f.press(from);
    f.moveTo(from + QPointF(40, 0));
    f.moveTo(from + QPointF(100, 0));
    EXPECT_EQ(f.canvas->drag().kind, Kind::move);
    EXPECT_EQ(f.project(), before) << "a move must not touch the project before release";
    EXPECT_DOUBLE_EQ(f.canvas->preview().overrides.value(c.a.id).start, 1.0);
    f.release(from + QPointF(100, 0));
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_NEAR(f.clip(c.a.id).start, 1.0, 1e-9);
    // The linked sound follows the picture in the same single step, without being pressed itself.
    EXPECT_NEAR(f.clip(c.aSound.id).start, 1.0, 1e-9);
    EXPECT_TRUE(f.canvas->preview().overrides.isEmpty());
    f.model->undo();
    EXPECT_EQ(f.project(), before);
}

TEST(TimelineGestures, NoStepForSmallPressDragBackOrEscape) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const Project before = f.project();
    const QPointF from = f.body(c.b.id);

    // Within 3 points: only the selection changes.
    f.dragFrom(from, from + QPointF(3, -3));
    EXPECT_EQ(f.model->selection(), IDSet{c.b.id});
    EXPECT_EQ(f.undoSteps(), 0);

    // Away and back to the start.
    f.press(from);
    f.moveTo(from + QPointF(80, 0));
    // Returning to the press point gives a zero delta, which must commit nothing rather than an
    // empty step.
    f.moveTo(from);
    f.release(from);
    EXPECT_EQ(f.undoSteps(), 0);

    // Escape mid-move, then release far away.
    f.press(from);
    f.moveTo(from + QPointF(150, 0));
    // Escape drops the drag to none, so the later far release must not commit the 150-point move.
    QTest::keyClick(f.canvas.get(), Qt::Key_Escape);
    EXPECT_EQ(f.canvas->drag().kind, Kind::none);
    f.release(from + QPointF(150, 0));
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_EQ(f.project(), before);
}

TEST(TimelineGestures, ShiftClickTogglesTheLinkedGroup) {
    Clips c;
    GestureFixture f(basicProject(&c));
    f.press(f.body(c.b.id));
    f.release(f.body(c.b.id));
    // Shift-press must not start a drag; the toggle happens on release.
    f.press(f.body(c.a.id), Qt::ShiftModifier);
    EXPECT_EQ(f.canvas->drag().kind, Kind::none);
    f.release(f.body(c.a.id), Qt::ShiftModifier);
    // Adding a also pulls in its linked sound, and b stays selected.
    EXPECT_EQ(f.model->selection(), (IDSet{c.a.id, c.aSound.id, c.b.id}));
    f.press(f.body(c.aSound.id), Qt::ShiftModifier);
    f.release(f.body(c.aSound.id), Qt::ShiftModifier);
    // Shift-clicking the sound removes the whole linked group, not just the sound.
    EXPECT_EQ(f.model->selection(), IDSet{c.b.id});
}

TEST(TimelineGestures, LockedTracksAreNeverPressedNorTargeted) {
    Clips c;
    Project p = basicProject(&c);
    // Locking V1 makes b, which sits there, neither pressable nor selectable by the marquee.
    p.updateTrack(p.videoTracks[0].id, [](Track &t) { t.locked = true; });
    GestureFixture f(p);
    // A press on a clip of the locked row starts a marquee instead.
    f.press(f.body(c.b.id));
    EXPECT_EQ(f.canvas->drag().kind, Kind::marquee);
    f.moveTo(f.body(c.b.id) + QPointF(50, 0));
    f.release(f.body(c.b.id) + QPointF(50, 0));
    EXPECT_FALSE(f.model->selection().contains(c.b.id));

    // Moving c (A2) onto the locked... audio rows are free; lock A1 and try to move c there.
    Project q = f.project();
    q.updateTrack(q.audioTracks[0].id, [](Track &t) { t.locked = true; });
    f.model->setProject(q);
    const QPointF from = f.body(c.c.id);
    f.press(from);
    // The pointer goes down to the A1 row, which is now locked, while also moving 300 points to
    // the right.
    f.moveTo(QPointF(from.x() + 300, f.rowY(TrackKind::audio, 0)));
    // The row delta stays 0 because the locked row is skipped as a target.
    EXPECT_EQ(f.canvas->moveTrackDelta(), 0) << "a locked row is never a target";
    f.release(QPointF(from.x() + 300, f.rowY(TrackKind::audio, 0)));
    // The clip keeps its A2 row while the horizontal part of the move still applies.
    EXPECT_EQ(f.clip(c.c.id).trackID, q.audioTracks[1].id);
    EXPECT_NEAR(f.clip(c.c.id).start, 5.0, 1e-9);
}

TEST(TimelineGestures, DragIntoNewVideoZoneMakesExactlyOneTrack) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QPointF from = f.body(c.b.id);
    // 13 points into the new-video zone, which is 26 points tall going by the lane layout in the
    // hit tests, so this is its middle.
    const double zoneY = f.canvas->viewport().viewY(f.canvas->layout().videoZoneY + 13);
    f.press(from);
    f.moveTo(QPointF(from.x() + 20, zoneY));
    // A second move inside the zone must not create a second track on release.
    f.moveTo(QPointF(from.x() + 10, zoneY + 2));
    // While dragging, the override points at a video token rather than a real track id; the track
    // exists only after release.
    EXPECT_EQ(f.canvas->preview().overrides.value(c.b.id).trackID, TrackToken::video());
    f.release(QPointF(from.x() + 10, zoneY + 2));
    // The new track is appended after the two existing video tracks, and audio tracks are left
    // alone.
    ASSERT_EQ(f.project().videoTracks.size(), 3);
    EXPECT_EQ(f.clip(c.b.id).trackID, f.project().videoTracks[2].id);
    EXPECT_EQ(f.project().audioTracks.size(), 2);
    EXPECT_EQ(f.undoSteps(), 1);
}

TEST(TimelineGestures, AudioOverTheNewVideoZoneKeepsItsRow) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QPointF from = f.body(c.c.id);
    const double zoneY = f.canvas->viewport().viewY(f.canvas->layout().videoZoneY + 13);
    f.press(from);
    // The pointer is over the video zone, but an audio clip can't go there, so the row delta stays
    // 0.
    f.moveTo(QPointF(from.x(), zoneY));
    EXPECT_EQ(f.canvas->moveTrackDelta(), 0);
    f.release(QPointF(from.x(), zoneY));
    EXPECT_EQ(f.clip(c.c.id).trackID, f.project().audioTracks[1].id);
    EXPECT_EQ(f.project().videoTracks.size(), 2);
}

TEST(TimelineGestures, DuplicateWithAltOverwritesWhatTheCopiesCover) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QPointF from = f.body(c.a.id);
    // a (0–4) copied to 3–7 over b (5–9) on V1 and over nothing on A1.
    f.dragFrom(from, from + QPointF(300, 0), Qt::AltModifier);
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_NEAR(f.clip(c.a.id).start, 0, 1e-9) << "the original stays";
    int copies = 0;
    // Copies are found by asset and start time, excluding the originals, and should be two:
    // picture and sound.
    for (const Clip &k : f.project().clips)
        if (k.id != c.a.id && k.id != c.aSound.id && k.assetID == c.a.assetID &&
            std::abs(k.start - 3) < 1e-9) {
            ++copies;
            EXPECT_TRUE(k.linkID && k.linkID != c.a.linkID) << "copies get a fresh link";
        }
    EXPECT_EQ(copies, 2);
    EXPECT_TRUE(noOverlaps(f.project()));
    // b may be removed entirely or cut back to begin at 7, where the copy ends; either keeps the
    // track free of overlaps.
    EXPECT_TRUE(f.project().findClip(c.b.id) == nullptr || f.clip(c.b.id).start >= 7 - 1e-9);
}

TEST(TimelineGestures, PlainTrimStopsAtTheNeighbour) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QRectF r = f.rect(c.a.id);
    // One point inside the right edge hits the right trim zone rather than the body.
    const QPointF edge(r.right() - 1, f.body(c.a.id).y());
    // A 300-point drag would stretch a to 7 s, but plain trimming clamps at b's start.
    f.dragFrom(edge, edge + QPointF(300, 0));
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_NEAR(f.clip(c.a.id).end(), 5.0, 1e-9) << "b starts at 5";
    EXPECT_NEAR(f.clip(c.aSound.id).end(), 5.0, 1e-9);
    EXPECT_TRUE(noOverlaps(f.project()));
}

TEST(TimelineGestures, StickyTrimStopsAtTheFurthestValidPointAndMarksBlockers) {
    // x (0–4) and y (4–8) on V1, y linked to y' (4–8) on a locked A1 that also holds w at
    // 8.5: rippling y' further than 0.5 s would run it into w.
    Project p;
    const QUuid v1 = p.videoTracks[0].id;
    const QUuid a1 = p.audioTracks[0].id;
    Clip x(v1, ClipKind::solid, 0, 4);
    Clip y(v1, ClipKind::solid, 4, 4);
    y.linkID = QUuid::createUuid();
    Clip y2(a1, ClipKind::audio, 4, 4);
    y2.linkID = y.linkID;
    Clip w(a1, ClipKind::audio, 8.5, 2);
    // Building the project by hand keeps the fixture's basic clips out of this test.
    for (const Clip &k : {x, y, y2, w})
        p.clips.append(k);
    p.updateTrack(a1, [](Track &t) { t.locked = true; });
    GestureFixture f(p);
    f.model->setSticky(true);
    const QRectF r = f.rect(x.id);
    const QPointF edge(r.right() - 1, r.center().y());
    f.press(edge);
    f.moveTo(edge + QPointF(50, 0));
    f.moveTo(edge + QPointF(100, 0));
    const CanvasPreview &pre = f.canvas->preview();
    // The 100-point move asks for 5 s, but y' can move only 0.5 s before it meets w at 8.5, so x
    // ends at 4.5; the second check keeps it from ever going past that.
    EXPECT_NEAR(pre.overrides.value(x.id).end(), 4.5, 1e-3);
    EXPECT_LE(pre.overrides.value(x.id).end(), 4.5 + 1e-6);
    EXPECT_FALSE(pre.trimBlockers.isEmpty());
    // Either clip of the collision may be reported, so the test accepts w or y'.
    EXPECT_TRUE(pre.trimBlockers.contains(w.id) || pre.trimBlockers.contains(y2.id));
    // Back to a valid place: no blockers.
    f.moveTo(edge + QPointF(20, 0));
    EXPECT_TRUE(f.canvas->preview().trimBlockers.isEmpty());
    f.moveTo(edge + QPointF(100, 0));
    f.release(edge + QPointF(100, 0));
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_NEAR(f.clip(x.id).end(), 4.5, 1e-3);
    // y ripples along with x's end and still butts it.
    EXPECT_NEAR(f.clip(y.id).start, f.clip(x.id).end(), 1e-9);
    EXPECT_TRUE(noOverlaps(f.project()));
    // Release clears the blocker marks as well as the overrides.
    EXPECT_TRUE(f.canvas->preview().trimBlockers.isEmpty());
}

TEST(TimelineGestures, GainDragIsOneLiveStepAndDoubleClickResets) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QRectF r = f.rect(c.c.id);
    // 0.3 of the row height is where the 0 dB gain line sits (see GainPositions), so the press
    // lands on it.
    const QPointF line(r.center().x(), r.top() + 0.3 * r.height());
    f.press(line);
    EXPECT_EQ(f.canvas->drag().kind, Kind::gain);
    f.moveTo(QPointF(line.x(), r.top() - 40));
    // Gain is written live during the drag, unlike a move; above the row it tops out at 12 dB.
    EXPECT_DOUBLE_EQ(f.clip(c.c.id).gainDB, 12.0);
    ASSERT_TRUE(f.canvas->preview().bubble);
    f.moveTo(QPointF(line.x(), r.bottom() + 40));
    // Below the row the value bottoms out at -60, and the bubble shows the same value.
    EXPECT_DOUBLE_EQ(f.clip(c.c.id).gainDB, -60.0);
    EXPECT_EQ(f.canvas->preview().bubble->text, dbLabel(-60));
    f.release(QPointF(line.x(), r.bottom() + 40));
    // The live writes during the drag collapse into a single undo step.
    EXPECT_EQ(f.undoSteps(), 1);

    Project q = f.project();
    q.editClip(c.c.id)->gainDB = -6;
    f.model->setProject(q);
    const QPointF lowered(r.center().x(),
                          r.top() + TimelineGeometry::gainLineFraction(-6) * r.height());
    QTest::mouseDClick(f.canvas.get(), Qt::LeftButton, {}, lowered.toPoint());
    // A double click on the gain line resets it to 0 dB as a second, separate step.
    EXPECT_DOUBLE_EQ(f.clip(c.c.id).gainDB, 0.0);
    EXPECT_EQ(f.undoSteps(), 2);
}

TEST(TimelineGestures, MarqueeSelectsTouchedClipsWithPartnersButNeverLocked) {
    Clips c;
    Project p = basicProject(&c);
    // Locking A2 puts c out of reach even though the band crosses it.
    p.updateTrack(p.audioTracks[1].id, [](Track &t) { t.locked = true; });
    GestureFixture f(p);
    // From empty space right of b down across V1 and both audio rows, leftwards to 3.5 s.
    const QPointF origin(980, f.rowY(TrackKind::video, 0) - 20);
    f.dragFrom(origin, QPointF(350, f.rowY(TrackKind::audio, 1)));
    // a's sound is picked up as a's partner; c is left out because its row is locked.
    EXPECT_EQ(f.model->selection(), (IDSet{c.a.id, c.aSound.id, c.b.id}));
    // The marquee rectangle leaves the preview once the mouse is released.
    EXPECT_FALSE(f.canvas->preview().marquee);
    EXPECT_EQ(f.undoSteps(), 0);
    // With Shift a second band adds to the selection; without it replaces.
    f.dragFrom(QPointF(980, 200), QPointF(970, 210));
    EXPECT_TRUE(f.model->selection().isEmpty());
}

TEST(TimelineGestures, MarkerClickOpensItsPanelAndDragIsOneStep) {
    Project p = basicProject();
    Marker m;
    m.time = 3;
    m.name = QStringLiteral("Beat");
    p.markers = SharedList<Marker>{m};
    GestureFixture f(p);
    // x 300 is the marker's time 3 s, and y 12 is inside the ruler strip, which ends at 26 in the
    // hit tests.
    const QPointF flag(300, 12);
    f.press(flag);
    EXPECT_EQ(f.canvas->drag().kind, Kind::marker);
    f.release(flag);
    // A click without movement opens the marker's editing panel and writes nothing.
    EXPECT_EQ(f.model->editingMarker(), m.id);
    EXPECT_EQ(f.undoSteps(), 0);
    f.model->setEditingMarker(std::nullopt);

    f.dragFrom(flag, flag + QPointF(150, 0));
    // 150 points is 1.5 s, moving the marker from 3 to 4.5 in one step.
    EXPECT_NEAR(f.project().markers->at(0).time, 4.5, 1e-9);
    EXPECT_EQ(f.undoSteps(), 1);
}

TEST(TimelineGestures, RangeEdgeDragAndRulerScrub) {
    Project p = basicProject();
    p.inPoint = 2;
    GestureFixture f(p);
    // The in-point at 2 s sits at x 200; pressing one point to the right still grabs its edge, and
    // moving to 351 puts it at 3.5.
    f.dragFrom(QPointF(201, 12), QPointF(351, 12));
    EXPECT_NEAR(*f.project().inPoint, 3.5, 1e-9);
    EXPECT_EQ(f.undoSteps(), 1);
    // A press elsewhere on the ruler scrubs and adds no step.
    f.dragFrom(QPointF(700, 12), QPointF(650, 12));
    // The playhead follows the pointer to x 650, which is 6.5 s.
    EXPECT_NEAR(f.model->playhead(), 6.5, 1e-9);
    EXPECT_EQ(f.undoSteps(), 1);
}

TEST(TimelineGestures, TransitionEdgeKeepsAnEditThatLandsMeanwhile) {
    Clips c;
    Project p = basicProject(&c);
    // b butts a: a transition at the cut at 4 s.
    Clip &b = *p.editClip(c.b.id);
    // Moving b from 5 to 4 makes it butt a's end, so the dissolve has a cut to sit on.
    b.start = 4;
    b.sourceStart = 10;
    b.transitionIn = Transition{TransitionKind::dissolve, 0.5};
    GestureFixture f(p);
    const QList<TransitionRegion> regions = f.canvas->transitionRects();
    ASSERT_FALSE(regions.isEmpty());
    // The edge away from the cut takes the press; the drag runs outward from the cut.
    const QRectF r = regions.first().rect;
    // The cut at 4 s is at x 400.
    const double cutX = 400;
    // Whichever side of the region lies farther from the cut is the draggable edge, so the test
    // works whether the region lies before or after the cut.
    const bool right = std::abs(r.right() - cutX) > std::abs(r.left() - cutX);
    const double dir = right ? 1 : -1;
    // The press sits one point inside that far edge, and y is rounded so the synthetic mouse event
    // lands on the same point.
    const QPointF from(right ? r.right() - 1 : r.left() + 1, std::round(r.center().y()));
    f.press(from);
    ASSERT_EQ(f.canvas->drag().kind, Kind::transitionEdge);
    f.moveTo(QPointF(cutX + dir * 50, from.y()));
    // 50 points outward from the cut is 0.5 s, the same as the starting duration.
    EXPECT_NEAR(f.clip(c.b.id).transitionIn->duration, 0.5, 1e-9);
    // An agent's edit lands between two pointer events.
    f.model->commitEdit([](Project &pr) { pr.inPoint = 1; });
    f.moveTo(QPointF(cutX + dir * 80, from.y()));
    // 80 points gives 0.8 s, written live, and the outside in-point edit must still be there.
    EXPECT_NEAR(f.clip(c.b.id).transitionIn->duration, 0.8, 1e-9);
    EXPECT_EQ(f.project().inPoint, 1.0) << "the drag reverted the outside edit";
    f.release(QPointF(cutX + dir * 80, from.y()));
    EXPECT_EQ(f.project().inPoint, 1.0);
}

TEST(TimelineGestures, AutoscrollRunsOnlyInTheEdgeBands) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QPointF from = f.body(c.b.id);
    f.press(from);
    // x 990 lies in the right edge band of the 1000-point-wide canvas, so autoscroll starts.
    f.moveTo(QPointF(990, from.y()));
    EXPECT_TRUE(f.canvas->autoscrolling());
    const double before = f.model->view().scrollX();
    // One tick moves scrollX by exactly the velocity for that pointer position.
    f.canvas->autoscrollTick();
    EXPECT_NEAR(f.model->view().scrollX() - before,
                TimelineGestures::autoscrollVelocity(990, 1000, before), 1e-9);
    f.moveTo(QPointF(500, from.y()));
    EXPECT_FALSE(f.canvas->autoscrolling());
    // Escape before release keeps the autoscrolled move from being committed.
    QTest::keyClick(f.canvas.get(), Qt::Key_Escape);
    f.release(QPointF(500, from.y()));
}

TEST(TimelineGestureMath, GainPositions) {
    const struct {
        double n, db;
    } rows[] = {{0.0, 12},   {0.1, 12},    {0.2, 6},      {0.3, 0}, {0.61, -30},
                {0.92, -60}, {0.9, -58.1}, {0.9149, -60}, {2, -60}};
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(TimelineGestures::gainForPosition(r.n), r.db) << r.n;
}

TEST(TimelineGestureMath, FadeEdges) {
    Project p;
    // The clip spans 2 to 6 s with a 1 s fade-out, so its fade-out begins at 5.
    Clip k(p.videoTracks[0].id, ClipKind::video, 2, 4);
    k.fadeOut = 1;
    p.clips.append(k);
    const struct {
        bool fadeIn;
        double t, expected;
    } rows[] = {
        {true, 3.01, 1.0}, // frame grid
        {true, 1.0, 0.0},  // left of the start
        {true, 9.0, 3.0},  // stops where the fade-out begins
        {false, 5.5, 0.5},
    };
    for (const auto &r : rows) {
        Project q = p;
        TimelineGestures::setFadeEdge(q, k.id, r.fadeIn, r.t);
        const Clip &e = *q.findClip(k.id);
        EXPECT_NEAR(r.fadeIn ? e.fadeIn : e.fadeOut, r.expected, 1e-9) << r.t;
    }
    // Bad data (a fade-out longer than the clip) never gives a negative fade-in.
    Project bad = p;
    // With a 9 s fade-out the room left for a fade-in, 4 - 9, is negative and must clamp to 0.
    bad.editClip(k.id)->fadeOut = 9;
    TimelineGestures::setFadeEdge(bad, k.id, true, 3);
    EXPECT_EQ(bad.findClip(k.id)->fadeIn, 0.0);
}

TEST(TimelineGestureMath, TransitionLengths) {
    const struct {
        double amount;
        bool dip;
        double expected;
    } rows[] = {{0.5, false, 0.5}, {0.5, true, 1.0}, {-2, false, 0.1}, {9, false, 5}};
    for (const auto &r : rows)
        EXPECT_NEAR(TimelineGestures::transitionLength(r.amount, r.dip, 30), r.expected, 1e-9);
}

TEST(TimelineGestureMath, AutoscrollAndWheel) {
    // 25 points into the band gives 4.6, and a pointer 100 points past the edge reaches 34.
    EXPECT_NEAR(TimelineGestures::autoscrollVelocity(975, 1000, 0), 4.6, 1e-9);
    EXPECT_DOUBLE_EQ(TimelineGestures::autoscrollVelocity(1100, 1000, 0), 34);
    // A pointer in the left band can't scroll at scroll 0, but at scroll 5 it scrolls left.
    EXPECT_DOUBLE_EQ(TimelineGestures::autoscrollVelocity(10, 1000, 0), 0);
    EXPECT_LT(TimelineGestures::autoscrollVelocity(10, 1000, 5), 0);
    EXPECT_DOUBLE_EQ(TimelineGestures::autoscrollVelocity(500, 1000, 50), 0);

    // A classic wheel unit scrolls 12 points horizontally.
    auto w = TimelineGestures::wheel({}, {0, -1}, false, 100, 40);
    // A vertical wheel step of -1 scrolls time 12 points to the right and leaves the vertical
    // scroll as it was.
    EXPECT_DOUBLE_EQ(w.scrollX, 112);
    EXPECT_DOUBLE_EQ(w.scrollY, 40);
    // Trackpad: the larger axis wins, never both.
    w = TimelineGestures::wheel({3, -20}, {}, false, 100, 40);
    EXPECT_DOUBLE_EQ(w.scrollX, 100);
    EXPECT_DOUBLE_EQ(w.scrollY, 60);
    w = TimelineGestures::wheel({-20, 3}, {}, false, 100, 40);
    EXPECT_DOUBLE_EQ(w.scrollX, 120);
    EXPECT_DOUBLE_EQ(w.scrollY, 40);
    w = TimelineGestures::wheel({}, {0, 1}, true, 100, 40);
    ASSERT_TRUE(w.zoomFactor);
    // With zoom on, the step gives a factor of exp(8 * 0.012) instead of a scroll.
    EXPECT_NEAR(*w.zoomFactor, std::exp(8 * 0.012), 1e-12);
}

TEST(TimelineGestures, WheelScrollsAndZoomsThroughTheModel) {
    GestureFixture f(basicProject());
    const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers m) {
        QWheelEvent e(QPointF(500, 200), f.canvas->mapToGlobal(QPointF(500, 200)), QPoint(), angle,
                      Qt::NoButton, m, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.canvas.get(), &e);
    };
    // Going by the 62 expected below, scrollX starts at 50 and one 120-unit notch adds the 12
    // points from the math test.
    f.model->setTimelineView(100, 50);
    wheel({0, -120}, {});
    EXPECT_DOUBLE_EQ(f.model->view().scrollX(), 62);
    // Ten notches the other way would go below zero.
    wheel({0, 120 * 10}, {});
    EXPECT_DOUBLE_EQ(f.model->view().scrollX(), 0) << "the model clamps at 0";
    const double pps = f.model->view().pps();
    wheel({0, 120}, Qt::ControlModifier);
    // Control turns the wheel into the same exp(8 * 0.012) zoom step that the math test gets.
    EXPECT_NEAR(f.model->view().pps(), pps * std::exp(8 * 0.012), 1e-6);

    const double before = f.model->view().pps();
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                              QPointF(500, 200), QPointF(500, 200), QPointF(500, 200), 0.1,
                              QPointF(), 0);
    QApplication::sendEvent(f.canvas.get(), &pinch);
    EXPECT_NEAR(f.model->view().pps(), before * 1.1, 1e-6);
    // Scrolling and zooming change only the view, never the undo history.
    EXPECT_EQ(f.undoSteps(), 0);
}

TEST(TimelineGestures, EditKeysCallTheModel) {
    Clips c;
    GestureFixture f(basicProject(&c));
    QTest::keyClick(f.canvas.get(), Qt::Key_A, Qt::ControlModifier);
    // The basic project holds four clips: a, its sound, b and c.
    EXPECT_EQ(f.model->selection().size(), 4);
    f.model->setSelection({c.c.id});
    QTest::keyClick(f.canvas.get(), Qt::Key_Delete);
    EXPECT_EQ(f.project().findClip(c.c.id), nullptr);
    EXPECT_EQ(f.undoSteps(), 1);
}

namespace {

// The sticky trim worked with the project's own ripple, fit and blocker rules on full clips.
TimelineGestures::TrimResult referenceStickyTrim(const Project &p,
                                                 const TimelineGestures::TrimInput &in) {
    // Builds the expected sticky-trim result by clamping to frame and length limits and then
    // bisecting for the farthest fitting placement, without going through previewTrim's own
    // shortcuts.
    TimelineGestures::TrimResult out;
    const double fps = effectiveFps(p.fps);
    // Shortest allowed clip: one frame, but never under 1/60 s; at 30 fps this is 1/30.
    const double minimum = std::max(1.0 / 60.0, 1.0 / fps);
    const double edge = in.left ? in.grabbed.start : in.grabbed.end();
    // The grab offset is kept, so the moved edge lands on a frame and delta is measured from the
    // original edge.
    const double delta = p.snapToFrame(edge + in.pointerTime - in.grabTime) - edge;
    double lo = -INFINITY;
    double hi = INFINITY;
    for (const Clip &o : in.originals) {
        if (in.left) {
            if (o.isTimedMedia())
                lo = std::max(lo, -o.headHandle());
            hi = std::min(hi, o.duration - minimum);
        } else {
            // A right trim can't shrink below the minimum, nor outrun the source's length when it
            // has one.
            lo = std::max(lo, minimum - o.duration);
            if (const auto length = p.sourceDuration(o))
                hi = std::min(hi, o.timelineDuration(o.sourceStart, *length) - o.duration);
        }
    }
    // If the limits cross (hi below lo), lo wins.
    const double clamped = std::min(std::max(delta, lo), std::max(lo, hi));
    Placement candidate = TimelineGestures::stickyTrimOverrides(in.originals, in.left, p, clamped);
    if (!p.fits(candidate)) {
        // Bisection assumes a zero delta fits; after 24 halvings low is the farthest fitting
        // delta, within clamped / 2^24.
        double low = 0;
        double high = clamped;
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2;
            if (p.fits(TimelineGestures::stickyTrimOverrides(in.originals, in.left, p, mid)))
                low = mid;
            else
                high = mid;
        }
        // The probe goes one frame, or less if clamped is closer, past low toward the requested
        // delta, to find what blocks the trim.
        const double step = std::min(std::abs(clamped - low), fps > 1 ? 1 / fps : 1.0);
        const double beyond = clamped < low ? low - step : low + step;
        QList<Blocker> blockers =
            p.blockers(TimelineGestures::stickyTrimOverrides(in.originals, in.left, p, beyond));
        if (blockers.isEmpty())
            blockers = p.blockers(candidate);
        for (const Blocker &b : blockers)
            out.trimBlockers.insert(b.id, b.before);
        // The preview is the last fitting placement, not the requested one.
        candidate = TimelineGestures::stickyTrimOverrides(in.originals, in.left, p, low);
    }
    out.overrides = candidate;
    return out;
}

} // namespace

TEST(TimelineGestureMath, StickyTrimAgreesWithTheProjectsOwnRules) {
    // The generated project with two locked sound tracks holding an extra clip each (so some
    // trims collide), trimmed at random clips, edges and distances.
    Project p = TimelineTestProjects::generated();
    for (int k : {0, 2}) {
        const QUuid track = p.audioTracks[k].id;
        p.clips.append(Clip(track, ClipKind::audio, 1000.5 + k, 3));
        p.updateTrack(track, [](Track &t) { t.locked = true; });
    }
    // A fixed seed makes the 40 rounds repeat exactly on every run.
    QRandomGenerator random(23);
    int collided = 0;
    int steady = 0;
    for (int round = 0; round < 40; ++round) {
        // Only the first 2000 clips are drawn, so the generated project must have at least that
        // many.
        const Clip &grabbed = p.clips[random.bounded(qsizetype(2000))];
        TimelineGestures::TrimInput in;
        in.originals = {grabbed};
        for (const Clip &c : p.clips)
            if (c.linkID && c.linkID == grabbed.linkID && c.id != grabbed.id)
                in.originals.append(c);
        in.grabbed = grabbed;
        in.left = random.bounded(2) == 0;
        in.grabTime = in.left ? grabbed.start : grabbed.end();
        // The pointer moves up to 3 s either way from the grabbed edge.
        in.pointerTime = in.grabTime + random.bounded(6.0) - 3;
        in.pps = 24;
        in.snappingOn = false;
        in.sticky = true;
        // Left trims are tried only when the clips have an abutting start, so a round can be
        // skipped.
        if (in.left && !TimelineGestures::hasAbuttingStart(in.originals, p))
            continue;
        const auto got = TimelineGestures::previewTrim(p, in);
        const auto want = referenceStickyTrim(p, in);
        collided += !want.trimBlockers.isEmpty();
        EXPECT_EQ(got.overrides, want.overrides) << "round " << round;
        EXPECT_EQ(got.trimBlockers, want.trimBlockers) << "round " << round;

        // Shown that preview, a pointer a hair or a frame further keeps it only where every
        // clip of the exact result draws alike; otherwise the exact result comes back.
        for (const double nudge : {1e-7, 1.0 / 24}) {
            TimelineGestures::TrimInput next = in;
            next.pointerTime += nudge;
            // A thousandth of a point at 24 points per second, about 4.2e-5 s, counts as too small
            // to see.
            const double unseen = 1e-3 / in.pps;
            const Placement shown = TimelineGestures::previewTrim(p, in).overrides;
            // Passing the shown placement lets previewTrim keep it when the change wouldn't be
            // seen; blockers must still match the exact result.
            const auto held = TimelineGestures::previewTrim(p, next, shown, unseen);
            const auto exact = TimelineGestures::previewTrim(p, next);
            EXPECT_EQ(held.trimBlockers, exact.trimBlockers) << "round " << round;
            if (!held.steady) {
                EXPECT_EQ(held.overrides, exact.overrides) << "round " << round;
                continue;
            }
            ++steady;
            // A held result shares its data with the shown one, yet every clip must draw like the
            // exact result, and the clips listed as trimmed must equal it exactly.
            EXPECT_TRUE(held.overrides.isSharedWith(shown));
            ASSERT_EQ(held.overrides.keys(), exact.overrides.keys()) << "round " << round;
            for (const Clip &c : exact.overrides)
                EXPECT_TRUE(TimelineGestures::drawsAlike(held.overrides.value(c.id), c, unseen))
                    << "round " << round;
            for (const Clip &c : held.trimmed)
                EXPECT_EQ(c, exact.overrides.value(c.id)) << "round " << round;
        }
    }
    // These counters catch a seed that never exercises the bisection or the held path.
    EXPECT_GT(collided, 0) << "no trial collided; the table tests nothing of the bisection";
    EXPECT_GT(steady, 0) << "no preview was held";
}
