#include "platform/av/CompositionPlayer.h"

#include "platform/MainLoop.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/PlaybackPacing.h"
#include "platform/av/PlayerState.h"
#include "platform/av/SourceReaders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>

std::mutex &playerLock() {
    static std::mutex lock;
    return lock;
}

void DeferredCalls::postToMain() {
    for (std::function<void()> &call : m_calls)
        MainLoop::shared().post(std::move(call));
    m_calls.clear();
}

namespace {

using Answer = VideoCompositionRequest::Answer;

QString cannotPlay() { return QStringLiteral("Couldn't play the timeline."); }

QString validationError(const VideoComposition &video) {
    if (!video.frameDuration.isPositive() || video.frameDuration.timescale <= 0 ||
        !video.renderSize.isValid() || video.renderSize.isEmpty() || !video.makeCompositor)
        return cannotPlay();
    return {};
}

// The most a frame is asked ahead of the present to be in time. Asking further ahead would
// leave the picture still for longer than a viewer's stall watch waits (0.25 s); a player
// slower than that shows its frames late instead.
constexpr double longestLead = 0.2;

void answered(const std::weak_ptr<PlayerCore> &weakCore, quint64 epoch, quint64 look, qint64 index,
              double time, double askedAt, Answer answer) {
    const std::shared_ptr<PlayerCore> core = weakCore.lock();
    if (!core)
        return;
    DeferredCalls calls;
    {
        std::lock_guard lock(playerLock());
        if (core->stopping || epoch != core->epoch || !core->state)
            return;
        core->inFlight.erase(index);
        if (answer.kind == Answer::Kind::frame && std::isfinite(askedAt))
            core->tookToDraw(core->now() - askedAt);
        const bool stale = look != core->look;
        const auto drawn = core->state->frames.find(index);
        if (answer.kind == Answer::Kind::frame && !answer.frame.image.isNull()) {
            // A frame drawn with the look before serves until its redraw, never over one
            // drawn with the present look.
            if (!stale || drawn == core->state->frames.end() || drawn->second.stale) {
                BufferedFrame &frame = core->state->frames[index];
                frame.time = time;
                frame.buffer = std::move(answer.frame);
                frame.serial = core->state->nextSerial++;
                frame.stale = stale;
            }
        } else if (!stale) {
            core->failed.insert(index);
        }
        core->settle(calls);
        core->updatePacing();
        core->wake.notify_all();
    }
    calls.postToMain();
}

// The render thread: keeps the item's compositor, draws the frames the clock is about to
// need and sleeps until something changes. Everything it releases that others may have made
// (items, video compositions, requests) goes while the lock is not held.
class Renderer {
  public:
    Renderer(PlayerCore &core, std::weak_ptr<PlayerCore> weakCore)
        : m_core(core), m_weakCore(std::move(weakCore)), m_readers(core.givesWay) {}

    void run() {
        std::unique_lock lock(playerLock());
        while (!m_core.stopping) {
            if (!step(lock))
                sleep(lock);
        }
        lock.unlock();
        m_item.reset();
        if (m_compositor)
            m_compositor->cancelAllPendingVideoCompositionRequests();
        m_compositor.reset();
    }

  private:
    struct Job {
        qint64 index = 0;
        double askedAt = 0; // host time; NaN when not asked while playing
        quint64 epoch = 0;
        quint64 look = 0;
        quint64 sourceStamp = 0;
        std::shared_ptr<const Composition> composition;
        std::shared_ptr<const VideoComposition> video;
    };

    // One piece of work; false when there is none. Called and returns with the lock held.
    bool step(std::unique_lock<std::mutex> &lock) {
        DeferredCalls calls;
        m_core.settleEnd(calls);
        m_core.settle(calls);
        m_core.updatePacing();
        if (!calls.isEmpty()) {
            lock.unlock();
            calls.postToMain();
            lock.lock();
            return true;
        }
        if (m_item != m_core.state) {
            std::shared_ptr<ItemState> previous = std::exchange(m_item, m_core.state);
            lock.unlock();
            previous.reset();
            lock.lock();
            return true;
        }
        if (m_madeForItem != m_core.itemStamp ||
            (m_item && m_madeForVersion != m_item->videoCompositionVersion)) {
            followComposition(lock);
            return true;
        }
        if (m_core.cancelRequests) {
            m_core.cancelRequests = false;
            if (m_compositor) {
                lock.unlock();
                m_compositor->cancelAllPendingVideoCompositionRequests();
                lock.lock();
            }
            return true;
        }
        std::optional<Job> job = nextJob();
        if (!job)
            return false;
        lock.unlock();
        draw(std::exchange(job, std::nullopt).value());
        lock.lock();
        return true;
    }

