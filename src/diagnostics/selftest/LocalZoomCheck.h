// LOCAL ZOOM: the on-device zoom command: which requests it answers, a zoom-in on the selected
// clip, a 1.5x zoom in and out on the clip under the playhead when nothing is selected, and the
// animation taken off again while the zoomed size stays. Pure.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "magic/LocalOutcome.h"
#include "magic/MagicMention.h"

#include <QList>
#include <QString>

#include <functional>

namespace SelfTest {

struct ZoomRequestRow {
    QString request;
    bool handled = false;
};
const QList<ZoomRequestRow> &zoomRequestRows();

// The zoom planner; LocalZoom's by default.
using ZoomPlanner =
    std::function<LocalPointed::Outcome(const QString &, const MagicPointers &, const Project &)>;
ZoomPlanner localZoomPlanner();

// The project with the plan of `request` applied (unchanged without a plan).
Project localZoomResult(const QString &request, const MagicPointers &pointers,
                        const Project &project, const ZoomPlanner &planner = localZoomPlanner());

CheckLine localZoomCheck(const ZoomPlanner &planner = localZoomPlanner());

} // namespace SelfTest
