/*
 * Plays a composition's audio through a set of renderers kept in step by one synchronizer, each
 * lane reading its own tracks through its own composition reader. Public calls check their times,
 * update generation counters under syncLock and post the real work to a serial queue that owns the
 * queue-only state. On the queue, applyLoad, runPrime, runPlay, runStop and runLoop build feeds,
 * and fill moves buffers from readers into renderers up to a time horizon. While playing, a timer
 * thread, or each move of a clock moved by hand, posts ticks that call fill again. Stretches map
 * render time to media time across loop wraps and hand-overs; a copy is published under syncLock
 * so mediaTime can answer from other threads.
 */
#include "playback/AudioStream.h"

#include "platform/SerialQueue.h"
#include "platform/av/CompositionAudioReader.h"
#include "playback/AudioKeepAlive.h"
#include "render/CompositionBuilder.h"

#include <QList>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

// Named, not anonymous: Impl holds them, and in a unity batch GCC warns of that.
namespace AudioStreamDetail {

// One point on both timelines: a render time on the synchronizer's clock and the media time heard
// there.
struct Stamp {
    MediaTime render;
    MediaTime media;
};

// From `render` onward, media time is render time minus `offset`; entries are appended in render
// order, and stretchAt picks the one in force.
struct Stretch {
    MediaTime render;
    MediaTime offset;
};

// An open reader for one lane over media window [from, until). Its buffers are moved to render
// time by `offset`, and `rate` turns times into frame counts.
struct Feed {
    std::unique_ptr<CompositionAudioReader> reader;
    MediaTime offset; // render time minus media time
    MediaTime from;
    MediaTime until;
    double rate = 48000;
};

// A buffer already read but not yet enqueued because it starts past the fill horizon; the next
// fill starts with it instead of reading again.
struct Held {
    AudioBuffer buffer; // already stamped with its render time
    MediaTime render;
    MediaTime media;
    MediaTime length;
};

// One renderer playing a group of composition tracks, keyed in `lanes` by QUuid. An empty `tracks`
// list means the lane plays nothing, but its renderer stays attached.
struct Lane {
    std::shared_ptr<AudioRenderer> renderer;
    QList<qint32> tracks;
    double rate = 48000;
    bool needsSpectral = false;
    // Compared by applyLoad to tell whether a lane's sound changed and its feed must be rebuilt.
    qint64 signature = 0;
    // The part of the track gain above 1, which renderer volume (clamped to 1) cannot give; fill
    // multiplies it with clipBoost into the samples themselves.
    float boost = 1;
    float clipBoost = 1;
    std::optional<Feed> feed;
    // End of the sound actually enqueued in the renderer; readEnd can run further, because silent
    // buffers advance it without being enqueued.
    std::optional<Stamp> queuedEnd;
    std::optional<Stamp> readEnd; // none: the lane does not read
    std::optional<Held> held;
    // Set on a hand-over so the next fill reads past `until`, up to half a second more, until one
    // buffer is queued; this lets the new feed overlap the old queued end.
    bool needsPrime = false;

    // Cancels the reader only; the feed stays set, so callers that want it gone also reset it.
    void cancelFeed() {
        if (feed)
            feed->reader->cancelReading();
    }
    // Back to idle: nothing read, nothing queued.
    void reset() {
        // The reader is cancelled before it is dropped, and the renderer is flushed, so nothing
        // already queued is heard.
        cancelFeed();
        feed.reset();
        held.reset();
        needsPrime = false;
        queuedEnd.reset();
        readEnd.reset();
        renderer->flush();
    }
};

// What the last runPrime filled for. runPlay reuses those queued buffers only when the composition
// pointer and duration are still the same and the play time is within kPlayTolerance.
struct PrimedState {
    MediaTime time;
    std::shared_ptr<const Composition> composition; // held so its address is not reused
    MediaTime duration;
};

// State read by callers on other threads, always under syncLock. play and stop bump `generation`
// and prime bumps `primeGeneration`; queue work that finds a newer value gives up.
struct SyncState {
    quint64 generation = 0;
    quint64 primeGeneration = 0;
    bool playing = false;
    QList<Stretch> stretches;
    std::optional<double> primedTime;
};

} // namespace AudioStreamDetail
using namespace AudioStreamDetail;

namespace {

// Timescale for latency values, so an output latency in seconds keeps sample precision.
constexpr qint32 kLatencyScale = 48000;
// Renderers kept attached to the synchronizer with no lane, so a lane can start during playback
// without attaching a new renderer.
constexpr qsizetype kSpareCount = 6;
// Oldest stretches are dropped beyond this count; mediaTime only needs the recent ones.
constexpr int kMaxStretches = 8;
constexpr qsizetype kSilentFrames = 256;
// Seconds read before the start point when a feed is made for prime or play; the reader start is
// then rounded down to a tenth.
constexpr double kPrimeLead = 0.05;
constexpr double kRestartLead = 0.25;
// Fill keeps queued sound up to now plus output latency plus this many seconds.
constexpr double kFillAhead = 0.2;
// Queued sound ending sooner than now plus latency plus this is too close to continue from, so the
// lane restarts instead.
constexpr double kHandOverMargin = 0.03;
constexpr double kRestartMargin = 0.1;
// Extra seconds added to the earliest host start time after output latency.
constexpr double kStartDelay = 0.008;
// A prime this close to the last primed time, in seconds, is skipped.
constexpr double kPrimedTolerance = 0.001;
// How far a play time or query may be from the primed time for the primed buffers to count.
constexpr double kPlayTolerance = 0.002;
// Cap on the output latency read from the device, in seconds.
constexpr double kMaxLatency = 1.0;

// Times beyond this many seconds are refused like non-finite ones: sums of media times
// near the 64-bit tick limit would overflow.
constexpr double kLongestTime = 1e10;

// Refuses NaN, infinities and anything beyond kLongestTime seconds in either direction.
bool usableTime(double seconds) {
    return std::isfinite(seconds) && std::abs(seconds) <= kLongestTime;
}

// A value that cannot be converted becomes zero at the requested timescale.
MediaTime seconds(double value, qint32 timescale) {
    return MediaTime::fromSeconds(value, timescale).value_or(MediaTime(0, timescale));
}

// Falls back to 48000 for NaN, infinite or below-1 rates; for example 0.5 becomes 48000.
double usableRate(double rate) { return std::isfinite(rate) && rate >= 1 ? rate : 48000; }

// The last entry starting at or before `t`; the first when none does; none when empty.
std::optional<Stretch> stretchAt(const QList<Stretch> &stretches, const MediaTime &t) {
    // With no stretches there is no mapping; callers then skip their work.
    if (stretches.isEmpty())
        return std::nullopt;
    // Searching from the end returns the latest entry in force. With stretches at render 0 and 5,
    // t=3 gives the first, t=7 the second, and t=-1 falls back to the first.
    for (qsizetype i = stretches.size() - 1; i >= 0; --i)
        if (stretches[i].render <= t)
            return stretches[i];
    return stretches.first();
}

// An empty buffer counts as not silent; only a buffer whose samples are all exactly zero is
// silent.
bool isSilent(const AudioBuffer &buffer) {
    if (buffer.samples.isEmpty())
        return false;
    for (float sample : buffer.samples)
        if (sample != 0.0f)
            return false;
    return true;
}

} // namespace

