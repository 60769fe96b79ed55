/*
 * Holds a transcript's words and answers phrase searches through a token index built once in the
 * constructor. Every word is tokenized into two `Places` tables: one with all tokens of the text,
 * for `contains`, and one with only each word's first token, for `snippet` and `find`, so a match
 * position there is an index into `m_words`. `fromJson` checks and tidies outside words before
 * building. `sentences` and `spokenRanges` group words by time gaps without the index. The index
 * sits behind a shared pointer to const, so copies share it, and a default-constructed value has
 * none, so its searches find nothing.
 */
#include "media/Transcript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

Transcript::Transcript(QList<Word> words, QString language)
    : m_words(std::move(words)), m_language(std::move(language)) {
    // The index is filled completely before it is stored as const; `finish` must come after the
    // last `append` because ranks depend on the full list of distinct tokens.
    auto index = std::make_shared<Index>();
    index->tokens.sequence.reserve(m_words.size());
    index->firstTokens.sequence.reserve(m_words.size());
    for (const Word &w : m_words) {
        const QStringList t = tokens(w.text);
        for (const QString &token : t)
            index->tokens.append(token);
        // A word without tokens still adds an empty token, so `firstTokens` holds exactly one
        // entry per word and its positions stay word indices.
        index->firstTokens.append(t.isEmpty() ? QString() : t.first());
    }
    index->tokens.finish();
    index->firstTokens.finish();
    m_index = std::move(index);
}

QString Transcript::text() const {
    QStringList parts;
    parts.reserve(m_words.size());
    for (const Word &w : m_words)
        parts.append(w.text);
    return parts.join(u' ');
}

std::optional<Transcript> Transcript::fromJson(const QJsonObject &object) {
    // Both keys are checked before any word is read; either one missing or of the wrong type
    // rejects the whole document.
    const QJsonValue list = object.value(u"words"_s), language = object.value(u"language"_s);
    if (!list.isArray() || !language.isString())
        return std::nullopt;
    QList<Word> words;
    const QJsonArray array = list.toArray();
    words.reserve(array.size());
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        const QJsonValue start = o.value(u"start"_s), end = o.value(u"end"_s),
                         text = o.value(u"text"_s);
        // A malformed entry rejects the whole document, unlike the values dropped below.
        if (!v.isObject() || !start.isDouble() || !end.isDouble() || !text.isString())
            return std::nullopt;
        const double s = start.toDouble(), e = end.toDouble();
        const QString t = text.toString().trimmed();
        // Words with infinite or NaN times, or only whitespace, are skipped and the rest kept.
        if (!std::isfinite(s) || !std::isfinite(e) || t.isEmpty())
            continue;
        // An end before its start is raised to it: start 2.0, end 1.5 is kept as 2.0 to 2.0.
        words.append({s, std::max(s, e), t});
    }
    // Stable, so words with equal starts keep their order from the document.
    std::stable_sort(words.begin(), words.end(),
                     [](const Word &a, const Word &b) { return a.start < b.start; });
    return Transcript(std::move(words), language.toString());
}

