/*
 * Paints a miniature editor in a palette's colours and the clickable card that frames it.
 * ThemePreview::paint places every shape as a fraction of the box's width W and height H, so one
 * drawing scales to any card size. ThemeChoice::paintEvent clips that drawing to a rounded
 * rectangle, then draws an outline, a selection or hover ring, and the title underneath.
 * setSelected and the enter/leave handlers only flip flags and request a repaint, so the card's
 * look depends on its theme plus those two flags.
 */
#include "app/settings/ThemeChoice.h"

#include "ui/kit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QColor themeColor(std::uint32_t rgb, double alpha = 1) { return Theme::hex(rgb, alpha); }

// The corner radius is half the height, so both ends are fully round.
void themeCapsule(QPainter &p, const QRectF &r, const QColor &color) {
    p.setBrush(color);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

} // namespace

namespace ThemePreview {

// Translating to the box's corner lets every shape start at 0,0. The final restore undoes the
// translation, pen and brush for the caller.
void paint(QPainter &p, const QRectF &box, const Palette &pal) {
    p.save();
    p.translate(box.topLeft());
    p.setPen(Qt::NoPen);
    const double W = box.width();
    const double H = box.height();
    // T is the top bar's height and V the y where the timeline starts. For H = 56, T ≈ 6.2 and V ≈
    // 31.4.
    const double T = 0.11 * H;
    const double V = 0.56 * H;
    p.fillRect(QRectF(0, 0, W, H), themeColor(pal.bg));
    p.fillRect(QRectF(0, 0, W, T), themeColor(pal.panel));
    themeCapsule(p, QRectF(0.84 * W, 0.25 * T, 0.12 * W, 0.5 * T), themeColor(pal.text));
    p.fillRect(QRectF(0, T, 0.22 * W, V - T), themeColor(pal.panel));
    // Draws three sidebar entries, each a thumbnail plus a 2-pixel text line, stepping 0.11·H down
    // the sidebar.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(themeColor(pal.video));
        p.drawRoundedRect(QRectF(0.025 * W, T + 0.06 * H + 0.11 * H * i, 0.08 * W, 0.07 * H), 1.5,
                          1.5);
        themeCapsule(p, QRectF(0.12 * W, T + 0.085 * H + 0.11 * H * i, 0.08 * W, 2),
                     themeColor(pal.textDim, 0.7));
    }
    // The viewer area is black in every palette; only the play dot below it takes the text colour.
    p.fillRect(QRectF(0.29 * W, T + 0.05 * H, 0.42 * W, V - T - 0.12 * H), Qt::black);
    p.setBrush(themeColor(pal.text));
    p.drawEllipse(QRectF(0.5 * W - 0.025 * H, V - 0.065 * H, 0.05 * H, 0.05 * H));
    p.fillRect(QRectF(0.78 * W, T, 0.22 * W, V - T), themeColor(pal.panel));
    for (int i = 0; i < 3; ++i)
        themeCapsule(p, QRectF(0.81 * W, T + 0.08 * H + 0.09 * H * i, 0.16 * W, 2),
                     themeColor(pal.ink, 0.12));
    p.fillRect(QRectF(0, V, W, 0.07 * H), themeColor(pal.panel));
    for (int i = 0; i < 3; ++i)
        p.fillRect(QRectF(0, V + 0.09 * H + 0.12 * H * i, W, 0.1 * H), themeColor(pal.lane));
    // The half-pixel inset puts the 1-pixel stroke on whole pixels. Resetting to no pen keeps the
    // capsules drawn later from getting an outline.
    const auto clip = [&](double x, double y, double w, std::uint32_t fill) {
        p.setBrush(themeColor(fill));
        p.setPen(QPen(themeColor(pal.clipStroke), 1));
        p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, w - 1, 0.1 * H - 1), 2, 2);
        p.setPen(Qt::NoPen);
    };
    // Three clips at these start and width fractions of W sit on the first lane in video colour,
    // with matching audio clips on the second lane. One long audio clip follows on the third lane.
    for (const auto &[s, w] : {std::pair{0.04, 0.20}, {0.25, 0.28}, {0.54, 0.16}}) {
        clip(s * W, V + 0.09 * H, w * W, pal.video);
        clip(s * W, V + 0.21 * H, w * W, pal.audio);
    }
    clip(0.04 * W, V + 0.33 * H, 0.66 * W, pal.audio);
    // The playhead is a 1.5-pixel accent line at 36% of the width, running from the timeline's top
    // to the bottom.
    p.fillRect(QRectF(0.36 * W, V, 1.5, H - V), themeColor(pal.accent));
    p.restore();
}

} // namespace ThemePreview

ThemeChoice::ThemeChoice(AppTheme theme, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme) {
    setText(AppThemes::title(theme));
    setCursor(Qt::PointingHandCursor);
    // The minimum height equals the hint: 56 + 6 + 7 + 16 = 85.
    setMinimumHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemeChoice::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void ThemeChoice::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ThemeChoice::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ThemeChoice::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring lies 2 pixels outside the preview on every side (x from 1, y from 1 to 61, against
    // the preview's 3 to 59), so it never covers the miniature.
    const QRectF ring(1, 1, width() - 2, previewHeight + 6 - 2);
    const QRectF preview(3, 3, width() - 6, previewHeight);
    QPainterPath clip;
    clip.addRoundedRect(preview, 8, 8);
    p.save();
    p.setClipPath(clip);
    // The automatic theme paints the light miniature across the whole card. It then narrows the
    // clip to the right half and paints the dark one there, so the card shows light on the left
    // and dark on the right.
    if (m_theme == AppTheme::auto_) {
        ThemePreview::paint(p, preview, AppThemes::palette(AppTheme::light));
        p.setClipRect(
            QRectF(preview.center().x(), preview.top(), preview.width() / 2, preview.height()),
            Qt::IntersectClip);
        ThemePreview::paint(p, preview, AppThemes::palette(AppTheme::dark));
    } else {
        ThemePreview::paint(p, preview, AppThemes::palette(m_theme));
    }
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::ink(0.12), 1));
    p.drawRoundedRect(preview.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // Selection draws an accent ring; hovering alone draws a faint ink ring. Selection wins when
    // both hold.
    if (m_selected || m_hovering) {
        p.setPen(QPen(m_selected ? Theme::accent() : Theme::ink(0.25), 2));
        p.drawRoundedRect(ring.adjusted(0, 0, 0, 0), 10, 10);
    }
    p.setFont(m_selected ? Theme::semibold(11.5) : Theme::font(11.5));
    p.setPen(m_selected ? Theme::text() : Theme::textDim());
    // The title sits 7 pixels below the ring area in a 16-pixel band, matching sizeHint's height.
    p.drawText(QRectF(0, previewHeight + 6 + 7, width(), 16), Qt::AlignHCenter | Qt::AlignTop,
               text());
}
