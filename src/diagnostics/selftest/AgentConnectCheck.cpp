/*
 * Runs the agent connection check end to end inside a scratch home. It plants a configuration
 * file, then installs and removes the server entry through an AgentConnect bound to that home.
 * Next it builds and unzips the extension package, and finally runs the package's launcher against
 * a listening MCPServer. Each stage sets one flag of the verdict, and a stage that cannot run at
 * all ends the probe with an error, leaving later flags false. The stages depend on this order:
 * removal is judged on what installation wrote, and the launcher comes out of the unpacked
 * package.
 */
#include "diagnostics/selftest/AgentConnectCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/BridgeClient.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "mcp/AgentConnect.h"
#include "mcp/ClaudePackage.h"
#include "mcp/MCPHandler.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTools.h"

#include <QCoreApplication>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QSet>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace SelfTest {

namespace {

QString agentCheckText(bool value) { return value ? u"true"_s : u"false"_s; }

// Returns none when the path is not a regular file or cannot be opened; otherwise the contents are
// decoded as UTF-8.
std::optional<QString> agentCheckRead(const QString &path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// Every line that starts with '[', in file order, so the table layout can be compared as a list.
QStringList agentCheckHeaders(const QString &text) {
    QStringList headers;
    for (const QString &line : text.split(u'\n'))
        if (line.startsWith(u'['))
            headers.append(line);
    return headers;
}

// Sessions this server has noted for a "claude-ai" client, by id.
QSet<QString> agentCheckClaudeSessions(const MCPServer &server) {
    // Clients are matched on the name MCPHandler derives for that client, not on the raw string.
    const QString name = MCPHandler::clientName(u"claude-ai"_s);
    QSet<QString> sessions;
    for (const MCPServer::Client &client : server.clients())
        if (client.name == name)
            sessions.insert(client.id);
    return sessions;
}

} // namespace

QString AgentConnectVerdict::line() const {
    // An error hides every flag, and the line always reads FAIL.
    if (!error.isEmpty())
        return u"AGENT CONNECT FAIL "_s + error;
    return u"AGENT CONNECT "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" codex="_s +
           agentCheckText(codex) + u" off="_s + agentCheckText(off) + u" backup="_s +
           agentCheckText(backup) + u" claude="_s + agentCheckText(claude) + u" launcher="_s +
           agentCheckText(launcher);
}

QString plantedCodexConfig() {
    return QStringList{u"model = \"x\""_s,
                       QString(),
                       u"[mcp_servers.framewick]"_s,
                       u"command = \"original-framewick\""_s,
                       QString(),
                       u"[mcp_servers.other]"_s,
                       u"command = \"other\""_s,
                       QString(),
                       u"[mcp_servers.lumo-k5]"_s,
                       u"command = \"old\""_s,
                       QString(),
                       u"[mcp_servers.lumo-k5.env]"_s,
                       u"A = \"1\""_s,
                       QString(),
                       u"[features]"_s,
                       u"js_repl = false"_s}
        .join(u'\n');
}

QCoro::Task<AgentConnectVerdict> probeAgentConnect(QString outDir, AgentConnectOptions options) {
    AgentConnectVerdict verdict;
    // Stores the message and returns a copy of the verdict so far, for use in co_return on every
    // error path.
    const auto failed = [&verdict](const QString &error) {
        verdict.error = error;
        return verdict;
    };
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"connect-home"_s);
    // An empty path means the scratch folder could not be prepared, and its message becomes the
    // error.
    if (scratch.path.isEmpty())
        co_return failed(scratch.message);
    const QString home = scratch.path;

    // A connection of its own on the scratch home, never the shared one: nothing the check
    // does can reach the user's real configuration, whatever the environment says.
    AgentConnect connect(home);
    connect.openInClaude = false;
    connect.selftest = true;
    for (const QString &name :
         {u"CODEX_HOME"_s, u"CLAUDE_CONFIG_DIR"_s, u"XDG_DATA_HOME"_s, u"XDG_CONFIG_HOME"_s})
        connect.environment.remove(name);
    if (!options.program.isEmpty()) {
        connect.executable = options.program;
        // A given program also moves the icon lookup to a resources folder beside that program.
        connect.iconPath = QFileInfo(options.program).absolutePath() + u"/resources/lumo-k5.svg"_s;
    }

    const QString config = connect.codexConfigPath();
    // The folder is created first, then the planted file is written through QSaveFile and
    // committed in one step; nothing is planted if it cannot be opened.
    QDir().mkpath(connect.codexFolder());
    {
        QSaveFile planted(config);
        if (planted.open(QIODevice::WriteOnly)) {
            planted.write(plantedCodexConfig().toUtf8());
            planted.commit();
        }
    }

