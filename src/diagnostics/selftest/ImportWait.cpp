/*
 * Lets a coroutine await the model's callback-based import under a time limit, and copies fixture
 * files. ImportAwaiter starts a single-shot timer and the import together. Whichever finishes
 * first decides the result, and the coroutine then resumes from the event loop. The importAndWait
 * overloads and importEClip differ only in their paths, interactivity and limit. waitForImports
 * polls the model's import count instead.
 */
#include "diagnostics/selftest/ImportWait.h"

#include "editor/EditorModel.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace SelfTest {

namespace {

// Resumes the check once: with the completion's assets, or with [] when the limit passes
// first. A completion after that is dropped.
struct ImportAwaiter {
    // Held by shared_ptr so that the import callback, which holds its own copy, can still call
    // finish after the awaiter is gone.
    struct Shared {
        QList<MediaAsset> assets;
        std::coroutine_handle<> waiting;
        bool finished = false;
        QTimer limit;
        // Resumption is queued on the application object, so the coroutine continues from the
        // event loop rather than inside the import callback or the timer slot. std::exchange
        // clears `waiting`, so the coroutine is resumed at most once.
        void finish(QList<MediaAsset> result) {
            if (finished)
                return;
            finished = true;
            limit.stop();
            assets = std::move(result);
            if (waiting)
                QMetaObject::invokeMethod(
                    qApp, [resume = std::exchange(waiting, {})] { resume.resume(); },
                    Qt::QueuedConnection);
        }
    };
    EditorModel *model;
    QStringList paths;
    bool interactive;
    std::chrono::milliseconds limit;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
        const std::shared_ptr<Shared> s = shared;
        s->limit.setSingleShot(true);
        Shared *raw = s.get(); // the timer lives inside the state it finishes
        QObject::connect(&s->limit, &QTimer::timeout, [raw] { raw->finish({}); });
        s->limit.start(limit);
        model->importFiles(paths, interactive,
                           [s](const QList<MediaAsset> &assets) { s->finish(assets); });
        // If the import completed during importFiles itself, `waiting` was still unset and finish
        // queued nothing. Returning false lets the coroutine carry on without suspending.
        if (s->finished)
            return false;
        s->waiting = waiting;
        return true;
    }
    QList<MediaAsset> await_resume() { return std::move(shared->assets); }
};

} // namespace

// Returns an empty string on success and a message otherwise. It never overwrites an existing
// destination and never creates the destination's folder.
QString copyFixture(const QString &name, const QString &relativePath, const QString &sourceFolder,
                    const QString &destinationFolder) {
    const QString source = QDir(sourceFolder).filePath(name);
    const QString destination = QDir(destinationFolder).filePath(relativePath);
    if (QFileInfo::exists(destination))
        return QStringLiteral("“%1” already exists.").arg(destination);
    if (!QFileInfo(destination).dir().exists())
        return QStringLiteral("The folder of “%1” does not exist.").arg(destination);
    QFile file(source);
    if (!file.copy(destination))
        return QStringLiteral("“%1” could not be copied: %2").arg(source, file.errorString());
    return {};
}

QCoro::Task<QList<MediaAsset>> importAndWait(QStringList paths, EditorModel &model,
                                             bool interactive, std::chrono::milliseconds limit) {
    ImportAwaiter wait{&model, std::move(paths), interactive, limit};
    co_return co_await wait;
}

QCoro::Task<QList<MediaAsset>> importAndWait(QString path, EditorModel &model, bool interactive,
                                             std::chrono::milliseconds limit) {
    ImportAwaiter wait{&model, QStringList{std::move(path)}, interactive, limit};
    co_return co_await wait;
}

QCoro::Task<QList<MediaAsset>> importEClip(QString folder, EditorModel &model) {
    ImportAwaiter wait{&model, QStringList{QDir(folder).filePath(QStringLiteral("e_clip.mp4"))},
                       false, importWaitLimit};
    co_return co_await wait;
}

// Checks up to 100 times and sleeps 100 ms whenever imports remain. It therefore waits at most
// about 10 s and returns even if some imports are still running.
QCoro::Task<> waitForImports(EditorModel &model) {
    using namespace std::chrono_literals;
    for (int round = 0; round < 100; ++round)
        if (model.importCount() > 0)
            co_await QCoro::sleepFor(100ms);
}

} // namespace SelfTest
