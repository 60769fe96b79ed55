// RELOAD: a media file replaced on disk under the same name while a clip uses it. An untouched
// file shows no change, the replacement shows in the store's change stamps, reloading updates
// the same library item and fits the clip to the shorter file, and one undo brings the clip's
// length back. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class MediaStore;

namespace SelfTest {

struct ReloadPair {
    QString longest;
    QString shortest;
    double longestDuration = 0;
    double shortestDuration = 0;
};

// The longest and the shortest of (file, seconds), when there are two and they differ by at
// least 0.5 s; ties keep the listing order.
std::optional<ReloadPair> reloadPair(QList<std::pair<QString, double>> measured);

// After the reload: the first asset is the one built (same id) and lasts `shortest`, the first
// clip ends there, the store holds the new stamp and an open runtime.
bool reloadFitted(const Project &now, const QUuid &builtID, double shortest, bool stampsClear,
                  bool loaded);

// The mp4 files of `mediaDir` are measured through `media`; the fixture is `outDir`/reload/r.mp4,
// left holding the shorter file. A SKIP line passes.
QCoro::Task<CheckLine> reloadCheck(QString mediaDir, MediaStore &media, QString outDir);

} // namespace SelfTest
