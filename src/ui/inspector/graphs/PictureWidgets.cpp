/*
 * Draws and drives the picture controls: a horizontal level line, a colour wheel built from a
 * private face plus a level line and a title row, and a levels histogram with black, white and mid
 * handles over the cached histogram of a frame. Each control reports live values through its
 * callbacks while the pointer drags and calls onEnd when the gesture finishes. Double clicks reset
 * the value to zero and end the gesture at once. Geometry, hit tests, help and readout text come
 * from PictureControls; the widgets keep only pointer state and the values their owner last set.
 */
#include "PictureWidgets.h"

#include "editor/inspector/graphs/Histograms.h"
#include "ui/kit/Callback.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QConicalGradient>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace P = PictureControls;

LevelLine::LevelLine(QWidget *parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(P::levelLineWidth), static_cast<int>(P::levelLineHeight));
}

void LevelLine::setLevel(double level) {
    m_level = level;
    update();
}

void LevelLine::setTitle(const QString &title) { setToolTip(P::lineHelp(title)); }

void LevelLine::setDragging(bool dragging) {
    // Repeated calls are skipped, so onDragging fires only on a real change; ColorWheel uses that
    // call to refresh its readout.
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    if (onDragging)
        onDragging(dragging);
    update();
}

void LevelLine::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    // Non-finite levels draw at 0 and other levels clamp to ±100, then map to x = level/100·33 +
    // 33. So −100 lands at 0, 0 at the centre tick at 33, and 100 at 66.
    const double level = std::isfinite(m_level) ? std::clamp(m_level, -100.0, 100.0) : 0;
    const double k = level / 100 * 33 + 33;
    p.fillRect(QRectF(0, mid - 0.5, 66, 1), Theme::ink(0.14));
    p.fillRect(QRectF(32.5, mid - 3, 1, 6), Theme::ink(0.3));
    QColor fill = Theme::text();
    fill.setAlphaF(0.75);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The bar runs between the centre and the knob on either side; e.g. level −50 gives k 16.5 and
    // a bar from 16.5 to 33.
    p.drawRoundedRect(QRectF(std::min(k, 33.0), mid - 1, std::abs(k - 33), 2), 1, 1);
    // The knob radius is 4, growing to 4.8 while hovered or dragged.
    const double r = 4 * (m_dragging || m_hovering ? 1.2 : 1.0);
    p.setBrush(Theme::text());
    p.drawEllipse(QPointF(k, mid), r, r);
}

void LevelLine::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    setDragging(true);
    // A press jumps the level to the pointer at once, before any move.
    callKept(onChange, P::lineLevelAt(event->position().x()));
}

void LevelLine::mouseMoveEvent(QMouseEvent *event) {
    if (m_dragging)
        callKept(onChange, P::lineLevelAt(event->position().x()));
}

void LevelLine::mouseReleaseEvent(QMouseEvent *event) {
    // A release with no drag in progress, such as one following a double click, sends no onEnd.
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    setDragging(false);
    if (onEnd)
        onEnd();
}

void LevelLine::mouseDoubleClickEvent(QMouseEvent *) {
    // A double click resets the level to 0 and ends the edit without entering the dragging state.
    callKept(onChange, 0);
    if (onEnd)
        onEnd();
}

void LevelLine::enterEvent(QEnterEvent *) {
    m_hovering = true;
    update();
}

void LevelLine::leaveEvent(QEvent *) {
    m_hovering = false;
    update();
}

