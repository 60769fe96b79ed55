// OPENING: a media file that can't be found is not shown missing while the store still tries
// to open it, and is once that attempt ended. RIPPLE TRIM: trimming clip starts or ends to the
// playhead with ripple (Q and W), with and without a selection, undone in one step. Main
// thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace SelfTest {

// A path that names no file, for the asset of OPENING.
inline constexpr char openingMissingPath[] = "/tmp/lumo-k5-no-such-file.mov";

QCoro::Task<CheckLine> openingCheck();
CheckLine rippleTrimCheck();

} // namespace SelfTest
