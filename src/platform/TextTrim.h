// Trimming only spaces and tabs, as they stand around a header value, a typed name or a
// colour: unlike QString::trimmed it keeps line breaks and other white space. Any thread.
#pragma once

#include <QString>
#include <QStringView>

// `text` without the spaces and tabs at either end.
inline QString trimmedSpacesAndTabs(QStringView text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t'))
        ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t'))
        --to;
    return text.mid(from, to - from).toString();
}
