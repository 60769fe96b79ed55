// The two records of media analysis: what evenly spaced frames of a video or still look like
// (ClipAnalysis) and the tempo, beat grid, bar phase and loudness per beat of a sound
// (MusicAnalysis), with their JSON form. Dates in JSON are seconds since 2001-01-01 00:00 UTC.
// A record read from disk is used only when it passes isUsable(): a cache file is not trusted,
// and an infinite beat or an endless beat sweep must never reach the planners.
// Values; any thread.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>

#include <optional>

struct ClipAnalysis {
    struct Sample {
        double time = 0;      // seconds from the start of the file; 0 for a still
        double luma = 0;      // mean brightness, 0 to 1
        double sharpness = 0; // variance of the Laplacian of the 160 x 90 grey frame
        double motion = 0;    // mean absolute grey difference to the sample before, 0 to 1
        double color = 0;     // colourfulness, 0 to 1.5
        int faces = 0;
        std::optional<double> aesthetic; // -1 to 1; absent where nothing scores
        std::optional<bool> utility;     // absent together with aesthetic

        friend bool operator==(const Sample &, const Sample &) = default;
    };

    double duration = 0; // seconds; 5.0 for a still
    std::optional<QDateTime> created;
    QList<Sample> samples; // ascending time

    friend bool operator==(const ClipAnalysis &, const ClipAnalysis &) = default;

    QJsonObject toJson() const;
    // None when a required key is missing or of the wrong type; unknown keys are ignored.
    static std::optional<ClipAnalysis> fromJson(const QJsonObject &json);
    // Finite numbers, duration > 0, samples present and in time order, faces >= 0.
    bool isUsable() const;
};

struct MusicAnalysis {
    double duration = 0; // seconds of decoded sound
    double bpm = 0;
    QList<double> beats; // seconds, ascending
    int barPhase = 0;    // which of the first four beats is a downbeat, 0 to 3
    QList<float> energy; // one per beat, 0 to 1, the loudest 1 (all 0 for silence)

    friend bool operator==(const MusicAnalysis &, const MusicAnalysis &) = default;

    // Seconds per beat; no guard (a bpm of 0 gives infinity), isUsable() keeps such records out.
    double beatLength() const { return 60.0 / bpm; }
    // Beat `index` begins a bar: index - barPhase is a multiple of 4 (negative ones too).
    bool isBarStart(int index) const { return ((qint64(index) - barPhase) % 4 + 4) % 4 == 0; }

    QJsonObject toJson() const;
    static std::optional<MusicAnalysis> fromJson(const QJsonObject &json);
    // Finite numbers, duration > 0, 0 < bpm <= 1000, beats non-decreasing, one energy per
    // beat, barPhase 0 to 3.
    bool isUsable() const;
};

namespace AnalysisDates {

// Seconds since 2001-01-01 00:00:00 UTC, to the millisecond.
double toReferenceSeconds(const QDateTime &date);
std::optional<QDateTime> fromReferenceSeconds(double seconds);

} // namespace AnalysisDates
