// Where every horizontal band of a project's timeline lies (caption lane, new-track zones,
// track rows, divider) in content coordinates, and the timeline's fixed sizes. A value built
// from a project and a row height; the canvas and the track headers build the same one so
// their rows line up.
#pragma once

#include "model/Project.h"

#include <QList>
#include <QUuid>

#include <optional>

struct TimelineLayout {
    struct Row {
        Track track;
        qsizetype index = 0; // in the project's list of tracks of its kind
        double y = 0;
        double height = 0;
        friend bool operator==(const Row &, const Row &) = default;
    };
    // A band's vertical extent in content coordinates.
    struct Lane {
        double y = 0;
        double height = 0;
        friend bool operator==(const Lane &, const Lane &) = default;
    };

    static constexpr double rulerHeight = 26;
    static constexpr double zoneHeight = 26;
    static constexpr double rowGap = 1;
    static constexpr double dividerHeight = 9;
    static constexpr double headerWidth = 176;
    static constexpr double zonesHeight = zoneHeight + dividerHeight + zoneHeight;
    static constexpr double captionLaneHeight = 30;
    // The caption lane's reserve: the strip plus one gap point.
    static constexpr double captionReserve = captionLaneHeight + 1;
    static constexpr double initialRowHeight = 62;
    // Drop and placement lanes for a new track, inside their zone.
    static constexpr double placeholderInset = 2;
    static constexpr double placeholderHeight = 22;

    QList<Row> rows; // top to bottom: video tracks from the highest index, then audio tracks
    std::optional<double> captionY;
    double videoZoneY = 0;
    double dividerY = zoneHeight;
    double audioZoneY = zoneHeight + dividerHeight;
    double contentHeight = zonesHeight;

    // The layout of a new empty project at the initial row height.
    TimelineLayout();
    TimelineLayout(const Project &project, double rowHeight);

    static double captionHeight(const Project &project);
    // The lane of a track, or of the new-track placeholder tokens; none for unknown ids.
    std::optional<Lane> lane(const QUuid &trackID) const;

    friend bool operator==(const TimelineLayout &, const TimelineLayout &) = default;
};
