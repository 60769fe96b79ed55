// The playback sound of a tab: one lane per timeline track, each reading its composition
// tracks through its own reader and queueing the samples on its own renderer, all renderers
// on one synchronizer whose clock the picture player follows. Lane work runs on the stream's
// serial queue; every public call may come from any thread and returns at once.
#pragma once

#include "platform/audio/AudioRenderer.h"
#include "platform/av/AudioMix.h"
#include "platform/av/Composition.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AudioStream {
  public:
    // The sound of one timeline track.
    struct LaneConfig {
        QList<qint32> tracks; // composition sound tracks; empty when the track has none
        double rate = 48000;  // Hz the lane decodes and renders at
        bool needsSpectral = false;
        qint64 signature = 0; // changes whenever anything audible about the track changes
        float clipBoost = 1;  // gain above unity the mix can't express
        friend bool operator==(const LaneConfig &, const LaneConfig &) = default;
    };

    explicit AudioStream(std::shared_ptr<AudioDevice> device = AudioDevice::system());
    ~AudioStream();
    AudioStream(const AudioStream &) = delete;
    AudioStream &operator=(const AudioStream &) = delete;

    // No composition, no mix, no lanes and 0 empty the stream. The composition's identity
    // (the pointer) is what a primed state is checked against.
    void load(std::shared_ptr<const Composition> composition, std::optional<AudioMix> mix,
              const QHash<QUuid, LaneConfig> &lanes, double duration);
    void setDuration(double seconds);
    void setAudible(const QHash<QUuid, bool> &audible);
    void setTrackGains(const QHash<QUuid, float> &gains);

    void prime(double at);
    // `started` runs on the stream's queue with the host time sound starts at (on
    // sourceClock()); not at all when a newer play or stop overtook this one.
    void play(double at, double hostTime, std::function<void(double startHostTime)> started = {});
    void stop();
    void setLoop(std::optional<std::pair<double, double>> loop);

    // Any thread.
    std::optional<double> mediaTime(double hostTime) const;
    bool isPrimed(double near) const;
    double outputLatency() const;
    std::shared_ptr<PlayerClock> sourceClock() const;

    // What the caller last set (the caller's own thread).
    const QHash<QUuid, float> &trackGains() const { return m_gains; }
    const QHash<QUuid, bool> &trackAudible() const { return m_audible; }
    // The old names of the setters, kept for the editor's callers.
    void setTrackAudible(const QHash<QUuid, bool> &audible) { setAudible(audible); }

    // Waits until everything posted so far has run on the queue (tests).
    void waitForQueue() const;

  private:
    friend struct AudioStreamProbe;
    struct Impl;
    std::shared_ptr<Impl> d;
    QHash<QUuid, float> m_gains;
    QHash<QUuid, bool> m_audible;
};

// What tests read inside a stream; each call waits for the stream's queue.
struct AudioStreamProbe {
    struct Stamp {
        double render = 0;
        double media = 0;
    };
    static qsizetype attachedRenderers(const AudioStream &stream);
    static qsizetype spareRenderers(const AudioStream &stream);
    static qsizetype lanes(const AudioStream &stream);
    static std::optional<Stamp> queuedEnd(const AudioStream &stream, const QUuid &lane);
    static std::optional<Stamp> feedStart(const AudioStream &stream, const QUuid &lane);
    static float volume(const AudioStream &stream, const QUuid &lane);
    static QList<std::pair<double, double>> stretches(const AudioStream &stream); // render, offset
    static int feedsMade(const AudioStream &stream);
    static std::optional<std::pair<double, double>> loop(const AudioStream &stream);
    static double duration(const AudioStream &stream);
    // Holds the queue until the returned function is called.
    static std::function<void()> holdQueue(const AudioStream &stream);
    // Runs on the queue after a prime's fill, before it checks for newer requests.
    static void setAfterPrimeFill(AudioStream &stream, std::function<void()> hook);
};
