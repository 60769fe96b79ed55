/*
 * Tests writeLineToStandardError and writeAllToDescriptor against a real pipe that
 * setReportLineSinkForTesting puts in place of standard error. ReportLinePipe sets that sink when
 * it is built and clears it when it goes, so each case builds a fresh pipe before writing and
 * reads it back with drain after writing. The cases cover the exact bytes written, a line far
 * longer than the pipe's buffer read by a slow thread, and a pipe whose reader has already closed.
 */
#include "diagnostics/ReportLine.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ReportLinePipe {
    int fds[2] = {-1, -1};
    ReportLinePipe() {
        // O_CLOEXEC keeps both ends out of any child process; fds[1], the write end, becomes the
        // sink.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        setReportLineSinkForTesting(fds[1]);
    }
    ~ReportLinePipe() {
        // The sink is cleared before the descriptors close, so it never names a descriptor that is
        // about to be closed.
        setReportLineSinkForTesting(-1);
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // The write end is closed first so read returns 0 once the pipe is empty; with it open the
    // loop would block, so drain works only once, after all writes.
    QByteArray drain() {
        ::close(fds[1]);
        fds[1] = -1;
        QByteArray all;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
            all.append(chunk, n);
        return all;
    }
};

TEST(ReportLineTest, WritesTheTextAndOneLineFeedAsUtf8) {
    const struct {
        QString text;
        QByteArray bytes;
    } cases[] = {
        {u""_s, "\n"},
        {u"IMPORT OK name=a_clip"_s, "IMPORT OK name=a_clip\n"},
        {u"IMPORT FAIL 片段 é"_s, "IMPORT FAIL \xe7\x89\x87\xe6\xae\xb5 \xc3\xa9\n"},
        {u"two\nlines"_s, "two\nlines\n"},
        {u"ends\n"_s, "ends\n\n"},
    };
    // Each case gets its own pipe so drain sees only its bytes: the empty text still gives one
    // line feed, and newlines inside or at the end are kept, with one more added.
    for (const auto &c : cases) {
        ReportLinePipe pipe;
        writeLineToStandardError(c.text);
        EXPECT_EQ(pipe.drain(), c.bytes) << c.text.toStdString();
    }
}

// A line larger than the pipe's buffer arrives whole while the reader takes small bites.
TEST(ReportLineTest, LongLineReachesASlowReaderWhole) {
    ReportLinePipe pipe;
    // The pipe shrinks to 4096 bytes, far below the line, so the writer must wait on the reader
    // and write in parts.
    ASSERT_GT(::fcntl(pipe.fds[1], F_SETPIPE_SZ, 4096), 0);
    const QString line(200 * 1024, u'x');
    QByteArray received;
    std::thread reader([&] {
        char chunk[997];
        ssize_t n;
        while ((n = ::read(pipe.fds[0], chunk, sizeof chunk)) > 0) {
            received.append(chunk, n);
            std::this_thread::yield();
        }
    });
    // Once the write returns, closing the write end lets the reader's read return 0 so join can
    // finish.
    writeLineToStandardError(line);
    ::close(pipe.fds[1]);
    pipe.fds[1] = -1;
    reader.join();
    // The size is checked first so a short result fails with a plain count: 200 × 1024 = 204800
    // x's plus one line feed is 204801 bytes.
    EXPECT_EQ(received.size(), line.size() + 1);
    EXPECT_EQ(received, line.toLatin1() + '\n');
}

// As with `2>&1 | head`: the reader is gone, the run goes on.
TEST(ReportLineTest, ClosedReaderCostsTheLineNotTheProcess) {
    ReportLinePipe pipe;
    ::close(pipe.fds[0]);
    pipe.fds[0] = -1;
    // With no reader left, writes to the pipe fail; the test passes only if the process lives
    // through every call and writeAllToDescriptor returns false.
    writeLineToStandardError(u"EXPORT OK name=edit_web"_s);
    EXPECT_FALSE(writeAllToDescriptor(pipe.fds[1], "x", 1));
    writeLineToStandardError(u"still here"_s);
    SUCCEED();
}

} // namespace
