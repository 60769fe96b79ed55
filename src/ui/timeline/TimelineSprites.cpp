#include "ui/timeline/TimelineSprites.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

size_t qHash(const TimelineSprites::Key &key, size_t seed) {
    // Every sprite of a draw is looked up: the numbers are hashed as one block of bits rather
    // than one by one. Equal keys have equal bits here (no -0 or NaN among sizes and places).
    struct Bits {
        quint32 kind;
        quint32 font;
        std::array<float, 6> values;
        std::array<quint32, 3> colours;
        float fractionX;
        float fractionY;
        float scale;
    };
    static_assert(sizeof(Bits) == 14 * 4, "no padding is hashed");
    const Bits bits{key.kind,      key.font,      key.values, key.colours,
                    key.fractionX, key.fractionY, key.scale};
    seed = qHashBits(&bits, sizeof bits, seed);
    return key.text.isEmpty() ? seed : qHash(key.text, seed);
}

TimelineSprites &TimelineSprites::shared() {
    // Never destroyed: laid-out texts hold fonts, which must not be released after the
    // application object has taken the font system down at exit.
    static auto *sprites = new TimelineSprites;
    return *sprites;
}

void TimelineSprites::clear() {
    m_sprites.clear();
    m_texts.clear();
    m_advances.clear();
    m_bytes = 0;
}

void TimelineSprites::draw(QPainter &p, const QRectF &bounds, Key key, Paint paint) {
    const QTransform t = p.deviceTransform();
    const double scale = t.m11();
    if (t.type() > QTransform::TxScale || scale != t.m22() || !(scale > 0) || bounds.isEmpty()) {
        paint(p);
        return;
    }
    const QRectF device = t.mapRect(bounds);
    const double left = std::floor(device.left());
    const double top = std::floor(device.top());
    // Eighths of a pixel: finer than antialiasing shows, coarse enough to be found again.
    const double fx = std::round((device.left() - left) * 8) / 8;
    const double fy = std::round((device.top() - top) * 8) / 8;
    const int width = int(std::ceil(fx + device.width())) + 1;
    const int height = int(std::ceil(fy + device.height())) + 1;
    if (qint64(width) * height > largestSprite) {
        paint(p);
        return;
    }
    key.fractionX = float(fx);
    key.fractionY = float(fy);
    key.scale = float(scale);
    auto it = m_sprites.constFind(key);
    if (it == m_sprites.constEnd()) {
        QImage sprite(width, height, QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        sprite.setDevicePixelRatio(scale);
        {
            QPainter q(&sprite);
            q.setRenderHints(p.renderHints());
            // The drawing's own coordinates, moved so its bounds start `fx`, `fy` into the
            // sprite's first pixel.
            q.translate((t.dx() + fx - device.left()) / scale,
                        (t.dy() + fy - device.top()) / scale);
            paint(q);
        }
        const qint64 bytes = sprite.sizeInBytes();
        if (m_bytes + bytes > budgetBytes) {
            m_sprites.clear();
            m_bytes = 0;
        }
        m_bytes += bytes;
        it = m_sprites.insert(key, sprite);
    }
    // The inverse of a scale and a shift, without inverting a general matrix.
    p.drawImage(QPointF((left - t.dx()) / scale, (top - t.dy()) / scale), *it);
}

quint32 TimelineSprites::fontId(const QFont &font) {
    // Labels come in one or two fonts: keep the last one rather than describe it each time.
    if (m_fontId != 0 && font == m_font)
        return m_fontId;
    const QString key = font.key();
    auto it = m_fontIds.constFind(key);
    if (it == m_fontIds.cend())
        it = m_fontIds.insert(key, quint32(m_fontIds.size() + 1));
    m_font = font;
    m_fontId = *it;
    return m_fontId;
}

QStaticText TimelineSprites::text(const QString &text, const QFont &font) {
    const std::pair key{text, fontId(font)};
    auto it = m_texts.constFind(key);
    if (it == m_texts.constEnd()) {
        if (m_texts.size() >= textCapacity)
            m_texts.clear();
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.setPerformanceHint(QStaticText::AggressiveCaching);
        laid.prepare(QTransform(), font);
        it = m_texts.insert(key, laid);
    }
    return *it;
}

double TimelineSprites::advance(const QString &text, const QFont &font) {
    const std::pair key{text, fontId(font)};
    auto it = m_advances.constFind(key);
    if (it == m_advances.constEnd()) {
        if (m_advances.size() >= textCapacity)
            m_advances.clear();
        it = m_advances.insert(key, QFontMetricsF(font).horizontalAdvance(text));
    }
    return *it;
}
