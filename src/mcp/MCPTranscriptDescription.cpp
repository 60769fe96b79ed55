/*
 * Turns a file's transcript into the JSON that describes it. The asset's id, name and length are
 * always included. After that comes either a no-speech status, or the language, sentences split at
 * gaps of 0.8 s, pauses between stretches of speech and, when asked, each word as a [start, end,
 * text] triple. pauses walks the transcript's spoken ranges with a running mark and feeds
 * describeTranscript; both only read the transcript.
 */
#include "mcp/MCPTranscriptDescription.h"

#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace MCPTools {

namespace {

constexpr double transcriptSentenceGap = 0.8;
constexpr double transcriptStretchGap = 0.45;
constexpr double transcriptShortestPause = 0.5;

QJsonObject transcriptSpan(double start, double end) {
    return {{u"start"_s, decimal(start)}, {u"end"_s, decimal(end)}};
}

} // namespace

// The mark starts at 0 and moves to each stretch's end, so a silence runs from the previous
// stretch's end (or the file's start) to the next start. For example, stretches 1.0–3.0 and
// 3.4–5.0 in a 6 s file give pauses 0–1.0 and 5.0–6.0, but not 3.0–3.4, which is under 0.5 s.
QList<Transcript::Range> pauses(const Transcript &transcript, double duration) {
    QList<Transcript::Range> out;
    double mark = 0;
    for (const Transcript::Range &stretch : transcript.spokenRanges(transcriptStretchGap)) {
        if (stretch.start - mark >= transcriptShortestPause)
            out.append({mark, stretch.start});
        mark = stretch.end;
    }
    if (duration - mark >= transcriptShortestPause)
        out.append({mark, duration});
    return out;
}

QJsonObject describeTranscript(const Transcript &transcript, const MediaAsset &asset, bool words) {
    QJsonObject o{{u"asset_id"_s, uuidText(asset.id)},
                  {u"name"_s, asset.name},
                  {u"duration"_s, decimal(asset.duration)}};
    if (transcript.isEmpty()) {
        o.insert(u"status"_s, u"no_speech"_s);
        o.insert(u"note"_s, u"Nobody talks in it (or only music or noise)."_s);
        return o;
    }
    o.insert(u"status"_s, u"ready"_s);
    o.insert(u"language"_s, transcript.language());
    o.insert(u"times"_s, u"Seconds in the file. A clip plays the file from its source_start."_s);
    QJsonArray sentences;
    for (const Transcript::Sentence &s : transcript.sentences(transcriptSentenceGap)) {
        QJsonObject sentence = transcriptSpan(s.start, s.end);
        sentence.insert(u"text"_s, s.text);
        sentences.append(sentence);
    }
    o.insert(u"sentences"_s, sentences);
    QJsonArray gaps;
    for (const Transcript::Range &r : pauses(transcript, asset.duration))
        gaps.append(transcriptSpan(r.start, r.end));
    o.insert(u"pauses"_s, gaps);
    if (words) {
        QJsonArray list;
        for (const Transcript::Word &w : transcript.words())
            list.append(QJsonArray{decimal(w.start), decimal(w.end), w.text});
        o.insert(u"words"_s, list);
    }
    return o;
}

} // namespace MCPTools
