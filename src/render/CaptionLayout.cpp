/*
 * Turns a clip's transcript words into timed caption blocks. Word source times are mapped onto the
 * timeline and fixes are applied, which either replace a word's text or merge it into the previous
 * word. Entries holding several words are split, words are grouped into phrases at pauses and
 * sentence ends, and long phrases are cut into blocks by length and duration. Block ends then get
 * a hold and a minimum showing time. captionBlocks gathers the blocks of all captioned clips,
 * sorts them by start, and trims overlaps.
 */
#include "render/CaptionLayout.h"

#include "media/MediaStore.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Seconds within which a fix's start matches a transcript word's start.
constexpr double fixTolerance = 0.0005;
// Characters taken off a cut's score when the word before the cut ends with a comma.
constexpr int commaPreference = 6;
// Seconds a block stays after its last word, and the shortest time a block is shown, both limited
// by the next block and the clip's end.
constexpr double hold = 0.25;
constexpr double shortestShowing = 0.6;
// The shortest length a block keeps when it is trimmed for overlapping the next one.
constexpr double overlapFloor = 0.05;

// Only tabs and space separators count, so a word made only of them is not shown.
bool isTrimmable(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

bool hasVisibleText(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !isTrimmable(c); });
}

bool endsSentence(const QString &text) {
    return text.endsWith(u'.') || text.endsWith(u'?') || text.endsWith(u'!');
}

QStringList whiteSpacePieces(const QString &text) {
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                pieces.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

using Word = CaptionBlock::Word;

// A word is kept when its midpoint lies in [S, S+L). Its ends are mapped through timelineDuration
// from S and clamped to [T0, T1]. A merged fix extends the previous output word only if that
// word's last covered start is the start of the transcript word just before; otherwise the merged
// word is dropped.
QList<Word> timedWords(const Clip &clip, const QList<Transcript::Word> &words,
                       const QList<CaptionFix> &fixes) {
    const double S = clip.sourceStart, L = clip.sourceLength(), T0 = clip.start, T1 = clip.end();
    const auto dur = [&](double a, double b) { return clip.timelineDuration(a, b); };
    QList<Word> out;
    std::optional<double> previousStart;
    for (const Transcript::Word &w : words) {
        const double m = (w.start + w.end) * 0.5;
        if (!(S <= m && m < S + L))
            continue;
        const double ws = std::min(std::max(T0 + dur(S, std::max(S, w.start)), T0), T1);
        const double we = std::min(std::max(T0 + dur(S, std::min(S + L, w.end)), T0), T1);
        const auto fix = std::find_if(fixes.cbegin(), fixes.cend(), [&](const CaptionFix &f) {
            return std::abs(f.start - w.start) < fixTolerance;
        });
        const bool hasFix = fix != fixes.cend();
        if (hasFix && fix->merged.value_or(false)) {
            if (previousStart && !out.isEmpty() && !out.last().covers.isEmpty() &&
                out.last().covers.last() == *previousStart) {
                out.last().end = std::max(out.last().end, we);
                out.last().covers.append(w.start);
            }
        } else {
            const QString text = hasFix ? fix->text : w.text;
            if (hasVisibleText(text) && ws < we)
                out.append({ws, we, text, w.start, {w.start}});
        }
        previousStart = w.start;
    }
    return out;
}

QList<Word> splitWords(const QList<Word> &words) {
    QList<Word> out;
    for (const Word &w : words) {
        const QStringList pieces = whiteSpacePieces(w.text);
        // Time is shared out by character count + 1. "ab cde" over 1 s splits into 3/7 s and 4/7
        // s, and both pieces keep the word's source and covers.
        if (pieces.size() < 2) {
            out.append(w);
            continue;
        }
        double total = 0;
        QList<double> weights;
        for (const QString &p : pieces) {
            weights.append(CaptionLayout::characterCount(p) + 1);
            total += weights.last();
        }
        double at = w.start;
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            const double length = (w.end - w.start) * weights[k] / total;
            out.append({at, at + length, pieces[k], w.source, w.covers});
            at += length;
        }
    }
    return out;
}

// A new phrase starts after a gap of pauseGap or more, or after a word ending with a period,
// question mark or exclamation mark.
QList<QList<Word>> phrases(const QList<Word> &words) {
    QList<QList<Word>> out;
    for (const Word &w : words) {
        if (!out.isEmpty() && w.start - out.last().last().end < CaptionLayout::pauseGap &&
            !endsSentence(out.last().last().text))
            out.last().append(w);
        else
            out.append({w});
    }
    return out;
}

