// Writes a project as an FCPXML 1.10 timeline for other editing applications: media by file
// URL, the first video track as the storyline with gaps and dissolves, every other clip
// connected on a lane, markers, and the few adjustments that carry over (position and scale,
// constant speed and freeze frames, volume, a solid's colour, a title's text). Builds the
// document in memory in one pass; no state between calls; any thread.
#pragma once

#include "model/Project.h"

#include <QString>

#include <optional>

// An exact time in seconds, always in lowest terms with a denominator of at least 1. Sums,
// differences and products saturate at the 64-bit range rather than wrap.
struct Rational {
    qint64 num = 0;
    qint64 den = 1;

    static Rational reduced(qint64 n, qint64 d);
    double seconds() const { return double(num) / double(den); }
    // "0s", "5s" or "1001/30000s".
    QString timeString() const;

    friend Rational operator+(const Rational &a, const Rational &b);
    friend Rational operator-(const Rational &a, const Rational &b);
    friend bool operator==(const Rational &, const Rational &) = default;
    friend bool operator<(const Rational &a, const Rational &b);
    friend bool operator<=(const Rational &a, const Rational &b) { return !(b < a); }
    friend bool operator>(const Rational &a, const Rational &b) { return b < a; }
    friend bool operator>=(const Rational &a, const Rational &b) { return !(a < b); }
};

namespace FCPXMLExporter {

// The user default that offers the format in the export sheet; the writer never reads it.
inline const QString enabledKey = QStringLiteral("fcpxmlExportEnabled");

// The whole document. None only when the XML writer reports an error.
std::optional<QString> document(const Project &project, const QString &name);
// Writes the document to `path` atomically; the message of a failure, or none.
std::optional<QString> write(const Project &project, const QString &name, const QString &path);

// The frame duration of the nearest common rate within 0.05, else of the rounded rate.
Rational frameDuration(double rate);
// `seconds` rounded to whole frames (negative and not-a-number as 0).
Rational snap(double seconds, const Rational &frameDuration);
// Three decimals at most, trailing zeros dropped, whole numbers without a point.
QString numberString(double x);
// Control characters other than tab, line feed and carriage return removed: XML 1.0 cannot
// carry them.
QString xmlSafe(const QString &text);

} // namespace FCPXMLExporter
