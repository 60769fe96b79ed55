/*
 * Runs an external agent as a child process that speaks line-delimited JSON-RPC over pipes, and
 * hands its answers back to the caller's thread as coroutine results. launch makes a private
 * scratch folder, locks it, forks the agent into its own process group with a reduced environment,
 * and keeps the pipes and an exit descriptor in State. Each public operation wraps a body in
 * perform, which runs it on a serial queue, stops the agent's group if it fails, and posts the
 * result to a waiter the coroutine is suspended on. connect must run first: it sets sessionID and
 * ready, which ask and analyze check and setConfigOption validates against. Shutdown work runs on
 * detached threads counted by AcpTeardowns, so stopAll and awaitStopped let the process end its
 * agents before it exits.
 */
#include "k5/acp/K5AnalysisACP.h"

#include "k5/K5Network.h"
#include "k5/acp/K5ACPReport.h"
#include "k5/acp/K5CodexTrust.h"
#include "platform/CanonicalPath.h"
#include "platform/GroupGuard.h"
#include "platform/SerialQueue.h"
#include "platform/sandbox/ProcessGroup.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::StringLiterals;

namespace {

using AcpClock = std::chrono::steady_clock;

// Largest single write to the agent and largest single read from it: 32 KiB.
constexpr qsizetype acpChunkBytes = 32768;
// Cap on buffered output that has no newline yet; one more read past 8 MiB fails the request.
constexpr qsizetype acpLineLimit = 8 * 1024 * 1024;
// Cap on the UTF-8 size of all text chunks gathered for one prompt, reset by promptBody.
constexpr qsizetype acpTextLimit = 1024 * 1024;
// The end of the agent's standard error kept for the message when it exits: where a broken
// configuration or a failed start is explained.
constexpr qsizetype acpErrorTailBytes = 4096;

const QString acpTimedOut = u"ACP 等待响应超时，请重新连接。"_s;
const QString acpGone = u"ACP 未响应或进程已退出。"_s;

K5Result<K5Done> acpProblem(const QString &message) { return K5Problem{message}; }

// The agent's write end may close under us; a write must then fail, not end the program. The
// signal is blocked on the queue's own thread and a pending one is taken away after EPIPE.
void blockBrokenPipe() {
    // pthread_sigmask affects only the calling thread, so each queued body calls this before it
    // writes.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// With a zero timeout sigtimedwait takes a SIGPIPE already pending and returns at once when none
// is, so the loop empties the pending set without ever sleeping.
void takePendingBrokenPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
}

// toInteger returns its default for anything that is not a whole number, and the default here is
// expected + 1, so only an exact match passes: 1.0 against 1 is true, 1.5 yields 2 and is false, a
// string yields 2 and is false.
bool isExactInteger(const QJsonValue &value, qint64 expected) {
    return value.isDouble() && value.toInteger(expected + 1) == expected;
}

// What an agent wrote, fit to stand in a sentence: control characters gone, at most `limit`
// characters.
QString acpExcerpt(const QString &text, qsizetype limit) {
    // Every whitespace character becomes a plain space first so simplified() can collapse runs of
    // them; with limit 80 a 100-character text becomes its first 80 characters plus an ellipsis.
    QString clean;
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (c.isSpace())
            clean.append(u' ');
        else if (category != QChar::Other_Control && category != QChar::Other_Format)
            clean.append(c);
    }
    clean = clean.simplified();
    if (clean.size() > limit)
        clean = clean.left(limit) + u'…';
    return clean;
}

// The kept end of standard error as text: starting at a whole character, without colour codes
// and other control characters (line breaks and tabs stay), trimmed.
QString acpErrorText(const QByteArray &tail) {
    // The kept tail can begin inside a multi-byte UTF-8 character; continuation bytes (10xxxxxx)
    // are skipped so decoding starts at a whole one, e.g. a tail beginning 0x80 0x81 'E' decodes
    // from 'E'.
    qsizetype start = 0;
    while (start < tail.size() && (uchar(tail[start]) & 0xC0) == 0x80)
        ++start;
    QString text = QString::fromUtf8(tail.mid(start));
    // Terminal control sequences: ESC, '[', parameter bytes, intermediate bytes, then one final
    // byte in '@'..'~'.
    static const QRegularExpression colours(u"\x1b\\[[0-9;?]*[ -/]*[@-~]"_s);
    text.remove(colours);
    QString clean;
    for (const QChar c : std::as_const(text)) {
        const QChar::Category category = c.category();
        if (c == u'\n' || c == u'\t' ||
            (category != QChar::Other_Control && category != QChar::Other_Format))
            clean.append(c);
    }
    return clean.trimmed();
}

// At most 400 bytes are decoded and at most 80 characters shown, so a huge non-protocol line still
// gives a short message.
QString acpInvalidLine(const QByteArray &line) {
    const QString excerpt = acpExcerpt(QString::fromUtf8(line.left(400)), 80);
    return u"ACP 标准输出含无效的协议消息。Agent 输出了非协议内容："_s +
           (excerpt.isEmpty() ? u"（空行）"_s : u"「"_s + excerpt + u"」"_s);
}

