// A clip picture's scale and offset, and its animated zoom and pan moves.
//
// Move times are clip-relative seconds: 0 is the clip's start, its duration its end.
#pragma once

#include "JsonCoding.h"

#include <optional>

// The shape of a move over the clip; also used by AxisMove.
enum class MoveMode { zoomIn, inOut, zoomOut };

QString rawValue(MoveMode mode); // "in", "inOut", "out"
std::optional<MoveMode> moveModeFromRaw(const QString &raw);

struct ZoomMove {
    static constexpr MoveMode defaultMode = MoveMode::zoomIn;

    MoveMode mode = defaultMode;
    std::optional<double> from; // scale at rest; none means 1
    double p1 = 0;
    double p2 = 0;
    double p3 = 0;
    double p4 = 0;
    bool smooth = true;

    // A new move with the default timing for a clip of the given duration.
    static ZoomMove make(MoveMode mode, double duration);

    double fromScale() const { return from.value_or(1.0); }
    double progress(double t) const;
    double peakTime(double duration) const;
    void clamp(double duration);
    void shift(double by, double clampTo);
    ZoomMove rescaled(double from, double to) const;

    static ZoomMove fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const ZoomMove &, const ZoomMove &) = default;
};

struct AxisMove {
    MoveMode mode = ZoomMove::defaultMode;
    double from = 0; // offset at rest
    double p1 = 0;
    double p2 = 0;
    double p3 = 0;
    double p4 = 0;
    bool smooth = true;

    static AxisMove make(MoveMode mode, double from, double duration);

    double progress(double t) const;
    double peakTime(double duration) const;
    double restTime(double duration) const;
    void clamp(double duration);
    void shift(double by, double clampTo);
    AxisMove rescaled(double from, double to) const;

    static AxisMove fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const AxisMove &, const AxisMove &) = default;
};

struct ClipTransform {
    static constexpr double minScale = 0.05; // scaleRange, kept by editing, not by reading
    static constexpr double maxScale = 10;

    double scale = 1;
    double x = 0; // frame widths, positive moves right
    double y = 0; // frame heights, positive moves down
    std::optional<ZoomMove> zoom;
    std::optional<AxisMove> xMove;
    std::optional<AxisMove> yMove;

    bool isIdentity() const { return *this == ClipTransform(); }
    bool isZoomedIn() const { return scale > 1.001; }
    double clampOffset(double offset) const;
    std::pair<double, double> clampedOffsets() const;
    void clampOffsets();
    double offsetLimit() const;
    // The plain transform to draw at clip-relative second t; none when it is the identity.
    std::optional<ClipTransform> resolved(double t) const;

    static ClipTransform fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const ClipTransform &, const ClipTransform &) = default;
};