// All queue-only state of the stream; members under "Queue only" are touched only by work posted
// to `queue`.
struct AudioStream::Impl {
    // Callbacks from other threads reach the stream only through this, so that none of them
    // runs stream work once teardown has begun.
    struct Gate {
        std::mutex lock;
        Impl *impl = nullptr;
    };

    explicit Impl(std::shared_ptr<AudioDevice> device);
    ~Impl();

    void post(std::function<void()> work) { queue->async(std::move(work)); }
    // The gate lock is held while posting, so teardown's clearing of `impl` waits for any post in
    // progress and later callbacks find null.
    static void postThrough(const std::shared_ptr<Gate> &gate,
                            const std::function<void(Impl &)> &work) {
        std::lock_guard guard(gate->lock);
        if (Impl *impl = gate->impl)
            impl->post([impl, work] { work(*impl); });
    }

    std::shared_ptr<AudioRenderer> makeRenderer();
    // Host time of the synchronizer's source clock, used to pick when playback starts.
    double hostNow() const { return synchronizer.sourceClock()->hostTime(); }
    // Latency plus a margin, e.g. 0.02 s latency with kFillAhead gives 0.22 s at the 48000
    // timescale.
    MediaTime latencyPlus(double extra) const { return latency + seconds(extra, kLatencyScale); }
    void topUpSpares();
    void applyVolume(const QUuid &key, Lane &lane);
    void readOutputLatency();
    void setTimerRunning(bool running);
    // Finds the stretch in force at render time t among the queue-side stretches.
    std::optional<Stretch> stretch(const MediaTime &t) const { return stretchAt(stretches, t); }
    void publishStretches();
    bool generationIs(quint64 generation) const;
    void startAt(quint64 generation, const MediaTime &t, double hostTime,
                 const std::function<void(double)> &started);
    void enqueueSilence(const MediaTime &t);

    // Queue work.
    void applyLoad(std::shared_ptr<const Composition> newComposition,
                   std::optional<AudioMix> newMix, const QHash<QUuid, LaneConfig> &configs,
                   double durationSeconds);
    void applyGains(const QHash<QUuid, float> &gains);
    void applyAudible(const QHash<QUuid, bool> &newAudible);
    void runPrime(quint64 generation, quint64 primeGeneration, double at);
    void runPlay(quint64 generation, double at, double hostTime,
                 const std::function<void(double)> &started);
    void runStop();
    void runLoop(std::optional<std::pair<double, double>> newLoop);
    void fill(std::optional<MediaTime> horizon, bool fromNow);
    void wrapClock(const MediaTime &until);
    bool anyFeed() const;
    std::optional<Feed> makeFeed(Lane &lane, const MediaTime &from, MediaTime offset, double lead);
    void restart(Lane &lane);
    void dropPrimed();
    void rendererFlushed(const std::shared_ptr<AudioRenderer> &renderer);
    MediaTime feedEnd() const;

    std::shared_ptr<AudioDevice> device;
    RenderSynchronizer synchronizer;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // Guards `sync`, the only stream state other threads read directly.
    mutable std::mutex syncLock;
    SyncState sync;
    // latencySeconds has its own lock so outputLatency never waits for sync users; `latency` below
    // is the queue's copy.
    mutable std::mutex latencyLock;
    double latencySeconds = 0;

    // Queue only.
    std::optional<PrimedState> primed;
    MediaTime latency{0, kLatencyScale};
    std::shared_ptr<const Composition> composition;
    std::optional<AudioMix> mix;
    // Media duration of the composition; reads are padded but never go past it, and feeds end at
    // it.
    MediaTime duration{0, CompositionBuilder::timescale};
    // Loop bounds in media time; feedEnd stops feeds at the loop end and makeFeed wraps to the
    // loop start.
    std::optional<std::pair<MediaTime, MediaTime>> loop;
    QHash<QUuid, std::shared_ptr<Lane>> lanes;
    QList<std::shared_ptr<AudioRenderer>> spareRenderers;
    QHash<QUuid, bool> audible;
    QHash<QUuid, float> trackGains;
    QList<Stretch> stretches;
    bool playing = false;
    // Lane keys of the latest load; runStop keeps only these lanes.
    QSet<QUuid> wanted;
    bool timerRunning = false;
    int feedsMade = 0;
    // Test hook run by runPrime right after its fill.
    std::function<void()> afterPrimeFill; // tests

    // The refill timer: every 10 ms of real time, or on every move of a clock moved by hand.
    std::mutex timerLock;
    std::condition_variable timerWake;
    bool timerOn = false;
    bool timerQuit = false;
    // Keeps at most one tick waiting on the queue; postTick skips while one is pending.
    std::atomic<bool> tickPending{false};
    std::thread timerThread;
    void postTick();
    void runTimer();

    AudioDevice::WatchHandle deviceWatch = 0;
    PlayerClock::WatchHandle clockWatch = 0;
    std::shared_ptr<PlayerClock> clock;

    // Made last, torn down first: posted work may use everything above.
    std::unique_ptr<SerialQueue> queue;
};

// The gate points at this Impl before any watch is set up, so callbacks from the device or clock
// can reach it from the start.
AudioStream::Impl::Impl(std::shared_ptr<AudioDevice> device)
    : device(device), synchronizer(device), clock(synchronizer.sourceClock()),
      queue(std::make_unique<SerialQueue>("lumo.audio-stream")) {
    gate->impl = this;
    readOutputLatency();
    // A strong copy of the gate: callbacks keep the gate itself alive and find `impl` null once
    // teardown has begun.
    std::shared_ptr<Gate> weak = gate;
    deviceWatch = device->watchDefaultDevice(
        [weak] { postThrough(weak, [](Impl &impl) { impl.readOutputLatency(); }); });
    // Only a clock that does not follow real time needs its moves watched; a real-time clock is
    // served by the 10 ms timer.
    if (clock && !clock->followsRealTime())
        clockWatch = clock->watch([weak] {
            std::lock_guard guard(weak->lock);
            if (weak->impl)
                weak->impl->postTick();
        });
    // Spares are attached up front so the first lanes started during playback find renderers
    // already in step.
    for (qsizetype i = 0; i < kSpareCount; ++i) {
        std::shared_ptr<AudioRenderer> renderer = makeRenderer();
        synchronizer.addRenderer(renderer);
        spareRenderers.append(renderer);
    }
    // The timer thread starts last, once everything it posts to exists.
    timerThread = std::thread([this] { runTimer(); });
}

