// FOLDERS: the library's folders kept in step with the disk on a scratch tree: importing a
// folder, files added, renamed, moved, trashed and deleted on disk, deleted library items kept
// out, undo and redo across these, deleting picked items and a whole library folder. Main
// thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace SelfTest {

// Copies a_clip, c_clip, d_clip and e_clip of `mediaDir` into `outDir`/folders-test, which goes
// again at the end; the trashed file goes to the user's Trash (a run's private one) and is
// removed from there. The lines in the order written: a detail line when the trash probe
// failed, then the result line.
QCoro::Task<QList<CheckLine>> foldersCheck(QString mediaDir, QString outDir);

} // namespace SelfTest
