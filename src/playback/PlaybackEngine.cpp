/*
 * Loads a project into a picture player and a sound stream, building each side only when its key
 * from RebuildKeys changes. Sound is built per audio track into lanes for the AudioStream, whose
 * source clock the players share so that the picture follows the sound. Large projects build on
 * the work pool from a copy of the project and a view of the media store, and post their results
 * back through the link. A generation counter and the weak m_life token drop results that are
 * stale or that arrive after the engine is gone. A finished picture either updates the current
 * item's look, goes to beginHandoff while playing, or installs a new item and seeks to it.
 */
#include "PlaybackEngine.h"

#include "media/LoopLink.h"
#include "media/MediaStore.h"
#include "model/Timecode.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPool.h"
#include "playback/AudioKeepAlive.h"
#include "playback/RebuildKeys.h"
#include "render/CompositionBuilder.h"

#include <QMap>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(playbackLog, "lumo-k5.playback")

PlaybackEngine::PlaybackEngine(MainLoop &loop, std::shared_ptr<AudioDevice> device)
    : m_loop(loop), m_link(std::make_shared<LoopLink>()),
      m_audio(std::make_unique<AudioStream>(device)) {
    m_link->loop = &loop;
    // Players run on the sound stream's clock so the picture follows the sound. When the stream
    // gives no clock, the device clock serves, or a steady clock when there is no device.
    m_clock = m_audio->sourceClock();
    if (!m_clock)
        m_clock = device ? device->clock() : PlayerClock::steady();
    // Two players, the main one and a spare, which markRoles sets apart by their give-way flag.
    m_player = makePlayer();
    m_spare = makePlayer();
    markRoles();
    m_scrubQueue = std::make_unique<SerialQueue>("lumo.scrub");
}

PlaybackEngine::PlaybackEngine() : PlaybackEngine(MainLoop::shared(), AudioDevice::system()) {}

PlaybackEngine::~PlaybackEngine() {
    // Continuations still queued find the engine gone, and builds still running post nothing.
    m_life.reset();
    m_link->close();
    m_loop.cancel(m_primeWork);
    // A render in progress finishes before the state it was handed goes.
    m_scrubQueue.reset();
    // The retiring, spare and main players are let go only after the scrub queue is gone.
    m_retiring.reset();
    m_spare.reset();
    m_player.reset();
}

std::shared_ptr<PlayerClock> PlaybackEngine::hostClock() const { return m_clock; }

double PlaybackEngine::now() const { return m_clock->hostTime(); }

double PlaybackEngine::clamped(double t) const {
    // An fps of 1 or less counts as 1, so a project without a rate does not pin every time to 0.
    const double end = m_duration - 0.5 / std::max(m_fps, 1.0);
    // The end is half a frame before the duration: 10 s at 25 fps clamps 12 to 9.98. A duration of
    // 0 gives a negative end, so every time becomes 0.
    return std::max(std::min(end, t), 0.0);
}

bool PlaybackEngine::playerPlays() const { return m_player && m_player->rate() != 0; }

bool PlaybackEngine::idle() const {
    // Idle means the picture isn't running and no start is waiting on a seek or on the sound;
    // refreshing frames and priming sound happen only in this state.
    return !playerPlays() && m_afterSeek != AfterSeek::startPlayback && !m_awaitingAudioStart;
}

std::shared_ptr<CompositionPlayer> PlaybackEngine::makePlayer() {
    auto player = std::make_shared<CompositionPlayer>(m_clock);
    // Every player reports its ends; only the main player's item counts (itemEnded).
    player->setOnPlayedToEnd(
        [self = this, life = std::weak_ptr<int>(m_life)](std::shared_ptr<PlayerItem> item) {
            // The raw pointer is used only while the weak life token still locks, so a report
            // arriving after destruction is dropped.
            if (life.lock())
                self->itemEnded(item);
        });
    return player;
}

