// The colours and fonts every view draws with: the palette roles of the theme in effect
// (`Theme::current()`, never auto once the store has applied it), made anew at each call so a
// theme change needs no cache to be dropped. Main thread only.
#pragma once

#include "model/Clip.h"
#include "ui/kit/AppTheme.h"

#include <QColor>
#include <QFont>

#include <cstdint>

struct RGBA;

class Theme {
  public:
    Theme() = delete;

    // The theme in effect. At first read: "appearance" resolved (missing or unknown: dark).
    static AppTheme current();
    // Set by ThemeStore::apply() only.
    static void setCurrent(AppTheme theme);
    static const Palette &palette();
    // Light for the light theme (and auto on a light desktop); dark otherwise.
    static bool isLight();

    // A colour from 0xRRGGBB and an opacity.
    static QColor hex(std::uint32_t rgb, double alpha = 1);
    // `c` with its opacity multiplied by `factor`.
    static QColor faded(QColor c, double factor) {
        c.setAlphaF(float(c.alphaF() * factor));
        return c;
    }

    static QColor bg() { return hex(palette().bg); }
    static QColor panel() { return hex(palette().panel); }
    static QColor lane() { return hex(palette().lane); }
    static QColor raised() { return hex(palette().raised); }
    static QColor field() { return hex(palette().field); }
    static QColor ink() { return hex(palette().ink); }
    static QColor ink(double alpha) { return hex(palette().ink, alpha); }
    static QColor text() { return hex(palette().text); }
    static QColor textDim() { return hex(palette().textDim); }
    static QColor textFaint() { return hex(palette().textFaint); }
    static QColor onText() { return hex(palette().onText); }
    static QColor accent() { return hex(palette().accent); }
    static QColor hint() { return hex(palette().hint); }
    static QColor well() { return hex(palette().well); }
    static QColor control() { return hex(palette().control); }
    static QColor button() { return hex(palette().button); }
    static QColor buttonHover() { return hex(palette().buttonHover); }
    static QColor transport() { return hex(palette().transport); }
    static QColor meterLow() { return hex(palette().meterLow); }
    static QColor chip() { return hex(palette().chip); }
    // `ink` at the palette's hover and stroke opacities.
    static QColor hover() { return ink(palette().hoverAlpha); }
    static QColor stroke() { return ink(palette().strokeAlpha); }

    // Colours that do not follow the theme.
    static QColor alert() { return hex(0xFF4A1C); }
    static QColor warn() { return hex(0xF2C14E); }
    static QColor snap() { return hex(0xF2C14E); }
    // Outline of selected clips: white, or 0x1C1C1B in the light theme (not amber's warm ink).
    static QColor selection();
    // Timeline clip fills: by palette with thumbnails shown, by fixed kind colour without.
    static QColor clipFill(ClipKind kind);
    static QColor kindColor(ClipKind kind);

    // A font of `size` logical pixels (the sizes views are laid out in; Qt's points are 1/72
    // inch, so 11.5 points would draw 15 pixels at 96 dpi).
    static QFont font(double size, QFont::Weight weight = QFont::Normal);
    // Monospaced figures for times, timecodes and numbers.
    static QFont mono(double size, QFont::Weight weight = QFont::Medium);
    static QFont semibold(double size) { return font(size, QFont::DemiBold); }
};

// RGBA (the document's colour) to and from Qt colours; components pass unchanged, and a colour
// with no sRGB form gives opaque white.
QColor toColor(const RGBA &rgba);
RGBA rgbaFromColor(const QColor &color);
