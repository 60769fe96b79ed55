/*
 * Holds the effect records a clip carries. It maps transition kinds and hue ranges to their stored
 * and display strings, and reads and writes each record as a JSON object using the keys its
 * fromJson expects. It also derives small values from the stored fields: a transition edge's
 * progress, a mask's drop shadow from its shadow strength, levels gamma and the mapping between a
 * midtone handle position and gamma, and voice isolation stem gains.
 */
#include "ClipEffects.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

// Out-of-range values fall back to "dissolve" rather than an empty string.
QString rawValue(TransitionKind kind) {
    switch (kind) {
    case TransitionKind::dissolve:
        return u"dissolve"_s;
    case TransitionKind::dipToBlack:
        return u"dipToBlack"_s;
    case TransitionKind::wipe:
        return u"wipe"_s;
    }
    return u"dissolve"_s;
}

std::optional<TransitionKind> transitionKindFromRaw(const QString &raw) {
    for (TransitionKind kind : allTransitionKinds)
        if (raw == rawValue(kind))
            return kind;
    return std::nullopt;
}

QString title(TransitionKind kind) {
    switch (kind) {
    case TransitionKind::dissolve:
        return u"Dissolve"_s;
    case TransitionKind::dipToBlack:
        return u"Dip to Black"_s;
    case TransitionKind::wipe:
        return u"Wipe"_s;
    }
    return u"Dissolve"_s;
}

Transition Transition::fromJson(const json::Reader &in) {
    return {in.enumeration("kind"_L1, transitionKindFromRaw), in.number("duration"_L1)};
}

QJsonObject Transition::toJson() const {
    json::Writer out;
    out.string("kind"_L1, rawValue(kind));
    out.number("duration"_L1, duration);
    return out.result();
}

// The span is floored at one microsecond, so a zero-length, reversed or NaN edge acts as an
// instant step at `start` instead of dividing by zero. For example, with start 2, end 3 and t =
// 2.25, progress is 0.25.
double TransitionEdge::progress(double t) const {
    double span = end - start;
    if (!(span >= 0.000001))
        span = 0.000001;
    return clamped((t - start) / span, 0.0, 1.0);
}

ReverseSource ReverseSource::fromJson(const json::Reader &in) {
    return {in.uuid("assetID"_L1), in.number("sourceStart"_L1)};
}

QJsonObject ReverseSource::toJson() const {
    json::Writer out;
    out.uuid("assetID"_L1, assetID);
    out.number("sourceStart"_L1, sourceStart);
    return out.result();
}

// Zero, negative, NaN or missing strength gives no shadow, and strength above 100 is capped. For
// example, shadow 50 gives s = 0.5, opacity 0.4, blur 36 and distance 11; shadow 100 gives opacity
// 0.8, blur 60 and distance 18.
std::optional<TextShadow> ClipMask::dropShadow() const {
    if (!shadow || !(*shadow > 0))
        return std::nullopt;
    const double s = std::min(*shadow, 100.0) / 100;
    TextShadow result;
    result.on = true;
    result.color = RGBA::black();
    result.opacity = 0.8 * s;
    result.blur = 12 + 48 * s;
    result.distance = 4 + 14 * s;
    return result;
}

ClipMask ClipMask::fromJson(const json::Reader &in) {
    ClipMask m;
    m.on = in.boolean("on"_L1);
    m.x = in.number("x"_L1);
    m.y = in.number("y"_L1);
    m.width = in.number("width"_L1);
    m.height = in.number("height"_L1);
    m.rotation = in.number("rotation"_L1);
    m.feather = in.number("feather"_L1);
    m.corners = in.number("corners"_L1);
    m.keepOutside = in.boolean("keepOutside"_L1);
    m.shadow = in.optNumber("shadow"_L1);
    return m;
}

QJsonObject ClipMask::toJson() const {
    json::Writer out;
    out.boolean("on"_L1, on);
    out.number("x"_L1, x);
    out.number("y"_L1, y);
    out.number("width"_L1, width);
    out.number("height"_L1, height);
    out.number("rotation"_L1, rotation);
    out.number("feather"_L1, feather);
    out.number("corners"_L1, corners);
    out.boolean("keepOutside"_L1, keepOutside);
    out.optNumber("shadow"_L1, shadow);
    return out.result();
}

QString HueSaturation::rawValue(Range range) {
    switch (range) {
    case Range::master:
        return u"master"_s;
    case Range::reds:
        return u"reds"_s;
    case Range::yellows:
        return u"yellows"_s;
    case Range::greens:
        return u"greens"_s;
    case Range::cyans:
        return u"cyans"_s;
    case Range::blues:
        return u"blues"_s;
    case Range::magentas:
        return u"magentas"_s;
    }
    return u"master"_s;
}

std::optional<HueSaturation::Range> HueSaturation::rangeFromRaw(const QString &raw) {
    for (Range range : allRanges)
        if (raw == rawValue(range))
            return range;
    return std::nullopt;
}

// Capitalises the first letter of the stored name, so "reds" becomes "Reds".
QString HueSaturation::title(Range range) {
    const QString raw = rawValue(range);
    return raw.left(1).toUpper() + raw.mid(1);
}

// Hue centres in degrees, 60 apart starting from red at 0. The master range covers every hue and
// has no centre.
std::optional<double> HueSaturation::centerHue(Range range) {
    switch (range) {
    case Range::master:
        return std::nullopt;
    case Range::reds:
        return 0;
    case Range::yellows:
        return 60;
    case Range::greens:
        return 120;
    case Range::cyans:
        return 180;
    case Range::blues:
        return 240;
    case Range::magentas:
        return 300;
    }
    return std::nullopt;
}

