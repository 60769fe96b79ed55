// Exact media times: an integer count of ticks over a timescale, so that composition edits,
// frame durations and volume ramps line up without rounding drift. Seconds enter only through
// fromSeconds, which refuses values it cannot represent.
#pragma once

#include <QtGlobal>

#include <compare>
#include <optional>

struct MediaTime {
    qint64 value = 0;
    qint32 timescale = 1; // ticks per second, at least 1

    constexpr MediaTime() = default;
    constexpr MediaTime(qint64 value, qint32 timescale) : value(value), timescale(timescale) {}

    // round(seconds × timescale), halves away from zero; none when seconds is not finite or
    // the tick count does not fit 64 bits.
    static std::optional<MediaTime> fromSeconds(double seconds, qint32 timescale);
    double seconds() const;

    // The same instant over another timescale, rounded to the nearest tick (halves away from
    // zero).
    MediaTime convertedTo(qint32 timescale) const;

    // Exact across timescales (128-bit cross multiplication).
    friend std::strong_ordering operator<=>(const MediaTime &a, const MediaTime &b);
    friend bool operator==(const MediaTime &a, const MediaTime &b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
    // Sums and differences keep the timescale when both share it, else use the larger one.
    friend MediaTime operator+(const MediaTime &a, const MediaTime &b);
    friend MediaTime operator-(const MediaTime &a, const MediaTime &b);
    // × factor, rounded to the nearest tick on this timescale.
    MediaTime multipliedBy(double factor) const;
    bool isPositive() const { return value > 0; }
};

MediaTime minimum(const MediaTime &a, const MediaTime &b);
MediaTime maximum(const MediaTime &a, const MediaTime &b);

// A span of media time.
struct MediaRange {
    MediaTime start;
    MediaTime duration;

    MediaTime end() const { return start + duration; }
    bool isEmpty() const { return !duration.isPositive(); }
    bool contains(const MediaTime &t) const { return start <= t && t < end(); }
    // `t` limited to [start, end].
    MediaTime clamp(const MediaTime &t) const;
    friend bool operator==(const MediaRange &, const MediaRange &) = default;
};
