/*
 * Paints a rounded black box holding the preview frame, placed by `ExportSheetModel::cropFrame`,
 * and over it a shaded mask with a white outline around the crop, a scrub strip and a play or
 * pause glyph. It repaints on each of the player's three signals. Each left press becomes exactly
 * one gesture: scrub when it lands on the scrub bar, crop when it lands in the crop rectangle,
 * click otherwise. A scrub seeks on press and on every move. A crop drag recomputes the reframe
 * from the drag's starting reframe and emits `reframeEdited`. A click, or a crop press that never
 * moved, toggles playback on release.
 */
#include "ui/export/PreviewPlayerBox.h"

#include "export/ExportSheetModel.h"
#include "ui/export/PreviewPlayer.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/Theme.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

PreviewPlayerBox::PreviewPlayerBox(PreviewPlayer &player, QWidget *parent)
    : QWidget(parent), m_player(player) {
    // Hover and tracking bring move events with no button held, which the cursor update in
    // `mouseMoveEvent` needs.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setToolTip(QStringLiteral("Play preview"));
    connect(&m_player, &PreviewPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    connect(&m_player, &PreviewPlayer::stateChanged, this, qOverload<>(&QWidget::update));
    connect(&m_player, &PreviewPlayer::progressChanged, this, qOverload<>(&QWidget::update));
}

void PreviewPlayerBox::setShowsVideo(bool showsVideo) {
    m_showsVideo = showsVideo;
    update();
}

void PreviewPlayerBox::setProjectAspect(double aspect) {
    // Zero, negative, NaN or infinite aspects fall back to 1.
    m_aspect = aspect > 0 && std::isfinite(aspect) ? aspect : 1;
    update();
}

void PreviewPlayerBox::setCrop(std::optional<QSizeF> crop) {
    m_crop = crop;
    update();
}

void PreviewPlayerBox::setReframe(QPointF reframe) {
    m_reframe = reframe;
    update();
}

std::optional<QRectF> PreviewPlayerBox::cropRect() const {
    if (!m_showsVideo || !m_crop)
        return std::nullopt;
    return ExportSheetModel::cropFrame(QSizeF(size()), m_aspect, *m_crop, m_reframe).crop;
}

bool PreviewPlayerBox::scrubShows() const { return m_player.isPlaying() || m_hovering; }

std::optional<QRectF> PreviewPlayerBox::scrubRect() const {
    if (!scrubShows())
        return std::nullopt;
    // Example: a 400 by 225 box gives a bar at x 10, y 197 (225 - 6 - 22), 380 wide and 22 high;
    // boxes narrower than 20 give zero width.
    return QRectF(10, height() - 6 - scrubHeight, std::max(0, width() - 20), scrubHeight);
}

void PreviewPlayerBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(r, 9, 9);
    p.setClipPath(clip);
    p.fillRect(r, Qt::black);

    if (m_showsVideo) {
        // Without a crop, a unit crop still lets `cropFrame` place the video rectangle; its crop
        // rectangle is then not drawn.
        const ExportSheetModel::CropFrame frame = ExportSheetModel::cropFrame(
            r.size(), m_aspect, m_crop.value_or(QSizeF(1, 1)), m_reframe);
        if (!m_player.frame().isNull())
            p.drawImage(frame.video, m_player.frame());
        if (m_crop) {
            QPainterPath shade;
            // Odd-even fill over the box and the crop shades only what lies outside the crop, at
            // alpha 153 of 255.
            shade.setFillRule(Qt::OddEvenFill);
            shade.addRect(r);
            shade.addRect(frame.crop);
            p.fillPath(shade, QColor(0, 0, 0, 153));
            p.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
            p.setBrush(Qt::NoBrush);
            // Inset by half the 1.5 pen width, so the outline stays inside the crop rectangle.
            p.drawRect(frame.crop.adjusted(0.75, 0.75, -0.75, -0.75));
        }
    } else {
        Glyph{QStringLiteral("waveform"), 30, QFont::Light}.paint(p, r.center(),
                                                                  Theme::textFaint());
    }

    if (const std::optional<QRectF> bar = scrubRect()) {
        // The fade starts 4 px above the bar and darkens to alpha 140 at the box's bottom edge.
        const QRectF strip(0, bar->top() - 4, r.width(), r.height() - bar->top() + 4);
        QLinearGradient fade(strip.topLeft(), strip.bottomLeft());
        fade.setColorAt(0, QColor(0, 0, 0, 0));
        fade.setColorAt(1, QColor(0, 0, 0, 140));
        p.fillRect(strip, fade);
        const bool big = m_hovering || m_gesture == Gesture::scrub;
        const double trackHeight = big ? 4 : 3;
        const double handleHeight = big ? 12 : 9;
        const double w = bar->width();
        const double cy = bar->center().y();
        // Example: progress 0.25 on a 380 px bar fills 95 px, and the 2 px handle is centred on
        // that point.
        const double played = std::max(m_player.progress() * w, 0.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 64));
        p.drawRoundedRect(QRectF(bar->left(), cy - trackHeight / 2, w, trackHeight),
                          trackHeight / 2, trackHeight / 2);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(bar->left(), cy - trackHeight / 2, played, trackHeight),
                          trackHeight / 2, trackHeight / 2);
        p.setBrush(Theme::accent());
        p.drawRoundedRect(QRectF(bar->left() + played - 1, cy - handleHeight / 2, 2, handleHeight),
                          1, 1);
    }

    // The glyph hides only while playing without hover; it shows pause while playing and play
    // while paused.
    if (!m_player.isPlaying() || m_hovering) {
        const double scale = m_hovering ? 1.08 : 1.0;
        const Glyph glyph{m_player.isPlaying() ? QStringLiteral("pause.fill")
                                               : QStringLiteral("play.fill"),
                          26 * scale, QFont::Bold};
        // The dark copy 1.5 px lower serves as a shadow under the white glyph.
        glyph.paint(p, r.center() + QPointF(0, 1.5), QColor(0, 0, 0, 90));
        glyph.paint(p, r.center(), Qt::white);
    }

    // The border is drawn unclipped and inset half a pixel, so the 1 px line falls on whole
    // pixels.
    p.setClipping(false);
    p.setPen(QPen(Theme::ink(m_hovering ? 0.28 : 0.14), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
}

void PreviewPlayerBox::seekAt(double x) {
    const std::optional<QRectF> bar = scrubRect();
    if (!bar)
        return;
    // Example: x 105 on a bar at left 10 and 380 wide seeks to 0.25; positions outside the bar
    // give values the player clamps, and the 1 px floor avoids dividing by zero.
    m_player.seek((x - bar->left()) / std::max(bar->width(), 1.0));
}

void PreviewPlayerBox::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    m_pressAt = at;
    m_cropMoved = false;
    // The scrub bar is tested first, so where it overlaps the crop the press scrubs.
    if (const std::optional<QRectF> bar = scrubRect(); bar && bar->contains(at)) {
        m_gesture = Gesture::scrub;
        seekAt(at.x());
    } else if (const std::optional<QRectF> crop = cropRect(); crop && crop->contains(at)) {
        m_gesture = Gesture::crop;
    } else {
        m_gesture = Gesture::click;
    }
    update();
}

