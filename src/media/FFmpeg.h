// Finding and running the ffmpeg program, the outside converter of files our decoders can't
// open. Any thread; run() blocks until the program ends, so call it off the main thread.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace FFmpeg {

// A run that neither grows its output nor reports progress for this long is killed.
inline constexpr double defaultStallTimeout = 120;

// Beside the application's binary, then the usual install places; searched on every call so
// an ffmpeg installed while the program runs is found.
std::optional<QString> executablePath();

// True when the program ran and exited with status 0; a launch failure, a non-zero status, a
// death by signal and a stall all count as failure. `arguments` come after the fixed prefix;
// nothing passes through a shell.
bool run(const QString &executable, const QStringList &arguments);
// The same, and `cancel` (read every 0.1 s) ends the run early. The program runs in a process
// group of its own, and every early end (cancel or stall) stops the whole group: TERM, then
// KILL a second later, so nothing it started outlives the run. A cancelled run is a failure.
bool run(const QString &executable, const QStringList &arguments, const std::atomic<bool> *cancel);

// Tests: `path` replaces the search (a missing file means no executable); empty restores it.
void setExecutableForTesting(const QString &path);
// Tests: seconds without progress before a run is killed; 0 restores the default.
void setStallTimeoutForTesting(double seconds);

} // namespace FFmpeg
