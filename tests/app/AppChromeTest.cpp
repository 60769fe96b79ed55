// The application's own chrome around the editor: the About box, the Quit key and the titles of
// the window's alerts.
#include "../ui/AlertWatch.h"

#include "app/AboutBox.h"
#include "app/AlertTitles.h"
#include "app/AppStart.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/MenuBar.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "platform/av/AvLibraryInfo.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

QString chromeScreens() {
    const QString dir = QStringLiteral(LUMO_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    return dir;
}

// A shown, active main window over a real workspace, settings in a temporary folder.
struct ChromeWindow {
    QTemporaryDir dir;
    MagicState magic;
    std::unique_ptr<ThemeStore> themes;
    std::unique_ptr<MainWindow> window;
    QPalette palette = QApplication::palette();

    ChromeWindow() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        ContentView::setSurface(false);
        themes = std::make_unique<ThemeStore>();
        AppStart::prepareWindows(*themes);
        window = std::make_unique<MainWindow>(QStringList{u"lumo-k5"_s}, nullptr, &magic);
        QTest::qWait(30);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    ~ChromeWindow() {
        window.reset();
        themes.reset();
        Theme::setCurrent(AppTheme::dark);
        QApplication::setPalette(palette);
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

} // namespace

TEST(AboutBox, LinksTheLicenceTheLibraryReports) {
    ThemeStore themes;
    themes.apply();
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(u"0.1"_s);
    AboutBox box;
    QCoreApplication::setApplicationVersion(version);
    const QLabel *shown = box.findChild<QLabel *>(u"aboutVersion"_s);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), u"Version 0.1"_s);
    const QString licence = AvLibraryInfo::licence();
    ASSERT_FALSE(licence.isEmpty());
    const QString credits = box.creditsLabel()->text();
    EXPECT_TRUE(credits.contains(u"href=\""_s + AvLibraryInfo::licenceUrl(licence) + u'"'))
        << credits.toStdString();
    EXPECT_TRUE(credits.contains(u">"_s + licence.toHtmlEscaped() + u"</a>"_s));
    EXPECT_TRUE(credits.contains(u"href=\"https://ffmpeg.org/\""_s));
    EXPECT_TRUE(box.creditsLabel()->openExternalLinks());
    EXPECT_TRUE(box.okButton()->icon().isNull()) << "the OK button carries no icon";
    EXPECT_EQ(box.okButton()->text(), u"OK"_s);

    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QImage image = box.grab().toImage();
    ASSERT_TRUE(image.save(QDir(chromeScreens()).filePath(u"about-box.png"_s)));
    // Room to read: the credits wrap over a few lines of a readable width, none cut off.
    QLabel *text = box.creditsLabel();
    const QFontMetrics metrics(text->font());
    EXPECT_GE(text->width(), 300);
    EXPECT_GE(text->height(), 3 * metrics.lineSpacing());
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_GE(box.width(), text->width() + 40);
    // The program's icon is drawn at the top: its tile is darker than the window behind it.
    const QLabel *icon = box.findChild<QLabel *>(u"aboutIcon"_s);
    ASSERT_TRUE(icon);
    ASSERT_FALSE(icon->pixmap().isNull()) << "the application icon was not found";
    const QPoint tile = icon->geometry().topLeft() + QPoint(icon->width() / 2, 12);
    EXPECT_LT(image.pixelColor(tile * image.devicePixelRatio()).lightness(),
              Theme::panel().lightness() + 40);
    EXPECT_NE(image.pixelColor(tile * image.devicePixelRatio()).rgb(), Theme::panel().rgb());
}

TEST(MainWindowKeys, CtrlQQuits) {
    ChromeWindow f;
    QAction *quit = f.window->menus().action(u"File"_s, u"Quit"_s);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut().toString(QKeySequence::NativeText), u"Ctrl+Q"_s);
    QSignalSpy spy(quit, &QAction::triggered);
    QTest::keyClick(f.window->activeContentView()->timeline(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(spy.size(), 1);
}

TEST(AlertTitles, EachMessageNamesWhatFailed) {
    const struct {
        QString message;
        const char *title;
    } rows[] = {
        {u"Couldn't save to Film.wick."_s, "Save"},
        {u"Couldn't open notes.txt."_s, "Open"},
        {u"“Trip.wick” can't be found. It may have been moved or deleted."_s, "Open"},
        {u"所选文件与上次工程不一致。恢复稿已保留。"_s, "Open"},
        {u"“Trip.wick” was changed by another program, so autosave did not overwrite it; your "
         "changes are kept in a recovery draft until you save."_s,
         "Autosave"},
        {u"“b.mov” can't be used in place of “a.mov”."_s, "Locate"},
        {u"One file couldn't be brought in."_s, "Import"},
        {u"There's no media in “Couldn't save to ”."_s, "Import"},
        {u"3 files couldn't be brought in."_s, "Import"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(AlertTitles::forMessage(r.message), QString::fromUtf8(r.title))
            << r.message.toStdString();
}

// A real save failure reaches the window's alert under its own title.
TEST(AlertTitles, SaveFailureAlertIsTitledSave) {
    ChromeWindow f;
    EditorModel *model = f.window->workspace().active();
    const QString target = f.dir.filePath(u"missing folder/Film.wick"_s);
    QString title, heading, text;
    whenAlertShown([&](QMessageBox &box) {
        title = box.windowTitle();
        heading = box.text();
        text = box.informativeText();
        box.findChild<QPushButton *>(u"alertButton0"_s)->click();
    });
    EXPECT_FALSE(model->save(target));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->importError(); }, 10000));
    EXPECT_EQ(title, u"Save"_s);
    EXPECT_EQ(heading, u"Save"_s);
    EXPECT_EQ(text, u"Couldn't save to Film.wick."_s);
}
