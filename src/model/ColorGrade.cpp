/*
 * Reads and writes a ColorGrade as a JSON record, and derives a display title for its look and a
 * hash that agrees with ==. Reading takes each missing or null key's value from a
 * default-constructed grade. Writing emits every field, with each wheel as an {x, y} object, and
 * leaves look out when there is none. isNeutral and the hashes both treat -0 as 0, matching the
 * defaulted ==.
 */
#include "ColorGrade.h"

#include "BuiltInLook.h"

using namespace Qt::Literals::StringLiterals;

// A wheel that is present needs both coordinates.
static WheelPoint wheelOr(const json::Reader &in, QLatin1StringView key) {
    // An absent or null key gives the centred wheel. A present wheel that is not an object fails,
    // and so does one missing either coordinate.
    const auto o = in.optObject(key);
    if (!o)
        return {};
    return {o->number("x"_L1), o->number("y"_L1)};
}

static QJsonObject wheelJson(const WheelPoint &p) {
    json::Writer out;
    out.number("x"_L1, p.x);
    out.number("y"_L1, p.y);
    return out.result();
}

// Fallbacks come from a default-constructed grade, not repeated literals, so changing a field's
// initialiser in the header also changes what a missing key reads as.
ColorGrade ColorGrade::fromJson(const json::Reader &in) {
    const ColorGrade neutral;
    ColorGrade g;
    g.look = in.optString("look"_L1);
    g.lookIntensity = in.numberOr("lookIntensity"_L1, neutral.lookIntensity);
    g.exposure = in.numberOr("exposure"_L1, neutral.exposure);
    g.contrast = in.numberOr("contrast"_L1, neutral.contrast);
    g.saturation = in.numberOr("saturation"_L1, neutral.saturation);
    g.temperature = in.numberOr("temperature"_L1, neutral.temperature);
    g.tint = in.numberOr("tint"_L1, neutral.tint);
    g.shadows = wheelOr(in, "shadows"_L1);
    g.midtones = wheelOr(in, "midtones"_L1);
    g.highlights = wheelOr(in, "highlights"_L1);
    g.shadowsLevel = in.numberOr("shadowsLevel"_L1, neutral.shadowsLevel);
    g.midtonesLevel = in.numberOr("midtonesLevel"_L1, neutral.midtonesLevel);
    g.highlightsLevel = in.numberOr("highlightsLevel"_L1, neutral.highlightsLevel);
    g.off = in.boolOr("off"_L1, neutral.off);
    return g;
}

// Numbers go through Writer::number, so a NaN or infinite field throws CodingError naming its key
// instead of being written.
QJsonObject ColorGrade::toJson() const {
    json::Writer out;
    out.optString("look"_L1, look);
    out.number("lookIntensity"_L1, lookIntensity);
    out.number("exposure"_L1, exposure);
    out.number("contrast"_L1, contrast);
    out.number("saturation"_L1, saturation);
    out.number("temperature"_L1, temperature);
    out.number("tint"_L1, tint);
    out.value("shadows"_L1, wheelJson(shadows));
    out.value("midtones"_L1, wheelJson(midtones));
    out.value("highlights"_L1, wheelJson(highlights));
    out.number("shadowsLevel"_L1, shadowsLevel);
    out.number("midtonesLevel"_L1, midtonesLevel);
    out.number("highlightsLevel"_L1, highlightsLevel);
    out.boolean("off"_L1, off);
    return out.result();
}

// == is used on every field, so -0 counts as zero and the default WheelPoint is the centre.
bool ColorGrade::isNeutral() const {
    const WheelPoint centre;
    return !look && exposure == 0 && contrast == 0 && saturation == 0 && temperature == 0 &&
           tint == 0 && shadows == centre && midtones == centre && highlights == centre &&
           shadowsLevel == 0 && midtonesLevel == 0 && highlightsLevel == 0;
}

QString ColorGrade::lookTitle() const {
    if (!look)
        return u"None"_s;
    // A name that a built-in recipe recognises is shown unchanged; anything else is taken as a
    // file path.
    if (GradeRecipe::fromLook(*look))
        return *look;
    // Example: "/looks/Warm.cube/" loses its trailing slash, keeps "Warm.cube" after the last
    // slash, then drops ".cube" to give "Warm".
    QStringView name = *look;
    // The size > 1 test keeps a lone "/" from being chopped to empty, so the root path comes back
    // as "/".
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    if (name != u"/")
        name = name.sliced(name.lastIndexOf(u'/') + 1);
    // A leading dot starts a hidden file's name, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    // Example: "a.b.cube" becomes "a.b", while ".hidden" has its dot at 0 and stays whole.
    if (dot > 0)
        name.truncate(dot);
    return name.toString();
}

// -0 hashes like 0, as it compares equal.
static size_t hashNumber(double v, size_t seed) { return qHash(v == 0 ? 0.0 : v, seed); }

// y is hashed with x's hash as its seed, so swapping the coordinates gives a different result.
size_t qHash(const WheelPoint &point, size_t seed) noexcept {
    return hashNumber(point.y, hashNumber(point.x, seed));
}

size_t qHash(const ColorGrade &g, size_t seed) noexcept {
    // Without a look, the chain starts from a fixed constant hashed with the seed rather than from
    // a string.
    size_t h = g.look ? qHash(*g.look, seed) : qHash(0x6c6f6f6bu, seed);
    h = hashNumber(g.lookIntensity, h);
    h = hashNumber(g.exposure, h);
    h = hashNumber(g.contrast, h);
    h = hashNumber(g.saturation, h);
    h = hashNumber(g.temperature, h);
    h = hashNumber(g.tint, h);
    h = qHash(g.shadows, h);
    h = qHash(g.midtones, h);
    h = qHash(g.highlights, h);
    h = hashNumber(g.shadowsLevel, h);
    h = hashNumber(g.midtonesLevel, h);
    h = hashNumber(g.highlightsLevel, h);
    // off is folded in even though isNeutral ignores it, because == compares it and equal grades
    // must hash alike.
    return qHash(g.off, h);
}