// Teardown order: close the gate so no callback posts new work, stop the watches, join the timer
// thread so it cannot post, then drop the queue before lanes and renderers it may use.
AudioStream::Impl::~Impl() {
    {
        std::lock_guard guard(gate->lock);
        gate->impl = nullptr;
    }
    device->unwatchDefaultDevice(deviceWatch);
    if (clockWatch)
        clock->unwatch(clockWatch);
    {
        std::lock_guard guard(timerLock);
        timerQuit = true;
    }
    timerWake.notify_all();
    timerThread.join();
    queue.reset();
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes)) {
        lane->cancelFeed();
        // Flushed callbacks are cleared before detaching, so a flush during removal posts nothing.
        lane->renderer->setOnFlushedAutomatically({});
        synchronizer.removeRenderer(lane->renderer);
    }
    for (const std::shared_ptr<AudioRenderer> &renderer : std::as_const(spareRenderers)) {
        renderer->setOnFlushedAutomatically({});
        synchronizer.removeRenderer(renderer);
    }
}

// The flushed callback holds only a weak reference to its renderer, so it never keeps a dropped
// renderer alive; it posts rendererFlushed through the gate.
std::shared_ptr<AudioRenderer> AudioStream::Impl::makeRenderer() {
    auto renderer = std::make_shared<AudioRenderer>();
    std::shared_ptr<Gate> weak = gate;
    std::weak_ptr<AudioRenderer> weakRenderer = renderer;
    renderer->setOnFlushedAutomatically([weak, weakRenderer] {
        postThrough(weak, [weakRenderer](Impl &impl) {
            if (std::shared_ptr<AudioRenderer> renderer = weakRenderer.lock())
                impl.rendererFlushed(renderer);
        });
    });
    return renderer;
}

// exchange returns the old flag, so only the first tick since the last run posts work. The flag
// clears when the work starts, so a tick arriving during fill queues another; fill runs only while
// the queue's timerRunning is set.
void AudioStream::Impl::postTick() {
    if (tickPending.exchange(true))
        return;
    post([this] {
        tickPending = false;
        if (timerRunning)
            fill(std::nullopt, true);
    });
}

// Waits until the timer is switched on or told to quit, then sleeps 10 ms (woken early only by
// quit) and posts a tick. With a clock moved by hand it keeps looping but posts nothing.
void AudioStream::Impl::runTimer() {
    const bool realTime = !clock || clock->followsRealTime();
    std::unique_lock lock(timerLock);
    for (;;) {
        timerWake.wait(lock, [this] { return timerQuit || timerOn; });
        if (timerQuit)
            return;
        timerWake.wait_for(lock, std::chrono::milliseconds(10), [this] { return timerQuit; });
        if (timerQuit)
            return;
        // A clock moved by hand ticks on its moves instead.
        if (timerOn && realTime)
            postTick();
    }
}

// The queue keeps timerRunning; timerOn is the timer thread's copy under timerLock, and the notify
// wakes its first wait.
void AudioStream::Impl::setTimerRunning(bool running) {
    if (timerRunning == running)
        return;
    timerRunning = running;
    {
        std::lock_guard guard(timerLock);
        timerOn = running;
    }
    timerWake.notify_all();
}

// Adds the four latency terms in frames and divides by the nominal rate, capped at kMaxLatency.
// For example 48 + 16 + 512 + 0 frames at 48000 Hz gives 0.012 s. With no terms, or a rate that is
// zero or not finite, the latency is 0.
void AudioStream::Impl::readOutputLatency() {
    double value = 0;
    if (const std::optional<AudioDevice::Latency> terms = device->latency();
        terms && terms->nominalRate > 0 && std::isfinite(terms->nominalRate)) {
        const double frames = double(terms->deviceLatency) + double(terms->safetyOffset) +
                              double(terms->bufferFrameSize) + double(terms->streamLatency);
        value = std::min(frames / terms->nominalRate, kMaxLatency);
    }
    // Writes both copies: the queue's MediaTime and the locked seconds read by outputLatency.
    latency = seconds(value, kLatencyScale);
    std::lock_guard guard(latencyLock);
    latencySeconds = value;
}

// Makes and attaches new renderers until kSpareCount spares exist.
void AudioStream::Impl::topUpSpares() {
    while (spareRenderers.size() < kSpareCount) {
        std::shared_ptr<AudioRenderer> renderer = makeRenderer();
        synchronizer.addRenderer(renderer);
        spareRenderers.append(renderer);
    }
}

// A muted key gets 0; otherwise its gain, 1 by default, and a gain that is not finite becomes 1.
// Renderer volume is the gain clamped to [0, 1] and boost is what exceeds 1. Gain 2.5 gives volume
// 1 and boost 2.5, gain 0.5 gives volume 0.5 and boost 1, and a negative gain gives volume 0 and
// boost 1.
void AudioStream::Impl::applyVolume(const QUuid &key, Lane &lane) {
    float gain = 0;
    if (audible.value(key, true))
        gain = trackGains.value(key, 1.0f);
    if (!std::isfinite(gain))
        gain = 1;
    const float volume = std::clamp(gain, 0.0f, 1.0f);
    if (lane.renderer->volume() != volume)
        lane.renderer->setVolume(volume);
    lane.boost = std::max(gain, 1.0f);
}

// Copies the queue's stretches to the shared state so mediaTime sees them.
void AudioStream::Impl::publishStretches() {
    std::lock_guard guard(syncLock);
    sync.stretches = stretches;
}

bool AudioStream::Impl::generationIs(quint64 generation) const {
    std::lock_guard guard(syncLock);
    return sync.generation == generation;
}

// While stopped, the primed buffers are all that lanes hold, so forgetting the prime also resets
// every lane; while playing, lanes are left alone.
void AudioStream::Impl::dropPrimed() {
    if (!primed)
        return;
    primed.reset();
    {
        std::lock_guard guard(syncLock);
        sync.primedTime.reset();
    }
    if (!playing)
        for (const std::shared_ptr<Lane> &lane : std::as_const(lanes))
            lane->reset();
}

// The end of reading: the loop end when a loop is set and it comes before the duration.
MediaTime AudioStream::Impl::feedEnd() const {
    return loop ? minimum(duration, loop->second) : duration;
}