void PlaybackEngine::markRoles() {
    m_player->setGivesWay(false);
    m_spare->setGivesWay(true);
}

std::shared_ptr<VideoOutput> PlaybackEngine::makeOutput() const {
    // HDR projects get half-float output frames; all others get 8-bit frames.
    return std::make_shared<VideoOutput>(m_hdr ? QImage::Format_RGBA16FPx4
                                               : QImage::Format_RGBA8888);
}

void PlaybackEngine::onMain(std::function<void()> work) {
    // The work is posted rather than run, and it is skipped if the engine is destroyed before the
    // loop reaches it.
    m_loop.post([life = std::weak_ptr<int>(m_life), work = std::move(work)] {
        if (life.lock())
            work();
    });
}

// Only records the time; load clears it when the project becomes empty.
void PlaybackEngine::advanceTo(double time) { m_testTime = time; }

namespace {

// The sample rate most of a track's clip time is recorded at; 48000 when none is known or the
// winner is not a rate a lane plays.
double laneRate(const RebuildKeys::ClipRefs &clips, const MediaStore &media) {
    // Clip durations are summed per sample rate. Clips without an asset, a known positive rate or
    // a finite duration don't vote.
    QMap<double, double> totals;
    for (const Clip *ref : clips) {
        const Clip &clip = *ref;
        if (!clip.assetID)
            continue;
        const MediaRuntimePtr runtime = media.runtimes.value(*clip.assetID);
        if (runtime && runtime->audioRate > 0 && std::isfinite(clip.duration))
            totals[runtime->audioRate] += clip.duration;
    }
    std::optional<double> best;
    double bestTotal = 0;
    // QMap walks rates in ascending order and only a strictly larger total wins, so a tie goes to
    // the lower rate. 3 s at 44100 against 2 s plus 2 s at 48000 gives 48000; 2 s at each gives
    // 44100.
    for (auto it = totals.constBegin(); it != totals.constEnd(); ++it) {
        if (!best || it.value() > bestTotal) {
            best = it.key();
            bestTotal = it.value();
        }
    }
    // A winner outside 8000 to 192000 Hz falls back as though no rate were known.
    if (!best || *best < 8000 || *best > 192000)
        return 48000;
    return *best;
}

// What a build reads of the media store, copied for a build on a worker: the tables share their
// data with the store's, so the copy costs nothing and the store may change meanwhile. Made
// and let go on the main thread.
std::shared_ptr<MediaStore> buildView(MediaStore &media) {
    auto view = std::make_shared<MediaStore>(media.mainLoop());
    view->k5Archive = media.k5Archive;
    view->runtimes = media.runtimes;
    view->waveforms = media.waveforms;
    view->reversedWaveforms = media.reversedWaveforms;
    view->stills = media.stills;
    view->tagURLs = media.tagURLs;
    return view;
}

bool needsSpectral(const RebuildKeys::ClipRefs &clips) {
    return std::any_of(clips.begin(), clips.end(), [](const Clip *clip) {
        // Any clip off unit speed by more than a millionth, or any clip with a ramp, asks the lane
        // for spectral handling.
        return std::abs(clip->speed - 1) > 0.000001 || clip->hasSpeedRamp();
    });
}

} // namespace

void PlaybackEngine::load(const Project &project, MediaStore &media, bool refresh, double at) {
    // Counts every full load; loadSoundOnly doesn't.
    ++m_loads;
    m_suspended = false;
    // A non-finite start time means the last target time.
    if (!std::isfinite(at))
        at = m_targetTime;
    m_fps = std::isfinite(project.fps) ? project.fps : 30;
    m_hdr = project.isHDR();
    double d = project.duration();
    if (!std::isfinite(d))
        d = 0;
    // Sound is handled first and even for an empty project, where loadSound tears down a stream
    // that had sound.
    loadSound(project, media, d, at);
    if (d <= 0) {
        m_testTime.reset();
        // With nothing to show, picture, spare and scrub state are dropped and both build
        // generations are bumped, so late worker results are ignored.
        empty(true);
        return;
    }
    const std::optional<TimeRange> range = project.inOutRange();
    m_rangeStart = range ? std::optional(range->lower) : std::nullopt;
    loadPicture(project, media, refresh, d, at);
    parkSpareAtRange();
}

