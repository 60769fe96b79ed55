/*
 * Holds the board's text helpers, the route and surface settings, and the lookups that turn a
 * project's shots and the job store into what the board shows. Failure text already in Han or
 * Bopomofo script passes through unchanged; other text is attached to a board sentence as its
 * reason. refresh combines the lookups: it narrows jobs to the project, derives per-shot statuses,
 * then finds the selected shot, its jobs on the current route and the selected take.
 * restoreShotState reads and writes per-project selections in K5BoardInputs. When no options are
 * stored, it seeds them from earlier quick-profile jobs.
 */
#include "k5/board/K5Board.h"

#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "k5/K5Gateway.h"
#include "k5/board/K5BoardInputs.h"
#include "platform/CanonicalPath.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

// A single Han or Bopomofo character is enough, so a mixed sentence with one Chinese word counts
// as already in the surface language.
bool K5BoardText::inSurfaceLanguage(const QString &text) {
    for (const QChar c : text) {
        const QChar::Script script = c.script();
        if (script == QChar::Script_Han || script == QChar::Script_Bopomofo)
            return true;
    }
    return false;
}

QString K5BoardText::ownReason(const QString &reason) {
    // Empty when the reason is not one of the editor's own write failures, so withReason keeps the
    // system's wording.
    const std::optional<ErrorReport::WriteFailure> kind = ErrorReport::ownWriteFailure(reason);
    if (!kind)
        return {};
    switch (*kind) {
    case ErrorReport::WriteFailure::diskFull:
        return u"磁盘已满。"_s;
    case ErrorReport::WriteFailure::readOnly:
        return u"目标文件夹只读。"_s;
    case ErrorReport::WriteFailure::missingFolder:
        return u"目标文件夹不存在。"_s;
    case ErrorReport::WriteFailure::tooLarge:
        return u"文件超出此磁盘允许的大小。"_s;
    }
    return {};
}

QString K5BoardText::withReason(const QString &sentence, const QString &reason) {
    const QString why = reason.trimmed();
    if (why.isEmpty())
        return sentence;
    // The editor's own English reasons are said in the board's words; the system's stay.
    if (const QString ours = ownReason(why); !ours.isEmpty())
        return sentence + u"原因："_s + ours;
    return sentence + u"系统原因："_s + why;
}

QString K5BoardText::failure(const QString &text, const QString &sentence) {
    // Blank text gives the bare sentence. Text already in the surface language replaces the
    // sentence, and anything else is attached to it as a reason.
    if (text.trimmed().isEmpty())
        return sentence;
    return inSurfaceLanguage(text) ? text : withReason(sentence, text);
}

QString K5BoardText::revealFailed(const QString &path) {
    return u"无法打开文件管理器（本机可能没有安装）。文件位于："_s + path;
}

K5BoardText::EditorReport::EditorReport(EditorModel &model)
    : m_model(model), m_before(model.importError()) {}

QString K5BoardText::EditorReport::take(const QString &sentence) {
    const std::optional<QString> reported = m_model.importError();
    // No error, or the same one as before: the generic failure text for the sentence.
    if (!reported || reported == m_before)
        return failure(sentence);
    const QString detail = ErrorReport::detail(m_model);
    // The error is cleared once taken, so a second take finds none and falls back to the generic
    // text.
    m_model.setImportError(std::nullopt);
    // The alert's sentence ("Couldn't save to …") is the editor's own, never a reason: only the
    // detail under it can carry the system's words.
    return withReason(inSurfaceLanguage(sentence) ? sentence : failedAction, detail);
}

// Any stored value other than edit, a missing one included, means the board surface.
bool K5Surface::storedIsBoard() { return UserDefaults::value(storageKey).toString() != u"edit"_s; }

QString K5BoardRoutes::raw(K5BoardRoute route) {
    return route == K5BoardRoute::official ? u"official"_s : u"orlo"_s;
}

std::optional<K5BoardRoute> K5BoardRoutes::fromRaw(const QString &raw) {
    if (raw == u"orlo"_s)
        return K5BoardRoute::orlo;
    if (raw == u"official"_s)
        return K5BoardRoute::official;
    return std::nullopt;
}

QString K5BoardRoutes::label(K5BoardRoute route) {
    return route == K5BoardRoute::official ? u"MiniMax 官方"_s : u"ORLO-PC"_s;
}

// The official route shows only minimax jobs. The orlo route shows trivo jobs and jobs with no
// provider.
bool K5BoardRoutes::shows(K5BoardRoute route, const std::optional<QString> &provider) {
    if (route == K5BoardRoute::official)
        return provider == u"minimax"_s;
    return !provider || *provider == u"trivo"_s;
}

K5BoardRoute K5BoardRoutes::stored() {
    // A missing or unknown stored value falls back to orlo.
    return fromRaw(UserDefaults::value(storageKey).toString()).value_or(K5BoardRoute::orlo);
}

