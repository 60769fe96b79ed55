// The settings panes while they are open: each control follows its stored value when another
// part of the program changes it (the library's menu, a tool), and a new speech language has
// what was transcribed heard again.
#include "../ui/AlertWatch.h"
#include "WindowFixture.h"

#include "app/settings/GeneralSettingsPage.h"
#include "app/settings/SettingsPieces.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/ShortcutSettingsPage.h"
#include "app/settings/Updates.h"
#include "media/Transcripts.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/library/LibraryView.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// How light the selected segment's fill is, against the other one (the fill is ink at 0.16
// over the capsule's 0.06).
int segmentShade(const QImage &shot, SegmentedChoice *choice, QWidget *window, int index) {
    // segmentRect is in the control's own coordinates. The sample point sits 3 px in from the
    // segment's left edge at half height, so it reads the fill near the edge rather than the
    // segment's middle.
    const QRect box = choice->segmentRect(index);
    // The point is mapped into window coordinates because the shot is a grab of the whole settings
    // window, not of the control.
    const QPoint at = choice->mapTo(window, QPoint(box.left() + 3, box.center().y()));
    // The grab is in device pixels, so the logical point is scaled by the image's ratio; on a 2x
    // screen, (40, 10) reads pixel (80, 20). qGray reduces the colour to one 0–255 level so two
    // segments compare as numbers.
    return qGray(shot.pixelColor(at * shot.devicePixelRatio()).rgb());
}

// Picks `title` in the next pop-up menu, from inside its exec().
void pickInNextMenu(const QString &title, bool &picked) {
    // The check is set up before the menu opens. It returns true as soon as any pop-up menu is
    // found, whether or not the title matched, so the polling stops either way.
    lookUntil(10, 500, [title, &picked] {
        // activePopupWidget is null until the menu is open; returning false keeps the polling
        // going.
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *action : menu->actions())
                if (action->text() == title) {
                    // Making the item active and pressing Return triggers it through the menu's
                    // own key handling, as a user would, which also closes the menu and ends
                    // exec().
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    // picked stays false when no item has the title, so the caller can tell a
                    // wrong title from a missing menu.
                    picked = true;
                    return true;
                }
            // A menu without the title is closed so its exec() returns and the test cannot hang
            // waiting on it.
            menu->close();
            return true;
        }
        return false;
    });
}

} // namespace

// Opens settings on the General tab, then changes each stored value from outside the pane: through
// the library's context menu, through UserDefaults directly, and through the theme store. Each
// control must follow without the pane being reopened.
TEST(SettingsFollow, GeneralPaneFollowsTheLibraryMenuWhileOpen) {
    WindowFixture f;
    f.showActive();
    ShortcutStore shortcuts;
    Updates updates{Updates::Source{}};
    // settingsTab is set before the window is built so that page() is the General page.
    UserDefaults::setValue(u"settingsTab"_s, u"general"_s);
    SettingsWindow settings(*f.themes, shortcuts, updates);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    auto *page = qobject_cast<GeneralSettingsPage *>(settings.page());
    ASSERT_TRUE(page);
    // thumbnails is what the choice shows when no mediaLayout is stored; the key's removal at the
    // end relies on the same default.
    EXPECT_EQ(page->mediaChoice()->value().toString(), u"thumbnails");

    // The library's own menu: View as ▸ List.
    auto *library = f.window->findChild<LibraryView *>();
    ASSERT_TRUE(library);
    // The menu picker is set up before the event is sent, since sendEvent does not return until
    // the menu's exec() has ended.
    bool picked = false;
    pickInNextMenu(u"List"_s, picked);
    const QPoint inside(library->width() / 2, library->height() - 20);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, inside, library->mapToGlobal(inside));
    QApplication::sendEvent(library, &menuEvent);
    ASSERT_TRUE(picked);
    // The menu writes the stored key, and the next check reads the pane with no wait in between,
    // so the pane must update as the key changes.
    EXPECT_EQ(UserDefaults::value(u"mediaLayout"_s).toString(), u"list");
    EXPECT_EQ(page->mediaChoice()->value().toString(), u"list") << "the pane follows";

    // As drawn: the List segment is the filled one now.
    QTest::qWait(20);
    const QImage shot = settings.grab().toImage();
    shot.save(QStringLiteral(LUMO_BUILD_DIR "/screens/settings-general-follows-list.png"));
    // Segment 1 must read at least 5 grey levels lighter than segment 0. For example, 130 against
    // 120 passes, while 124 against 120 fails.
    EXPECT_GT(segmentShade(shot, page->mediaChoice(), &settings, 1),
              segmentShade(shot, page->mediaChoice(), &settings, 0) + 4);

    // Every other control of the page follows its key the same way.
    UserDefaults::setValue(u"autosave"_s, false);
    EXPECT_FALSE(page->autosaveSwitch()->isChecked());
    // The row's detail text changes with the switch, not only its checked state.
    EXPECT_EQ(page->autosaveRow()->detail(), u"Projects change only when you save (Ctrl+S).");
    UserDefaults::setValue(u"fcpxmlExportEnabled"_s, true);
    EXPECT_TRUE(page->fcpxmlSwitch()->isChecked());
    UserDefaults::setValue(u"speechLanguage"_s, u"en-US"_s);
    EXPECT_EQ(page->speechMenu()->currentData().toString(), u"en-US");
    EXPECT_TRUE(page->speechRow()->detail().startsWith(u"Captions and search hear speech"));
    // The time style is changed through the theme store rather than UserDefaults, and the time
    // choice still follows it.
    f.themes->setTimeStyle(TimeStyle::simple);
    EXPECT_EQ(page->timeChoice()->value().toInt(), int(TimeStyle::simple));
    // Removing the key, rather than writing a value, must bring the choice back to its default.
    UserDefaults::remove(u"mediaLayout"_s);
    EXPECT_EQ(page->mediaChoice()->value().toString(), u"thumbnails");
}

