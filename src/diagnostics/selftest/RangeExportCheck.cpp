/*
 * Assembles the RANGE check from separable parts. rangeProject copies the document and sets in 1.0
 * s, out 2.5 s and one marker at 1.2 s. probeRangeCoding needs no export: it round-trips that copy
 * through compact JSON, decodes a document without a markers key, and looks for the marker among
 * the snap times. checkRangeExport exports only the range, fills in the verdict's length from
 * videoTrackSeconds, writes the RANGE line and folds the result into `ok`.
 */
#include "diagnostics/selftest/RangeExportCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeLookup.h"
#include "export/ExportSettings.h"
#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

bool RangeVerdict::passed() const {
    // The expected length is out − in = 2.5 − 1.0 = 1.5 s. A reading of 1.54 passes and 1.57
    // fails; a missing length always fails.
    return length && opensOld && snaps && std::fabs(*length - 1.5) < 0.06 && kept;
}

QString RangeVerdict::text() const {
    // With no video track the length prints as 0.
    return u"RANGE "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" length="_s +
           ReportText::number(length.value_or(0.0)) + u" kept="_s + ReportText::flag(kept) +
           u" opensOld="_s + ReportText::flag(opensOld) + u" snaps="_s + ReportText::flag(snaps);
}

Project rangeProject(const Project &current) {
    Project p = current;
    p.inPoint = 1.0;
    p.outPoint = 2.5;
    Marker marker;
    marker.time = 1.2;
    marker.name = u"Beat drop"_s;
    marker.tint = Marker::Tint::green;
    p.markers = SharedList<Marker>{marker};
    return p;
}

RangeVerdict probeRangeCoding(const Project &current) {
    RangeVerdict v;
    const Project range = rangeProject(current);
    // Encode and decode again, as a save followed by an open would.
    const std::optional<Project> back =
        decodeProject(QJsonDocument(range.toJson()).toJson(QJsonDocument::Compact));
    v.kept = back && back->markers && !back->markers->isEmpty() &&
             (*back->markers)[0].name == u"Beat drop"_s && back->inPoint == 1.0 &&
             back->outPoint == 2.5;

    // Dropping the markers key makes this look like a document written before markers existed.
    QJsonObject old = current.toJson();
    old.remove(u"markers"_s);
    v.opensOld = decodeProject(QJsonDocument(old).toJson(QJsonDocument::Compact)).has_value();

    const QList<double> snapTimes = range.snapTimes(IDSet());
    // contains compares exactly, so the marker's 1.2 must come back unchanged.
    v.snaps = snapTimes.contains(1.2);
    return v;
}

QCoro::Task<std::optional<double>> videoTrackSeconds(QString path) {
    QFuture<std::optional<double>> read =
        QtConcurrent::run(&workPool(), [path]() -> std::optional<double> {
            const AvAsset::Opened opened = AvAsset::open(path);
            const AvAsset::Stream *video = opened.asset ? opened.asset->videoStream() : nullptr;
            if (!video)
                return std::nullopt;
            return video->duration;
        });
    const std::optional<double> seconds = co_await read;
    co_return seconds;
}

QCoro::Task<> checkRangeExport(Project current, QString outDir, MediaStore &media, bool &ok,
                               ExportRoutine exporter) {
    ExportSettings settings;
    settings.height = 360;
    settings.includeAudio = true;
    settings.rangeOnly = true;
    const QString path = QDir(outDir).filePath(u"range.mp4"_s);
    auto exported = exportAfresh(exporter, rangeProject(current), media, settings, path);
    co_await exported;

    // The export result does not affect these parts; only `length` comes from the file.
    RangeVerdict v = probeRangeCoding(current);
    auto seconds = videoTrackSeconds(path);
    v.length = co_await seconds;
    writeLineToStandardError(v.text());
    // Only lowers `ok`: a failure from an earlier check is never undone.
    ok = ok && v.passed();
}

} // namespace SelfTest
