/*
 * Samples still frames of a video at requested times by grouping nearby times and decoding each
 * group forward in one pass. frames() opens the asset and works out the track's span, colour kind,
 * upright size and reader settings. It then runs every group through readGroup inside
 * BlockingWork, all appending to one shared result in group order. readWindow picks the stretch
 * each reader decodes, and readGroup gives each decoded frame to every waiting time it has
 * reached, rendered to tagged RGBA8888. A cancel flag is checked between groups and between
 * frames, so a cancelled read returns what was collected so far.
 */
#include "VideoFrameSampler.h"

#include "AvAsset.h"
#include "AvVideoReader.h"
#include "BlockingWork.h"
#include "PlaybackGate.h"
#include "SourceColor.h"
#include "StallGuard.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using Pairs = QList<std::pair<double, QImage>>;

// A time that reaches its frame up to this much early still takes it.
constexpr double earlyTolerance = 0.02;
// Times closer than this share one reader and one decoding pass.
constexpr double groupGap = 3.0;
// Reader times are kept to this resolution.
constexpr double timescale = 60000;

const QColorSpace &sampleColorSpace() { return SourceColor::rec709ColorSpace(); }

// Rounds to the nearest 1/60000 s: 1.23456789 s becomes 74074/60000, about 1.2345667 s.
double onTimescale(double seconds) { return std::round(seconds * timescale) / timescale; }

struct Track {
    double start = 0;
    double end = 0;
    SourceColor color;
};

// Picks the reader's pixel output from the colour kind: HDR kinds ask for SDR 709, log kinds for
// 16-bit channels, and standard falls through to 8-bit RGBA.
AvVideoReader::Output readOutput(SourceColor color) {
    switch (color.kind()) {
    case SourceColor::hlg:
    case SourceColor::pq:
        return AvVideoReader::Output::sdr709;
    case SourceColor::appleLog:
    case SourceColor::appleLog2:
        // The log cube wants every bit the source has.
        return AvVideoReader::Output::rgba64;
    case SourceColor::standard:
        break;
    }
    return AvVideoReader::Output::rgba8;
}

// Log conversion for the colour kind comes first, then RGBA8888 tagged with the sample colour
// space; a null result at any step gives none, and the caller then passes over the times it would
// have served.
std::optional<QImage> render(const QImage &frame, SourceColor color) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    QImage image = SourceColor::applyLogConversion(frame, color);
    if (image.isNull())
        return std::nullopt;
    if (image.format() != QImage::Format_RGBA8888)
        image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;
    image.setColorSpace(sampleColorSpace());
    return image;
}

// Each group gets its own reader; if it does not open, nothing is appended for the group.
void readGroup(const QString &path, const Track &track, const QList<double> &group,
               const AvVideoReader::Settings &settings, double timeout, const ReadCancel *cancel,
               Pairs *out) {
    AvVideoReader reader;
    if (!reader.open(path, settings))
        return;
    const VideoFrameSampler::Window window =
        VideoFrameSampler::readWindow(group, track.start, track.end);
    reader.setTimeRange(onTimescale(window.start), onTimescale(window.length));

    StallGuard guard(reader.canceller(), timeout);
    // next indexes the first time still waiting for a frame; latest keeps the last frame decoded,
    // for times the loop never reaches.
    qsizetype next = 0;
    std::optional<QImage> latest;
    while (next < group.size()) {
        PlaybackGate::yieldToHolds();
        guard.touch();
        // A cancelled group returns at once, skipping the last-frame fallback below, so its
        // remaining times get no pair.
        if (cancel && cancel->isCancelled())
            return;
        std::optional<VideoFrame> frame = reader.next();
        if (!frame)
            break;
        guard.touch();
        // Stored before the time test, so frames too early for any time still count as the last
        // one seen.
        latest = frame->image;
        const double pts = frame->pts;
        // Example with group {1.0, 1.01}: a frame at 0.97 is skipped, one at 0.98 serves 1.0 only
        // since 0.98 < 1.01 − 0.02, and the next frame at 1.0 serves 1.01.
        if (!std::isfinite(pts) || pts < group[next] - earlyTolerance)
            continue;
        const std::optional<QImage> image = render(frame->image, track.color);
        // One frame may serve several times at once; when render fails those times are still
        // passed over, so the result is shorter than the group.
        for (; next < group.size() && pts >= group[next] - earlyTolerance; ++next) {
            if (image)
                out->append({group[next], *image});
        }
    }
    // Times past the last frame of the window (or of a cut-short read) take the last frame.
    if (next < group.size() && latest) {
        if (const std::optional<QImage> image = render(*latest, track.color)) {
            for (; next < group.size(); ++next)
                out->append({group[next], *image});
        }
    }
    guard.stop();
    reader.cancelReading();
}

} // namespace

