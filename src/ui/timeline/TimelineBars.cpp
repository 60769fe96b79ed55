/*
 * Implements the two range bars. The helpers in RangeBars map a position to a thumb part and bound
 * a grip drag. RangeBar draws its thumb from the model's view state. A press records a BarDrag in
 * begin, and each move calls change with the total translation since the press. Horizontally the
 * body scrolls time and the grips change pixels per second. Vertically the body scrolls rows and
 * the grips pick a row height from 30 to 110 that keeps the centred row in place. The bar repaints
 * on every view or project change.
 */
#include "ui/timeline/TimelineBars.h"

#include "editor/EditorModel.h"
#include "ui/kit/RasterBands.h"
#include "ui/kit/Theme.h"
#include "ui/timeline/TimelineLayout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace RangeBars {

// Worked: s = 100, L = 60 gives grip size g = min(20, 14) = 14. Then p = 105 is 0, p = 140 is 1, p
// = 150 (> 146) is 2, and p = 163 (> 162) is none. A short thumb of 30 gets grips of 10.
std::optional<int> barPart(double p, double s, double L) {
    if (p < s - 2 || p > s + L + 2)
        return std::nullopt;
    const double g = std::min(L / 3, 14.0);
    if (p < s + g)
        return 0;
    if (p > s + L - g)
        return 2;
    return 1;
}

// m is how far the grabbed edge moves outward: rightward for the end grip, leftward for the start
// grip. The opposite edge moves outward by k·m, clamped to the track. When the resulting length
// leaves [lo, hi], 40 bisection steps between 0 and m keep the largest fitting movement. Worked:
// end grip with s = 100, e = 200, d = 50, T = 1000, lengths 20..120 and k = 0 gives m = 50 and
// length 150, which bisects to m ≈ 20 and returns {100, 220}.
std::pair<double, double> resizeThumb(int part, double s, double e, double d, double T, double minL,
                                      double maxL, double k) {
    const double lo = minL - 0.0001;
    const double hi = maxL + 0.0001;
    const bool endGrip = part == 2;
    // free limits outward growth so the grabbed edge stops at the track's end or at 0.
    const double free = endGrip ? T - e : s;
    const auto place = [&](double m) -> std::pair<double, double> {
        if (endGrip)
            return {std::max(s - k * m, 0.0), e + m};
        return {s - m, std::min(e + k * m, T)};
    };
    const auto fits = [&](double m) {
        const auto [a, b] = place(m);
        return b - a >= lo && b - a <= hi;
    };
    // For the start grip, a negative delta means growth, hence −d.
    double m = std::min(free, endGrip ? d : -d);
    if (!fits(m)) {
        double low = 0;
        double high = m;
        for (int i = 0; i < 40; ++i) {
            const double mid = (low + high) / 2;
            if (fits(mid))
                low = mid;
            else
                high = mid;
        }
        // If even m = 0 does not fit, because the length was already out of range, low stays 0 and
        // the thumb is left as it is.
        m = low;
    }
    return place(m);
}

} // namespace RangeBars

RangeBar::RangeBar(EditorModel &model, bool vertical, QWidget *parent)
    : QWidget(parent), m_model(model), m_vertical(vertical) {
    setMouseTracking(true);
    TimelineViewState *view = &m_model.view();
    for (auto signal :
         {&TimelineViewState::ppsChanged, &TimelineViewState::scrollXChanged,
          &TimelineViewState::scrollYChanged, &TimelineViewState::rowHeightChanged,
          &TimelineViewState::viewWidthChanged, &TimelineViewState::viewHeightChanged})
        connect(view, signal, this, qOverload<>(&QWidget::update));
    connect(&m_model, &EditorModel::projectChanged, this, qOverload<>(&QWidget::update));
}

QSize RangeBar::sizeHint() const {
    const int t = int(RangeBarStyle::thickness);
    return m_vertical ? QSize(t, 100) : QSize(100, t);
}

