/*
 * Lets a run claim its staging folder with an exclusive advisory lock held through an open
 * descriptor, and lets later runs remove same-prefix folders that no process holds.
 */
#include "k5/reference/K5ReferenceStaging.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace K5ReferenceStaging {

int hold(const QString &folder) {
    // O_NOFOLLOW makes a symlink at the path fail instead of locking its target; the lock lasts
    // until the returned descriptor is closed.
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sweep(const QString &parent, const QString &prefix) {
    const QDir folder(parent);
    for (const QString &name :
         folder.entryList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Hidden is needed to list dot-prefixed names; the lock is held during removal and
        // released by the close.
        const QString path = folder.filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info = {};
        // Only our own folders; a live run's is locked.
        if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(path).removeRecursively();
        ::close(fd);
    }
}

} // namespace K5ReferenceStaging
