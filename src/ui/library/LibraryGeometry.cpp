/*
 * Holds the panel's size rules, scrub maths and item texts as plain functions of their inputs.
 */
#include "ui/library/LibraryGeometry.h"

#include "model/Timecode.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace LibraryGeometry {

double thumbWidth(double panelWidth) {
    // A 352 px panel gives (352 − 252) × 0.21 + 64 = 85; the width reaches 104 at about 442 px.
    return std::clamp((panelWidth - 252) * 0.21 + 64, 64.0, 104.0);
}

int thumbHeight(double width) { return int(std::round(width * 9 / 16)); }

// Each column takes 88 px plus an 8 px gap, and the last column needs no gap: 280 px gives
// floor(288 / 96) = 3 columns.
int gridColumns(double width) { return std::max(1, int(std::floor((width + 8) / (88 + 8)))); }

Scrub scrub(double pointerX, double width, double duration) {
    Scrub s;
    // A NaN pointer counts as the left edge, and x is clamped to the thumbnail, so the fraction
    // stays in 0–1; a width under 1 is treated as 1 to avoid dividing by zero.
    const double px = std::isnan(pointerX) ? 0 : pointerX;
    s.x = std::min(width, std::max(px, 0.0));
    s.fraction = s.x / std::max(width, 1.0);
    const double d = duration;
    // For a 10 s clip at the end of the thumbnail, the frame time is min(10, 9.95) = 9.95; a zero
    // or negative duration gives 0 for both times.
    s.frameTime = std::max(std::min(d * std::round(s.fraction * 60) / 60, d - 0.05), 0.0);
    s.viewerTime = std::max(std::min(d * s.fraction, d - 0.02), 0.0);
    return s;
}

} // namespace LibraryGeometry

QString assetDetail(const MediaAsset &asset) {
    switch (asset.kind) {
    case MediaKind::image:
        return u"Photo"_s;
    case MediaKind::audio:
        return Timecode::clock(asset.duration) + u"  ·  Audio"_s;
    case MediaKind::video:
        break;
    }
    return Timecode::clock(asset.duration);
}

QString assetTooltip(const MediaAsset &asset) {
    QStringList facts{asset.name};
    if (asset.kind != MediaKind::image)
        facts.append(Timecode::clock(asset.duration));
    if (asset.width > 0)
        facts.append(QString::number(asset.width) + u"×"_s + QString::number(asset.height));
    if (asset.kind == MediaKind::video && asset.fps > 0) {
        char text[48];
        // Rounding to hundredths and printing with %g drops trailing zeros, giving "29.97 fps" and
        // "30 fps".
        std::snprintf(text, sizeof text, "%g fps", std::round(asset.fps * 100) / 100);
        facts.append(QString::fromLatin1(text));
    }
    if (asset.kind == MediaKind::audio)
        facts.append(u"Audio"_s);
    return facts.join(u" · "_s);
}
