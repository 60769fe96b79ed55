// Plays a PlayerItem against host time. A render thread asks the item's compositor for the
// frames at and a few after the item's present time, with the decoded source frames each
// instruction needs, and keeps the answers for the item's video outputs; the transport moves the
// item's time: item time = anchor item time + (host time - anchor host time) × rate.
//
// Any thread. Completions, the end of the item and status changes are called on the main
// thread through MainLoop::shared(). Destroying a player stops its thread; what is pending
// finishes with false.
#pragma once

#include "platform/av/PlayerClock.h"
#include "platform/av/PlayerItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

struct PlayerCore;

class CompositionPlayer {
  public:
    enum class Status { unknown, readyToPlay, failed };
    using Completion = std::function<void(bool finished)>;

    // Frames drawn ahead of the clock while playing or prerolling.
    static constexpr int framesAhead = 4;
    // Frames asked of the compositor at once: one being composed while the next one's sources
    // are decoded. More would queue behind a slow frame and be late when their turn came;
    // asked later, they are asked for a fresher present time.
    static constexpr int framesInFlight = 2;
    // Frames the clock has passed that a player keeping every frame still holds.
    static constexpr int framesPassedKept = 2;

    explicit CompositionPlayer(std::shared_ptr<PlayerClock> clock = PlayerClock::steady());
    ~CompositionPlayer();
    CompositionPlayer(const CompositionPlayer &) = delete;
    CompositionPlayer &operator=(const CompositionPlayer &) = delete;

    // The clock host times are read on; a new clock keeps the item where it is.
    std::shared_ptr<PlayerClock> sourceClock() const;
    void setSourceClock(std::shared_ptr<PlayerClock> clock);

    // The player is ready from the start; items carry their own status.
    Status status() const { return Status::readyToPlay; }

    std::shared_ptr<PlayerItem> currentItem() const;
    // The new item starts at `at` (held within [0, end]) with the player's rate; a pending
    // seek or preroll finishes with false. False (nothing changed) when another player holds
    // the item.
    bool replaceCurrentItem(std::shared_ptr<PlayerItem> item, double at = 0);

    // Rates below 0 are taken as 0. With `itemTime` the item jumps there (a pending seek or
    // preroll finishes with false) and stands still until `hostTime`; without it the item goes
    // on from where it is at `hostTime`. No host time means now.
    void setRate(double rate, std::optional<double> itemTime = std::nullopt,
                 std::optional<double> hostTime = std::nullopt);
    double rate() const;
    void playImmediately(double rate) { setRate(rate); }
    void pause() { setRate(0); }

    // Seconds, within [0, end]; 0 without an item. Stands at the target while a seek runs.
    double currentTime() const;
    // The item's timebase: item time at a host time and back. None without an item; a host
    // time is none while a seek holds the time or when the item does not reach that time.
    std::optional<double> itemTime(double hostTime) const;
    std::optional<double> hostTime(double itemTime) const;

    // Moves to `time` (held within [0, end]) and finishes with true once its frame is drawn.
    // A seek with tolerance lands on an already drawn frame within it when there is one, and
    // then at once. A newer seek finishes this one with false.
    void seek(double time, double toleranceBefore, double toleranceAfter,
              Completion completion = {});
    // Finishes with true once the frames from the present time on are drawn.
    void preroll(double rate, Completion completion);
    void cancelPendingPrerolls();

    // The frame of the present time is drawn and no seek runs.
    bool isReadyForDisplay() const;

    // A player preparing ahead of the one on screen (a loop spare, a hand-off) gives way: its
    // drawing, and its readers' opening and decoding, wait while a playing picture is short of
    // drawn frames. Off for a new player, which then counts as such a picture.
    void setGivesWay(bool givesWay);
    bool givesWay() const;

    // A player whose owner would rather wait than drop frames (two pictures compared side by
    // side): it draws every frame in order, late or not, `framesAhead` of them ahead of the
    // clock (at least the default), keeps the last few the clock passed, and its owner holds
    // the clock while isShortOfPresentFrame() or when its picture fell behind. Off for a new
    // player, which skips a frame that would be late.
    void setKeepsEveryFrame(bool keeps, int framesAhead = CompositionPlayer::framesAhead);
    // Playing, and the frame of the present time is neither drawn nor failed.
    bool isShortOfPresentFrame() const;

    // Called when the item plays to its forward end (or the end of its composition); the
    // player pauses there.
    void setOnPlayedToEnd(std::function<void(std::shared_ptr<PlayerItem>)> ended);

  private:
    void run();
    void watch(const std::shared_ptr<PlayerClock> &clock);

    std::shared_ptr<PlayerCore> m_core;
    std::thread m_thread;
};
