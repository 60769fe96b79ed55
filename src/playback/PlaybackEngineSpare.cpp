/*
 * Runs a second player, m_spare, in two ways. For a handoff, beginHandoff loads a new item into
 * the spare; then waitReady and handoffAttempt seek and preroll it and start it at the host time
 * when the main player reaches the same point, which is recorded in m_swapAt. For a loop,
 * prepareSpareAt parks the spare prerolled at the loop start and startSpare starts it just before
 * the loop end. swapInSpare then makes the spare the main player. m_priming is a generation
 * counter: every new preparation, cancel or finished handoff bumps it, and each asynchronous
 * callback compares the value it captured so that stale work stops.
 */
#include "PlaybackEngine.h"

#include <algorithm>
#include <cmath>

// Calls answer at once when the item and the player are both ready, or when either has failed.
// Otherwise it waits for a status change, a 2 second time-out, or a change of m_priming away from
// generation, which all answer false except readiness.
void PlaybackEngine::waitReady(const std::shared_ptr<PlayerItem> &item,
                               const std::shared_ptr<CompositionPlayer> &player, quint64 generation,
                               std::function<void(bool)> answer) {
    using Status = PlayerItem::Status;
    const bool playerFailed = player->status() == CompositionPlayer::Status::failed;
    const bool playerReady = player->status() == CompositionPlayer::Status::readyToPlay;
    if (item->status() == Status::readyToPlay && playerReady) {
        answer(true);
        return;
    }
    if (item->status() == Status::failed || playerFailed) {
        answer(false);
        return;
    }

    // Answered once, by whichever of a status change, the time-out or a moved generation
    // comes first.
    struct Wait {
        bool answered = false;
        TimerHandle timeout = 0;
        std::function<void(bool)> answer;
    };
    // The Wait is shared by finish, which both the observer and the timer reach; its answered flag
    // keeps a second caller from replying.
    auto wait = std::make_shared<Wait>();
    wait->answer = std::move(answer);
    const std::weak_ptr<PlayerItem> weakItem = item;
    const std::weak_ptr<CompositionPlayer> weakPlayer = player;
    // The observer is unhooked and the timer cancelled before replying. The answer is moved out
    // first, so the Wait no longer holds the callback or whatever it captured.
    const auto finish = [this, wait, weakItem](bool ready) {
        if (wait->answered)
            return;
        wait->answered = true;
        if (const std::shared_ptr<PlayerItem> i = weakItem.lock())
            i->setOnStatusChanged({});
        m_loop.cancel(wait->timeout);
        const std::function<void(bool)> reply = std::move(wait->answer);
        reply(ready);
    };
    // A gone item or player counts as a failure, the same as a failed status or a newer
    // preparation.
    const auto check = [this, finish, weakItem, weakPlayer, generation] {
        const std::shared_ptr<PlayerItem> i = weakItem.lock();
        const std::shared_ptr<CompositionPlayer> p = weakPlayer.lock();
        if (!i || !p || m_priming != generation || i->status() == Status::failed ||
            p->status() == CompositionPlayer::Status::failed) {
            finish(false);
            return;
        }
        if (i->status() == Status::readyToPlay &&
            p->status() == CompositionPlayer::Status::readyToPlay)
            finish(true);
    };
    const std::weak_ptr<int> life = m_life;
    // The status change is carried over to the main loop and checked only while the engine still
    // exists.
    item->setOnStatusChanged([this, life, check] {
        if (life.lock())
            onMain(check);
    });
    wait->timeout = m_loop.after(2.0, [life, finish, weakItem] {
        if (life.lock())
            finish(false);
        else if (const std::shared_ptr<PlayerItem> i = weakItem.lock())
            i->setOnStatusChanged({}); // the observer holds the wait, which holds the item
    });
    // The first check covers a status that changed between the tests above and installing the
    // observer.
    check();
}

