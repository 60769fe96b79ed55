/*
 * Draws MagicThinking frames on a mouse-transparent overlay over the whole window. The overlay
 * shows a dim veil with an optional rounded hole, the field effect, ghost outlines stroked in
 * travelling dashes up to their progress, scan boxes with corner brackets, and a pill reading
 * "Press esc to cancel". drawFrame stores the frame, sizes and raises the widget, and asks for a
 * full repaint. paintEvent reads only the stored frame, so repaints between frames redraw the same
 * picture. veil and partOf are static path helpers.
 */
#include "ui/magic/ThinkingOverlay.h"

#include "ui/kit/Theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

ThinkingOverlay::ThinkingOverlay(QWidget *window) : QWidget(window) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QPainterPath ThinkingOverlay::veil(const QSizeF &size, const std::optional<QRectF> &hole) {
    QPainterPath path;
    // The even-odd rule leaves the hole inside the full rectangle unfilled. A radius of half the
    // height gives the hole rounded pill ends.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(QPointF(0, 0), size));
    if (hole) {
        const double radius = hole->height() / 2;
        path.addRoundedRect(*hole, radius, radius);
    }
    return path;
}

QPainterPath ThinkingOverlay::partOf(const QPainterPath &outline, double progress) {
    // Progress of 1 or more gives the whole outline; 0 or less gives an empty path.
    if (progress >= 1)
        return outline;
    QPainterPath part;
    if (progress <= 0)
        return part;
    // One walk over the flattened outline: asking the path for each point by length costs a
    // walk per point.
    const double target = outline.length() * progress;
    double walked = 0;
    for (const QPolygonF &polygon : outline.toSubpathPolygons()) {
        if (polygon.isEmpty())
            continue;
        part.moveTo(polygon.first());
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            const QPointF a = polygon[i - 1];
            const QPointF b = polygon[i];
            const double step = std::hypot(b.x() - a.x(), b.y() - a.y());
            // The segment that reaches the target ends at an interpolated point. With 20 walked, a
            // step of 10 and a target of 25, k = 0.5, so the path stops halfway along it. A
            // zero-length step gives k = 0, which avoids dividing by zero.
            if (walked + step >= target) {
                const double k = step > 0 ? (target - walked) / step : 0;
                part.lineTo(a + (b - a) * k);
                return part;
            }
            walked += step;
            part.lineTo(b);
        }
    }
    // Reached when rounding in the flattened lengths leaves the target just beyond the last point;
    // the whole walk is returned.
    return part;
}

void ThinkingOverlay::drawFrame(const MagicThinking::Frame &frame) {
    m_frame = frame;
    // A closed frame is still stored, but the widget only hides.
    if (frame.closed) {
        hide();
        return;
    }
    // Geometry is reset only when hidden or when the parent has resized. Raising every frame keeps
    // the overlay above siblings shown since.
    if (!isVisible() || size() != parentWidget()->size()) {
        setGeometry(parentWidget()->rect());
        show();
    }
    raise();
    // The whole widget repaints each frame; there is no damage tracking here.
    update();
}

void ThinkingOverlay::paintBrackets(QPainter &p, const QRectF &r, double limit, double opacity) {
    if (opacity <= 0)
        return;
    p.save();
    p.setOpacity(opacity);
    p.setPen(QPen(QColor(255, 255, 255, 191), 1));
    p.setBrush(Qt::NoBrush);
    // Each bracket stroke is three points drawn as one polyline. The limit is 6 for the viewer and
    // 3 for other scans.
    for (const auto &stroke : MagicThinking::brackets(r, limit)) {
        const QPointF points[3] = {stroke[0], stroke[1], stroke[2]};
        p.drawPolyline(points, 3);
    }
    p.restore();
}

