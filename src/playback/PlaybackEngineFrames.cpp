/*
 * Hands frames to the viewer and counts them. frameForDisplay wraps nextFrameForDisplay, which
 * first swaps in the spare once its time has come, then picks a source by state: a still, a scrub
 * image, or the player's output via pullFrame, with a retiring player's output as a fallback until
 * it may go. pullFrame keeps only frames near the requested time (playing) or the seek target
 * (paused), and records played and dropped frame indexes so countUnshownBefore can tell skipped
 * frames from dropped ones. watchForStall gives up on a seek that ran past 1.5 s and replaces the
 * video output when the picture falls behind.
 */
#include "PlaybackEngine.h"

#include <algorithm>
#include <cmath>

bool PlaybackEngine::hasNoItem() const { return !m_player || !m_player->currentItem(); }

bool PlaybackEngine::retiringMayGo() const {
    // A retiring player may go once its `until` time has passed on now()'s clock, or at once when
    // the engine is idle.
    return m_retiring && (m_retiring->until < now() || idle());
}

void PlaybackEngine::letRetiringGo() {
    if (!m_retiring)
        return;
    // m_retiring is cleared before the player is paused and its item detached, so the engine holds
    // no retiring state while the player is being stopped.
    const std::shared_ptr<CompositionPlayer> player = std::move(m_retiring->player);
    m_retiring.reset();
    if (player) {
        player->pause();
        player->replaceCurrentItem(nullptr);
    }
}

std::optional<PixelBuffer> PlaybackEngine::frameForDisplay() {
    std::optional<PixelBuffer> frame = nextFrameForDisplay();
    // Only a frame actually handed out counts as shown, scrub and still images included.
    if (frame)
        ++m_frameCounts.shown;
    return frame;
}

std::optional<PixelBuffer> PlaybackEngine::nextFrameForDisplay() {
    double t = now();
    // t is taken again after the swap, so m_lastTaken and the later checks use the time after it.
    if (m_swapAt && *m_swapAt <= t) {
        swapInSpare();
        t = now();
    }
    // Drains the retiring player's output while it may still serve; the frames are not shown.
    const auto drainRetiring = [this] {
        if (!m_retiring)
            return;
        if (retiringMayGo())
            letRetiringGo();
        else if (m_retiring->output)
            pullFrame(m_retiring->output, false);
    };

    // While a still shows, player frames are pulled without remembering, which only drains the
    // output: they neither count nor become lastFrame. Only a ready scrub image is returned, and
    // m_shownTime is left alone.
    if (m_stillShowing) {
        if (m_videoOutput && pullFrame(m_videoOutput, false)) {
            m_lastTaken = t;
            letRetiringGo();
        } else {
            drainRetiring();
        }
        if (!m_scrubReady)
            return std::nullopt;
        PixelBuffer buffer = std::move(m_scrubReady->first);
        m_scrubReady.reset();
        m_lastFrame = buffer;
        return buffer;
    }

    // A scrub is active but its image isn't ready. With m_releaseScrubOnSeek, the first remembered
    // player frame after the seek lands ends the scrub and is shown; otherwise player frames are
    // drained unshown.
    if (m_scrubActive && !m_scrubReady) {
        if (m_releaseScrubOnSeek) {
            // The player's frames stay in its output until the seek lands: draining them now
            // could take the seek's own frame, and a paused player draws no other.
            if (!m_isSeeking && m_videoOutput) {
                if (std::optional<PixelBuffer> buffer = pullFrame(m_videoOutput, true)) {
                    m_lastTaken = t;
                    letRetiringGo();
                    m_scrubActive = false;
                    m_releaseScrubOnSeek = false;
                    return buffer;
                }
            }
            drainRetiring();
            return std::nullopt;
        }
        if (m_videoOutput && pullFrame(m_videoOutput, false)) {
            m_lastTaken = t;
            letRetiringGo();
            return std::nullopt;
        }
        drainRetiring();
        return std::nullopt;
    }

    if (!m_scrubReady) {
        const auto taken = [&](PixelBuffer buffer) {
            m_lastTaken = t;
            letRetiringGo();
            return std::optional<PixelBuffer>(std::move(buffer));
        };
        // Right after a scrub, a fresh frame is preferred when the player is advancing; otherwise
        // the last player frame is reused if idle or within 0.15 s of the playhead (a frame at
        // 4.00 s serves a playhead at 4.10 s, not one at 4.20 s).
        if (m_restorePlayerFrame) {
            m_restorePlayerFrame = false;
            if (m_videoOutput && (playerPlays() || m_afterSeek == AfterSeek::startPlayback ||
                                  m_awaitingAudioStart)) {
                if (std::optional<PixelBuffer> buffer = pullFrame(m_videoOutput, true))
                    return taken(std::move(*buffer));
            }
            if (m_lastPlayerFrame &&
                (idle() || std::abs(m_lastPlayerFrameTime - currentTime()) <= 0.15)) {
                m_lastFrame = m_lastPlayerFrame;
                return m_lastPlayerFrame;
            }
        }
        if (!m_videoOutput)
            return std::nullopt;
        if (std::optional<PixelBuffer> buffer = pullFrame(m_videoOutput, true))
            return taken(std::move(*buffer));
        // No new frame: check for a stall, then let the retiring player fill in until it may go.
        watchForStall();
        if (m_retiring) {
            if (retiringMayGo())
                letRetiringGo();
            else if (m_retiring->output)
                return pullFrame(m_retiring->output, true);
        }
        return std::nullopt;
    }

    // A ready scrub image outside a still wins over the player and sets the shown time to the
    // scrub's time.
    PixelBuffer buffer = std::move(m_scrubReady->first);
    m_shownTime = m_scrubReady->second;
    m_scrubReady.reset();
    m_lastFrame = buffer;
    return buffer;
}

