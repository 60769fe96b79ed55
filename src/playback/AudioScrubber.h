// The skimming and scrubbing sound of a tab. Main thread.
#pragma once

#include "model/Project.h"

class MediaStore;

class AudioScrubber {
  public:
    static constexpr double soundLength = 0.08;

    void start() { m_running = true; }
    void pause() { m_running = false; }
    bool isRunning() const { return m_running; }
    // Prepares the skimming sound of the project (nothing when its sound is unchanged).
    void load(const Project &project, MediaStore &media) {
        (void)media;
        m_loads += 1;
        m_loaded = project.clips.size();
    }
    void play(double time) { m_lastPlayed = time; }

    int loadCount() const { return m_loads; }
    std::optional<double> lastPlayed() const { return m_lastPlayed; }

  private:
    bool m_running = false;
    int m_loads = 0;
    qsizetype m_loaded = 0;
    std::optional<double> m_lastPlayed;
};
