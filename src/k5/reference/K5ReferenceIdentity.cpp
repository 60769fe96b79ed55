/*
 * Reads a reference video's identity from one statx stamp and, on request, a SHA-256 that is
 * reused across checks while the file's stamp stays the same. read() stamps the canonical path and
 * refuses anything but a regular file. It then looks the stamp up in a process-wide digest map
 * guarded by one mutex. On a miss it hashes, stamps again, and keeps the digest only when the two
 * stamps match and the file has settled. verify() and verifyDetached() build on read(), and
 * forgetDigests() empties the shared map.
 */
#include "K5ReferenceIdentity.h"

#include "platform/CanonicalPath.h"
#include "platform/WorkPool.h"

#include <QFileInfo>
#include <QHash>
#include <QRunnable>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString notLocalText = QStringLiteral("请使用本地视频文件。");
const QString unreadableText = QStringLiteral("无法读取参考视频文件。");
const QString changedWhileReadText = QStringLiteral("读取期间参考视频发生变化。");
const QString identityChangedText = QStringLiteral("参考原片的内容或身份已改变，请重新审片。");

// A file changed within this many seconds may change again within the same tick of the file
// system's coarse clock without moving its times, so its digest is not kept.
constexpr qint64 settledSeconds = 2;
// When the map already holds this many digests it is emptied entirely before the next insert, not
// trimmed.
constexpr int keptDigestLimit = 64;

// Every Stamp field except `regular`: files that agree on device, inode, size and both times share
// one kept digest.
struct DigestKey {
    quint64 device, inode;
    qint64 bytes, modifiedSeconds, modifiedNanoseconds, changedSeconds, changedNanoseconds;
    bool operator==(const DigestKey &) const = default;
};

size_t qHash(const DigestKey &k, size_t seed = 0) {
    return qHashMulti(seed, k.device, k.inode, k.bytes, k.modifiedSeconds, k.modifiedNanoseconds,
                      k.changedSeconds, k.changedNanoseconds);
}

DigestKey keyOf(const K5ReferenceIdentity::Stamp &s) {
    return {s.device,
            s.inode,
            s.bytes,
            s.modifiedSeconds,
            s.modifiedNanoseconds,
            s.changedSeconds,
            s.changedNanoseconds};
}

std::mutex keptDigestsLock;
QHash<DigestKey, QString> &keptDigests() {
    static QHash<DigestKey, QString> digests;
    return digests;
}

std::optional<QString> keptDigest(const K5ReferenceIdentity::Stamp &s) {
    std::lock_guard lock(keptDigestsLock);
    const auto it = keptDigests().constFind(keyOf(s));
    if (it == keptDigests().constEnd())
        return std::nullopt;
    return *it;
}

void keepDigest(const K5ReferenceIdentity::Stamp &s, const QString &digest) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Skipped when the change time is under two seconds old (changed at 100, now 101: 1 < 2) or
    // the modification time lies ahead of the clock.
    if (now.tv_sec - s.changedSeconds < settledSeconds || now.tv_sec - s.modifiedSeconds < 0)
        return;
    std::lock_guard lock(keptDigestsLock);
    if (keptDigests().size() >= keptDigestLimit)
        keptDigests().clear();
    keptDigests().insert(keyOf(s), digest);
}

} // namespace