// Returns false, leaving the spare untouched apart from a cancelled loop swap, when the player
// time is not finite or too little is left. With end 10 and p 9.3, 9.9 >= 9.9 refuses.
bool PlaybackEngine::beginHandoff(const std::shared_ptr<PlayerItem> &item,
                                  const std::shared_ptr<VideoOutput> &output, qint64 signature) {
    if (m_swapAt) {
        m_swapAt.reset();
        m_spare->pause();
        prepareLoopSpare();
    }
    const double p = m_player->currentTime();
    if (!std::isfinite(p))
        return false;
    // With a loop, the end is the loop's end, capped by the duration.
    const double end = m_loopSpan ? std::min(m_duration, m_loopSpan->second) : m_duration;
    if (p + 0.6 >= end - 0.1)
        return false;

    const quint64 generation = ++m_priming;
    m_spareReady = false;
    m_spareStandsAt.reset();
    m_spare->pause();
    m_spare->replaceCurrentItem(item);
    // A tolerant seek close to where the exact one will aim keeps that one short.
    m_spare->seek(p + std::max(m_handoffPrep * 1.5 + 0.03, 0.06), 0.5, 0.5);
    m_spareOutput = output;
    m_spareSignature = signature;
    m_handingOff = true;

    onMain([this, item, generation, end] {
        waitReady(item, m_spare, generation, [this, item, generation, end](bool ready) {
            // A spare that did not become ready, while this handoff is still current, is given up:
            // finishHandoff installs the item on the main player instead.
            if (!ready || m_priming != generation) {
                if (m_handingOff && m_priming == generation)
                    finishHandoff();
                return;
            }
            handoffAttempt(item, generation, end, std::max(m_handoffPrep * 1.5 + 0.025, 0.05), 0);
        });
    });
    return true;
}

// Makes up to three tries, with attempts 0, 1 and 2. Each try seeks the spare exactly to t + lead
// and prerolls it, then asks it to start at the host time when the main player will reach that
// target. Failing any step, or running out of room before the end, falls back to finishHandoff.
void PlaybackEngine::handoffAttempt(std::shared_ptr<PlayerItem> item, quint64 generation,
                                    double end, double lead, int attempts) {
    // A newer preparation owns the spare now; this one only stops.
    if (m_priming != generation)
        return;
    if (item->status() != PlayerItem::Status::readyToPlay || !isPlaying()) {
        finishHandoff();
        return;
    }
    const double started = now();
    const double t = m_player->currentTime();
    if (end - 0.1 <= lead + t) {
        finishHandoff();
        return;
    }
    const double target = t + lead;
    const std::weak_ptr<int> life = m_life;
    m_spare->seek(target, 0, 0, [=, this](bool finished) {
        if (!life.lock() || m_priming != generation)
            return;
        if (!finished) {
            finishHandoff();
            return;
        }
        m_spare->preroll(1, [=, this](bool prerolled) {
            if (!life.lock() || m_priming != generation)
                return;
            if (!prerolled || !isPlaying()) {
                finishHandoff();
                return;
            }
            // The measured time, capped at 0.8 s, sets the lead of this handoff's retries and the
            // seek of the next handoff.
            m_handoffPrep = std::min(now() - started, 0.8);
            std::optional<double> host;
            if (hasNoItem())
                host = now() + (target - m_player->currentTime());
            else
                host = m_player->hostTime(target);
            // The start must lie at least 10 ms ahead for the spare to be started in time.
            if (host && std::isfinite(*host) && *host > now() + 0.01) {
                m_spare->setRate(1, target, *host);
                m_swapAt = *host;
                return;
            }
            if (attempts == 2) {
                finishHandoff();
                return;
            }
            // Each retry widens the lead. For example, lead 0.05 with prep 0.3 gives max(0.1,
            // 0.53) = 0.53.
            handoffAttempt(item, generation, end, std::max(lead * 2, m_handoffPrep * 1.6 + 0.05),
                           attempts + 1);
        });
    });
}

