// The tie between a store's background jobs and the store: a job's answer reaches the store on
// its main loop (or Qt's event loop) only while the store lives, and a store that goes away
// first waits for its running jobs and takes no answer from them. Any thread, as each member
// says.
#pragma once

#include "platform/MainLoop.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>

template <class Store> struct JobLink {
    std::mutex lock;
    std::condition_variable ended;
    Store *receiver = nullptr; // changed on the main thread only
    MainLoop *loop = nullptr;  // none: Qt's event loop
    int running = 0;

    static std::shared_ptr<JobLink> make(Store *store, MainLoop *loop) {
        auto link = std::make_shared<JobLink>();
        link->receiver = store;
        link->loop = loop;
        return link;
    }

    // Main thread, before a job is handed to a worker.
    void starting() {
        std::lock_guard guard(lock);
        ++running;
    }

    // The job's thread, as its last step: `answer(store)` runs on the store's loop if the
    // store is still there when the job ends and when the answer arrives.
    template <class Answer>
    static void finish(const std::shared_ptr<JobLink> &link, Answer answer) {
        std::lock_guard guard(link->lock);
        if (link->receiver) {
            auto deliver = [weak = std::weak_ptr<JobLink>(link), answer = std::move(answer)] {
                if (const auto l = weak.lock(); l && l->receiver)
                    answer(*l->receiver);
            };
            if (link->loop)
                link->loop->post(std::move(deliver));
            else
                QMetaObject::invokeMethod(link->receiver, std::move(deliver), Qt::QueuedConnection);
        }
        --link->running;
        link->ended.notify_all();
    }

    // Main thread, from the store's destructor: no answer is taken from here on, and the jobs
    // still running are waited for.
    void close() {
        std::unique_lock guard(lock);
        receiver = nullptr;
        ended.wait(guard, [&] { return running == 0; });
    }
};