    // Makes the compositor for a new item or a video composition of another class, and
    // decides the item's status.
    void followComposition(std::unique_lock<std::mutex> &lock) {
        const quint64 stamp = m_core.itemStamp;
        std::shared_ptr<const VideoComposition> video = m_item ? m_item->videoComposition : nullptr;
        const quint64 version = m_item ? m_item->videoCompositionVersion : 0;
        const bool keep = m_compositor && video && m_madeForItem == stamp &&
                          !video->customVideoCompositorClass.isEmpty() &&
                          video->customVideoCompositorClass == m_compositorClass;
        lock.unlock();
        QString error = video ? validationError(*video) : QString();
        if (!keep) {
            if (m_compositor)
                m_compositor->cancelAllPendingVideoCompositionRequests();
            m_compositor.reset();
            m_context = RenderContext();
            if (video && error.isEmpty())
                m_compositor = video->makeCompositor();
            if (m_compositor) {
                m_compositorClass = video->customVideoCompositorClass;
                const bool hdr = video->colorTransferFunction == ColorTag::hlg;
                m_format = m_compositor->requiredPixelBufferAttributesForRenderContext()
                               .pixelFormats.value(0, hdr ? QImage::Format_RGBA16FPx4
                                                          : QImage::Format_RGBA8888);
            } else if (video && error.isEmpty()) {
                error = cannotPlay();
            }
        }
        video.reset();
        lock.lock();
        m_madeForItem = stamp;
        m_madeForVersion = version;
        DeferredCalls calls;
        if (m_item && m_core.state == m_item && m_core.itemStamp == stamp)
            m_core.setStatus(error.isEmpty() ? PlayerItem::Status::readyToPlay
                                             : PlayerItem::Status::failed,
                             error, calls);
        lock.unlock();
        calls.postToMain();
        if (!error.isEmpty() && m_compositor) {
            m_compositor->cancelAllPendingVideoCompositionRequests();
            m_compositor.reset();
        }
        lock.lock();
    }

    // The next frame to draw: from the present time on, one frame while paused, a few while
    // playing or prerolling. Under the lock; marks it in flight.
    std::optional<Job> nextJob() {
        if (!m_item || !m_compositor || m_item->status != PlayerItem::Status::readyToPlay ||
            int(m_core.inFlight.size()) >= CompositionPlayer::framesInFlight)
            return std::nullopt;
        const qint64 present = m_core.presentIndex();
        const bool playing = m_core.playing();
        const int window = playing || m_core.preroll ? m_core.framesAhead : 1;
        const double now = m_core.now();
        qint64 first = present;
        const bool timed = playing && !m_core.preroll && !m_core.seek &&
                           m_core.clock->followsRealTime() && !m_core.keepsEveryFrame;
        if (timed) {
            // A frame that would only arrive after its time is skipped rather than drawn
            // late: the picture drops frames evenly and keeps time with the sound, instead of
            // running behind with every frame. (A clock moved by hand waits for the picture.)
            const double lead = m_core.drawLatency();
            first = std::max(present, m_item->frameIndex(m_core.itemTimeAt(now + lead)));
        }
        const qint64 last = std::min(first + window - 1, m_item->lastIndex());
        if (playing) {
            // A frame skipped stays skipped: once a later one is asked, the readers have gone
            // past it, and drawing it would send them back to a key frame.
            qint64 furthest = m_core.inFlight.empty() ? -1 : *m_core.inFlight.rbegin();
            if (!m_item->frames.empty())
                furthest = std::max(furthest, m_item->frames.rbegin()->first);
            if (furthest >= present)
                first = std::max(first, furthest + 1);
            else if (m_core.keepsEveryFrame && furthest >= 0)
                // The clock went past frames not drawn yet; they are drawn all the same, in
                // order, for the owner holds the clock back to them.
                first = furthest + 1;
        }
        for (qint64 k = std::max<qint64>(first, 0); k <= last; ++k) {
            if (m_core.inFlight.count(k) || m_core.failed.count(k) || m_item->hasFreshFrame(k))
                continue;
            // While playing, frames drawn before a change of look are shown as they are: by the
            // time a redraw arrived they would be past, and redrawing them sends the readers
            // back to a key frame, stalling the picture. The new look starts after them.
            if (playing && !m_core.preroll && m_item->frames.count(k))
                continue;
            m_core.inFlight.insert(k);
            return Job{k,
                       timed ? now : std::numeric_limits<double>::quiet_NaN(),
                       m_core.epoch,
                       m_core.look,
                       m_core.sourceStamp,
                       m_item->composition,
                       m_item->videoComposition};
        }
        return std::nullopt;
    }

