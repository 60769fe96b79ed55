/*
 * Implements play, pause, seek and the reported clock. play starts sound and picture together at a
 * shared host time, and currentTime reports the predicted time until the player's clock confirms
 * that start. Only one player seek runs at a time: new targets go to m_targetTime, and finishSeek
 * reissues or completes, then runs the m_afterSeek action. m_playToken changes on each play,
 * pause, seek and swap, so sound callbacks from an earlier start ignore themselves.
 * keepAudioInSync moves a drifting picture onto the sound clock and, with a loop, starts and swaps
 * in the spare.
 */
#include "PlaybackEngine.h"

#include "playback/AudioKeepAlive.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds within which the picture already stands at a start time; fps of 1 or less counts as 1.
double frameTolerance(double fps) { return 1.2 / std::max(fps, 1.0); }

} // namespace

// The sources are tried in order: the test override; the target while seeking or waiting for
// sound; the scheduled start prediction; then the player's clock, floored at 0, or the target when
// that clock is not finite.
double PlaybackEngine::currentTime() const {
    if (m_testTime)
        return *m_testTime;
    if (m_isSeeking || m_awaitingAudioStart)
        return m_targetTime;
    const double p = m_player->currentTime();
    if (m_scheduledStart) {
        const ScheduledStart start = *m_scheduledStart;
        const double t = now();
        if (t < start.host)
            return start.time;
        const double elapsed = t - start.host;
        // Until the player's clock shows the start, the time it is expected to show.
        const double expected = start.needsSync ? clamped(start.time + elapsed) : p;
        if (start.needsSync) {
            if (std::isfinite(p) && std::abs(p - expected) <= 0.15) {
                m_scheduledStart.reset();
                return std::max(p, 0.0);
            }
            // The prediction is reported for up to 0.5 s; after that the schedule is dropped and
            // the player's clock is trusted.
            if (elapsed < 0.5)
                return expected;
        }
        m_scheduledStart.reset();
    }
    return std::isfinite(p) ? std::max(p, 0.0) : m_targetTime;
}

bool PlaybackEngine::isPlaying() const {
    // Pending starts count as playing: a seek that will start playback, or sound that has not yet
    // reported its start.
    return playerPlays() || m_afterSeek == AfterSeek::startPlayback || m_awaitingAudioStart;
}

