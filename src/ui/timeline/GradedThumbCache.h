// Thumbnails seen through their clip's colour grade, hue/saturation and levels, shared by all
// clips of one canvas. A lookup that misses starts a rendering on a worker (the compositor's
// 32³ cubes) and answers none; the finished image is stored on the main thread, and `onReady`
// asks for a redraw. Main thread only; answers from a cleared cache (older generation) are
// dropped.
#pragma once

#include "model/Clip.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class GradedThumbCache : public QObject {
    Q_OBJECT
  public:
    static constexpr int capacity = 600;
    static constexpr int evicted = 300;

    struct Key {
        qint64 image = 0; // QImage::cacheKey of the source
        std::optional<ColorGrade> grade;
        std::optional<HueSaturation> hueSaturation;
        std::optional<LevelsAdjust> levels;
        friend bool operator==(const Key &, const Key &) = default;
    };

    explicit GradedThumbCache(QObject *parent = nullptr);
    ~GradedThumbCache() override;

    // The adjustments of a clip that change its pictures; none when it has none in effect.
    static std::optional<Key> keyFor(const QImage &image, const Clip &clip);
    // The graded picture when ready; the source itself for a clip without adjustments; none
    // while it is being made (draw the source meanwhile).
    std::optional<QImage> graded(const QImage &image, const Clip &clip);
    // Blocking: the graded picture of `image` (the source when nothing applies or it fails).
    static QImage render(const QImage &image, const Key &key);

    std::function<void()> onReady;
    int size() const { return int(m_entries.size()); }
    int pending() const { return int(m_pending.size()); }
    qint64 clock() const { return m_clock; }
    void clear();
    // Stores a finished picture as a worker would (for tests).
    void store(const Key &key, const QImage &source, const QImage &graded);

  private:
    struct Entry {
        QImage source;
        QImage graded;
        qint64 used = 0;
    };
    QHash<Key, Entry> m_entries;
    QSet<Key> m_pending;
    qint64 m_clock = 0;
    int m_generation = 0;
};

size_t qHash(const GradedThumbCache::Key &key, size_t seed = 0);
