/*
 * Checks that RegularFile opens, and reports readable, only an existing plain file: a FIFO with no
 * writer, a folder, a device, a missing path and an empty path each fail at once with a reason. An
 * opened file must read as usual afterwards.
 */
#include "platform/RegularFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(RegularFileTest, OnlyRegularFilesOpenAndNothingWaits) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.wick"));
    {
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("{}");
    }
    // A FIFO with no writer: a blocking open would wait here forever.
    const QString fifo = dir.filePath(QStringLiteral("pipe.wick"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.wick"));
    ASSERT_TRUE(QDir().mkdir(folder));

    struct Case {
        QString path;
        bool opens;
    };
    // /dev/zero is a character device; it can be opened and read but is not a regular file, so it
    // must be refused.
    const Case cases[] = {
        {plain, true},
        {fifo, false},
        {folder, false},
        {QStringLiteral("/dev/zero"), false},
        {dir.filePath(QStringLiteral("missing.wick")), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        QString reason;
        QFile file(c.path);
        EXPECT_EQ(RegularFile::open(file, &reason), c.opens) << c.path.toStdString();
        // A reason is given exactly when opening fails, and left empty when it succeeds.
        EXPECT_EQ(reason.isEmpty(), c.opens) << c.path.toStdString();
        EXPECT_EQ(RegularFile::isReadable(c.path), c.opens) << c.path.toStdString();
        if (c.opens) {
            EXPECT_EQ(file.readAll(), QByteArray("{}"));
            // Reads block as usual once the file is open.
            EXPECT_EQ(::fcntl(file.handle(), F_GETFL) & O_NONBLOCK, 0);
            // The opened descriptor must be close-on-exec, so started child processes do not
            // inherit it.
            EXPECT_NE(::fcntl(file.handle(), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
}

} // namespace
