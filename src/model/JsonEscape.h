// The one escape table of the JSON writers, and the one way they write a string: what an ASCII
// unit becomes inside a string, and a whole string in quotes.
#pragma once

#include <QByteArray>
#include <QStringView>

#include <cstring>

namespace JsonEscape {

// Writes the escape for `c` (below 0x80) into `out` and returns its length: 2 for the named
// ones ("\n", "\""...), 6 for other control characters ("\u001f"), 0 when `c` stands as it is.
inline int escapeFor(char16_t c, char out[6]) {
    char named = 0;
    switch (c) {
    case u'"':
        named = '"';
        break;
    case u'\\':
        named = '\\';
        break;
    case u'\n':
        named = 'n';
        break;
    case u'\r':
        named = 'r';
        break;
    case u'\t':
        named = 't';
        break;
    case u'\b':
        named = 'b';
        break;
    case u'\f':
        named = 'f';
        break;
    default:
        if (c >= 0x20)
            return 0;
        static constexpr char hex[] = "0123456789abcdef";
        out[0] = '\\';
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = hex[c >> 4];
        out[5] = hex[c & 15];
        return 6;
    }
    out[0] = '\\';
    out[1] = named;
    return 2;
}

// Writes `text` in quotes: ASCII a character at a time, anything else a run at a time through
// UTF-8. `out.room(n)` gives space for n more bytes after what is written (it may move the
// buffer), `out.advance(n)` counts n more as written. Plain ASCII needs as many bytes as it has
// characters and the quotes, so more room is asked for only where a character takes more.
template <class Out> void appendString(Out &out, QStringView text) {
    const char16_t *p = text.utf16();
    const char16_t *end = p + text.size();
    char *at = out.room(text.size() + 2);
    qsizetype written = 0; // at `at`, not yet counted
    at[written++] = '"';
    while (p < end) {
        const char16_t c = *p;
        if (c >= 0x80) {
            const char16_t *runEnd = p;
            while (runEnd < end && *runEnd >= 0x80)
                ++runEnd;
            const QByteArray utf8 = QStringView(p, runEnd - p).toUtf8();
            out.advance(written);
            at = out.room(utf8.size() + (end - runEnd) + 1);
            std::memcpy(at, utf8.constData(), size_t(utf8.size()));
            written = utf8.size();
            p = runEnd;
            continue;
        }
        ++p;
        char escaped[6];
        if (const int n = escapeFor(c, escaped); n > 0) {
            out.advance(written);
            at = out.room(n + (end - p) + 1);
            std::memcpy(at, escaped, size_t(n));
            written = n;
        } else {
            at[written++] = char(c);
        }
    }
    at[written++] = '"';
    out.advance(written);
}

} // namespace JsonEscape
