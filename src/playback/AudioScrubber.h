// The skimming and scrubbing sound of a tab: the whole project's mix pre-rendered in memory as
// 16-bit stereo at 32 kHz, played in 80 ms bursts through an output of its own, one burst per
// new position.
//
// Main thread only. The output's real-time thread reads the samples under a lock it only
// tries; renders run on worker threads the scrubber cancels and joins.
#pragma once

#include "model/Project.h"
#include "platform/MainLoop.h"
#include "platform/audio/AudioDevice.h"

#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

class MediaStore;
struct BuiltTimeline;

class AudioScrubber {
  public:
    static constexpr double burstSeconds = 0.08;
    static constexpr int sampleRate = 32000;
    static constexpr double maxDuration = 2700; // seconds; longer projects are not rendered
    static constexpr qint64 burstFrames = 2560;
    static constexpr qint64 fadeInFrames = 96;   // 3 ms
    static constexpr qint64 fadeOutFrames = 160; // 5 ms

    // On the system's output, installing renders through the shared main loop.
    AudioScrubber();
    explicit AudioScrubber(std::shared_ptr<AudioDevice> device,
                           MainLoop &loop = MainLoop::shared());
    ~AudioScrubber();
    AudioScrubber(const AudioScrubber &) = delete;
    AudioScrubber &operator=(const AudioScrubber &) = delete;

    // Starts the output when it is not running; an output that can't start stays silent.
    void start();
    // Silence from the next cycle, then the output stops.
    void pause();
    // Renders the project's mix in the background when its sound changed. Returns at once.
    void load(const Project &project, MediaStore &media);
    // A burst from `at` seconds (negative plays from 0); a time that is not finite is ignored.
    void scrub(double at);
    // The largest magnitude of both channels over [at, at + length) seconds, 0...1 (0 for an
    // empty range or a time that is not finite).
    float peak(double at, double length = 0.05) const;
    // A render's samples are installed.
    bool ready() const { return m_ready; }

    // What the skimming sound depends on: the audio tracks, the audio clips, and each
    // non-image asset's files, runtime, reversed sound and voice stems. Compared within one run.
    static qint64 fingerprint(const Project &project, const MediaStore &media);
    // Scales 16-bit samples by `boost` (above 1.0001 only), to the nearest integer with halves
    // away from zero, held at the 16-bit limits.
    static void applyBoost(qint16 *samples, qsizetype count, float boost);

    // Test hooks.
    bool isRunning() const;
    int loadCount() const { return m_loads; }
    int renderCount() const { return m_renders; }
    int installCount() const { return m_installs; }
    bool isRendering() const;
    std::optional<double> lastScrubTime() const { return m_lastScrub; }
    // Installs samples as a finished render would (interleaved stereo at 32 kHz).
    void setSamplesForTesting(std::vector<qint16> samples);

  private:
    struct State;
    struct Render;

    static void renderBursts(State &state, float *out, qsizetype frames);
    static std::shared_ptr<std::vector<qint16>> readMix(Render &job);
    void startRender(qint64 fingerprint, BuiltTimeline &built);
    void finishRender(quint64 generation, std::shared_ptr<std::vector<qint16>> samples);
    void cancelRenders();
    void reapRenders();
    void clear();
    void install(std::shared_ptr<const std::vector<qint16>> samples);

    std::shared_ptr<AudioDevice> m_device;
    MainLoop &m_loop;
    std::shared_ptr<State> m_state;
    std::vector<std::shared_ptr<Render>> m_renderJobs;
    std::optional<qint64> m_fingerprint; // of the installed samples (or of a clearing load)
    std::optional<qint64> m_renderingFingerprint;
    quint64 m_generation = 0;
    bool m_ready = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    int m_loads = 0;
    int m_renders = 0;
    int m_installs = 0;
    std::optional<double> m_lastScrub;
};
