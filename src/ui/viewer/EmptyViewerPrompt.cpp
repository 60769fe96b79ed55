/*
 * Draws a dashed rounded card centred in the widget, holding a strip icon with a down arrow, a
 * title and a subtitle whose texts depend on whether media exists. A left-button release inside
 * the card calls the import callback, but only while there is no media. Mouse moves drive a hover
 * animation that blends the border from the outline colour toward the ink colour. Colours come
 * from the dark palette whenever the theme is light.
 */
#include "ui/viewer/EmptyViewerPrompt.h"

#include "ui/kit/NativeMotion.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

EmptyViewerPrompt::EmptyViewerPrompt(std::function<void()> onImport, QWidget *parent)
    : QWidget(parent), m_onImport(std::move(onImport)),
      m_hover(new MotionValue(MotionCue::hover, this)) {
    // Without mouse tracking, moves would arrive only while a button is held and the hover cue
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

void EmptyViewerPrompt::setHasMedia(bool hasMedia) {
    // An unchanged value skips the repaint; a change repaints because title and subtitle switch
    // texts.
    if (hasMedia == m_hasMedia)
        return;
    m_hasMedia = hasMedia;
    update();
}

QString EmptyViewerPrompt::title() const {
    return m_hasMedia ? QStringLiteral("Drag media from the library to the timeline")
                      : QStringLiteral("Drop video, audio or images anywhere");
}

QString EmptyViewerPrompt::subtitle() const {
    return m_hasMedia
               ? QStringLiteral("or double-click it to add it at the playhead")
               : QStringLiteral("or press Ctrl+I to import  \u00B7  MP4, MOV, MKV, WebM, WAV, MP3, "
                                "JPG, PNG");
}

const Palette &EmptyViewerPrompt::palette() {
    return Theme::isLight() ? AppThemes::palette(AppTheme::dark) : Theme::palette();
}

QRectF EmptyViewerPrompt::card() const {
    // The card is 62 % × 58 % of the widget, centred: 800 × 500 gives a 496 × 290 card at (152,
    // 105).
    const double w = width() * 0.62;
    const double h = height() * 0.58;
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void EmptyViewerPrompt::paintIcon(QPainter &p, const QRectF &box) const {
    const Palette &pal = palette();
    // The icon is laid out on a grid 74 units wide, scaled to the box; the 96-wide box gives u ≈
    // 1.30.
    const double u = box.width() / 74;
    p.save();
    p.translate(box.topLeft());
    QPen pen(Theme::hex(pal.textFaint), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(u, 9 * u, 58 * u, 40 * u), 5 * u, 5 * u);
    p.drawLine(QPointF(u, 17 * u), QPointF(59 * u, 17 * u));
    p.drawLine(QPointF(u, 41 * u), QPointF(59 * u, 41 * u));
    // Five ticks cross the bands above and below the strip.
    for (double x : {9.0, 19.0, 29.0, 39.0, 49.0}) {
        p.drawLine(QPointF(x * u, 9 * u), QPointF(x * u, 17 * u));
        p.drawLine(QPointF(x * u, 41 * u), QPointF(x * u, 49 * u));
    }
    // The arrow is drawn in the full text colour, so it stands out against the faint strip.
    pen.setColor(Theme::hex(pal.text));
    p.setPen(pen);
    p.drawLine(QPointF(66 * u, 4 * u), QPointF(66 * u, 24 * u));
    const QPointF head[] = {{59 * u, 17 * u}, {66 * u, 24 * u}, {73 * u, 17 * u}};
    p.drawPolyline(head, 3);
    p.restore();
}

void EmptyViewerPrompt::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette &pal = palette();
    const QRectF c = card();

    // The dashed border, inside the card's edge.
    const double hover = m_hover->value();
    const QColor idle = Theme::hex(pal.outline);
    const QColor hot = Theme::hex(pal.ink, 0.3);
    QColor border = idle;
    if (hover > 0) {
        // Each channel, alpha included, is blended linearly: at hover 0.5 the border lies halfway
        // between idle and hot.
        auto mix = [&](float a, float b) { return a + (b - a) * float(hover); };
        border = QColor::fromRgbF(mix(idle.redF(), hot.redF()), mix(idle.greenF(), hot.greenF()),
                                  mix(idle.blueF(), hot.blueF()), mix(idle.alphaF(), hot.alphaF()));
    }
    QPen pen(border, 1.5);
    // Qt's dash lengths are in pen widths, so dividing by 1.5 gives 5-point dashes and 4-point
    // gaps.
    pen.setDashPattern({5 / 1.5, 4 / 1.5});
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Insetting by half the 1.5 pen keeps the whole stroke inside the card.
    p.drawRoundedRect(c.adjusted(0.75, 0.75, -0.75, -0.75), 16, 16);

    // Icon, title and subtitle, centred as one column in the padded card.
    const QRectF inner = c.adjusted(22, 0, -22, 0);
    const QFont titleFont = Theme::semibold(13);
    const QFont subtitleFont = Theme::font(11.5);
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    // Measuring against a very tall box gives the text's wrapped height at the inner width.
    const QRectF titleBox =
        QFontMetricsF(titleFont).boundingRect(QRectF(0, 0, inner.width(), 1e6), flags, title());
    const QRectF subtitleBox =
        QFontMetricsF(subtitleFont)
            .boundingRect(QRectF(0, 0, inner.width(), 1e6), flags, subtitle());
    // The column is 70 for the icon, a 16 gap, the title, another 16 gap and the subtitle; it is
    // centred on the inner box.
    const double total = 70 + 16 + titleBox.height() + 16 + subtitleBox.height();
    double y = inner.center().y() - total / 2;
    paintIcon(p, QRectF(inner.center().x() - 48, y, 96, 70));
    y += 70 + 16;
    p.setFont(titleFont);
    p.setPen(Theme::hex(pal.text));
    p.drawText(QRectF(inner.left(), y, inner.width(), titleBox.height()), flags, title());
    y += titleBox.height() + 16;
    p.setFont(subtitleFont);
    p.setPen(Theme::hex(pal.textFaint));
    p.drawText(QRectF(inner.left(), y, inner.width(), subtitleBox.height()), flags, subtitle());
}

void EmptyViewerPrompt::setHovering(bool hovering) {
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_hover->setTarget(hovering ? 1 : 0);
}

void EmptyViewerPrompt::mouseMoveEvent(QMouseEvent *event) {
    setHovering(card().contains(event->position()));
}

void EmptyViewerPrompt::leaveEvent(QEvent *) { setHovering(false); }

// The press is accepted so that Qt delivers the matching release to this widget.
void EmptyViewerPrompt::mousePressEvent(QMouseEvent *event) { event->accept(); }

void EmptyViewerPrompt::mouseReleaseEvent(QMouseEvent *event) {
    // With media present, the card only tells the user what to do; a click does nothing.
    if (event->button() == Qt::LeftButton && card().contains(event->position()) && !m_hasMedia &&
        m_onImport)
        m_onImport();
}
