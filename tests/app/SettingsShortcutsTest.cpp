/*
 * Tests the Shortcuts settings page and the store behind it. It covers searching actions by name
 * or key text, recording a new key with Escape, repeat clicks and a conflict, a row's context
 * menu, and how Ctrl+, and the Edit menu open the Settings window on the stored tab. Tests that
 * build their own ShortcutStore first point UserDefaults at a file in a temporary folder through
 * SetKeysDefaults, so changes go away with the test. The recording state lives in the store, so
 * the page, its recorder and the main window's key handling all see the same recording().
 */
#include "WindowFixture.h"

#include "app/MenuBar.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/ShortcutSearch.h"
#include "app/settings/ShortcutSettingsPage.h"
#include "app/settings/Updates.h"
#include "editor/Workspace.h"
#include "platform/UserDefaults.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/ShortcutRecorder.h"
#include "ui/kit/ShortcutStore.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Redirects UserDefaults to settings.json in a fresh temporary folder for the object's lifetime.
// The destructor passes an empty path to undo the redirection; dir is destroyed only after the
// destructor body, so the folder still exists while the redirection is undone.
struct SetKeysDefaults {
    QTemporaryDir dir;
    SetKeysDefaults() {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    }
    ~SetKeysDefaults() { UserDefaults::setFileForTesting(QString()); }
};

// Keeps only each section's group, in order, so a search result can be compared with a plain list
// of expected groups.
QList<ShortcutGroup> setKeysGroups(const QList<ShortcutSearch::Section> &sections) {
    QList<ShortcutGroup> groups;
    for (const auto &s : sections)
        groups.append(s.group);
    return groups;
}

} // namespace

// Each row gives a search text, the groups that must come back and their order, whether Play/Pause
// is among the actions, and whether the skim row shows.
TEST(SettingsShortcuts, SearchTable) {
    SetKeysDefaults defaults;
    ShortcutStore store;
    const QList<ShortcutGroup> everything(ShortcutActions::groups.begin(),
                                          ShortcutActions::groups.end());
    struct Row {
        const char *search;
        QList<ShortcutGroup> groups;
        bool playPauseListed;
        bool skimRow;
    };
    // Empty or whitespace-only text lists every group. Text is trimmed and matched without regard
    // to case ("PLAY / pause", "  Ctrl+K "). "sk" finds the skim row but not Play/Pause. A key
    // text such as "ctrl+shift+d" finds only the clip group, and "zzzz" gives no sections at all.
    const Row rows[] = {
        {"", everything, true, true},
        {" \t ", everything, true, true},
        {"sk", {ShortcutGroup::playback, ShortcutGroup::view}, false, true}, // Skimming
        {"spacebar", {ShortcutGroup::playback}, false, true},
        {"play", {ShortcutGroup::playback, ShortcutGroup::clip}, true, true},
        {"PLAY / pause", {ShortcutGroup::playback}, true, true},
        {"ctrl+shift+d", {ShortcutGroup::clip}, false, false},
        {"  Ctrl+K ", {ShortcutGroup::clip}, false, false},
        {"zzzz", {}, false, false},
    };
    for (const Row &r : rows) {
        // Each row builds its sections afresh from the same unchanged store, so the search text is
        // the only input that varies.
        const auto sections = ShortcutSearch::sections(QString::fromUtf8(r.search), store);
        EXPECT_EQ(setKeysGroups(sections), r.groups) << r.search;
        bool listed = false;
        bool skim = false;
        // A search counts as listing Play/Pause, or the skim row, if any one of its sections holds
        // it.
        for (const auto &s : sections) {
            listed |= s.actions.contains(ShortcutAction::playPause);
            skim |= s.skimRow;
        }
        EXPECT_EQ(listed, r.playPauseListed) << r.search;
        EXPECT_EQ(skim, r.skimRow) << r.search;
    }
    // Every action shows once with an empty search.
    qsizetype count = 0;
    // With an empty search the actions summed over all sections must equal ShortcutActions::count,
    // so no action is dropped or shown in two groups.
    for (const auto &s : ShortcutSearch::sections({}, store))
        count += s.actions.size();
    EXPECT_EQ(count, ShortcutActions::count);
}

