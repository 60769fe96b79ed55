// Run originals: downloaded straight beside their destination, checked (video, length,
// digest) and moved into place without ever replacing another file.
#include "k5/K5Gateway.h"

#include "platform/HeapPolicy.h"
#include "platform/RegularFile.h"
#include "platform/Sha256.h"
#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <functional>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString noVideo = QStringLiteral("原片缺少有效的视频轨。");
const QString occupied = QStringLiteral("归档路径已有其他内容，已保留原文件。");

// Builds the error text from what failed, the path and the system's message for the saved errno
// value.
K5PlatformError receiveErrno(const QString &what, const QString &path, int error) {
    return {QStringLiteral("%1 “%2”: %3")
                .arg(what, path, QString::fromLocal8Bit(std::strerror(error)))};
}

// Makes every missing folder of the path owner-only (0700); existing ones are left alone.
K5Result<K5Done> makeReceiveFolder(const QString &folder) {
    // The path is made absolute and cleaned, then each prefix from the root is tried in turn, so
    // "/a/b" tries "/a" and then "/a/b"; only the folders that mkdir creates get 0700.
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString built;
    for (const QString &part : absolute.split(u'/', Qt::SkipEmptyParts)) {
        built += u'/' + part;
        const QByteArray name = QFile::encodeName(built);
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat info;
        // EEXIST passes only when stat confirms a directory; an existing non-directory is reported
        // as ENOTDIR, and any other mkdir error is reported as it is.
        if (error != EEXIST || ::stat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return receiveErrno(QStringLiteral("Cannot make the folder"), built,
                                error == EEXIST ? ENOTDIR : error);
    }
    return K5Done{};
}

// The mode a new file gets under the process's umask. Read from /proc, because umask(2) can
// only be read by setting it, which would race with every other thread making a file.
mode_t receivedFileMode() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The Umask value is octal: "0022" gives 0666 & ~022 = 0644. The same 0644 is the
                // answer when the file can't be read or has no parsable line.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(0666 & ~mask);
            }
    return 0644;
}

// The transfer file sits in the destination's own folder, so the final rename stays on one
// filesystem. A fresh uuid keeps concurrent transfers into the same folder apart.
QString transferPathBeside(const QString &destination) {
    return QFileInfo(destination).absolutePath() + QStringLiteral("/.transfer-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
}

K5Result<K5Done> copyIntoTransfer(const QString &from, const QString &transfer) {
    QString reason;
    const int in = RegularFile::openDescriptor(from, &reason);
    if (in < 0)
        return K5PlatformError{QStringLiteral("Cannot read “%1”: %2").arg(from, reason)};
    // O_EXCL and O_NOFOLLOW refuse any existing file or link at the name, and 0600 keeps the copy
    // owner-only until receiveTransfer sets the final mode.
    const int out = ::open(QFile::encodeName(transfer).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return receiveErrno(QStringLiteral("Cannot make"), transfer, error);
    }
    std::vector<char> piece(static_cast<size_t>(NativeMediaDigest::pieceBytes));
    int failure = 0;
    // Reads and writes retry on EINTR, a read of 0 ends the copy, and the inner loop repeats
    // partial writes until the whole piece is written; a write of 0 counts as EIO.
    for (;;) {
        ssize_t got = ::read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failure = got < 0 ? errno : 0;
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t wrote = ::write(out, piece.data() + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0) {
                failure = wrote < 0 ? errno : EIO;
                break;
            }
            done += wrote;
        }
        if (failure)
            break;
    }
    // fsync runs before the descriptors close, so the data is on disk before receiveTransfer
    // renames the file into place.
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    ::close(in);
    ::close(out);
    if (failure)
        return receiveErrno(QStringLiteral("Cannot copy into"), transfer, failure);
    return K5Done{};
}

class K5ReceiveWaiter : public K5Wake {
  public:
    // Holds the worker's answer; it stays an empty platform error if no answer is ever stored.
    K5Result<QString> result{K5PlatformError{}};
};

