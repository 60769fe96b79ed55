/*
 * Shows a reference image thumbnail that is decoded off the main thread. setPath raises a
 * generation counter, clears the previous result, starts the spinner timer and runs thumbnail on
 * the global pool. A QFutureWatcher delivers the result back on the main thread, where a result
 * from an older generation is ignored. paintEvent draws the image, the failure line or the
 * spinning arc, then always the badge on top.
 */
#include "ui/board/K5ReferencePreview.h"

#include "media/StillImages.h"
#include "ui/board/K5BoardStyle.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::Literals::StringLiterals;

K5ReferencePreview::K5ReferencePreview(QWidget *parent) : QWidget(parent) {
    setObjectName(u"referencePreview"_s);
    setMinimumSize(120, 90);
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

std::optional<QImage> K5ReferencePreview::thumbnail(const QString &path) {
    return StillImages::decode(path, maxPixels);
}

void K5ReferencePreview::setPath(const QString &path) {
    // The same path is ignored while its decode runs or after it settled, so repeated refreshes
    // neither restart the spinner nor decode again.
    if (path == m_path && (m_image || m_failed || m_spin.isActive()))
        return;
    m_path = path;
    const quint64 generation = ++m_generation;
    m_image.reset();
    m_failed = false;
    m_spin.start();
    update();
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QImage>>::finished, this,
            [this, watcher, generation] {
                // Every watcher deletes itself whatever its generation. A stale one then returns
                // without touching state, so only the newest path's decode stops the spinner and
                // emits settled.
                watcher->deleteLater();
                if (generation != m_generation)
                    return;
                m_image = watcher->result();
                m_failed = !m_image;
                m_spin.stop();
                update();
                emit settled();
            });
    watcher->setFuture(QtConcurrent::run(&K5ReferencePreview::thumbnail, path));
}

void K5ReferencePreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_image) {
        const QRectF space = QRectF(rect()).adjusted(4, 4, -4, -4);
        QSizeF size = QSizeF(m_image->size());
        size.scale(space.size(), Qt::KeepAspectRatio);
        const QRectF target(space.center() - QPointF(size.width(), size.height()) / 2, size);
        p.drawImage(target, *m_image);
    } else if (m_failed) {
        p.setPen(Qt::white);
        p.setFont(K5BoardStyle::body());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, u"参考图不可读取，请重新选择。"_s);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::SolidLine, Qt::RoundCap));
        const QRectF ring(QPointF(width() / 2.0 - 8, height() / 2.0 - 8), QSizeF(16, 16));
        // Angles are in sixteenths of a degree: a 270° arc starting at -m_angle. The timer
        // advances m_angle by 30° every 80 ms, so the gap turns clockwise once every 960 ms.
        p.drawArc(ring, -m_angle * 16, 270 * 16);
    }
    // The badge: what this picture is.
    const QFont font = K5BoardStyle::caption();
    p.setFont(font);
    const QFontMetrics metrics(font);
    const QString badge = u"参考图"_s;
    const QRectF box(7, 7, metrics.horizontalAdvance(badge) + 12, metrics.height() + 12);
    p.fillRect(box, QColor(0, 0, 0, int(0.72 * 255)));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, badge);
}