void PlaybackEngine::finishHandoff() {
    // Does nothing unless a handoff holds a spare item, output and signature. It bumps m_priming
    // so pending handoff callbacks stop, and it installs the spare's item on the main player at
    // the current time, or at m_targetTime when that time is not finite.
    if (!m_handingOff || !m_spare->currentItem() || !m_spareOutput || !m_spareSignature)
        return;
    double t = m_player->currentTime();
    if (!std::isfinite(t))
        t = m_targetTime;
    m_handingOff = false;
    ++m_priming;
    m_swapAt.reset();
    m_spare->pause();
    const std::shared_ptr<PlayerItem> item = m_spare->currentItem();
    m_spare->replaceCurrentItem(nullptr);
    const std::shared_ptr<VideoOutput> output = std::exchange(m_spareOutput, nullptr);
    const qint64 signature = *std::exchange(m_spareSignature, std::nullopt);
    install(item, output, signature, t);
}

void PlaybackEngine::cancelSpare() {
    // Empties the spare completely; the generation bump makes its pending readiness, seek and
    // preroll callbacks do nothing.
    ++m_priming;
    m_spareReady = false;
    m_spareStandsAt.reset();
    if (m_swapAt) {
        m_spare->pause();
        m_swapAt.reset();
    }
    m_spare->replaceCurrentItem(nullptr);
    m_spareOutput.reset();
    m_spareSignature.reset();
}

void PlaybackEngine::prepareLoopSpare() {
    if (!m_loopSpan || hasNoItem())
        return;
    prepareSpareAt(m_loopSpan->first, m_loopSpan->second);
}

void PlaybackEngine::parkSpareAtRange() {
    // Acts only without a loop, handoff or scheduled swap, with an item loaded and the engine
    // idle. It parks at the range start, or, with no range start, releases a spare still standing
    // somewhere.
    if (m_loopSpan || m_handingOff || m_swapAt || hasNoItem() || !idle())
        return;
    if (m_rangeStart)
        prepareSpareAt(*m_rangeStart, std::nullopt);
    else if (m_spareStandsAt)
        cancelSpare();
}

void PlaybackEngine::prepareSpareAt(double start, std::optional<double> end) {
    const std::shared_ptr<PlayerItem> main = m_player->currentItem();
    std::shared_ptr<PlayerItem> item = m_spare->currentItem();
    // Already standing there (or on its way) in this composition: only its end changes. A
    // newer look is taken up when it starts.
    if (item && m_spareSignature == m_signature && m_spare->rate() == 0 &&
        m_spareStandsAt == start) {
        item->setForwardPlaybackEndTime(end);
        return;
    }
    // A new generation silences the callbacks of any earlier preparation before the spare is
    // reset.
    const quint64 generation = ++m_priming;
    m_spareReady = false;
    m_spareStandsAt = start;

    // A new item is built only when the composition signature changed or the spare has none;
    // otherwise the existing item is reused.
    if (m_spareSignature != m_signature || !item) {
        item = std::make_shared<PlayerItem>(main->composition(), main->videoComposition());
        const std::shared_ptr<VideoOutput> output = makeOutput();
        item->addOutput(output);
        // Standing at the loop start from the first, so it draws nothing before it.
        m_spare->replaceCurrentItem(item, start);
        m_spareOutput = output;
        m_spareSignature = m_signature;
    }
    // Even a reused item takes up the main item's current video composition.
    item->replaceVideoComposition(main->videoComposition());
    m_spareLookBehind = false;
    item->setForwardPlaybackEndTime(end);

    const std::weak_ptr<int> life = m_life;
    onMain([=, this] {
        waitReady(item, m_spare, generation, [=, this](bool ready) {
            if (!ready || m_priming != generation)
                return;
            m_spare->seek(start, 0, 0, [=, this](bool finished) {
                if (!life.lock() || !finished || m_priming != generation)
                    return;
                // A spare that has started playing in the meantime is not prerolled or marked
                // ready.
                if (m_spare->rate() != 0)
                    return;
                m_spare->preroll(1, [=, this](bool prerolled) {
                    if (life.lock() && prerolled && m_priming == generation)
                        m_spareReady = true;
                });
            });
        });
    });
}

