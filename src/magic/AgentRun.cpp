/*
 * Runs one Magic request through an outside agent command-line tool. `askRun` checks that the
 * chosen kind is connected, pauses the editor and starts the `startUp` coroutine, which makes sure
 * the local server is up and the tool is signed in, then opens a draft and the thinking overlay
 * and launches the child with the prompt on its standard input. Output lines go through
 * `AgentEvents` to update the status; when the child ends, `agentEnded` waits `finishDelayMs`,
 * then `finish` takes the draft's edits and picks a note, an alert, a sign-in retry, or `handOver`
 * and `deliver`, which play the edits through `m_deliverer`. `m_run` is a generation count: a new
 * run, `stop` or `shutDown` raises it, and each coroutine step and timer compares its captured run
 * with it to drop stale work.
 */
#include "magic/AgentRun.h"

#include "editor/EditorHost.h"
#include "editor/EditorModel.h"
#include "magic/AgentEnvironment.h"
#include "magic/AgentLaunch.h"
#include "magic/DraftPlan.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "magic/MagicThinking.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <coroutine>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using AgentEnvironment::trace;

namespace {

// Awaits an alert opened without a nested event loop; a host that answers at once does not
// suspend the caller.
struct AgentRunAlertWait {
    // Shared so the host's callback can outlive the awaiter; `suspended` keeps an answer given
    // during `openAlert` from resuming a coroutine that has not suspended yet.
    struct State {
        std::coroutine_handle<> handle;
        bool suspended = false;
        bool done = false;
        int answer = 0;
    };
    EditorHost *host;
    EditorHost::Alert alert;
    std::shared_ptr<State> state = std::make_shared<State>();

    bool await_ready() const noexcept { return false; }
    // The handle is stored before `openAlert`, since the host may call back at once; returning
    // false then lets the caller go on without suspending, otherwise the callback resumes it
    // later.
    bool await_suspend(std::coroutine_handle<> handle) {
        state->handle = handle;
        host->openAlert(alert, [s = state](int value) {
            s->answer = value;
            s->done = true;
            if (s->suspended)
                s->handle.resume();
        });
        if (state->done)
            return false;
        state->suspended = true;
        return true;
    }
    int await_resume() const noexcept { return state->answer; }
};

// Until the hand-over lands: the edits planned against the tab as it is now and played, or
// applied at once as one undo step.
void agentRunPlainDeliver(EditorModel *model, QList<MagicEdit> edits, std::function<bool()>,
                          std::function<void(MagicAgent::Delivered)> done) {
    if (!model) {
        done({false, true});
        return;
    }
    // A copy of the project before, so "changed" means the project differs once the edits have
    // landed.
    const Project before = model->project();
    const MagicPlan plan = DraftPlan::plan(before, edits);
    // Only with an overlay showing is the timeline fitted to the plan and the overlay handed to
    // the show.
    if (MagicThinking *thinking = MagicThinking::current()) {
        MagicShow::fitTimeline(*model, plan);
        thinking->handOver();
    }
    QPointer<EditorModel> guard(model);
    // The model may be destroyed before the show ends; then the guard is null, `changed` is false
    // and `closed` true.
    const auto landed = [guard, before, done] {
        done({guard && !(guard->project() == before), !guard});
    };
    // When the show does not play the plan, every edit is applied at once inside one `commitEdit`,
    // one undo step, and `landed` is called before this returns.
    if (!MagicShow::play(plan, model, landed)) {
        model->commitEdit([&edits](Project &project) {
            for (const MagicEdit &edit : edits)
                edit.apply(project, 1);
        });
        landed();
    }
}

// The tail of a long text, used to keep traces and alerts short.
QString lastChars(const QString &text, qsizetype count) { return text.right(count); }

} // namespace

// These strings are stored under "magicTab" and read back by `tabFrom`, so they must stay as they
// are.
QString MagicAgent::rawValue(Tab tab) {
    switch (tab) {
    case Tab::claude:
        return u"claude"_s;
    case Tab::chatgpt:
        return u"chatgpt"_s;
    case Tab::local:
        return u"local"_s;
    }
    return {};
}

// Any unknown or empty value gives none; the constructor then falls back to the claude tab.
std::optional<MagicAgent::Tab> MagicAgent::tabFrom(const QString &raw) {
    for (Tab tab : {Tab::claude, Tab::chatgpt, Tab::local})
        if (rawValue(tab) == raw)
            return tab;
    return std::nullopt;
}

QString MagicAgent::name(Tab tab) {
    // `kindOf` gives a kind for every tab but `local`, which is answered first.
    return tab == Tab::local ? u"Local"_s : AgentModels::name(*kindOf(tab));
}

