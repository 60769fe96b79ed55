// Keeps the default output device awake between plays: while armed, with the application active
// and no playback running, an output of its own plays an inaudible 18 Hz tone, so the next play
// starts on a device that is already running. Silence while playback runs; stopped 180 s after
// the last start trigger unless playback runs then.
//
// Any thread. State changes run in order on the keep-alive's own queue thread.
#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/av/PlayerClock.h"

#include <functional>
#include <memory>

class AudioKeepAlive {
  public:
    using DeviceFactory = std::function<std::shared_ptr<AudioDevice>()>;

    static constexpr int sampleRate = 48000;
    static constexpr float amplitude = 3.2e-5f;       // about -90 dBFS
    static constexpr float phaseStep = 0.0023561944f; // radians per frame: 2π × 18 ÷ 48000
    static constexpr float phaseWrap = 6.283185f;
    static constexpr double warmSeconds = 0.35;
    static constexpr double idleStopSeconds = 180;

    // The process's keep-alive on the system's output, made on first use.
    static AudioKeepAlive &shared();

    // Every start opens a new output from `makeDevice` (none: the keep-alive stays off).
    // `clock` times the warm-up and the idle stop.
    explicit AudioKeepAlive(DeviceFactory makeDevice,
                            std::shared_ptr<PlayerClock> clock = PlayerClock::steady());
    ~AudioKeepAlive();
    AudioKeepAlive(const AudioKeepAlive &) = delete;
    AudioKeepAlive &operator=(const AudioKeepAlive &) = delete;

    void arm();
    void disarm();
    // The output switches between tone and silence from its next cycle; the rest follows on
    // the queue.
    void setPlaying(bool playing);
    // The output has run for at least warmSeconds.
    bool isWarm() const;

    // What the application-state and system-sleep notices do; tests call them directly.
    void applicationActiveChanged(bool active);
    void systemWillSleep();

    bool isRunning() const;
    // Waits until everything posted so far, and an idle stop already due, has run (tests).
    void waitForQueue() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> d;
};
