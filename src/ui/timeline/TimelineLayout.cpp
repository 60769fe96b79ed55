/*
 * Stacks the timeline vertically from the top: a caption band when the project has captions, a
 * video zone, the video rows, a divider, the audio rows and an audio zone, recording each row's y
 * and height; lane() then finds a track's band by ID.
 */
#include "ui/timeline/TimelineLayout.h"

TimelineLayout::TimelineLayout() : TimelineLayout(Project(), initialRowHeight) {}

TimelineLayout::TimelineLayout(const Project &project, double rowHeight) {
    const double c = captionHeight(project);
    if (project.captions)
        captionY = 0;
    videoZoneY = c;
    rows.reserve(project.videoTracks.size() + project.audioTracks.size());
    double y = c + zoneHeight;
    // Video rows run from the last track down to index 0, so the highest-index track sits at the
    // top.
    for (qsizetype i = project.videoTracks.size() - 1; i >= 0; --i) {
        rows.append(Row{project.videoTracks[i], i, y, rowHeight});
        y += rowHeight + rowGap;
    }
    dividerY = y;
    y = dividerY + dividerHeight;
    for (qsizetype i = 0; i < project.audioTracks.size(); ++i) {
        rows.append(Row{project.audioTracks[i], i, y, rowHeight});
        y += rowHeight + rowGap;
    }
    audioZoneY = y;
    contentHeight = y + zoneHeight;
}

double TimelineLayout::captionHeight(const Project &project) {
    return project.captions ? captionReserve : 0;
}

std::optional<TimelineLayout::Lane> TimelineLayout::lane(const QUuid &trackID) const {
    // Placeholder tokens map to an inset band inside their zone rather than to a row.
    if (trackID == TrackToken::video())
        return Lane{videoZoneY + placeholderInset, placeholderHeight};
    if (trackID == TrackToken::audio())
        return Lane{audioZoneY + placeholderInset, placeholderHeight};
    for (const Row &row : rows) {
        if (row.track.id == trackID)
            return Lane{row.y, row.height};
    }
    // IDs matching no row or token give no lane.
    return std::nullopt;
}
