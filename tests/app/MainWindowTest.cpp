// The main window over a real workspace: tabs in the toolbar, one content view per tab, key
// commands through QTest, the menus, and pictures of the window for a reviewer.
#include "app/MainWindow.h"
#include "../ui/AlertWatch.h"
#include "WindowFixture.h"
#include "app/AppStart.h"
#include "app/ContentView.h"
#include "app/KeyCommands.h"
#include "app/MenuBar.h"
#include "app/PanelLayout.h"
#include "app/SurfacePicker.h"
#include "app/TabStrip.h"
#include "app/ViewerScreen.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Format.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/LevelMeter.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelinePanel.h"
#include "ui/viewer/PlayButton.h"
#include "ui/viewer/TimecodeField.h"
#include "ui/viewer/TransportBar.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <functional>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString screensFolder() {
    const QString dir = QStringLiteral(LUMO_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    return dir;
}

// `over` laid on `base` with opacity `alpha`.
QColor blend(const QColor &base, const QColor &over, double alpha) {
    return QColor::fromRgbF(float(base.redF() * (1 - alpha) + over.redF() * alpha),
                            float(base.greenF() * (1 - alpha) + over.greenF() * alpha),
                            float(base.blueF() * (1 - alpha) + over.blueF() * alpha));
}

bool near(const QColor &a, const QColor &b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A project with one selected video clip under the playhead.
Project oneVideoClip() {
    Project p;
    MediaAsset asset;
    asset.kind = MediaKind::video;
    asset.path = u"/nonexistent/clip.mov"_s;
    asset.duration = 10;
    p.assets.append(asset);
    Clip clip(p.videoTracks[0].id, ClipKind::video, 0, 5);
    clip.assetID = asset.id;
    p.clips.append(clip);
    return p;
}

// The transport controls of the tab in front that are shown and overlap another.
QStringList transportOverlaps(MainWindow &window) {
    auto *bar = window.activeContentView()->findChild<TransportBar *>();
    if (!bar)
        return {u"no transport bar"_s};
    const QList<std::pair<const char *, QWidget *>> items{
        {"time", bar->timeField()},
        {"duration", bar->durationLabel()},
        {"previous", bar->previousEdit()},
        {"back", bar->backFrame()},
        {"play", bar->playButton()},
        {"forward", bar->forwardFrame()},
        {"next", bar->nextEdit()},
        {"loop", bar->loopButton()},
        {"meters", bar->leftMeter()->parentWidget()},
        {"zoom", bar->zoomButton()},
        {"full screen", bar->fullScreenButton()}};
    QStringList overlaps;
    for (qsizetype i = 0; i < items.size(); ++i)
        for (qsizetype j = i + 1; j < items.size(); ++j) {
            QWidget *a = items[i].second;
            QWidget *b = items[j].second;
            if (a->isVisible() && b->isVisible() && a->geometry().intersects(b->geometry()))
                overlaps.append(QString::fromLatin1(items[i].first) + u" and "_s +
                                QString::fromLatin1(items[j].first));
        }
    for (const auto &[name, w] : items)
        if (w->isVisible() && !bar->rect().contains(w->geometry()))
            overlaps.append(QString::fromLatin1(name) + u" leaves the bar"_s);
    return overlaps;
}

} // namespace

TEST(MainWindow, OpensTitledWithTheDefaultSize) {
    WindowFixture f;
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    EXPECT_EQ(f.window->windowTitle(), u"lumo-k5"_s);
    EXPECT_EQ(f.window->size(), QSize(1480, 940));
    EXPECT_EQ(f.window->minimumSize(), QSize(1080, 680));
}

TEST(MainWindow, EachTabKeepsItsOwnContentView) {
    WindowFixture f;
    f.window->show();
    EditorModel *first = f.ws().active();
    ContentView *firstView = f.window->activeContentView();
    EditorModel *second = f.ws().newTab();
    ASSERT_TRUE(second);
    ContentView *secondView = f.window->activeContentView();
    EXPECT_NE(firstView, secondView);
    f.ws().activate(first);
    // Switching back finds the same view, not a rebuilt one.
    EXPECT_EQ(f.window->activeContentView(), firstView);
    f.ws().close(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.window->contentView(second), nullptr);
}

