/*
 * Reads and writes the JSON of the rules core's sound cues and findings, and gathers the K5REABook
 * helpers around a run: the Python to use, the request it reads, decoding and checking the result
 * it writes, the plan check before a run, and timecode text. Optional fields are written only when
 * set, so an absent key stays absent through a round trip. A plan must cover the scan from zero to
 * its duration in contiguous ranges with unique ids. A result is accepted only when its revision
 * equals the build's pinned revision and each row matches the plan's shot at the same index by id
 * and exact start and end.
 */
#include "K5REABook.h"

#include "k5/reference/K5ReferenceIdentity.h"
#include "model/JsonText.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

#ifndef LUMO_K5_REA_REVISION
#error "the build gives the rules core's revision"
#endif

namespace {

std::optional<qint64> optInteger(const json::Reader &in, QLatin1StringView key) {
    // An absent key gives nullopt, which keeps "not measured" distinct from zero.
    if (!in.has(key))
        return std::nullopt;
    return in.integer(key);
}

void putNumber(QJsonObject &o, QLatin1StringView key, const std::optional<double> &v) {
    // The key is omitted when there is no value, matching how fromJson reads it back.
    if (v)
        o.insert(key, *v);
}

void putInteger(QJsonObject &o, QLatin1StringView key, const std::optional<qint64> &v) {
    if (v)
        o.insert(key, *v);
}

void putString(QJsonObject &o, QLatin1StringView key, const std::optional<QString> &v) {
    if (v)
        o.insert(key, *v);
}

} // namespace

K5REASoundCue K5REASoundCue::fromJson(const json::Reader &in) {
    K5REASoundCue c;
    c.seconds = in.number("seconds"_L1);
    c.kind = in.string("kind"_L1);
    c.label = in.string("label"_L1);
    c.confidence = in.string("confidence"_L1);
    return c;
}

QJsonObject K5REASoundCue::toJson() const {
    return {{"seconds"_L1, seconds},
            {"kind"_L1, kind},
            {"label"_L1, label},
            {"confidence"_L1, confidence}};
}

K5REAFinding K5REAFinding::fromJson(const json::Reader &in) {
    K5REAFinding f;
    f.soundCueStatus = in.optString("soundCueStatus"_L1);
    // An absent array stays nullopt, which is distinct from a present but empty array.
    if (const auto cues = in.optArray("soundCues"_L1)) {
        QList<SoundCue> list;
        for (const QJsonValue &v : *cues)
            list.append(SoundCue::fromJson(json::Reader(v, "soundCues"_L1)));
        f.soundCues = std::move(list);
    }
    f.id = in.uuid("id"_L1);
    f.start = in.number("start"_L1);
    f.end = in.number("end"_L1);
    f.label = in.optString("label"_L1);
    f.code = in.optString("code"_L1);
    f.score = in.optNumber("score"_L1);
    if (const auto lines = in.optArray("evidence"_L1)) {
        QStringList list;
        for (const QJsonValue &v : *lines)
            list.append(json::toString(v, "evidence"_L1));
        f.evidence = std::move(list);
    }
    f.measuredFrames = optInteger(in, "measuredFrames"_L1);
    f.measuredPairs = optInteger(in, "measuredPairs"_L1);
    f.palette95 = optInteger(in, "palette95"_L1);
    f.flatRatio = in.optNumber("flatRatio"_L1);
    f.duplicateRatio = in.optNumber("duplicateRatio"_L1);
    f.motionPairs = optInteger(in, "motionPairs"_L1);
    f.cameraHint = in.optString("cameraHint"_L1);
    f.panPixelsPerSecond = in.optNumber("panPixelsPerSecond"_L1);
    return f;
}

QJsonObject K5REAFinding::toJson() const {
    QJsonObject o;
    putString(o, "soundCueStatus"_L1, soundCueStatus);
    if (soundCues) {
        QJsonArray cues;
        for (const SoundCue &cue : *soundCues)
            cues.append(cue.toJson());
        o.insert("soundCues"_L1, cues);
    }
    o.insert("id"_L1, json::uuidString(id));
    o.insert("start"_L1, start);
    o.insert("end"_L1, end);
    putString(o, "label"_L1, label);
    putString(o, "code"_L1, code);
    putNumber(o, "score"_L1, score);
    if (evidence)
        o.insert("evidence"_L1, QJsonArray::fromStringList(*evidence));
    putInteger(o, "measuredFrames"_L1, measuredFrames);
    putInteger(o, "measuredPairs"_L1, measuredPairs);
    putInteger(o, "palette95"_L1, palette95);
    putNumber(o, "flatRatio"_L1, flatRatio);
    putNumber(o, "duplicateRatio"_L1, duplicateRatio);
    putInteger(o, "motionPairs"_L1, motionPairs);
    putString(o, "cameraHint"_L1, cameraHint);
    putNumber(o, "panPixelsPerSecond"_L1, panPixelsPerSecond);
    return o;
}

bool K5REAFinding::isStillMotion() const {
    // Two codes count as still motion; a missing code does not.
    return code && (*code == "still_motion"_L1 || *code == "static_hold"_L1);
}

std::optional<QString> K5REAFinding::productionMethodText() const {
    if (!label)
        return std::nullopt;
    // A still-motion finding is worded as a tendency of the picture's form with its source still
    // to be checked. Any other finding is worded as an inferred production method awaiting review.
    if (isStillMotion())
        return u"画面形态倾向："_s + *label + u"。素材来源待核。"_s;
    return u"制作方式推断："_s + *label + u"（待审）。"_s;
}

