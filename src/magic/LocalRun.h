// The Magic run on this computer for a recipe the request was read into: it gathers the media
// the recipe may use, has them analysed (RunAnalysis), plans a new cut from the library or
// changes to the edit on the timeline, and plays the plan as a show over the window (or lands it
// at once as one undo step). Its caller learns the end through one sentence and whether the
// project changed; a stop (MagicShow::stopAll) ends it quietly at its next checkpoint.
//
// Main thread only. The run is a coroutine on the model's main loop; it holds the model weakly
// (a tab closed mid-run ends it quietly) and checks MagicShow::generation() after every wait.
// The pure steps are public for tests.
#pragma once

#include "magic/AutoPlanner.h"
#include "magic/EditDecision.h"
#include "magic/LocalImprover.h"
#include "magic/LocalRecipe.h"
#include "magic/MagicLock.h"
#include "magic/RunAnalysis.h"
#include "model/Project.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class EditorModel;
class MagicState;

namespace LocalRun {

// The sentence and whether the project changed; called at most once, on the main thread.
using Completion = std::function<void(const QString &text, bool changed)>;

// Refuses silently while a show runs, Magic is busy or no window shows the model's timeline;
// otherwise marks Magic busy, puts up the "Local" thinking overlay and starts the run.
void runLocally(const LocalRecipe &recipe, EditorModel *model, Completion then = {});

// What a run may use of the library.
struct Media {
    QList<MediaAsset> candidates;
    bool fromEdit = false;
    std::optional<MediaAsset> music;
    std::optional<MediaAsset> addedMusic;
};
// Candidates (pictures, videos of 1 s or more, narrowed by the recipe) and the music, from the
// project and the ids of its media that are not loaded.
Media gather(const Project &project, const QSet<QUuid> &unloaded, const LocalRecipe &recipe);

// The note of a new cut asked to add music when no song could be used (none in the library, or
// its analysis failed): "there's no music in your Media to add".
std::optional<QString> missingMusic(const LocalRecipe &recipe, bool hasMusic);

// "beach.mov isn't in your Media, so there was nothing to keep."
QString nothingToKeep(const QStringList &names, bool fromEdit);

// The notes of a new cut (too little footage, clips too short, every clip made it longer), and
// the number of distinct media the shots use.
struct CutNotes {
    QStringList notes;
    int used = 0;
    double total = 0;
};
CutNotes cutNotes(const EditDecision &decision, const LocalRecipe &recipe, int analysed);

// The improver's sentence: its message, its summary ("Focused…" or "Improved your edit: …"), or
// "Your edit already looks good; nothing to change.".
QString improveSentence(const std::optional<LocalImprover::Outcome> &outcome);

// `summary` + " It couldn't do everything you asked: " + notes joined by "; " + ".".
QString withNotes(const QString &summary, const QStringList &notes);

// The pause before a show begins once the ghosts fly: d + 0.35 held to 0.8...2.0 s.
double landingWait(double ghostDelay);

// The "MAGIC PLAN" line of a made cut ("MAGIC PLAN 12 shots from 5 of 6 clips, 31.2s,
// every=false").
QString planLine(const EditDecision &decision, const CutNotes &notes, int analysed, bool every);

// The ten verdicts of the lock test and its "MAGIC LOCK …" line, for a window of `size` whose
// Magic button lies at `magicButton` (none: all zero).
QString lockTestLine(QSizeF size, std::optional<QRectF> magicButton);

// "MAGIC STOP TEST mid-edit: clips 0 before, 0 after, show gone, busy false"
QString stopTestLine(bool midEdit, qsizetype before, qsizetype after, bool showRunning, bool busy);

// Test seams: how files are analysed (default: MediaAnalyzer on a pool of three), the system
// beep (default: the application's), and where "MAGIC" lines go (default: standard error).
void setAnalyser(RunAnalysis::Analyser analyser);
void setBeep(std::function<void()> beep);
void setLineSink(std::function<void(const QString &)> sink);
// Writes one diagnostic line through the sink.
void lineOut(const QString &line);
void beep();

} // namespace LocalRun