void PlaybackEngine::loadSoundOnly(const Project &project, MediaStore &media, double at) {
    // Prepares like load but leaves the picture alone and doesn't count a load. An empty project
    // keeps the current sound here instead of tearing it down.
    m_suspended = false;
    if (!std::isfinite(at))
        at = m_targetTime;
    m_fps = std::isfinite(project.fps) ? project.fps : 30;
    m_hdr = project.isHDR();
    double d = project.duration();
    if (!std::isfinite(d))
        d = 0;
    if (d > 0)
        loadSound(project, media, d, at);
}

void PlaybackEngine::loadSound(const Project &project, MediaStore &media, double d, double at) {
    QHash<QUuid, bool> audible;
    QHash<QUuid, float> gains;
    // Audibility and gain reach the stream on every load, before the key comparison, so a mute or
    // gain change takes effect whether or not the sound is rebuilt.
    for (const Track &track : project.audioTracks) {
        audible.insert(track.id, project.isAudible(track));
        gains.insert(track.id, float(dbToGain(track.gainDB)));
    }
    m_audio->setAudible(audible);
    m_audio->setTrackGains(gains);

    // By address: copying a large project's clips cost more than all the rest of a load.
    RebuildKeys::ClipRefs soundClips;
    for (const Clip &clip : project.clips)
        if (clip.kind == ClipKind::audio)
            soundClips.append(&clip);
    // The pointers in soundClips point into project.clips and are used only during this call.
    const qint64 audioKey = RebuildKeys::makeAudioKey(project, soundClips, media, &m_clipHashes);

    // There are three outcomes. An empty project clears a loaded stream once, leaving m_audioKey
    // unset. A changed key rebuilds. The same key with a duration changed by more than a
    // microsecond only updates the duration.
    if (d <= 0) {
        if (m_audioKey) {
            m_audioKey.reset();
            m_audioDuration = 0;
            m_loop.cancel(m_primeWork);
            m_audio->stop();
            m_audio->load(nullptr, std::nullopt, {}, 0);
        }
    } else if (m_audioKey != audioKey) {
        rebuildSound(project, media, soundClips, audioKey, d, at);
    } else if (std::abs(m_audioDuration - d) > 0.000001) {
        m_audioDuration = d;
        m_audio->setDuration(d);
    }
}

void PlaybackEngine::loadPicture(const Project &project, MediaStore &media, bool refresh, double d,
                                 double at) {
    const qint64 videoKey = RebuildKeys::makeVideoKey(project, media, d, &m_clipHashes);
    // With the same key and an item present, nothing is built; only the duration is taken.
    if (m_videoKey == videoKey && !hasNoItem()) {
        m_duration = d;
        // A build on its way is for a project the editor has left again.
        if (m_pictureBuilding) {
            m_pictureBuilding.reset();
            ++m_pictureGeneration;
        }
        return;
    }

    CompositionBuilder::Options options;
    options.video = true;
    options.audio = false;
    options.live = true;
    options.upscale = false;
    options.size = QSizeF(CompositionBuilder::playbackSize(project));
    // Captions read transcripts the worker may not touch; those projects build here.
    const bool away = project.clips.size() >= backgroundBuildClips &&
                      (!project.captions || project.captions->hidden);
    // Built here synchronously. Bumping the generation first makes any worker build still running
    // drop its result.
    if (!away) {
        m_pictureBuilding.reset();
        ++m_pictureGeneration;
        finishPicture(CompositionBuilder::build(project, media, options), videoKey, refresh, at);
        return;
    }
    // A build for the same key already running on a worker is not started twice.
    if (m_pictureBuilding == videoKey)
        return;
    m_pictureBuilding = videoKey;
    const quint64 generation = ++m_pictureGeneration;
    auto view = buildView(media);
    // The project is captured by value so the worker reads its own copy, alongside the media view.
    workPool().start([project, view, options, videoKey, generation, refresh,
                      life = std::weak_ptr<int>(m_life), link = m_link, self = this] {
        auto built = std::make_shared<std::optional<BuiltTimeline>>(
            CompositionBuilder::build(project, *view, options));
        link->post([life, self, view, built, videoKey, generation, refresh]() mutable {
            // The result is dropped when the engine is gone or a newer build, synchronous load or
            // empty() has bumped the generation. Otherwise it lands at settledTime(), since the
            // playhead may have moved during the build.
            if (!life.lock() || generation != self->m_pictureGeneration)
                return;
            self->m_pictureBuilding.reset();
            self->finishPicture(std::move(*built), videoKey, refresh, self->settledTime());
        });
    });
}

