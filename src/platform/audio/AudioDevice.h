// The sound output: a device that asks a render function for interleaved float frames on its
// own real-time thread. The system's sound server is reached through libpulse (PipeWire serves
// it too); while none answers, a null output consumes frames in step with a clock.
#pragma once

#include "platform/av/PlayerClock.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AudioDevice {
  public:
    struct Format {
        int sampleRate = 48000;
        int channels = 2;
        friend bool operator==(const Format &, const Format &) = default;
    };
    // Fills `frames` interleaved frames at `out`. `hostTime` is when the first of them will be
    // heard, on clock(). Runs on the device's real-time thread: no allocation, no waiting.
    using Render = std::function<void(float *out, qsizetype frames, double hostTime)>;
    // The delays between a frame handed over and the frame heard, in frames at nominalRate.
    struct Latency {
        double nominalRate = 0;
        quint32 deviceLatency = 0;
        quint32 safetyOffset = 0;
        quint32 bufferFrameSize = 0;
        quint32 streamLatency = 0;
    };
    using WatchHandle = std::uint64_t;

    AudioDevice();
    virtual ~AudioDevice();

    // Starts pulling frames of `format` from `render`; a running device is restarted. False
    // when there is no output to open.
    virtual bool start(const Format &format, Render render) = 0;
    // Stops pulling; a render call in progress finishes first. The render function is dropped.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual Format format() const = 0;
    // The default output's latency terms; none when there is no output.
    virtual std::optional<Latency> latency() const = 0;
    // The host clock hostTime is given on.
    virtual std::shared_ptr<PlayerClock> clock() const = 0;

    // `changed` runs (on any thread) when the default output device changes, or the output
    // moves between the device and the null output; unwatching waits for a call in progress.
    WatchHandle watchDefaultDevice(std::function<void()> changed);
    void unwatchDefaultDevice(WatchHandle handle);

    // A new output on the system's sound server, over the process's one connection; it never
    // waits for the server, and pulls frames on the steady clock while the server is away.
    // LUMO_AUDIO=null gives a NullAudioDevice on the steady clock instead.
    static std::shared_ptr<AudioDevice> system();

  protected:
    void defaultDeviceChanged();

  private:
    struct Watchers;
    std::shared_ptr<Watchers> m_watchers;
};

// Consumes periods of frames as its clock passes them. With a clock that follows real time it
// pulls on a thread of its own; with a clock moved by hand it pulls on the thread that moves
// the clock, so tests decide exactly when sound is rendered.
class NullAudioDevice final : public AudioDevice {
  public:
    explicit NullAudioDevice(std::shared_ptr<PlayerClock> clock = PlayerClock::steady(),
                             qsizetype periodFrames = 480, Latency latency = {48000, 0, 0, 480, 0});
    ~NullAudioDevice() override;

    bool start(const Format &format, Render render) override;
    void stop() override;
    bool isRunning() const override;
    Format format() const override;
    std::optional<Latency> latency() const override;
    std::shared_ptr<PlayerClock> clock() const override;

    // As if another default output with these terms had been chosen.
    void switchDevice(const Latency &latency);
    // Sees every period rendered, after the render function, on the same thread.
    void setTap(std::function<void(const float *frames, qsizetype count, double hostTime)> tap);
    // Frames rendered since start.
    qint64 framesRendered() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
