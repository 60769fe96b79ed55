/*
 * Keeps each item as a file named by a digest of service and account, inside an owner-only folder.
 * write checks or makes the folder, writes a uniquely named part file at mode 0600, fsyncs it,
 * renames it over the final name and fsyncs the folder, so a reader sees old or new contents
 * whole. read opens without following a symlink, accepts only a regular file within the size cap
 * and reads to end of file. remove treats a missing item as success, and placeOf reports the path
 * only when a read finds the item.
 */
#include "platform/secrets/FileSecretStore.h"

#include "platform/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The strerror text, decoded from the locale's encoding.
QString fileStoreReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// For example, EACCES with "The secret folder cannot be made" gives "The secret folder cannot be
// made: Permission denied" in the C locale.
SecretResult fileStoreFailure(int error, const QString &what) {
    return {false, error, QStringLiteral("%1: %2").arg(what, fileStoreReason(error))};
}

// Makes the folder owner-only; every missing parent is made too.
int prepareSecretFolder(const QString &folder) {
    // mkpath makes only the parent, because QFileInfo::absolutePath drops the last part. It
    // reports no errno, so its failure maps to EACCES.
    const QByteArray name = QFile::encodeName(folder);
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return EACCES;
    // EEXIST is accepted here, and whatever is there gets checked next.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat info;
    // lstat does not follow links, so a symlink in the folder's place fails S_ISDIR. A folder not
    // owned by the effective user also gives ENOTDIR.
    if (::lstat(name.constData(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return ENOTDIR;
    // The 07777 mask takes in the setuid, setgid and sticky bits, so both 0755 and 02700 are set
    // to 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return errno;
    return 0;
}

// Partial writes are resumed and EINTR is retried. When write returns 0, errno may hold no new
// code, which the caller maps to EIO.
bool writeAllBytes(int fd, QByteArrayView data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, size_t(data.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecretStore::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lumo-k5/Secrets");
}

// The 0x1f separator keeps ("ab", "c") and ("a", "bc") apart as different inputs to the digest.
QString FileSecretStore::itemPath(const QString &service, const QString &account) const {
    return m_folder + u'/' + Sha256::sha256Hex(service + QChar(0x1f) + account) +
           QStringLiteral(".secret");
}

SecretRead FileSecretStore::read(const QString &service, const QString &account) {
    const QByteArray name = QFile::encodeName(itemPath(service, account));
    int fd;
    // O_NOFOLLOW makes a symlink fail to open. O_NONBLOCK keeps a FIFO from blocking the open, and
    // the fstat below then rejects it.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Only ENOENT means absent. Any other error, such as a refused symlink, is a failure.
        if (errno == ENOENT)
            return {SecretRead::Status::notFound, {}, 0, {}};
        const int error = errno;
        return {SecretRead::Status::failed,
                {},
                error,
                QStringLiteral("The secret file cannot be opened: %1").arg(fileStoreReason(error))};
    }
    struct stat info;
    // Anything above 1048576 bytes is refused before it is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxItemBytes) {
        ::close(fd);
        return {SecretRead::Status::failed,
                {},
                EINVAL,
                QStringLiteral("The secret file is not a regular file of a usable size.")};
    }
    QByteArray data(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t got = ::read(fd, data.data() + done, size_t(data.size() - done));
        // EAGAIN is possible because the descriptor is non-blocking.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return {
                SecretRead::Status::failed,
                {},
                error,
                QStringLiteral("The secret file cannot be read: %1").arg(fileStoreReason(error))};
        }
        // If the file shrank after fstat, the loop stops at end of file and the truncate below
        // keeps only the bytes read.
        if (got == 0)
            break;
        done += got;
    }
    ::close(fd);
    data.truncate(done);
    return {SecretRead::Status::found, data, 0, {}};
}

SecretResult FileSecretStore::write(const QString &service, const QString &account,
                                    QByteArrayView data) {
    // The same cap that read enforces, so a stored item can always be read back.
    if (data.size() > maxItemBytes)
        return {false, EFBIG, QStringLiteral("The secret is too large to store.")};
    if (const int error = prepareSecretFolder(m_folder))
        return fileStoreFailure(error, QStringLiteral("The secret folder cannot be made"));
    const QByteArray final = QFile::encodeName(itemPath(service, account));
    // A random UUID keeps concurrent writers apart. The part file sits in the same folder, so the
    // rename stays on one file system.
    const QByteArray part = QFile::encodeName(m_folder + QStringLiteral("/.part-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                              QStringLiteral(".secret"));
    // The mode is set on the descriptor before a byte is written: the umask may have widened
    // nothing, but a file made by a save helper would start as 0644.
    const int fd =
        ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fileStoreFailure(errno, QStringLiteral("The secret file cannot be made"));
    // The fsync comes before the rename, so the name never points at contents not yet on disk.
    if (::fchmod(fd, 0600) != 0 || !writeAllBytes(fd, data) || ::fsync(fd) != 0) {
        // Maps an errno of 0, left by a write that returned 0, to EIO.
        const int error = errno ? errno : EIO;
        ::close(fd);
        ::unlink(part.constData());
        return fileStoreFailure(error, QStringLiteral("The secret file cannot be written"));
    }
    ::close(fd);
    // rename replaces any existing item in one step.
    if (::rename(part.constData(), final.constData()) != 0) {
        const int error = errno;
        ::unlink(part.constData());
        return fileStoreFailure(error, QStringLiteral("The secret file cannot be put in place"));
    }
    // Syncing the folder makes the rename itself durable. A failure here is ignored, because the
    // item is already in place.
    const int folderFd =
        ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

SecretResult FileSecretStore::remove(const QString &service, const QString &account) {
    const QByteArray name = QFile::encodeName(itemPath(service, account));
    // ENOENT means the item is already gone. ENOTDIR means the folder path is not a folder, so no
    // item can exist.
    if (::unlink(name.constData()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return fileStoreFailure(errno, QStringLiteral("The secret file cannot be removed"));
    return {};
}

SecretPlace FileSecretStore::placeOf(const QString &service, const QString &account) {
    // The read serves as an existence check, so a failed read reports no place, just as a missing
    // item does.
    if (read(service, account).status != SecretRead::Status::found)
        return {};
    return placeForWrite(service, account);
}
