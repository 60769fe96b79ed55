// The one picture look_at_media sends: a photo's thumbnail, or a grid of up to 12 frames from
// across a video (or at named times), each marked with its time in the file, as one JPEG.
// No state. `make` blocks: run it off the main thread (`makeLater` does).
#pragma once

#include "model/MediaAsset.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>

#include <functional>
#include <optional>
#include <utility>

namespace ContactSheet {

inline constexpr int photoSide = 768;
inline constexpr int maxFrames = 12;
inline constexpr int frameSide = 360;
inline constexpr int gap = 4;
inline constexpr double stallSeconds = 10;
inline constexpr double endMargin = 0.05;
inline constexpr int jpegQuality = 80;

struct Sheet {
    QByteArray jpeg;
    QList<double> times; // seconds of the frames in drawing order; empty for a photo
};

// The times a video sheet asks for: the given ones (held to 0 ... duration - 0.05, the first
// 12, in the given order), else the middles of `frames` (1 ... 12) equal slices.
QList<double> times(double duration, int frames, const QList<double> &given);

struct Grid {
    int columns = 0;
    int rows = 0;
};
Grid grid(int count);
// The canvas size for `count` cells of `cell` pixels.
QSize canvasSize(int count, QSize cell);
// Where cell `index` lies on the canvas (top-left origin).
QPoint cellOrigin(int index, int count, QSize cell);

// The grid of frames (time, picture) in drawing order, labelled with their times.
QImage draw(const QList<std::pair<double, QImage>> &frames);

// JPEG at quality 80; none when encoding fails.
std::optional<QByteArray> jpeg(const QImage &image);

// Blocking. None for a sound, a video of no length or without frames, an unreadable photo or
// a failed encoding.
std::optional<Sheet> make(const MediaAsset &asset, int frames, const QList<double> &times);

// `make` on a pool thread; `done` runs on `context`'s thread unless it has gone.
void makeLater(const MediaAsset &asset, int frames, const QList<double> &times, QObject *context,
               std::function<void(std::optional<Sheet>)> done);

} // namespace ContactSheet
