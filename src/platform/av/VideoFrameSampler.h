// Still images of a video file at a list of times, decoded forward through short windows and
// scaled to fit a bounding box, as 8-bit BT.709 RGBA; HDR and log sources come out as SDR.
// Blocking; call off the main thread. Runs its read through BlockingWork.
#pragma once

#include "platform/av/ReadCancel.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <utility>

namespace VideoFrameSampler {

// (requested time, image) pairs in ascending time; shorter than `times` where frames could
// not be had, empty on any failure to open the file. A raised `cancel` ends the read between
// frames; what was read until then is given.
QList<std::pair<double, QImage>> frames(const QString &path, QList<double> times, int maxWidth,
                                        int maxHeight, double timeout = 10.0,
                                        const ReadCancelPtr &cancel = {});

// The steps of frames(), for callers that plan reads and for tests.

// Finite, non-negative times in ascending order (duplicates kept), split where a time is more
// than 3 s after the one before it: each group is read by one reader in one pass.
QList<QList<double>> groupTimes(const QList<double> &times);

struct Window {
    double start = 0;
    double length = 0;
};
// The stretch of the track [trackStart, trackEnd] (seconds) one group is decoded from.
Window readWindow(const QList<double> &group, double trackStart, double trackEnd);

// A picture of width × height fitted into the bounds, never enlarged; halves round away from
// zero and no side goes below 1.
QSize outputSize(int width, int height, int maxWidth, int maxHeight);

} // namespace VideoFrameSampler