std::optional<AgentKind> MagicAgent::kindOf(Tab tab) {
    if (tab == Tab::claude)
        return AgentKind::claude;
    if (tab == Tab::chatgpt)
        return AgentKind::chatgpt;
    return std::nullopt;
}

QColor MagicAgent::Services::color(AgentKind kind) const {
    return kind == AgentKind::claude ? QColor::fromRgbF(0.85f, 0.47f, 0.34f, 1.0f)
                                     : QColor::fromRgbF(0.06f, 0.64f, 0.5f, 1.0f);
}

// Made once and never deleted; when an application exists, its aboutToQuit runs `shutDown` so no
// child process is left running.
MagicAgent &MagicAgent::shared() {
    static MagicAgent *agent = [] {
        auto *made = new MagicAgent();
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, made,
                             [made] { made->shutDown(); });
        return made;
    }();
    return *agent;
}

MagicAgent::MagicAgent(Services *services, QObject *parent)
    : QObject(parent), m_services(services), m_deliverer(agentRunPlainDeliver) {
    m_tab = tabFrom(UserDefaults::value(u"magicTab"_s).toString()).value_or(Tab::claude);
}

MagicAgent::~MagicAgent() { shutDown(); }

// Raising `m_run` makes every pending coroutine and timer step give up; then the current process
// and every `AgentChild` still owned, including retired ones awaiting deletion, are killed.
void MagicAgent::shutDown() {
    ++m_run;
    if (m_process)
        m_process->killNow();
    for (AgentChild *child : findChildren<AgentChild *>())
        child->killNow();
}

void MagicAgent::setNote(std::optional<Note> note) {
    m_note = std::move(note);
    emit changed();
}

void MagicAgent::setAsking(bool on) {
    m_asking = on;
    emit changed();
}

void MagicAgent::setPrompt(const QString &text) {
    m_prompt = text;
    emit changed();
}

void MagicAgent::setTab(Tab tab) {
    m_tab = tab;
    UserDefaults::setValue(u"magicTab"_s, rawValue(tab));
    emit changed();
}

MagicAgent::Tab MagicAgent::shownTab() const {
    // A chosen kind that is not connected, or the local tab, shows as `local`.
    const auto kind = kindOf(m_tab);
    if (!kind)
        return Tab::local;
    return connectedKinds().contains(*kind) ? m_tab : Tab::local;
}

QString MagicAgent::detailLine() const {
    // E.g. 83.6 seconds gives the run's label, " · " and "84s".
    return m_runDetail + u" \u00B7 "_s + QString::number(std::llround(m_lastSeconds)) + u"s"_s;
}

qint64 MagicAgent::processId() const { return m_process ? m_process->pid() : 0; }

bool MagicAgent::isInstalled(AgentKind kind) const {
    return m_services && m_services->appInstalled(kind);
}

bool MagicAgent::isConnected(AgentKind kind) const {
    // Connected needs the services, the server enabled and the app itself connected.
    return m_services && m_services->serverEnabled() && m_services->appConnected(kind);
}

bool MagicAgent::hasTool(AgentKind kind) const {
    return m_services && m_services->tool(kind).has_value();
}

QList<AgentKind> MagicAgent::connectedKinds() const {
    // A kind counts only when it is connected and has a tool to run.
    QList<AgentKind> kinds;
    for (AgentKind kind : {AgentKind::claude, AgentKind::chatgpt})
        if (isConnected(kind) && hasTool(kind))
            kinds.append(kind);
    return kinds;
}

void MagicAgent::setStatus(std::optional<QString> status) {
    m_status = std::move(status);
    emit changed();
}

void MagicAgent::setRunning(bool on) {
    m_running = on;
    emit changed();
}

EditorHost &MagicAgent::host() const {
    // The model's host, then a fallback host, then the headless one, so alerts always have
    // somewhere to open.
    if (m_model)
        return m_model->host();
    return m_fallbackHost ? *m_fallbackHost : EditorHost::headless();
}

QCoro::Task<int> MagicAgent::alert(QString message, QString informative, QStringList buttons) {
    // Named, not a temporary: GCC 12 ends temporaries of a co_await operand too early.
    AgentRunAlertWait wait{&host(), {message, AgentEnvironment::redacted(informative), buttons}};
    const int answer = co_await wait;
    co_return answer;
}

void MagicAgent::ask(const QString &request, AgentKind kind, EditorModel *model,
                     std::optional<MagicPointers> pointers) {
    askRun(request, kind, model, std::move(pointers), false);
}

