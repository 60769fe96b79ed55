// The records lumo-k5 exchanges with its local REA rules (request.json out, result.json in),
// the two checks that guard a run (the reviewed plan still tiles the unchanged reference; the
// answer echoes the plan from the pinned core), the texts made from a finding, and the
// handbook's timecode. Pure values and functions, any thread, except checkPlan(), which reads
// the reference file to verify it (never call it on the main thread).
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "k5/reference/K5ReferenceScan.h"
#include "model/JsonCoding.h"
#include "model/K5ReferenceREAShot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One low-confidence sound-event candidate of a shot.
struct K5REASoundCue {
    double seconds = 0; // from the start of the reference
    QString kind;
    QString label;
    QString confidence;

    bool operator==(const K5REASoundCue &) const = default;
    static K5REASoundCue fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};

// The rules' finding for one reviewed shot. Only the id and the range are required.
struct K5REAFinding {
    using SoundCue = K5REASoundCue;

    std::optional<QString> soundCueStatus; // "no_track", "partial", or the core's own word
    std::optional<QList<SoundCue>> soundCues;
    QUuid id;
    double start = 0;
    double end = 0;
    std::optional<QString> label; // the production method, for people
    std::optional<QString> code;  // "still_motion" and "static_hold": a still set in motion
    std::optional<double> score;  // a rule tendency, no proof
    std::optional<QStringList> evidence;
    std::optional<qint64> measuredFrames;
    std::optional<qint64> measuredPairs;
    std::optional<qint64> palette95;
    std::optional<double> flatRatio;
    std::optional<double> duplicateRatio;
    std::optional<qint64> motionPairs;
    std::optional<QString> cameraHint;
    std::optional<double> panPixelsPerSecond;

    bool operator==(const K5REAFinding &) const = default;
    // Throws json::CodingError (callers outside the model use K5REABook::decodeResult).
    static K5REAFinding fromJson(const json::Reader &in);
    // Absent fields are left out; a non-finite number is kept for the writer to refuse.
    QJsonObject toJson() const;

    bool isStillMotion() const;
    // "制作方式推断：…（待审）。" or, for a still set in motion, "画面形态倾向：…。素材来源待核。";
    // none without a label.
    std::optional<QString> productionMethodText() const;
    QString cameraHintText() const;
};

namespace K5REABook {

inline const QString schema = QStringLiteral("lumo-k5.reference-handbook.v1");
inline const QString engine = QStringLiteral("lumo-k5/rea-video");
// The revision of the rules core this build carries: 40 lower-case hexadecimal digits.
QString pinnedRevision();
// lumo-k5's own runtime for the rules, made by the core's setup script.
QString defaultPython();
// The user default naming another interpreter.
inline const QString pythonKey = QStringLiteral("lumoK5.rea.python");
// The interpreter the user chose, else defaultPython().
QString configuredPython();

inline const QString planChanged = QStringLiteral("原片或审定的镜头范围已改变，请重新审片。");
inline const QString resultMismatch = QStringLiteral("REA 回传的镜头身份或时码与审片计划不符。");

// request.json: the source path and one {id, start, end} per shot, compact.
QByteArray requestJson(const K5ReferenceScan &scan, const QList<K5REAShot> &shots);

struct Result {
    QString revision;
    QList<K5REAFinding> rows;
};
// result.json's bytes decoded; the reader's own sentence when they are not a result.
K5ReferenceOutcome<Result> decodeResult(const QByteArray &bytes);

// The plan alone: not empty, from exactly 0, unique ids, finite non-empty ranges that touch
// exactly, the last ending within 1e-5 s of the scan's duration.
std::optional<K5Problem> checkPlanShape(const K5ReferenceScan &scan, const QList<K5REAShot> &shots);
// The plan, then the reference file against its identity (blocking: reads, maybe hashes).
K5ReferenceOutcome<K5Done> checkPlan(const K5ReferenceScan &scan, const QList<K5REAShot> &shots);
// The rows when they come from the pinned core and echo the plan exactly, in order.
K5ReferenceOutcome<QList<K5REAFinding>> checkResult(const Result &result,
                                                    const QList<K5REAShot> &shots);

// "HH:MM:SS.mmm" from seconds; negative and NaN count as 0; hours are not wrapped.
QString timecode(double seconds);

} // namespace K5REABook
