/*
 * Builds the project as a composition and feeds its picture to a composition player and its sound
 * to an audio stream. A 30 Hz timer keeps progress and the shown frame current. `load` installs a
 * new item paused at the start point. `togglePlayback` and `seek` start both players at one shared
 * host time a little ahead. `stop` releases the item and output until the next `load`. The
 * player's end callback is checked against a weak pointer to `m_life` and against the current
 * item, so a late call for a destroyed object or a replaced item does nothing.
 */
#include "ui/export/PreviewPlayer.h"

#include "editor/EditorModel.h"
#include "export/ExportSheetModel.h"
#include "platform/av/CompositionPlayer.h"
#include "platform/av/PlayerItem.h"
#include "platform/av/VideoOutput.h"
#include "playback/AudioStream.h"
#include "render/CompositionBuilder.h"

#include <algorithm>
#include <cmath>

namespace {
// Sound and picture start together this far ahead, so the sound's first buffers are queued.
constexpr double startLead = 0.05;
} // namespace

PreviewPlayer::PreviewPlayer(QObject *parent)
    : QObject(parent), m_audio(std::make_unique<AudioStream>()) {
    std::shared_ptr<PlayerClock> clock = m_audio->sourceClock();
    // With the audio stream's clock the picture follows the sound; without one it falls back to a
    // steady clock.
    m_player = std::make_unique<CompositionPlayer>(clock ? clock : PlayerClock::steady());
    m_player->setOnPlayedToEnd(
        [this, life = std::weak_ptr<int>(m_life)](const std::shared_ptr<PlayerItem> &item) {
            // The destructor resets `m_life` first, so `lock` fails for any end that arrives after
            // it.
            if (life.lock() && item == m_item)
                playedToEnd();
        });
    // 1000 / 30 in integers gives a 33 ms interval.
    m_ticks.setInterval(1000 / 30);
    connect(&m_ticks, &QTimer::timeout, this, &PreviewPlayer::tick);
}

PreviewPlayer::~PreviewPlayer() {
    m_life.reset();
    m_audio->stop();
}

void PreviewPlayer::load(EditorModel &model, const Project &project) {
    // Loading while playing pauses both players first and reports the state change.
    if (m_isPlaying) {
        pausePlayers();
        m_isPlaying = false;
        emit stateChanged();
    }
    const QSize size = ExportSheetModel::previewSize(project);
    CompositionBuilder::Options options;
    options.video = true;
    options.audio = true;
    options.size = QSizeF(size);
    options.upscale = false;
    const std::optional<BuiltTimeline> built =
        CompositionBuilder::build(project, model.media(), options);
    // A failed build returns before anything is touched, so the former item, output and state
    // stay.
    if (!built)
        return;

    m_renderSize = size;
    m_item =
        std::make_shared<PlayerItem>(built->composition, built->videoComposition, built->audioMix);
    m_output = std::make_shared<VideoOutput>(QImage::Format_RGBA8888);
    m_item->addOutput(m_output);

    QHash<QUuid, AudioStream::LaneConfig> lanes;
    for (const Track &track : project.audioTracks) {
        AudioStream::LaneConfig lane;
        lane.tracks = built->audioTracks.value(track.id);
        // A lane is flagged when any clip on its track has a speed more than 1e-6 away from 1, or
        // has a speed ramp.
        lane.needsSpectral =
            std::any_of(project.clips.begin(), project.clips.end(), [&track](const Clip &clip) {
                return clip.trackID == track.id &&
                       (std::abs(clip.speed - 1) > 1e-6 || clip.hasSpeedRamp());
            });
        // The lane's signature mixes the track id's hash with the build's signature, so each track
        // of each build gets its own value.
        lane.signature = qint64(qHash(track.id)) ^ built->signature;
        lane.clipBoost = built->audioTrackBoosts.value(track.id, 1.0f);
        lanes.insert(track.id, lane);
    }
    m_hasSound = built->hasAudio;
    // Without sound the stream gets no composition, no mix and no lanes, only the duration.
    m_audio->load(m_hasSound ? std::make_shared<const Composition>(built->composition) : nullptr,
                  m_hasSound ? built->audioMix : std::nullopt,
                  m_hasSound ? lanes : decltype(lanes)(), built->duration);

    const double editorDuration = model.project().duration();
    const double start = ExportSheetModel::previewStart(
        project.duration(), editorDuration, model.playhead(), built->duration, project.fps);
    m_player->replaceCurrentItem(m_item, start);
    m_player->seek(start, 0, 0);
    m_startTime = start;
    m_duration = built->duration;
    // Example: a start of 3 s in a 12 s build gives progress 0.25; a zero duration gives 0.
    m_progress = m_duration > 0 ? start / m_duration : 0;
    // A null frame makes the next tick copy a picture even when the output reports nothing new.
    m_frame = QImage();
    m_isReady = true;
    m_ticks.start();
    emit stateChanged();
    emit progressChanged();
    emit frameChanged();
}

