// Runs blocking work (a digest, an upload body, a media check) on the work pool at low
// priority; the caller awaits it on its own thread, which stays free meanwhile.
#pragma once

#include "k5/K5Network.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

template <class T> class K5OfficialWorkWaiter : public K5Wake {
  public:
    std::optional<T> result;
};

template <class T> QCoro::Task<T> k5OfficialOnWorker(std::function<T()> work) {
    auto waiter = std::make_unique<K5OfficialWorkWaiter<T>>();
    QPointer<K5Wake> handle(waiter.get());
    K5OfficialWorkWaiter<T> *target = waiter.get();
    workPool().start([handle, target, work = std::move(work)] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        T result = work();
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        QMetaObject::invokeMethod(
            handle.data(),
            [handle, target, result = std::move(result)]() mutable {
                if (handle) {
                    target->result.emplace(std::move(result));
                    target->wake();
                }
            },
            Qt::QueuedConnection);
    });
    co_await qCoro(waiter.get(), &K5Wake::woken);
    co_return std::move(*waiter->result);
}
