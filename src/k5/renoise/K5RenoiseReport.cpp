/*
 * Checks the reply's fixed fields, maps each timeline entry from clip time to source time, and
 * writes one JSON report that holds the segment's local context, the mapped timeline and the reply
 * as it came. A missing field or a non-finite number refuses the whole report with `unusable`,
 * while a bad timeline entry is only marked.
 */
#include "K5RenoiseReport.h"

#include "model/JsonText.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// Returns the value when it is a string and empty otherwise; callers treat empty as missing.
QString renoiseNonEmpty(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// Three decimals: 14.5 becomes "14.500".
QString renoiseSeconds(double value) { return QString::number(value, 'f', 3); }

} // namespace

QString K5RenoiseReport::internetDate(double referenceSeconds) {
    // 978307200: 2001-01-01 in Unix time.
    const qint64 unix = qint64(std::floor(referenceSeconds)) + 978307200;
    return QDateTime::fromSecsSinceEpoch(unix, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

K5ReferenceOutcome<K5RenoiseReport> K5RenoiseReport::make(const QJsonObject &reply,
                                                          const K5RenoiseSelection &selection,
                                                          const QString &sentClipSHA256) {
    // The reply must carry version "v1" as a string, mode "template" and target "video".
    if (reply.value(QStringLiteral("version")).toString() != QStringLiteral("v1") ||
        !reply.value(QStringLiteral("version")).isString() ||
        reply.value(QStringLiteral("mode")) != QJsonValue(QStringLiteral("template")) ||
        reply.value(QStringLiteral("target")) != QJsonValue(QStringLiteral("video")))
        return K5Problem{unusable};
    const QString model = renoiseNonEmpty(reply, QStringLiteral("model"));
    if (model.isEmpty() || !reply.value(QStringLiteral("analysis")).isObject())
        return K5Problem{unusable};
    const QJsonObject analysis = reply.value(QStringLiteral("analysis")).toObject();
    const QString summary = renoiseNonEmpty(analysis, QStringLiteral("summary"));
    const QString prompt = renoiseNonEmpty(reply, QStringLiteral("prompt"));
    if (summary.isEmpty() || prompt.isEmpty())
        return K5Problem{unusable};

    QJsonArray entries;
    QStringList lines;
    const QJsonValue timeline = analysis.value(QStringLiteral("timeline"));
    // A timeline that is not an array made only of objects is left out entirely: entries and lines
    // stay empty, and the report is still made.
    const bool usable =
        timeline.isArray() &&
        std::ranges::all_of(timeline.toArray(), [](const QJsonValue &v) { return v.isObject(); });
    if (usable) {
        const double S = selection.start;
        const double L = selection.end - selection.start;
        for (const QJsonValue &value : timeline.toArray()) {
            QJsonObject entry = value.toObject();
            const QJsonValue visualValue = entry.value(QStringLiteral("visual"));
            const QString visual = visualValue.isString() ? visualValue.toString() : QString();
            const QJsonValue startValue = entry.value(QStringLiteral("start"));
            const QJsonValue endValue = entry.value(QStringLiteral("end"));
            const double a = startValue.toDouble();
            const double b = endValue.toDouble();
            // Times must be finite numbers that increase, and the end may pass the clip's length
            // by at most a millisecond.
            const bool valid = startValue.isDouble() && endValue.isDouble() && std::isfinite(a) &&
                               std::isfinite(b) && a >= 0 && a < b && b <= L + 0.001;
            if (valid) {
                // Example: a segment from 12.5 to 20.5 s has L = 8. An entry from 2 to 8.0005 is
                // valid and becomes 14.5 to 20.5, because min pulls the end back to the clip's
                // end. An entry from 2 to 9 is invalid and is marked instead.
                const double sourceStart = S + a;
                const double sourceEnd = S + std::min(L, b);
                entry.insert(QStringLiteral("source_start_seconds"), sourceStart);
                entry.insert(QStringLiteral("source_end_seconds"), sourceEnd);
                lines << renoiseSeconds(sourceStart) + QStringLiteral("–") +
                             renoiseSeconds(sourceEnd) + QStringLiteral(" s  ") + visual;
            } else {
                // The entry keeps its own fields and gets no source times.
                entry.insert(QStringLiteral("timecode_valid"), false);
                lines << QStringLiteral("时码待核 · ") + visual;
            }
            entries.append(entry);
        }
    }

    // Only file names enter the report, never full paths.
    QJsonObject local{
        {QStringLiteral("project"), QFileInfo(selection.projectURL).fileName()},
        {QStringLiteral("source"), QFileInfo(selection.file.path).fileName()},
        {QStringLiteral("source_size_bytes"), selection.file.bytes},
        {QStringLiteral("source_modified_at"), internetDate(selection.file.modified)},
        {QStringLiteral("start_seconds"), selection.start},
        {QStringLiteral("end_seconds"), selection.end},
        {QStringLiteral("sent_clip_sha256"), sentClipSHA256},
        {QStringLiteral("director_notes_local"), selection.notes},
    };
    // Optional facts are added only when known; the id is written without braces and in upper
    // case.
    if (selection.projectID)
        local.insert(QStringLiteral("project_id"),
                     selection.projectID->toString(QUuid::WithoutBraces).toUpper());
    if (selection.file.sha256)
        local.insert(QStringLiteral("source_sha256"), *selection.file.sha256);
    const QJsonObject document{{QStringLiteral("provider"), QStringLiteral("Renoise")},
                               {QStringLiteral("local_context"), local},
                               {QStringLiteral("source_timeline"), entries},
                               {QStringLiteral("provider_result"), reply}};
    // A document that the writer reports as holding a non-finite number is refused as a whole.
    bool nonFinite = false;
    K5RenoiseReport report;
    report.document = JsonText::write(document, JsonText::Layout::pretty, &nonFinite);
    if (nonFinite)
        return K5Problem{unusable};
    report.summary = summary;
    report.prompt = prompt;
    report.model = model;
    report.timeline = lines;
    return report;
}
