// The process's one connection to the sound server, shared by every output. It connects on its
// main loop's thread and never makes a caller wait: a server that has not answered within
// 10 s is given up, and whenever the connection fails or ends it is made again after a pause
// that grows from 0.25 s to 5 s. It lives while any output holds it.
//
// Any thread; the listeners hear of changes on the main loop's thread with the loop locked.
#pragma once

#include "platform/audio/AudioDevice.h"

#include <memory>
#include <optional>

struct pa_context;
struct pa_threaded_mainloop;

class SoundServer {
  public:
    enum class State { connecting, ready, away };

    // An output on the connection. Called on the main loop's thread with the loop locked.
    class Listener {
      public:
        // Connected, and the default sink's terms are read.
        virtual void serverReady() = 0;
        // The connection is gone, and every stream on it.
        virtual void serverLost() = 0;
        // Another default sink, whose terms are read.
        virtual void defaultSinkChanged() = 0;

      protected:
        ~Listener() = default;
    };

    // Holds the main loop's lock, unless taken on the loop's own thread (where callbacks
    // already hold it).
    class Lock {
      public:
        explicit Lock(const SoundServer &server);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

      private:
        pa_threaded_mainloop *m_loop;
        bool m_locked;
    };

    // The connection, made (and started connecting) on first use.
    static std::shared_ptr<SoundServer> shared();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    State state() const;
    // The default sink's rate and latency, with the 40 ms a stream keeps queued; none unless
    // ready with a default sink.
    std::optional<AudioDevice::Latency> sinkTerms() const;
    // Connections begun so far (tests).
    int connectAttempts() const;

    // Under the loop's lock.
    void addListener(Listener *listener);
    void removeListener(Listener *listener);
    pa_context *context() const; // none unless ready

    static constexpr double streamTargetSeconds = 0.04; // what a stream keeps queued

  private:
    SoundServer();
    struct Impl;
    std::unique_ptr<Impl> d;
};
