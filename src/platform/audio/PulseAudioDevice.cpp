#include "platform/audio/PulseAudioDevice.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(1000);
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr auto kReconnectInterval = std::chrono::seconds(2);
constexpr double kTargetLatencySeconds = 0.04; // what the stream keeps queued in the server
constexpr double kRequestSeconds = 0.01;       // how much the server asks for at a time
// Host times follow the frame count and lean slowly toward the measured latency, so the
// server's step-wise reports do not shake them; a larger difference is taken at once.
constexpr double kHostFollow = 0.02;
constexpr double kHostSnapSeconds = 0.02;

quint32 framesOf(pa_usec_t usec, double rate) {
    return quint32(std::llround(double(usec) * rate / 1e6));
}

} // namespace

struct PulseAudioDevice::Impl {
    PulseAudioDevice *owner = nullptr;
    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    std::atomic<bool> contextFailed{true};
    std::chrono::steady_clock::time_point nextReconnect;
    std::atomic<bool> running{false};

    // Main loop thread only (or under the main loop's lock).
    Render render;
    Format streamFormat;
    bool hostKnown = false;
    double nextHost = 0;
    std::string defaultSink;
    bool serverKnown = false;
    bool changePending = false; // watchers hear of a new default once its terms are read

    mutable std::mutex lock; // the terms any thread reads
    Format format;
    std::optional<Latency> terms;

    // Locks the main loop unless called on its own thread (its callbacks hold the lock).
    struct LoopLock {
        pa_threaded_mainloop *loop;
        bool locked;
        explicit LoopLock(pa_threaded_mainloop *m)
            : loop(m), locked(!pa_threaded_mainloop_in_thread(m)) {
            if (locked)
                pa_threaded_mainloop_lock(loop);
        }
        ~LoopLock() {
            if (locked)
                pa_threaded_mainloop_unlock(loop);
        }
        // Lets the main loop run for a moment; a no-op on its own thread.
        void pause() {
            if (!locked)
                return;
            pa_threaded_mainloop_unlock(loop);
            std::this_thread::sleep_for(kPollInterval);
            pa_threaded_mainloop_lock(loop);
        }
    };