void PreviewPlayerBox::mouseMoveEvent(QMouseEvent *event) {
    const QPointF at = event->position();
    if (m_gesture == Gesture::scrub) {
        seekAt(at.x());
        return;
    }
    if (m_gesture == Gesture::crop && m_crop) {
        const QPointF moved = at - m_pressAt;
        // Moves under 1 px keep a crop press a click.
        if (!m_cropMoved && std::hypot(moved.x(), moved.y()) < 1)
            return;
        m_cropMoved = true;
        // The starting reframe is taken once per drag, and each move passes the whole offset since
        // the press, not a step.
        if (!m_dragStart)
            m_dragStart = m_reframe;
        m_reframe = ExportSheetModel::draggedReframe(QSizeF(size()), m_aspect, *m_crop,
                                                     *m_dragStart, moved);
        update();
        emit reframeEdited(m_reframe);
        return;
    }
    if (m_gesture == Gesture::none) {
        const std::optional<QRectF> crop = cropRect();
        setCursor(crop && crop->contains(at) ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }
}

void PreviewPlayerBox::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The gesture returns to none before playback is toggled, and the drag start is cleared for
    // the next drag.
    const Gesture gesture = std::exchange(m_gesture, Gesture::none);
    m_dragStart.reset();
    // A press on the crop frame that never moved is a click on the box.
    if (gesture == Gesture::click || (gesture == Gesture::crop && !m_cropMoved))
        m_player.togglePlayback();
    update();
}

void PreviewPlayerBox::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void PreviewPlayerBox::leaveEvent(QEvent *event) {
    m_hovering = false;
    // Leaving drops any open-hand cursor set while hovering the crop.
    unsetCursor();
    update();
    QWidget::leaveEvent(event);
}
