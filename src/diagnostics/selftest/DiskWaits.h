// Waits of the disk checks: a model or store operation that reports its end through a
// completion, awaited without blocking the loop, and plain pauses. A completion that never
// comes ends the wait after a limit, so a lost one cannot hang the run. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace SelfTest {

inline constexpr std::chrono::milliseconds diskWaitLimit{60'000};

// Starts the operation with a completion and waits until it has been called; false when the
// limit passed first.
QCoro::Task<bool> untilDone(std::function<void(std::function<void()>)> start,
                            std::chrono::milliseconds limit = diskWaitLimit);
// The same for an operation that hands back a Boolean; false also when the limit passed.
QCoro::Task<bool> untilAnswered(std::function<void(std::function<void(bool)>)> start,
                                std::chrono::milliseconds limit = diskWaitLimit);
// Until `ready` holds, looking every 10 ms; false when the limit passed first.
QCoro::Task<bool> until(std::function<bool()> ready,
                        std::chrono::milliseconds limit = diskWaitLimit);
// A timed pause of the check; the loop runs meanwhile.
QCoro::Task<> pause(std::chrono::milliseconds length);

// File operations whose failures the checks ignore: only later probes show them.
void removeItem(const QString &path);
void copyItem(const QString &from, const QString &to);
void moveItem(const QString &from, const QString &to);
// Standardized: absolute, with "." and ".." resolved, symbolic links kept.
QString standardPath(const QString &path);

} // namespace SelfTest