std::optional<PixelBuffer> PlaybackEngine::pullFrame(const std::shared_ptr<VideoOutput> &output,
                                                     bool remember) {
    if (!output)
        return std::nullopt;
    // The output maps now() to an item time; with no new frame there, nothing is pulled or
    // counted.
    const std::optional<double> requested = output->itemTime(now());
    if (!requested || !output->hasNewFrame(*requested))
        return std::nullopt;
    std::optional<VideoOutput::Frame> frame = output->copyFrame(*requested);
    // A rate below one frame a second (or none) counts as one.
    const double frames = std::max(m_fps, 1.0);
    const bool plays = playerPlays();
    const bool timed = frame && std::isfinite(frame->itemTime);
    // Playing, a frame more than three frame durations (0.1 s at 30 fps) from the requested time,
    // or from currentTime while a scheduled start is pending, is dropped.
    if (plays && timed) {
        const double tolerance = 3 / frames;
        if (std::abs(frame->itemTime - *requested) > tolerance ||
            (m_scheduledStart && std::abs(frame->itemTime - currentTime()) > tolerance)) {
            if (remember)
                countDropped(frame->itemTime, true);
            return std::nullopt;
        }
    }
    if (!frame)
        return std::nullopt;
    if (!plays && timed) {
        // Paused, frames are judged against the seek target: within 2.5 frames (about 0.083 s at
        // 30 fps) for an exact seek, within 0.8 s for a fast one.
        const double tolerance = m_seekingExact ? 2.5 / frames : 0.8;
        if (std::abs(frame->itemTime - m_targetTime) > tolerance) {
            qCDebug(playbackLog, "Dropped a frame from %.*f (playhead %.*f)", 3, frame->itemTime, 3,
                    m_targetTime);
            if (remember)
                countDropped(frame->itemTime, false);
            return std::nullopt;
        }
    }
    if (remember && plays && timed)
        countPlayed(frame->itemTime);
    // Only a remembered pull becomes m_lastFrame, but m_lastPlayerFrame is kept even from drain
    // pulls so a later restore can reuse it.
    if (remember)
        m_lastFrame = frame->buffer;
    m_lastPlayerFrame = frame->buffer;
    if (timed) {
        m_shownTime = frame->itemTime;
        m_lastPlayerFrameTime = frame->itemTime;
    }
    return std::move(frame->buffer);
}

qint64 PlaybackEngine::frameIndex(double time) const {
    const double frames = std::max(m_fps, 1.0);
    // The epsilon keeps a product that lands just under a boundary in its frame: 2.0 s at 30 fps
    // gives 60 even if the product is computed as 59.9999999.
    return qint64(std::floor(time * frames + 1e-6));
}

