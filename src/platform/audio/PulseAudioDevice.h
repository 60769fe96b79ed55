// The output on the system's sound server, through libpulse's threaded main loop. The render
// function runs on the main loop's thread, in the stream's write callback.
#pragma once

#include "platform/audio/AudioDevice.h"

class PulseAudioDevice final : public AudioDevice {
  public:
    // Connected to the server, or none when no server answers within about a second (no
    // server is ever spawned).
    static std::shared_ptr<PulseAudioDevice> connect();
    ~PulseAudioDevice() override;

    bool start(const Format &format, Render render) override;
    void stop() override;
    bool isRunning() const override;
    Format format() const override;
    std::optional<Latency> latency() const override;
    std::shared_ptr<PlayerClock> clock() const override;

  private:
    struct Impl;
    PulseAudioDevice();
    std::unique_ptr<Impl> d;
};
