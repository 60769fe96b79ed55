/*
 * Formats numbers and printf-style lines identically under any locale. Floats and doubles go
 * through std::to_chars, which never consults the locale. format switches only the calling
 * thread's numeric locale to C for the duration of the call, then restores the previous one.
 */
#include "diagnostics/ReportText.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace {

// to_chars without a precision gives the shortest digits that read back to the same value.
// Example: 3.0 comes out as "3" in fixed form and gets ".0" appended. 1e20 comes out in scientific
// form as "1e+20" and gets no ".0".
template <typename T> QString shortest(T value) {
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    const T magnitude = std::fabs(value);
    // Zero counts as positional, so 0.0 prints "0.0" rather than in scientific form.
    const bool positional = magnitude == 0 || (magnitude >= T(1e-4) && magnitude < T(1e16));
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      positional ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (positional && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

// The C locale for LC_NUMERIC, made once; uselocale() switches only the calling thread.
locale_t cNumericLocale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

namespace ReportText {

QString number(double value) { return shortest(value); }
QString number(float value) { return shortest(value); }
QString number(int value) { return QString::number(value); }
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString list(const QStringList &items) { return u'[' + items.join(QStringLiteral(", ")) + u']'; }

// A 256-byte stack buffer is tried first. Longer output is sized by vsnprintf's returned length
// and formatted again from the copied va_list, because the first pass consumed the original. A
// 300-character line allocates 301 bytes. A negative length leaves the text empty.
QString format(const char *format, ...) {
    const locale_t previous = uselocale(cNumericLocale());
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    QString text;
    if (length >= 0 && size_t(length) < sizeof small) {
        text = QString::fromUtf8(small, length);
    } else if (length >= 0) {
        std::vector<char> large(size_t(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, copy);
        text = QString::fromUtf8(large.data(), length);
    }
    va_end(copy);
    uselocale(previous);
    return text;
}

} // namespace ReportText
