// The Magic tab of the settings window: the two Magic switches, the AI apps that can be
// connected to the editor's server with each one's state and next step, the server switch, the
// copy-prompt row and the agents that called in the last minute. The installing is done by
// AgentConnect and the listening by MCPServer; the page shows their state and calls them. What
// the rows say is worked out by the pure functions below. Main thread only.
#pragma once

#include "mcp/AgentConnect.h"
#include "mcp/MCPServer.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QList>
#include <QWidget>

class QLabel;
class QTimer;
class QHBoxLayout;
class QVBoxLayout;
class QPushButton;
class SettingsSwitch;
class ToggleRow;

namespace MagicPane {

enum class Action { get, connect, cancelAndReopen, disconnect, spinner, tryAgain };

struct RowText {
    QString detail;
    Action action;
    bool failure = false;
};
// The detail line and action of an app's row; `disconnectedWithExtension`: the user
// disconnected the Claude app while our extension stays installed there.
RowText rowText(AgentApp app, const AgentState &state, bool disconnectedWithExtension);
// The apps listed: ChatGPT, Claude, then Claude Code unless it is missing.
QList<AgentApp> listedApps(const AgentConnect &connect);
// Clients seen less than 60 s before `now`, most recent first.
QList<MCPServer::Client> workingNow(const QList<MCPServer::Client> &clients, const QDateTime &now);
// The prompt that lets any other AI app connect itself.
QString copyPrompt(const QString &executable);

} // namespace MagicPane

class MagicAppRow : public QWidget {
    Q_OBJECT
  public:
    MagicAppRow(AgentApp app, AgentConnect &agents, MCPServer &server, QWidget *parent);
    void sync();
    AgentApp app() const { return m_app; }
    QString detail() const;
    // The buttons showing now, by their text.
    QList<QAbstractButton *> buttons() const;

  private:
    AgentApp m_app;
    AgentConnect &m_connect;
    MCPServer &m_server;
    QLabel *m_detail;
    QWidget *m_icon;
    QHBoxLayout *m_actions;
    QWidget *m_actionBox;
    std::optional<MagicPane::Action> m_shown;
    QString m_shownDetail;
};

class MagicSettingsPage : public QWidget {
    Q_OBJECT
  public:
    MagicSettingsPage(AgentConnect &agents, MCPServer &server, QWidget *parent = nullptr);

    MagicAppRow *row(AgentApp app) const;
    QList<MagicAppRow *> rows() const { return m_rows; }
    QPushButton *copyButton() const { return m_copy; }
    SettingsSwitch *serverSwitch() const;
    QLabel *workingNowLabel() const { return m_working; }
    int copyResets() const { return m_copyResets; }
    void setCopyResetMs(int ms) { m_copyResetMs = ms; }
    // Redraws the "Working now" line as of `now`.
    void syncWorking(const QDateTime &now = QDateTime::currentDateTimeUtc());

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void syncRows();
    void syncServer();
    void copy();

    AgentConnect &m_connect;
    MCPServer &m_server;
    QVBoxLayout *m_rowsBox = nullptr;
    QList<MagicAppRow *> m_rows;
    QList<QWidget *> m_dividers;
    ToggleRow *m_serverRow = nullptr;
    QWidget *m_ownAgent = nullptr;
    QPushButton *m_copy = nullptr;
    QLabel *m_problem = nullptr;
    QLabel *m_working = nullptr;
    QWidget *m_workingRow = nullptr;
    QTimer *m_tick = nullptr;
    int m_copyResets = 0;
    int m_copyResetMs = 1500;
    bool m_copied = false;
};
