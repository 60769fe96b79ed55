/*
 * Formats the scenes and transcription reports from their results and sanitizes the duration
 * handed to the tagger. Numbers go through printedNumber or Qt's shortest form so the output reads
 * the same on every run.
 */
#include "diagnostics/launch/MediaScenarioText.h"

#include "diagnostics/launch/ProbeFigures.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Launch {

// None, NaN, infinity and -1 all give 5.0; 0 passes through as 0.
double sceneDuration(std::optional<double> loaded) {
    if (!loaded || !std::isfinite(*loaded) || *loaded < 0)
        return 5.0;
    return *loaded;
}

QString scenesReport(const SceneReport &report) {
    if (!report.classifier)
        return u"SCENES kept: - (no classifier)\nSCENES all: - (no classifier)"_s;
    if (!report.kept)
        return u"SCENES kept: - (no frames read)\nSCENES all: - (no frames read)"_s;
    QStringList tags;
    for (const SceneTags::Tag &tag : report.kept->tags())
        tags.append(tag.name + u' ' +
                    QString::number(tag.confidence, 'g', QLocale::FloatingPointShortest));
    const QString list = tags.isEmpty() ? u"(none kept)"_s : tags.join(u", "_s);
    const QString summary = report.summary.isEmpty() ? u"(nothing seen)"_s : report.summary;
    return u"SCENES kept: "_s + list + u"\nSCENES all: "_s + summary;
}

QString transcriptionLine(double seconds, const Transcripts::Heard &heard) {
    const QString head = u"TRANSCRIBE "_s + printedNumber("%.1f", seconds) + u"s ["_s;
    // A result that is not "heard", or one with no transcript, both print as "[-] nil".
    if (heard.kind != Transcripts::Heard::Kind::heard || !heard.transcript)
        return head + u"-] nil"_s;
    QStringList words;
    for (const Transcript::Word &word : heard.transcript->words())
        words.append(printedNumber("%.2f", word.start) + u'-' + printedNumber("%.2f", word.end) +
                     u' ' + word.text);
    return head + heard.transcript->language() + u"] "_s + words.join(u" | "_s);
}

} // namespace Launch
