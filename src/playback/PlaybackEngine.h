// Plays one tab's timeline. Main thread only.
//
// For now it keeps the transport state the editor model drives (target time, playing,
// seeks, loop span) and a load of the project; the player, compositor and sound lanes fill
// it in behind the same calls.
#pragma once

#include "model/Project.h"
#include "playback/AudioStream.h"

#include <functional>
#include <optional>
#include <utility>

class MediaStore;
class ScrubCache;

class PlaybackEngine {
  public:
    struct Seek {
        double time = 0;
        bool fast = false;
        friend bool operator==(const Seek &, const Seek &) = default;
    };

    std::function<void()> onEnded;

    void load(const Project &project, MediaStore &media, bool refresh, double at);
    bool hasNoItem() const { return m_duration <= 0; }
    double duration() const { return m_duration; }
    double fps() const { return m_fps; }

    void play(std::optional<double> from);
    void pause();
    void seek(double to, bool fast);
    void park(double at);
    void refreshFrame(double at) { (void)at; }
    void primeAudio(double at, double after) { m_primed = std::make_pair(at, after); }
    void keepAudioInSync() { ++m_syncChecks; }
    double currentTime() const { return m_time; }
    bool isPlaying() const { return m_playing; }
    bool isSeeking() const { return m_seeking; }
    double shownTime() const { return m_shown; }
    void cancelScrub() { ++m_scrubCancels; }
    bool scrubFromCache(double to, ScrubCache &cache);
    void showCachedThenSeek(double to) { seek(to, false); }
    const std::optional<std::pair<double, double>> &loopSpan() const { return m_loopSpan; }
    void setLoopSpan(std::optional<std::pair<double, double>> span) { m_loopSpan = span; }
    bool loopArmed() const { return m_loopSpan.has_value() && m_playing; }
    // Playing, or about to play after a seek or an awaited audio start.
    bool isAdvancing() const { return m_playing; }
    // A spare player is ready to take over at the loop end, so the engine wraps by itself.
    bool handlesLoopWrap() const { return m_loopSpan.has_value() && m_spareReady; }
    bool takeWrapped() { return std::exchange(m_wrapped, false); }
    void suspend() { m_suspended = true; }
    AudioStream &audio() { return m_audio; }

    // What the editor did to the engine, for the engine's own tests and the model's.
    const QList<Seek> &seeks() const { return m_seeks; }
    int loadCount() const { return m_loads; }
    int scrubCancels() const { return m_scrubCancels; }
    std::optional<std::pair<double, double>> primed() const { return m_primed; }
    bool suspended() const { return m_suspended; }
    // Moves the reported time as a running player would (for tests and the null player).
    void advanceTo(double time) { m_time = time; }
    void setSeeking(bool seeking) { m_seeking = seeking; }
    void setShownTime(double time) { m_shown = time; }
    void markWrapped() { m_wrapped = true; }
    void setSpareReady(bool ready) { m_spareReady = ready; }
    // Lets scrubFromCache answer as if the scrub cache held every visible layer.
    void serveScrubFrames(bool serve) { m_servesScrubFrames = serve; }

  private:
    AudioStream m_audio;
    double m_duration = 0;
    double m_fps = 30;
    double m_time = 0;
    double m_shown = 0;
    bool m_playing = false;
    bool m_seeking = false;
    bool m_wrapped = false;
    bool m_suspended = false;
    bool m_spareReady = false;
    bool m_servesScrubFrames = false;
    int m_loads = 0;
    int m_scrubCancels = 0;
    int m_syncChecks = 0;
    std::optional<std::pair<double, double>> m_loopSpan;
    std::optional<std::pair<double, double>> m_primed;
    QList<Seek> m_seeks;
};
