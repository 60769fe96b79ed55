// The little the editor needs of planned shots and the director plan, read from their JSON:
// draft versions, the check that a shot on disk holds no draft the caller has not seen, the
// merge of draft histories, and binding the director plan to the project's identity.
// Any thread; pure functions of values.
#pragma once

#include "editor/EditorTypes.h"
#include "model/Project.h"

#include <QJsonArray>
#include <QUuid>

enum class K5EditError {
    needsOpenProject,
    wrongProject,
    missingShot,
    changedDuringImport,
    couldNotSave
};

QString message(K5EditError error);
inline K5Problem problem(K5EditError error) { return {message(error)}; }

// "磁盘上的镜头稿已更改，请重新打开工程核对。"
QString diskDraftChangedMessage();

QUuid shotID(const K5Shot &shot);
// `draftHead`, or the shot's id when it has none.
QUuid currentVersionID(const K5Shot &shot);
// `draftArchive` when it is not empty, otherwise one version (number 1) made from the shot's
// current title, prompt and planned seconds, with the id of its current version.
QJsonArray draftVersions(const K5Shot &shot);

// `shot` as the caller read it accepts `disk`, the same shot as found in the document file:
// every draft of `disk` is known to `shot`, and `shot` holds `disk`'s current draft with the
// same title, prompt and planned seconds.
bool acceptsDiskDraft(const K5Shot &shot, const K5Shot &disk);

// Joins the draft history of `other` into `shot` (only when either has an archive).
void mergeDrafts(K5Shot &shot, const K5Shot &other);
// mergeDrafts for every shot the two projects share by id.
void mergeK5ShotDrafts(Project &project, const Project &other);

// Gives the director plan the project's identity (and a new plan id) when it names another.
void rebindK5DirectorPlan(Project &project);
