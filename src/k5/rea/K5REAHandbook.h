// The reference handbook's records and texts: handbook.json's report, 制作手册.md, the
// evidence and sound-cue lines, the video index files with their one-line JSON headers and
// the captions file. Pure builders plus writers of single files; the export puts them
// together. Any thread. Numbers are printed in the C locale whatever the user's.
#pragma once

#include "k5/rea/K5REABook.h"
#include "k5/reference/K5ReferenceEvidence.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct K5REARecord {
    K5REAShot shot;
    QString keyframeFile; // "frames/shot-001.jpg", relative to the handbook folder
    double requestedTime = 0;
    double decodedTime = 0;
    K5OCRResult keyframeOCR;
    K5PCMLevel audio;
    QList<K5TextCue> authoredCues;
    std::optional<K5REAFinding> rea;
    std::optional<QString> reviewedMethod;
    QStringList suggestedProductionSteps;

    // Throws json::CodingError on a number that is not finite (callers: K5REABook::reportJson).
    QJsonObject toJson() const;
};

struct K5REAReport {
    QString sourceName;
    double duration = 0;
    QString sourceSHA256;
    int audioTracks = 0;
    int width = 0;
    int height = 0;
    int timedTextTracks = 0;
    QString timedTextStatus;
    double nativeSamplingStep = 0;
    bool localRuleAnalysisRan = false;
    QList<K5REARecord> records;

    // With the fixed schema, engine and revision.
    QJsonObject toJson() const;
};

namespace K5REABook {

inline const QString indexEncodingFailed = QStringLiteral("VIDEO.md 索引编码失败。");

// handbook.json's bytes: pretty, keys sorted, slashes as they are; refused when a number is not
// finite.
K5ReferenceOutcome<QByteArray> reportJson(const K5REAReport &report);

// "%.3f" and the like, in the C locale.
QString fixed(double value, int decimals);

// Markdown-safe text: "未填写" for an empty text; &, < and > as entities; \ [ ] * _ # ! ` | with a
// backslash before them.
QString escapeMarkdown(const QString &text);
// The same for a place that is one line: line breaks become spaces first.
QString escapeLine(const QString &text);

// The two suggested steps for a method (a reviewer's choice or a finding's code).
QStringList productionSteps(const std::optional<QString> &method);

QStringList soundCueLines(const K5REARecord &record);
QStringList evidenceLines(const K5REARecord &record);
QString handbookMarkdown(const K5REAReport &report);

// A cue's text as WebVTT carries it: CR as LF, runs of LF as one, no break at either end;
// &, < and > as entities. Empty when nothing is left.
QString captionText(const QString &text);
// All records' cues once each (equal track, start, end and text), by start, track, end.
QList<K5TextCue> captionCues(const K5REAReport &report);
// "WEBVTT", then one block per cue with text; empty when no cue has any.
QString captionsFile(const QList<K5TextCue> &cues);

// The header's "tokens": UTF-8 bytes of the body plus 3, over 4, at least 1.
qint64 tokensOf(const QString &body);

// "---", the header as one line of JSON (keys sorted, slashes as they are), "---", an empty
// line, the body without leading or trailing line breaks, one line feed; atomic.
K5ReferenceOutcome<K5Done> writeIndexFile(const QString &path, const QJsonObject &header,
                                          const QString &body);
// VIDEO.md and the video/ folder (captions, shot pages, sound, packaging, timeline) into
// `folder`. The first failure stops it; what was written stays for the caller to remove.
K5ReferenceOutcome<K5Done> writeVideoIndex(const K5REAReport &report, const QString &folder,
                                           double fps);

// Writes `text` as UTF-8 to `path` atomically.
K5ReferenceOutcome<K5Done> writeTextFile(const QString &path, const QByteArray &bytes);

} // namespace K5REABook
