// Plays one tab's timeline: a muted picture player (and a spare that prepares the next item or
// the loop start) driven by host time, the sound in an AudioStream whose clock the players
// follow, frames pulled for the viewer on every display refresh, and scrub frames drawn from
// proxies. Main thread only; work from other threads comes back through the main loop.
#pragma once

#include "model/Project.h"
#include "platform/MainLoop.h"
#include "platform/av/CompositionPlayer.h"
#include "platform/av/VideoComposition.h"
#include "platform/av/VideoOutput.h"
#include "playback/AudioStream.h"
#include "playback/RebuildKeys.h"
#include "render/Image.h"
#include "render/RenderLayer.h"

#include <QLoggingCategory>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class MainLoop;
class MediaStore;
struct LoopLink;
class ScrubCache;
class SerialQueue;
struct BuiltTimeline;

Q_DECLARE_LOGGING_CATEGORY(playbackLog)

class PlaybackEngine {
  public:
    enum class AfterSeek { none, startPlayback, startSound, pictureToSound };
    struct Seek {
        double time = 0;
        bool fast = false;
        friend bool operator==(const Seek &, const Seek &) = default;
    };
    struct ScheduledStart {
        double time = 0;
        double host = 0;
        bool needsSync = false;
    };

    // The device's clock is the host clock of the players and the sound.
    explicit PlaybackEngine(MainLoop &loop,
                            std::shared_ptr<AudioDevice> device = AudioDevice::system());
    PlaybackEngine();
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    std::function<void()> onEnded;

    // Loading. A project of at least `backgroundBuildClips` clips builds on a worker (its
    // picture unless captions show, its sound unless it has reversed or voice-isolated sound):
    // the engine shows and plays what it had until the build comes back, and a build overtaken
    // by a later load is dropped.
    static constexpr qsizetype backgroundBuildClips = 20000;
    void load(const Project &project, MediaStore &media, bool refresh, double at);
    // A picture build is on its way from a worker.
    bool isBuildingPicture() const { return m_pictureBuilding.has_value(); }
    // The sound half of load(), for a large project whose first load is split over two passes
    // of the main loop; the load that follows finds the sound current and builds the picture.
    void loadSoundOnly(const Project &project, MediaStore &media, double at);
    // Clip hashes made ahead for the project about to be loaded (a document read on a worker), so
    // its first keys hash nothing on the main thread.
    void takeClipHashes(RebuildKeys::ClipHashes::Ahead ahead) {
        m_clipHashes.take(std::move(ahead));
    }
    bool hasNoItem() const;
    double duration() const { return m_duration; }
    double fps() const { return m_fps; }
    bool hdr() const { return m_hdr; }
    bool hasAudio() const { return m_hasAudio; }
    QSize renderSize() const { return m_renderSize; }
    const TimelineInstructionPtr &instruction() const { return m_instruction; }
    std::optional<qint64> signature() const { return m_signature; }

    // Transport.
    void play(std::optional<double> from);
    void pause();
    void seek(double to, bool fast);
    void park(double at);
    void refreshFrame(double at);
    void primeAudio(double at, double after);
    void keepAudioInSync();
    double currentTime() const;
    bool isPlaying() const;
    bool isSeeking() const { return m_isSeeking; }
    double targetTime() const { return m_targetTime; }
    AfterSeek afterSeek() const { return m_afterSeek; }

    // Spare player and loop.
    const std::optional<std::pair<double, double>> &loopSpan() const { return m_loopSpan; }
    void setLoopSpan(std::optional<std::pair<double, double>> span);
    bool loopArmed() const;
    bool takeWrapped() { return std::exchange(m_wrapped, false); }
    // A spare stands ready (or started) to take over at the loop end, so the engine wraps by
    // itself.
    bool handlesLoopWrap() const { return loopArmed(); }
    // Playing, or about to play after a seek or an awaited sound start.
    bool isAdvancing() const { return isPlaying(); }

    // Frames for the viewer.
    std::optional<PixelBuffer> frameForDisplay();
    // The picture's frames since the engine was made: shown (handed to the viewer), skipped
    // (timeline frames a playing picture passed over: never drawn, or drawn but not taken in
    // time) and dropped (taken from the player, playing or paused, and discarded as late or
    // away from the playhead). Skipped and dropped frames are counted apart.
    struct FrameCounts {
        qint64 shown = 0;
        qint64 skipped = 0;
        qint64 dropped = 0;
    };
    const FrameCounts &frameCounts() const { return m_frameCounts; }
    // The last frame handed out (shown at once by a viewer that comes on screen).
    const std::optional<PixelBuffer> &lastFrame() const { return m_lastFrame; }
    double shownTime() const { return m_shownTime; }

