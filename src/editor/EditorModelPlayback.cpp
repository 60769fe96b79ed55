// The playhead: skimming, seeking, scrubbing, playing and pausing, the display tick, the
// settle after a scrub, and the coalesced composition rebuild.
#include "editor/EditorModel.h"

#include "editor/EditorInternal.h"
#include "media/MediaStore.h"
#include "platform/UserDefaults.h"
#include "playback/AudioScrubber.h"
#include "playback/MeterState.h"
#include "playback/PlaybackEngine.h"
#include "playback/SourcePreviewState.h"

#include <algorithm>
#include <cmath>

using editor_internal::isGone;
using editor_internal::rebuildInterval;

namespace {

// Projects with this many clips load their sound and their picture in separate passes.
constexpr qsizetype dividedLoadClips = 20000;
// Between the two passes. Not 0: a timer due at once runs in the same turn of the loop as the
// one that started it, so the window's paint and input would wait out both passes.
constexpr double betweenPasses = 0.001;
// A real seek runs 0.09 s after the last scrub or skim.
constexpr double settleDelay = 0.09;
// A tick older than this means the display is not refreshing yet.
constexpr double staleTick = 0.1;

} // namespace

// The in and out range when one is set; otherwise the whole project from 0.
std::pair<double, double> EditorModel::playRange() const {
    if (const auto range = m_project.inOutRange())
        return {range->lower, range->upper};
    return {0.0, m_project.duration()};
}

void EditorModel::leavePreview() {
    sourcePreview().clear();
    m_skimTime.reset();
}

void EditorModel::stopPlaybackForMove() {
    if (!m_isPlaying)
        return;
    engine().pause();
    setIsPlaying(false);
}

void EditorModel::skim(std::optional<double> t) {
    if (!t) {
        if (!m_skimTime)
            return;
        m_skimTime.reset();
        if (m_isPlaying)
            return;
        engine().seek(m_playhead, true);
        return;
    }
    // Skimming is ignored when it is turned off, during playback, or for a time that is not
    // finite.
    if (!m_skimming || m_isPlaying || !std::isfinite(*t))
        return;
    const double d = m_project.duration();
    if (!(d > 0))
        return;
    // With a 10 s project, t = 12 clamps to 10 and t = -1 clamps to 0.
    const double s = std::min(d, std::max(0.0, m_project.snapToFrame(*t)));
    // A skim that lands on the same frame does nothing more.
    if (m_skimTime && *m_skimTime == s)
        return;
    m_skimTime = s;
    // A cached frame is used when one exists; otherwise the engine seeks. scheduleSettle follows
    // up later with another seek.
    if (!engine().scrubFromCache(s, media().scrubCache()))
        engine().seek(s, false);
    scheduleSettle();
    if (m_audioScrub && !m_isPlaying) {
        scrubber().scrub(s);
        // displayTick uses this time and timestamp to meter the scrub sound for a short burst.
        m_lastScrubSound = ScrubSound{s, mainLoop().mediaTime()};
    }
}

void EditorModel::scrubSound(double t) {
    if (!m_audioScrub || m_isPlaying)
        return;
    scrubber().scrub(t);
    m_lastScrubSound = ScrubSound{t, mainLoop().mediaTime()};
}

void EditorModel::playbackEnded() {
    // With looping on, playback restarts from the start of the play range.
    if (m_loop && m_project.duration() > 0) {
        const double s = playRange().first;
        m_playhead = s;
        engine().seek(s, true);
        engine().play(std::nullopt);
        return;
    }
    setIsPlaying(false);
    // Without looping, playback stops and the playhead rests at the project's end.
    m_playhead = m_project.duration();
}

void EditorModel::seek(double t) {
    if (!std::isfinite(t))
        return;
    leavePreview();
    // Any pending settle and scrub are cancelled, so neither can move the engine after this seek.
    mainLoop().cancel(m_settleWork);
    engine().cancelScrub();
    stopPlaybackForMove();
    const double p = std::max(0.0, m_project.snapToFrame(t));
    m_playhead = p;
    engine().seek(p, true);
}

void EditorModel::scrub(double t) {
    if (!std::isfinite(t))
        return;
    leavePreview();
    stopPlaybackForMove();
    const double p = std::max(0.0, m_project.snapToFrame(t));
    m_playhead = p;
    // On a cache hit, audio is primed for 0.035 s at the new point; otherwise the engine does a
    // real seek.
    if (engine().scrubFromCache(p, media().scrubCache())) {
        engine().primeAudio(p, 0.035);
    } else {
        engine().cancelScrub();
        engine().seek(p, false);
    }
    scheduleSettle();
}

