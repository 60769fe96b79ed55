// The application's own chrome around the editor: the About box, the Quit key and the titles of
// the window's alerts.
#include "../ui/AlertWatch.h"

#include "app/AboutBox.h"
#include "app/AppStart.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "app/MenuBar.h"
#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/MagicState.h"
#include "editor/inspector/ColorEdits.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "platform/av/AvLibraryInfo.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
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

// Makes the screenshot folder under the build tree, with any missing parents, and returns it.
// mkpath also succeeds when the folder is already there, so the saves below can count on it
// existing.
QString chromeScreens() {
    const QString dir = QStringLiteral(LUMO_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    return dir;
}

// A shown, active main window over a real workspace, settings in a temporary folder.
struct ChromeWindow {
    // Declared first, so it is destroyed last and the temporary folder outlives every other
    // member.
    QTemporaryDir dir;
    // The window keeps a pointer to this member. Declared before the window, it is destroyed after
    // it.
    MagicState magic;
    std::unique_ptr<ThemeStore> themes;
    std::unique_ptr<MainWindow> window;
    // Captured before ThemeStore and prepareWindows run, so the destructor can put back the
    // palette the application had before this fixture.
    QPalette palette = QApplication::palette();

    // The settings file and app root are redirected before the theme store and window are built,
    // so both read and write only inside the temporary folder. setSurface(false) is set before the
    // window exists so its content view starts from it.
    ChromeWindow() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        ContentView::setSurface(false);
        themes = std::make_unique<ThemeStore>();
        AppStart::prepareWindows(*themes);
        window = std::make_unique<MainWindow>(QStringList{u"lumo-k5"_s}, nullptr, &magic);
        // Lets events queued while the window was built run before it is shown.
        QTest::qWait(30);
        window->show();
        window->activateWindow();
        // A window that never becomes active is recorded as a failure, but construction still
        // finishes.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The window and themes go first, while the test settings file and root are still in force.
    // The dark theme, the saved palette and the default paths are then restored so the next test
    // starts from them.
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

// The version is set to 0.1 only while the box is built and restored at once, so the label must
// have read it at construction. The credits must link to the URL the library reports for its own
// licence and show the HTML-escaped licence name as the link text.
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

    // The box is shown and grabbed so real sizes and pixels can be checked. The image is also
    // saved for people to look at.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QImage image = box.grab().toImage();
    ASSERT_TRUE(image.save(QDir(chromeScreens()).filePath(u"about-box.png"_s)));
    // Room to read: the credits wrap over a few lines of a readable width, none cut off.
    QLabel *text = box.creditsLabel();
    // The credits label must be at least 300 px wide and at least three lines tall. It must be no
    // shorter than heightForWidth needs at its width, so no line is clipped. The box keeps at
    // least 40 px beside it.
    const QFontMetrics metrics(text->font());
    EXPECT_GE(text->width(), 300);
    EXPECT_GE(text->height(), 3 * metrics.lineSpacing());
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    EXPECT_GE(box.width(), text->width() + 40);
    // The program's icon is drawn at the top: its tile is darker than the window behind it.
    const QLabel *icon = box.findChild<QLabel *>(u"aboutIcon"_s);
    ASSERT_TRUE(icon);
    ASSERT_FALSE(icon->pixmap().isNull()) << "the application icon was not found";
    // The sample point is 12 px below the icon's top, at its horizontal centre. It is scaled by
    // the image's device pixel ratio because the grab is in device pixels: at ratio 2, (48, 12)
    // becomes (96, 24). It must not be far lighter than the panel and must differ from it, so
    // something was drawn there.
    const QPoint tile = icon->geometry().topLeft() + QPoint(icon->width() / 2, 12);
    EXPECT_LT(image.pixelColor(tile * image.devicePixelRatio()).lightness(),
              Theme::panel().lightness() + 40);
    EXPECT_NE(image.pixelColor(tile * image.devicePixelRatio()).rgb(), Theme::panel().rgb());
}

// The shortcut must read Ctrl+Q in native text. The key is sent to the timeline, an editor widget,
// and the spy checks the action triggers exactly once; the test does not check that the
// application quits.
TEST(MainWindowKeys, CtrlQQuits) {
    ChromeWindow f;
    QAction *quit = f.window->menus().action(u"File"_s, u"Quit"_s);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut().toString(QKeySequence::NativeText), u"Ctrl+Q"_s);
    QSignalSpy spy(quit, &QAction::triggered);
    QTest::keyClick(f.window->activeContentView()->timeline(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(spy.size(), 1);
}

// Each failure reaches the window's alert under the title its own part names, with why it
// failed under its sentence when that is known; no title is guessed from the text (a refused
// look was once called an import).
TEST(WindowAlerts, EachFailureIsTitledByThePartThatFailed) {
    // A project with one solid clip on the first video track replaces the model's project. Its
    // clip id is kept for the look row. A .cube file holding plain text is written as input that
    // cannot be read as a table.
    ChromeWindow f;
    EditorModel *model = f.window->workspace().active();
    Project project;
    project.clips.append(Clip(project.videoTracks[0].id, ClipKind::solid, 0, 2));
    const QUuid clip = project.clips[0].id;
    model->commitEdit([&](Project &p) { p = project; });
    QFile notALut(f.dir.filePath(u"grade.cube"_s));
    ASSERT_TRUE(notALut.open(QIODevice::WriteOnly));
    notALut.write("not a table\n");
    notALut.close();

    // Each row pairs a failing action with the window title, which must also be the alert's
    // heading, and the informative text expected for it. name labels any failure.
    struct Row {
        const char *name;
        std::function<void()> fail;
        QString title, informative;
    };
    const Row rows[] = {
        {"save into a folder that is not there",
         [&] { EXPECT_FALSE(model->save(f.dir.filePath(u"missing folder/Film.wick"_s))); },
         u"Save"_s, u"Couldn't save to Film.wick.\nThe folder doesn't exist."_s},
        {"open a document that is gone",
         [&] { f.window->workspace().open(f.dir.filePath(u"Gone.wick"_s)); }, u"Open"_s,
         u"“Gone.wick” can't be found. It may have been moved or deleted."_s},
        {"a look that is no table",
         [&] { ColorEdits::loadCube(*model, IDSet{clip}, notALut.fileName(), {}); }, u"Look"_s,
         u"“grade.cube” isn't a 3D .cube LUT this app can read."_s},
    };
    // The alert handler is installed before each failing action. It records what the box shows,
    // then clicks its first button so the loop can move on.
    for (const Row &r : rows) {
        QString title, heading, text;
        bool shown = false;
        whenAlertShown([&](QMessageBox &box) {
            shown = true;
            title = box.windowTitle();
            heading = box.text();
            text = box.informativeText();
            box.findChild<QPushButton *>(u"alertButton0"_s)->click();
        });
        r.fail();
        // The wait ends only when the alert was seen and the model reports no import error, or
        // after 10 s.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown && !model->importError(); }, 10000))
            << r.name;
        EXPECT_EQ(title, r.title) << r.name;
        EXPECT_EQ(heading, r.title) << r.name;
        EXPECT_EQ(text, r.informative) << r.name;
    }
}

// Why a write failed, from the system's reason, as the alert says it.
TEST(WindowAlerts, WriteFailuresSayWhy) {
    // Each system error maps to the sentence the alert shows. Several errors share a sentence,
    // such as ENOSPC and EDQUOT. EIO is checked for its own text, and 0 must give an empty string.
    const struct {
        int error;
        const char *sentence;
    } rows[] = {
        {ENOSPC, "The disk is full."},         {EDQUOT, "The disk is full."},
        {EROFS, "The folder is read-only."},   {EACCES, "The folder is read-only."},
        {ENOENT, "The folder doesn't exist."}, {ENOTDIR, "The folder doesn't exist."},
        {EIO, "Input/output error."},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ErrorReport::writeFailure(r.error), QString::fromUtf8(r.sentence)) << r.error;
    EXPECT_EQ(ErrorReport::writeFailure(0), QString());
}
