#include "ui/timeline/ClipContent.h"

#include "model/Timecode.h"

#include <algorithm>
#include <cmath>

namespace ClipContent {

namespace {

double frameTimeLimit(double duration) { return std::max(duration - 0.05, 0.0); }

double assetTime(const Clip &clip, double sourceTime, double duration) {
    const double t = clip.isReversed() ? duration - sourceTime : sourceTime;
    return std::clamp(t, 0.0, frameTimeLimit(duration));
}

} // namespace

double filmstripStep(double thumbWidth, double speed, double pps) {
    double q = 1.0 / 16;
    while (thumbWidth > (q / speed) * pps && q < 16384)
        q *= 2;
    return q;
}

QList<FilmTile> filmstripTiles(const Clip &clip, double aw, double ah, double duration,
                               const QRectF &o, const QRectF &v, double pps) {
    QList<FilmTile> tiles;
    if (v.isEmpty() || ah < 1 || !(pps > 0))
        return tiles;
    const double thumb = std::max(o.height() * aw / ah, minThumbWidth);
    if (!clip.hasSpeedRamp()) {
        const double s = clip.speed > 0 ? clip.speed : 1;
        const double q = filmstripStep(thumb, s, pps);
        const double pitch = (q / s) * pps;
        const auto k0 =
            qint64(std::floor((clip.sourceStart + s * (v.left() - o.left()) / pps) / q));
        const auto k1 =
            qint64(std::ceil((clip.sourceStart + s * (v.right() - o.left()) / pps) / q));
        for (qint64 k = k0; k <= k1 && tiles.size() < maxTiles; ++k) {
            const double j = q * double(k);
            const double t = clip.isFrozen() ? clip.sourceStart : assetTime(clip, j, duration);
            tiles.append({QRectF(o.left() + (j - clip.sourceStart) / s * pps, o.top(),
                                 std::max(pitch - 1, 1.0), o.height()),
                          {t}});
        }
        return tiles;
    }
    const double u = std::max(clip.sourceLength() / std::max(clip.duration, 0.000001), 0.01);
    const double q = filmstripStep(thumb, u, pps);
    double c = o.left() + thumb * std::floor(std::max(v.left() - o.left(), 0.0) / thumb);
    const double until = std::min(v.right(), o.right());
    while (c < until && tiles.size() < maxTiles) {
        const double t = clip.start + (c + thumb / 2 - o.left()) / pps;
        const double sigma = clip.sourceTime(std::min(t, clip.end()));
        const auto n = qint64(std::round(sigma / q));
        FilmTile tile{QRectF(c, o.top(), std::max(thumb - 1, 1.0), o.height()), {}};
        for (const qint64 m : {n, n + 1, n - 1, n + 2, n - 2})
            tile.times.append(assetTime(clip, q * double(m), duration));
        tiles.append(tile);
        c += thumb;
    }
    return tiles;
}

QPolygonF waveformShape(const Clip &clip, const Waveform &wf, const QRectF &o, const QRectF &v,
                        double pps) {
    if (v.width() <= 0 || wf.peaks.isEmpty() || !(pps > 0) || !(wf.peaksPerSecond > 0))
        return {};
    const double bottom = o.bottom() - 1;
    const double hw = bottom - (o.top() + 2);
    if (!(hw > 4))
        return {};
    const double g = dbToGain(clip.gainDB);
    const double p = clip.speed / pps;

    double x0 = o.left();
    QList<double> table;
    const double tableStart = v.left() - 16;
    if (clip.hasSpeedRamp()) {
        for (double x = tableStart; x <= v.right() + 24; x += 4)
            table.append(clip.sourceTime(clip.start + (x - o.left()) / pps));
    } else {
        x0 = o.left() - clip.sourceStart / p;
    }
    const auto timeAt = [&](double x) {
        if (table.isEmpty())
            return (x - x0) * p;
        if (table.size() == 1)
            return table.front();
        const double i = std::clamp((x - tableStart) / 4, 0.0, double(table.size() - 1));
        const auto lo = qsizetype(std::floor(i));
        const qsizetype hi = std::min(lo + 1, table.size() - 1);
        return table[lo] + (table[hi] - table[lo]) * (i - double(lo));
    };

    const bool fromRms = !wf.rms.isEmpty();
    const QList<float> &d = fromRms ? wf.rms : wf.peaks;
    const qint64 count = d.size();
    const qint64 c0 = qint64(std::floor(v.left() - x0)) - 2;
    const qint64 c1 = qint64(std::ceil(v.right() - x0)) + 2;
    QList<double> values;
    values.reserve(std::max<qint64>(c1 - c0 + 1, 0));
    for (qint64 c = c0; c <= c1; ++c) {
        const double x = x0 + double(c);
        const auto i = qint64(wf.peaksPerSecond * timeAt(x));
        const auto j = qint64(wf.peaksPerSecond * timeAt(x + 1));
        double value = 0;
        if (i < count && j >= 0) {
            const qint64 jj = std::min(std::max(i, j - 1), count - 1);
            const qint64 ii = std::max<qint64>(i, 0);
            if (jj >= ii) {
                const qint64 stride = std::max<qint64>(jj - ii, 32) / 32;
                double sum = 0;
                int n = 0;
                for (qint64 k = ii; k <= jj; k += stride) {
                    sum += double(d[k]) * double(d[k]);
                    ++n;
                }
                value = std::sqrt(sum / n);
                if (!fromRms)
                    value /= 2;
            }
        }
        values.append(value);
    }

    QPolygonF shape;
    for (qsizetype k = 4; k < values.size(); ++k) {
        const double mean =
            (values[k - 4] + values[k - 3] + values[k - 2] + values[k - 1] + values[k]) / 5;
        const double h = std::max(hw * std::min(g * 2 * mean, 1.0) * 0.92, 0.75);
        const double x = std::clamp(x0 + double(c0 + k - 2), v.left(), v.right());
        if (shape.isEmpty())
            shape.append({x, bottom});
        shape.append({x, bottom - h});
    }
    if (shape.size() < 3)
        return {};
    shape.append({shape.back().x(), bottom});
    return shape;
}

QImage waveformPicture(const QPolygonF &shape, QRgb colour, QPoint &origin) {
    // The outline: a bottom corner, the top points left to right, the other bottom corner.
    if (shape.size() < 4)
        return {};
    const double bottom = shape.front().y();
    double top = bottom;
    for (const QPointF &pt : shape)
        top = std::min(top, pt.y());
    // Pixel centres on the left edge are outside, on the right edge inside, as the painter has it.
    const int x0 = int(std::floor(shape.front().x() - 0.5)) + 1;
    const int x1 = int(std::floor(shape.back().x() - 0.5)) + 1;
    const int y0 = int(std::ceil(top - 0.5));
    const int y1 = int(std::ceil(bottom - 0.5));
    if (x1 <= x0 || y1 <= y0)
        return {};
    QImage picture(x1 - x0, y1 - y0, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0);
    uchar *const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const qsizetype last = shape.size() - 2; // the last top point
    qsizetype a = 1;
    for (int px = x0; px < x1; ++px) {
        const double cx = px + 0.5;
        while (a + 1 < last && shape[a + 1].x() <= cx)
            ++a;
        const QPointF &l = shape[a];
        const QPointF &r = shape[std::min(a + 1, last)];
        const double y = r.x() > l.x() ? l.y() + (r.y() - l.y()) * (cx - l.x()) / (r.x() - l.x())
                                       : std::min(l.y(), r.y());
        for (int py = std::max(int(std::ceil(y - 0.5)), y0); py < y1; ++py)
            reinterpret_cast<QRgb *>(bits + (py - y0) * stride)[px - x0] = colour;
    }
    origin = QPoint(x0, y0);
    return picture;
}

} // namespace ClipContent
