// What the exporting checks of the timeline group share: the export they call (the run's one
// export path unless a test hands them another), clearing the target first so a file left by
// an earlier run can never pass for this run's export, and the exported file's length.
// Main thread only.
#pragma once

#include "export/ExportSettings.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class MediaStore;

namespace SelfTest {

using ExportRoutine =
    std::function<QCoro::Task<bool>(Project, MediaStore &, ExportSettings, QString path)>;

// exportAndWait with its default deadline.
ExportRoutine runExport();

// Removes what an earlier run left at `path` (a regular file or link only), then exports.
QCoro::Task<bool> exportAfresh(ExportRoutine exporter, Project project, MediaStore &media,
                               ExportSettings settings, QString path);

// Seconds of the media file at `path`, read on a worker; 0 when it cannot be opened.
QCoro::Task<double> fileSeconds(QString path);

} // namespace SelfTest
