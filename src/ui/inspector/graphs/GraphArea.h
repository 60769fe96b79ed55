// The 76-point drawing area shared by the three inspector graphs: reference line, curve, fill,
// knobs, and the one press-lock-drag-release model with its cursors. What is drawn and what a
// drag does come from the graph through `GraphSource`. Main thread only.
#pragma once

#include "editor/inspector/graphs/GraphFrame.h"

#include <QList>
#include <QWidget>

#include <optional>

class QPainter;

class GraphSource {
  public:
    struct Knob {
        int part;
        double position; // 0...1 along the clip
        double level;    // 0...1 up the area
    };

    virtual ~GraphSource() = default;
    virtual double referenceLevel() const = 0;
    virtual double curveLevel(double position) const = 0;
    virtual QList<Knob> knobs() const = 0;
    virtual std::optional<int> hitPart(QPointF at, double w, double h) const = 0;
    virtual bool isLevelLine(int part) const = 0;
    // A part was taken: the graph's own preparation, then `drawn` = the value shown.
    virtual void beginDrag(int part) = 0;
    // An absolute move of the taken part to `at`; sends the change when there is one.
    virtual void dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) = 0;
    // The drag ended: the graph's own clean-up, then `drawn` cleared.
    virtual void endDrag() = 0;
    virtual void editing(bool on) = 0;
    // Drawn above the knobs (the speed graph's value label).
    virtual void paintOverlay(QPainter &, std::optional<int> dragging,
                              std::optional<graphs::DragAxis> axis, double w, double h) {
        (void)dragging, (void)axis, (void)w, (void)h;
    }
};

class GraphArea : public QWidget {
    Q_OBJECT

  public:
    explicit GraphArea(GraphSource &source, QWidget *parent = nullptr);

    std::optional<int> dragging() const { return m_dragging; }
    std::optional<graphs::DragAxis> dragAxis() const { return m_axis; }

    // The shared four-way move cursor, made once.
    static const QCursor &moveCursor();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void hover(QPointF at);

    GraphSource &m_source;
    std::optional<QPointF> m_pressAt;
    std::optional<int> m_dragging;
    std::optional<graphs::DragAxis> m_axis;
};
