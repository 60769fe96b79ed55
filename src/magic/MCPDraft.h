// The working copy of one outside agent's Magic run: the project the agent edits through the
// tool server, the edits it recorded (one step per tool call), its own undo and redo and its
// own playhead. Registered under a random token that travels in the server's address; the live
// project is never touched while the run lasts. Main thread only.
//
// Every recorded step is applied at full progress and then normalised, as a live edit is, so
// `project` always equals `base` with every step applied (the rebuild of undo and redo gives
// the same project). A step that would leave a number that is not finite is refused whole.
#pragma once

#include "magic/MagicEdit.h"
#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class EditorModel;

class MCPDraft {
  public:
    using Step = QList<MagicEdit>;

    // A draft of `base` for the tab `model`, registered under a new token.
    static std::shared_ptr<MCPDraft> make(const Project &base, EditorModel *model = nullptr);
    // The same record, not registered.
    explicit MCPDraft(const Project &base, EditorModel *model = nullptr);

    // 32 lower-case hexadecimal digits: a new UUID without its hyphens.
    static QString newToken();
    // The registered draft with exactly that token, or none.
    static std::shared_ptr<MCPDraft> find(const QString &token);
    // Takes the draft out of the registry; holders may go on reading it.
    void close();

    const QString &token() const { return m_token; }
    const Project &base() const { return m_base; }
    const Project &project() const { return m_project; }
    const QList<Step> &steps() const { return m_steps; }
    const QList<Step> &undone() const { return m_undone; }
    EditorModel *model() const;
    qint64 calls() const { return m_calls; }
    const std::optional<QString> &lastTool() const { return m_lastTool; }
    double playhead() const { return m_playhead; }
    void setPlayhead(double seconds) { m_playhead = seconds; }

    // Counts one tool call made through the draft.
    void note(const QString &tool);
    // Records one tool call's edits as one step; an empty list records nothing. False, and
    // nothing changed, when the step would leave the project unsavable.
    bool apply(const Step &edits);
    // Every recorded edit, the steps joined in order.
    QList<MagicEdit> edits() const;
    bool canUndo() const { return !m_steps.isEmpty(); }
    bool canRedo() const { return !m_undone.isEmpty(); }
    void undo();
    void redo();
    // Makes a library item known to the draft; it joins `base` too, so no undo takes it away.
    void addAsset(const MediaAsset &asset);

  private:
    void rebuild();

    QString m_token;
    Project m_base;
    Project m_project;
    QList<Step> m_steps;
    QList<Step> m_undone;
    double m_playhead = 0;
    QPointer<EditorModel> m_model;
    bool m_hadModel = false;
    qint64 m_calls = 0;
    std::optional<QString> m_lastTool;
};