void MagicAgent::askRun(const QString &request, AgentKind kind, EditorModel *model,
                        std::optional<MagicPointers> pointers, bool again) {
    // Quietly ignored while a run or a show is going, or without a model or services.
    if (m_running || MagicShow::isRunning() || !model || !m_services)
        return;
    // Agents are refreshed before `connectedKinds` is read, so the check sees the current state.
    m_services->refreshAgents();
    const QString raw = AgentModels::rawValue(kind);
    if (!connectedKinds().contains(kind)) {
        trace(u"MAGIC AI "_s + raw + u" isn't connected"_s);
        return;
    }
    const auto tool = m_services->tool(kind);
    if (!tool)
        return;
    m_model = model;
    m_hadModel = true;
    m_projectClosed = false;
    // Pointers captured now when the caller gave none; `m_lastRun` keeps them so a sign-in retry
    // asks again with the same request and pointers.
    const MagicPointers shown = pointers ? *pointers : MagicPointers::of(*model);
    m_lastRun = LastRun{request, kind, shown, model};
    // Cleared only on a fresh ask, so a retried run that hits a signed-out error again alerts
    // instead of asking to sign in a second time.
    if (!again)
        m_signedInAgain = false;
    model->pause();
    m_stopped = false;
    m_agent = kind;
    m_note.reset();
    m_started.start();
    m_runDetail = AgentModels::choiceLabel(kind);
    m_running = true;
    setStatus(AgentModels::name(kind) + u" is starting"_s);
    trace(u"MAGIC AI "_s + raw + u" request \""_s + request + u"\""_s);
    // `startUp` gets the raised run number, and every step of it checks that number against
    // `m_run`.
    startUp(++m_run, kind, *tool, request, shown);
}

QCoro::Task<void> MagicAgent::startUp(quint64 run, AgentKind kind, QString tool, QString request,
                                      MagicPointers pointers) {
    const QString name = AgentModels::name(kind);
    // Awaited tasks are named: GCC 12 destroys temporaries of a co_await full-expression twice.
    QCoro::Task<bool> serving = ensureServer(run);
    // A server that never gets an endpoint gives an alert; `reset` runs only if no later run or
    // stop came meanwhile.
    if (!co_await serving) {
        if (run != m_run)
            co_return;
        QString informative = u"lumo-k5 couldn't open its connection for "_s + name + u"."_s;
        QCoro::Task<int> told = alert(u"Couldn't start Magic"_s, informative);
        co_await told;
        if (run == m_run)
            reset();
        co_return;
    }
    if (run != m_run)
        co_return;
    QCoro::Task<bool> signing = ensureSignedIn(run, kind, tool);
    const bool signedIn = co_await signing;
    if (run != m_run)
        co_return;
    // A failed or cancelled sign-in, or a stop during it, ends the run without an alert here;
    // `ensureSignedIn` already told the person.
    if (!signedIn || m_stopped) {
        reset();
        co_return;
    }
    const auto endpoint = m_services->endpoint();
    if (!endpoint || !m_model) {
        reset();
        co_return;
    }
    // The draft copies the project now; its token in the server address ties the agent's tool
    // calls to this draft.
    m_draft = MCPDraft::make(m_model->project(), m_model);
    m_draft->setPlayhead(pointers.playhead);
    setStatus(name + u" is thinking"_s);
    // The overlay shows only over a visible timeline with Magic's work shown; the run goes on
    // the same without it.
    m_thinking = MagicThinking::begin(m_model, name, m_services->color(kind));
    const QString server = *endpoint + u"?draft="_s + m_draft->token();
    // Without a prompt builder the bare request is what the agent reads.
    const QString prompt =
        m_promptBuilder ? m_promptBuilder(request, m_model->project(), pointers) : request;
    launch(run, kind, tool, server, prompt);
}

QCoro::Task<bool> MagicAgent::ensureServer(quint64 run) {
    // `m_startedServer` records that this run started listening, so `reset` stops the server again
    // when it is not enabled otherwise.
    if (!m_services->serverRunning()) {
        m_services->listen(serverPort);
        m_startedServer = true;
    }
    // Polls for the endpoint up to 40 times at 50 ms, about 2 seconds, and stops early when the
    // run is replaced or stopped.
    for (int i = 0; i < 40 && run == m_run && !m_stopped; ++i) {
        if (m_services->endpoint())
            break;
        QCoro::Task<> nap = QCoro::sleepFor(50ms);
        co_await nap;
    }
    co_return m_services->endpoint().has_value();
}