std::optional<Transcript> Transcript::fromJson(const QByteArray &bytes) {
    // The size is checked before parsing, so an oversized document is never parsed.
    if (bytes.size() > maxJsonBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

QJsonObject Transcript::toJson() const {
    QJsonArray list;
    for (const Word &w : m_words)
        list.append(QJsonObject{{u"start"_s, w.start}, {u"end"_s, w.end}, {u"text"_s, w.text}});
    return {{u"words"_s, list}, {u"language"_s, m_language}};
}

QStringList Transcript::tokens(const QString &text) {
    QStringList out;
    const QString lower = text.toLower();
    qsizetype from = -1;
    // The loop runs one past the end so a token reaching the last character is still closed:
    // "Don't stop!" gives "don't" and "stop".
    for (qsizetype i = 0; i <= lower.size(); ++i) {
        const bool part = i < lower.size() && (lower[i].isLetterOrNumber() || lower[i] == u'\'');
        if (part && from < 0)
            from = i;
        else if (!part && from >= 0) {
            out.append(lower.mid(from, i - from));
            from = -1;
        }
    }
    return out;
}

void Transcript::Places::append(const QString &token) {
    // A new token takes the next number, so numbers follow first use; places are added in rising
    // order, so each `at` list is ascending.
    auto it = ids.constFind(token);
    if (it == ids.cend()) {
        it = ids.insert(token, int(distinct.size()));
        distinct.append(token);
        at.append(QList<int>());
    }
    at[*it].append(int(sequence.size()));
    sequence.append(*it);
}

void Transcript::Places::finish() {
    // `sorted` orders numbers by their token text and `rank` is its inverse: for distinct "the",
    // "cat", "a", sorted is 2, 1, 0 and rank is 2, 1, 0.
    sorted.resize(distinct.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(),
              [&](int a, int b) { return distinct[a] < distinct[b]; });
    rank.resize(distinct.size());
    for (int r = 0; r < sorted.size(); ++r)
        rank[sorted[r]] = r;
}

// The first place where `needle` runs in the tokens, the last piece equal or (prefix) a
// beginning. Every piece but a lone prefix is equal to its token, so the places of the first
// piece are the only starts worth checking.
qsizetype Transcript::Places::findRun(const QStringList &needle, bool prefix) const {
    const qsizetype n = needle.size();
    if (n == 0)
        return -1;
    QVarLengthArray<int, 8> exact;
    // Every piece but the last must be a known token exactly; any unknown one ends the search.
    for (qsizetype k = 0; k + 1 < n; ++k) {
        const auto it = ids.constFind(needle[k]);
        if (it == ids.cend())
            return -1;
        exact.append(*it);
    }
    // The last piece: the numbers of the tokens it accepts, as a run of ranks.
    const QString &last = needle[n - 1];
    int from = 0, to = 0;
    if (prefix) {
        const auto before = [&](int id, const QString &p) { return distinct[id] < p; };
        // Tokens beginning with `last` sit together in sorted order from its lower bound: with
        // "ca", "cat", "cats", "dog" and "cat", the run is ranks 1 to 3.
        const auto first = std::lower_bound(sorted.cbegin(), sorted.cend(), last, before);
        auto end = first;
        while (end != sorted.cend() && distinct[*end].startsWith(last))
            ++end;
        from = int(first - sorted.cbegin());
        to = int(end - sorted.cbegin());
    } else if (const auto it = ids.constFind(last); it != ids.cend()) {
        from = rank[*it];
        to = from + 1;
    }
    // No token accepts the last piece, so nothing can match.
    if (from == to)
        return -1;
    // A lone piece matches at the earliest first place among the accepted tokens; every number has
    // at least one place, so `first()` has something to read.
    if (n == 1) {
        qsizetype found = -1;
        for (int r = from; r < to; ++r) {
            const int place = at[sorted[r]].first();
            found = found < 0 || place < found ? place : found;
        }
        return found;
    }
    // Starts are ascending, so the first full match is the earliest, and once a run no longer
    // fits, later starts cannot fit either.
    for (const int i : at[exact[0]]) {
        if (i + n > sequence.size())
            break;
        qsizetype k = 1;
        while (k + 1 < n && sequence[i + k] == exact[k])
            ++k;
        if (k + 1 < n)
            continue;
        // The last token is accepted when its rank falls inside the run found above.
        const int r = rank[sequence[i + k]];
        if (r >= from && r < to)
            return i;
    }
    return -1;
}

QList<qsizetype> Transcript::Places::findAll(const QStringList &needle) const {
    QList<qsizetype> found;
    const qsizetype n = needle.size();
    if (n == 0)
        return found;
    QVarLengthArray<int, 8> exact;
    // The first id apart: GCC 12 takes exact[0] for a read of the storage before the appends.
    int first = -1;
    for (const QString &token : needle) {
        const auto it = ids.constFind(token);
        if (it == ids.cend())
            return found;
        if (exact.isEmpty())
            first = *it;
        exact.append(*it);
    }
    // Each start is checked on its own, so overlapping matches are all kept: "ha ha ha" with "ha
    // ha" gives 0 and 1.
    for (const int i : at[first]) {
        if (i + n > sequence.size())
            break;
        qsizetype k = 1;
        while (k < n && sequence[i + k] == exact[k])
            ++k;
        if (k == n)
            found.append(i);
    }
    return found;
}

bool Transcript::contains(const QString &phrase, bool prefix) const {
    // This searches all tokens, so "and roll" is found inside a word "rock-and-roll", which the
    // first-token search in `snippet` and `find` would miss.
    return m_index && m_index->tokens.findRun(tokens(phrase), prefix) >= 0;
}

std::optional<Transcript::Snippet> Transcript::snippet(const QString &phrase, bool prefix) const {
    const QStringList p = tokens(phrase);
    if (!m_index)
        return std::nullopt;
    // Searching first tokens makes `at` a word index and the match span exactly as many words as
    // the phrase has tokens.
    const qsizetype at = m_index->firstTokens.findRun(p, prefix);
    if (at < 0)
        return std::nullopt;
    const auto join = [&](qsizetype from, qsizetype to) {
        QStringList parts;
        for (qsizetype i = from; i < to; ++i)
            parts.append(m_words[i].text);
        return parts.join(u' ');
    };
    const qsizetype end = at + p.size();
    // With a match at word 5 of two tokens, words 2 to 4 come before and 7 to 10 after, with "…"
    // wherever words remain beyond.
    const qsizetype beforeFrom = std::max<qsizetype>(0, at - 3);
    const qsizetype afterTo = std::min<qsizetype>(m_words.size(), end + 4);
    Snippet s;
    s.before = join(beforeFrom, at);
    if (beforeFrom > 0)
        s.before.prepend(u"…"_s);
    s.match = join(at, end);
    s.after = join(end, afterTo);
    if (afterTo < m_words.size())
        s.after.append(u"…"_s);
    return s;
}

QList<Transcript::Place> Transcript::find(const QString &phrase) const {
    QList<Place> places;
    if (!m_index)
        return places;
    const QStringList p = tokens(phrase);
    // Only exact tokens, no prefix, and every occurrence.
    for (const qsizetype at : m_index->firstTokens.findAll(p)) {
        const qsizetype end = at + p.size();
        QStringList context;
        for (qsizetype i = std::max<qsizetype>(0, at - 4);
             i < std::min<qsizetype>(m_words.size(), end + 5); ++i)
            context.append(m_words[i].text);
        // The times span from the first matched word's start to the last matched word's end.
        places.append({m_words[at].start, m_words[end - 1].end, context.join(u' ')});
    }
    return places;
}

QList<Transcript::Sentence> Transcript::sentences(double maxGap) const {
    QList<Sentence> out;
    bool open = false;
    for (const Word &w : m_words) {
        // The group ends when its joined text so far ends with ".", "?" or "!".
        const bool ended =
            open && (out.last().text.endsWith(u'.') || out.last().text.endsWith(u'?') ||
                     out.last().text.endsWith(u'!'));
        // The gap runs from the group's end to the next start, so overlapping words always join;
        // with 0.8, an end at 1.0 joins a start at 1.7 but not one at 1.9.
        if (open && !ended && w.start - out.last().end < maxGap) {
            out.last().end = w.end;
            out.last().text += u' ' + w.text;
        } else {
            out.append({w.start, w.end, w.text});
            open = true;
        }
    }
    return out;
}

QList<Transcript::Range> Transcript::spokenRanges(double maxGap) const {
    QList<Range> out;
    for (const Word &w : m_words) {
        // The maximum is needed because words are sorted by start only, so a later word may end
        // earlier than the stretch.
        if (!out.isEmpty() && w.start - out.last().end < maxGap)
            out.last().end = std::max(out.last().end, w.end);
        else
            out.append({w.start, w.end});
    }
    return out;
}
