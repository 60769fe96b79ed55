/*
 * Turns caption blocks into timed layers once, then draws each layer per frame into a picture
 * centred horizontally and placed vertically on the frame. layers() runs first and yields the
 * CaptionLayer values that image() takes later. image() checks its inputs, then looks the picture
 * up in one process-wide cache of at most 400 entries under a lock, calling drawCaption only on a
 * miss. Drawing depends only on the key's fields, so equal keys can share one picture across
 * threads.
 */
#include "render/CaptionRenderer.h"
#include "render/TextLayout.h"

#include "platform/LockedCache.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

constexpr int captionCacheLimit = 400;
// Past this a frame side would not survive the conversion to int.
constexpr double maxFrameSide = 1 << 30;

// Holds every input drawCaption reads; the frame sides are kept as whole pixels, so sides
// differing only in their fraction share one entry.
struct CaptionKey {
    QStringList words;
    std::optional<int> lit;
    CaptionStyle style;
    int w = 0;
    int h = 0;
    friend bool operator==(const CaptionKey &, const CaptionKey &) = default;
};

struct CaptionKeyHash {
    size_t operator()(const CaptionKey &key) const noexcept {
        size_t h = qHash(key.words.size());
        for (const QString &word : key.words)
            h = qHashMulti(h, word);
        // The presence flag is hashed as well, so no highlight and a highlight on word 0 hash
        // apart.
        h = qHashMulti(h, key.lit.has_value(), key.lit.value_or(0));
        const CaptionStyle &s = key.style;
        h = qHashMulti(h, s.size, s.y, s.highlight, s.outline);
        h = TextLayout::hashColor(s.textColor, h);
        h = TextLayout::hashColor(s.highlightColor, h);
        h = TextLayout::hashColor(s.outlineColor, h);
        return qHashMulti(h, key.w, key.h);
    }
};

using CaptionCache =
    LockedCache<CaptionKey, Image, std::unordered_map<CaptionKey, Image, CaptionKeyHash>>;

CaptionCache &captionCache() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static CaptionCache &shared = *new CaptionCache(captionCacheLimit);
    return shared;
}

Image drawCaption(const CaptionLayer &layer, double width, double height) {
    // The style size counts pixels on a 1080-pixel shorter side: size 60 gives m = 60 on 1920×1080
    // and m = 40 on 1280×720.
    const double m = std::min(width, height) * layer.style.size / 1080;
    if (!(m > 0) || m > TextLayout::maxSide)
        return {};
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setWeight(QFont::Black);
    font.setPixelSize(std::max(1, int(std::lround(m))));

    // The words joined by spaces, each space widened by the kerning.
    QString text;
    // Each word's offset in the joined text, which glyphPath needs to pick that word's glyphs out
    // of the shared layout.
    QList<int> starts;
    QList<QTextLayout::FormatRange> spaces;
    for (const QString &word : layer.words) {
        if (!starts.isEmpty()) {
            QTextLayout::FormatRange space;
            space.start = int(text.size());
            space.length = 1;
            space.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            space.format.setFontLetterSpacing(m * 0.06);
            spaces.append(space);
            text.append(QLatin1Char(' '));
        }
        starts.append(int(text.size()));
        text.append(word);
    }
    QTextLayout layout(text, font);
    layout.setFormats(spaces);
    // Lines wider than any picture are refused anyway; the cap keeps the layout's fixed-point
    // arithmetic in range.
    const double wrap = std::min(width * 0.86, TextLayout::maxSide + 1);
    const QSizeF measured = TextLayout::layOut(layout, wrap);
    const double tw = std::ceil(measured.width());
    // The padding leaves room for the outline stroke: with m = 60, p = 18 while the stroke of
    // width 13.2 reaches 6.6 px outside the glyphs.
    const double p = std::ceil(m * 0.3);
    const double bw = tw + 2 * p;
    const double bh = std::ceil(measured.height()) + 2 * p;
    // Besides the side limits, a picture is refused when its area exceeds four frames.
    if (bw < 1 || bh < 1 || bw > TextLayout::maxSide || bh > TextLayout::maxSide ||
        bw * bh > 4 * width * height)
        return {};

    QImage picture(int(bw), int(bh), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lines are centred on the wrap width; this puts their centre on the picture's.
    painter.translate(p + (tw - wrap) / 2, p);
    QList<QPainterPath> wordPaths;
    for (qsizetype i = 0; i < layer.words.size(); ++i)
        wordPaths.append(TextLayout::glyphPath(layout, starts[i], int(layer.words[i].size())));
    // Every outline is stroked before any word is filled, so the fills cover the inner half of all
    // strokes, neighbours' included.
    if (layer.style.outline) {
        const QPen pen(TextLayout::colorOf(layer.style.outlineColor), m * 0.22, Qt::SolidLine,
                       Qt::RoundCap, Qt::RoundJoin);
        for (const QPainterPath &path : wordPaths)
            painter.strokePath(path, pen);
    }
    for (qsizetype i = 0; i < wordPaths.size(); ++i) {
        const bool lit = layer.lit && *layer.lit == i;
        painter.fillPath(wordPaths[i], TextLayout::colorOf(lit ? layer.style.highlightColor
                                                               : layer.style.textColor));
    }
    painter.end();
    return Image(picture);
}

} // namespace