    // Decodes the sources of one frame and hands its request to the compositor. Unlocked.
    void draw(Job job) {
        // Work ahead waits its turn behind the picture on screen, decoding and composing alike;
        // a whole frame is more work than a packet of catch-up, so it waits longer.
        PlaybackPacing::giveWay(60, m_core.givesWay.get());
        const MediaTime frameDuration = job.video->frameDuration;
        const MediaTime time(job.index * frameDuration.value, frameDuration.timescale);
        RequestPtr request;
        if (InstructionPtr instruction = job.video->instruction(time)) {
            const bool hdr = job.video->colorTransferFunction == ColorTag::hlg;
            const quint64 stamp = job.sourceStamp;
            QHash<qint32, QImage> frames =
                m_readers.frames(*job.composition, instruction->requiredSourceTrackIDs(), time, hdr,
                                 stamp, [this, stamp](qint32 id, ReadCancelPtr cancel) {
                                     std::lock_guard lock(playerLock());
                                     if (m_core.sourceStamp == stamp)
                                         m_core.reads[id] = std::move(cancel);
                                     else
                                         cancel->cancel();
                                 });
            RenderContext context;
            context.size = job.video->renderSize;
            context.format = m_format;
            if (context.size != m_context.size || context.format != m_context.format) {
                m_compositor->renderContextChanged(context);
                m_context = context;
            }
            request = std::make_shared<VideoCompositionRequest>(
                time, std::move(instruction), context, std::move(frames),
                [weakCore = m_weakCore, epoch = job.epoch, look = job.look, index = job.index,
                 seconds = time.seconds(), askedAt = job.askedAt](Answer answer) {
                    answered(weakCore, epoch, look, index, seconds, askedAt, std::move(answer));
                });
        }
        bool wanted;
        {
            std::lock_guard lock(playerLock());
            wanted = job.epoch == m_core.epoch && !m_core.stopping;
        }
        if (!request) {
            // No instruction covers the frame: it stays undrawn.
            answered(m_weakCore, job.epoch, job.look, job.index, 0, job.askedAt,
                     Answer{Answer::Kind::failed, {}, {}, 0});
        } else if (wanted) {
            m_compositor->startVideoCompositionRequest(std::move(request));
        }
        // A request not wanted answers itself as cancelled as it goes, to an epoch gone by.
    }

    // Waits for an answer, a transport change, a clock move or the next frame's time.
    void sleep(std::unique_lock<std::mutex> &lock) {
        std::optional<double> wakeHost;
        if (m_item && m_core.playing()) {
            if (m_core.now() < m_core.anchorHost) {
                wakeHost = m_core.anchorHost;
            } else {
                const qint64 present = m_core.presentIndex();
                const double end = m_item->endTime();
                wakeHost = m_core.hostTimeAt(
                    present >= 0 ? std::min(m_item->frameTime(present + 1), end) : end);
            }
        }
        if (wakeHost && m_core.clock->followsRealTime()) {
            const double seconds = std::max(*wakeHost - m_core.now(), 0.001);
            m_core.wake.wait_for(lock, std::chrono::duration<double>(seconds));
        } else {
            m_core.wake.wait(lock);
        }
    }

    PlayerCore &m_core;
    const std::weak_ptr<PlayerCore> m_weakCore;
    std::shared_ptr<ItemState> m_item;
    SourceReaders m_readers;
    std::unique_ptr<VideoCompositor> m_compositor;
    QString m_compositorClass;
    QImage::Format m_format = QImage::Format_RGBA8888;
    RenderContext m_context;
    quint64 m_madeForItem = 0;
    quint64 m_madeForVersion = 0;
};

} // namespace

