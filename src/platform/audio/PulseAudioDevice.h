// An output on the sound server: one playback stream on the process's shared connection
// (SoundServer), whose render function runs on the connection's main loop thread in the
// stream's write callback. Nothing here waits for the server: while it has not answered, while
// it is away and when the stream fails, a null output on the steady clock pulls the frames
// instead, so time goes on, and the stream comes back when the server does.
#pragma once

#include "platform/audio/AudioDevice.h"

class PulseAudioDevice final : public AudioDevice {
  public:
    PulseAudioDevice();
    ~PulseAudioDevice() override;

    // Always true for a usable format: until the stream plays, the null output pulls.
    bool start(const Format &format, Render render) override;
    void stop() override;
    bool isRunning() const override;
    Format format() const override;
    // The stream's terms while it plays; the server's default sink with the 40 ms a stream
    // keeps queued while the stream opens; the null output's one period while the server is away.
    std::optional<Latency> latency() const override;
    std::shared_ptr<PlayerClock> clock() const override;

    // The frames go to the server, not to the null output (tests).
    bool isOnServer() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
