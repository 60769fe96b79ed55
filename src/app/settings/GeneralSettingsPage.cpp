/*
 * Builds the General settings page as a scrolling column of titled sections, with each control
 * wired both ways to a stored value. User actions write through UserDefaults or the ThemeStore.
 * Changes coming back from either source go to syncStored, syncThemes or the time-style lambda,
 * which update controls without writing again. Every control member must exist before the closing
 * loop calls syncStored, because that loop reads them all. Picking a different speech language
 * stores it and then emits speechLanguageChanged.
 */
#include "app/settings/GeneralSettingsPage.h"

#include "app/settings/SettingsPieces.h"
#include "app/settings/SpeechLanguages.h"
#include "app/settings/ThemeChoice.h"
#include "platform/UserDefaults.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

GeneralSettingsPage::GeneralSettingsPage(ThemeStore &themes, const QString &speechModelRoot,
                                         const QStringList &preferredLanguages, QWidget *parent)
    : QWidget(parent), m_themes(themes) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = nullptr;
    // page hands back, through `column`, the inner layout that already holds the page title;
    // sections go below it, and the stretch keeps them packed at the top.
    QScrollArea *scroll = SettingsPieces::page(u"General"_s, this, &column);
    outer->addWidget(scroll);
    QWidget *inner = scroll->widget();
    auto *sections = new QVBoxLayout;
    sections->setSpacing(18);
    column->addLayout(sections);
    column->addStretch(1);

    auto *theme = new SettingsSection(u"Theme"_s, inner);
    auto *cards = new QHBoxLayout;
    cards->setContentsMargins(10, 12, 10, 10);
    cards->setSpacing(10);
    for (AppTheme t : AppThemes::all) {
        auto *card = new ThemeChoice(t, theme->card());
        // A click only asks the store to change theme; the selected look comes from syncThemes
        // when themeChanged returns, so a theme changed elsewhere shows the same way.
        connect(card, &QAbstractButton::clicked, this, [this, t] { m_themes.setTheme(t); });
        cards->addWidget(card, 1, Qt::AlignTop);
        m_cards.append(card);
    }
    theme->content()->addLayout(cards);
    sections->addWidget(theme);
    connect(&m_themes, &ThemeStore::themeChanged, this, &GeneralSettingsPage::syncThemes);
    // Marks the current theme's card once, since themeChanged only reports later changes.
    syncThemes();

    auto *view = new SettingsSection(u"View"_s, inner);
    m_media =
        new SegmentedChoice({{u"thumbnails"_s, u"Thumbnails"_s}, {u"list"_s, u"List"_s}}, false);
    // picked fires only on a click, never from setValue, so syncStored can set this control
    // without writing the value back.
    connect(m_media, &SegmentedChoice::picked, this,
            [](const QVariant &v) { UserDefaults::setValue(u"mediaLayout"_s, v.toString()); });
    view->content()->addWidget(new SettingsRow(u"Media"_s, {}, m_media, view->card()));
    auto *line = SettingsPieces::divider(view->card());
    view->content()->addWidget(line);
    m_time = new SegmentedChoice(
        {{int(TimeStyle::timecode), u"00:00:05:15"_s}, {int(TimeStyle::simple), u"0:05.50"_s}},
        true);
    connect(m_time, &SegmentedChoice::picked, this,
            [this](const QVariant &v) { m_themes.setTimeStyle(TimeStyle(v.toInt())); });
    view->content()->addWidget(new SettingsRow(u"Show time as"_s, {}, m_time, view->card()));
    sections->addWidget(view);

    auto *saving = new SettingsSection(u"Saving"_s, inner);
    m_autosave = new SettingsSwitch;
    m_autosaveRow = new SettingsRow(u"Auto-save"_s, autosaveDetail(), m_autosave, saving->card());
    // The detail text depends on the stored flag, so it is rebuilt after the write.
    connect(m_autosave, &QAbstractButton::toggled, this, [this](bool on) {
        UserDefaults::setValue(u"autosave"_s, on);
        m_autosaveRow->setDetail(autosaveDetail());
    });
    saving->content()->addWidget(m_autosaveRow);
    sections->addWidget(saving);

    auto *exporting = new SettingsSection(u"Export"_s, inner);
    m_fcpxml = new SettingsSwitch;
    connect(m_fcpxml, &QAbstractButton::toggled, this,
            [](bool on) { UserDefaults::setValue(u"fcpxmlExportEnabled"_s, on); });
    exporting->content()->addWidget(new SettingsRow(
        u"FCPXML timeline"_s,
        u"Adds FCPXML (.fcpxml) to the Export format list for Final Cut Pro and DaVinci Resolve."_s,
        m_fcpxml, exporting->card()));
    sections->addWidget(exporting);

    auto *transcription = new SettingsSection(u"Transcription"_s, inner);
    m_speech = new QComboBox;
    m_speech->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_speech->addItem(u"Automatic"_s, QString());
    // The separator takes index 1, after "Automatic"; language items start at index 2 and carry
    // their id as item data.
    m_speech->insertSeparator(1);
    const QStringList languages =
        SpeechLanguages::sorted(SpeechLanguages::supported(speechModelRoot));
    for (const QString &id : languages)
        m_speech->addItem(SpeechLanguages::name(id), id);
    // With no preferred list passed, the system's UI languages are checked against the supported
    // ones instead.
    m_unavailable = SpeechLanguages::unavailable(languages, preferredLanguages.isEmpty()
                                                                ? QLocale::system().uiLanguages()
                                                                : preferredLanguages);
    m_speechRow = new SettingsRow(u"Speech language"_s, {}, m_speech, transcription->card());
    // The old value is read before the new one is stored, so re-picking the current language
    // refreshes the detail but emits nothing.
    connect(m_speech, &QComboBox::activated, this, [this](int index) {
        const QString id = m_speech->itemData(index).toString();
        const QString before =
            UserDefaults::value(QString::fromLatin1(SpeechLanguages::defaultsKey)).toString();
        UserDefaults::setValue(QString::fromLatin1(SpeechLanguages::defaultsKey), id);
        syncSpeechDetail();
        if (id != before)
            emit speechLanguageChanged(id);
    });
    transcription->content()->addWidget(m_speechRow);
    sections->addWidget(transcription);

    // Every control shows the stored value, also when another part of the program (the
    // library's menu, a tool) changes it while the page is open.
    connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, this,
            &GeneralSettingsPage::syncStored);
    connect(&m_themes, &ThemeStore::timeStyleChanged, this,
            [this] { m_time->setValue(int(m_themes.timeStyle())); });
    m_time->setValue(int(m_themes.timeStyle()));
    // Puts each handled key through syncStored once, so the controls start from the stored values.
    for (const char *key :
         {"mediaLayout", "autosave", "fcpxmlExportEnabled", SpeechLanguages::defaultsKey})
        syncStored(QString::fromLatin1(key));
}

