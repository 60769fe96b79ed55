// The self-test's one way to export: a fresh Exporter for one file, waited for on the main
// thread in 50 ms looks, one "EXPORT OK name" or "EXPORT FAIL name: state" line. An export
// that outlives its deadline is cancelled and reported as failed("The export took too long.").
// A done export is measured before it passes (ExportMeasure): a file that does not hold what
// was asked gives "EXPORT FAIL name: done, but <what differs>". Main thread only.
#pragma once

#include "export/ExportSettings.h"
#include "export/Exporter.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class MediaStore;

namespace SelfTest {

inline constexpr char exportTookTooLong[] = "The export took too long.";

// The state as the report writes it: its case name, a failure with its message in
// parentheses and double quotes (failed("The timeline is empty.")).
QString exportStateText(const Exporter::State &state);

// How much slower than a machine with four free cores this one runs exports now: 4 / the
// cores the process may use, times the load on each core when it is above 1; from 1 to 4.
double machineSlowness(int cores, double loadPerCore);
// The process's own: its allowed cores and the machine's one-minute load average.
double machineSlowness();

// Seconds an export of `project` may take before it is cancelled: 120 + 10 x its length on a
// machine with four free cores, scaled by `slowness`, so a loaded two-core machine does not miss
// a deadline a quiet four-core one keeps.
double exportDeadline(const Project &project, double slowness = machineSlowness());

// For tests: called with the written file's path once an exporter reports done, before the
// file is measured (a test breaks the file there); none restores the real path.
void setExportDoneHookForTesting(std::function<void(const QString &path)> hook);

// True when the file was written and holds what was asked. `deadline` (seconds) defaults to
// exportDeadline(project).
QCoro::Task<bool> exportAndWait(Project project, MediaStore &media, ExportSettings settings,
                                QString path, std::optional<double> deadline = std::nullopt);

} // namespace SelfTest
