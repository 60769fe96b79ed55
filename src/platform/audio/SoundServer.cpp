/*
 * Keeps one PulseAudio threaded main loop and one context to the server, reconnecting with growing
 * delays while the server is away. State moves from away to connecting to ready: connect creates
 * the context and arms a timeout; once the context is ready, it subscribes to server and sink
 * events, reads the server info, then the default sink's info, and becomes ready when those terms
 * are read or when there is no default sink. Listeners hear serverReady, serverLost and
 * defaultSinkChanged on the loop thread. Atomics and termsLock let other threads read the state
 * and sink terms, while everything else stays on the loop thread or under Lock. shared() hands out
 * one instance as long as someone holds it.
 */
#include "platform/audio/SoundServer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A context still connecting after 10 s counts as lost.
constexpr pa_usec_t kConnectTimeout = 10 * PA_USEC_PER_SEC;
// Retry delays double from 250 ms up to 5 s: 250 ms, 500 ms, 1 s, 2 s, 4 s, then 5 s each time.
constexpr pa_usec_t kFirstRetry = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLastRetry = 5 * PA_USEC_PER_SEC;

quint32 framesOf(pa_usec_t usec, double rate) {
    return quint32(std::llround(double(usec) * rate / 1e6));
}

} // namespace

struct SoundServer::Impl {
    pa_threaded_mainloop *mainloop = nullptr;
    pa_mainloop_api *api = nullptr;
    std::atomic<int> state{int(State::away)};
    // Counts every connect call, including retries.
    std::atomic<int> attempts{0};

    // Loop thread, or under the loop's lock.
    pa_context *context = nullptr;
    pa_time_event *timer = nullptr; // the connect timeout, or the next attempt
    pa_usec_t retryDelay = kFirstRetry;
    std::vector<Listener *> listeners;
    std::string defaultSink;
    bool serverKnown = false;
    bool changePending = false; // listeners hear of a new default once its terms are read

    mutable std::mutex termsLock;
    std::optional<AudioDevice::Latency> terms;

    State current() const { return State(state.load()); }

