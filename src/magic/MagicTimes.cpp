/*
 * Finds times typed in a request with four regular expressions and turns each into seconds.
 * typed() runs the patterns in array order, so a span claimed by an earlier pattern cannot be
 * claimed by a later one, and returns the matches sorted by position. range() and highlights()
 * both walk neighbouring pairs of those matches that are joined by a connecting word and may be
 * led by "between" or "from". range() yields the first valid start and end; highlights() yields
 * the spans shown in bold.
 */
#include "MagicTimes.h"

#include "platform/TextTrim.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace MagicTimes {
namespace {

struct TimePattern {
    QRegularExpression re;
    int kind; // 1 timecode, 2 h:mm:ss, 3 m:ss, 4 seconds with a unit
};

const std::array<TimePattern, 4> &patterns() {
    static const auto opts =
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    // The lookarounds stop a pattern from starting or ending inside a longer run of digits, colons
    // or dots, so "1:02:03" is not also read as "02:03". Frames in a timecode may follow a colon
    // or a semicolon.
    static const std::array<TimePattern, 4> list{{
        {QRegularExpression(u"(?<![\\d:.])(\\d{1,2}):(\\d{2}):(\\d{2})[;:](\\d{2})(?![\\d:])"_s,
                            opts),
         1},
        {QRegularExpression(u"(?<![\\d:.])(\\d{1,2}):(\\d{2}):(\\d{2}(?:\\.\\d+)?)(?![\\d:])"_s,
                            opts),
         2},
        {QRegularExpression(u"(?<![\\d:.])(\\d{1,3}):(\\d{2}(?:\\.\\d+)?)(?![\\d:])"_s, opts), 3},
        {QRegularExpression(u"(?<![\\d:.])(\\d+(?:\\.\\d+)?)\\s*(?:s|secs?|seconds?)\\b"_s, opts),
         4},
    }};
    return list;
}

// Any script's decimal digits count ("１２" is 12).
double numberOf(const QString &captured) {
    QString ascii;
    ascii.reserve(captured.size());
    for (const QChar c : captured) {
        const int d = c.digitValue();
        ascii.append(d >= 0 ? QChar(u'0' + d) : c);
    }
    return ascii.toDouble();
}

bool isConnecting(const QString &between) {
    static const QStringList words = {u"and"_s,    u"to"_s,      u"-"_s,     u"\u2013"_s,
                                      u"\u2014"_s, u"through"_s, u"until"_s, u"till"_s};
    // The text between two times is lower-cased and trimmed of spaces and tabs before the lookup,
    // so " To " counts while ", " or "and then" does not.
    return words.contains(trimmedSpacesAndTabs(between.toLower()));
}

// 8 for "between ", 5 for "from " ending the up to 12 units before `at`; 0 for neither.
int leadingWord(const QString &text, qsizetype at) {
    // Twelve units covers the eight of "between ". The returned length is how far range() moves a
    // phrase's start back to take in the word.
    const qsizetype from = std::max<qsizetype>(0, at - 12);
    const QString before = text.mid(from, at - from).toLower();
    if (before.endsWith(u"between "_s))
        return 8;
    if (before.endsWith(u"from "_s))
        return 5;
    return 0;
}

} // namespace

QList<Typed> typed(const QString &text, double fps) {
    QList<Span> taken;
    QList<Typed> out;
    // Earlier patterns claim their spans first, and a later match touching any claimed span is
    // dropped. This gives timecodes priority over clock times, and clock times priority over unit
    // times.
    for (const TimePattern &p : patterns()) {
        if (!p.re.isValid())
            continue;
        auto it = p.re.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            const Span span{m.capturedStart(), m.capturedLength()};
            const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Span &t) {
                return span.location < t.end() && t.location < span.end();
            });
            if (overlaps)
                continue;
            taken.append(span);
            QList<double> n;
            for (int g = 1; g <= m.lastCapturedIndex(); ++g)
                if (m.hasCaptured(g))
                    n.append(numberOf(m.captured(g)));
            double s = 0;
            switch (p.kind) {
            case 1:
                // fps is held at 1 or more so frames never divide by zero. Example: "01:00:10;15"
                // at 30 fps is 3600 + 0 + 10 + 15/30 = 3610.5 seconds.
                s = n[0] * 3600 + n[1] * 60 + n[2] + n[3] / std::max(fps, 1.0);
                break;
            case 2:
                s = n[0] * 3600 + n[1] * 60 + n[2];
                break;
            case 3:
                s = n[0] * 60 + n[1];
                break;
            default:
                s = n[0];
            }
            // Hundreds of digits read as infinity: such a time is no time.
            if (!std::isfinite(s))
                continue;
            out.append({span, m.captured(0), s, p.kind == 4});
        }
    }
    // Matches were collected pattern by pattern, so they are re-sorted by position.
    std::stable_sort(out.begin(), out.end(), [](const Typed &a, const Typed &b) {
        return a.range.location < b.range.location;
    });
    return out;
}

// Returns the first neighbouring pair joined by a connecting word whose start is strictly below
// its end. With a leading "between " or "from ", unit times are allowed and the phrase grows back
// over the word: "from 10s to 20s" gives 10 to 20 with that whole phrase. Without such a word,
// both times must be clock forms, so "10s to 20s" yields no range.
std::optional<Range> range(const QString &text, double fps) {
    const QList<Typed> t = typed(text, fps);
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        const Typed &a = t[i];
        const Typed &b = t[i + 1];
        if (b.range.location < a.range.end())
            continue;
        if (!isConnecting(text.mid(a.range.end(), b.range.location - a.range.end())))
            continue;
        qsizetype start = a.range.location;
        if (const int lead = leadingWord(text, a.range.location)) {
            if (!(a.seconds < b.seconds))
                continue;
            start -= lead;
        } else if (a.unitOnly || b.unitOnly || !(a.seconds < b.seconds)) {
            continue;
        }
        return Range{a.seconds, b.seconds, text.mid(start, b.range.end() - start)};
    }
    return std::nullopt;
}

QList<Span> highlights(const QString &text) {
    const QList<Typed> t = typed(text, 30);
    QList<Span> out;
    for (const Typed &x : t)
        if (!x.unitOnly)
            out.append(x.range);
    // A unit time is bold only as part of a pair in which at least one side is unit-only, joined
    // by a connecting word and preceded by "between " or "from ". Unlike range(), the order of the
    // two times is not checked.
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        const Typed &a = t[i];
        const Typed &b = t[i + 1];
        if (!a.unitOnly && !b.unitOnly)
            continue;
        if (b.range.location < a.range.end())
            continue;
        if (!isConnecting(text.mid(a.range.end(), b.range.location - a.range.end())))
            continue;
        if (leadingWord(text, a.range.location) == 0)
            continue;
        out.append(a.range);
        out.append(b.range);
    }
    return out;
}

} // namespace MagicTimes
