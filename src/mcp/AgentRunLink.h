// What the agent runner (magic/AgentRun.h) uses of the tool server and the agent connection,
// which sit above it: listening, the address, and which agents are connected and installed.
// Main thread only.
#pragma once

#include "magic/AgentRun.h"

#include <QStringList>

#include <functional>

class AgentConnect;
class EditorModel;
class MCPServer;

class AgentRunLink : public MagicAgent::Services {
  public:
    AgentRunLink(MCPServer &server, AgentConnect &connect) : m_server(server), m_connect(connect) {}
    // The link of the application's server and connection, given to MagicAgent::shared().
    static void installShared();
    // Gives `agent` this link, the prompt and the hand-over of its edits to the show.
    void install(MagicAgent &agent);

    bool serverRunning() const override;
    bool serverEnabled() const override;
    void listen(quint16 port) override;
    void stopListening() override;
    std::optional<QString> endpoint() const override;
    void refreshAgents() override;
    bool appConnected(AgentKind kind) const override;
    std::optional<QString> tool(AgentKind kind) const override;
    QColor color(AgentKind kind) const override;

  private:
    MCPServer &m_server;
    AgentConnect &m_connect;
};
