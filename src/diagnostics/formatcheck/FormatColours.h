// The colour half of the format check as pure functions: the six sample points of a frame,
// samples read from an image, deviations from the six test colours, the report's frame,
// mixed-timeline, matrix and audio texts. Any thread.
#pragma once

#include "platform/av/SourceColor.h"

#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <optional>

class MediaRuntime;

namespace FormatCheck {

struct Sample {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Sample &, const Sample &) = default;
};
using Samples = QList<Sample>; // six, left to right

// The colours the bands of a colour-named test file hold, left to right.
const Samples &expectedColours();

// Row y = 3h/10 and columns x = w(2k+1)/12, k = 0…5, held inside the frame; none for an empty
// frame.
struct SamplePoints {
    int y = 0;
    std::array<int, 6> x{};
};
std::optional<SamplePoints> samplePoints(int width, int height);

// The six points of an image whose bytes are R, G, B, A (RGBA8888 with or without
// premultiplication); other formats are converted without colour management.
std::optional<Samples> rgbaSamples(const QImage &image);
// The six points after drawing the image into an sRGB RGBA8888 bitmap: tagged colours are
// converted to sRGB, untagged ones taken as they are.
std::optional<Samples> imageSamples(const QImage &image);

// Per pair (as many as the shorter list holds), the largest channel difference.
QList<int> deviations(const Samples &measured, const Samples &expected);
int worstDeviation(const Samples &measured); // against expectedColours(); 0 for none

// "sdr_", "hlg_", "pq_" or "applelog_", case-sensitive.
bool isColourNamed(const QString &name);

// "FORMAT name: label NO FRAME" / " frame ok" / " worst off by N  [r,g,b  …]".
QString frameLine(const QString &label, const std::optional<Samples> &samples, const QString &name,
                  bool colourNamed);
// "FORMAT mixed timeline, name: …", without a label.
QString mixedLine(const QString &name, const std::optional<Samples> &samples);

// Rows of "%.3f" numbers joined by a blank, rows by " | ".
QString matrixText(const SourceColor::Matrix3 &matrix);
QStringList matrixLines();

// The four-character code of a decoder's codec name: "aac ", "lpcm", ".mp3", …, "?" when the
// codec has none.
QString audioCode(const QString &codecName);
// "aac  2ch 48000Hz", or "none" without a runtime or an audio stream.
QString audioSummary(const MediaRuntime *runtime);

} // namespace FormatCheck
