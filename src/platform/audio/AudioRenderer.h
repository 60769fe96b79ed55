// Sample-buffer playback on one device: renderers queue buffers stamped with render times,
// and a synchronizer maps host time to render time and mixes every attached renderer into
// the device. Buffers are converted to the device rate when they are queued (on the caller's
// thread) into slots allocated up front, so the device thread only copies and adds.
#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/av/CompositionAudioReader.h"
#include "platform/av/MediaTime.h"

#include <functional>
#include <memory>
#include <optional>

class RenderSynchronizer;

class AudioRenderer {
  public:
    enum class Status { unknown, rendering, failed };

    AudioRenderer();
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer &) = delete;
    AudioRenderer &operator=(const AudioRenderer &) = delete;

    // Room for another buffer (about a second of sound is held at most).
    bool isReadyForMoreMediaData() const;
    // Queues a float buffer whose presentationTime is a render time; buffers are heard at
    // their times, silence fills gaps, a buffer overlapping an earlier one's end is cut.
    // False when there is no room or the renderer has failed.
    bool enqueueSampleBuffer(const AudioBuffer &buffer);
    // Drops everything queued at once.
    void flush();
    // 0...1, applied while mixing, so a change is heard at once.
    float volume() const;
    void setVolume(float volume);
    Status status() const;
    // Called on any thread when the renderer dropped its queue by itself (its device changed
    // or failed); the owner refills it.
    void setOnFlushedAutomatically(std::function<void()> flushed);

  private:
    friend class RenderSynchronizer;
    struct Impl;
    std::shared_ptr<Impl> d;
};

class RenderSynchronizer {
  public:
    explicit RenderSynchronizer(std::shared_ptr<AudioDevice> device = AudioDevice::system());
    ~RenderSynchronizer();
    RenderSynchronizer(const RenderSynchronizer &) = delete;
    RenderSynchronizer &operator=(const RenderSynchronizer &) = delete;

    void addRenderer(const std::shared_ptr<AudioRenderer> &renderer);
    // At once: the renderer's queued sound is no longer heard.
    void removeRenderer(const std::shared_ptr<AudioRenderer> &renderer);
    QList<std::shared_ptr<AudioRenderer>> renderers() const;

    // The timebase: render time = time + (host time - host) × rate. setRate(r) keeps the
    // current time; with `time` the timeline jumps there now or at `hostTime`.
    void setRate(double rate);
    void setRate(double rate, const MediaTime &time);
    void setRate(double rate, const MediaTime &time, double hostTime);
    double rate() const;
    MediaTime currentTime() const;
    // Render time at a host time of sourceClock(); before a pending start, the start time.
    MediaTime time(double hostTime) const;
    std::shared_ptr<PlayerClock> sourceClock() const;
    std::shared_ptr<AudioDevice> device() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> d;
};
