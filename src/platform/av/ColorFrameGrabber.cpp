#include "ColorFrameGrabber.h"

#include "AvVideoReader.h"

#include <QTransform>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
    struct Request {
        double seconds = 0;
        Completion completion;
        quint64 generation = 0;
    };

    Impl(const QString &path, int orientation, SourceColor color, QSize maximumSize)
        : path(path), orientation(orientation), color(color), maximumSize(maximumSize) {}

    void run() {
        pthread_setname_np(pthread_self(), "framewick.grab");
        for (;;) {
            Request request;
            bool current = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (queue.empty())
                    return;
                request = std::move(queue.front());
                queue.pop_front();
                current = !stopping && request.generation == generation;
            }
            if (!current) {
                request.completion(std::nullopt, request.seconds, QString());
                continue;
            }
            readFrame(request);
        }
    }

    void readFrame(Request &request) {
        const double t = request.seconds;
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
            request.completion(std::nullopt, t, QString());
            return;
        }
        if (reader.naturalSize() != knownNaturalSize) {
            knownNaturalSize = reader.naturalSize();
            upright = fittedSize(knownNaturalSize, quarterTurn);
        }
        if (upright.isEmpty()) {
            request.completion(std::nullopt, t, QString());
            return;
        }

        const double end = reader.startTime() + reader.duration();
        double start = t;
        if (reader.duration() > 0 && std::isfinite(end))
            start = std::min(start, end - lastFrameMargin);
        start = std::isfinite(start) ? std::max(0.0, start) : 0.0;
        reader.setTimeRange(start, readSpan);
        {
            std::lock_guard lock(mutex);
            reading = reader.canceller();
        }
        std::optional<VideoFrame> frame = reader.next();
        reader.cancelReading();
        {
            std::lock_guard lock(mutex);
            reading.reset();
        }
        if (!frame || frame->image.isNull()) {
            request.completion(std::nullopt, t, QString());
            return;
        }
        QImage image = std::move(frame->image);
        if (turn != 0)
            image = image.transformed(QTransform().rotate(turn));
        if (image.size() != upright)
            image = image.scaled(upright, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = SourceColor::applyLogConversion(image, color);
        if (image.isNull())
            request.completion(std::nullopt, t, QString());
        else
            request.completion(std::move(image), frame->pts, QString());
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

    std::mutex mutex; // guards what follows
    std::condition_variable wake;
    std::deque<Request> queue;
    quint64 generation = 0;
    bool stopping = false;
    ReadCancelPtr reading;
    std::thread worker;
    QSize knownNaturalSize; // worker only
};

ColorFrameGrabber::ColorFrameGrabber(const QString &path, int orientation, SourceColor color,
                                     QSize maximumSize)
    : d(std::make_unique<Impl>(path, orientation, color, maximumSize)) {
    d->worker = std::thread([impl = d.get()] { impl->run(); });
}

ColorFrameGrabber::~ColorFrameGrabber() {
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        if (d->reading)
            d->reading->cancel();
    }
    d->wake.notify_one();
    d->worker.join();
}

void ColorFrameGrabber::grabFrame(double seconds, Completion completion) {
    if (!completion)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->queue.push_back({seconds, std::move(completion), d->generation});
    }
    d->wake.notify_one();
}

void ColorFrameGrabber::cancelPending() {
    std::lock_guard lock(d->mutex);
    ++d->generation;
}
