// Internal to CompositionPlayer, PlayerItem and VideoOutput: the state a player shares with its
// item and the item's outputs, all guarded by playerLock().
#pragma once

#include "platform/av/CompositionPlayer.h"
#include "platform/av/PlayerClock.h"
#include "platform/av/PlayerItem.h"
#include "platform/av/ReadCancel.h"
#include "platform/av/VideoComposition.h"

#include <QImage>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// One lock for every player, item and output: they reach into each other from several threads
// (an output reads its item's frames and its player's clock, a compositor's answer fills an
// item), and one lock keeps each such step whole without an order between locks. Nothing slow
// runs under it: no decoding, no compositing, no callback.
std::mutex &playerLock();

// Calls gathered under the lock, posted to the main thread once it is released.
class DeferredCalls {
  public:
    DeferredCalls() = default;
    DeferredCalls(const DeferredCalls &) = delete;
    DeferredCalls &operator=(const DeferredCalls &) = delete;
    void add(std::function<void()> call) { m_calls.push_back(std::move(call)); }
    bool isEmpty() const { return m_calls.empty(); }
    void postToMain();

  private:
    std::vector<std::function<void()>> m_calls;
};

struct PlayerCore;

struct BufferedFrame {
    double time = 0; // item seconds the frame was drawn for
    PixelBuffer buffer;
    quint64 serial = 0; // tells outputs a new frame from one they took
    bool stale = false; // drawn by a video composition since replaced
};

struct ItemState {
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const VideoComposition> videoComposition;
    std::optional<AudioMix> audioMix;
    quint64 videoCompositionVersion = 0;
    std::optional<double> forwardPlaybackEndTime;
    PlayerItem::Status status = PlayerItem::Status::unknown;
    QString error;
    std::function<void()> onStatusChanged;
    PlayerCore *player = nullptr;           // the player holding the item
    std::map<qint64, BufferedFrame> frames; // drawn frames by frame index
    quint64 nextSerial = 1;

    // Seconds; 0 when the video composition has no valid frame duration.
    double frameDuration() const;
    // The forward end when set (within the composition), else the composition's duration.
    double endTime() const;
    // The last frame that starts before the end; -1 when there is none.
    qint64 lastIndex() const;
    // The frame shown at an item time, within [0, lastIndex()].
    qint64 frameIndex(double itemTime) const;
    double frameTime(qint64 index) const;
    // The latest drawn frame at or before `index`.
    const BufferedFrame *frameShown(qint64 index) const;
    bool hasFreshFrame(qint64 index) const;
};

struct OutputState {
    std::weak_ptr<ItemState> item;
    quint64 lastSerial = 0;
    QImage::Format format = QImage::Format_Invalid;
};

struct PlayerCore : std::enable_shared_from_this<PlayerCore> {
    struct PendingSeek {
        qint64 index = 0;
        double time = 0;
        CompositionPlayer::Completion completion;
    };

    std::shared_ptr<PlayerClock> clock;
    PlayerClock::WatchHandle watchHandle = 0;
    // Set while the player only works ahead of another one (CompositionPlayer::setGivesWay).
    const std::shared_ptr<std::atomic<bool>> givesWay = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<ItemState> state; // the item's state

    // The timebase. Before the anchor host time the item moves at leadRate (0: it waits).
    double rate = 0;
    double leadRate = 0;
    double anchorItem = 0;
    double anchorHost = 0;
    bool held = false; // a seek holds the time at the anchor until it lands

    quint64 epoch = 1;       // answers of an older epoch are no longer wanted
    quint64 look = 0;        // raised by a new video composition; older answers come in stale
    quint64 itemStamp = 0;   // raised by every item replacement
    quint64 sourceStamp = 0; // source readers of an older stamp reopen
    bool cancelRequests = false;
    std::set<qint64> inFlight; // frame indexes asked of the compositor in this epoch
    std::set<qint64> failed;   // frame indexes answered without a frame in this epoch
    // Seconds the last frames asked for while playing took to be answered (decoding and
    // composing, waiting included), newest last; their median is how far ahead of the present
    // a frame must be asked for to be in time.
    std::array<double, 3> drawLatencies{};
    double drawLatency() const;
    void tookToDraw(double seconds);
    std::map<qint32, ReadCancelPtr> reads;
    // Held while the picture on screen plays short of drawn frames (PlaybackPacing).
    std::shared_ptr<void> shortOfFrames;
    void updatePacing();
    std::optional<PendingSeek> seek;
    std::optional<CompositionPlayer::Completion> preroll;
    std::function<void(std::shared_ptr<PlayerItem>)> onPlayedToEnd;
    bool stopping = false;
    bool keepsEveryFrame = false; // CompositionPlayer::setKeepsEveryFrame
    int framesAhead = CompositionPlayer::framesAhead;
    std::condition_variable wake;

    double now() const { return clock->hostTime(); }
    // The item moves with the clock: a rate and no seek holding it.
    bool playing() const { return rate > 0 && !held; }
    double itemTimeAt(double host) const;
    std::optional<double> hostTimeAt(double itemTime) const;
    // The frame index of the present time; -1 without frames.
    qint64 presentIndex() const;

    void finish(CompositionPlayer::Completion &completion, bool finished, DeferredCalls &calls);
    void finishPending(bool finished, DeferredCalls &calls);
    // Drops every frame and everything being drawn; readers reopen.
    void restartRendering();
    // After the item's video composition changed; `sameFrames` when its frame duration did not.
    void videoCompositionReplaced(bool sameFrames);
    void setStatus(PlayerItem::Status status, const QString &error, DeferredCalls &calls);
    // Lands a seek whose frame is there, finishes a preroll whose frames are, drops frames
    // the clock has passed.
    void settle(DeferredCalls &calls);
    // Pauses at the end when the clock has reached it.
    void settleEnd(DeferredCalls &calls);
    bool windowReady() const;
    // A player keeping every frame reaches `index` by drawing on in order from what it has
    // drawn, without going back to a key frame.
    bool drawsNext(qint64 index) const;
};
