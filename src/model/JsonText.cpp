#include "JsonText.h"

#include <QJsonArray>
#include <QJsonObject>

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

  private:
    void newline(int depth) {
        if (!m_pretty)
            return;
        m_out.append('\n');
        m_out.append(QByteArray(depth * 4, ' '));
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

    void string(const QString &s) {
        const QByteArray utf8 = s.toUtf8();
        m_out.append('"');
        for (char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                m_out.append("\\\"");
                break;
            case '\\':
                m_out.append("\\\\");
                break;
            case '\n':
                m_out.append("\\n");
                break;
            case '\r':
                m_out.append("\\r");
                break;
            case '\t':
                m_out.append("\\t");
                break;
            case '\b':
                m_out.append("\\b");
                break;
            case '\f':
                m_out.append("\\f");
                break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    m_out.append(escaped, 6);
                } else {
                    m_out.append(ch);
                }
            }
        }
        m_out.append('"');
    }

    bool m_pretty;
    QByteArray m_out;
};

} // namespace

QByteArray JsonText::write(const QJsonValue &value, Layout layout) {
    Writer writer(layout == Layout::pretty);
    writer.value(value, 0);
    if (layout == Layout::pretty)
        return writer.take() + '\n';
    return writer.take();
}