void EditorModel::play() {
    sourcePreview().clear();
    if (m_skimTime) {
        // If the preference is missing or not a bool, it counts as true, and the playhead jumps to
        // the skim position. Otherwise the engine returns to the playhead.
        const QVariant fromSkimmer = UserDefaults::value(playFromSkimmerKey);
        if (fromSkimmer.typeId() != QMetaType::Bool || fromSkimmer.toBool())
            m_playhead = *m_skimTime;
        else
            engine().seek(m_playhead, true);
    }
    m_skimTime.reset();
    mainLoop().cancel(m_settleWork);
    engine().cancelScrub();
    const double d = m_project.duration();
    if (!(d > 0))
        return;
    // Any pending rebuild is flushed first, so playback uses the current project. If the engine
    // then has nothing loaded, play stops here.
    performRebuild(true);
    if (engine().hasNoItem())
        return;
    const auto [s, e] = playRange();
    const double f = 1.0 / effectiveFps(m_project.fps);
    // At 30 fps, f is about 0.0333 s. A playhead in the project's last frame restarts at s. With
    // looping and an in/out range, a playhead outside [s, e - f) also restarts at s.
    const bool outsideLoopedRange =
        m_loop && m_project.inOutRange() && (m_playhead < s || m_playhead >= e - f);
    if (m_playhead >= d - f || outsideLoopedRange) {
        m_playhead = s;
        engine().seek(s, true);
    }
    engine().setLoopSpan(m_loop ? std::optional(std::make_pair(s, e)) : std::nullopt);
    // If the window is visible but the last display tick is more than 0.1 s old, the start waits
    // for the next displayTick.
    if (host().isMainWindowVisible() && mainLoop().mediaTime() - m_lastTick > staleTick)
        m_startOnTick = true;
    else
        engine().play(m_playhead);
    setIsPlaying(true);
}

void EditorModel::pause() {
    if (!m_isPlaying)
        return;
    m_startOnTick = false;
    engine().pause();
    engine().setLoopSpan(std::nullopt);
    setIsPlaying(false);
    // The playhead takes the engine's time, snapped to a frame.
    m_playhead = m_project.snapToFrame(engine().currentTime());
    // More than one and a half frames off screen: a real seek; else the engine only holds.
    const double frames = std::max(effectiveFps(m_project.fps), 1.0);
    // At 30 fps the threshold is 1.5 / 30 = 0.05 s. fps is floored at 1 so the threshold stays
    // finite.
    if (std::abs(engine().shownTime() - m_playhead) > 1.5 / frames || engine().isSeeking())
        engine().seek(m_playhead, true);
    else
        engine().park(m_playhead);
    // performRebuild skips the scrubber during playback, so it is reloaded here.
    if (m_audioScrub)
        scrubber().load(m_project, media());
}

void EditorModel::togglePlay() {
    if (m_isPlaying)
        pause();
    else
        play();
}

void EditorModel::previewSeek(double t) {
    if (!std::isfinite(t))
        return;
    m_skimTime.reset();
    mainLoop().cancel(m_settleWork);
    // During playback the skim and the settle are still cleared, but the playhead does not move.
    if (m_isPlaying)
        return;
    const double old = m_playhead;
    m_playhead = std::max(0.0, m_project.snapToFrame(t));
    performRebuild(false);
    if (engine().scrubFromCache(m_playhead, media().scrubCache()))
        return;
    engine().cancelScrub();
    // The second argument is true only when the playhead moved by more than 1e-6 s.
    engine().seek(m_playhead, std::abs(m_playhead - old) > 1e-6);
}

void EditorModel::exactSeek(double t) {
    if (!std::isfinite(t))
        return;
    m_skimTime.reset();
    mainLoop().cancel(m_settleWork);
    if (m_isPlaying)
        return;
    m_playhead = std::max(0.0, m_project.snapToFrame(t));
    performRebuild(false);
    if (engine().scrubFromCache(m_playhead, media().scrubCache())) {
        engine().showCachedThenSeek(m_playhead);
    } else {
        engine().cancelScrub();
        engine().seek(m_playhead, false);
    }
}

// At 30 fps, step(-1) seeks 0.0333 s back.
void EditorModel::step(int frames) { seek(m_playhead + frames / effectiveFps(m_project.fps)); }

void EditorModel::jumpToEdit(bool forward) {
    const QList<double> stops = m_project.editPoints();
    // Edit points within half a frame of the playhead are skipped, so repeated jumps keep moving
    // instead of landing on the current point.
    const double half = 0.5 / effectiveFps(m_project.fps);
    std::optional<double> target;
    if (forward) {
        // Forward takes the first listed stop past the tolerance; backward takes the last listed
        // stop before it.
        const auto it = std::find_if(stops.begin(), stops.end(),
                                     [&](double s) { return s > m_playhead + half; });
        if (it != stops.end())
            target = *it;
    } else {
        const auto it = std::find_if(stops.rbegin(), stops.rend(),
                                     [&](double s) { return s < m_playhead - half; });
        if (it != stops.rend())
            target = *it;
    }
    if (target)
        seek(*target);
}

