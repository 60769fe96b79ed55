/*
 * Plays through PulseAudio on the process's shared SoundServer connection. Impl listens for server
 * events: when the server is ready it opens one playback stream that follows the default sink, and
 * whenever there is no server or the stream fails it runs a NullAudioDevice on the steady clock
 * with the same format and render function. The stream's write callback calls render on the loop
 * thread and stamps each block with a smoothed host time on the steady clock. Stream state is
 * changed only on the loop thread or under SoundServer::Lock. The atomics and the mutex-guarded
 * format and stream terms let other threads answer isRunning, format and latency.
 */
#include "platform/audio/PulseAudioDevice.h"

#include "platform/audio/SoundServer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Becomes the stream's minreq, so write callbacks ask for about 10 ms or more at a time.
constexpr double kRequestSeconds = 0.01; // how much the server asks for at a time
// Host times follow the frame count and lean slowly toward the measured latency, so the
// server's step-wise reports do not shake them; a larger difference is taken at once.
constexpr double kHostFollow = 0.02;
// Example: a measured time 5 ms above nextHost moves it 0.1 ms per write, while a 30 ms gap
// exceeds this limit and is taken at once.
constexpr double kHostSnapSeconds = 0.02;
constexpr qsizetype kFallbackPeriod = 480;
// Stands in for the sink's terms while no server is reachable, matching the null output's
// 480-frame period.
constexpr AudioDevice::Latency kFallbackLatency{48000, 0, 0, 480, 0};

// Microseconds to frames, rounded: 20000 µs at 48000 Hz gives 960.
quint32 framesOf(pa_usec_t usec, double rate) {
    return quint32(std::llround(double(usec) * rate / 1e6));
}

// What the stream itself reports, kept in time units until the sink's rate is known.
struct StreamTerms {
    double bufferSeconds = -1; // what it keeps queued; negative when unknown
    bool timed = false;
    pa_usec_t sinkUsec = 0;
    pa_usec_t transportUsec = 0;
};

} // namespace

struct PulseAudioDevice::Impl final : SoundServer::Listener {
    PulseAudioDevice *owner = nullptr;
    const std::shared_ptr<SoundServer> server = SoundServer::shared();
    // On the steady clock, which follows real time, the null output runs its own thread and never
    // needs the loop.
    NullAudioDevice fallback{PlayerClock::steady(), kFallbackPeriod, kFallbackLatency};
    std::atomic<bool> running{false};
    std::atomic<bool> onServer{false};   // the stream plays
    std::atomic<bool> fallbackOn{false}; // the null output pulls

    // Under the loop's lock.
    Render render;
    Format streamFormat;
    pa_stream *stream = nullptr;
    bool streamBroken = false; // failed with the server still there: tried again on a new sink
    bool hostKnown = false;
    // Host time of the next frame to be written; meaningful only while hostKnown.
    double nextHost = 0;

    mutable std::mutex lock; // what any thread reads
    Format format;
    std::optional<StreamTerms> streamTerms;

    void startFallback() {
        // fallbackOn stays false if the null output rejects the format.
        if (!fallbackOn)
            fallbackOn = fallback.start(streamFormat, render);
    }

    // Joins the null output's thread, whose render never takes the loop's lock.
    void stopFallback() {
        if (!fallbackOn)
            return;
        fallback.stop();
        fallbackOn = false;
    }

    bool openStream() {
        pa_context *context = server->context();
        if (!context)
            return false;
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = quint32(streamFormat.sampleRate);
        spec.channels = quint8(streamFormat.channels);
        pa_channel_map map;
        // The default channel map, extended to the stream's channel count.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, "Playback", &spec, &map);
        if (!stream)
            return false;
        // A new stream takes its first host time from measurement rather than from the old stream.
        hostKnown = false;
        pa_stream_set_state_callback(stream, &Impl::streamState, this);
        pa_stream_set_write_callback(stream, &Impl::writable, this);
        pa_stream_set_latency_update_callback(stream, &Impl::latencyUpdated, this);
        pa_buffer_attr attr;
        // −1 leaves maxlength, prebuf and fragsize to the server; tlength is the target queue of
        // SoundServer::streamTargetSeconds and minreq is 10 ms.
        attr.maxlength = quint32(-1);
        attr.tlength =
            quint32(pa_usec_to_bytes(pa_usec_t(SoundServer::streamTargetSeconds * 1e6), &spec));
        attr.prebuf = quint32(-1);
        attr.minreq = quint32(pa_usec_to_bytes(pa_usec_t(kRequestSeconds * 1e6), &spec));
        attr.fragsize = quint32(-1);
        // No sink named: the stream follows the default sink.
        const auto flags = pa_stream_flags_t(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            // A failed connect still has to release the stream that pa_stream_new created.
            closeStream();
            return false;
        }
        return true;
    }