void PlaybackEngine::play(std::optional<double> from) {
    if (from && !std::isfinite(*from))
        return;
    if (hasNoItem())
        return;
    if (from)
        m_testTime.reset();
    m_loop.cancel(m_primeWork);
    cancelScrub();
    if (m_stillShowing) {
        m_stillShowing = false;
        m_restorePlayerFrame = false;
    }

    // While seeking, the start is deferred: finishSeek's startPlayback case calls play again at
    // the landed target, and sound is primed meanwhile.
    if (m_isSeeking) {
        if (from)
            m_targetTime = clamped(*from);
        m_afterSeek = AfterSeek::startPlayback;
        expectFramesFrom(m_targetTime);
        if (m_hasAudio) {
            AudioKeepAlive::shared().arm();
            m_audio->prime(m_targetTime);
        }
        return;
    }

    const double p = m_player->currentTime();
    double start = 0;
    if (from) {
        start = clamped(*from);
        m_targetTime = start;
    } else {
        start = std::isfinite(p) ? std::max(p, 0.0) : currentTime();
    }
    const quint64 token = ++m_playToken;
    m_awaitingAudioStart = false;
    expectFramesFrom(start);
    if (m_hasAudio)
        AudioKeepAlive::shared().arm();

    const bool primed = m_hasAudio && m_audio->isPrimed(start);
    // Within 1.2 frames of the start, the player need not seek; at 25 fps that is 0.048 s.
    const bool near = std::isfinite(p) && std::abs(p - start) <= frameTolerance(m_fps);
    double host = now();
    // Without sound there is nothing to wait for when the picture already stands at the start
    // with its frame drawn; otherwise the lead covers the device's wake-up or the player's seek.
    if (m_hasAudio || !near) {
        double lead = 0;
        if (AudioKeepAlive::shared().isWarm()) {
            // Leads are 14 ms primed or 25 ms unprimed when the device is warm. Cold, they are 35
            // and 45 ms after more than 2 s paused, and 14 and 25 ms otherwise.
            lead = primed ? 0.014 : 0.025;
        } else {
            const bool rested = now() - m_lastPausedAt > 2.0;
            lead = primed ? (rested ? 0.035 : 0.014) : (rested ? 0.045 : 0.025);
        }
        host += m_audio->outputLatency() + lead;
    }
    m_audio->setLoop(m_loopSpan);
    // No time lets the player go on from where it stands, without a seek.
    const std::optional<double> playerStart = near ? std::nullopt : std::optional(start);

    // The sound calls back on its own queue; the engine may be gone by then.
    MainLoop *loop = &m_loop;
    const std::weak_ptr<int> life = m_life;
    // The sound reports when it actually started. If that is more than 4 ms off the planned host
    // time, the player is rescheduled onto the actual time, unless a newer play has come since.
    if (m_hasAudio && primed) {
        m_scheduledStart = ScheduledStart{start, host, !near};
        m_lastSyncCheck = now();
        m_player->setRate(1, playerStart, host);
        m_audio->play(start, host, [this, loop, life, token, start, host](double actual) {
            if (std::abs(actual - host) <= 0.004)
                return;
            loop->post([this, life, token, start, actual] {
                if (!life.lock() || m_playToken != token)
                    return;
                m_scheduledStart = ScheduledStart{start, actual, true};
                m_lastSyncCheck = now();
                m_player->setRate(1, start, actual);
            });
        });
    } else if (m_hasAudio) {
        // Unprimed sound leaves the start time unknown, so the player starts only once the sound
        // reports it; meanwhile currentTime shows the target.
        m_awaitingAudioStart = true;
        // The first frames are drawn while the sound starts, so the picture moves with it.
        if (near)
            m_player->preroll(1, {});
        m_audio->play(start, host, [this, loop, life, token, start](double actual) {
            loop->post([this, life, token, start, actual] {
                if (!life.lock() || m_playToken != token)
                    return;
                m_awaitingAudioStart = false;
                // Playing, the player draws ahead of the clock on its own.
                m_player->cancelPendingPrerolls();
                const double p = m_player->currentTime();
                const bool near = std::isfinite(p) && std::abs(p - start) <= frameTolerance(m_fps);
                m_scheduledStart = ScheduledStart{start, actual, !near};
                m_lastSyncCheck = now();
                m_player->setRate(1, near ? std::nullopt : std::optional(start), actual);
            });
        });
    } else {
        // Without sound, the start is scheduled directly, and no callback is needed.
        m_audio->play(start, host);
        m_scheduledStart = ScheduledStart{start, host, !near};
        m_lastSyncCheck = now();
        m_player->setRate(1, playerStart, host);
    }
}

void PlaybackEngine::pause() {
    m_player->pause();
    // While seeking or awaiting sound, m_targetTime already holds the right time; otherwise the
    // live clock is taken before the schedule is cleared.
    if (!m_isSeeking && !m_awaitingAudioStart)
        m_targetTime = clamped(currentTime());
    ++m_playToken;
    m_awaitingAudioStart = false;
    m_scheduledStart.reset();
    expectFramesFrom(std::nullopt);
    letRetiringGo();
    m_loop.cancel(m_primeWork);
    m_audio->stop();
    m_lastPausedAt = now();
    m_afterSeek = AfterSeek::none;
    // A running handoff is ended by installing its item on the main player, and a scheduled loop
    // swap is called off.
    finishHandoff();
    if (m_swapAt) {
        m_swapAt.reset();
        m_spare->pause();
        prepareLoopSpare();
    }
    primeAudio(m_targetTime, 0.04);
}

