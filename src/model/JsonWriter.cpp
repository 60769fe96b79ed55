/*
 * Writes JSON text straight into one byte array through a raw pointer and a used-bytes count,
 * growing the array by doubling when `room` finds it short. A stack of per-depth levels records
 * whether a container has had a member yet and its last key, so commas, pretty-layout indents and
 * the key-order check come out right. Each value method first calls `beforeValue` for the
 * separator, then writes its own bytes. `value` hands the array to JsonText and takes it back, and
 * `take` ends the text and returns it.
 */
#include "model/JsonWriter.h"

#include "model/JsonEscape.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

// The text of `decimal` into `buffer` (400 bytes hold any double at three places); its length.
qsizetype decimalChars(double value, char *buffer, qsizetype size) {
    // Rounds to three places as "%.3f" would. The fixed form is then trimmed: "12.500" becomes
    // "12.5", "3.000" becomes "3", and "-0.0004" becomes "-0.000", then "-0", then "0".
    const auto result = std::to_chars(buffer, buffer + size, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc()) {
        std::memcpy(buffer, "null", 4);
        return 4;
    }
    char *end = result.ptr;
    while (end > buffer && end[-1] == '0')
        --end;
    if (end > buffer && end[-1] == '.')
        --end;
    // Only a negative value that rounds to zero leaves exactly "-0" here, and it is written as
    // "0".
    if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        buffer[0] = '0';
        return 1;
    }
    return end - buffer;
}

} // namespace

JsonWriter::JsonWriter(JsonText::Layout layout, qsizetype expectedBytes) : m_layout(layout) {
    // At least 64 bytes, so the small fixed reservations below rarely force a grow on a fresh
    // writer.
    m_out.resize(std::max<qsizetype>(expectedBytes, 64));
    m_data = m_out.data();
    m_levels.reserve(8);
}

void JsonWriter::grow(qsizetype n) {
    // Only the written part is kept: a large array is moved by realloc, not copied byte by byte.
    m_out.truncate(m_used);
    // Either doubles the used part or adds the request plus 4096, whichever is more. With 4096
    // bytes used and 32 asked for, that is max(8192, 8224) = 8224.
    m_out.resize(std::max(m_used * 2, m_used + n + 4096));
    // Makes the whole allocation usable, so `room` compares against real capacity. `m_data` must
    // be refreshed after this, because the array may have moved.
    m_out.resize(m_out.capacity());
    m_data = m_out.data();
}

template <class Write> void JsonWriter::throughArray(Write write) {
    // Cut back to the written part so the JsonText function appends right after it, not after
    // unused room.
    m_out.truncate(m_used);
    write(m_out);
    m_used = m_out.size();
    // Restores spare room past the new end and re-reads the pointer, because the appends may have
    // reallocated the array.
    m_out.resize(std::max(m_out.capacity(), m_used + 64));
    m_data = m_out.data();
}

void JsonWriter::newline(int depth) {
    if (m_layout != JsonText::Layout::pretty)
        return;
    // One break plus four spaces per level. Depth 2 gives "\n" and 8 spaces, 9 bytes. The compact
    // layout returns before this and writes nothing.
    const qsizetype n = 1 + qsizetype(depth) * 4;
    char *at = room(n);
    at[0] = '\n';
    std::memset(at + 1, ' ', size_t(n - 1));
    m_used += n;
}

void JsonWriter::beforeValue() {
    // `keyBytes` already wrote the comma, the break and the colon, so a member's value follows its
    // key directly.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // A top-level value has no container and so no separator.
    if (m_depth == 0)
        return;
    Level &level = m_levels[size_t(m_depth - 1)];
    if (!level.first)
        put(',');
    level.first = false;
    newline(m_depth);
}

void JsonWriter::open(char bracket, bool isObject) {
    beforeValue();
    put(bracket);
    // Levels are kept and reused across containers. A slot is added only the first time the writer
    // reaches a new depth.
    if (size_t(m_depth) == m_levels.size())
        m_levels.emplace_back();
    Level &level = m_levels[size_t(m_depth++)];
    level.isObject = isObject;
    level.first = true;
    level.hasKey = false;
}

void JsonWriter::close(char bracket) {
    // A close with no open container is ignored, so depth never goes below zero.
    if (m_depth == 0)
        return;
    const bool empty = m_levels[size_t(m_depth - 1)].first;
    --m_depth;
    // An empty container closes on its own line, as "{}" or "[]". Otherwise the bracket goes on a
    // new line at the parent's indent.
    if (!empty)
        newline(m_depth);
    put(bracket);
}

