/*
 * Pure helpers for the prompt's mention field. queryAt() finds the "@" query at a collapsed caret.
 * QueryReporter wraps it and remembers the "@" position of a list that was dismissed or picked
 * from, so report() stays quiet until the caret leaves that query or textChanged() sees a fresh
 * "@". insert() splices a pick into the text, and boldSpans() merges mention spans with time
 * spans.
 */
#include "MentionFieldLogic.h"

#include <algorithm>

namespace MentionField {

std::optional<Query> queryAt(const QString &text, qsizetype selectionStart,
                             qsizetype selectionEnd) {
    if (selectionStart != selectionEnd)
        return std::nullopt;
    const qsizetype caret = std::clamp<qsizetype>(selectionEnd, 0, text.size());
    for (qsizetype i = caret - 1; i >= 0; --i) {
        if (caret - i > 60)
            return std::nullopt;
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r')
            return std::nullopt;
        if (c != u'@')
            continue;
        // An "@" right after a letter or digit, as in "name@host", starts no query; surrogate
        // halves are not tested.
        if (i > 0 && !text[i - 1].isSurrogate() && text[i - 1].isLetterOrNumber())
            return std::nullopt;
        return Query{i, text.mid(i + 1, caret - i - 1)};
    }
    return std::nullopt;
}

std::optional<Query> QueryReporter::report(const QString &text, qsizetype selectionStart,
                                           qsizetype selectionEnd) {
    std::optional<Query> q = queryAt(text, selectionStart, selectionEnd);
    // Any other result clears the dismissal, so leaving the query and coming back reopens the
    // list.
    if (q && m_dismissed == q->at) {
        q.reset();
    } else {
        m_dismissed.reset();
    }
    m_at = q ? std::optional<qsizetype>(q->at) : std::nullopt;
    return q;
}

void QueryReporter::textChanged(const QString &text, qsizetype caret) {
    if (caret >= 1 && caret <= text.size() && text[caret - 1] == u'@')
        m_dismissed.reset();
}

void QueryReporter::dismiss() {
    // Only the query returned by the last report() can be dismissed.
    m_dismissed = m_at;
    m_at.reset();
}

ReturnOutcome onReturn(bool listTook, bool shift) {
    if (listTook || shift)
        return {listTook, false};
    return {true, true};
}

std::optional<Insertion> insert(const QString &text, qsizetype at, qsizetype caret,
                                const QString &word, bool final) {
    if (at < 0 || caret < at || caret > text.size())
        return std::nullopt;
    const bool spaceFollows = caret < text.size() && text[caret] == u' ';
    const QString suffix = final && !spaceFollows ? QStringLiteral(" ") : QString();
    const QString inserted = QLatin1Char('@') + word + suffix;
    QString out = text;
    out.replace(at, caret - at, inserted);
    qsizetype newCaret = at + inserted.size();
    // Example: "hi @cl there" with at 3, caret 6 and the final pick "clip:A". A space follows, so
    // nothing is added and the caret goes to 3 + 6 + 2 = 11, just past the existing space.
    if (final && spaceFollows)
        newCaret = at + word.size() + 2;
    return Insertion{out, newCaret};
}

QList<MagicTimes::Span> boldSpans(const QString &text, const QList<MediaAsset> &media,
                                  const QList<MagicMention::ClipLabel> &clips,
                                  const QList<MagicMention::MarkerLabel> &markers,
                                  const QList<MagicMention::FolderLabel> &folders) {
    QList<MagicTimes::Span> out;
    for (const auto &f : MagicMention::find(text, media, clips, markers, folders))
        if (f.location + f.length <= text.size())
            out.append({f.location, f.length});
    for (const auto &s : MagicTimes::highlights(text))
        if (s.end() <= text.size())
            out.append(s);
    return out;
}

} // namespace MentionField