TEST(MainWindow, TabStripTitlesArePlainTextAndShowUnsavedDots) {
    WindowFixture f;
    f.window->show();
    QTest::qWait(50); // the first tab's restore runs on the main loop
    f.ws().open(f.project(u"<b>Tom & Jerry<i>"_s));
    EXPECT_EQ(f.ws().active()->documentName(), u"<b>Tom & Jerry<i>"_s);
    const TabStrip::Geometry g = f.window->tabStrip().geometry();
    ASSERT_EQ(g.tabs.size(), 1) << "the blank front tab takes the file";
    // One tab holding a project: a close button, shown only under the pointer.
    EXPECT_FALSE(g.tabs[0].close.isEmpty());
    EXPECT_FALSE(g.tabs[0].closeVisible);
    EXPECT_TRUE(TabStrip::closeHelp().startsWith(u"Close Tab ("_s));
}

TEST(MainWindow, KeysActOnTheActiveTab) {
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    m->setProject(oneVideoClip());
    QWidget *target = f.window->activeContentView()->timeline();

    // "m" alone adds a marker before any menu sees it.
    QTest::keyClick(target, Qt::Key_M);
    ASSERT_TRUE(m->project().markers);
    EXPECT_EQ(m->project().markers->size(), 1);

    // "l" alone toggles looping; no menu item carries it.
    const bool looping = m->loop();
    QTest::keyClick(target, Qt::Key_L);
    EXPECT_NE(m->loop(), looping);

    // Alt+F inserts a 2-second still of the selected video clip at the playhead.
    m->setSelection({m->project().clips[0].id});
    m->seek(1.0);
    const qsizetype before = m->project().clips.size();
    ASSERT_TRUE(m->canFreezeFrame());
    QTest::keyClick(target, Qt::Key_F, Qt::AltModifier);
    ASSERT_GT(m->project().clips.size(), before);
    bool foundStill = false;
    for (const Clip &c : m->project().clips)
        foundStill |= c.isFrozen() && std::abs(c.duration - 2.0) < 1e-9;
    EXPECT_TRUE(foundStill);
}

