/*
 * Samples a video at evenly spaced times, shrinks each sampled picture to a small colour grid and
 * marks a shot start wherever two consecutive grids differ enough. sample() reads the file's
 * identity, opens the resolved path, and plans the step and sample times with stepFor() and
 * sampleTimes(). It then decodes forward once, passing each picture through grid(), difference()
 * and isCut(). scan() adds a closing check that the file still matches the identity read at the
 * start. The cancel token is polled between batches and is also forwarded to the reader, and
 * progress is reported after each batch.
 */
#include "K5ReferenceScan.h"

#include "k5/reference/K5ReferenceIdentity.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/BlockingWork.h"
#include "platform/av/StallGuard.h"
#include "platform/av/VideoFrameSampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Width and height of the comparison grid; difference() relies on grid() producing exactly these
// dimensions at three bytes per pixel.
constexpr int gridWidth = 12;
constexpr int gridHeight = 8;
// Seconds handed to the StallGuard together with the reader's canceller.
constexpr double sampleStallSeconds = 10.0;

} // namespace

// Spreads at most maxSamples samples over the film, never closer than 0.2 s or one frame. Example:
// 600 s at 25 fps gives 600 / 720 ≈ 0.83 s, while a 60 s film gives 0.083 s, which is raised to
// 0.2 s.
double K5ReferenceScan::stepFor(double duration, double fps) {
    double step = std::max(duration / maxSamples, 0.2);
    if (fps > 0)
        step = std::max(step, 1.0 / fps);
    return step;
}

QList<double> K5ReferenceScan::sampleTimes(double duration, double step) {
    // The count is ceil(duration / step), clamped to 1..maxSamples; a non-finite quotient, such as
    // one from a zero step, falls back to a single sample at 0. Example: 60 s with a step of 0.2
    // gives about 300 times: 0, 0.2, 0.4 and so on.
    const double wanted = std::ceil(duration / step);
    const int n = int(std::clamp(std::isfinite(wanted) ? wanted : 1.0, 1.0, double(maxSamples)));
    QList<double> times;
    times.reserve(n);
    for (int i = 0; i < n; ++i)
        times.append(step * i);
    return times;
}

QImage K5ReferenceScan::grid(const QImage &picture) {
    // RGB888 fixes three bytes per pixel, which difference() assumes when it reads gridWidth * 3
    // bytes from each row.
    return picture.scaled(gridWidth, gridHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB888);
}

