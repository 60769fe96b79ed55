#include "ColorGrade.h"

using namespace Qt::Literals::StringLiterals;

static WheelPoint wheelOr(const json::Reader &in, QLatin1StringView key) {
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
