/*
 * Gives a player's item its frame arithmetic and its locked accessors. ItemState maps item times
 * to frame indexes up to the end time and finds drawn frames by index. PlayerItem reads and writes
 * that state under playerLock() and, when a player holds the item, tells it of a new video
 * composition or a new end.
 */
#include "platform/av/PlayerItem.h"

#include "platform/av/PlayerState.h"
#include "platform/av/VideoOutput.h"

#include <algorithm>
#include <cmath>

double ItemState::frameDuration() const {
    const MediaTime frame = videoComposition ? videoComposition->frameDuration : MediaTime();
    // No video composition, a non-positive duration or a timescale of 0 all give 0, which
    // lastIndex() reads as no frames.
    return frame.isPositive() && frame.timescale > 0 ? frame.seconds() : 0;
}

double ItemState::endTime() const {
    const double duration = std::max(composition->duration().seconds(), 0.0);
    if (forwardPlaybackEndTime && std::isfinite(*forwardPlaybackEndTime))
        return std::clamp(*forwardPlaybackEndTime, 0.0, duration);
    return duration;
}

// An end of 10 s at 1/30 s gives 300 − 1e-6, rounded up to 300, so the last frame is 299. An end
// of 10.01 s gives 301, so frame 300, which starts at 10.0 s, counts. An end of 0 gives −1.
qint64 ItemState::lastIndex() const {
    const double frame = frameDuration();
    if (frame <= 0)
        return -1;
    // The slack keeps an end on a frame boundary from counting the frame that starts there.
    return qint64(std::ceil(endTime() / frame - 1e-6)) - 1;
}

qint64 ItemState::frameIndex(double itemTime) const {
    const qint64 last = lastIndex();
    if (last < 0)
        return -1;
    // NaN, infinite and non-positive times all fall on the first frame.
    if (!std::isfinite(itemTime) || itemTime <= 0)
        return 0;
    // The slack lands a time computed as k × duration on frame k despite rounding.
    const double index = std::floor(itemTime / frameDuration() + 1e-6);
    return index >= double(last) ? last : qint64(index);
}

double ItemState::frameTime(qint64 index) const {
    const MediaTime frame = videoComposition->frameDuration;
    return MediaTime(index * frame.value, frame.timescale).seconds();
}

const BufferedFrame *ItemState::frameShown(qint64 index) const {
    // upper_bound finds the first key past `index`, so the key before it is the latest at or
    // before `index`. With frames 10 and 14, index 12 gives 10 and index 9 gives none.
    auto after = frames.upper_bound(index);
    if (after == frames.begin())
        return nullptr;
    return &std::prev(after)->second;
}

bool ItemState::hasFreshFrame(qint64 index) const {
    const auto it = frames.find(index);
    return it != frames.end() && !it->second.stale;
}

// Shared const pointers let replaceVideoComposition() swap a single pointer while a holder of the
// old one keeps it whole. No lock is taken here, since nothing else can reach the new state yet.
PlayerItem::PlayerItem(Composition composition, VideoComposition videoComposition,
                       std::optional<AudioMix> audioMix)
    : m_state(std::make_shared<ItemState>()) {
    m_state->composition = std::make_shared<const Composition>(std::move(composition));
    m_state->videoComposition =
        std::make_shared<const VideoComposition>(std::move(videoComposition));
    m_state->audioMix = std::move(audioMix);
}

// A player holds its item, so an item that goes is in no player.
PlayerItem::~PlayerItem() = default;

const Composition &PlayerItem::composition() const { return *m_state->composition; }

std::optional<AudioMix> PlayerItem::audioMix() const { return m_state->audioMix; }

double PlayerItem::duration() const {
    return std::max(m_state->composition->duration().seconds(), 0.0);
}

VideoComposition PlayerItem::videoComposition() const {
    std::lock_guard lock(playerLock());
    return *m_state->videoComposition;
}

void PlayerItem::replaceVideoComposition(VideoComposition videoComposition) {
    // The replacement is built before the lock is taken. `previous` is declared before the guard,
    // so the old composition is freed only after the lock is released, and nothing slow runs under
    // it.
    auto replacement = std::make_shared<const VideoComposition>(std::move(videoComposition));
    std::shared_ptr<const VideoComposition> previous;
    std::lock_guard lock(playerLock());
    previous = std::exchange(m_state->videoComposition, std::move(replacement));
    ++m_state->videoCompositionVersion;
    if (m_state->player)
        m_state->player->videoCompositionReplaced(previous->frameDuration ==
                                                  m_state->videoComposition->frameDuration);
}

std::optional<double> PlayerItem::forwardPlaybackEndTime() const {
    std::lock_guard lock(playerLock());
    return m_state->forwardPlaybackEndTime;
}

void PlayerItem::setForwardPlaybackEndTime(std::optional<double> seconds) {
    std::lock_guard lock(playerLock());
    // A NaN or infinite end means no end.
    if (seconds && !std::isfinite(*seconds))
        seconds.reset();
    m_state->forwardPlaybackEndTime = seconds;
    if (PlayerCore *player = m_state->player) {
        // Frames past a nearer end are not shown; the seek's frame may have moved.
        if (player->seek)
            player->seek->index = m_state->frameIndex(player->seek->time);
        player->wake.notify_all();
    }
}

PlayerItem::Status PlayerItem::status() const {
    std::lock_guard lock(playerLock());
    return m_state->status;
}

QString PlayerItem::errorString() const {
    std::lock_guard lock(playerLock());
    return m_state->error;
}

void PlayerItem::setOnStatusChanged(std::function<void()> changed) {
    std::lock_guard lock(playerLock());
    // The old callback is left in `changed` and destroyed after the lock is released.
    std::swap(m_state->onStatusChanged, changed);
}

void PlayerItem::addOutput(const std::shared_ptr<VideoOutput> &output) {
    if (!output)
        return;
    std::lock_guard lock(playerLock());
    // Pointing the output here detaches it from any earlier item. A lastSerial of 0 is below every
    // serial, which start at 1, so the frame on screen reads as new.
    output->m_state->item = m_state;
    output->m_state->lastSerial = 0;
}

void PlayerItem::removeOutput(const std::shared_ptr<VideoOutput> &output) {
    if (!output)
        return;
    std::lock_guard lock(playerLock());
    // Only when the output is still attached here; an output moved to another item stays there.
    if (output->m_state->item.lock() == m_state)
        output->m_state->item.reset();
}
