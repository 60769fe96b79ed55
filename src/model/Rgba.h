// A colour as four components on a 0...1 scale; stored as given, never clamped.
#pragma once

#include "JsonCoding.h"

struct RGBA {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    static RGBA white() { return {1, 1, 1, 1}; }
    static RGBA black() { return {0, 0, 0, 1}; }

    static RGBA fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const RGBA &, const RGBA &) = default;
};
