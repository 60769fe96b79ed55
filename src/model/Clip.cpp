/*
 * Converts clip kinds and fade curves to and from their stored strings, computes a clip's fade
 * gain at a timeline time, trims a clip from either end, and reads and writes a clip as a JSON
 * object. Both trims finish with clampFades, so the fades fit inside the new duration, and they
 * move or clamp the transform's zoom and pan points to match. trimStart also depends on
 * sourceTime, so it must map the new start before it changes `start`. toJson writes each optional
 * record only when it is set, under the same key fromJson looks for.
 */
#include "Clip.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

// An out-of-range enum value falls through the switch and gives an empty string.
QString rawValue(ClipKind kind) {
    switch (kind) {
    case ClipKind::video:
        return u"video"_s;
    case ClipKind::audio:
        return u"audio"_s;
    case ClipKind::image:
        return u"image"_s;
    case ClipKind::solid:
        return u"solid"_s;
    case ClipKind::text:
        return u"text"_s;
    }
    return {};
}

// Matches by round trip through rawValue, so a kind missing from this list can never be read back.
std::optional<ClipKind> clipKindFromRaw(const QString &raw) {
    for (ClipKind k :
         {ClipKind::video, ClipKind::audio, ClipKind::image, ClipKind::solid, ClipKind::text})
        if (raw == rawValue(k))
            return k;
    return std::nullopt;
}

// Only audio clips go on audio tracks; image, solid and text clips go on video tracks along with
// video.
TrackKind trackKind(ClipKind kind) {
    return kind == ClipKind::audio ? TrackKind::audio : TrackKind::video;
}

bool isAudioVisual(ClipKind kind) { return kind == ClipKind::video || kind == ClipKind::audio; }

QString rawValue(FadeCurve curve) {
    switch (curve) {
    case FadeCurve::linear:
        return u"linear"_s;
    case FadeCurve::easeIn:
        return u"easeIn"_s;
    case FadeCurve::easeOut:
        return u"easeOut"_s;
    case FadeCurve::smooth:
        return u"smooth"_s;
    }
    return {};
}

std::optional<FadeCurve> fadeCurveFromRaw(const QString &raw) {
    for (FadeCurve c : allFadeCurves)
        if (raw == rawValue(c))
            return c;
    return std::nullopt;
}

QString title(FadeCurve curve) {
    switch (curve) {
    case FadeCurve::linear:
        return u"Linear"_s;
    case FadeCurve::easeIn:
        return u"Exponential"_s;
    case FadeCurve::easeOut:
        return u"Logarithmic"_s;
    case FadeCurve::smooth:
        return u"S-Curve"_s;
    }
    return {};
}

// Worked values at x = 0.5: linear 0.5, easeIn 0.125, easeOut 0.875, smooth 0.5. Every curve maps
// 0 to 0 and 1 to 1.
double apply(FadeCurve curve, double x) {
    x = x >= 0 ? std::min(x, 1.0) : 0.0; // NaN fails the test and counts as 0
    switch (curve) {
    case FadeCurve::linear:
        return x;
    case FadeCurve::easeIn:
        return x * x * x;
    case FadeCurve::easeOut: {
        const double u = 1 - x;
        return 1 - u * u * u;
    }
    case FadeCurve::smooth:
        return x * x * (3 - 2 * x);
    }
    return x;
}

// The gain is the smaller of the fade-in and fade-out shapes. For example, take start 10, duration
// 4, fadeIn 1, fadeOut 2, both linear. At t = 10.5, p = 0.5 and q = 1.75, which is capped at 1,
// giving gain 0.5. At t = 13, p is capped at 1 and q = 0.5, giving gain 0.5.
double Clip::fadeGain(double t) const {
    double g = 1;
    if (fadeIn > 0) {
        double p = (t - start) / fadeIn;
        // Written as a negated test so that times before the clip start and NaN both count as 0.
        if (!(p >= 0))
            p = 0;
        g = std::min(apply(fadeInShape(), std::min(p, 1.0)), 1.0);
    }
    if (fadeOut > 0) {
        double q = (start + duration - t) / fadeOut;
        if (!(q >= 0))
            q = 0;
        q = apply(fadeOutShape(), std::min(q, 1.0));
        if (q < g)
            g = q;
    }
    return std::clamp(g, 0.0, 1.0);
}

// The fade-in is clamped first and keeps priority; the fade-out gets only what remains. With
// duration 3, fadeIn 2 and fadeOut 2, the fade-out becomes 1.
void Clip::clampFades() {
    fadeIn = std::min(std::max(fadeIn, 0.0), duration);
    fadeOut = std::min(std::max(fadeOut, 0.0), duration - fadeIn);
}

// Here `t` is the new start. `d` is positive when trimming inward. For example, take start 10,
// sourceStart 5 and speed 2, trimmed to t = 12: s = 9, duration shrinks by 2, and move points
// shift 2 seconds earlier.
void Clip::trimStart(double t) {
    const double d = t - start;
    // Must be read before `start` changes, because sourceTime maps from the current start.
    const double s = sourceTime(t);
    start = t;
    duration -= d;
    // Frozen clips and clips that are not video or audio keep their sourceStart. A start extended
    // before source time 0 is held at 0.
    if (isTimedMedia())
        sourceStart = s >= 0 ? s : 0;
    clampFades();
    // Move points are in seconds from the clip start, so an earlier start pushes them later by the
    // same `d`, then clamps them to the new duration.
    if (transform) {
        if (transform->zoom)
            transform->zoom->shift(d, duration);
        if (transform->xMove)
            transform->xMove->shift(d, duration);
        if (transform->yMove)
            transform->yMove->shift(d, duration);
    }
}

