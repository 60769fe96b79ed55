/*
 * Opens a named path only when it is a regular file. The open never blocks, the type is checked on
 * the opened descriptor rather than the name, and blocking mode is then restored for ordinary
 * reads.
 */
#include "RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

int openDescriptor(const QString &path, QString *reason) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        if (reason)
            *reason = QStringLiteral("No file was named.");
        return -1;
    }
    int fd;
    // Retried when a signal interrupts the open.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat info;
    // Checking the descriptor, not the name, tests the very file that will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (reason)
            *reason = QStringLiteral("It is not a regular file.");
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Clearing O_NONBLOCK makes later reads wait for data instead of failing with EAGAIN.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Saved first because close may change errno.
        const int error = errno;
        ::close(fd);
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    return fd;
}

bool open(QFile &file, QString *reason) {
    const int fd = openDescriptor(file.fileName(), reason);
    if (fd < 0)
        return false;
    // AutoCloseHandle makes the QFile close the descriptor when it closes.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

bool isReadable(const QString &path, QString *reason) {
    const int fd = openDescriptor(path, reason);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace RegularFile
