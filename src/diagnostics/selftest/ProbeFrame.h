// Picture probes: solid test images, single pixels, one composed timeline pixel, pixel counts,
// frames grabbed from movies as bytes, and differences between byte lists. Images are QImage
// RGBA8888, y down; frame bytes are that image's bits (4 bytes a pixel, rows without padding
// at the widths used here). A missing frame is an empty list; unusable input answers −1 or 999.
#pragma once

#include "render/RenderLayer.h"

#include <QByteArray>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <optional>
#include <utility>

class FrameGrabber;

namespace SelfTest {

QImage solidImage(double red, double green, double blue);  // 200 × 100
QImage solidRect(const QColor &colour, const QRect &rect); // rect.size(), one colour
// (red, alpha) / 255 of the pixel; (−1, −1) outside the image.
std::pair<double, double> redAndAlpha(const QImage &image, int x, int y);
// The instruction composed at `time` on a 64 × 36 canvas without source frames: the RGBA
// bytes of pixel (2, 18).
std::array<quint8, 4> compositePixel(const TimelineInstruction &instruction, double time);

// Of row 360 of a 1280-wide frame, pixels x 560…719 whose first byte lies in 71…184; −1 when
// the bytes do not hold that row.
int countMidRow(const QByteArray &frame);
// Every second pixel of every second row with alpha above 60 whose colour bytes sum below 120;
// −1 for no image.
int darkPixelCount(const std::optional<QImage> &image);

// The grabber's frame at `time` as bytes; [] when none comes.
QCoro::Task<QByteArray> frameBytes(FrameGrabber &grabber, double time);
// The file's exact frame at `time`, fitted into 160 × 90.
QCoro::Task<QByteArray> thumbnailBytes(QString path, double time);
struct FrameAndSize {
    QByteArray bytes;
    int naturalWidth = 0; // before any turn; 0 × 0 without a video stream
    int naturalHeight = 0;
};
// The exact frame at 1 s fitted into a portrait 90 × 160 box, with the stream's natural size.
QCoro::Task<FrameAndSize> frameAtOneSecond(QString path);

// Mean |a − b| over all bytes; 999 when a is empty or the lengths differ.
double meanDifference(const QByteArray &a, const QByteArray &b);
// Sum of |a − b| at bytes 0, 7, 14, … divided by length / 7 (whole); 999 when a is empty, the
// lengths differ or there are fewer than 7 bytes.
double meanDifferenceSampled(const QByteArray &a, const QByteArray &b);

// Each (x, y) of a 1280-wide RGBA frame agrees within 13 on its three colour bytes; the first
// mismatch decides. A point outside either buffer does not match.
bool pixelsMatch(const QList<QPoint> &points, const QByteArray &a, const QByteArray &b);

} // namespace SelfTest
