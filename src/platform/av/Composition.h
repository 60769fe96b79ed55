// A composition: tracks of video or sound whose segments lay time ranges of source files on
// a common timeline, each segment possibly played faster or slower. The composition builder
// fills one; the player and the exporter read it. A value: copying it is the immutable copy.
#pragma once

#include "platform/av/AvAsset.h"
#include "platform/av/MediaTime.h"

#include <QList>
#include <QString>

#include <optional>

enum class MediaType { video, audio };

// One piece of a composition track. An empty segment (no source) is silence or no picture.
struct TrackSegment {
    QString sourcePath; // empty for an empty segment
    int sourceStreamIndex = -1;
    MediaRange source; // the range of the source stream that plays
    MediaRange target; // where it plays on the composition, scaled when lengths differ

    bool isEmpty() const { return sourcePath.isEmpty(); }
    // The source time shown at composition time `t` (inside `target`), linear in between.
    MediaTime sourceTime(const MediaTime &t) const;
    friend bool operator==(const TrackSegment &, const TrackSegment &) = default;
};

struct CompositionTrack {
    qint32 trackID = 0;
    MediaType mediaType = MediaType::video;
    QList<TrackSegment> segments; // in time order, without gaps or overlaps from 0

    MediaTime duration() const;
    // The segment playing at `t`; none past the end or in an empty segment.
    const TrackSegment *segment(const MediaTime &t) const;
};

class Composition {
  public:
    static constexpr qint32 invalidTrackID = 0;

    // A new empty track; with the invalid id the composition picks the next free id (from 1).
    // None when the preferred id is taken.
    std::optional<qint32> addMutableTrack(MediaType type, qint32 preferredTrackID = invalidTrackID);

    // Inserts `range` of the source stream at `at` on the track: later segments move on by the
    // range's duration; a gap before `at` is filled with an empty segment. False (nothing
    // changed) for an unknown track, a stream of the wrong kind or an empty range.
    bool insertTimeRange(qint32 trackID, const MediaRange &range, const AvAsset &source,
                         const AvAsset::Stream &stream, const MediaTime &at);
    // Makes `range` of the track last `duration`: the segments inside it are stretched or
    // squeezed and everything after it moves by the difference.
    void scaleTimeRange(qint32 trackID, const MediaRange &range, const MediaTime &duration);
    // Takes `range` out of the track; what follows moves back by its duration.
    void removeTimeRange(qint32 trackID, const MediaRange &range);

    const QList<CompositionTrack> &tracks() const { return m_tracks; }
    const CompositionTrack *track(qint32 trackID) const;
    QList<const CompositionTrack *> tracks(MediaType type) const;
    // The end of the longest track.
    MediaTime duration() const;

  private:
    CompositionTrack *mutableTrack(qint32 trackID);
    QList<CompositionTrack> m_tracks;
};
