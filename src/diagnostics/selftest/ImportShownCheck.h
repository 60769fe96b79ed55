// IMPORT SHOWN: what the library selects and scrolls to. Files and folders the user imports are
// selected and revealed (a folder without stepping into it); an agent's import leaves the
// library alone; revealing a clip's media selects its file; selecting all clips clears the
// library's selection. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace SelfTest {

// Imports a_clip, d_clip and e_clip of `mediaDir` and a copy of c_clip in `outDir`/reveal-test,
// which goes again at the end.
QCoro::Task<CheckLine> importShownCheck(QString mediaDir, QString outDir);

} // namespace SelfTest