// The 78-point wheel itself: hue ring, cross and puck; takes the pointer inside its circle.
class WheelFace : public QWidget {
  public:
    // The face is parented to its ColorWheel and reads the owner's m_point when painting, so
    // setPoint followed by update moves the puck.
    explicit WheelFace(ColorWheel &owner) : QWidget(&owner), m_owner(owner) {
        setFixedSize(static_cast<int>(P::wheelSize), static_cast<int>(P::wheelSize));
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(P::wheelSize / 2, P::wheelSize / 2);
        const double r = P::wheelSize / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::field());
        p.drawEllipse(c, r, r);
        QConicalGradient hues(c, 0);
        // Seven stops from 0 to 1 in steps of 1/6 close the ring with red at both ends.
        const QColor stops[] = {Qt::red,  Qt::yellow,          Qt::green, Qt::cyan,
                                Qt::blue, QColor(255, 0, 255), Qt::red};
        for (int i = 0; i < 7; ++i)
            hues.setColorAt(i / 6.0, stops[i]);
        p.setOpacity(m_hovering || m_dragging ? 0.95 : 0.6);
        p.setPen(QPen(QBrush(hues), 3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r - 1.5, r - 1.5);
        p.setOpacity(1);
        p.setPen(Qt::NoPen);
        p.fillRect(QRectF(c.x() - 0.5, c.y() - 32, 1, 64), Theme::ink(0.1));
        p.fillRect(QRectF(c.x() - 32, c.y() - 0.5, 64, 1), Theme::ink(0.1));
        const WheelPoint point = m_owner.m_point;
        // The puck is white at the centre and takes the accent colour once it is off the centre.
        const bool tinted = point.x != 0 || point.y != 0;
        const double puck = (m_hovering || m_dragging ? 13 : 11) / 2.0;
        // The puck sits at the point times wheelReach from the centre; e.g. point (1, 0) lands
        // wheelReach points to the right.
        const QPointF at = c + QPointF(point.x, point.y) * P::wheelReach;
        p.setBrush(tinted ? Theme::accent() : QColor(Qt::white));
        p.setPen(QPen(QColor(0, 0, 0, 128), 1));
        p.drawEllipse(at, puck - 0.5, puck - 0.5);
    }

    void mousePressEvent(QMouseEvent *event) override {
        // Presses outside the circle are ignored, so the widget's square corners never start a
        // drag.
        if (event->button() == Qt::LeftButton && inside(event->position()))
            m_pressAt = event->position();
    }

    void mouseMoveEvent(QMouseEvent *event) override {
        if (!m_pressAt)
            return;
        if (!m_dragging) {
            const QPointF moved = event->position() - *m_pressAt;
            // A 2-point dead zone means a click without movement sends nothing.
            if (std::hypot(moved.x(), moved.y()) < 2)
                return;
            m_dragging = true;
        }
        // Once dragging, every move sends the point under the pointer, even if the pointer has
        // left the circle.
        callKept(m_owner.onChange, P::wheelPointAt(event->position().x(), event->position().y()));
        update();
    }

