// The reference tool for agents: `k5_reference` scans a local reference video, makes the shot
// rows (from the saved shots of a project document when they cover the file), measures them
// with the local REA rules unless told not to, and exports a new handbook folder. It never
// writes the project. Also the rows as the shot ranges the rules and the handbook take.
//
// Blocking: call it from a worker thread (the tool dispatcher's).
#pragma once

#include "k5/rea/K5REARun.h"
#include "k5/reference/K5ReferenceDraft.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace K5ReferenceCommand {

// One range per row: each ends where the next begins, the last at `duration`.
QList<K5REAShot> reaShots(const QList<K5ReferenceDraft> &drafts, double duration);

// The text under `key`; none when absent; a value of another type is refused.
K5ReferenceOutcome<std::optional<QString>> text(const QString &key, const QJsonObject &arguments);
// An absolute path under `key`, cleaned of "." and ".." (as a local file URL's path).
K5ReferenceOutcome<QString> absolutePath(const QString &key, const QJsonObject &arguments);

struct ReferenceSetup {
    K5REABook::RunSetup run; // the rules run's folders (tests point them elsewhere)
    QString python;          // empty: the configured interpreter
};

// `k5_reference`: the result object, or the failure's sentence.
K5ReferenceOutcome<QJsonObject> reference(const QJsonObject &arguments,
                                          const K5ReferenceCancelPtr &cancel = {},
                                          const ReferenceSetup &setup = {});

} // namespace K5ReferenceCommand
