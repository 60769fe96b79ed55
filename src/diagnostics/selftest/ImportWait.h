// Imports through the model's own entry (as a drop or the open panel does) awaited by the
// checks, and the copies of test files they import. Main thread: the awaiting check is
// suspended, never the loop.
#pragma once

#include "model/MediaAsset.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

class EditorModel;

namespace SelfTest {

// A completion that never comes (a lost one) ends the wait with [] after this long.
constexpr std::chrono::milliseconds importWaitLimit{120'000};

// Copies sourceFolder/name to destinationFolder/relativePath (which may name subfolders). It
// neither replaces a file nor makes folders; on failure the sentence says why, else it is
// empty.
QString copyFixture(const QString &name, const QString &relativePath, const QString &sourceFolder,
                    const QString &destinationFolder);

// EditorModel::importFiles, then what its completion reports (a file that cannot be imported is
// simply missing), resumed from a fresh turn of the loop; [] after `limit` without a completion.
QCoro::Task<QList<MediaAsset>> importAndWait(QStringList paths, EditorModel &model,
                                             bool interactive = true,
                                             std::chrono::milliseconds limit = importWaitLimit);
QCoro::Task<QList<MediaAsset>> importAndWait(QString path, EditorModel &model, bool interactive,
                                             std::chrono::milliseconds limit = importWaitLimit);
// folder/e_clip.mp4, not interactive.
QCoro::Task<QList<MediaAsset>> importEClip(QString folder, EditorModel &model);

// Up to 100 rounds: a round with an import running sleeps 100 ms; none running ends the wait.
QCoro::Task<> waitForImports(EditorModel &model);

} // namespace SelfTest
