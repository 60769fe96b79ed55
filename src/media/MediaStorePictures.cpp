/*
 * Serves pictures for media assets: thumbnails, filmstrip frames, skimming and viewer frames,
 * posters and decoded stills. Each decode runs on a frame grabber that answers off the main
 * thread. The answer is posted through the loop link and ignored if the store is gone or the
 * asset's runtime has changed since the request, which isCurrent checks. Thumbnails and scrub
 * frames are cached by ThumbKey, and each cache is emptied whole when it passes its limit. Posters
 * go into m_posters, and a failed poster decode is retried with doubling delays.
 */
#include "media/LoopLink.h"
#include "media/MediaStore.h"
#include "media/StillImages.h"

#include <QColorSpace>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Once a cache holds more than this, the next insert clears it entirely instead of evicting single
// entries.
constexpr qsizetype kMaxThumbs = 1500;
constexpr qsizetype kMaxScrubFrames = 600;
// Example: delays after failed attempts 0 to 4 are 0.5, 1, 2, 4 and 8 seconds; a failed attempt 5
// is above this limit and ends the retries.
constexpr int kLastPosterRetry = 4; // attempts 0...5: six in all
const QSize kPosterSize(480, 480);

const QColorSpace &viewerColorSpace() { return SourceColor::rec709ColorSpace(); }

// True only while the runtime captured at request time is still alive and is still the one stored
// for id; a reopened asset gets a new runtime, so answers meant for the old one are ignored.
bool isCurrent(const MediaStore &store, const QUuid &id, const std::weak_ptr<MediaRuntime> &asked) {
    const MediaRuntimePtr runtime = asked.lock();
    return runtime && store.runtimes.value(id) == runtime;
}

// Owns one poster attempt's grabber on the main thread until its answer is in, or until the
// store goes: a grabber must not die on its own thread.
class PosterGrabber : public QObject {
  public:
    // Parenting to the store means the store's destruction deletes this keeper and releases the
    // grabber.
    PosterGrabber(std::shared_ptr<FrameGrabber> grabber, QObject *store)
        : QObject(store), m_grabber(std::move(grabber)) {}
    ~PosterGrabber() override { releaseInBackground(std::move(m_grabber)); }

  private:
    std::shared_ptr<FrameGrabber> m_grabber;
};

} // namespace

// Returns a cached frame, or starts at most one decode per key and returns nothing until that
// answer is cached. Assets without a runtime or generator start nothing.
std::optional<QImage> MediaStore::thumbnail(const QUuid &id, double seconds) {
    const auto key = ThumbKey::make(id, seconds);
    // No key can be made for these arguments, so nothing is looked up or requested.
    if (!key)
        return std::nullopt;
    if (const auto cached = thumbs.constFind(*key); cached != thumbs.constEnd())
        return *cached;
    if (pendingThumbs.contains(*key))
        return std::nullopt;
    const MediaRuntimePtr runtime = runtimes.value(id);
    if (!runtime || !runtime->generator)
        return std::nullopt;
    pendingThumbs.insert(*key);
    runtime->generator->grabFrame(
        seconds, [loop = m_link, store = QPointer<MediaStore>(this), key = *key,
                  asked = std::weak_ptr<MediaRuntime>(runtime)](std::optional<QImage> image, double,
                                                                const QString &) {
            loop->post([store, key, asked, image = std::move(image)] {
                if (!store || !isCurrent(*store, key.asset, asked))
                    return; // the key stays pending until the asset is forgotten
                store->pendingThumbs.remove(key);
                // A failed decode still clears the pending mark, so a later call may ask again.
                if (!image || image->isNull())
                    return;
                // Over the limit the whole cache is emptied before the new frame goes in.
                if (store->thumbs.size() > kMaxThumbs)
                    store->thumbs.clear();
                store->thumbs.insert(key, *image);
                // Lets views pull the new thumbnail on their next update.
                store->scheduleVisualUpdate();
            });
        });
    return std::nullopt;
}

// A lookup only: a miss never starts a decode.
std::optional<QImage> MediaStore::cachedThumbnail(const QUuid &id, double seconds) const {
    const auto key = ThumbKey::make(id, seconds);
    if (!key)
        return std::nullopt;
    if (const auto cached = thumbs.constFind(*key); cached != thumbs.constEnd())
        return *cached;
    return std::nullopt;
}

// On a miss it hands the runtime and duration to m_strips and returns nothing; callers ask again
// once frames exist.
std::optional<QImage> MediaStore::filmstripFrame(const MediaAsset &asset, double fraction) {
    if (auto frame = m_strips.frame(asset.id, fraction))
        return frame;
    if (const MediaRuntimePtr runtime = runtimes.value(asset.id))
        m_strips.request(asset.id, runtime, true, asset.duration);
    return std::nullopt;
}

