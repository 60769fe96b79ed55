// The AGENT CONNECT check: installing the MCP server into Codex and building the Claude
// extension package, all inside a scratch home "connect-home" in the output folder (the user's
// own files, CODEX_HOME and XDG folders are never touched), then running the package's
// launcher the way an outside app does and hearing this run's server answer "initialize".
// Main thread; the bridge exchange is awaited while the main loop serves the server.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

class MCPServer;

namespace SelfTest {

struct AgentConnectOptions {
    MCPServer *server = nullptr; // the server the launcher must reach; the shared one when null
    QString program;             // the binary the launcher starts; this program when empty
    std::chrono::milliseconds bridgeLimit = std::chrono::seconds(30);
};

struct AgentConnectVerdict {
    bool codex = false;
    bool off = false;
    bool backup = false;
    bool claude = false;
    bool launcher = false;
    QString error; // set on the error path: the line is then "AGENT CONNECT FAIL <error>"

    bool passed() const { return error.isEmpty() && codex && off && backup && claude && launcher; }
    // "AGENT CONNECT OK codex=true off=true backup=true claude=true launcher=true"
    QString line() const;
};

// The Codex configuration planted before the install: other apps' tables, an old table of
// ours with a sub-table, and a feature table; sixteen lines, no final line feed.
QString plantedCodexConfig();

QCoro::Task<AgentConnectVerdict> probeAgentConnect(QString outDir, AgentConnectOptions options);

// Probes, writes the line and ANDs the verdict into `ok`.
QCoro::Task<> checkAgentConnect(QString outDir, bool &ok, AgentConnectOptions options = {});

} // namespace SelfTest