QStringList MagicAgent::statusArguments(AgentKind kind) {
    return kind == AgentKind::claude ? QStringList{u"auth"_s, u"status"_s, u"--json"_s}
                                     : QStringList{u"login"_s, u"status"_s};
}

QStringList MagicAgent::signInArguments(AgentKind kind) {
    return kind == AgentKind::claude ? QStringList{u"auth"_s, u"login"_s, u"--claudeai"_s}
                                     : QStringList{u"login"_s};
}

bool MagicAgent::readsSignedIn(AgentKind kind, const QString &output, int status) {
    if (kind == AgentKind::claude) {
        // The claude tool answers JSON: signed in only when "loggedIn" is true.
        const QJsonDocument doc = QJsonDocument::fromJson(output.toUtf8());
        return doc.isObject() && doc.object().value(u"loggedIn"_s) == QJsonValue(true);
    }
    const QString lower = output.toLower();
    // Checked first because "not logged in" also contains "logged in".
    if (lower.contains(u"not logged in"_s))
        return false;
    // An API key in Codex's own config signs it in as well.
    return lower.contains(u"logged in"_s) ||
           (status == 0 && lower.contains(u"api key configured"_s));
}

QCoro::Task<MagicAgent::ToolAnswer> MagicAgent::runTool(QString tool, QStringList arguments,
                                                        int limitMs) {
    // A short helper process, not the agent run; `m_process` points at it while it runs so `stop`
    // and `shutDown` reach it too.
    QPointer<AgentChild> child = new AgentChild(AgentChild::Signals::alone, this);
    child->process().setProcessChannelMode(QProcess::MergedChannels);
    auto output = std::make_shared<QByteArray>();
    connect(&child->process(), &QProcess::readyReadStandardOutput, child, [child, output] {
        const QByteArray chunk = child->process().readAllStandardOutput();
        // A status answer is short; a chatty sign-in keeps its first megabyte.
        output->append(chunk.left(std::max<qsizetype>(0, (1 << 20) - output->size())));
    });
    // `ended` may already be set during `start` itself, which is why it is checked before waiting.
    auto ended = std::make_shared<std::optional<std::pair<int, QString>>>();
    connect(child, &AgentChild::ended, child, [ended](int status, const QString &error) {
        *ended = {status, error};
    });
    child->start(tool, arguments, AgentEnvironment::childEnvironment(tool), QDir::homePath());
    m_process = child;
    ToolAnswer answer;
    if (!*ended) {
        QTimer limit;
        limit.setSingleShot(true);
        // A limit of 0 means no time limit; the timer is local to this block, so it cannot fire
        // after the wait ends.
        if (limitMs > 0) {
            connect(&limit, &QTimer::timeout, child, [child, &answer] {
                answer.timedOut = true;
                child->stop();
            });
            limit.start(limitMs);
        }
        // The loop ends when `ended` is set or the child object is gone; a deleted child gives
        // back the default answer.
        while (child && !*ended) {
            auto ending = qCoro(child.get(), &AgentChild::ended);
            co_await ending;
        }
    }
    // Cleared only if no other process took the slot meanwhile.
    if (m_process == child)
        m_process = nullptr;
    if (!child) {
        co_return answer;
    }
    output->append(child->process().readAllStandardOutput());
    answer.status = (*ended)->first;
    // An error string from `ended` replaces the output, so a failure to start is read as not
    // signed in.
    answer.output = (*ended)->second.isEmpty() ? QString::fromUtf8(*output) : (*ended)->second;
    retire(child);
    co_return answer;
}

QCoro::Task<bool> MagicAgent::isSignedIn(AgentKind kind, QString tool) {
    QCoro::Task<ToolAnswer> asking = runTool(tool, statusArguments(kind), statusLimitMs);
    const ToolAnswer answer = co_await asking;
    // A status check that ran out of time counts as not signed in.
    co_return !answer.timedOut && readsSignedIn(kind, answer.output, answer.status);
}