void PlaybackEngine::expectFramesFrom(std::optional<double> time) {
    m_droppedSinceShown.clear();
    if (time && std::isfinite(*time))
        m_lastPlayedIndex = frameIndex(*time) - 1;
    else
        m_lastPlayedIndex.reset();
}

// Frames strictly between the last played index and `index` count as skipped unless listed as
// dropped. With last 10 and index 15 there are four; if 12 was dropped (even twice), skipped grows
// by 3.
void PlaybackEngine::countUnshownBefore(qint64 index) {
    if (!m_lastPlayedIndex || index <= *m_lastPlayedIndex + 1)
        return;
    const qint64 last = *m_lastPlayedIndex;
    std::sort(m_droppedSinceShown.begin(), m_droppedSinceShown.end());
    m_droppedSinceShown.erase(std::unique(m_droppedSinceShown.begin(), m_droppedSinceShown.end()),
                              m_droppedSinceShown.end());
    const qint64 dropped = std::count_if(m_droppedSinceShown.begin(), m_droppedSinceShown.end(),
                                         [&](qint64 k) { return k > last && k < index; });
    m_frameCounts.skipped += std::max<qint64>(index - last - 1 - dropped, 0);
}

void PlaybackEngine::countPlayed(double itemTime) {
    // Rounded like countDropped's indexes, so a dropped frame and its later play match.
    const qint64 index = std::llround(itemTime * std::max(m_fps, 1.0));
    countUnshownBefore(index);
    // A frame before the last one (another player's repeat) moves nothing back.
    if (!m_lastPlayedIndex || index > *m_lastPlayedIndex)
        m_lastPlayedIndex = index;
    m_droppedSinceShown.clear();
}

void PlaybackEngine::countDropped(double itemTime, bool plays) {
    ++m_frameCounts.dropped;
    // A late picture under load drops many frames between two shown: a bounded list.
    if (plays && m_droppedSinceShown.size() < 1024)
        m_droppedSinceShown.push_back(std::llround(itemTime * std::max(m_fps, 1.0)));
}

void PlaybackEngine::watchForStall() {
    const double t = now();
    // A seek pending over 1.5 s is abandoned, and a play that waited on it starts at the target
    // anyway.
    if (m_isSeeking && t - m_seekStartedAt > 1.5) {
        m_isSeeking = false;
        if (m_afterSeek == AfterSeek::startPlayback) {
            m_afterSeek = AfterSeek::none;
            play(m_targetTime);
        }
    }
    if (m_stillShowing || m_scrubReady || m_isSeeking || m_handingOff || !m_player)
        return;
    const std::shared_ptr<PlayerItem> item = m_player->currentItem();
    if (!item || item->status() != PlayerItem::Status::readyToPlay)
        return;
    // Heals at most every 0.5 s, and only after no frame was taken for 0.25 s.
    if (!m_videoOutput || !(t - m_lastHeal > 0.5) || !(t - m_lastTaken > 0.25))
        return;
    const bool plays = playerPlays();
    const double frames = std::max(m_fps, 1.0);
    // Playing: the shown time lags the clock by more than 0.25 s. Paused: no frame was taken since
    // a seek landed over 0.25 s ago, and the shown time is off the target by more than 1.5 frames.
    const bool stalled = plays ? std::abs(currentTime() - m_shownTime) > 0.25
                               : m_lastTaken < m_seekLanded && t - m_seekLanded > 0.25 &&
                                     std::abs(m_targetTime - m_shownTime) > 1.5 / frames;
    if (!stalled)
        return;
    m_lastHeal = t;
    qCInfo(playbackLog, "Viewer stalled %ld ms (picture %.*f, playhead %.*f): fresh frame output",
           long((t - m_lastTaken) * 1000), 3, m_shownTime, 3, plays ? currentTime() : m_targetTime);
    // The fresh output replaces the old one on the same item; when idle, refreshFrame asks again
    // for the target's frame, which the fresh output has not yet drawn.
    const std::shared_ptr<VideoOutput> fresh = makeOutput();
    item->removeOutput(m_videoOutput);
    item->addOutput(fresh);
    m_videoOutput = fresh;
    if (idle())
        refreshFrame(m_targetTime);
}
