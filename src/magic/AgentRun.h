// The runner of outside agents: hands a Magic request to Claude Code or Codex against a draft
// copy of the tab's project, reached through the editor's own MCP server, follows the agent's
// event stream for progress words, and at its end hands the draft's edits to the live tab as one
// undo step, leaving a note; or offers a sign-in, or shows why it failed.
//
// Main thread only. The waits (the server, sign-in commands, alerts, the agent itself) are QCoro
// coroutines over the main loop; each run has a number, and a coroutine that wakes to find
// another run (or `stopped`) ends quietly. Alerts are opened without a nested event loop
// (EditorHost::openAlert), so tool calls for the draft keep being served while one is up. The
// tool server and the agent connection live above this folder and come in through Services.
#pragma once

#include "magic/AgentModels.h"
#include "magic/AgentStream.h"
#include "magic/MagicEdit.h"
#include "magic/MagicMention.h"

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AgentChild;
class EditorHost;
class EditorModel;
class MCPDraft;
class Project;
class QTimer;

class MagicAgent : public QObject {
    Q_OBJECT
  public:
    enum class Tab { claude, chatgpt, local };
    static QString rawValue(Tab tab);
    static std::optional<Tab> tabFrom(const QString &raw);
    static QString name(Tab tab);
    static std::optional<AgentKind> kindOf(Tab tab);

    struct Note {
        QUuid id = QUuid::createUuid();
        std::optional<AgentKind> agent;
        QString text;
        bool changed = false;
        QString detail;
    };

    // What the runner needs of the tool server and the agent connection.
    class Services {
      public:
        virtual ~Services() = default;
        virtual bool serverRunning() const = 0;
        virtual bool serverEnabled() const = 0;
        virtual void listen(quint16 port) = 0;
        virtual void stopListening() = 0;
        // "http://127.0.0.1:<port>/mcp" while listening.
        virtual std::optional<QString> endpoint() const = 0;
        // Brings the connection states up to date.
        virtual void refreshAgents() = 0;
        // The kind's app (or Claude Code for claude) counts as connected.
        virtual bool appConnected(AgentKind kind) const = 0;
        virtual std::optional<QString> tool(AgentKind kind) const = 0;
        virtual bool appInstalled(AgentKind kind) const { return tool(kind).has_value(); }
        // The colour the kind's run shows in (its thinking overlay).
        virtual QColor color(AgentKind kind) const;
    };

    // The prompt the agent starts with and the hand-over of its edits to the tab. Until the
    // hand-over is given one, a plan of the edits is played on the tab (or applied at once).
    using PromptBuilder = std::function<QString(const QString &request, const Project &project,
                                                const MagicPointers &pointers)>;
    struct Delivered {
        bool changed = false;
        bool closed = false;
    };
    using Deliverer =
        std::function<void(EditorModel *model, QList<MagicEdit> edits,
                           std::function<bool()> stopped, std::function<void(Delivered)> done)>;

    static constexpr quint16 serverPort = 47931;
    static constexpr int runLimitMs = 30 * 60 * 1000;
    static constexpr int statusLimitMs = 30 * 1000;
    static constexpr int finishDelayMs = 300;

    // The application's runner; its services must be set before the first ask.
    static MagicAgent &shared();
    explicit MagicAgent(Services *services = nullptr, QObject *parent = nullptr);
    ~MagicAgent() override;

    void setServices(Services *services) { m_services = services; }
    void setPromptBuilder(PromptBuilder builder) { m_promptBuilder = std::move(builder); }
    void setDeliverer(Deliverer deliverer) { m_deliverer = std::move(deliverer); }
    // Where alerts go when the run's tab is gone.
    void setFallbackHost(EditorHost *host) { m_fallbackHost = host; }
    // Tests shorten the run limit.
    void setRunLimitMs(int ms) { m_runLimitMs = ms; }

    bool running() const { return m_running; }
    std::optional<AgentKind> agent() const { return m_agent; }
    const std::optional<QString> &status() const { return m_status; }
    const std::optional<Note> &note() const { return m_note; }
    void setNote(std::optional<Note> note);
    bool asking() const { return m_asking; }
    void setAsking(bool on);
    const std::optional<QString> &ready() const { return m_ready; }
    const QString &prompt() const { return m_prompt; }
    void setPrompt(const QString &text);
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    Tab shownTab() const;