QCoro::Task<bool> MagicAgent::ensureSignedIn(quint64 run, AgentKind kind, QString tool) {
    QCoro::Task<bool> before = isSignedIn(kind, tool);
    // Already signed in needs no question; otherwise each await is followed by a check that the
    // run is still current and not stopped.
    if (co_await before)
        co_return true;
    if (run != m_run || m_stopped)
        co_return false;
    const QString name = AgentModels::name(kind);
    QString why = u"Magic uses ChatGPT through Codex, with your ChatGPT plan. It needs signing "
                  u"in once, in your browser."_s;
    if (kind == AgentKind::claude)
        why = u"Magic uses Claude through Claude Code on this computer, with your Claude plan. "
              u"It needs signing in once, in your browser."_s;
    QString message = u"Sign in to "_s + name;
    QStringList buttons{u"Sign In"_s, u"Cancel"_s};
    QCoro::Task<int> asked = alert(message, why, buttons);
    const int answer = co_await asked;
    // Only an answer of 1000 goes on to sign in; any other answer ends the run.
    if (run != m_run || m_stopped || answer != 1000)
        co_return false;
    setStatus(u"Signing in to "_s + name);
    // Signing in happens in the browser, so it runs with no time limit.
    QCoro::Task<ToolAnswer> signingIn = runTool(tool, signInArguments(kind), 0);
    const ToolAnswer signIn = co_await signingIn;
    if (run != m_run || m_stopped)
        co_return false;
    QCoro::Task<bool> after = isSignedIn(kind, tool);
    if (co_await after)
        co_return true;
    if (run != m_run || m_stopped)
        co_return false;
    QCoro::Task<> failed = notSignedIn(name, signIn.output);
    co_await failed;
    co_return false;
}

void MagicAgent::launch(quint64 run, AgentKind kind, const QString &tool, const QString &server,
                        const QString &prompt) {
    const QString name = AgentModels::name(kind);
    // Shared failure path: a detached coroutine leaves the overlay, shows the alert and resets
    // only if the run is still current.
    const auto failed = [this, run, name](const QString &why) {
        [](MagicAgent *self, quint64 run, QString name, QString why) -> QCoro::Task<void> {
            self->leaveThinking();
            QString message = u"Couldn't start "_s + name;
            QCoro::Task<int> told = self->alert(message, why);
            co_await told;
            if (run == self->m_run)
                self->reset();
        }(this, run, name, why);
    };
    QString error;
    // The run folder holds the run's files and is removed by `reset`.
    const auto folder = AgentLaunch::makeRunFolder(&error);
    if (!folder) {
        failed(error);
        return;
    }
    m_runFolder = *folder;
    QStringList arguments;
    const QString model = AgentModels::modelID(kind);
    const QString effort = AgentModels::effort(kind);
    if (kind == AgentKind::claude) {
        const QString config = *folder + u"/mcp.json"_s;
        // The server address goes to the claude kind through a private config file in the run
        // folder, and to the other kind as arguments.
        if (!AgentLaunch::writePrivateFile(config, AgentLaunch::claudeConfig(server), &error)) {
            failed(error);
            return;
        }
        arguments = AgentLaunch::claudeArguments(config, model, effort);
    } else {
        arguments = AgentLaunch::codexArguments(*folder, server, model, effort);
    }
    // Line splitting, stderr text and event parsing start fresh for each run.
    m_lines = AgentLineSplitter();
    m_errorText = AgentErrorText();
    m_events = AgentEvents();
    m_timedOut = false;

    auto *child = new AgentChild(AgentChild::Signals::group, this);
    QProcess &process = child->process();
    // Output from a child that is no longer `m_process` is dropped, so a retired child can't feed
    // a newer run.
    connect(&process, &QProcess::readyReadStandardOutput, this, [this, child, kind] {
        if (m_process == child)
            take(child->process().readAllStandardOutput(), kind);
    });
    connect(&process, &QProcess::readyReadStandardError, this, [this, child] {
        const QByteArray chunk = child->process().readAllStandardError();
        if (m_process == child)
            m_errorText.append(chunk);
    });
    // On end, what is left in the pipes is read only for the current child that really started,
    // then the child is retired and the run is ended.
    connect(child, &AgentChild::ended, this, [this, run, child](int status, const QString &why) {
        if (m_process == child && child->pid() > 0) {
            take(child->process().readAllStandardOutput(), *m_agent);
            m_errorText.append(child->process().readAllStandardError());
        }
        retire(child);
        agentEnded(run, status, why);
    });
    trace(u"MAGIC AI launch "_s + AgentModels::rawValue(kind) + u" "_s +
          arguments.join(u' ').left(2000));
    m_process = child;
    child->start(tool, arguments, AgentEnvironment::childEnvironment(tool), *folder);
    // A child that never got a pid clears the slot; its `ended` signal has already reported the
    // failure to `agentEnded`.
    if (child->pid() <= 0) {
        m_process = nullptr;
        return; // ended() brought the failure
    }
    // The prompt is written to standard input and the channel closed, so the agent reads it whole
    // and then sees end of input.
    process.write(prompt.toUtf8());
    process.closeWriteChannel();

    // One timer kept for all runs; on timeout it marks `m_timedOut` and stops the child, and
    // `finish` reports the run as stopped early.
    if (!m_limit) {
        m_limit = new QTimer(this);
        m_limit->setSingleShot(true);
        connect(m_limit, &QTimer::timeout, this, [this] {
            if (!m_process)
                return;
            m_timedOut = true;
            trace(u"MAGIC AI time limit reached"_s);
            m_process->stop();
        });
    }
    m_limit->start(m_runLimitMs);

    if (m_model) {
        // Closing the project destroys the model; the child is stopped and `m_projectClosed` makes
        // `finish` write the closed-project note instead of delivering.
        connect(m_model, &QObject::destroyed, child, [this, child] {
            if (m_process != child)
                return;
            m_projectClosed = true;
            trace(u"MAGIC AI project closed; stopping"_s);
            child->stop();
        });
    }
}

