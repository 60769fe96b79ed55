// Writes of shot data and of the project's identity straight to the document file, each only
// after the file on disk has been found to be this project and to hold no newer shot draft.
#include "editor/EditorModel.h"
#include "editor/ShotDrafts.h"

#include "model/JsonText.h"
#include "model/SavedDocument.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

template <class T> T failed(K5Problem *problem, K5Problem why, T result = {}) {
    if (problem)
        *problem = std::move(why);
    return result;
}

} // namespace

std::optional<Project> EditorModel::readProject(const QString &path, K5Problem *problem) {
    QString error;
    auto document = SavedDocument::read(path, &error);
    if (!document)
        return failed<std::optional<Project>>(problem, {error});
    return std::move(document->project);
}

bool EditorModel::verifyDocumentProjectID(const QString &path, const QUuid &expected,
                                          K5Problem *problem) {
    const auto project = readProject(path, problem);
    if (!project)
        return false;
    if (project->k5ProjectID != expected)
        return failed(problem, ::problem(K5EditError::wrongProject), false);
    return true;
}

std::optional<QUuid> EditorModel::stampK5ProjectID(const QString &path, K5Problem *problem) {
    using Result = std::optional<QUuid>;
    const QString name = QFileInfo(path).fileName();
    const auto bytes = SavedDocument::readBytes(path);
    if (!bytes)
        return failed<Result>(problem, {u"Couldn't open "_s + name + u'.'});
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed<Result>(problem, {u"Couldn't open "_s + name + u'.'});
    QJsonObject envelope = doc.object();
    const QJsonValue projectValue = envelope.value("project"_L1);
    if (!doc.isObject() || !projectValue.isObject())
        return failed<Result>(problem, ::problem(K5EditError::wrongProject));
    QJsonObject project = projectValue.toObject();
    if (project.contains("k5ProjectID"_L1)) {
        const QJsonValue id = project.value("k5ProjectID"_L1);
        if (const auto parsed = id.isString() ? json::parseUuid(id.toString()) : std::nullopt)
            return parsed;
        return failed<Result>(problem, ::problem(K5EditError::wrongProject));
    }
    const QUuid id = QUuid::createUuid();
    project.insert("k5ProjectID"_L1, json::uuidString(id));
    envelope.insert("project"_L1, project);
    if (!writeAtomically(path, JsonText::write(envelope, JsonText::Layout::pretty)))
        return failed<Result>(problem, {u"Couldn't save to "_s + name + u'.'});
    return id;
}

std::optional<QUuid> EditorModel::ensureK5ProjectID(K5Problem *problem) {
    settleSave();
    settleLease();
    if (!m_fileURL || m_needsRestore || m_isBackground)
        return failed<std::optional<QUuid>>(problem, ::problem(K5EditError::needsOpenProject));
    if (m_project.k5ProjectID)
        return m_project.k5ProjectID;
    const QString path = *m_fileURL;
    std::optional<QUuid> id;
    K5Problem why;
    changeDocumentOnQueue(path, [&] { id = stampK5ProjectID(path, &why); });
    if (!id)
        return failed<std::optional<QUuid>>(problem, why);
    Project p = m_project;
    p.k5ProjectID = id;
    assignProject(std::move(p));
    return id;
}

bool EditorModel::saveK5Document(const QString &path, const QUuid &projectID,
                                 const std::function<void(Project &)> &adjusting,
                                 const std::function<bool(const Project &)> &verify,
                                 K5Problem *problem) {
    // A running show settles before anything is read, so its edits are in what is written.
    settleLease();
    if (!verifyDocumentProjectID(path, projectID, problem))
        return false;
    if (!save(path, adjusting))
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    const auto reread = readProject(path, problem);
    if (!reread)
        return false;
    if (reread->k5ProjectID != projectID || (verify && !verify(*reread)))
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    return true;
}

bool EditorModel::writeK5Shot(const QUuid &id, K5Problem *problem) {
    const auto projectID = ensureK5ProjectID(problem);
    if (!projectID)
        return false;
    const auto index = k5ShotIndex(m_project, id);
    if (!m_fileURL || !index)
        return failed(problem, ::problem(K5EditError::missingShot), false);
    const K5Shot live = (*m_project.k5Shots)[*index];
    return saveK5Document(
        *m_fileURL, *projectID, {},
        [live](const Project &p) {
            return p.k5Shots && std::any_of(p.k5Shots->begin(), p.k5Shots->end(),
                                            [&](const K5Shot &s) { return s == live; });
        },
        problem);
}

bool EditorModel::replaceK5Shot(const K5Shot &shot, const K5Shot &previous, K5Problem *problem) {
    settleSave();
    // Before the comparison: a show still running would otherwise commit over this write.
    settleLease();
    commitLiveEdit();
    const K5Problem changed = ::problem(K5EditError::changedDuringImport);
    if (!m_fileURL || m_isBackground || m_needsRestore || !m_project.k5ProjectID)
        return failed(problem, changed, false);
    const auto index = k5ShotIndex(m_project, previous.id);
    if (!index || !((*m_project.k5Shots)[*index] == previous))
        return failed(problem, changed, false);

    const QString path = *m_fileURL;
    std::optional<Project> onDisk;
    K5Problem why;
    autosaveQueue().sync([&] { onDisk = readProject(path, &why); });
    if (!onDisk)
        return failed(problem, why, false);
    if (onDisk->k5ProjectID != m_project.k5ProjectID)
        return failed(problem, ::problem(K5EditError::wrongProject), false);
    if (const auto disk = k5ShotIndex(*onDisk, previous.id))
        if (!previous.descends((*onDisk->k5Shots)[*disk]))
            return failed(problem, K5Problem{K5DraftText::diskDraftChanged}, false);

    const qsizetype i = *index;
    const bool saved = save(path, [i, shot](Project &p) {
        if (p.k5Shots && i < p.k5Shots->size())
            p.k5Shots->replace(i, shot);
    });
    if (!saved)
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    return true;
}

