// A clip's colour grade: look, exposure and balance, wheels and wheel levels.
#pragma once

#include "JsonCoding.h"

#include <optional>

struct WheelPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const WheelPoint &, const WheelPoint &) = default;
};

struct ColorGrade {
    std::optional<QString> look; // a built-in look's name or a path to a .cube file
    double lookIntensity = 1;
    double exposure = 0;
    double contrast = 0;
    double saturation = 0;
    double temperature = 0;
    double tint = 0;
    WheelPoint shadows;
    WheelPoint midtones;
    WheelPoint highlights;
    double shadowsLevel = 0;
    double midtonesLevel = 0;
    double highlightsLevel = 0;
    bool off = false;

    // Equal to the neutral grade; without a look the look intensity does nothing and counts
    // as 1.
    bool isNeutral() const {
        ColorGrade g = *this;
        if (!g.look)
            g.lookIntensity = 1;
        return g == ColorGrade();
    }

    // Every key may be missing or null and then takes the neutral grade's value.
    static ColorGrade fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const ColorGrade &, const ColorGrade &) = default;
};
