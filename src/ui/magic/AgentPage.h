// The pages of the Claude and ChatGPT tabs before their form: get the agent, connect it,
// finish in the Claude app, and the word that it is connected. Which page shows is a pure rule
// over what is known of the agent, so it is tested as a table; the widget draws one page.
// Main thread only.
#pragma once

#include "magic/AgentModels.h"

#include <QString>
#include <QWidget>

#include <optional>

class PillButton;

namespace AgentPage {

struct Facts {
    std::optional<AgentKind> justConnected;
    bool installed = false;
    bool claudeWaiting = false; // the Claude app asks whether to add us
    bool connected = false;
    bool hasTool = false;
    std::optional<QString> failure; // the failure message of the agent's app
};

// 1 just connected, 2 get the app, 3 finish in Claude, 4 the form, 5 tool missing, 6 connect.
int rule(AgentKind kind, const Facts &facts);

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