void JsonWriter::beginObject() { open('{', true); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('[', false); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::keyBytes(QByteArrayView utf8, bool plain) {
    if (m_depth == 0)
        return;
    Level &level = m_levels[size_t(m_depth - 1)];
    // UTF-8 byte order is code point order, which QJsonObject's UTF-16 order matches for
    // every name outside the surrogate range.
    if (level.hasKey) {
        const QByteArrayView last = level.keyAt >= 0
                                        ? QByteArrayView(m_data + level.keyAt, level.keyLength)
                                        : QByteArrayView(level.ownKey);
        // A key equal to or before the last one clears the flag, so a repeated name counts as out
        // of order too.
        if (last.compare(utf8) >= 0)
            m_inOrder = false;
    }
    level.hasKey = true;
    if (!level.first)
        put(',');
    level.first = false;
    newline(m_depth);
    if (plain) {
        put('"');
        // An offset rather than a pointer, because a later grow can move the array while the
        // offset stays valid. The key's bytes are written unescaped, so they match `utf8` exactly.
        level.keyAt = m_used;
        level.keyLength = utf8.size();
        put(utf8.data(), utf8.size());
        put('"');
    } else {
        // An escaped key in the output differs from its raw bytes, so the raw bytes are kept apart
        // for the next comparison.
        level.keyAt = -1;
        level.ownKey.resize(utf8.size());
        std::memcpy(level.ownKey.data(), utf8.data(), size_t(utf8.size()));
        appendEscapedUtf8(utf8);
    }
    if (m_layout == JsonText::Layout::pretty)
        put(": ", 2);
    else
        put(':');
    m_afterKey = true;
}

// Escaped through the UTF-8 path, because a QString name may hold quotes, controls or non-ASCII
// text.
void JsonWriter::key(QStringView name) { keyBytes(name.toUtf8(), false); }

void JsonWriter::key(std::string_view ascii) {
    keyBytes(QByteArrayView(ascii.data(), qsizetype(ascii.size())), true);
}

void JsonWriter::string(QStringView text) {
    beforeValue();
    appendString(text);
}

void JsonWriter::appendString(QStringView text) { JsonEscape::appendString(*this, text); }

void JsonWriter::string(std::string_view latin1) {
    for (const char c : latin1)
        if (c < 0x20 || c == '"' || c == '\\' || (c & 0x80)) {
            string(QString::fromLatin1(latin1.data(), qsizetype(latin1.size())));
            return;
        }
    beforeValue();
    char *at = room(qsizetype(latin1.size()) + 2);
    at[0] = '"';
    std::memcpy(at + 1, latin1.data(), latin1.size());
    at[latin1.size() + 1] = '"';
    m_used += qsizetype(latin1.size()) + 2;
}

void JsonWriter::stringUtf8(QByteArrayView utf8) {
    beforeValue();
    appendEscapedUtf8(utf8);
}

void JsonWriter::appendEscapedUtf8(QByteArrayView utf8) {
    // A reservation for the usual case, at one extra byte per eight of input. `put` still grows
    // the array if escapes need more.
    room(utf8.size() + utf8.size() / 8 + 2);
    put('"');
    const char *p = utf8.data();
    const char *end = p + utf8.size();
    const char *run = p;
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes 0x80 and above pass through unchanged, so multi-byte UTF-8 sequences are copied
        // intact. Only controls, quotes and backslashes break the run.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        put(run, p - run);
        run = p + 1;
        char escaped[6];
        put(escaped, JsonEscape::escapeFor(char16_t(c), escaped));
    }
    put(run, end - run);
    put('"');
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    if (value)
        put("true", 4);
    else
        put("false", 5);
}

void JsonWriter::null() {
    beforeValue();
    put("null", 4);
}

void JsonWriter::integer(qint64 value) {
    beforeValue();
    // 24 bytes hold any qint64: at most 19 digits and a sign.
    char *at = room(24);
    m_used += std::to_chars(at, at + 24, value).ptr - at;
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value)) {
        m_sawNonFinite = true;
        null();
        return;
    }
    beforeValue();
    char *at = room(32);
    // Whole values print without exponent or fraction, as QJsonDocument reads them back.
    std::to_chars_result result;
    // Below 9e15, under 2^53, the cast to qint64 is exact. 1e15 prints "1000000000000000" instead
    // of the shortest form's "1e+15", and -0.0 prints "0".
    if (std::fabs(value) < 9.0e15 && value == std::trunc(value))
        result = std::to_chars(at, at + 32, qint64(value));
    else
        result = std::to_chars(at, at + 32, value);
    m_used += result.ptr - at;
}

QByteArray JsonWriter::decimalText(double value) {
    // Unlike `decimal`, this does not set `m_sawNonFinite`, because it writes into no document.
    if (!std::isfinite(value))
        return "null";
    char buffer[400];
    return QByteArray(buffer, decimalChars(value, buffer, sizeof buffer));
}

void JsonWriter::decimal(double value) {
    if (!std::isfinite(value)) {
        m_sawNonFinite = true;
        null();
        return;
    }
    beforeValue();
    // Most values are short; the rare huge one goes through a buffer of its own.
    if (std::fabs(value) < 1e15) {
        char *at = room(32);
        m_used += decimalChars(value, at, 32);
        return;
    }
    char buffer[400];
    put(buffer, decimalChars(value, buffer, sizeof buffer));
}

void JsonWriter::value(const QJsonValue &value) {
    beforeValue();
    throughArray([&](QByteArray &out) {
        // Passing the current depth indents nested members to match the surrounding pretty layout.
        JsonText::appendValue(out, value, m_layout, m_depth, &m_sawNonFinite);
    });
}

void JsonWriter::raw(QByteArrayView json) {
    beforeValue();
    put(json.data(), json.size());
}

QByteArray JsonWriter::take() {
    // Empties the writer and zeroes its depth, so it can be written again. `keysInOrder` and
    // `sawNonFinite` keep their values and can still be read after this.
    m_out.truncate(m_used);
    m_used = 0;
    m_data = nullptr;
    m_depth = 0;
    m_afterKey = false;
    return std::exchange(m_out, {});
}
