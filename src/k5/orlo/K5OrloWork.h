// Runs file work of the recipe steps (digests, copies, probes) on our work pool at low
// priority while the main-thread flow awaits it, so large media never block the interface.
#pragma once

#include "k5/K5Network.h"
#include "platform/WorkPool.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

template <class T> class K5OrloWorkCall : public K5Wake {
  public:
    std::optional<T> result;
};

template <class T> QCoro::Task<T> k5OrloOnWorker(std::function<T()> work) {
    auto call = std::make_unique<K5OrloWorkCall<T>>();
    QPointer<K5OrloWorkCall<T>> handle(call.get());
    workPool().start([handle, work = std::move(work)] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        T result = work();
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        QMetaObject::invokeMethod(
            handle.data(),
            [handle, result = std::move(result)]() mutable {
                if (handle) {
                    handle->result.emplace(std::move(result));
                    handle->wake();
                }
            },
            Qt::QueuedConnection);
    });
    co_await qCoro(call.get(), &K5Wake::woken);
    co_return std::move(*call->result);
}
