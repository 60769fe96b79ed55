// A timeline marker.
#pragma once

#include "JsonCoding.h"

#include <QUuid>

#include <array>
#include <optional>

struct Marker {
    enum class Tint { white, yellow, green, blue, purple, red };
    // Must list every tint, because tintFromRaw searches only this array; a tint left out could be
    // written but never read back.
    static constexpr std::array<Tint, 6> allTints{Tint::white, Tint::yellow, Tint::green,
                                                  Tint::blue,  Tint::purple, Tint::red};
    static QString rawValue(Tint tint);
    static std::optional<Tint> tintFromRaw(const QString &raw);
    static quint32 rgb(Tint tint); // 0xRRGGBB

    // Each new marker gets a fresh random id; fromJson replaces it with the stored one.
    QUuid id = QUuid::createUuid();
    double time = 0;
    QString name;
    Tint tint = Tint::white;

    static Marker fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    // Compares all four fields, and qHash hashes the same four, so a new field belongs in both.
    friend bool operator==(const Marker &, const Marker &) = default;
};

size_t qHash(const Marker &marker, size_t seed = 0);
