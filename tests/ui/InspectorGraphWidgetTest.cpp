/*
 * Exercises the inspector's graph widgets with mouse and key events sent straight to them. It
 * covers the speed-ramp graph's gestures, snapping and typed values, the zoom and axis move
 * graphs, the colour wheel and its level line, the levels strip's handles, arrow-key stepping, the
 * curve menu, the font list, and the ease glyph and ramp button. Each widget's callbacks append to
 * a list, and each test compares that list in order. A gallery test draws every control, with a
 * histogram counted from an ffmpeg frame, into a picture. A last test replaces a row's callback
 * while it is running.
 */
#include "KitFixtures.h"
#include "ScreensFolder.h"
#include "editor/inspector/graphs/Histograms.h"
#include "model/Clip.h"
#include "ui/inspector/InspectorSectionState.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/graphs/ArrowSteps.h"
#include "ui/inspector/graphs/CurveMenu.h"
#include "ui/inspector/graphs/FontPicker.h"
#include "ui/inspector/graphs/MoveGraphs.h"
#include "ui/inspector/graphs/PictureWidgets.h"
#include "ui/inspector/graphs/SpeedRampGraph.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The event goes straight to the widget rather than through the window system. Press and release
// name the left button. A move names no button but reports `held` as the buttons down, and a
// release reports none held, as real events do.
void graphMouse(QWidget *target, QEvent::Type type, QPointF at,
                Qt::MouseButtons held = Qt::LeftButton) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press, moves to each point, and a release at the last one.
void graphDrag(QWidget *target, QPointF from, const QList<QPointF> &to) {
    graphMouse(target, QEvent::MouseButtonPress, from);
    for (const QPointF &at : to)
        graphMouse(target, QEvent::MouseMove, at);
    // With no moves the release lands where the press did, which makes a plain click.
    graphMouse(target, QEvent::MouseButtonRelease, to.isEmpty() ? from : to.last());
}

// What a graph sent, in order.
struct GraphLog {
    // Entries are "editing" or "done" from onEditing, "change" from onChange and "set" from onSet,
    // in the order they were called.
    QStringList calls;
    // The shape from the latest onChange, during a drag.
    std::optional<RampShape> lastShape;
    // The shape from onSet, sent by a typed value.
    std::optional<RampShape> setShape;
};

void graphWatch(SpeedRampGraph &graph, GraphLog &log) {
    graph.onEditing = [&log](bool on) { log.calls.append(on ? u"editing"_qs : u"done"_qs); };
    graph.onChange = [&log](const RampShape &shape, std::optional<double>) {
        log.calls.append(u"change"_qs);
        log.lastShape = shape;
    };
    graph.onSet = [&log](const RampShape &shape) {
        log.calls.append(u"set"_qs);
        log.setShape = shape;
    };
}

Clip graphClip(double speed) {
    Clip clip(QUuid::createUuid(), ClipKind::video, 0, 10);
    clip.speed = speed;
    return clip;
}

class InspectorGraphWidget : public KitTest {
  protected:
    // A graph 300 wide: its area is 284 wide.
    template <class Graph> void place(Graph &graph) {
        graph.resize(300, 140);
        graph.show();
        QApplication::processEvents();
        // Without this, a test would start with the field already focused, and typed or arrow keys
        // would go to it.
        graph.field()->clearFocus(); // showing the window focuses its first field
        ASSERT_EQ(graph.area()->width(), 284);
    }
};

// The y of a speed inside the area, found through the graph's level mapping, so a press can land
// on a chosen speed's line.
double rampTestY(double speed) {
    return graphs::yOfLevel(SpeedRampMath::levelOf(speed), graphs::areaHeight);
}

struct RampGestureCase {
    const char *what;
    QPointF press;
    QList<QPointF> moves;
    QStringList calls;
    std::optional<RampShape> last;
};