// Runs the receive work on a worker of low priority; the caller waits on its own thread.
QCoro::Task<K5Result<QString>> receiveOnWorker(std::function<K5Result<QString>()> work) {
    auto waiter = std::make_unique<K5ReceiveWaiter>();
    // The queued call checks this QPointer, so if the awaiting coroutine and its waiter are
    // destroyed first, the answer is dropped and nothing is written to the freed waiter.
    QPointer<K5ReceiveWaiter> handle(waiter.get());
    workPool().start([handle, work = std::move(work)] {
        // Pool threads are reused, so the normal priority is restored after the work and never
        // leaks into the next task.
        QThread::currentThread()->setPriority(QThread::LowPriority);
        K5Result<QString> result = work();
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        // With a queued connection the lambda runs on the waiter's thread, the caller's, where it
        // stores the result and wakes the suspended coroutine.
        QMetaObject::invokeMethod(
            handle.data(),
            [handle, result = std::move(result)]() mutable {
                if (handle) {
                    handle->result = std::move(result);
                    handle->wake();
                }
            },
            Qt::QueuedConnection);
    });
    co_await qCoro(waiter.get(), &K5Wake::woken);
    co_return waiter->result;
}

std::function<K5Result<QString>()> copyAndReceive(QString from, qint64 contentLength,
                                                  QString destination,
                                                  std::optional<QString> sha256) {
    return [from, contentLength, destination, sha256]() -> K5Result<QString> {
        // Steps run in order: folders, then the copy, then the checks. A failed copy removes its
        // own partial transfer here, because receiveTransfer, which removes it otherwise, never
        // runs.
        if (K5Result<K5Done> made = makeReceiveFolder(QFileInfo(destination).absolutePath()); !made)
            return made.error();
        const QString transfer = transferPathBeside(destination);
        if (K5Result<K5Done> copied = copyIntoTransfer(from, transfer); !copied) {
            ::unlink(QFile::encodeName(transfer).constData());
            return copied.error();
        }
        return K5Gateway::receiveTransfer(transfer, contentLength, destination, sha256);
    };
}

std::function<K5Result<QString>()> receiveInPlace(QString transfer, qint64 contentLength,
                                                  QString destination,
                                                  std::optional<QString> sha256) {
    return [transfer, contentLength, destination, sha256] {
        // The transfer's buffers go back to the system before the checks decode and hash, so
        // the two phases never add up in the resident size.
        HeapPolicy::trimNow();
        return K5Gateway::receiveTransfer(transfer, contentLength, destination, sha256);
    };
}

// What already lies at the destination, looked at before anything is downloaded: nothing
// (an empty answer: download), the expected original (its digest: nothing to fetch) or
// anything else (refused, left as it is). Without an expected digest only the download can
// tell, so it goes ahead and the receive compares.
std::function<K5Result<QString>()> lookBeforeDownload(QString destination,
                                                      std::optional<QString> sha256) {
    // A failed lstat (nothing there) or no expected digest answers empty, meaning download. A
    // regular file whose digest matches, ignoring case, answers that digest, and downloadArtifact
    // then fetches nothing.
    return [destination, sha256]() -> K5Result<QString> {
        struct stat present;
        if (::lstat(QFile::encodeName(destination).constData(), &present) != 0 || !sha256 ||
            sha256->isEmpty())
            return QString();
        if (!S_ISREG(present.st_mode))
            return K5Problem{occupied};
        K5Result<QString> existing = K5Gateway::fileDigest(destination);
        if (!existing)
            return existing;
        if (existing.value().toLower() != sha256->toLower())
            return K5Problem{occupied};
        return existing;
    };
}

} // namespace

