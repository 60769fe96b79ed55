// The two thin bars around the timeline canvas: the zoom-and-scroll bar below it and the
// row-scale bar down its right side. Dragging a thumb's middle scrolls; dragging an end
// resizes the thumb, which zooms time (bottom) or changes the row height (right); a press
// beside the thumb jumps it there. Every change goes through EditorModel::setTimelineView,
// computed from the values recorded at the press so no error builds up over a drag.
//
// Main thread only.
#pragma once

#include <QWidget>

#include <optional>
#include <utility>

class EditorModel;

namespace RangeBarStyle {
constexpr double thickness = 15;
constexpr double thumbThickness = 11;
constexpr double minThumbLength = 28;
} // namespace RangeBarStyle

namespace RangeBars {
// 0 start grip, 1 body, 2 end grip; none more than 2 points beyond the thumb.
std::optional<int> barPart(double p, double thumbStart, double thumbLength);
// The bounded grip drag: the grabbed edge moves by `delta` (outward growth limited by the
// track), the opposite edge by `follow` times its outward movement; lengths stay within
// [minLength, maxLength].
std::pair<double, double> resizeThumb(int part, double start, double end, double delta,
                                      double track, double minLength, double maxLength,
                                      double follow);
} // namespace RangeBars

// What a bar's drag recorded at the press.
struct BarDrag {
    int part = 1;
    double pps = 0;
    double scrollX = 0;
    double scrollY = 0;
    double rowHeight = 0;
    double length = 0;
    double content = 0;
    double start = 0;
    bool playheadOnScreen = true;
    double playheadAnchor = 0;
    double zoomScale = 2;
    std::pair<double, double> anchor{0, 0};
};

class RangeBar : public QWidget {
    Q_OBJECT
  public:
    RangeBar(EditorModel &model, bool vertical, QWidget *parent = nullptr);

    bool isVertical() const { return m_vertical; }
    std::optional<int> hot() const { return m_hot; }
    bool dragging() const { return m_drag.has_value(); }
    // The thumb as drawn (at least 28 points long), along the bar's track.
    std::pair<double, double> thumb() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    double along(QPointF p) const;
    void begin(double pressAt);
    void change(double translation);

    EditorModel &m_model;
    bool m_vertical;
    std::optional<BarDrag> m_drag;
    std::optional<int> m_hot;
    double m_pressAt = 0;
};
