/*
 * Draws scrub pictures and stills for a paused engine away from the main loop, and tears the
 * engine down on suspend. scrubFromCache turns cached layer pictures into a request and showStill
 * turns a still image into one. Both store it in m_scrubNext, which holds only the newest request,
 * and call renderNextScrub. renderNextScrub runs at most one render on m_scrubQueue and posts the
 * result back to the main loop. There the result is kept in m_scrubReady only if m_scrubGeneration
 * has not moved, so cancelScrub, by bumping that counter, discards any render still in flight.
 */
#include "PlaybackEngine.h"

#include "media/ScrubCache.h"
#include "platform/SerialQueue.h"
#include "playback/AudioKeepAlive.h"
#include "render/TimelineCompositor.h"

#include <algorithm>
#include <cmath>

namespace {

// True for Track, Reversed and Decoded sources; scrubFromCache looks up a cached picture only for
// these layers and passes every other layer over.
bool needsPicture(const RenderLayer &layer) {
    return std::holds_alternative<RenderLayer::Track>(layer.source) ||
           std::holds_alternative<RenderLayer::Reversed>(layer.source) ||
           std::holds_alternative<RenderLayer::Decoded>(layer.source);
}

// The still turned upright and fitted into `size` keeping its shape, centred on black.
Image fittedStill(const Image &still, int orientation, QSize size, bool hdr) {
    // Orientation 1 is used as it is; any other value goes through ImageOps::oriented, and
    // showStill has already limited it to 1..8.
    const Image upright = orientation == 1 ? still : ImageOps::oriented(still, orientation);
    const QRect e = upright.extent();
    const QRect bounds(0, 0, size.width(), size.height());
    if (e.isEmpty() || bounds.isEmpty())
        return {};
    // The smaller of the two ratios makes the whole picture fit. For example, 4000x3000 into
    // 1920x1080 gives k = min(0.36, 0.48) = 0.36, so the picture is 1440 wide and dx = (1920 -
    // 1440) / 2 = 240, less e.x() * k.
    const double k = std::min(double(size.height()) / e.height(), double(size.width()) / e.width());
    // Subtracting the scaled extent origin first moves a picture whose extent does not start at
    // 0,0 back into place before centring.
    const double dx = (size.width() - e.width() * k) / 2 - e.x() * k;
    const double dy = (size.height() - e.height() * k) / 2 - e.y() * k;
    Image fitted = ImageOps::transformed(upright, QTransform(k, 0, 0, k, dx, dy), bounds, k < 1);
    // Stills are display-referred 709 pictures; an HDR timeline composes in its working space.
    if (hdr)
        fitted = ImageOps::rec709ToWorking(fitted);
    // Laying the picture over opaque black makes the bars beside or above it black, and the crop
    // trims the result to the target size.
    return ImageOps::over(fitted, Image::filled(bounds, {0, 0, 0, 1})).cropped(bounds);
}

} // namespace

// Bumping the generation makes a render already queued drop its result when it posts back;
// clearing the pending and ready slots keeps stale pictures from being drawn.
void PlaybackEngine::cancelScrub() {
    ++m_scrubCancels;
    m_scrubActive = false;
    m_releaseScrubOnSeek = false;
    ++m_scrubGeneration;
    m_scrubNext.reset();
    m_scrubReady.reset();
}

// Returns false without changing state when playing, when the time is not finite, or when nothing
// is loaded and the engine does not serve scrub frames. With a loaded timeline that does not serve
// scrub frames, any visible layer without a cached picture also fails the call.
bool PlaybackEngine::scrubFromCache(double to, ScrubCache &cache) {
    if (isPlaying() || !std::isfinite(to))
        return false;
    const bool loaded = m_instruction && m_duration > 0;
    if (!loaded && !m_servesScrubFrames)
        return false;
    // The time is nudged just past the requested one. Both the half-open layer test below and
    // sourceTime use this nudged time, while m_targetTime later gets the un-nudged clamp.
    const double s = clamped(to) + 0.0001;
    ScrubRequest request;
    request.time = s;
    if (loaded) {
        const QList<RenderLayer> &layers = m_instruction->layers();
        for (int i = 0; i < layers.size(); ++i) {
            const RenderLayer &layer = layers[i];
            // A layer counts only in its half-open span [start, end).
            if (!(layer.start <= s && layer.end > s) || !needsPicture(layer))
                continue;
            std::optional<QImage> picture;
            if (layer.scrub)
                picture = cache.image(layer.scrub->asset, layer.scrub->sourceTime(s));
            // Pictures are keyed by layer index, which the compositor callback in renderNextScrub
            // uses to find them again.
            if (picture && !picture->isNull())
                request.pictures.insert(i, *picture);
            else if (!m_servesScrubFrames)
                return false;
        }
    }
    m_scrubActive = true;
    m_scrubNext = std::move(request);
    renderNextScrub();
    m_targetTime = clamped(to);
    return true;
}

