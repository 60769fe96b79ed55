// The speed-ramp graph: a clip's playback speed across its source on a 10%...1000% log scale,
// with draggable ramp points and levels, In and In/Out, and the typed starting speed ("From").
// It shows `drawn` while a drag runs and the clip's own ramp otherwise. Main thread only.
#pragma once

#include "editor/inspector/graphs/SpeedRampMath.h"
#include "model/Clip.h"
#include "ui/inspector/graphs/InspectorGraph.h"

class QLabel;

class SpeedRampGraph : public InspectorGraph {
    Q_OBJECT

  public:
    explicit SpeedRampGraph(QWidget *parent = nullptr);

    void setClip(const Clip &clip);
    // Carried for the host; the speed graph does not snap to frames.
    void setFps(double fps) { m_fps = fps; }

    std::function<void(const RampShape &, std::optional<double> position)> onChange;
    std::function<void(const RampShape &)> onSet;

    RampShape shown() const;
    RampMode mode() const;
    QString durationText() const;

  protected:
    double referenceLevel() const override { return 0.5; }
    double curveLevel(double f) const override;
    QList<Knob> knobs() const override;
    std::optional<int> hitPart(QPointF at, double w, double h) const override;
    bool isLevelLine(int part) const override;
    void beginDrag(int part) override;
    void dragTo(int part, graphs::DragAxis axis, QPointF at, double w, double h) override;
    void endDrag() override;
    void paintOverlay(QPainter &p, std::optional<int> dragging,
                      std::optional<graphs::DragAxis> axis, double w, double h) override;

  private:
    void refresh();
    void pick(RampMode mode);

    Clip m_clip;
    double m_fps = 30;
    std::optional<RampShape> m_drawn;
    bool m_dragActive = false;
    RampMode m_draggingMode = RampMode::rampIn;
    QLabel *m_duration;
};
