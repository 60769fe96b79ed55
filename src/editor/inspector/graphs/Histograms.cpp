/*
 * Counts 64-bin luma histograms of frames and keeps them in a shared cache keyed by frame.
 * histogramFrame picks the frame and builds its key, count runs lumaHistogram on the work pool,
 * and its finished handler calls store, which emits stored for each key. The cache and the set of
 * running keys are touched only from the handler and the public methods. A generation number lets
 * clear drop results that finish after it.
 */
#include "Histograms.h"

#include "model/Clip.h"
#include "model/JsonCoding.h"
#include "platform/WorkPool.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

QList<double> lumaHistogram(const QImage &picture) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    const int width = 96;
    // The height follows the picture's aspect ratio at 96 columns, so 1920×1080 gives 54 rows; it
    // is clamped to 1 … 2^20.
    const qint64 rows =
        static_cast<qint64>(picture.height()) * width / std::max(picture.width(), 1);
    const int height = static_cast<int>(std::clamp<qint64>(rows, 1, 1 << 20));
    QImage bitmap(width, height, QImage::Format_RGB32);
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), picture);
    }
    QList<double> bins(64, 0.0);
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(bitmap.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = row[x];
            // The weights sum to 1, so luma times 0.25 runs 0 … 63.75; white lands at 63.75 and
            // truncates into bin 63.
            const double l = (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) * 0.25;
            bins[std::min(static_cast<int>(l), 63)] += 1;
        }
    }
    return bins;
}

std::optional<HistogramFrame> histogramFrame(const Clip &clip, double playhead) {
    // With a clip from 10 s to 14 s and the playhead at 20 s, the frame at 12 s is used.
    const double t =
        clip.start <= playhead && playhead < clip.end() ? playhead : (clip.start + clip.end()) / 2;
    const double s = clip.kind == ClipKind::image ? 0 : clip.sourceTime(t);
    const double ms = std::round(s * 1000);
    // The bound keeps the millisecond count within the qint64 it is cast to.
    if (!std::isfinite(ms) || std::abs(ms) > 9e15)
        return std::nullopt;
    const QString asset = clip.assetID ? json::uuidString(*clip.assetID) : QString();
    return HistogramFrame{asset + u'@' + QString::number(static_cast<qint64>(ms)), s};
}

Histograms &Histograms::shared() {
    // Made once on first call and kept for the life of the process.
    static Histograms *cache = new Histograms;
    return *cache;
}

std::optional<QList<double>> Histograms::find(const QString &key) const {
    const auto it = m_made.constFind(key);
    if (it == m_made.constEnd())
        return std::nullopt;
    return *it;
}

void Histograms::store(const QList<double> &bins, const QString &key) {
    // The whole cache is emptied only when a new key arrives while it is full; replacing a stored
    // key never empties it.
    if (!m_made.contains(key) && m_made.size() >= limit)
        m_made.clear();
    m_made.insert(key, bins);
    emit stored(key);
}

void Histograms::count(const QString &key, const QImage &picture) {
    if (m_made.contains(key) || m_counting.contains(key))
        return;
    m_counting.insert(key);
    // The watcher is parented to the cache and deletes itself later once it has finished.
    auto *watcher = new QFutureWatcher<QList<double>>(this);
    const quint64 generation = m_generation;
    connect(watcher, &QFutureWatcher<QList<double>>::finished, this,
            [this, watcher, key, generation] {
                watcher->deleteLater();
                // A result from before a clear() is dropped here without touching m_counting,
                // which the clear already emptied.
                if (generation != m_generation)
                    return;
                m_counting.remove(key);
                store(watcher->result(), key);
            });
    // The image is captured by value, so the task holds its own reference to it.
    watcher->setFuture(
        QtConcurrent::run(&workPool(), [picture] { return lumaHistogram(picture); }));
}

void Histograms::clear() {
    m_made.clear();
    m_counting.clear();
    ++m_generation;
}
