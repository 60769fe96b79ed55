/*
 * Makes test pictures, reads single pixels and counts, and grabs movie frames as packed RGBA bytes
 * for comparison. A grab goes through GrabAwaiter: the coroutine suspends, the grabber's callback
 * packs the image with bytesOf and posts a queued call to the application object, and that call
 * stores the bytes in shared state and resumes the coroutine on the main loop. The byte measures
 * index frames as rows of frameWidth pixels, 4 bytes each.
 */
#include "diagnostics/selftest/ProbeFrame.h"

#include "platform/av/AvAsset.h"
#include "platform/av/AvFrameGrabber.h"
#include "render/TimelineCompositor.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <cstdlib>
#include <memory>

namespace SelfTest {

namespace {

// countMidRow and pixelsMatch compute every offset from this width, so a frame of another width is
// indexed as if it were 1280 pixels wide.
constexpr int frameWidth = 1280;

// Copies width × 4 bytes of each scan line and drops any line padding, so pixel (x, y) starts at
// byte (y·width + x)·4; a 160 × 90 image gives 640-byte rows, 57,600 bytes in all.
QByteArray bytesOf(const QImage &image) {
    if (image.isNull())
        return {};
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    const qsizetype row = qsizetype(rgba.width()) * 4;
    bytes.reserve(row * rgba.height());
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), row);
    return bytes;
}

// Resumes the probe from a fresh turn of the main loop with the grabbed image's bytes; the
// grabber answers on its worker.
struct GrabAwaiter {
    // Held through shared_ptr by the awaiter and by the callback's captures, so it stays alive
    // until the queued call has run.
    struct Shared {
        QByteArray bytes;
        std::coroutine_handle<> waiting;
        bool finished = false;
    };
    FrameGrabber *grabber;
    double time;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const { return false; }
    // The resume is posted with a queued connection, so the coroutine never resumes inside
    // await_suspend, even when grabFrame answers at once.
    void await_suspend(std::coroutine_handle<> waiting) {
        shared->waiting = waiting;
        const std::shared_ptr<Shared> s = shared;
        grabber->grabFrame(time, [s](std::optional<QImage> image, double, QString) {
            QByteArray bytes = image ? bytesOf(*image) : QByteArray();
            QMetaObject::invokeMethod(
                qApp,
                [s, bytes = std::move(bytes)]() mutable {
                    s->bytes = std::move(bytes);
                    s->finished = true;
                    // Swapping in an empty handle before resuming means a further call finds none
                    // and cannot resume the coroutine twice.
                    if (s->waiting)
                        std::exchange(s->waiting, {}).resume();
                },
                Qt::QueuedConnection);
        });
    }
    // Moves the bytes out, leaving the shared copy empty.
    QByteArray await_resume() { return std::move(shared->bytes); }
};

// Read as unsigned, so a byte of 200 counts as 200, not −56; there is no bounds check here, so
// callers check sizes first.
quint8 byteAt(const QByteArray &bytes, qsizetype i) { return quint8(bytes[i]); }

} // namespace

QImage solidImage(double red, double green, double blue) {
    QImage image(200, 100, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgbF(float(red), float(green), float(blue)));
    return image;
}

