// RELOAD ROTATED: a library file replaced on disk by a movie whose rotation tag makes it
// portrait. After the reload the item reports the turned size, and the timeline draws the clip
// turned and fitted into the landscape frame, dark at the sides. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <optional>

namespace SelfTest {

// The second pixel of the middle row is dark (its colour bytes add up to less than 30).
bool drawnTurned(const std::optional<QImage> &frame);

// Reads rot/plain.mov and rot/tagged.mov beside `outDir` (in its parent) and works in
// `outDir`/rotate-test, which goes again at the end. Without the pair: a SKIP line, which
// passes.
QCoro::Task<CheckLine> rotatedReloadCheck(QString outDir);

} // namespace SelfTest
