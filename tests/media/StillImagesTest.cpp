/*
 * Checks StillImages on files built in a temporary folder: measure reports the stored size and the
 * EXIF orientation, while decode returns pixels turned upright and shrunk so the long side fits a
 * limit. Both calls must refuse damaged, empty, cut-off or absurdly sized input. The helpers in
 * the anonymous namespace build inputs byte by byte: a JPEG with an inserted EXIF segment, and a
 * PNG whose header claims a huge size with no pixel data behind it, each chunk with its own CRC.
 * The fixture owns one QTemporaryDir, so files written through write or writeImage go away with
 * the test.
 */
#include "media/StillImages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Left half red, right half blue: a quarter turn moves red to the top or the bottom.
QImage halves(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, width / 2, height, Qt::red);
    return image;
}

// The loose thresholds leave room for the colour drift of lossy JPEG coding, so a pixel still
// counts as red or blue after a round trip.
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }
bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; }

QByteArray jpegBytes(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // A high quality keeps the two halves' colours near pure, within what isRed and isBlue accept.
    writer.setQuality(95);
    writer.write(image);
    return bytes;
}

// An APP1 segment holding a big-endian EXIF block with one entry: the orientation.
QByteArray exifOrientationSegment(quint16 orientation) {
    const char body[] = {'E',
                         'x',
                         'i',
                         'f',
                         0,
                         0,
                         'M',
                         'M',
                         0,
                         42,
                         0,
                         0,
                         0,
                         8, // TIFF header, IFD at 8
                         0,
                         1, // one entry
                         0x01,
                         0x12,
                         0,
                         3,
                         0,
                         0,
                         0,
                         1, // Orientation, SHORT, 1
                         char(orientation >> 8),
                         char(orientation & 0xff),
                         0,
                         0,
                         0,
                         0,
                         0,
                         0}; // no next IFD
    // The length field counts its own two bytes and the body but not the marker: the 32-byte body
    // gives 34, written high byte first.
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(sizeof body) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff));
    segment.append(body, sizeof body);
    return segment;
}

// Puts the segment after the JFIF header (or after the start marker when there is none).
QByteArray withSegment(const QByteArray &jpeg, const QByteArray &segment) {
    // Offset 2 is right after the two-byte start marker. When an APP0 marker sits there, its
    // big-endian length at bytes 4 and 5 counts itself, so that segment ends at 4 plus the length;
    // a length of 16 puts the insert at 20. The size check keeps the reads of bytes 2 to 5 in
    // range.
    int at = 2;
    if (jpeg.size() > 6 && quint8(jpeg[2]) == 0xFF && quint8(jpeg[3]) == 0xE0)
        at = 4 + ((quint8(jpeg[4]) << 8) | quint8(jpeg[5]));
    QByteArray out = jpeg;
    out.insert(at, segment);
    return out;
}

