/*
 * Tests how a reference video is identified and later verified. read turns a local file URL into
 * its canonical path, size, modification time and, when asked, a SHA-256 digest; verify compares a
 * stored record with the file as it is now. Helpers write files into the fixtures' temporary
 * folder and set modification times directly with utimensat, so each row changes exactly one
 * property. read accepts a replacement hashing function, which the tests use to change a file
 * mid-read and to count digest computations. Digests of settled files are cached across reads, so
 * forgetDigests is called first where a count matters.
 */
#include "k5/reference/K5ReferenceIdentity.h"
#include "K5ReferenceFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The message verify gives for every detected change, compared verbatim.
const QString changedText = u"参考原片的内容或身份已改变，请重新审片。"_s;

// Truncates any earlier file of that name; returns the path once the file opens.
QString writtenFile(const QString &name, const QByteArray &bytes) {
    const QString path = k5ReferencePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(bytes);
    return path;
}

// Returns the modification time to the nanosecond; a failed stat leaves the zeroed struct.
struct timespec modificationOf(const QString &path) {
    struct stat s {};
    ::stat(QFile::encodeName(path).constData(), &s);
    return s.st_mtim;
}

void setModification(const QString &path, struct timespec when) {
    // UTIME_OMIT leaves the access time as it is, so only the modification time changes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

K5ReferenceFile readOrFail(const QString &path, bool digest) {
    // A failed read is recorded as a test failure and turned into a default record, so the calling
    // test still runs to its end.
    const auto outcome = K5ReferenceIdentity::read(QUrl::fromLocalFile(path), digest);
    EXPECT_TRUE(outcome.ok()) << outcome.message().toStdString();
    return outcome.ok() ? outcome.value() : K5ReferenceFile{};
}

} // namespace

TEST(K5ReferenceIdentityTest, RefusesWhatIsNotALocalRegularFile) {
    const QString fifo = k5ReferencePath(u"pipe.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Row {
        QUrl url;
        QString message;
    };
    // A remote URL is refused as not local; a folder and a FIFO both get the unreadable message,
    // in both digest modes.
    const Row rows[] = {
        {QUrl(u"https://example.com/ref.mp4"_s), u"请使用本地视频文件。"_s},
        {QUrl::fromLocalFile(k5ReferenceDir().path()), u"无法读取参考视频文件。"_s},
        // A FIFO must be refused before anything opens it, or hashing would wait forever.
        {QUrl::fromLocalFile(fifo), u"无法读取参考视频文件。"_s},
    };
    for (const Row &row : rows) {
        for (const bool digest : {false, true}) {
            const auto outcome = K5ReferenceIdentity::read(row.url, digest);
            ASSERT_FALSE(outcome.ok()) << row.url.toString().toStdString();
            EXPECT_EQ(outcome.message(), row.message) << row.url.toString().toStdString();
        }
    }
    const auto missing =
        K5ReferenceIdentity::read(QUrl::fromLocalFile(k5ReferencePath(u"none.mp4"_s)), false);
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(missing.message().isEmpty());
    // Removing it lets a later mkfifo of this name in the same run succeed instead of failing on
    // an existing file.
    QFile::remove(fifo);
}

