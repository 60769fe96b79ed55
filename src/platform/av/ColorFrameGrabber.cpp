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

// A grab reads at most this much of the track, from just before its end at the latest.
constexpr double readSpan = 0.5;
constexpr double lastFrameMargin = 1.0 / 60;

} // namespace

struct ColorFrameGrabber::Impl {
    Impl(const QString &path, int orientation, SourceColor color, QSize maximumSize)
        : path(path), orientation(orientation), color(color), maximumSize(maximumSize) {}

    void readFrame(double t, Completion &completion) {
        const int turn = uprightTurn(orientation);
        const bool quarterTurn = turn == 90 || turn == 270;
        AvVideoReader reader;
        AvVideoReader::Settings settings;
        settings.output = color.sdrReadOutput();
        // The reader scales while converting once the picture's size is known from an earlier
        // request; the first one scales afterwards.
        QSize upright = fittedSize(knownNaturalSize, quarterTurn);
        if (!upright.isEmpty())
            settings.scaleTo = quarterTurn ? upright.transposed() : upright;
        if (!reader.open(path, settings)) {
            completion(std::nullopt, t, QString());
            return;
        }
        if (reader.naturalSize() != knownNaturalSize) {
            knownNaturalSize = reader.naturalSize();
            upright = fittedSize(knownNaturalSize, quarterTurn);
        }
        if (upright.isEmpty()) {
            completion(std::nullopt, t, QString());
            return;
        }

        const double end = reader.startTime() + reader.duration();
        double start = t;
        if (reader.duration() > 0 && std::isfinite(end))
            start = std::min(start, end - lastFrameMargin);
        start = std::isfinite(start) ? std::max(0.0, start) : 0.0;
        reader.setTimeRange(start, readSpan);
        {
            std::lock_guard lock(readingLock);
            reading = reader.canceller();
        }
        std::optional<VideoFrame> frame = reader.next();
        reader.cancelReading();
        {
            std::lock_guard lock(readingLock);
            reading.reset();
        }
        if (!frame || frame->image.isNull()) {
            completion(std::nullopt, t, QString());
            return;
        }
        QImage image = std::move(frame->image);
        if (turn != 0)
            image = image.transformed(QTransform().rotate(turn));
        if (image.size() != upright)
            image = image.scaled(upright, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = SourceColor::applyLogConversion(image, color);
        if (image.isNull())
            completion(std::nullopt, t, QString());
        else
            completion(std::move(image), frame->pts, QString());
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

    std::mutex readingLock; // guards `reading`
    ReadCancelPtr reading;  // the read in progress, so going away can cut it short
    std::unique_ptr<GrabQueue> queue;
    QSize knownNaturalSize; // worker only
};

ColorFrameGrabber::ColorFrameGrabber(const QString &path, int orientation, SourceColor color,
                                     QSize maximumSize)
    : d(std::make_unique<Impl>(path, orientation, color, maximumSize)) {
    d->queue = std::make_unique<GrabQueue>(
        [impl = d.get()](double t, Completion &completion) { impl->readFrame(t, completion); },
        "framewick.grab");
}

ColorFrameGrabber::~ColorFrameGrabber() {
    d->queue->stop([this] {
        std::lock_guard lock(d->readingLock);
        if (d->reading)
            d->reading->cancel();
    });
}

void ColorFrameGrabber::grabFrame(double seconds, Completion completion) {
    d->queue->push(seconds, std::move(completion));
}

void ColorFrameGrabber::cancelPending() { d->queue->cancelPending(); }
