/*
 * Serves MCP over standard input and output. Each JSON-RPC line goes out as one reply line, and
 * messages reach the editor as HTTP POSTs to /mcp on a loopback port. run splits the input into
 * lines and hands each one to Bridge::handle. handle sends a fixed set of k5 tool calls to a child
 * process, sends editor tool calls once, relays non-calls once and retries the remaining calls,
 * starting the editor if it is needed. Across messages the Bridge keeps the session id the editor
 * returned, any initialize that reached nobody (replayed before the next call) and whether it has
 * just opened the editor. While a child runs, signals are caught through a self-pipe and passed on
 * to the child.
 */
#include "mcp/MCPBridge.h"

#include "mcp/EditorAddress.h"
#include "mcp/EditorClient.h"
#include "mcp/MCPHandler.h"
#include "mcp/PeerCredentials.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace MCPBridge {

namespace {

// The -32000 error text that relayWithRetries writes whenever it gives up on a call that has an
// id.
const QString notResponding =
    QStringLiteral("lumo-k5 is not responding. Open lumo-k5 and check AI Agents in Settings.");
// The error result for an editor tool when the editor gave no 200 answer carrying the request's
// id.
const QString openEditorFailure =
    QStringLiteral("活动编辑器回应未确认，请打开目标工程并核对其修订。");

// Calls to these names are answered by running k5Program instead of asking the editor. handle
// checks this set before EditorClient::tools(), and childProcess drops the first three characters,
// so "k5_plan" runs as "k5 plan".
const QSet<QString> &commandLineTools() {
    static const QSet<QString> tools{QStringLiteral("k5_director_options"),
                                     QStringLiteral("k5_check_prompt"),
                                     QStringLiteral("k5_plan"),
                                     QStringLiteral("k5_cancel"),
                                     QStringLiteral("k5_orlo_workflows"),
                                     QStringLiteral("k5_orlo_submit"),
                                     QStringLiteral("k5_prompt"),
                                     QStringLiteral("k5_reference"),
                                     QStringLiteral("k5_project"),
                                     QStringLiteral("k5_submit"),
                                     QStringLiteral("k5_status"),
                                     QStringLiteral("k5_resume"),
                                     QStringLiteral("k5_official_quote"),
                                     QStringLiteral("k5_official_submit")};
    return tools;
}

int envInt(const char *name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // A variable that is missing, not an integer, zero or negative gives the fallback; for example
    // "0" or "abc" keeps the default.
    return ok && value > 0 ? value : fallback;
}

void writeAll(int fd, const QByteArray &bytes) {
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        // Partial writes continue from where they stopped, and EINTR is retried; any other error
        // ends the write with the rest unsent.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= n;
    }
}

// The MCP tool-result shape with one text item; isError marks a failed tool to the client.
QJsonObject textResult(const QString &text, bool isError) {
    return QJsonObject{{QStringLiteral("isError"), isError},
                       {QStringLiteral("content"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                               {QStringLiteral("text"), text}}}}};
}

// Reads "Content-Length" bytes, or to the end when the server closes without one.
struct ReplyReader {
    // Every byte received so far, head included.
    QByteArray raw;
    // The offset of "\r\n\r\n", or -1 until it arrives; once found, the head is not scanned again.
    qsizetype headEnd = -1;
    // The Content-Length value, or -1 when the head has none; then complete() stays false and post
    // reads until the connection ends.
    qint64 length = -1;

    // For example, with headEnd 40 and length 10, the reply is complete once raw holds at least 54
    // bytes (40, plus 4 for the blank line, plus 10).
    bool complete() {
        if (headEnd < 0) {
            headEnd = raw.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return false;
            // The head is split on '\n' only, so every line keeps its '\r', which trimmed()
            // removes. A later Content-Length line replaces an earlier one.
            for (const QByteArray &line : raw.left(headEnd).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
            }
        }
        return length >= 0 && raw.size() - headEnd - 4 >= length;
    }
};

