/*
 * Keeps graded copies of thumbnail images, keyed by the image's cache key and those of a clip's
 * grade, hue/saturation and levels that are on and not neutral. graded() returns the image itself
 * when none apply, and the stored copy on a hit. Otherwise it starts one render on the work pool
 * and returns nothing until that render's result is stored back on this object's thread and
 * onReady asks the caller to try again. clear() empties the cache and bumps a generation, so
 * renders started before it are dropped. When full, store() drops the least recently used entries.
 */
#include "ui/timeline/GradedThumbCache.h"

#include "platform/WorkPool.h"
#include "render/ClipEffects.h"
#include "render/GradeBaker.h"
#include "render/Image.h"

#include <QColorSpace>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <numeric>

size_t qHash(const GradedThumbCache::Key &key, size_t seed) {
    // Grades tell thumbnails of one image apart; the rest is left to equality.
    return qHashMulti(seed, key.image, key.grade ? qHash(*key.grade) : 0,
                      key.hueSaturation.has_value(), key.levels.has_value());
}

GradedThumbCache::GradedThumbCache(QObject *parent) : QObject(parent) {}

GradedThumbCache::~GradedThumbCache() = default;

std::optional<GradedThumbCache::Key> GradedThumbCache::keyFor(const QImage &image,
                                                              const Clip &clip) {
    Key key;
    key.image = image.cacheKey();
    if (clip.grade && !clip.grade->off && !clip.grade->isNeutral())
        key.grade = clip.grade;
    if (clip.hueSaturation && clip.hueSaturation->on && !clip.hueSaturation->isNeutral())
        key.hueSaturation = clip.hueSaturation;
    if (clip.levels && clip.levels->on && !clip.levels->isNeutral())
        key.levels = clip.levels;
    if (!key.grade && !key.hueSaturation && !key.levels)
        return std::nullopt;
    return key;
}

std::optional<QImage> GradedThumbCache::graded(const QImage &image, const Clip &clip) {
    const auto key = keyFor(image, clip);
    if (!key)
        return image;
    // Every lookup advances the clock, and a hit stamps its entry, so the stamps order the entries
    // by last use.
    ++m_clock;
    const auto it = m_entries.find(*key);
    if (it != m_entries.end() && it->source.cacheKey() == image.cacheKey()) {
        it->used = m_clock;
        return it->graded;
    }
    // A key that is already rendering is not started twice; callers get nothing until onReady.
    if (m_pending.contains(*key))
        return std::nullopt;
    m_pending.insert(*key);
    QPointer<GradedThumbCache> self(this);
    const int generation = m_generation;
    const Key k = *key;
    workPool().start([self, generation, k, image] {
        QImage out = render(image, k);
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, k, image, out] {
                // The result is dropped if the cache is gone, or if clear() ran after the render
                // started.
                if (!self)
                    return;
                self->m_pending.remove(k);
                if (generation != self->m_generation)
                    return;
                self->store(k, image, out);
                if (self->onReady)
                    self->onReady();
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

QImage GradedThumbCache::render(const QImage &image, const Key &key) {
    if (image.isNull())
        return image;
    const CubeData grade = GradeBaker::cubeData(key.grade);
    const CubeData adjust = ClipEffects::adjustCube(key.hueSaturation, key.levels);
    if (!grade && !adjust)
        return image;
    Image pixels(image);
    // The grade cube is applied before the hue/saturation and levels cube.
    if (grade && cubeDimension(grade) > 0)
        pixels = ImageOps::colorCube(pixels, grade->data(), cubeDimension(grade));
    if (adjust && cubeDimension(adjust) > 0)
        pixels = ImageOps::colorCube(pixels, adjust->data(), cubeDimension(adjust));
    QImage out = pixels.toQImage(pixels.extent(), QImage::Format_RGBA8888);
    if (out.isNull())
        return image;
    out.setColorSpace(image.colorSpace().isValid() ? image.colorSpace()
                                                   : QColorSpace(QColorSpace::SRgb));
    return out;
}

void GradedThumbCache::store(const Key &key, const QImage &source, const QImage &graded) {
    // render returns its input when it cannot grade, so an equal cache key marks a failure.
    if (graded.cacheKey() == source.cacheKey())
        return; // a failed rendering is drawn ungraded and not kept
    if (m_entries.size() >= capacity) {
        QList<Key> keys;
        QList<qint64> used;
        keys.reserve(m_entries.size());
        used.reserve(m_entries.size());
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            keys.append(it.key());
            used.append(it->used);
        }
        QList<qsizetype> order(keys.size());
        std::iota(order.begin(), order.end(), 0);
        // For example, with used stamps 3, 7 and 5 and evicted at 2, the entries stamped 3 and 5
        // go. The sort is stable, so ties keep their hash order.
        std::stable_sort(order.begin(), order.end(),
                         [&](qsizetype a, qsizetype b) { return used[a] < used[b]; });
        const qsizetype n = std::min<qsizetype>(order.size(), evicted);
        for (qsizetype i = 0; i < n; ++i)
            m_entries.remove(keys[order[i]]);
    }
    m_entries.insert(key, Entry{source, graded, m_clock});
}

void GradedThumbCache::clear() {
    m_entries.clear();
    m_pending.clear();
    // Renders under way compare this generation when they finish and are then not stored.
    ++m_generation;
}