// While the picture plays this is the current time; otherwise it is where the last seek aimed.
double PlaybackEngine::settledTime() const { return playerPlays() ? currentTime() : m_targetTime; }

void PlaybackEngine::finishPicture(std::optional<BuiltTimeline> built, qint64 videoKey,
                                   bool refresh, double at) {
    ++m_pictureBuilds;
    // A failed build empties the picture but not the sound builds: empty(false) leaves the sound
    // generation and the keep-alive as they are, though the stream is still stopped.
    if (!built) {
        empty(false);
        return;
    }

    m_videoKey = videoKey;
    m_duration = built->duration;
    m_instruction = built->scrubInstruction;
    m_renderSize = built->videoComposition.renderSize;

    // During a handoff, a build with the spare's signature only updates the spare's look, and the
    // handoff goes on. Any other build ends the handoff and drops the spare.
    if (m_handingOff) {
        if (m_spareSignature == built->signature && m_spare->currentItem()) {
            m_spare->currentItem()->replaceVideoComposition(built->videoComposition);
            return;
        }
        m_handingOff = false;
        m_swapAt.reset();
        cancelSpare();
    }

    // With the same signature as the current item, only the look is swapped in place, keeping
    // position and playback. A frame is redrawn only when idle, when a refresh was asked for, and
    // when not scrubbing.
    if (m_signature == built->signature && !hasNoItem()) {
        m_player->currentItem()->replaceVideoComposition(built->videoComposition);
        if (m_spareSignature == m_signature && m_spare->currentItem()) {
            // A loop spare standing at the loop start takes the new look when it starts, so
            // that it isn't redrawn (and its readers sent back) at every change meanwhile.
            if (m_spare->rate() > 0)
                m_spare->currentItem()->replaceVideoComposition(built->videoComposition);
            else
                m_spareLookBehind = true;
        }
        if (!playerPlays() && m_afterSeek != AfterSeek::startPlayback && !m_awaitingAudioStart &&
            refresh && !m_scrubActive)
            refreshFrame(at);
        return;
    }

    auto item = std::make_shared<PlayerItem>(built->composition, built->videoComposition);
    std::shared_ptr<VideoOutput> output = makeOutput();
    item->addOutput(output);
    // The loop end becomes the item's forward end, so playback reports an end there and itemEnded
    // turns to the spare.
    if (m_loopSpan)
        item->setForwardPlaybackEndTime(m_loopSpan->second);

    // While playing, beginHandoff may take the item. When it declines, or when stopped, the item
    // is installed at once.
    if (playerPlays() && beginHandoff(item, output, built->signature))
        return;
    install(item, output, built->signature, at);
}

