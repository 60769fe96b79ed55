// Runs a task to its end from a target, which is no coroutine: at once when it never suspended,
// else in a nested event loop until it ends.
#pragma once

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace Fuzz {

template <class T>
QCoro::Task<> waitInto(QCoro::Task<T> task, std::optional<T> *result, QEventLoop *loop) {
    result->emplace(co_await std::move(task));
    loop->quit();
}

template <class T> T wait(QCoro::Task<T> &&task) {
    std::optional<T> result;
    QEventLoop loop;
    QCoro::Task<> waiting = waitInto(std::move(task), &result, &loop);
    if (!result)
        loop.exec();
    return std::move(*result);
}

} // namespace Fuzz