    void mouseReleaseEvent(QMouseEvent *) override {
        // The press is always cleared, but onEnd is only sent for a drag that actually started.
        m_pressAt.reset();
        if (!m_dragging)
            return;
        m_dragging = false;
        update();
        if (m_owner.onEnd)
            m_owner.onEnd();
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override {
        if (!inside(event->position()))
            return;
        // A double click inside the circle resets the point to the centre and ends the edit.
        callKept(m_owner.onChange, WheelPoint{0, 0});
        if (m_owner.onEnd)
            m_owner.onEnd();
    }

    void enterEvent(QEnterEvent *) override {
        m_hovering = true;
        update();
    }
    void leaveEvent(QEvent *) override {
        m_hovering = false;
        update();
    }

  private:
    bool inside(QPointF at) const {
        const double r = P::wheelSize / 2;
        return std::hypot(at.x() - r, at.y() - r) <= r;
    }

    ColorWheel &m_owner;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    bool m_hovering = false;
};

ColorWheel::ColorWheel(const QString &title, QWidget *parent) : QWidget(parent), m_title(title) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_wheel = new WheelFace(*this);
    m_wheel->setToolTip(P::wheelHelp(title));
    column->addWidget(m_wheel, 0, Qt::AlignHCenter);
    m_line = new LevelLine(this);
    m_line->setTitle(title);
    column->addSpacing(3);
    column->addWidget(m_line, 0, Qt::AlignHCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_titleLabel = new QLabel(title, this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(Theme::font(11.5));
    m_readout = new QLabel(this);
    m_readout->setFont(Theme::mono(10.5));
    m_readout->setFixedWidth(27);
    row->addStretch(1);
    row->addWidget(m_titleLabel);
    row->addWidget(m_readout);
    row->addStretch(1);
    column->addLayout(row);
    m_line->onChange = [this](double level) {
        if (onLevel)
            onLevel(level);
    };
    m_line->onEnd = [this] {
        if (onEnd)
            onEnd();
    };
    m_line->onDragging = [this](bool) { refreshTitle(); };
    refreshTitle();
}

void ColorWheel::setPoint(WheelPoint point) {
    m_point = point;
    m_wheel->update();
    refreshTitle();
}

void ColorWheel::setLevel(double level) {
    m_level = level;
    m_line->setLevel(level);
    refreshTitle();
}

QString ColorWheel::readout() const { return m_readout->text(); }

void ColorWheel::refreshTitle() {
    // The title is drawn at full strength once the point or the level differs from zero and dim
    // otherwise, while the readout is always dim.
    const bool changed = m_point.x != 0 || m_point.y != 0 || m_level != 0;
    ThemeStore::setColor(m_titleLabel, QPalette::WindowText,
                         changed ? &Theme::text : &Theme::textDim);
    ThemeStore::setColor(m_readout, QPalette::WindowText, &Theme::textDim);
    // The readout text depends on whether the line is being dragged, which is why the line's
    // onDragging also calls this.
    m_readout->setText(P::levelReadout(m_level, m_line->isDragging()));
}

LevelsHistogram::LevelsHistogram(QWidget *parent) : QWidget(parent) {
    setFixedHeight(64);
    setMouseTracking(true);
    // The strip repaints only when the cache stores the key it shows, since find() returns nothing
    // for that key until then.
    connect(&Histograms::shared(), &Histograms::stored, this, [this](const QString &key) {
        if (key == m_key)
            update();
    });
}

void LevelsHistogram::setValues(double black, double white, double mid) {
    m_black = black;
    m_white = white;
    m_mid = mid;
    update();
}

void LevelsHistogram::setFrameKey(const QString &key) {
    m_key = key;
    update();
}

void LevelsHistogram::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(shape, Theme::field());
    p.setClipPath(shape);
    const std::optional<QList<double>> bins = Histograms::shared().find(m_key);
    // At least two bins are needed to span the width, because each x divides by n − 1.
    if (bins && bins->size() > 1) {
        const double m = *std::max_element(bins->begin(), bins->end());
        // An all-zero histogram draws no curve rather than dividing by zero.
        if (m > 0) {
            const qsizetype n = bins->size();
            QPainterPath curve(QPointF(0, h));
            for (qsizetype i = 0; i < n; ++i)
                curve.lineTo(w * i / (n - 1), h - h * 0.92 * std::sqrt(bins->at(i) / m));
            curve.lineTo(w, h);
            curve.closeSubpath();
            p.fillPath(curve, Theme::ink(0.32));
        }
    }
    // Handle values are on a 0–255 scale; e.g. black 51 on a 255-point-wide strip sits at x 51.
    const auto x = [w](double v) { return w * v / 255; };
    // The area outside the black–white span is shaded, with hairlines at black, at white and,
    // fainter, at mid.
    p.fillRect(QRectF(0, 0, x(m_black), h), QColor(0, 0, 0, 102));
    p.fillRect(QRectF(x(m_white), 0, w - x(m_white), h), QColor(0, 0, 0, 102));
    p.fillRect(QRectF(x(m_black) - 0.5, 0, 1, h), Theme::textDim());
    p.fillRect(QRectF(x(m_white) - 0.5, 0, 1, h), Theme::textDim());
    QColor mid = Theme::textDim();
    mid.setAlphaF(0.55);
    p.fillRect(QRectF(x(m_mid) - 0.5, 0, 1, h), mid);
}

void LevelsHistogram::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_grabbed = P::grabbedHandle(event->position().x(), width(), m_black, m_white, m_mid);
    // A press that grabs no handle sets m_missed, which keeps the hover cursor unchanged until
    // release.
    m_missed = !m_grabbed;
    if (m_grabbed) {
        setCursor(Qt::SizeHorCursor);
        dragAt(event->position().x());
    }
}

void LevelsHistogram::mouseMoveEvent(QMouseEvent *event) {
    if (m_grabbed) {
        dragAt(event->position().x());
        return;
    }
    // While the button is held without a grab, the cursor is left as it is.
    if (m_missed || (event->buttons() & Qt::LeftButton))
        return;
    // Hover strips 12 points wide over each handle.
    const double x = event->position().x();
    bool over = false;
    for (double v : {m_black, m_white, m_mid})
        over = over || std::abs(x - width() * v / 255) < 6;
    setCursor(over ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void LevelsHistogram::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const bool grabbed = m_grabbed.has_value();
    m_grabbed.reset();
    m_missed = false;
    // onEnd follows only a press that grabbed a handle.
    if (grabbed && onEnd)
        onEnd();
}

void LevelsHistogram::dragAt(double x) {
    // This runs only with a grabbed handle. The report carries either a mid value, which goes to
    // onMid, or a black and white pair, which goes to onChange.
    const P::LevelsReport report = P::handleReport(*m_grabbed, x, width());
    if (report.mid) {
        if (onMid)
            onMid(*report.mid);
    } else {
        callKept(onChange, report.black, report.white);
    }
}