// An empty map is neutral, as is one holding only zero shifts.
bool HueSaturation::isNeutral() const {
    return std::all_of(shifts.cbegin(), shifts.cend(), [](const Shift &s) { return s.isZero(); });
}

// Each key of the "shifts" object must name a range. An unknown key is reported through
// json::fail, and each value is read as a hue, saturation and lightness triple.
HueSaturation HueSaturation::fromJson(const json::Reader &in) {
    HueSaturation h;
    h.on = in.boolean("on"_L1);
    const json::Reader map = in.object("shifts"_L1);
    const QJsonObject &object = map.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const auto range = rangeFromRaw(key);
        if (!range)
            json::fail(QStringLiteral("“%1” is not a known value of “shifts”.").arg(key));
        const json::Reader s(it.value(), "shifts"_L1);
        h.shifts.insert(*range,
                        {s.number("hue"_L1), s.number("saturation"_L1), s.number("lightness"_L1)});
    }
    return h;
}

// Every stored shift is written, zero ones included, under its rawValue name, so rangeFromRaw
// reads it back.
QJsonObject HueSaturation::toJson() const {
    QJsonObject map;
    for (auto it = shifts.cbegin(); it != shifts.cend(); ++it) {
        json::Writer s;
        s.number("hue"_L1, it->hue);
        s.number("saturation"_L1, it->saturation);
        s.number("lightness"_L1, it->lightness);
        map.insert(rawValue(it.key()), s.result());
    }
    json::Writer out;
    out.boolean("on"_L1, on);
    out.value("shifts"_L1, map);
    return out.result();
}

// A missing `midtones` means gamma 1. Any stored value is held within 0.01 to 9.99.
double LevelsAdjust::gamma() const { return clamped(midtones.value_or(1.0), minGamma, maxGamma); }

// Gamma within 0.005 of 1 counts as neutral, along with black at or below 0 and white at or above
// 255.
bool LevelsAdjust::isNeutral() const {
    return black <= 0 && white >= 255 && std::abs(gamma() - 1) < 0.005;
}

// Maps gamma to a level between black and white. For example, with black 0 and white 255, gamma 1
// gives 127.5 and gamma 2 gives 63.75.
double LevelsAdjust::midtoneLevel() const { return black + (white - black) * std::exp2(-gamma()); }

// The handle keeps a margin of a quarter of the span, capped at 2, from each end. With 0 to 255
// the range is 2 to 253. With black equal to white the range collapses to that single level. The
// negated test also rejects NaN ends.
std::optional<std::pair<double, double>> LevelsAdjust::midtoneHandleRange() const {
    if (!(black <= white))
        return std::nullopt;
    const double m = std::min((white - black) * 0.25, 2.0);
    return std::pair{black + m, white - m};
}

// This is the inverse of midtoneLevel. For example, with black 0 and white 255, level 63.75 gives
// gamma 2. A level within half a code value of the midpoint snaps to none, meaning gamma 1, and so
// does any level when black equals white, because the range and the midpoint coincide.
std::optional<double> LevelsAdjust::gammaForMidtoneLevel(double level) const {
    const auto range = midtoneHandleRange();
    // Without a handle range (black above white) or a level there is nowhere to drag to.
    if (!range || std::isnan(level))
        return midtones;
    const double l = clamped(level, range->first, range->second);
    if (std::abs(l - (black + white) / 2) <= 0.5)
        return std::nullopt;
    const double g = -std::log2((l - black) / std::max(white - black, 0.000001));
    return clamped(g, minGamma, maxGamma);
}

LevelsAdjust LevelsAdjust::fromJson(const json::Reader &in) {
    return {in.boolean("on"_L1), in.number("black"_L1), in.number("white"_L1),
            in.optNumber("midtones"_L1)};
}

QJsonObject LevelsAdjust::toJson() const {
    json::Writer out;
    out.boolean("on"_L1, on);
    out.number("black"_L1, black);
    out.number("white"_L1, white);
    out.optNumber("midtones"_L1, midtones);
    return out.result();
}

// The voice stem always plays at full gain. For example, amount 30 leaves the rest at 0.7, and
// amount 100 or more removes it entirely.
std::pair<double, double> VoiceIsolation::stemGains() const {
    // Written as "not above 0" so an amount that is not a number leaves the rest whole.
    const double rest = !(amount > 0) ? 1 : 1 - std::min(amount, 100.0) / 100;
    return {1, rest};
}

VoiceIsolation VoiceIsolation::fromJson(const json::Reader &in) {
    return {in.boolean("on"_L1), in.number("amount"_L1)};
}

QJsonObject VoiceIsolation::toJson() const {
    json::Writer out;
    out.boolean("on"_L1, on);
    out.number("amount"_L1, amount);
    return out.result();
}

// The keys are read in the order the record's fields are declared, matching the brace initialiser.
ChromaKey ChromaKey::fromJson(const json::Reader &in) {
    return {in.boolean("on"_L1), in.boolean("blue"_L1), in.number("threshold"_L1),
            in.number("feather"_L1)};
}

QJsonObject ChromaKey::toJson() const {
    json::Writer out;
    out.boolean("on"_L1, on);
    out.boolean("blue"_L1, blue);
    out.number("threshold"_L1, threshold);
    out.number("feather"_L1, feather);
    return out.result();
}
