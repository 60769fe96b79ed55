// A Magic request carried out on this computer: the Local tab's send and the launch steps call
// `start`. The run offers the request to the direct commands in a fixed order (talk, zoom,
// combined, captions, add, title, ramp), else reads it into a LocalRecipe, corrects and prunes
// that recipe by fixed word rules, offers it to the pointed requests and finally to the local
// auto-edit (LocalRun). Every outcome ends in a note (MagicOutcome) and, under "--magic-local"
// or "--magic", in "MAGIC" lines.
//
// Main thread only: the run is a coroutine that holds its model weakly and ends quietly once
// MagicShow::generation() moved on or the tab closed. Transcript waits run together, 60 s in
// all, and wake on a stop.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/LocalRecipe.h"
#include "magic/MagicMention.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class EditorModel;

namespace LocalMagic {

// Seconds the transcripts of one request are waited for, all files together.
inline constexpr double transcriptLimit = 60;

// Trims nothing: the caller passes the trimmed text. An empty text asks the local auto-edit for
// the best cut. Dropped silently while Magic is busy or a show plays.
void start(const QString &text, EditorModel *model);

// --- Pure steps, public for tests ---

// What the direct commands read as the request: the typed text (markers already as times) with
// each named mention cut to its "@" (MagicMention::namesCut). A mention says where or which,
// never what to do: "@selected add captions" asks for captions, not for a clip.
QString commandWords(const QString &text, const Project &project);

// Which local command takes a request, tried in this order; `reading` when none does. Reads the
// request's `commandWords`.
enum class Route { speech, zoom, combined, captions, add, title, ramp, reading };
Route route(const QString &text, const Project &project);

// Keeps the comma-separated pieces of `cannotDo` that hold none of `words` (lower-cased test),
// trimmed of spaces and tabs, joined by ", ".
QString prune(const QString &cannotDo, const QStringList &words);
// Sets the rule-read fields again and prunes what the recipe now covers (levelling aside).
void correct(LocalRecipe &recipe, const QString &requestWords);
// The sentence when Local can do nothing with the request.
QString nothingDoneSentence(const QString &requestWords, const QString &cannotDo);
// The "MAGIC LOCAL title …" lines of the project's title clips.
QStringList titleLines(const Project &project);
// True when the plan was made on a project the tab has since left.
bool isStale(const MagicPlan &plan, const Project &live);

// Plans the same command again on the live project (when edits landed while the first plan
// waited to be shown).
using Replan = std::function<LocalPointed::Outcome(const Project &)>;

// Test seam: how a transcript is waited for (default: the shared transcript store). `answered`
// runs once, on the main thread.
using TranscriptWaiter =
    std::function<void(const QUrl &file, double limit, std::function<void()> answered)>;
void setTranscriptWaiter(TranscriptWaiter waiter);

} // namespace LocalMagic
