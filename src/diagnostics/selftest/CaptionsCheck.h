// The CAPTIONS check: captions of a linked pair from a fixed transcript, their phrases,
// placement, speed, rewrites, drawing, removal and typing. Main thread only.
#pragma once

#include "model/MediaAsset.h"

#include <QImage>
#include <QString>

namespace SelfTest {

struct CaptionSamples {
    int white = 0;     // white near the caption line
    int yellow = 0;    // the highlight colour near the line
    int elsewhere = 0; // white away from it
};
// Every third pixel of a frame (top row first) counted against the caption line at 0.78 of
// its height, ±60 rows.
CaptionSamples captionSamples(const QImage &frame);

struct CaptionsResult {
    bool passed = false;
    QString drawLine; // empty when no frame was drawn
    QString line;
    QImage frame; // the drawn frame, null when none
};
// The whole check on a 1280 × 720 fixture of `video`.
CaptionsResult captionsCheck(const MediaAsset &video);

} // namespace SelfTest
