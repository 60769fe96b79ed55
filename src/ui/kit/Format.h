// Numbers shown and typed. Shown numbers use printf formats exactly as written ("%.2f",
// "%+.1f dB"): Qt's own formatting rounds differently (0.125 gives "0.13" there, "0.12" here).
// The decimal point is always "." (main() keeps LC_NUMERIC at "C"; see useCNumbers()).
#pragma once

#include <QString>

#include <optional>

namespace Format {

// std::snprintf into a QString (UTF-8 format and arguments).
QString printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Sets LC_NUMERIC back to "C". QApplication sets the C library's locale from the
// environment, after which "%.3f" prints "12,500" under a German locale; main() calls this
// right after making the application.
void useCNumbers();

// A typed number: leading and trailing white space ignored, "," or "." as the decimal mark,
// "+", "-" or U+2212 as the sign, and anything after the number (a unit: "12 dB", "50%")
// ignored. None for text without a number, and for "inf", "nan" and numbers too large to hold.
std::optional<double> parseNumber(const QString &text);

} // namespace Format