void AudioStream::Impl::applyLoad(std::shared_ptr<const Composition> newComposition,
                                  std::optional<AudioMix> newMix,
                                  const QHash<QUuid, LaneConfig> &givenConfigs,
                                  double durationSeconds) {
    // The current render time, taken before anything changes, decides whether a removed idle lane
    // still has sound to come.
    const MediaTime now = synchronizer.currentTime();
    composition = std::move(newComposition);
    mix = std::move(newMix);
    duration = cmTime(durationSeconds);
    // A stopped stream's primed buffers were read from the old composition, so they are dropped.
    if (!playing && primed)
        dropPrimed();

    QHash<QUuid, LaneConfig> configs = givenConfigs;
    // With no composition, each config becomes an empty lane that keeps its signature; every rate
    // is made usable.
    for (auto it = configs.begin(); it != configs.end(); ++it) {
        if (!composition)
            *it = LaneConfig{{}, 48000, false, it->signature, 1};
        it->rate = usableRate(it->rate);
    }
    wanted.clear();
    for (auto it = configs.cbegin(); it != configs.cend(); ++it)
        wanted.insert(it.key());

    // Lanes missing from the new configs: while stopped they are removed and detached. While
    // playing, a lane with tracks retires. A trackless lane still reading, or with sound still to
    // come, stays until a later load or stop; otherwise its renderer becomes a spare.
    QList<std::shared_ptr<Lane>> retiring, starting, changed;
    for (const QUuid &key : lanes.keys()) {
        if (configs.contains(key))
            continue;
        Lane &lane = *lanes[key];
        if (!playing) {
            lane.reset();
            synchronizer.removeRenderer(lane.renderer);
            lanes.remove(key);
        } else if (!lane.tracks.isEmpty()) {
            lane.tracks.clear();
            retiring.append(lanes[key]);
        } else if (lane.feed || (lane.queuedEnd && lane.queuedEnd->render > now)) {
            // Still reading, or its queued sound is still to come.
        } else {
            lane.renderer->flush();
            lane.queuedEnd.reset();
            lane.readEnd.reset();
            spareRenderers.append(lane.renderer);
            lanes.remove(key);
        }
    }

    for (auto it = configs.cbegin(); it != configs.cend(); ++it) {
        const QUuid &key = it.key();
        const LaneConfig &config = it.value();
        if (const std::shared_ptr<Lane> existing = lanes.value(key)) {
            Lane &lane = *existing;
            const bool wasEmpty = lane.tracks.isEmpty();
            const bool isEmpty = config.tracks.isEmpty();
            // Any difference in signature, rate, pitch algorithm, clip boost (beyond 0.0001) or in
            // being empty counts as a change.
            const bool isChanged = lane.signature != config.signature || lane.rate != config.rate ||
                                   lane.needsSpectral != config.needsSpectral ||
                                   std::abs(lane.clipBoost - config.clipBoost) > 0.0001f ||
                                   wasEmpty != isEmpty;
            lane.tracks = config.tracks;
            lane.rate = config.rate;
            lane.needsSpectral = config.needsSpectral;
            lane.signature = config.signature;
            lane.clipBoost = config.clipBoost;
            // During playback a lane gaining tracks starts, a changed lane with tracks is rebuilt,
            // and a lane losing them retires. While stopped, an emptied lane is cleared at once,
            // and other lanes keep their feeds.
            if (!isEmpty && playing && isChanged) {
                (wasEmpty ? starting : changed).append(existing);
            } else if (isEmpty && playing) {
                if (!wasEmpty)
                    retiring.append(existing);
            } else if (isEmpty) {
                lane.cancelFeed();
                lane.feed.reset();
                lane.held.reset();
                lane.queuedEnd.reset();
                lane.readEnd.reset();
                lane.renderer->flush();
            }
            continue;
        }
        auto lane = std::make_shared<Lane>();
        // A spare during playback is already attached and in step; otherwise a new renderer is
        // made and attached.
        if (playing && !spareRenderers.isEmpty()) {
            lane->renderer = spareRenderers.takeLast();
        } else {
            lane->renderer = makeRenderer();
            synchronizer.addRenderer(lane->renderer);
        }
        lane->tracks = config.tracks;
        lane->rate = config.rate;
        lane->needsSpectral = config.needsSpectral;
        lane->signature = config.signature;
        lane->clipBoost = config.clipBoost;
        applyVolume(key, *lane);
        lanes.insert(key, lane);
        if (playing && !lane->tracks.isEmpty())
            starting.append(lane);
    }

    // Hand-over: lanes that change during playback continue where the queued sound ends.
    const MediaTime t0 = synchronizer.currentTime() + latencyPlus(kHandOverMargin);
    // The queued end lying furthest in render time, among lanes whose queued sound ends after t0.
    const auto latestEnd = [&](const QList<std::shared_ptr<Lane>> &from) {
        std::optional<Stamp> latest;
        for (const std::shared_ptr<Lane> &lane : from)
            if (lane->queuedEnd && lane->queuedEnd->render > t0 &&
                (!latest || lane->queuedEnd->render > latest->render))
                latest = lane->queuedEnd;
        return latest;
    };
    const std::optional<Stamp> retireEnd = latestEnd(retiring);
    // When two or more lanes start or change together, the furthest queued end of the changed ones
    // gives them all a common hand-over point.
    const std::optional<Stamp> changedEnd =
        starting.size() + changed.size() >= 2 ? latestEnd(changed) : std::nullopt;
    // Retiring lanes stop reading; their queued sound plays out only when some retiring lane
    // reaches past t0, which then serves as a hand-over point, otherwise it is flushed at once.
    for (const std::shared_ptr<Lane> &lane : std::as_const(retiring)) {
        lane->cancelFeed();
        lane->feed.reset();
        lane->held.reset();
        lane->readEnd.reset();
        if (!retireEnd) {
            lane->queuedEnd.reset();
            lane->renderer->flush();
        }
    }
    // Each new feed continues from the lane's own queued end (or a later retiring end), else a
    // retiring end, else the changed lanes' end, else restarts near now. For example, own end at
    // render 10.4 and retiring end at 10.6 hand over at 10.6.
    for (const std::shared_ptr<Lane> &lane : starting + changed) {
        lane->cancelFeed();
        lane->feed.reset();
        lane->held.reset();
        if (lane->tracks.isEmpty())
            continue;
        std::optional<Stamp> handOver;
        if (lane->queuedEnd && lane->queuedEnd->render > t0) {
            handOver = lane->queuedEnd;
            if (retireEnd && retireEnd->render > handOver->render)
                handOver = retireEnd;
        } else if (retireEnd) {
            handOver = retireEnd;
        } else if (changedEnd) {
            handOver = changedEnd;
        } else {
            restart(*lane);
            continue;
        }
        lane->readEnd = handOver;
        lane->needsPrime = true;
        // The offset render minus media keeps the new feed on the same mapping as the sound it
        // continues.
        lane->feed =
            makeFeed(*lane, handOver->media, handOver->render - handOver->media, kRestartLead);
    }
    if (playing && (!starting.isEmpty() || !changed.isEmpty()))
        fill(std::nullopt, true);
}

// Volume changes are live, but boost is multiplied into queued samples, so only a moved boost
// makes primed buffers stale.
void AudioStream::Impl::applyGains(const QHash<QUuid, float> &gains) {
    trackGains = gains;
    bool boostMoved = false;
    for (auto it = lanes.cbegin(); it != lanes.cend(); ++it) {
        const float before = it.value()->boost;
        applyVolume(it.key(), *it.value());
        boostMoved = boostMoved || std::abs(it.value()->boost - before) > 0.0001f;
    }
    if (boostMoved && !playing && primed)
        dropPrimed();
}

void AudioStream::Impl::applyAudible(const QHash<QUuid, bool> &newAudible) {
    audible = newAudible;
    for (auto it = lanes.cbegin(); it != lanes.cend(); ++it)
        applyVolume(it.key(), *it.value());
}

