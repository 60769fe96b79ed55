/*
 * Turns a reference scan into editable rows, and reviewed rows back into project shots. drafts()
 * first asks lastCompleteWrite() for the newest batch written from the same source that covers the
 * scan with no gap. When there is one, each row revives one shot from it and keeps that shot as
 * its baseline; otherwise rows follow the scan's cuts. write() checks every row, revises a
 * targeted shot only while it still equals its baseline, and appends untargeted rows as new shots.
 * It stamps every record with one batch id and time, and any bad row fails the whole write.
 */
#include "K5ReferenceDraft.h"

#include "k5/reference/K5ReferenceWriter.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Segment bounds within a millisecond count as equal: a start of 0.0005 counts as 0.
constexpr double segmentTolerance = 0.001;

} // namespace

QString K5ReferenceDraft::freshTitle(int number) {
    return QStringLiteral("参考镜头 %1").arg(number, 2, 10, QLatin1Char('0'));
}

QList<qsizetype> K5ReferenceDraft::lastCompleteWrite(const K5ReferenceScan &scan,
                                                     const QList<K5Shot> &shots) {
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        // Only shots whose review record names the scanned source are considered.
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
    // The batch can be absent, and then every candidate without a batch id joins it.
    const std::optional<QUuid> batch = shots[latest].referenceReview->batchID;
    QList<qsizetype> kept;
    for (const qsizetype i : candidates) {
        if (shots[i].referenceReview->batchID == batch)
            kept.append(i);
    }
    // The sort is stable, so segments with equal starts keep their project order.
    std::stable_sort(kept.begin(), kept.end(), [&](qsizetype a, qsizetype b) {
        return shots[a].referenceReview->start < shots[b].referenceReview->start;
    });
    // Complete: from 0 to the scan's end without a gap or an empty segment.
    const auto &first = *shots[kept.front()].referenceReview;
    const auto &last = *shots[kept.back()].referenceReview;
    // The negated comparisons also refuse NaN bounds.
    if (!(std::abs(first.start) < segmentTolerance) ||
        !(std::abs(last.end - scan.duration) < segmentTolerance))
        return {};
    for (qsizetype k = 0; k < kept.size(); ++k) {
        const K5ReferenceOrigin &record = *shots[kept[k]].referenceReview;
        // Empty, reversed or NaN segments void the whole write.
        if (!(record.start < record.end))
            return {};
        // With segments 0–4 and 4.0005–9 the write is kept. A second segment starting at 4.01
        // leaves a gap and voids it.
        if (k > 0 &&
            !(std::abs(record.start - shots[kept[k - 1]].referenceReview->end) < segmentTolerance))
            return {};
    }
    return kept;
}

QList<K5ReferenceDraft> K5ReferenceDraft::drafts(const K5ReferenceScan &scan,
                                                 const QList<K5Shot> &shots, const QString &keep,
                                                 const QString &replace) {
    QList<K5ReferenceDraft> rows;
    const QList<qsizetype> written = lastCompleteWrite(scan, shots);
    if (!written.isEmpty()) {
        for (const qsizetype i : written) {
            const K5Shot &shot = shots[i];
            const K5ReferenceOrigin &record = *shot.referenceReview;
            // Each row gets a new id and targets the saved shot, with the whole shot as baseline.
            // write() compares against that baseline to detect edits made since.
            rows.append({QUuid::createUuid(), record.start, shot.title, shot.prompt, record.keep,
                         record.replace, record.draftMethod, shot.id, shot});
        }
        return rows;
    }
    for (qsizetype i = 0; i < scan.starts.size(); ++i) {
        const double start = scan.starts[i];
        const double end = i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration;
        // Fresh rows start at 1 in the title, take the template prompt for their segment length,
        // and have no target or baseline.
        rows.append({QUuid::createUuid(), start, freshTitle(int(i + 1)),
                     K5ReferenceWriter::localPrompt(keep, replace, end - start), keep, replace,
                     localMethod, std::nullopt, std::nullopt});
    }
    return rows;
}

QString K5ReferenceDraft::badRow(qsizetype number) {
    return QStringLiteral("请核对第 %1 镜的时码、名称和镜头稿。").arg(number);
}

K5ReferenceOutcome<QList<K5Shot>> K5ReferenceDraft::write(const QList<K5ReferenceDraft> &rows,
                                                          const K5ReferenceScan &scan,
                                                          const QList<K5Shot> &shots) {
    const QUuid batch = QUuid::createUuid();
    // Seconds since the epoch, minus json::referenceDateOffset.
    const double now =
        double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - json::referenceDateOffset;
    // The first row must start exactly at 0, with no tolerance.
    if (rows.isEmpty() || rows.front().start != 0)
        return K5Problem{notFromStart};
    QList<K5Shot> working = shots;
    QSet<QUuid> used;
    bool changed = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const K5ReferenceDraft &row = rows[i];
        const double end = i + 1 < rows.size() ? rows[i + 1].start : scan.duration;
        const QString title = row.title.trimmed();
        const QString prompt = row.prompt.trimmed();
        // Written as negated comparisons so that NaN fails too. The trimmed title and prompt must
        // not be empty.
        if (!std::isfinite(row.start) || !std::isfinite(end) || !(row.start >= 0) ||
            !(row.start < end) || !(end <= scan.duration) || title.isEmpty() || prompt.isEmpty())
            return K5Problem{badRow(i + 1)};
        const K5ReferenceOrigin record{scan.source, row.start,  end,   scan.step, row.keep,
                                       row.replace, row.method, batch, now};
        // An untargeted row uses its own id. Two rows resolving to one shot are refused.
        const QUuid shotID = row.target.value_or(row.id);
        if (used.contains(shotID))
            return K5Problem{sharedTarget};
        used.insert(shotID);
        const auto found = std::find_if(working.begin(), working.end(),
                                        [&](const K5Shot &s) { return s.id == shotID; });
        // A missing shot is an error for a targeted row, because its target was deleted. An
        // untargeted row appends a new shot.
        if (found == working.end()) {
            if (row.target)
                return K5Problem{targetDeleted};
            K5Shot shot;
            shot.id = row.id;
            shot.title = title;
            shot.prompt = prompt;
            shot.referenceReview = record;
            working.append(std::move(shot));
            changed = true;
            continue;
        }
        K5Shot &shot = *found;
        // Any edit to the shot since the rows were built, or a row without a baseline, refuses the
        // write.
        if (!row.baseline || *row.baseline != shot)
            return K5Problem{targetChanged};
        // The old record gets the new batch and time before the comparison, so the stamp alone
        // never counts as a change. Writing identical rows leaves changed false.
        std::optional<K5ReferenceOrigin> restamped = shot.referenceReview;
        if (restamped) {
            restamped->batchID = batch;
            restamped->appliedAt = now;
        }
        if (restamped != record || shot.title != title || shot.prompt != prompt)
            changed = true;
        K5Problem refused;
        // The save is guarded by the baseline's draft revision, and its refusal is returned as is.
        if (!shot.saveDraft(title, prompt, shot.plannedSeconds, row.baseline->draftRevision(),
                            std::nullopt, &refused))
            return refused;
        shot.referenceReview = record;
        shot.unreadReferenceReview.reset();
    }
    // With nothing changed the passed shots come back, and the restamped working copy is dropped.
    if (!changed)
        return shots;
    return working;
}
