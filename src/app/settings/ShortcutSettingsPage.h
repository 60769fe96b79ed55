// The Shortcuts page: every rebindable action by group with its current keys, a search field,
// recording a new combination by clicking a row (the page owns the recorder; leaving the page
// stops it), a context menu per row, the skim-play choice and "Restore Defaults". Everything is
// read from and written to the shortcut store. Main thread only.
#pragma once

#include "ui/kit/ShortcutAction.h"

#include <QHash>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class PillButton;
class QVBoxLayout;
class SegmentedChoice;
class ShortcutRecorder;
class ShortcutStore;

// One action: title, a dot when changed, and its key caps, "Press keys…" or "None".
class ShortcutRow : public QWidget {
    Q_OBJECT
  public:
    ShortcutRow(ShortcutAction action, ShortcutStore &store, ShortcutRecorder &recorder,
                QWidget *parent = nullptr);
    ShortcutAction action() const { return m_action; }
    bool isHovering() const { return m_hovering; }
    // The context menu's three items, enabled as the action stands now.
    QMenu *makeMenu(QWidget *parent);
    QSize sizeHint() const override { return {400, 34}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

  private:
    QRectF dotRect() const;

    ShortcutAction m_action;
    ShortcutStore &m_store;
    ShortcutRecorder &m_recorder;
    bool m_hovering = false;
};

class ShortcutSettingsPage : public QWidget {
    Q_OBJECT
  public:
    explicit ShortcutSettingsPage(ShortcutStore &store, QWidget *parent = nullptr);
    ~ShortcutSettingsPage() override;

    QLineEdit *searchField() const { return m_search; }
    ShortcutRecorder &recorder() const { return *m_recorder; }
    ShortcutRow *row(ShortcutAction action) const { return m_rows.value(action); }
    QWidget *section(ShortcutGroup group) const { return m_sections.value(group); }
    QWidget *skimRow() const { return m_skimRow; }
    QLabel *footerText() const { return m_footer; }
    PillButton *restoreButton() const { return m_restore; }
    SegmentedChoice *skimChoice() const { return m_skimChoice; }
    // The rows' order inside the Playback box as laid out (tests).
    QList<QWidget *> playbackBoxRows() const;

  protected:
    void hideEvent(QHideEvent *event) override;

  private:
    void filter();
    void syncFooter();

    ShortcutStore &m_store;
    ShortcutRecorder *m_recorder;
    QLineEdit *m_search;
    QHash<ShortcutAction, ShortcutRow *> m_rows;
    QHash<ShortcutGroup, QWidget *> m_sections;
    QVBoxLayout *m_playbackBox = nullptr;
    QWidget *m_skimRow = nullptr;
    SegmentedChoice *m_skimChoice = nullptr;
    QLabel *m_footer;
    PillButton *m_restore;
};