QImage solidRect(const QColor &colour, const QRect &rect) {
    if (rect.isEmpty())
        return {};
    QImage image(rect.size(), QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

std::pair<double, double> redAndAlpha(const QImage &image, int x, int y) {
    if (image.isNull() || x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return {-1, -1};
    // Bounds are checked first, so pixel() only sees coordinates inside; a red byte of 128 reads
    // as 0.50196.
    const QRgb pixel = image.convertToFormat(QImage::Format_RGBA8888).pixel(x, y);
    return {qRed(pixel) / 255.0, qAlpha(pixel) / 255.0};
}

std::array<quint8, 4> compositePixel(const TimelineInstruction &instruction, double time) {
    const QSize canvas(64, 36);
    // The source callback answers an empty Image for every layer, so the pixel holds only what the
    // compositor draws without frames.
    const Image composed = TimelineCompositor::composeImage(
        instruction, time, canvas, [](int, const RenderLayer &) { return Image(); });
    const QImage rgba = composed.toQImage(QRect(QPoint(0, 0), canvas), QImage::Format_RGBA8888);
    // Row 18 is the middle row of the 36-high canvas; 2 × 4 skips two pixels of four bytes each.
    const uchar *p = rgba.constScanLine(18) + 2 * 4;
    return {p[0], p[1], p[2], p[3]};
}

int countMidRow(const QByteArray &frame) {
    // Row 360 starts at 360 × 1280 × 4 = 1,843,200 bytes, and the whole 5,120-byte row must be
    // present; the count then lies in 0…160.
    const qsizetype rowStart = qsizetype(360) * frameWidth * 4;
    if (frame.size() < rowStart + qsizetype(frameWidth) * 4)
        return -1;
    int count = 0;
    for (int x = 560; x <= 719; ++x) {
        const quint8 v = byteAt(frame, rowStart + qsizetype(x) * 4);
        if (v >= 71 && v <= 184)
            ++count;
    }
    return count;
}

int darkPixelCount(const std::optional<QImage> &image) {
    if (!image || image->isNull())
        return -1;
    const QImage rgba = image->convertToFormat(QImage::Format_RGBA8888);
    int count = 0;
    // Stepping by 2 both ways samples a quarter of the pixels: a 200 × 100 image gives 5,000
    // samples. (30, 30, 30) sums to 90 and counts; (40, 40, 40) sums to 120 and does not.
    for (int y = 0; y < rgba.height(); y += 2) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); x += 2) {
            const uchar *p = row + x * 4;
            if (p[3] > 60 && int(p[0]) + p[1] + p[2] < 120)
                ++count;
        }
    }
    return count;
}

QCoro::Task<QByteArray> frameBytes(FrameGrabber &grabber, double time) {
    GrabAwaiter grab{&grabber, time};
    co_return co_await grab;
}

QCoro::Task<QByteArray> thumbnailBytes(QString path, double time) {
    AvFrameGrabber grabber(path, 0.0, QSize(160, 90));
    GrabAwaiter grab{&grabber, time};
    co_return co_await grab;
}

QCoro::Task<FrameAndSize> frameAtOneSecond(QString path) {
    FrameAndSize out;
    const AvAsset::Opened opened = AvAsset::open(path);
    // Without an asset or a video stream the natural size stays 0 × 0, but the grab still runs.
    if (opened.asset)
        if (const AvAsset::Stream *video = opened.asset->videoStream()) {
            out.naturalWidth = video->naturalWidth;
            out.naturalHeight = video->naturalHeight;
        }
    AvFrameGrabber grabber(path, 0.0, QSize(90, 160));
    GrabAwaiter grab{&grabber, 1.0};
    out.bytes = co_await grab;
    co_return out;
}

double meanDifference(const QByteArray &a, const QByteArray &b) {
    // No real mean of byte differences exceeds 255, so 999 cannot be mistaken for a result.
    if (a.isEmpty() || a.size() != b.size())
        return 999;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(byteAt(a, i)) - int(byteAt(b, i)));
    return sum / double(a.size());
}

double meanDifferenceSampled(const QByteArray &a, const QByteArray &b) {
    if (a.size() < 7 || a.size() != b.size())
        return 999;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); i += 7)
        sum += std::abs(int(byteAt(a, i)) - int(byteAt(b, i)));
    // Bytes 0, 7, 14… are summed, but the divisor is the whole quotient: 16 bytes sum three
    // samples and divide by 2.
    return sum / double(a.size() / 7);
}

bool pixelsMatch(const QList<QPoint> &points, const QByteArray &a, const QByteArray &b) {
    for (const QPoint &p : points) {
        if (p.x() < 0 || p.y() < 0 || p.x() >= frameWidth)
            return false;
        // Point (10, 2) starts at (2 × 1280 + 10) × 4 = 10,280. Requiring index + 2 inside both
        // buffers makes all three colour bytes readable; alpha is never compared, and no points
        // gives true.
        const qsizetype index = (qsizetype(p.y()) * frameWidth + p.x()) * 4;
        if (index + 2 >= a.size() || index + 2 >= b.size())
            return false;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(byteAt(a, index + c)) - int(byteAt(b, index + c))) > 13)
                return false;
    }
    return true;
}

} // namespace SelfTest
