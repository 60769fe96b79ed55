/*
 * Converts a colour to and from a JSON object with the numeric members r, g, b and a.
 */
#include "Rgba.h"

using namespace Qt::Literals::StringLiterals;

RGBA RGBA::fromJson(const json::Reader &in) {
    return {in.number("r"_L1), in.number("g"_L1), in.number("b"_L1), in.number("a"_L1)};
}

QJsonObject RGBA::toJson() const {
    json::Writer out;
    out.number("r"_L1, r);
    out.number("g"_L1, g);
    out.number("b"_L1, b);
    out.number("a"_L1, a);
    return out.result();
}
