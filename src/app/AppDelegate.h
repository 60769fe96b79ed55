// The application's part between the desktop and the workspace: files the desktop asks to open
// (program arguments, the second-instance socket, drops) wait here until the first tab has
// reported itself, then go to the workspace in one batch; the launch flag; the quit question
// and the flush at termination, and the termination request. Main thread only.
#pragma once

#include "editor/EditorModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class Workspace;

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(Workspace &workspace, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The running delegate, none before one is made and after it is gone.
    static AppDelegate *current();

    bool isLaunching() const { return m_launching; }
    // Ends the launch (the first main-loop turn after the window is up).
    void finishLaunching();

    EditorModel *model() const { return m_model; }
    // The active tab reports itself; files waiting for it go to the workspace.
    void setModel(EditorModel *model);

    // Files asked to be opened; kept in order until a tab can take them.
    void enqueue(const QStringList &paths);
    QStringList pending() const { return m_pending; }

    // The quit question: every tab may close and its work has been written.
    bool shouldTerminate();
    // At termination (also on SIGTERM and session end): every tab is written.
    void willTerminate();
    // A termination request (SIGTERM, SIGINT, a quit from the platform as the session ends):
    // every tab is written without a question, an open question goes unanswered, and the run
    // ends. A second request changes nothing.
    void terminate();
    bool isTerminating() const { return m_terminating; }
    // Called once the main loop has returned `status`: the end of the run waits at most a
    // moment for background jobs still running, then ends with `status` without tearing down
    // what they use. Everything the run keeps was written when it was asked to end.
    static void limitExitWait(int status);

  protected:
    // Installed on the application: a quit event (the platform's, or the one the quit
    // question's approval sends) ends the run as a termination request, never through the
    // windows' close question.
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void flushPending();

    Workspace &m_workspace;
    QStringList m_pending;
    bool m_openedAtLaunch = false;
    bool m_launching = true;
    QPointer<EditorModel> m_model;
    bool m_flushedOnce = false;
    bool m_terminating = false;
};
