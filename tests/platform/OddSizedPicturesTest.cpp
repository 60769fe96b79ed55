// Upright and odd-width pictures through every conversion of the media layer, with every
// picture buffer fenced (OddSizedClips.h): FFmpeg's scalers write whole vectors past a row's
// end, and a destination sized exactly stride × height was written past its end.
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/AvMediaWriter.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/PictureBuffers.h"

#include "GrabAnswers.h"
#include "OddSizedClips.h"

#include <QDir>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/cpu.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The processor features FFmpeg may use, as a subset of those detected (a feature the
// processor lacks would be an illegal instruction): each picks other vector paths.
struct CpuPath {
    const char *name;
    int flags; // -1: as detected
};

std::vector<CpuPath> cpuPaths() {
    const int detected = av_get_cpu_flags();
    const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;
    const int ssse3 = sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3;
    const int avx = ssse3 | AV_CPU_FLAG_SSE4 | AV_CPU_FLAG_SSE42 | AV_CPU_FLAG_AVX;
    return {{"detected", -1},
            {"plain C", 0},
            {"SSE2", detected & sse2},
            {"SSSE3", detected & ssse3},
            {"AVX", detected & avx}};
}

// FFmpeg picks its paths when a scaler or decoder is made: set before making one.
class ForcedCpu {
  public:
    explicit ForcedCpu(int flags) { av_force_cpu_flags(flags); }
    ~ForcedCpu() { av_force_cpu_flags(-1); }
    ForcedCpu(const ForcedCpu &) = delete;
    ForcedCpu &operator=(const ForcedCpu &) = delete;
};

QString sizeName(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// An image whose rows are packed as QImage packs them and whose last row ends right against a
// page no access is allowed to: a read past its end faults.
class TightImage {
  public:
    TightImage(QSize size, QImage::Format format) {
        const qsizetype stride = QImage(1, 1, format).depth() / 8 * qsizetype(size.width());
        const size_t bytes = size_t(stride) * size_t(size.height());
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        m_usable = (bytes + page - 1) / page * page;
        m_mapped = m_usable + page;
        void *base =
            ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        m_base = static_cast<uchar *>(base);
        ::mprotect(m_base + m_usable, page, PROT_NONE);
        m_image = QImage(m_base + (m_usable - bytes), size.width(), size.height(), stride, format);
        m_image.fill(QColor(40, 120, 200));
    }
    ~TightImage() {
        m_image = QImage();
        if (m_base)
            ::munmap(m_base, m_mapped);
    }
    TightImage(const TightImage &) = delete;
    TightImage &operator=(const TightImage &) = delete;
    const QImage &image() const { return m_image; }

  private:
    uchar *m_base = nullptr;
    size_t m_usable = 0;
    size_t m_mapped = 0;
    QImage m_image;
};

} // namespace

// The pool's layout: rows and start on vector boundaries, and a fence right after the padding.
TEST(OddSizedPictures, PicturesAreAlignedPaddedAndFenced) {
    const FencedPictures fence;
    // Killed by the fault, or ended by AddressSanitizer's report of it.
    const auto faulted = [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    };
    const struct {
        QSize size;
        QImage::Format format;
    } cases[] = {
        {{1080, 1920}, QImage::Format_RGBA8888}, // pooled
        {{854, 480}, QImage::Format_RGBA64},
        {{1000, 562}, QImage::Format_RGB32},
        {{7, 3}, QImage::Format_RGB888}, // small: not pooled
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(sizeName(c.size).toStdString());
        QImage image = PictureBuffers::newImage(c.size, c.format);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(quintptr(image.constBits()) % PictureBuffers::alignment, 0u);
        EXPECT_EQ(image.bytesPerLine() % PictureBuffers::alignment, 0);
        EXPECT_GE(image.bytesPerLine(), qsizetype(c.size.width()) * image.depth() / 8);
        // The whole padding takes writes (as a scaler's vector past the last row does); the
        // byte after it is the fence.
        uchar *end = image.bits() + image.bytesPerLine() * c.size.height();
        std::fill(end, end + PictureBuffers::tailPadding, uchar(0xAB));
        EXPECT_EXIT(
            {
                volatile uchar *after = end + PictureBuffers::tailPadding;
                after += (PictureBuffers::alignment - quintptr(after) % PictureBuffers::alignment) %
                         PictureBuffers::alignment;
                *after = 1;
                ::_exit(0);
            },
            faulted, "")
            << "a write past the padding went unnoticed";
    }
}