    // A single timer event is reused: later calls only move its deadline.
    void arm(pa_usec_t delay) {
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, delay);
        if (timer)
            api->time_restart(timer, &when);
        else
            timer = api->time_new(api, &when, &Impl::timerFired, this);
    }

    // A null deadline disables the timer without freeing it.
    void disarm() {
        if (timer)
            api->time_restart(timer, nullptr);
    }

    // One timer serves both roles: while connecting it is the timeout, while away it is the next
    // attempt.
    static void timerFired(pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (self->current() == State::connecting)
            self->lost(); // a server that accepts and never answers
        else if (self->current() == State::away)
            self->connect();
    }

    void setTerms(std::optional<AudioDevice::Latency> latency) {
        std::lock_guard guard(termsLock);
        terms = latency;
    }

    void connect() {
        // Each attempt starts from a fresh context and forgets the previous server's sink and
        // terms.
        closeContext();
        ++attempts;
        state = int(State::connecting);
        serverKnown = false;
        changePending = false;
        defaultSink.clear();
        setTerms(std::nullopt);
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "lumo-k5");
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "video");
        context = pa_context_new_with_proplist(api, "lumo-k5", properties);
        pa_proplist_free(properties);
        if (!context) {
            lost();
            return;
        }
        pa_context_set_state_callback(context, &Impl::contextState, this);
        // A connection that fails at once reports it through contextState.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
        // lost() may already have moved to away and armed the retry, so the timeout is armed only
        // if the attempt is still pending.
        if (current() == State::connecting)
            arm(kConnectTimeout);
    }

    void closeContext() {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // Also called inside the context's own callbacks, where libpulse holds a reference.
    void lost() {
        const State was = current();
        // A second call while away does nothing, so failure paths that overlap report once.
        if (was == State::away)
            return;
        state = int(State::away);
        closeContext();
        setTerms(std::nullopt);
        // Only listeners that heard serverReady are told of the loss; the copy lets a listener
        // remove itself during the call.
        if (was == State::ready)
            for (Listener *listener : std::vector(listeners))
                listener->serverLost();
        arm(retryDelay);
        retryDelay = std::min(retryDelay * 2, kLastRetry);
    }

    // A successful connection cancels the timeout and resets the retry delays to the start.
    void becomeReady() {
        state = int(State::ready);
        disarm();
        retryDelay = kFirstRetry;
        changePending = false;
        for (Listener *listener : std::vector(listeners))
            listener->serverReady();
    }

    static void contextState(pa_context *c, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        // Events from a context already replaced are ignored.
        if (c != self->context)
            return;
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            // Server events report a new default sink; sink events report changes to the sink's
            // terms.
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
            self->lost();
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

    static void subscribed(pa_context *c, pa_subscription_event_type_t type, uint32_t,
                           void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (c != self->context)
            return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            self->askServer();
        else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
            self->askSink();
    }

    static void serverInfo(pa_context *c, const pa_server_info *info, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (c != self->context || !info)
            return;
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        // The first reply of a connection is not a change, only later replies that name a
        // different sink.
        const bool changed = self->serverKnown && sink != self->defaultSink;
        self->serverKnown = true;
        self->defaultSink = sink;
        // Without a default sink there are no terms: a pending connection becomes ready, and a
        // running one reports the change at once.
        if (sink.empty()) {
            self->setTerms(std::nullopt);
            if (self->current() == State::connecting)
                self->becomeReady(); // a server without a sink: connected, no output yet
            else if (changed)
                self->sinkChanged();
            return;
        }
        // A change is held until the new sink's terms are read, so listeners see the new terms
        // when they hear of it.
        self->changePending = self->changePending || changed;
        self->askSink();
    }

    static void sinkInfo(pa_context *c, const pa_sink_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (c != self->context)
            return;
        // Non-zero eol ends the reply; a negative value means the lookup failed, and a pending
        // connection still becomes ready, with no terms.
        if (eol != 0) {
            // The sink went away before it could be read.
            if (eol < 0 && self->current() == State::connecting)
                self->becomeReady();
            return;
        }
        // A reply for a sink that is no longer the default is dropped.
        if (!info || self->defaultSink != (info->name ? info->name : ""))
            return;
        const double rate = info->sample_spec.rate;
        // The configured latency is preferred; the current latency is used when none is
        // configured.
        const pa_usec_t sinkUsec =
            info->configured_latency ? info->configured_latency : info->latency;
        AudioDevice::Latency latency;
        latency.nominalRate = rate;
        latency.deviceLatency = framesOf(sinkUsec, rate);
        // The queue a stream keeps, in frames: 0.04 s at 48000 Hz would give 1920.
        latency.bufferFrameSize = quint32(std::llround(streamTargetSeconds * rate));
        self->setTerms(latency);
        if (self->current() == State::connecting) {
            self->becomeReady();
        } else if (self->changePending) {
            self->changePending = false;
            self->sinkChanged();
        }
    }

    void sinkChanged() {
        for (Listener *listener : std::vector(listeners))
            listener->defaultSinkChanged();
    }

    // The timer and context are released under the loop's lock; the loop is stopped only after
    // unlocking, since stopping waits for its thread.
    void teardown() {
        if (!mainloop)
            return;
        pa_threaded_mainloop_lock(mainloop);
        if (timer)
            api->time_free(timer);
        timer = nullptr;
        closeContext();
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
    }
};

SoundServer::Lock::Lock(const SoundServer &server)
    : m_loop(server.d->mainloop), m_locked(m_loop && !pa_threaded_mainloop_in_thread(m_loop)) {
    if (m_locked)
        pa_threaded_mainloop_lock(m_loop);
}

SoundServer::Lock::~Lock() {
    if (m_locked)
        pa_threaded_mainloop_unlock(m_loop);
}

SoundServer::SoundServer() : d(std::make_unique<Impl>()) {
    d->mainloop = pa_threaded_mainloop_new();
    if (!d->mainloop)
        return;
    pa_threaded_mainloop_set_name(d->mainloop, "sound-server");
    d->api = pa_threaded_mainloop_get_api(d->mainloop);
    if (pa_threaded_mainloop_start(d->mainloop) < 0) {
        pa_threaded_mainloop_free(d->mainloop);
        d->mainloop = nullptr;
        return;
    }
    // Even the first attempt runs on the loop's thread: libpulse may read files and sockets
    // while it sets up a context.
    Lock lock(*this);
    d->state = int(State::connecting);
    d->arm(0);
}

SoundServer::~SoundServer() {
    // Destruction on the loop thread hands the teardown to a detached thread, which owns Impl from
    // then on.
    if (d->mainloop && pa_threaded_mainloop_in_thread(d->mainloop)) {
        // The loop cannot stop its own thread.
        std::thread([impl = d.release()] {
            impl->teardown();
            delete impl;
        }).detach();
        return;
    }
    d->teardown();
}

std::shared_ptr<SoundServer> SoundServer::shared() {
    // Never destroyed: an output released on another thread can ask for it after exit has begun.
    static auto *lock = new std::mutex;
    static auto *current = new std::weak_ptr<SoundServer>;
    std::lock_guard guard(*lock);
    // A live instance is shared; once every holder has released it, the next call creates a new
    // connection.
    if (std::shared_ptr<SoundServer> server = current->lock())
        return server;
    std::shared_ptr<SoundServer> server(new SoundServer);
    *current = server;
    return server;
}

SoundServer::State SoundServer::state() const { return d->current(); }

std::optional<AudioDevice::Latency> SoundServer::sinkTerms() const {
    // Terms are reported only while ready, even if a reply left some stored.
    if (d->current() != State::ready)
        return std::nullopt;
    std::lock_guard guard(d->termsLock);
    return d->terms;
}

int SoundServer::connectAttempts() const { return d->attempts.load(); }

void SoundServer::addListener(Listener *listener) {
    Lock lock(*this);
    d->listeners.push_back(listener);
}

void SoundServer::removeListener(Listener *listener) {
    Lock lock(*this);
    // Removes every entry for the listener.
    std::erase(d->listeners, listener);
}

pa_context *SoundServer::context() const {
    // Null unless ready, so outputs open streams only on a connected context.
    return d->current() == State::ready ? d->context : nullptr;
}