// Stops and clean-ups that run on threads of their own, so the caller never waits for an agent
// to go; the process can wait for all of them before it ends.
struct AcpTeardowns {
    // running counts work started and not yet finished; it is raised before the thread exists so
    // await can never see zero while work is about to start.
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;

    void start(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++running;
        }
        std::thread([this, work = std::move(work)] {
            work();
            std::lock_guard<std::mutex> guard(lock);
            if (--running == 0)
                idle.notify_all();
        }).detach();
    }
    // True once no teardown work is running, false if the time runs out first.
    bool await(int milliseconds) {
        std::unique_lock<std::mutex> guard(lock);
        return idle.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [this] { return running == 0; });
    }
};

AcpTeardowns &acpTeardowns() {
    // Never deleted, so no static destructor can pull it from under a detached thread still
    // finishing its work at exit.
    static AcpTeardowns *teardowns = new AcpTeardowns; // outlives every detached thread
    return *teardowns;
}

// The agent's process group, shared by the client and the threads that stop it.
struct AcpGroup {
    // Stays 0 until launch has a running agent; stop does nothing while it is 0.
    pid_t pid = 0;
    std::mutex lock;
    bool stopped = false;

    // SIGTERM, SIGKILL after 1 s to what is left; returns once all of it has gone.
    void stop() {
        // The lock is held across the whole stop, so a second caller blocks until the first is
        // done and then returns at the stopped check, with the group already gone.
        std::lock_guard<std::mutex> guard(lock);
        if (stopped || pid <= 0)
            return;
        ProcessGroup::stop(pid);
        stopped = true;
    }
};

} // namespace

// Where an operation's result waits for its caller's thread.
template <class T> class K5ACPWaiter : public K5Wake {
  public:
    // Filled on the caller's thread just before wake(); perform reads it only after woken.
    std::optional<K5Result<T>> result;
};

struct K5AnalysisACP::State {
    int input = -1;  // the agent's standard input, our write end
    int output = -1; // the agent's standard output, our read end
    int exited = -1; // a pidfd: readable once the agent has exited
    int owner = -1;  // the scratch folder, locked while this client lives
    int errors = -1; // the agent's standard error, our read end (non-blocking)
    pid_t pid = 0;   // reaped only by the last clean-up, so the id stays ours until then
    // Shared so stopSoon's thread can finish stopping the group even after this State has been
    // deleted.
    std::shared_ptr<AcpGroup> group = std::make_shared<AcpGroup>();
    QString scratch;
    QString scratchCanonical;
    // Applies only to session/prompt; initialize, session/new and configuration requests use fixed
    // limits of 25 or 30 seconds.
    double timeout = defaultTimeout;
    // The agent offers its models only in the session's "models" list.
    bool modelsByList = false;

    // Touched only by operation bodies on the queue.
    QByteArray buffer;
    // Request ids count up from 1; an answer is matched to its request by this exact number.
    qint64 sequence = 0;
    QByteArray errorTail; // the last acpErrorTailBytes of standard error
    QString sessionID;
    K5ACPReady ready;
    QString text;
    // UTF-8 size of text, tracked apart so the limit check does not re-encode the whole report on
    // every chunk.
    qsizetype textBytes = 0;

    std::unique_ptr<SerialQueue> queue;

    // Descriptors still at -1 were never opened or were already closed (drainErrors sets errors to
    // -1 at end of file).
    ~State() {
        for (int fd : {input, output, exited, owner, errors})
            if (fd >= 0)
                ::close(fd);
    }

    // Waits until the whole group has gone.
    void stop() { group->stop(); }
    // Asks the group to stop now; the rest happens on a thread of its own.
    void stopSoon() {
        // SIGTERM to the negative pid reaches the whole group at once; the full stop, which waits
        // for the group to go, runs on a teardown thread that holds its own reference to the
        // group.
        if (pid <= 0)
            return;
        ::kill(-pid, SIGTERM);
        acpTeardowns().start([group = group] { group->stop(); });
    }
    // After the stop: the leader's exit status is collected (nobody else waits for it).
    void reap() {
        if (pid <= 0)
            return;
        // Blocks until the leader has exited; it is called only after the group stop.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    void removeScratch() const {
        // Both the raw and the canonical path are forgotten, since the trust configuration may
        // hold either spelling of the folder.
        QDir(scratch).removeRecursively();
        K5CodexTrust::forget(K5CodexTrust::configPath(), {scratch, scratchCanonical});
    }

    bool running() const {
        if (exited >= 0) {
            // A zero poll timeout returns 0 while the pidfd is not yet readable, that is, while
            // the agent still runs.
            pollfd fd{exited, POLLIN, 0};
            return ::poll(&fd, 1, 0) == 0;
        }
        // Without pidfds: the state letter in /proc (a zombie has exited).
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        // An unreadable stat file counts as gone.
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The field after the last ')' is the state letter; the last one is used because the
        // command name in parentheses may itself hold ')'. For "1234 (agent) S 1 ..." the letter
        // is 'S', so the agent runs.
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && line.size() > close + 2 && line[close + 2] != 'Z' &&
               line[close + 2] != 'X';
    }

