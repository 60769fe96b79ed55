#include "editor/ShotDrafts.h"

#include <QDateTime>
#include <QJsonObject>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

QUuid uuidOf(const QJsonValue &v) {
    return v.isString() ? json::parseUuid(v.toString()).value_or(QUuid()) : QUuid();
}

// Null and a missing key both mean none.
QJsonValue presentField(const QJsonObject &o, QLatin1StringView key) {
    const QJsonValue v = o.value(key);
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
}

bool sameContent(const QJsonObject &version, const QJsonObject &shot) {
    for (const auto key : {"title"_L1, "prompt"_L1, "plannedSeconds"_L1})
        if (presentField(version, key) != presentField(shot, key))
            return false;
    return true;
}

QList<QUuid> versionIDs(const QJsonArray &versions) {
    QList<QUuid> ids;
    ids.reserve(versions.size());
    for (const QJsonValue &v : versions)
        ids.append(uuidOf(v.toObject().value("id"_L1)));
    return ids;
}

bool hasArchive(const K5Shot &shot) {
    return !shot.value.value("draftArchive"_L1).toArray().isEmpty();
}

} // namespace

QString message(K5EditError error) {
    switch (error) {
    case K5EditError::needsOpenProject:
        return u"请先打开并保存目标工程。"_s;
    case K5EditError::wrongProject:
        return u"候选所属工程与当前工程不匹配。"_s;
    case K5EditError::missingShot:
        return u"目标镜头不存在。"_s;
    case K5EditError::changedDuringImport:
        return u"读取候选期间，目标镜头或片段已更改；请核对后再采用。"_s;
    case K5EditError::couldNotSave:
        return u"镜头未成功保存到目标工程。"_s;
    }
    return {};
}

QString diskDraftChangedMessage() { return u"磁盘上的镜头稿已更改，请重新打开工程核对。"_s; }

QUuid shotID(const K5Shot &shot) { return uuidOf(shot.value.value("id"_L1)); }

QUuid currentVersionID(const K5Shot &shot) {
    const QUuid head = uuidOf(shot.value.value("draftHead"_L1));
    return head.isNull() ? shotID(shot) : head;
}

QJsonArray draftVersions(const K5Shot &shot) {
    const QJsonArray archive = shot.value.value("draftArchive"_L1).toArray();
    if (!archive.isEmpty())
        return archive;
    QJsonObject version;
    version.insert("id"_L1, json::uuidString(currentVersionID(shot)));
    version.insert("number"_L1, 1);
    for (const auto key : {"title"_L1, "prompt"_L1, "plannedSeconds"_L1})
        if (const QJsonValue v = presentField(shot.value, key); !v.isUndefined())
            version.insert(key, v);
    // Dates in the document are seconds since 2001-01-01 UTC.
    version.insert("savedAt"_L1, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
                                     json::referenceDateOffset);
    return {version};
}

bool acceptsDiskDraft(const K5Shot &shot, const K5Shot &disk) {
    const QJsonArray mine = draftVersions(shot);
    const QList<QUuid> known = versionIDs(mine);
    for (const QUuid &id : versionIDs(draftVersions(disk)))
        if (!known.contains(id))
            return false;
    const QUuid diskHead = currentVersionID(disk);
    return std::any_of(mine.begin(), mine.end(), [&](const QJsonValue &v) {
        const QJsonObject version = v.toObject();
        return uuidOf(version.value("id"_L1)) == diskHead && sameContent(version, disk.value);
    });
}

void mergeDrafts(K5Shot &shot, const K5Shot &other) {
    if (!hasArchive(shot) && !hasArchive(other))
        return;
    QList<QJsonObject> merged;
    QList<QUuid> ids;
    for (const QJsonValue &v : draftVersions(shot)) {
        merged.append(v.toObject());
        ids.append(uuidOf(v.toObject().value("id"_L1)));
    }
    for (const QJsonValue &v : draftVersions(other)) {
        const QUuid id = uuidOf(v.toObject().value("id"_L1));
        if (!ids.contains(id)) {
            merged.append(v.toObject());
            ids.append(id);
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("number"_L1).toDouble() < b.value("number"_L1).toDouble();
    });
    QJsonArray archive;
    for (const QJsonObject &o : merged)
        archive.append(o);

    const QUuid head = currentVersionID(shot);
    const bool sameHead = head == currentVersionID(other);
    QJsonObject &value = shot.value;
    value.insert("draftArchive"_L1, archive);
    value.insert("draftHead"_L1, json::uuidString(head));
    if (!sameHead)
        value.insert("draftWriteID"_L1, json::uuidString(QUuid::createUuid()));
    else if (const QJsonValue writeID = presentField(other.value, "draftWriteID"_L1);
             writeID.isUndefined())
        value.remove("draftWriteID"_L1);
    else
        value.insert("draftWriteID"_L1, writeID);
}

void mergeK5ShotDrafts(Project &project, const Project &other) {
    if (!project.k5Shots || !other.k5Shots)
        return;
    QHash<QUuid, qsizetype> theirs;
    for (qsizetype i = 0; i < other.k5Shots->size(); ++i)
        theirs.insert(shotID((*other.k5Shots)[i]), i);
    for (qsizetype i = 0; i < project.k5Shots->size(); ++i) {
        const auto it = theirs.constFind(shotID((*project.k5Shots)[i]));
        if (it == theirs.constEnd())
            continue;
        K5Shot merged = (*project.k5Shots)[i];
        mergeDrafts(merged, (*other.k5Shots)[*it]);
        // Only shots that changed are detached from the copies that share them.
        if (!(merged == (*project.k5Shots)[i]))
            project.k5Shots->replace(i, merged);
    }
}

void rebindK5DirectorPlan(Project &project) {
    if (!project.k5ProjectID || !project.k5DirectorPlan)
        return;
    K5DirectorPlan &plan = *project.k5DirectorPlan;
    if (plan.projectID == *project.k5ProjectID)
        return;
    plan.projectID = *project.k5ProjectID;
    plan.id = QUuid::createUuid();
}
