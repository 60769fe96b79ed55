/*
 * Converts the export enums to and from the strings they are stored as, and names each format's
 * file extension and limiter ceiling and each shape's label and ratio. From one settings value it
 * also derives the exported project, the output frame size, whether reframing is needed and the
 * video bit rate. Each parser walks a fixed list of cases through the matching rawValue, so a
 * string parses back only when it equals a case's rawValue exactly. outputSize feeds needsReframe.
 */
#include "ExportSettings.h"

#include <algorithm>
#include <cmath>

namespace {

// Halved, rounded half away from zero, doubled; at least 2.
double even(double v) { return std::max(2.0, std::round(v / 2) * 2); }

// Linear search with an exact, case-sensitive comparison; a string that matches no case gives
// none.
template <typename E, std::size_t N>
std::optional<E> fromRaw(const QString &raw, const E (&cases)[N]) {
    for (E e : cases)
        if (rawValue(e) == raw)
            return e;
    return std::nullopt;
}

} // namespace

QString rawValue(ExportSettings::Format format) {
    switch (format) {
    case ExportSettings::Format::mp4:
        return QStringLiteral("Video");
    case ExportSettings::Format::wav:
        return QStringLiteral("Audio");
    case ExportSettings::Format::fcpxml:
        return QStringLiteral("FCPXML");
    }
    // Reached only by a value outside the enum's cases.
    return {};
}

QString rawValue(ExportSettings::Quality quality) {
    return quality == ExportSettings::Quality::high ? QStringLiteral("High")
                                                    : QStringLiteral("Web");
}

QString rawValue(ExportSettings::Codec codec) {
    return codec == ExportSettings::Codec::h264 ? QStringLiteral("H.264") : QStringLiteral("HEVC");
}

QString rawValue(ExportSettings::Shape shape) {
    switch (shape) {
    case ExportSettings::Shape::original:
        return QStringLiteral("original");
    case ExportSettings::Shape::vertical:
        return QStringLiteral("vertical");
    case ExportSettings::Shape::square:
        return QStringLiteral("square");
    case ExportSettings::Shape::portrait:
        return QStringLiteral("portrait");
    }
    return {};
}

std::optional<ExportSettings::Format> exportFormatFromRaw(const QString &raw) {
    using F = ExportSettings::Format;
    static const F cases[] = {F::mp4, F::wav, F::fcpxml};
    return fromRaw(raw, cases);
}

std::optional<ExportSettings::Quality> exportQualityFromRaw(const QString &raw) {
    using Q = ExportSettings::Quality;
    static const Q cases[] = {Q::high, Q::web};
    return fromRaw(raw, cases);
}

std::optional<ExportSettings::Codec> exportCodecFromRaw(const QString &raw) {
    using C = ExportSettings::Codec;
    static const C cases[] = {C::h264, C::hevc};
    return fromRaw(raw, cases);
}

std::optional<ExportSettings::Shape> exportShapeFromRaw(const QString &raw) {
    using S = ExportSettings::Shape;
    static const S cases[] = {S::original, S::vertical, S::square, S::portrait};
    return fromRaw(raw, cases);
}

QString fileExtension(ExportSettings::Format format) {
    switch (format) {
    case ExportSettings::Format::mp4:
        return QStringLiteral("mp4");
    case ExportSettings::Format::wav:
        return QStringLiteral("wav");
    case ExportSettings::Format::fcpxml:
        return QStringLiteral("fcpxml");
    }
    return {};
}

double truePeakCeiling(ExportSettings::Format format) {
    return format == ExportSettings::Format::wav ? -1.1 : -1.5;
}

QString label(ExportSettings::Shape shape) {
    switch (shape) {
    case ExportSettings::Shape::original:
        return QStringLiteral("Sequence shape");
    case ExportSettings::Shape::vertical:
        return QStringLiteral("Vertical 9:16");
    case ExportSettings::Shape::square:
        return QStringLiteral("Square 1:1");
    case ExportSettings::Shape::portrait:
        return QStringLiteral("Portrait 4:5");
    }
    return {};
}

std::optional<double> ratio(ExportSettings::Shape shape) {
    switch (shape) {
    case ExportSettings::Shape::original:
        return std::nullopt;
    case ExportSettings::Shape::vertical:
        return 16.0 / 9.0;
    case ExportSettings::Shape::square:
        return 1.0;
    case ExportSettings::Shape::portrait:
        return 1.25;
    }
    return std::nullopt;
}

Project ExportSettings::exportProject(const Project &project) const {
    // Without an in/out range the setting has no effect and the whole project goes out.
    if (rangeOnly)
        if (const std::optional<TimeRange> range = project.inOutRange())
            return project.trimmed(range->lower, range->upper);
    return project;
}

QSizeF ExportSettings::outputSize(const Project &project) const {
    const double w = double(project.width);
    const double h = double(project.height);
    // Keeps the project's aspect and scales it to the chosen height: 1920×1080 at height 720 gives
    // 720 × 1920 ÷ 1080 = 1280 by 720. An odd result such as 1079 halves to 539.5, rounds to 540
    // and doubles back to 1080. max(h, 1) keeps a zero height from dividing by zero.
    if (shape == Shape::original) {
        const double outH = height ? double(*height) : h;
        return {even(outH * w / std::max(h, 1.0)), even(outH)};
    }
    // Other shapes take their width from the base and their height from the ratio. A 1920×1080
    // project with no chosen height gives base 1080, so vertical is 1080×1920, square is 1080×1080
    // and portrait is 1080×1350. ratio has a value for every shape but original, which returned
    // above.
    const double base = height ? double(*height) : std::min(w, h);
    return {even(base), even(*ratio(shape) * base)};
}

bool ExportSettings::needsReframe(const Project &project) const {
    const QSizeF size = outputSize(project);
    // A vertical 1080×1920 output has ratio 0.5625 and is compared with project.aspectRatio(); a
    // difference over 0.01 means a reframe is needed.
    return std::fabs(size.width() / size.height() - project.aspectRatio()) > 0.01;
}

qint64 ExportSettings::videoBitRate(double width, double height, double fps) const {
    const double bitsPerPixel = quality == Quality::high ? 0.2 : 0.085;
    const double factor = codec == Codec::hevc ? 0.62 : 1.0;
    // 1920×1080 at 30 fps, high, H.264: 2,073,600 × 30 × 0.2 = 12,441,600 bit/s. HEVC takes 0.62
    // of that, and a 120 fps project counts as 60.
    return qint64(width * height * std::min(fps, 60.0) * bitsPerPixel * factor);
}