namespace {

struct SoundBuild {
    std::optional<BuiltTimeline> sound;
    QHash<QUuid, AudioStream::LaneConfig> lanes;
};

// Builds the audio-only composition, then one lane per audio track; a track without clips still
// gets a lane.
SoundBuild buildSound(const Project &project, MediaStore &media, const QList<const Clip *> &clips) {
    CompositionBuilder::Options options;
    options.video = false;
    options.audio = true;
    options.live = true;
    options.upscale = false;
    // No picture is built, so the render size is kept tiny.
    options.size = QSizeF(16, 16);
    SoundBuild out;
    out.sound = CompositionBuilder::build(project, media, options);

    QHash<QUuid, RebuildKeys::ClipRefs> byTrack;
    for (const Clip *clip : clips)
        byTrack[clip->trackID].append(clip);
    // Whether any clip of the project, of any kind, has an incoming transition; the flag goes into
    // every lane's key.
    const bool transitions =
        std::any_of(project.clips.begin(), project.clips.end(),
                    [](const Clip &clip) { return clip.transitionIn.has_value(); });

    for (const Track &track : project.audioTracks) {
        const RebuildKeys::ClipRefs trackClips = byTrack.value(track.id);
        AudioStream::LaneConfig lane;
        // A failed build leaves each lane with no tracks and a boost of 1.
        if (out.sound)
            lane.tracks = out.sound->audioTracks.value(track.id);
        lane.needsSpectral = needsSpectral(trackClips);
        lane.rate = laneRate(trackClips, media);
        lane.signature = RebuildKeys::makeLaneKey(track, trackClips, project, media, transitions);
        lane.clipBoost = out.sound ? out.sound->audioTrackBoosts.value(track.id, 1.0f) : 1.0f;
        out.lanes.insert(track.id, lane);
    }
    return out;
}

// Reversed and voice-isolated sound start the store's jobs when they are missing, which only
// the store itself may do: a project with such clips builds its sound on the main thread.
bool soundBuildsAway(const Project &project, const QList<const Clip *> &clips) {
    // Small projects always build on the main thread.
    if (project.clips.size() < PlaybackEngine::backgroundBuildClips)
        return false;
    return std::none_of(clips.begin(), clips.end(), [](const Clip *clip) {
        return clip->isReversed() || (clip->voiceIsolation && clip->voiceIsolation->on);
    });
}

} // namespace

void PlaybackEngine::rebuildSound(const Project &project, MediaStore &media,
                                  const QList<const Clip *> &clips, qint64 audioKey,
                                  double duration, double at) {
    // The keys are taken at once, so a repeat load with the same key doesn't start a second build
    // while this one runs.
    m_audioKey = audioKey;
    m_audioDuration = duration;
    // Every rebuild bumps the generation, so a synchronous rebuild also retires a worker build
    // that is still running.
    const quint64 generation = ++m_soundGeneration;
    if (!soundBuildsAway(project, clips)) {
        SoundBuild built = buildSound(project, media, clips);
        finishSound(std::move(built.sound), std::move(built.lanes), duration, at);
        return;
    }
    auto view = buildView(media);
    workPool().start([project, view, duration, generation, life = std::weak_ptr<int>(m_life),
                      link = m_link, self = this] {
        // Pointers into the worker's own copy of the project.
        QList<const Clip *> refs;
        for (const Clip &clip : project.clips)
            if (clip.kind == ClipKind::audio)
                refs.append(&clip);
        auto built = std::make_shared<SoundBuild>(buildSound(project, *view, refs));
        link->post([life, self, view, built, duration, generation]() mutable {
            if (!life.lock() || generation != self->m_soundGeneration)
                return;
            self->finishSound(std::move(built->sound), std::move(built->lanes), duration,
                              self->settledTime());
        });
    });
}

