// The UPSCALE check: the picture upscaler keeps a picture the same way up and its colours
// against a plain 4× bilinear enlargement, its edges are no softer than that enlargement's,
// and it says how long one 1080p → 4K upscale takes (reported, never judged). One line.
// Main thread only: the upscales run on the render threads and block while they do.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class Image;

namespace SelfTest {

// 320 × 180 on a y-up canvas: dark grey, light grey on the right half, a red strip at the top
// (y 150–180) and a blue one at the bottom (y 0–30).
Image upscaleTestPicture();
// The plain enlargement: `picture` scaled by 4 with bilinear resampling.
Image plainEnlargement(const Image &picture);
// 1280 × 720 RGBA bytes of the canvas (0, 0, 1280, 720), top row first; [] for no picture.
QByteArray upscaleBitmap(const Image &picture);

struct UpscaleVerdict {
    bool available = true;
    bool gotPicture = false;
    bool sameWayUpAndColours = false;
    int edge = -1;
    int plain = -1;
    double msPerFrame = 0;

    bool passed() const { return gotPicture && sameWayUpAndColours && plain >= edge; }
    QString text() const;
};

// The upscaler under test: the picture to width × height, null when it gives none.
using UpscaleRoutine = std::function<Image(const Image &, int slot, int width, int height)>;
UpscaleRoutine sharedUpscaler();

UpscaleVerdict probeUpscale(const UpscaleRoutine &upscale);
// Average milliseconds of 20 upscales of a 1920 × 1080 picture to 3840 × 2160 after one that
// is not counted.
double upscaleMilliseconds(const UpscaleRoutine &upscale);

QCoro::Task<> checkUpscale(bool &ok, UpscaleRoutine upscale = sharedUpscaler());

} // namespace SelfTest
