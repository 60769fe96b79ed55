#include "PlaybackEngine.h"

#include "media/ScrubCache.h"

#include <algorithm>
#include <cmath>

void PlaybackEngine::load(const Project &project, MediaStore &media, bool refresh, double at) {
    (void)media;
    (void)refresh;
    (void)at;
    ++m_loads;
    m_fps = effectiveFps(project.fps);
    m_duration = project.duration();
    QHash<QUuid, bool> audible;
    QHash<QUuid, float> gains;
    for (const Track &t : project.audioTracks) {
        audible.insert(t.id, project.isAudible(t));
        gains.insert(t.id, float(std::pow(10.0, t.gainDB / 20.0)));
    }
    m_audio.setTrackAudible(audible);
    m_audio.setTrackGains(gains);
    m_suspended = false;
}

void PlaybackEngine::play(std::optional<double> from) {
    if (hasNoItem())
        return;
    if (from)
        m_time = std::clamp(*from, 0.0, std::max(m_duration - 0.5 / m_fps, 0.0));
    m_playing = true;
}

void PlaybackEngine::pause() { m_playing = false; }

void PlaybackEngine::seek(double to, bool fast) {
    m_seeks.append({to, fast});
    m_time = std::max(0.0, std::min(to, std::max(m_duration - 0.5 / m_fps, 0.0)));
    m_shown = m_time;
}

void PlaybackEngine::park(double at) {
    if (m_playing || m_seeking)
        return;
    m_time = std::max(0.0, std::min(at, std::max(m_duration - 0.5 / m_fps, 0.0)));
    primeAudio(m_time, 0.04);
}

bool PlaybackEngine::scrubFromCache(double to, ScrubCache &cache) {
    if (m_playing || hasNoItem() || !(m_servesScrubFrames || cache.covers(to)))
        return false;
    m_shown = to;
    return true;
}
