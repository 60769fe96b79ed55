// What a CompositionPlayer plays: a composition, the video composition that draws its frames
// and where forward playback ends. Made anywhere, shared by pointer; one player at a time may
// hold it. Any thread.
#pragma once

#include "platform/av/AudioMix.h"
#include "platform/av/Composition.h"
#include "platform/av/VideoComposition.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class VideoOutput;
struct ItemState;

class PlayerItem {
  public:
    // readyToPlay once a player has made the item's compositor; failed when the video
    // composition cannot draw (no compositor, no frame duration or no render size). Failed
    // stays failed.
    enum class Status { unknown, readyToPlay, failed };

    PlayerItem(Composition composition, VideoComposition videoComposition,
               std::optional<AudioMix> audioMix = std::nullopt);
    ~PlayerItem();
    PlayerItem(const PlayerItem &) = delete;
    PlayerItem &operator=(const PlayerItem &) = delete;

    const Composition &composition() const;
    std::optional<AudioMix> audioMix() const;
    // Seconds of the composition.
    double duration() const;

    VideoComposition videoComposition() const;
    // The same composition drawn another way: frames being drawn are cancelled through the
    // compositor and drawn again; the frame on screen stays until its redraw arrives.
    void replaceVideoComposition(VideoComposition videoComposition);

    // Seconds; none plays to the end of the composition.
    std::optional<double> forwardPlaybackEndTime() const;
    void setForwardPlaybackEndTime(std::optional<double> seconds);

    Status status() const;
    // One sentence when failed; empty otherwise.
    QString errorString() const;
    // Called on the main thread after each change of status().
    void setOnStatusChanged(std::function<void()> changed);

    // An output shows the frames of one item at a time: adding it here takes it from any other
    // item. A fresh output sees the frame on screen as new.
    void addOutput(const std::shared_ptr<VideoOutput> &output);
    void removeOutput(const std::shared_ptr<VideoOutput> &output);

  private:
    friend class CompositionPlayer;
    std::shared_ptr<ItemState> m_state;
};