void MagicAgent::retire(AgentChild *child) {
    // Helpers the leader left behind get the same end a stop gives; the object stays until the
    // SIGKILL deadline has passed.
    child->endGroup();
    // The object is deleted 100 ms after the kill deadline, so it still exists if the kill has to
    // happen.
    QTimer::singleShot(AgentChild::killDelayMs + 100, child, [child] { child->deleteLater(); });
}

void MagicAgent::take(const QByteArray &chunk, AgentKind kind) {
    // Whole lines go to `handleLine`; a partial line waits for more output or for `finish` on the
    // splitter.
    m_lines.take(chunk, [this, kind](const QByteArray &line) { handleLine(line, kind); });
}

void MagicAgent::handleLine(const QByteArray &line, AgentKind kind) {
    // `m_events` also keeps the last message and any failure, which `finish` reads; a tool name
    // comes back only when a line starts a tool call.
    if (const auto tool = m_events.handle(kind, line))
        toolStarted(*tool);
}

void MagicAgent::toolStarted(const QString &name) {
    if (!m_agent)
        return;
    trace(u"MAGIC AI tool "_s + name);
    setStatus(AgentModels::name(*m_agent) + u" is "_s + AgentStream::activityWord(name));
}

void MagicAgent::agentEnded(quint64 run, int status, const QString &error) {
    // An end from a run that was replaced or stopped by `shutDown` is ignored.
    if (run != m_run)
        return;
    if (m_limit)
        m_limit->stop();
    // An error string means the tool could not run at all, so an alert is shown instead of looking
    // at edits.
    if (!error.isEmpty()) {
        const QString name = AgentModels::name(*m_agent);
        m_process = nullptr;
        [](MagicAgent *self, quint64 run, QString name, QString why) -> QCoro::Task<void> {
            self->leaveThinking();
            QString message = u"Couldn't start "_s + name;
            QCoro::Task<int> told = self->alert(message, why);
            co_await told;
            if (run == self->m_run)
                self->reset();
        }(this, run, name, error);
        return;
    }
    m_process = nullptr;
    // The last line without a newline is handled before finishing; `finish` runs after
    // `finishDelayMs` and only if the run is still current.
    m_lines.finish([this](const QByteArray &line) { handleLine(line, *m_agent); });
    QTimer::singleShot(finishDelayMs, this, [this, run, status] {
        if (run == m_run)
            finish(status);
    });
}

