// The media-understanding services the media store feeds: scene tags (SceneTagStore) and the
// analysis warmer, which fills the analysis cache as media comes into the library so that
// planners and tools seldom wait for an analysis.
//
// The warmer analyses one file at a time, in arrival order, on a worker thread of its own at a
// lowered priority, and each path at most once per run of the program unless forgotten. The
// worker's end is picked up by a timer of the main loop, which then starts the next file; the
// worker itself never touches the loop. At quit the running analysis is cancelled (it writes no
// cache then) and waited for at most a second. Main thread only.
#pragma once

#include "media/SceneTagStore.h"
#include "model/MediaAsset.h"
#include "platform/MainLoop.h"
#include "platform/av/ReadCancel.h"

#include <QList>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>

class AnalysisWarmer {
  public:
    struct Request {
        QUrl file;
        MediaKind kind = MediaKind::video;
        bool music = false; // the beat analysis rather than the clip analysis
        friend bool operator==(const Request &, const Request &) = default;
    };

    // Bound of the records of what was handed in and forgotten, so a long session does not
    // grow them.
    static constexpr qsizetype maxKept = 512;
    // How often the main loop looks whether the running analysis ended.
    static constexpr double pollInterval = 0.2;

    static AnalysisWarmer &shared();

    // Queues the file unless its path was handed in before (and not forgotten since), then
    // starts the next analysis when none runs.
    void warm(const QUrl &file, MediaKind kind, bool music);
    // The path may be handed in again; a waiting entry stays and a running analysis goes on.
    void forget(const QUrl &file);
    // Drops the waiting entries and cancels the running analysis, which writes nothing.
    void cancel();
    // At quit: cancel, wait up to `seconds` for the worker, and take no further work.
    void shutdown(double seconds = 1.0);

    bool isWorking() const { return m_working; }
    const QList<Request> &queue() const { return m_queue; }
    bool isQueued(const QUrl &file) const;
    // Every request that passed the de-duplication and every forgotten file, newest last.
    const QList<Request> &requests() const { return m_requests; }
    const QList<QUrl> &forgotten() const { return m_forgotten; }

    // Called on the main thread as each analysis starts and after it ended.
    std::function<void(const Request &)> onStarted;
    std::function<void(const Request &)> onFinished;
    // The loop whose timer picks up finished runs; MainLoop::shared() when none is set.
    void setMainLoop(MainLoop *loop) { m_loop = loop; }

    // Tests: cancel and wait for the worker, then forget everything and take work again.
    void reset();

    // The body of one background analysis: the beat analysis when `music`, else the clip
    // analysis; the analysis reads and writes the cache itself and its result is dropped.
    static void run(const Request &request, const ReadCancelPtr &cancel);

  private:
    struct Worker;

    void next();
    void collect();
    MainLoop &loop() const { return m_loop ? *m_loop : MainLoop::shared(); }

    QList<Request> m_queue;
    QSet<QString> m_queued;
    bool m_working = false;
    bool m_shutDown = false;
    Request m_current;
    std::shared_ptr<Worker> m_worker;
    TimerHandle m_poll = 0;
    MainLoop *m_pollLoop = nullptr;
    MainLoop *m_loop = nullptr;
    QList<Request> m_requests;
    QList<QUrl> m_forgotten;
};
