#include "K5ReferenceDraft.h"

#include "k5/reference/K5ReferenceWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double segmentTolerance = 0.001;

} // namespace

QString K5ReferenceDraft::freshTitle(int number) {
    return QStringLiteral("参考镜头 %1").arg(number, 2, 10, QLatin1Char('0'));
}

QList<qsizetype> K5ReferenceDraft::lastCompleteWrite(const K5ReferenceScan &scan,
                                                     const QList<Shot> &shots) {
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        if (shots[i].referenceReview && shots[i].referenceReview->source == scan.source)
            candidates.append(i);
    }
    if (candidates.isEmpty())
        return {};
    // The latest write; a record without a time is older than any with one, and among equal
    // times the first in project order wins.
    qsizetype latest = candidates.front();
    double latestTime = -std::numeric_limits<double>::infinity();
    for (const qsizetype i : candidates) {
        const std::optional<double> at = shots[i].referenceReview->appliedAt;
        const double time = at ? *at : -std::numeric_limits<double>::infinity();
        if (time > latestTime) {
            latest = i;
            latestTime = time;
        }
    }
    const std::optional<QUuid> batch = shots[latest].referenceReview->batchID;
    QList<qsizetype> kept;
    for (const qsizetype i : candidates) {
        if (shots[i].referenceReview->batchID == batch)
            kept.append(i);
    }
    std::stable_sort(kept.begin(), kept.end(), [&](qsizetype a, qsizetype b) {
        return shots[a].referenceReview->start < shots[b].referenceReview->start;
    });
    // Complete: from 0 to the scan's end without a gap or an empty segment.
    const auto &first = *shots[kept.front()].referenceReview;
    const auto &last = *shots[kept.back()].referenceReview;
    if (!(std::abs(first.start) < segmentTolerance) ||
        !(std::abs(last.end - scan.duration) < segmentTolerance))
        return {};
    for (qsizetype k = 0; k < kept.size(); ++k) {
        const K5ReferenceOrigin &record = *shots[kept[k]].referenceReview;
        if (!(record.start < record.end))
            return {};
        if (k > 0 &&
            !(std::abs(record.start - shots[kept[k - 1]].referenceReview->end) < segmentTolerance))
            return {};
    }
    return kept;
}

QList<K5ReferenceDraft> K5ReferenceDraft::drafts(const K5ReferenceScan &scan,
                                                 const QList<Shot> &shots, const QString &keep,
                                                 const QString &replace) {
    QList<K5ReferenceDraft> rows;
    const QList<qsizetype> written = lastCompleteWrite(scan, shots);
    if (!written.isEmpty()) {
        for (const qsizetype i : written) {
            const Shot &shot = shots[i];
            const K5ReferenceOrigin &record = *shot.referenceReview;
            rows.append({QUuid::createUuid(), record.start, shot.title, shot.prompt, record.keep,
                         record.replace, record.draftMethod, shot.id});
        }
        return rows;
    }
    for (qsizetype i = 0; i < scan.starts.size(); ++i) {
        const double start = scan.starts[i];
        const double end = i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration;
        rows.append({QUuid::createUuid(), start, freshTitle(int(i + 1)),
                     K5ReferenceWriter::localPrompt(keep, replace, end - start), keep, replace,
                     localMethod, std::nullopt});
    }
    return rows;
}
