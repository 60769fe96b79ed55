// The level meters of a tab. Main thread.
#pragma once

#include "model/Project.h"

class MediaStore;

class MeterState {
  public:
    void update(const Project &project, MediaStore &media, bool playing, double time) {
        (void)project;
        (void)media;
        m_playing = playing;
        m_time = time;
        ++m_steps;
    }
    int steps() const { return m_steps; }
    double lastTime() const { return m_time; }
    bool lastPlaying() const { return m_playing; }

  private:
    bool m_playing = false;
    double m_time = 0;
    int m_steps = 0;
};
