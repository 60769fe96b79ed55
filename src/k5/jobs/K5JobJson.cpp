/*
 * Implements the strict reading and checked writing that ledger records go through. Every typed
 * `Reader` getter first takes its value from `required`, which throws a `Failure` naming the
 * record (`m_what`) and the key when the key is absent or null. It then throws through `fail` when
 * the value has another form. Each opt variant returns none only for an absent or null key and
 * otherwise calls the required getter, so a wrong-form value still fails. `Writer` collects values
 * and flags any non-finite double. Integer reads share one range check that runs before any cast.
 */
#include "k5/jobs/K5JobJson.h"

#include "model/JsonCoding.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace K5Json {

namespace {

// 2^63: the first double outside the signed 64-bit range (its negative is the last inside).
constexpr double twoTo63 = 9223372036854775808.0;

// The bounds come first because casting a NaN, an infinity or a double outside [-2^63, 2^63) to
// qint64 is undefined; 1e300 returns none here. `toInteger` is asked with min as a sentinel. When
// it yields an integer whose double equals trunc(number), that exact integer is returned instead
// of a value rebuilt from the rounded double.
std::optional<qint64> inRange(const QJsonValue &value, double number) {
    if (!std::isfinite(number) || number < -twoTo63 || number >= twoTo63)
        return std::nullopt;
    // An integer the parser kept whole stays exact; a double is converted once.
    const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
    // Min doubles as "no integer here". A genuine -2^63 therefore takes the fallback cast, which
    // yields the same value.
    if (whole != std::numeric_limits<qint64>::min() && double(whole) == std::trunc(number))
        return whole;
    // Truncation is toward zero: 2.7 gives 2 and -2.7 gives -2.
    return qint64(std::trunc(number));
}

} // namespace

// Only a JSON number counts, so the string "3" or true gives none. A fraction is refused before
// the range check: 3.0 gives 3 and 3.5 gives none.
std::optional<qint64> checkedInteger(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number))
        return std::nullopt;
    return inRange(value, number);
}

// The same range rule applies, but the fraction is dropped instead of refused: 3.9 gives 3.
// Non-finite input still fails inside `inRange`.
std::optional<qint64> truncatedInteger(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    return inRange(value, value.toDouble());
}

// The fully encoded text is what `Writer` stores for a URL, and `parseURL` compares against it.
QString urlText(const QUrl &url) { return QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded)); }

std::optional<QUrl> parseURL(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    // A scheme-less text such as "a/b" counts as relative and is refused.
    if (!url.isValid() || url.isRelative() || text.isEmpty())
        return std::nullopt;
    // Strict mode still takes a '#' inside the fragment, which the written form encodes: such a
    // record would read back as another address, so it is refused.
    if (QUrl(urlText(url), QUrl::StrictMode) != url)
        return std::nullopt;
    return url;
}

// Missing and null are treated alike. Optional getters therefore read null as absent, and required
// ones report it as missing.
bool Reader::has(QLatin1StringView key) const {
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

void Reader::fail(QLatin1StringView key, const char *expected) const {
    throw Failure{QStringLiteral("%1: “%2” must be %3.")
                      .arg(m_what, QString(key), QString::fromLatin1(expected))};
}

QJsonValue Reader::required(QLatin1StringView key) const {
    if (!has(key))
        throw Failure{QStringLiteral("%1: “%2” is missing.").arg(m_what, QString(key))};
    return m_object.value(key);
}

QString Reader::string(QLatin1StringView key) const {
    const QJsonValue value = required(key);
    if (!value.isString())
        fail(key, "a string");
    return value.toString();
}

std::optional<QString> Reader::optString(QLatin1StringView key) const {
    // A present value of another form is not read as absent: `string` throws for it.
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

QUuid Reader::uuid(QLatin1StringView key) const {
    // The string check runs first, so a number under the key reports "a string" rather than "a
    // UUID".
    const auto id = json::parseUuid(string(key));
    if (!id)
        fail(key, "a UUID");
    return *id;
}

std::optional<QUuid> Reader::optUuid(QLatin1StringView key) const {
    return has(key) ? std::optional(uuid(key)) : std::nullopt;
}

QUrl Reader::url(QLatin1StringView key) const {
    const auto url = parseURL(string(key));
    if (!url)
        fail(key, "an absolute URL");
    return *url;
}

std::optional<QUrl> Reader::optUrl(QLatin1StringView key) const {
    return has(key) ? std::optional(url(key)) : std::nullopt;
}

qint64 Reader::integer(QLatin1StringView key) const {
    const auto whole = checkedInteger(required(key));
    if (!whole)
        fail(key, "a whole number within 64 bits");
    return *whole;
}

std::optional<qint64> Reader::optInteger(QLatin1StringView key) const {
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

double Reader::number(QLatin1StringView key) const {
    const QJsonValue value = required(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        fail(key, "a number");
    return value.toDouble();
}

std::optional<double> Reader::optNumber(QLatin1StringView key) const {
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

bool Reader::boolean(QLatin1StringView key) const {
    const QJsonValue value = required(key);
    if (!value.isBool())
        fail(key, "true or false");
    return value.toBool();
}

std::optional<bool> Reader::optBool(QLatin1StringView key) const {
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

// An empty object gives an empty map, not none. A single non-string member fails the whole map.
std::optional<QMap<QString, QString>> Reader::optStringMap(QLatin1StringView key) const {
    if (!has(key))
        return std::nullopt;
    const QJsonObject map = object(key);
    QMap<QString, QString> result;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isString())
            fail(key, "an object of strings");
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

QJsonObject Reader::object(QLatin1StringView key) const {
    const QJsonValue value = required(key);
    if (!value.isObject())
        fail(key, "an object");
    return value.toObject();
}

std::optional<QJsonObject> Reader::optObject(QLatin1StringView key) const {
    return has(key) ? std::optional(object(key)) : std::nullopt;
}

QJsonArray Reader::array(QLatin1StringView key) const {
    const QJsonValue value = required(key);
    if (!value.isArray())
        fail(key, "an array");
    return value.toArray();
}

void Writer::put(QLatin1StringView key, const QUuid &value) {
    m_object.insert(key, json::uuidString(value));
}

// The value is still inserted. Only the flag records the problem, so the caller must check
// `finite()` before writing.
void Writer::put(QLatin1StringView key, double value) {
    if (!std::isfinite(value))
        m_finite = false;
    m_object.insert(key, value);
}

void Writer::put(QLatin1StringView key, const QMap<QString, QString> &value) {
    QJsonObject map;
    for (auto it = value.begin(); it != value.end(); ++it)
        map.insert(it.key(), it.value());
    m_object.insert(key, map);
}

// A missing or non-string member gives false instead of failing.
bool stringIs(const QJsonObject &object, QLatin1StringView key, const QString &expected) {
    const QJsonValue value = object.value(key);
    return value.isString() && value.toString() == expected;
}

QByteArray compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// `error` may be null. A well-formed document that is an array or a scalar is refused with its own
// message.
std::optional<QJsonObject> parseObject(const QByteArray &bytes, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

} // namespace K5Json
