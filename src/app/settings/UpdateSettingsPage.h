// The Updates page: the installed version and build, the last check, the automatic-check
// switch, "Check for Updates…" and the release notes link. Without an updater it says that
// updates come from the system's package manager and disables the controls. Main thread only.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class PillButton;
class Updates;

class UpdateSettingsPage : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char *releasesUrl = "https://github.com/lumo-k5/lumo-k5/releases";

    explicit UpdateSettingsPage(Updates &updates, QWidget *parent = nullptr);

    // "Never", or the date and time in the locale's short forms.
    static QString lastCheckedText(const std::optional<QDateTime> &date,
                                   const QLocale &locale = QLocale());

    QLabel *versionValue() const { return m_version; }
    QLabel *lastCheckedValue() const { return m_lastChecked; }
    QCheckBox *automaticBox() const { return m_automatic; }
    PillButton *checkButton() const { return m_check; }
    QLabel *noUpdaterNote() const { return m_note; }

  private:
    void sync();

    Updates &m_updates;
    QLabel *m_version;
    QLabel *m_lastChecked;
    QCheckBox *m_automatic;
    PillButton *m_check;
    QLabel *m_note;
};
