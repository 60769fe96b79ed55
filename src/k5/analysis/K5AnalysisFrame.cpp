/*
 * Samples still frames from a video file for a local agent. `plan` picks one time per equal slice.
 * `sample` opens the file on the work pool, then asks one AvFrameGrabber for each planned time in
 * turn, awaiting each grab before the next. Each picture is encoded to JPEG inside the grab
 * callback. Frames are collected through `appendFrame`, and the first error or missing picture
 * ends the whole run with no frames.
 */
#include "k5/analysis/K5AnalysisFrame.h"

#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvFrameGrabber.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QImageWriter>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <optional>

namespace K5AnalysisFrames {

namespace {

// One grab's outcome, passed from the grab callback to the waiting coroutine. `pictured` tells "no
// image came" apart from "an image came but encoding failed" (empty jpeg).
struct GrabAnswer {
    QByteArray jpeg;
    double time = 0;
    QString error;
    bool pictured = false; // an image came
};

struct ProbeAnswer {
    double duration = 0;
    bool video = false;
    QString error;
};

} // namespace

Plan plan(double duration) {
    Plan out;
    if (!std::isfinite(duration) || duration <= 0)
        return out;
    // Worked example: d = 2.5 gives count 3, tolerance min(0.4167, 0.25) = 0.25 and times 0.4167,
    // 1.25 and 2.0833. d = 0.4 gives one frame at 0.2 with tolerance 0.2, and d = 100 gives 6
    // frames.
    const int count =
        std::clamp(int(std::ceil(std::min(duration, double(maxFrames)))), 1, maxFrames);
    // The tolerance is at most half a slice, so the windows around neighbouring times never
    // overlap.
    out.tolerance = std::min(duration / (2.0 * count), 0.25);
    for (int i = 0; i < count; ++i)
        out.times.append((i + 0.5) * duration / count);
    return out;
}

QByteArray jpeg(const QImage &image) {
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image))
        return {};
    return bytes;
}

void appendFrame(QList<K5AnalysisFrame> &frames, K5AnalysisFrame frame) {
    // Only the last frame is compared, which is enough because times only increase. This drops a
    // repeat when the grabber delivers the same picture time for two requests.
    if (!frames.isEmpty() && frames.last().seconds == frame.seconds)
        return;
    frames.append(std::move(frame));
}

QCoro::Task<K5Result<QList<K5AnalysisFrame>>> sample(QString path,
                                                     std::shared_ptr<std::atomic<bool>> cancel) {
    // A null `cancel` never cancels, and the flag is read only before each grab starts.
    const auto cancelled = [&cancel] { return cancel && cancel->load(); };
    // A named future: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<ProbeAnswer> probing = QtConcurrent::run(&workPool(), [path] {
        ProbeAnswer answer;
        const AvAsset::Opened opened = AvAsset::open(path);
        if (!opened.asset) {
            answer.error = opened.error;
            return answer;
        }
        answer.duration = opened.asset->duration();
        answer.video = opened.asset->hasVideo();
        return answer;
    });
    const ProbeAnswer probe = co_await probing;
    if (!probe.error.isEmpty())
        co_return K5PlatformError{probe.error};
    const Plan frames = plan(probe.duration);
    // A non-positive or non-finite duration, or a file without a video track, ends with the
    // no-video message.
    if (frames.times.isEmpty() || !probe.video)
        co_return K5Problem{noVideoMessage};

    const auto grabber =
        std::make_shared<AvFrameGrabber>(path, frames.tolerance, QSize(maxSide, maxSide));
    QList<K5AnalysisFrame> out;
    for (const double time : frames.times) {
        if (cancelled())
            co_return K5Problem{cancelledMessage};
        // The promise is shared with the callback so it lives as long as the grab does, not just
        // this loop iteration.
        auto promise = std::make_shared<QPromise<GrabAnswer>>();
        QFuture<GrabAnswer> future = promise->future();
        promise->start();
        // Encoding happens on the grab worker, so the waiting thread never does it.
        grabber->grabFrame(time,
                           [promise](std::optional<QImage> image, double actual, QString error) {
                               GrabAnswer answer;
                               answer.time = actual;
                               answer.error = std::move(error);
                               if (image) {
                                   answer.pictured = true;
                                   answer.jpeg = jpeg(*image);
                               }
                               promise->addResult(std::move(answer));
                               promise->finish();
                           });
        // Grabs run one at a time, in increasing requested time.
        const GrabAnswer answer = co_await future;
        // Precedence is grabber error first, then no image, then empty JPEG.
        if (!answer.error.isEmpty())
            co_return K5PlatformError{answer.error};
        if (!answer.pictured)
            co_return K5Problem{noVideoMessage};
        if (answer.jpeg.isEmpty())
            co_return K5Problem{encodeMessage};
        // The frame records the time actually delivered, which may differ from the request by up
        // to the tolerance.
        appendFrame(out, {answer.time, answer.jpeg});
    }
    co_return out;
}

} // namespace K5AnalysisFrames
