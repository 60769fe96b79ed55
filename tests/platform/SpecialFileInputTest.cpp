#include "MediaFixtures.h"
#include "platform/av/AvInput.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Media is opened only as a regular file: FFmpeg's own reader would wait forever on a FIFO.
TEST(SpecialFileInput, OnlyRegularMediaFilesOpen) {
    const QString movie = makeMedia(
        QStringLiteral("special-input.mp4"),
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(movie.isEmpty());
    const QString fifo = QFileInfo(movie).dir().filePath(QStringLiteral("special-input.mov"));
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const AvFormatPtr opened = openLocalInput(movie, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_GE(opened->nb_streams, 1u);
    // The container is still told by the name, not the descriptor's link.
    EXPECT_TRUE(QByteArray(opened->url).endsWith("special-input.mp4")) << opened->url;
    EXPECT_FALSE(openLocalInput(fifo, nullptr));
    EXPECT_FALSE(openLocalInput(QFileInfo(movie).absolutePath(), nullptr));
}

} // namespace
