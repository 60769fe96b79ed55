/*
 * Tests the update side of Settings: the version and last-check texts, when Updates starts an
 * updater, how UpdateDriver splits updater steps between its own alerts and a standard driver,
 * release-note lines, and the Updates page and found alert as drawn. SetUpdRig builds an
 * UpdateDriver whose alert function records each SharedAlert and answers with a preset button
 * index and checkbox state. Its standard driver, SetUpdStandard, logs a number for each step that
 * reaches it. The driver shows its alerts only after the updater's call returns, so tests run the
 * event loop before reading rig.alerts. SetUpdDefaults gives each test its own UserDefaults file.
 */
#include "../ui/AlertWatch.h"

#include "app/settings/SettingsWindow.h"
#include "app/settings/UpdateDriver.h"
#include "app/settings/UpdateSettingsPage.h"
#include "app/settings/Updates.h"
#include "platform/UserDefaults.h"
#include "platform/update/Updater.h"
#include "ui/kit/SharedAlert.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/ThemeStore.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Redirects UserDefaults to a file in a fresh temporary folder for the test, and undoes the
// redirection before the folder is removed.
struct SetUpdDefaults {
    QTemporaryDir dir;
    SetUpdDefaults() {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    }
    ~SetUpdDefaults() { UserDefaults::setFileForTesting(QString()); }
};

// The standard driver's side: notes which steps reached it.
class SetUpdStandard : public UpdateUserDriver {
  public:
    // Each method appends its step number, 1 to 17 in the order the methods are declared, to a
    // list the test owns; that list must outlive this object.
    QList<int> *log;
    explicit SetUpdStandard(QList<int> *into) : log(into) {}
    // Found answers skip at once, so an update the standard driver sees goes no further.
    void showUpdateFound(const UpdateItem &, UpdateStage,
                         std::function<void(UpdateChoice)> reply) override {
        *log << 1;
        reply(UpdateChoice::skip);
    }
    // Permission is granted straight away, so a caller sees true.
    void showUpdatePermissionRequest(std::function<void(bool)> reply) override {
        *log << 2;
        reply(true);
    }
    void showUserInitiatedUpdateCheck(std::function<void()>) override { *log << 3; }
    void showUpdateReleaseNotes(const QString &) override { *log << 4; }
    void showUpdateReleaseNotesFailedToDownload(const UpdateError &) override { *log << 5; }
    void showUpdateNotFound(const UpdateError &, std::function<void()>) override { *log << 6; }
    void showUpdaterError(const UpdateError &, std::function<void()>) override { *log << 7; }
    void showDownloadInitiated(std::function<void()>) override { *log << 8; }
    void showDownloadDidReceiveExpectedContentLength(qint64) override { *log << 9; }
    void showDownloadDidReceiveData(qint64) override { *log << 10; }
    void showDownloadDidStartExtractingUpdate() override { *log << 11; }
    void showExtractionReceivedProgress(double) override { *log << 12; }
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)>) override { *log << 13; }
    void showInstallingUpdate(bool, std::function<void()>) override { *log << 14; }
    // Installed-and-relaunched acknowledges at once; the other steps that take a reply or
    // acknowledgment never call it.
    void showUpdateInstalledAndRelaunched(bool, std::function<void()> ack) override {
        *log << 15;
        ack();
    }
    void showUpdateInFocus() override { *log << 16; }
    void dismissUpdateInstallation() override { *log << 17; }
};

// One alert as the driver asked for it: its two texts, its button count, whether the suppression
// checkbox showed and whether it was ticked.
struct SetUpdShown {
    QString message, informative;
    qsizetype buttons = 0;
    bool checkbox = false;
    bool checked = false;
};

// A driver whose alerts are answered with `button` and written down instead of shown.
struct SetUpdRig {
    QList<int> standard;
    QList<SetUpdShown> alerts;
    // button is the zero-based index handed back as the user's answer. checkTheBox is written into
    // alert.suppressed before returning, as if the user had ticked the box.
    int button = 0;
    bool checkTheBox = false;
    std::unique_ptr<UpdateDriver> driver;

