/*
 * Turns the results of a local Magic run into plain text: the user-facing sentence after a cut,
 * the analysis status line, the diagnostic plan block and a short word per task. The only shared
 * state it reads is MagicShow::generation(), which lets analysisProgress() silence a stopped run.
 * Numbers go through snprintf so they are written as the printf formats specify, and names and
 * titles pass through lineSafe() so each diagnostic entry stays on one line.
 */
#include "magic/MagicSummary.h"

#include "editor/MagicState.h"
#include "magic/LocalRecipe.h"
#include "magic/MagicShow.h"
#include "media/AnalysisRecords.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// printf-style numbers as the formats are written, in the C locale's digits.
template <class... Args> QString formatted(const char *format, Args... args) {
    // Output longer than 255 bytes is cut short by snprintf; the formats used here stay well below
    // that.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return QString::fromUtf8(buffer);
}

} // namespace

namespace MagicSummary {

QString lineSafe(const QString &text) {
    QString out = text;
    out.replace(u'\r', u"\\r"_s);
    out.replace(u'\n', u"\\n"_s);
    return out;
}

QString cutSummary(const EditDecision &decision, const LocalRecipe &recipe, double seconds) {
    QStringList names;
    // Any shot whose asset is not video makes the count read "files" instead of "videos".
    bool allVideo = true;
    for (const EditDecision::Shot &shot : decision.shots) {
        // Names are kept once each, in the order their first shot appears.
        if (!names.contains(shot.asset.name))
            names.append(shot.asset.name);
        if (shot.asset.kind != MediaKind::video)
            allVideo = false;
    }
    QString subject;
    // "beach" becomes " of the beach"; "the beach" is used as it stands.
    if (!recipe.asked.isEmpty())
        subject =
            u" of "_s + (recipe.asked.startsWith(u"the "_s) ? QString() : u"the "_s) + recipe.asked;
    const qsizetype shots = decision.shots.size();
    const QString clips = shots == 1 ? u"1 clip"_s : QString::number(shots) + u" clips"_s;
    const qsizetype n = names.size();
    // An asked subject or a keep-only filter lets up to five names be listed instead of three.
    const bool narrowed = !recipe.asked.isEmpty() || !recipe.keepOnly.isEmpty();
    QString source;
    // With no shots there is no source part; for example, names a, b, c give " from a, b and c".
    if (n == 1) {
        source = u" from "_s + names.first();
    } else if (n > 1 && (n < 4 || (n <= 5 && narrowed))) {
        source = u" from "_s + names.mid(0, n - 1).join(u", "_s) + u" and "_s + names.last();
    } else if (n > 1) {
        source = u" from "_s + QString::number(n) + u" "_s + (allVideo ? u"videos"_s : u"files"_s) +
                 u" in your Media"_s;
    }
    const QString music = decision.music ? u", cut to the beat"_s : QString();
    // %.0f rounds, so 29.6 seconds reads "30-second".
    return formatted("Made a %.0f-second cut", seconds) + subject + u": "_s + clips + source +
           music + u"."_s;
}

void analysisProgress(int done, int total, quint64 run, MagicState &state) {
    // Progress from a run started before the last stopAll() is ignored.
    if (run != MagicShow::generation())
        return;
    if (done < total)
        state.setStatus(u"Analyzing "_s + QString::number(done) + u" of "_s +
                        QString::number(total));
    else
        state.setStatus(std::nullopt);
}

QString planLines(const EditDecision &decision, const std::optional<MusicAnalysis> &music,
                  double analysisSeconds) {
    double length = 0;
    for (const EditDecision::Shot &shot : decision.shots)
        length += shot.duration;
    // The title is quoted even when empty; the start-or-end note is only added when it has text.
    QString first = formatted("MAGIC PLAN %.2fs analysis, %d shots, %.2fs long, title ",
                              analysisSeconds, int(decision.shots.size()), length) +
                    u"\""_s + lineSafe(decision.title) + u"\""_s;
    if (!decision.title.isEmpty())
        first += decision.titleAtEnd ? u" at the end"_s : u" at the start"_s;
    QStringList lines{first};
    // The music line needs both an analysis and a decision that uses music.
    if (music && decision.music)
        lines.append(formatted("MAGIC MUSIC %.1f bpm, %d beats, bar phase %d, starts %.2fs",
                               music->bpm, int(music->beats.size()), music->barPhase,
                               decision.music->source));
    for (const EditDecision::Shot &shot : decision.shots)
        lines.append(u"MAGIC SHOT "_s + lineSafe(shot.asset.name) +
                     formatted(" %.2f+%.2f score %.2f exp %+.1f", shot.source, shot.duration,
                               shot.score, shot.exposure) +
                     (shot.dissolve ? u" dissolve"_s : QString()));
    // Every line, the last included, ends in a line feed.
    return lines.join(u'\n') + u'\n';
}

void logPlan(const EditDecision &decision, const std::optional<MusicAnalysis> &music,
             double analysisSeconds, std::FILE *out) {
    const QByteArray bytes = planLines(decision, music, analysisSeconds).toUtf8();
    // Written as one UTF-8 block and flushed right away, so the lines reach the stream together.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

QString stepWord(const MagicTask &task) {
    const MagicEdit &edit = task.edit;
    const auto counted = [](const char *word, qsizetype n) {
        // The word, a multiplication sign and the count, e.g. "place×3".
        return QString::fromUtf8(word) + u"\u00D7"_s + QString::number(n);
    };
    QString word;
    if (const auto *e = edit.as<MagicEdit::Place>())
        word = counted("place", e->clips.size());
    else if (const auto *e = edit.as<MagicEdit::TrimHead>())
        word = counted("trimHead", e->ids.size());
    else if (const auto *e = edit.as<MagicEdit::TrimTail>())
        word = counted("trimTail", e->ids.size());
    else if (const auto *e = edit.as<MagicEdit::Move>())
        word = counted("move", e->ids.size());
    else if (const auto *e = edit.as<MagicEdit::Blade>())
        word = counted("blade", e->ids.size());
    else if (const auto *e = edit.as<MagicEdit::Remove>())
        word = counted("remove", e->ids.size()) + (e->ripple ? u" ripple"_s : QString());
    else
        word = edit.label(1);
    return lineSafe(word);
}

} // namespace MagicSummary