// Precondition: both images came from grid(). Only the pixel bytes of each scan line are read, so
// any row padding is ignored, and the sum is divided by the largest possible total, 12 × 8 × 3 ×
// 255. Example: every channel differing by 51 gives 51 / 255 = 0.2, which is above cutThreshold.
double K5ReferenceScan::difference(const QImage &a, const QImage &b) {
    qint64 sum = 0;
    for (int y = 0; y < gridHeight; ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        for (int i = 0; i < gridWidth * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return double(sum) / (gridWidth * gridHeight * 3 * 255.0);
}

bool K5ReferenceScan::isCut(double difference, double time, double lastStart, double step,
                            double duration, double fps) {
    // The second test keeps each shot at least one step long, and the 0.00001 slack absorbs
    // rounding in step * i so that a sample exactly one step after the last start still qualifies.
    // Example for the end rule: at 25 fps a cut must lie more than 0.02 s before the end; with no
    // known rate, more than 0.01 s.
    if (difference < cutThreshold || time - lastStart < step - 0.00001)
        return false;
    // A cut in the last half frame would make a shot nobody sees.
    return fps > 0 ? duration - time > 0.5 / fps : duration - time > 0.01;
}

K5ReferenceOutcome<K5ReferenceScan> K5ReferenceScan::scan(const QUrl &url,
                                                          const K5ReferenceCancelPtr &cancel,
                                                          const Progress &progress) {
    K5ReferenceOutcome<K5ReferenceScan> sampled = sample(url, cancel, progress);
    if (!sampled.ok())
        return sampled;
    // Verifying after sampling means a file that changed while it was being decoded is reported as
    // a problem instead of returning cuts under the old identity.
    const K5ReferenceOutcome<K5Done> unchanged =
        K5ReferenceIdentity::verify(sampled.value().source);
    if (!unchanged.ok())
        return *unchanged.problem();
    return sampled;
}

K5ReferenceOutcome<K5ReferenceScan> K5ReferenceScan::sample(const QUrl &url,
                                                            const K5ReferenceCancelPtr &cancel,
                                                            const Progress &progress) {
    K5ReferenceOutcome<K5ReferenceFile> identity = K5ReferenceIdentity::read(url, true);
    if (!identity.ok())
        return *identity.problem();
    K5ReferenceScan result;
    result.source = identity.value();

    // The resolved path, never the one given: a link swapped in meanwhile must not bring
    // another file's pictures under this file's identity.
    const AvAsset::Opened opened = AvAsset::open(result.source.path);
    if (!opened.asset)
        return K5Problem{opened.error};
    const AvAsset &asset = *opened.asset;
    const AvAsset::Stream *video = nullptr;
    double end = 0;
    // The first video stream is the one sampled, but the end is the latest end of any stream, so
    // another track that runs past the picture lengthens the duration.
    for (const AvAsset::Stream &s : asset.streams()) {
        if (s.kind == AvAsset::StreamKind::video && !video)
            video = &s;
        end = std::max(end, s.endTime());
    }
    if (!video)
        return K5Problem{QStringLiteral("文件中没有可读的视频轨。")};
    // The duration and every sample time are measured from the container's start time, not from
    // zero.
    const double origin = asset.startTime();
    result.duration = end - origin;
    if (!std::isfinite(result.duration) || result.duration <= 0)
        return K5Problem{QStringLiteral("视频时长不可用。")};
    // A missing, non-finite or non-positive rate is stored as 0, which stepFor() and isCut() treat
    // as unknown.
    result.fps = std::isfinite(video->frameRate) && video->frameRate > 0 ? video->frameRate : 0;
    result.step = stepFor(result.duration, result.fps);
    const QList<double> times = sampleTimes(result.duration, result.step);

    // One reader decodes forward through the whole film: seeking for every batch would decode
    // most of a long group of pictures again each time.
    AvVideoReader reader;
    AvVideoReader::Settings settings;
    settings.output = AvVideoReader::Output::sdr709;
    settings.applyRotation = true;
    // Rotation is applied on decode, so for odd multiples of 90° (90, 270, −90) the natural width
    // and height are swapped before the output is sized.
    const bool quarterTurn = std::lround(video->rotationDegrees / 90.0) % 2 != 0;
    settings.scaleTo = VideoFrameSampler::outputSize(
        quarterTurn ? video->naturalHeight : video->naturalWidth,
        quarterTurn ? video->naturalWidth : video->naturalHeight, 48, 32);
    // Stops the reader as soon as the token is cancelled, which can end a blocked decode before
    // the batch finishes; the subscription lives until sample() returns.
    const K5ReferenceCancel::Subscription stop =
        K5ReferenceCancel::onCancel(cancel, [&reader] { reader.cancelReading(); });
    const QString incomplete = QStringLiteral("当前视频未能完整采样，请检查本地原片。");

    // Reports the planned total with nothing done yet, before any decoding starts.
    if (progress)
        progress(0, times.size());
    return BlockingWork::run([&]() -> K5ReferenceOutcome<K5ReferenceScan> {
        // A failed open counts as cancelled only when the token is set; otherwise it is reported
        // as incomplete sampling.
        if (!reader.open(result.source.path, settings))
            return isCancelled(cancel) ? K5ReferenceOutcome<K5ReferenceScan>(K5Cancelled{})
                                       : K5Problem{incomplete};
        StallGuard guard(reader.canceller(), sampleStallSeconds);
        // Every scan starts a shot at 0, so starts is never empty and isCut() always has a last
        // start to compare against.
        result.starts = {0.0};
        QImage shown;
        QImage previous;
        for (qsizetype first = 0; first < times.size(); first += batchSize) {
            if (isCancelled(cancel))
                return K5Cancelled{};
            const qsizetype last = std::min(first + batchSize, times.size());
            for (qsizetype i = first; i < last; ++i) {
                const double t = times[i];
                // A frame that starts within a millisecond after the time counts as shown.
                std::optional<VideoFrame> frame = reader.advanceTo(t + origin + 0.001);
                if (!frame && shown.isNull())
                    frame = reader.next(); // the picture starts after the film does
                // When no newer frame reaches the time, shown keeps the last picture, which is
                // still the one on screen; the guard is touched only for frames actually
                // delivered.
                if (frame) {
                    shown = frame->image;
                    guard.touch();
                }
                const AvVideoReader::Status status = reader.status();
                // A reader that reports cancelled while the token is unset is not treated as a
                // user cancel; it falls through to the check below and ends as incomplete
                // sampling.
                if (status == AvVideoReader::Status::cancelled && isCancelled(cancel))
                    return K5Cancelled{};
                if (shown.isNull() || status == AvVideoReader::Status::failed ||
                    status == AvVideoReader::Status::cancelled)
                    return K5Problem{incomplete};
                const QImage current = grid(shown);
                if (current.isNull())
                    return K5Problem{QStringLiteral("无法读取参考画面的颜色。")};
                // The first sample has no previous grid and never opens a shot; each later cut is
                // measured against the most recent start.
                if (!previous.isNull() &&
                    isCut(difference(previous, current), t, result.starts.back(), result.step,
                          result.duration, result.fps))
                    result.starts.append(t);
                previous = current;
                ++result.samples;
            }
            // Checked again after the batch so that a cancel during it is returned instead of a
            // progress report.
            if (isCancelled(cancel))
                return K5Cancelled{};
            if (progress)
                progress(result.samples, times.size());
        }
        guard.stop();
        // The guard is stopped first, then reading is ended once every planned time has been
        // sampled.
        reader.cancelReading();
        return result;
    });
}