void PlaybackEngine::seek(double to, bool fast) {
    if (!std::isfinite(to))
        return;
    // Every request, even one that changes nothing, is recorded with its fast flag before the work
    // below.
    m_seeks.append({to, fast});
    m_testTime.reset();
    finishHandoff();
    m_loop.cancel(m_primeWork);
    ++m_playToken;
    m_awaitingAudioStart = false;
    m_scheduledStart.reset();
    expectFramesFrom(clamped(to));
    if (m_stillShowing) {
        m_stillShowing = false;
        m_restorePlayerFrame = false;
    }
    // While playing, sound stops and is restarted from the picture's time when the seek lands;
    // paused exact seeks prime sound at the target now.
    if (playerPlays()) {
        // The picture keeps running; the sound follows it when the seek lands.
        m_audio->stop();
        m_afterSeek = AfterSeek::startSound;
    } else if (!fast && m_hasAudio && m_duration > 0) {
        AudioKeepAlive::shared().arm();
        m_audio->prime(clamped(to));
    }
    requestSeek(to, fast);
}

void PlaybackEngine::requestSeek(double to, bool fast) {
    m_targetTime = clamped(to);
    m_exactWanted = !fast;
    m_seekRetryCount = 0;
    if (m_swapAt) {
        m_swapAt.reset();
        m_spare->pause();
        prepareLoopSpare();
    }
    if (hasNoItem())
        return;
    // A running seek takes the new target up when it completes.
    if (!m_isSeeking)
        startSeek();
}

// Exact seeks use zero tolerance and fast ones allow 0.75 s either side. The serial lets
// finishSeek ignore a seek that a newer one has replaced.
void PlaybackEngine::startSeek() {
    if (hasNoItem()) {
        m_isSeeking = false;
        return;
    }
    m_isSeeking = true;
    m_seekStartedAt = now();
    const double target = m_targetTime;
    m_seekingExact = m_exactWanted;
    const double tolerance = m_exactWanted ? 0 : 0.75;
    const std::shared_ptr<PlayerItem> item = m_player->currentItem();
    const quint64 serial = ++m_seekSerial;
    const bool exact = m_seekingExact;
    m_player->seek(
        target, tolerance, tolerance,
        [this, life = std::weak_ptr<int>(m_life), item, target, exact, serial](bool finished) {
            // A seek given up by the stall watch may still complete after a newer
            // one was issued.
            if (life.lock() && serial == m_seekSerial)
                finishSeek(item, target, exact, finished);
        });
}

void PlaybackEngine::finishSeek(const std::shared_ptr<PlayerItem> &item, double target, bool exact,
                                bool finished) {
    // A reply for an item that is no longer current is ignored.
    if (hasNoItem() || m_player->currentItem() != item)
        return;
    // The seek is reissued without counting a retry when the target moved, a refresh was asked
    // for, or an exact seek is now wanted but this one was fast.
    if (std::abs(m_targetTime - target) > 0.000001 || m_refreshPending ||
        (m_exactWanted && !exact)) {
        m_refreshPending = false;
        m_seekRetryCount = 0;
        startSeek();
        return;
    }
    // An unfinished seek is retried twice: counts 0 and 1 retry, and count 2 accepts. A failed
    // item is accepted at once.
    if (finished || m_seekRetryCount > 1 || item->status() == PlayerItem::Status::failed) {
        m_seekRetryCount = 0;
        m_isSeeking = false;
        m_seekLanded = now();
        switch (std::exchange(m_afterSeek, AfterSeek::none)) {
        case AfterSeek::none:
            if (idle())
                primeAudio(m_targetTime, 0.04);
            break;
        case AfterSeek::startPlayback:
            play(m_targetTime);
            break;
        case AfterSeek::startSound:
            resyncAudio();
            break;
        case AfterSeek::pictureToSound: {
            // The picture jumps to where the sound will be 30 ms ahead; without a sound time, the
            // sound follows the picture instead.
            const double host = now() + 0.03;
            if (!playerPlays()) {
                resyncAudio();
                break;
            }
            if (const std::optional<double> sound = m_audio->mediaTime(host))
                m_player->setRate(1, *sound, host);
            else
                resyncAudio();
            break;
        }
        }
        return;
    }
    ++m_seekRetryCount;
    startSeek();
}

