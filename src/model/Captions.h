// The caption records a project stores: its one caption track with its look, and the word
// corrections kept per media file.
#pragma once

#include "Rgba.h"

#include <QList>
#include <QUuid>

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

// One caption phrase derived from a captioned clip's transcript; never stored.
struct CaptionBlock {
    struct Word {
        double start = 0; // timeline seconds
        double end = 0;
        QString text;
        double source = 0; // seconds of the media file
        QList<double> covers;
        friend bool operator==(const Word &, const Word &) = default;
    };
    QUuid clipID;
    QUuid assetID;
    double start = 0;
    double end = 0;
    QList<Word> words;

    // The clip id, "@" and the first word's source start in whole milliseconds (truncated):
    // it stays while a move or trim keeps the first word.
    QString id() const;
    // The words' texts joined by single spaces.
    QString text() const;
    // The covers of every word in order, each value once: the transcript words a rewrite of
    // the block replaces.
    QList<double> coveredTimes() const;
    friend bool operator==(const CaptionBlock &, const CaptionBlock &) = default;
};
