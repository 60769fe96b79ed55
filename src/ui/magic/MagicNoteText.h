// The note's summary as the note shows it: inline Markdown only (emphasis, strong, code, links),
// every other character literal, so a file name can never turn into markup. Backslash escapes
// are honoured, an unclosed mark stays as typed, and only http and https links become links.
// Pure.
#pragma once

#include <QString>

namespace MagicNoteText {

// Rich text (HTML) of `markdown`, its line breaks kept.
QString html(const QString &markdown);
// Only http(s) addresses may be opened from a note.
bool opensLink(const QString &url);

} // namespace MagicNoteText