double PlayerCore::itemTimeAt(double host) const {
    if (!state)
        return 0;
    double t = anchorItem;
    if (!held)
        t += host >= anchorHost ? (host - anchorHost) * rate : (host - anchorHost) * leadRate;
    return std::isfinite(t) ? std::clamp(t, 0.0, state->endTime()) : 0;
}

std::optional<double> PlayerCore::hostTimeAt(double itemTime) const {
    if (!state || held || !std::isfinite(itemTime))
        return std::nullopt;
    if (itemTime >= anchorItem && rate > 0)
        return anchorHost + (itemTime - anchorItem) / rate;
    if (itemTime < anchorItem && leadRate > 0)
        return anchorHost - (anchorItem - itemTime) / leadRate;
    return std::nullopt;
}

double PlayerCore::drawLatency() const {
    std::array<double, 3> sorted = drawLatencies;
    std::sort(sorted.begin(), sorted.end());
    return sorted[1];
}

void PlayerCore::tookToDraw(double seconds) {
    // One slow frame (a reader reopened at a key frame) moves the median by nothing.
    std::rotate(drawLatencies.begin(), drawLatencies.begin() + 1, drawLatencies.end());
    drawLatencies.back() = std::clamp(seconds, 0.0, longestLead);
}

qint64 PlayerCore::presentIndex() const {
    return state ? state->frameIndex(itemTimeAt(now())) : -1;
}

void PlayerCore::finish(CompositionPlayer::Completion &completion, bool finished,
                        DeferredCalls &calls) {
    if (completion)
        calls.add([completion = std::move(completion), finished] { completion(finished); });
    completion = nullptr;
}

void PlayerCore::finishPending(bool finished, DeferredCalls &calls) {
    if (seek) {
        finish(seek->completion, finished, calls);
        seek.reset();
        held = false;
    }
    if (preroll) {
        finish(*preroll, finished, calls);
        preroll.reset();
    }
}

void PlayerCore::restartRendering() {
    ++epoch;
    ++sourceStamp;
    inFlight.clear();
    failed.clear();
    cancelRequests = true;
    if (state)
        state->frames.clear();
    for (const auto &[id, cancel] : reads)
        cancel->cancel();
    reads.clear();
    wake.notify_all();
}

void PlayerCore::videoCompositionReplaced(bool sameFrames) {
    failed.clear();
    ++look;
    if (!sameFrames || !playing()) {
        // Paused, the one frame being drawn is asked again in the new look at once.
        ++epoch;
        inFlight.clear();
        cancelRequests = true;
    }
    if (!sameFrames) {
        state->frames.clear();
    } else {
        // Drawn frames (and while playing those being drawn) stay on screen until their
        // redraws arrive, so a playing picture keeps moving through a change of look instead
        // of freezing until the new frames are drawn, and its readers keep their place.
        for (auto &[index, frame] : state->frames)
            frame.stale = true;
    }
    if (seek)
        seek->index = state->frameIndex(seek->time);
    wake.notify_all();
}

void PlayerCore::setStatus(PlayerItem::Status status, const QString &error, DeferredCalls &calls) {
    if (state->status == status || state->status == PlayerItem::Status::failed)
        return;
    state->status = status;
    state->error = error;
    if (status == PlayerItem::Status::failed)
        finishPending(false, calls);
    if (state->onStatusChanged) {
        calls.add([item = std::weak_ptr<ItemState>(state), changed = state->onStatusChanged] {
            if (item.lock())
                changed();
        });
    }
}

void PlayerCore::updatePacing() {
    bool behind = false;
    if (state && !stopping && !givesWay->load() && (playing() || preroll)) {
        // Two frames drawn past the one on screen leave time for work ahead.
        const qint64 present = presentIndex();
        const qint64 wanted = std::min<qint64>(2, state->lastIndex() - present);
        const auto next = state->frames.upper_bound(present);
        behind = std::distance(next, state->frames.end()) < wanted;
    }
    if (!behind)
        shortOfFrames.reset();
    else if (!shortOfFrames)
        shortOfFrames = PlaybackPacing::shortOfFrames();
}

