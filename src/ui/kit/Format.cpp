/*
 * Formats and parses numbers without depending on the user's locale. printf renders into a stack
 * buffer and, when that is too small, renders again into a heap buffer of the exact size.
 * useCNumbers resets the C numeric locale. parseNumber scans a leading number from typed text by
 * hand before handing the digits to from_chars.
 */
#include "ui/kit/Format.h"

#include <QByteArray>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace Format {

QString printf(const char *format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    // A va_list is used up by one vsnprintf call, so a copy is kept for the possible second pass.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return {};
    }
    // n does not count the terminating null: 127 characters fit the buffer, while 128 need the
    // second pass.
    if (size_t(n) < sizeof small) {
        va_end(again);
        return QString::fromUtf8(small, n);
    }
    // One byte more than the reported length, for the null that vsnprintf writes.
    QByteArray big(n + 1, Qt::Uninitialized);
    std::vsnprintf(big.data(), size_t(n) + 1, format, again);
    va_end(again);
    return QString::fromUtf8(big.constData(), n);
}

void useCNumbers() { std::setlocale(LC_NUMERIC, "C"); }

std::optional<double> parseNumber(const QString &text) {
    QString t = text.trimmed();
    // Maps the Unicode minus sign to ASCII, so the sign check below treats both the same way.
    t.replace(QChar(0x2212), QLatin1Char('-'));
    QByteArray bytes = t.toUtf8();
    qsizetype i = 0;
    bool negative = false;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    // Only digits and one decimal mark: from_chars would also take "inf", "nan" and hex.
    qsizetype end = i;
    bool digits = false;
    bool mark = false;
    // Stops at the first other character: "12,5 dB" reads "12.5" and ignores " dB", and a second
    // decimal mark ends the number, so "1.2.3" gives 1.2.
    for (; end < bytes.size(); ++end) {
        const char c = bytes[end];
        if (c >= '0' && c <= '9')
            digits = true;
        else if ((c == '.' || c == ',') && !mark) {
            mark = true;
            // The comma is rewritten in place because from_chars accepts only "." as the decimal
            // mark.
            bytes[end] = '.';
        } else
            break;
    }
    if (!digits)
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(bytes.constData() + i, bytes.constData() + end, value);
    if (ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    (void)ptr;
    // The sign is applied afterwards because from_chars was given only the unsigned digits.
    return negative ? -value : value;
}

} // namespace Format
