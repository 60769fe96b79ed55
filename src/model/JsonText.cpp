#include "JsonText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

class Writer {
  public:
    explicit Writer(bool pretty) : m_pretty(pretty) { m_out.reserve(1 << 20); }

    void value(const QJsonValue &v, int depth) {
        switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            m_out.append("null");
            break;
        case QJsonValue::Bool:
            m_out.append(v.toBool() ? "true" : "false");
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

    QByteArray take() { return std::move(m_out); }
    bool sawNonFinite() const { return m_sawNonFinite; }

  private:
    void newline(int depth) {
        if (!m_pretty)
            return;
        static const char spaces[] =
            "                                                                ";
        m_out.append('\n');
        for (int n = depth * 4; n > 0; n -= 64)
            m_out.append(spaces, std::min(n, 64));
    }

    void object(const QJsonObject &o, int depth) {
        if (o.isEmpty()) {
            m_out.append("{}");
            return;
        }
        m_out.append('{');
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first)
                m_out.append(',');
            first = false;
            newline(depth + 1);
            string(it.key());
            m_out.append(m_pretty ? ": " : ":");
            value(it.value(), depth + 1);
        }
        newline(depth);
        m_out.append('}');
    }

    void array(const QJsonArray &a, int depth) {
        if (a.isEmpty()) {
            m_out.append("[]");
            return;
        }
        m_out.append('[');
        bool first = true;
        for (const QJsonValue &v : a) {
            if (!first)
                m_out.append(',');
            first = false;
            newline(depth + 1);
            value(v, depth + 1);
        }
        newline(depth);
        m_out.append(']');
    }

    void number(const QJsonValue &v) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) {
            m_sawNonFinite = true;
            m_out.append("null");
            return;
        }
        char buffer[32];
        // Whole numbers that a 64-bit integer holds exactly are written without exponent.
        const qint64 whole = v.toInteger(std::numeric_limits<qint64>::min());
        const auto result = (whole != std::numeric_limits<qint64>::min() && double(whole) == d)
                                ? std::to_chars(buffer, buffer + sizeof buffer, whole)
                                : std::to_chars(buffer, buffer + sizeof buffer, d);
        m_out.append(buffer, result.ptr - buffer);
    }

    void string(QStringView s) {
        m_out.append('"');
        const char16_t *p = s.utf16();
        const char16_t *end = p + s.size();
        // Runs of plain ASCII are copied byte by byte; anything else goes through UTF-8.
        while (p < end) {
            const char16_t c = *p;
            if (c >= 0x80) {
                const char16_t *runEnd = p;
                while (runEnd < end && *runEnd >= 0x80)
                    ++runEnd;
                m_out.append(QStringView(p, runEnd - p).toUtf8());
                p = runEnd;
                continue;
            }
            ++p;
            switch (c) {
            case u'"':
                m_out.append("\\\"", 2);
                break;
            case u'\\':
                m_out.append("\\\\", 2);
                break;
            case u'\n':
                m_out.append("\\n", 2);
                break;
            case u'\r':
                m_out.append("\\r", 2);
                break;
            case u'\t':
                m_out.append("\\t", 2);
                break;
            case u'\b':
                m_out.append("\\b", 2);
                break;
            case u'\f':
                m_out.append("\\f", 2);
                break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    m_out.append(escaped, 6);
                } else {
                    m_out.append(char(c));
                }
            }
        }
        m_out.append('"');
    }

    bool m_pretty;
    bool m_sawNonFinite = false;
    QByteArray m_out;
};

} // namespace

QByteArray JsonText::write(const QJsonValue &value, Layout layout, bool *sawNonFinite) {
    Writer writer(layout == Layout::pretty);
    writer.value(value, 0);
    if (sawNonFinite)
        *sawNonFinite = writer.sawNonFinite();
    if (layout == Layout::pretty)
        return writer.take() + '\n';
    return writer.take();
}
