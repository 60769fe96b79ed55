#include "model/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <utility>

JsonWriter::JsonWriter(JsonText::Layout layout) : m_layout(layout) { m_out.reserve(4096); }

void JsonWriter::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.isEmpty())
        return;
    Level &level = m_levels.last();
    if (!level.first)
        m_out.append(',');
    level.first = false;
    JsonText::appendBreak(m_out, m_layout, int(m_levels.size()));
}

void JsonWriter::open(char bracket, bool isObject) {
    beforeValue();
    m_out.append(bracket);
    m_levels.append(Level{isObject, true, {}, false});
}

void JsonWriter::close(char bracket) {
    if (m_levels.isEmpty())
        return;
    const bool empty = m_levels.last().first;
    m_levels.removeLast();
    if (!empty)
        JsonText::appendBreak(m_out, m_layout, int(m_levels.size()));
    m_out.append(bracket);
}

void JsonWriter::beginObject() { open('{', true); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('[', false); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::keyBytes(QByteArrayView utf8, bool plain) {
    if (m_levels.isEmpty())
        return;
    Level &level = m_levels.last();
    // UTF-8 byte order is code point order, which QJsonObject's UTF-16 order matches for
    // every name outside the surrogate range.
    if (level.hasKey && QByteArrayView(level.lastKey).compare(utf8) >= 0)
        m_inOrder = false;
    level.lastKey = utf8.toByteArray();
    level.hasKey = true;
    if (!level.first)
        m_out.append(',');
    level.first = false;
    JsonText::appendBreak(m_out, m_layout, int(m_levels.size()));
    if (plain) {
        m_out.append('"');
        m_out.append(utf8);
        m_out.append('"');
    } else {
        appendEscapedUtf8(utf8);
    }
    m_out.append(m_layout == JsonText::Layout::pretty ? ": " : ":");
    m_afterKey = true;
}

void JsonWriter::key(QStringView name) { keyBytes(name.toUtf8(), false); }

void JsonWriter::key(std::string_view ascii) {
    keyBytes(QByteArrayView(ascii.data(), qsizetype(ascii.size())), true);
}

void JsonWriter::string(QStringView text) {
    beforeValue();
    JsonText::appendString(m_out, text);
}

void JsonWriter::string(std::string_view latin1) {
    for (const char c : latin1)
        if (c < 0x20 || c == '"' || c == '\\' || (c & 0x80)) {
            string(QString::fromLatin1(latin1.data(), qsizetype(latin1.size())));
            return;
        }
    beforeValue();
    m_out.append('"');
    m_out.append(latin1.data(), qsizetype(latin1.size()));
    m_out.append('"');
}

void JsonWriter::stringUtf8(QByteArrayView utf8) {
    beforeValue();
    appendEscapedUtf8(utf8);
}

void JsonWriter::appendEscapedUtf8(QByteArrayView utf8) {
    m_out.reserve(m_out.size() + utf8.size() + utf8.size() / 8 + 2);
    m_out.append('"');
    const char *p = utf8.data();
    const char *end = p + utf8.size();
    const char *run = p;
    static const char hex[] = "0123456789abcdef";
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        m_out.append(run, p - run);
        run = p + 1;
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
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            m_out.append(escaped, 6);
        }
        }
    }
    m_out.append(run, end - run);
    m_out.append('"');
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    m_out.append(value ? "true" : "false");
}

void JsonWriter::null() {
    beforeValue();
    m_out.append("null");
}

void JsonWriter::integer(qint64 value) {
    beforeValue();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    m_out.append(buffer, end - buffer);
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value)) {
        m_sawNonFinite = true;
        null();
        return;
    }
    beforeValue();
    char buffer[32];
    // Whole values print without exponent or fraction, as QJsonDocument reads them back.
    std::to_chars_result result;
    if (std::fabs(value) < 9.0e15 && value == std::trunc(value))
        result = std::to_chars(buffer, buffer + sizeof buffer, qint64(value));
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr - buffer);
}

QByteArray JsonWriter::decimalText(double value) {
    if (!std::isfinite(value))
        return "null";
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc())
        return "null";
    char *end = result.ptr;
    while (end > buffer && end[-1] == '0')
        --end;
    if (end > buffer && end[-1] == '.')
        --end;
    QByteArray text(buffer, end - buffer);
    if (text == "-0")
        text = "0";
    return text;
}

void JsonWriter::decimal(double value) {
    if (!std::isfinite(value)) {
        m_sawNonFinite = true;
        null();
        return;
    }
    beforeValue();
    m_out.append(decimalText(value));
}

void JsonWriter::value(const QJsonValue &value) {
    beforeValue();
    JsonText::appendValue(m_out, value, m_layout, int(m_levels.size()), &m_sawNonFinite);
}

QByteArray JsonWriter::take() {
    m_levels.clear();
    m_afterKey = false;
    return std::exchange(m_out, {});
}
