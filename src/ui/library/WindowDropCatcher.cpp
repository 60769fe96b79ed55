/*
 * Sends every drag that reaches the root widget either to the timeline canvas or to an import
 * through the model. eventFilter turns each drag event into dragOver, leave or drop, and both
 * dragOver and drop work out the canvas rectangle and the route again on every event. The only
 * state kept between events is m_onTimeline, which tells a later event that the canvas may hold a
 * drop preview to clear. The model's import hover is on only while the route is import, and is
 * cleared on leave, on drop and when the drag moves onto the timeline.
 */
#include "ui/library/WindowDropCatcher.h"

#include "ui/library/LibraryView.h"
#include "ui/timeline/TimelineSurface.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>

// The canvas is checked before files, so a drag over it goes to the timeline even without files.
// Example: a canvas at (200,50) sized 400x300 gives a strip from x 23 to 199; a point at (100,60)
// is timeline, and a point at (10,60) is import with files, none without.
WindowDropCatcher::Route WindowDropCatcher::route(QPoint point, const std::optional<QRect> &canvas,
                                                  bool hasFiles) {
    if (canvas) {
        const QRect strip(canvas->left() - headerStrip, canvas->top(), headerStrip,
                          canvas->height());
        if (canvas->contains(point) || strip.contains(point))
            return Route::timeline;
    }
    return hasFiles ? Route::import : Route::none;
}

WindowDropCatcher::WindowDropCatcher(EditorModel &model, QWidget *root,
                                     std::function<TimelineSurface *()> canvas)
    : QObject(root), m_model(&model), m_root(root), m_canvas(std::move(canvas)) {
    root->setAcceptDrops(true);
    root->installEventFilter(this);
}

std::optional<QRect> WindowDropCatcher::canvasRect(TimelineSurface *canvas) const {
    QWidget *widget = canvas ? canvas->surfaceWidget() : nullptr;
    // Gives no rectangle when there is no surface, the root is gone, the surface is hidden or it
    // sits in another window, so route can then never pick the timeline.
    if (!widget || !m_root || !widget->isVisible() || widget->window() != m_root->window())
        return std::nullopt;
    // Event positions are in root coordinates because the filter only handles the root's events,
    // so the surface's origin is mapped into them.
    return QRect(widget->mapTo(m_root, QPoint(0, 0)), widget->size());
}

bool WindowDropCatcher::dragOver(QDropEvent *event, bool entered) {
    // A new drag starts with no canvas preview of its own.
    if (entered)
        m_onTimeline = false;
    const QMimeData *data = event->mimeData();
    TimelineSurface *canvas = m_canvas ? m_canvas() : nullptr;
    const auto rect = canvasRect(canvas);
    const QPoint point = event->position().toPoint();
    const bool promised = m_promises && !m_promises(data).isEmpty();
    const bool files = promised || !LibraryView::loadFileURLs(data).isEmpty();
    switch (route(point, rect, files)) {
    case Route::timeline: {
        if (m_model)
            m_model->setImportDropHover(false);
        m_onTimeline = true;
        // rect and canvas are non-null here because route gives timeline only when canvasRect
        // found a surface. Over the strip x is negative: a point at (100,60) with the canvas at
        // (200,50) gives (-100,10).
        const QPointF local = event->position() - QPointF(rect->topLeft());
        if (canvas->updateDrop(data, local, event->modifiers())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            // m_onTimeline stays true after a refusal, so moving on to an import still clears the
            // canvas.
            canvas->clearDrop();
            event->ignore();
        }
        return true;
    }
    case Route::import:
        if (m_onTimeline && canvas)
            canvas->clearDrop();
        m_onTimeline = false;
        if (!m_model) {
            event->ignore();
            return true;
        }
        m_model->setImportDropHover(true);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return true;
    case Route::none:
        break;
    }
    if (m_onTimeline && canvas)
        canvas->clearDrop();
    m_onTimeline = false;
    event->ignore();
    // Every handled drag event returns true, so the root's own drop handling never sees it while
    // the catcher is active.
    return true;
}

void WindowDropCatcher::leave() {
    if (m_onTimeline)
        if (TimelineSurface *canvas = m_canvas ? m_canvas() : nullptr)
            canvas->clearDrop();
    m_onTimeline = false;
    if (m_model)
        m_model->setImportDropHover(false);
}

bool WindowDropCatcher::drop(QDropEvent *event) {
    const QMimeData *data = event->mimeData();
    TimelineSurface *canvas = m_canvas ? m_canvas() : nullptr;
    const auto rect = canvasRect(canvas);
    const EditorModel::PromisedSources promises =
        m_promises ? m_promises(data) : EditorModel::PromisedSources();
    const QStringList paths = LibraryView::loadFileURLs(data);
    const Route r =
        route(event->position().toPoint(), rect, !promises.isEmpty() || !paths.isEmpty());
    // The flag and the hover are reset before acting, whatever the drop's outcome.
    m_onTimeline = false;
    if (m_model)
        m_model->setImportDropHover(false);
    if (r == Route::timeline) {
        const QPointF local = event->position() - QPointF(rect->topLeft());
        if (canvas->performDrop(data, local, event->modifiers())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        return true;
    }
    // Without the model nothing would take the files: refuse the drop rather than lose them.
    if (r != Route::import || !m_model) {
        event->ignore();
        return true;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Promised sources win over local paths when a drop carries both.
    if (!promises.isEmpty())
        m_model->receivePromisedFiles(promises);
    else
        m_model->openOrImport(paths);
    return true;
}

bool WindowDropCatcher::eventFilter(QObject *watched, QEvent *event) {
    // While inactive the event goes on to the root untouched.
    if (watched != m_root || (m_active && !m_active()))
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
        return dragOver(static_cast<QDropEvent *>(event), true);
    case QEvent::DragMove:
        return dragOver(static_cast<QDropEvent *>(event), false);
    case QEvent::DragLeave:
        leave();
        return true;
    case QEvent::Drop:
        return drop(static_cast<QDropEvent *>(event));
    default:
        return false;
    }
}
