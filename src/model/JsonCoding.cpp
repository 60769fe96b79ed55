/*
 * Implements the strict reader and checked writer declared in the header. Each required accessor
 * goes through required(), which fails on a missing or null key, and then a to* converter that
 * checks the type. Each opt accessor first returns none when has() is false, then runs the same
 * checks. Every failure ends in fail(), which throws CodingError with a message naming the key.
 * UUIDs are accepted only in the dashed 36-character form and written in upper case straight from
 * their bytes.
 */
#include "JsonCoding.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace json {

// The throw is caught by decodeRecord and encodeRecord, which turn it into none and a message.
void fail(const QString &message) { throw CodingError{message}; }

static QString typeError(QLatin1StringView key, const char *expected) {
    return QStringLiteral("“%1” must be %2.").arg(key, QLatin1StringView(expected));
}

// The layout is checked here before QUuid::fromString runs, so braced, short or otherwise shaped
// text is refused.
std::optional<QUuid> parseUuid(const QString &text) {
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        // Dashes sit at 8, 13, 18 and 23, after groups of 8, 4, 4 and 4 hex digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-'
                 : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                     (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

QString uuidString(const QUuid &id) {
    // Straight from the bytes: toString().toUpper() costs two strings for every id written.
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    // data1, data2 and data3 are split with the most significant byte first, followed by the eight
    // data4 bytes, giving the 16 bytes in written order.
    const uchar bytes[16] = {
        uchar(id.data1 >> 24), uchar(id.data1 >> 16), uchar(id.data1 >> 8), uchar(id.data1),
        uchar(id.data2 >> 8),  uchar(id.data2),       uchar(id.data3 >> 8), uchar(id.data3),
        id.data4[0],           id.data4[1],           id.data4[2],          id.data4[3],
        id.data4[4],           id.data4[5],           id.data4[6],          id.data4[7]};
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (int i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 lands, at two hex digits per byte, at characters 8,
        // 13, 18 and 23: the places parseUuid checks.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        // Example: byte 0x3C writes '3' then 'C'.
        const uchar byte = bytes[i];
        *out++ = hex[byte >> 4];
        *out++ = hex[byte & 15];
    }
    return text;
}

Reader::Reader(const QJsonValue &value, QLatin1StringView what) {
    if (!value.isObject())
        fail(QStringLiteral("“%1” must be an object.").arg(what));
    m_obj = value.toObject();
}

// Missing and null are treated alike. This lets every opt accessor return none for an explicit
// null.
bool Reader::has(QLatin1StringView key) const {
    const auto it = m_obj.constFind(key);
    return it != m_obj.constEnd() && !it->isNull();
}

// value() yields undefined for an absent key, so absent and null both report as missing.
QJsonValue Reader::required(QLatin1StringView key) const {
    const QJsonValue v = m_obj.value(key);
    if (v.isUndefined() || v.isNull())
        fail(QStringLiteral("The key “%1” is missing.").arg(key));
    return v;
}

double toNumber(const QJsonValue &v, QLatin1StringView what) {
    // A QJsonValue built in memory can hold NaN or infinity, so being a number is not enough.
    if (!v.isDouble())
        fail(typeError(what, "a number"));
    const double d = v.toDouble();
    if (!std::isfinite(d))
        fail(typeError(what, "a finite number"));
    return d;
}

QUuid toUuid(const QJsonValue &v, QLatin1StringView what) {
    if (!v.isString())
        fail(typeError(what, "a UUID string"));
    const auto id = parseUuid(v.toString());
    if (!id)
        fail(QStringLiteral("“%1” is not a well-formed UUID.").arg(what));
    return *id;
}

QString toString(const QJsonValue &v, QLatin1StringView what) {
    if (!v.isString())
        fail(typeError(what, "a string"));
    return v.toString();
}

QJsonArray toArray(const QJsonValue &v, QLatin1StringView what) {
    if (!v.isArray())
        fail(typeError(what, "an array"));
    return v.toArray();
}

bool hasNonFinite(const QJsonValue &v) {
    if (v.isDouble())
        return !std::isfinite(v.toDouble());
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        return std::any_of(a.begin(), a.end(), [](const QJsonValue &e) { return hasNonFinite(e); });
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        return std::any_of(o.begin(), o.end(), [](const QJsonValue &e) { return hasNonFinite(e); });
    }
    return false;
}

double Reader::number(QLatin1StringView key) const { return toNumber(required(key), key); }

// has() comes first, so a null key gives none rather than failing in toNumber.
std::optional<double> Reader::optNumber(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    return toNumber(m_obj.value(key), key);
}

double Reader::numberOr(QLatin1StringView key, double fallback) const {
    return optNumber(key).value_or(fallback);
}

// Example: 4.0 returns 4, while 4.5 fails as not whole.
qint64 Reader::integer(QLatin1StringView key) const {
    const double d = number(key);
    // Whole numbers within the signed 64-bit range only.
    if (d != std::floor(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        fail(typeError(key, "a whole number"));
    // The value is read again and converted by toInteger, which falls back to qint64(d) when it
    // cannot convert.
    const QJsonValue v = m_obj.value(key);
    return v.toInteger(qint64(d));
}

bool Reader::boolean(QLatin1StringView key) const {
    const QJsonValue v = required(key);
    if (!v.isBool())
        fail(typeError(key, "true or false"));
    return v.toBool();
}

// After has(), boolean() reapplies required() and the type check, so a present non-bool fails with
// the same message.
std::optional<bool> Reader::optBool(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    return boolean(key);
}

bool Reader::boolOr(QLatin1StringView key, bool fallback) const {
    return optBool(key).value_or(fallback);
}

QString Reader::string(QLatin1StringView key) const { return toString(required(key), key); }

std::optional<QString> Reader::optString(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    return string(key);
}

QUuid Reader::uuid(QLatin1StringView key) const { return toUuid(required(key), key); }

std::optional<QUuid> Reader::optUuid(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    return uuid(key);
}

// Decoding aborts on bad Base64, so a malformed string fails rather than yielding partial bytes.
std::optional<QByteArray> Reader::optData(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(string(key).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        fail(typeError(key, "Base64 data"));
    return *decoded;
}

Reader Reader::object(QLatin1StringView key) const { return Reader(required(key), key); }

// Unlike object(), a missing or null key gives none, but a present non-object still fails in the
// Reader constructor.
std::optional<Reader> Reader::optObject(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    return Reader(m_obj.value(key), key);
}

QJsonArray Reader::array(QLatin1StringView key) const { return toArray(required(key), key); }

std::optional<QJsonArray> Reader::optArray(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    return array(key);
}

// Shared by Writer::number and any other writing code that must refuse NaN or infinity before
// QJsonDocument turns it into null.
double checkedNumber(double v, QLatin1StringView what) {
    if (!std::isfinite(v))
        fail(QStringLiteral("“%1” is not a finite number.").arg(what));
    return v;
}

// Each number written passes checkedNumber first, so encoding stops with the key's name instead of
// writing null.
void Writer::number(QLatin1StringView key, double v) { m_obj.insert(key, checkedNumber(v, key)); }

} // namespace json