// Without a search, Play/Pause is row 0 and the skim row is row 1 of the playback box. With "sk",
// Play/Pause hides but its section stays, and the skim row becomes the box's last row while the
// file section hides.
TEST(SettingsShortcuts, SkimRowFollowsPlayOrEndsTheBox) {
    SetKeysDefaults defaults;
    ShortcutStore store;
    ShortcutSettingsPage page(store);
    EXPECT_EQ(page.playbackBoxRows().at(1), page.skimRow());
    EXPECT_EQ(page.playbackBoxRows().at(0), page.row(ShortcutAction::playPause));
    // keyClicks types one character at a time, filtering on each change as a user would; the later
    // setText replaces the whole text in one step.
    QTest::keyClicks(page.searchField(), QStringLiteral("sk"));
    EXPECT_TRUE(page.row(ShortcutAction::playPause)->isHidden());
    EXPECT_FALSE(page.section(ShortcutGroup::playback)->isHidden());
    EXPECT_EQ(page.playbackBoxRows().last(), page.skimRow());
    EXPECT_TRUE(page.section(ShortcutGroup::file)->isHidden());
    page.searchField()->setText(QStringLiteral("zzzz"));
    // An unmatched search hides every section itself, not only the rows inside it.
    for (ShortcutGroup group : ShortcutActions::groups)
        EXPECT_TRUE(page.section(group)->isHidden());
}

