// The zoom-move graph (scale on a log range that fits the values and only grows while shown)
// and the axis-move graph (offset on a fixed linear scale, shown in frame pixels): a move's
// four times, snapped to the project's frames, and its from and target levels; In, In/Out,
// Out; the typed from value; Smooth and Linear. Main thread only.
#pragma once

#include "editor/inspector/graphs/MoveGraphMath.h"
#include "ui/inspector/graphs/InspectorGraph.h"

class ZoomGraph : public InspectorGraph {
    Q_OBJECT

  public:
    explicit ZoomGraph(QWidget *parent = nullptr);

    void setDuration(double seconds);
    void setFps(double fps) { m_fps = fps; }
    void setMove(const ZoomMove &move, double scale);

    // The move and target scale, and where the viewer shows the dragged point.
    std::function<void(const ZoomMove &, double scale, double time)> onChange;
    std::function<void(const ZoomMove &)> onSet;

    ZoomValue shown() const { return m_drawn ? *m_drawn : m_value; }
    ZoomRange range() const;
    double keptTop() const { return m_keptTop; }

  protected:
    double referenceLevel() const override;
    double curveLevel(double f) const override;
    QList<Knob> knobs() const override;
    std::optional<int> hitPart(QPointF at, double w, double h) const override;
    bool isLevelLine(int part) const override;
    void beginDrag(int part) override;
    void dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) override;
    void endDrag() override;

  private:
    void refresh();

    ZoomValue m_value;
    double m_duration = 1;
    double m_fps = 30;
    std::optional<ZoomValue> m_drawn;
    std::optional<ZoomRange> m_dragBounds;
    double m_keptTop = 0;
    EaseToggles *m_ease;
};

class AxisGraph : public InspectorGraph {
    Q_OBJECT

  public:
    explicit AxisGraph(QWidget *parent = nullptr);

    void setDuration(double seconds);
    void setFps(double fps) { m_fps = fps; }
    void setScale(const AxisScale &scale);
    void setMove(const AxisMove &move, double target);

    std::function<void(const AxisMove &, double target, double time)> onChange;
    std::function<void(const AxisMove &)> onSet;

    AxisValue shown() const { return m_drawn ? *m_drawn : m_value; }

  protected:
    double referenceLevel() const override;
    double curveLevel(double f) const override;
    QList<Knob> knobs() const override;
    std::optional<int> hitPart(QPointF at, double w, double h) const override;
    bool isLevelLine(int part) const override;
    void beginDrag(int part) override;
    void dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) override;
    void endDrag() override;

  private:
    void refresh();

    AxisValue m_value;
    AxisScale m_scale;
    double m_duration = 1;
    double m_fps = 30;
    std::optional<AxisValue> m_drawn;
    EaseToggles *m_ease;
};