K5Result<QString> K5Gateway::receiveTransfer(const QString &transfer, qint64 contentLength,
                                             const QString &destination,
                                             const std::optional<QString> &sha256) {
    // The guard unlinks the transfer name on every return; after a successful rename that name no
    // longer exists, so the unlink finds nothing.
    struct RemoveTransfer {
        QByteArray name;
        ~RemoveTransfer() { ::unlink(name.constData()); }
    } removeOnExit{QFile::encodeName(transfer)};
    // The check decodes: its freed frames go back once the work has been quiet a while.
    const HeapPolicy::MediaWork checking;

    // The checks run from cheapest refusal to dearest: a video track and a finite positive
    // duration, then the size, then the full digest.
    const AvAsset::Opened opened = AvAsset::open(transfer);
    if (!opened.asset || !opened.asset->hasVideo())
        return K5Problem{noVideo};
    const double duration = opened.asset->duration();
    // Written as !(duration > 0), so a NaN duration is refused too.
    if (!(duration > 0) || !std::isfinite(duration))
        return K5Problem{noVideo};

    struct stat info;
    if (::stat(removeOnExit.name.constData(), &info) != 0)
        return receiveErrno(QStringLiteral("Cannot read the size of"), transfer, errno);
    // With contentLength -1 the length comparison is skipped, but an empty file is still refused.
    if (info.st_size <= 0 || (contentLength >= 0 && info.st_size != contentLength))
        return K5Problem{QStringLiteral("原片下载不完整。")};

    K5Result<QString> digest = fileDigest(transfer);
    if (!digest)
        return digest;
    // An absent or empty expected digest skips this comparison; otherwise case is ignored.
    if (sha256 && !sha256->isEmpty() && sha256->toLower() != digest.value().toLower())
        return K5Problem{QStringLiteral("原片校验失败。")};

    const QByteArray target = QFile::encodeName(destination);
    // Compares the digests of the file already at the destination and the transfer; equal means
    // the same original is already in place, so it succeeds without a move and the transfer is
    // then removed.
    const auto sameAsExisting = [&]() -> K5Result<QString> {
        K5Result<QString> existing = fileDigest(destination);
        if (!existing)
            return existing;
        if (existing.value() != digest.value())
            return K5Problem{occupied};
        return digest;
    };
    struct stat present;
    // lstat does not follow links, so a link at the destination also counts as present and goes
    // through the comparison.
    if (::lstat(target.constData(), &present) == 0)
        return sameAsExisting();
    // The transfer was made owner-only; a take in the project's folder gets the mode any new
    // file there gets.
    if (::chmod(removeOnExit.name.constData(), receivedFileMode()) != 0)
        return receiveErrno(QStringLiteral("Cannot set the mode of"), transfer, errno);
    // A file that appears after the look above is never replaced: the move refuses it.
    if (::renameat2(AT_FDCWD, removeOnExit.name.constData(), AT_FDCWD, target.constData(),
                    RENAME_NOREPLACE) != 0) {
        // A file that appeared between the lstat and the rename gets the same comparison as one
        // found before.
        if (errno == EEXIST)
            return sameAsExisting();
        return receiveErrno(QStringLiteral("Cannot move the original to"), destination, errno);
    }
    return digest;
}

QCoro::Task<K5Result<QString>> K5Gateway::receiveOriginal(QString from, qint64 contentLength,
                                                          QString destination,
                                                          std::optional<QString> sha256) {
    std::function<K5Result<QString>()> work =
        copyAndReceive(from, contentLength, destination, sha256);
    co_return co_await receiveOnWorker(std::move(work));
}

QCoro::Task<K5Result<QString>> K5Gateway::downloadArtifact(QString run, qint64 artifact,
                                                           QString destination,
                                                           std::optional<QString> sha256) const {
    // The anchored pattern allows only "run_" followed by letters, digits, "_" and "-", so
    // "run_ab-1" passes and "run_a/b" is refused, and the id cannot add path segments or a query.
    // A negative artifact number is refused as well.
    if (!QRegularExpression(
             QRegularExpression::anchoredPattern(QStringLiteral("run_[A-Za-z0-9_-]+")))
             .match(run)
             .hasMatch() ||
        artifact < 0)
        co_return K5Problem{QStringLiteral("任务或产物编号无效。")};
    // The request is built before any disk work, so a missing base address or credential fails
    // without touching the destination.
    K5Result<K5Request> built =
        request(QStringLiteral("/v1/runs/") + run + QStringLiteral("/artifacts/") +
                QString::number(artifact) + QStringLiteral("/download"));
    if (!built)
        co_return built.error();
    std::function<K5Result<QString>()> look = lookBeforeDownload(destination, sha256);
    // The look runs on a worker, since it may hash a large existing file.
    K5Result<QString> present = co_await receiveOnWorker(std::move(look));
    // An error, or a non-empty digest meaning the original is already there, ends the call here.
    if (!present || !present.value().isEmpty())
        co_return present;
    if (K5Result<K5Done> made = makeReceiveFolder(QFileInfo(destination).absolutePath()); !made)
        co_return made.error();
    const QString transfer = transferPathBeside(destination);
    // The transfer path is where this download is received, beside the destination, so the later
    // move stays in one folder.
    K5Transfer download{built.value(), {}, transfer};
    const K5Reply reply = co_await K5Network::send(std::move(download));
    // On a transport error or a refused status the transfer is removed here, because
    // receiveTransfer, which removes it on the other paths, is not reached.
    if (!reply.error.isEmpty()) {
        ::unlink(QFile::encodeName(transfer).constData());
        co_return K5PlatformError{reply.error};
    }
    if (K5Result<K5Done> checked = validate(reply); !checked) {
        ::unlink(QFile::encodeName(transfer).constData());
        co_return checked.error();
    }
    // Checked on a worker: the digest of a large original takes a while.
    std::function<K5Result<QString>()> work =
        receiveInPlace(transfer, reply.contentLength, destination, sha256);
    co_return co_await receiveOnWorker(std::move(work));
}
