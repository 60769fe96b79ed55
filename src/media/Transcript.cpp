#include "media/Transcript.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

Transcript::Transcript(QList<Word> words, QString language)
    : m_words(std::move(words)), m_language(std::move(language)) {
    auto index = std::make_shared<Index>();
    index->firstTokens.reserve(m_words.size());
    for (const Word &w : m_words) {
        const QStringList t = tokens(w.text);
        index->tokens.append(t);
        index->firstTokens.append(t.isEmpty() ? QString() : t.first());
    }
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
        if (!v.isObject() || !start.isDouble() || !end.isDouble() || !text.isString())
            return std::nullopt;
        words.append({start.toDouble(), end.toDouble(), text.toString()});
    }
    return Transcript(std::move(words), language.toString());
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

namespace {

// The first place where `needle` runs in `hay`, the last piece equal or (prefix) a beginning.
qsizetype findRun(const QStringList &hay, const QStringList &needle, bool prefix) {
    const qsizetype n = needle.size();
    if (n == 0)
        return -1;
    for (qsizetype i = 0; i + n <= hay.size(); ++i) {
        bool ok = true;
        for (qsizetype k = 0; k < n && ok; ++k) {
            const QString &h = hay[i + k];
            const QString &p = needle[k];
            ok = k + 1 < n ? h == p : (h == p || (prefix && h.startsWith(p)));
        }
        if (ok)
            return i;
    }
    return -1;
}

} // namespace

bool Transcript::contains(const QString &phrase, bool prefix) const {
    return m_index && findRun(m_index->tokens, tokens(phrase), prefix) >= 0;
}

std::optional<Transcript::Snippet> Transcript::snippet(const QString &phrase, bool prefix) const {
    const QStringList p = tokens(phrase);
    if (!m_index)
        return std::nullopt;
    const qsizetype at = findRun(m_index->firstTokens, p, prefix);
    if (at < 0)
        return std::nullopt;
    const auto join = [&](qsizetype from, qsizetype to) {
        QStringList parts;
        for (qsizetype i = from; i < to; ++i)
            parts.append(m_words[i].text);
        return parts.join(u' ');
    };
    const qsizetype end = at + p.size();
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