    // Takes what the agent wrote to standard error, keeping the end of it.
    void drainErrors() {
        char chunk[4096];
        // errors is non-blocking, so a read with nothing waiting fails at once and ends the drain
        // instead of stalling the queue.
        while (errors >= 0) {
            const ssize_t got = ::read(errors, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return; // nothing more for now
            if (got == 0) {
                ::close(errors);
                errors = -1;
                return;
            }
            errorTail.append(chunk, got);
            // Only the newest 4096 bytes stay: with 4000 kept and 200 read, the first 104 are
            // dropped.
            if (errorTail.size() > acpErrorTailBytes)
                errorTail.remove(0, errorTail.size() - acpErrorTailBytes);
        }
    }

    // A failure of a gone agent, with the end of what it wrote to standard error.
    K5Result<K5Done> goneProblem(const QString &message) {
        // Draining first lets the message include what the agent wrote just before it went.
        drainErrors();
        const QString said = acpErrorText(errorTail);
        if (said.isEmpty())
            return acpProblem(message);
        return acpProblem(message + u"Agent 的标准错误：\n"_s + said);
    }

    K5Result<K5Done> wait(int fd, short events, AcpClock::time_point deadline) {
        for (;;) {
            const auto remaining = deadline - AcpClock::now();
            if (remaining <= AcpClock::duration::zero())
                return acpProblem(acpTimedOut);
            const double remainingMs = std::chrono::duration<double, std::milli>(remaining).count();
            // Slices of at most 500 ms let running() be checked between them; the +1 keeps a
            // remainder below a millisecond from truncating to a zero poll, e.g. 0.3 ms gives 1.
            const int slice = int(std::min(remainingMs + 1, 500.0));
            // Standard error is read meanwhile, so an agent that writes much there never
            // blocks on it.
            pollfd fds[3] = {{fd, events, 0}, {exited, POLLIN, 0}, {errors, POLLIN, 0}};
            const int count = ::poll(fds, 3, slice);
            if (count > 0) {
                // The wanted event is tested first so output the agent left before exiting is
                // still read.
                if (fds[0].revents & events)
                    return K5Done{};
                if (fds[0].revents || fds[1].revents)
                    return goneProblem(acpGone); // hang-up or error only, or the agent exited
                drainErrors();
                continue;
            }
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return goneProblem(acpGone);
            }
            if (!running())
                return goneProblem(acpGone);
        }
    }

