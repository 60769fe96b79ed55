/*
 * Splits the typed search into quoted phrases and loose words, chooses which assets to look at for
 * the browsed folder, and keeps the ones that match. LibraryQuery::parse runs first. filtered()
 * then checks the query's rest and words against each asset's name and scene tags, and its phrases
 * against the asset's transcript. Both tags and transcripts come through the LibrarySources
 * callbacks, and the tags are only fetched when a word misses the name. libraryPlace labels a
 * result with its folder only while searching, and only when that folder is not the browsed one.
 */
#include "ui/library/LibrarySearch.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// Tabs and Unicode space separators count as space. Line breaks are not in Separator_Space, so
// trimming keeps them.
bool isLibrarySpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

} // namespace

QString trimLibrarySpace(const QString &text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isLibrarySpace(text[from]))
        ++from;
    while (to > from && isLibrarySpace(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

LibraryQuery LibraryQuery::parse(const QString &search) {
    // Matches an opening straight or curly quote, then any run without quotes, then an optional
    // closing quote. An unclosed quote therefore runs to the end: `cat "big dog` gives the phrase
    // "big dog" and the rest "cat".
    static const QRegularExpression quoted(u"[\"“”]([^\"“”]*)[\"“”]?"_s);
    LibraryQuery q;
    q.query = trimLibrarySpace(search);
    QString rest;
    qsizetype last = 0;
    auto it = quoted.globalMatch(q.query);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString phrase = trimLibrarySpace(m.captured(1));
        if (!phrase.isEmpty())
            q.phrases.append(phrase);
        // Appends the text between the previous match's end and this match's start, so rest is the
        // query with every quoted part cut out. For `a "b" c` that is "a  c" before splitting.
        rest += QStringView(q.query).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
    }
    rest += QStringView(q.query).mid(last);
    q.rest = trimLibrarySpace(rest);
    // The split happens only at ' ' and empty parts are skipped, so "a  c" gives ["a", "c"]. Tabs
    // or other spaces inside rest stay inside a word.
    q.words = q.rest.toLower().split(u' ', Qt::SkipEmptyParts);
    return q;
}

QList<MediaAsset> libraryCandidates(const MediaTree &tree, const QList<MediaAsset> &assets,
                                    const std::optional<QString> &folder, bool searching) {
    // When not searching, only the folder's direct contents count, or the loose assets when at the
    // top level.
    if (!searching)
        return tree.assetsIn(folder, assets);
    if (!folder)
        return assets;
    return tree.assetsUnder(*folder, assets);
}

std::optional<QString> libraryPlace(const MediaAsset &asset, bool searching, const MediaTree &tree,
                                    const std::optional<QString> &folder) {
    if (!searching)
        return std::nullopt;
    const auto where = tree.folderPath(asset.id);
    // Optionals compare by value here: an asset with no folder, or one in the browsed folder
    // itself, gets no place.
    if (!where || where == folder)
        return std::nullopt;
    return tree.displayPath(*where);
}

namespace {

bool passesWords(const MediaAsset &asset, const LibraryQuery &q, const LibrarySources &sources) {
    // A query of only phrases, or an empty query, leaves every asset to the phrase check.
    if (q.rest.isEmpty())
        return true;
    // The whole rest is tried as one case-insensitive substring first, so "red car" matches "Red
    // Car.mov" without looking at tags.
    if (asset.name.contains(q.rest, Qt::CaseInsensitive))
        return true;
    const QString name = asset.name.toLower();
    // rest is non-empty and trimmed, so it holds at least one character other than ' ', and words
    // has at least one entry.
    const QString &last = q.words.last();
    const SceneTags *tags = nullptr;
    bool fetched = false;
    for (const QString &word : q.words) {
        if (name.contains(word))
            continue;
        // Tags are fetched at most once per asset, and only when some word is not in the name.
        if (!fetched) {
            tags = sources.tags ? sources.tags(asset) : nullptr;
            fetched = true;
        }
        // Every word missing from the name must match the tags, and a missing tags object fails
        // the asset. The second argument is true for each word equal to the last one.
        if (!tags || !tags->matches(word, word == last))
            return false;
    }
    return true;
}

} // namespace

QList<LibraryResult> filtered(const QList<MediaAsset> &candidates, const LibraryQuery &q,
                              const LibrarySources &sources, const MediaTree &tree,
                              const std::optional<QString> &folder) {
    QList<LibraryResult> out;
    // With no search, every candidate is kept, with no snippet and no place.
    if (!q.searching()) {
        out.reserve(candidates.size());
        for (const MediaAsset &a : candidates)
            out.append({a, std::nullopt, std::nullopt});
        return out;
    }
    for (const MediaAsset &a : candidates) {
        if (!passesWords(a, q, sources))
            continue;
        std::optional<Transcript::Snippet> snippet;
        if (!q.phrases.isEmpty()) {
            const Transcript *t = sources.transcript ? sources.transcript(a) : nullptr;
            // With phrases, an asset without a transcript is dropped. Every phrase must then
            // appear in the transcript.
            if (!t)
                continue;
            bool all = true;
            for (const QString &phrase : q.phrases)
                if (!t->contains(phrase, true)) {
                    all = false;
                    break;
                }
            if (!all)
                continue;
            // The snippet comes from the first phrase only.
            snippet = t->snippet(q.phrases.first(), true);
        }
        out.append({a, snippet, libraryPlace(a, true, tree, folder)});
    }
    return out;
}

QString libraryNoResultsText(const QString &search) {
    // Only a straight quote picks this wording, while libraryQuoting also accepts a left curly
    // quote.
    if (search.contains(u'"'))
        return u"Nothing says "_s + search;
    return u"No media matches “"_s + search + u"”"_s;
}

bool libraryQuoting(const QString &search) {
    return search.contains(u'"') || search.contains(u'“');
}
