#include "ui/timeline/ClipContent.h"

#include "model/Timecode.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
            QList<double> nearby;
            if (!clip.isFrozen())
                nearby = {assetTime(clip, j - q, duration), assetTime(clip, j + q, duration)};
            tiles.append({QRectF(o.left() + (j - clip.sourceStart) / s * pps, o.top(),
                                 std::max(pitch - 1, 1.0), o.height()),
                          {t},
                          nearby});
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
        FilmTile tile{QRectF(c, o.top(), std::max(thumb - 1, 1.0), o.height()), {}, {}};
        for (const qint64 m : {n, n + 1, n - 1, n + 2, n - 2})
            tile.times.append(assetTime(clip, q * double(m), duration));
        tiles.append(tile);
        c += thumb;
    }
    return tiles;
}

namespace {

// One column's level: the root mean square of up to 32 of the buckets it spans.
double waveColumn(const QList<float> &d, bool fromRms, qint64 i, qint64 j) {
    const qint64 count = d.size();
    if (i >= count || j < 0)
        return 0;
    const qint64 jj = std::min(std::max(i, j - 1), count - 1);
    const qint64 ii = std::max<qint64>(i, 0);
    if (jj < ii)
        return 0;
    const qint64 stride = std::max<qint64>(jj - ii, 32) / 32;
    const float *const f = d.constData();
    double sum = 0;
    int n = 0;
    for (qint64 k = ii; k <= jj; k += stride) {
        sum += double(f[k]) * double(f[k]);
        ++n;
    }
    const double value = std::sqrt(sum / n);
    return fromRms ? value : value / 2;
}

// Without a speed ramp a column's level depends only on the data, the source seconds a column
// spans and the column's index counted from source time 0, not on where the clip sits: rippled
// clips, moved by a fraction of a point each event, ask for the same columns again. Levels are
// kept in chunks per waveform and scale; main thread only (the cache is per thread).
class WaveColumnCache {
  public:
    static constexpr int chunkShift = 6;
    static constexpr qint64 chunkSize = qint64(1) << chunkShift;
    // About half a KB a chunk: 4 MB in all before the other waveforms' levels are dropped.
    static constexpr qsizetype maxChunks = 8192;

    // The levels of columns c0..c1 into `out`.
    void columns(const QList<float> &d, bool fromRms, double rate, double p, qint64 c0, qint64 c1,
                 double *out) {
        Entry &e = entry(d, fromRms, rate, p);
        qint64 c = c0;
        while (c <= c1) {
            const qint64 chunk = c >> chunkShift;
            const qint64 base = chunk * chunkSize;
            Chunk &values = this->chunk(e, chunk);
            const qint64 until = std::min(c1, base + chunkSize - 1);
            // Only the columns asked for are worked out: a new scale (a zoom) costs no more
            // than drawing without the cache.
            for (; c <= until; ++c) {
                const int k = int(c - base);
                if (!(values.known & (quint64(1) << k))) {
                    const auto i = qint64(e.key.rate * (double(c) * e.key.p));
                    const auto j = qint64(e.key.rate * (double(c + 1) * e.key.p));
                    values.level[k] = waveColumn(e.data, e.key.fromRms, i, j);
                    values.known |= quint64(1) << k;
                }
                out[c - c0] = values.level[k];
            }
        }
    }

  private:
    struct Key {
        const float *data;
        qsizetype size;
        bool fromRms;
        double rate;
        double p;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            return qHashMulti(0, k.data, k.size, k.fromRms, k.rate, k.p);
        }
    };
    struct Chunk {
        quint64 known = 0; // a bit for each column worked out
        double level[chunkSize];
    };
    struct Entry {
        Key key;
        QList<float> data; // held so that its address is not given to other data
        std::unordered_map<qint64, std::unique_ptr<Chunk>> chunks;
    };

    Entry &entry(const QList<float> &d, bool fromRms, double rate, double p) {
        const Key key{d.constData(), d.size(), fromRms, rate, p};
        if (m_last && m_lastKey == key)
            return *m_last;
        auto found = m_entries.find(key);
        if (found == m_entries.end())
            found = m_entries.emplace(key, Entry{key, d, {}}).first;
        m_lastKey = key;
        m_last = &found->second;
        return *m_last;
    }

