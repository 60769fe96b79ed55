// Single exact frames of a built timeline without a player: the frames of the tracks the
// instruction in force needs are decoded at their source times and the timeline's own
// compositor draws the frame. Used for snapshots and previews.
#pragma once

#include "render/CompositionBuilder.h"

#include <QHash>
#include <QImage>

#include <memory>
#include <optional>

class TimelineImageGenerator {
  public:
    explicit TimelineImageGenerator(std::shared_ptr<const BuiltTimeline> timeline);

    // The frame at `seconds` (held within the timeline, at most one frame before its end):
    // RGBA8888 BT.709 of the render size; HDR timelines are tone-mapped to SDR. None when no
    // frame can be made. Blocks; any thread.
    std::optional<QImage> image(double seconds) const;

    // The decoded frame (colour as decoded, before orientation) of each of `trackIDs` at `t`;
    // tracks with nothing at `t` are left out.
    static QHash<qint32, QImage> sourceFrames(const Composition &composition,
                                              const QList<qint32> &trackIDs, const MediaTime &t,
                                              bool hdr);

  private:
    std::shared_ptr<const BuiltTimeline> m_timeline;
};
