// The sound checks of the self-test run. LOUDNESS exports the base project and a "burst"
// project (a quiet bed with one loud tenth of a second that plain gain cannot bring to -14 LUFS
// without clipping) normalised to -14 LUFS, and holds each file to the target, the true-peak
// ceiling and the timeline's length. DUCK exports the base project with its second audio
// track ducked under the first ("ducked.wav") and lists where the first sounds; it is
// informational and never fails the run. Main thread only.
#pragma once

#include "diagnostics/selftest/TimelineExport.h"
#include "media/LoudnessMeter.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class MediaStore;

namespace SelfTest {

struct LoudnessJudgement {
    std::optional<LoudnessMeter::Result> measured;
    double seconds = 0;  // of the file, 0 when it cannot be read
    double expected = 0; // the length the file must have
    bool passed = false;
};

// The verdict on one measured file: within 0.6 LU of -14, true peak at most -0.95 dBTP (and
// above -2.5 when limited), length within 2 ms (wav) or 0.05 s of `expected`.
bool loudnessPasses(const std::optional<LoudnessMeter::Result> &measured, bool limited,
                    ExportSettings::Format format, double seconds, double expected);

// The length a file exported from `project` in `format` must have: for wav the last end of a
// sound or picture clip, else the project's length.
double expectedExportSeconds(const Project &project, ExportSettings::Format format);

// The bed (first audio track, -24 dB, up to 4 s) and the burst (second audio track, 0 dB,
// 2.0 s for 0.1 s) of `audio`, with every asset of `base`.
Project burstProject(const Project &base, const MediaAsset &audio);

// Exports `project` to `name` in `outDir` (removing any old file first), measures and judges
// it, and writes its "LOUDNESS <name> OK|FAIL ..." line. True when it passes.
QCoro::Task<bool> checkLoudnessExport(QString name, Project project, ExportSettings::Format format,
                                      bool limited, MediaStore &media, QString outDir,
                                      ExportRoutine exporter = runExport());

// loud_14.wav of the base project; then, when it holds a sound asset, the burst's measure
// before export and loud_burst.wav and loud_burst.mp4. Clears `ok` for each file that fails.
QCoro::Task<> checkLoudness(Project base, MediaStore &media, QString outDir, bool &ok,
                            ExportRoutine exporter = runExport());

// "DUCK spans=[...]".
QCoro::Task<> checkDuck(Project base, MediaStore &media, QString outDir,
                        ExportRoutine exporter = runExport());

} // namespace SelfTest
