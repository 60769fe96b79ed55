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
#include <type_traits>

class QPainter;

class TimelineSprites {
  public:
    // What a sprite shows, apart from its place: a kind and the numbers and colours that set
    // its picture relative to its bounds.
    struct Key {
        quint32 kind = 0;
        std::array<float, 6> values{};
        std::array<quint32, 3> colours{};
        QString text; // a label's text, in the font `font` names (fontId)
        quint32 font = 0;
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

    // A drawing passed by reference, without the allocation a std::function of a lambda with
    // several captures makes: a draw calls this for every clip.
    class Paint {
      public:
        template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, Paint>)
            Paint(F &&f) // NOLINT: made from lambdas at the call
            : m_object(const_cast<void *>(static_cast<const void *>(&f))),
              m_call([](void *o, QPainter &p) {
                  (*static_cast<std::remove_reference_t<F> *>(o))(p);
              }) {}
        void operator()(QPainter &p) const { m_call(m_object, p); }

      private:
        void *m_object;
        void (*m_call)(void *, QPainter &);
    };

    // Draws what `paint` draws inside `bounds` (logical points), from the sprite of `key`;
    // paints directly when the painter is rotated or sheared, or the sprite would be large.
    void draw(QPainter &painter, const QRectF &bounds, Key key, Paint paint);
    // A small number standing for a font in keys: cheaper to hash than its description.
    quint32 fontId(const QFont &font);
    // A laid-out plain text in a font, kept between draws.
    QStaticText text(const QString &text, const QFont &font);
    // The text's advance in the font (QFontMetricsF::horizontalAdvance), kept between draws:
    // measuring shapes the text every time.
    double advance(const QString &text, const QFont &font);

    int spriteCount() const { return int(m_sprites.size()); }
    qint64 spriteBytes() const { return m_bytes; }
    void clear();

  private:
    QHash<Key, QImage> m_sprites;
    qint64 m_bytes = 0;
    QHash<std::pair<QString, quint32>, QStaticText> m_texts;
    QHash<std::pair<QString, quint32>, double> m_advances;
    QHash<QString, quint32> m_fontIds;
    QFont m_font;
    quint32 m_fontId = 0;
};

size_t qHash(const TimelineSprites::Key &key, size_t seed = 0);
