// What the show's overlay draws at one moment of show time: each agent cursor's pose (place,
// opacity, scale, name tag, transition menu, dragged picture) and each clip card's pose (place,
// scale, opacity, knob values, look chip). Computed from the show's script and its targets
// alone, so a frame never depends on the frames before it; the overlay only paints these.
// Slot points are stored in the show on first use, as the show itself stores them.
// Main thread only (it reads the show's live model and window geometry).
#pragma once

#include "magic/MagicEdit.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

class ShowRun;

struct AgentPose {
    int agent = 0;
    QColor color;
    QPointF position; // the arrow's tip, overlay space
    double opacity = 1;
    double scale = 1;
    QString tag; // empty: no tag
    // The transition menu under the cursor while a transition is acted out.
    bool menu = false;
    QPointF menuAt;
    double menuOpacity = 0;
    double menuScale = 1;
    bool menuLit = false;
    // The picture dragged from the library while a placement is acted out.
    std::optional<QRectF> ghost;
    std::optional<QUuid> ghostAsset;
};

struct KnobPose {
    MagicGradeKey key = MagicGradeKey::exposure;
    double value = 0;
};

struct CardPose {
    QUuid clip;
    QString title; // the clip's name
    QRectF frame;  // as laid out, before the pose's move and scale
    QPointF centre;
    double scale = 1;
    double opacity = 1;
    QList<KnobPose> knobs; // every key, in order
    QString look;          // the look chip's title
    bool lookChanged = false;
    bool chipLit = false;
};

namespace OverlayState {

double easeInOutCubic(double u);
double easeOutCubic(double u);

// The agents drawn at show time `x`, in the order of the show's agents.
QList<AgentPose> agents(ShowRun &show, double x);
// The cards visible at `x` (opacity above 0), in the map's order.
QList<CardPose> cards(ShowRun &show, double x);

} // namespace OverlayState
