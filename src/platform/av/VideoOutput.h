// The frames a player draws for its item, taken by item time: the viewer asks on every display
// refresh for the item time of the present host time, whether a new frame is shown then, and
// copies it. Any thread.
#pragma once

#include "platform/av/VideoComposition.h"

#include <QImage>

#include <memory>
#include <optional>

struct OutputState;

class VideoOutput {
  public:
    struct Frame {
        PixelBuffer buffer;
        double itemTime = 0; // seconds: the time the frame was drawn for
    };

    // Frames converted to `pixelFormat` when the compositor draws another; Format_Invalid
    // keeps the compositor's.
    explicit VideoOutput(QImage::Format pixelFormat = QImage::Format_Invalid);
    ~VideoOutput();
    VideoOutput(const VideoOutput &) = delete;
    VideoOutput &operator=(const VideoOutput &) = delete;

    // The item time at a host time by the player's clock; none unless the output is on an item
    // that a player holds.
    std::optional<double> itemTime(double hostTime) const;
    // The frame shown at `itemTime` (the latest drawn at or before it) is not the one last
    // copied.
    bool hasNewFrame(double itemTime) const;
    // The frame shown at `itemTime`, new or not; none when nothing is drawn there.
    std::optional<Frame> copyFrame(double itemTime);

  private:
    friend class PlayerItem;
    std::shared_ptr<OutputState> m_state;
};