namespace K5ReferenceIdentity {

// Unix seconds shifted by json::referenceDateOffset, with the nanoseconds added as a fraction.
double Stamp::modified() const {
    return double(modifiedSeconds - qint64(json::referenceDateOffset)) +
           double(modifiedNanoseconds) * 1e-9;
}

std::optional<Stamp> stamp(const QString &path, QString *error) {
    struct statx x {};
    const QByteArray local = QFile::encodeName(path);
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO;
    if (::statx(AT_FDCWD, local.constData(), AT_STATX_SYNC_AS_STAT, mask, &x) != 0) {
        if (error)
            *error =
                QStringLiteral("无法读取“%1”：%2")
                    .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    Stamp s;
    // Major and minor device numbers packed into one value, the major in the upper 32 bits.
    s.device = (quint64(x.stx_dev_major) << 32) | x.stx_dev_minor;
    s.inode = x.stx_ino;
    s.regular = (x.stx_mask & STATX_TYPE) && S_ISREG(x.stx_mode);
    // A stamp whose type, size or modification time statx did not report counts as not regular, so
    // read() refuses it.
    const bool known = (x.stx_mask & (STATX_SIZE | STATX_MTIME)) == (STATX_SIZE | STATX_MTIME);
    if (!known)
        s.regular = false;
    s.bytes = qint64(x.stx_size);
    s.modifiedSeconds = x.stx_mtime.tv_sec;
    s.modifiedNanoseconds = x.stx_mtime.tv_nsec;
    s.changedSeconds = x.stx_ctime.tv_sec;
    s.changedNanoseconds = x.stx_ctime.tv_nsec;
    return s;
}

K5ReferenceOutcome<K5ReferenceFile> read(const QUrl &url, bool digest) {
    return read(url, digest, [](const QString &path) { return NativeMediaDigest::file(path); });
}

K5ReferenceOutcome<K5ReferenceFile> read(const QUrl &url, bool digest,
                                         const DigestFunction &digestOf) {
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return K5Problem{notLocalText};
    const QString path = CanonicalPath::of(url.toLocalFile());
    QString error;
    const std::optional<Stamp> before = stamp(path, &error);
    if (!before)
        return K5Problem{error};
    // Nothing but a regular file is ever opened: a FIFO would hang the hashing.
    if (!before->regular)
        return K5Problem{unreadableText};
    K5ReferenceFile file{path, before->bytes, before->modified(), std::nullopt};
    if (!digest)
        return file;

    // The kept digest is looked up by the stamp taken before hashing, so a hit skips both the
    // hashing and the second stamp.
    if (const std::optional<QString> kept = keptDigest(*before)) {
        file.sha256 = *kept;
        return file;
    }
    const NativeMediaDigest::Result hashed = digestOf(path);
    if (!hashed.ok())
        return K5Problem{hashed.error};
    const std::optional<Stamp> after = stamp(path, &error);
    if (!after)
        return K5Problem{error};
    // Only size and modification time decide this refusal, the two stamp values the returned
    // record carries.
    if (after->bytes != before->bytes || after->modified() != before->modified())
        return K5Problem{changedWhileReadText};
    // Keeping the digest needs the full stamp to match, inode and change time included; a file
    // that differs only there is still returned with its digest, just not kept.
    if (*after == *before)
        keepDigest(*after, hashed.digest);
    file.sha256 = hashed.digest;
    return file;
}

K5ReferenceOutcome<K5Done> verify(const K5ReferenceFile &stored) {
    const K5ReferenceOutcome<K5ReferenceFile> fresh =
        read(QUrl::fromLocalFile(stored.path), stored.sha256.has_value());
    if (!fresh.ok())
        return *fresh.problem();
    // Compares whole records, so any change in path, size, time or digest refuses; problems from
    // read() itself pass through unchanged.
    if (!(fresh.value() == stored))
        return K5Problem{identityChangedText};
    return K5Done{};
}

void verifyDetached(const K5ReferenceFile &stored, const K5ReferenceCancelPtr &cancel,
                    std::function<void(K5ReferenceOutcome<K5Done>)> done) {
    workPool().start([stored, cancel, done = std::move(done)] {
        if (isCancelled(cancel)) {
            done(K5Cancelled{});
            return;
        }
        K5ReferenceOutcome<K5Done> outcome = verify(stored);
        // A failed verification is reported as such even when cancelled meanwhile; only a success
        // turns into K5Cancelled.
        if (outcome.ok() && isCancelled(cancel))
            outcome = K5Cancelled{};
        done(std::move(outcome));
    });
}

void forgetDigests() {
    std::lock_guard lock(keptDigestsLock);
    keptDigests().clear();
}

} // namespace K5ReferenceIdentity