QString K5REAFinding::cameraHintText() const {
    const QString hint = cameraHint.value_or(QString());
    if (hint == "static"_L1)
        return u"画面近似静止"_s;
    if (hint == "static_with_subject_motion"_L1)
        return u"机位近似固定，局部主体有运动"_s;
    if (hint == "planar_zoom_pan"_L1)
        return u"画面整体平移或缩放"_s;
    if (hint == "handheld_like"_L1)
        return u"画面有类似手持的晃动"_s;
    if (hint == "smooth_move"_L1)
        return u"画面整体平稳移动"_s;
    // A missing or unknown hint falls back to a line asking for comparison with the source.
    return u"可用特征不足，需对照原片判断"_s;
}

namespace K5REABook {

// The revision is fixed at build time, and the build stops if it is not given.
QString pinnedRevision() { return QStringLiteral(LUMO_K5_REA_REVISION); }

QString defaultPython() {
    return AppPaths::folder(AppPaths::Kind::data, u"rea-runtime"_s) + u"/bin/python"_s;
}

QString configuredPython() {
    const QString chosen = UserDefaults::value(pythonKey).toString();
    // An empty user setting falls back to the runtime under the app's data folder.
    return chosen.isEmpty() ? defaultPython() : chosen;
}

QByteArray requestJson(const K5ReferenceScan &scan, const QList<K5REAShot> &shots) {
    QJsonArray ranges;
    for (const K5REAShot &shot : shots)
        ranges.append(QJsonObject{
            {"id"_L1, json::uuidString(shot.id)}, {"start"_L1, shot.start}, {"end"_L1, shot.end}});
    const QJsonObject request{{"source"_L1, scan.source.path}, {"shots"_L1, ranges}};
    return JsonText::write(request, JsonText::Layout::compact);
}

K5ReferenceOutcome<Result> decodeResult(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Parse errors, non-object documents and field coding errors all become problems prefixed with
    // the file name, never exceptions.
    if (error.error != QJsonParseError::NoError)
        return K5Problem{u"result.json: "_s + error.errorString()};
    if (!document.isObject())
        return K5Problem{u"result.json: not a JSON object"_s};
    try {
        const json::Reader in(document.object());
        Result result;
        result.revision = in.string("revision"_L1);
        for (const QJsonValue &v : in.array("rows"_L1))
            result.rows.append(K5REAFinding::fromJson(json::Reader(v, "rows"_L1)));
        return result;
    } catch (const json::CodingError &e) {
        return K5Problem{u"result.json: "_s + e.message};
    }
}

std::optional<K5Problem> checkPlanShape(const K5ReferenceScan &scan,
                                        const QList<K5REAShot> &shots) {
    const K5Problem changed{planChanged};
    // An empty plan, or one whose first shot does not start at exactly 0, is rejected.
    if (shots.isEmpty() || shots.front().start != 0)
        return changed;
    QSet<QUuid> ids;
    for (const K5REAShot &shot : shots)
        ids.insert(shot.id);
    // A set smaller than the list means some id repeats.
    if (ids.size() != shots.size())
        return changed;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        const K5REAShot &shot = shots[i];
        // Written as !(start < end), so NaN, zero-length and reversed ranges are all rejected.
        if (!std::isfinite(shot.start) || !std::isfinite(shot.end) || !(shot.start < shot.end))
            return changed;
        if (i + 1 < shots.size()) {
            // Neighbouring shots must meet exactly, and the last must end within 0.00001 of the
            // duration. With a duration of 9.5, the ranges 0–4 and 4–9.5 pass, while 0–4 and
            // 4.1–9.5 fail.
            if (shot.end != shots[i + 1].start)
                return changed;
        } else if (!(std::abs(shot.end - scan.duration) < 0.00001)) {
            return changed;
        }
    }
    return std::nullopt;
}

K5ReferenceOutcome<K5Done> checkPlan(const K5ReferenceScan &scan, const QList<K5REAShot> &shots) {
    if (const auto problem = checkPlanShape(scan, shots))
        return *problem;
    // The file's identity is verified only after the shape has passed.
    return K5ReferenceIdentity::verify(scan.source);
}

K5ReferenceOutcome<QList<K5REAFinding>> checkResult(const Result &result,
                                                    const QList<K5REAShot> &shots) {
    const K5Problem mismatch{resultMismatch};
    // The revision must match exactly and the row count must equal the shot count before any row
    // is compared.
    if (result.revision != pinnedRevision() || result.rows.size() != shots.size())
        return mismatch;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        const K5REAFinding &row = result.rows[i];
        if (row.id != shots[i].id || row.start != shots[i].start || row.end != shots[i].end)
            return mismatch;
    }
    return result.rows;
}

QString timecode(double seconds) {
    // NaN and negative values are shown as zero.
    const double t = std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
    // Everything derives from one rounded millisecond count. For 3725.4567 that is 3725457 ms:
    // hours 1, minutes 62−60=2, seconds 3725−3720=5, remainder 457, giving "01:02:05.457". Hours
    // do not wrap, so 100 hours or more takes three digits.
    const qint64 ms = qint64(std::round(t * 1000));
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = ms / 60'000 - hours * 60;
    const qint64 secs = ms / 1000 - (ms / 60'000) * 60;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", (long long)hours,
                  (long long)minutes, (long long)secs, (long long)(ms % 1000));
    return QString::fromLatin1(text);
}

} // namespace K5REABook