TEST_F(InspectorGraphWidget, SpeedGraphGestures) {
    const double w = 284;
    const double y2 = rampTestY(2);
    // m is the speed read 5 points below the 2x line, which is what a press there should set.
    const double m = *SpeedRampMath::speedOfY(y2 + 5, graphs::areaHeight);
    // The first case presses 9 points from the line and 11 from every knob, so it grabs nothing
    // and no callback runs. A knob moved 3 points stays under the drag threshold: editing and
    // done, but no change. Dragging the knob at x 5 to 0.3 of the width sends a change for each
    // move. A press on the level line with no move sends one change, to m.
    const RampGestureCase cases[] = {
        {"11 points from every knob, 9 from the line",
         {100, y2 + 9},
         {{150, 10}, {200, 70}},
         {},
         std::nullopt},
        {"a knob moved 3 points changes nothing",
         {5, y2},
         {{8, y2}},
         {u"editing"_qs, u"done"_qs},
         std::nullopt},
        {"inEnd dragged right makes an in-ramp",
         {5, y2},
         {{10, y2}, {0.3 * w, y2 + 2}},
         {u"editing"_qs, u"change"_qs, u"change"_qs, u"done"_qs},
         RampShape{2, 0, 0.3, 1, 1, 1, 2}},
        {"a press on the level sets it at once",
         {100, y2 + 5},
         {},
         {u"editing"_qs, u"change"_qs, u"done"_qs},
         RampShape{m, 0, 0, 1, 1, m, m}},
    };
    for (const RampGestureCase &c : cases) {
        SpeedRampGraph graph;
        place(graph);
        graph.setClip(graphClip(2));
        GraphLog log;
        graphWatch(graph, log);
        graphDrag(graph.area(), c.press, c.moves);
        EXPECT_EQ(log.calls, c.calls) << c.what;
        ASSERT_EQ(log.lastShape.has_value(), c.last.has_value()) << c.what;
        if (c.last) {
            EXPECT_NEAR(log.lastShape->p2, c.last->p2, 1e-9) << c.what;
            EXPECT_NEAR(log.lastShape->start, c.last->start, 1e-9) << c.what;
            EXPECT_NEAR(log.lastShape->mid, c.last->mid, 1e-9) << c.what;
        }
        // Every gesture ends with no drag in progress and the cursor back to an arrow, whether or
        // not it changed anything.
        EXPECT_FALSE(graph.area()->dragging()) << c.what;
        EXPECT_EQ(graph.area()->cursor().shape(), Qt::ArrowCursor) << c.what;
    }
}

TEST_F(InspectorGraphWidget, SpeedGraphDragSnapsNearNormalSpeed) {
    SpeedRampGraph graph;
    place(graph);
    graph.setClip(graphClip(1.5));
    GraphLog log;
    graphWatch(graph, log);
    // Dragging from the 1.5x line to the y of 1.03x ends at exactly 1, because the snap band
    // around normal speed takes 103%.
    graphDrag(graph.area(), {100, rampTestY(1.5)}, {{100, rampTestY(1.03)}});
    ASSERT_TRUE(log.lastShape);
    EXPECT_EQ(log.lastShape->mid, 1) << "103% snaps to 100%";
}

struct GraphTypedCase {
    const char *text;
    int key;
    std::optional<double> start; // none: nothing sent
};

TEST_F(InspectorGraphWidget, SpeedGraphTypedValues) {
    // Typed text is a percentage: "50" gives 0.5, and "2000" would give 20 but comes out as 10.
    // Text that is inf, nan or not a number sends nothing, and so does Escape. Every case ends
    // unfocused, with the field showing the clip's 100% again.
    const GraphTypedCase cases[] = {
        {"2000", Qt::Key_Return, 10}, {"50", Qt::Key_Return, 0.5}, {"inf", Qt::Key_Return, {}},
        {"nan", Qt::Key_Return, {}},  {"abc", Qt::Key_Return, {}}, {"50", Qt::Key_Escape, {}},
    };
    for (const GraphTypedCase &c : cases) {
        SpeedRampGraph graph;
        place(graph);
        graph.setClip(graphClip(1));
        GraphLog log;
        graphWatch(graph, log);
        // The graph must be the active window, or setFocus has no effect and the assertion after
        // it fails.
        QApplication::setActiveWindow(&graph);
        graph.field()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(graph.field()->hasFocus());
        graph.field()->selectAll();
        QTest::keyClicks(graph.field(), QString::fromUtf8(c.text));
        QTest::keyClick(graph.field(), static_cast<Qt::Key>(c.key));
        EXPECT_FALSE(graph.field()->hasFocus()) << c.text;
        ASSERT_EQ(log.setShape.has_value(), c.start.has_value()) << c.text;
        if (c.start) {
            EXPECT_EQ(log.setShape->start, *c.start) << c.text;
        }
        EXPECT_EQ(graph.field()->text(), u"100%"_qs) << "the clip's value shows again";
    }
}