void GeneralSettingsPage::syncStored(const QString &key) {
    if (key == u"mediaLayout") {
        // Any stored value other than "list", including none, shows thumbnails.
        m_media->setValue(UserDefaults::value(key).toString() == u"list" ? u"list"_s
                                                                         : u"thumbnails"_s);
    } else if (key == u"autosave") {
        // The blocker keeps setChecked from firing toggled, which would write the same value
        // straight back.
        const QSignalBlocker quiet(m_autosave);
        // Auto-save counts as on when nothing is stored, the same default autosaveDetail uses.
        m_autosave->setChecked(UserDefaults::boolOr(key, true));
        m_autosaveRow->setDetail(autosaveDetail());
    } else if (key == u"fcpxmlExportEnabled") {
        const QSignalBlocker quiet(m_fcpxml);
        m_fcpxml->setChecked(UserDefaults::boolOr(key, false));
    } else if (key == QLatin1String(SpeechLanguages::defaultsKey)) {
        // An id not in the menu makes findData return -1, which leaves the menu with no current
        // item.
        m_speech->setCurrentIndex(m_speech->findData(UserDefaults::value(key).toString()));
        syncSpeechDetail();
    }
}

void GeneralSettingsPage::syncThemes() {
    for (ThemeChoice *card : m_cards)
        card->setSelected(card->theme() == m_themes.theme());
}

QString GeneralSettingsPage::autosaveDetail() const {
    // When auto-save is off, the detail names the first combo bound to ShortcutAction::save, or
    // the word "Save" when none is bound.
    if (UserDefaults::boolOr(u"autosave"_s, true))
        return u"Saved projects save themselves as you edit."_s;
    const QList<KeyCombo> save = ShortcutStore::shared().combos(ShortcutAction::save);
    const QString key = save.isEmpty() ? u"Save"_s : save.first().display();
    return u"Projects change only when you save (%1)."_s.arg(key);
}

void GeneralSettingsPage::syncSpeechDetail() {
    // The unavailable list was worked out once in the constructor and is not refreshed here.
    m_speechRow->setDetail(SpeechLanguages::detail(
        UserDefaults::value(QString::fromLatin1(SpeechLanguages::defaultsKey)).toString(),
        m_unavailable));
}