    // Scrubbing and stills.
    void cancelScrub();
    bool scrubFromCache(double to, ScrubCache &cache);
    void seekBehindScrub(double to);
    // The old name of seekBehindScrub, kept for the editor's caller.
    void showCachedThenSeek(double to) { seekBehindScrub(to); }
    // `orientation` is an EXIF orientation (1 = up).
    void showStill(const Image &image, int orientation, double time);
    void leaveStill();
    void suspend();

    AudioStream &audio() { return *m_audio; }
    std::shared_ptr<PlayerClock> hostClock() const;

    // What the editor did to the engine, for the engine's own tests and the model's.
    const QList<Seek> &seeks() const { return m_seeks; }
    int loadCount() const { return m_loads; }
    int scrubCancels() const { return m_scrubCancels; }
    std::optional<std::pair<double, double>> primed() const { return m_primedRequest; }
    bool suspended() const { return m_suspended; }
    int swapCount() const { return m_swaps; }
    double handoffPrep() const { return m_handoffPrep; }
    // Test seams for the editor's tests, which drive the engine without media: the reported
    // time, seeking state, shown time and loop readiness are set by hand.
    void advanceTo(double time);
    void setSeeking(bool seeking) { m_isSeeking = seeking; }
    void setShownTime(double time) { m_shownTime = time; }
    void markWrapped() { m_wrapped = true; }
    void setSpareReady(bool ready) { m_spareReady = ready; }
    // Lets scrubFromCache answer as if the scrub cache held every visible layer.
    void serveScrubFrames(bool serve) { m_servesScrubFrames = serve; }

  private:
    friend class PlaybackEngineProbe;
    struct ScrubRequest {
        double time = 0;
        // Proxy pictures by layer index, turned into images on the scrub queue.
        QHash<int, QImage> pictures;
        // A still as given; turned and fitted on the scrub queue.
        std::optional<Image> still;
        int orientation = 1;
    };
    // The frame and scrub tests set the engine's state directly.
    friend struct PlaybackEngineFramesProbe;
    struct Retiring {
        std::shared_ptr<CompositionPlayer> player;
        std::shared_ptr<VideoOutput> output;
        double until = 0;
    };

    double now() const;
    double clamped(double t) const;
    bool idle() const;
    bool playerPlays() const;
    std::shared_ptr<CompositionPlayer> makePlayer();
    // After the players change places: the one on screen draws freely, the spare only ever
    // prepares behind it and gives way.
    void markRoles();
    std::shared_ptr<VideoOutput> makeOutput() const;
    // Runs `work` on the main thread while the engine lives.
    void onMain(std::function<void()> work);

    // Loading.
    // The halves of load(); `duration` is the project's, above 0 for the picture.
    void loadSound(const Project &project, MediaStore &media, double duration, double at);
    void loadPicture(const Project &project, MediaStore &media, bool refresh, double duration,
                     double at);
    // `clips` are the project's sound clips by address, in project order.
    void rebuildSound(const Project &project, MediaStore &media, const QList<const Clip *> &clips,
                      qint64 audioKey, double duration, double at);
    // Installs a build; `at` is where the engine stands.
    void finishPicture(std::optional<BuiltTimeline> built, qint64 videoKey, bool refresh,
                       double at);
    void finishSound(std::optional<BuiltTimeline> sound,
                     QHash<QUuid, AudioStream::LaneConfig> lanes, double duration, double at);
    // Where a build that comes back later lands: the playing time, or the seek's target.
    double settledTime() const;
    void empty(bool soundReset);
    void install(const std::shared_ptr<PlayerItem> &item,
                 const std::shared_ptr<VideoOutput> &output, qint64 signature, double at);
    void itemEnded(const std::shared_ptr<PlayerItem> &item);

    // Seeking.
    void requestSeek(double to, bool fast);
    void startSeek();
    void finishSeek(const std::shared_ptr<PlayerItem> &item, double target, bool exact,
                    bool finished);
    void resyncAudio();

    // Spare player.
    bool beginHandoff(const std::shared_ptr<PlayerItem> &item,
                      const std::shared_ptr<VideoOutput> &output, qint64 signature);
    void handoffAttempt(std::shared_ptr<PlayerItem> item, quint64 generation, double end,
                        double lead, int attempts);
    void finishHandoff();
    void cancelSpare();
    void prepareLoopSpare();
    // Idle, the spare waits at the start of the marked range, which a looping play begins
    // with; otherwise its first wrap waited for a seek from the keyframe.
    void parkSpareAtRange();
    // The spare stands (or is being brought) at `start`; `end` is its item's end of play.
    void prepareSpareAt(double start, std::optional<double> end);
    void startSpare(double after);
    void swapInSpare();
    void waitReady(const std::shared_ptr<PlayerItem> &item,
                   const std::shared_ptr<CompositionPlayer> &player, quint64 generation,
                   std::function<void(bool)> answer);