// The start and source mapping stay put. Only the duration changes, and move points past the new
// end are pulled back onto it.
void Clip::trimEnd(double t) {
    duration = t - start;
    clampFades();
    if (transform) {
        if (transform->zoom)
            transform->zoom->clamp(duration);
        if (transform->xMove)
            transform->xMove->clamp(duration);
        if (transform->yMove)
            transform->yMove->clamp(duration);
    }
}

// Absent optional objects leave their fields empty, so the getters fall back, for example to
// linear fade shapes and to not frozen.
Clip Clip::fromJson(const json::Reader &in) {
    Clip c;
    c.id = in.uuid("id"_L1);
    c.trackID = in.uuid("trackID"_L1);
    c.kind = in.enumeration("kind"_L1, clipKindFromRaw);
    c.assetID = in.optUuid("assetID"_L1);
    c.start = in.number("start"_L1);
    c.duration = in.number("duration"_L1);
    c.sourceStart = in.number("sourceStart"_L1);
    c.speed = in.number("speed"_L1);
    c.fadeIn = in.number("fadeIn"_L1);
    c.fadeOut = in.number("fadeOut"_L1);
    c.fadeInCurve = in.optEnumeration("fadeInCurve"_L1, fadeCurveFromRaw);
    c.fadeOutCurve = in.optEnumeration("fadeOutCurve"_L1, fadeCurveFromRaw);
    c.gainDB = in.number("gainDB"_L1);
    c.linkID = in.optUuid("linkID"_L1);
    c.color = RGBA::fromJson(in.object("color"_L1));
    c.text = TextStyle::fromJson(in.object("text"_L1));
    if (auto o = in.optObject("grade"_L1))
        c.grade = ColorGrade::fromJson(*o);
    if (auto o = in.optObject("transform"_L1))
        c.transform = ClipTransform::fromJson(*o);
    if (auto o = in.optObject("transitionIn"_L1))
        c.transitionIn = Transition::fromJson(*o);
    c.freeze = in.optBool("freeze"_L1);
    if (auto o = in.optObject("reversedFrom"_L1))
        c.reversedFrom = ReverseSource::fromJson(*o);
    c.reversed = in.optBool("reversed"_L1);
    if (auto o = in.optObject("ramp"_L1))
        c.ramp = SpeedRamp::fromJson(*o);
    c.captioned = in.optBool("captioned"_L1);
    if (auto o = in.optObject("mask"_L1))
        c.mask = ClipMask::fromJson(*o);
    if (auto o = in.optObject("greenScreen"_L1))
        c.greenScreen = ChromaKey::fromJson(*o);
    if (auto o = in.optObject("dropShadow"_L1))
        c.dropShadow = TextShadow::fromJson(*o);
    if (auto o = in.optObject("hueSaturation"_L1))
        c.hueSaturation = HueSaturation::fromJson(*o);
    if (auto o = in.optObject("levels"_L1))
        c.levels = LevelsAdjust::fromJson(*o);
    if (auto o = in.optObject("voiceIsolation"_L1))
        c.voiceIsolation = VoiceIsolation::fromJson(*o);
    return c;
}

// Omits the key entirely when the record is empty, which is what the optObject reads in fromJson
// expect.
template <class T>
static void putRecord(json::Writer &out, QLatin1StringView key, const std::optional<T> &v) {
    if (v)
        out.value(key, v->toJson());
}

QJsonObject Clip::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.uuid("trackID"_L1, trackID);
    out.string("kind"_L1, rawValue(kind));
    out.optUuid("assetID"_L1, assetID);
    out.number("start"_L1, start);
    out.number("duration"_L1, duration);
    out.number("sourceStart"_L1, sourceStart);
    out.number("speed"_L1, speed);
    out.number("fadeIn"_L1, fadeIn);
    out.number("fadeOut"_L1, fadeOut);
    // The curves are written only when set, so an unset curve stays unset after a reload instead
    // of becoming an explicit linear.
    if (fadeInCurve)
        out.string("fadeInCurve"_L1, rawValue(*fadeInCurve));
    if (fadeOutCurve)
        out.string("fadeOutCurve"_L1, rawValue(*fadeOutCurve));
    out.number("gainDB"_L1, gainDB);
    out.optUuid("linkID"_L1, linkID);
    out.value("color"_L1, color.toJson());
    out.value("text"_L1, text.toJson());
    putRecord(out, "grade"_L1, grade);
    putRecord(out, "transform"_L1, transform);
    putRecord(out, "transitionIn"_L1, transitionIn);
    out.optBool("freeze"_L1, freeze);
    putRecord(out, "reversedFrom"_L1, reversedFrom);
    out.optBool("reversed"_L1, reversed);
    putRecord(out, "ramp"_L1, ramp);
    out.optBool("captioned"_L1, captioned);
    putRecord(out, "mask"_L1, mask);
    putRecord(out, "greenScreen"_L1, greenScreen);
    putRecord(out, "dropShadow"_L1, dropShadow);
    putRecord(out, "hueSaturation"_L1, hueSaturation);
    putRecord(out, "levels"_L1, levels);
    putRecord(out, "voiceIsolation"_L1, voiceIsolation);
    return out.result();
}
