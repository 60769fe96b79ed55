// The text of a text clip and its look; TextShadow is also a clip picture's drop shadow.
#pragma once

#include "Rgba.h"

#include <QString>

#include <optional>

struct TextOutline {
    bool on = true;
    RGBA color = RGBA::black();
    double width = 6; // pixels of a frame 1080 pixels high

    static TextOutline fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const TextOutline &, const TextOutline &) = default;
};

struct TextShadow {
    bool on = true;
    RGBA color = RGBA::black();
    double opacity = 0.6;
    double blur = 14;    // same pixel scale as the outline width
    double distance = 5; // same pixel scale as the outline width

    static TextShadow fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const TextShadow &, const TextShadow &) = default;
};

struct TextStyle {
    QString string = QStringLiteral("Text");
    QString fontName = QStringLiteral("Helvetica");
    bool bold = true;
    double size = 110; // pixels of a frame 1080 pixels high
    RGBA color = RGBA::white();
    double x = 0.5; // centre, fraction of the frame width from the left
    double y = 0.5; // centre, fraction of the frame height from the top
    std::optional<TextOutline> outline;
    std::optional<TextShadow> shadow;

    bool hasOutline() const { return outline && outline->on && outline->width > 0; }
    bool hasShadow() const { return shadow && shadow->on; }

    static TextStyle fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

inline TextStyle defaultTextStyle() { return TextStyle(); }