// Returns none without a composition, without audio tracks among the lane's tracks, or when the
// reader cannot start or nothing is left to read.
std::optional<Feed> AudioStream::Impl::makeFeed(Lane &lane, const MediaTime &from, MediaTime offset,
                                                double lead) {
    if (!composition)
        return std::nullopt;
    QList<qint32> found;
    for (qint32 id : std::as_const(lane.tracks))
        if (const CompositionTrack *track = composition->track(id);
            track && track->mediaType == MediaType::audio)
            found.append(id);
    if (found.isEmpty())
        return std::nullopt;

    MediaTime start = from;
    // A start within one frame of the loop end, or past it, wraps to the loop start. The offset
    // grows by the loop length, so render time keeps going while media time goes back.
    if (loop && from >= loop->second - seconds(1.0 / lane.rate, 96000)) {
        start = loop->first;
        offset = offset + (loop->second - loop->first);
    }
    const MediaTime end = feedEnd();
    if (!(end > start))
        return std::nullopt;

    std::optional<AudioMix> laneMix;
    if (mix) {
        laneMix.emplace();
        for (const AudioMixInputParameters &parameters : mix->inputParameters)
            if (found.contains(parameters.trackID))
                laneMix->inputParameters.append(parameters);
    }
    auto reader = std::make_unique<CompositionAudioReader>(
        composition, found, laneMix, lane.rate, CompositionAudioReader::SampleFormat::float32);
    if (lane.needsSpectral)
        reader->setAudioTimePitchAlgorithm(TimePitchAlgorithm::spectral);
    // The reader starts at start minus lead, rounded down to a tenth and not below 0. For example,
    // start 3.27 with lead 0.05 gives 3.22 and reads from 3.2. fill later skips the frames before
    // `from`.
    const double firstTenth = std::max(0.0, std::floor(10 * (start.seconds() - lead)) / 10);
    const MediaTime readFrom(qint64(std::llround(firstTenth * 10)), 10);
    // Reads a quarter second past the feed's end, capped at the duration; fill trims buffers at
    // `until`.
    const MediaTime padded = end + seconds(0.25, CompositionBuilder::timescale);
    const MediaTime readTo = padded < duration ? padded : duration;
    if (!(readTo > readFrom))
        return std::nullopt;
    reader->setTimeRange({readFrom, readTo - readFrom});
    if (!reader->startReading())
        return std::nullopt;
    ++feedsMade;

    // A stretch is added only when the offset differs from the last one, so lanes sharing a
    // mapping add one entry between them.
    if (stretches.isEmpty() || stretches.last().offset != offset) {
        stretches.append({start + offset, offset});
        while (stretches.size() > kMaxStretches)
            stretches.removeFirst();
        publishStretches();
    }
    return Feed{std::move(reader), offset, start, end, lane.rate};
}

// Restarts a lane a little ahead of now: render time now plus latency plus kRestartMargin, mapped
// to media through the stretch in force. With no stretches, as when stopped, it does nothing.
void AudioStream::Impl::restart(Lane &lane) {
    if (lane.tracks.isEmpty())
        return;
    const MediaTime t = synchronizer.currentTime() + latencyPlus(kRestartMargin);
    const std::optional<Stretch> s = stretch(t);
    if (!s)
        return;
    const MediaTime media = t - s->offset;
    lane.cancelFeed();
    lane.held.reset();
    lane.readEnd = Stamp{t, media};
    lane.feed = makeFeed(lane, media, s->offset, kRestartLead);
    fill(std::nullopt, true);
}

// While playing, the horizon is now plus latency plus kFillAhead unless an explicit horizon is
// given without fromNow. While stopped, only an explicit horizon fills, as prime and play do.
void AudioStream::Impl::fill(std::optional<MediaTime> horizon, bool fromNow) {
    MediaTime until;
    if (playing) {
        until =
            fromNow || !horizon ? synchronizer.currentTime() + latencyPlus(kFillAhead) : *horizon;
    } else {
        if (fromNow || !horizon)
            return;
        until = *horizon;
    }
    // A lane marked needsPrime may queue buffers starting up to half a second beyond the horizon.
    const MediaTime primeLimit = until + seconds(0.5, kLatencyScale);

    const QList<std::shared_ptr<Lane>> snapshot = lanes.values();
    for (const std::shared_ptr<Lane> &lanePointer : snapshot) {
        Lane &lane = *lanePointer;
        // A failed renderer is replaced by a new attached one with the same volume. Its queued
        // sound is gone, so the lane restarts.
        if (lane.renderer->status() == AudioRenderer::Status::failed) {
            const float volume = lane.renderer->volume();
            lane.renderer->setOnFlushedAutomatically({});
            synchronizer.removeRenderer(lane.renderer);
            lane.renderer = makeRenderer();
            lane.renderer->setVolume(volume);
            synchronizer.addRenderer(lane.renderer);
            lane.queuedEnd.reset();
            restart(lane);
            continue;
        }
        // A reader that ends without giving anything would otherwise wrap the loop forever.
        int emptyWraps = 0;
        // Each pass either enqueues the held buffer or reads one more buffer into held, until the
        // renderer wants no more or the lane reaches its limit.
        while (lane.renderer->isReadyForMoreMediaData()) {
            if (lane.held) {
                Held &held = *lane.held;
                // A held buffer starting at or past the limit stays held for the next fill.
                if (held.render >= (lane.needsPrime ? primeLimit : until)) {
                    lane.needsPrime = false;
                    break;
                }
                const Stamp end{held.render + held.length, held.media + held.length};
                // Silent buffers are not enqueued but still advance readEnd; queuedEnd moves only
                // when the renderer takes the buffer.
                if (!isSilent(held.buffer)) {
                    const float gain = lane.boost * lane.clipBoost;
                    if (std::abs(gain - 1) > 0.0001f)
                        for (float &sample : held.buffer.samples)
                            sample *= gain;
                    if (lane.renderer->enqueueSampleBuffer(held.buffer))
                        lane.queuedEnd = end;
                }
                lane.readEnd = end;
                lane.held.reset();
                lane.needsPrime = false;
                continue;
            }
            if (!lane.feed || !lane.readEnd)
                break;
            // Reading continues only while readEnd is before the horizon, or once more for a lane
            // that needs priming.
            if (!(lane.readEnd->render < until || lane.needsPrime))
                break;
            Feed &feed = *lane.feed;
            std::optional<AudioBuffer> buffer = feed.reader->copyNextSampleBuffer();
            bool ended = !buffer;
            if (buffer) {
                // Frames before feed.until: at 48000 Hz with until 10.0 and a buffer at 9.99, 480
                // frames remain, so a 1024-frame buffer is cut to 480. Nothing left ends the feed.
                const qint64 framesLeft =
                    std::llround(feed.rate * (feed.until - buffer->presentationTime).seconds());
                if (framesLeft < 1)
                    ended = true;
                else if (framesLeft < buffer->frames)
                    *buffer = buffer->range(0, framesLeft);
            }
            if (ended) {
                // Without a loop, or on a second empty wrap in a row, the feed is dropped.
                // Otherwise a feed is made from the loop end, which makeFeed wraps to the loop
                // start with a larger offset.
                if (!loop || ++emptyWraps > 1) {
                    lane.cancelFeed();
                    lane.feed.reset();
                } else {
                    const MediaTime offset = feed.offset;
                    lane.cancelFeed();
                    lane.feed = makeFeed(lane, loop->second, offset, kRestartLead);
                }
                continue;
            }
            // The reader starts early by up to a tenth plus the lead, so leading frames are
            // skipped. For example, from 3.27 with a buffer at 3.2 at 48000 Hz skips 3360 frames.
            if (buffer->presentationTime < feed.from) {
                const qint64 skip =
                    std::llround(feed.rate * (feed.from - buffer->presentationTime).seconds());
                if (skip >= buffer->frames)
                    continue;
                *buffer = buffer->range(skip, buffer->frames - skip);
            }
            if (buffer->frames < 1)
                continue;
            const MediaTime media = buffer->presentationTime;
            const MediaTime length = buffer->duration();
            // The buffer is moved to render time; the Held entry keeps both times.
            if (feed.offset.value != 0)
                buffer->presentationTime = media + feed.offset;
            const MediaTime render = buffer->presentationTime;
            lane.held = Held{std::move(*buffer), render, media, length};
            emptyWraps = 0;
        }
    }
    if (playing)
        wrapClock(until);
}

