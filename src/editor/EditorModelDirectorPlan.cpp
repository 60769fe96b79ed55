// Storing a director plan from the open tab: the tab, the file on disk and the project are
// checked, the plan is applied to a copy of the project, and the document is written with
// the copy's shots and the stored plan, then published as one undo step.
#include "editor/EditLease.h"
#include "editor/EditorModel.h"

#include "model/K5DirectorPlanProject.h"
#include "model/SavedDocument.h"
#include "platform/CanonicalPath.h"

#include <QFile>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// What tells the document was replaced or rewritten since it was read: size, both times and
// file identity (an atomic replacement gets a new inode).
struct PlanDocumentStamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    friend bool operator==(const PlanDocumentStamp &, const PlanDocumentStamp &) = default;
};

std::optional<PlanDocumentStamp> planDocumentStamp(const QString &path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return PlanDocumentStamp{qint64(st.st_size),
                             qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                             qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
                             quint64(st.st_ino), quint64(st.st_dev)};
}

// The document's project with the stamp of the file it was read from. A file rewritten while
// it was read is read again, so the checks never see a mix of two writers.
struct PlanDocumentRead {
    std::optional<Project> project;
    std::optional<PlanDocumentStamp> stamp;
    K5Problem why;
};

PlanDocumentRead readPlanDocument(const QString &path) {
    PlanDocumentRead read;
    for (int attempt = 0; attempt < 3; ++attempt) {
        read.stamp = planDocumentStamp(path);
        read.project = EditorModel::readProject(path, &read.why);
        if (!read.project || planDocumentStamp(path) == read.stamp)
            break;
    }
    return read;
}

// The file's identity, its plan and its shots against the caller's `expected` plan id and the
// open project: steps that refuse what another writer left on disk.
bool planDocumentAgrees(const Project &open, const PlanDocumentRead &read, const QUuid &projectID,
                        const std::optional<QUuid> &expected, K5Problem *problem) {
    const auto refuse = [problem](K5Problem why) {
        if (problem)
            *problem = std::move(why);
        return false;
    };
    if (!read.project)
        return refuse(read.why);
    if (read.project->k5ProjectID != projectID)
        return refuse(::problem(K5EditError::wrongProject));
    const std::optional<QUuid> onDisk = read.project->k5DirectorPlan
                                            ? std::optional<QUuid>(read.project->k5DirectorPlan->id)
                                            : std::nullopt;
    if (onDisk != expected)
        return refuse({K5PlanText::diskPlanChanged});
    if (k5ShotNotDescended(open, *read.project))
        return refuse({K5PlanText::diskShotsChanged});
    return true;
}

} // namespace

std::optional<K5DirectorPlan> EditorModel::applyDirectorPlan(const K5DirectorPlan &plan,
                                                             const std::optional<QUuid> &expected,
                                                             const QString &document, bool adopt,
                                                             K5Problem *problem) {
    const auto refuse = [problem](K5Problem why) -> std::optional<K5DirectorPlan> {
        if (problem)
            *problem = std::move(why);
        return std::nullopt;
    };
    // This tab's own queued save lands first, so it cannot write between the checks and the
    // write below.
    settleSave();
    const auto sameTab = [&] {
        return m_fileURL && !m_isBackground && !m_needsRestore &&
               CanonicalPath::of(*m_fileURL) == CanonicalPath::of(document) &&
               m_project.k5ProjectID == plan.projectID;
    };
    if (!sameTab())
        return refuse(::problem(K5EditError::wrongProject));
    const QString path = *m_fileURL;

    // One read, on the document queue behind this tab's queued writes.
    PlanDocumentRead read;
    autosaveQueue().sync([&] { read = readPlanDocument(path); });
    if (!read.project)
        return refuse(read.why);
    if (read.project->k5ProjectID != plan.projectID)
        return refuse(::problem(K5EditError::wrongProject));

    // A running show lands before the project is compared and copied: the whole project is
    // written below, and its edits must be in it.
    settleLease();
    commitLiveEdit();
    if (!sameTab())
        return refuse(::problem(K5EditError::wrongProject));

    K5Problem why;
    if (!planDocumentAgrees(m_project, read, plan.projectID, expected, &why))
        return refuse(why);
    Project copy = m_project;
    const auto stored = applyK5DirectorPlan(copy, plan, expected, adopt, &why);
    if (!stored)
        return refuse(why);

    // Another program may have rewritten the file since it was read: what it left is checked
    // again before it is overwritten.
    for (int round = 0;; ++round) {
        bool unchanged = false;
        autosaveQueue().sync([&] { unchanged = planDocumentStamp(path) == read.stamp; });
        if (unchanged)
            break;
        if (round == 2)
            return refuse({K5PlanText::diskPlanChanged});
        autosaveQueue().sync([&] { read = readPlanDocument(path); });
        if (!planDocumentAgrees(m_project, read, plan.projectID, expected, &why))
            return refuse(why);
    }

    const std::optional<SharedList<K5Shot>> shots = copy.k5Shots;
    const K5DirectorPlan written = *stored;
    const bool saved = saveK5Document(
        path, plan.projectID,
        [shots, written](Project &p) {
            p.k5Shots = shots;
            p.k5DirectorPlan = written;
        },
        [shots, written](const Project &p) { return holdsK5DirectorPlan(p, written, shots); },
        &why);
    if (!saved)
        return refuse(why);
    return stored;
}
