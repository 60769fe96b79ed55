// A clip's colour grade: look, exposure and balance, wheels and wheel levels.
#pragma once

#include "JsonCoding.h"

#include <QHashFunctions>

#include <cstddef>
#include <functional>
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

    // Changes nothing when applied. Neither the look intensity (nothing to scale without a look)
    // nor the off switch (its users test that themselves) is consulted.
    bool isNeutral() const;
    // "None", a built-in look's name, or a .cube file's name without its last extension.
    QString lookTitle() const;

    // Every key may be missing or null and then takes the neutral grade's value.
    static ColorGrade fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    // Numbers compare by value, so -0 equals 0; the hashes below agree.
    friend bool operator==(const ColorGrade &, const ColorGrade &) = default;
};

size_t qHash(const WheelPoint &point, size_t seed = 0) noexcept;
size_t qHash(const ColorGrade &grade, size_t seed = 0) noexcept;

template <> struct std::hash<WheelPoint> {
    size_t operator()(const WheelPoint &point) const noexcept { return qHash(point); }
};
template <> struct std::hash<ColorGrade> {
    size_t operator()(const ColorGrade &grade) const noexcept { return qHash(grade); }
};