    static void contextState(pa_context *c, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(c, &Impl::subscribed, self);
            if (pa_operation *op = pa_context_subscribe(
                    c,
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
                    nullptr, nullptr))
                pa_operation_unref(op);
            self->askServer();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->contextFailed = true;
            self->running = false;
            {
                std::lock_guard guard(self->lock);
                self->terms.reset();
            }
            break;
        default:
            break;
        }
    }

    void askServer() {
        if (pa_operation *op = pa_context_get_server_info(context, &Impl::serverInfo, this))
            pa_operation_unref(op);
    }

    void askSink() {
        if (defaultSink.empty())
            return;
        if (pa_operation *op = pa_context_get_sink_info_by_name(context, defaultSink.c_str(),
                                                                &Impl::sinkInfo, this))
            pa_operation_unref(op);
    }

    static void subscribed(pa_context *, pa_subscription_event_type_t type, uint32_t,
                           void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            self->askServer();
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
            self->askSink();
    }

    static void serverInfo(pa_context *, const pa_server_info *info, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!info)
            return;
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        const bool changed = self->serverKnown && sink != self->defaultSink;
        self->serverKnown = true;
        self->defaultSink = sink;
        if (changed)
            self->hostKnown = false;
        if (sink.empty()) {
            {
                std::lock_guard guard(self->lock);
                self->terms.reset();
            }
            if (changed)
                self->owner->defaultDeviceChanged();
            return;
        }
        self->changePending = self->changePending || changed;
        self->askSink();
    }

    static void sinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (eol || !info || self->defaultSink != (info->name ? info->name : ""))
            return;
        self->takeSinkTerms(*info);
        if (self->changePending) {
            self->changePending = false;
            self->owner->defaultDeviceChanged();
        }
    }

    void takeSinkTerms(const pa_sink_info &sink) {
        std::lock_guard guard(lock);
        const double rate = sink.sample_spec.rate;
        if (!running)
            format.sampleRate = int(rate);
        Latency latency = terms.value_or(Latency{});
        latency.nominalRate = rate;
        const pa_usec_t sinkUsec = sink.configured_latency ? sink.configured_latency : sink.latency;
        latency.deviceLatency = framesOf(sinkUsec, rate);
        if (!stream)
            latency.bufferFrameSize = quint32(std::llround(kTargetLatencySeconds * rate));
        terms = latency;
    }

    // The stream's own view: what it keeps queued, and the sink and transport delays.
    void readStreamTerms() {
        const pa_buffer_attr *attr = pa_stream_get_buffer_attr(stream);
        const pa_timing_info *timing = pa_stream_get_timing_info(stream);
        std::lock_guard guard(lock);
        if (!terms)
            return;
        const double rate = terms->nominalRate > 0 ? terms->nominalRate : streamFormat.sampleRate;
        const size_t frameBytes = sizeof(float) * size_t(streamFormat.channels);
        if (attr && attr->tlength != quint32(-1))
            terms->bufferFrameSize = quint32(
                std::llround(double(attr->tlength / frameBytes) * rate / streamFormat.sampleRate));
        if (timing) {
            terms->deviceLatency = framesOf(timing->sink_usec, rate);
            terms->streamLatency = framesOf(timing->transport_usec, rate);
        }
    }

    static void streamState(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            self->running = false;
            break;
        default:
            break;
        }
    }

    static void latencyUpdated(pa_stream *, void *userdata) {
        static_cast<Impl *>(userdata)->readStreamTerms();
    }

    static void writable(pa_stream *s, size_t requested, void *userdata) {
        static_cast<Impl *>(userdata)->write(s, requested);
    }

    // On the main loop thread: fills what the server asks for.
    void write(pa_stream *s, size_t requested) {
        const size_t frameBytes = sizeof(float) * size_t(streamFormat.channels);
        const double rate = streamFormat.sampleRate;
        while (requested >= frameBytes) {
            void *data = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data)
                return;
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
            if (pa_stream_get_latency(s, &usec, &negative) == 0)
                measured = now + (negative ? -1.0 : 1.0) * double(usec) / 1e6;
            else if (!hostKnown)
                measured = now + kTargetLatencySeconds;
            else
                measured = nextHost;
            if (!hostKnown || std::abs(measured - nextHost) > kHostSnapSeconds)
                nextHost = measured;
            else
                nextHost += (measured - nextHost) * kHostFollow;
            hostKnown = true;
            auto *out = static_cast<float *>(data);
            std::fill_n(out, frames * streamFormat.channels, 0.0f);
            if (render)
                render(out, frames, nextHost);
            nextHost += double(frames) / rate;
            if (pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            requested -= std::min(requested, bytes);
        }
    }

    // Connects a new context and waits (about a second at most) for the server's default
    // sink. Under the main loop's lock, from another thread.
    bool openContext(LoopLock &loop) {
        closeContext();
        serverKnown = false;
        changePending = false;
        defaultSink.clear();
        {
            std::lock_guard guard(lock);
            terms.reset();
        }
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "lumo-k5");
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "video");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "lumo-k5",
                                               properties);
        pa_proplist_free(properties);
        if (!context)
            return false;
        contextFailed = false;
        pa_context_set_state_callback(context, &Impl::contextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            closeContext();
            return false;
        }
        // The server answers with its default sink soon after the context is ready.
        const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                break;
            if (state == PA_CONTEXT_READY) {
                std::lock_guard guard(lock);
                if (terms)
                    return true;
            }
            if (!loop.locked || std::chrono::steady_clock::now() >= deadline) {
                if (state == PA_CONTEXT_READY)
                    return true; // a server without a sink: connected, no output yet
                break;
            }
            loop.pause();
        }
        closeContext();
        return false;
    }

    void closeContext() {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
        contextFailed = true;
    }

    void closeStream() {
        if (!stream)
            return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        render = nullptr;
        running = false;
        hostKnown = false;
        std::lock_guard guard(lock);
        if (terms)
            terms->streamLatency = 0;
    }
};