// Completion runs at once on a cache hit, or later on the main loop after a successful decode.
// Failed decodes, stale answers and assets without video never call it.
void MediaStore::scrubFrame(const QUuid &id, double seconds,
                            std::function<void(QImage)> completion) {
    const auto key = ThumbKey::make(id, seconds);
    if (!key)
        return;
    if (const auto cached = scrubFrames.constFind(*key); cached != scrubFrames.constEnd()) {
        if (completion)
            completion(*cached);
        return;
    }
    const MediaRuntimePtr runtime = runtimes.value(id);
    if (!runtime || !runtime->videoTrack)
        return;
    const std::shared_ptr<FrameGrabber> grabber = runtime->scrubGenerator();
    if (!grabber)
        return;
    // Only the newest skimming position is worth decoding.
    grabber->cancelPending();
    grabber->grabFrame(seconds, [loop = m_link, store = QPointer<MediaStore>(this), key = *key,
                                 asked = std::weak_ptr<MediaRuntime>(runtime),
                                 completion = std::move(completion)](std::optional<QImage> image,
                                                                     double, const QString &) {
        // Failures are dropped here, before anything is posted to the main loop.
        if (!image || image->isNull())
            return;
        loop->post([store, key, asked, image = *image, completion] {
            if (!store || !isCurrent(*store, key.asset, asked))
                return;
            if (store->scrubFrames.size() > kMaxScrubFrames)
                store->scrubFrames.clear();
            store->scrubFrames.insert(key, image);
            if (completion)
                completion(image);
        });
    });
}

// Unlike scrubFrame, nothing is cached and dropping earlier requests is the caller's choice;
// completion receives a null image when the decode fails.
void MediaStore::viewerFrame(const QUuid &id, bool cancelPending, double seconds,
                             std::function<void(QImage)> completion) {
    const MediaRuntimePtr runtime = runtimes.value(id);
    if (!runtime || !runtime->videoTrack)
        return;
    const std::shared_ptr<FrameGrabber> grabber = runtime->viewerGenerator();
    if (!grabber)
        return;
    if (cancelPending)
        grabber->cancelPending();
    grabber->grabFrame(seconds, [loop = m_link, store = QPointer<MediaStore>(this),
                                 completion = std::move(completion)](std::optional<QImage> image,
                                                                     double, const QString &) {
        // A failed decode still answers (with a null image), so a caller waiting on it can go on.
        QImage frame = image ? std::move(*image) : QImage();
        // Decoded video without a tag is BT.709.
        if (!frame.isNull() && !frame.colorSpace().isValid())
            frame.setColorSpace(viewerColorSpace());
        // Completion is skipped only when the store has gone.
        loop->post([store, frame = std::move(frame), completion] {
            if (store && completion)
                completion(frame);
        });
    });
}

// Samples a tenth of the duration, capped at one second. Example: a 4 s asset is sampled at 0.4 s
// and a 30 s asset at 1 s; an unknown or zero duration gives 0 s.
void MediaStore::requestPoster(const MediaAsset &asset, const MediaRuntimePtr &runtime,
                               int attempt) {
    if (!runtime || !runtime->videoTrack)
        return;
    const double seconds = std::isfinite(asset.duration) && asset.duration > 0
                               ? std::min(0.1 * asset.duration, 1.0)
                               : 0.0;
    std::shared_ptr<FrameGrabber> grabber = runtime->makeGrabber(std::nullopt, kPosterSize);
    // The keeper lives on the main thread until the answer is handled. If the store goes first,
    // the keeper is deleted as the store's child and this QPointer becomes null.
    const QPointer<QObject> keeper = grabber ? new PosterGrabber(grabber, this) : nullptr;
    auto answer = [loop = m_link, store = QPointer<MediaStore>(this), asset,
                   asked = std::weak_ptr<MediaRuntime>(runtime), attempt,
                   keeper](std::optional<QImage> image) {
        loop->post([store, asset, asked, attempt, keeper, image = std::move(image)] {
            // Deleted first, even for stale answers, so every attempt releases its grabber;
            // deleting a null pointer does nothing.
            delete keeper.data();
            if (!store || !isCurrent(*store, asset.id, asked))
                return;
            if (image && !image->isNull()) {
                store->setPoster(asset.id, *image);
                return;
            }
            if (attempt > kLastPosterRetry)
                return;
            // The retry checks again that the store and the runtime still exist before asking.
            store->mainLoop().after(0.5 * std::ldexp(1.0, attempt), [store, asset, asked, attempt] {
                const MediaRuntimePtr runtime = asked.lock();
                // Each retry goes through requestPoster again, so it makes a fresh grabber.
                if (store && runtime)
                    store->requestPoster(asset, runtime, attempt + 1);
            });
        });
    };
    if (!grabber) {
        // A missing grabber is treated as a failed decode, so it is retried on the same schedule.
        answer(std::nullopt);
        return;
    }
    grabber->grabFrame(seconds, [answer](std::optional<QImage> image, double, const QString &) {
        answer(std::move(image));
    });
}

std::optional<QImage> MediaStore::loadStill(const QString &path, int maxPixelSize) {
    // The requested size never exceeds fullStillPixels.
    return StillImages::decode(path, std::min(maxPixelSize, fullStillPixels));
}

void MediaStore::didLoadStill(const QImage &still, const QUuid &id) {
    // A still that failed to decode ends the opening without a poster.
    if (still.isNull()) {
        finishOpening(id);
        return;
    }
    stills.insert(id, still);
    setPoster(id, still);
    if (onStillLoaded)
        onStillLoaded();
    finishOpening(id);
    // The still is stored and used as the poster, and listeners are told, before the asset leaves
    // the opening state.
    scheduleVisualUpdate();
}

void MediaStore::setPoster(const QUuid &id, const QImage &poster) {
    m_posters.insert(id, poster);
    emit postersChanged();
}

void MediaStore::removePoster(const QUuid &id) {
    // Signals only when a poster was really removed.
    if (m_posters.remove(id))
        emit postersChanged();
}
