// The arithmetic of the timeline's pointer gestures as pure functions of a project, its
// layout and the viewport: move and trim previews (with sticky trimming), fades, gain,
// marquees, the ruler's marker and in/out hit tests, transition lengths, autoscroll and the
// scroll wheel. The canvas keeps the gesture in progress and calls these on every event;
// tests and benchmarks call them without a widget.
#pragma once

#include "ui/timeline/TimelineGeometry.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <functional>
#include <optional>

// The gesture under way on the canvas; only the fields of its kind are used.
struct TimelineDrag {
    enum class Kind {
        none,
        pendingMove,
        move,
        trim,
        fade,
        gain,
        marquee,
        captionMarquee,
        marker,
        rangeEdge,
        transitionEdge,
        scrub,
    };
    Kind kind = Kind::none;
    // pendingMove, move, trim
    Clip grabbed;
    QPointF point;
    double time = 0;
    QList<Clip> originals;
    bool left = false;
    // fade, gain, marker
    QUuid id;
    bool fadeIn = false;
    double startY = 0;
    double startNorm = 0;
    double height = 0;
    // marquees (content coordinates)
    QPointF origin;
    IDSet base;
    QSet<QString> captionBase;
    // marker
    double startX = 0;
    bool moved = false;
    // rangeEdge
    bool isIn = false;
    // transitionEdge
    QUuid into;
    double cut = 0;
    double outward = 1;
    bool dip = false;
    Project baseProject{Project::Empty{}};
};

namespace TimelineGestures {

// Pointer movement beyond which a press on a clip body becomes a move.
constexpr double moveThreshold = 3;
constexpr double bubbleRise = 22;
constexpr double overlapTolerance = 1e-6;
constexpr int stickyBisections = 24;

struct MoveResult {
    Placement overrides;
    std::optional<double> snapLine;
    int moveTrackDelta = 0;
};

struct MoveInput {
    QList<Clip> originals;
    Clip grabbed;
    double grabTime = 0;
    double pointerTime = 0; // (x + scrollX) / pps
    TimelineLane lane;
    int moveTrackDelta = 0; // the shift of the previous update
    bool duplicating = false;
    double playhead = 0;
    double pps = 80;
    bool snappingOn = true;
};

MoveResult previewMove(const Project &project, const MoveInput &in);

struct TrimInput {
    QList<Clip> originals;
    Clip grabbed;
    bool left = false;
    double grabTime = 0;
    double pointerTime = 0;
    double playhead = 0;
    double pps = 80;
    bool snappingOn = true;
    bool sticky = false;
};

struct TrimResult {
    Placement overrides;
    std::optional<double> snapLine;
    QHash<QUuid, bool> trimBlockers;
    bool usedSticky = false;
    // Set when `overrides` is the preview shown, kept because every clip of the exact result
    // draws alike (see drawsAlike): the exact result is then not built, and `trimmed` holds
    // the trimmed clips exactly.
    bool steady = false;
    Placement trimmed;
};

TrimResult previewTrim(const Project &project, const TrimInput &in);
// As above; a sticky trim whose exact result would draw as `shown` (a preview this function
// gave) returns `shown` itself as steady. `unseen` is the shift in seconds that is not seen.
TrimResult previewTrim(const Project &project, const TrimInput &in, const Placement &shown,
                       double unseen);
// Whether `now` draws as `was`: its start, length and source start within `unseen` seconds of
// it, all else equal.
bool drawsAlike(const Clip &was, const Clip &now, double unseen);
bool hasAbuttingStart(const QList<Clip> &clips, const Project &project);
Placement stickyTrimOverrides(const QList<Clip> &clips, bool left, const Project &project,
                              double delta);

// The project edit of a move or trim release: the overrides replace their clips, placeholder
// tracks become new tracks, and what they now cover is overwritten.
void applyOverrides(Project &project, const Placement &overrides);

// Fade and gain drags.
void setFadeEdge(Project &project, const QUuid &id, bool fadeIn, double t);
// The gain a drag gives from the normalised line position n (0 at the top of the body).
double gainForPosition(double n);

// Rubber-band selection; `band` in content coordinates.
struct MarqueeResult {
    IDSet clips;
    QSet<QString> captions;
};
MarqueeResult marqueeHits(const Project &project, const TimelineLayout &layout,
                          const TimelineViewport &view, const QList<CaptionBlock> &blocks,
                          const QRectF &band);

// Ruler hit tests: the marker whose label is under x (the latest wins), and the in (true) or
// out (false) point within 5 points.
// `labelWidth` measures a marker's name as the ruler draws it.
std::optional<QUuid> markerAt(const Project &project, const TimelineViewport &view, double x,
                              const std::function<double(const QString &)> &labelWidth);
std::optional<bool> rangeEdgeAt(const Project &project, const TimelineViewport &view, double x);

// The length a transition-edge drag gives for the pointer's distance past the cut.
double transitionLength(double amount, bool dip, double fps);

// Points per autoscroll tick for a pointer at x; 0 outside the edge bands.
double autoscrollVelocity(double x, double width, double scrollX);

struct WheelChange {
    std::optional<double> zoomFactor;
    double scrollX = 0;
    double scrollY = 0;
};
// A wheel event: `pixel` for precise (trackpad) deltas, else wheel units (angleDelta / 120).
WheelChange wheel(QPointF pixel, QPointF units, bool zoomModifier, double scrollX, double scrollY);

} // namespace TimelineGestures
