/*
 * Tests the settings window and its parts against a settings file made for each test. The checks
 * cover which stored tab text opens which page and how tab hover survives overlapping enter and
 * leave events. They also cover how the window follows, writes and rebuilds its page, and that
 * theme cards and general controls write only real changes. Further checks cover how the
 * speech-language menu and note follow the installed models, and the colours seen in a screenshot.
 * SetWinParts builds SetWinDefaults before any store, so every store reads the temporary settings
 * file.
 */
#include "app/settings/SettingsWindow.h"
#include "app/settings/GeneralSettingsPage.h"
#include "app/settings/SettingsPieces.h"
#include "app/settings/SettingsTabs.h"
#include "app/settings/SpeechLanguages.h"
#include "app/settings/ThemeChoice.h"
#include "app/settings/Updates.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Settings in a temporary file, the theme put back afterwards.
struct SetWinDefaults {
    // Deleted as a member, after the destructor body has pointed UserDefaults away from the file
    // inside it.
    QTemporaryDir dir;
    // Taken when the fixture is built, so the destructor can put back whatever palette the test
    // began with.
    QPalette palette = QApplication::palette();

    SetWinDefaults() {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    }
    // Resets the theme to dark and restores the palette before detaching the settings file, so a
    // test that changes the theme leaves no trace for the next one.
    ~SetWinDefaults() {
        Theme::setCurrent(AppTheme::dark);
        QApplication::setPalette(palette);
        UserDefaults::setFileForTesting(QString());
    }
};

// Members are built in declaration order and destroyed in reverse, so the settings file is in
// place before the stores exist and outlives them.
struct SetWinParts {
    SetWinDefaults defaults;
    ThemeStore themes;
    ShortcutStore shortcuts;
    Updates updates{Updates::Source{}};
};

