// What the timeline canvas publishes for the rest of the window: drops that reach the window
// root over the timeline, and the geometry and marks of Magic's overlays. Other panels reach
// the canvas through this, not through its widget header. Main thread only.
#pragma once

#include <QPointF>
#include <QRectF>
#include <Qt>

#include <optional>

class EditorModel;
class QMimeData;
class QWidget;
struct Clip;
struct MagicMarks;
struct Project;

class TimelineSurface {
  public:
    // The canvas of the active tab, if any.
    static TimelineSurface *current();

    // The canvas as a widget: its window, visibility and place in it.
    virtual QWidget *surfaceWidget() = 0;
    virtual EditorModel &model() const = 0;

    // What a drag out of the library carries: its own MIME type, which the canvas prefers,
    // and the text's prefix.
    static constexpr const char *libraryMimeType = "application/x-lumo-k5-library";
    static constexpr const char *libraryPrefix = "framewick:";

    // A drag from outside over the canvas, at `point` in the canvas's coordinates.
    virtual bool updateDrop(const QMimeData *data, QPointF point,
                            Qt::KeyboardModifiers modifiers) = 0;
    virtual bool performDrop(const QMimeData *data, QPointF point,
                             Qt::KeyboardModifiers modifiers) = 0;
    virtual void clearDrop() = 0;

    // Geometry for Magic's show overlay, in window coordinates, and the marks it leaves.
    virtual std::optional<QRectF> windowRect(const Clip &clip, const Project &project) const = 0;
    virtual QPointF windowPoint(double time) const = 0;
    virtual void setMagicMarks(const MagicMarks &marks) = 0;

  protected:
    ~TimelineSurface() = default;
};