    // The driver gets the program name, the current version (1.3 unless given), the logging
    // standard driver and the answering alert function. The lambda captures this, so the rig must
    // stay alive while the driver can still show an alert.
    explicit SetUpdRig(const QString &version = QStringLiteral("1.3")) {
        driver = std::make_unique<UpdateDriver>(
            QStringLiteral("lumo-k5"), version, std::make_unique<SetUpdStandard>(&standard),
            [this](SharedAlert &alert) {
                // The record is taken before suppressed is written, so checked holds the box's
                // state as the driver set it, not the answer.
                SetUpdShown shown{alert.message, alert.informative, alert.buttonCount(),
                                  alert.showsSuppression, alert.suppressed};
                alerts.append(shown);
                alert.suppressed = checkTheBox;
                return button;
            });
    }
};

// A 1.4 release, build 212, with optional notes; the url and signature only need to be present.
UpdateItem setUpdItem(std::optional<QString> changes = std::nullopt) {
    UpdateItem item;
    item.version = QStringLiteral("1.4");
    item.build = QStringLiteral("212");
    item.url = QUrl(QStringLiteral("https://updates.example/1.4.tar.gz"));
    item.signature = "sig";
    item.changes = std::move(changes);
    return item;
}

} // namespace

// The version text puts the build in parentheses, uses an em dash for a missing build, and shows
// Development when the version is missing. The last check uses the locale's short date and time,
// or Never.
TEST(SettingsUpdates, InstalledVersionAndLastCheckTexts) {
    struct Row {
        std::optional<QString> version, build;
        const char *shown;
    };
    const Row rows[] = {
        {QStringLiteral("1.4"), QStringLiteral("212"), "1.4 (212)"},
        {std::nullopt, std::nullopt, "Development (—)"},
        {QStringLiteral("1.4"), std::nullopt, "1.4 (—)"},
    };
    for (const Row &r : rows) {
        Updates::Source source;
        source.version = r.version;
        source.build = r.build;
        EXPECT_EQ(Updates::installedVersionText(source), QString::fromUtf8(r.shown));
    }
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // 13:04 UTC appears as 1:04 PM, so lastCheckedText formats the QDateTime as given, with no
    // shift to local time.
    const QDateTime date(QDate(2026, 12, 15), QTime(13, 4), QTimeZone::utc());
    EXPECT_EQ(UpdateSettingsPage::lastCheckedText(date, us), u"12/15/26, 1:04 PM");
    EXPECT_EQ(UpdateSettingsPage::lastCheckedText(std::nullopt, us), u"Never");
}

// Automatic checks are stored as off before any Updates is started.
TEST(SettingsUpdates, UpdaterStartsOnlyForAnHttpsFeedWithoutDashArguments) {
    SetUpdDefaults defaults;
    UserDefaults::setValue(QString::fromLatin1(Updater::checksAutomaticallyKey), false);
    struct Row {
        const char *feed;
        QStringList arguments;
        bool started;
    };
    // Only a lower-case https feed starts the updater. Any later argument beginning with -- stops
    // it, but the first argument, the program path, is not checked. An empty feed never starts it.
    const Row rows[] = {
        {"https://updates.example/feed.json", {u"lumo-k5"_s}, true},
        {"https://updates.example/feed.json", {u"lumo-k5"_s, u"--selftest"_s}, false},
        {"https://updates.example/feed.json", {u"lumo-k5"_s, u"a.wick"_s, u"--x"_s}, false},
        {"https://updates.example/feed.json", {u"--lumo-k5"_s}, true}, // the program path
        {"http://updates.example/feed.json", {u"lumo-k5"_s}, false},
        {"HTTPS://updates.example/feed.json", {u"lumo-k5"_s}, false},
        {"", {u"lumo-k5"_s}, false},
    };
    for (const Row &r : rows) {
        // Each row needs a fresh rig, since its driver is moved into that row's Updates.
        SetUpdRig rig;
        Updates::Source source;
        source.feedUrl = QString::fromUtf8(r.feed);
        source.publicKey = "a2V5";
        source.programDir = defaults.dir.path();
        Updates updates(source, std::move(rig.driver));
        int fallbacks = 0;
        // The fallback alert counts how often checkNow had no updater to ask.
        updates.setFallbackAlert([&] { ++fallbacks; });
        updates.start(r.arguments);
        EXPECT_EQ(updates.isStarted(), r.started) << r.feed;
        EXPECT_EQ(updates.canCheck(), r.started) << r.feed;
        // A second start must leave isStarted as it was.
        updates.start(r.arguments); // a second start changes nothing
        EXPECT_EQ(updates.isStarted(), r.started);
        // For rows that did not start, checkNow goes to the fallback exactly once, and neither
        // automatic checks nor a last-check date appear.
        if (!r.started) {
            updates.checkNow();
            EXPECT_EQ(fallbacks, 1) << r.feed;
            EXPECT_FALSE(updates.checksAutomatically());
            EXPECT_FALSE(updates.lastChecked().has_value());
        }
    }
}