    // Frames.
    std::optional<PixelBuffer> nextFrameForDisplay();
    std::optional<PixelBuffer> pullFrame(const std::shared_ptr<VideoOutput> &output, bool remember);
    void watchForStall();
    // Counting: a playing picture's frames from `time` on are expected, one after another; none
    // expected while paused.
    qint64 frameIndex(double time) const;
    void expectFramesFrom(std::optional<double> time);
    void countPlayed(double itemTime);
    void countDropped(double itemTime, bool plays);
    void countUnshownBefore(qint64 index);
    void letRetiringGo();
    bool retiringMayGo() const;

    // Scrubbing.
    void renderNextScrub();

    MainLoop &m_loop;
    std::shared_ptr<LoopLink> m_link; // for builds on workers
    std::shared_ptr<int> m_life = std::make_shared<int>(0);

    std::unique_ptr<AudioStream> m_audio;
    std::shared_ptr<PlayerClock> m_clock;
    std::shared_ptr<CompositionPlayer> m_player;
    std::shared_ptr<VideoOutput> m_videoOutput;
    std::optional<qint64> m_audioKey;
    RebuildKeys::ClipHashes m_clipHashes; // for the keys, on the main thread
    double m_audioDuration = 0;
    bool m_hasAudio = false;
    std::optional<qint64> m_videoKey;
    // The key of the picture build on its way from a worker; results of older generations are
    // dropped.
    std::optional<qint64> m_pictureBuilding;
    quint64 m_pictureGeneration = 0;
    quint64 m_soundGeneration = 0;
    double m_duration = 0;
    double m_fps = 30;
    bool m_hdr = false;
    std::optional<qint64> m_signature;

    bool m_isSeeking = false;
    double m_seekStartedAt = 0;
    int m_seekRetryCount = 0;
    quint64 m_seekSerial = 0; // the player seek whose completion counts
    double m_lastPausedAt = 0;
    quint64 m_playToken = 0;
    bool m_awaitingAudioStart = false;
    // currentTime() drops it once the player's clock shows the start.
    mutable std::optional<ScheduledStart> m_scheduledStart;
    double m_targetTime = 0;
    TimerHandle m_primeWork = 0;
    AfterSeek m_afterSeek = AfterSeek::none;
    double m_lastSyncCheck = 0;
    bool m_exactWanted = true;
    bool m_seekingExact = true;
    bool m_refreshPending = false;

    std::shared_ptr<CompositionPlayer> m_spare;
    std::shared_ptr<VideoOutput> m_spareOutput;
    std::optional<qint64> m_spareSignature;
    bool m_spareReady = false;
    // The parked loop spare still has an older look; only a loop preparation (which clears it)
    // makes the spare ready to start.
    bool m_spareLookBehind = false;
    quint64 m_priming = 0;
    std::optional<double> m_swapAt;
    std::optional<std::pair<double, double>> m_loopSpan;
    // The start of the project's marked range, from the last load.
    std::optional<double> m_rangeStart;
    // Where the parked spare stands or is being brought; none once it moves or goes.
    std::optional<double> m_spareStandsAt;
    bool m_wrapped = false;
    std::optional<Retiring> m_retiring;
    bool m_handingOff = false;
    double m_handoffPrep = 0.06;

    double m_lastTaken = 0;
    double m_seekLanded = 0;
    double m_lastHeal = 0;
    TimelineInstructionPtr m_instruction;
    QSize m_renderSize{1920, 1080};

    std::unique_ptr<SerialQueue> m_scrubQueue;
    bool m_scrubBusy = false;
    std::optional<ScrubRequest> m_scrubNext;
    std::optional<std::pair<PixelBuffer, double>> m_scrubReady;
    int m_scrubGeneration = 0;
    bool m_stillShowing = false;
    bool m_scrubActive = false;
    bool m_releaseScrubOnSeek = false;
    std::optional<PixelBuffer> m_lastPlayerFrame;
    double m_lastPlayerFrameTime = -1;
    bool m_restorePlayerFrame = false;
    double m_shownTime = 0;
    std::optional<PixelBuffer> m_lastFrame;
    FrameCounts m_frameCounts;
    // The last frame index a playing picture showed (or the one before the first expected).
    std::optional<qint64> m_lastPlayedIndex;
    std::vector<qint64> m_droppedSinceShown; // while playing, counted apart from skips

    // Records and seams (see above).
    QList<Seek> m_seeks;
    int m_loads = 0;
    int m_scrubCancels = 0;
    int m_swaps = 0;
    std::optional<std::pair<double, double>> m_primedRequest;
    bool m_suspended = false;
    bool m_servesScrubFrames = false;
    std::optional<double> m_testTime;
    int m_soundBuilds = 0;
    int m_pictureBuilds = 0;
    QHash<QUuid, AudioStream::LaneConfig> m_lanes;
};
