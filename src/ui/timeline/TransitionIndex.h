// The transitions of a project, found once per project and reused by every pointer move and
// every draw: asking the project per clip (clip before, span, crossfade) costs a pass over all
// clips each time. The index is rebuilt only when the clips, tracks, assets or frame rate
// change, compared through the shared list elements so an unchanged project costs a pointer
// compare per element.
#pragma once

#include "model/Project.h"
#include "ui/timeline/TimelineGeometry.h"

#include <QList>

class TransitionIndex {
  public:
    // A picture clip with an incoming transition that has an outgoing clip and a span.
    struct Entry {
        Clip clip;
        QUuid before; // the outgoing clip
        TransitionSpan span;
        bool dip = false;
        // Sound clips sharing the clip's link whose crossfade has a fade-in, in project order.
        QList<Clip> sounds;
    };
    // A linked sound clip's crossfade under its picture's transition.
    struct Crossfade {
        Clip audio;
        QUuid video;
        QUuid before;
        TransitionSpan span;
    };

    // Rebuilds when the project differs from the one last indexed.
    void update(const Project &project);
    // Entries in project order (audio clips never have one).
    const QList<Entry> &entries() const { return m_entries; }
    const QList<Crossfade> &crossfades() const { return m_crossfades; }
    int rebuilds() const { return m_rebuilds; }

    // The regions a transition edge can be grabbed on: picture clips off locked tracks, over
    // their own lane and their linked sounds' lanes.
    QList<TransitionRegion> regions(const TimelineLayout &layout, const TimelineViewport &view,
                                    const IDSet &locked) const;

  private:
    bool m_built = false;
    SharedList<Clip> m_clips;
    SharedList<Track> m_videoTracks;
    SharedList<Track> m_audioTracks;
    SharedList<MediaAsset> m_assets;
    double m_fps = 0;
    QList<Entry> m_entries;
    QList<Crossfade> m_crossfades;
    int m_rebuilds = 0;
};

namespace TimelineGeometry {

QRectF transitionRect(const TransitionSpan &span, const QRectF &laneRect,
                      const TimelineViewport &view);
std::optional<TimelineHit> transitionEdgeHit(const QList<TransitionRegion> &regions, QPointF point,
                                             const TimelineViewport &view);
// What lies under a view point: transition edges first, then the first clip in project order
// whose rectangle holds it; clips on locked tracks are never hit.
std::optional<TimelineHit> hit(const Project &project, const TransitionIndex &index,
                               const TimelineLayout &layout, const TimelineViewport &view,
                               QPointF point);

} // namespace TimelineGeometry
