// The note after a Magic run, shown by the Magic button's popover in place of the prompt: who
// made the edit, the run's summary (inline Markdown), Undo when the project changed, and Done.
// Space plays or pauses the tab; Return and Escape close. The view keeps its tab weakly and only
// asks for Undo; the owner decides whether the run's step is still there to undo.
// Main thread only.
#pragma once

#include "magic/AgentModels.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class EditorModel;
class PillButton;
class QLabel;

class MagicNoteView : public QWidget {
    Q_OBJECT
  public:
    struct Shown {
        std::optional<AgentKind> agent; // none: a run on this computer
        QString text;
        bool changed = false;
        QString detail;
    };

    MagicNoteView(const Shown &note, EditorModel *model, QWidget *parent = nullptr);

    QLabel *summary() const { return m_summary; }
    QLabel *detailLabel() const { return m_detail; }
    PillButton *undoButton() const { return m_undo; }
    PillButton *doneButton() const { return m_done; }
    // The summary's text: "Done." for an empty note.
    static QString summaryText(const QString &text);

  signals:
    void doneRequested();
    void undoRequested();

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    QPointer<EditorModel> m_model;
    QLabel *m_summary = nullptr;
    QLabel *m_detail = nullptr;
    PillButton *m_undo = nullptr;
    PillButton *m_done = nullptr;
};
