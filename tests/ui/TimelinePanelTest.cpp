/*
 * Widget-level tests for the timeline panel and its parts. They cover the gain pill's parsing,
 * face text, dragging and typing; the range bars' thumb resizing and hit parts; the toolbar's
 * duration labels, states and help texts; the track headers' labels, switches, meters, duck menu,
 * tooltips and hover fades; a panel rendered with real media and a drag preview; and the marker
 * panel. PanelFixture puts a GestureFixture's model into a shown TimelinePanel so that clicks and
 * events reach real widgets. Edits are checked through the model's project and undo stack.
 */
#include "TimelineGestureFixture.h"

#include "../platform/MediaFixtures.h"

#include "KitFixtures.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/LevelMeter.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/timeline/GainPill.h"
#include "ui/timeline/MarkerPanel.h"
#include "ui/timeline/TimelineBars.h"
#include "ui/timeline/TimelinePanel.h"
#include "ui/timeline/TimelineToolbar.h"
#include "ui/timeline/TrackHeaders.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSet>
#include <QSignalSpy>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>

using namespace GestureFixtures;

namespace {

// Drops the gesture fixture's own canvas, builds the panel on the same model, then shows it and
// runs the event loop a few times so the events queued by show() are handled before the test reads
// geometry.
struct PanelFixture {
    GestureFixture base;
    std::unique_ptr<TimelinePanel> panel;

