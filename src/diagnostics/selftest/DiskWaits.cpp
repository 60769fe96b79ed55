/*
 * Turns operations that report their end through a callback into awaitable coroutines. The
 * coroutine polls shared state every 10 ms until the callback has been called or a time limit
 * passes, and the main loop runs between polls. The callback holds a shared_ptr to a
 * DiskCompletion, so a callback that arrives after the wait has given up still writes into live
 * state. A few file helpers ignore their failures.
 */
#include "diagnostics/selftest/DiskWaits.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace SelfTest {

namespace {

constexpr std::chrono::milliseconds diskPollInterval{10};

// A completion may outlive the wait (after the limit): it writes only into shared state.
struct DiskCompletion {
    bool called = false;
    bool answer = false;
};

// The wait polls instead of being resumed by the completion. A completion called synchronously
// inside `start` is therefore seen at once, because the loop body never runs and true is returned.
QCoro::Task<bool> diskWaitFor(std::shared_ptr<DiskCompletion> done,
                              std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done->called && clock.elapsed() < limit.count())
        co_await QCoro::sleepFor(diskPollInterval);
    co_return done->called;
}

} // namespace

QCoro::Task<bool> untilDone(std::function<void(std::function<void()>)> start,
                            std::chrono::milliseconds limit) {
    auto done = std::make_shared<DiskCompletion>();
    start([done] { done->called = true; });
    auto wait = diskWaitFor(done, limit);
    co_return co_await wait;
}

QCoro::Task<bool> untilAnswered(std::function<void(std::function<void(bool)>)> start,
                                std::chrono::milliseconds limit) {
    auto done = std::make_shared<DiskCompletion>();
    start([done](bool answer) {
        done->called = true;
        done->answer = answer;
    });
    auto wait = diskWaitFor(done, limit);
    const bool called = co_await wait;
    // The answer counts only when the completion came in time. After the limit has passed, this
    // gives false even if a late completion has set `answer` to true.
    co_return called && done->answer;
}

QCoro::Task<bool> until(std::function<bool()> ready, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < limit.count())
        co_await QCoro::sleepFor(diskPollInterval);
    // `ready` is asked once more instead of trusting why the loop ended, so a condition that came
    // true during the last sleep still counts.
    co_return ready();
}

QCoro::Task<> pause(std::chrono::milliseconds length) { co_await QCoro::sleepFor(length); }

void removeItem(const QString &path) {
    const QFileInfo info(path);
    // A symbolic link to a folder is removed as a file, so the folder it points at is left
    // untouched.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

void copyItem(const QString &from, const QString &to) { QFile::copy(from, to); }

void moveItem(const QString &from, const QString &to) { QDir().rename(from, to); }

QString standardPath(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace SelfTest