namespace CaptionRenderer {

QList<CaptionLayer> layers(const QList<CaptionBlock> &blocks, const CaptionStyle &style) {
    QList<CaptionLayer> out;
    for (const CaptionBlock &block : blocks) {
        QStringList words;
        for (const CaptionBlock::Word &word : block.words)
            words.append(word.text);
        const qsizetype count = block.words.size();
        // One layer per word, each running from that word's start to the next word's start; the
        // first begins at the block's start and the last ends at its end. Block 1.0–3.0 with words
        // at 1.2 and 1.8 gives [1.0, 1.8) lit 0 and [1.8, 3.0) lit 1; empty spans are dropped.
        if (style.highlight && count >= 2) {
            for (qsizetype j = 0; j < count; ++j) {
                const double start = j == 0 ? block.start : block.words[j].start;
                const double end = j + 1 < count ? block.words[j + 1].start : block.end;
                if (start < end)
                    out.append({start, end, words, int(j), style});
            }
        } else {
            // A single highlighted word stays lit for the whole block.
            out.append({block.start, block.end, words,
                        style.highlight ? std::optional<int>(0) : std::nullopt, style});
        }
    }
    return out;
}

Image image(const CaptionLayer &layer, double width, double height) {
    if (layer.words.isEmpty())
        return {};
    // Also refuses NaN, which fails every comparison.
    if (!(width > 0 && height > 0 && width < maxFrameSide && height < maxFrameSide))
        return {};
    if (!std::isfinite(layer.style.y))
        return {};
    CaptionKey key{layer.words, layer.lit, layer.style, int(width), int(height)};
    const Image picture = captionCache().get(
        key, [&] { return drawCaption(layer, width, height); },
        [](const Image &drawn) { return drawn.isNull(); });
    if (picture.isNull())
        return {};
    const double iw = picture.width();
    const double ih = picture.height();
    // The style's y places the picture's centre that fraction up from the bottom, clamped so the
    // picture stays on the frame. Height 1080, y 0.1, picture 100 tall: y0 = 972 − 50 = 922, and
    // ty = min(980, 922) = 922.
    const double y0 = std::max(0.0, height * (1 - layer.style.y) - ih * 0.5);
    const double ty = std::round(std::min(height - ih, y0));
    // Centred horizontally, rounded to whole pixels like ty.
    const double tx = std::round((width - iw) * 0.5);
    return picture.translated(int(tx), int(ty));
}

int cacheCount() { return captionCache().count(); }

void clearCache() { captionCache().clear(); }

} // namespace CaptionRenderer
