/*
 * Measures clips and stills for later selection. Each picture is shrunk to small fixed grids and
 * reduced to brightness, sharpness, motion against the previous frame, colourfulness, a face count
 * and aesthetic fields. clip checks the cache first. It then either decodes one still or samples a
 * video at evenly spaced times, measuring the frames off the calling thread through
 * BlockingWork::run, and writes a usable result back to the cache. Cancellation is checked before,
 * during and after the frame loop. A cancelled run returns nothing and writes nothing.
 */
#include "media/MediaAnalyzer.h"

#include "media/StillImages.h"
#include "platform/av/AvAsset.h"
#include "platform/av/BlockingWork.h"
#include "platform/av/PlaybackGate.h"
#include "platform/av/VideoFrameSampler.h"
#include "platform/vision/FaceDetector.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int greyWidth = 160;
constexpr int greyHeight = 90;
constexpr int colorWidth = 48;
constexpr int colorHeight = 27;
// Faces smaller than this share of the frame do not count.
constexpr double minFaceArea = 0.004;

// The whole picture drawn over black into a width x height bitmap, its aspect not kept.
QImage drawnInto(const QImage &image, int width, int height, bool smooth) {
    QImage canvas(width, height, QImage::Format_RGB32);
    // A failed allocation gives a null image, which measure turns into no sample.
    if (canvas.isNull())
        return canvas;
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(QRect(0, 0, width, height), image);
    painter.end();
    return canvas;
}

bool clipCancelled(const ReadCancelPtr &cancel) { return cancel && cancel->isCancelled(); }

std::optional<ClipAnalysis> stillAnalysis(const QString &path) {
    const std::optional<QImage> picture = StillImages::decode(path, 320);
    if (!picture || picture->isNull())
        return std::nullopt;
    std::optional<QImage> previous;
    auto sample = MediaAnalyzer::measure(*picture, 0, &previous);
    if (!sample)
        return std::nullopt;
    sample->faces = MediaAnalyzer::faces(*picture);
    const MediaAnalyzer::Aesthetics look = MediaAnalyzer::aesthetics(*picture);
    sample->aesthetic = look.score;
    sample->utility = look.utility;
    // A still counts as a 5-second clip with one sample at time 0. Its motion is 0 because
    // previous starts empty.
    return ClipAnalysis{5.0, MediaAnalyzer::fileCreated(path), {*sample}};
}

std::optional<ClipAnalysis> videoAnalysis(const QString &path, const ReadCancelPtr &cancel) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    const double duration = opened.asset->duration();
    const QList<double> times = MediaAnalyzer::frameTimes(duration);
    if (times.isEmpty())
        return std::nullopt;
    // The container's creation_time tag wins. The file's birth time is only a fallback, and both
    // may be absent.
    std::optional<QDateTime> created = MediaAnalyzer::containerCreated(opened.asset->tags());
    if (!created)
        created = MediaAnalyzer::fileCreated(path);

    const QList<std::pair<double, QImage>> frames =
        VideoFrameSampler::frames(path, times, 320, 320, 10.0, cancel);
    if (frames.isEmpty() || clipCancelled(cancel))
        return std::nullopt;
    const int aestheticEvery = MediaAnalyzer::aestheticInterval(MediaAnalyzer::frameStep(duration));
    QList<ClipAnalysis::Sample> samples = BlockingWork::run([&] {
        QList<ClipAnalysis::Sample> out;
        std::optional<QImage> previous;
        for (const auto &[time, image] : frames) {
            PlaybackGate::yieldToHolds();
            if (clipCancelled(cancel))
                return QList<ClipAnalysis::Sample>();
            auto sample = MediaAnalyzer::measure(image, time, &previous);
            if (!sample)
                continue;
            // Faces are detected on every even kept sample, and aesthetics on every
            // aestheticEvery-th one; the other samples copy the previous sample's values. i counts
            // kept samples, so a frame that measure rejects shifts the pattern instead of leaving
            // a gap. out.back() always exists where it is read, because i is then at least 1.
            const qsizetype i = out.size();
            sample->faces = i % 2 == 1 ? out.back().faces : MediaAnalyzer::faces(image);
            if (i % aestheticEvery == 0) {
                const MediaAnalyzer::Aesthetics look = MediaAnalyzer::aesthetics(image);
                sample->aesthetic = look.score;
                sample->utility = look.utility;
            } else {
                sample->aesthetic = out.back().aesthetic;
                sample->utility = out.back().utility;
            }
            out.append(*sample);
        }
        return out;
    });
    // An empty list returned from inside the run, whether from cancellation or from no measurable
    // frame, ends here with no analysis.
    if (samples.isEmpty() || clipCancelled(cancel))
        return std::nullopt;
    return ClipAnalysis{duration, created, std::move(samples)};
}

} // namespace

