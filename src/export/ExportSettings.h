// How a project is exported: the kind of file, frame size and shape, codec, quality, sound and
// loudness, and whether only the marked range goes out; with every size and rate derived from
// it. A value; all functions are pure and run on any thread.
#pragma once

#include "model/Project.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

struct ExportSettings {
    enum class Format { mp4, wav, fcpxml };
    enum class Quality { high, web };
    enum class Codec { h264, hevc };
    enum class Shape { original, vertical, square, portrait };

    Format format = Format::mp4;
    std::optional<qint64> height; // the output height for `original`, else the short side
    Codec codec = Codec::h264;
    Quality quality = Quality::high;
    bool includeAudio = true;
    std::optional<double> loudness; // target LUFS; none leaves the mix as it is
    Shape shape = Shape::original;
    QPointF reframe{0.5, 0.5};
    bool rangeOnly = false;

    friend bool operator==(const ExportSettings &, const ExportSettings &) = default;

    // The project that goes out: trimmed to its in/out range when `rangeOnly` asks for it.
    Project exportProject(const Project &project) const;
    // Output frame size in pixels, both sides even and at least 2.
    QSizeF outputSize(const Project &project) const;
    bool needsReframe(const Project &project) const;
    // Average video bits per second; the rate counts at most 60 frames per second.
    qint64 videoBitRate(double width, double height, double fps) const;
    // AAC bits per second of a movie's sound.
    int audioBitRate() const { return quality == Quality::high ? 256000 : 160000; }
};

QString rawValue(ExportSettings::Format format);
QString rawValue(ExportSettings::Quality quality);
QString rawValue(ExportSettings::Codec codec);
QString rawValue(ExportSettings::Shape shape);
std::optional<ExportSettings::Format> exportFormatFromRaw(const QString &raw);
std::optional<ExportSettings::Quality> exportQualityFromRaw(const QString &raw);
std::optional<ExportSettings::Codec> exportCodecFromRaw(const QString &raw);
std::optional<ExportSettings::Shape> exportShapeFromRaw(const QString &raw);

QString fileExtension(ExportSettings::Format format);
// The limiter's true-peak ceiling, dB.
double truePeakCeiling(ExportSettings::Format format);
QString label(ExportSettings::Shape shape);
// Height ÷ width; none for the project's own shape.
std::optional<double> ratio(ExportSettings::Shape shape);
