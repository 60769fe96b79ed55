/*
 * Converts text outline, shadow and style values to and from JSON objects, one key per field, with
 * colours as nested objects handled by RGBA. TextStyle's outline and shadow are optional: each is
 * read only when its key holds an object and written only when present, so a style without them
 * reads back without them.
 */
#include "TextStyle.h"

using namespace Qt::Literals::StringLiterals;

// The braced list fills fields in declaration order (on, color, width), so reordering the struct's
// members would misassign these values.
TextOutline TextOutline::fromJson(const json::Reader &in) {
    return {in.boolean("on"_L1), RGBA::fromJson(in.object("color"_L1)), in.number("width"_L1)};
}

QJsonObject TextOutline::toJson() const {
    json::Writer out;
    out.boolean("on"_L1, on);
    out.value("color"_L1, color.toJson());
    out.number("width"_L1, width);
    return out.result();
}

// Same declaration-order rule: on, color, opacity, blur, distance.
TextShadow TextShadow::fromJson(const json::Reader &in) {
    return {in.boolean("on"_L1), RGBA::fromJson(in.object("color"_L1)), in.number("opacity"_L1),
            in.number("blur"_L1), in.number("distance"_L1)};
}

QJsonObject TextShadow::toJson() const {
    json::Writer out;
    out.boolean("on"_L1, on);
    out.value("color"_L1, color.toJson());
    out.number("opacity"_L1, opacity);
    out.number("blur"_L1, blur);
    out.number("distance"_L1, distance);
    return out.result();
}

TextStyle TextStyle::fromJson(const json::Reader &in) {
    TextStyle s;
    s.string = in.string("string"_L1);
    s.fontName = in.string("fontName"_L1);
    s.bold = in.boolean("bold"_L1);
    s.size = in.number("size"_L1);
    s.color = RGBA::fromJson(in.object("color"_L1));
    s.x = in.number("x"_L1);
    s.y = in.number("y"_L1);
    if (auto o = in.optObject("outline"_L1))
        s.outline = TextOutline::fromJson(*o);
    if (auto o = in.optObject("shadow"_L1))
        s.shadow = TextShadow::fromJson(*o);
    return s;
}

QJsonObject TextStyle::toJson() const {
    json::Writer out;
    out.string("string"_L1, string);
    out.string("fontName"_L1, fontName);
    out.boolean("bold"_L1, bold);
    out.number("size"_L1, size);
    out.value("color"_L1, color.toJson());
    out.number("x"_L1, x);
    out.number("y"_L1, y);
    if (outline)
        out.value("outline"_L1, outline->toJson());
    if (shadow)
        out.value("shadow"_L1, shadow->toJson());
    return out.result();
}
