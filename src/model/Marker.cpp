/*
 * Converts a marker's tint to and from the lowercase word stored in documents, and to a packed
 * colour. It also reads and writes a marker as a JSON object through json::Reader and
 * json::Writer, and hashes a marker so that equal markers get equal hashes. tintFromRaw inverts
 * rawValue by trying each tint in allTints, so the two must name the same words.
 */
#include "Marker.h"

#include <QHashFunctions>

using namespace Qt::Literals::StringLiterals;

QString Marker::rawValue(Tint tint) {
    switch (tint) {
    case Tint::white:
        return u"white"_s;
    case Tint::yellow:
        return u"yellow"_s;
    case Tint::green:
        return u"green"_s;
    case Tint::blue:
        return u"blue"_s;
    case Tint::purple:
        return u"purple"_s;
    case Tint::red:
        return u"red"_s;
    }
    // Reached only for a value outside the enum; the empty string it gives matches no tint in
    // tintFromRaw.
    return {};
}

std::optional<Marker::Tint> Marker::tintFromRaw(const QString &raw) {
    for (Tint t : allTints)
        if (raw == rawValue(t))
            return t;
    // An unknown word gives none; in.enumeration decides how reading treats that.
    return std::nullopt;
}

quint32 Marker::rgb(Tint tint) {
    switch (tint) {
    case Tint::white:
        return 0xEDEDEA;
    case Tint::yellow:
        return 0xF2B33D;
    case Tint::green:
        return 0x6CC08B;
    case Tint::blue:
        return 0x5B9BF0;
    case Tint::purple:
        return 0xB07CF0;
    case Tint::red:
        return 0xF0503C;
    }
    return 0;
}

Marker Marker::fromJson(const json::Reader &in) {
    Marker m;
    m.id = in.uuid("id"_L1);
    m.time = in.number("time"_L1);
    m.name = in.string("name"_L1);
    m.tint = in.enumeration("tint"_L1, tintFromRaw);
    return m;
}

QJsonObject Marker::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.number("time"_L1, time);
    out.string("name"_L1, name);
    out.string("tint"_L1, rawValue(tint));
    return out.result();
}

size_t qHash(const Marker &marker, size_t seed) {
    // +0.0 folds -0 into 0 so equal markers hash alike.
    return qHashMulti(seed, marker.id, marker.time + 0.0, marker.name,
                      Marker::rawValue(marker.tint));
}
