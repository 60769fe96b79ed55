// Finds frontal faces in a picture with OpenCV's frontal-face Haar cascade (from opencv-data).
// Boxes come normalised to the picture (0 to 1). Made for the small frames of the clip
// analysis: faces narrower than about a tenth of the frame may be missed.
// Any thread; the cascade is shared and locked inside.
#pragma once

#include <QImage>
#include <QList>
#include <QRectF>

namespace FaceDetector {

// False when the cascade file is missing or unreadable; detect() then finds nothing.
bool isAvailable();
// Face boxes in picture coordinates divided by the picture's width and height.
QList<QRectF> detect(const QImage &image);

} // namespace FaceDetector