// Worked, horizontal: W = 500, C = 100 s, view 800 px at 20 pps shows 40 s, so L = 200. A scrollX
// of 600 px is 30 s, so s = 150. s is clamped to [0, W − L]. The vertical thumb measures the track
// below the ruler and offsets scrollY from minScrollY.
std::pair<double, double> RangeBar::thumb() const {
    const TimelineViewState &v = m_model.view();
    if (!m_vertical) {
        const double W = std::max(double(width()), 1.0);
        const double C = m_model.scrollDuration();
        const double L =
            std::max(W * std::min(v.viewWidth() / v.pps() / C, 1.0), RangeBarStyle::minThumbLength);
        const double s = std::min(std::max(W * (v.scrollX() / v.pps() / C), 0.0), W - L);
        return {s, L};
    }
    const double T = std::max(double(height()) - TimelineLayout::rulerHeight, 1.0);
    const double S = m_model.scrollContentHeight();
    const double L =
        std::max(m_model.verticalScrollerFraction() * T, RangeBarStyle::minThumbLength);
    const double s = std::min(std::max(T * ((v.scrollY() - m_model.minScrollY()) / S), 0.0), T - L);
    return {s, L};
}

double RangeBar::along(QPointF p) const {
    // Vertical positions are measured from the bottom of the ruler, matching thumb's track.
    return m_vertical ? p.y() - TimelineLayout::rulerHeight : p.x();
}

void RangeBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Theme::panel());
    const auto [s, L] = thumb();
    const double t = RangeBarStyle::thumbThickness;
    const QRectF r = m_vertical ? QRectF((width() - t) / 2, TimelineLayout::rulerHeight + s, t, L)
                                : QRectF(s, (height() - t) / 2, L, t);
    QPainterPath capsule;
    capsule.addRoundedRect(r, t / 2, t / 2);
    // The thumb brightens while hovered or dragged. The ring is full ink only when a grip, not the
    // body, is hot.
    const QColor fill = Theme::ink(m_hot || m_drag ? 0.3 : 0.2);
    RasterBands::paint(p, r, [&](QPainter &q) { q.fillPath(capsule, fill); });
    const QColor ring = m_hot && *m_hot != 1 ? Theme::ink() : Theme::ink(0.6);
    // Square grips, as wide as the thumb is thick, are drawn at both ends.
    const QRectF grips[2] = {QRectF(r.topLeft(), QSizeF(t, t)),
                             QRectF(r.bottomRight() - QPointF(t, t), QSizeF(t, t))};
    for (const QRectF &g : grips) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::bg());
        p.drawEllipse(g);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(g.adjusted(1, 1, -1, -1));
    }
}

void RangeBar::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = along(event->position());
    begin(m_pressAt);
    // change(0) re-applies the recorded scroll for a body drag. Grips ignore it because of their
    // 0.5-point dead zone.
    change(0);
}

void RangeBar::mouseMoveEvent(QMouseEvent *event) {
    const double at = along(event->position());
    if (m_drag) {
        // The translation is from the press, not from the last move.
        change(at - m_pressAt);
        return;
    }
    const auto [s, L] = thumb();
    const auto part = RangeBars::barPart(at, s, L);
    if (part != m_hot) {
        m_hot = part;
        update();
    }
}

void RangeBar::mouseReleaseEvent(QMouseEvent *) {
    m_drag.reset();
    m_hot.reset();
    update();
}

void RangeBar::leaveEvent(QEvent *) {
    // While dragging, the pointer may leave the bar without losing the lit part.
    if (!m_drag && m_hot) {
        m_hot.reset();
        update();
    }
}

