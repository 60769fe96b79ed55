// The canvas's cursors: Qt's standard shapes, and the scissors of the cut tool drawn from the
// icon set (white with a dark halo, hot spot in the middle), made once.
#pragma once

#include "ui/timeline/TimelineGeometry.h"

#include <QCursor>

namespace TimelineCursors {

QCursor cursor(CanvasCursor shape);
const QCursor &scissors();

} // namespace TimelineCursors