// --- Shot edits ---------------------------------------------------------------------------

std::optional<K5Shot> EditorModel::addK5Shot(const QString &title, const QString &prompt,
                                             const std::optional<double> &plannedSeconds,
                                             K5Problem *problem) {
    using Result = std::optional<K5Shot>;
    if (!ensureK5ProjectID(problem))
        return std::nullopt;
    if (title.trimmed().isEmpty())
        return failed<Result>(problem, {K5DraftText::blankTitle});
    if (!isValidPlannedSeconds(plannedSeconds))
        return failed<Result>(problem, {K5DraftText::badPlannedSeconds});
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = prompt;
    shot.plannedSeconds = plannedSeconds;
    const bool applied = commitEdit([&shot](Project &p) {
        if (!p.k5Shots)
            p.k5Shots = SharedList<K5Shot>();
        p.k5Shots->append(shot);
    });
    if (!applied)
        return failed<Result>(problem, ::problem(K5EditError::couldNotSave));
    return shot;
}

std::optional<QString> EditorModel::saveK5Draft(const K5Shot &shot, const QString &title,
                                                const QString &prompt,
                                                const std::optional<double> &plannedSeconds,
                                                const QString &expectedRevision,
                                                const std::optional<QUuid> &restoredFrom,
                                                K5Problem *problem) {
    K5Shot copy = shot;
    if (!copy.saveDraft(title, prompt, plannedSeconds, expectedRevision, restoredFrom, problem))
        return std::nullopt;
    if (!(copy == shot) && !replaceK5Shot(copy, shot, problem))
        return std::nullopt;
    return copy.draftRevision();
}

std::optional<QString> EditorModel::editK5Shot(const QUuid &id, const QString &title,
                                               const QString &prompt,
                                               const QString &expectedRevision,
                                               K5Problem *problem) {
    const auto before = k5Shot(m_project, id, problem);
    if (!before || !ensureK5ProjectID(problem))
        return std::nullopt;
    const auto shot = k5Shot(m_project, id, problem);
    if (!shot)
        return std::nullopt;
    return saveK5Draft(*shot, title, prompt, before->plannedSeconds, expectedRevision, std::nullopt,
                       problem);
}

std::optional<QString> EditorModel::editK5Shot(const QUuid &id, const QString &title,
                                               const QString &prompt,
                                               const std::optional<double> &plannedSeconds,
                                               const QString &expectedRevision,
                                               K5Problem *problem) {
    if (!ensureK5ProjectID(problem))
        return std::nullopt;
    const auto shot = k5Shot(m_project, id, problem);
    if (!shot)
        return std::nullopt;
    return saveK5Draft(*shot, title, prompt, plannedSeconds, expectedRevision, std::nullopt,
                       problem);
}

std::optional<QString> EditorModel::restoreK5Shot(const QUuid &id, const QUuid &versionID,
                                                  const QString &expectedRevision,
                                                  K5Problem *problem) {
    using Result = std::optional<QString>;
    if (!ensureK5ProjectID(problem))
        return std::nullopt;
    const auto shot = k5Shot(m_project, id);
    if (!shot)
        return failed<Result>(problem, {K5DraftText::noSuchVersion});
    const QList<K5DraftVersion> versions = shot->draftVersions();
    const auto version = std::find_if(versions.cbegin(), versions.cend(),
                                      [&](const K5DraftVersion &v) { return v.id == versionID; });
    if (version == versions.cend())
        return failed<Result>(problem, {K5DraftText::noSuchVersion});
    if (shot->draftRevision() != expectedRevision)
        return failed<Result>(problem, {K5DraftText::restoreStale});
    if (version->id == shot->currentVersionID())
        return failed<Result>(problem, {K5DraftText::alreadyCurrent});
    return saveK5Draft(*shot, version->title, version->prompt, version->plannedSeconds,
                       expectedRevision, version->id, problem);
}

bool EditorModel::bindK5Shot(const QUuid &id, const QUuid &clipID, K5Problem *problem) {
    if (!ensureK5ProjectID(problem))
        return false;
    const auto shot = k5Shot(m_project, id, problem);
    if (!shot || !k5BindableClip(m_project, clipID, problem))
        return false;
    if (shot->clipID == clipID)
        return true;
    for (const K5Shot &s : *m_project.k5Shots)
        if (s.clipID == clipID)
            return failed(problem, ::problem(K5EditError::clipInUse), false);
    const auto index = k5ShotIndex(m_project, id);
    if (!index)
        return failed(problem, ::problem(K5EditError::missingShot), false);
    const qsizetype i = *index;
    const bool applied = commitEdit([i, clipID](Project &p) {
        K5Shot &s = p.k5Shots->edit(i);
        s.clipID = clipID;
        s.adoptedCandidateID.reset();
    });
    if (!applied)
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    return true;
}