// The skim choice follows playFromSkimmer both when the key is set and when it is removed; with no
// stored value it shows true.
TEST(SettingsFollow, ShortcutsPaneFollowsTheSkimPlaySetting) {
    WindowFixture f;
    ShortcutStore shortcuts;
    ShortcutSettingsPage page(shortcuts);
    page.resize(600, 640);
    page.show();
    ASSERT_TRUE(page.skimChoice());
    EXPECT_EQ(page.skimChoice()->value(), QVariant(true));
    UserDefaults::setValue(u"playFromSkimmer"_s, false);
    EXPECT_EQ(page.skimChoice()->value(), QVariant(false));
    UserDefaults::remove(u"playFromSkimmer"_s);
    EXPECT_EQ(page.skimChoice()->value(), QVariant(true));
}

// Picking a speech language in the open pane must hear an already transcribed file again, once and
// with the new locale. Merely showing the page must not start a run.
TEST(SettingsSpeech, ANewLanguageHearsTheTranscribedMediaAgain) {
    WindowFixture f;
    // heard is shared between the engine's hear callback and the test's checks, so both sides take
    // this lock.
    QMutex lock;
    QStringList heard; // the locale of each run
    Transcripts::Engine engine;
    // The fake engine is always available, accepts any chosen locale unchanged and lists only
    // en-US. Its hear returns a one-word transcript tagged with the locale it was asked for, so
    // each run is counted without real recognition.
    engine.available = [] { return true; };
    engine.supportedLocale = [](const QString &chosen) { return std::optional<QString>(chosen); };
    engine.supportedLanguages = [] { return QStringList{u"en-US"_s}; };
    engine.hear = [&](const QString &, const QString &locale, const ReadCancelPtr &) {
        {
            QMutexLocker guard(&lock);
            heard.append(locale);
        }
        Transcripts::Heard h;
        h.kind = Transcripts::Heard::Kind::heard;
        h.transcript = Transcript({{0.5, 0.9, u"hello"_s}}, locale);
        return h;
    };
    Transcripts store(engine);
    // runs() returns a copy taken under the lock, so each qWaitFor check compares a stable list.
    const auto runs = [&] {
        QMutexLocker guard(&lock);
        return heard;
    };
    const QUrl file = QUrl::fromLocalFile(f.project(u"speech"_s));
    // The first request must hear the file exactly once before the settings window opens.
    store.request(file);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store.state(file) == Transcripts::State::ready; }, 20000));
    ASSERT_EQ(runs().size(), 1);

    // setSpeechSources gets a folder holding an en-us subfolder and the list {en-US}; the menu
    // then offers en-US one step past Automatic.
    QTemporaryDir models;
    QDir(models.path()).mkpath(u"en-us"_s);
    ShortcutStore shortcuts;
    Updates updates{Updates::Source{}};
    UserDefaults::setValue(u"settingsTab"_s, u"general"_s);
    SettingsWindow settings(*f.themes, shortcuts, updates);
    settings.setTranscripts(&store);
    settings.setSpeechSources(models.path(), {u"en-US"_s});
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    auto *page = qobject_cast<GeneralSettingsPage *>(settings.page());
    ASSERT_TRUE(page);
    // The 50 ms wait lets any work queued by showing the page run before the runs are counted.
    QTest::qWait(50);
    EXPECT_EQ(runs().size(), 1) << "showing the row hears nothing again";

    // The menu by its keys: Automatic, then English (United States) past the separator.
    QComboBox *menu = page->speechMenu();
    // With focus on the combo, one Key_Down moves past Automatic and over the separator to en-US.
    menu->setFocus();
    QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_EQ(menu->currentData().toString(), u"en-US");
    // Choosing the item writes speechLanguage straight away.
    EXPECT_EQ(UserDefaults::value(u"speechLanguage"_s).toString(), u"en-US");
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs().size() == 2; }, 20000))
        << "the file is heard again";
    EXPECT_EQ(runs().last(), u"en-US");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return store.state(file) == Transcripts::State::ready; }, 20000));
    QTest::qWait(50);
    // After another 50 ms the count is still 2, so the language change caused exactly one more
    // run.
    EXPECT_EQ(runs().size(), 2) << "once";
    // Any queued run is cancelled before lock and heard, which hear captures by reference, go out
    // of scope.
    store.cancelRunning();
}
