#include "platform/av/PictureBuffers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// A frame given back on another thread is the next frame of its size: no new buffer is made,
// and the pixels are usable as any image's.
TEST(PictureBuffersTest, AFrameGivenBackIsReused) {
    const QSize size(1920, 1080);
    QImage first = PictureBuffers::newImage(size, QImage::Format_RGBA8888);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.bytesPerLine(), 1920 * 4);
    const int made = PictureBuffers::madeCount();
    std::thread([image = std::move(first)]() mutable { image = QImage(); }).join();
    QImage second = PictureBuffers::newImage(size, QImage::Format_RGBA8888);
    EXPECT_EQ(PictureBuffers::madeCount(), made);
    second.fill(Qt::red);
    EXPECT_EQ(second.pixelColor(1919, 1079), QColor(Qt::red));
    const QImage copy = second;
    second.setPixelColor(0, 0, Qt::blue); // detaches from the copy, as any shared image
    EXPECT_EQ(copy.pixelColor(0, 0), QColor(Qt::red));
}

TEST(PictureBuffersTest, SmallAndOddSizes) {
    struct Case {
        QSize size;
        QImage::Format format;
    };
    const Case cases[] = {
        {{64, 48}, QImage::Format_RGBA8888},    // below the pooled size
        {{0, 10}, QImage::Format_RGBA8888},     // empty
        {{1001, 333}, QImage::Format_RGB888},   // rows padded to whole vectors
        {{513, 700}, QImage::Format_RGBA64},    // deep
        {{640, 480}, QImage::Format_Grayscale8} // a third of a megabyte
    };
    for (const Case &c : cases) {
        const QImage image = PictureBuffers::newImage(c.size, c.format);
        const QImage reference(c.size, c.format);
        EXPECT_EQ(image.isNull(), reference.isNull()) << c.size.width();
        EXPECT_EQ(image.size(), reference.size());
        if (image.isNull())
            continue;
        // Each row holds the row QImage would make, and starts on a vector boundary.
        EXPECT_GE(image.bytesPerLine(), reference.bytesPerLine()) << c.size.width();
        EXPECT_LT(image.bytesPerLine(), reference.bytesPerLine() + PictureBuffers::alignment);
        EXPECT_EQ(image.bytesPerLine() % PictureBuffers::alignment, 0) << c.size.width();
    }
}

// More frames given back than the budget holds: the oldest go back to the system.
TEST(PictureBuffersTest, KeptBuffersStayWithinTheBudget) {
    const QSize size(1920, 1080);
    const size_t frame = size_t(1920) * 1080 * 4;
    std::vector<QImage> held;
    for (size_t bytes = 0; bytes < PictureBuffers::keptBytesLimit + 4 * frame; bytes += frame)
        held.push_back(PictureBuffers::newImage(size, QImage::Format_RGBA8888));
    held.clear();
    EXPECT_LE(PictureBuffers::keptBytes(), PictureBuffers::keptBytesLimit);
    EXPECT_GT(PictureBuffers::keptBytes(), PictureBuffers::keptBytesLimit - frame);
}
