// The pure logic of the Magic prompt's mention field: the "@" query at the caret, which query
// is reported while a closed list stays closed, the bold spans and the insertion of a pick.
// The widget that hosts it comes with the Magic popover.
#pragma once

#include "MagicMention.h"
#include "MagicTimes.h"

#include <QList>
#include <QString>

#include <optional>

namespace MentionField {

enum class Key { up, down, accept, escape, submit };

struct Query {
    qsizetype at = 0; // position of the "@"
    QString text;     // typed after it, up to the caret
    friend bool operator==(const Query &, const Query &) = default;
};

// The query the caret is in; none with a selection, across a line break or beyond 60 units.
std::optional<Query> queryAt(const QString &text, qsizetype selectionStart, qsizetype selectionEnd);

// Keeps a list the user closed closed while its query stays open.
class QueryReporter {
  public:
    // The query to report for this text and caret (none while the dismissed one is open).
    std::optional<Query> report(const QString &text, qsizetype selectionStart,
                                qsizetype selectionEnd);
    // A text change that put an "@" just before the caret opens a list again.
    void textChanged(const QString &text, qsizetype caret);
    // The owner took Escape on the open list.
    void dismiss();
    // A final pick at the query's "@": the inserted mention does not reopen the list.
    void picked(qsizetype at) { m_dismissed = at; }
    std::optional<qsizetype> open() const { return m_at; }

  private:
    std::optional<qsizetype> m_dismissed;
    std::optional<qsizetype> m_at;
};

// Return: the list gets it first; submitted only when the list did not take it and Shift is up.
// Returns whether the key was handled and, when not and Shift is up, whether to submit.
struct ReturnOutcome {
    bool handled = false;
    bool submit = false;
};
ReturnOutcome onReturn(bool listTook, bool shift);

struct Insertion {
    QString text;
    qsizetype caret = 0;
};
// Replaces the query from `at` to `caret` by "@" and the picked word; a final pick adds a space
// unless one follows, and then moves the caret past it. None when the caret is before `at`.
std::optional<Insertion> insert(const QString &text, qsizetype at, qsizetype caret,
                                const QString &word, bool final);

// Spans shown in bold: every mention found, then the highlighted typed times, inside the text.
QList<MagicTimes::Span> boldSpans(const QString &text, const QList<MediaAsset> &media,
                                  const QList<MagicMention::ClipLabel> &clips,
                                  const QList<MagicMention::MarkerLabel> &markers,
                                  const QList<MagicMention::FolderLabel> &folders);

} // namespace MentionField