namespace VideoFrameSampler {

// Example: {5, −1, 1, 4.5, 9} keeps {1, 4.5, 5, 9} and splits into {1}, {4.5, 5}, {9}, since 4.5 −
// 1 and 9 − 5 both exceed the 3 s gap; NaN and infinities are dropped.
QList<QList<double>> groupTimes(const QList<double> &times) {
    QList<double> kept;
    for (const double t : times) {
        if (std::isfinite(t) && t >= 0)
            kept.append(t);
    }
    std::sort(kept.begin(), kept.end());
    QList<QList<double>> groups;
    for (const double t : kept) {
        // The gap is measured from the previous time, not the group's first, so a chain of close
        // times forms one long group.
        if (groups.isEmpty() || t - groups.back().back() > groupGap)
            groups.append(QList<double>());
        groups.back().append(t);
    }
    return groups;
}

Window readWindow(const QList<double> &group, double trackStart, double trackEnd) {
    if (group.isEmpty())
        return {};
    // Keeps the start at least 1/30 s before the track end, unless the track itself is shorter
    // than that.
    const double lastStart = std::max(trackStart, trackEnd - 1.0 / 30.0);
    Window window;
    window.start = std::max(trackStart, std::min(group.front(), lastStart));
    // Example on a track [0, 60]: group {10, 12} gives start 10 and length 12 − 10 + 1.5 = 3.5;
    // group {59.99} gives start 59.967 and length about 0.533.
    window.length = group.size() == 1 ? std::min(std::max(trackEnd - window.start + 0.5, 0.5), 3.0)
                                      : std::max(group.back() - window.start + 1.5, 0.5);
    return window;
}

QSize outputSize(int width, int height, int maxWidth, int maxHeight) {
    if (width <= 0 || height <= 0)
        return {};
    // Example: 1920×1080 in a 640×640 box gives scale min(0.333, 0.593, 1) and 640×360; a smaller
    // picture keeps its size because the scale is capped at 1.
    const double scale = std::min({double(maxWidth) / width, double(maxHeight) / height, 1.0});
    return QSize(std::max(int(std::lround(scale * width)), 1),
                 std::max(int(std::lround(scale * height)), 1));
}

QList<std::pair<double, QImage>> frames(const QString &path, QList<double> times, int maxWidth,
                                        int maxHeight, double timeout,
                                        const ReadCancelPtr &cancel) {
    const QList<QList<double>> groups = groupTimes(times);
    if (groups.isEmpty())
        return {};
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return {};
    const AvAsset::Stream *stream = opened.asset->videoStream();
    if (!stream || stream->naturalWidth <= 0 || stream->naturalHeight <= 0)
        return {};
    Track track;
    // A negative start is clamped to 0, and the end never comes before the start.
    track.start = std::max(stream->startTime, 0.0);
    track.end = std::max(stream->endTime(), track.start);
    track.color = SourceColor::detect(*stream);
    // The reader turns by whole quarters.
    const bool quarterTurn = std::lround(stream->rotationDegrees / 90.0) % 2 != 0;
    const int uprightWidth = quarterTurn ? stream->naturalHeight : stream->naturalWidth;
    const int uprightHeight = quarterTurn ? stream->naturalWidth : stream->naturalHeight;

    AvVideoReader::Settings settings;
    settings.output = readOutput(track.color);
    settings.applyRotation = true;
    // Scaled while decoding, so the frames passed over cost a small conversion only.
    settings.scaleTo = outputSize(uprightWidth, uprightHeight, maxWidth, maxHeight);

    return BlockingWork::run([&] {
        Pairs result;
        // Groups are read one after another into one list, so pairs come out in ascending time, as
        // groupTimes sorted them.
        for (const QList<double> &group : groups) {
            if (cancel && cancel->isCancelled())
                break;
            readGroup(opened.asset->path(), track, group, settings, timeout, cancel.get(), &result);
        }
        return result;
    });
}

} // namespace VideoFrameSampler