bool PlayerCore::drawsNext(qint64 index) const {
    if (!keepsEveryFrame || !state)
        return false;
    qint64 furthest = inFlight.empty() ? -1 : *inFlight.rbegin();
    if (!state->frames.empty())
        furthest = std::max(furthest, state->frames.rbegin()->first);
    return furthest >= 0 && index > furthest && index <= furthest + framesAhead;
}

bool PlayerCore::windowReady() const {
    const qint64 first = presentIndex();
    if (first < 0)
        return true;
    const qint64 last = std::min(first + framesAhead - 1, state->lastIndex());
    for (qint64 k = first; k <= last; ++k) {
        if (!state->hasFreshFrame(k) && !failed.count(k))
            return false;
    }
    return true;
}

void PlayerCore::settle(DeferredCalls &calls) {
    if (!state)
        return;
    if (seek &&
        (seek->index < 0 || state->hasFreshFrame(seek->index) || failed.count(seek->index))) {
        held = false;
        anchorItem = seek->time;
        anchorHost = std::max(anchorHost, now());
        leadRate = 0;
        // An output sees the landing frame as new even when it took it before the seek.
        if (auto it = state->frames.find(seek->index); it != state->frames.end())
            it->second.serial = state->nextSerial++;
        finish(seek->completion, true, calls);
        seek.reset();
    }
    if (preroll && !seek && windowReady()) {
        finish(*preroll, true, calls);
        preroll.reset();
    }
    const qint64 present = presentIndex();
    if (present < 0)
        return;
    // Frames the clock has passed go, except the one still on screen (and, for a player
    // keeping every frame, a few before it: its owner may hold the clock back to them when
    // they were not shown in time).
    auto shown = state->frames.upper_bound(present);
    if (shown != state->frames.begin()) {
        auto kept = std::prev(shown);
        for (int k = 0; keepsEveryFrame && k < CompositionPlayer::framesPassedKept &&
                        kept != state->frames.begin();
             ++k)
            --kept;
        state->frames.erase(state->frames.begin(), kept);
    }
    failed.erase(failed.begin(), failed.lower_bound(present));
}

void PlayerCore::settleEnd(DeferredCalls &calls) {
    if (!state || held || rate <= 0)
        return;
    const double host = now();
    if (host < anchorHost)
        return;
    const double end = state->endTime();
    if (anchorItem + (host - anchorHost) * rate < end)
        return;
    anchorItem = end;
    anchorHost = host;
    rate = 0;
    leadRate = 0;
    if (onPlayedToEnd) {
        calls.add([core = weak_from_this(), ended = onPlayedToEnd, item = item] {
            if (core.lock())
                ended(item);
        });
    }
    wake.notify_all();
}

CompositionPlayer::CompositionPlayer(std::shared_ptr<PlayerClock> clock)
    : m_core(std::make_shared<PlayerCore>()) {
    m_core->clock = clock ? std::move(clock) : PlayerClock::steady();
    m_core->anchorHost = m_core->now();
    watch(m_core->clock);
    m_thread = std::thread([this] { run(); });
}

CompositionPlayer::~CompositionPlayer() {
    DeferredCalls calls;
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard lock(playerLock());
        PlayerCore &core = *m_core;
        core.stopping = true;
        core.finishPending(false, calls);
        if (core.state) {
            core.state->player = nullptr;
            core.state->frames.clear();
        }
        for (const auto &[id, cancel] : core.reads)
            cancel->cancel();
        item = std::move(core.item);
        core.state.reset();
        core.shortOfFrames.reset();
        core.wake.notify_all();
    }
    calls.postToMain();
    m_thread.join();
    m_core->clock->unwatch(m_core->watchHandle);
}

void CompositionPlayer::watch(const std::shared_ptr<PlayerClock> &clock) {
    // A clock that moves only when told wakes the render thread; taking the lock first means
    // the thread is either about to look at the clock or already waiting.
    m_core->watchHandle = clock->watch([core = m_core.get()] {
        { std::lock_guard lock(playerLock()); }
        core->wake.notify_all();
    });
}

std::shared_ptr<PlayerClock> CompositionPlayer::sourceClock() const {
    std::lock_guard lock(playerLock());
    return m_core->clock;
}