void ThinkingOverlay::paintEvent(QPaintEvent *) {
    const MagicThinking::Frame &f = m_frame;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (f.dimOpacity > 0) {
        p.save();
        p.setOpacity(f.dimOpacity);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 115));
        if (!f.hole) {
            p.fillRect(rect(), QColor(0, 0, 0, 115));
        } else {
            // Plain rectangles around the hole's pixel box, the antialiased path only inside it:
            // a path over the whole window costs several times as much.
            const QRect box = f.hole->toAlignedRect().intersected(rect());
            p.setRenderHint(QPainter::Antialiasing, false);
            const QColor veilColor(0, 0, 0, 115);
            // Four plain rectangles cover the areas above, below, left and right of the box. The
            // +1 is needed because QRect's bottom() and right() are inclusive: with a top of 100
            // and a bottom of 199, the lower fill starts at 200.
            p.fillRect(QRect(0, 0, width(), box.top()), veilColor);
            p.fillRect(QRect(0, box.bottom() + 1, width(), height() - box.bottom() - 1), veilColor);
            p.fillRect(QRect(0, box.top(), box.left(), box.height()), veilColor);
            p.fillRect(QRect(box.right() + 1, box.top(), width() - box.right() - 1, box.height()),
                       veilColor);
            p.setRenderHint(QPainter::Antialiasing, true);
            // Inside the box, the even-odd path fills the box minus the rounded hole, antialiased
            // and clipped to the box.
            p.setClipRect(box);
            QPainterPath corner;
            corner.setFillRule(Qt::OddEvenFill);
            corner.addRect(QRectF(box));
            const double radius = f.hole->height() / 2;
            corner.addRoundedRect(*f.hole, radius, radius);
            p.drawPath(corner);
        }
        p.restore();
    }
    if (f.fieldOpacity > 0) {
        p.save();
        p.setOpacity(f.fieldOpacity);
        m_field.draw(p, f.viewer, f.fieldTime, f.tint);
        p.restore();
    }
    for (const MagicThinking::Frame::GhostDraw &g : f.ghosts) {
        if (g.rect.isEmpty() || g.opacity <= 0)
            continue;
        // The outline's corners are at most 6 pixels and at most half of each side, so small
        // ghosts keep proper corners. The fill beneath uses a fixed 6.
        const double cw = std::min(g.rect.width() / 2, 6.0);
        const double ch = std::min(g.rect.height() / 2, 6.0);
        if (g.fillOpacity > 0) {
            p.save();
            p.setOpacity(g.fillOpacity);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 15));
            p.drawRoundedRect(g.rect, 6, 6);
            p.restore();
        }
        QPainterPath outline;
        outline.addRoundedRect(g.rect, cw, ch);
        QPen pen(QColor(255, 255, 255, 166), 1.5);
        // Dashes in units of the pen's width: 7 on, 6 off, travelling with time.
        pen.setDashPattern({7 / 1.5, 6 / 1.5});
        pen.setDashOffset(g.dashPhase / 1.5);
        pen.setCapStyle(Qt::FlatCap);
        p.save();
        p.setOpacity(g.opacity);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Only the progress fraction of the outline is stroked, starting from where addRoundedRect
        // begins its path.
        p.drawPath(partOf(outline, g.progress));
        p.restore();
    }
    for (const MagicThinking::Frame::ScanDraw &s : f.scans) {
        if (s.boxOpacity > 0) {
            p.save();
            p.setOpacity(s.boxOpacity);
            p.fillRect(s.box, QColor(255, 255, 255, 18));
            p.fillRect(s.bar, QColor(255, 255, 255, 204));
            p.restore();
        }
        paintBrackets(p, s.rect, s.viewer ? 6 : 3, s.bracketOpacity);
    }
    paintBrackets(p, f.viewer, 6, f.bracketOpacity);
    if (f.hintOpacity > 0) {
        // The pill is centred horizontally 26 pixels above the bottom edge and scales about its
        // centre.
        const QPointF centre(width() / 2.0, height() - 26.0);
        p.save();
        p.setOpacity(f.hintOpacity);
        p.translate(centre);
        p.scale(f.hintScale, f.hintScale);
        const QRectF pill(-70, -11, 140, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 179));
        p.drawRoundedRect(pill, 11, 11);
        QColor text = Qt::white;
        // The text alpha stacks with the pill's opacity, so the text can fade separately from the
        // pill.
        text.setAlphaF(float(f.hintTextAlpha));
        p.setPen(text);
        p.setFont(Theme::font(11, QFont::Medium));
        p.drawText(QRectF(-70, -7, 140, 15), Qt::AlignCenter, u"Press esc to cancel"_s);
        p.restore();
    }
}
