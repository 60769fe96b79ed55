// The EFFECTS PIP check: a half-size picture with a rounded mask and its shadow over a red
// solid, drawn by the editor's frame grab of a real clip ("a_clip.mp4" of the media folder) and
// read at three pixels. Main thread only; waits for the import and the frame.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QCoro/QCoroTask>
#include <QImage>

#include <optional>

namespace SelfTest {

struct LayerEffectsResult {
    std::optional<CheckLine> check; // none when the clip could not be imported: no line
    QImage frame;
};

// The verdict on a grabbed frame (null: FAIL with nothing after it).
CheckLine layerEffectsVerdict(const QImage &frame);

QCoro::Task<LayerEffectsResult> layerEffectsCheck(QString mediaDir);

} // namespace SelfTest
