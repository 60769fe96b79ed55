// The General page: theme cards, the library's listing style, how times are written,
// auto-save, the FCPXML export switch and the speech language. Each control reads and writes
// its user default (the theme and time style through the theme store) at once. Main thread
// only.
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QComboBox;
class SegmentedChoice;
class SettingsRow;
class SettingsSwitch;
class ThemeChoice;
class ThemeStore;

class GeneralSettingsPage : public QWidget {
    Q_OBJECT
  public:
    // `preferredLanguages` is the user's list, in order (QLocale::uiLanguages() when empty).
    GeneralSettingsPage(ThemeStore &themes, const QString &speechModelRoot,
                        const QStringList &preferredLanguages, QWidget *parent = nullptr);

    const QList<ThemeChoice *> &themeChoices() const { return m_cards; }
    SegmentedChoice *mediaChoice() const { return m_media; }
    SegmentedChoice *timeChoice() const { return m_time; }
    SettingsSwitch *autosaveSwitch() const { return m_autosave; }
    SettingsRow *autosaveRow() const { return m_autosaveRow; }
    SettingsSwitch *fcpxmlSwitch() const { return m_fcpxml; }
    QComboBox *speechMenu() const { return m_speech; }
    SettingsRow *speechRow() const { return m_speechRow; }

  signals:
    // A different speech language was chosen; what was transcribed is heard again.
    void speechLanguageChanged(const QString &identifier);

  private:
    void syncThemes();
    void syncStored(const QString &key);
    void syncSpeechDetail();
    QString autosaveDetail() const;

    ThemeStore &m_themes;
    QList<ThemeChoice *> m_cards;
    SegmentedChoice *m_media;
    SegmentedChoice *m_time;
    SettingsSwitch *m_autosave;
    SettingsRow *m_autosaveRow;
    SettingsSwitch *m_fcpxml;
    QComboBox *m_speech;
    SettingsRow *m_speechRow;
    QStringList m_unavailable;
};
