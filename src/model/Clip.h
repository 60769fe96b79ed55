// One piece of media, colour or text placed on the timeline.
#pragma once

#include "ClipEffects.h"
#include "ClipTransform.h"
#include "ColorGrade.h"
#include "SpeedRamp.h"
#include "TextStyle.h"
#include "Track.h"

#include <QUuid>

#include <array>
#include <optional>

enum class ClipKind { video, audio, image, solid, text };

QString rawValue(ClipKind kind);
std::optional<ClipKind> clipKindFromRaw(const QString &raw);
TrackKind trackKind(ClipKind kind);
bool isAudioVisual(ClipKind kind);

enum class FadeCurve { linear, easeIn, easeOut, smooth };
constexpr std::array<FadeCurve, 4> allFadeCurves{FadeCurve::linear, FadeCurve::easeIn,
                                                 FadeCurve::easeOut, FadeCurve::smooth};

QString rawValue(FadeCurve curve);
std::optional<FadeCurve> fadeCurveFromRaw(const QString &raw);
QString title(FadeCurve curve);
// Clamps x into 0...1 (NaN counts as 0), then shapes it.
double apply(FadeCurve curve, double x);

struct Clip {
    QUuid id = QUuid::createUuid();
    QUuid trackID;
    ClipKind kind = ClipKind::video;
    std::optional<QUuid> assetID;
    double start = 0;    // timeline seconds
    double duration = 0; // timeline seconds
    double sourceStart = 0;
    double speed = 1;
    double fadeIn = 0;
    double fadeOut = 0;
    std::optional<FadeCurve> fadeInCurve;
    std::optional<FadeCurve> fadeOutCurve;
    double gainDB = 0;
    std::optional<QUuid> linkID;
    RGBA color{0.16, 0.16, 0.2, 1};
    TextStyle text;
    std::optional<ColorGrade> grade;
    std::optional<ClipTransform> transform;
    std::optional<Transition> transitionIn;
    std::optional<bool> freeze;
    std::optional<ReverseSource> reversedFrom;
    std::optional<bool> reversed;
    std::optional<SpeedRamp> ramp;
    std::optional<bool> captioned;
    std::optional<ClipMask> mask;
    std::optional<ChromaKey> greenScreen;
    std::optional<TextShadow> dropShadow;
    std::optional<HueSaturation> hueSaturation;
    std::optional<LevelsAdjust> levels;
    std::optional<VoiceIsolation> voiceIsolation;

    Clip() = default;
    Clip(QUuid trackID, ClipKind kind, double start, double duration)
        : trackID(trackID), kind(kind), start(start), duration(duration) {}

    double end() const { return start + duration; }
    bool isFrozen() const { return freeze.value_or(false); }
    bool isReversed() const { return reversed.value_or(false); }
    bool playsReversed() const { return isReversed() || reversedFrom.has_value(); }
    bool isTimedMedia() const {
        return (kind == ClipKind::video || kind == ClipKind::audio) && !isFrozen();
    }
    bool canTransform() const {
        return kind == ClipKind::video || kind == ClipKind::image || kind == ClipKind::solid;
    }
    FadeCurve fadeInShape() const { return fadeInCurve.value_or(FadeCurve::linear); }
    FadeCurve fadeOutShape() const { return fadeOutCurve.value_or(FadeCurve::linear); }
    double fadeGain(double t) const;

    void clampFades();
    void trimStart(double t);
    void trimEnd(double t);

    // Time mapping through speed and ramp; the ramp counts only on timed media.
    bool hasSpeedRamp() const { return ramp.has_value() && isTimedMedia(); }
    double speedAtSource(double sourceTime) const;
    double sourceTime(double t) const;
    double sourceLength() const;
    double timelineDuration(double from, double to) const;
    std::pair<double, double> speedRange() const;
    // Applies `change` (which sets speed and/or ramp) and gives the clip the duration that
    // plays the same source span, rounded by `rounding` and at least `minimum`.
    template <class Rounding, class Change>
    void retime(double minimum, Rounding rounding, Change change) {
        if (!isTimedMedia()) {
            change(*this);
            return;
        }
        const double s0 = sourceStart;
        const double length = sourceLength();
        change(*this);
        const double d = rounding(timelineDuration(s0, s0 + length));
        duration = d > minimum ? d : minimum;
        clampFades();
    }

    // Timeline time needed to play the source from 0 to sourceStart; infinite for clips
    // that do not advance through source time.
    double headHandle() const;

    static Clip fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const Clip &, const Clip &) = default;
};
