// What fills a clip's body on the timeline, as geometry: the filmstrip's tiles with the source
// times they show, and the waveform's outline. Pure functions of the clip, its media's
// measures and the visible part of the body; the canvas fetches and draws the pictures.
#pragma once

#include "media/Waveform.h"
#include "model/Clip.h"

#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>

namespace ClipContent {

constexpr int maxTiles = 240;
constexpr double minThumbWidth = 24;
constexpr double filmstripAlpha = 0.88;

struct FilmTile {
    QRectF rect;
    // Asset times to show, in order of preference: the first may be requested, the others
    // are only taken when already cached.
    QList<double> times;
    // Frames of the tiles beside it, which may stand in while its own is not ready to show.
    QList<double> nearby;
};

// Source seconds between tiles: 1/16 s doubled until thumbnails of `thumbWidth` points do not
// overlap at `speed` and `pps`.
double filmstripStep(double thumbWidth, double speed, double pps);
QList<FilmTile> filmstripTiles(const Clip &clip, double assetWidth, double assetHeight,
                               double assetDuration, const QRectF &body, const QRectF &visible,
                               double pps);

// The closed outline of a clip's waveform, rising from the body's bottom; empty when there is
// nothing to draw. A reversed clip must be given the reversed waveform.
QPolygonF waveformShape(const Clip &clip, const Waveform &waveform, const QRectF &body,
                        const QRectF &visible, double pps);
// That outline filled in one colour (premultiplied) as a painter fills it without
// antialiasing: the pixels whose centres lie inside. `shape` is in device pixels; `origin` gets
// the picture's top-left pixel. A null picture when no pixel is inside. Filling the columns
// directly costs a fraction of a polygon fill, whose many short spans the painter hands out
// to threads.
QImage waveformPicture(const QPolygonF &shape, QRgb colour, QPoint &origin);
// The same picture as waveformPicture(device.map(waveformShape(...)), ...) for a `device`
// transform of one scale on both axes and a shift, without the intermediate lists. The levels
// of a clip without a speed ramp are cached per waveform and scale, as they do not depend on
// where the clip sits. With `reuse` the picture is written into that image's memory (grown
// when too small) and stays valid until the next call with it: a draw makes one picture per
// sound clip and shows it at once. Main thread only.
QImage waveformPicture(const Clip &clip, const Waveform &waveform, const QRectF &body,
                       const QRectF &visible, double pps, const QTransform &device, QRgb colour,
                       QPoint &origin, QImage *reuse = nullptr);

} // namespace ClipContent
