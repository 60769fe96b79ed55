// Installs the editor's MCP server into outside AI apps and tells the settings which are
// connected: the Claude desktop app (an extension package), Codex (a table in its config.toml
// that starts the stdio bridge) and Claude Code (its own "claude mcp" commands). Every path is
// formed under an injected home, and the executable searches take injected folders, so tests
// and the self-test run work in scratch folders. Main thread only; the `claude` child runs
// asynchronously and its end is published through statesChanged().
#pragma once

#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QTimer;

enum class AgentApp { claude, chatgpt, claudeCode };

struct AgentState {
    enum class Kind { failed, missing, ready, waiting, connected, working };
    Kind kind = Kind::ready;
    QString message{}; // failed only ({}: else GCC warns of each {kind} that leaves it out)

    static AgentState failed(const QString &message) { return {Kind::failed, message}; }
    bool operator==(const AgentState &other) const {
        return kind == other.kind && (kind != Kind::failed || message == other.message);
    }
};

class AgentConnect : public QObject {
    Q_OBJECT
  public:
    // The apps in the order every loop uses.
    static const QList<AgentApp> &apps();
    static QString rawValue(AgentApp app);
    static QString title(AgentApp app);
    // Where the app or tool is offered for download; Claude Code's row needs none on Linux
    // either, but the pane's "Get" button of a missing row uses it.
    static QUrl downloadPage(AgentApp app);

    static AgentConnect &shared();
    explicit AgentConnect(const QString &home, QObject *parent = nullptr);
    ~AgentConnect() override;

    QString home() const { return m_home; }
    // When false the Claude package is made but not handed to the Claude app (tests, self-test).
    bool openInClaude = true;
    // The running program, written into launchers.
    QString executable;
    // Folders searched for `claude` and `codex` after the ones under home: /usr/local/bin,
    // /usr/bin and the absolute PATH entries by default.
    QStringList searchFolders;
    QProcessEnvironment environment;
    // The self-test run rewrites no installed launcher.
    bool selftest = false;
    int claudeTimeoutMs = 30'000;
    // The program icon drawn into the Claude package (any image Qt reads; SVG at 256 px).
    QString iconPath;
    // The version the package's manifest is made from.
    QString version;

    QString agentsFolder() const;
    QString claudeAppFolder() const;
    QString codexFolder() const;
    QString codexConfigPath() const { return codexFolder() + QStringLiteral("/config.toml"); }
    QString claudeCodeConfigPath() const;

    const QHash<AgentApp, AgentState> &states() const { return m_states; }
    // The app's state; an app not examined yet reads as ready.
    AgentState state(AgentApp app) const { return m_states.value(app, AgentState{}); }

    void refresh();
    AgentState detectState(AgentApp app) const;
    void connect(AgentApp app);
    void disconnect(AgentApp app);
    // Ends the Claude install watch and decides the Claude row again.
    void stopWatching();
    // Opens the package with the Claude app again, or connects afresh.
    void reopenClaudeExtension();
    bool claudeExtensionInstalled() const;
    bool claudeAppDisconnected() const;

    static QString launcherScript(const QString &client, const QString &executable);
    // Writes "lumo-k5-mcp" (0755) into `folder`; the path, or none with `error` set.
    std::optional<QString> writeLauncher(const QString &folder, const QString &client,
                                         QString *error) const;
    // Launchers already installed are brought to this program's text, once per object.
    void updateInstalledLaunchers();

    std::optional<QString> claudeExecutable() const;
    std::optional<QString> codexExecutable() const;
    bool claudeCodeConfigured() const;
    bool codexConfigured() const;
    // Writes the launcher and this server's table; the sentence of a failure, else none.
    std::optional<QString> installCodex() const;
    std::optional<QString> removeCodex() const;
    static QString removingServerTables(const QString &text);
    static QString tomlQuoted(const QString &text);
    // Whether toml++ reads the text.
    static bool isValidToml(const QString &text);

    // The desktop application with this id, from the desktop entries; none here for the
    // Claude and ChatGPT apps, which have no Linux builds.
    std::optional<QString> appLocation(const QString &desktopId) const;

  signals:
    void statesChanged();

  private:
    void setState(AgentApp app, const AgentState &state);
    void finish(AgentApp app, const std::optional<QString> &failure);
    void runClaude(AgentApp app, const QStringList &arguments);
    void connectClaude();
    void startWatch();
    std::optional<QString> firstExecutable(const QStringList &paths) const;

    QString m_home;
    QHash<AgentApp, AgentState> m_states;
    QTimer *m_watch = nullptr;
    qint64 m_watchStart = 0;
    bool m_launchersUpdated = false;
};