TEST(SettingsShortcuts, RecordingByKeysWithEscapeAndAConflict) {
    SetKeysDefaults defaults;
    ShortcutStore store;
    ShortcutSettingsPage page(store);
    page.resize(600, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Restore is off while no shortcut differs from its default.
    EXPECT_FALSE(page.restoreButton()->isEnabled());
    // The kit's capsule button, not a platform push button.
    EXPECT_TRUE(qobject_cast<PillButton *>(page.restoreButton()));
    // No QPushButton exists anywhere on the page.
    EXPECT_TRUE(page.findChildren<QPushButton *>().isEmpty());
    EXPECT_EQ(page.footerText()->text(), u"Click a shortcut to change it. Right-click for more.");

    // Escape ends the recording and changes nothing.
    QTest::mouseClick(page.row(ShortcutAction::split), Qt::LeftButton);
    EXPECT_EQ(store.recording(), ShortcutAction::split);
    EXPECT_EQ(page.footerText()->text(), u"Press the new shortcut, or Esc to cancel.");
    // The key is sent to the search field, so the recorder has to catch it before the field does.
    // Escape ends the recording, and changed() stays empty.
    QTest::keyClick(page.searchField(), Qt::Key_Escape);
    EXPECT_FALSE(store.recording().has_value());
    EXPECT_TRUE(store.changed().isEmpty());

    // A click on the row being recorded cancels it.
    QTest::mouseClick(page.row(ShortcutAction::split), Qt::LeftButton);
    // A second click on the row that is recording ends the recording instead of starting it over.
    QTest::mouseClick(page.row(ShortcutAction::split), Qt::LeftButton);
    EXPECT_FALSE(store.recording().has_value());

    // Taking Duplicate's Ctrl+Shift+D.
    QTest::mouseClick(page.row(ShortcutAction::split), Qt::LeftButton);
    // Ctrl+Shift+D is Duplicate's default. Giving it to Split takes it from Duplicate, leaving
    // Duplicate with no keys, and the footer names the action that lost it.
    QTest::keyClick(page.searchField(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(store.recording().has_value());
    ASSERT_EQ(store.combos(ShortcutAction::split).size(), 1);
    EXPECT_EQ(store.combos(ShortcutAction::split).first().display(), u"Ctrl+Shift+D");
    EXPECT_TRUE(store.combos(ShortcutAction::duplicate).isEmpty());
    EXPECT_EQ(page.footerText()->text(),
              u"Ctrl+Shift+D was Duplicate's shortcut, so Duplicate no longer has it.");
    // The field is still empty, so the key press was used by the recorder and never typed into the
    // text.
    EXPECT_TRUE(page.searchField()->text().isEmpty()); // the key reached no field
    EXPECT_TRUE(page.restoreButton()->isEnabled());

    // The context menu of the row that lost it.
    std::unique_ptr<QMenu> menu(page.row(ShortcutAction::duplicate)->makeMenu(nullptr));
    const QList<QAction *> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), u"Change Shortcut");
    // The middle item, removing the shortcut, is disabled because Duplicate has no key left.
    EXPECT_FALSE(items[1]->isEnabled()); // nothing to remove
    EXPECT_EQ(items[2]->text(), u"Restore Default (Ctrl+Shift+D)");
    EXPECT_TRUE(items[2]->isEnabled());
    // Restore Default gives Duplicate Ctrl+Shift+D back, so it no longer counts as changed.
    items[2]->trigger();
    EXPECT_FALSE(store.isChanged(ShortcutAction::duplicate));

    // Recording on Loop and then pressing the page's Restore button both ends the recording and
    // undoes Split's change, leaving changed() empty.
    QTest::mouseClick(page.row(ShortcutAction::loop), Qt::LeftButton);
    page.restoreButton()->click();
    EXPECT_FALSE(store.recording().has_value());
    EXPECT_TRUE(store.changed().isEmpty());

    // Leaving the page ends a recording.
    QTest::mouseClick(page.row(ShortcutAction::loop), Qt::LeftButton);
    // Hiding the page is enough to end a recording.
    page.hide();
    EXPECT_FALSE(store.recording().has_value());
}

// While the recorder waits, Ctrl+N sent to the main window is recorded for Loop instead of opening
// a tab. After the page is gone and the store is reset, the same key opens a tab again.
TEST(SettingsShortcuts, CtrlNDoesNotFireWhileRecording) {
    WindowFixture fx;
    fx.showActive();
    const int tabs = fx.ws().count();
    // The shared store is the one the main window's keys follow. It is reset first so changes left
    // by earlier tests cannot alter what Ctrl+N does.
    ShortcutStore &store = ShortcutStore::shared();
    store.resetAll();
    {
        // The page lives in its own scope, so it is destroyed before the store is reset and Ctrl+N
        // is pressed a second time.
        ShortcutSettingsPage page(store);
        // recorder().start begins recording directly, with no click on a row.
        page.recorder().start(ShortcutAction::loop);
        QTest::keyClick(fx.window.get(), Qt::Key_N, Qt::ControlModifier);
        // The 20 ms wait gives any tab-opening work a turn before the tabs are counted.
        QTest::qWait(20);
        EXPECT_EQ(fx.ws().count(), tabs);
        EXPECT_FALSE(store.recording().has_value());
        ASSERT_EQ(store.combos(ShortcutAction::loop).size(), 1);
        EXPECT_EQ(store.combos(ShortcutAction::loop).first().display(), u"Ctrl+N");
        // New keeps its second key.
        EXPECT_EQ(store.combos(ShortcutAction::new_).size(), 1);
    }
    store.resetAll();
    // Not recording: Ctrl+N opens a tab again.
    QTest::keyClick(fx.window.get(), Qt::Key_N, Qt::ControlModifier);
    // qWaitFor allows up to 10 s because the new tab may appear only on a later turn of the event
    // loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fx.ws().count() == tabs + 1; }, 10000));
}

// Opens the window on the Shortcuts tab, with "go to" typed and Go to End recording, and saves a
// grab of it as a PNG.
TEST(SettingsShortcuts, PictureWithASearchAndARecording) {
    SetKeysDefaults defaults;
    UserDefaults::setValue(QStringLiteral("settingsTab"), QStringLiteral("shortcuts"));
    ThemeStore themes;
    ShortcutStore store;
    Updates updates{Updates::Source{}};
    SettingsWindow window(themes, store, updates);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *page = qobject_cast<ShortcutSettingsPage *>(window.page());
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(page->searchField(), QStringLiteral("go to"));
    QTest::mouseClick(page->row(ShortcutAction::goToEnd), Qt::LeftButton);
    EXPECT_EQ(store.recording(), ShortcutAction::goToEnd);
    // The rows the search shows are laid out on the next turn of the loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage shot = window.grab().toImage();
    QDir().mkpath(QStringLiteral(LUMO_BUILD_DIR "/screens"));
    // The screens folder is made first, so a failed save means the image itself could not be
    // written.
    ASSERT_TRUE(shot.save(QStringLiteral(LUMO_BUILD_DIR "/screens/settings-shortcuts.png")));
    // The recording is stopped so the store is not left recording while the window and page are
    // destroyed.
    page->recorder().stop();
}

// Ctrl+, on the main window opens the shared settings window on whatever tab settingsTab names.
// After the key is switched to general, the Edit menu's showSettings item does the same.
TEST(SettingsShortcuts, CtrlCommaAndTheMenuItemOpenTheLastTab) {
    WindowFixture fx;
    fx.showActive();
    UserDefaults::setValue(QStringLiteral("settingsTab"), QStringLiteral("updates"));
    QTest::keyClick(fx.window.get(), Qt::Key_Comma, Qt::ControlModifier);
    SettingsWindow *settings = &SettingsWindow::shared();
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->selected(), SettingsTab::updates);
    // Hidden, not deleted, so the menu item below reuses the same shared instance.
    settings->hide();

    UserDefaults::setValue(QStringLiteral("settingsTab"), QStringLiteral("general"));
    QAction *item = fx.window->menus()
                        .menu(QStringLiteral("Edit"))
                        ->findChild<QAction *>(QStringLiteral("showSettings"));
    ASSERT_NE(item, nullptr);
    // The label ends in a single ellipsis character, not three dots.
    EXPECT_EQ(item->text(), u"Settings…");
    item->trigger();
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->selected(), SettingsTab::general);
    delete settings;
}