// Standard input, cut into lines; read while a k5 child runs too, so a cancel or the end of
// input reaches the child.
struct BridgeInput {
    // Standard input unless run is given another descriptor.
    int fd = 0;
    QByteArray pending;
    // Set by fill() on end of input or on a read error; childProcess then leaves the descriptor
    // out of its poll.
    bool ended = false;

    // One read; false at the end of input.
    bool fill() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // A read error other than EINTR counts as the end of input, just like a zero-byte
            // read.
            if (n <= 0) {
                ended = true;
                return false;
            }
            pending.append(buffer, n);
            return true;
        }
    }
    // The next whole line without its line end; at the end of input, what is left.
    std::optional<QByteArray> takeLine() {
        const qsizetype end = pending.indexOf('\n');
        // Without a '\n', nothing is returned until the input has ended. After that, the
        // unterminated remainder is returned once, leaving pending empty.
        if (end < 0 && !(ended && !pending.isEmpty()))
            return std::nullopt;
        QByteArray line = end < 0 ? pending : pending.left(end);
        pending.remove(0, end < 0 ? pending.size() : end + 1);
        // CRLF line ends are accepted as well as LF.
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }
    // Takes out a client's cancel of request `id` ("notifications/cancelled"); true when one
    // came. The other lines wait their turn.
    bool takeCancel(const QJsonValue &id) {
        qsizetype start = 0;
        // Only whole lines are scanned, so a partial last line stays where it is. A line that is
        // not a JSON object parses to an empty object and never matches.
        for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            const QJsonObject message =
                QJsonDocument::fromJson(pending.mid(start, end - start)).object();
            // It must be a notification (no id) whose params.requestId equals the running
            // request's id; QJsonValue comparison includes the type, so 7 and "7" differ.
            if (message.value(QStringLiteral("method")) ==
                    QStringLiteral("notifications/cancelled") &&
                !message.contains(QStringLiteral("id")) &&
                message.value(QStringLiteral("params"))
                        .toObject()
                        .value(QStringLiteral("requestId")) == id) {
                // Only the first matching line is removed, together with its '\n'.
                pending.remove(start, end - start + 1);
                return true;
            }
        }
        return false;
    }
};

// SIGTERM, SIGINT and SIGHUP while a k5 child runs: noted here, passed on to the child, and
// taken again once it has cleaned up.
int bridgeSignalPipe[2] = {-1, -1};

void onBridgeSignal(int signal) {
    // The handler only writes one byte to the pipe, since write(2) may be called from a signal
    // handler; the three signal numbers fit in a char.
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(bridgeSignalPipe[1], &number, 1);
}

// A signal noted and not yet taken, else 0.
int takeBridgeSignal() {
    char number = 0;
    // The read end is non-blocking, so an empty pipe gives -1 here and 0 is returned instead of
    // blocking. Each call takes one noted signal.
    return ::read(bridgeSignalPipe[0], &number, 1) == 1 ? int(number) : 0;
}