    void closeStream() {
        if (!stream)
            return;
        // Callbacks are cleared before disconnecting, so none of them runs again for a stream this
        // Impl no longer holds.
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        onServer = false;
        hostKnown = false;
        std::lock_guard guard(lock);
        streamTerms.reset();
    }

    // Opens the stream when the server is there; the null output pulls until it plays.
    void openOrFallBack() {
        // Does nothing when stopped or when a stream already exists.
        if (!running || stream)
            return;
        if (server->context()) {
            // A failed open with the server present is marked broken and retried when the default
            // sink changes.
            streamBroken = !openStream();
            if (!streamBroken)
                return;
        }
        startFallback();
    }

    void serverReady() override {
        streamBroken = false;
        openOrFallBack();
        owner->defaultDeviceChanged();
    }

    void serverLost() override {
        closeStream();
        streamBroken = false;
        if (running)
            startFallback();
        owner->defaultDeviceChanged();
    }

    // Forces the next write to re-measure, since a new sink has a different latency.
    void defaultSinkChanged() override {
        hostKnown = false;
        if (streamBroken) {
            streamBroken = false;
            openOrFallBack();
        }
        owner->defaultDeviceChanged();
    }

    // tlength in bytes is turned into whole frames and then seconds: 7680 bytes of stereo float (8
    // bytes per frame) is 960 frames, 0.02 s at 48000 Hz.
    void readStreamTerms() {
        const pa_buffer_attr *attr = pa_stream_get_buffer_attr(stream);
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        StreamTerms terms;
        const size_t frameBytes = sizeof(float) * size_t(streamFormat.channels);
        if (attr && attr->tlength != quint32(-1))
            terms.bufferSeconds = double(attr->tlength / frameBytes) / streamFormat.sampleRate;
        if (timing) {
            terms.timed = true;
            terms.sinkUsec = timing->sink_usec;
            terms.transportUsec = timing->transport_usec;
        }
        std::lock_guard guard(lock);
        streamTerms = terms;
    }

    static void streamState(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        // Callbacks from a stream already closed are ignored.
        if (s != self->stream)
            return;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            // The null output stops before onServer is set, so the frames come from one source at
            // a time.
            self->stopFallback();
            self->readStreamTerms();
            self->onServer = true;
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // Killed, or its sink went with no other to move to: the null output keeps time.
            self->closeStream();
            if (self->running) {
                self->streamBroken = true;
                self->startFallback();
                self->owner->defaultDeviceChanged();
            }
            break;
        default:
            break;
        }
    }

    static void latencyUpdated(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (s == self->stream)
            self->readStreamTerms();
    }

    static void writable(pa_stream *s, size_t requested, void *userdata) {
        static_cast<Impl *>(userdata)->write(s, requested);
    }

    // On the main loop thread: fills what the server asks for.
    void write(pa_stream *s, size_t requested) {
        // Loops until less than one frame is requested, since pa_stream_begin_write may hand out
        // less than asked.
        const size_t frameBytes = sizeof(float) * size_t(streamFormat.channels);
        const double rate = streamFormat.sampleRate;
        while (requested >= frameBytes) {
            void *data = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data)
                return;
            // Only whole frames are written; a buffer smaller than one frame is cancelled.
            bytes -= bytes % frameBytes;
            if (bytes == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            const qsizetype frames = qsizetype(bytes / frameBytes);
            const double now = PlayerClock::steady()->hostTime();
            pa_usec_t usec = 0;
            int negative = 0;
            double measured = now;
            // Latency can be negative; measured is when the first frame of this block will play.
            // Without a latency reading the first write guesses the target queue, and later writes
            // keep nextHost.
            if (pa_stream_get_latency(s, &usec, &negative) == 0)
                measured = now + (negative ? -1.0 : 1.0) * double(usec) / 1e6;
            else if (!hostKnown)
                measured = now + SoundServer::streamTargetSeconds;
            else
                measured = nextHost;
            // The first write or a jump beyond kHostSnapSeconds is taken as measured; otherwise 2
            // % of the difference is applied.
            if (!hostKnown || std::abs(measured - nextHost) > kHostSnapSeconds)
                nextHost = measured;
            else
                nextHost += (measured - nextHost) * kHostFollow;
            hostKnown = true;
            auto *out = static_cast<float *>(data);
            std::fill_n(out, frames * streamFormat.channels, 0.0f);
            if (render)
                render(out, frames, nextHost);
            // The next block's host time follows the frame count at the stream's rate.
            nextHost += double(frames) / rate;
            if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            // min stops requested from wrapping below zero if the server took more than was
            // requested.
            requested -= std::min(requested, bytes);
        }
    }
};

