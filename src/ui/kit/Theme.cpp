/*
 * Holds the theme in effect in a function-local optional, read lazily from the user defaults by
 * current() until setCurrent() replaces it. Each colour is built from that theme's palette, or
 * from a fixed 0xRRGGBB value, at every call. Fonts convert logical pixels to points, and the free
 * functions convert between RGBA and QColor.
 */
#include "ui/kit/Theme.h"

#include "model/Rgba.h"
#include "platform/UserDefaults.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <optional>

namespace {

std::optional<AppTheme> &inEffect() {
    static std::optional<AppTheme> theme;
    return theme;
}

} // namespace

AppTheme Theme::current() {
    std::optional<AppTheme> &theme = inEffect();
    if (!theme) {
        const QVariant stored = UserDefaults::value(QString::fromLatin1(AppThemes::defaultsKey));
        // The stored choice passes through resolved() before it is kept.
        const auto chosen = AppThemes::fromRaw(stored.toString()).value_or(AppTheme::dark);
        theme = AppThemes::resolved(chosen);
    }
    return *theme;
}

void Theme::setCurrent(AppTheme theme) { inEffect() = theme; }

const Palette &Theme::palette() { return AppThemes::palette(current()); }

bool Theme::isLight() { return AppThemes::isLight(current()); }

QColor Theme::hex(std::uint32_t rgb, double alpha) {
    // Each byte is scaled to 0–1; 0xFF4A1C gives red 1, green 74/255 and blue 28/255.
    return QColor::fromRgbF(float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                            float(rgb & 0xFF) / 255.0f, float(alpha));
}

QColor Theme::selection() { return isLight() ? hex(0x1C1C1B) : hex(0xFFFFFF); }

QColor Theme::clipFill(ClipKind kind) {
    switch (kind) {
    case ClipKind::audio:
        return hex(palette().audio);
    case ClipKind::solid:
    case ClipKind::text:
        return hex(palette().textClip);
    case ClipKind::video:
    case ClipKind::image:
        break;
    }
    // Video, image and any value outside the listed kinds take the video fill.
    return hex(palette().video);
}

QColor Theme::kindColor(ClipKind kind) {
    switch (kind) {
    case ClipKind::audio:
        return hex(0x2F6A47);
    case ClipKind::solid:
        return hex(0x7A6428);
    case ClipKind::text:
        return hex(0x664675);
    case ClipKind::video:
    case ClipKind::image:
        break;
    }
    return hex(0x3A5A80);
}

QFont Theme::font(double size, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // Logical pixels to points at 96 per inch: 16 pixels becomes 12 points.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

QFont Theme::mono(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

QColor toColor(const RGBA &rgba) {
    return QColor::fromRgbF(float(rgba.r), float(rgba.g), float(rgba.b), float(rgba.a));
}

RGBA rgbaFromColor(const QColor &color) {
    if (!color.isValid())
        return RGBA::white();
    // Extended RGB colours keep their components, which may lie outside 0–1; other specs are
    // converted to RGB first.
    const QColor c = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    if (!c.isValid())
        return RGBA::white();
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}