// The handlers while a child runs; the default again afterwards, so a bridge waiting on the
// editor still ends at once.
struct CatchSignals {
    struct sigaction saved[3] = {};
    static constexpr int numbers[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction savedPipe = {};
    CatchSignals() {
        // The pipe is created once and kept for the life of the process. If pipe2 fails, both ends
        // stay -1, the handler's write fails, and poll skips a negative descriptor.
        if (bridgeSignalPipe[0] < 0 && ::pipe2(bridgeSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            bridgeSignalPipe[0] = bridgeSignalPipe[1] = -1;
        struct sigaction action = {};
        // sa_flags stays zero, so there is no SA_RESTART: interrupted reads and writes return
        // EINTR, and the loops in this file retry them.
        action.sa_handler = onBridgeSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; ++i)
            ::sigaction(numbers[i], &action, &saved[i]);
        // A child gone before its input was written must not end the bridge.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &savedPipe);
    }
    // The original actions come back on every exit from childProcess, since a CatchSignals object
    // lives for that whole call.
    ~CatchSignals() {
        for (int i = 0; i < 3; ++i)
            ::sigaction(numbers[i], &saved[i], nullptr);
        ::sigaction(SIGPIPE, &savedPipe, nullptr);
        // One that came after the child was done is taken now, as it would have been.
        if (const int late = takeBridgeSignal())
            ::raise(late);
    }
};

// One Bridge serves a whole run. It holds the client's --from value, the session id and a saved
// initialize across messages, and it writes only to m_out.
class Bridge {
  public:
    Bridge(const QStringList &arguments, const Options &options, int outFd, BridgeInput &input)
        : m_options(options), m_from(fromValue(arguments)), m_out(outFd), m_input(input) {}

    void handle(const QByteArray &line);
    // The input ended while a child ran: nothing more is served.
    bool quitting() const { return m_quit; }

  private:
    // Every post carries the session id held so far. A session id in an answer replaces the held
    // one, and an answer without one keeps it.
    Post send(const QByteArray &body) {
        Post answer = post(m_options, body, m_session, m_from);
        if (answer.session)
            m_session = answer.session;
        return answer;
    }
    void writeLine(const QJsonObject &reply) {
        // Compact JSON holds no newlines, so each reply is exactly one output line.
        writeAll(m_out, QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    }
    // The editor's body when it is the answer to this message, else -32000 naming the status.
    void writeAnswer(const QJsonValue &id, const Post &answer);
    void childProcess(const QJsonValue &id, const QString &tool, const QJsonObject &arguments);
    void openEditorTool(const QJsonValue &id, const QByteArray &line);
    void singleRelay(const QJsonObject &message, const QJsonValue &id, bool hasId,
                     const QString &method, const QByteArray &line);
    void relayWithRetries(const QJsonValue &id, bool hasId, const QByteArray &line);
    bool openEditor();
    bool editorRuns() const;

    Options m_options;
    std::optional<QString> m_from;
    int m_out;
    BridgeInput &m_input;
    bool m_quit = false;
    std::optional<QString> m_session;
    // An initialize that got no HTTP answer. It is posted again before the next call, so the
    // editor sees the session set up first.
    std::optional<QByteArray> m_savedInitialize;
    // True once the bridge has started the editor and waited, so later attempts only wait. A 200
    // or 202 answer clears it.
    bool m_opened = false;
};

void Bridge::handle(const QByteArray &line) {
    // Blank lines get no reply at all.
    if (line.trimmed().isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // A JSON-RPC batch (an array) is not served; it gets -32700 with a null id.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Nothing could answer it: a batch or broken text gets the parse error here.
        writeLine(MCPHandler::error(QJsonValue::Null, -32700, QStringLiteral("Parse error")));
        return;
    }
    const QJsonObject message = document.object();
    // hasId separates a notification from a request whose id is null; {"id":null} counts as a
    // request and gets answers.
    const bool hasId = message.contains(QStringLiteral("id"));
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QJsonValue methodValue = message.value(QStringLiteral("method"));
    // A method that is not a string is treated as empty, which makes the message a non-call.
    const QString method = methodValue.isString() ? methodValue.toString() : QString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    const QJsonValue nameValue = params.value(QStringLiteral("name"));
    const QString tool = nameValue.isString() ? nameValue.toString() : QString();
    const bool isCall = method == QStringLiteral("tools/call");

    // The order of the checks matters: k5 child tools, then editor tools, then non-calls. Calls
    // without an id or with any other name, including a non-string name, fall through to
    // relayWithRetries.
    if (isCall && hasId && nameValue.isString() && commandLineTools().contains(tool))
        childProcess(id, tool, params.value(QStringLiteral("arguments")).toObject());
    else if (isCall && hasId && nameValue.isString() && EditorClient::tools().contains(tool))
        openEditorTool(id, line);
    else if (!isCall)
        singleRelay(message, id, hasId, method, line);
    else
        relayWithRetries(id, hasId, line);
}

void Bridge::writeAnswer(const QJsonValue &id, const Post &answer) {
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    // The editor's body is passed on only when it is an object with this id. Valid JSON holds '\n'
    // only as whitespace between tokens, so changing it to a space keeps the value and keeps the
    // reply on one line.
    if (document.isObject() && document.object().value(QStringLiteral("id")) == id) {
        QByteArray body = answer.body;
        body.replace('\n', ' ');
        writeAll(m_out, body + '\n');
        return;
    }
    if (answer.status == 413) {
        writeLine(MCPHandler::error(
            id, -32000,
            QStringLiteral("lumo-k5 refused the request as too large (HTTP status 413).")));
        return;
    }
    writeLine(MCPHandler::error(
        id, -32000,
        QStringLiteral("lumo-k5 gave no usable answer (HTTP status %1).").arg(answer.status)));
}

void Bridge::childProcess(const QJsonValue &id, const QString &tool, const QJsonObject &arguments) {
    auto settings = UserDefaults::open();
    // sync() rereads stored settings, so a change made elsewhere since the bridge started is seen.
    // A missing agentsEnabled counts as enabled; only an explicit false disables it.
    settings->sync();
    const QVariant agents = settings->value(QStringLiteral("agentsEnabled"));
    const bool disabled =
        (agents.isValid() && !agents.toBool()) ||
        (m_from == QStringLiteral("claude-app") &&
         settings->value(QStringLiteral("claudeAppDisconnected"), false).toBool());
    if (disabled) {
        writeLine(
            MCPHandler::result(textResult(QStringLiteral("Agent connection disabled."), true), id));
        return;
    }
    QProcess child;
    child.setProgram(m_options.k5Program);
    // For example, a call to "k5_status" runs k5Program with the arguments "k5 status".
    child.setArguments({QStringLiteral("k5"), tool.mid(3)});
    // The child's standard error goes straight to ours; only its standard output becomes the
    // result.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its own process group, so a child stopped for taking too long takes its children along.
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    // The handlers are installed before the start, so a signal during the run is noted instead of
    // ending the bridge with the child left behind.
    const CatchSignals catching;
    child.start();
    if (!child.waitForStarted(30'000)) {
        writeLine(MCPHandler::result(textResult(child.errorString(), true), id));
        return;
    }
    // The tool arguments go to the child as one compact JSON document. Closing the write channel
    // afterwards lets the child see the end of its input.
    const QByteArray input = QJsonDocument(arguments).toJson(QJsonDocument::Compact);
    child.write(input);
    child.closeWriteChannel();
    QByteArray output;
    // The time limit starts after the input has been written, not at the call.
    QDeadlineTimer deadline(m_options.k5TimeoutMs);
    // Why the child was asked to stop: the client's cancel, the end of our input, a signal of
    // ours, or the time limit. It answers the first three with "操作已取消。" once its agents
    // have gone; the bridge waits for that, up to a grace, before it stops the group outright.
    bool cancelled = false;
    bool timedOut = false;
    int signal = 0;
    std::optional<QDeadlineTimer> grace;
    const auto stopChild = [&](int number) {
        if (!grace) {
            ::kill(-pid_t(child.processId()), number);
            grace = QDeadlineTimer(m_options.k5GraceMs);
        }
    };
    // About every 25 ms the loop drains the child's output, checks standard input and the signal
    // pipe, and then checks the deadline and the grace period.
    while (child.state() != QProcess::NotRunning) {
        child.waitForFinished(25);
        output += child.readAllStandardOutput();
        if (child.state() == QProcess::NotRunning)
            break;
        // poll ignores a negative descriptor, so standard input stops being watched once it has
        // ended.
        pollfd fds[2] = {{m_input.ended ? -1 : m_input.fd, POLLIN, 0},
                         {bridgeSignalPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, 0) > 0) {
            // End of input means the client is gone: the child is stopped and run returns after
            // this call.
            if (fds[0].revents && !m_input.fill()) {
                m_quit = true;
                stopChild(SIGTERM);
            }
            // The check runs after any ready descriptor, so it also finds a cancel that was
            // already sitting in pending from an earlier read.
            if (m_input.takeCancel(id)) {
                cancelled = true;
                stopChild(SIGTERM);
            }
            if (fds[1].revents)
                if (const int number = takeBridgeSignal()) {
                    signal = number;
                    stopChild(number);
                }
        }
        if (!grace && deadline.hasExpired()) {
            timedOut = true;
            stopChild(SIGTERM);
        }
        // After the grace period, the whole group is killed outright and the bridge waits up to 5
        // s before leaving the loop.
        if (grace && grace->hasExpired()) {
            ::kill(-pid_t(child.processId()), SIGKILL);
            child.waitForFinished(5000);
            break;
        }
    }
    output += child.readAllStandardOutput();
    // The catching handler is still installed, so it is reset to the default before the signal is
    // raised again; for these three signals the bridge then ends.
    if (signal) {
        // Ends the bridge the way the signal would have, now that the child has cleaned up.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    // A cancelled request gets no answer; a client that has gone gets none either.
    if (cancelled || m_quit)
        return;
    if (timedOut) {
        writeLine(MCPHandler::result(
            textResult(QStringLiteral("The k5 command didn't finish in %1 s and was stopped.")
                           .arg(m_options.k5TimeoutMs / 1000),
                       true),
            id));
        return;
    }
    // A crash or a nonzero exit code marks the result as an error, but the child's output is still
    // the text shown.
    const bool failed = child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0;
    writeLine(MCPHandler::result(textResult(QString::fromUtf8(output), failed), id));
}

// An editor tool gets one try and never starts the editor. A saved initialize is posted first, and
// it must get 200 before the call goes out.
void Bridge::openEditorTool(const QJsonValue &id, const QByteArray &line) {
    const auto fail = [&] {
        writeLine(MCPHandler::result(textResult(openEditorFailure, true), id));
    };
    if (m_savedInitialize) {
        if (send(*m_savedInitialize).status != 200)
            return fail();
        m_savedInitialize.reset();
    }
    const Post answer = send(line);
    const QJsonDocument document = QJsonDocument::fromJson(answer.body);
    // Any other status, a body that is not an object, or a different id all give the fixed failure
    // text instead of the editor's body.
    if (answer.status != 200 || !document.isObject() ||
        document.object().value(QStringLiteral("id")) != id)
        return fail();
    writeAnswer(id, answer);
}

// A non-call is posted once, with no retries.
void Bridge::singleRelay(const QJsonObject &message, const QJsonValue &id, bool hasId,
                         const QString &method, const QByteArray &line) {
    const Post answer = send(line);
    // Status 0 is treated as no HTTP answer at all; in that case, MCPHandler answers requests
    // locally when it can.
    if (answer.status == 0) {
        // The initialize is kept so that the next call replays it once the editor can be reached.
        if (method == QStringLiteral("initialize"))
            m_savedInitialize = line;
        // Notifications and messages with no method get no reply when the editor cannot be
        // reached.
        if (method.isEmpty() || !hasId)
            return;
        if (const auto local = MCPHandler::reply(message))
            writeLine(*local);
        else
            writeLine(MCPHandler::error(id, -32601, QStringLiteral("Method not found: ") + method));
        return;
    }
    // A 202 carries no answer, and notifications get none.
    if (answer.status == 202 || !hasId)
        return;
    writeAnswer(id, answer);
}

// For example, with three attempts and an editor that refuses every connection: attempt 1 opens
// the editor and sleeps, attempt 2 sleeps, and attempt 3 breaks out to giveUp.
void Bridge::relayWithRetries(const QJsonValue &id, bool hasId, const QByteArray &line) {
    const auto giveUp = [&] {
        if (hasId)
            writeLine(MCPHandler::error(id, -32000, notResponding));
    };
    for (int attempt = 1; attempt <= m_options.attempts; ++attempt) {
        bool refused = false;
        if (m_savedInitialize) {
            // Any HTTP status for the replay drops it. A replay that was sent but got no answer
            // may have reached the editor, so the bridge gives up. A replay that was never sent
            // counts as refused, and the bridge goes on to open the editor.
            const Post replay = send(*m_savedInitialize);
            if (replay.status != 0)
                m_savedInitialize.reset();
            else if (replay.sent)
                return giveUp();
            else
                refused = true;
        }
        if (!refused) {
            const Post answer = send(line);
            if (answer.status != 0) {
                // Any HTTP status ends the attempts, and a 200 or 202 clears m_opened. A call that
                // has an id and gets 202 has no answer to pass on, so it gets the not-responding
                // error.
                if (answer.status == 200 || answer.status == 202)
                    m_opened = false;
                if (answer.status == 202)
                    return giveUp();
                if (hasId)
                    writeAnswer(id, answer);
                return;
            }
            // Sent and then lost (a time-out, a reset): the editor may have acted on it.
            if (answer.sent)
                return giveUp();
        }
        // The editor is opened only on the first refusal since the last 200 or 202; if it cannot
        // be opened, there is no retry.
        if (!m_opened && !openEditor())
            return giveUp();
        if (attempt == m_options.attempts)
            break;
        // The wait and the flag come only after an attempt that is not the last, so the final
        // refusal ends without sleeping.
        QThread::msleep(m_options.attemptIntervalMs);
        m_opened = true;
    }
    giveUp();
}

bool Bridge::editorRuns() const {
    // If the instance lock cannot be taken because another process holds it, the editor runs.
    // Otherwise, including when the lock is taken and then released as `instance` goes out of
    // scope, a TCP connect within 1 s decides.
    if (!m_options.instanceLockPath.isEmpty()) {
        QLockFile instance(m_options.instanceLockPath);
        if (!instance.tryLock(0) && instance.error() == QLockFile::LockFailedError)
            return true;
    }
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.connectToHost(QHostAddress::LocalHost, m_options.port);
    return probe.waitForConnected(1000);
}

// Starts the editor in a session of its own with its standard streams on /dev/null, so it
// holds nothing of ours and outlives us; a double fork leaves no zombie behind.
bool startDetached(const QString &program, const QStringList &arguments) {
    const QByteArray path = QFile::encodeName(program);
    // storage keeps the encoded strings alive for execv. argv[0] is the program path, and the
    // array ends with a null pointer.
    QList<QByteArray> storage{path};
    for (const QString &a : arguments)
        storage.append(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t first = ::fork();
    if (first < 0)
        return false;
    if (first == 0) {
        ::setsid();
        // The intermediate process exits at once, so the editor is reparented and waitpid below
        // only reaps that intermediate.
        if (::fork() != 0)
            ::_exit(0);
        // O_CLOEXEC applies only to `null` itself; the dup2 copies on 0, 1 and 2 survive the exec.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        const long maxFd = ::sysconf(_SC_OPEN_MAX);
        // Inherited descriptors from 3 upward are closed, up to the system limit and never past
        // 65535.
        for (long fd = 3; fd < maxFd && fd < 65536; ++fd)
            ::close(int(fd));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The return value only says that the first fork worked; what happened after the exec is not
    // reported back.
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool Bridge::openEditor() {
    // Without a display, the editor is never started, and every call that needs it gives up.
    if (!m_options.canOpenEditor)
        return false;
    QLockFile startLock(m_options.startLockPath);
    if (!m_options.startLockPath.isEmpty()) {
        QDir().mkpath(QFileInfo(m_options.startLockPath).absolutePath());
        // Another bridge is starting it: once it lets go, the editor runs.
        if (!startLock.tryLock(m_options.openWaitMs))
            return true;
    }
    if (editorRuns())
        return true;
    if (!startDetached(m_options.editorProgram, m_options.editorArguments))
        return false;
    // Holds the start lock until the editor is up, so a second bridge sees it.
    QDeadlineTimer deadline(m_options.openWaitMs);
    // The loop checks every 50 ms. It returns true even when the wait runs out, and the start lock
    // is released when startLock goes out of scope.
    while (!deadline.hasExpired() && !editorRuns())
        QThread::msleep(50);
    return true;
}

} // namespace

// By default, both the k5 child and the editor are this same executable. The start lock lives in
// the instance lock's directory, and the editor may only be opened when a display variable is set.
// A second port variable is used only when the first does not hold a valid port number.
// Environment variables can override the programs and every time limit.
Options defaultOptions(const QString &instanceLockPath) {
    Options options;
    const QString self = QCoreApplication::applicationFilePath();
    options.k5Program = self;
    options.editorProgram = self;
    options.instanceLockPath = instanceLockPath;
    if (!instanceLockPath.isEmpty())
        options.startLockPath =
            QFileInfo(instanceLockPath).absoluteDir().filePath(QStringLiteral("bridge-start.lock"));
    options.canOpenEditor =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    options.port = quint16(EditorAddress::editorURL().port());
    if (!portNumber(qEnvironmentVariable("LUMO_K5_MCP_PORT")))
        options.port = quint16(envInt("LUMO_K5_BRIDGE_PORT", options.port));
    if (const QString editor = qEnvironmentVariable("LUMO_K5_BRIDGE_EDITOR"); !editor.isEmpty())
        options.editorProgram = editor;
    if (const QString k5 = qEnvironmentVariable("LUMO_K5_BRIDGE_K5"); !k5.isEmpty())
        options.k5Program = k5;
    options.attemptIntervalMs = envInt("LUMO_K5_BRIDGE_RETRY_MS", options.attemptIntervalMs);
    options.postTimeoutMs = envInt("LUMO_K5_BRIDGE_TIMEOUT_MS", options.postTimeoutMs);
    options.k5TimeoutMs = envInt("LUMO_K5_BRIDGE_K5_TIMEOUT_MS", options.k5TimeoutMs);
    options.k5GraceMs = envInt("LUMO_K5_BRIDGE_K5_GRACE_MS", options.k5GraceMs);
    options.openWaitMs = envInt("LUMO_K5_BRIDGE_OPEN_WAIT_MS", options.openWaitMs);
    return options;
}

std::optional<quint16> portNumber(const QString &text) {
    // Digits only: a host, a URL or a sign would let the variable point elsewhere.
    if (text.isEmpty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<QString> fromValue(const QStringList &arguments) {
    // Only the first "--from" counts, and whatever word follows it becomes the value.
    const qsizetype i = arguments.indexOf(QStringLiteral("--from"));
    if (i < 0 || i + 1 >= arguments.size())
        return std::nullopt;
    return arguments[i + 1];
}

Post post(const Options &options, const QByteArray &body, const std::optional<QString> &session,
          const std::optional<QString> &from) {
    Post answer;
    // Plain sockets: the editor may answer before it has read the whole body (413 for one too
    // large) and close; its answer is still read after our writes fail.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return answer;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return answer;
        // A connect in progress gets up to 10 s, and SO_ERROR confirms that it succeeded.
        pollfd connecting{fd, POLLOUT, 0};
        int failure = 0;
        socklen_t size = sizeof failure;
        if (::poll(&connecting, 1, 10'000) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
            return answer;
    }
    sockaddr_in local = {}, peer = {};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
        return answer;
    // Anyone may listen on a loopback port: only a server of this user hears our messages.
    const auto owner =
        peerUid(QHostAddress(reinterpret_cast<sockaddr *>(&peer)), ntohs(peer.sin_port),
                QHostAddress(reinterpret_cast<sockaddr *>(&local)), ntohs(local.sin_port));
    // Without a matching owner, nothing is sent and `sent` stays false, so the caller may open the
    // editor and retry.
    if (!owner || *owner != ::getuid())
        return answer;
    // With "Connection: close", the editor ends the connection after its answer, which lets a
    // reply without Content-Length end at end of file.
    QByteArray request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(options.port) +
        "\r\nContent-Type: application/json\r\n"
        "Accept: application/json, text/event-stream\r\nConnection: close\r\n";
    if (session)
        request += "Mcp-Session-Id: " + session->toUtf8() + "\r\n";
    if (from)
        request += "X-Lumo-K5-From: " + from->toUtf8() + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // From here on, the editor may have received the request, so a lost answer is never retried.
    answer.sent = true;
    QDeadlineTimer deadline(options.postTimeoutMs);
    ReplyReader reader;
    qsizetype written = 0;
    bool ended = false;
    while (!ended && !reader.complete()) {
        if (deadline.hasExpired())
            return answer;
        const bool writing = written < request.size();
        pollfd ready{fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        // poll waits at most one second at a time, so the overall deadline is checked at least
        // that often.
        const int count = ::poll(&ready, 1, int(qMin<qint64>(deadline.remainingTime(), 1000)));
        if (count < 0 && errno != EINTR)
            return answer;
        if (count <= 0)
            continue;
        if (writing && (ready.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                ::send(fd, request.constData() + written,
                       size_t(qMin<qsizetype>(request.size() - written, 1 << 20)), MSG_NOSIGNAL);
            if (n > 0)
                written += n;
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                written = request.size(); // the editor stopped reading: hear what it said
        }
        if (ready.revents & (POLLIN | POLLERR | POLLHUP)) {
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0)
                reader.raw.append(chunk, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                ended = true;
        }
    }
    // No blank line ever arrived, so no HTTP answer was read.
    if (reader.headEnd < 0 && !reader.complete())
        return answer;
    const QList<QByteArray> lines = reader.raw.left(reader.headEnd).split('\n');
    // "HTTP/1.1 200 OK" splits into three words, and the status is the second, 200; a non-numeric
    // second word gives 0.
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/"))
        return answer;
    // A reply cut short (a reset before Content-Length bytes arrived) is no answer.
    if (reader.length >= 0 && reader.raw.size() - reader.headEnd - 4 < reader.length)
        return answer;
    answer.status = statusLine[1].toInt();
    // The last non-empty Mcp-Session-Id line wins, with the name matched without regard to case.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "mcp-session-id") {
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (!value.isEmpty())
                answer.session = QString::fromUtf8(value);
        }
    }
    // The body is everything after the blank line, cut to Content-Length when the head gave one.
    answer.body = reader.raw.mid(reader.headEnd + 4);
    if (reader.length >= 0)
        answer.body.truncate(reader.length);
    return answer;
}

// Every whole line is served before more input is read. Once input has ended, either by fill here
// or inside childProcess, the loop below serves what is left, including an unterminated last line.
// A client that is gone stops the run early, and the result is always 0.
int run(const QStringList &arguments, const Options &options, int inFd, int outFd) {
    BridgeInput input;
    input.fd = inFd;
    Bridge bridge(arguments, options, outFd, input);
    for (;;) {
        while (const std::optional<QByteArray> line = input.takeLine()) {
            bridge.handle(*line);
            if (bridge.quitting())
                return 0;
        }
        if (input.ended || !input.fill())
            break;
    }
    while (const std::optional<QByteArray> line = input.takeLine()) {
        bridge.handle(*line);
        if (bridge.quitting())
            break;
    }
    return 0;
}

} // namespace MCPBridge
