#include "Project.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Transcript source times closer than this name the same word.
constexpr double sameWordTolerance = 0.0005;

// Splits at any Unicode white space, line breaks included; empty pieces are dropped.
QStringList words(const QString &text) {
    QStringList result;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                result.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

void replaceAt(QList<CaptionFix> &fixes, CaptionFix fix) {
    fixes.removeIf(
        [&](const CaptionFix &f) { return std::abs(f.start - fix.start) < sameWordTolerance; });
    fixes.append(std::move(fix));
}

} // namespace

void Project::fixCaptionWords(const QUuid &assetID, const QList<double> &coveredTimes,
                              const QString &text) {
    // A time that is not a number names no word, and a document could not store its fix.
    QList<double> times;
    for (const double t : coveredTimes)
        if (std::isfinite(t))
            times.append(t);
    const QStringList newWords = words(text);
    QList<CaptionFix> fixes = captionFixes ? captionFixes->value(assetID) : QList<CaptionFix>();
    if (newWords.isEmpty()) {
        for (const double t : times)
            replaceAt(fixes, CaptionFix{t, QString(), std::nullopt});
    } else if (newWords.size() == times.size()) {
        for (qsizetype i = 0; i < times.size(); ++i)
            replaceAt(fixes, CaptionFix{times[i], newWords[i], std::nullopt});
    } else if (!times.isEmpty()) {
        // The whole text sits on the first word and takes over the time of the others.
        replaceAt(fixes, CaptionFix{times.first(), newWords.join(u' '), std::nullopt});
        for (qsizetype i = 1; i < times.size(); ++i)
            replaceAt(fixes, CaptionFix{times[i], QString(), true});
    }
    if (!captionFixes)
        captionFixes.emplace();
    std::stable_sort(fixes.begin(), fixes.end(),
                     [](const CaptionFix &a, const CaptionFix &b) { return a.start < b.start; });
    captionFixes->insert(assetID, std::move(fixes));
}
