/*
 * Copies and hashes files for a handoff build. A source is opened without blocking, refused unless
 * it is a regular file, and streamed in 1 MiB pieces into a newly created file while SHA-256 runs
 * over the same bytes. The copy is then flushed, its cached pages are dropped, and fileDigest
 * hashes it again from disk. A copy is kept only when the source's inode, device, size and
 * modification time match before and after, and both digests agree with each other and with any
 * expected digest. Copier records each accepted copy in `files` and in `copied`, keyed by
 * canonical source, so a repeated source shares one package entry.
 */
#include "k5/handoff/K5Handoff.h"

#include "platform/CanonicalPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace K5Handoff {

namespace {

// One read or write piece. Cancellation is also checked once per piece, so a cancel takes effect
// within 1 MiB of I/O.
constexpr qint64 handoffPieceBytes = 1048576;

// Deleter that lets a unique_ptr free the OpenSSL digest context on every early return.
struct HandoffDigestFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Closes the descriptor when it goes, on every path.
struct HandoffDescriptor {
    // -1 means no descriptor, so a failed open can still be wrapped, and the destructor skips the
    // close.
    int fd = -1;
    explicit HandoffDescriptor(int value) : fd(value) {}
    ~HandoffDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // Not copyable, because two owners would close the same descriptor twice.
    HandoffDescriptor(const HandoffDescriptor &) = delete;
    HandoffDescriptor &operator=(const HandoffDescriptor &) = delete;
};

// The message holds only the file's last path component, followed by the system text for the given
// errno.
K5PlatformError handoffSystemError(const QString &path, int error) {
    return {QFileInfo(path).fileName() + u"："_s + QString::fromLocal8Bit(std::strerror(error))};
}

// Lower-case hex with two characters per byte, so the 32 SHA-256 bytes become the 64 digits the
// manifest stores.
QString handoffHex(const unsigned char *bytes, unsigned int length) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex());
}