TEST(K5ReferenceIdentityTest, ReadsSizeDateAndDigestUnderTheLinkTarget) {
    const QString path = writtenFile(u"identity.bin"_s, "abc");
    const QString link = k5ReferencePath(u"identity-link.bin"_s);
    // Reading through a symlink records the target's canonical path, not the link's.
    ASSERT_TRUE(QFile::link(path, link));
    const K5ReferenceFile file = readOrFail(link, true);
    EXPECT_EQ(file.path, QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(file.bytes, 3);
    // The expected SHA-256 of the three bytes written, as lowercase hex.
    EXPECT_EQ(file.sha256, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    const struct timespec m = modificationOf(path);
    // modified is the stat time in seconds, with the nanoseconds as a fraction, less the fixed
    // offset the test subtracts.
    EXPECT_DOUBLE_EQ(file.modified, double(m.tv_sec) - 978307200.0 + m.tv_nsec * 1e-9);
    // Without a digest request, sha256 is left unset.
    EXPECT_FALSE(readOrFail(link, false).sha256);
}

TEST(K5ReferenceIdentityTest, VerifyAfterChangesWithAndWithoutDigest) {
    struct Row {
        const char *name;
        std::function<void(const QString &)> change;
        bool passesWithDigest;
        bool passesWithoutDigest;
    };
    // Each row changes one thing. A newer date alone fails only the plain check, since the digest
    // still matches. An extra byte fails both checks. New bytes of the same size, with the date
    // put back, pass the plain check and fail only the digest check.
    const Row rows[] = {
        {"unchanged", [](const QString &) {}, true, true},
        {"touched",
         [](const QString &path) {
             struct timespec m = modificationOf(path);
             m.tv_sec += 10;
             setModification(path, m);
         },
         true, false},
        {"one byte more",
         [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("!");
         },
         false, false},
        {"rewritten, size and date put back",
         [](const QString &path) {
             const struct timespec m = modificationOf(path);
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write("XYZ");
             f.close();
             setModification(path, m);
         },
         false, true},
    };
    int n = 0;
    for (const Row &row : rows) {
        // Each row gets its own file, so one row's change never reaches the next.
        const QString path = writtenFile(u"verify-%1.bin"_s.arg(++n), "reference content");
        const K5ReferenceFile withDigest = readOrFail(path, true);
        const K5ReferenceFile withoutDigest = readOrFail(path, false);
        // A check that passes keeps the digest: the next one must still see the change.
        EXPECT_TRUE(K5ReferenceIdentity::verify(withDigest).ok());
        row.change(path);
        const auto digestCheck = K5ReferenceIdentity::verify(withDigest);
        const auto plainCheck = K5ReferenceIdentity::verify(withoutDigest);
        EXPECT_EQ(digestCheck.ok(), row.passesWithDigest) << row.name;
        EXPECT_EQ(plainCheck.ok(), row.passesWithoutDigest) << row.name;
        if (!digestCheck.ok())
            EXPECT_EQ(digestCheck.message(), changedText) << row.name;
        if (!plainCheck.ok())
            EXPECT_EQ(plainCheck.message(), changedText) << row.name;
    }
}

TEST(K5ReferenceIdentityTest, LinkPlacedOnTheStoredPathFails) {
    const QString path = writtenFile(u"placed.bin"_s, "same bytes");
    const QString moved = k5ReferencePath(u"placed-moved.bin"_s);
    const K5ReferenceFile file = readOrFail(path, true);
    ASSERT_TRUE(QFile::rename(path, moved));
    // The bytes are unchanged, but the stored path is now a symlink to another file, and verify
    // refuses it.
    ASSERT_TRUE(QFile::link(moved, path));
    const auto check = K5ReferenceIdentity::verify(file);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.message(), changedText);
}

TEST(K5ReferenceIdentityTest, FileGrowingWhileHashedFails) {
    const QString path = writtenFile(u"growing.bin"_s, QByteArray(4096, 'g'));
    const auto outcome =
        K5ReferenceIdentity::read(QUrl::fromLocalFile(path), true, [](const QString &hashed) {
            const NativeMediaDigest::Result result = NativeMediaDigest::file(hashed);
            QFile f(hashed);
            if (f.open(QIODevice::Append))
                f.write("more");
            return result;
        });
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.message(), u"读取期间参考视频发生变化。"_s);
}

TEST(K5ReferenceIdentityTest, SettledFileIsHashedOnce) {
    // A file nobody changed for a while: its digest is kept under its stamp.
    const QString settled = u"/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"_s;
    if (!QFileInfo::exists(settled))
        GTEST_SKIP() << "no settled file to read";
    // Clears the digest cache so the count starts from zero.
    K5ReferenceIdentity::forgetDigests();
    int hashed = 0;
    const auto counting = [&hashed](const QString &path) {
        ++hashed;
        return NativeMediaDigest::file(path);
    };
    const auto first = K5ReferenceIdentity::read(QUrl::fromLocalFile(settled), true, counting);
    const auto second = K5ReferenceIdentity::read(QUrl::fromLocalFile(settled), true, counting);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first.value().sha256, second.value().sha256);
    // The second read of the settled file reuses the cached digest.
    EXPECT_EQ(hashed, 1);
    // A fresh file is hashed every time: its times may not move on the next write.
    const QString fresh = writtenFile(u"fresh.bin"_s, "x");
    K5ReferenceIdentity::read(QUrl::fromLocalFile(fresh), true, counting);
    K5ReferenceIdentity::read(QUrl::fromLocalFile(fresh), true, counting);
    // The fresh file is hashed on both reads, taking the count from 1 to 3.
    EXPECT_EQ(hashed, 3);
}

TEST(K5ReferenceIdentityTest, CancelledDetachedCallerGetsCancellation) {
    const QString path = writtenFile(u"detached.bin"_s, "unchanged");
    const K5ReferenceFile file = readOrFail(path, true);
    for (const bool cancelFirst : {false, true}) {
        auto token = std::make_shared<K5ReferenceCancel>();
        if (cancelFirst)
            token->cancel();
        std::mutex lock;
        std::condition_variable arrived;
        std::optional<K5ReferenceOutcome<K5Done>> result;
        // The callback may run on another thread, so it hands the result over under the mutex
        // while the test waits on the condition variable.
        K5ReferenceIdentity::verifyDetached(file, token, [&](K5ReferenceOutcome<K5Done> o) {
            std::lock_guard guard(lock);
            result.emplace(std::move(o));
            arrived.notify_all();
        });
        std::unique_lock guard(lock);
        arrived.wait(guard, [&] { return result.has_value(); });
        // A token cancelled beforehand gives cancellation; otherwise the unchanged file verifies
        // ok.
        EXPECT_EQ(result->isCancelled(), cancelFirst);
        EXPECT_EQ(result->ok(), !cancelFirst);
    }
}