void PlaybackEngine::startSpare(double after) {
    // Needs a prerolled spare and no swap already scheduled; a negative delay starts it now.
    if (!m_spareReady || m_swapAt)
        return;
    const double host = now() + std::max(after, 0.0);
    // No item time: the spare goes on from the loop start where it stands.
    m_spare->setRate(1, std::nullopt, host);
    m_swapAt = host;
    m_spareReady = false;
    m_spareStandsAt.reset();
    // Playing, it keeps the frames it drew in the old look and draws the new one after them.
    if (std::exchange(m_spareLookBehind, false))
        m_spare->currentItem()->replaceVideoComposition(
            m_player->currentItem()->videoComposition());
}

// A no-op unless a start is scheduled. The new play token makes earlier play callbacks ignore
// themselves.
void PlaybackEngine::swapInSpare() {
    if (!m_swapAt)
        return;
    m_swapAt.reset();
    ++m_playToken;
    m_awaitingAudioStart = false;
    m_scheduledStart.reset();
    const bool handoff = std::exchange(m_handingOff, false);
    m_isSeeking = false;
    ++m_swaps;

    if (handoff) {
        // The old player and output are kept in m_retiring for 0.4 s; letRetiringGo first releases
        // whatever was retiring before. A fresh spare replaces the one that became main.
        const std::shared_ptr<CompositionPlayer> old = m_player;
        const std::shared_ptr<VideoOutput> oldOutput = m_videoOutput;
        m_signature = m_spareSignature;
        m_player = m_spare;
        m_videoOutput = m_spareOutput;
        letRetiringGo();
        m_retiring = Retiring{old, oldOutput, now() + 0.4};
        m_spare = makePlayer();
        markRoles();
        m_spareOutput.reset();
        m_spareSignature.reset();
        if (m_loopSpan)
            prepareLoopSpare();
        return;
    }

    // On the loop path the two players trade places, and the old main becomes the spare. It keeps
    // its item and signature, so prepareLoopSpare can park it back at the loop start.
    m_wrapped = true;
    if (m_loopSpan) {
        // The frames up to the loop's end that were not shown, then the loop from its start.
        countUnshownBefore(frameIndex(m_loopSpan->second - 1e-6) + 1);
        expectFramesFrom(m_loopSpan->first);
    }
    std::swap(m_player, m_spare);
    m_spareStandsAt.reset();
    markRoles();
    std::swap(m_videoOutput, m_spareOutput);
    m_spareSignature = m_signature;
    m_spare->pause();
    prepareLoopSpare();
}

void PlaybackEngine::setLoopSpan(std::optional<std::pair<double, double>> span) {
    // Ignores spans with a non-finite bound and unchanged spans. The main item's end time and the
    // audio loop always follow the span. During a handoff, only the spare's item end is updated,
    // so the handoff preparation is left in place.
    if (span && (!std::isfinite(span->first) || !std::isfinite(span->second)))
        return;
    if (span == m_loopSpan)
        return;
    m_loopSpan = span;
    const std::optional<double> end = span ? std::optional(span->second) : std::nullopt;
    if (const std::shared_ptr<PlayerItem> item = m_player->currentItem())
        item->setForwardPlaybackEndTime(end);
    m_audio->setLoop(span);
    if (!m_handingOff) {
        if (span) {
            prepareLoopSpare();
        } else if (m_rangeStart && idle()) {
            // A spare that never started stays where it stands.
            parkSpareAtRange();
        } else {
            cancelSpare();
        }
    } else if (const std::shared_ptr<PlayerItem> item = m_spare->currentItem()) {
        item->setForwardPlaybackEndTime(end);
    }
}

// A loop is armed once the spare is prerolled or already scheduled to start.
bool PlaybackEngine::loopArmed() const { return m_loopSpan && (m_spareReady || m_swapAt); }
