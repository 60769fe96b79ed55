// Strict reading and checked writing of the document's JSON records.
//
// Reading fails the whole document on a missing required key, a value of the wrong type, a
// malformed UUID or an unknown enumeration string; unknown keys are ignored; nothing is
// clamped. Writing refuses non-finite numbers, which QJsonDocument would silently write as
// null and so produce a document that can't be opened again.
//
// These helpers throw json::CodingError; callers outside the model use the result-returning
// entry points (SavedDocument, decodeRecord / encodeRecord) instead.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <optional>

namespace json {

struct CodingError {
    QString message;
};

[[noreturn]] void fail(const QString &message);

// The 8-4-4-4-12 form in either case, no braces; none for anything else.
std::optional<QUuid> parseUuid(const QString &text);
// Upper-case 8-4-4-4-12.
QString uuidString(const QUuid &id);

// Seconds since 2001-01-01 00:00:00 UTC, the document's date form.
constexpr double referenceDateOffset = 978307200.0; // from the Unix epoch

class Reader {
  public:
    // Fails unless the value is an object.
    Reader(const QJsonValue &value, QLatin1StringView what);
    explicit Reader(const QJsonObject &object) : m_obj(object) {}

    const QJsonObject &object() const { return m_obj; }
    // Present and not null.
    bool has(QLatin1StringView key) const;
    QJsonValue value(QLatin1StringView key) const { return m_obj.value(key); }

    double number(QLatin1StringView key) const;
    std::optional<double> optNumber(QLatin1StringView key) const;
    double numberOr(QLatin1StringView key, double fallback) const;
    qint64 integer(QLatin1StringView key) const;
    bool boolean(QLatin1StringView key) const;
    std::optional<bool> optBool(QLatin1StringView key) const;
    bool boolOr(QLatin1StringView key, bool fallback) const;
    QString string(QLatin1StringView key) const;
    std::optional<QString> optString(QLatin1StringView key) const;
    QUuid uuid(QLatin1StringView key) const;
    std::optional<QUuid> optUuid(QLatin1StringView key) const;
    std::optional<QByteArray> optData(QLatin1StringView key) const;
    Reader object(QLatin1StringView key) const;
    std::optional<Reader> optObject(QLatin1StringView key) const;
    QJsonArray array(QLatin1StringView key) const;
    std::optional<QJsonArray> optArray(QLatin1StringView key) const;

    // An enumeration read through `parse(QString) -> std::optional<E>`.
    template <class Parse> auto enumeration(QLatin1StringView key, Parse parse) const {
        const QString raw = string(key);
        auto v = parse(raw);
        if (!v)
            fail(QStringLiteral("“%1” is not a known value of “%2”.").arg(raw, key));
        return *v;
    }
    template <class Parse> auto optEnumeration(QLatin1StringView key, Parse parse) const {
        const auto raw = optString(key);
        decltype(parse(QString())) result;
        if (raw) {
            result = parse(*raw);
            if (!result)
                fail(QStringLiteral("“%1” is not a known value of “%2”.").arg(*raw, key));
        }
        return result;
    }

  private:
    QJsonValue required(QLatin1StringView key) const;
    QJsonObject m_obj;
};

// Helpers for values that are not members of an object (array elements, map values).
double toNumber(const QJsonValue &v, QLatin1StringView what);
QUuid toUuid(const QJsonValue &v, QLatin1StringView what);
QString toString(const QJsonValue &v, QLatin1StringView what);
QJsonArray toArray(const QJsonValue &v, QLatin1StringView what);

// True when a number anywhere in the value is NaN or infinite (QJsonDocument would write null).
bool hasNonFinite(const QJsonValue &v);

class Writer {
  public:
    void number(QLatin1StringView key, double v);
    void optNumber(QLatin1StringView key, const std::optional<double> &v) {
        if (v)
            number(key, *v);
    }
    void integer(QLatin1StringView key, qint64 v) { m_obj.insert(key, v); }
    void boolean(QLatin1StringView key, bool v) { m_obj.insert(key, v); }
    void optBool(QLatin1StringView key, const std::optional<bool> &v) {
        if (v)
            m_obj.insert(key, *v);
    }
    void string(QLatin1StringView key, const QString &v) { m_obj.insert(key, v); }
    void optString(QLatin1StringView key, const std::optional<QString> &v) {
        if (v)
            m_obj.insert(key, *v);
    }
    void uuid(QLatin1StringView key, const QUuid &v) { m_obj.insert(key, uuidString(v)); }
    void optUuid(QLatin1StringView key, const std::optional<QUuid> &v) {
        if (v)
            uuid(key, *v);
    }
    void optData(QLatin1StringView key, const std::optional<QByteArray> &v) {
        if (v)
            m_obj.insert(key, QString::fromLatin1(v->toBase64()));
    }
    void value(QLatin1StringView key, const QJsonValue &v) { m_obj.insert(key, v); }

    QJsonObject result() const { return m_obj; }

  private:
    QJsonObject m_obj;
};

// Fails on NaN or infinity.
double checkedNumber(double v, QLatin1StringView what);

} // namespace json

// Decodes one record of the document from its JSON object; none with a message on failure.
template <class T>
std::optional<T> decodeRecord(const QJsonObject &object, QString *error = nullptr) {
    try {
        return T::fromJson(json::Reader(object));
    } catch (const json::CodingError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}

// Encodes one record; none with a message when it holds a non-finite number.
template <class T>
std::optional<QJsonObject> encodeRecord(const T &record, QString *error = nullptr) {
    try {
        return record.toJson();
    } catch (const json::CodingError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}
