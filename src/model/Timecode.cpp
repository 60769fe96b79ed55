#include "Timecode.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Counts are kept below 2^53 so the rounded double converts to int64 exactly.
constexpr double maxCount = 9.0e15;

// A non-negative count rounded half away from zero; NaN, infinities and negatives give 0.
qint64 roundedCount(double x) {
    if (!std::isfinite(x) || !(x > 0))
        return 0;
    return std::llround(std::min(x, maxCount));
}

double finiteOrZero(double x) { return std::isfinite(x) ? x : 0; }

using CodePoints = QList<char32_t>;

// Only characters with a decimal digit value count as digits: "½" is numeric but has none.
int digitOf(char32_t c) {
    const int v = QChar::digitValue(c);
    return v >= 0 && v <= 9 ? v : -1;
}

bool allDigits(const CodePoints &cps, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        if (digitOf(cps[i]) < 0)
            return false;
    }
    return true;
}

CodePoints trimmed(const QString &text) {
    const QList<uint> ucs4 = text.toUcs4();
    qsizetype from = 0;
    qsizetype to = ucs4.size();
    auto blank = [](uint c) { return c == ' ' || c == '\t'; };
    while (from < to && blank(ucs4[from]))
        ++from;
    while (to > from && blank(ucs4[to - 1]))
        --to;
    CodePoints out;
    out.reserve(to - from);
    for (qsizetype i = from; i < to; ++i)
        out.append(char32_t(ucs4[i]));
    return out;
}

std::optional<qint64> addChecked(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

std::optional<qint64> mulChecked(qint64 a, qint64 b) {
    qint64 r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

// An optional sign, then one or more digits; none when negative or beyond 64 bits.
std::optional<qint64> readPiece(const CodePoints &piece) {
    qsizetype i = 0;
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        i = 1;
    }
    if (i >= piece.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const int d = digitOf(piece[i]);
        if (d < 0)
            return std::nullopt;
        const auto shifted = mulChecked(value, 10);
        if (!shifted)
            return std::nullopt;
        const auto next = addChecked(*shifted, d);
        if (!next)
            return std::nullopt;
        value = *next;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

// The digits of cps[from, to) as ASCII, so any script's digits read through the C locale.
QByteArray asciiDigits(const CodePoints &cps, qsizetype from, qsizetype to) {
    QByteArray out;
    out.reserve(to - from);
    for (qsizetype i = from; i < to; ++i)
        out.append(char('0' + digitOf(cps[i])));
    return out;
}

// Minutes-and-seconds text: one to three digit groups joined by ":", the first of any
// length and the others of one or two digits, the last with an optional decimal fraction.
std::optional<double> parseSimple(const CodePoints &text) {
    QList<std::pair<qsizetype, qsizetype>> groups;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':') {
            groups.append({from, i});
            from = i + 1;
        }
    }
    if (groups.size() > 3)
        return std::nullopt;
    double value = 0;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        auto [begin, end] = groups[g];
        qsizetype fraction = end;
        if (g == groups.size() - 1) {
            for (qsizetype i = begin; i < end; ++i) {
                if (text[i] == '.') {
                    fraction = i;
                    break;
                }
            }
        }
        const qsizetype whole = fraction - begin;
        if (whole < 1 || (g > 0 && whole > 2) || !allDigits(text, begin, fraction))
            return std::nullopt;
        QByteArray number = asciiDigits(text, begin, fraction);
        if (fraction < end) {
            if (end - fraction < 2 || !allDigits(text, fraction + 1, end))
                return std::nullopt;
            number += '.' + asciiDigits(text, fraction + 1, end);
        }
        // Too many digits to hold is no number (toDouble then answers 0 or infinity).
        bool ok = false;
        const double part = number.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        value = value * 60 + part;
    }
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// Hours, minutes, seconds and frames, from the right; missing ones are 0.
std::optional<QList<qint64>> framePieces(const CodePoints &text) {
    auto isSeparator = [](char32_t c) { return c == ':' || c == ';' || c == '.'; };
    QList<qint64> pieces;
    if (std::any_of(text.begin(), text.end(), isSeparator)) {
        CodePoints piece;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i == text.size() || isSeparator(text[i])) {
                if (!piece.isEmpty()) {
                    const auto value = readPiece(piece);
                    if (!value)
                        return std::nullopt;
                    pieces.append(*value);
                    piece.clear();
                }
            } else {
                piece.append(text[i]);
            }
        }
        if (pieces.isEmpty() || pieces.size() > 4)
            return std::nullopt;
        return pieces;
    }
    if (text.isEmpty() || text.size() > 8 || !allDigits(text, 0, text.size()))
        return std::nullopt;
    // Pairs from the right; an odd count leaves one digit for the leftmost piece.
    qsizetype i = text.size() % 2;
    if (i == 1)
        pieces.append(digitOf(text[0]));
    for (; i < text.size(); i += 2)
        pieces.append(digitOf(text[i]) * 10 + digitOf(text[i + 1]));
    return pieces;
}

} // namespace

