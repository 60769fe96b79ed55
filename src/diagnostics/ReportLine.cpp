/*
 * Writes each whole report line as one UTF-8 buffer to a descriptor held in an atomic. That
 * descriptor is standard error unless a test swaps it. SIGPIPE is ignored from the first line on,
 * so a closed reader makes write fail instead of ending the process.
 */
#include "diagnostics/ReportLine.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace {

std::atomic<int> sinkDescriptor{STDERR_FILENO};

void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace

// Any error other than EINTR gives up at once and leaves the remaining bytes unwritten.
bool writeAllToDescriptor(int fd, const char *bytes, qsizetype size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

void writeLineToStandardError(QStringView line) {
    ignoreBrokenPipes();
    QByteArray bytes = line.toUtf8();
    // The line feed goes into the same buffer, so text and terminator leave in a single write when
    // the descriptor takes it all.
    bytes.append('\n');
    writeAllToDescriptor(sinkDescriptor.load(), bytes.constData(), bytes.size());
}

void setReportLineSinkForTesting(int fd) { sinkDescriptor = fd < 0 ? STDERR_FILENO : fd; }
