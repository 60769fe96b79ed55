// Speed ramps over a clip's source span, and the detached time mapping of one clip.
//
// The ramp eases from `startSpeed` into the clip's own speed (the base speed, passed to
// every call) over the in-section, holds it, and eases out to `endSpeed`. Its points are
// absolute source times, so a ramp stays valid when a clip is moved or cut. The maths is
// fixed-step (no adaptive refinement) so the same inputs give the same results bit for bit.
#pragma once

#include "JsonCoding.h"

#include <optional>
#include <utility>

struct SpeedRamp {
    double inFrom = 0;
    double inTo = 0;
    double outFrom = 0;
    double outTo = 0;
    double startSpeed = 1;
    double endSpeed = 1;

    // A ramp from fractions of the source span [sourceFrom, sourceTo]; none when neither
    // section is longer than 0.001 of the span or the span is empty.
    static std::optional<SpeedRamp> fromFractions(double sourceFrom, double sourceTo,
                                                  double inStart, double inEnd, double outStart,
                                                  double outEnd, double startSpeed, double endSpeed,
                                                  double base);

    double speed(double sourceTime, double base) const;
    std::pair<double, double> speedRange(double base) const;
    // Timeline seconds to play source a to b; negative when a > b.
    double timelineDuration(double a, double b, double base) const;
    // Source time reached from s after timeline interval d (backwards when d < 0).
    double sourceTime(double s, double advancing, double base) const;
    SpeedRamp shifted(double by) const;
    // The ramp of the same source played backwards within a source of length D.
    SpeedRamp mirrored(double within) const;

    static SpeedRamp fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const SpeedRamp &, const SpeedRamp &) = default;
};

struct Clip;

// One clip's time mapping, detached from the clip, for the compositor.
struct SourceClock {
    double start = 0;
    double sourceStart = 0;
    double speed = 1; // 0 for a freeze frame
    std::optional<SpeedRamp> ramp;

    SourceClock() = default;
    explicit SourceClock(const Clip &clip);
    double sourceTime(double t) const;
    friend bool operator==(const SourceClock &, const SourceClock &) = default;
};

// Speeds are kept within 0.05...100; stored values outside that (or non-finite) are mapped
// through this so time mapping never divides by zero or takes the logarithm of nothing.
double effectiveSpeed(double speed);