// Screenshots go under the build folder given by LUMO_BUILD_DIR; mkpath also succeeds when the
// folder already exists.
QString setWinScreens() {
    const QString dir = QStringLiteral(LUMO_BUILD_DIR "/screens");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// Only exact lower-case keys choose a page, plus "appearance", which opens general. Unset, empty,
// other-cased or space-prefixed text all fall back to shortcuts.
TEST(SettingsTabs, StoredTextPicksThePageExactly) {
    struct Row {
        const char *stored; // null: never stored
        SettingsTab tab;
    };
    const Row rows[] = {
        {nullptr, SettingsTab::shortcuts},      {"appearance", SettingsTab::general},
        {"general", SettingsTab::general},      {"shortcuts", SettingsTab::shortcuts},
        {"magic", SettingsTab::magic},          {"updates", SettingsTab::updates},
        {"General", SettingsTab::shortcuts},    {"Magic", SettingsTab::shortcuts},
        {" updates", SettingsTab::shortcuts},   {"", SettingsTab::shortcuts},
        {"Appearance", SettingsTab::shortcuts},
    };
    SetWinDefaults defaults;
    for (const Row &r : rows) {
        // A null row removes the key, so an absent value and an empty string are each checked.
        if (r.stored)
            UserDefaults::setValue(QString::fromLatin1(SettingsTabs::defaultsKey),
                                   QString::fromUtf8(r.stored));
        else
            UserDefaults::remove(QString::fromLatin1(SettingsTabs::defaultsKey));
        // The streamed text names the failing row, with "(unset)" standing for the removed key.
        EXPECT_EQ(SettingsTabs::selected(), r.tab) << (r.stored ? r.stored : "(unset)");
    }
    // Each tab's key read back through fromStored gives the same tab.
    for (SettingsTab tab : SettingsTabs::all)
        EXPECT_EQ(SettingsTabs::fromStored(SettingsTabs::key(tab)), tab);
}

// Trace: enter general, then enter shortcuts; leaving general keeps shortcuts, leaving shortcuts
// clears it, and leaving magic with nothing hovered changes nothing.
TEST(SettingsTabs, LeavingClearsOnlyTheTabStillHovered) {
    struct Step {
        bool enter;
        SettingsTab tab;
        std::optional<SettingsTab> after;
    };
    // The second button's enter arrives before the first one's exit.
    const Step steps[] = {
        {true, SettingsTab::general, SettingsTab::general},
        {true, SettingsTab::shortcuts, SettingsTab::shortcuts},
        {false, SettingsTab::general, SettingsTab::shortcuts},
        {false, SettingsTab::shortcuts, std::nullopt},
        {false, SettingsTab::magic, std::nullopt},
    };
    SettingsTabs::TabHover hover;
    for (const Step &s : steps) {
        s.enter ? hover.enter(s.tab) : hover.leave(s.tab);
        EXPECT_EQ(hover.hovered, s.after) << SettingsTabs::key(s.tab).toStdString();
    }
    // Only the three argument pairs shown are checked: 0.10, 0.05 and 0.0.
    EXPECT_DOUBLE_EQ(SettingsTabs::fillAlpha(true, true), 0.10);
    EXPECT_DOUBLE_EQ(SettingsTabs::fillAlpha(false, true), 0.05);
    EXPECT_DOUBLE_EQ(SettingsTabs::fillAlpha(false, false), 0.0);
}

// With fresh settings the window opens on shortcuts at a fixed 600 by 640, its minimum equal to
// its maximum.
TEST(SettingsWindow, TabButtonsStoreTheirKeyAndTheWindowFollowsTheDefault) {
    SetWinParts parts;
    SettingsWindow window(parts.themes, parts.shortcuts, parts.updates);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(600, 640));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(window.selected(), SettingsTab::shortcuts);
    EXPECT_TRUE(window.tabButton(SettingsTab::shortcuts)->isSelected());

    // A click both selects the tab and stores its key under "settingsTab".
    QTest::mouseClick(window.tabButton(SettingsTab::magic), Qt::LeftButton);
    EXPECT_EQ(UserDefaults::value(QStringLiteral("settingsTab")).toString(), u"magic");
    EXPECT_EQ(window.selected(), SettingsTab::magic);

    // Choosing the chosen tab again keeps the page as it is.
    QWidget *page = window.page();
    // The page pointer staying the same shows that the page was not rebuilt.
    QTest::mouseClick(window.tabButton(SettingsTab::magic), Qt::LeftButton);
    EXPECT_EQ(window.page(), page);

    // Another part of the program picks a page while the window is open.
    UserDefaults::setValue(QStringLiteral("settingsTab"), QStringLiteral("updates"));
    // A write from outside the window switches its page and the selected button with no click.
    EXPECT_EQ(window.selected(), SettingsTab::updates);
    EXPECT_TRUE(window.tabButton(SettingsTab::updates)->isSelected());
    EXPECT_FALSE(window.tabButton(SettingsTab::magic)->isSelected());

    // A new window opens on the tab last used.
    SettingsWindow again(parts.themes, parts.shortcuts, parts.updates);
    EXPECT_EQ(again.selected(), SettingsTab::updates);

    // Hover moving from one button straight to the next keeps the newer one.
    SettingsTabButton *general = window.tabButton(SettingsTab::general);
    SettingsTabButton *shortcuts = window.tabButton(SettingsTab::shortcuts);
    // The events are sent directly, so enter, enter, leave arrive in exactly that order, as in the
    // TabHover trace.
    QEnterEvent enterGeneral(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(general, &enterGeneral);
    QEnterEvent enterShortcuts(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(shortcuts, &enterShortcuts);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(general, &leave);
    EXPECT_EQ(window.hover().hovered, SettingsTab::shortcuts);
}

// The QPointer goes null when the old page is deleted, which proves that a theme change destroys
// it; the tab stays general and the window takes the light panel colour.
TEST(SettingsWindow, ThemeChangeRebuildsThePageAndKeepsTheTab) {
    SetWinParts parts;
    UserDefaults::setValue(QStringLiteral("settingsTab"), QStringLiteral("general"));
    SettingsWindow window(parts.themes, parts.shortcuts, parts.updates);
    QPointer<QWidget> before = window.page();
    parts.themes.setTheme(AppTheme::light);
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(window.selected(), SettingsTab::general);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::panel());
    EXPECT_EQ(Theme::panel(), Theme::hex(AppThemes::palette(AppTheme::light).panel));
}

// The stored "Dark" reads as dark but stays as written, even after the page is built and shown.
TEST(SettingsTheme, ChoicesWriteOnlyRealChanges) {
    SetWinDefaults defaults;
    // A known name in the wrong case reads as unknown: dark, and nothing is written back.
    UserDefaults::setValue(QStringLiteral("appearance"), QStringLiteral("Dark"));
    ThemeStore themes;
    EXPECT_EQ(themes.theme(), AppTheme::dark);
    // The spy starts before the page exists, so any write made while building the page would show
    // in the first row.
    QSignalSpy writes(&UserDefaults::notifier(), &UserDefaults::Notifier::changed);
    GeneralSettingsPage page(themes, QString(), {QStringLiteral("en-US")});
    page.resize(600, 640);
    page.show();
    EXPECT_EQ(UserDefaults::value(QStringLiteral("appearance")).toString(), u"Dark");

    struct Row {
        AppTheme pick;
        const char *stored;
        int writes;
    };
    // Clicking the theme already in force writes nothing, even though its stored text differs; a
    // new theme writes once, and the same theme again writes zero times.
    const Row rows[] = {
        {AppTheme::dark, "Dark", 0}, // the same theme: nothing
        {AppTheme::auto_, "auto", 1},
        {AppTheme::auto_, "auto", 0},
        {AppTheme::grey, "grey", 1},
    };
    for (const Row &r : rows) {
        writes.clear();
        // The cards are indexed by the enum's integer value.
        ThemeChoice *card = page.themeChoices()[int(r.pick)];
        QTest::mouseClick(card, Qt::LeftButton);
        EXPECT_EQ(UserDefaults::value(QStringLiteral("appearance")).toString(),
                  QString::fromUtf8(r.stored));
        EXPECT_EQ(writes.size(), r.writes) << r.stored;
        // Exactly one card is selected, the one just clicked.
        for (ThemeChoice *c : page.themeChoices())
            EXPECT_EQ(c->isSelected(), c->theme() == r.pick)
                << AppThemes::title(c->theme()).toStdString();
    }
}

// There is one model folder, "en-us", and the preferred languages are de-DE, en-GB, de-AT and
// fr-FR. The note names English, and German only once although two German regions are preferred.
// en-GB goes unlisted because English has a model.
TEST(SettingsGeneral, FreshDefaultsAndEachControlWritesItsKey) {
    SetWinDefaults defaults;
    ThemeStore themes;
    QTemporaryDir models;
    QDir(models.path()).mkpath(QStringLiteral("en-us"));
    GeneralSettingsPage page(themes, models.path(),
                             {QStringLiteral("de-DE"), QStringLiteral("en-GB"),
                              QStringLiteral("de-AT"), QStringLiteral("fr-FR")});
    page.resize(600, 640);
    page.show();
    EXPECT_TRUE(page.themeChoices()[int(AppTheme::dark)]->isSelected());
    EXPECT_EQ(page.mediaChoice()->value().toString(), u"thumbnails");
    EXPECT_EQ(page.timeChoice()->value().toInt(), int(TimeStyle::timecode));
    EXPECT_TRUE(page.autosaveSwitch()->isChecked());
    EXPECT_EQ(page.autosaveRow()->detail(), u"Saved projects save themselves as you edit.");
    EXPECT_FALSE(page.fcpxmlSwitch()->isChecked());
    EXPECT_EQ(page.speechMenu()->currentText(), u"Automatic");
    EXPECT_EQ(page.speechRow()->detail(),
              u"Automatic uses your computer's language (English). German, French can't be "
              u"transcribed on this computer.");

    // The row's detail text changes with the switch, as well as the stored value.
    page.autosaveSwitch()->click();
    EXPECT_EQ(page.autosaveRow()->detail(), u"Projects change only when you save (Ctrl+S).");
    EXPECT_EQ(UserDefaults::value(QStringLiteral("autosave")), QVariant(false));
    page.fcpxmlSwitch()->click();
    EXPECT_EQ(UserDefaults::value(QStringLiteral("fcpxmlExportEnabled")), QVariant(true));
    // Clicking the centre of segment 1 picks the second choice, which is stored as "simple" and
    // also reaches the ThemeStore.
    QTest::mouseClick(page.timeChoice(), Qt::LeftButton, {},
                      page.timeChoice()->segmentRect(1).center());
    EXPECT_EQ(UserDefaults::value(QStringLiteral("timeStyle")).toString(), u"simple");
    EXPECT_EQ(themes.timeStyle(), TimeStyle::simple);
    QTest::mouseClick(page.mediaChoice(), Qt::LeftButton, {},
                      page.mediaChoice()->segmentRect(1).center());
    EXPECT_EQ(UserDefaults::value(QStringLiteral("mediaLayout")).toString(), u"list");

    // The menu: Automatic, a separator, then the languages the recogniser has.
    QComboBox *menu = page.speechMenu();
    // Three entries: Automatic, the separator, and one per model found.
    ASSERT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(2), u"English (United States)");
    QSignalSpy changed(&page, &GeneralSettingsPage::speechLanguageChanged);
    // setCurrentIndex alone does not emit activated, so the test emits it by hand to act as a
    // user's pick.
    menu->setCurrentIndex(2);
    emit menu->activated(2);
    EXPECT_EQ(UserDefaults::value(QStringLiteral("speechLanguage")).toString(), u"en-US");
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(page.speechRow()->detail().startsWith(
        u"Captions and search hear speech in this language."));
    // Activating the same choice again emits no second speechLanguageChanged.
    emit menu->activated(2); // the same choice again
    EXPECT_EQ(changed.size(), 1);
}

