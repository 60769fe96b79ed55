// Small pictures the timeline draws many times over (transition boxes, fade envelopes, narrow
// clip bodies), painted once and then copied. A sprite is keyed by what it shows and by where
// its top-left corner falls inside a device pixel (in eighths), so a copy lands on the very
// pixels a direct drawing would cover. Labels keep their laid-out text the same way.
//
// Main thread only (the canvas draws there); shared by every canvas of the process, bounded.
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include <array>
#include <functional>

class QPainter;

class TimelineSprites {
  public:
    // What a sprite shows, apart from its place: a kind and the numbers and colours that set
    // its picture relative to its bounds.
    struct Key {
        quint32 kind = 0;
        std::array<float, 6> values{};
        std::array<quint32, 3> colours{};
        QString text;        // a label's text, in the canvas's label font
        float fractionX = 0; // set by `draw`
        float fractionY = 0;
        float scale = 1;
        friend bool operator==(const Key &, const Key &) = default;
    };

    // Sprites larger than this many device pixels are drawn directly each time.
    static constexpr qint64 largestSprite = 256 * 256;
    static constexpr qint64 budgetBytes = 24 * 1024 * 1024;
    static constexpr int textCapacity = 4000;

    static TimelineSprites &shared();

    // Draws what `paint` draws inside `bounds` (logical points), from the sprite of `key`;
    // paints directly when the painter is rotated or sheared, or the sprite would be large.
    void draw(QPainter &painter, const QRectF &bounds, Key key,
              const std::function<void(QPainter &)> &paint);
    // A laid-out plain text in a font, kept between draws.
    QStaticText text(const QString &text, const QFont &font);

    int spriteCount() const { return int(m_sprites.size()); }
    qint64 spriteBytes() const { return m_bytes; }
    void clear();

  private:
    QHash<Key, QImage> m_sprites;
    qint64 m_bytes = 0;
    QHash<std::pair<QString, QString>, QStaticText> m_texts;
    QFont m_font;
    QString m_fontKey;
};

size_t qHash(const TimelineSprites::Key &key, size_t seed = 0);