namespace TimeStyles {

QString rawValue(TimeStyle style) {
    return style == TimeStyle::simple ? u"simple"_s : u"timecode"_s;
}

TimeStyle fromRaw(const QString &raw) {
    return raw == "simple"_L1 ? TimeStyle::simple : TimeStyle::timecode;
}

} // namespace TimeStyles

namespace Timecode {

QString string(double t, double fps, TimeStyle style) {
    return style == TimeStyle::simple ? simpleString(t) : frameString(t, fps);
}

QString simpleString(double t) {
    const qint64 h = roundedCount(finiteOrZero(t) * 100);
    if (h < 360000)
        return QString::asprintf("%lld:%02lld.%02lld", h / 6000, (h / 100) % 60, h % 100);
    return QString::asprintf("%lld:%02lld:%02lld.%02lld", h / 360000, (h / 6000) % 60,
                             (h / 100) % 60, h % 100);
}

QString frameString(double t, double fps) {
    const double rate = finiteOrZero(fps);
    const qint64 n = roundedCount(rate * finiteOrZero(t));
    const qint64 rounded = roundedCount(rate);
    const qint64 r = rounded < 2 ? 1 : rounded;
    const qint64 s = n / r;
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60, n % r);
}

QString clock(double t) {
    const qint64 s = roundedCount(finiteOrZero(t));
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

std::optional<double> parse(const QString &text, double fps, TimeStyle style) {
    if (!std::isfinite(fps) || !(fps > 0))
        return std::nullopt;
    const CodePoints trimmedText = trimmed(text);
    if (style == TimeStyle::simple) {
        if (const auto seconds = parseSimple(trimmedText)) {
            // A time whose frame number leaves 64 bits is no time.
            if (!(std::abs(*seconds * fps) < 9.2e18))
                return std::nullopt;
            return seconds;
        }
    }
    const auto pieces = framePieces(trimmedText);
    if (!pieces)
        return std::nullopt;
    const qint64 rounded = roundedCount(fps);
    const qint64 perSecond = rounded < 2 ? 1 : rounded;
    // Padded on the left so the last piece is frames: hours, minutes, seconds, frames.
    QList<qint64> hmsf(4 - pieces->size(), 0);
    hmsf.append(*pieces);
    const qint64 multipliers[] = {60, 60, perSecond};
    std::optional<qint64> total = hmsf[0];
    for (int i = 0; i < 3 && total; ++i) {
        total = mulChecked(*total, multipliers[i]);
        if (total)
            total = addChecked(*total, hmsf[i + 1]);
    }
    if (!total)
        return std::nullopt;
    return double(*total) / fps;
}

} // namespace Timecode

double dbToGain(double db) {
    if (db <= -59.5)
        return 0;
    // NaN and +inf count as 0 dB so the mix never receives a gain that is not a number.
    if (!std::isfinite(db))
        return 1;
    return std::pow(10.0, db / 20);
}

QString dbLabel(double db) {
    if (db <= -59.5)
        return u"\u2212\u221E dB"_s;
    const double level = finiteOrZero(db);
    double r = std::round(level * 10) / 10;
    if (!std::isfinite(r))
        r = level;
    const QString magnitude = QString::number(std::abs(r), 'f', 1) + u" dB"_s;
    if (r > 0)
        return u"+"_s + magnitude;
    if (r < 0)
        return u"\u2212"_s + magnitude;
    return magnitude;
}
