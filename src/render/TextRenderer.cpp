/*
 * Draws titles into transparent premultiplied pictures and keeps them in a process-wide cache
 * keyed by style and canvas size. TextRenderer::image checks its inputs and asks the cache, which
 * is handed drawTitle to draw with. drawTitle sizes a margin for outline and shadow, lays the text
 * out through TextLayout, strokes the outline, fills the glyphs over it and, when a shadow is set,
 * composites a blurred copy of the alpha underneath. TextRenderer::font resolves a style's font
 * name through Qt's families, fontconfig full names and a loose name match before falling back to
 * the system font.
 */
#include "render/TextRenderer.h"
#include "render/TextLayout.h"

#include "platform/LockedCache.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <fontconfig/fontconfig.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

constexpr int titleCacheLimit = 64;
// Past this a coordinate would not survive the conversion to int.
constexpr double maxCoordinate = 1 << 30;

struct TitleKey {
    TextStyle style;
    int w = 0;
    int h = 0;
    friend bool operator==(const TitleKey &, const TitleKey &) = default;
};

struct TitleKeyHash {
    // Mixes the style's text, font and position fields and colour, then whether outline and shadow
    // exist and, only when they do, their settings, and last the canvas size; the defaulted
    // equality still compares whole keys.
    size_t operator()(const TitleKey &key) const noexcept {
        const TextStyle &s = key.style;
        size_t h = qHashMulti(0, s.string, s.fontName, s.bold, s.size, s.x, s.y);
        h = TextLayout::hashColor(s.color, h);
        h = qHashMulti(h, s.outline.has_value(), s.shadow.has_value());
        if (s.outline) {
            h = qHashMulti(h, s.outline->on, s.outline->width);
            h = TextLayout::hashColor(s.outline->color, h);
        }
        if (s.shadow) {
            h = qHashMulti(h, s.shadow->on, s.shadow->opacity, s.shadow->blur, s.shadow->distance);
            h = TextLayout::hashColor(s.shadow->color, h);
        }
        return qHashMulti(h, key.w, key.h);
    }
};

using TitleCache = LockedCache<TitleKey, Image, std::unordered_map<TitleKey, Image, TitleKeyHash>>;

TitleCache &titleCache() {
    // Never destroyed: pool workers may still reach it while the program exits.
    static TitleCache &shared = *new TitleCache(titleCacheLimit);
    return shared;
}

