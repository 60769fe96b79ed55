// The caption records a project stores: its one caption track with its look, and the word
// corrections kept per media file.
#pragma once

#include "Rgba.h"

#include <optional>

struct CaptionStyle {
    static constexpr double minSize = 28; // sizeRange
    static constexpr double maxSize = 140;

    double size = 64; // points for a frame whose shorter side is 1080 pixels
    double y = 0.78;  // vertical centre, fraction of the frame height from the top
    bool highlight = true;
    RGBA textColor = RGBA::white();
    RGBA highlightColor{1.0, 0.84, 0.25, 1.0};
    bool outline = true;
    RGBA outlineColor = RGBA::black();

    // Every key is optional and takes the default when missing.
    static CaptionStyle fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const CaptionStyle &, const CaptionStyle &) = default;
};

struct CaptionTrack {
    bool hidden = false;
    CaptionStyle style;

    static CaptionTrack fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const CaptionTrack &, const CaptionTrack &) = default;
};

// One correction of one transcript word of one media file.
struct CaptionFix {
    double start = 0; // seconds of the media file
    QString text;
    std::optional<bool> merged;

    static CaptionFix fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const CaptionFix &, const CaptionFix &) = default;
};