void PlaybackEngine::renderNextScrub() {
    // Busy means a render is on the queue; the posted reply clears it and calls back here, so
    // requests that arrive meanwhile collapse into the newest one.
    if (m_scrubBusy || !m_scrubNext || !m_instruction)
        return;
    ScrubRequest request = std::move(*m_scrubNext);
    m_scrubNext.reset();
    m_scrubBusy = true;
    const QSize size = m_renderSize;
    // Size, HDR flag, instruction and generation are captured now, so the queued work reads no
    // engine members.
    const bool hdr = m_instruction->hdr();
    // The token is taken here, on the main thread: the destructor drops it while the queue may
    // still be finishing this render.
    m_scrubQueue->async([this, loop = &m_loop, life = std::weak_ptr<int>(m_life),
                         request = std::move(request), instruction = m_instruction, size, hdr,
                         generation = m_scrubGeneration] {
        Image picture;
        if (request.still) {
            picture = fittedStill(*request.still, request.orientation, size, hdr);
        } else {
            picture = TimelineCompositor::composeImage(
                *instruction, request.time, size, [&](int index, const RenderLayer &) {
                    const auto found = request.pictures.constFind(index);
                    return found == request.pictures.constEnd() ? Image() : Image(*found);
                });
        }
        std::optional<PixelBuffer> buffer;
        // A null composition leaves the buffer empty, but the reply below still clears m_scrubBusy
        // and moves on to the next request.
        if (!picture.isNull()) {
            PixelBuffer drawn;
            TimelineCompositor::render(picture, drawn, hdr, size);
            if (!drawn.image.isNull())
                buffer = std::move(drawn);
        }
        loop->post([this, life, buffer = std::move(buffer), time = request.time, generation] {
            // The weak life token tells whether the engine still exists before the reply touches
            // it.
            if (!life.lock())
                return;
            m_scrubBusy = false;
            // After a cancel, the finished picture is dropped, but the pending request, if any, is
            // still rendered.
            if (buffer && generation == m_scrubGeneration)
                m_scrubReady = std::make_pair(*buffer, time);
            renderNextScrub();
        });
    });
}

void PlaybackEngine::seekBehindScrub(double to) {
    // The flag is set before seeking; cancelScrub clears it again.
    m_releaseScrubOnSeek = true;
    seek(to, false);
}

void PlaybackEngine::showStill(const Image &image, int orientation, double time) {
    // Empty images are ignored. Unlike scrubFromCache, this does not set m_scrubActive, and it
    // replaces any pending scrub request.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return;
    ScrubRequest request;
    request.time = time;
    request.still = image;
    request.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    m_scrubNext = std::move(request);
    m_stillShowing = true;
    renderNextScrub();
}

void PlaybackEngine::leaveStill() {
    if (!m_stillShowing)
        return;
    m_stillShowing = false;
    // Sets m_restorePlayerFrame only after cancelScrub, which does not touch it.
    cancelScrub();
    m_restorePlayerFrame = true;
}

// Drops every player, output, audio source and spare, so nothing loaded survives. A running
// handoff is abandoned before the pending swap is handled; that way the swap branch only runs for
// a loop swap.
void PlaybackEngine::suspend() {
    m_suspended = true;
    if (m_handingOff) {
        m_handingOff = false;
        m_swapAt.reset();
        cancelSpare();
    }
    if (m_swapAt) {
        m_swapAt.reset();
        if (m_spare)
            m_spare->pause();
        prepareLoopSpare();
    }
    m_loop.cancel(m_primeWork);

    m_audio->stop();
    m_hasAudio = false;
    AudioKeepAlive::shared().disarm();
    // Loads nothing into the audio engine after stopping it, releasing the previous source.
    m_audio->load(nullptr, std::nullopt, {}, 0);
    m_audioKey.reset();
    m_videoKey.reset();
    m_audioDuration = 0;

    if (m_player) {
        m_player->pause();
        m_player->replaceCurrentItem(nullptr);
    }
    m_videoOutput.reset();
    cancelSpare();
    letRetiringGo();

    m_signature.reset();
    m_instruction.reset();
    m_duration = 0;
    m_isSeeking = false;
    // A new play token makes the audio callbacks of an earlier play() ignore themselves.
    ++m_playToken;
    m_awaitingAudioStart = false;
    m_scheduledStart.reset();
    m_afterSeek = AfterSeek::none;
    m_stillShowing = false;
    cancelScrub();
    // Nothing is left to restore once the item is gone, so this is cleared after cancelScrub and
    // leaveStill's effect.
    m_restorePlayerFrame = false;
    m_lastFrame.reset();
    m_lastPlayerFrame.reset();
}
