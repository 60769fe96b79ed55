// Times typed in a request: timecodes, clock times and seconds with a unit, typed ranges and
// the spans the prompt shows in bold. Indices are UTF-16 units of the text.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace MagicTimes {

struct Span {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    friend bool operator==(const Span &, const Span &) = default;
};

struct Typed {
    Span range;
    QString text;
    double seconds = 0;
    bool unitOnly = false;
};

struct Range {
    double start = 0;
    double end = 0;
    QString phrase;
};

// Sorted by span start; times that do not come out finite are dropped.
QList<Typed> typed(const QString &text, double fps);
std::optional<Range> range(const QString &text, double fps);
QList<Span> highlights(const QString &text);

} // namespace MagicTimes
