// The window's one drop target: it watches the drag events that reach the content root (every
// drop no child takes) and sends each to one of two roads. Over the timeline canvas or the
// track-header strip left of it, the drag goes on to the canvas's drop operations; anywhere else
// a drag with local files imports them (project documents open as tabs) and marks the library
// with the model's import hover. Promised files (written by the other application after the
// drop) take the promised-file road when a reader is installed. Main thread only.
#pragma once

#include "editor/EditorModel.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QDropEvent;
class QMimeData;
class TimelineSurface;

class WindowDropCatcher : public QObject {
    Q_OBJECT
  public:
    // Width of the track-header strip left of the canvas that also counts as the timeline.
    static constexpr int headerStrip = 177;

    enum class Route { timeline, import, none };
    // Where a drag goes: over the canvas or its header strip (root coordinates), the timeline;
    // else an import when it carries files or promises; else nowhere.
    static Route route(QPoint point, const std::optional<QRect> &canvas, bool hasFiles);

    // Installs itself on `root`, which accepts drops from then on.
    WindowDropCatcher(EditorModel &model, QWidget *root, std::function<TimelineSurface *()> canvas);

    using PromiseReader = std::function<EditorModel::PromisedSources(const QMimeData *)>;
    void setPromiseReader(PromiseReader reader) { m_promises = std::move(reader); }

    // While it answers false the root's own drop handling applies.
    void setActive(std::function<bool()> active) { m_active = std::move(active); }

    bool onTimeline() const { return m_onTimeline; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    std::optional<QRect> canvasRect(TimelineSurface *canvas) const;
    bool dragOver(QDropEvent *event, bool entered);
    bool drop(QDropEvent *event);
    void leave();

    QPointer<EditorModel> m_model;
    QPointer<QWidget> m_root;
    std::function<TimelineSurface *()> m_canvas;
    PromiseReader m_promises;
    std::function<bool()> m_active;
    bool m_onTimeline = false;
};
