// The colours of one theme: 31 named roles as 0xRRGGBB and the two opacities at which `ink` is
// laid for strokes and hover tints. Four fixed palettes; every view names colours by role.
#pragma once

#include <cstdint>

struct Palette {
    std::uint32_t bg;
    std::uint32_t panel;
    std::uint32_t lane;
    std::uint32_t laneAlt;
    std::uint32_t raised;
    std::uint32_t field;
    std::uint32_t ink;
    double strokeAlpha;
    double hoverAlpha;
    std::uint32_t text;
    std::uint32_t textDim;
    std::uint32_t textFaint;
    std::uint32_t onText;
    std::uint32_t accent;
    std::uint32_t video;
    std::uint32_t audio;
    std::uint32_t textClip;
    std::uint32_t clipStroke;
    std::uint32_t offline;
    std::uint32_t hint;
    std::uint32_t well;
    std::uint32_t control;
    std::uint32_t button;
    std::uint32_t buttonHover;
    std::uint32_t transport;
    std::uint32_t outline;
    std::uint32_t meterLow;
    std::uint32_t chip;
    std::uint32_t sheet;
    std::uint32_t sheetField;
    std::uint32_t sheetFieldHover;
    std::uint32_t sheetFieldStroke;
    std::uint32_t sheetLabel;

    static const Palette dark;
    static const Palette grey;
    static const Palette amber;
    static const Palette light;

    friend bool operator==(const Palette &, const Palette &) = default;
};