    // One compact JSON object plus a newline is one protocol message. input is non-blocking, so
    // each chunk of at most 32 KiB waits for room and a write may take only part of it.
    K5Result<K5Done> send(const QJsonObject &message, AcpClock::time_point deadline) {
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
        qsizetype at = 0;
        while (at < bytes.size()) {
            if (K5Result<K5Done> ready = wait(input, POLLOUT, deadline); !ready)
                return ready;
            const ssize_t written = ::write(input, bytes.constData() + at,
                                            size_t(std::min(acpChunkBytes, bytes.size() - at)));
            // EAGAIN means the pipe filled after poll said there was room; the loop waits again.
            if (written < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (written <= 0) {
                // SIGPIPE is blocked on this thread, so a write to a closed pipe leaves the signal
                // pending; it is taken before reporting the agent as gone.
                if (errno == EPIPE) {
                    takePendingBrokenPipe();
                    return goneProblem(u"无法写入 ACP 消息。"_s);
                }
                return acpProblem(u"无法写入 ACP 消息。"_s);
            }
            at += written;
        }
        return K5Done{};
    }

    // Handles one message the agent sent on its own; fails only for an oversized report.
    K5Result<K5Done> notification(const QJsonObject &message) {
        // Only session/update messages for the current session change anything; every other
        // notification is accepted and ignored.
        if (message.value("method"_L1).toString() != "session/update"_L1)
            return K5Done{};
        const QJsonValue params = message.value("params"_L1);
        const QJsonValue session = params.toObject().value("sessionId"_L1);
        const QJsonValue update = params.toObject().value("update"_L1);
        if (!params.isObject() || !session.isString() || session.toString() != sessionID ||
            !update.isObject())
            return K5Done{};
        const QJsonObject body = update.toObject();
        const QString kind = body.value("sessionUpdate"_L1).toString();
        if (kind == "agent_message_chunk"_L1) {
            const QJsonValue content = body.value("content"_L1);
            const QJsonValue chunk = content.toObject().value("text"_L1);
            if (!content.isObject() ||
                content.toObject().value("type"_L1).toString() != "text"_L1 || !chunk.isString())
                return K5Done{};
            const qsizetype bytes = chunk.toString().toUtf8().size();
            if (textBytes + bytes > acpTextLimit)
                return acpProblem(u"ACP 报告过大。"_s);
            text += chunk.toString();
            textBytes += bytes;
        } else if (kind == "config_option_update"_L1) {
            // A configuration update replaces the whole option list that setConfigBody checks
            // choices against.
            ready.options = K5ACPOption::list(body.value("configOptions"_L1));
        }
        return K5Done{};
    }

    // Sends one request and then reads lines until the response with the same id arrives,
    // answering the agent's own requests and handling its notifications in between; one deadline
    // covers the whole exchange. Bytes after the matching line stay in buffer for the next
    // request.
    K5Result<QJsonObject> request(const QString &method, const QJsonObject &params,
                                  double seconds) {
        const qint64 id = ++sequence;
        const QJsonObject message{
            {"jsonrpc"_L1, "2.0"_L1}, {"id"_L1, id}, {"method"_L1, method}, {"params"_L1, params}};
        const auto deadline = AcpClock::now() + std::chrono::duration_cast<AcpClock::duration>(
                                                    std::chrono::duration<double>(seconds));
        if (K5Result<K5Done> sent = send(message, deadline); !sent)
            return sent.error();
        for (;;) {
            const qsizetype newline = buffer.indexOf('\n');
            if (newline < 0) {
                if (K5Result<K5Done> readable = wait(output, POLLIN, deadline); !readable)
                    return readable.error();
                QByteArray chunk(acpChunkBytes, '\0');
                ssize_t count = ::read(output, chunk.data(), size_t(chunk.size()));
                while (count < 0 && errno == EINTR)
                    count = ::read(output, chunk.data(), size_t(chunk.size()));
                if (count <= 0)
                    return goneProblem(u"ACP 已关闭标准输出。"_s).error();
                buffer.append(chunk.constData(), count);
                // The check covers the whole buffer, so a message that never ends fails once more
                // than 8 MiB have collected.
                if (buffer.size() > acpLineLimit)
                    return K5Problem{u"ACP 单条消息过大。"_s};
                continue;
            }
            const QByteArray line = buffer.left(newline);
            // The line and its newline are consumed before parsing, so a failed line is not read
            // again.
            buffer.remove(0, newline + 1);
            // A banner, a log line or a broken line: say what the agent wrote.
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            const QJsonObject in = document.object();
            // Any line that is not a JSON-RPC 2.0 object ends the request; perform then stops the
            // agent.
            if (error.error != QJsonParseError::NoError || !document.isObject() ||
                in.value("jsonrpc"_L1) != QJsonValue("2.0"_L1))
                return K5Problem{acpInvalidLine(line)};

            const QJsonValue inMethod = in.value("method"_L1);
            // A message with both method and id is a request from the agent and must be answered
            // or the agent may wait for ever: permission requests get a cancelled outcome,
            // everything else error -32601.
            if (inMethod.isString() && in.contains("id"_L1)) {
                QJsonObject answer{{"jsonrpc"_L1, "2.0"_L1}, {"id"_L1, in.value("id"_L1)}};
                if (inMethod.toString() == "session/request_permission"_L1)
                    answer.insert(
                        "result"_L1,
                        QJsonObject{{"outcome"_L1, QJsonObject{{"outcome"_L1, "cancelled"_L1}}}});
                else
                    answer.insert("error"_L1,
                                  QJsonObject{{"code"_L1, -32601},
                                              {"message"_L1, "Client method unsupported"_L1}});
                if (K5Result<K5Done> sent = send(answer, deadline); !sent)
                    return sent.error();
                continue;
            }
            if (inMethod.isString()) {
                if (K5Result<K5Done> handled = notification(in); !handled)
                    return handled.error();
                continue;
            }
            // Answers carrying another id, such as a late reply to an earlier request, are
            // skipped.
            if (!isExactInteger(in.value("id"_L1), id))
                continue;
            if (in.value("error"_L1).isObject()) {
                const QJsonObject failure = in.value("error"_L1).toObject();
                const QJsonValue code = failure.value("code"_L1);
                const qint64 number = code.isDouble() ? code.toInteger(0) : 0;
                // -32000 is turned into loginRequiredMessage, which isLoginRequired recognises by
                // its exact text.
                if (number == -32000)
                    return K5Problem{loginRequiredMessage};
                QString refused = u"ACP 拒绝了 "_s + method + u"（"_s + QString::number(number) +
                                  u"）。请核对客户端登录和模型权限。"_s;
                // The agent's own reason is what tells a dropped network from a wrong model;
                // some put it in the error's data ("Internal error" and data.message).
                QStringList reasons;
                // Up to three distinct non-blank reasons are joined: message "Internal error" with
                // data.message "model not found" gives "Internal error：model not found". data is
                // used only when it is itself a string.
                for (const QJsonValue &said :
                     {failure.value("message"_L1),
                      failure.value("data"_L1).toObject().value("message"_L1),
                      failure.value("data"_L1)})
                    if (said.isString() && !said.toString().trimmed().isEmpty() &&
                        !reasons.contains(said.toString()))
                        reasons.append(said.toString());
                const QString reason = acpExcerpt(reasons.join(u"："_s), 600);
                if (!reason.isEmpty())
                    refused += u"Agent 返回："_s + reason;
                return K5Problem{refused};
            }
            // A success must carry an object result; any other shape falls through to the
            // missing-result problem.
            if (in.value("result"_L1).isObject())
                return in.value("result"_L1).toObject();
            return K5Problem{u"ACP 回执缺少 result。"_s};
        }
    }

    K5Result<K5ACPReady> connectBody() {
        const QJsonObject initialize{
            {"protocolVersion"_L1, 1},
            {"clientCapabilities"_L1, QJsonObject()},
            {"clientInfo"_L1, QJsonObject{{"name"_L1, "lumo-k5"_L1}, {"version"_L1, "1"_L1}}}};
        // Protocol version 1 is offered and must be answered with exactly 1.
        K5Result<QJsonObject> hello = request(u"initialize"_s, initialize, 25);
        if (!hello)
            return hello.error();
        if (!isExactInteger(hello.value().value("protocolVersion"_L1), 1))
            return K5Problem{u"客户端未协商 ACP v1。"_s};
        const QJsonValue image = hello.value()
                                     .value("agentCapabilities"_L1)
                                     .toObject()
                                     .value("promptCapabilities"_L1)
                                     .toObject()
                                     .value("image"_L1);
        // Image input counts as supported only for an explicit boolean true; a missing or
        // non-boolean value means no image support.
        const bool supportsImage = image.isBool() && image.toBool();

        K5Result<QJsonObject> opened =
            request(u"session/new"_s, {{"cwd"_L1, scratch}, {"mcpServers"_L1, QJsonArray()}}, 30);
        if (!opened)
            return opened.error();
        const QJsonValue session = opened.value().value("sessionId"_L1);
        if (!session.isString() || session.toString().isEmpty())
            return K5Problem{u"ACP 未建立会话。"_s};
        sessionID = session.toString();
        const QJsonValue configs = opened.value().value("configOptions"_L1);
        ready = {supportsImage, K5ACPOption::list(configs)};
        // Only when the session reports no configuration options does the models list stand in as
        // one option; modelsByList then routes its changes to session/set_model.
        if (configs.toArray().isEmpty())
            if (std::optional<K5ACPOption> models = modelList(opened.value().value("models"_L1))) {
                ready.options.append(*models);
                modelsByList = true;
            }
        return ready;
    }

    // {"availableModels": [{"modelId", "name"}...], "currentModelId"} as one model option.
    static std::optional<K5ACPOption> modelList(const QJsonValue &value) {
        // Entries without a non-empty string modelId are skipped, the label falls back to the id,
        // and entries isPermissionValue accepts are left out. No option results when
        // currentModelId is not a string or no choice remains; the current id is not checked
        // against the choices.
        const QJsonObject models = value.toObject();
        const QJsonValue current = models.value("currentModelId"_L1);
        K5ACPOption option{modelListOption, u"模型"_s, current.toString(), {}};
        for (const QJsonValue &entry : models.value("availableModels"_L1).toArray()) {
            const QJsonValue id = entry.toObject().value("modelId"_L1);
            const QJsonValue name = entry.toObject().value("name"_L1);
            if (!id.isString() || id.toString().isEmpty())
                continue;
            const QString label = name.isString() ? name.toString() : id.toString();
            if (!K5ACPOption::isPermissionValue(id.toString(), label))
                option.choices.append({id.toString(), label});
        }
        if (!current.isString() || option.choices.isEmpty())
            return std::nullopt;
        return option;
    }

    K5Result<K5ACPReady> setConfigBody(const QString &configID, const QString &value) {
        // The option and value must be among those the agent last offered, so nothing unknown is
        // ever sent.
        const auto offered = std::find_if(ready.options.cbegin(), ready.options.cend(),
                                          [&](const K5ACPOption &o) { return o.id == configID; });
        if (offered == ready.options.cend() ||
            std::none_of(offered->choices.cbegin(), offered->choices.cend(),
                         [&](const K5ACPOption::Choice &c) { return c.id == value; }))
            return K5Problem{u"ACP 未提供该配置值。"_s};
        if (modelsByList && configID == modelListOption) {
            // session/set_model's result is not read; only the local current value changes.
            K5Result<QJsonObject> answer = request(
                u"session/set_model"_s, {{"sessionId"_L1, sessionID}, {"modelId"_L1, value}}, 25);
            if (!answer)
                return answer.error();
            for (K5ACPOption &option : ready.options)
                if (option.id == configID)
                    option.current = value;
            return ready;
        }
        K5Result<QJsonObject> answer = request(
            u"session/set_config_option"_s,
            {{"sessionId"_L1, sessionID}, {"configId"_L1, configID}, {"value"_L1, value}}, 25);
        if (!answer)
            return answer.error();
        // The options are replaced by the list in the answer, and that list must show the chosen
        // value as current; an answer without the list fails.
        ready.options = K5ACPOption::list(answer.value().value("configOptions"_L1));
        if (std::none_of(ready.options.cbegin(), ready.options.cend(), [&](const K5ACPOption &o) {
                return o.id == configID && o.current == value;
            }))
            return K5Problem{u"ACP 未确认所选配置。"_s};
        return ready;
    }

    K5Result<QString> promptBody(const QJsonArray &items) {
        // Chunks are gathered by notification while request waits, so text is reset first to hold
        // only this prompt's reply.
        text.clear();
        textBytes = 0;
        K5Result<QJsonObject> answer = request(
            u"session/prompt"_s, {{"sessionId"_L1, sessionID}, {"prompt"_L1, items}}, timeout);
        if (!answer)
            return answer.error();
        // Only a turn that ended normally with non-blank text counts; a stop for any other reason
        // fails even when some text came.
        if (answer.value().value("stopReason"_L1) != QJsonValue("end_turn"_L1) ||
            text.trimmed().isEmpty())
            return K5Problem{u"ACP 未返回完整的创作结果。"_s};
        return text;
    }
};

// Every client of this process that has not been released yet, for stopAll.
struct K5LiveAgentRegistry {
    std::mutex lock;
    // Raw pointers: an entry is removed in the destructor before its State passes to a teardown
    // thread.
    QList<K5AnalysisACP::State *> states;
};

static K5LiveAgentRegistry &k5LiveAgents() {
    static K5LiveAgentRegistry registry;
    return registry;
}

K5AnalysisACP::K5AnalysisACP(std::unique_ptr<State> state) : d(std::move(state)) {
    std::lock_guard<std::mutex> guard(k5LiveAgents().lock);
    k5LiveAgents().states.append(d.get());
}

void K5AnalysisACP::stopAll() {
    K5LiveAgentRegistry &registry = k5LiveAgents();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The stops run one after another under the registry lock, so this returns only after each
    // group has gone; the States themselves stay alive.
    for (State *state : std::as_const(registry.states)) {
        state->stop();
        state->removeScratch();
    }
}

// True when no teardown thread is left running within the time given.
bool K5AnalysisACP::awaitStopped(int milliseconds) { return acpTeardowns().await(milliseconds); }

K5AnalysisACP::~K5AnalysisACP() {
    {
        // Leaving the registry first keeps stopAll from touching a State the teardown thread is
        // about to delete.
        std::lock_guard<std::mutex> guard(k5LiveAgents().lock);
        k5LiveAgents().states.removeOne(d.get());
    }
    // The caller (often the window's thread) does not wait for the agent to go: the stop, the
    // queue's last bodies (they end as soon as the agent has gone), the leader's exit status
    // and the folder's removal happen on a thread of their own.
    State *state = d.release();
    // SIGTERM is sent at once from the caller's thread so the agent starts going even before the
    // teardown thread runs.
    if (state->pid > 0)
        ::kill(-state->pid, SIGTERM);
    acpTeardowns().start([state] {
        // The group is stopped before the queue is reset so pending bodies fail fast against a
        // gone agent, and the leader is reaped only after that so its id cannot be reused while
        // signals are still sent to it.
        state->stop();
        state->queue.reset();
        state->reap();
        state->removeScratch();
        delete state;
    });
}

QStringList K5AnalysisACP::environmentNames() {
    // Only these variables, and only when set, are passed on to the agent; everything else in this
    // process's environment is left out.
    return {u"HOME"_s,          u"PATH"_s,      u"LANG"_s,    u"LC_ALL"_s,
            u"TMPDIR"_s,        u"USER"_s,      u"LOGNAME"_s, u"XDG_CONFIG_HOME"_s,
            u"XDG_DATA_HOME"_s, u"CODEX_HOME"_s};
}

void K5AnalysisACP::sweepStale() {
    const QString temporary = QDir::tempPath();
    const QString prefix = u"lumo-k5-acp-"_s;
    QStringList gone;
    for (const QString &name :
         QDir(temporary).entryList({prefix + u'*'}, QDir::Dirs | QDir::Hidden)) {
        const QString folder = temporary + u'/' + name;
        // O_NOFOLLOW means a symbolic link bearing the prefix is not followed, and such an entry
        // is skipped.
        const int fd = ::open(QFile::encodeName(folder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info = {};
        // Only our own folders; one a live client holds is locked.
        const bool stale = ::fstat(fd, &info) == 0 && info.st_uid == ::getuid() &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale) {
            gone << folder << CanonicalPath::of(folder);
            QDir(folder).removeRecursively();
        }
        ::close(fd);
    }
    // Entries for our folders that are no longer there (removed by an earlier sweep or by the
    // system's clean-up of the temporary folder) go too.
    const QString canonicalTemporary = CanonicalPath::of(temporary);
    for (const QString &trusted : K5CodexTrust::folders(K5CodexTrust::configPath())) {
        const QString parent = QFileInfo(trusted).path();
        // Only entries directly under the temporary folder, in either spelling, with our prefix
        // and no longer present are forgotten.
        if ((parent == temporary || parent == canonicalTemporary) &&
            QFileInfo(trusted).fileName().startsWith(prefix) && !QFileInfo::exists(trusted))
            gone << trusted;
    }
    gone.removeDuplicates();
    K5CodexTrust::forget(K5CodexTrust::configPath(), gone);
}

K5Result<std::shared_ptr<K5AnalysisACP>>
K5AnalysisACP::launch(const QString &executable, const QStringList &arguments, double timeout) {
    static std::once_flag swept;
    // The sweep runs once per process, on its first launch.
    std::call_once(swept, [] { sweepStale(); });
    GroupGuard::prepare();

    auto state = std::make_unique<State>();
    state->timeout = timeout;
    // The upper-case UUID after the shared prefix makes the name unique and lets sweepStale find
    // the folder later.
    state->scratch = QDir::tempPath() + u"/lumo-k5-acp-"_s +
                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray folder = QFile::encodeName(state->scratch);
    // mkdir's mode is reduced by the umask, so chmod then sets exactly 0700.
    if (::mkdir(folder.constData(), 0700) != 0)
        return K5PlatformError{u"Cannot create the agent's folder %1: %2"_s.arg(
            state->scratch, QString::fromLocal8Bit(std::strerror(errno)))};
    ::chmod(folder.constData(), 0700);
    state->scratchCanonical = CanonicalPath::of(state->scratch);
    // Held while this client lives: the sweep of another start leaves a locked folder alone.
    state->owner = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open or lock is not an error; the folder then simply has no lock protecting it from
    // another sweep.
    if (state->owner >= 0)
        ::flock(state->owner, LOCK_EX | LOCK_NB);

    // Every failure after the folder exists removes it and appends the system's description of the
    // error number.
    const auto fail = [&state](int failure, const QString &what) {
        QDir(state->scratch).removeRecursively();
        return K5PlatformError{what + QString::fromLocal8Bit(std::strerror(failure))};
    };
    QString program = executable;
    // A bare name is looked up on PATH; an empty result is reported as ENOENT.
    if (!program.contains(u'/'))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty())
        return fail(ENOENT, executable + u": "_s);

    // Everything the child needs is made before the fork: after it, only system calls.
    QList<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    // These pointers point into argumentBytes, which must stay unchanged until execve.
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QList<QByteArray> environmentBytes;
    for (const QString &name : environmentNames()) {
        const QByteArray key = name.toLatin1();
        if (qEnvironmentVariableIsSet(key.constData()))
            environmentBytes.append(key + '=' + qgetenv(key.constData()));
    }
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // All pipes are close-on-exec so only the three descriptors moved onto 0, 1 and 2 reach the
    // agent; report's write end closes on a successful exec.
    int toAgent[2], fromAgent[2], report[2], errorPipe[2];
    if (::pipe2(toAgent, O_CLOEXEC) != 0)
        return fail(errno, QString());
    if (::pipe2(fromAgent, O_CLOEXEC) != 0) {
        const int failure = errno;
        ::close(toAgent[0]);
        ::close(toAgent[1]);
        return fail(failure, QString());
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int failure = errno;
        for (int fd : {toAgent[0], toAgent[1], fromAgent[0], fromAgent[1]})
            ::close(fd);
        return fail(failure, QString());
    }
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int failure = errno;
        for (int fd : {toAgent[0], toAgent[1], fromAgent[0], fromAgent[1], report[0], report[1]})
            ::close(fd);
        return fail(failure, QString());
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: its own process group with its guard, our pipes as its standard input,
        // output and error, the scratch folder as its working folder.
        ::setpgid(0, 0);
        GroupGuard::armInChild();
        ::dup2(toAgent[0], 0);
        ::dup2(fromAgent[1], 1);
        ::dup2(errorPipe[1], 2);
        // dup2 onto a descriptor that already has that number leaves its close-on-exec flag set,
        // so the flag is cleared explicitly on all three.
        for (int fd : {0, 1, 2})
            ::fcntl(fd, F_SETFD, 0);
        // A signal mask and ignored signals carry over through execve, so the agent gets an empty
        // mask and default handling.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(number, &action, nullptr);
        }
        int failure = 0;
        if (::chdir(folder.constData()) != 0)
            failure = errno;
        else {
            ::execve(argv[0], argv.data(), envp.data());
            failure = errno;
        }
        // The parent reads this error number from report; _exit skips this process's exit handlers
        // in the child.
        [[maybe_unused]] const ssize_t n = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Saved before the closes below can change errno.
    const int forkFailure = errno;
    for (int fd : {toAgent[0], fromAgent[1], report[1], errorPipe[1]})
        if (fd >= 0)
            ::close(fd);
    state->input = toAgent[1];
    state->output = fromAgent[0];
    state->errors = errorPipe[0];
    ::fcntl(state->errors, F_SETFL, ::fcntl(state->errors, F_GETFL) | O_NONBLOCK);
    // The pipes already stored in state are closed by ~State when state is dropped on return.
    if (pid < 0) {
        ::close(report[0]);
        return fail(forkFailure, QString());
    }
    // The report pipe closes on exec; an error number before that means no agent runs.
    int failure = 0;
    ssize_t got;
    // A read of 0 means the write end closed on exec and the agent runs; a full int is the child's
    // error number.
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == ssize_t(sizeof failure)) {
        // The failed child is reaped here because no State will own its pid.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(failure, program + u": "_s);
    }
    state->pid = pid;
    state->group->pid = pid;
    // pidfd_open can fail and give -1; running() then falls back to /proc.
    state->exited = int(::syscall(SYS_pidfd_open, state->pid, 0));
    ::fcntl(state->input, F_SETFL, ::fcntl(state->input, F_GETFL) | O_NONBLOCK);
    state->queue = std::make_unique<SerialQueue>("lumo-k5.analysis.acp");
    return std::shared_ptr<K5AnalysisACP>(new K5AnalysisACP(std::move(state)));
}

