// The clip, picture and model checks of the self-test run that wait for something: the
// skimming sound's render. The rest are plain functions (ClipModelChecks.h and beside it).
// Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "platform/audio/AudioDevice.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace SelfTest {

// Polls `ready` every 50 ms, at most 100 times; the number of waits (0 when ready at once).
QCoro::Task<int> waitsUntilReady(std::function<bool()> ready);
// The AUDIO SCRUB line: sound at 1.5 s (`inside`), silence after the end (`after`).
CheckLine audioScrubLine(bool ready, int waits, float inside, float after);

// AUDIO SCRUB: the base project's skimming sound rendered by a scrubber of the check's own,
// polled every 50 ms up to 100 times; sound at 1.5 s and silence a second after the end. On
// the system's output unless `device` is given.
QCoro::Task<CheckLine> audioScrubCheck(Project base, MediaStore &media,
                                       std::shared_ptr<AudioDevice> device = nullptr);

} // namespace SelfTest
