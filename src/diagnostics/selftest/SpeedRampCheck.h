// The RAMP check: a speed ramp on a linked picture-and-sound pair keeps its footage, shortens
// both clips alike, maps timeline and source time consistently both ways, splits cleanly,
// mirrors for reversed play, falls back to a plain speed without ramp sections, slows the
// middle, and exports a movie of the timeline's length ("ramp.mp4"). Main thread only.
#pragma once

#include "diagnostics/selftest/TimelineExport.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

class MediaStore;

namespace SelfTest {

// The fixture before its ramp: the base project's assets; the video asset's picture (V1) and
// sound (A1) from 0.5 s into the media for 4 s, linked; a 1 s solid after them on V1.
Project rampFixture(const Project &base, const MediaAsset &videoAsset);

// Writes "RAMP DEBUG ..." when failing, then the "RAMP" line; ANDs the verdict into `ok`.
QCoro::Task<> checkRamp(Project base, MediaAsset videoAsset, MediaStore &media, QString outDir,
                        bool &ok, ExportRoutine exporter = runExport());

} // namespace SelfTest
