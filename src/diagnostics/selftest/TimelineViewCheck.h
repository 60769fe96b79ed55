// The VIEW LIMITS check: a tab's timeline viewport keeps zoom, scrolls and row height inside
// their bounds whatever is asked, the zoom bar's grips resize by their fixed rule, the
// video/audio divider stays centred, and zooming keeps the playhead's place on screen.
// Main thread only: it drives an editor model of its own.
#pragma once

#include "model/Project.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class EditorModel;

namespace SelfTest {

struct ViewLimitsVerdict {
    QStringList lines; // a FAIL line per failing probe, then the closing line
    bool passed = true;
};

// True when a grip drag's new thumb (start, end) lies within 0.01 of the expected one.
bool gripLandsAt(std::pair<double, double> got, double expectStart, double expectEnd);

// `afterChange` runs after every change of the view the check asks for (none by default).
ViewLimitsVerdict probeViewLimits(const Project &base,
                                  const std::function<void(EditorModel &)> &afterChange = {});

} // namespace SelfTest