TEST_F(InspectorGraphWidget, TypingSurvivesAPopupAndTheDiscardSignalDropsIt) {
    SpeedRampGraph graph;
    place(graph);
    graph.setClip(graphClip(1));
    GraphLog log;
    graphWatch(graph, log);
    QApplication::setActiveWindow(&graph);
    graph.field()->setFocus(Qt::MouseFocusReason);
    graph.field()->selectAll();
    QTest::keyClicks(graph.field(), u"40"_qs);
    // Focus lost to a popup keeps the typed text and commits nothing.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(graph.field(), &popup);
    EXPECT_EQ(graph.field()->text(), u"40"_qs);
    EXPECT_FALSE(log.setShape) << "a menu popping up commits nothing";
    graph.setClip(graphClip(1.2));
    EXPECT_EQ(graph.field()->text(), u"40"_qs) << "the typing stays while focused";
    // Discarding drops focus without committing, and the field then shows the clip set while it
    // was focused, 1.2 as 120%.
    InspectorSectionState::discardFocus();
    EXPECT_FALSE(graph.field()->hasFocus());
    EXPECT_FALSE(log.setShape);
    EXPECT_EQ(graph.field()->text(), u"120%"_qs);
}

TEST_F(InspectorGraphWidget, ZoomReleaseAtTheTopGrowsTheRange) {
    ZoomGraph graph;
    place(graph);
    graph.setDuration(10);
    graph.setFps(25);
    graph.setMove(ZoomMove::make(MoveMode::zoomIn, 10), 2);
    // A zoom-in move with target 2 is shown on a range from 1 to 3.
    ASSERT_EQ(graph.range(), (ZoomRange{1, 3}));
    QStringList calls;
    double scale = 0;
    graph.onEditing = [&](bool on) { calls.append(on ? u"editing"_qs : u"done"_qs); };
    graph.onChange = [&](const ZoomMove &, double s, double time) {
        calls.append(u"change"_qs);
        scale = s;
        EXPECT_EQ(time, 2) << "the target level shows p2";
    };
    const double y2 = graphs::yOfLevel(ZoomGraphMath::levelOf(2, {1, 3}), graphs::areaHeight);
    // Dragging 40 points above the area pins the scale at the range's top, 3, because the top
    // stays frozen while the drag lasts.
    graphDrag(graph.area(), {150, y2}, {{150, -40}});
    EXPECT_EQ(scale, 3) << "the frozen top holds during the drag";
    EXPECT_EQ(calls, (QStringList{u"editing"_qs, u"change"_qs, u"change"_qs, u"done"_qs}));
    // After the release, the host setting 3 gives a range topped at 5, and a later 1.5 keeps that
    // top while the graph is shown.
    graph.setMove(ZoomMove::make(MoveMode::zoomIn, 10), 3); // the host's edit
    EXPECT_EQ(graph.range().top, 5);
    graph.setMove(ZoomMove::make(MoveMode::zoomIn, 10), 1.5);
    EXPECT_EQ(graph.range().top, 5) << "kept while shown";
}

TEST_F(InspectorGraphWidget, MoveGraphControls) {
    AxisGraph graph;
    place(graph);
    graph.setDuration(10);
    graph.setFps(25);
    graph.setScale({0.3, 1920, 1});
    graph.setMove(AxisMove::make(MoveMode::zoomOut, 0.1, 10), 0);
    std::optional<AxisMove> sent;
    graph.onSet = [&](const AxisMove &move) { sent = move; };
    EXPECT_EQ(graph.field()->text(), u"192"_qs);
    // Clicking the mode or ease already selected sends nothing; clicking another sends the same
    // move with only that choice changed.
    graph.labels()->segment(static_cast<int>(MoveMode::zoomOut))->click();
    EXPECT_FALSE(sent) << "the current mode";
    graph.labels()->segment(static_cast<int>(MoveMode::inOut))->click();
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, AxisMove::make(MoveMode::inOut, 0.1, 10));
    sent.reset();
    graph.findChild<EaseToggles *>()->button(true)->click();
    EXPECT_FALSE(sent) << "the selected ease";
    graph.findChild<EaseToggles *>()->button(false)->click();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->smooth);
    EXPECT_EQ(graph.labels()->segment(static_cast<int>(MoveMode::inOut))->toolTip(),
              u"Move to target, hold, and back"_qs);
}

