// The note a Magic run leaves for the person: who made the edit, one sentence (inline Markdown)
// and whether the project changed, shown by the Magic button's popover until it is closed. The
// note keeps its tab weakly and the undo step the run made, so its Undo takes back exactly that
// step on that tab and nothing else. Main thread only.
#pragma once

#include "model/Project.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class EditorModel;

class MagicOutcome : public QObject {
    Q_OBJECT
  public:
    struct Note {
        QUuid id;
        // "claude", "chatgpt"; none for a run on this computer.
        std::optional<QString> agent;
        QString text;
        bool changed = false;
        QString detail;
        // The tab and its undo depth right after the run's step; Undo works only while that
        // step is still the newest on that tab.
        QPointer<EditorModel> model;
        qsizetype undoDepth = -1;
        std::optional<Project> after; // the tab's project right after the step
    };

    explicit MagicOutcome(QObject *parent = nullptr);
    static MagicOutcome &shared();

    const std::optional<Note> &note() const { return m_note; }
    // Replaces the note; a changed note on a model remembers the model's present undo step.
    void setNote(Note note);
    // A note of a run on this computer: a new id, no agent.
    void setLocalNote(const QString &text, bool changed, const QString &detail, EditorModel *model);
    void clearNote();

    // The note's step is still the newest of its living tab.
    bool canUndo() const;
    // Closes the note, then undoes its step when canUndo() held; false when nothing was undone.
    bool undo();

    // The non-empty parts joined with " · ".
    static QString detail(const QStringList &parts);
    // "On this computer", then the whole seconds since `started` (halves away from zero) as
    // "7s" when `now` is known.
    static QStringList localDetail(std::optional<double> started, double now);

  signals:
    void noteChanged();

  private:
    std::optional<Note> m_note;
};
