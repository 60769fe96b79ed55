// The settings window: a fixed 600 × 640 top-level window with four tab buttons over the page of
// the chosen tab. The chosen tab is the user default "settingsTab", so the window reopens on the
// page it last showed and anyone may pick a page by writing it; a change switches the page at
// once. A page is made afresh when it is shown and when the theme in effect changes. Main
// thread only.
#pragma once

#include "app/settings/SettingsTabs.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class ShortcutStore;
class ThemeStore;
class Transcripts;
class Updates;

class SettingsTabButton : public QAbstractButton {
  public:
    SettingsTabButton(SettingsTab tab, SettingsTabs::TabHover &hover, QWidget *parent);
    SettingsTab tab() const { return m_tab; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    SettingsTab m_tab;
    SettingsTabs::TabHover &m_hover;
    bool m_selected = false;
};

class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int fixedWidth = 600;
    static constexpr int fixedHeight = 640;

    using PageFactory = std::function<QWidget *(QWidget *parent)>;

    SettingsWindow(ThemeStore &themes, ShortcutStore &shortcuts, Updates &updates,
                   QWidget *parent = nullptr);
    ~SettingsWindow() override;

    // The process's window, made on first use.
    static SettingsWindow &shared();
    // Shows the shared window on the tab last used and brings it forward.
    static void open();
    // The Magic page comes from the Magic settings; until one is given the page has a title only.
    static void setMagicPage(PageFactory factory);
    // Where the speech models are looked for, and the user's languages (tests).
    void setSpeechSources(const QString &modelRoot, const QStringList &preferredLanguages);
    // The store told when the speech language changes (the shared one unless given; tests).
    void setTranscripts(Transcripts *transcripts);

    SettingsTab selected() const { return m_shown; }
    QWidget *page() const { return m_page; }
    SettingsTabButton *tabButton(SettingsTab tab) const;
    const SettingsTabs::TabHover &hover() const { return m_hover; }

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void showSelected(bool rebuild);
    void applyColors();
    QWidget *makePage(SettingsTab tab);

    ThemeStore &m_themes;
    ShortcutStore &m_shortcuts;
    Updates &m_updates;
    SettingsTabs::TabHover m_hover;
    QList<SettingsTabButton *> m_buttons;
    QWidget *m_divider;
    QStackedWidget *m_pages;
    QWidget *m_page = nullptr;
    SettingsTab m_shown = SettingsTab::shortcuts;
    QString m_speechRoot = QStringLiteral("/usr/share/pocketsphinx/model");
    QStringList m_preferredLanguages;
    QPointer<Transcripts> m_transcripts;
};
