// What Magic is doing right now, shared by the whole process: whether a request runs, its
// one-line status, the stage line of a playing plan and the agent's current activity. The
// Magic subsystems drive it; the toolbar button shows it, and the workspace and the panels
// refuse tab changes and clicks while it holds the window. Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class MainLoop;

class MagicState : public QObject {
    Q_OBJECT
  public:
    explicit MagicState(QObject *parent = nullptr);

    // The one instance of the process, made on first use.
    static MagicState &shared();

    bool busy() const { return m_busy; }
    void setBusy(bool value);
    const std::optional<QString> &status() const { return m_status; }
    void setStatus(std::optional<QString> value);
    // Set while a run is under way and showing its stage.
    const std::optional<QString> &stage() const { return m_stage; }
    void setStage(std::optional<QString> value);
    const std::optional<QString> &activity() const { return m_activity; }
    void setActivity(std::optional<QString> value);
    // Posts an agent's activity line and answers its id (the number posted so far).
    qint64 beginActivity(const QString &text);
    // Clears the line 1.5 s later unless a newer one was posted meanwhile.
    void endActivity(qint64 id);
    qint64 activityID() const { return m_activityID; }
    // The loop whose timers clear activity lines; the shared one unless set.
    void setMainLoop(MainLoop *loop) { m_loop = loop; }
    // A Magic show is playing over the editor (kept here so that the layers below the show
    // can ask without knowing it).
    bool showRunning() const { return m_showRunning; }
    void setShowRunning(bool value);

    // Tab changes, opening into a new tab and closing the front tab are refused meanwhile.
    bool holdsWorkspace() const { return m_stage.has_value() || m_showRunning; }
    // Back to rest: not busy, no status, stage or activity (the show flag is the show's own).
    void reset();

  signals:
    // Any of the fields changed.
    void changed();
    void stageChanged();

  private:
    bool m_busy = false;
    std::optional<QString> m_status;
    std::optional<QString> m_stage;
    std::optional<QString> m_activity;
    bool m_showRunning = false;
    qint64 m_activityID = 0;
    MainLoop *m_loop = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