void PlaybackEngine::finishSound(std::optional<BuiltTimeline> sound,
                                 QHash<QUuid, AudioStream::LaneConfig> lanes, double duration,
                                 double at) {
    ++m_soundBuilds;
    // Lanes and m_hasAudio are replaced even when the build failed; the stream is then loaded with
    // no composition.
    m_lanes = lanes;
    m_hasAudio = sound && sound->hasAudio;

    std::shared_ptr<const Composition> composition =
        sound ? std::make_shared<const Composition>(sound->composition) : nullptr;
    m_audio->load(std::move(composition), sound ? sound->audioMix : std::nullopt, lanes, duration);
    // The keep-alive follows whether the new sound has any audio.
    if (m_hasAudio)
        AudioKeepAlive::shared().arm();
    else
        AudioKeepAlive::shared().disarm();

    // Sound is primed only when nothing is playing or about to start, and only when there is
    // sound.
    if (!playerPlays() && m_afterSeek != AfterSeek::startPlayback && !m_awaitingAudioStart &&
        m_hasAudio)
        primeAudio(at, 0.05);
}

// Resets picture state and stops the sound. soundReset also retires sound builds and drops audio,
// which finishPicture's failure path avoids.
void PlaybackEngine::empty(bool soundReset) {
    m_pictureBuilding.reset();
    ++m_pictureGeneration;
    if (soundReset)
        ++m_soundGeneration;
    // A handoff in progress is ended first.
    if (m_handingOff) {
        m_handingOff = false;
        m_swapAt.reset();
        cancelSpare();
    }
    m_loop.cancel(m_primeWork);
    m_audio->stop();
    if (soundReset) {
        m_hasAudio = false;
        AudioKeepAlive::shared().disarm();
    }
    m_player->replaceCurrentItem(nullptr);
    m_videoOutput.reset();
    cancelSpare();
    m_signature.reset();
    m_videoKey.reset();
    m_instruction.reset();
    m_duration = 0;
    m_isSeeking = false;
    m_lastFrame.reset();
    m_lastPlayerFrame.reset();
    cancelScrub();
}

void PlaybackEngine::install(const std::shared_ptr<PlayerItem> &item,
                             const std::shared_ptr<VideoOutput> &output, qint64 signature,
                             double at) {
    // Whether the old item was playing, or about to start, decides below how the new item
    // continues.
    const bool wasPlaying = playerPlays();
    const bool startPending = m_afterSeek == AfterSeek::startPlayback || m_awaitingAudioStart;
    // Bumping the play token makes start reports meant for the old item be ignored, and a
    // scheduled start is dropped along with it.
    ++m_playToken;
    m_awaitingAudioStart = false;
    m_scheduledStart.reset();
    // A player still retiring is paused and emptied before the new item goes in.
    if (m_retiring) {
        const std::shared_ptr<CompositionPlayer> old = m_retiring->player;
        m_retiring.reset();
        old->pause();
        old->replaceCurrentItem(nullptr);
    }
    cancelSpare();
    m_player->replaceCurrentItem(item);
    m_videoOutput = output;
    m_signature = signature;
    m_isSeeking = false;
    requestSeek(at, false);
    if (wasPlaying) {
        // The sound plays on; the picture is brought back onto it when the seek lands.
        m_player->playImmediately(1);
        m_afterSeek = AfterSeek::pictureToSound;
    } else if (startPending) {
        m_afterSeek = AfterSeek::startPlayback;
    }
    // With a loop, the spare is prepared for it; otherwise the spare is parked by the in/out
    // range.
    if (m_loopSpan)
        prepareLoopSpare();
    else
        parkSpareAtRange();
}

void PlaybackEngine::itemEnded(const std::shared_ptr<PlayerItem> &item) {
    // Ends of the spare's item or of a replaced item are ignored.
    if (item != m_player->currentItem())
        return;
    // Playback stops at the end when there is no loop, or when there is a loop but no ready spare
    // and no scheduled swap.
    if (!m_loopSpan || (!m_spareReady && !m_swapAt)) {
        // A late start report of the sound must not start the ended picture again.
        ++m_playToken;
        expectFramesFrom(std::nullopt);
        m_audio->stop();
        if (onEnded)
            onEnded();
        return;
    }
    // A ready spare that wasn't scheduled is started now, then swapped in.
    if (m_spareReady && !m_swapAt)
        startSpare(0);
    swapInSpare();
}
