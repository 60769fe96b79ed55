/*
 * Builds the prompt items for an analysis request and reads the agent's answer back. items opens
 * with the instruction and a focus text cut to a number of graphemes, then gives each frame as a
 * time label followed by its JPEG in Base64. K5ACPReport strips one code fence from the reply.
 * When what remains is a JSON object with non-empty string "report" and "prompt", it joins them
 * into text; otherwise text stays the whole reply.
 */
#include "k5/acp/K5ACPReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace K5ACPAnalysis {

// Cuts after the count-th grapheme boundary, so a letter with a combining accent counts once; a
// count of 0 or less gives empty text, and a count past the end gives the whole text.
QString graphemePrefix(const QString &text, int count) {
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

// Three decimals: 1.5 becomes "1.500 s".
QString timeLabel(double seconds) { return QString::number(seconds, 'f', 3) + " s"_L1; }

QJsonArray items(const QList<K5AnalysisFrame> &frames, const QString &focus) {
    QJsonArray result;
    result.append(QJsonObject{{"type"_L1, "text"_L1},
                              {"text"_L1, instruction + graphemePrefix(focus, maxFocus)}});
    for (const K5AnalysisFrame &frame : frames) {
        result.append(QJsonObject{{"type"_L1, "text"_L1}, {"text"_L1, timeLabel(frame.seconds)}});
        result.append(QJsonObject{{"type"_L1, "image"_L1},
                                  {"mimeType"_L1, "image/jpeg"_L1},
                                  {"data"_L1, QString::fromLatin1(frame.jpeg.toBase64())}});
    }
    return result;
}

} // namespace K5ACPAnalysis

K5ACPReport::K5ACPReport(const QString &reply) : text(reply) {
    QString t = reply.trimmed();
    const QString fence = u"```"_s;
    // Drops the opening line, with any language tag, and the last three characters:
    // "```json\n{...}\n```" leaves "{...}\n", which the JSON parser accepts.
    if (t.startsWith(fence) && t.endsWith(fence)) {
        // A line feed that is half of a CRLF pair does not count: such a fence is left as it
        // is, and the whole reply becomes the report.
        qsizetype feed = t.indexOf(u'\n');
        while (feed > 0 && t.at(feed - 1) == u'\r')
            feed = t.indexOf(u'\n', feed + 1);
        if (feed != -1) {
            const QString body = t.mid(feed + 1);
            t = body.left(std::max<qsizetype>(0, body.size() - fence.size()));
        }
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(t.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonValue report = document.object().value("report"_L1);
    const QJsonValue prompt = document.object().value("prompt"_L1);
    if (!report.isString() || !prompt.isString() || report.toString().isEmpty() ||
        prompt.toString().isEmpty())
        return;
    // The report, a blank line and a fixed heading line, then the prompt, which is also kept on
    // its own.
    text = report.toString() + u"\n\n可复用提示词\n"_s + prompt.toString();
    this->prompt = prompt.toString();
}