TEST_F(InspectorGraphWidget, WheelAndLevelLineGestures) {
    ColorWheel wheel(u"Shadows"_qs);
    wheel.resize(100, 130);
    wheel.show();
    QStringList calls;
    WheelPoint last{-9, -9};
    wheel.onChange = [&](WheelPoint p) {
        calls.append(u"change"_qs);
        last = p;
    };
    wheel.onLevel = [&](double v) { calls.append(u"level "_qs + QString::number(v)); };
    wheel.onEnd = [&] { calls.append(u"end"_qs); };
    QWidget *face = wheel.wheel();
    // A move of under 2 points counts as a click and sends nothing. The next drag runs out to x
    // 200, well past the face, and the point stops at the edge: x 1, y 0.
    graphDrag(face, {39, 39}, {{40, 40}});
    EXPECT_TRUE(calls.isEmpty()) << "under 2 points is a click";
    graphDrag(face, {39, 39}, {{45, 39}, {200, 39}});
    EXPECT_EQ(calls, (QStringList{u"change"_qs, u"change"_qs, u"end"_qs}));
    EXPECT_EQ(last.x, 1);
    EXPECT_EQ(last.y, 0);
    calls.clear();
    // A double-click puts the point back at the centre, sending one change and then end.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(50, 50),
                      face->mapToGlobal(QPointF(50, 50)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(face, &twice);
    EXPECT_EQ(calls, (QStringList{u"change"_qs, u"end"_qs}));
    EXPECT_EQ(last, (WheelPoint{0, 0}));
    calls.clear();
    LevelLine *line = wheel.levelLine();
    // While the line is pressed or dragged the readout shows the owner's level, even when the
    // owner changes it, and it clears on release. The press at 66 and the move to 33.5 send 100
    // and then 0.
    graphMouse(line, QEvent::MouseButtonPress, {66, 7});
    wheel.setLevel(100); // the owner's edit
    EXPECT_EQ(wheel.readout(), u"+100"_qs);
    graphMouse(line, QEvent::MouseMove, {33.5, 7});
    wheel.setLevel(0);
    EXPECT_EQ(wheel.readout(), u"0"_qs) << "shown while dragged";
    graphMouse(line, QEvent::MouseButtonRelease, {33.5, 7});
    EXPECT_EQ(wheel.readout(), QString());
    EXPECT_EQ(calls, (QStringList{u"level 100"_qs, u"level 0"_qs, u"end"_qs}));
}

TEST_F(InspectorGraphWidget, LevelsHandles) {
    // A 255-wide strip with black at 20, white at 200 and mid at 110.
    LevelsHistogram strip;
    strip.resize(255, 64);
    strip.show();
    strip.setValues(20, 200, 110);
    QStringList calls;
    strip.onChange = [&](std::optional<double> black, std::optional<double> white) {
        calls.append(black ? u"black "_qs + QString::number(*black)
                           : u"white "_qs + QString::number(*white));
    };
    strip.onMid = [&](double mid) { calls.append(u"mid "_qs + QString::number(mid)); };
    strip.onEnd = [&] { calls.append(u"end"_qs); };
    // A press at 27 is 7 points from black's handle, too far to take it, so the drag sends
    // nothing.
    graphDrag(&strip, {27, 30}, {{60, 30}, {250, 30}});
    EXPECT_TRUE(calls.isEmpty()) << "7 points from the nearest handle";
    // A press at 22 takes black. Dragged to 400 it stops at 254, and dragged the other way white
    // stops at 1. Mid keeps fractions such as 100.5.
    graphDrag(&strip, {22, 30}, {{400, 30}});
    EXPECT_EQ(calls, (QStringList{u"black 22"_qs, u"black 254"_qs, u"end"_qs}));
    calls.clear();
    graphDrag(&strip, {199, 30}, {{-50, 30}});
    EXPECT_EQ(calls, (QStringList{u"white 199"_qs, u"white 1"_qs, u"end"_qs}));
    calls.clear();
    graphDrag(&strip, {110, 30}, {{100.5, 30}});
    EXPECT_EQ(calls, (QStringList{u"mid 110"_qs, u"mid 100.5"_qs, u"end"_qs}));
}

TEST_F(InspectorGraphWidget, ArrowStepsWhileFocused) {
    QWidget window;
    auto *field = new QLineEdit(&window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    field->setText(u"12"_qs);
    QList<std::pair<bool, bool>> steps;
    // The stepping hook is installed only while the field has focus. Shift+Up is a large step up
    // and plain Down a small step down. Ctrl and Alt arrows neither step nor move the caret, while
    // Left still moves it from 1 to 0. Once focus moves to `other` the hook is removed, and Up
    // there sends nothing.
    ArrowSteps *arrows = ArrowSteps::follow(field, [&](bool up, bool large) {
        steps.append({up, large});
    });
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(arrows->isInstalled());
    field->setCursorPosition(1);
    QTest::keyClick(field, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(field, Qt::Key_Left);
    EXPECT_EQ(steps, (QList<std::pair<bool, bool>>{{true, true}, {false, false}}));
    EXPECT_EQ(field->cursorPosition(), 0) << "only Left moved the caret";
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(arrows->isInstalled());
    QTest::keyClick(other, Qt::Key_Up);
    EXPECT_EQ(steps.size(), 2);
}

TEST_F(InspectorGraphWidget, CurveMenuItems) {
    std::optional<FadeCurve> picked;
    // makeMenu returns the menu and the action for the current curve, and the test owns the menu
    // through unique_ptr. There are four items, Linear first, and only the smooth curve's
    // "S-Curve" is checked. Triggering the checked item still sends its curve.
    auto [menu, placed] =
        CurveMenu::makeMenu(FadeCurve::smooth, false, [&](FadeCurve c) { picked = c; });
    std::unique_ptr<QMenu> owner(menu);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions().first()->text(), u"Linear"_qs);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->text(), u"S-Curve"_qs);
    for (QAction *item : menu->actions())
        EXPECT_EQ(item->isChecked(), item == placed) << item->text().toStdString();
    placed->trigger();
    EXPECT_EQ(picked, FadeCurve::smooth) << "the checked curve is sent again";
    CurveMenu field;
    field.setSelection(FadeCurve::easeIn);
    EXPECT_EQ(field.toolTip(), u"Exponential"_qs);
}

TEST_F(InspectorGraphWidget, FontListPicks) {
    QStringList picks;
    // An empty family in the catalogue is listed first and stands for the system font. A search
    // with no match shows "No fonts match", and Return then picks nothing. Once the search is
    // cleared all three show, and Return picks the first. The search ignores case: " SAN" keeps
    // only the two Sans families.
    FontList list(u"Noto Sans"_qs, [&](const QString &family) { picks.append(family); });
    list.setCatalogue({u""_qs, u"DejaVu Sans"_qs, u"Noto Sans"_qs});
    list.show();
    QApplication::setActiveWindow(&list);
    list.search()->setFocus();
    QTest::keyClicks(list.search(), u"zzz"_qs);
    EXPECT_TRUE(list.empty()->isVisibleTo(&list));
    EXPECT_EQ(list.empty()->text(), u"No fonts match"_qs);
    QTest::keyClick(list.search(), Qt::Key_Return);
    EXPECT_TRUE(picks.isEmpty());
    list.search()->clear();
    EXPECT_EQ(list.shownFamilies().size(), 3);
    QTest::keyClick(list.search(), Qt::Key_Return);
    EXPECT_EQ(picks, QStringList{QString()}) << "the system font comes first";
    QTest::keyClicks(list.search(), u" SAN"_qs);
    EXPECT_EQ(list.shownFamilies(), (QStringList{u"DejaVu Sans"_qs, u"Noto Sans"_qs}));
}

TEST_F(InspectorGraphWidget, EaseGlyphShapes) {
    const QRectF box(0, 0, 9, 7);
    // The smooth glyph passes through the box's centre and is flat at both ends; the linear one
    // runs straight from bottom left (0, 7) to top right (9, 0).
    const QPainterPath smooth = easeGlyphPath(box, true);
    EXPECT_NEAR(smooth.pointAtPercent(0.5).x(), 4.5, 1e-6);
    EXPECT_NEAR(smooth.pointAtPercent(0.5).y(), 3.5, 1e-6);
    EXPECT_NEAR(smooth.angleAtPercent(0), 0, 1e-6) << "leaves flat";
    EXPECT_NEAR(smooth.angleAtPercent(1), 0, 1e-6) << "arrives flat";
    const QPainterPath linear = easeGlyphPath(box, false);
    EXPECT_EQ(linear.elementAt(0), QPointF(0, 7));
    EXPECT_EQ(linear.elementAt(1), QPointF(9, 0));
    // The ramp button's tooltip says what a click will do: add a ramp when off, remove it when on.
    RampButton ramp;
    EXPECT_EQ(ramp.toolTip(), u"Speed ramp: ease into and out of the speed"_qs);
    ramp.setOn(true);
    EXPECT_EQ(ramp.toolTip(), u"Remove the speed ramp"_qs);
}

// A real frame from ffmpeg, its histogram counted on the pool, and every control in one picture.
TEST_F(InspectorGraphWidget, GalleryPicture) {
    QTemporaryDir dir;
    const QString png = dir.filePath(u"frame.png"_qs);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_qs, {u"-v"_qs, u"error"_qs, u"-f"_qs, u"lavfi"_qs, u"-i"_qs,
                                u"testsrc2=size=320x180"_qs, u"-frames:v"_qs, u"1"_qs, png});
    // ffmpeg renders one 320x180 test frame to a PNG, and the test stops if ffmpeg does not finish
    // within 60 s.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    QImage frame(png);
    ASSERT_FALSE(frame.isNull());
    Histograms &cache = Histograms::shared();
    // The shared cache is cleared before and after, so results under this key do not carry into
    // other tests.
    cache.clear();
    QSignalSpy stored(&cache, &Histograms::stored);
    cache.count(u"GALLERY@0"_qs, frame);
    // The count finishes away from the calling thread and announces itself through `stored`, which
    // is awaited for up to 20 s.
    ASSERT_TRUE(stored.wait(20000));
    const QList<double> bins = *cache.find(u"GALLERY@0"_qs);
    double total = 0;
    for (double b : bins)
        total += b;
    // The bin counts must add up to 96 × 54.
    EXPECT_EQ(total, 96 * 54);

    QWidget gallery;
    gallery.setAutoFillBackground(true);
    QPalette palette = gallery.palette();
    palette.setColor(QPalette::Window, Theme::panel());
    gallery.setPalette(palette);
    auto *grid = new QGridLayout(&gallery);
    grid->setSpacing(12);
    auto *speed = new SpeedRampGraph;
    Clip clip = graphClip(1);
    const double length = clip.sourceLength();
    // The ramp is set inside retime's callback, over the clip's full source length.
    clip.retime(
        0, [](double d) { return d; },
        [&](Clip &c) {
            c.ramp = SpeedRamp::fromFractions(0, length, 0.05, 0.3, 0.7, 0.95, 0.4, 3, 1);
        });
    speed->setClip(clip);
    auto *zoom = new ZoomGraph;
    zoom->setDuration(10);
    ZoomMove move = ZoomMove::make(MoveMode::inOut, 10);
    move.from = 0.8;
    zoom->setMove(move, 2.2);
    auto *axis = new AxisGraph;
    axis->setDuration(10);
    axis->setScale({0.3, 1920, 1});
    axis->setMove(AxisMove::make(MoveMode::zoomOut, -0.2, 10), 0.1);
    // Each graph gets the same fixed width of 304.
    for (QWidget *graph : {static_cast<QWidget *>(speed), static_cast<QWidget *>(zoom),
                           static_cast<QWidget *>(axis)})
        graph->setFixedWidth(304);
    grid->addWidget(speed, 0, 0);
    grid->addWidget(zoom, 1, 0);
    grid->addWidget(axis, 2, 0);
    auto *wheels = new QWidget;
    auto *wheelRow = new QHBoxLayout(wheels);
    const std::tuple<const char16_t *, WheelPoint, double> tints[] = {
        {u"Shadows", {-0.3, 0.4}, -20}, {u"Midtones", {0, 0}, 0}, {u"Highlights", {0.6, -0.2}, 35}};
    for (const auto &[title, point, level] : tints) {
        auto *wheel = new ColorWheel(QString::fromUtf16(title));
        wheel->setPoint(point);
        wheel->setLevel(level);
        wheelRow->addWidget(wheel);
    }
    grid->addWidget(wheels, 0, 1);
    auto *strip = new LevelsHistogram;
    strip->setFixedWidth(304);
    strip->setValues(16, 235, 120);
    strip->setFrameKey(u"GALLERY@0"_qs);
    grid->addWidget(strip, 1, 1);
    auto *fonts = new QWidget;
    auto *fontColumn = new QVBoxLayout(fonts);
    auto *picker = new FontPicker;
    picker->setSelection(u"DejaVu Sans"_qs);
    auto *curve = new CurveMenu;
    curve->setSelection(FadeCurve::smooth);
    auto *list = new FontList(u"DejaVu Sans"_qs, {});
    list->setCatalogue({u""_qs, u"DejaVu Sans"_qs, u"DejaVu Serif"_qs, u"DejaVu Sans Mono"_qs,
                        u"Noto Sans CJK SC"_qs});
    auto *pickers = new QHBoxLayout;
    pickers->addWidget(picker, 1);
    pickers->addWidget(curve);
    auto *ramp = new RampButton;
    ramp->setOn(true);
    pickers->addWidget(ramp);
    fontColumn->addLayout(pickers);
    fontColumn->addWidget(list);
    const std::tuple<RowIcon, const char16_t *, double> rows[] = {
        {RowIcon::fadeIn(), u"Fade in", 0.5}, {RowIcon::fadeOut(), u"Fade out", 1.25}};
    for (const auto &[icon, label, value] : rows) {
        auto *row = new ParamRow(icon, QString::fromUtf16(label));
        row->setRange(0, 2);
        row->setFormat([](double v) { return QString::number(v, 'f', 2) + u's'; });
        row->setValue(value);
        fontColumn->addWidget(row);
    }
    grid->addWidget(fonts, 0, 2, 3, 1);
    gallery.show();
    QApplication::processEvents();
    const QImage shot = gallery.grab().toImage();
    ASSERT_TRUE(shot.save(screensFolder() + u"/inspector-controls.png"_qs));
    // The strip's darkest bins are drawn: its lower left is not the bare field colour.
    const QPoint stripAt = strip->mapTo(&gallery, QPoint(strip->width() / 2, 60));
    // The grab is in device pixels, so the probe point is scaled by the picture's device pixel
    // ratio before the colour is read.
    EXPECT_NE(shot.pixelColor(stripAt * shot.devicePixelRatio()), Theme::field());
    cache.clear();
}

