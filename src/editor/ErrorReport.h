// A failure for the window's alert, reported by the part that failed: the model's importError
// carries the sentence, and beside it the alert's title, which names what failed ("Save",
// "Open", "Import", "Look"...), and why it failed when that is known ("The disk is full."). The
// window never works a title out of a sentence. Main thread only.
#pragma once

#include <QString>

#include <optional>

class EditorModel;

namespace ErrorReport {

// Sets the model's importError to `message`, titled `title`, with `detail` under it.
void report(EditorModel &model, const QString &title, const QString &message,
            const QString &detail = {});
// The title and detail given with the model's current importError; empty for a message
// reported without them.
QString title(const EditorModel &model);
QString detail(const EditorModel &model);

// Why a file could not be written, from the system's error number: "The disk is full.", "The
// folder is read-only."...; the system's own words as a sentence for any other error, and
// nothing for 0.
QString writeFailure(int error);

// The write failures writeFailure names in the program's own sentence rather than the system's.
enum class WriteFailure { diskFull, readOnly, missingFolder, tooLarge };
// Which of those `sentence` is, so another surface can say it in its own language; none for the
// system's own words (or anything else).
std::optional<WriteFailure> ownWriteFailure(const QString &sentence);

} // namespace ErrorReport
