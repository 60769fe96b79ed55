// REPLACED FILE: a library file removed while a file of the same stem and another media
// extension takes its place in the same folder; the library item follows it (same asset, new
// path and length, no second asset or clip), and is left alone when two such files appear.
// Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace SelfTest {

// Copies c_clip, d_clip (3 s) and e_clip of `mediaDir` into `outDir`/replace-test, which goes
// again at the end.
QCoro::Task<CheckLine> replacedFileCheck(QString mediaDir, QString outDir);

} // namespace SelfTest
