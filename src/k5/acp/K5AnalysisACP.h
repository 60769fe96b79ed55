// The client side of ACP v1: one local agent program as a child process, JSON-RPC 2.0 over its
// standard input and output, one JSON object per line. One client owns one agent (the leader of
// its own process group) and at most one session; the agent works in a private scratch folder
// "lumo-k5-acp-<UUID>" (0700) in the temporary folder.
//
// Every operation body runs on the client's serial queue "lumo-k5.analysis.acp" with blocking
// POSIX I/O on the pipes; the caller awaits it on its own thread (which needs an event loop).
// A failed operation stops the agent's whole group, so a client that failed once stays dead:
// callers make a new one. `close()` may be called from any thread and never waits. Releasing
// the client stops the group, removes the scratch folder and the trust entry codex-acp wrote
// for it, on a thread of its own. The group is guarded (GroupGuard): it ends when we end,
// however we end; folders and trust entries such an end left behind are swept at the next
// first launch.
//
// The agent's standard error is read while a request waits; its last 4 KiB are added to the
// failure when the agent exits or closes its output, where a broken configuration says so.
//
// The agent's requests are answered inside the read loop of whichever request is waiting:
// permission requests are declined ("cancelled"), every other method is refused (-32601).
#pragma once

#include "k5/K5Error.h"
#include "k5/acp/K5ACPOption.h"
#include "k5/analysis/K5AnalysisFrame.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

class K5AnalysisACP {
  public:
    static constexpr double defaultTimeout = 180;
    static inline const QString loginRequiredMessage =
        QStringLiteral("ACP 需要登录。请先在客户端完成登录，再刷新连接。");

    // Makes the scratch folder and starts the agent; nothing is left behind on failure.
    static K5Result<std::shared_ptr<K5AnalysisACP>> launch(const QString &executable,
                                                           const QStringList &arguments,
                                                           double timeout = defaultTimeout);
    ~K5AnalysisACP();
    K5AnalysisACP(const K5AnalysisACP &) = delete;
    K5AnalysisACP &operator=(const K5AnalysisACP &) = delete;

    // "initialize" then "session/new".
    QCoro::Task<K5Result<K5ACPReady>> connect();
    // Refused before anything is sent unless the session offers that option and value.
    QCoro::Task<K5Result<K5ACPReady>> setConfigOption(QString configID, QString value);
    // One prompt turn with one text item; the agent's text as collected.
    QCoro::Task<K5Result<QString>> ask(QString text);
    // One prompt turn with the given content items.
    QCoro::Task<K5Result<QString>> prompt(QJsonArray items);
    // The reference analysis turn: the instruction and focus, then each frame's time and JPEG.
    // Refused before anything is sent without consent, a session, image input or frames. The
    // items (about 1 MB for six frames) are built on the client's queue. The reply unparsed.
    QCoro::Task<K5Result<QString>> analyze(QList<K5AnalysisFrame> frames, QString focus,
                                           bool consent);

    // Stops the agent's group: SIGTERM now, SIGKILL after 1 s on a thread of its own. Any
    // thread; returns at once.
    void close();
    // Stops every agent of this process not yet released and removes their folders and trust
    // entries: for a run ended by a signal, whose waiting commands never finish. Any thread;
    // waits until they are gone.
    static void stopAll();
    // Waits up to `milliseconds` for the stops and clean-ups begun by close() and by released
    // clients to finish; true when none is left. For a process about to end.
    static bool awaitStopped(int milliseconds);
    // Removes the scratch folders "lumo-k5-acp-*" in the temporary folder that no live client
    // holds (a client holds a lock on its own), and the trust entries codex-acp wrote for them
    // or for any such folder that no longer exists. Runs once before a process's first launch.
    static void sweepStale();

    static bool isLoginRequired(const K5Error &error);
    // The synthesized option for an agent that lists its models only in the session's
    // "models" (and takes "session/set_model"), not as configuration options.
    static inline const QString modelListOption = QStringLiteral("model");
    // The variables an agent inherits (only these, and only those we have).
    static QStringList environmentNames();

    const QString &scratch() const;
    qint64 processGroup() const;
    // The session's offer as last read; only meaningful between operations.
    K5ACPReady ready() const;

  private:
    struct State;
    friend struct K5LiveAgentRegistry;
    explicit K5AnalysisACP(std::unique_ptr<State> state);
    template <class T> QCoro::Task<K5Result<T>> perform(std::function<K5Result<T>()> body);

    std::unique_ptr<State> d;
};