    if (const auto error = connect.installCodex())
        co_return failed(*error);
    const auto installed = agentCheckRead(config);
    if (!installed)
        co_return failed(u"The Codex configuration can't be read."_s);
    // Installation must keep the unrelated tables and the features setting and drop the old
    // command and its env sub-table. It must also leave the headers in exactly this order, with
    // its own table moved last.
    verdict.codex = connect.codexConfigured() && installed->contains(u"command = \"other\""_s) &&
                    installed->contains(u"js_repl = false"_s) &&
                    !installed->contains(u"\"old\""_s) && !installed->contains(u"A = \"1\""_s) &&
                    agentCheckHeaders(*installed) ==
                        QStringList{u"[mcp_servers.framewick]"_s, u"[mcp_servers.other]"_s,
                                    u"[features]"_s, u"[mcp_servers.lumo-k5]"_s};

    if (const auto error = connect.removeCodex())
        co_return failed(*error);
    const auto removed = agentCheckRead(config);
    if (!removed)
        co_return failed(u"The Codex configuration can't be read."_s);
    // After removal, the entry must be reported gone while the other table, the features table and
    // the first planted table's original command all remain.
    verdict.off = !connect.codexConfigured() && removed->contains(u"[mcp_servers.other]"_s) &&
                  removed->contains(u"[features]"_s) && removed->contains(u"original-framewick"_s);
    // Installation must have left a copy of the planted file beside it, under the suffix shown.
    verdict.backup = QFileInfo(config + u".before-lumo-k5"_s).isFile();

    QString packageError;
    const auto package = ClaudePackage::make(connect, &packageError);
    if (!package)
        co_return failed(packageError);
    const QString unpacked = home + u"/unzipped"_s;
    QProcess unzip;
    // unzip runs with -q for quiet and -o to overwrite without asking, so a rerun into the same
    // folder does not stop on existing files.
    unzip.start(u"/usr/bin/unzip"_s, {u"-qo"_s, *package, u"-d"_s, unpacked});
    auto unzipStarted = qCoro(&unzip).waitForStarted();
    if (!co_await unzipStarted)
        co_return failed(u"unzip can't be run: "_s + unzip.errorString());
    auto unzipped = qCoro(&unzip).waitForFinished(60s);
    // The result of waitForFinished is not read: whatever unzip produced within 60 s is what the
    // checks below see.
    co_await unzipped;

    // A missing or unreadable manifest parses as an empty object, so every manifest test below
    // comes out false instead of failing the probe.
    const QJsonObject manifest =
        QJsonDocument::fromJson(
            agentCheckRead(unpacked + u"/manifest.json"_s).value_or(QString()).toUtf8())
            .object();
    const QJsonValue server = manifest.value(u"server"_s);
    const QString launcherPath = unpacked + u"/server/lumo-k5-mcp"_s;
    const QString launcherText = agentCheckRead(launcherPath).value_or(QString());
    // The package passes only when its tool list has as many entries as MCPTools defines, and the
    // launcher both mentions --mcp and is executable.
    verdict.claude =
        manifest.value(u"name"_s) == u"lumo-k5"_s &&
        manifest.value(u"manifest_version"_s) == u"0.3"_s && server.isObject() &&
        server.toObject().value(u"type"_s) == u"binary"_s && manifest.value(u"tools"_s).isArray() &&
        manifest.value(u"tools"_s).toArray().size() == MCPTools::definitions().size() &&
        launcherText.contains(u"--mcp"_s) && QFileInfo(launcherPath).isExecutable() &&
        QFileInfo(unpacked + u"/icon.png"_s).isFile();

    MCPServer &mcp = options.server ? *options.server : MCPServer::shared();
    mcp.startListening();
    auto settle = QCoro::sleepFor(300ms);
    co_await settle;
    // Sampled after listening starts and the 300 ms pause, so sessions noted before the launcher
    // runs do not count towards the launcher flag.
    const QSet<QString> before = agentCheckClaudeSessions(mcp);
    auto exchange = bridgeInitialize(launcherPath, mcp.listeningPort(), options.bridgeLimit);
    const QString answer = co_await exchange;
    // The server's name alone could come from the bridge's own offline answer or another
    // editor on the default port: this run's server must have met the launcher's client.
    verdict.launcher =
        answer.contains(u"\"lumo-k5\""_s) && !(agentCheckClaudeSessions(mcp) - before).isEmpty();
    co_return verdict;
}

QCoro::Task<> checkAgentConnect(QString outDir, bool &ok, AgentConnectOptions options) {
    auto probing = probeAgentConnect(outDir, options);
    const AgentConnectVerdict verdict = co_await probing;
    writeLineToStandardError(verdict.line());
    ok = ok && verdict.passed();
}

} // namespace SelfTest
