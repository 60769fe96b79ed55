// The Magic popover's content: the Claude / ChatGPT / Local tab strip and the page under it, the
// local form, an agent's connection page or the agent form. The page is chosen afresh whenever
// the runner, the connection states or the project change; a page is rebuilt only when what it
// shows changes, so typing keeps its place. Both forms share the runner's request text and send
// it with "Make it" or Return. 380 px wide, its height following the page. Main thread only.
#pragma once

#include "AgentPage.h"
#include "magic/AgentRun.h"
#include "model/Project.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AgentConnect;
class AgentPageView;
class EditorModel;
class MCPServer;
class PillButton;
class PromptBox;
class QLabel;
class QVBoxLayout;
class MagicPopoverTabs;

class MagicPopover : public QWidget {
    Q_OBJECT
  public:
    static constexpr int popoverWidth = 380;

    MagicPopover(EditorModel &model, MagicAgent &ai, AgentConnect &connections, MCPServer &server,
                 QWidget *parent = nullptr);

    // A clip that is not sound: the timeline holds an edit.
    static bool hasEdit(const Project &project);
    static QString title(bool hasEdit);
    static QString agentPlaceholder(AgentKind kind, bool hasEdit);
    static QString localPlaceholder(bool hasEdit);

    // The page shown: 0 for the local form, else the agent page rule (4: the agent form).
    int page() const { return m_pageRule; }
    PromptBox *promptBox() const { return m_box; }
    AgentPageView *agentPage() const { return m_agentPage; }
    PillButton *makeIt() const { return m_makeIt; }
    QLabel *titleLabel() const { return m_title; }
    QRect tabRect(MagicAgent::Tab tab) const;
    std::optional<AgentKind> justConnected() const { return m_justConnected; }
    std::optional<AgentKind> connecting() const { return m_connecting; }

    // The sends of the forms; each closes the popover first.
    void sendAgent(AgentKind kind);
    void sendLocal();
    // Runs a connection page's button.
    void pagePressed(AgentKind kind, const QString &title);
    // Chooses the page again.
    void sync();

    // The launch switches the popover reads ("--magic-history-menu", "--magic-esc-test",
    // "--magic-type"): the program's arguments unless a test sets others.
    static QStringList launchArguments();
    static void setLaunchArgumentsForTesting(std::optional<QStringList> arguments);
    // Where the install buttons' pages go instead of the desktop's handler (tests).
    static void setUrlOpenerForTesting(std::function<void(const QUrl &)> opener);
    // The history menu opens by itself this long after the form appears, under
    // "--magic-history-menu".
    static constexpr int historyMenuDelayMs = 1200;

  signals:
    void closeRequested();

  protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    struct PageKey {
        MagicAgent::Tab tab;
        int rule;
        bool hasEdit;
        std::optional<QString> failure;
        bool operator==(const PageKey &) const = default;
    };
    AgentPage::Facts facts(AgentKind kind) const;
    void build(const PageKey &key);
    QWidget *buildForm(std::optional<AgentKind> kind, bool hasEdit);
    void watchReady();

    EditorModel &m_model;
    MagicAgent &m_ai;
    AgentConnect &m_connections;
    MCPServer &m_server;
    MagicPopoverTabs *m_tabs = nullptr;
    QVBoxLayout *m_pageLayout = nullptr;
    QPointer<QWidget> m_page;
    std::optional<PageKey> m_key;
    int m_pageRule = 0;
    PromptBox *m_box = nullptr;
    AgentPageView *m_agentPage = nullptr;
    PillButton *m_makeIt = nullptr;
    QLabel *m_title = nullptr;
    std::optional<AgentKind> m_justConnected;
    std::optional<AgentKind> m_connecting;
    std::optional<QList<AgentKind>> m_ready;
    bool m_appeared = false;
};