void EditorModel::scheduleRebuild() {
    // In the background, the rebuild is only noted, to run on wake.
    if (m_isBackground) {
        m_rebuildOnWake = true;
        return;
    }
    // While a rebuild is pending or suspended, further requests merge into it.
    if (m_rebuildPending || m_rebuildSuspended)
        return;
    m_rebuildPending = true;
    // The delay is whatever is left of rebuildInterval since the last rebuild, or 0 once it has
    // passed.
    const double delay = std::max(0.0, m_lastRebuild + rebuildInterval - mainLoop().mediaTime());
    std::weak_ptr<bool> alive = m_alive;
    m_rebuildWork = mainLoop().after(delay, [alive, this] {
        if (isGone(alive))
            return;
        m_rebuildWork = 0;
        // A large project's first load (a document just opened) builds its sound and its
        // picture in separate passes of the loop, so neither holds the main thread for long;
        // a rebuild run early meanwhile does the whole load at once.
        if (m_rebuildPending && !m_isBackground && m_project.clips.size() >= dividedLoadClips &&
            engine().hasNoItem()) {
            engine().loadSoundOnly(m_project, media(), m_playhead);
            m_rebuildWork = mainLoop().after(betweenPasses, [alive, this] {
                if (isGone(alive))
                    return;
                m_rebuildWork = 0;
                performRebuild(true);
            });
            return;
        }
        performRebuild(true);
    });
}

void EditorModel::performRebuild(bool refresh) {
    if (!m_rebuildPending)
        return;
    // The pending flag is cleared first, so a second call in the same turn does nothing.
    m_rebuildPending = false;
    // A rebuild run early (by play or a preview seek) takes the queued one's place, so the
    // next request still waits out the interval.
    mainLoop().cancel(m_rebuildWork);
    if (m_isBackground) {
        m_rebuildOnWake = true;
        return;
    }
    m_lastRebuild = mainLoop().mediaTime();
    engine().load(m_project, media(), refresh, m_playhead);
    if (m_audioScrub && !m_isPlaying)
        scrubber().load(m_project, media());
    // If playback is on but the engine has nothing loaded, playback stops.
    if (m_isPlaying && engine().hasNoItem())
        setIsPlaying(false);
}

void EditorModel::scheduleSettle() {
    // Rescheduling restarts the delay, so the settle follows the last scrub by 0.09 s.
    mainLoop().cancel(m_settleWork);
    std::weak_ptr<bool> alive = m_alive;
    m_settleWork = mainLoop().after(settleDelay, [alive, this] {
        if (isGone(alive))
            return;
        m_settleWork = 0;
        if (m_isPlaying)
            return;
        engine().cancelScrub();
        // The settle seeks to the skim position if there is one, otherwise to the playhead.
        engine().seek(m_skimTime.value_or(m_playhead), false);
    });
}

void EditorModel::displayTick() {
    const double now = mainLoop().mediaTime();
    // play compares against this time to tell whether the display is refreshing.
    m_lastTick = now;
    if (m_startOnTick) {
        m_startOnTick = false;
        if (m_isPlaying)
            engine().play(m_playhead);
    }
    if (m_isPlaying) {
        const double d = m_project.duration();
        const auto [lo, hi] = playRange();
        engine().setLoopSpan(m_loop && d > 0 ? std::optional(std::make_pair(lo, hi))
                                             : std::nullopt);
        engine().keepAudioInSync();
        const bool wrapped = engine().takeWrapped();
        // After a wrap with looping on, the playhead goes to lo. Otherwise it takes the engine's
        // time, capped at the engine's duration, which is floored at 0.
        m_playhead = wrapped && m_loop
                         ? lo
                         : std::min(engine().currentTime(), std::max(engine().duration(), 0.0));
        const double f = 1.0 / effectiveFps(m_project.fps);
        // When the engine does not wrap by itself, the model restarts at lo once the playhead is
        // within a frame of hi or the engine has stopped advancing.
        if (m_loop && !engine().handlesLoopWrap() && hi > 0 &&
            (m_playhead >= hi - f || !engine().isAdvancing())) {
            m_playhead = lo;
            engine().seek(lo, false);
            engine().play(std::nullopt);
        }
    } else if (engine().loopSpan()) {
        // Once paused, any leftover loop span is cleared.
        engine().setLoopSpan(std::nullopt);
    }
    clock().update(m_playhead, m_project.fps);
    // For AudioScrubber::burstSeconds plus 0.05 s after a scrub sound, the meters show that sound
    // instead of the playhead.
    const bool soundRecent = !m_isPlaying && m_lastScrubSound &&
                             now - m_lastScrubSound->at < AudioScrubber::burstSeconds + 0.05;
    if (soundRecent)
        meters().update(m_project, media(), true, m_lastScrubSound->time);
    else
        meters().update(m_project, media(), m_isPlaying, m_playhead);
    // A handler may add handlers; those run from the next tick on.
    const QList<std::function<void()>> handlers = m_tickHandlers;
    for (const auto &handler : handlers)
        handler();
}
