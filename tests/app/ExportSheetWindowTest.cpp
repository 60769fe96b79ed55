// The export sheet in the real main window: the toolbar's Export button and the File menu's
// item open it over the window, and the launch switches open it vertical and playing.
#include "WindowFixture.h"

#include "editor/EditorModel.h"
#include "ui/export/ExportSheet.h"
#include "ui/export/PreviewPlayer.h"

#include <QAbstractButton>
#include <QMenuBar>
#include <QProcess>

#include <csignal>

namespace {

// Returns the first visible ExportSheet among the window's descendants. Hidden sheets left behind
// after closing are skipped, so nullptr means no sheet is showing.
ExportSheet *exportSheetOf(MainWindow &window) {
    for (ExportSheet *sheet : window.findChildren<ExportSheet *>())
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

// Searches every menu-bar menu for the "Export…" item; the name holds a non-ASCII ellipsis, hence
// fromUtf8. Before returning, it emits that menu's aboutToShow so the item's enabled state is
// worked out as if the menu had opened.
QAction *exportSheetMenuItem(MainWindow &window) {
    for (QAction *menu : window.menuBar()->actions())
        if (menu->menu())
            for (QAction *item : menu->menu()->actions())
                if (item->text() == QString::fromUtf8("Export…")) {
                    // Menus work out their enabled items as they open.
                    emit menu->menu()->aboutToShow();
                    return item;
                }
    return nullptr;
}

} // namespace

// The wait for a positive duration makes sure the project is loaded before the sheet is asked for
// its name and folder. Both routes, the toolbar button then Escape and the menu item then reject,
// must clear the model's showExport flag once the sheet closes.
TEST(ExportSheetWindow, TheExportButtonAndTheFileMenuOpenTheSheet) {
    WindowFixture f;
    const QString path = f.project(QStringLiteral("cut"), 2);
    f.ws().open(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ws().active()->project().duration() > 0; }, 20000));
    f.showActive();

    QAbstractButton *button = nullptr;
    for (QAbstractButton *b : f.window->toolbar()->findChildren<QAbstractButton *>())
        if (b->text() == QStringLiteral("Export"))
            button = b;
    ASSERT_TRUE(button);
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exportSheetOf(*f.window) != nullptr; }, 5000));
    ExportSheet *sheet = exportSheetOf(*f.window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->name(), QStringLiteral("cut"));
    EXPECT_EQ(sheet->folder(), f.dir.path()) << "the document's folder";
    EXPECT_TRUE(f.ws().active()->showExport());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return exportSheetOf(*f.window) == nullptr; }, 5000));
    EXPECT_FALSE(f.ws().active()->showExport());

    QAction *item = exportSheetMenuItem(*f.window);
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exportSheetOf(*f.window) != nullptr; }, 5000));
    exportSheetOf(*f.window)->reject();
    EXPECT_FALSE(f.ws().active()->showExport());
}

// In the child under Xvfb: the window made with the launch switches opens the sheet itself.
void exportSheetLaunchInARealWindow() {
    // The fixture's window is destroyed before a new one is built from the launch switches, so
    // only that window holds the workspace. The sheet is expected to open on its own once the
    // project is in, vertical, with a reframe of (0.3, 0.5) and its preview playing.
    WindowFixture f;
    const QString path = f.project(QStringLiteral("launch"), 2);
    f.window.reset();
    f.window = std::make_unique<MainWindow>(
        QStringList{QStringLiteral("lumo-k5"), QStringLiteral("--export-vertical"),
                    QStringLiteral("--play-export-preview"), path},
        nullptr, &f.magic);
    f.ws().open(path);
    f.showActive();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exportSheetOf(*f.window) != nullptr; }, 30000))
        << "the sheet opened once the project was in";
    ExportSheet *sheet = exportSheetOf(*f.window);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->settings().shape, ExportSettings::Shape::vertical);
    EXPECT_EQ(sheet->settings().reframe, QPointF(0.3, 0.5));
    EXPECT_TRUE(sheet->player().isPlaying());
    sheet->reject();
}

// The same binary runs twice. Without the flag, it starts itself under the Xvfb wrapper on a 1600
// x 1000 screen with the xcb platform and a filter naming only this test. With the flag set, it
// runs the window body instead.
TEST(ExportSheetWindow, LaunchSwitchesOpenTheSheetVerticalAndPlayingUnderXvfb) {
    constexpr char childFlag[] = "LUMO_EXPORT_SHEET_WINDOW_CHILD";
    if (qEnvironmentVariableIsSet(childFlag)) {
        exportSheetLaunchInARealWindow();
        return;
    }
    QProcess child;
    // The child gets its own process group, so the kill of the negated pid on timeout reaches the
    // wrapper and everything it started.
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(LUMO_XVFB_CHILD),
                {QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=ExportSheetWindow."
                                "LaunchSwitchesOpenTheSheetVerticalAndPlayingUnderXvfb")});
    ASSERT_TRUE(child.waitForStarted(10000)) << "xvfb-child could not start";
    const bool finished = child.waitForFinished(180000);
    const QByteArray output = child.readAll();
    if (!finished)
        ::kill(-pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 alone is not enough, since a filter matching nothing also exits 0. The
    // summary must show one passed test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
