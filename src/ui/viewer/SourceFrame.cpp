/*
 * Draws the library source preview over the picture: the source image fitted inside black bars,
 * and a dark rounded label in the top-left corner with the asset's name and a timecode. It lets
 * every mouse event pass through to the widgets below, and repaints whenever a new current value
 * is set or the time style changes.
 */
#include "ui/viewer/SourceFrame.h"

#include "model/Timecode.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

QFont nameFont() { return Theme::semibold(11.5); }
QFont timeFont() { return Theme::mono(11.5, QFont::Normal); }

} // namespace

SourceFrame::SourceFrame(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&ThemeStore::shared(), &ThemeStore::timeStyleChanged, this, [this] { update(); });
}

void SourceFrame::setCurrent(std::optional<SourcePreviewState::Current> current) {
    m_current = std::move(current);
    update();
}

QString SourceFrame::nameText() const {
    // With a note set the name is left out and only the time text shows, in the brighter colour.
    return m_current && !m_current->note ? m_current->asset.name : QString();
}

QString SourceFrame::timeText() const {
    if (!m_current)
        return {};
    // Rates of 1 or below fall back to 30 fps for the timecode.
    const double fps = m_current->asset.fps > 1 ? m_current->asset.fps : 30;
    return Timecode::string(m_current->time, fps);
}

QRectF SourceFrame::labelRect() const {
    const QString name = nameText();
    // 8 points of padding either side of the time, plus the name's width and a 6-point gap when a
    // name shows.
    double w = 8 + QFontMetricsF(timeFont()).horizontalAdvance(timeText()) + 8;
    if (!name.isEmpty())
        w += QFontMetricsF(nameFont()).horizontalAdvance(name) + 6;
    return {10, 10, w, 24};
}

void SourceFrame::paintEvent(QPaintEvent *) {
    if (!m_current)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Without an image only the label is drawn, and the rest of the widget stays unpainted.
    if (m_current->image && !m_current->image->isNull()) {
        const QImage &image = *m_current->image;
        p.fillRect(rect(), Qt::black);
        QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(
            QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, image);
    }

    const QRectF label = labelRect();
    QPainterPath shape;
    shape.addRoundedRect(label, 6, 6);
    // 0.65 × 255 + 0.5 = 166.25, so the label's alpha is 166.
    p.fillPath(shape, QColor(0, 0, 0, int(0.65 * 255 + 0.5)));
    double x = label.left() + 8;
    const QString name = nameText();
    if (!name.isEmpty()) {
        p.setFont(nameFont());
        p.setPen(Theme::hex(0xF2F2F0));
        const double w = QFontMetricsF(nameFont()).horizontalAdvance(name);
        p.drawText(QRectF(x, label.top(), w + 1, label.height()), Qt::AlignVCenter, name);
        x += w + 6;
    }
    p.setFont(timeFont());
    p.setPen(Theme::hex(m_current->note ? 0xF2F2F0 : 0x9A9A96));
    p.drawText(QRectF(x, label.top(), label.right() - x, label.height()), Qt::AlignVCenter,
               timeText());
}