// One step per sixtieth of the clip, but never under a quarter second, so clips shorter than 15 s
// get fewer than 60 samples.
double MediaAnalyzer::frameStep(double duration) { return std::max(duration / 60.0, 0.25); }

QList<double> MediaAnalyzer::frameTimes(double duration) {
    QList<double> times;
    // Times sit at the middle of each step and stop 0.04 s before the end. Examples: 30 s gives
    // step 0.5 and 60 times from 0.25 to 29.75. 10 s gives step 0.25 and 40 times from 0.125 to
    // 9.875. 0.3 s gives the single time 0.125. A duration of 0.2 s or less, NaN or infinity gives
    // none.
    if (!std::isfinite(duration) || duration <= 0.2)
        return times;
    const double step = frameStep(duration);
    for (qsizetype k = 0;; ++k) {
        const double t = step * 0.5 + double(k) * step;
        if (!(t < duration - 0.04))
            break;
        times.append(t);
    }
    return times;
}

int MediaAnalyzer::aestheticInterval(double step) {
    if (!(step > 0) || !std::isfinite(step))
        return 1;
    // Roughly one aesthetic score per second of video: step 0.25 gives 4, step 0.5 gives 2, and
    // step 1 or longer gives 1. The upper clamp keeps a tiny step from overflowing int.
    const long n = std::lround(1.0 / step);
    return n < 2 ? 1 : int(std::min<long>(n, 1 << 20));
}

std::optional<ClipAnalysis::Sample> MediaAnalyzer::measure(const QImage &image, double time,
                                                           std::optional<QImage> *previous) {
    if (image.isNull())
        return std::nullopt;
    // Brightness, sharpness and motion use a smoothed 160×90 grey copy; colour uses a coarse,
    // unsmoothed 48×27 copy. Stretching every frame to fixed sizes makes the values independent of
    // the source's resolution and aspect.
    const QImage grey =
        drawnInto(image, greyWidth, greyHeight, true).convertToFormat(QImage::Format_Grayscale8);
    const QImage color = drawnInto(image, colorWidth, colorHeight, false);
    if (grey.isNull() || color.isNull())
        return std::nullopt;

    const auto g = [&](int x, int y) { return int(grey.constScanLine(y)[x]); };
    double sum = 0;
    for (int y = 0; y < greyHeight; ++y)
        for (int x = 0; x < greyWidth; ++x)
            sum += g(x, y);
    const double pixels = double(greyWidth) * greyHeight;

    double lapSum = 0;
    double lapSquares = 0;
    // Sharpness is the variance of the 4-neighbour Laplacian over the inner pixels, since border
    // pixels lack a full neighbourhood. Blurred frames have small second differences, so a low
    // variance means soft focus.
    for (int y = 1; y < greyHeight - 1; ++y) {
        for (int x = 1; x < greyWidth - 1; ++x) {
            const double v = g(x - 1, y) + g(x + 1, y) + g(x, y - 1) + g(x, y + 1) - 4 * g(x, y);
            lapSum += v;
            lapSquares += v * v;
        }
    }
    const double lapCount = double(greyWidth - 2) * (greyHeight - 2);
    const double lapMean = lapSum / lapCount;

    double motion = 0;
    // A null previous turns motion off and stores nothing. A previous that points at an empty
    // optional marks a first frame: motion is 0 and this frame is stored for the next call. Motion
    // is the mean absolute grey difference, scaled to 0..1.
    if (previous && *previous) {
        double diff = 0;
        for (int y = 0; y < greyHeight; ++y) {
            const uchar *a = grey.constScanLine(y);
            const uchar *b = (*previous)->constScanLine(y);
            for (int x = 0; x < greyWidth; ++x)
                diff += std::abs(int(a[x]) - int(b[x]));
        }
        motion = diff / pixels / 255.0;
    }
    if (previous)
        *previous = grey;

    QList<double> rg;
    QList<double> yb;
    rg.reserve(colorWidth * colorHeight);
    yb.reserve(colorWidth * colorHeight);
    // Two opponent channels per pixel: red minus green, and the red–green average minus blue.
    for (int y = 0; y < colorHeight; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(color.constScanLine(y));
        for (int x = 0; x < colorWidth; ++x) {
            const double r = qRed(line[x]);
            const double gr = qGreen(line[x]);
            const double b = qBlue(line[x]);
            rg.append(r - gr);
            yb.append((r + gr) / 2 - b);
        }
    }
    const auto [rgMean, rgDeviation] = meanAndDeviation(rg);
    const auto [ybMean, ybDeviation] = meanAndDeviation(yb);
    // Combines the spread and the mean size of both channels, divides by 110, and is capped at 1.5
    // below. A pure grey picture gives 0.
    const double colorfulness = (std::sqrt(rgDeviation * rgDeviation + ybDeviation * ybDeviation) +
                                 0.3 * std::sqrt(rgMean * rgMean + ybMean * ybMean)) /
                                110.0;

    ClipAnalysis::Sample sample;
    sample.time = time;
    sample.luma = sum / pixels / 255.0;
    // Clamped at zero so that rounding in E[v²] − E[v]² cannot produce a negative variance.
    sample.sharpness = std::max(0.0, lapSquares / lapCount - lapMean * lapMean);
    sample.motion = motion;
    sample.color = std::min(colorfulness, 1.5);
    return sample;
}