void MagicAgent::finish(int status) {
    if (!m_running || !m_agent)
        return;
    const AgentKind kind = *m_agent;
    const QString name = AgentModels::name(kind);
    // Edits, call count and seconds are read before `reset` closes the draft.
    const QList<MagicEdit> edits = m_draft ? m_draft->edits() : QList<MagicEdit>{};
    const qint64 calls = m_draft ? m_draft->calls() : 0;
    m_lastSeconds = m_started.elapsed() / 1000.0;
    reset();
    // A stop by the person ends quietly, with no note or alert; a stop caused by a closed project
    // goes on to write its note.
    if (m_stopped && !m_projectClosed) {
        leaveThinking();
        trace(u"MAGIC AI stopped"_s);
        return;
    }
    const QString err = QString::fromUtf8(m_errorText.bytes()).trimmed();
    const QString lastMessage = m_events.lastMessage;
    const std::optional<QString> failure = m_events.failure;
    char line[160];
    std::snprintf(line, sizeof line,
                  "MAGIC AI finished code %d in %.0fs, %lld tool calls, %lld edits; said: ", status,
                  m_lastSeconds, static_cast<long long>(calls),
                  static_cast<long long>(edits.size()));
    trace(QString::fromUtf8(line) + lastMessage);
    const QString message = lastMessage.trimmed();

    if (m_projectClosed) {
        leaveThinking();
        setNote(Note{QUuid::createUuid(), kind,
                     name + u" stopped: its project was closed, so nothing was changed."_s, false,
                     detailLine()});
        return;
    }

    // Edits made before a failure still land; the note says the run ended early, and why.
    QString early;
    // One reason is kept, in this order: time limit, reported failure, non-zero exit code.
    if (m_timedOut)
        early = name + u" stopped early: it ran for 30 minutes."_s;
    else if (failure)
        early = name + u" stopped early: "_s + failure->left(600);
    else if (status != 0)
        early = name + u" stopped early (code "_s + QString::number(status) + u")."_s;

    if (edits.isEmpty()) {
        leaveThinking();
        const bool signedOut = AgentEnvironment::soundsSignedOut(failure.value_or(QString())) ||
                               AgentEnvironment::soundsSignedOut(err);
        // A clean run with no edits still goes through `deliver`, which writes the agent's message
        // or "didn't change anything".
        if (!m_timedOut && !failure && status == 0) {
            deliver(kind, edits, message, {});
        } else if (signedOut && !m_timedOut && !m_signedInAgain) {
            trace(u"MAGIC AI failure: signed out "_s + failure.value_or(QString()) + u" "_s +
                  lastChars(err, 400));
            signInAgain(kind);
        } else if (failure) {
            trace(u"MAGIC AI failure: "_s + *failure + u" "_s + lastChars(err, 400));
            const QString title = name + u" couldn't make the edit"_s;
            const QString informative = failure->left(600);
            // The alert's task is not awaited; the person's answer is not needed here.
            alert(title, informative);
        } else {
            trace(u"MAGIC AI failure: exit "_s + QString::number(status) + u" "_s +
                  lastChars(err, 400));
            QString why =
                !err.isEmpty() ? err : u"It stopped (code "_s + QString::number(status) + u")."_s;
            if (m_timedOut)
                why = u"It ran for 30 minutes and was stopped."_s;
            const QString title = name + u" couldn't make the edit"_s;
            const QString informative = lastChars(why, 600);
            alert(title, informative);
        }
        return;
    }
    // With no window focused the application is brought forward before the edits play.
    if (QGuiApplication::instance() && !QGuiApplication::focusWindow() && m_model)
        m_model->host().activateApplication();
    handOver(kind, edits, message, early);
}

void MagicAgent::handOver(AgentKind kind, QList<MagicEdit> edits, QString message, QString early) {
    const MagicThinking *thinking = MagicThinking::current();
    // When the overlay is gone, belongs to another run, or the model is gone, delivery happens at
    // once.
    if (!thinking || thinking != m_thinking || !m_model) {
        deliver(kind, edits, message, early);
        return;
    }
    // The newest ghost finishes drawing before the show takes over from it.
    const int waitMs = int(std::lround((thinking->ghostDelay() + 0.35) * 1000));
    const quint64 run = m_run;
    QTimer::singleShot(waitMs, this, [this, run, thinking, kind, edits, message, early] {
        // Replaced or stopped during the wait: the overlay is left only if it is still the one
        // captured, and nothing is delivered.
        if (run != m_run || m_stopped) {
            if (MagicThinking *now = MagicThinking::current(); now && now == thinking)
                now->leave();
            return;
        }
        deliver(kind, edits, message, early);
    });
}

void MagicAgent::leaveThinking() {
    MagicThinking *thinking = MagicThinking::current();
    // Only this run's overlay is left; another one showing stays.
    if (thinking && thinking == m_thinking)
        thinking->leave();
    m_thinking = nullptr;
}

void MagicAgent::deliver(AgentKind kind, QList<MagicEdit> edits, QString message, QString early) {
    // A stop by the person also suppresses the note.
    if (m_stopped)
        return;
    const QString name = AgentModels::name(kind);
    const QString detail = detailLine();
    // No edits or no model give only a note: the agent's last message or "didn't change anything",
    // marked as not changed.
    if (!m_model || edits.isEmpty()) {
        leaveThinking();
        const QString text = !message.isEmpty() ? message : name + u" didn't change anything."_s;
        setNote(Note{QUuid::createUuid(), kind, text, false, detail});
        return;
    }
    trace(u"MAGIC AI playing "_s + QString::number(edits.size()) + u" edits"_s);
    // The deliverer hands the overlay over to the show; it is the show's from here.
    m_thinking = nullptr;
    const quint64 run = m_run;
    QPointer<MagicAgent> self(this);
    // The cancel check is true once the agent is gone, the run has moved on, or the person
    // stopped.
    m_deliverer(
        m_model, edits, [self, run] { return !self || self->m_run != run || self->m_stopped; },
        [self, kind, name, message, early, detail](Delivered delivered) {
            if (!self)
                return;
            QString text = message;
            // A closed project replaces the message; otherwise the early-stop reason is added
            // after the message unless the message is empty or the reason already ends with it:
            // "Made a cut." and "X stopped early (code 1)." are joined by a blank line.
            if (delivered.closed)
                text = name + u" stopped: its project was closed, so nothing was changed."_s;
            else if (!early.isEmpty())
                text = text.isEmpty() || early.endsWith(text) ? early : text + u"\n\n"_s + early;
            self->setNote(Note{QUuid::createUuid(), kind, text, delivered.changed, detail});
        });
}

