/*
 * Supplies the project face's fixed frame-size presets and the texts for frame rate, frame size
 * and dynamic range.
 */
#include "editor/inspector/ProjectFormat.h"

#include <cmath>
#include <cstdio>

namespace ProjectFormat {

const QList<FramePreset> &framePresets() {
    static const QList<FramePreset> presets = {
        {QStringLiteral("4K  3840 × 2160"), 3840, 2160},
        {QStringLiteral("1440p  2560 × 1440"), 2560, 1440},
        {QStringLiteral("1080p  1920 × 1080"), 1920, 1080},
        {QStringLiteral("720p  1280 × 720"), 1280, 720},
        {QStringLiteral("Vertical  1080 × 1920"), 1080, 1920},
        {QStringLiteral("Vertical 4K  2160 × 3840"), 2160, 3840},
        {QStringLiteral("Square  1080 × 1080"), 1080, 1080},
    };
    return presets;
}

QString frameRateText(double fps) {
    // NaN and infinities read as "0 fps".
    if (!std::isfinite(fps))
        fps = 0;
    const double whole = std::round(fps);
    char text[64];
    // The 1e15 bound keeps the cast to long long in range, and larger values take the decimal
    // branch. 29.9995 rounds to 30 and lies within 0.001 of it, giving "30 fps"; 23.976 gives
    // "23.98 fps".
    if (std::abs(fps - whole) < 0.001 && std::abs(whole) < 1e15)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(whole));
    else
        std::snprintf(text, sizeof text, "%.2f", fps);
    // The buffer holds only digits, a sign and a point, so Latin-1 reads it fully.
    return QString::fromLatin1(text) + QStringLiteral(" fps");
}

QString sizeLabel(qint64 width, qint64 height) {
    return QString::number(width) + QStringLiteral(" × ") + QString::number(height);
}

QString dynamicRangeLabel(bool hdr) {
    return hdr ? QStringLiteral("HDR (HLG)") : QStringLiteral("SDR (Rec. 709)");
}

QString dynamicRangeNote(bool hdr) {
    return hdr ? QStringLiteral(
                     "HDR footage keeps its bright highlights and exports as 10‑bit HEVC.")
               : QStringLiteral("HDR footage is converted to SDR.");
}

QString frameRateNote() { return QStringLiteral("Matches the first video you import."); }

} // namespace ProjectFormat
