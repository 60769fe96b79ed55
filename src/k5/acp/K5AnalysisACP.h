// The client side of ACP v1: one local agent program as a child process, JSON-RPC 2.0 over its
// standard input and output, one JSON object per line. One client owns one agent (the leader of
// its own process group) and at most one session; the agent works in a private scratch folder
// "lumo-k5-acp-<UUID>" (0700) in the temporary folder.
//
// Every operation body runs on the client's serial queue "lumo-k5.analysis.acp" with blocking
// POSIX I/O on the pipes; the caller awaits it on its own thread (which needs an event loop).
// A failed operation stops the agent's whole group, so a client that failed once stays dead:
// callers make a new one. `close()` may be called from any thread. Releasing the client stops
// the group, removes the scratch folder and the trust entry codex-acp wrote for it.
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

    // Stops the agent's group (SIGTERM, SIGKILL after 1 s). Any thread; blocks up to 1 s.
    void close();
    // Stops every agent of this process not yet released and removes their folders and trust
    // entries: for a run ended by a signal, whose waiting commands never finish. Any thread.
    static void stopAll();

    static bool isLoginRequired(const K5Error &error);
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
