// The one escape table of the JSON writers: what an ASCII unit becomes inside a string.
#pragma once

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

} // namespace JsonEscape
