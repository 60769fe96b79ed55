#include "JsonText.h"

#include "model/JsonEscape.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Writes into the byte array through a pointer: QByteArray::append(pointer, length) costs a
// call into Qt and a capacity check per piece, which was a third of a save's time. The array
// is sized ahead by doubling and cut to what was written when the writer goes.
class Writer {
  public:
    Writer(QByteArray &out, bool pretty)
        : m_pretty(pretty), m_out(out), m_used(out.size()), m_data(out.data()) {}
    ~Writer() { m_out.truncate(m_used); }

    void value(const QJsonValue &v, int depth) {
        switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            put("null", 4);
            break;
        case QJsonValue::Bool:
            if (v.toBool())
                put("true", 4);
            else
                put("false", 5);
            break;
        case QJsonValue::Double:
            number(v);
            break;
        case QJsonValue::String:
            string(v.toString());
            break;
        case QJsonValue::Array:
            array(v.toArray(), depth);
            break;
        case QJsonValue::Object:
            object(v.toObject(), depth);
            break;
        }
    }

    bool sawNonFinite() const { return m_sawNonFinite; }

    void newline(int depth) {
        if (!m_pretty)
            return;
        const qsizetype n = 1 + qsizetype(depth) * 4;
        char *at = room(n);
        at[0] = '\n';
        std::memset(at + 1, ' ', size_t(n - 1));
        m_used += n;
    }

    void string(QStringView s) { JsonEscape::appendString(*this, s); }

    // Space for n more bytes at the end of what was written.
    char *room(qsizetype n) {
        if (m_used + n > m_out.size()) {
            // Sized by the capacity, not the length: a writer starts where the last one cut
            // the array back, and must not reallocate for every value it is given.
            if (m_used + n > m_out.capacity())
                m_out.reserve(std::max(m_out.capacity() * 2, m_used + n + 4096));
            m_out.resize(m_out.capacity());
            m_data = m_out.data();
        }
        return m_data + m_used;
    }
    void advance(qsizetype n) { m_used += n; }

  private:
    void put(const char *text, qsizetype n) {
        std::memcpy(room(n), text, size_t(n));
        m_used += n;
    }

    void object(const QJsonObject &o, int depth) {
        if (o.isEmpty()) {
            put("{}", 2);
            return;
        }
        put("{", 1);
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first)
                put(",", 1);
            first = false;
            newline(depth + 1);
            string(it.key());
            if (m_pretty)
                put(": ", 2);
            else
                put(":", 1);
            value(it.value(), depth + 1);
        }
        newline(depth);
        put("}", 1);
    }

    void array(const QJsonArray &a, int depth) {
        if (a.isEmpty()) {
            put("[]", 2);
            return;
        }
        put("[", 1);
        bool first = true;
        for (const QJsonValue &v : a) {
            if (!first)
                put(",", 1);
            first = false;
            newline(depth + 1);
            value(v, depth + 1);
        }
        newline(depth);
        put("]", 1);
    }

    void number(const QJsonValue &v) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) {
            m_sawNonFinite = true;
            put("null", 4);
            return;
        }
        char *at = room(32);
        // Whole numbers that a 64-bit integer holds exactly are written without exponent.
        const qint64 whole = v.toInteger(std::numeric_limits<qint64>::min());
        const auto result = (whole != std::numeric_limits<qint64>::min() && double(whole) == d)
                                ? std::to_chars(at, at + 32, whole)
                                : std::to_chars(at, at + 32, d);
        m_used += result.ptr - at;
    }

    bool m_pretty;
    bool m_sawNonFinite = false;
    QByteArray &m_out;
    qsizetype m_used;
    char *m_data;
};

} // namespace

QByteArray JsonText::write(const QJsonValue &value, Layout layout, bool *sawNonFinite) {
    QByteArray out;
    out.reserve(1 << 20);
    if (sawNonFinite)
        *sawNonFinite = false;
    appendValue(out, value, layout, 0, sawNonFinite);
    if (layout == Layout::pretty)
        out.append('\n');
    return out;
}

void JsonText::appendValue(QByteArray &out, const QJsonValue &value, Layout layout, int depth,
                           bool *sawNonFinite) {
    Writer writer(out, layout == Layout::pretty);
    writer.value(value, depth);
    if (sawNonFinite && writer.sawNonFinite())
        *sawNonFinite = true;
}

void JsonText::appendString(QByteArray &out, QStringView text) { Writer(out, false).string(text); }

void JsonText::appendBreak(QByteArray &out, Layout layout, int depth) {
    Writer(out, layout == Layout::pretty).newline(depth);
}
