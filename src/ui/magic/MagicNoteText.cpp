/*
 * Turns a note's Markdown into HTML for a rich-text label. html wraps noteMarkup in a pre-wrap
 * span. noteMarkup walks the string calling renderSpan, and each call consumes one construct (an
 * escape, code, emphasis or a link) or one character, moving the shared index on. Emphasis and
 * link labels recurse through noteMarkup; at depth 8 their marks stay literal.
 */
#include "MagicNoteText.h"

#include <QUrl>

namespace MagicNoteText {

namespace {

bool isAsciiPunct(QChar c) {
    static const QString marks = QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    return marks.contains(c);
}

QString escaped(QChar c) {
    switch (c.unicode()) {
    case u'<':
        return QStringLiteral("&lt;");
    case u'>':
        return QStringLiteral("&gt;");
    case u'&':
        return QStringLiteral("&amp;");
    case u'"':
        return QStringLiteral("&quot;");
    case u'\n':
        // Rich text ignores a raw newline, so it becomes a break.
        return QStringLiteral("<br>");
    default:
        return QString(c);
    }
}

QString escapedText(const QString &s) {
    QString out;
    for (const QChar c : s)
        out += escaped(c);
    return out;
}

// The index of the closing `mark` after `from`, skipping escaped characters; -1 when none.
qsizetype closing(const QString &s, qsizetype from, const QString &mark) {
    // A mark right at `from`, or one after a space, does not close. In "*a *b*", searching from 1
    // skips the '*' at 3 and returns 5.
    for (qsizetype j = from; j + mark.size() <= s.size(); ++j) {
        // The character after a backslash is skipped, so "\*" never closes.
        if (s[j] == u'\\') {
            ++j;
            continue;
        }
        if (QStringView(s).mid(j, mark.size()) == mark && j > from && s[j - 1] != u' ')
            return j;
    }
    return -1;
}

QString noteMarkup(const QString &s, int depth);

QString renderSpan(const QString &s, qsizetype &i, int depth) {
    const QChar c = s[i];
    const qsizetype n = s.size();
    // A backslash before ASCII punctuation emits just that mark. Before anything else, the
    // backslash falls through and stays literal.
    if (c == u'\\' && i + 1 < n && isAsciiPunct(s[i + 1])) {
        i += 2;
        return escaped(s[i - 1]);
    }
    if (c == u'`') {
        qsizetype k = 0;
        while (i + k < n && s[i + k] == u'`')
            ++k;
        const QString run(k, u'`');
        // Code closes at the next run of backticks of the same length: "``a``" gives k = 2 and end
        // = 3. With no close, the backticks are emitted as they are.
        const qsizetype end = s.indexOf(run, i + k);
        if (end > i + k) {
            const QString code = s.mid(i + k, end - i - k);
            i = end + k;
            return QStringLiteral("<code>") + escapedText(code) + QStringLiteral("</code>");
        }
        i += k;
        return run;
    }
    if ((c == u'*' || c == u'_') && depth < 8) {
        // An underscore inside a word is just a character.
        if (c == u'_' && i > 0 && s[i - 1].isLetterOrNumber()) {
            ++i;
            return QString(c);
        }
        const bool strong = i + 1 < n && s[i + 1] == c;
        const QString mark = strong ? QString(2, c) : QString(c);
        const qsizetype start = i + mark.size();
        // A mark followed by a space, or at the end of the text, stays literal.
        if (start < n && s[start] != u' ') {
            const qsizetype end = closing(s, start, mark);
            if (end > start) {
                const QString inner = noteMarkup(s.mid(start, end - start), depth + 1);
                i = end + mark.size();
                return strong ? QStringLiteral("<b>") + inner + QStringLiteral("</b>")
                              : QStringLiteral("<i>") + inner + QStringLiteral("</i>");
            }
        }
        i += mark.size();
        return mark;
    }
    if (c == u'[' && depth < 8) {
        const qsizetype close = closing(s, i + 1, QStringLiteral("]"));
        // A link needs "(" right after "]". The address then ends at the first ")".
        if (close > i && close + 1 < n && s[close + 1] == u'(') {
            const qsizetype paren = s.indexOf(u')', close + 2);
            if (paren > close + 1) {
                const QString label = noteMarkup(s.mid(i + 1, close - i - 1), depth + 1);
                const QString url = s.mid(close + 2, paren - close - 2).trimmed();
                i = paren + 1;
                // An address that may not be opened keeps only its label, e.g. an ftp address.
                if (!opensLink(url))
                    return label;
                // The address is escaped so it cannot break out of the attribute.
                return QStringLiteral("<a href=\"") + escapedText(url) +
                       QStringLiteral("\" style=\"color:#8ab4ff\">") + label +
                       QStringLiteral("</a>");
            }
        }
    }
    // Any other character is emitted alone, escaped.
    ++i;
    return escaped(c);
}

QString noteMarkup(const QString &s, int depth) {
    QString out;
    qsizetype i = 0;
    while (i < s.size())
        out += renderSpan(s, i, depth);
    return out;
}

} // namespace

bool opensLink(const QString &url) {
    // StrictMode rejects malformed addresses. The host check makes a bare "https:" fail.
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == u"http" || scheme == u"https") && !u.host().isEmpty();
}

QString html(const QString &markdown) {
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + noteMarkup(markdown, 0) +
           QStringLiteral("</span>");
}

} // namespace MagicNoteText