// Every frame of each clip comes out at its size, decoded and converted on every vector path:
// at the decoded size (8 and 16 bits a channel) and scaled to an odd size.
TEST(OddSizedPictures, TheReaderConvertsEveryFrameOnEveryPath) {
    const FencedPictures fence;
    for (const QSize size : oddPictureSizes()) {
        const QString path = oddSizedClip(size);
        ASSERT_FALSE(path.isEmpty());
        const QSize third(size.width() / 3 | 1, size.height() / 3 | 1);
        const struct {
            AvVideoReader::Output output;
            QSize scaleTo;
            QImage::Format format;
        } conversions[] = {
            {AvVideoReader::Output::rgba8, {}, QImage::Format_RGBA8888},
            {AvVideoReader::Output::rgba64, {}, QImage::Format_RGBA64},
            {AvVideoReader::Output::rgba8, third, QImage::Format_RGBA8888},
        };
        for (const CpuPath &cpu : cpuPaths()) {
            const ForcedCpu forced(cpu.flags);
            for (const auto &conversion : conversions) {
                const QSize expected = conversion.scaleTo.isEmpty() ? size : conversion.scaleTo;
                SCOPED_TRACE(
                    QStringLiteral("%1 on %2 to %3, %4 bits")
                        .arg(sizeName(size), QString::fromLatin1(cpu.name), sizeName(expected))
                        .arg(conversion.format == QImage::Format_RGBA64 ? 16 : 8)
                        .toStdString());
                AvVideoReader reader;
                AvVideoReader::Settings settings;
                settings.output = conversion.output;
                settings.scaleTo = conversion.scaleTo;
                settings.threads = 1;
                ASSERT_TRUE(reader.open(path, settings)) << qPrintable(reader.errorString());
                int frames = 0;
                while (std::optional<VideoFrame> frame = reader.next()) {
                    EXPECT_EQ(frame->image.size(), expected);
                    EXPECT_EQ(frame->image.format(), conversion.format);
                    ++frames;
                }
                EXPECT_EQ(reader.status(), AvVideoReader::Status::completed);
                EXPECT_EQ(frames, 10);
            }
        }
    }
}

// Stills of each clip at its size and fitted into boxes that give odd widths.
TEST(OddSizedPictures, TheGrabberMakesStillsOnEveryPath) {
    const FencedPictures fence;
    const QSize boxes[] = {{}, {333, 333}, {1000, 101}};
    for (const QSize size : oddPictureSizes()) {
        const QString path = oddSizedClip(size);
        ASSERT_FALSE(path.isEmpty());
        for (const CpuPath &cpu : cpuPaths()) {
            const ForcedCpu forced(cpu.flags);
            for (const QSize box : boxes) {
                SCOPED_TRACE(QStringLiteral("%1 on %2 in %3")
                                 .arg(sizeName(size), QString::fromLatin1(cpu.name), sizeName(box))
                                 .toStdString());
                const double scale = box.isEmpty()
                                         ? 1.0
                                         : std::min({1.0, double(box.width()) / size.width(),
                                                     double(box.height()) / size.height()});
                const QSize expected(std::max(1, int(std::lround(size.width() * scale))),
                                     std::max(1, int(std::lround(size.height() * scale))));
                AvFrameGrabber grabber(path, std::nullopt, box);
                Answers answers;
                grabber.grabFrame(0.55, answers.callbackFor(0));
                const std::vector<Answer> got = answers.waitFor(1);
                ASSERT_EQ(got.size(), 1u);
                ASSERT_TRUE(got.front().image.has_value()) << qPrintable(got.front().error);
                EXPECT_EQ(got.front().image->size(), expected);
            }
        }
    }
}

// Frames written from pictures packed tight against the end of their memory, 8 bits a
// channel into H.264 at each odd size and at a width narrower than one vector, and 16 into
// 10-bit HEVC: the scaler reads whole vectors past a row's end too.
TEST(OddSizedPictures, TheWriterReadsNoFurtherThanEachPicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QSize size;
        bool hdr;
    };
    std::vector<Case> cases;
    for (const QSize size : oddPictureSizes())
        cases.push_back({size, false});
    cases.push_back({{6, 4}, false});
    cases.push_back({{1000, 562}, true});
    cases.push_back({{854, 480}, true});
    for (const Case &c : cases) {
        const QString name = sizeName(c.size) + (c.hdr ? "-hdr" : "");
        SCOPED_TRACE(name.toStdString());
        const TightImage picture(c.size, c.hdr ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
        ASSERT_FALSE(picture.image().isNull());
        AvMediaWriter::Video video;
        video.codec = c.hdr ? AvMediaWriter::VideoCodec::hevc : AvMediaWriter::VideoCodec::h264;
        video.hdr = c.hdr;
        video.width = c.size.width();
        video.height = c.size.height();
        video.frameDuration = MediaTime(1, 10);
        AvMediaWriter::Settings settings;
        settings.video = video;
        AvMediaWriter writer;
        ASSERT_TRUE(writer.open(QDir(dir.path()).filePath(name + ".mp4"), settings))
            << qPrintable(writer.errorString());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(writer.appendVideo(picture.image())) << qPrintable(writer.errorString());
        ASSERT_TRUE(writer.finish()) << qPrintable(writer.errorString());
        EXPECT_EQ(writer.videoFramesWritten(), 3);
    }
}