TEST(MainWindow, CtrlSReachesTheMenuItem) {
    WindowFixture f;
    f.showActive();
    // A document file, so Save writes in place without a panel.
    f.ws().active()->setFileURL(f.project(u"Saved"_s));
    QAction *save = f.window->menus().action(u"File"_s, u"Save"_s);
    ASSERT_TRUE(save);
    QSignalSpy spy(save, &QAction::triggered);
    QTest::keyClick(f.window->activeContentView()->timeline(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(spy.size(), 1);
}

TEST(MainWindow, TextFieldKeepsItsKeys) {
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    auto *field = new QLineEdit(f.window->activeContentView()->inspector());
    field->show();
    field->setFocus();
    QTest::keyClicks(field, u"m m"_s);
    EXPECT_EQ(field->text(), u"m m"_s);
    EXPECT_FALSE(m->project().markers && !m->project().markers->isEmpty());
    EXPECT_FALSE(m->isPlaying());
}

TEST(MainWindow, EscapeClearsSelectionsShiftEscapeDoesNot) {
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    m->setProject(oneVideoClip());
    QWidget *target = f.window->activeContentView()->timeline();
    m->setSelection({m->project().clips[0].id});
    m->setTool(Tool::cut);
    QTest::keyClick(target, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(m->selection().isEmpty());
    EXPECT_EQ(m->tool(), Tool::cut);
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(m->selection().isEmpty());
    EXPECT_EQ(m->tool(), Tool::move);
}

TEST(MainWindow, BoardSurfacePassesPlainKeys) {
    WindowFixture f(WindowFixture::Surface::board);
    f.showActive();
    EditorModel *m = f.ws().active();
    ASSERT_TRUE(ContentView::surfaceIsBoard());
    QTest::keyClick(f.window->activeContentView()->board(), Qt::Key_M);
    EXPECT_FALSE(m->project().markers && !m->project().markers->isEmpty());
}

TEST(MainWindow, WindowMenuFollowsTheTabCount) {
    WindowFixture f;
    f.window->show();
    QMenu *menu = f.window->menus().menu(u"Window"_s);
    ASSERT_TRUE(menu);
    QAction *next = f.window->menus().action(u"Window"_s, u"Show Next Tab"_s);
    emit menu->aboutToShow();
    EXPECT_FALSE(next->isEnabled());
    emit menu->aboutToHide();
    f.ws().newTab();
    emit menu->aboutToShow();
    EXPECT_TRUE(next->isEnabled());
}

TEST(MainWindow, FullScreenViewerCoversAndRestores) {
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    const QRect before = f.window->geometry();
    m->toggleViewerOnly();
    ASSERT_TRUE(m->viewerOnly());
    EXPECT_FALSE(f.window->toolbar()->isVisible());
    EXPECT_EQ(f.window->activeContentView()->page(), ContentView::Page::viewerOnly);
    ASSERT_TRUE(ViewerScreen::cover());
    EXPECT_TRUE(ViewerScreen::cover()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Escape leaves it.
    QTest::keyClick(f.window->activeContentView()->viewer(), Qt::Key_Escape);
    EXPECT_FALSE(m->viewerOnly());
    EXPECT_TRUE(f.window->toolbar()->isVisible());
    QTest::qWait(50);
    EXPECT_EQ(f.window->geometry().size(), before.size());
}

TEST(MainWindow, CoverLeavesARoundedPictureInsetTwoPixels) {
    const QPainterPath path = CoverView::coverPath(QRectF(0, 0, 400, 300));
    EXPECT_TRUE(path.contains(QPointF(1, 150)));    // the rim
    EXPECT_TRUE(path.contains(QPointF(4, 4)));      // a corner outside the rounding
    EXPECT_FALSE(path.contains(QPointF(200, 150))); // the picture
    EXPECT_FALSE(path.contains(QPointF(3, 150)));
}

TEST(MainWindow, ScreenWithThreeTabs) {
    const struct {
        AppTheme theme;
        const char *file;
    } rows[] = {{AppTheme::dark, "window-main.png"}, {AppTheme::light, "window-main-light.png"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        WindowFixture f(WindowFixture::Surface::editor, row.theme);
        ASSERT_EQ(Theme::current(), row.theme);
        f.ws().open(f.project(u"Trip to the Coast"_s, 3));
        f.ws().open(f.project(u"Interview B-roll"_s, 2));
        f.ws().newTab();
        f.ws().active()->setProject(oneVideoClip());
        f.ws().active()->setIsDirty(true);
        f.ws().activate(f.ws().tabs()[1]);
        f.window->resize(1480, 940);
        f.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
        QTest::qWait(250); // the surface switch's slide settles
        const QImage shot = f.window->grab().toImage();
        ASSERT_TRUE(shot.save(screensFolder() + u"/"_s + QString::fromLatin1(row.file)));
        EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(1480, 940));
        // The toolbar is the panel colour; the three tabs fit.
        const QPoint inToolbar = f.window->toolbar()->mapTo(f.window.get(), QPoint(1300, 5));
        EXPECT_EQ(shot.pixelColor(inToolbar).rgb(), Theme::panel().rgb());
        EXPECT_EQ(f.window->tabStrip().geometry().tabs.size(), 3);
        EXPECT_TRUE(f.window->tabStrip().geometry().more.isEmpty());
        // The menu bar takes the theme too.
        EXPECT_EQ(f.window->menuBar()->palette().color(QPalette::Window).rgb(),
                  Theme::panel().rgb());

        // The surface switch: a pill track in the theme's ink, the timeline segment raised.
        SurfacePicker *picker = f.window->activeContentView()->surfacePicker();
        ASSERT_EQ(picker->current(), 1);
        const auto pixel = [&](int segment) {
            const QRectF r = picker->segmentRect(segment);
            return shot.pixelColor(
                picker->mapTo(f.window.get(), QPointF(r.left() + 8, r.center().y()).toPoint()));
        };
        const QColor track = blend(Theme::panel(), Theme::ink(), 0.06);
        const QColor raised =
            row.theme == AppTheme::light ? Theme::raised() : blend(track, Theme::ink(), 0.16);
        EXPECT_TRUE(near(pixel(0), track)) << pixel(0).name().toStdString();
        EXPECT_TRUE(near(pixel(1), raised)) << pixel(1).name().toStdString();
    }
}

// Picking the board in the switch shows the board, and the choice holds for every tab.
TEST(MainWindow, SurfaceSwitchPicksTheBoard) {
    WindowFixture f;
    f.showActive();
    ContentView *view = f.window->activeContentView();
    ASSERT_TRUE(view->showsEditor());
    SurfacePicker *picker = view->surfacePicker();
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(0).center().toPoint());
    EXPECT_EQ(picker->current(), 0);
    EXPECT_TRUE(ContentView::surfaceIsBoard());
    EXPECT_FALSE(view->showsEditor());
    EXPECT_TRUE(view->board()->isVisible());
    f.ws().newTab();
    EXPECT_EQ(f.window->activeContentView()->surfacePicker()->current(), 0);
    // And back, by keys.
    f.window->activeContentView()->surfacePicker()->setFocus();
    QTest::keyClick(f.window->activeContentView()->surfacePicker(), Qt::Key_Right);
    EXPECT_FALSE(ContentView::surfaceIsBoard());
}

// Every tab keeps its timeline; the one of the tab in front is "the timeline".
TEST(MainWindow, TheCurrentTimelineFollowsTheActiveTab) {
    WindowFixture f;
    f.window->show();
    EditorModel *first = f.ws().active();
    EditorModel *second = f.ws().newTab();
    EditorModel *third = f.ws().newTab();
    QHash<EditorModel *, TimelineCanvas *> canvases;
    for (EditorModel *m : {first, second, third}) {
        auto *panel = f.window->contentView(m)->timeline()->findChild<TimelinePanel *>();
        ASSERT_TRUE(panel);
        canvases.insert(m, panel->canvas());
    }
    for (EditorModel *m : {second, first, third, second}) {
        f.ws().activate(m);
        EXPECT_EQ(TimelineCanvas::current(), canvases.value(m));
    }
    f.ws().showNextTab();
    EXPECT_EQ(TimelineCanvas::current(), canvases.value(third));
    // Closing the front tab hands the timeline to its right-hand neighbour... or the new last.
    f.ws().close(third);
    EXPECT_EQ(f.ws().active(), second);
    EXPECT_EQ(TimelineCanvas::current(), canvases.value(second));
}

// Quitting writes every tab first; a tab whose work can be written nowhere keeps the window.
TEST(MainWindow, QuitStaysOpenWhenATabCannotBeWritten) {
    WindowFixture f;
    f.showActive();
    const QString path = f.project(u"Kept"_s);
    f.ws().open(path);
    QTest::qWait(50); // the document loads on the main loop
    Project three;
    for (int i = 0; i < 3; ++i)
        three.clips.append(Clip(three.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
    EditorModel *titled = f.ws().active();
    ASSERT_EQ(titled->fileURL(), path);
    titled->setProject(three);
    titled->setIsDirty(true);
    EditorModel *untitled = f.ws().newTab();
    untitled->setProject(three);
    untitled->setIsDirty(true);
    // A folder where the untitled tab's recovery draft goes: the draft can't be written.
    ASSERT_TRUE(QDir().mkpath(untitled->recoveryURL()));
    QString alertText;
    whenAlertShown([&](QMessageBox &box) {
        alertText = box.text();
        box.findChild<QPushButton *>(u"alertButton0"_s)->click();
    });
    EXPECT_FALSE(f.window->close());
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(alertText, u"Your changes to “Untitled” couldn't be kept."_s);
    EXPECT_EQ(f.ws().active(), untitled);
    EXPECT_TRUE(untitled->isDirty());
    // The other tab's work went to its document all the same.
    const auto doc = SavedDocument::read(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->project.clips.size(), 3);
    EXPECT_FALSE(titled->isDirty());
}

// The start leaves numbers printed the C way under a comma-decimal locale and puts the stored
// theme in effect for every standard widget.
TEST(AppStart, CNumbersAndTheStoredTheme) {
    QTemporaryDir dir;
    QTemporaryDir locales;
    UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
    const QPalette before = QApplication::palette();
    const QString german = locales.filePath(u"de_DE.UTF-8"_s);
    QProcess localedef;
    localedef.start(u"localedef"_s, {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, german});
    const bool haveGerman = localedef.waitForFinished(60000) && localedef.exitCode() == 0;
    const QByteArray locpath = qgetenv("LOCPATH");
    if (haveGerman) {
        qputenv("LOCPATH", locales.path().toUtf8());
        ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
        ASSERT_EQ(Format::printf("%.3f", 12.5), u"12,500"_s) << "the locale took effect";
    }
    UserDefaults::setValue(QString::fromLatin1(AppThemes::defaultsKey), u"light"_s);
    Theme::setCurrent(AppTheme::dark);
    {
        ThemeStore themes;
        AppStart::prepareWindows(themes);
        EXPECT_EQ(Format::printf("%.3f", 12.5), u"12.500"_s);
        EXPECT_EQ(Theme::current(), AppTheme::light);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgb(), Theme::panel().rgb());
        QPushButton button(u"OK"_s);
        EXPECT_EQ(button.palette().color(QPalette::Button).rgb(), Theme::button().rgb());
    }
    if (locpath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", locpath);
    std::setlocale(LC_NUMERIC, "C");
    Theme::setCurrent(AppTheme::dark);
    QApplication::setPalette(before);
    UserDefaults::setFileForTesting(QString());
    if (!haveGerman)
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8; the theme was checked";
}

TEST(MainWindow, ScreenNarrowWithTenTabs) {
    WindowFixture f;
    for (int i = 0; i < 9; ++i)
        f.ws().newTab();
    f.ws().activate(f.ws().tabs()[7]);
    f.window->setMinimumSize(0, 0);
    f.window->resize(700, 940);
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    QTest::qWait(50);
    const QImage shot = f.window->grab().toImage();
    ASSERT_TRUE(shot.save(screensFolder() + u"/window-narrow.png"_s));
    const TabStrip::Geometry g = f.window->tabStrip().geometry();
    EXPECT_FALSE(g.more.isEmpty());
    EXPECT_GE(g.tabs.size(), 1);
    EXPECT_EQ(g.tabs.size() + g.hidden.size(), 10);
    bool activeShown = false;
    for (const TabStrip::Tab &t : g.tabs)
        activeShown |= t.active;
    EXPECT_TRUE(activeShown);
    EXPECT_EQ(transportOverlaps(*f.window).join(u", "_s).toStdString(), "");
}

// At the smallest size the window allows, the transport bar keeps its controls apart and the
// play button, the time and the full-screen switch stay.
TEST(MainWindow, ScreenAtTheMinimumSize) {
    WindowFixture f;
    f.ws().open(f.project(u"Trip to the Coast"_s, 3));
    f.window->resize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    QTest::qWait(250);
    ASSERT_EQ(f.window->size(), QSize(1080, 680));
    const QImage shot = f.window->grab().toImage();
    ASSERT_TRUE(shot.save(screensFolder() + u"/window-minimum.png"_s));
    EXPECT_EQ(transportOverlaps(*f.window).join(u", "_s).toStdString(), "");
    auto *bar = f.window->activeContentView()->findChild<TransportBar *>();
    ASSERT_TRUE(bar);
    for (QWidget *kept :
         {static_cast<QWidget *>(bar->timeField()), static_cast<QWidget *>(bar->playButton()),
          static_cast<QWidget *>(bar->fullScreenButton())})
        EXPECT_TRUE(kept->isVisible());
    // The play button is drawn where it is placed, clear of the time.
    EXPECT_GT(bar->playButton()->x(), bar->timeField()->geometry().right());
}

// A new user starts on the shot board; a surface the user picked wins.
TEST(MainWindow, ANewUserStartsOnTheBoard) {
    using S = WindowFixture::Surface;
    const struct {
        S stored;
        bool editor;
    } rows[] = {{S::none, false}, {S::editor, true}, {S::board, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.stored));
        WindowFixture f(row.stored);
        f.showActive();
        ContentView *view = f.window->activeContentView();
        EXPECT_EQ(view->showsEditor(), row.editor);
        EXPECT_EQ(view->timeline()->isVisible(), row.editor);
        EXPECT_EQ(view->board()->isVisible(), !row.editor);
        EXPECT_EQ(view->surfacePicker()->current(), row.editor ? 1 : 0);
        // The editor's plain keys work from the start; on the board they reach no command.
        EditorModel *m = f.ws().active();
        QTest::keyClick(f.window->windowHandle(), Qt::Key_M);
        const bool marked = m->project().markers && !m->project().markers->isEmpty();
        EXPECT_EQ(marked, row.editor);
    }
}

TEST(KeyCommands, DecisionTable) {
    using C = KeyCommands::Context;
    using D = KeyCommands::Decision;
    const auto with = [](auto change) {
        C c;
        change(c);
        return KeyCommands::decide(c);
    };
    // Space: an action without a menu item is performed here.
    EXPECT_EQ(with([](C &c) { c.hasAction = true; }), D::perform);
    // Ctrl+S: the menu item keeps its own key.
    EXPECT_EQ(with([](C &c) { c.hasAction = c.menuKeepsIt = true; }), D::pass);
    // A text field: a menu's plain key goes to the field, anything else passes.
    EXPECT_EQ(with([](C &c) { c.textEditing = c.plainMenuKey = c.hasAction = true; }), D::deliver);
    EXPECT_EQ(with([](C &c) { c.textEditing = c.hasAction = true; }), D::pass);
    // Escape, and nothing while a shortcut is recorded or a show plays.
    EXPECT_EQ(with([](C &c) { c.hasCombo = false, c.isPlainEscape = true; }), D::escape);
    EXPECT_EQ(with([](C &c) { c.recording = c.hasAction = true; }), D::pass);
    EXPECT_EQ(with([](C &c) { c.magicShowRunning = c.hasAction = true; }), D::pass);
    // The board, a dialog, another window: only a menu's plain key is delivered.
    EXPECT_EQ(with([](C &c) { c.editorGate = false, c.hasAction = true; }), D::pass);
    EXPECT_EQ(with([](C &c) { c.editorGate = false, c.plainMenuKey = c.hasAction = true; }),
              D::deliver);
    EXPECT_EQ(with([](C &c) { c.keyWindowFree = false, c.isPlainEscape = true; }), D::pass);
    EXPECT_EQ(with([](C &c) { c.keyWindowIsMain = false, c.hasAction = true; }), D::pass);
    EXPECT_EQ(with([](C &c) { c.hasKeyWindow = false, c.hasAction = true; }), D::pass);
    // While a gesture is under way Escape is the gesture's, even from a text field; other keys
    // go on as usual.
    EXPECT_EQ(with([](C &c) { c.hasCombo = false, c.isPlainEscape = c.gestureInFlight = true; }),
              D::gesture);
    EXPECT_EQ(with([](C &c) {
                  c.hasCombo = false, c.isPlainEscape = c.gestureInFlight = c.textEditing = true;
              }),
              D::gesture);
    EXPECT_EQ(with([](C &c) { c.hasAction = c.gestureInFlight = true; }), D::perform);
    EXPECT_EQ(with([](C &c) { c.gestureInFlight = c.recording = c.isPlainEscape = true; }),
              D::pass);
}