void AudioStream::Impl::wrapClock(const MediaTime &until) {
    // A feed wraps the media time as it reads past the loop's end; with nothing to read (no
    // lanes, or every feed finished) the clock must still wrap, or the picture is put back
    // onto a time past the loop.
    if (!loop || !(feedEnd() > loop->first) || stretches.isEmpty() || anyFeed())
        return;
    // The loop end in render time under the last stretch. With a loop from 2 to 4 s and offset 0,
    // it wraps at 4, and the new stretch {4, 2} maps render 4 to media 2.
    const Stretch last = stretches.last();
    const MediaTime wrapAt = feedEnd() + last.offset;
    if (until < wrapAt)
        return;
    // The new stretch never starts before the last one, keeping the list in render order.
    const MediaTime render = wrapAt > last.render ? wrapAt : last.render;
    stretches.append({render, render - loop->first});
    while (stretches.size() > kMaxStretches)
        stretches.removeFirst();
    publishStretches();
}

bool AudioStream::Impl::anyFeed() const {
    return std::any_of(lanes.cbegin(), lanes.cend(),
                       [](const std::shared_ptr<Lane> &lane) { return lane->feed.has_value(); });
}

// A renderer that flushed on its own has lost its queued sound. Primed buffers are no longer
// whole, and during playback the lane re-reads latency and restarts near now.
void AudioStream::Impl::rendererFlushed(const std::shared_ptr<AudioRenderer> &renderer) {
    std::shared_ptr<Lane> found;
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes))
        if (lane->renderer == renderer)
            found = lane;
    if (!found)
        return;
    dropPrimed();
    if (playing) {
        found->queuedEnd.reset();
        readOutputLatency();
        restart(*found);
    }
}

// Skipped when a newer play, stop or prime exists, while playing, without a composition, at or
// past the duration, or within kPrimedTolerance of the same prime.
void AudioStream::Impl::runPrime(quint64 generation, quint64 primeGeneration, double at) {
    const auto current = [&] {
        std::lock_guard guard(syncLock);
        return sync.generation == generation && sync.primeGeneration == primeGeneration;
    };
    if (!current() || playing || !composition)
        return;
    const MediaTime t = cmTime(at);
    if (!(t < duration))
        return;
    if (primed && primed->composition == composition && primed->duration == duration) {
        const MediaTime apart = primed->time > t ? primed->time - t : t - primed->time;
        if (apart.seconds() < kPrimedTolerance)
            return;
    }
    // Forgotten before the lanes change, so a prime that gives up below leaves no primed
    // state describing lanes it has already reset.
    primed.reset();
    {
        std::lock_guard guard(syncLock);
        sync.primedTime.reset();
    }
    // Every lane and spare is emptied and the synchronizer is paused at t, with one stretch of
    // offset 0, so render and media times agree.
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes))
        lane->reset();
    for (const std::shared_ptr<AudioRenderer> &renderer : std::as_const(spareRenderers))
        renderer->flush();
    topUpSpares();
    synchronizer.setRate(0, t);
    stretches = {{t, MediaTime(0, t.timescale)}};
    publishStretches();
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes)) {
        if (lane->tracks.isEmpty())
            continue;
        lane->readEnd = Stamp{t, t};
        lane->feed = makeFeed(*lane, t, MediaTime(0, t.timescale), kPrimeLead);
    }
    // Fills to t plus latency plus kFillAhead, as if playback started at t.
    fill(t + latencyPlus(kFillAhead), false);
    if (afterPrimeFill)
        afterPrimeFill();
    // The hook or newer calls may have made this prime stale; then the filled lanes are left, but
    // no primed state is recorded.
    if (!current())
        return;
    primed = PrimedState{t, composition, duration};
    std::lock_guard guard(syncLock);
    if (sync.generation == generation && sync.primeGeneration == primeGeneration)
        sync.primedTime = t.seconds();
}

// Starts no earlier than now plus latency plus kStartDelay; a requested host time that is not
// finite uses that earliest time. `started` receives the host time actually used.
void AudioStream::Impl::startAt(quint64 generation, const MediaTime &t, double hostTime,
                                const std::function<void(double)> &started) {
    const double earliest = hostNow() + latency.seconds() + kStartDelay;
    const double start = std::isfinite(hostTime) ? std::max(hostTime, earliest) : earliest;
    synchronizer.setRate(1, t, start);
    playing = true;
    stretches = {{t, MediaTime(0, t.timescale)}};
    {
        std::lock_guard guard(syncLock);
        // A stop or play posted since then bumped the generation, so their cleared shared state is
        // not overwritten.
        if (sync.generation == generation) {
            sync.playing = true;
            sync.stretches = stretches;
        }
    }
    if (started)
        started(start);
    setTimerRunning(true);
}

// Gives every spare and every trackless lane that takes more a 256-frame stereo silent buffer
// stamped at t.
void AudioStream::Impl::enqueueSilence(const MediaTime &t) {
    AudioBuffer silence;
    silence.presentationTime = t;
    silence.sampleRate = 48000;
    silence.channels = 2;
    silence.frames = kSilentFrames;
    silence.samples = QList<float>(kSilentFrames * 2, 0.0f);
    for (const std::shared_ptr<AudioRenderer> &renderer : std::as_const(spareRenderers))
        if (renderer->isReadyForMoreMediaData())
            renderer->enqueueSampleBuffer(silence);
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes))
        if (lane->tracks.isEmpty() && lane->renderer->isReadyForMoreMediaData())
            lane->renderer->enqueueSampleBuffer(silence);
}

