/*
 * Each show method sets or updates the Current and signals, then records the wanted time.
 * fetchNext turns that time into a store request, and fetched, run from the request's callback,
 * calls fetchNext again so a time that came in meanwhile is decoded next.
 */
#include "playback/SourcePreviewState.h"

#include "media/MediaStore.h"
#include "playback/PlaybackEngine.h"
#include "render/Image.h"

#include <QPointer>

// Replaces the whole Current; updates that keep the asset edit it in place and emit themselves.
void SourcePreviewState::publish(std::optional<Current> next) {
    m_current = std::move(next);
    emit currentChanged();
}

void SourcePreviewState::show(const MediaAsset &asset, double time, MediaStore &media) {
    // When the engine has something loaded and both the proxy still and the runtime exist, the
    // engine draws, and the wanted time is cleared so no decode follows.
    if (engine && engine->duration() > 0) {
        const std::optional<QImage> proxy = media.scrubCache().image(asset.id, time);
        const MediaRuntimePtr runtime = media.runtimes.value(asset.id);
        if (proxy && runtime) {
            engine->showStill(Image(*proxy), runtime->orientation, time);
            m_drawing = true;
            m_wanted.reset();
            publish(Current{asset, time, std::nullopt, std::nullopt});
            return;
        }
    }
    // Same asset: only the time moves, so the last decoded image stays up until the new one
    // arrives.
    if (m_current && m_current->showsSameAsset(asset)) {
        m_current->time = time;
        emit currentChanged();
    } else {
        publish(Current{asset, time, std::nullopt, std::nullopt});
    }
    m_wanted = time;
    fetchNext(media);
}

void SourcePreviewState::showTrimFrame(const MediaAsset &asset, const QString &note, double time,
                                       MediaStore &media) {
    if (m_current && m_current->showsSameAsset(asset)) {
        m_current->time = time;
        m_current->note = note;
        emit currentChanged();
    } else {
        publish(Current{asset, time, std::nullopt, note});
    }
    m_wanted = time;
    fetchNext(media);
}

void SourcePreviewState::showCached(const MediaAsset &asset, const QString &note, double time) {
    m_wanted.reset();
    publish(Current{asset, time, std::nullopt, note});
}

void SourcePreviewState::showImage(const MediaAsset &asset, const QImage &image, double time) {
    publish(Current{asset, time, image, std::nullopt});
}

void SourcePreviewState::clear() {
    m_wanted.reset();
    if (m_drawing) {
        m_drawing = false;
        if (engine)
            engine->leaveStill();
    }
    if (m_current)
        publish(std::nullopt);
}

void SourcePreviewState::fetchNext(MediaStore &media) {
    // While a decode is out, a newer time just waits in m_wanted until fetched picks it up.
    if (m_fetching || !m_wanted || !m_current)
        return;
    const MediaAsset asset = m_current->asset;
    // The store answers nothing for an asset without an opened picture, which would leave the
    // state waiting forever: keep the wanted time for a later request instead.
    const MediaRuntimePtr runtime = media.runtimes.value(asset.id);
    if (!runtime || !runtime->videoTrack)
        return;
    const double time = *m_wanted;
    m_wanted.reset();
    m_fetching = true;
    m_decodes.append({asset.id, time});
    media.viewerFrame(asset.id, false, time,
                      [self = QPointer<SourcePreviewState>(this), id = asset.id,
                       store = QPointer<MediaStore>(&media)](const QImage &image) {
                          // If the store is gone the answer is dropped but m_fetching is still
                          // cleared; otherwise the state would never fetch again.
                          if (self && store)
                              self->fetched(id, image, *store);
                          else if (self)
                              self->m_fetching = false;
                      });
}

void SourcePreviewState::fetched(const QUuid &assetID, const QImage &image, MediaStore &media) {
    m_fetching = false;
    if (!m_current)
        return;
    // An answer for an asset no longer shown doesn't touch the image.
    if (m_current->asset.id == assetID) {
        // A null image from the store becomes no image.
        m_current->image = image.isNull() ? std::nullopt : std::optional(image);
        emit currentChanged();
    }
    // The pointer may have moved on, to a later time of this asset or to another asset, while
    // the decode ran: decode what is wanted now.
    fetchNext(media);
}
