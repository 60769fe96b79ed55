// What the Color section writes: the grade change every row, wheel and look goes through, the
// eye switch, the section menu (copy, paste to unlocked clips, reset, remove), the rows' ranges
// and texts, the Look menu and a .cube file checked off the main thread before it becomes a
// look. Main thread (the edits go through the tab's model); the row tables are plain values.
#pragma once

#include "editor/EditorModel.h"
#include "editor/inspector/SectionMenu.h"

#include <QList>
#include <QString>

#include <functional>

namespace ColorEdits {

using GradeChange = std::function<void(ColorGrade &)>;

// For each clip of `ids`: its grade (neutral when absent) switched on, then `change`.
void updateGrades(Project &project, const IDSet &ids, const GradeChange &change);
// Only clips that have a grade.
void setGradesOff(Project &project, const IDSet &ids, bool off);
ColorGrade shownGrade(const QList<Clip> &clips);
bool anyOff(const QList<Clip> &clips);

// The grade change as a live edit (closed by commitLiveEdit) or as one committed edit.
void liveGrade(EditorModel &model, const IDSet &ids, const GradeChange &change);
void commitGrade(EditorModel &model, const IDSet &ids, const GradeChange &change);
// One committed edit: every graded clip on when any is off, else every one off.
void toggleEye(EditorModel &model, const QList<Clip> &clips);

struct GradeRow {
    QString label;
    QString icon;
    double lo = 0;
    double hi = 0;
    std::function<double(const ColorGrade &)> shown;
    std::function<void(ColorGrade &, double)> write; // rounds as the row stores
    std::function<QString(double)> text;
};
// Exposure, Contrast, Saturate, Temp, Tint.
const QList<GradeRow> &adjustmentRows();
// Intensity, shown only while the grade has a look.
const GradeRow &intensityRow();

// The unlocked clips a copied grade would change; empty when the copy holds no grade.
IDSet pasteTargets(const Project &project, const QList<Clip> &clips,
                   const std::optional<Clip> &stored);
SectionMenu menu(EditorModel &model, const QList<Clip> &clips);

// "None", then the built-in looks; the menu puts dividers around the looks and
// "Load .cube…" last.
QStringList lookTitles();
QString loadTitle();
// The sentence that refuses a file that is not a readable 3D table.
QString refusal(const QString &path);
// Reads the file with the compositor's table loader on the thread pool (regular files only,
// size-capped). Back on the main thread: a table sets the look of `ids` in one committed edit,
// anything else sets the model's importError to the refusal. `done` gets whether it was a table.
void loadCube(EditorModel &model, const IDSet &ids, const QString &path,
              std::function<void(bool)> done = {});

} // namespace ColorEdits