template <class T>
QCoro::Task<K5Result<T>> K5AnalysisACP::perform(std::function<K5Result<T>()> body) {
    // The waiter lives in the coroutine frame; the QPointer lets the queued body see whether it is
    // still there before posting.
    auto waiter = std::make_unique<K5ACPWaiter<T>>();
    QPointer<K5ACPWaiter<T>> handle(waiter.get());
    State *state = d.get();
    state->queue->async([state, handle, body = std::move(body)] {
        blockBrokenPipe();
        K5Result<T> result = body();
        // Any failed body stops the agent's group, so later operations fail as gone rather than
        // talk to an agent in an unknown state.
        if (!result.ok())
            state->stop();
        QObject *context = handle.data();
        if (!context)
            return;
        // The result is moved to the waiter's own thread and stored there before wake(), since the
        // coroutine reads it right after resuming.
        QMetaObject::invokeMethod(
            context,
            [handle, result = std::move(result)]() mutable {
                if (handle) {
                    handle->result.emplace(std::move(result));
                    handle->wake();
                }
            },
            Qt::QueuedConnection);
    });
    co_await qCoro(waiter.get(), &K5Wake::woken);
    co_return std::move(*waiter->result);
}

QCoro::Task<K5Result<K5ACPReady>> K5AnalysisACP::connect() {
    State *state = d.get();
    // The bodies hold the raw State pointer; the destructor's teardown resets the queue before
    // deleting State.
    return perform<K5ACPReady>([state] { return state->connectBody(); });
}