void PlaybackEngine::refreshFrame(double at) {
    // Seeks again even to the same time; a running seek gets the flag and reissues in finishSeek.
    if (!std::isfinite(at))
        return;
    m_targetTime = clamped(at);
    m_seekRetryCount = 0;
    if (m_isSeeking)
        m_refreshPending = true;
    else
        startSeek();
}

void PlaybackEngine::park(double at) {
    // Only an idle engine that is not seeking takes the new time, and priming follows after 40 ms.
    if (!std::isfinite(at) || !idle() || m_isSeeking)
        return;
    m_targetTime = clamped(at);
    primeAudio(m_targetTime, 0.04);
}

// The request is recorded even when nothing is scheduled. Any earlier pending prime is cancelled,
// and the new one runs after the delay only if the engine is still idle with a duration then.
void PlaybackEngine::primeAudio(double at, double after) {
    if (!std::isfinite(at) || !std::isfinite(after))
        return;
    m_primedRequest = std::make_pair(at, after);
    m_loop.cancel(m_primeWork);
    if (!idle() || m_duration <= 0 || !m_hasAudio)
        return;
    AudioKeepAlive::shared().arm();
    const double time = clamped(at);
    m_primeWork =
        m_loop.after(std::max(after, 0.0), [this, life = std::weak_ptr<int>(m_life), time] {
            if (!life.lock())
                return;
            m_primeWork = 0;
            if (idle() && m_duration > 0)
                m_audio->prime(time);
        });
}

void PlaybackEngine::resyncAudio() {
    if (!playerPlays() || hasNoItem())
        return;
    // Sound is restarted at the picture's time for a host time 60 ms beyond the output latency,
    // and follows the loop span.
    const double host = now() + m_audio->outputLatency() + 0.06;
    const std::optional<double> picture = m_player->itemTime(host);
    if (!picture || !std::isfinite(*picture))
        return;
    m_audio->setLoop(m_loopSpan);
    m_audio->play(*picture, host);
}

void PlaybackEngine::keepAudioInSync() {
    const double t = now();
    // Without sound the stream's clock only marks time, so the picture follows nothing.
    if (m_hasAudio && playerPlays() && !m_isSeeking && !m_scheduledStart && !m_swapAt &&
        t - m_lastSyncCheck > 0.5) {
        m_lastSyncCheck = t;
        const std::optional<double> sound = m_audio->mediaTime(t);
        const std::optional<double> picture = sound ? m_player->itemTime(t) : std::nullopt;
        // The sound is the master clock: a picture that drifted is moved onto it.
        if (sound && picture && std::isfinite(*picture) && std::abs(*sound - *picture) > 0.04) {
            const double host = now() + 0.03;
            const std::optional<double> soundThen = m_audio->mediaTime(host);
            if (soundThen)
                m_player->setRate(1, *soundThen, host);
            else
                resyncAudio();
        }
    }

    if (!m_loopSpan || hasNoItem())
        return;
    if (!m_swapAt) {
        // With a ready spare and under 0.25 s left before the loop end, it is started for the
        // remaining time. For example, 0.2 s left starts it at now + 0.2; a later call swaps it in
        // once that host time has passed.
        if (m_spareReady && playerPlays()) {
            const double remaining = m_loopSpan->second - m_player->currentTime();
            if (remaining < 0.25)
                startSpare(std::max(remaining, 0.0));
        }
    } else if (*m_swapAt <= now()) {
        swapInSpare();
    }
}
