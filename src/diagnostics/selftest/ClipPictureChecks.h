// The self-test's checks of drawn pictures that need no media file: the per-clip effects of
// the compositor on tiny synthetic pictures (EFFECTS) and the outline and shadow of titles
// (TITLE STYLE). Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "render/Image.h"

#include <QImage>

namespace SelfTest {

// Counted on every second row and column of the whole image: alpha above 60 and red, green and
// blue summing below 120 (8-bit); -1 for a null image.
int darkPixelCount(const Image &image);

struct TitleStyleResult {
    CheckLine check;
    QImage plain; // the drawn titles, for a look
    QImage styled;
};
// The titles are set in DejaVu Sans, so the counts are the same on every machine.
TitleStyleResult titleStyleCheck();

CheckLine effectsCheck();

} // namespace SelfTest
