// The frame histograms behind the levels strips of every tab: 64 luma bins of a frame kept
// under "ASSET-UUID@ms" (the asset id in upper case, the source time in whole milliseconds).
// Counting runs on the thread pool; the cache itself is main thread only and announces each
// stored key. It keeps at most 64 entries and is emptied whole when a new key finds it full.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>

#include <optional>

struct Clip;

// The 64 bins of a picture drawn 96 pixels wide: BT.709 luma of 8-bit sRGB, a quarter per
// bin. Empty for a picture that cannot be drawn. Any thread.
QList<double> lumaHistogram(const QImage &picture);

// The frame a levels strip shows: the one under the playhead while it lies within the clip,
// else the clip's middle one; an image clip's only frame is at 0.
struct HistogramFrame {
    QString key;
    double sourceTime = 0;
};
// None when the clip's source time there is not a number.
std::optional<HistogramFrame> histogramFrame(const Clip &clip, double playhead);

class Histograms : public QObject {
    Q_OBJECT

  public:
    static constexpr int limit = 64;

    static Histograms &shared();

    std::optional<QList<double>> find(const QString &key) const;
    qsizetype count() const { return m_made.size(); }
    bool isCounting(const QString &key) const { return m_counting.contains(key); }
    void store(const QList<double> &bins, const QString &key);
    // Counts the picture's bins on the thread pool and stores them under `key`; nothing when
    // the key is stored or being counted already.
    void count(const QString &key, const QImage &picture);
    // Tests start from an empty cache.
    void clear();

  signals:
    void stored(const QString &key);

  private:
    QHash<QString, QList<double>> m_made;
    QSet<QString> m_counting;
    quint64 m_generation = 0; // a clear() drops counts still running
};
