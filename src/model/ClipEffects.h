// The effect records a clip carries: transition, reverse origin, mask, hue/saturation,
// levels, voice isolation and chroma key, with the small helpers that live with them.
#pragma once

#include "TextStyle.h"

#include <QMap>
#include <QUuid>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

template <class T> T clamped(T v, T lower, T upper) { return std::min(std::max(v, lower), upper); }

enum class TransitionKind { dissolve, dipToBlack, wipe };

QString rawValue(TransitionKind kind);
std::optional<TransitionKind> transitionKindFromRaw(const QString &raw);
QString title(TransitionKind kind);
constexpr std::array<TransitionKind, 3> allTransitionKinds{
    TransitionKind::dissolve, TransitionKind::dipToBlack, TransitionKind::wipe};

// The incoming transition of a clip: the transition at the cut where it begins.
struct Transition {
    TransitionKind kind = TransitionKind::dissolve;
    double duration = 0.5;

    static Transition fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const Transition &, const Transition &) = default;
};

// One side of a planned transition, in timeline seconds; never stored.
struct TransitionEdge {
    double start = 0;
    double end = 0;
    TransitionKind kind = TransitionKind::dissolve;

    double progress(double t) const;
    friend bool operator==(const TransitionEdge &, const TransitionEdge &) = default;
};

// How a clip's layer extends past its edges and where it appears and disappears.
struct TransitionPlan {
    double leadIn = 0;
    double tailOut = 0;
    std::optional<TransitionEdge> reveal;
    std::optional<TransitionEdge> conceal;
    friend bool operator==(const TransitionPlan &, const TransitionPlan &) = default;
};

// Set on a clip that plays a reversed render of another asset.
struct ReverseSource {
    QUuid assetID;
    double sourceStart = 0;

    static ReverseSource fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const ReverseSource &, const ReverseSource &) = default;
};

struct ClipMask {
    bool on = true;
    double x = 0.5;
    double y = 0.5;
    double width = 0.6;
    double height = 0.6;
    double rotation = 0; // degrees, clockwise as seen
    double feather = 0;  // pixels of a frame 1080 pixels high
    double corners = 0;  // percent of half the shorter side
    bool keepOutside = false;
    std::optional<double> shadow; // 0...100

    std::optional<TextShadow> dropShadow() const;

    static ClipMask fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const ClipMask &, const ClipMask &) = default;
};

struct HueSaturation {
    enum class Range { master, reds, yellows, greens, cyans, blues, magentas };
    static constexpr std::array<Range, 7> allRanges{Range::master,  Range::reds,  Range::yellows,
                                                    Range::greens,  Range::cyans, Range::blues,
                                                    Range::magentas};
    static QString rawValue(Range range);
    static std::optional<Range> rangeFromRaw(const QString &raw);
    static QString title(Range range);
    static std::optional<double> centerHue(Range range);

    struct Shift {
        double hue = 0;        // degrees
        double saturation = 0; // percent
        double lightness = 0;  // percent
        bool isZero() const { return hue == 0 && saturation == 0 && lightness == 0; }
        friend bool operator==(const Shift &, const Shift &) = default;
    };

    bool on = true;
    QMap<Range, Shift> shifts;

    Shift shift(Range range) const { return shifts.value(range); }
    bool isNeutral() const;

    static HueSaturation fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const HueSaturation &, const HueSaturation &) = default;
};

// Input levels on the 0...255 scale of 8-bit code values.
struct LevelsAdjust {
    static constexpr double minGamma = 0.01; // gammaRange
    static constexpr double maxGamma = 9.99;

    bool on = true;
    double black = 0;
    double white = 255;
    std::optional<double> midtones; // gamma; none means 1

    double gamma() const;
    bool isNeutral() const;
    double midtoneLevel() const;
    // Where the midtone handle may go; none when black exceeds white.
    std::optional<std::pair<double, double>> midtoneHandleRange() const;
    // The `midtones` to store for a handle dragged to `level`; none means gamma 1.
    std::optional<double> gammaForMidtoneLevel(double level) const;

    static LevelsAdjust fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const LevelsAdjust &, const LevelsAdjust &) = default;
};

struct VoiceIsolation {
    bool on = true;
    double amount = 100; // percent of the non-voice remainder removed

    // Gains of the voice stem and the rest stem.
    std::pair<double, double> stemGains() const;

    static VoiceIsolation fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const VoiceIsolation &, const VoiceIsolation &) = default;
};

struct ChromaKey {
    bool on = true;
    bool blue = false; // false keys out green
    double threshold = 40;
    double feather = 10;

    static ChromaKey fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const ChromaKey &, const ChromaKey &) = default;
};
