// A coroutine's pause on a main loop: `co_await LoopPause{loop, seconds}` resumes the coroutine
// on `loop` once the time has passed; no time at all does not suspend. Nothing cancels it: the
// coroutine checks what changed meanwhile when it resumes. The loop's thread only.
#pragma once

#include "platform/MainLoop.h"

#include <coroutine>

struct LoopPause {
    MainLoop *loop;
    double seconds;
    bool await_ready() const { return !(seconds > 0); }
    void await_suspend(std::coroutine_handle<> h) const {
        loop->after(seconds, [h] { h.resume(); });
    }
    void await_resume() const {}
};
