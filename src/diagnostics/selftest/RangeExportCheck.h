// The RANGE check: an export limited to the in/out range lasts the range; markers and in/out
// points survive the document's JSON coding; a document from before markers still opens; a
// marker's time is a snap time. One "RANGE" line. Main thread only.
#pragma once

#include "diagnostics/selftest/TimelineExport.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class MediaStore;

namespace SelfTest {

struct RangeVerdict {
    std::optional<double> length; // of the export's first video track; none without one
    bool kept = false;
    bool opensOld = false;
    bool snaps = false;

    bool passed() const;
    QString text() const;
};

// A copy of `current` with in 1.0 s, out 2.5 s and the one green marker "Beat drop" at 1.2 s.
Project rangeProject(const Project &current);
// The verdict's parts that need no export (`length` stays none).
RangeVerdict probeRangeCoding(const Project &current);

// Seconds of the first video track of the file at `path`, read on a worker; none when it
// cannot be opened or has no video.
QCoro::Task<std::optional<double>> videoTrackSeconds(QString path);

QCoro::Task<> checkRangeExport(Project current, QString outDir, MediaStore &media, bool &ok,
                               ExportRoutine exporter = runExport());

} // namespace SelfTest