PulseAudioDevice::PulseAudioDevice() : d(std::make_unique<Impl>()) {
    d->owner = this;
    d->server->addListener(d.get());
}

PulseAudioDevice::~PulseAudioDevice() {
    // Under the loop's lock, or on the loop thread, no server callback can run during teardown;
    // removing the listener first stops further events.
    SoundServer::Lock loop(*d->server);
    d->server->removeListener(d.get());
    d->running = false;
    d->closeStream();
    d->stopFallback();
}

bool PulseAudioDevice::start(const Format &format, Render render) {
    // PulseAudio streams cannot carry more than PA_CHANNELS_MAX channels.
    if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > int(PA_CHANNELS_MAX))
        return false;
    SoundServer::Lock loop(*d->server);
    // A restart drops the previous stream and null output before the new format and render take
    // effect.
    d->closeStream();
    d->stopFallback();
    d->streamFormat = format;
    d->render = std::move(render);
    d->streamBroken = false;
    {
        std::lock_guard guard(d->lock);
        d->format = format;
    }
    d->running = true;
    d->openOrFallBack();
    return true;
}

void PulseAudioDevice::stop() {
    SoundServer::Lock loop(*d->server);
    d->running = false;
    d->closeStream();
    d->stopFallback();
    d->streamBroken = false;
    d->render = nullptr;
}

bool PulseAudioDevice::isRunning() const { return d->running; }

AudioDevice::Format PulseAudioDevice::format() const {
    Format format;
    {
        std::lock_guard guard(d->lock);
        format = d->format;
    }
    // Not running: the next stream would best match the default sink.
    if (!d->running)
        if (const std::optional<Latency> sink = d->server->sinkTerms())
            format.sampleRate = int(sink->nominalRate);
    return format;
}

std::optional<AudioDevice::Latency> PulseAudioDevice::latency() const {
    // While the null output pulls, its own terms apply even if the server is reachable.
    if (d->fallbackOn)
        return kFallbackLatency;
    const std::optional<Latency> sink = d->server->sinkTerms();
    // The stream is not playing yet: the default sink's terms, or the fallback without a server.
    if (!d->onServer)
        return sink ? *sink : kFallbackLatency;
    std::optional<StreamTerms> stream;
    Format format;
    {
        std::lock_guard guard(d->lock);
        stream = d->streamTerms;
        format = d->format;
    }
    // The stream's buffer and timing replace the sink's values; without sink terms, the stream's
    // own rate is used with zero latencies.
    Latency latency = sink.value_or(Latency{double(format.sampleRate), 0, 0, 0, 0});
    if (stream) {
        const double rate = latency.nominalRate;
        if (stream->bufferSeconds >= 0)
            latency.bufferFrameSize = quint32(std::llround(stream->bufferSeconds * rate));
        if (stream->timed) {
            latency.deviceLatency = framesOf(stream->sinkUsec, rate);
            latency.streamLatency = framesOf(stream->transportUsec, rate);
        }
    }
    return latency;
}

// The same clock as the write callback's host times and the null output, so times agree across a
// switch.
std::shared_ptr<PlayerClock> PulseAudioDevice::clock() const { return PlayerClock::steady(); }

bool PulseAudioDevice::isOnServer() const { return d->onServer; }