// Line breaks typed into a title become line separators: the layout draws a plain newline as a
// glyph.
QString layoutText(QString text) {
    // "\r\n" is replaced first so a two-character break becomes one separator rather than two.
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

// Gaussian blur of a one-channel float picture, transparent beyond its edges. Wide blurs run
// on a reduced copy: a full kernel of thousands of taps would take seconds.
cv::Mat gaussian(const cv::Mat &src, double sigma) {
    cv::Mat out;
    // Sigmas under 0.05 count as no blur and give an unchanged copy.
    if (sigma < 0.05)
        return src.clone();
    if (sigma <= 8) {
        cv::GaussianBlur(src, out, cv::Size(), sigma, sigma, cv::BORDER_CONSTANT);
        return out;
    }
    // Shrinks by sigma/4 so the reduced copy is blurred with a sigma near 4: sigma 40 on a 1000 ×
    // 200 picture gives factor 10, a 100 × 20 copy blurred at 40·100/1000 = 4 both ways, then
    // scaled back up bilinearly.
    const double factor = sigma / 4;
    // Each reduced side is at least one pixel, so a wide blur on a small picture still has
    // something to resize.
    const cv::Size small(std::max(1, int(std::lround(src.cols / factor))),
                         std::max(1, int(std::lround(src.rows / factor))));
    cv::Mat reduced;
    cv::resize(src, reduced, small, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(reduced, reduced, cv::Size(), sigma * small.width / src.cols,
                     sigma * small.height / src.rows, cv::BORDER_CONSTANT);
    cv::resize(reduced, out, src.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

// `layer` over its own shadow: its alpha blurred, moved `drop` pixels down and tinted with
// `color` at `opacity`.
QImage withShadow(const QImage &layer, double sigma, double drop, const RGBA &color,
                  double opacity) {
    const int w = layer.width();
    const int h = layer.height();
    // Only the layer's alpha shapes the shadow, as floats in 0...1.
    cv::Mat alpha(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
        auto *dst = alpha.ptr<float>(y);
        for (int x = 0; x < w; ++x)
            dst[x] = float(qAlpha(src[x])) / 255.0f;
    }
    cv::Mat shadow = gaussian(alpha, sigma);
    // A translation of `drop` rows: positive moves the shadow down the picture, negative up, and
    // vacated pixels stay transparent.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, drop);
    cv::warpAffine(shadow, shadow, shift, shadow.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);

    // The colour's own alpha is replaced by 1, so only `opacity` sets the shadow's strength.
    const QColor tint = TextLayout::colorOf({color.r, color.g, color.b, 1});
    const float sr = float(tint.redF()), sg = float(tint.greenF()), sb = float(tint.blueF());
    const float so = float(std::clamp(opacity, 0.0, 1.0));
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (int y = 0; y < h; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
        const float *sa = shadow.ptr<float>(y);
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float a = std::clamp(sa[x], 0.0f, 1.0f) * so;
            // Premultiplied text over the shadow: the shadow shows only where the text lets it
            // through, weighted by 1 − text alpha. Text alpha 0.25 over a shadow of 0.8 at opacity
            // 1 gives under = 0.6 and an output alpha of 0.85.
            const float under = (1.0f - float(qAlpha(src[x])) / 255.0f) * a;
            dst[x] = qRgba(byte(float(qRed(src[x])) / 255 + sr * under),
                           byte(float(qGreen(src[x])) / 255 + sg * under),
                           byte(float(qBlue(src[x])) / 255 + sb * under),
                           byte(float(qAlpha(src[x])) / 255 + under));
        }
    }
    return out;
}

bool hasBoldFace(const QString &family) {
    const QStringList styles = QFontDatabase::styles(family);
    return std::any_of(styles.begin(), styles.end(), [&](const QString &style) {
        // A family counts as having a bold face when any of its styles weighs DemiBold or more.
        return QFontDatabase::weight(family, style) >= QFont::DemiBold;
    });
}

// Keeps lower-cased letters and digits only: "Abc-Bold", "abc bold" and "ABC Bold" all become
// "abcbold".
QString squeezed(const QString &name) {
    QString out;
    for (QChar c : name) {
        if (c.isLetterOrNumber())
            out.append(c.toLower());
    }
    return out;
}

// The face whose name is "Family Style", also without spaces or hyphens.
std::optional<QFont> fontNamed(const QString &name) {
    const QString wanted = squeezed(name);
    if (wanted.isEmpty())
        return std::nullopt;
    for (const QString &family : QFontDatabase::families()) {
        const QString familyKey = squeezed(family);
        // Families are tried in the database's order; the wanted name must begin with the family's
        // squeezed form, the rest being the style.
        if (!wanted.startsWith(familyKey))
            continue;
        const QStringList styles = QFontDatabase::styles(family);
        for (const QString &style : styles) {
            const QString styleKey = squeezed(style);
            // Regular-like styles also match the bare family name, so "Abc" finds the "Abc"
            // family's "Regular" style.
            const bool plain = styleKey == u"regular" || styleKey == u"book" ||
                               styleKey == u"normal" || styleKey == u"roman";
            // The point size given here is replaced by TextRenderer::font, which sets a pixel size
            // afterwards.
            if (wanted == familyKey + styleKey || (plain && wanted == familyKey))
                return QFontDatabase::font(family, style, 12);
        }
    }
    return std::nullopt;
}

// The installed face one of whose full names is `name`, without regard to case. Fontconfig
// keeps every full name a face gives ("C059 Bold", "C059-Bold"), where Qt's families carry a
// foundry suffix ("C059 [urw]") once two files share a family.
std::optional<QFont> faceWithFullName(const QString &name) {
    const QByteArray wanted = name.toUtf8();
    FcPattern *pattern = FcPatternCreate();
    // The pattern matches on full name only; the object set asks back just each listed face's
    // family and style.
    FcPatternAddString(pattern, FC_FULLNAME, reinterpret_cast<const FcChar8 *>(wanted.data()));
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
    FcFontSet *faces = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Several files may hold the face (OpenType and Type 1): the first in a stable order.
    std::optional<std::pair<QString, QString>> best;
    for (int i = 0; faces && i < faces->nfont; ++i) {
        FcChar8 *family = nullptr;
        FcChar8 *style = nullptr;
        // Faces lacking a family or style string are skipped; only the first family and style
        // value of each face is read.
        if (FcPatternGetString(faces->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
            FcPatternGetString(faces->fonts[i], FC_STYLE, 0, &style) != FcResultMatch)
            continue;
        const std::pair<QString, QString> face{
            QString::fromUtf8(reinterpret_cast<const char *>(family)),
            QString::fromUtf8(reinterpret_cast<const char *>(style))};
        // Keeps the smallest (family, style) pair so the same face is chosen whatever order
        // fontconfig lists the files in.
        if (!best || face < *best)
            best = face;
    }
    if (faces)
        FcFontSetDestroy(faces);
    if (!best)
        return std::nullopt;
    return QFontDatabase::font(best->first, best->second, 12);
}

QFont systemFont(bool bold) {
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

Image drawTitle(const TextStyle &style, double width, double height) {
    // Sizes are in units of a 1080-line canvas: on a 2160-high canvas s is 2, so a size-48 title
    // is 96 pixels high.
    const double s = height / 1080;
    const double p = style.size * s;
    // The negated test also refuses zero and NaN sizes.
    if (!(p > 0) || p > TextLayout::maxSide)
        return {};
    const double o = style.hasOutline() ? s * style.outline->width : 0;
    // A negative blur draws none and a shadow cast upwards needs the same room as one cast down.
    const double blur = style.hasShadow() ? std::max(0.0, style.shadow->blur) : 0;
    const double distance = style.hasShadow() ? style.shadow->distance : 0;
    const double m = style.hasShadow() ? s * (blur * 1.5 + std::abs(distance)) : 0;
    // Margin on each side: a quarter of the pixel size, the outline width, and 1.5 × blur plus the
    // drop for a shadow. Size 48, outline 2, blur 10 and distance 4 at s = 1 give ceil(12 + 2 +
    // 19) = 33 pixels.
    const double inset = std::ceil(p * 0.25 + o + m);
    if (!(inset <= TextLayout::maxSide))
        return {};
    const int q = int(inset);

    QTextLayout layout(layoutText(style.string), TextRenderer::font(style, p));
    // Lines wider than any picture are refused anyway; the cap keeps the layout's fixed-point
    // arithmetic in range.
    const double wrap = std::min(width * 0.94, TextLayout::maxSide + 1);
    const QSizeF measured = TextLayout::layOut(layout, wrap);
    const double tw = std::ceil(measured.width());
    const double bw = tw + 2.0 * q;
    const double bh = std::ceil(measured.height()) + 2.0 * q;
    // Refuses empty pictures, any side past maxSide (which includes text that layOut stopped
    // early) and any picture holding more pixels than four canvases.
    if (bw < 1 || bh < 1 || bw > TextLayout::maxSide || bh > TextLayout::maxSide ||
        bw * bh > 4 * width * height)
        return {};

    // The picture's centre goes at (x·width, (1 − y)·height), its corner rounded to whole pixels.
    const double left = std::round(style.x * width - bw / 2);
    const double bottom = std::round((1 - style.y) * height - bh / 2);
    if (!(std::abs(left) < maxCoordinate && std::abs(bottom) < maxCoordinate))
        return {};

    QImage layer(int(bw), int(bh), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return {};
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        // Lines are centred on the wrap width; this puts their centre on the picture's.
        const QPainterPath path = TextLayout::glyphPath(layout).translated(q + (tw - wrap) / 2, q);
        if (o > 0) {
            // The stroke is twice the outline width because it is centred on the glyph edge and
            // the fill painted next covers its inner half, leaving `o` pixels showing outside.
            painter.strokePath(path, QPen(TextLayout::colorOf(style.outline->color), 2 * o,
                                          Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        painter.fillPath(path, TextLayout::colorOf(style.color));
    }
    if (style.hasShadow() && style.shadow->opacity > 0) {
        // Blur diameter in canvas pixels, capped at the canvas's longer side; half of it becomes
        // the Gaussian sigma.
        const double radius = std::min(s * blur, std::max(width, height));
        layer =
            withShadow(layer, radius / 2, s * distance, style.shadow->color, style.shadow->opacity);
    }
    return Image(layer, QPoint(int(left), int(bottom)));
}

} // namespace

namespace TextRenderer {

QFont font(const TextStyle &style, double pixelSize) {
    QFont font;
    // Resolution order: no name gives the system font; then a family Qt knows, provided it has a
    // bold face when bold is asked; then a face with that exact full name through fontconfig; then
    // a loose family-plus-style match; else the system font.
    if (style.fontName.isEmpty()) {
        font = systemFont(style.bold);
    } else if (QFontDatabase::hasFamily(style.fontName) &&
               (!style.bold || hasBoldFace(style.fontName))) {
        font = QFont(style.fontName);
        font.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    } else if (std::optional<QFont> face = faceWithFullName(style.fontName)) {
        font = *face;
    } else if (std::optional<QFont> named = fontNamed(style.fontName)) {
        font = *named;
    } else {
        font = systemFont(style.bold);
    }
    // Non-finite sizes become 1; others are limited to 1...maxSide and rounded, so 0.4 gives 1 and
    // 20000 gives 16383.
    const double clamped =
        std::isfinite(pixelSize) ? std::clamp(pixelSize, 1.0, TextLayout::maxSide) : 1.0;
    font.setPixelSize(int(std::lround(clamped)));
    return font;
}

Image image(const TextStyle &style, double width, double height) {
    if (style.string.isEmpty())
        return {};
    // Also refuses NaN, which fails every comparison.
    if (!(width > 0 && height > 0 && width < maxCoordinate && height < maxCoordinate))
        return {};
    // A non-finite position is refused here, before the cache is consulted.
    if (!std::isfinite(style.x) || !std::isfinite(style.y))
        return {};
    // The key holds the canvas size truncated to whole pixels.
    TitleKey key{style, int(width), int(height)};
    // Drawing is handed to the cache as a lambda, together with a test for a null picture.
    return titleCache().get(
        key, [&] { return drawTitle(style, width, height); },
        [](const Image &drawn) { return drawn.isNull(); });
}

int cacheCount() { return titleCache().count(); }

void clearCache() { titleCache().clear(); }

} // namespace TextRenderer