// A row's edit refreshes the view that owns it, and the refresh gives the row a new callback
// while the old one is still running: what the running callback holds must stay alive.
TEST_F(InspectorGraphWidget, CallbackReplacedWhileRunningKeepsItsState) {
    // Held sets the flag when destroyed. Once `held` is reset below, the callback's own capture is
    // its only owner.
    struct Held {
        explicit Held(bool *flag) : gone(flag) {}
        ~Held() { *gone = true; }
        bool *gone;
    };
    ParamRow row(RowIcon::fadeIn(), u"Fade in"_qs);
    row.setRange(0, 2);
    bool gone = false;
    bool goneDuringCall = true;
    auto held = std::make_shared<Held>(&gone);
    // The callback replaces itself first, then reads the flag. goneDuringCall stays false only if
    // the row keeps the running callback, and so Held, alive until the call returns; the flag must
    // be set once it has returned.
    row.onChange = [&row, &gone, &goneDuringCall, held](double) {
        row.onChange = [](double) {};
        goneDuringCall = gone;
    };
    held.reset();
    // Up in the value field steps the value, which calls onChange once.
    QTest::keyClick(row.valueField(), Qt::Key_Up);
    EXPECT_FALSE(goneDuringCall);
    EXPECT_TRUE(gone);
}

} // namespace