    QString runDetail() const { return m_runDetail; }
    double lastSeconds() const { return m_lastSeconds; }
    QString detailLine() const;
    bool stopped() const { return m_stopped; }
    // The child now running (agent or sign-in command); 0 when none.
    qint64 processId() const;

    bool isInstalled(AgentKind kind) const;
    bool isConnected(AgentKind kind) const;
    bool hasTool(AgentKind kind) const;
    QList<AgentKind> connectedKinds() const;

    // Asks for a run on `model`; returns at once.
    void ask(const QString &request, AgentKind kind, EditorModel *model,
             std::optional<MagicPointers> pointers = std::nullopt);
    void stop();
    // At quit: every child and its group ends at once.
    void shutDown();

    struct ToolAnswer {
        QString output;
        int status = -1;
        bool timedOut = false;
    };
    // A short command of the agent's tool, its standard output and error in one text. The
    // command is signalled alone when stopped; it ends when it exits, whatever still holds its
    // pipe. A limit of 0 waits for as long as it runs.
    QCoro::Task<ToolAnswer> runTool(QString tool, QStringList arguments, int limitMs);
    QCoro::Task<bool> isSignedIn(AgentKind kind, QString tool);

    static QStringList statusArguments(AgentKind kind);
    static QStringList signInArguments(AgentKind kind);
    static bool readsSignedIn(AgentKind kind, const QString &output, int status);

  signals:
    void changed();

  private:
    struct LastRun {
        QString request;
        AgentKind kind;
        MagicPointers pointers;
        QPointer<EditorModel> model;
    };

    void askRun(const QString &request, AgentKind kind, EditorModel *model,
                std::optional<MagicPointers> pointers, bool again);
    QCoro::Task<void> startUp(quint64 run, AgentKind kind, QString tool, QString request,
                              MagicPointers pointers);
    QCoro::Task<bool> ensureServer(quint64 run);
    QCoro::Task<bool> ensureSignedIn(quint64 run, AgentKind kind, QString tool);
    QCoro::Task<void> signInAgain(AgentKind kind);
    QCoro::Task<void> notSignedIn(QString name, QString output);
    QCoro::Task<int> alert(QString message, QString informative, QStringList buttons = {});
    void launch(quint64 run, AgentKind kind, const QString &tool, const QString &server,
                const QString &prompt);
    void take(const QByteArray &chunk, AgentKind kind);
    void handleLine(const QByteArray &line, AgentKind kind);
    void toolStarted(const QString &name);
    void agentEnded(quint64 run, int status, const QString &error);
    void finish(int status);
    void deliver(AgentKind kind, QList<MagicEdit> edits, QString message, QString early);
    void reset();
    // Lets the run's thinking overlay fade out, when it is still up.
    void leaveThinking();
    // Once the overlay's ghosts have drawn, the edits go to the tab.
    void handOver(AgentKind kind, QList<MagicEdit> edits, QString message, QString early);
    void setStatus(std::optional<QString> status);
    void setRunning(bool on);
    void retire(AgentChild *child);
    EditorHost &host() const;

    Services *m_services = nullptr;
    PromptBuilder m_promptBuilder;
    Deliverer m_deliverer;
    EditorHost *m_fallbackHost = nullptr;
    int m_runLimitMs = runLimitMs;

    bool m_running = false;
    std::optional<AgentKind> m_agent;
    std::optional<QString> m_status;
    std::optional<Note> m_note;
    bool m_asking = false;
    std::optional<QString> m_ready;
    QString m_prompt;
    Tab m_tab = Tab::claude;

    QString m_runDetail;
    double m_lastSeconds = 0;
    QPointer<AgentChild> m_process;
    bool m_stopped = false;
    AgentLineSplitter m_lines;
    AgentErrorText m_errorText;
    AgentEvents m_events;
    std::shared_ptr<MCPDraft> m_draft;
    // The overlay the run put up; compared with MagicThinking::current(), never followed.
    const void *m_thinking = nullptr;
    QPointer<EditorModel> m_model;
    bool m_hadModel = false;
    bool m_projectClosed = false;
    bool m_timedOut = false;
    QElapsedTimer m_started;
    std::optional<LastRun> m_lastRun;
    bool m_signedInAgain = false;
    bool m_startedServer = false;
    QString m_runFolder;
    QTimer *m_limit = nullptr;
    quint64 m_run = 0;
};