void K5BoardRoutes::store(K5BoardRoute route) { UserDefaults::setValue(storageKey, raw(route)); }

QString rawValue(BoardSheet sheet) {
    switch (sheet) {
    case BoardSheet::newShot:
        return u"newShot"_s;
    case BoardSheet::editShot:
        return u"editShot"_s;
    case BoardSheet::account:
        return u"account"_s;
    case BoardSheet::login:
        return u"login"_s;
    case BoardSheet::analysis:
        return u"analysis"_s;
    case BoardSheet::review:
        return u"review"_s;
    case BoardSheet::confirm:
        return u"confirm"_s;
    case BoardSheet::comparison:
        return u"comparison"_s;
    case BoardSheet::director:
        return u"director"_s;
    }
    return {};
}

namespace K5BoardLookup {

std::optional<QString> projectKey(const std::optional<QString> &documentPath) {
    // A missing or empty path gives no key, and projectJobs then keeps nothing.
    if (!documentPath || documentPath->isEmpty())
        return std::nullopt;
    return CanonicalPath::of(*documentPath);
}

const K5Shot *selectedShot(const Project &project, const std::optional<QUuid> &selection) {
    // Null only when the project has no shots. A selection not found among them falls back to the
    // first shot.
    if (!project.k5Shots || project.k5Shots->isEmpty())
        return nullptr;
    if (selection)
        for (const K5Shot &shot : *project.k5Shots)
            if (shot.id == *selection)
                return &shot;
    return &project.k5Shots->front();
}

QList<K5Job> projectJobs(const QList<K5Job> &jobs, const CanonicalWick &canonicalWick,
                         const std::optional<QUuid> &projectID, const std::optional<QString> &key) {
    QList<K5Job> kept;
    // Without both a project ID and a key, nothing matches.
    if (!projectID || !key)
        return kept;
    kept.reserve(jobs.size());
    // A job belongs to the project when its project ID matches and its canonical id equals the
    // key.
    for (const K5Job &job : jobs)
        if (job.projectID == *projectID && canonicalWick(job.id) == *key)
            kept.append(job);
    // The store lists newest first already; moving large records is what a sort costs here.
    const auto newer = [](const K5Job &a, const K5Job &b) { return a.createdAt > b.createdAt; };
    if (!std::is_sorted(kept.cbegin(), kept.cend(), newer))
        std::stable_sort(kept.begin(), kept.end(), newer);
    return kept;
}

QList<K5Job> jobsFor(const QList<K5Job> &projectJobs, const QUuid &shot, K5BoardRoute route) {
    QList<K5Job> kept;
    for (const K5Job &job : projectJobs)
        if (job.shotID == shot && K5BoardRoutes::shows(route, job.provider))
            kept.append(job);
    return kept;
}

std::optional<K5Job> selectedJob(const QList<K5Job> &shotJobs, const std::optional<QUuid> &take) {
    if (shotJobs.isEmpty())
        return std::nullopt;
    if (take)
        for (const K5Job &job : shotJobs)
            if (job.id == *take)
                return job;
    // No take, or a take not among the jobs, falls back to the first job, which is the newest
    // after projectJobs.
    return shotJobs.front();
}

// The first job seen for a shot wins, and projectJobs puts the newest first, so each shot shows
// its latest job on the route. A downloading job whose download stopped gets its own label.
QHash<QUuid, QString> statuses(const QList<K5Job> &projectJobs, K5BoardRoute route) {
    QHash<QUuid, QString> map;
    for (const K5Job &job : projectJobs)
        if (K5BoardRoutes::shows(route, job.provider) && !map.contains(job.shotID))
            map.insert(job.shotID, job.phase == u"downloading"_s && job.downloadStopped == true
                                       ? u"原片接收已停止"_s
                                       : phaseLabel(job.phase));
    return map;
}

QString phaseLabel(const QString &phase) {
    static const QHash<QString, QString> labels{{u"preparing"_s, u"准备素材"_s},
                                                {u"submitting"_s, u"正在提交"_s},
                                                {u"unknown"_s, u"提交结果待核对"_s},
                                                {u"queued"_s, u"排队中"_s},
                                                {u"running"_s, u"正在生成"_s},
                                                {u"downloading"_s, u"正在接收原片"_s},
                                                {u"query_paused"_s, u"自动查询已暂停"_s},
                                                {u"ready"_s, u"原片已收"_s},
                                                {u"failed"_s, u"任务失败"_s},
                                                {u"cancelled"_s, u"已取消"_s}};
    // Any phase not in the table gets the fallback label.
    return labels.value(phase, u"状态待核对"_s);
}

QString recipeLabel(const K5Job &job) {
    // Orlo request jobs read as mode · workflow@version. The two quick profiles get fixed names,
    // and any other workflow shows its raw ID.
    if (job.orloRequest)
        return label(job.orloRequest->mode) + u" · "_s + job.orloRequest->workflowID + u'@' +
               job.orloRequest->version;
    if (job.workflowID == K5Gateway::quickProfileStandardID)
        return u"电影感标准档"_s;
    if (job.workflowID == K5Gateway::quickProfileFineID)
        return u"电影感精细 2MP"_s;
    return job.workflowID;
}

ShotOptions seededOptions(const QList<K5Job> &orloShotJobs) {
    // Uses the first quick-profile job without an orlo request, which is the latest one when the
    // list is newest first. Other jobs are skipped, and with no match the default options come
    // back.
    for (const K5Job &job : orloShotJobs) {
        if (job.orloRequest)
            continue;
        const bool fine = job.workflowID == K5Gateway::quickProfileFineID;
        if (!fine && job.workflowID != K5Gateway::quickProfileStandardID)
            continue;
        ShotOptions options;
        if (job.referenceURL)
            options.reference = job.referenceURL->toLocalFile();
        options.fine = fine;
        // For example, a duration of 20 gives 15 and one of 3 gives 5.
        options.seconds = std::clamp<qint64>(job.duration, 5, 15);
        return options;
    }
    return {};
}

ShotState restoreShotState(K5BoardInputs &inputs, const std::optional<QString> &key,
                           const K5Shot *shot, const QList<K5Job> &projectJobs) {
    ShotState state;
    if (!shot)
        return state;
    // Without a key, no stored take or options are read and the shot is not remembered as
    // selected.
    if (key) {
        if (auto takes = inputs.selectedTakes.constFind(*key); takes != inputs.selectedTakes.cend())
            if (auto take = takes->constFind(shot->id); take != takes->cend())
                state.takeSelection = *take;
        // Records this shot as the project's selected shot.
        inputs.selectedShots.insert(*key, shot->id);
        if (auto options = inputs.options.constFind(*key); options != inputs.options.cend())
            if (auto entry = options->constFind(shot->id); entry != options->cend()) {
                state.options = *entry;
                // Stored options win, and seeding below happens only when the shot has none
                // stored.
                return state;
            }
    }
    state.options = seededOptions(jobsFor(projectJobs, shot->id, K5BoardRoute::orlo));
    return state;
}

bool formMatchesContext(const std::optional<QString> &formWick, const std::optional<QString> &key,
                        const std::optional<QUuid> &formShot, const std::optional<QUuid> &shown) {
    // Both must match; two empty values count as a match.
    return formWick == key && formShot == shown;
}

// Three outcomes: nullopt for invalid text, an empty inner value for blank text, and a value for a
// positive finite number. For example, " 2.5 " gives 2.5, while "0", "-1", "1 2" and "1e400" are
// all rejected.
std::optional<std::optional<double>> plannedSeconds(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::optional<double>();
    // Sign, digits, point and exponent only: no spaces inside, no "inf", "nan" or hex.
    for (QChar c : trimmed)
        if (!(c.isDigit() && c.unicode() < 128) && c != u'+' && c != u'-' && c != u'.' &&
            c != u'e' && c != u'E')
            return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(trimmed, &ok);
    if (!ok)
        return std::nullopt;
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    return std::optional<double>(value);
}

QString decimalText(double value) {
    // A whole number gets ".0": 5 gives "5.0", 2.5 stays "2.5", and exponent forms such as "1e+20"
    // are left as they are.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e'))
        text += u".0"_s;
    return text;
}

QString rowOrdinal(qsizetype index) {
    // Two digits, counted from one: index 0 gives "01" and index 11 gives "12"; index 99 and above
    // give three digits.
    return QString::asprintf("%02lld", static_cast<long long>(index + 1));
}

QString rowAccessibleName(qsizetype index, const QString &title) {
    return u"镜头 "_s + QString::number(index + 1) + u"，"_s + title;
}

QString rowAccessibleID(const QUuid &shot) {
    return u"lumo-k5-shot-"_s + shot.toString(QUuid::WithoutBraces).toUpper();
}

QString headerSubtitle(const QString &documentName, qsizetype shots) {
    return documentName + u"  /  "_s + QString::number(shots) + u" 个镜头"_s;
}

Refresh refresh(const Project &project, const QList<K5Job> &jobs,
                const CanonicalWick &canonicalWick, const std::optional<QString> &key,
                const std::optional<QUuid> &selection, const std::optional<QUuid> &take,
                K5BoardRoute route) {
    // Statuses cover the whole project. Shot, jobs and job stay empty when the project has no
    // shots.
    Refresh out;
    const QList<K5Job> all = projectJobs(jobs, canonicalWick, project.k5ProjectID, key);
    out.statuses = statuses(all, route);
    if (const K5Shot *shot = selectedShot(project, selection)) {
        out.shot = *shot;
        out.jobs = jobsFor(all, shot->id, route);
        out.job = selectedJob(out.jobs, take);
    }
    return out;
}

} // namespace K5BoardLookup