void RangeBar::begin(double at) {
    TimelineViewState &v = m_model.view();
    BarDrag d;
    const auto [s, L] = thumb();
    const auto part = RangeBars::barPart(at, s, L);
    if (!m_vertical) {
        const double W = std::max(double(width()), 1.0);
        const double C = m_model.scrollDuration();
        // A press beside the thumb first jumps the view so the thumb centres on the press, then
        // continues as a body drag. The recorded scroll is read after that jump.
        if (!part)
            m_model.setTimelineView(std::nullopt, v.pps() * C * ((at - L / 2) / W));
        d.part = part.value_or(1);
        d.pps = v.pps();
        d.scrollX = v.scrollX();
        const double V = v.viewWidth();
        const double h = m_model.playhead() * v.pps() - v.scrollX();
        d.playheadAnchor = h;
        // If the playhead is off screen, change uses resizeThumb instead of keeping the playhead
        // still.
        if (h < 0 || h > V) {
            d.playheadOnScreen = false;
            d.zoomScale = 1;
        } else {
            // The grip gain grows as the playhead nears the far side. Worked: start grip with f =
            // 0.75 gives 1/0.75 ≈ 1.33, and f ≤ 0.5 gives 2. End grip with f = 0.25 gives 1/0.75 ≈
            // 1.33.
            const double f = h / std::max(V, 1.0);
            if (d.part == 0)
                d.zoomScale = f >= 0.5 ? 1 / f : 2;
            else if (d.part == 2)
                d.zoomScale = f <= 0.5 ? 1 / std::max(1 - f, 0.5) : 2;
        }
    } else {
        const double T = std::max(double(height()) - TimelineLayout::rulerHeight, 1.0);
        const double S = m_model.scrollContentHeight();
        if (!part)
            m_model.setTimelineView(std::nullopt, std::nullopt,
                                    m_model.minScrollY() + S * ((at - L / 2) / T));
        d.part = part.value_or(1);
        d.scrollY = v.scrollY();
        d.rowHeight = v.rowHeight();
        d.length = T * m_model.verticalScrollerFraction();
        d.content = S;
        d.start = T * ((v.scrollY() - m_model.minScrollY()) / S);
        // The row under the viewport's centre, kept there in change as scrollY = first + rowHeight
        // · second − half the viewport.
        d.anchor = m_model.rowsAbove(v.scrollY() + m_model.trackViewportHeight() / 2);
    }
    m_drag = d;
    // The dragged part stays lit until release.
    m_hot = d.part;
    update();
}

void RangeBar::change(double t) {
    if (!m_drag)
        return;
    const BarDrag &d = *m_drag;
    TimelineViewState &v = m_model.view();
    if (!m_vertical) {
        const double W = std::max(double(width()), 1.0);
        const double C = m_model.scrollDuration();
        const double V = v.viewWidth();
        if (d.part == 1) {
            // Worked: W = 500, C = 100 s, t = 10 points is 2 s, so at a press pps of 20 the scroll
            // moves 40 px.
            m_model.setTimelineView(std::nullopt, d.scrollX + C * (t / W) * d.pps);
            return;
        }
        if (!(std::abs(t) > 0.5))
            return;
        // A real zoom gesture cancels any pending initial fit, so a later resize does not undo it.
        v.needsInitialFit = false;
        if (d.playheadOnScreen) {
            // Lmin is the thumb length at 2400 pixels per second. The new pps keeps the playhead
            // at its press-time screen x. Worked: W = 500, C = 100, V = 800, pps = 20 gives L0 =
            // 200. An end-grip drag of 50 with gain 2 gives 300, so pps = 800 / 60 ≈ 13.3.
            const double L0 = W * (V / d.pps / C);
            const double Lmin = W * (V / 2400 / C);
            const double length =
                std::max(std::min(L0 + (d.part == 2 ? t : -t) * d.zoomScale, W), Lmin);
            const double pps = V / (C * (length / W));
            m_model.setTimelineView(pps, m_model.playhead() * pps - d.playheadAnchor);
        } else {
            const double s0 = W * (d.scrollX / d.pps / C);
            const double e0 = s0 + W * (V / d.pps / C);
            const auto [s1, e1] =
                RangeBars::resizeThumb(d.part, s0, e0, t, W, W * (V / 2400 / C), W, 0);
            const double pps = V / (C * ((e1 - s1) / W));
            m_model.setTimelineView(pps, C * (s1 / W) * pps);
        }
        return;
    }
    const double T = std::max(double(height()) - TimelineLayout::rulerHeight, 1.0);
    if (d.part == 1) {
        m_model.setTimelineView(std::nullopt, std::nullopt, d.scrollY + t / T * d.content);
        return;
    }
    // Taller rows give a shorter thumb, so the minimum length comes from row height 110 and the
    // maximum from 30. follow 1 grows both edges alike.
    const double minL = T * m_model.verticalScrollerFraction(110);
    const double maxL = T * m_model.verticalScrollerFraction(30);
    const auto [s1, e1] =
        RangeBars::resizeThumb(d.part, d.start, d.start + d.length, t, T, minL, maxL, 1);
    int best = 30;
    double bestDistance = INFINITY;
    // The row height whose thumb length is closest to the dragged one wins; on a tie the smaller
    // height is kept.
    for (int r = 30; r <= 110; ++r) {
        const double distance = std::abs(T * m_model.verticalScrollerFraction(r) - (e1 - s1));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = r;
        }
    }
    m_model.setTimelineView(
        std::nullopt, std::nullopt,
        d.anchor.first + best * d.anchor.second - m_model.trackViewportHeight() / 2, best);
}