    Chunk &chunk(Entry &e, qint64 chunk) {
        const auto found = e.chunks.find(chunk);
        if (found != e.chunks.end())
            return *found->second;
        if (m_chunkCount >= maxChunks) {
            // Keep the entry asked for, emptied; the others go.
            for (auto it = m_entries.begin(); it != m_entries.end();)
                it = &it->second == &e ? std::next(it) : m_entries.erase(it);
            e.chunks.clear();
            m_chunkCount = 0;
        }
        ++m_chunkCount;
        return *e.chunks.emplace(chunk, std::make_unique<Chunk>()).first->second;
    }

    std::unordered_map<Key, Entry, KeyHash> m_entries;
    Key m_lastKey{};
    Entry *m_last = nullptr;
    qsizetype m_chunkCount = 0;
};

// The outline into `shape` (cleared first; left empty when there is nothing to draw).
void buildWaveformShape(const Clip &clip, const Waveform &wf, const QRectF &o, const QRectF &v,
                        double pps, std::vector<QPointF> &shape) {
    shape.clear();
    if (v.width() <= 0 || wf.peaks.isEmpty() || !(pps > 0) || !(wf.peaksPerSecond > 0))
        return;
    const double bottom = o.bottom() - 1;
    const double hw = bottom - (o.top() + 2);
    if (!(hw > 4))
        return;
    const double g = dbToGain(clip.gainDB);
    const double p = clip.speed / pps;
    const bool ramped = clip.hasSpeedRamp();
    const double x0 = ramped ? o.left() : o.left() - clip.sourceStart / p;
    if (!std::isfinite(x0))
        return;

    const bool fromRms = !wf.rms.isEmpty();
    const QList<float> &d = fromRms ? wf.rms : wf.peaks;
    const qint64 c0 = qint64(std::floor(v.left() - x0)) - 2;
    const qint64 c1 = qint64(std::ceil(v.right() - x0)) + 2;
    if (c1 - c0 < 4)
        return;
    thread_local std::vector<double> values;
    values.resize(size_t(c1 - c0 + 1));
    if (!ramped) {
        // Column c spans source seconds c·p to (c + 1)·p.
        thread_local WaveColumnCache cache;
        cache.columns(d, fromRms, wf.peaksPerSecond, p, c0, c1, values.data());
    } else {
        QList<double> table;
        const double tableStart = v.left() - 16;
        for (double x = tableStart; x <= v.right() + 24; x += 4)
            table.append(clip.sourceTime(clip.start + (x - o.left()) / pps));
        const auto timeAt = [&](double x) {
            if (table.size() == 1)
                return table.front();
            const double i = std::clamp((x - tableStart) / 4, 0.0, double(table.size() - 1));
            const auto lo = qsizetype(std::floor(i));
            const qsizetype hi = std::min(lo + 1, table.size() - 1);
            return table[lo] + (table[hi] - table[lo]) * (i - double(lo));
        };
        for (qint64 c = c0; c <= c1; ++c) {
            const double x = x0 + double(c);
            values[size_t(c - c0)] = waveColumn(d, fromRms, qint64(wf.peaksPerSecond * timeAt(x)),
                                                qint64(wf.peaksPerSecond * timeAt(x + 1)));
        }
    }

    shape.reserve(values.size() - 2);
    for (size_t k = 4; k < values.size(); ++k) {
        const double mean =
            (values[k - 4] + values[k - 3] + values[k - 2] + values[k - 1] + values[k]) / 5;
        const double h = std::max(hw * std::min(g * 2 * mean, 1.0) * 0.92, 0.75);
        const double x = std::clamp(x0 + double(c0 + qint64(k) - 2), v.left(), v.right());
        if (shape.empty())
            shape.emplace_back(x, bottom);
        shape.emplace_back(x, bottom - h);
    }
    if (shape.size() < 3) {
        shape.clear();
        return;
    }
    shape.emplace_back(shape.back().x(), bottom);
}