void AudioStream::Impl::runPlay(quint64 generation, double at, double hostTime,
                                const std::function<void(double)> &started) {
    if (!generationIs(generation))
        return;
    const MediaTime t = cmTime(at);
    // Primed buffers are used only if stopped, for the same composition and duration, within
    // kPlayTolerance of t, and with no failed renderer.
    bool usable =
        !playing && primed && primed->composition == composition && primed->duration == duration;
    if (usable) {
        const MediaTime apart = primed->time > t ? primed->time - t : t - primed->time;
        usable = apart.seconds() < kPlayTolerance;
        for (const std::shared_ptr<Lane> &lane : std::as_const(lanes))
            usable = usable && lane->renderer->status() != AudioRenderer::Status::failed;
    }
    primed.reset();
    // The keep-alive is told of playback on every play, even one that turns out stale after the
    // fill.
    AudioKeepAlive::shared().setPlaying(true);

    if (usable) {
        startAt(generation, t, hostTime, started);
        fill(std::nullopt, true);
    } else {
        // Without usable primed buffers, everything is flushed and lanes are rebuilt as in
        // runPrime, then filled before the clock starts.
        for (const std::shared_ptr<Lane> &lane : std::as_const(lanes)) {
            lane->cancelFeed();
            lane->renderer->flush();
        }
        for (const std::shared_ptr<AudioRenderer> &renderer : std::as_const(spareRenderers))
            renderer->flush();
        if (!playing)
            topUpSpares();
        synchronizer.setRate(0, t);
        stretches = {{t, MediaTime(0, t.timescale)}};
        publishStretches();
        for (const std::shared_ptr<Lane> &lane : std::as_const(lanes)) {
            lane->held.reset();
            lane->needsPrime = false;
            lane->queuedEnd.reset();
            lane->feed.reset();
            lane->readEnd.reset();
            if (lane->tracks.isEmpty())
                continue;
            lane->readEnd = Stamp{t, t};
            lane->feed = makeFeed(*lane, t, MediaTime(0, t.timescale), kPrimeLead);
        }
        fill(t + latencyPlus(kFillAhead), false);
        // A stop or play posted during the fill makes this one stale, so it does not start.
        if (!generationIs(generation))
            return;
        startAt(generation, t, hostTime, started);
    }
    enqueueSilence(t);
}

// Lanes missing from the latest load are removed; their renderers become spares while there are at
// most 5, so up to 6, and otherwise are detached. The remaining lanes are reset, and stretches
// cleared so restart does nothing until play.
void AudioStream::Impl::runStop() {
    playing = false;
    primed.reset();
    synchronizer.setRate(0);
    setTimerRunning(false);
    for (const QUuid &key : lanes.keys()) {
        if (wanted.contains(key))
            continue;
        const std::shared_ptr<Lane> lane = lanes.take(key);
        lane->cancelFeed();
        lane->renderer->flush();
        if (spareRenderers.size() > kSpareCount - 1)
            synchronizer.removeRenderer(lane->renderer);
        else
            spareRenderers.append(lane->renderer);
    }
    topUpSpares();
    for (const std::shared_ptr<AudioRenderer> &renderer : std::as_const(spareRenderers))
        renderer->flush();
    for (const std::shared_ptr<Lane> &lane : std::as_const(lanes))
        lane->reset();
    stretches.clear();
}

// Setting the same loop, or clearing an absent one, does nothing. Otherwise feeds are rebuilt,
// because feedEnd and wrap points depend on the loop.
void AudioStream::Impl::runLoop(std::optional<std::pair<double, double>> newLoop) {
    const MediaTime endBefore = feedEnd();
    if (!newLoop) {
        if (!loop)
            return;
        loop.reset();
    } else {
        const std::pair<MediaTime, MediaTime> times{cmTime(newLoop->first),
                                                    cmTime(newLoop->second)};
        if (loop && loop->first == times.first && loop->second == times.second)
            return;
        loop = times;
    }
    if (playing) {
        const QList<std::shared_ptr<Lane>> snapshot = lanes.values();
        for (const std::shared_ptr<Lane> &lane : snapshot) {
            lane->cancelFeed();
            lane->feed.reset();
            lane->held.reset();
            if (lane->tracks.isEmpty())
                continue;
            const MediaTime t0 = synchronizer.currentTime() + latencyPlus(kHandOverMargin);
            // Queued sound that ends far enough ahead is continued from its end; a lane without it
            // restarts near now.
            if (lane->queuedEnd && lane->queuedEnd->render > t0) {
                const Stamp end = *lane->queuedEnd;
                lane->readEnd = end;
                lane->needsPrime = true;
                lane->feed = makeFeed(*lane, end.media, end.render - end.media, kRestartLead);
                fill(std::nullopt, true);
            } else {
                restart(*lane);
            }
        }
    }
    if (playing && !anyFeed()) {
        // With nothing queued, a wrap the clock took ahead for the old loop is not heard yet.
        const MediaTime now = synchronizer.currentTime();
        // Stretches starting in the future, from a wrap taken for the old loop, are removed,
        // keeping at least one, before the new loop's wrap is computed.
        while (stretches.size() > 1 && stretches.last().render > now)
            stretches.removeLast();
        publishStretches();
        wrapClock(now + latencyPlus(kFillAhead));
    }
    // Also dropped when the primed fill horizon reaches the new loop end.
    if (primed) {
        // Primed feeds end where the old loop (or the timeline) ended; feeds that would end
        // elsewhere now must be made again.
        if (feedEnd() != endBefore ||
            (loop && primed->time + latencyPlus(kFillAhead) >= loop->second))
            dropPrimed();
    }
}

// A null device is replaced by a NullAudioDevice, so Impl always has one.
AudioStream::AudioStream(std::shared_ptr<AudioDevice> device)
    : d(std::make_shared<Impl>(device ? std::move(device) : std::make_shared<NullAudioDevice>())) {}

AudioStream::~AudioStream() = default;

void AudioStream::load(std::shared_ptr<const Composition> composition, std::optional<AudioMix> mix,
                       const QHash<QUuid, LaneConfig> &lanes, double duration) {
    // An unusable duration drops the whole load, composition and lanes included.
    if (!usableTime(duration))
        return;
    // A raw pointer is enough: the queue belongs to the Impl and is torn down before the rest of
    // it.
    Impl *impl = d.get();
    impl->post([impl, composition = std::move(composition), mix = std::move(mix), lanes,
                duration]() mutable {
        impl->applyLoad(std::move(composition), std::move(mix), lanes, duration);
    });
}

void AudioStream::setDuration(double seconds) {
    if (!usableTime(seconds))
        return;
    Impl *impl = d.get();
    // Only the duration changes; existing feeds keep their ends until rebuilt.
    impl->post([impl, seconds] { impl->duration = cmTime(seconds); });
}

void AudioStream::setAudible(const QHash<QUuid, bool> &audible) {
    m_audible = audible;
    Impl *impl = d.get();
    impl->post([impl, audible] { impl->applyAudible(audible); });
}

void AudioStream::setTrackGains(const QHash<QUuid, float> &gains) {
    m_gains = gains;
    Impl *impl = d.get();
    impl->post([impl, gains] { impl->applyGains(gains); });
}

void AudioStream::prime(double at) {
    if (!usableTime(at))
        return;
    quint64 generation = 0;
    quint64 primeGeneration = 0;
    {
        // prime does not bump the generation; it reads it, so a later play or stop makes this
        // prime stale, and the bumped primeGeneration makes an earlier prime stale.
        std::lock_guard guard(d->syncLock);
        generation = d->sync.generation;
        primeGeneration = ++d->sync.primeGeneration;
    }
    Impl *impl = d.get();
    impl->post([=] { impl->runPrime(generation, primeGeneration, at); });
}