// Compares the modification time to the nanosecond, not only to the second.
bool handoffSameTime(const struct stat &a, const struct stat &b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A null flag means the work cannot be cancelled.
bool handoffCancelled(const CancelFlag &cancel) { return cancel && cancel->load(); }

// A non-blocking open, so a FIFO or device answers at once; blocking again once fstat says it
// is a regular file.
int handoffOpenRegular(const QString &path, struct stat *info, bool *notRegular) {
    *notRegular = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // When open fails, -1 is returned with open's errno intact and notRegular left false.
    if (fd < 0)
        return -1;
    // A failed fstat is also reported as not regular. The descriptor is closed here, so the caller
    // only ever receives a usable one.
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        *notRegular = true;
        return -1;
    }
    // Clears O_NONBLOCK so the reads that follow behave as ordinary blocking reads. If F_GETFL
    // fails, the descriptor stays as opened.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Reads to end of file and checks cancel before each read, so the digest covers exactly the bytes
// present when reading stopped.
K5Result<QString> handoffDigestDescriptor(int fd, const QString &path, const CancelFlag &cancel) {
    std::unique_ptr<EVP_MD_CTX, HandoffDigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return K5PlatformError{u"SHA-256 is not available."_s};
    std::vector<char> piece(static_cast<size_t>(handoffPieceBytes));
    for (;;) {
        if (handoffCancelled(cancel))
            return cancelledError();
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        // An interrupted read is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return handoffSystemError(path, errno);
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), piece.data(), size_t(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return handoffHex(digest, length);
}

// Loops because write may accept fewer bytes than asked. Returns false on an error or on a write
// that makes no progress.
bool handoffWriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

} // namespace

// Also used by the verifier, the look check and the project-file digest. The descriptor closes
// when `file` leaves scope, after hashing.
K5Result<QString> fileDigest(const QString &path, const CancelFlag &cancel) {
    struct stat info {};
    bool notRegular = false;
    const HandoffDescriptor file(handoffOpenRegular(path, &info, &notRegular));
    // errno here is still the one open set, since nothing runs between a failed open and this
    // return.
    if (file.fd < 0)
        return notRegular ? K5PlatformError{QFileInfo(path).fileName() + u"：不是普通文件。"_s}
                          : handoffSystemError(path, errno);
    return handoffDigestDescriptor(file.fd, path, cancel);
}

K5Result<File> Copier::copyVerified(const QString &source, const QString &relativePath,
                                    const QString &role,
                                    const std::optional<QString> &expectedDigest) {
    const QString name = QFileInfo(source).fileName();
    // The ledger key is CanonicalPath::of(source), so sources that map to the same result share
    // one entry.
    const QString canonical = CanonicalPath::of(source);
    if (const auto earlier = copied.constFind(canonical); earlier != copied.constEnd()) {
        // A repeat is not read again: the stored digest answers. An expected digest, lower-cased,
        // that differs from the stored one fails the call.
        if (expectedDigest && expectedDigest->toLower() != earlier->sha256)
            return K5Problem{u"原片摘要不匹配："_s + name};
        return *earlier;
    }

    struct stat before {};
    bool notRegular = false;
    // Opens through the key path, so the file read is the one the ledger entry is keyed by.
    const HandoffDescriptor input(handoffOpenRegular(canonical, &before, &notRegular));
    if (input.fd < 0)
        return K5Problem{
            (notRegular ? u"素材不是可复制的普通文件："_s : u"移交依赖缺失或不可读："_s) + name};

    // relativePath is joined as given, and every directory it names is created first.
    const QString target = root + u'/' + relativePath;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return K5PlatformError{u"无法创建移交目录："_s + QFileInfo(target).absolutePath()};
    // O_EXCL with O_NOFOLLOW means any existing entry at the destination, including a symlink,
    // fails the open. Every failure to open is reported as a name clash.
    const HandoffDescriptor output(::open(QFile::encodeName(target).constData(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          0666));
    if (output.fd < 0)
        return K5Problem{u"移交文件名冲突："_s + relativePath};

    std::unique_ptr<EVP_MD_CTX, HandoffDigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return K5PlatformError{u"SHA-256 is not available."_s};
    std::vector<char> piece(static_cast<size_t>(handoffPieceBytes));
    qint64 copiedBytes = 0;
    for (;;) {
        const ssize_t got = ::read(input.fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return handoffSystemError(source, errno);
        if (got == 0)
            break;
        // Cancel is checked after each successful read and before that piece is written. A
        // cancelled copy leaves a partial file, which buildPackage removes together with the build
        // folder.
        if (handoffCancelled(cancel))
            return cancelledError();
        if (!handoffWriteAll(output.fd, piece.data(), size_t(got)))
            return handoffSystemError(target, errno);
        EVP_DigestUpdate(context.get(), piece.data(), size_t(got));
        // The total must later equal the size fstat saw at open, which catches a source that grew
        // or shrank while it streamed.
        copiedBytes += got;
    }
    // Flushed first so the written pages are clean, and the cache advice that follows can drop
    // them before the reread.
    if (::fsync(output.fd) != 0)
        return handoffSystemError(target, errno);
    // The copy's second digest must come from the disk, not from the pages just written.
    ::posix_fadvise(output.fd, 0, 0, POSIX_FADV_DONTNEED);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    const QString streamed = handoffHex(digest, length);

    struct stat afterOpen {};
    struct stat afterPath {};
    const QString changed = u"复制期间源文件变化，或副本摘要不匹配："_s + name;
    // Two checks follow the stream. fstat on the open descriptor sees changes to the file that was
    // read. stat on the path sees whether the path now names another inode or device.
    if (::fstat(input.fd, &afterOpen) != 0)
        return handoffSystemError(source, errno);
    if (::stat(QFile::encodeName(canonical).constData(), &afterPath) != 0 ||
        afterPath.st_ino != before.st_ino || afterPath.st_dev != before.st_dev)
        return K5Problem{changed};
    // Example: a 5 MiB source edited mid-copy keeps its inode and size but gets a new mtime, so
    // handoffSameTime fails.
    if (afterOpen.st_size != before.st_size || !handoffSameTime(afterOpen, before) ||
        afterPath.st_size != before.st_size || !handoffSameTime(afterPath, before) ||
        copiedBytes != qint64(before.st_size))
        return K5Problem{changed};
    // The reread uses the same cancel flag, so a cancel here also ends in cancelledError.
    const K5Result<QString> onDisk = fileDigest(target, cancel);
    if (!onDisk)
        return onDisk.error();
    // Three hashes must agree: the streamed one, the one reread from disk, and the caller's
    // expected digest when given.
    if (onDisk.value() != streamed || (expectedDigest && expectedDigest->toLower() != streamed))
        return K5Problem{changed};

    // UTIME_OMIT leaves the access time alone, and the copy takes the source's modification time
    // as it was at open.
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    if (::futimens(output.fd, times) != 0)
        return handoffSystemError(target, errno);

    // Only a copy that passed every check enters the ledger. Any earlier return leaves files and
    // copied untouched.
    const File entry{relativePath, copiedBytes, streamed, role};
    files.append(entry);
    copied.insert(canonical, entry);
    return entry;
}

// frozen stays empty because an archive take's reference carries only a path. Its checksum becomes
// the expected digest when the reference is copied.
std::vector<Input> referenceInputs(const K5PortableArchive::Take &take) {
    std::vector<Input> inputs;
    if (take.references)
        for (const K5PortableArchive::Reference &reference : *take.references)
            inputs.push_back({reference.role, reference.path, std::nullopt, reference.checksum});
    return inputs;
}

} // namespace K5Handoff
