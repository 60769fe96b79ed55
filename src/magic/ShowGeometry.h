// What a Magic show needs of the editor window, and where it publishes what to draw: the
// window's size and state, the named places of the interface (anchors), where a clip or a time
// lies on the timeline canvas, and the desktop's reduced-motion wish. Every point and rectangle
// is in overlay space: the window's frame, origin at its top-left corner, y growing downward.
// The window's overlay implements it; tests use a fixed fake. Main thread only.
#pragma once

#include "model/Project.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class EditorModel;
struct ShowFrame;

class ShowGeometry {
  public:
    virtual ~ShowGeometry() = default;

    // The window showing `model`'s timeline is there and visible (a show may begin).
    virtual bool showsTimeline(const EditorModel &model) const = 0;
    // The window can be seen now; a hidden or minimised one is stepped 5 times a second.
    virtual bool windowSeen() const = 0;
    virtual QSizeF windowSize() const = 0;
    virtual bool reducedMotion() const = 0;
    // Seconds between display frames.
    virtual double frameInterval() const { return 1.0 / 60; }

    // A registered place ("inspector", "library", "libraryList", "addText", "magicButton").
    virtual std::optional<QRectF> anchor(const QString &key) const = 0;
    // The timeline canvas.
    virtual QRectF timelineArea() const = 0;
    // Where `clip` lies when laid out against `project`; none when its track has no row.
    virtual std::optional<QRectF> clipRect(const Clip &clip, const Project &project) const = 0;
    // The x of a time on the canvas at its present zoom and scroll.
    virtual double timeX(double time) const = 0;
    // Where the library shows an asset; none when it registered no view for it.
    virtual std::optional<QRectF> assetRect(const QUuid &) const { return std::nullopt; }
    // The asset has a live view whose centre lies inside the library list.
    virtual bool assetListed(const QUuid &) const { return false; }

    // One frame of the show to draw.
    virtual void draw(const ShowFrame &) {}
};
