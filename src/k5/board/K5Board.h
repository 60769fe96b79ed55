// The shot board's small values and its pure lookups: the window surface and the generation
// route kept in the user defaults, the sheets, a shot's options, the frozen review of a
// submission, and everything the board derives from the project and the job list (the shown
// shot, the jobs of a shot on a route, the shown take, the status and recipe labels, the
// restored options of a shot, the planned-seconds check). Pure functions; the two settings
// readers excepted, any thread.
#pragma once

#include "k5/jobs/K5Job.h"
#include "model/K5Shot.h"
#include "model/Project.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class EditorModel;
class K5BoardInputs;

// The window's face: the shot board or the timeline editor.
namespace K5Surface {
inline const QString storageKey = QStringLiteral("lumoK5.workspace.surface");
// Read anew on every call: false only when the stored text is "edit".
bool storedIsBoard();
} // namespace K5Surface

enum class K5BoardRoute { orlo, official };

namespace K5BoardRoutes {
inline const QString storageKey = QStringLiteral("lumoK5.shots.provider");
QString raw(K5BoardRoute route);
std::optional<K5BoardRoute> fromRaw(const QString &raw);
QString label(K5BoardRoute route);
// Whether a job of this provider shows on the route: ORLO takes jobs without a provider or
// "trivo", the official route "minimax"; exact comparisons.
bool shows(K5BoardRoute route, const std::optional<QString> &provider);
// The stored route; unset or unknown text reads as ORLO.
K5BoardRoute stored();
void store(K5BoardRoute route);
} // namespace K5BoardRoutes

enum class BoardSheet {
    newShot,
    editShot,
    account,
    login,
    analysis,
    review,
    confirm,
    comparison,
    director
};
QString rawValue(BoardSheet sheet);

// The options of one shot on the ORLO route.
struct ShotOptions {
    std::optional<QString> reference; // an image file's path
    bool fine = false;
    qint64 seconds = 5;
    friend bool operator==(const ShotOptions &, const ShotOptions &) = default;
};

// What the confirmation sheet reviews, frozen when it opens.
struct K5FilmReview {
    QUuid project;
    QString wick; // canonical document path
    K5Shot shot;
    ShotOptions options;
};

// Failures as the board and the generation surfaces show them: in their own language (Chinese),
// with the system's reason kept as the system gave it.
namespace K5BoardText {
inline const QString failedAction = QStringLiteral("操作未能完成。");
// Our own sentences hold a CJK character; the platform's and the system's words hold none.
bool inSurfaceLanguage(const QString &text);
// `sentence` (ours) followed by the system's reason: "镜头未成功保存到目标工程。系统原因：Input/
// output error." A reason the editor words itself ("The folder is read-only.") is said in Chinese
// instead: "…原因：目标文件夹只读。" An empty reason leaves the sentence alone.
QString withReason(const QString &sentence, const QString &reason);
// The Chinese of one of the editor's own English reasons; empty for anything else.
QString ownReason(const QString &reason);
// A failure to show: our own sentence as it is, the platform's words as the reason of
// `sentence`.
QString failure(const QString &text, const QString &sentence = failedAction);
// No file manager could be started to show `path`.
QString revealFailed(const QString &path);

// The editor reports a failed write on the window's alert, in its own words. Made before a board
// operation, `take` gives the board's sentence with the reason the editor reported since, and
// clears that alert: the failure is said once, in the board's language. Main thread only.
class EditorReport {
  public:
    explicit EditorReport(EditorModel &model);
    QString take(const QString &sentence);

  private:
    EditorModel &m_model;
    std::optional<QString> m_before;
};
} // namespace K5BoardText

namespace K5BoardLookup {

// The canonical document path of a job as the store read it (K5Jobs::canonicalWickPath).
using CanonicalWick = std::function<QString(const QUuid &intent)>;

// The project key of a document path: its canonical path; none for an unsaved tab.
std::optional<QString> projectKey(const std::optional<QString> &documentPath);

// The shot with id `selection`, else the first shot; none without shots.
const K5Shot *selectedShot(const Project &project, const std::optional<QUuid> &selection);
// The project's jobs (same project id and canonical document), newest first.
QList<K5Job> projectJobs(const QList<K5Job> &jobs, const CanonicalWick &canonicalWick,
                         const std::optional<QUuid> &projectID, const std::optional<QString> &key);
// The jobs of one shot on a route, order kept.
QList<K5Job> jobsFor(const QList<K5Job> &projectJobs, const QUuid &shot, K5BoardRoute route);
// Among a shot's jobs, the one with id `take`, else the newest.
std::optional<K5Job> selectedJob(const QList<K5Job> &shotJobs, const std::optional<QUuid> &take);
// Per shot, the phase label of its newest job on the route.
QHash<QUuid, QString> statuses(const QList<K5Job> &projectJobs, K5BoardRoute route);

QString phaseLabel(const QString &phase);
QString recipeLabel(const K5Job &job);

// The options a shot's ORLO history suggests: the newest quick-preset job without a recipe
// request gives its reference, quality and length (clamped to 5...15); else the defaults.
ShotOptions seededOptions(const QList<K5Job> &orloShotJobs);

// What the board shows for a shot after it changed: the remembered take and options, or
// options from history. Remembers the shot as the project's selection.
struct ShotState {
    std::optional<QUuid> takeSelection;
    ShotOptions options;
};
ShotState restoreShotState(K5BoardInputs &inputs, const std::optional<QString> &key,
                           const K5Shot *shot, const QList<K5Job> &projectJobs);

// Two absent values are equal; one absent value differs.
bool formMatchesContext(const std::optional<QString> &formWick, const std::optional<QString> &key,
                        const std::optional<QUuid> &formShot, const std::optional<QUuid> &shown);

// Planned cut-in seconds as typed: empty (after trimming) is no value; otherwise the whole text
// must read as a finite number above 0 in the C locale. None when it does not.
std::optional<std::optional<double>> plannedSeconds(const QString &text);
// A number as the form shows it: the shortest exact text, with ".0" on whole numbers.
QString decimalText(double value);

// The shot list's row texts: "01", "镜头 1，title".
QString rowOrdinal(qsizetype index);
QString rowAccessibleName(qsizetype index, const QString &title);
QString rowAccessibleID(const QUuid &shot);
// The title block's second line.
QString headerSubtitle(const QString &documentName, qsizetype shots);

// One refresh of what the board shows.
struct Refresh {
    QHash<QUuid, QString> statuses;
    std::optional<K5Shot> shot;
    QList<K5Job> jobs; // of the shown shot on the route
    std::optional<K5Job> job;
};
Refresh refresh(const Project &project, const QList<K5Job> &jobs,
                const CanonicalWick &canonicalWick, const std::optional<QString> &key,
                const std::optional<QUuid> &selection, const std::optional<QUuid> &take,
                K5BoardRoute route);

} // namespace K5BoardLookup
