// The library panel inside the real main window under Xvfb, used as a new user would: Ctrl+I
// and the file dialog import clips made by ffmpeg, a clip dragged from the panel lands on the
// timeline, and typing in the search field narrows the grid.
#include "../platform/MediaFixtures.h"
#include "../ui/AlertWatch.h"
#include "RealWindow.h"
#include "WindowFixture.h"
#include "app/ContentView.h"
#include "editor/EditorModel.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibraryView.h"
#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelinePanel.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString clip(const QString &name, const QString &hue) {
    return makeMedia(name,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=2"_s,
                      u"-vf"_s, u"hue=h="_s + hue, u"-pix_fmt"_s, u"yuv420p"_s});
}

void typeInto(QWindow *window, const QString &text) {
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Answers the next file dialog from inside its exec(): types `path` into its name field and
// presses Return, keys sent to the dialog's window. Return goes again while the name field's
// completion list took the first one.
void whenFileDialogShown(const QString &path, bool *answered) {
    lookUntil(50, 300, [path, answered, typed = false]() mutable {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible() && !dialog->isActiveWindow())
            dialog->activateWindow();
        else if (dialog && dialog->isVisible()) {
            auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            if (!typed && name) {
                name->setFocus();
                typeInto(dialog->windowHandle(), path);
                typed = true;
                *answered = true;
            }
            if (typed)
                QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        }
        // Done once the name is in and the dialog has gone.
        return typed && !(dialog && dialog->isVisible());
    });
}

// Sends a drag and its drop at `at` (window coordinates) as the window routes a drag: to the
// widget under the point that takes drops, or its nearest ancestor that does. QDrag::exec runs
// the window system's own drag loop, which synthetic input cannot drive, so the panel's drag
// data comes in through these events instead.
bool dropThroughWindow(QWidget *window, const QMimeData &data, QPoint at) {
    QWidget *target = window->childAt(at);
    while (target && !target->acceptDrops())
        target = target->parentWidget();
    if (!target)
        return false;
    const QPoint p = target->mapFrom(window, at);
    QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(p, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(p), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QStringList shownNames(const LibraryView &library) {
    QStringList out;
    for (const LibraryItem &it : library.listModel()->items())
        out.append(it.asset ? it.asset->name : u"(other)"_s);
    return out;
}

} // namespace

TEST(RealWindowLibrary, ImportWithCtrlIDragToTheTimelineAndSearchByTyping) {
    LUMO_REAL_WINDOW_ONLY();
    const QString beach = clip(u"beach.mp4"_s, u"0"_s), talk = clip(u"interview.mp4"_s, u"200"_s);
    ASSERT_FALSE(beach.isEmpty() || talk.isEmpty()) << "ffmpeg made no clips";
    WindowFixture f(WindowFixture::Surface::editor);
    f.showActive();
    EditorModel *m = f.ws().active();
    ContentView *content = f.window->activeContentView();
    auto *library = qobject_cast<LibraryView *>(content->library());
    ASSERT_TRUE(library && library->isVisible()) << "the editor shows the library";
    QWindow *window = f.window->windowHandle();
    EXPECT_EQ(library->message(), u"Imported media\nappears here"_s);

    // Ctrl+I opens the file dialog; the chosen clips show in the panel, picked. The first clip
    // offers to match the sequence to it: Match, clicked through the alert's window.
    bool matchOffered = false;
    for (const QString &path : {beach, talk}) {
        SCOPED_TRACE(path.toStdString());
        const qsizetype before = m->project().assets.size();
        bool answered = false;
        whenFileDialogShown(path, &answered);
        if (before == 0)
            whenAlertShown([&](QMessageBox &box) {
                matchOffered = true;
                EXPECT_EQ(box.text(), u"Match the sequence to “beach”?"_s);
                QPushButton *match = nullptr;
                for (QPushButton *b : box.findChildren<QPushButton *>())
                    match = b->text() == u"Match"_s ? b : match;
                ASSERT_TRUE(match && QTest::qWaitForWindowExposed(&box));
                QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {},
                                  match->mapTo(&box, match->rect().center()));
            });
        QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
        ASSERT_TRUE(answered) << "Ctrl+I opened no file dialog";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return library->listModel()->rowCount() == before + 1; }, 30000));
        const LibraryItem &added = library->listModel()->item(int(before));
        ASSERT_TRUE(added.asset);
        EXPECT_EQ(added.asset->path, path);
        EXPECT_EQ(m->mediaSelection(), IDSet{added.asset->id});
        // No window manager runs under Xvfb to hand the focus back when a dialog closes.
        f.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    }
    EXPECT_EQ(shownNames(*library), (QStringList{u"beach"_s, u"interview"_s}));
    EXPECT_TRUE(library->message().isEmpty());
    EXPECT_TRUE(matchOffered);
    EXPECT_EQ(m->project().width, 320);
    EXPECT_EQ(m->project().height, 180);

    // The panel's drag of the first tile, dropped on the first video track of the timeline.
    auto *panel = content->timeline()->findChild<TimelinePanel *>();
    ASSERT_TRUE(panel);
    TimelineCanvas *canvas = panel->canvas();
    canvas->repaint();
    double laneY = -1;
    for (const auto &row : canvas->layout().rows)
        if (row.track.kind == TrackKind::video && row.index == 0)
            laneY = canvas->viewport().viewY(row.y + row.height / 2);
    ASSERT_GT(laneY, 0);
    const QUuid beachID = library->listModel()->item(0).asset->id;
    std::unique_ptr<QMimeData> data = library->dragData(0);
    ASSERT_TRUE(data);
    EXPECT_EQ(m->dragPayload(), DragPayload::asset(beachID));
    const QPoint target = canvas->mapTo(f.window.get(), QPoint(60, int(laneY)));
    ASSERT_TRUE(dropThroughWindow(f.window.get(), *data, target));
    ASSERT_EQ(m->project().clips.size(), 1);
    const Clip placed = m->project().clips[0];
    EXPECT_EQ(placed.assetID, beachID);
    EXPECT_EQ(placed.trackID, m->project().videoTracks[0].id);
    EXPECT_FALSE(m->dragPayload());

    // A click on the search field and keys typed into the window narrow the grid.
    auto *field = library->findChild<QLineEdit *>();
    ASSERT_TRUE(field);
    QTest::mouseClick(window, Qt::LeftButton, {},
                      field->mapTo(f.window.get(), field->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    typeInto(window, u"inter"_s);
    EXPECT_EQ(library->search(), u"inter"_s);
    EXPECT_EQ(shownNames(*library), QStringList{u"interview"_s});
    QTest::qWait(100);
    const QImage shot = f.window->screen()->grabWindow(0).toImage();
    ASSERT_TRUE(shot.save(RealWindow::screensFolder() + u"/window-library-search.png"_s));
    // Escape clears the search and the grid shows both again.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(library->search(), QString());
    EXPECT_EQ(shownNames(*library), (QStringList{u"beach"_s, u"interview"_s}));
}

TEST(LibraryWindow, InARealWindow) {
    RealWindow::runCases(QStringLiteral("RealWindowLibrary.*"), 1);
}