void AudioStream::play(double at, double hostTime, std::function<void(double)> started) {
    if (!usableTime(at))
        return;
    quint64 generation = 0;
    {
        // The shared state is cleared at once, so mediaTime answers none and isPrimed false until
        // runPlay's startAt publishes new stretches.
        std::lock_guard guard(d->syncLock);
        generation = ++d->sync.generation;
        d->sync.playing = false;
        d->sync.stretches.clear();
        d->sync.primedTime.reset();
    }
    Impl *impl = d.get();
    impl->post([impl, generation, at, hostTime, started = std::move(started)] {
        impl->runPlay(generation, at, hostTime, started);
    });
}

void AudioStream::stop() {
    {
        std::lock_guard guard(d->syncLock);
        ++d->sync.generation;
        d->sync.playing = false;
        d->sync.stretches.clear();
        d->sync.primedTime.reset();
    }
    // The keep-alive is told at once, on the caller's thread, not on the queue.
    AudioKeepAlive::shared().setPlaying(false);
    Impl *impl = d.get();
    impl->post([impl] { impl->runStop(); });
}

void AudioStream::setLoop(std::optional<std::pair<double, double>> loop) {
    // Either end unusable ignores the call; none clears the loop.
    if (loop && (!usableTime(loop->first) || !usableTime(loop->second)))
        return;
    Impl *impl = d.get();
    impl->post([impl, loop] { impl->runLoop(loop); });
}

// Host time becomes render time through the synchronizer, then media time through the stretch in
// force. With stretches {0, 0} and {4, 2}, render 5 gives media 3.
std::optional<double> AudioStream::mediaTime(double hostTime) const {
    if (!std::isfinite(hostTime))
        return std::nullopt;
    QList<Stretch> stretches;
    {
        std::lock_guard guard(d->syncLock);
        if (!d->sync.playing)
            return std::nullopt;
        stretches = d->sync.stretches;
    }
    const MediaTime t = d->synchronizer.time(hostTime);
    const std::optional<Stretch> s = stretchAt(stretches, t);
    if (!s)
        return std::nullopt;
    return (t - s->offset).seconds();
}

bool AudioStream::isPrimed(double near) const {
    std::lock_guard guard(d->syncLock);
    // True only while stopped, with a prime recorded within kPlayTolerance of `near`.
    return !d->sync.playing && d->sync.primedTime &&
           std::abs(*d->sync.primedTime - near) < kPlayTolerance;
}

double AudioStream::outputLatency() const {
    std::lock_guard guard(d->latencyLock);
    return d->latencySeconds;
}

std::shared_ptr<PlayerClock> AudioStream::sourceClock() const {
    return d->synchronizer.sourceClock();
}

void AudioStream::waitForQueue() const {
    // Posting empty work and waiting for it returns once everything posted earlier has run.
    d->queue->sync([] {});
}

namespace {

// Generic over the stream's private state type, which code here cannot name.
template <typename Result, typename State>
Result onQueue(const State &impl, const std::function<Result()> &read) {
    // The result is default-constructed, then set by running `read` on the queue while the caller
    // waits.
    Result result{};
    impl.queue->sync([&] { result = read(); });
    return result;
}

std::optional<AudioStreamProbe::Stamp> probeStamp(const std::optional<Stamp> &stamp) {
    if (!stamp)
        return std::nullopt;
    return AudioStreamProbe::Stamp{stamp->render.seconds(), stamp->media.seconds()};
}

} // namespace

qsizetype AudioStreamProbe::attachedRenderers(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<qsizetype>(impl, [&] { return impl.synchronizer.renderers().size(); });
}

qsizetype AudioStreamProbe::spareRenderers(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<qsizetype>(impl, [&] { return impl.spareRenderers.size(); });
}

qsizetype AudioStreamProbe::lanes(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<qsizetype>(impl, [&] { return impl.lanes.size(); });
}

std::optional<AudioStreamProbe::Stamp> AudioStreamProbe::queuedEnd(const AudioStream &stream,
                                                                   const QUuid &lane) {
    const auto &impl = *stream.d;
    return onQueue<std::optional<Stamp>>(impl, [&]() -> std::optional<Stamp> {
        const std::shared_ptr<Lane> found = impl.lanes.value(lane);
        return found ? probeStamp(found->queuedEnd) : std::nullopt;
    });
}

std::optional<AudioStreamProbe::Stamp> AudioStreamProbe::feedStart(const AudioStream &stream,
                                                                   const QUuid &lane) {
    const auto &impl = *stream.d;
    return onQueue<std::optional<Stamp>>(impl, [&]() -> std::optional<Stamp> {
        const std::shared_ptr<Lane> found = impl.lanes.value(lane);
        if (!found || !found->feed)
            return std::nullopt;
        // The feed's start in render time is its media start plus its offset.
        return Stamp{(found->feed->from + found->feed->offset).seconds(),
                     found->feed->from.seconds()};
    });
}

float AudioStreamProbe::volume(const AudioStream &stream, const QUuid &lane) {
    const auto &impl = *stream.d;
    return onQueue<float>(impl, [&] {
        const std::shared_ptr<Lane> found = impl.lanes.value(lane);
        // -1 tells a missing lane apart from a muted one.
        return found ? found->renderer->volume() : -1.0f;
    });
}

QList<std::pair<double, double>> AudioStreamProbe::stretches(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<QList<std::pair<double, double>>>(impl, [&] {
        QList<std::pair<double, double>> list;
        for (const Stretch &stretch : impl.stretches)
            list.append({stretch.render.seconds(), stretch.offset.seconds()});
        return list;
    });
}

int AudioStreamProbe::feedsMade(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<int>(impl, [&] { return impl.feedsMade; });
}

std::optional<std::pair<double, double>> AudioStreamProbe::loop(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<std::optional<std::pair<double, double>>>(
        impl, [&]() -> std::optional<std::pair<double, double>> {
            if (!impl.loop)
                return std::nullopt;
            return std::pair{impl.loop->first.seconds(), impl.loop->second.seconds()};
        });
}

double AudioStreamProbe::duration(const AudioStream &stream) {
    const auto &impl = *stream.d;
    return onQueue<double>(impl, [&] { return impl.duration.seconds(); });
}

// Blocks the queue with a task that waits until the returned function is called; work posted after
// it waits too.
std::function<void()> AudioStreamProbe::holdQueue(const AudioStream &stream) {
    struct Hold {
        std::mutex lock;
        std::condition_variable wake;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    stream.d->post([hold] {
        std::unique_lock guard(hold->lock);
        hold->wake.wait(guard, [&] { return hold->released; });
    });
    return [hold] {
        std::lock_guard guard(hold->lock);
        hold->released = true;
        hold->wake.notify_all();
    };
}

void AudioStreamProbe::setAfterPrimeFill(AudioStream &stream, std::function<void()> hook) {
    auto *impl = stream.d.get();
    // Set on the queue so runPrime never reads the hook while it changes.
    impl->queue->sync([&] { impl->afterPrimeFill = std::move(hook); });
}