void CompositionPlayer::setSourceClock(std::shared_ptr<PlayerClock> clock) {
    if (!clock)
        return;
    std::shared_ptr<PlayerClock> previous;
    PlayerClock::WatchHandle previousWatch;
    {
        std::lock_guard lock(playerLock());
        if (clock == m_core->clock)
            return;
        previous = m_core->clock;
        previousWatch = m_core->watchHandle;
    }
    const PlayerClock::WatchHandle handle = clock->watch([core = m_core.get()] {
        { std::lock_guard lock(playerLock()); }
        core->wake.notify_all();
    });
    {
        std::lock_guard lock(playerLock());
        PlayerCore &core = *m_core;
        // The anchor keeps its distance from the present on the new clock.
        core.anchorHost += clock->hostTime() - core.now();
        core.clock = clock;
        core.watchHandle = handle;
        core.wake.notify_all();
    }
    previous->unwatch(previousWatch);
}

std::shared_ptr<PlayerItem> CompositionPlayer::currentItem() const {
    std::lock_guard lock(playerLock());
    return m_core->item;
}

bool CompositionPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item, double at) {
    DeferredCalls calls;
    std::shared_ptr<PlayerItem> previous;
    {
        std::lock_guard lock(playerLock());
        PlayerCore &core = *m_core;
        if (item == core.item)
            return true;
        if (item && item->m_state->player && item->m_state->player != &core)
            return false;
        core.finishPending(false, calls);
        if (core.state) {
            core.state->player = nullptr;
            core.state->frames.clear();
        }
        previous = std::move(core.item);
        core.item = std::move(item);
        core.state = core.item ? core.item->m_state : nullptr;
        if (core.state)
            core.state->player = &core;
        ++core.itemStamp;
        core.restartRendering();
        core.anchorItem =
            core.state && std::isfinite(at) ? std::clamp(at, 0.0, core.state->endTime()) : 0;
        core.anchorHost = core.now();
        core.leadRate = 0;
        core.held = false;
    }
    calls.postToMain();
    return true;
}

void CompositionPlayer::setRate(double rate, std::optional<double> itemTime,
                                std::optional<double> hostTime) {
    DeferredCalls calls;
    {
        std::lock_guard lock(playerLock());
        PlayerCore &core = *m_core;
        if (!std::isfinite(rate) || rate < 0)
            rate = 0;
        const double now = core.now();
        const double at = hostTime && std::isfinite(*hostTime) ? *hostTime : now;
        if (itemTime && core.state) {
            core.finishPending(false, calls);
            const double target =
                std::isfinite(*itemTime) ? std::clamp(*itemTime, 0.0, core.state->endTime()) : 0;
            const qint64 index = core.state->frameIndex(target);
            // A small move while playing (the picture put back onto the sound) keeps the frames
            // and readers it has: their content is unchanged, and reopening stalls the picture.
            const bool near =
                core.playing() && rate > 0 && std::abs(target - core.itemTimeAt(now)) <= 0.5;
            if (index >= 0 && !near && !core.state->hasFreshFrame(index) &&
                !core.inFlight.count(index))
                core.restartRendering();
            core.anchorItem = target;
            core.leadRate = 0;
        } else if (core.held) {
            // The seek lands at this host time at the earliest.
        } else {
            core.anchorItem = core.itemTimeAt(at);
            // Until a later host time the item goes on as it was.
            core.leadRate = at > now ? core.rate : 0;
        }
        core.anchorHost = at;
        core.rate = rate;
        core.settle(calls);
        core.settleEnd(calls);
        core.wake.notify_all();
    }
    calls.postToMain();
}

double CompositionPlayer::rate() const {
    DeferredCalls calls;
    double rate;
    {
        std::lock_guard lock(playerLock());
        m_core->settleEnd(calls);
        rate = m_core->rate;
    }
    calls.postToMain();
    return rate;
}

double CompositionPlayer::currentTime() const {
    DeferredCalls calls;
    double time;
    {
        std::lock_guard lock(playerLock());
        m_core->settleEnd(calls);
        time = m_core->itemTimeAt(m_core->now());
    }
    calls.postToMain();
    return time;
}

std::optional<double> CompositionPlayer::itemTime(double hostTime) const {
    std::lock_guard lock(playerLock());
    if (!m_core->state || !std::isfinite(hostTime))
        return std::nullopt;
    return m_core->itemTimeAt(hostTime);
}

std::optional<double> CompositionPlayer::hostTime(double itemTime) const {
    std::lock_guard lock(playerLock());
    return m_core->hostTimeAt(itemTime);
}

