// The canvas's wheel, pinch and key input: scrolling and zooming through the model's view
// state, the standard edit actions, and Escape, which abandons a gesture in progress.
#include "editor/ClipClipboard.h"
#include "editor/EditorModel.h"
#include "ui/timeline/MarkerPanel.h"
#include "ui/timeline/TimelineCanvas.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QWheelEvent>

// The event is always accepted, so wheel input never reaches a parent widget, even when it changes
// nothing.
void TimelineCanvas::wheelEvent(QWheelEvent *event) {
    handleWheel(event->pixelDelta(), event->angleDelta(), event->modifiers());
    event->accept();
}

void TimelineCanvas::handleWheel(QPointF pixelDelta, QPoint angleDelta,
                                 Qt::KeyboardModifiers modifiers) {
    // Either Alt or Control makes the wheel zoom instead of scroll.
    const bool zoom = modifiers & (Qt::AltModifier | Qt::ControlModifier);
    // Alt turns a vertical wheel into a horizontal one in Qt; either axis zooms then.
    QPointF units = QPointF(angleDelta) / 120.0;
    QPointF pixels = pixelDelta;
    // angleDelta counts eighths of a degree, so 120 is one standard notch. When Alt has moved a
    // vertical turn onto x and y is empty, it is moved back: units (1, 0) becomes (0, 1), so the
    // zoom reads it as vertical.
    if (zoom && modifiers.testFlag(Qt::AltModifier) && units.y() == 0 && pixels.y() == 0) {
        units = {0, units.x()};
        pixels = {0, pixels.x()};
    }
    // The current offsets go in, and the result's scroll values go straight to setTimelineView.
    TimelineViewState &v = m_model.view();
    const auto change = TimelineGestures::wheel(pixels, units, zoom, v.scrollX(), v.scrollY());
    // A zoom factor in the result wins, and its scroll values are then ignored.
    if (change.zoomFactor) {
        m_model.zoom(*change.zoomFactor);
        return;
    }
    m_model.setTimelineView(std::nullopt, change.scrollX, change.scrollY);
}

// The pinch value is a change around zero, so 0.1 zooms by 1.1 and -0.1 by 0.9.
void TimelineCanvas::handleMagnify(double magnification) { m_model.zoom(1 + magnification); }

// Only the zoom gesture is consumed here. Every other event, including other native gestures, goes
// to QWidget::event.
bool TimelineCanvas::event(QEvent *event) {
    if (event->type() == QEvent::NativeGesture) {
        const auto *g = static_cast<QNativeGestureEvent *>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            handleMagnify(g->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void TimelineCanvas::selectAllClips() { m_model.selectAll(); }
void TimelineCanvas::copyClips() { m_model.copyClips(); }
void TimelineCanvas::cutClips() { m_model.cutClips(); }
void TimelineCanvas::pasteClips() { m_model.pasteClips(); }
void TimelineCanvas::deleteClips() { m_model.deleteSelectedClips(false); }
// Both Copy and Cut are gated on this. Paste checks the clipboard reached through
// EditorModel::clipboard() rather than m_model.
bool TimelineCanvas::canCopyClips() const { return !m_model.selection().isEmpty(); }
bool TimelineCanvas::canPasteClips() const { return !EditorModel::clipboard().clips.isEmpty(); }

void TimelineCanvas::keyPressEvent(QKeyEvent *event) {
    // Without a drag, Escape falls through to the shortcuts below and on to QWidget.
    if (event->key() == Qt::Key_Escape && m_drag.kind != TimelineDrag::Kind::none) {
        // Abandoning a gesture leaves the project as it was before the press.
        stopAutoscroll();
        // m_drag is reset before anything else runs, keeping only the old kind. Only the five
        // kinds listed cancel a live model edit.
        const TimelineDrag::Kind kind = std::exchange(m_drag, TimelineDrag{}).kind;
        if (kind == TimelineDrag::Kind::fade || kind == TimelineDrag::Kind::gain ||
            kind == TimelineDrag::Kind::marker || kind == TimelineDrag::Kind::rangeEdge ||
            kind == TimelineDrag::Kind::transitionEdge)
            m_model.cancelLiveEdit();
        m_gestureProject.reset();
        m_lastTrimPreview.reset();
        // Only the ghosts and the file ghost label survive. Every other preview field returns to
        // its default.
        CanvasPreview kept;
        kept.ghosts = m_preview.ghosts;
        kept.fileGhostLabel = m_preview.fileGhostLabel;
        m_preview = std::move(kept);
        redraw();
        event->accept();
        return;
    }
    // A matched shortcut whose action is unavailable is not accepted; it falls through to
    // QWidget::keyPressEvent.
    if (event->matches(QKeySequence::SelectAll))
        selectAllClips();
    else if (event->matches(QKeySequence::Copy) && canCopyClips())
        copyClips();
    else if (event->matches(QKeySequence::Cut) && canCopyClips())
        cutClips();
    else if (event->matches(QKeySequence::Paste) && canPasteClips())
        pasteClips();
    else if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
        deleteClips();
    else
        return QWidget::keyPressEvent(event);
    event->accept();
}

void TimelineCanvas::contextMenuEvent(QContextMenuEvent *event) {
    // No menu is shown while a drag is in progress.
    if (m_drag.kind != TimelineDrag::Kind::none)
        return;
    // exec blocks until the menu closes, and unique_ptr deletes the menu on return.
    std::unique_ptr<QMenu> menu = contextMenu(event->pos());
    menu->exec(event->globalPos());
}

// The popover follows the model's editing marker. With no marker, an open popover is closed. An
// open panel is retargeted. Otherwise a new one is built.
void TimelineCanvas::openMarkerPopover() {
    const std::optional<QUuid> id = m_model.editingMarker();
    if (!id) {
        if (m_markerPopover)
            m_markerPopover->close();
        return;
    }
    if (auto *open = qobject_cast<MarkerPanel *>(m_markerPopover.data())) {
        if (open->id() != *id)
            open->setID(*id);
        return;
    }
    auto *panel = new MarkerPanel(m_model, *id, this);
    panel->setWindowFlags(Qt::Popup);
    // Closing the popup deletes it, which nulls the QPointer m_markerPopover and fires the
    // destroyed handler below.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // A marker time maps to a global point on the ruler's bottom edge, at that time's x.
    panel->setAnchor([this](double time) {
        return mapToGlobal(QPoint(int(x(time)), int(TimelineLayout::rulerHeight)));
    });
    m_markerPopover = panel;
    // The model may go before this canvas (a closed tab's view is deleted later); a canvas
    // being torn down takes no focus.
    QPointer<EditorModel> model(&m_model);
    std::weak_ptr<bool> alive = m_alive;
    connect(panel, &QObject::destroyed, this, [this, model, alive] {
        // Clearing the model's editing marker means the next openMarkerPopover closes nothing
        // stale.
        if (model && model->editingMarker())
            model->setEditingMarker(std::nullopt);
        // Focus is claimed only while m_alive still exists and holds true.
        if (const auto live = alive.lock(); live && *live)
            claimFocus();
    });
    panel->show();
    panel->nameField()->setFocus();
}
