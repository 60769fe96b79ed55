// The way background work of a media store hands its result back: posts reach the store's
// main loop only while the store lives, since a store's loop may go away with it (a test's loop,
// a closed tab). Any thread.
#pragma once

#include "platform/MainLoop.h"

#include <functional>
#include <mutex>

struct LoopLink {
    std::mutex lock;
    MainLoop *loop = nullptr;

    void post(std::function<void()> work) {
        std::lock_guard guard(lock);
        if (loop)
            loop->post(std::move(work));
    }
    void close() {
        std::lock_guard guard(lock);
        loop = nullptr;
    }
};
