/*
 * Two awaiters adapt the media store's callbacks to coroutines. Each hands a completion to the
 * store and resumes the waiting coroutine through a queued call on the application object. The
 * caller therefore continues on a later main-loop turn, never inside the callback.
 */
#include "diagnostics/MeasureWaits.h"

#include "media/MediaStore.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>

namespace {

// The lambda copies the handle, and the event loop runs it on the application object's thread.
void resumeLater(std::coroutine_handle<> waiting) {
    QMetaObject::invokeMethod(
        qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

struct MeasureAssetRead {
    // State reached through a shared pointer by both the awaiter and the store's callback, so it
    // stays valid however late the callback runs.
    struct Shared {
        std::optional<MediaAsset> asset;
        std::coroutine_handle<> waiting;
        bool finished = false;
    };
    MediaStore *store;
    QString path;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const { return false; }
    // If makeAsset answers synchronously, finished is set while waiting is still empty. Returning
    // false then continues without queueing. Otherwise the later callback clears waiting as it
    // queues the resume, so the coroutine resumes exactly once.
    bool await_suspend(std::coroutine_handle<> waiting) {
        const std::shared_ptr<Shared> s = shared;
        store->makeAsset(path, std::nullopt, [s](std::optional<MediaAsset> asset) {
            s->asset = std::move(asset);
            s->finished = true;
            if (s->waiting)
                resumeLater(std::exchange(s->waiting, {}));
        });
        // A file refused before reading answers at once.
        if (s->finished)
            return false;
        s->waiting = waiting;
        return true;
    }
    std::optional<MediaAsset> await_resume() { return std::move(shared->asset); }
};

struct MeasureTaskWait {
    MediaTaskPtr task;
    // A null task or one already finished skips suspension, so whenFinished is never called on
    // null.
    bool await_ready() const { return !task || task->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        task->whenFinished([waiting] { resumeLater(waiting); });
    }
    void await_resume() const {}
};

} // namespace

namespace SelfTest {

QCoro::Task<std::optional<MediaAsset>> readMediaAsset(MediaStore &store, QString path) {
    // A named awaiter: GCC 12 mishandles temporaries awaited inside a condition.
    MeasureAssetRead read{&store, path};
    std::optional<MediaAsset> asset = co_await read;
    co_return asset;
}

// The task is taken by value, so it stays alive across the suspension.
QCoro::Task<> waitForMediaTask(MediaTaskPtr task) {
    MeasureTaskWait wait{std::move(task)};
    co_await wait;
}

} // namespace SelfTest