// The block count is the larger of the count by characters and the count by duration, but no more
// than the word count. Each cut aims at j·len/N characters and leaves enough words for the later
// blocks. Cuts never fall between pieces of one source word, and a trailing comma pulls a cut
// toward it. With len 60 and N 2, the cut aims at 30. If no allowed cut exists, fewer blocks
// result.
QList<QList<Word>> blocksOfPhrase(const QList<Word> &phrase) {
    const qsizetype n = phrase.size();
    QList<int> c; // text length up to the end of word k, joined by single spaces
    int sum = 0;
    for (qsizetype k = 0; k < n; ++k) {
        sum += CaptionLayout::characterCount(phrase[k].text) + (k > 0 ? 1 : 0);
        c.append(sum);
    }
    const int len = c.last();
    const qsizetype a = (len + CaptionLayout::maxCharacters - 1) / CaptionLayout::maxCharacters;
    const qsizetype b = qsizetype(
        std::ceil((phrase.last().end - phrase.first().start) / CaptionLayout::maxDuration));
    qsizetype N = a >= 1 ? std::max(a, b) : b;
    N = std::min(N, n);
    if (N <= 1)
        return {phrase};
    QList<qsizetype> cuts;
    qsizetype previous = -1;
    for (qsizetype j = 1; j < N; ++j) {
        const double ideal = double(len) * double(j) / double(N);
        const qsizetype last = n - N + j - 1;
        std::optional<qsizetype> best;
        double bestScore = 0;
        for (qsizetype k = previous + 1; k <= last; ++k) {
            if (k + 1 < n && phrase[k].source == phrase[k + 1].source)
                continue;
            double score = std::abs(double(c[k]) - ideal);
            if (phrase[k].text.endsWith(u','))
                score -= commaPreference;
            if (!best || score < bestScore) {
                best = k;
                bestScore = score;
            }
        }
        if (!best)
            break;
        cuts.append(*best);
        previous = *best;
    }
    QList<QList<Word>> out;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        out.append(phrase.mid(from, cut + 1 - from));
        from = cut + 1;
    }
    out.append(phrase.mid(from));
    return out;
}

} // namespace

// Pure ASCII counts UTF-16 units; other text counts grapheme clusters, so a base letter with
// combining marks counts once.
int CaptionLayout::characterCount(const QString &text) {
    bool ascii = true;
    for (const QChar ch : text)
        ascii = ascii && ch.unicode() < 0x80;
    if (ascii)
        return int(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QList<CaptionBlock> CaptionLayout::blocks(const Clip &clip, const QUuid &assetID,
                                          const QList<Transcript::Word> &words,
                                          const QList<CaptionFix> &fixes) {
    QList<QList<Word>> runs;
    for (const QList<Word> &phrase : phrases(splitWords(timedWords(clip, words, fixes))))
        runs.append(blocksOfPhrase(phrase));
    QList<CaptionBlock> out;
    const double T1 = clip.end();
    for (qsizetype i = 0; i < runs.size(); ++i) {
        CaptionBlock block;
        block.clipID = clip.id;
        block.assetID = assetID;
        block.start = runs[i].first().start;
        const double next = i + 1 < runs.size() ? runs[i + 1].first().start : T1;
        const double lastEnd = runs[i].last().end;
        // The block ends no earlier than its last word. Otherwise it ends at the later of lastEnd
        // + hold and start + shortestShowing, capped by the next block and the clip's end. For
        // start 1, lastEnd 1.2 and next 3, it ends at 1.6.
        block.end = std::max(
            lastEnd, std::min({std::max(lastEnd + hold, block.start + shortestShowing), next, T1}));
        block.words = runs[i];
        out.append(std::move(block));
    }
    return out;
}

QList<CaptionBlock> CaptionLayout::captionBlocks(const Project &project,
                                                 const TranscriptLookup &transcript) {
    QList<CaptionBlock> out;
    if (!transcript)
        return out;
    for (const Clip &clip : project.captionedClips()) {
        const std::optional<MediaAsset> asset = project.asset(clip.assetID);
        if (!asset)
            continue;
        const std::optional<Transcript> t = transcript(*asset);
        if (!t || t->isEmpty())
            continue;
        const QList<CaptionFix> fixes =
            project.captionFixes ? project.captionFixes->value(asset->id) : QList<CaptionFix>();
        out.append(blocks(clip, asset->id, t->words(), fixes));
    }
    // A stable sort keeps blocks with equal starts in clip order.
    std::stable_sort(out.begin(), out.end(), [](const CaptionBlock &a, const CaptionBlock &b) {
        return a.start < b.start;
    });
    // An overlapping end is pulled back to the next start, but never below start + overlapFloor,
    // so blocks starting very close together can still overlap.
    for (qsizetype i = 0; i + 1 < out.size(); ++i)
        if (out[i].end > out[i + 1].start)
            out[i].end = std::max(out[i + 1].start, out[i].start + overlapFloor);
    return out;
}

CaptionLayout::TranscriptLookup CaptionLayout::storeLookup(const MediaStore &media) {
    // The lookup holds the store by reference and must not be called after the store is gone.
    return [&media](const MediaAsset &asset) -> std::optional<Transcript> {
        if (const auto json = media.transcript(asset.id))
            return Transcript::fromJson(*json);
        return std::nullopt;
    };
}
