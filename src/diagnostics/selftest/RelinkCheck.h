// RELINK: media found again after it moved, through the relative paths recorded against the
// project's folder when folder and footage move together, and by relinking one missing file by
// hand, which also repoints the other missing files of the same new folder. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QString>

class MediaStore;

namespace SelfTest {

// Reads a_main.mp4 and b_tone.wav of `mediaDir` through `media`; works in `outDir`/relink,
// which it leaves in its last state. A SKIP line passes.
QCoro::Task<CheckLine> relinkCheck(QString mediaDir, MediaStore &media, QString outDir);

} // namespace SelfTest
