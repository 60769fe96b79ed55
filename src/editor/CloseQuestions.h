// Which tabs are asking whether to close (a save or discard question is up), and which were
// just closed by the answer. Tool edits of a tab wait while it asks, so that nothing lands
// behind the question and is thrown away with the draft. Main thread only.
#pragma once

#include <QHash>
#include <QObject>

class EditorModel;

class CloseQuestions : public QObject {
    Q_OBJECT
  public:
    enum class State {
        none,
        // A close or save question about the tab is up.
        open,
        // The answer closed the tab's project: the tab is going, or was made a new project.
        closed,
    };

    static CloseQuestions &shared();

    State state(const EditorModel *model) const;
    void set(EditorModel *model, State state);

  signals:
    void changed(EditorModel *model);

  private:
    QHash<const EditorModel *, State> m_states;
};