TEST(SettingsUpdates, DriverShowsItsFourAlertsAndPassesTheRest) {
    SetUpdDefaults defaults;
    SetUpdRig rig;
    UpdateDriver &d = *rig.driver;
    std::optional<UpdateChoice> choice;
    int acks = 0;
    // Gives queued alerts a turn, since the driver shows them after the updater's call has
    // returned.
    const auto wait = [&] {
        QTest::qWait(1);
        QCoreApplication::processEvents();
    };

    // Steps 2-17 apart from the alerts go to the standard driver in order.
    bool automatic = false;
    // Permission is passed on, and the standard driver's answer, true, comes back to this
    // callback.
    d.showUpdatePermissionRequest([&](bool on) { automatic = on; });
    d.showUserInitiatedUpdateCheck([] {});
    d.showUpdateReleaseNotes(QStringLiteral("notes"));
    d.showUpdateReleaseNotesFailedToDownload({});
    d.showDownloadInitiated([] {});
    d.showDownloadDidReceiveExpectedContentLength(10);
    d.showDownloadDidReceiveData(5);
    d.showDownloadDidStartExtractingUpdate();
    d.showExtractionReceivedProgress(0.5);
    d.showInstallingUpdate(false, [] {});
    d.showUpdateInstalledAndRelaunched(true, [&] { ++acks; });
    d.showUpdateInFocus();
    d.dismissUpdateInstallation();
    // Release notes (4) and their failed download (5) reach the standard driver no more than the
    // alert steps do.
    EXPECT_EQ(rig.standard, (QList<int>{2, 3, 8, 9, 10, 11, 12, 14, 15, 16, 17}));
    EXPECT_TRUE(automatic);
    EXPECT_EQ(acks, 1);
    EXPECT_TRUE(rig.alerts.isEmpty());

    struct Row {
        const char *name;
        std::function<void()> step;
        int button;
        SetUpdShown expected;
    };
    // Found but not downloaded has three buttons and asks to download; downloaded says ready to
    // install. Not found uses the up-to-date texts, or the error's own texts when it has them. An
    // updater error is titled Update Error!, and ready to install has two buttons.
    const Row rows[] = {
        {"found",
         [&] {
             d.showUpdateFound(setUpdItem(u"- Faster export\n\n* New titles \n•"_s),
                               UpdateStage::notDownloaded, [&](UpdateChoice c) { choice = c; });
         },
         2,
         {u"A new version of lumo-k5 is available!"_s,
          u"lumo-k5 1.4 is now available — you have 1.3. Would you like to download it now?"_s, 3,
          false, false}},
        {"downloaded",
         [&] {
             d.showUpdateFound(setUpdItem(), UpdateStage::downloaded,
                               [&](UpdateChoice c) { choice = c; });
         },
         0,
         {u"A new version of lumo-k5 is available!"_s,
          u"lumo-k5 1.4 is ready to install — you have 1.3."_s, 3, false, false}},
        {"upToDate",
         [&] { d.showUpdateNotFound({}, [&] { ++acks; }); },
         0,
         {u"You’re up to date!"_s, u"lumo-k5 1.3 is currently the newest version available."_s, 1,
          false, false}},
        {"notFoundWithSuggestion",
         [&] {
             d.showUpdateNotFound({u"Feed moved"_s, u"Try later."_s}, [&] { ++acks; });
         },
         0,
         {u"Feed moved"_s, u"Try later."_s, 1, false, false}},
        {"error",
         [&] {
             d.showUpdaterError({u"Signature mismatch."_s, {}}, [&] { ++acks; });
         },
         0,
         {u"Update Error!"_s, u"Signature mismatch."_s, 1, false, false}},
        {"ready",
         [&] { d.showReadyToInstallAndRelaunch([&](UpdateChoice c) { choice = c; }); },
         1,
         {u"Ready to Install"_s, u"A new version of lumo-k5 is ready to install."_s, 2, false,
          false}},
    };
    for (const Row &r : rows) {
        rig.alerts.clear();
        rig.standard.clear();
        rig.button = r.button;
        choice.reset();
        const int acksBefore = acks;
        // No alert may be shown during the call itself; rig.alerts stays empty until wait() runs
        // the queued work.
        r.step();
        EXPECT_TRUE(rig.alerts.isEmpty()) << r.name << ": shown inside the updater's call";
        wait();
        ASSERT_EQ(rig.alerts.size(), 1) << r.name;
        EXPECT_EQ(rig.alerts[0].message, r.expected.message) << r.name;
        EXPECT_EQ(rig.alerts[0].informative, r.expected.informative) << r.name;
        EXPECT_EQ(rig.alerts[0].buttons, r.expected.buttons) << r.name;
        // Before each of its own alerts, the driver tells the standard driver to dismiss (step 17)
        // and nothing else.
        EXPECT_EQ(rig.standard, QList<int>{17}) << r.name << ": standard told to dismiss";
        // Each row's reply or acknowledgment must already have been delivered by the time the
        // alert has been answered.
        EXPECT_EQ(choice.has_value() || acks > acksBefore, true) << r.name;
    }
    // The replies: third button of "found" skips; "downloaded" first installs; "ready" second
    // is later.
    rig.alerts.clear();
    // Indexes count from 0: in the found alert, 2 answers skip and 1 dismiss; in the ready alert,
    // 0 installs.
    rig.button = 2;
    d.showUpdateFound(setUpdItem(), UpdateStage::notDownloaded,
                      [&](UpdateChoice c) { choice = c; });
    wait();
    EXPECT_EQ(choice, UpdateChoice::skip);
    rig.button = 1;
    d.showUpdateFound(setUpdItem(), UpdateStage::notDownloaded,
                      [&](UpdateChoice c) { choice = c; });
    wait();
    EXPECT_EQ(choice, UpdateChoice::dismiss);
    rig.button = 0;
    d.showReadyToInstallAndRelaunch([&](UpdateChoice c) { choice = c; });
    wait();
    EXPECT_EQ(choice, UpdateChoice::install);

    // An information-only release is the standard driver's alone.
    rig.alerts.clear();
    rig.standard.clear();
    UpdateItem info = setUpdItem();
    // An information-only release goes straight to the standard driver, which logs 1 and replies
    // skip itself, with no dismiss step before it.
    info.informationOnly = true;
    d.showUpdateFound(info, UpdateStage::notDownloaded, [&](UpdateChoice c) { choice = c; });
    wait();
    EXPECT_TRUE(rig.alerts.isEmpty());
    EXPECT_EQ(rig.standard, QList<int>{1});
}