int MediaAnalyzer::faces(const QImage &image) {
    int count = 0;
    for (const QRectF &box : FaceDetector::detect(image)) {
        // The box area is compared straight to a share of the frame, so boxes are taken as
        // fractions of it. 0.004 is about a square 6.3% of the frame on each side.
        if (box.width() * box.height() > minFaceArea)
            ++count;
    }
    return count;
}

MediaAnalyzer::Aesthetics MediaAnalyzer::aesthetics(const QImage &) {
    // No aesthetic scorer exists on this platform: both stay absent.
    return {};
}

std::pair<double, double> MediaAnalyzer::meanAndDeviation(const QList<double> &values) {
    if (values.isEmpty())
        return {NAN, NAN};
    double sum = 0;
    for (const double v : values)
        sum += v;
    const double mean = sum / double(values.size());
    double squares = 0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    return {mean, std::sqrt(squares / double(values.size()))};
}

std::optional<QDateTime> MediaAnalyzer::containerCreated(const QMap<QString, QString> &tags) {
    const QString text = tags.value(QStringLiteral("creation_time")).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Tries ISO 8601 with milliseconds, then without; a valid result is converted to UTC.
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

std::optional<QDateTime> MediaAnalyzer::fileCreated(const QString &path) {
    const QDateTime born = QFileInfo(path).birthTime();
    if (!born.isValid())
        return std::nullopt;
    return born.toUTC();
}

std::optional<ClipAnalysis> MediaAnalyzer::clip(const QString &path, MediaKind kind,
                                                const ReadCancelPtr &cancel) {
    if (auto cached = cachedClip(path))
        return cached;
    // Named before the work: a write after a long analysis goes where the file was then.
    const QString file = cacheFile(path, clipKind);
    std::optional<ClipAnalysis> analysis =
        kind == MediaKind::image ? stillAnalysis(path) : videoAnalysis(path, cancel);
    if (!analysis || clipCancelled(cancel))
        return std::nullopt;
    // Only usable analyses are cached; an unusable one is still returned to the caller.
    if (analysis->isUsable())
        writeCacheFile(file, analysis->toJson());
    return analysis;
}
