/*
 * Gives the shared MagicAgent its services, prompt builder, edit deliverer and stop hook, all
 * built over the application's MCPServer and AgentConnect. The service methods pass straight
 * through to the server or to the connection's states and executable searches.
 */
#include "mcp/AgentRunLink.h"

#include "magic/AgentHandover.h"
#include "magic/AgentPrompt.h"
#include "magic/MagicShow.h"
#include "mcp/AgentConnect.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPServer.h"

void AgentRunLink::installShared() {
    // A function-local static, so the link the agent keeps a pointer to lives until the program
    // ends.
    static AgentRunLink link(MCPServer::shared(), AgentConnect::shared());
    link.install(MagicAgent::shared());
    // Stopping Magic (the Magic button, Esc) stops an agent's run too.
    MagicShow::setStopHook([] { MagicAgent::shared().stop(); });
}

void AgentRunLink::install(MagicAgent &agent) {
    agent.setServices(this);
    agent.setPromptBuilder(
        [](const QString &request, const Project &project, const MagicPointers &pointers) {
            return AgentPrompt::prompt(request, project, pointers);
        });
    agent.setDeliverer([](EditorModel *model, QList<MagicEdit> edits, std::function<bool()> stopped,
                          std::function<void(MagicAgent::Delivered)> done) {
        AgentHandover::deliver(model, std::move(edits),
                               {std::move(stopped), [done](AgentHandover::Delivered d) {
                                    done({d.changed, d.closed});
                                }});
    });
}

bool AgentRunLink::serverRunning() const { return m_server.isRunning(); }

bool AgentRunLink::serverEnabled() const { return m_server.enabled(); }

void AgentRunLink::listen(quint16 port) { m_server.listen(port); }

void AgentRunLink::stopListening() { m_server.stop(); }

std::optional<QString> AgentRunLink::endpoint() const { return m_server.listeningURL(); }

void AgentRunLink::refreshAgents() { m_connect.refresh(); }

// An app never examined has no entry in states() and so counts as not connected, although state()
// would read it as ready.
bool AgentRunLink::appConnected(AgentKind kind) const {
    const auto connected = [this](AgentApp app) {
        return m_connect.states().contains(app) &&
               m_connect.states().value(app).kind == AgentState::Kind::connected;
    };
    if (kind == AgentKind::chatgpt)
        return connected(AgentApp::chatgpt);
    // Any kind other than chatgpt is taken as Claude, which is connected through either the
    // desktop app or Claude Code.
    return connected(AgentApp::claude) || connected(AgentApp::claudeCode);
}

std::optional<QString> AgentRunLink::tool(AgentKind kind) const {
    // Every kind other than claude gets the codex search.
    return kind == AgentKind::claude ? m_connect.claudeExecutable() : m_connect.codexExecutable();
}

QColor AgentRunLink::color(AgentKind kind) const {
    return MCPTools::agentColor(AgentModels::name(kind));
}
