/*
 * Implements the Color section's edits on top of InspectorEdits::updateClips. Every slider, wheel
 * and look change, live or committed, goes through updateGrades, which switches a clip's grade on
 * and then applies a GradeChange. The row tables hold each control's range and how it reads a
 * grade, how it rounds and clamps a written value, and how it prints one. The section menu
 * captures the model pointer, clip IDs and any pasted grade by value, so its closures can run
 * later, each as one committed edit. loadCube hands the .cube check to the work pool and commits
 * the look, or reports the refusal, only when the watcher's finished signal comes back.
 */
#include "editor/inspector/ColorEdits.h"

#include "editor/ErrorReport.h"
#include "editor/inspector/InspectorEdits.h"
#include "model/BuiltInLook.h"
#include "platform/WorkPool.h"
#include "render/CubeLUT.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstdio>

namespace ColorEdits {

namespace {

// Copy and paste use the same key, so a grade copied here pastes only into the Color section.
const QString copyKey = QStringLiteral("Color");

// llround rounds halves away from zero: 12.5 prints "13" and -12.5 prints "-13".
QString wholeText(double v) { return QString::number(std::llround(v)); }

// The sign is always printed: 0.5 gives "+0.50", 0 gives "+0.00" and -1.234 gives "-1.23".
QString signedHundredths(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%+.2f", v);
    return QString::fromLatin1(buffer);
}

// The writer rounds first and then clamps, so 63.4 on Contrast (range 50) becomes 63 and is stored
// as 50.
GradeRow wholeRow(const QString &label, const QString &icon, double range, double ColorGrade::*f) {
    return {
        label,
        icon,
        -range,
        range,
        [f](const ColorGrade &g) { return g.*f; },
        [f, range](ColorGrade &g, double v) { g.*f = std::clamp(std::round(v), -range, range); },
        wholeText};
}

} // namespace

// A clip with no grade starts from ColorGrade(), so touching any control creates a grade, and
// clearing off makes a hidden grade visible again.
void updateGrades(Project &project, const IDSet &ids, const GradeChange &change) {
    InspectorEdits::updateClips(project, ids, [&](Clip &c) {
        ColorGrade g = c.grade.value_or(ColorGrade());
        g.off = false;
        change(g);
        c.grade = g;
    });
}

// Clips without a grade are skipped, so switching the eye never adds a grade.
void setGradesOff(Project &project, const IDSet &ids, bool off) {
    InspectorEdits::updateClips(project, ids, [off](Clip &c) {
        if (c.grade)
            c.grade->off = off;
    });
}

// A multi-selection shows only the first clip's grade; an empty list and an ungraded first clip
// both show a neutral grade.
ColorGrade shownGrade(const QList<Clip> &clips) {
    return clips.isEmpty() ? ColorGrade() : clips.first().grade.value_or(ColorGrade());
}

bool anyOff(const QList<Clip> &clips) {
    return std::any_of(clips.begin(), clips.end(),
                       [](const Clip &c) { return c.grade && c.grade->off; });
}

void liveGrade(EditorModel &model, const IDSet &ids, const GradeChange &change) {
    model.liveEdit(false, [&](Project &p) { updateGrades(p, ids, change); });
}

void commitGrade(EditorModel &model, const IDSet &ids, const GradeChange &change) {
    model.commitEdit([&](Project &p) { updateGrades(p, ids, change); });
}

// For two graded clips where one is off, anyOff is true, so off is false and both come on.
void toggleEye(EditorModel &model, const QList<Clip> &clips) {
    const bool off = !anyOff(clips);
    const IDSet ids = InspectorEdits::idSet(clips);
    model.commitEdit([&](Project &p) { setGradesOff(p, ids, off); });
}

const QList<GradeRow> &adjustmentRows() {
    static const QList<GradeRow> rows = {
        {QStringLiteral("Exposure"), QStringLiteral("sun.max"), -2, 2,
         [](const ColorGrade &g) { return g.exposure; },
         [](ColorGrade &g, double v) {
             // Exposure keeps two decimals: 0.456 becomes 0.46, and 3.1 is clamped to 2.0.
             g.exposure = std::clamp(std::round(v * 100) / 100, -2.0, 2.0);
         },
         signedHundredths},
        wholeRow(QStringLiteral("Contrast"), QStringLiteral("circle.lefthalf.filled"), 50,
                 &ColorGrade::contrast),
        wholeRow(QStringLiteral("Saturate"), QStringLiteral("drop"), 100, &ColorGrade::saturation),
        wholeRow(QStringLiteral("Temp"), QStringLiteral("thermometer.medium"), 50,
                 &ColorGrade::temperature),
        wholeRow(QStringLiteral("Tint"), QStringLiteral("eyedropper"), 50, &ColorGrade::tint),
    };
    return rows;
}

const GradeRow &intensityRow() {
    static const GradeRow row = {QStringLiteral("Intensity"),
                                 QStringLiteral("circle.dotted"),
                                 0,
                                 100,
                                 [](const ColorGrade &g) { return g.lookIntensity * 100; },
                                 [](ColorGrade &g, double v) {
                                     // Intensity is stored as 0–1 but shown as 0–100: 0.75 reads
                                     // as "75%", and writing 42.6 rounds to 43 and stores 0.43.
                                     g.lookIntensity = std::clamp(std::round(v), 0.0, 100.0) / 100;
                                 },
                                 [](double v) { return wholeText(v) + u'%'; }};
    return row;
}

// The comparison is between optional grades, so an ungraded clip counts as different. When every
// unlocked clip already equals the copy, or none is unlocked, the result is empty and no Paste is
// offered.
IDSet pasteTargets(const Project &project, const QList<Clip> &clips,
                   const std::optional<Clip> &stored) {
    if (!stored || !stored->grade)
        return {};
    const IDSet unlocked = project.unlockedClipIDs(InspectorEdits::idSet(clips));
    for (const Clip &c : clips)
        if (unlocked.contains(c.id) && c.grade != stored->grade)
            return unlocked;
    return {};
}

SectionMenu menu(EditorModel &model, const QList<Clip> &clips) {
    SectionMenu m;
    m.copyable = true;
    m.resettable = true;
    EditorModel *em = &model;
    const IDSet ids = InspectorEdits::idSet(clips);
    if (clips.size() == 1) {
        const Clip only = clips.first();
        // Copy is offered only when exactly one clip is selected.
        m.copy = [em, only] { em->setSectionCopy(copyKey, only); };
    }
    const std::optional<Clip> stored = model.sectionCopy(copyKey);
    if (const IDSet targets = pasteTargets(model.project(), clips, stored); !targets.isEmpty()) {
        // The grade is copied now, so a later copy does not change a paste that is already in the
        // menu.
        const ColorGrade grade = *stored->grade;
        m.paste = [em, targets, grade] {
            em->commitEdit([&](Project &p) {
                InspectorEdits::updateClips(p, targets, [&](Clip &c) { c.grade = grade; });
            });
        };
    }
    // Reset writes a neutral grade and keeps it present, whereas Remove empties the optional. The
    // difference matters because only graded clips take the eye switch.
    if (!shownGrade(clips).isNeutral())
        m.reset = [em, ids] {
            em->commitEdit([&](Project &p) {
                InspectorEdits::updateClips(p, ids, [](Clip &c) { c.grade = ColorGrade(); });
            });
        };
    m.remove = [em, ids] {
        em->commitEdit([&](Project &p) {
            InspectorEdits::updateClips(p, ids, [](Clip &c) { c.grade.reset(); });
        });
    };
    return m;
}

QStringList lookTitles() {
    // "None" sits at index 0, so title i (i ≥ 1) is entry i−1 of BuiltInLook::listed().
    QStringList out{QStringLiteral("None")};
    for (const auto &look : BuiltInLook::listed())
        out.append(look.first);
    return out;
}

QString loadTitle() { return QStringLiteral("Load .cube…"); }

QString refusal(const QString &path) {
    return u'\u201C' + QFileInfo(path).fileName() +
           QStringLiteral("\u201D isn't a 3D .cube LUT this app can read.");
}

void loadCube(EditorModel &model, const IDSet &ids, const QString &path,
              std::function<void(bool)> done) {
    // The watcher is parented to the model. The QPointer makes a model destroyed during the load
    // end the callback early, with no commit, no report and no call to done.
    auto *watcher = new QFutureWatcher<bool>(&model);
    QPointer<EditorModel> em(&model);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [=] {
        const bool ok = watcher->result();
        // deleteLater is used because the watcher is still inside its own finished signal.
        watcher->deleteLater();
        if (!em)
            return;
        if (ok)
            commitGrade(*em, ids, [&](ColorGrade &g) { g.look = path; });
        else
            ErrorReport::report(*em, QStringLiteral("Look"), refusal(path));
        if (done)
            done(ok);
    });
    watcher->setFuture(
        QtConcurrent::run(&workPool(), [path] { return CubeLUT::cached(path) != nullptr; }));
}

} // namespace ColorEdits
