// The official review: the last look at what a paid official generation sends and at the
// public price estimate, with "取消" and the one button that commits money. 420 wide; the
// prompt and the materials scroll in a box at most 150 high, so the buttons stay in view.
// Shows the pane's review in place; main thread only.
#pragma once

#include <QDialog>
#include <QUuid>

class K5OfficialPaneModel;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class K5OfficialReviewSheet : public QDialog {
    Q_OBJECT
  public:
    static constexpr int sheetWidth = 420;
    static constexpr int boxLimit = 150;

    K5OfficialReviewSheet(K5OfficialPaneModel &state, QWidget *parent);

    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *pricingLink() const { return m_pricing; }
    QScrollArea *box() const { return m_box; }
    // The review shown (none when the pane has none).
    QUuid shownID() const { return m_shown; }

    void render();

  private:
    K5OfficialPaneModel &m_state;
    QUuid m_shown;
    QLabel *m_summary = nullptr;
    QLabel *m_request = nullptr;
    QLabel *m_cutIn = nullptr;
    QLabel *m_destination = nullptr;
    QScrollArea *m_box = nullptr;
    QWidget *m_boxContent = nullptr;
    QVBoxLayout *m_boxColumn = nullptr;
    QLabel *m_prompt = nullptr;
    QList<QLabel *> m_materials;
    QLabel *m_estimate = nullptr;
    QPushButton *m_pricing = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};