// The picture of an outline in device pixels (see waveformPicture).
QImage fillWaveform(const QPointF *shape, qsizetype n, QRgb colour, QPoint &origin, QImage *reuse) {
    // The outline: a bottom corner, the top points left to right, the other bottom corner.
    if (n < 4)
        return {};
    const double bottom = shape[0].y();
    double top = bottom;
    for (qsizetype k = 0; k < n; ++k)
        top = std::min(top, shape[k].y());
    // Pixel centres on the left edge are outside, on the right edge inside, as the painter has it.
    const int x0 = int(std::floor(shape[0].x() - 0.5)) + 1;
    const int x1 = int(std::floor(shape[n - 1].x() - 0.5)) + 1;
    const int y0 = int(std::ceil(top - 0.5));
    const int y1 = int(std::ceil(bottom - 0.5));
    if (x1 <= x0 || y1 <= y0)
        return {};
    // The first row lit in each column, then the rows written whole: every pixel once, in
    // order, four at a time where the processor has the vector instructions.
    thread_local std::vector<int> firstRow;
    firstRow.resize(size_t(x1 - x0));
    const qsizetype last = n - 2; // the last top point
    qsizetype a = 1;
    for (int px = x0; px < x1; ++px) {
        const double cx = px + 0.5;
        while (a + 1 < last && shape[a + 1].x() <= cx)
            ++a;
        const QPointF &l = shape[a];
        const QPointF &r = shape[std::min(a + 1, last)];
        const double y = r.x() > l.x() ? l.y() + (r.y() - l.y()) * (cx - l.x()) / (r.x() - l.x())
                                       : std::min(l.y(), r.y());
        firstRow[size_t(px - x0)] = std::max(int(std::ceil(y - 0.5)), y0);
    }
    constexpr auto format = QImage::Format_ARGB32_Premultiplied;
    QImage picture;
    if (reuse) {
        if (reuse->width() < x1 - x0 || reuse->height() < y1 - y0)
            *reuse = QImage(std::max(x1 - x0, reuse->width()), std::max(y1 - y0, reuse->height()),
                            format);
        picture = QImage(reuse->bits(), x1 - x0, y1 - y0, reuse->bytesPerLine(), format);
    } else {
        picture = QImage(x1 - x0, y1 - y0, format);
    }
    uchar *const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const int *const first = firstRow.data();
    const int width = x1 - x0;
    for (int py = y0; py < y1; ++py) {
        auto *const row = reinterpret_cast<QRgb *>(bits + (py - y0) * stride);
        int i = 0;
#if defined(__SSE2__)
        const __m128i lit = _mm_set1_epi32(int(colour));
        const __m128i rowIndex = _mm_set1_epi32(py);
        for (; i + 4 <= width; i += 4) {
            const __m128i dark = _mm_cmpgt_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i)), rowIndex);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + i), _mm_andnot_si128(dark, lit));
        }
#endif
        for (; i < width; ++i)
            row[i] = first[i] <= py ? colour : 0;
    }
    origin = QPoint(x0, y0);
    return picture;
}

} // namespace

QPolygonF waveformShape(const Clip &clip, const Waveform &wf, const QRectF &o, const QRectF &v,
                        double pps) {
    std::vector<QPointF> shape;
    buildWaveformShape(clip, wf, o, v, pps, shape);
    return QPolygonF(QList<QPointF>(shape.begin(), shape.end()));
}

QImage waveformPicture(const Clip &clip, const Waveform &wf, const QRectF &body,
                       const QRectF &visible, double pps, const QTransform &device, QRgb colour,
                       QPoint &origin, QImage *reuse) {
    thread_local std::vector<QPointF> shape;
    buildWaveformShape(clip, wf, body, visible, pps, shape);
    // What QTransform::map does for a scale and a shift, without its dispatch per point.
    const double sx = device.m11();
    const double sy = device.m22();
    const double dx = device.dx();
    const double dy = device.dy();
    for (QPointF &pt : shape)
        pt = QPointF(sx * pt.x() + dx, sy * pt.y() + dy);
    return fillWaveform(shape.data(), qsizetype(shape.size()), colour, origin, reuse);
}

QImage waveformPicture(const QPolygonF &shape, QRgb colour, QPoint &origin) {
    return fillWaveform(shape.constData(), shape.size(), colour, origin, nullptr);
}

} // namespace ClipContent