// An empty models folder gives no languages; an "en-us" folder gives "en-US".
TEST(SettingsGeneral, SpeechLanguagesFollowTheModelsAndNames) {
    QTemporaryDir models;
    EXPECT_TRUE(SpeechLanguages::supported(models.path()).isEmpty());
    QDir(models.path()).mkpath(QStringLiteral("en-us"));
    EXPECT_EQ(SpeechLanguages::supported(models.path()), QStringList{u"en-US"_s});

    // The sort order is fixed rather than alphabetical, with an unknown code such as zz-QQ placed
    // last.
    EXPECT_EQ(SpeechLanguages::sorted({u"fr-FR"_s, u"de-DE"_s, u"en-US"_s, u"zz-QQ"_s}),
              (QStringList{u"en-US"_s, u"fr-FR"_s, u"de-DE"_s, u"zz-QQ"_s}));
    struct Row {
        QStringList supported, preferred, names;
    };
    // In the rows, two German regions collapse to one name, a supported language is left out, and
    // codes such as "C" or "xx" yield no name.
    const Row rows[] = {
        {{}, {u"de-DE"_s, u"de-CH"_s, u"fr"_s}, {u"German"_s, u"French"_s}},
        {{u"en-US"_s}, {u"en-GB"_s, u"en-US"_s}, {}},
        {{u"en-US"_s}, {u"C"_s, u"xx"_s, u"it-IT"_s}, {u"Italian"_s}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SpeechLanguages::unavailable(r.supported, r.preferred), r.names)
            << r.preferred.join(u',').toStdString();
    // With no languages and the C locale, the note falls back to "your computer's".
    EXPECT_EQ(SpeechLanguages::detail({}, {}, QLocale::c()),
              u"Automatic uses your computer's language (your computer's).");
}

// "appearance" opens the general page, and the screenshot is kept in the screens folder.
TEST(SettingsWindow, GeneralPagePicture) {
    SetWinParts parts;
    UserDefaults::setValue(QStringLiteral("settingsTab"), QStringLiteral("appearance"));
    SettingsWindow window(parts.themes, parts.shortcuts, parts.updates);
    window.setSpeechSources(QStringLiteral("/usr/share/pocketsphinx/model"),
                            {QStringLiteral("en-US"), QStringLiteral("de-DE")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *page = qobject_cast<GeneralSettingsPage *>(window.page());
    ASSERT_NE(page, nullptr);
    const QImage shot = window.grab().toImage();
    ASSERT_TRUE(shot.save(setWinScreens() + QStringLiteral("/settings-general.png")));
    // The window's background is the panel colour; the selected card's ring is the accent.
    EXPECT_EQ(shot.pixelColor(3, shot.height() - 3).rgb(), Theme::panel().rgb());
    ThemeChoice *dark = page->themeChoices()[int(AppTheme::dark)];
    // The point is the card's horizontal middle one pixel below its top, in window coordinates,
    // scaled by devicePixelRatio because the grabbed image is in device pixels.
    const QPoint ring = dark->mapTo(&window, QPoint(dark->width() / 2, 1));
    const QColor seen = shot.pixelColor(ring * shot.devicePixelRatio());
    // A summed channel difference under 60 allows for antialiasing blending the ring with its
    // surroundings.
    EXPECT_LT(std::abs(seen.red() - Theme::accent().red()) +
                  std::abs(seen.green() - Theme::accent().green()) +
                  std::abs(seen.blue() - Theme::accent().blue()),
              60);
}