// With an empty current version, the texts keep an empty gap where it would go. The checkbox
// appears only once a running updater is attached, and answering with it ticked turns on automatic
// downloads.
TEST(SettingsUpdates, FoundAlertButtonsCheckboxAndMissingVersion) {
    SetUpdDefaults defaults;
    UserDefaults::setValue(QString::fromLatin1(Updater::checksAutomaticallyKey), false);
    // An empty version string leaves nothing between the words, as the two texts below show.
    SetUpdRig rig(QString{});
    UpdateDriver &d = *rig.driver;

    d.showUpdateFound(setUpdItem(), UpdateStage::notDownloaded, [](UpdateChoice) {});
    d.showUpdateNotFound({}, [] {});
    QTest::qWait(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.alerts.size(), 2);
    EXPECT_TRUE(
        rig.alerts[0].informative.startsWith(u"lumo-k5 1.4 is now available — you have . Would"_s));
    EXPECT_EQ(rig.alerts[1].informative, u"lumo-k5  is currently the newest version available."_s);
    EXPECT_FALSE(rig.alerts[0].checkbox); // no updater: no checkbox

    // With a running updater the checkbox shows; its state is stored for every button.
    Updater updater(
        {u"https://updates.example/feed.json"_s, "a2V5", "1.3", "1", defaults.dir.path(), {}}, d);
    ASSERT_TRUE(updater.start());
    // The updater is attached after construction; until then the found alert shows no checkbox.
    d.setUpdater(&updater);
    rig.alerts.clear();
    rig.button = 1; // Remind Me Later
    rig.checkTheBox = true;
    d.showUpdateFound(setUpdItem(), UpdateStage::notDownloaded, [](UpdateChoice) {});
    QTest::qWait(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.alerts.size(), 1);
    EXPECT_TRUE(rig.alerts[0].checkbox);
    // The box was unticked when shown, yet a Remind Me Later answer with it ticked still turned on
    // automatic downloads.
    EXPECT_FALSE(rig.alerts[0].checked);
    EXPECT_TRUE(updater.downloadsAutomatically());
}