void PreviewPlayer::togglePlayback() {
    if (!m_isReady)
        return;
    if (m_isPlaying) {
        pausePlayers();
        m_isPlaying = false;
    } else {
        // Resumes from the picture player's current time, which `seek` moves while paused.
        startAt(m_player->currentTime());
        m_isPlaying = true;
    }
    emit stateChanged();
}

void PreviewPlayer::seek(double fraction) {
    if (!m_isReady || m_duration <= 0)
        return;
    // NaN or infinity becomes 0, and 1.4 becomes 1.
    const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0;
    m_progress = f;
    // While playing, both players restart at the new time; while paused, only the picture moves,
    // and the sound catches up at the next `startAt`.
    if (m_isPlaying)
        startAt(f * m_duration);
    else
        m_player->seek(f * m_duration, 0, 0);
    emit progressChanged();
}

void PreviewPlayer::stop() {
    pausePlayers();
    // Taken before the flags are cleared, so a second stop emits nothing.
    const bool changed = m_isPlaying || m_isReady;
    m_isPlaying = false;
    m_ticks.stop();
    m_player->replaceCurrentItem(nullptr);
    m_audio->load(nullptr, std::nullopt, {}, 0);
    m_item.reset();
    m_output.reset();
    m_isReady = false;
    if (changed)
        emit stateChanged();
}

void PreviewPlayer::startAt(double time) {
    const double at = std::clamp(time, 0.0, m_duration);
    // Example: host time 10.00 s schedules both sound and picture to begin at 10.05 s.
    const double host = m_player->sourceClock()->hostTime() + startLead;
    if (m_hasSound)
        m_audio->play(at, host);
    m_player->setRate(1, at, host);
}

void PreviewPlayer::pausePlayers() {
    m_player->pause();
    m_audio->stop();
}

void PreviewPlayer::playedToEnd() {
    m_audio->stop();
    m_isPlaying = false;
    // Rewinds to 0, not to the start point `load` chose.
    m_player->seek(0, 0, 0);
    m_progress = 0;
    emit stateChanged();
    emit progressChanged();
}

void PreviewPlayer::tick() {
    if (!m_isReady || !m_output)
        return;
    const double seconds = m_player->currentTime();
    if (m_duration > 0 && std::isfinite(seconds)) {
        const double p = std::clamp(seconds / m_duration, 0.0, 1.0);
        // Emits only on a real change, so a paused preview stays quiet.
        if (p != m_progress) {
            m_progress = p;
            emit progressChanged();
        }
    }
    // Uses the time the output shows at the current host time, falling back to the player's time.
    const std::optional<double> shown = m_output->itemTime(m_player->sourceClock()->hostTime());
    const double at = shown.value_or(seconds);
    if (m_output->hasNewFrame(at) || m_frame.isNull()) {
        if (std::optional<VideoOutput::Frame> frame = m_output->copyFrame(at)) {
            m_frame = frame->buffer.image;
            emit frameChanged();
        }
    }
}
