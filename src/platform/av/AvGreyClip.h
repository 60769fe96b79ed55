// Short grey test movies of known signal values, and their luma read back as 10-bit codes: the
// HDR checks write pictures whose every pixel has R = G = B = v and look at what an export
// kept. Grey needs no colour matrix: luma is the video-range code of v, chroma sits at its
// middle. Any thread; every call blocks until it is done.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

namespace AvGreyClip {

struct Spec {
    int width = 640;
    int height = 360;
    int frames = 30;
    int fps = 30;
    // HEVC Main 10 tagged BT.2020 / HLG; else HEVC Main tagged BT.709.
    bool hdr = false;
};

// Writes a QuickTime movie at `path` (an existing file there is replaced), every row the same:
// column x at signal `signalAt(x)` (0 … 1, clamped). Luma codes are 64 + 876 v at 10 bits and
// 16 + 219 v at 8 bits, rounded. False with `error` set when it cannot.
bool write(const QString &path, const Spec &spec, const std::function<double(int x)> &signalAt,
           QString *error = nullptr);

// The 10-bit luma code (64 black … 940 white; 8-bit sources scaled up) at each point of the
// first frame shown at or after `seconds`; one entry per point, none for every point when no
// frame comes and for a point outside the frame.
QList<std::optional<int>> lumaCodes(const QString &path, const QList<QPoint> &points,
                                    double seconds);

// The platform names of a movie's first video stream's transfer tag: "ITU_R_2100_HLG" for
// arib-std-b67, "ITU_R_709_2" for bt709, FFmpeg's own name for others; none without a video
// stream or a tag.
std::optional<QString> transferName(const QString &path);
std::optional<QString> transferNameOf(const QString &ffmpegName);

} // namespace AvGreyClip