    explicit PanelFixture(const Project &p, QSize size = {1200, 460}) : base(p) {
        base.canvas.reset();
        panel = std::make_unique<TimelinePanel>(*base.model);
        panel->resize(size);
        panel->show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    EditorModel &model() { return *base.model; }
};

// Flattens a menu to lines like the menu tests' helper does, but without "[off]" marks.
QStringList menuLines(const QMenu &menu) {
    QStringList out;
    for (QAction *a : menu.actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        out << a->text() + (a->menu() ? QStringLiteral(" ›") : QString()) +
                   (a->isChecked() ? QStringLiteral(" [x]") : QString());
    }
    return out;
}

QAction *findAction(const QMenu &menu, const QString &text) {
    for (QAction *a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

// parse accepts a comma decimal, the U+2212 minus, a leading plus and a trailing " dB". It clamps
// to −60…12 and rounds to one decimal (1.26 becomes 1.3). A lone sign or dot, a second dot, words,
// inf, nan and an inner minus all give nothing.
TEST(GainPill, ParseTable) {
    const QChar minus(0x2212);
    const struct {
        QString text;
        std::optional<double> value;
    } rows[] = {
        {QStringLiteral("3,5"), 3.5},
        {QString(minus) + QStringLiteral("4"), -4.0},
        {QStringLiteral("-60"), -60.0},
        {QStringLiteral("-99"), -60.0},
        {QStringLiteral("40"), 12.0},
        {QStringLiteral("1.26 dB"), 1.3},
        {QStringLiteral("+2"), 2.0},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QStringLiteral("."), std::nullopt},
        {QStringLiteral("1.2.3"), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("inf"), std::nullopt},
        {QStringLiteral("nan"), std::nullopt},
        {QStringLiteral("4-2"), std::nullopt},
    };
    for (const auto &r : rows) {
        const auto got = GainPill::parse(r.text);
        EXPECT_EQ(got.has_value(), r.value.has_value()) << r.text.toStdString();
        // Values are compared only when both sides have one, since a mismatch in presence is
        // already reported above.
        if (got && r.value) {
            EXPECT_DOUBLE_EQ(*got, *r.value) << r.text.toStdString();
        }
    }
}

// The face shows one decimal, with a plus sign once the value rounds above zero (0.04 shows 0.0,
// 0.06 shows +0.1). It uses U+2212 for negatives and shows minus infinity at the −60 floor. A
// 20-point drag from 0 adds 3 dB, and long drags clamp at 12 and −60.
TEST(GainPill, FaceAndDragArithmetic) {
    const QChar minus(0x2212);
    EXPECT_EQ(GainPill::faceText(0.04), QStringLiteral("0.0"));
    EXPECT_EQ(GainPill::faceText(0.06), QStringLiteral("+0.1"));
    EXPECT_EQ(GainPill::faceText(-12), QString(minus) + QStringLiteral("12.0"));
    EXPECT_EQ(GainPill::faceText(-60), QString(minus) + QChar(0x221E));
    EXPECT_DOUBLE_EQ(GainPill::dragged(0, 20), 3.0);
    EXPECT_DOUBLE_EQ(GainPill::dragged(0, 1000), 12.0);
    EXPECT_DOUBLE_EQ(GainPill::dragged(0, -1000), -60.0);
}

TEST(GainPill, ClickTypeAndEscape) {
    TimelineTestProjects::ensureApplication();
    GainPill pill(-60);
    pill.show();
    QSignalSpy changed(&pill, &GainPill::changed);
    QSignalSpy ended(&pill, &GainPill::ended);

    // A click opens the text field holding the current level in ASCII, "-60". Return then commits
    // 3.5 from "3,5" and emits changed and ended once each.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(pill.isEditing());
    EXPECT_EQ(pill.field()->text(), QStringLiteral("-60"));
    pill.field()->setText(QStringLiteral("3,5"));
    QTest::keyClick(pill.field(), Qt::Key_Return);
    EXPECT_FALSE(pill.isEditing());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_DOUBLE_EQ(changed[0][0].toDouble(), 3.5);
    EXPECT_EQ(ended.size(), 1);

    // Unparsable text closes the field on Return without emitting either signal.
    for (const QString &junk :
         {QString(), QStringLiteral("-"), QStringLiteral("."), QStringLiteral("1.2.3")}) {
        QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_TRUE(pill.isEditing());
        pill.field()->setText(junk);
        QTest::keyClick(pill.field(), Qt::Key_Return);
        EXPECT_FALSE(pill.isEditing());
    }
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(20, 10));
    pill.field()->setText(QStringLiteral("7"));
    // Escape discards "7" as well, so the level stays at the 3.5 committed earlier.
    QTest::keyClick(pill.field(), Qt::Key_Escape);
    EXPECT_FALSE(pill.isEditing());
    EXPECT_EQ(changed.size(), 1) << "junk or Escape reported a level";
    EXPECT_EQ(ended.size(), 1);
    EXPECT_DOUBLE_EQ(pill.db(), 3.5);
}

// Part 0 drags the start edge and part 2 the end edge. follow is the share of the dragged edge's
// movement mirrored on the other edge: with 1 the thumb grows or shrinks about its centre, with 0
// only one edge moves, and with 1/3 an end drag of −30 moves the start by +10. In these rows the
// thumb stays within 0…400 and at least 20 long: +500 fills 0…400, and −500 collapses it to
// 140…160 around 150.
TEST(RangeBars, ResizeThumbTable) {
    const struct {
        int part;
        double s, e, d, follow, s1, e1;
    } rows[] = {
        {2, 100, 200, 30, 1, 70, 230},
        {0, 100, 200, -30, 1, 70, 230},
        {2, 0, 200, 30, 1, 0, 230},
        {0, 150, 400, -30, 1, 120, 400},
        {0, 0, 200, -30, 1, 0, 200},
        {2, 150, 400, 30, 1, 150, 400},
        {0, 0, 200, 30, 1, 30, 170},
        {2, 100, 200, 500, 1, 0, 400},
        {2, 100, 200, -500, 1, 140, 160},
        {2, 0, 200, -60, 0, 0, 140},
        {2, 100, 200, -30, 1.0 / 3, 110, 170},
    };
    for (const auto &r : rows) {
        const auto [s1, e1] = RangeBars::resizeThumb(r.part, r.s, r.e, r.d, 400, 20, 400, r.follow);
        EXPECT_NEAR(s1, r.s1, 1e-3) << r.part << " " << r.s << " " << r.e << " " << r.d;
        EXPECT_NEAR(e1, r.e1, 1e-3) << r.part << " " << r.s << " " << r.e << " " << r.d;
    }
}

// barPart(p, 100, L) tells which part of a bar starting at 100 and L long lies under p: 0 for the
// start end, 1 for the middle and 2 for the far end. One point outside either edge still counts
// (99 and 131 for L = 30), but three points do not. The end zones take a larger share of a short
// bar: at L = 30, 105 is still the start, while at L = 90 the middle runs from 115 to 176.
TEST(RangeBars, BarPartTable) {
    const struct {
        double p, L;
        std::optional<int> part;
    } rows[] = {{97, 30, std::nullopt},
                {99, 30, 0},
                {105, 30, 0},
                {115, 30, 1},
                {125, 30, 2},
                {131, 30, 2},
                {133, 30, std::nullopt},
                {113, 90, 0},
                {115, 90, 1},
                {176, 90, 1},
                {177, 90, 2}};
    for (const auto &r : rows)
        EXPECT_EQ(RangeBars::barPart(r.p, 100, r.L), r.part) << r.p << " " << r.L;
}

// Below 10 s one decimal is kept, even when it rounds to 10.0. From 10 s whole seconds are shown,
// so 59.6 reads 60s. From 60 s the label shows minutes and seconds, and hours as h:mm:ss (3725
// reads 1:02:05).
TEST(TimelineToolbar, DurationLabels) {
    const struct {
        double t;
        const char *text;
    } rows[] = {{9.96, "10.0s"}, {10, "10s"},       {59.6, "60s"},
                {60, "1:00"},    {3725, "1:02:05"}, {4, "4.0s"}};
    for (const auto &r : rows)
        EXPECT_EQ(durationLabel(r.t), QString::fromLatin1(r.text)) << r.t;
}

TEST(TimelineToolbar, StatesFollowTheModel) {
    Clips c;
    PanelFixture f(basicProject(&c));
    TimelineToolbar *bar = f.panel->toolbar();
    // A fresh panel starts on the select tool, with Delete off and the in/out readout hidden.
    EXPECT_TRUE(bar->selectTool()->isOn());
    EXPECT_FALSE(bar->deleteButton()->isEnabled());
    EXPECT_FALSE(bar->readout()->isVisibleTo(bar));
    bar->cutTool()->click();
    EXPECT_EQ(f.model().tool(), Tool::cut);
    bar->cutTool()->click();
    EXPECT_EQ(f.model().tool(), Tool::cut) << "the selected tool stays selected";
    // A media selection alone enables Delete; it is cleared again so it does not affect the steps
    // that follow.
    f.model().setMediaSelection({QUuid::createUuid()});
    EXPECT_TRUE(bar->deleteButton()->isEnabled());
    f.model().setMediaSelection({});

    // With only an out point at 4 s, the readout appears and shows a 4.0s span.
    Project p = f.model().project();
    p.outPoint = 4;
    f.model().setProject(p);
    EXPECT_TRUE(bar->readout()->isVisibleTo(bar));
    EXPECT_EQ(bar->readout()->durationText(), QStringLiteral("· 4.0s"));
    p.inPoint = 4.01;
    f.model().setProject(p);
    EXPECT_TRUE(bar->readout()->durationText().isEmpty()) << "less than a frame apart";
    // The clear button removes the out point from the project.
    bar->readout()->clearButton()->click();
    EXPECT_FALSE(f.model().project().outPoint);

    // chips()[1] is the snapping chip, and one click flips both the model's flag and the chip's on
    // state.
    const bool snapping = f.model().snapping();
    bar->chips()[1]->click();
    EXPECT_EQ(f.model().snapping(), !snapping);
    EXPECT_EQ(bar->chips()[1]->isOn(), !snapping);
}

// Help texts name keys as the shortcut store shows them, and follow a rebinding.
TEST(TimelineToolbar, HelpNamesTheBoundKeys) {
    Clips c;
    PanelFixture f(basicProject(&c));
    TimelineToolbar *bar = f.panel->toolbar();
    const struct {
        QWidget *widget;
        const char *help;
    } rows[] = {
        {bar->selectTool(), "Select (V or A)"},
        {bar->cutTool(), "Cut (C)"},
        {bar->splitButton(), "Split at Playhead (Ctrl+K)"},
        {bar->deleteButton(), "Delete (Backspace)"},
        {bar->readout()->inButton(), "Go to In (I sets it)"},
        {bar->readout()->clearButton(), "Clear In and Out (Shift+X)"},
        {bar->chips()[0], "Filmstrip: pictures in clips. Off shows clips as flat color by type"},
        {bar->chips()[1], "Snapping (S)"},
        {bar->chips()[4],
         "Audio Scrubbing (Shift+S): hear sound while dragging the playhead or skimming"},
        {bar->zoomToFit(), "Zoom to Fit (Shift+Z)"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.widget->toolTip(), QString::fromUtf8(r.help));

    // The store is shared across the whole process, which is why every binding is reset at the
    // end.
    ShortcutStore &store = ShortcutStore::shared();
    // As the texts checked below show, the first three KeyCombo flags give Ctrl, Shift and Alt. An
    // action with its binding cleared shows its title without brackets.
    store.assign(KeyCombo{QStringLiteral("b"), true, true, false, false}, ShortcutAction::split);
    store.clear(ShortcutAction::cutTool);
    store.assign(KeyCombo{QStringLiteral("y"), false, false, true, false},
                 ShortcutAction::zoomToFit);
    // Tooltips follow the store as soon as it changes, without rebuilding the toolbar.
    EXPECT_EQ(bar->splitButton()->toolTip(), QStringLiteral("Split at Playhead (Ctrl+Shift+B)"));
    EXPECT_EQ(bar->cutTool()->toolTip(), QStringLiteral("Cut"));
    EXPECT_EQ(bar->zoomToFit()->toolTip(), QStringLiteral("Zoom to Fit (Alt+Y)"));
    store.resetAll();
    EXPECT_EQ(bar->splitButton()->toolTip(), QStringLiteral("Split at Playhead (Ctrl+K)"));
}

// The eight added video tracks bring V10 to index 9, since labels count from 1.
TEST(TrackHeaders, LabelsSwitchesAndMenus) {
    Clips c;
    Project p = basicProject(&c);
    for (int i = 0; i < 8; ++i)
        p.addTrack(TrackKind::video);
    PanelFixture f(p);
    TrackHeaders *column = f.panel->headers();
    const Project &project = f.model().project();
    TrackHeader *v10 = column->header(project.videoTracks[9].id);
    ASSERT_TRUE(v10);
    EXPECT_EQ(v10->label(), QStringLiteral("V10"));

    // Mute is one undoable edit that inverts the project's flag.
    TrackHeader *a1 = column->header(project.audioTracks[0].id);
    ASSERT_TRUE(a1);
    // Sound headers carry the track's meter, 16 points shorter than the row.
    ASSERT_TRUE(a1->meter());
    EXPECT_EQ(a1->meter()->track(), project.audioTracks[0].id);
    EXPECT_TRUE(a1->meter()->isVisibleTo(a1));
    EXPECT_EQ(a1->meter()->height(), a1->height() - 16);
    // Video headers also carry a meter, but it stays hidden.
    EXPECT_FALSE(v10->meter()->isVisibleTo(v10));
    // On a sound header firstKey is mute, and the header's dimmed look updates only after events
    // are processed.
    a1->firstKey()->click();
    EXPECT_TRUE(f.model().project().audioTracks[0].muted);
    EXPECT_EQ(f.model().undoStack().size(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(column->header(project.audioTracks[0].id)->isDimmed());

    // Soloing A2 dims A1, not A2.
    f.model().commitEdit([&](Project &pr) {
        pr.updateTrack(pr.audioTracks[0].id, [](Track &t) { t.muted = false; });
        pr.updateTrack(pr.audioTracks[1].id, [](Track &t) { t.solo = true; });
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(column->header(project.audioTracks[0].id)->isDimmed());
    EXPECT_FALSE(column->header(project.audioTracks[1].id)->isDimmed());

    // Duck Under: a new track checks None and −12 dB.
    auto menu = column->header(f.model().project().audioTracks[0].id)->contextMenu();
    QAction *duck = findAction(*menu, QStringLiteral("Duck Under"));
    ASSERT_TRUE(duck && duck->menu());
    // None stays checked until a target is chosen, A2 is the target listed, and −12 dB is the
    // preset amount.
    EXPECT_EQ(menuLines(*duck->menu()),
              (QStringList{"None [x]", "-", "A2", "-", "Down 6 dB", "Down 12 dB [x]", "Down 18 dB",
                           "Down 24 dB"}));
    // Picking A2 stores its id as A1's duck target and keeps the −12 dB amount.
    findAction(*duck->menu(), QStringLiteral("A2"))->trigger();
    EXPECT_EQ(f.model().project().audioTracks[0].duckUnder, f.model().project().audioTracks[1].id);
    EXPECT_DOUBLE_EQ(f.model().project().audioTracks[0].duckDB, -12);
    // The same menu object still lists Delete Track after its action has run.
    EXPECT_TRUE(menuLines(*menu).contains("Delete Track"));

    // The arrow beside A1's label now says what it means; the label itself has no tip.
    QCoreApplication::processEvents();
    TrackHeader *ducking = column->header(f.model().project().audioTracks[0].id);
    const QRectF arrow = ducking->duckArrowRect();
    ASSERT_FALSE(arrow.isEmpty());
    EXPECT_TRUE(column->header(f.model().project().audioTracks[1].id)->duckArrowRect().isEmpty());
    // A help event at the arrow's centre shows its tip. At x = 14, on the label, no tip may
    // appear, so the test waits up to 2 s for any earlier tip to go away.
    for (const auto &[at, tip] : {std::pair(arrow.center().toPoint(), "Ducks under another track"),
                                  std::pair(QPoint(14, ducking->height() / 2), "")}) {
        QHelpEvent help(QEvent::ToolTip, at, ducking->mapToGlobal(at));
        QApplication::sendEvent(ducking, &help);
        // *tip is false for the empty text, which marks the case that expects no tip.
        if (*tip) {
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), QString::fromUtf8(tip));
        } else {
            EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        }
    }
    // Hides the tip so it does not carry into later tests.
    QToolTip::hideText();
}

// A secondary click on the caption header leaves the clip and caption selections alone (a
// primary one focuses the captions); the headers' keys and add-track buttons fade their hover
// in with the hover motion rather than switching at once.
TEST(TrackHeaders, CaptionRightClickKeepsSelectionsAndHoverFadesIn) {
    // A FakeAppearance is installed as the current appearance for this test and removed again at
    // its end.
    FakeAppearance appearance;
    AppearanceSource::setCurrent(&appearance);
    Clips c;
    Project p = basicProject(&c);
    p.captions = CaptionTrack();
    PanelFixture f(p);
    TrackHeaders *column = f.panel->headers();
    ASSERT_TRUE(column->captionHeader());
    f.model().setSelection({c.a.id});
    f.model().setCaptionSelection({QStringLiteral("cue")});
    QWidget *caption = column->captionHeader();
    // The right button goes first, because the left press clears both selections and would leave
    // nothing to show as kept.
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
        const QPointF at(120, caption->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, caption->mapToGlobal(at), button, button,
                          {});
        QApplication::sendEvent(caption, &press);
        const bool kept = button == Qt::RightButton;
        EXPECT_EQ(f.model().selection().isEmpty(), !kept);
        EXPECT_EQ(f.model().captionSelection().isEmpty(), !kept);
        EXPECT_EQ(f.model().captionsFocused(), !kept);
    }

    TrackHeader *a1 = column->header(f.model().project().audioTracks[0].id);
    ASSERT_TRUE(a1);
    // Each widget holds a MotionValue child whose target becomes 1 on enter and whose value then
    // moves toward it.
    const QList<QWidget *> hovered = {a1->lockKey(), a1->firstKey(), column->addVideo(),
                                      column->addAudio()};
    for (QWidget *w : hovered) {
        SCOPED_TRACE(w->toolTip().toStdString());
        auto *motion = w->findChild<MotionValue *>();
        ASSERT_TRUE(motion);
        QEnterEvent enter(QPointF(5, 5), w->mapTo(w->window(), QPointF(5, 5)),
                          w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &enter);
        EXPECT_EQ(motion->target(), 1);
        // Right after the enter event the value is still below its target and reaches 1 within 2
        // s. Right after leaving it is still above 0 and then falls to 0.
        EXPECT_LT(motion->value(), 1) << "the hover switched at once";
        EXPECT_TRUE(QTest::qWaitFor([motion] { return motion->value() == 1; }, 2000));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
        EXPECT_GT(motion->value(), 0);
        EXPECT_TRUE(QTest::qWaitFor([motion] { return motion->value() == 0; }, 2000));
    }
    AppearanceSource::setCurrent(nullptr);
}

TEST(TrackHeaders, GainPillDragIsOneUndoStep) {
    Clips c;
    PanelFixture f(basicProject(&c));
    QCoreApplication::processEvents();
    TrackHeader *a1 = f.panel->headers()->header(f.model().project().audioTracks[0].id);
    ASSERT_TRUE(a1);
    GainPill *pill = a1->gainPill();
    QTest::mousePress(pill, Qt::LeftButton, {}, QPoint(10, 10));
    // Moves of 5, 10 and 20 points from the press set the gain to 3 dB, as dragged(0, 20) does, so
    // each move counts from the press rather than adding up.
    for (int dx : {5, 10, 20}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(10 + dx, 10),
                         pill->mapToGlobal(QPointF(10 + dx, 10)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(pill, &move);
    }
    // The project changes live during the drag, and the release commits a single undo step that
    // undo takes back to 0 dB.
    EXPECT_DOUBLE_EQ(f.model().project().audioTracks[0].gainDB, 3.0);
    QTest::mouseRelease(pill, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(f.model().undoStack().size(), 1);
    f.model().undo();
    EXPECT_DOUBLE_EQ(f.model().project().audioTracks[0].gainDB, 0.0);
}

TEST(TimelinePanel, PicturesOfThePanelAndOfADrag) {
    // The shot the clips cut from, made now: pictures with a clock and a tone that swells.
    const QString film =
        makeMedia(QStringLiteral("panel-shot.mp4"),
                  {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=15", "-f", "lavfi",
                   "-i", "sine=frequency=330:sample_rate=48000:duration=15", "-af",
                   "volume='0.2+0.8*abs(sin(t*2))':eval=frame", "-c:v", "libx264", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-shortest"});
    // makeMedia returns an empty path when ffmpeg fails.
    ASSERT_FALSE(film.isEmpty()) << "ffmpeg could not make the test media";
    const auto probed = MediaStore::probe(film);
    ASSERT_TRUE(probed);
    Clips c;
    Project p = basicProject(&c);
    // The first asset is pointed at the new file, with its probed duration and size.
    MediaAsset asset = p.assets[0];
    asset.path = film;
    asset.duration = probed->info.duration;
    asset.width = probed->info.width;
    asset.height = probed->info.height;
    p.assets = {asset};
    // An in/out range, a marker named Chorus and a quieter, soloed A2 put those features into the
    // saved picture.
    p.inPoint = 1;
    p.outPoint = 7.5;
    Marker m;
    m.time = 6;
    m.name = QStringLiteral("Chorus");
    p.markers = SharedList<Marker>{m};
    p.updateTrack(p.audioTracks[1].id, [](Track &t) {
        t.gainDB = -6;
        t.solo = true;
    });
    PanelFixture f(p);
    MediaStore &media = f.model().media();
    media.registerRuntime(probed->runtime, asset);
    // Draw until the filmstrip pictures and the waveform have arrived.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            f.panel->grab();
            return media.waveforms.contains(asset.id) && !media.thumbs.isEmpty() &&
                   media.pendingThumbs.isEmpty();
        },
        30000));
    EXPECT_FALSE(media.needsOpening(asset));
    // The filmstrip pictures at the canvas's scale are made on a worker; until they are in, a
    // tile may stay empty.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            f.panel->canvas()->redraw();
            f.panel->grab();
            return f.panel->canvas()->pendingScales() == 0;
        },
        30000));
    // A last redraw and grab capture the settled panel, which is saved to the screens folder.
    f.panel->canvas()->redraw();
    const QImage panel = f.panel->grab().toImage();
    ASSERT_FALSE(panel.isNull());
    EXPECT_TRUE(panel.save(screensFolder() + QStringLiteral("/timeline-panel.png")));
    // The toolbar's panel colour at its left, the header column beside the canvas.
    EXPECT_EQ(panel.pixelColor(4, 20).rgb(), Theme::panel().rgb());
    const QPoint headerPoint = f.panel->headers()->mapTo(
        f.panel.get(), QPoint(100, int(TimelineLayout::rulerHeight) + 10));
    EXPECT_NE(panel.pixelColor(headerPoint).rgb(), QColor(Qt::black).rgb());
    // Clip a shows its media, not the offline colour: its body holds many colours.
    TimelineCanvas *shown = f.panel->canvas();
    const QRectF body = *TimelineGeometry::clipRect(*f.model().project().findClip(c.a.id),
                                                    shown->layout(), shown->viewport());
    const QPoint origin = shown->mapTo(f.panel.get(), QPoint(0, 0));
    QSet<QRgb> colours;
    // Every third pixel along clip a's centre line, 8 points in from each side, is collected. More
    // than ten distinct colours, none of them the offline colour, mean the filmstrip drew.
    for (int x = int(body.left()) + 8; x < int(body.right()) - 8; x += 3)
        colours.insert(panel.pixel(origin + QPoint(x, int(body.center().y()))));
    EXPECT_GT(colours.size(), 10);
    EXPECT_FALSE(colours.contains(Theme::hex(Theme::palette().offline).rgb()));

    TimelineCanvas *canvas = f.panel->canvas();
    const QRectF r = *TimelineGeometry::clipRect(*f.model().project().findClip(c.a.id),
                                                 canvas->layout(), canvas->viewport());
    // The press lands at three quarters of clip a's height, and the three moves drag it 120 points
    // right.
    const QPointF from(r.center().x(), r.top() + r.height() * 0.75);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from.toPoint());
    for (int dx : {20, 60, 120}) {
        QMouseEvent move(QEvent::MouseMove, from + QPointF(dx, 0),
                         canvas->mapToGlobal(from + QPointF(dx, 0)), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(canvas, &move);
    }
    // The drag shows as preview overrides before anything is committed.
    ASSERT_FALSE(canvas->preview().overrides.isEmpty());
    const QImage drag = f.panel->grab().toImage();
    EXPECT_TRUE(drag.save(screensFolder() + QStringLiteral("/timeline-drag.png")));
    // Escape cancels the drag, so the release afterwards commits nothing and the undo stack stays
    // empty.
    QTest::keyClick(canvas, Qt::Key_Escape);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, (from + QPointF(120, 0)).toPoint());
    EXPECT_EQ(f.model().undoStack().size(), 0);
}

TEST(MarkerPanel, ListHeightsAndEdits) {
    // A single marker gets no list. From two markers on, each row takes 28 points, up to seven
    // rows (196).
    const struct { int count, height; } rows[] = {{1, 0}, {2, 56}, {7, 196}, {8, 196}};
    for (const auto &r : rows)
        EXPECT_EQ(MarkerPanel::listHeight(r.count), r.height) << r.count;

    Project p = basicProject();
    SharedList<Marker> markers;
    for (int i = 0; i < 3; ++i) {
        Marker m;
        m.time = 1 + i;
        m.name = QStringLiteral("M%1").arg(i + 1);
        markers.append(m);
    }
    p.markers = markers;
    GestureFixture f(p);
    const QUuid first = f.project().markers->at(0).id;
    const QUuid second = f.project().markers->at(1).id;
    // The model is told which marker is being edited before the panel opens on it.
    f.model->setEditingMarker(first);
    MarkerPanel panel(*f.model, first);
    EXPECT_EQ(panel.nameField()->text(), QStringLiteral("M1"));
    EXPECT_EQ(f.undoSteps(), 0) << "loading the name edits nothing";
    EXPECT_EQ(panel.list()->count(), 3);

    // A swatch recolours at once, in one step.
    panel.swatches()[3]->click();
    // Swatch 3 gives Tint::blue and stays checked.
    EXPECT_EQ(f.project().markers->at(0).tint, Marker::Tint::blue);
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_TRUE(panel.swatches()[3]->isChecked());

    // A row retargets the panel and moves the playhead.
    QListWidgetItem *row = panel.list()->item(1);
    // Emitting itemClicked directly runs the panel's click handling for row 1 without mouse
    // events, and the playhead moves to that marker's 2 s.
    emit panel.list()->itemClicked(row);
    EXPECT_EQ(panel.id(), second);
    EXPECT_EQ(f.model->editingMarker(), second);
    EXPECT_EQ(panel.nameField()->text(), QStringLiteral("M2"));
    EXPECT_NEAR(f.model->playhead(), 2, 1e-9);

    // Delete removes the marker the panel now shows, M2, clears the model's editing marker and
    // leaves two markers.
    panel.deleteButton()->click();
    EXPECT_FALSE(f.model->editingMarker());
    EXPECT_EQ(f.project().markers->size(), 2);
}