quint32 crc32(const QByteArray &bytes) {
    // Starting from all ones and inverting at the end is the PNG checksum's rule, so a decoder
    // reading these chunks finds no checksum to reject.
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for odd values, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendBigEndian(QByteArray &out, quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

// A chunk is its data length, then type and data, then a CRC over type and data only, with the
// length left out.
void appendChunk(QByteArray &png, const QByteArray &type, const QByteArray &data) {
    appendBigEndian(png, quint32(data.size()));
    png.append(type + data);
    appendBigEndian(png, crc32(type + data));
}

// A PNG whose header claims width x height and that holds no pixels at all.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // Five single bytes complete the thirteen-byte header after the two four-byte sizes.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    // The empty data chunk keeps the chunk sequence well formed while holding no pixels.
    appendChunk(png, "IDAT", {});
    appendChunk(png, "IEND", {});
    return png;
}

class StillImagesTest : public ::testing::Test {
  protected:
    // Writes raw bytes under name in the temporary folder and returns the full path; a failed open
    // is only reported, so the caller still gets the path.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = QDir(dir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // QImage::save picks the format from the file suffix, so the .png and .jpg cases need no
    // format argument.
    QString writeImage(const QString &name, const QImage &image) {
        const QString path = QDir(dir.path()).filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(StillImagesTest, ExifOrientationIsMeasuredAsStoredAndDecodedUpright) {
    const QByteArray jpeg = jpegBytes(halves(80, 40));
    ASSERT_FALSE(jpeg.isEmpty());
    const QString path = write("turned.jpg", withSegment(jpeg, exifOrientationSegment(6)));

    // The measured size is the stored 80 by 40, not swapped: turning is left to decode, and the
    // orientation is reported alongside.
    const auto measured = StillImages::measure(path);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->width, 80);
    EXPECT_EQ(measured->height, 40);
    EXPECT_EQ(measured->orientation, 6);

    // Orientation 6 turns the stored picture a quarter clockwise: its left half goes on top.
    const auto image = StillImages::decode(path, 3840);
    ASSERT_TRUE(image);
    // Turning swaps the sides, so 80 x 40 becomes 40 x 80; (20, 10) lies in the top half and (20,
    // 70) in the bottom half.
    ASSERT_EQ(image->size(), QSize(40, 80));
    EXPECT_TRUE(isRed(image->pixel(20, 10)));
    EXPECT_TRUE(isBlue(image->pixel(20, 70)));
}

TEST_F(StillImagesTest, FileWithoutOrientationMeasuresOne) {
    const QString path = write("plain.jpg", jpegBytes(halves(64, 32)));
    const auto measured = StillImages::measure(path);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->width, 64);
    EXPECT_EQ(measured->height, 32);
    // With no EXIF segment at all, the orientation defaults to 1.
    EXPECT_EQ(measured->orientation, 1);
}

TEST_F(StillImagesTest, LongSideIsLimited) {
    struct Case {
        const char *name;
        QSize stored;
        int maxPixelSize;
        QSize decoded;
    };
    // Expected sizes scale both sides by the limit over the long side and round: 3840 / 5000 =
    // 0.768 turns 100 into 76.8, so 77; 3840 / 4000 = 0.96 turns 3000 into 2880; 150 / 300 halves
    // 200 to 100.
    const Case cases[] = {
        {"wide.png", {5000, 100}, 3840, {3840, 77}},
        {"tall.png", {100, 5000}, 3840, {77, 3840}},
        {"big.jpg", {4000, 3000}, 3840, {3840, 2880}},
        {"small.png", {300, 200}, 3840, {300, 200}}, // never enlarged
        {"limit.png", {300, 200}, 150, {150, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(c.stored, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = writeImage(c.name, image);
        const auto decoded = StillImages::decode(path, c.maxPixelSize);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), c.decoded);
    }
}

TEST_F(StillImagesTest, DamagedAndAbsurdFilesAreRefused) {
    const QByteArray jpeg = jpegBytes(halves(64, 32));
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"text.jpg", "this is not a picture"},
        {"empty.png", ""},
        {"cut.jpg", jpeg.left(20)},
        // 10^10 pixels claimed by a header: refused before anything is allocated.
        {"bomb.png", pngHeaderOnly(100000, 100000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.name, c.bytes);
        EXPECT_FALSE(StillImages::decode(path, 3840));
        const auto measured = StillImages::measure(path);
        // A damaged file may still be measured from what its header says, so measure passes if it
        // returns nothing or a size below one pixel; only decode must refuse outright.
        EXPECT_TRUE(!measured || measured->width < 1 || measured->height < 1);
    }
    // The bomb is held to more: its header alone must be enough for measure to refuse it.
    EXPECT_FALSE(StillImages::measure(QDir(dir.path()).filePath("bomb.png")));
    EXPECT_FALSE(StillImages::measure(QDir(dir.path()).filePath("missing.png")));
    // A file named as HEIF but holding other bytes is refused by both calls too.
    EXPECT_FALSE(StillImages::decode(write("junk.heic", "not heif either"), 3840));
    EXPECT_FALSE(StillImages::measure(QDir(dir.path()).filePath("junk.heic")));
}

TEST_F(StillImagesTest, HeicIsReadTurnedByItsOwnRotation) {
    const QString source = QDir(dir.path()).filePath("halves.png");
    ASSERT_TRUE(halves(128, 64).save(source));
    const QString path = QDir(dir.path()).filePath("photo.HEIC");
    QProcess encode;
    // The helper executable named by LUMO_HEIF_STILL encodes the PNG as HEIC with a rotation of
    // its own. Exit code 3 means no encoder is offered, which skips rather than fails, and the
    // two-minute wait bounds a hung encode.
    encode.start(QStringLiteral(LUMO_HEIF_STILL), {source, path, QStringLiteral("--turn-90")});
    ASSERT_TRUE(encode.waitForFinished(120000));
    if (encode.exitStatus() == QProcess::NormalExit && encode.exitCode() == 3)
        GTEST_SKIP() << "libheif offers no HEVC encoder here";
    ASSERT_EQ(encode.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(encode.exitCode(), 0) << encode.readAllStandardError().constData();

    // libheif turns the size and the pixels itself, so nothing is left for the orientation.
    const auto measured = StillImages::measure(path);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->width, 64);
    EXPECT_EQ(measured->height, 128);
    EXPECT_EQ(measured->orientation, 1);

    // A limit of 100 on the turned 64 x 128 picture halves it to 50 x 100; (25, 10) lies in the
    // top part and (25, 90) in the bottom part.
    const auto decoded = StillImages::decode(path, 100);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), QSize(50, 100));
    EXPECT_TRUE(isRed(decoded->pixel(25, 10)));
    EXPECT_TRUE(isBlue(decoded->pixel(25, 90)));
}

TEST(StillImages, ImageExtensions) {
    // Extensions are matched without a leading dot and regardless of case, and an empty extension
    // is refused.
    for (const char *yes :
         {"jpg", "jpeg", "JPG", "png", "heic", "HEIF", "tif", "tiff", "gif", "bmp", "webp"})
        EXPECT_TRUE(StillImages::isImageExtension(yes)) << yes;
    for (const char *no : {"mov", "mp4", "wav", "mp3", "", "txt"})
        EXPECT_FALSE(StillImages::isImageExtension(no)) << no;
}
