// Strict reading and checked writing of the job ledger's JSON records. Reading substitutes no
// defaults: a required key that is missing or null, or any present value of the wrong form,
// fails the whole record; a null optional reads as absent. A number becomes an integer only
// through `checkedInteger` (finite, whole, within ±2^63), so 1e300 never casts to a wrong
// value. Dates are seconds since 2001-01-01 UTC as numbers, UUIDs are written upper-case, URLs
// fully encoded. Writing refuses non-finite numbers. Any thread.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace K5Json {

// Thrown inside the decoders only; every public entry point catches it.
struct Failure {
    QString message;
};

// A whole number within the signed 64-bit range; none for anything else.
std::optional<qint64> checkedInteger(const QJsonValue &value);
// A finite number within the signed 64-bit range with any fraction dropped; none otherwise.
std::optional<qint64> truncatedInteger(const QJsonValue &value);

QString urlText(const QUrl &url);
// An absolute URL (with a scheme) that reads back equal from its written form; none otherwise.
std::optional<QUrl> parseURL(const QString &text);

class Reader {
  public:
    Reader(const QJsonObject &object, QString what) : m_object(object), m_what(std::move(what)) {}

    // Present and not null.
    bool has(QLatin1StringView key) const;
    QString string(QLatin1StringView key) const;
    std::optional<QString> optString(QLatin1StringView key) const;
    QUuid uuid(QLatin1StringView key) const;
    std::optional<QUuid> optUuid(QLatin1StringView key) const;
    QUrl url(QLatin1StringView key) const;
    std::optional<QUrl> optUrl(QLatin1StringView key) const;
    qint64 integer(QLatin1StringView key) const;
    std::optional<qint64> optInteger(QLatin1StringView key) const;
    double number(QLatin1StringView key) const;
    std::optional<double> optNumber(QLatin1StringView key) const;
    bool boolean(QLatin1StringView key) const;
    std::optional<bool> optBool(QLatin1StringView key) const;
    std::optional<QMap<QString, QString>> optStringMap(QLatin1StringView key) const;
    QJsonObject object(QLatin1StringView key) const;
    std::optional<QJsonObject> optObject(QLatin1StringView key) const;
    QJsonArray array(QLatin1StringView key) const;

    [[noreturn]] void fail(QLatin1StringView key, const char *expected) const;

  private:
    QJsonValue required(QLatin1StringView key) const;
    QJsonObject m_object;
    QString m_what;
};

// Leaves absent optionals out; remembers a non-finite number so the caller refuses to write.
class Writer {
  public:
    void put(QLatin1StringView key, const QString &value) { m_object.insert(key, value); }
    void put(QLatin1StringView key, const QUuid &value);
    void put(QLatin1StringView key, const QUrl &value) { m_object.insert(key, urlText(value)); }
    void put(QLatin1StringView key, qint64 value) { m_object.insert(key, value); }
    void put(QLatin1StringView key, double value);
    void put(QLatin1StringView key, bool value) { m_object.insert(key, value); }
    void put(QLatin1StringView key, const QMap<QString, QString> &value);
    void put(QLatin1StringView key, const QJsonValue &value) { m_object.insert(key, value); }
    template <class T> void put(QLatin1StringView key, const std::optional<T> &value) {
        if (value)
            put(key, *value);
    }
    bool finite() const { return m_finite; }
    const QJsonObject &object() const { return m_object; }

  private:
    QJsonObject m_object;
    bool m_finite = true;
};

// The member under `key` is a string equal to `expected`: how every reply is matched to a job.
bool stringIs(const QJsonObject &object, QLatin1StringView key, const QString &expected);

// Compact JSON, the form every ledger record is written in.
QByteArray compact(const QJsonObject &object);
// Parses one JSON object; none with the parser's words in `error`.
std::optional<QJsonObject> parseObject(const QByteArray &bytes, QString *error);

} // namespace K5Json
