// The inspector inside the real main window, driven through the window system under Xvfb:
// a number field takes the keys typed after a double click, as after a single one.
#include "RealWindow.h"
#include "WindowFixture.h"
#include "app/ContentView.h"
#include "editor/EditorModel.h"
#include "ui/inspector/ParamRow.h"
#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelinePanel.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A video clip selected, so the inspector shows its number rows.
Project selectedVideo(Clip &clip) {
    Project project;
    MediaAsset asset;
    asset.kind = MediaKind::video;
    asset.name = QStringLiteral("Shot.mov");
    asset.path = QStringLiteral("/media/Shot.mov");
    asset.duration = 20;
    asset.width = 1920;
    asset.height = 1080;
    project.assets.append(asset);
    clip = Clip(project.videoTracks[0].id, ClipKind::video, 0, 8);
    clip.assetID = asset.id;
    project.clips.append(clip);
    return project;
}

// The first number row whose value field is wholly in sight.
ParamRow *visibleRow(QWidget *inspector) {
    for (ParamRow *row : inspector->findChildren<ParamRow *>()) {
        QLineEdit *field = row->valueField();
        if (field->isVisible() && field->visibleRegion().boundingRect() == field->rect())
            return row;
    }
    return nullptr;
}

// Counts the double clicks a widget gets.
struct DoubleClicks : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        count += event->type() == QEvent::MouseButtonDblClick;
        return false;
    }
};

} // namespace

// A single or a double click on a number field starts typing into it over its whole value: "-"
// and the digits replace it, and the timeline, whose zoom-out key "-" is, stays as it was.
TEST(RealWindowInspector, ANumberFieldTakesTheKeysAfterASingleOrADoubleClick) {
    LUMO_REAL_WINDOW_ONLY();
    WindowFixture f;
    f.showActive();
    EditorModel *m = f.ws().active();
    Clip clip;
    m->setProject(selectedVideo(clip));
    m->zoomToFit();
    auto *panel = f.window->activeContentView()->timeline()->findChild<TimelinePanel *>();
    ASSERT_TRUE(panel);
    TimelineCanvas *canvas = panel->canvas();
    QTest::qWait(100);
    canvas->repaint();
    QWindow *window = f.window->windowHandle();
    // The clip is picked with the pointer, as a user does: the timeline has the keys.
    const QRectF clipRect = TimelineGeometry::clipRect(*m->project().findClip(clip.id),
                                                       canvas->layout(), canvas->viewport())
                                .value_or(QRectF());
    ASSERT_FALSE(clipRect.isEmpty());
    QTest::mouseClick(window, Qt::LeftButton, {},
                      canvas->mapTo(f.window.get(), clipRect.center().toPoint()));
    ASSERT_EQ(m->selection(), IDSet{clip.id});
    QWidget *inspector = f.window->activeContentView()->inspector();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visibleRow(inspector) != nullptr; }, 10000));

    for (const bool twice : {true, false}) {
        SCOPED_TRACE(twice ? "double click" : "single click");
        canvas->setFocus();
        ParamRow *row = visibleRow(inspector);
        ASSERT_TRUE(row);
        QLineEdit *field = row->valueField();
        const QPoint at = field->mapTo(f.window.get(), field->rect().center());
        DoubleClicks doubles;
        field->installEventFilter(&doubles);
        if (twice)
            QTest::mouseDClick(window, Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(window, Qt::LeftButton, {}, at);
        EXPECT_EQ(doubles.count, twice ? 1 : 0) << "the field got no double click";
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000))
            << "focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        EXPECT_TRUE(row->isTyping());
        // The click selected the whole value, so the typed keys replace it.
        EXPECT_EQ(field->selectedText(), field->text());
        const double pps = m->view().pps();
        QTest::keyClick(window, Qt::Key_Minus);
        QTest::keyClick(window, Qt::Key_4);
        EXPECT_EQ(field->text(), QStringLiteral("-4"));
        EXPECT_DOUBLE_EQ(m->view().pps(), pps) << "the typed minus zoomed the timeline";
        if (twice)
            f.window->grab().save(RealWindow::screensFolder() +
                                  QStringLiteral("/inspector-typing.png"));
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_FALSE(row->isTyping());
    }
}

TEST(InspectorWindow, InARealWindow) {
    RealWindow::runCases(QStringLiteral("RealWindowInspector.*"), 1);
}
