// The self-test's one way to export: a fresh Exporter for one file, waited for on the main
// thread in 50 ms looks, one "EXPORT OK name" or "EXPORT FAIL name: state" line. An export
// that outlives its deadline is cancelled and reported as failed("The export took too long.").
// Main thread only.
#pragma once

#include "export/ExportSettings.h"
#include "export/Exporter.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class MediaStore;

namespace SelfTest {

inline constexpr char exportTookTooLong[] = "The export took too long.";

// The state as the report writes it: its case name, a failure with its message in
// parentheses and double quotes (failed("The timeline is empty.")).
QString exportStateText(const Exporter::State &state);

// Seconds an export of `project` may take before it is cancelled: 120 + 10 x its length.
double exportDeadline(const Project &project);

// True when the file was written. `deadline` (seconds) defaults to exportDeadline(project).
QCoro::Task<bool> exportAndWait(Project project, MediaStore &media, ExportSettings settings,
                                QString path, std::optional<double> deadline = std::nullopt);

} // namespace SelfTest