// Lines split on CR LF, LINE SEPARATOR, NEL, vertical tab, form feed and a lone CR. Bullet marks
// (-, *, •) and spaces are stripped from both ends, so "  • - x-ray - " gives "x-ray" with its
// inner hyphen kept. Lines left empty are dropped, and no notes or empty notes give no lines.
TEST(SettingsUpdates, ReleaseNoteLines) {
    struct Row {
        std::optional<QString> changes;
        QStringList lines;
    };
    const Row rows[] = {
        {std::nullopt, {}},
        {u""_s, {}},
        {u"- Faster export\n\n* New titles \n•"_s, {u"Faster export"_s, u"New titles"_s}},
        {u"a\r\nb\u2028c\u0085d\vE\fF\rG"_s,
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"E"_s, u"F"_s, u"G"_s}},
        {u"  • - x-ray - \n*"_s, {u"x-ray"_s}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(UpdateAlerts::releaseNoteLines(r.changes), r.lines)
            << r.changes.value_or(u"(none)"_s).toStdString();
    // Notes with no lines give an empty text.
    EXPECT_EQ(UpdateAlerts::releaseNotesText({}), QString());
}

TEST(SettingsUpdates, PaneStatesWithAndWithoutUpdater) {
    SetUpdDefaults defaults;
    Updates::Source plain;
    // An Updates with an empty Source never has an updater. The page therefore disables the
    // checkbox and the check button, shows the note, and shows Development and Never.
    Updates none(plain);
    UpdateSettingsPage bare(none);
    EXPECT_EQ(bare.versionValue()->text(), u"Development (—)");
    EXPECT_EQ(bare.lastCheckedValue()->text(), u"Never");
    EXPECT_FALSE(bare.automaticBox()->isEnabled());
    EXPECT_FALSE(bare.checkButton()->isEnabled());
    EXPECT_FALSE(bare.noUpdaterNote()->isHidden());
    EXPECT_TRUE(bare.noUpdaterNote()->text().startsWith(u"This build doesn't check for updates."));
    // Both buttons are the kit's capsule buttons, not platform push buttons.
    EXPECT_TRUE(bare.findChildren<QPushButton *>().isEmpty());
    EXPECT_EQ(bare.findChildren<PillButton *>().size(), 2);

    UserDefaults::setValue(QString::fromLatin1(Updater::checksAutomaticallyKey), false);
    // The stored last check, in ISO form with a Z, is read back and shown in local time.
    UserDefaults::setValue(QString::fromLatin1(Updater::lastCheckKey), u"2026-12-15T13:04:00Z"_s);
    SetUpdRig rig;
    Updates::Source source;
    source.feedUrl = u"https://updates.example/feed.json"_s;
    source.publicKey = "a2V5";
    source.version = u"1.4"_s;
    source.build = u"212"_s;
    source.programDir = defaults.dir.path();
    Updates running(source, std::move(rig.driver));
    running.start({u"lumo-k5"_s});
    ASSERT_TRUE(running.isStarted());
    UpdateSettingsPage page(running);
    EXPECT_EQ(page.versionValue()->text(), u"1.4 (212)");
    EXPECT_EQ(page.lastCheckedValue()->text(),
              UpdateSettingsPage::lastCheckedText(
                  QDateTime(QDate(2026, 12, 15), QTime(13, 4), QTimeZone::utc()).toLocalTime()));
    EXPECT_TRUE(page.automaticBox()->isEnabled());
    EXPECT_FALSE(page.automaticBox()->isChecked());
    EXPECT_TRUE(page.checkButton()->isEnabled());
    EXPECT_TRUE(page.noUpdaterNote()->isHidden());
    // Clicking the box writes through to Updates, and the box then shows ticked.
    page.automaticBox()->click();
    EXPECT_TRUE(running.checksAutomatically());
    EXPECT_TRUE(page.automaticBox()->isChecked());
}

// Opens the window on the Updates tab with version 0.1 and no updater, and saves a grab of it as a
// PNG.
TEST(SettingsUpdates, UpdatesPagePicture) {
    SetUpdDefaults defaults;
    UserDefaults::setValue(u"settingsTab"_s, u"updates"_s);
    ThemeStore themes;
    ShortcutStore shortcuts;
    Updates::Source source;
    source.version = u"0.1"_s;
    Updates updates(source);
    SettingsWindow window(themes, shortcuts, updates);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(qobject_cast<UpdateSettingsPage *>(window.page()), nullptr);
    QDir().mkpath(QStringLiteral(LUMO_BUILD_DIR "/screens"));
    ASSERT_TRUE(window.grab().toImage().save(
        QStringLiteral(LUMO_BUILD_DIR "/screens/settings-updates.png")));
}

// The update-found alert as it shows: the program's icon, the release notes in a view of their
// own under the sentence, no empty space below them, and the title level with the icon's top.
TEST(SettingsUpdates, FoundAlertShowsItsNotesUnderTheSentenceWithTheIcon) {
    SetUpdDefaults defaults;
    struct Row {
        const char *name;
        std::optional<QString> changes;
        int lines; // release-note lines shown; 0: no notes view at all
    };
    // The notes row holds a dash line, a starred line with a trailing space, a lone bullet that is
    // dropped, and a long line that wraps, so three lines remain.
    const Row rows[] = {
        {"notes",
         u"- Faster export\n\n* New titles \n\u2022\nA much longer note that wraps onto "
         u"a second line because it says a great deal about what changed in this one"_s,
         3},
        {"none", std::nullopt, 0},
    };
    for (const Row &r : rows) {
        QList<int> steps;
        // This driver gets no alert function, so it shows a real QMessageBox, which whenAlertShown
        // catches.
        UpdateDriver driver(QStringLiteral("lumo-k5"), QStringLiteral("1.3"),
                            std::make_unique<SetUpdStandard>(&steps));
        struct Seen {
            bool shown = false, icon = false;
            int notes = -1, slack = 0, titleBelowIcon = 0, notesBelowSentence = 0;
        } seen;
        std::optional<UpdateChoice> choice;
        // The hook runs while the box is on screen. processEvents comes first so the layout
        // settles before any size or position is read.
        whenAlertShown([&](QMessageBox &box) {
            seen.shown = true;
            QCoreApplication::processEvents();
            const auto *iconLabel =
                box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
            // The icon must be a pixmap at least 60 px wide in device-independent size, so
            // high-density screens give the same result.
            seen.icon = iconLabel && !iconLabel->pixmap().isNull() &&
                        iconLabel->pixmap().deviceIndependentSize().width() >= 60;
            const auto *title = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            const auto *sentence =
                box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
            if (const auto *notes = box.findChild<QWidget *>(QStringLiteral("alertAccessory"))) {
                seen.notes = int(notes->findChildren<QLabel *>().size());
                // slack is any height beyond the size hint; 0 means there is no blank space under
                // the notes.
                seen.slack = notes->height() - notes->sizeHint().height();
                // The distance from the bottom of the sentence to the top of the notes view, both
                // mapped into box coordinates.
                seen.notesBelowSentence = notes->mapTo(&box, QPoint(0, 0)).y() -
                                          sentence->mapTo(&box, QPoint(0, sentence->height())).y();
                const QImage shot = box.grab().toImage();
                shot.save(QStringLiteral(LUMO_BUILD_DIR "/screens/update-found-alert.png"));
            }
            if (iconLabel && title)
                seen.titleBelowIcon =
                    title->mapTo(&box, QPoint(0, 0)).y() - iconLabel->mapTo(&box, QPoint(0, 0)).y();
            // Pressing alertButton1 answers the box, which ends it and delivers the choice.
            box.findChild<QPushButton *>(QStringLiteral("alertButton1"))->click();
        });
        driver.showUpdateFound(setUpdItem(r.changes), UpdateStage::notDownloaded,
                               [&](UpdateChoice c) { choice = c; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return choice.has_value(); }, 10000)) << r.name;
        EXPECT_TRUE(seen.shown) << r.name;
        EXPECT_TRUE(seen.icon) << r.name << ": the program's icon, not the style's";
        if (r.lines == 0) {
            EXPECT_EQ(seen.notes, -1) << r.name << ": no notes view";
        } else {
            // The header, then a bullet and a text per line.
            EXPECT_EQ(seen.notes, 1 + 2 * r.lines) << r.name;
            EXPECT_EQ(seen.slack, 0) << r.name << ": as tall as what it holds";
            EXPECT_GE(seen.notesBelowSentence, 0) << r.name << ": under the sentence";
            // The notes must start 0 to 23 px below the sentence.
            EXPECT_LT(seen.notesBelowSentence, 24) << r.name;
        }
        EXPECT_GE(seen.titleBelowIcon, 0) << r.name;
        // The title's top must lie 0 to 8 px below the icon's top.
        EXPECT_LE(seen.titleBelowIcon, 8) << r.name << ": the title starts at the icon's top";
    }
}
