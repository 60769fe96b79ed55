// The pages of the Claude and ChatGPT tabs before their form: get the agent's command-line tool
// (Claude Code or Codex), connect it, finish while the tool adds the server, and the word that it
// is connected. Which page shows is a pure rule over what is known of the agent, so it is tested
// as a table; the widget draws one page. Main thread only.
#pragma once

#include "magic/AgentModels.h"

#include <QString>
#include <QWidget>

#include <optional>

class PillButton;

namespace AgentPage {

struct Facts {
    std::optional<AgentKind> justConnected;
    bool installed = false;     // the agent's command-line tool is found
    bool claudeWaiting = false; // Claude's connection waits for an answer
    bool connected = false;
    bool hasTool = false;
    std::optional<QString> failure; // the failure message of the agent's app
};

// 1 just connected, 2 get the tool, 3 finish connecting Claude, 4 the form, 5 tool missing,
// 6 connect.
int rule(AgentKind kind, const Facts &facts);

// The buttons that are not named after the agent.
inline const QString checkAgainButton = QStringLiteral("Check again");
inline const QString tryAgainButton = QStringLiteral("Try again");
// "Install Claude Code", "Install Codex": opens the tool's install page.
QString installButton(AgentKind kind);
QString toolName(AgentKind kind);

struct Text {
    QString title;
    QString text;
    QStringList buttons; // the first is prominent, except on rule 3
};
Text text(AgentKind kind, int rule);

} // namespace AgentPage

class AgentPageView : public QWidget {
    Q_OBJECT
  public:
    AgentPageView(AgentKind kind, int rule, const std::optional<QString> &failure,
                  QWidget *parent = nullptr);

    int rule() const { return m_rule; }
    PillButton *button(const QString &title) const;

  signals:
    // A button was pressed, named by its title.
    void pressed(const QString &title);

  private:
    int m_rule;
    QList<PillButton *> m_buttons;
};