QCoro::Task<K5Result<K5ACPReady>> K5AnalysisACP::setConfigOption(QString configID, QString value) {
    State *state = d.get();
    return perform<K5ACPReady>(
        [state, configID, value] { return state->setConfigBody(configID, value); });
}

QCoro::Task<K5Result<QString>> K5AnalysisACP::prompt(QJsonArray items) {
    State *state = d.get();
    return perform<QString>([state, items] { return state->promptBody(items); });
}

QCoro::Task<K5Result<QString>> K5AnalysisACP::ask(QString text) {
    State *state = d.get();
    return perform<QString>([state, text]() -> K5Result<QString> {
        // A prompt without a session from connect is refused before anything is sent.
        if (state->sessionID.isEmpty())
            return K5Problem{u"请先连接所选导演 Agent。"_s};
        return state->promptBody({QJsonObject{{"type"_L1, "text"_L1}, {"text"_L1, text}}});
    });
}

QCoro::Task<K5Result<QString>> K5AnalysisACP::analyze(QList<K5AnalysisFrame> frames, QString focus,
                                                      bool consent) {
    State *state = d.get();
    return perform<QString>([state, frames, focus, consent]() -> K5Result<QString> {
        // Without consent, a session, image support or at least one frame, nothing is sent and the
        // fixed refusal is returned.
        if (!consent || state->sessionID.isEmpty() || !state->ready.supportsImage ||
            frames.isEmpty())
            return K5Problem{K5ACPAnalysis::refusedMessage};
        return state->promptBody(K5ACPAnalysis::items(frames, focus));
    });
}

// Only signals and starts stopping the agent; the object stays usable as a handle, and later
// operations fail as gone.
void K5AnalysisACP::close() { d->stopSoon(); }

// Recognised by the message text that request sets for error -32000.
bool K5AnalysisACP::isLoginRequired(const K5Error &error) {
    return error.problem() && error.problem()->errorDescription == loginRequiredMessage;
}

const QString &K5AnalysisACP::scratch() const { return d->scratch; }
// The child made itself leader of a new group, so its pid is also the group's id.
qint64 K5AnalysisACP::processGroup() const { return d->pid; }
K5ACPReady K5AnalysisACP::ready() const { return d->ready; }