void MagicAgent::reset() {
    // The draft is closed before it is dropped; `m_run` and the overlay are left for the caller to
    // handle.
    if (m_draft) {
        m_draft->close();
        m_draft.reset();
    }
    m_process = nullptr;
    if (m_limit)
        m_limit->stop();
    if (!m_runFolder.isEmpty()) {
        QDir(m_runFolder).removeRecursively();
        m_runFolder.clear();
    }
    m_running = false;
    setStatus(std::nullopt);
    // The server is stopped only if this run started it and it is not enabled otherwise.
    if (m_startedServer && m_services && !m_services->serverEnabled())
        m_services->stopListening();
    m_startedServer = false;
}

void MagicAgent::stop() {
    leaveThinking();
    m_stopped = true;
    m_ready.reset();
    // With a process, only the child is stopped; its `ended` leads to `finish`, which sees
    // `m_stopped` and stays quiet.
    if (m_process) {
        m_process->stop();
        emit changed();
        return;
    }
    // Without a process (waiting for the server, or an alert), raising `m_run` makes the pending
    // coroutine give up, and the run is reset here.
    if (m_running) {
        ++m_run;
        reset();
    }
}

QCoro::Task<void> MagicAgent::signInAgain(AgentKind kind) {
    const QString name = AgentModels::name(kind);
    QString why = u"Codex's sign-in on this computer has expired. Sign in again in your browser, "
                  u"and Magic will try your request again."_s;
    if (kind == AgentKind::claude)
        why = u"Claude Code's sign-in on this computer has expired. Sign in again in your "
              u"browser, and Magic will try your request again."_s;
    // The run number before the alert: if anything starts or stops meanwhile, the answer is
    // ignored.
    const quint64 before = m_run;
    QString message = u"Sign in to "_s + name + u" again"_s;
    QStringList buttons{u"Sign In"_s, u"Cancel"_s};
    QCoro::Task<int> asked = alert(message, why, buttons);
    const int answer = co_await asked;
    if (answer != 1000 || m_running || before != m_run || !m_services)
        co_return;
    const auto tool = m_services->tool(kind);
    if (!tool)
        co_return;
    const std::optional<LastRun> last = m_lastRun;
    // The sign-in claims a run number of its own, so `stop` and `shutDown` can cancel it like a
    // run.
    const quint64 run = ++m_run;
    m_running = true;
    m_stopped = false;
    m_signedInAgain = true;
    setStatus(u"Signing in to "_s + name);
    // Signing in happens in the browser, so there is no time limit.
    QCoro::Task<ToolAnswer> signingIn = runTool(*tool, signInArguments(kind), 0);
    const ToolAnswer signIn = co_await signingIn;
    if (run != m_run)
        co_return;
    // `m_running` must be false again before `askRun`, which returns at once while a run is marked
    // as going.
    m_running = false;
    setStatus(std::nullopt);
    if (m_stopped)
        co_return;
    QCoro::Task<bool> after = isSignedIn(kind, *tool);
    if (co_await after) {
        trace(u"MAGIC AI signed in again; asking again"_s);
        // The retry goes only to the same kind with a model still alive, and passes `again` so
        // `m_signedInAgain` stays set.
        if (last && last->kind == kind && last->model)
            askRun(last->request, kind, last->model, last->pointers, true);
        co_return;
    }
    QCoro::Task<> failed = notSignedIn(name, signIn.output);
    co_await failed;
}

QCoro::Task<void> MagicAgent::notSignedIn(QString name, QString output) {
    QString message = name + u" isn't signed in"_s;
    // The tool's output, cut to 600 characters, explains the failure; an empty output gets a
    // default line.
    QString informative = output.left(600);
    if (informative.isEmpty())
        informative = u"Signing in didn't finish."_s;
    QCoro::Task<int> told = alert(message, informative);
    co_await told;
}
