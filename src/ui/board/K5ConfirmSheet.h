// The confirmation before a quick ORLO submission: the frozen snapshot (draft, reference,
// recipe, length, cut-in line, the saved prompt) and "确认提交一次". It reads the board's live
// state each time the board changes: another document, project or shot turns it into the
// stale view, a draft saved meanwhile shows the warning and disables the button. The button
// has no shortcut, so Return never submits. A build without the member service's address says
// so and never enables it. Main thread only.
#pragma once

#include <QWidget>

class K5BoardModel;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

class K5ConfirmSheet : public QWidget {
    Q_OBJECT
  public:
    K5ConfirmSheet(K5BoardModel &board, QWidget *parent = nullptr);

    bool stale() const;
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *changedWarning() const { return m_changed; }
    QLabel *unavailableLabel() const { return m_unavailable; }

  private:
    void refresh();

    K5BoardModel &m_board;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_values[5] = {};
    QLabel *m_prompt = nullptr;
    QLabel *m_changed = nullptr;
    QLabel *m_unavailable = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};