PulseAudioDevice::PulseAudioDevice() : d(std::make_unique<Impl>()) { d->owner = this; }

PulseAudioDevice::~PulseAudioDevice() {
    if (!d->mainloop)
        return;
    pa_threaded_mainloop_lock(d->mainloop);
    d->closeStream();
    d->closeContext();
    pa_threaded_mainloop_unlock(d->mainloop);
    pa_threaded_mainloop_stop(d->mainloop);
    pa_threaded_mainloop_free(d->mainloop);
}

std::shared_ptr<PulseAudioDevice> PulseAudioDevice::connect() {
    std::shared_ptr<PulseAudioDevice> device(new PulseAudioDevice);
    Impl &d = *device->d;
    d.mainloop = pa_threaded_mainloop_new();
    if (!d.mainloop || pa_threaded_mainloop_start(d.mainloop) < 0)
        return nullptr;
    Impl::LoopLock loop(d.mainloop);
    if (!d.openContext(loop))
        return nullptr;
    return device;
}

bool PulseAudioDevice::start(const Format &format, Render render) {
    if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > int(PA_CHANNELS_MAX))
        return false;
    Impl::LoopLock loop(d->mainloop);
    d->closeStream();
    if (d->contextFailed) {
        // The server went away; try again now and then (a restarted server comes back).
        const auto now = std::chrono::steady_clock::now();
        if (!loop.locked || now < d->nextReconnect)
            return false;
        d->nextReconnect = now + kReconnectInterval;
        if (!d->openContext(loop))
            return false;
    }
    if (!d->context || pa_context_get_state(d->context) != PA_CONTEXT_READY)
        return false;
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = quint32(format.sampleRate);
    sampleFormat.channels = quint8(format.channels);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    d->stream = pa_stream_new(d->context, "Playback", &sampleFormat, &map);
    if (!d->stream)
        return false;
    d->streamFormat = format;
    d->render = std::move(render);
    d->hostKnown = false;
    pa_stream_set_state_callback(d->stream, &Impl::streamState, d.get());
    pa_stream_set_write_callback(d->stream, &Impl::writable, d.get());
    pa_stream_set_latency_update_callback(d->stream, &Impl::latencyUpdated, d.get());
    pa_buffer_attr attr;
    attr.maxlength = quint32(-1);
    attr.tlength = quint32(pa_usec_to_bytes(pa_usec_t(kTargetLatencySeconds * 1e6), &sampleFormat));
    attr.prebuf = quint32(-1);
    attr.minreq = quint32(pa_usec_to_bytes(pa_usec_t(kRequestSeconds * 1e6), &sampleFormat));
    attr.fragsize = quint32(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(d->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        d->closeStream();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(d->stream);
        if (state == PA_STREAM_READY)
            break;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED || !loop.locked ||
            std::chrono::steady_clock::now() >= deadline) {
            d->closeStream();
            return false;
        }
        loop.pause();
    }
    d->running = true;
    d->readStreamTerms();
    std::lock_guard guard(d->lock);
    d->format = format;
    return true;
}

void PulseAudioDevice::stop() {
    Impl::LoopLock loop(d->mainloop);
    d->closeStream();
}

bool PulseAudioDevice::isRunning() const { return d->running; }

AudioDevice::Format PulseAudioDevice::format() const {
    std::lock_guard guard(d->lock);
    return d->format;
}

std::optional<AudioDevice::Latency> PulseAudioDevice::latency() const {
    if (d->contextFailed)
        return std::nullopt;
    std::lock_guard guard(d->lock);
    return d->terms;
}

std::shared_ptr<PlayerClock> PulseAudioDevice::clock() const { return PlayerClock::steady(); }
