// The agent cursor: an arrow 18 × 24 points in the agent's colour with a white rim, its tip at
// the image's top-left corner. Drawn by the show's overlay and by the parked agent cursors.
#pragma once

#include <QColor>
#include <QImage>

// The arrow drawn at `scale` pixels per point (the image carries that device pixel ratio).
QImage agentCursorImage(const QColor &color, double scale);