void CompositionPlayer::seek(double time, double toleranceBefore, double toleranceAfter,
                             Completion completion) {
    DeferredCalls calls;
    {
        std::lock_guard lock(playerLock());
        PlayerCore &core = *m_core;
        if (!core.state || core.state->status == PlayerItem::Status::failed) {
            core.finish(completion, false, calls);
        } else {
            core.finishPending(false, calls);
            ItemState &state = *core.state;
            const double target = std::isnan(time) ? 0 : std::clamp(time, 0.0, state.endTime());
            const qint64 index = state.frameIndex(target);
            const double before = std::isnan(toleranceBefore) ? 0 : std::max(toleranceBefore, 0.0);
            const double after = std::isnan(toleranceAfter) ? 0 : std::max(toleranceAfter, 0.0);
            double landing = target;
            qint64 landingIndex = index;
            if (index >= 0 && !state.hasFreshFrame(index) && (before > 0 || after > 0)) {
                // The drawn frame nearest the target within the tolerance.
                double nearest = std::numeric_limits<double>::infinity();
                for (const auto &[k, frame] : state.frames) {
                    const double distance = std::abs(frame.time - target);
                    if (!frame.stale && frame.time >= target - before &&
                        frame.time <= target + after && distance < nearest) {
                        nearest = distance;
                        landing = frame.time;
                        landingIndex = k;
                    }
                }
            }
            if (landingIndex >= 0 && !state.hasFreshFrame(landingIndex) &&
                !core.inFlight.count(landingIndex) && !core.drawsNext(landingIndex))
                core.restartRendering();
            core.anchorItem = landing;
            core.anchorHost = core.now();
            core.leadRate = 0;
            core.held = true;
            core.seek = PlayerCore::PendingSeek{landingIndex, landing, std::move(completion)};
            core.settle(calls);
            core.wake.notify_all();
        }
    }
    calls.postToMain();
}

void CompositionPlayer::preroll(double, Completion completion) {
    DeferredCalls calls;
    {
        std::lock_guard lock(playerLock());
        PlayerCore &core = *m_core;
        if (!core.state || core.state->status == PlayerItem::Status::failed) {
            core.finish(completion, false, calls);
        } else {
            if (core.preroll)
                core.finish(*core.preroll, false, calls);
            core.preroll = std::move(completion);
            core.settle(calls);
            core.wake.notify_all();
        }
    }
    calls.postToMain();
}

void CompositionPlayer::cancelPendingPrerolls() {
    DeferredCalls calls;
    {
        std::lock_guard lock(playerLock());
        if (m_core->preroll) {
            m_core->finish(*m_core->preroll, false, calls);
            m_core->preroll.reset();
        }
    }
    calls.postToMain();
}

bool CompositionPlayer::isReadyForDisplay() const {
    std::lock_guard lock(playerLock());
    const PlayerCore &core = *m_core;
    return core.state && !core.seek && core.state->frameShown(core.presentIndex()) != nullptr;
}

void CompositionPlayer::setGivesWay(bool givesWay) {
    std::lock_guard lock(playerLock());
    m_core->givesWay->store(givesWay);
    m_core->updatePacing();
}

bool CompositionPlayer::givesWay() const { return m_core->givesWay->load(); }

void CompositionPlayer::setKeepsEveryFrame(bool keeps, int framesAhead) {
    std::lock_guard lock(playerLock());
    m_core->keepsEveryFrame = keeps;
    m_core->framesAhead = keeps ? std::max(framesAhead, CompositionPlayer::framesAhead)
                                : CompositionPlayer::framesAhead;
    m_core->wake.notify_all();
}

bool CompositionPlayer::isShortOfPresentFrame() const {
    std::lock_guard lock(playerLock());
    const PlayerCore &core = *m_core;
    if (!core.state || !core.playing() || core.state->status != PlayerItem::Status::readyToPlay)
        return false;
    const qint64 present = core.presentIndex();
    return present >= 0 && !core.state->hasFreshFrame(present) && !core.failed.count(present);
}

void CompositionPlayer::setOnPlayedToEnd(std::function<void(std::shared_ptr<PlayerItem>)> ended) {
    std::lock_guard lock(playerLock());
    std::swap(m_core->onPlayedToEnd, ended);
}

void CompositionPlayer::run() {
    Renderer renderer(*m_core, m_core);
    renderer.run();
}
