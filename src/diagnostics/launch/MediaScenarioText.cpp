#include "diagnostics/launch/MediaScenarioText.h"

#include "diagnostics/launch/ProbeFigures.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Launch {

double sceneDuration(std::optional<double> loaded) {
    if (!loaded || !std::isfinite(*loaded) || *loaded < 0)
        return 5.0;
    return *loaded;
}

QString scenesReport(const std::optional<SceneTags> &kept, const QString &summary) {
    QString list = u"-"_s;
    if (kept) {
        QStringList tags;
        for (const SceneTags::Tag &tag : kept->tags())
            tags.append(tag.name + u' ' +
                        QString::number(tag.confidence, 'g', QLocale::FloatingPointShortest));
        list = tags.join(u", "_s);
    }
    return u"SCENES kept: "_s + list + u"\nSCENES all: "_s + summary;
}

QString transcriptionLine(double seconds, const Transcripts::Heard &heard) {
    const QString head = u"TRANSCRIBE "_s + printedNumber("%.1f", seconds) + u"s ["_s;
    if (heard.kind != Transcripts::Heard::Kind::heard || !heard.transcript)
        return head + u"-] nil"_s;
    QStringList words;
    for (const Transcript::Word &word : heard.transcript->words())
        words.append(printedNumber("%.2f", word.start) + u'-' + printedNumber("%.2f", word.end) +
                     u' ' + word.text);
    return head + heard.transcript->language() + u"] "_s + words.join(u" | "_s);
}

} // namespace Launch
