// Waiting for a gateway task from code that is not a coroutine (tests and the benchmark).
#pragma once

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

template <class T>
QCoro::Task<> k5WaitInto(QCoro::Task<T> task, std::optional<T> *result, QEventLoop *loop) {
    result->emplace(co_await std::move(task));
    loop->quit();
}

// Runs the task to its end in a nested event loop.
template <class T> T k5Wait(QCoro::Task<T> &&task) {
    std::optional<T> result;
    QEventLoop loop;
    QCoro::Task<> waiting = k5WaitInto(std::move(task), &result, &loop);
    if (!result)
        loop.exec();
    return std::move(*result);
}
