// The selected clip's mask on the paused viewer: its outline (dashed white, or solid in the
// snap colour while square), four edge handles that resize it and a centre ring that moves it.
// A drag on a handle is a live edit of the project, one undo step when released; a press
// anywhere else passes through to the picture below. Main thread only.
#pragma once

#include "ui/viewer/MaskGeometry.h"

#include <QColor>
#include <QUuid>
#include <QWidget>

#include <optional>

class EditorModel;

class MaskHandles : public QWidget {
    Q_OBJECT
  public:
    enum class Handle { right, left, bottom, top, centre };

    MaskHandles(EditorModel &model, const QUuid &clipID, QColor snap, QWidget *parent = nullptr);

    const QUuid &clipID() const { return m_clipID; }
    void setClipID(const QUuid &id);
    // The clip's mask and where it lies now (none when the clip or its mask is gone).
    std::optional<ClipMask> mask() const;
    MaskFrame frame() const;
    // Handle centres on the picture, in the order of `Handle`.
    static QPointF handlePoint(Handle handle, const ClipMask &mask, const MaskFrame &frame);
    // The handle whose 22-point hit area holds `point`; the last drawn (topmost) wins.
    static std::optional<Handle> handleAt(QPointF point, const ClipMask &mask,
                                          const MaskFrame &frame);
    bool isDragging() const { return m_start.has_value(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    void dragChanged(QPointF translation);
    void dragEnded();

    EditorModel &m_model;
    QUuid m_clipID;
    QColor m_snap;
    std::optional<Handle> m_pressed;
    QPointF m_pressPoint;
    bool m_moved = false;
    std::optional<ClipMask> m_start;
    MaskFrame m_startFrame;
};
