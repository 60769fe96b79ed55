#include "ColorFrameGrabber.h"

#include "AvVideoReader.h"
#include "GrabQueue.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Clockwise degrees that turn a picture of this EXIF orientation upright.
int uprightTurn(int orientation) {
    switch (orientation) {
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return 0;
    }
}

// The frame at the very end may be missing; a grab reads from just before it at the latest.
constexpr double lastFrameMargin = 1.0 / 60;
// A later request at most this far ahead reads on from the open reader: decoding the frames
// between costs less than opening again and decoding from the key frame before the time.
constexpr double readOnSpan = 1.0;
// Frame times are compared with this slack (rounding of time bases).
constexpr double timeSlack = 1e-6;

} // namespace

struct ColorFrameGrabber::Impl {
    Impl(const QString &path, int orientation, SourceColor color, QSize maximumSize,
         std::optional<double> tolerance)
        : path(path), orientation(orientation), color(color), maximumSize(maximumSize),
          tolerance(tolerance) {}

    void serve(double t, Completion &completion) {
        std::optional<QImage> image;
        double time = t;
        if (readFrame(t)) {
            image = last;
            time = lastTime;
        }
        completion(std::move(image), time, QString());
    }

    // Sets `last` to the frame shown at `t`; false when there is none.
    bool readFrame(double t) {
        const bool quarterTurn = uprightTurn(orientation) % 180 != 0;
        if (reader && !reader->naturalSize().isEmpty()) {
            const double target = clampedTime(t);
            if (!last.isNull() && tolerance && std::abs(target - lastTime) <= *tolerance)
                return true;
            if (!last.isNull() && target + timeSlack >= lastTime &&
                target - lastTime <= readOnSpan) {
                if (std::optional<VideoFrame> frame = reader->advanceTo(target + timeSlack))
                    return take(std::move(*frame), quarterTurn);
                // Nothing newer: the frame answered last is still the one shown.
                if (reader->status() == AvVideoReader::Status::reading)
                    return true;
            }
        }
        if (!open(quarterTurn))
            return false;
        reader->setTimeRange(clampedTime(t));
        std::optional<VideoFrame> frame = reader->next();
        if (!frame) {
            close();
            return false;
        }
        return take(std::move(*frame), quarterTurn);
    }

    bool open(bool quarterTurn) {
        close();
        AvVideoReader::Settings settings;
        settings.output = color.sdrReadOutput();
        settings.threads = GrabLimits::decoderThreads(maximumSize);
        // The reader scales while converting once the picture's size is known from an earlier
        // open; the first one learns it, and opens again when it must scale.
        const QSize known = knownNaturalSize;
        const QSize upright = fittedSize(known, quarterTurn);
        if (!upright.isEmpty())
            settings.scaleTo = quarterTurn ? upright.transposed() : upright;
        auto opened = std::make_unique<AvVideoReader>();
        if (!opened->open(path, settings))
            return false;
        knownNaturalSize = opened->naturalSize();
        const QSize fitted = fittedSize(knownNaturalSize, quarterTurn);
        if (fitted.isEmpty())
            return false;
        if (known != knownNaturalSize &&
            fitted != (quarterTurn ? knownNaturalSize.transposed() : knownNaturalSize)) {
            // Closed before the next opens: two decoders at once, each with its threads and
            // frames, would break the pool's limit on open decoders.
            opened.reset();
            return open(quarterTurn);
        }
        std::lock_guard lock(readingLock);
        if (stopping)
            opened->cancelReading();
        reader = std::move(opened);
        return true;
    }

    void close() {
        last = QImage();
        std::unique_ptr<AvVideoReader> closing;
        {
            std::lock_guard lock(readingLock);
            closing = std::move(reader);
        }
    }

    // Within the track, from just before its end at the latest; the reader must be open.
    double clampedTime(double t) const {
        const double end = reader->startTime() + reader->duration();
        if (reader->duration() > 0 && std::isfinite(end))
            t = std::min(t, end - lastFrameMargin);
        return std::isfinite(t) ? std::max(0.0, t) : 0.0;
    }

    bool take(VideoFrame frame, bool quarterTurn) {
        if (frame.image.isNull())
            return false;
        QImage image = std::move(frame.image);
        if (const int turn = uprightTurn(orientation); turn != 0)
            image = image.transformed(QTransform().rotate(turn));
        const QSize upright = fittedSize(knownNaturalSize, quarterTurn);
        if (image.size() != upright)
            image = image.scaled(upright, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = SourceColor::applyLogConversion(image, color);
        if (image.isNull())
            return false;
        last = std::move(image);
        lastTime = frame.pts;
        return true;
    }

    // Pictures are never enlarged; an empty box keeps the picture's own size.
    QSize fittedSize(QSize natural, bool quarterTurn) const {
        const double width = quarterTurn ? natural.height() : natural.width();
        const double height = quarterTurn ? natural.width() : natural.height();
        if (!(width > 0 && height > 0))
            return {};
        double s = 1;
        if (maximumSize.width() > 0 && maximumSize.height() > 0)
            s = std::min({1.0, maximumSize.width() / width, maximumSize.height() / height});
        return {std::max(1, int(std::round(s * width))), std::max(1, int(std::round(s * height)))};
    }

    const QString path;
    const int orientation;
    const SourceColor color;
    const QSize maximumSize;
    const std::optional<double> tolerance;

    std::mutex readingLock;                // guards `reader` against going away, and `stopping`
    std::unique_ptr<AvVideoReader> reader; // read on the worker only
    bool stopping = false;
    std::unique_ptr<GrabQueue> queue;
    // Worker only.
    QSize knownNaturalSize;
    QImage last; // the frame answered last, as answered
    double lastTime = 0;
};

ColorFrameGrabber::ColorFrameGrabber(const QString &path, int orientation, SourceColor color,
                                     QSize maximumSize, std::optional<double> tolerance,
                                     double idleSeconds)
    : d(std::make_unique<Impl>(path, orientation, color, maximumSize, tolerance)) {
    d->queue = std::make_unique<GrabQueue>(
        [impl = d.get()](double t, Completion &completion) { impl->serve(t, completion); },
        !GrabLimits::isSmall(maximumSize), idleSeconds, [impl = d.get()] { impl->close(); });
}

ColorFrameGrabber::~ColorFrameGrabber() {
    d->queue->stop([this] {
        std::lock_guard lock(d->readingLock);
        d->stopping = true;
        if (d->reader)
            d->reader->cancelReading();
    });
}

void ColorFrameGrabber::grabFrame(double seconds, Completion completion) {
    d->queue->push(seconds, std::move(completion));
}

void ColorFrameGrabber::cancelPending() { d->queue->cancelPending(); }

bool ColorFrameGrabber::isActive() const { return d->queue->hasWorker(); }
