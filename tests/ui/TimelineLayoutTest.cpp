/*
 * Checks TimelineLayout's vertical stack: an optional caption lane, the video drop zone, video
 * rows from the highest track down, a divider, audio rows in track order and the audio drop zone,
 * with a 1-point gap after each row and after the caption lane. The worked y values below are sums
 * of the constants pinned in ConstantsAreTheTimelinesSizes.
 */
#include "ui/timeline/TimelineLayout.h"

#include <gtest/gtest.h>

namespace {

// Builds a project with no tracks beyond the requested counts, plus an empty caption track when
// asked.
Project tracksProject(int video, int audio, bool captions) {
    Project p{Project::Empty{}};
    for (int i = 0; i < video; ++i)
        p.videoTracks.append(Track(TrackKind::video));
    for (int i = 0; i < audio; ++i)
        p.audioTracks.append(Track(TrackKind::audio));
    if (captions)
        p.captions = CaptionTrack{};
    return p;
}

// With no tracks, the height is zone 26 + divider 9 + zone 26 = 61, with the divider at 26 and the
// audio zone at 35.
TEST(TimelineLayoutTest, EmptyProjectHasOnlyTheZonesAndDivider) {
    const TimelineLayout l(tracksProject(0, 0, false), 62);
    EXPECT_TRUE(l.rows.isEmpty());
    EXPECT_FALSE(l.captionY);
    EXPECT_EQ(l.videoZoneY, 0);
    EXPECT_EQ(l.dividerY, 26);
    EXPECT_EQ(l.audioZoneY, 35);
    EXPECT_EQ(l.contentHeight, 61);
}

TEST(TimelineLayoutTest, ConstantsAreTheTimelinesSizes) {
    EXPECT_EQ(TimelineLayout::rulerHeight, 26);
    EXPECT_EQ(TimelineLayout::zoneHeight, 26);
    EXPECT_EQ(TimelineLayout::rowGap, 1);
    EXPECT_EQ(TimelineLayout::dividerHeight, 9);
    EXPECT_EQ(TimelineLayout::headerWidth, 176);
    EXPECT_EQ(TimelineLayout::zonesHeight, 61);
    EXPECT_EQ(TimelineLayout::captionLaneHeight, 30);
    EXPECT_EQ(TimelineLayout().rows.size(), 4); // a new project at row height 62
    EXPECT_EQ(TimelineLayout().rows.front().height, 62);
}

// Two video and two audio tracks at 62, with and without a caption lane (shown or hidden).
TEST(TimelineLayoutTest, BandsOfTwoAndTwo) {
    struct Case {
        bool captions;
        bool hidden;
        double shift;
    };
    // With captions, every y moves down by 31 (the 30-point lane plus a gap), even when the
    // captions are hidden. Rows: 26 and 26 + 62 + 1 = 89; divider at 89 + 63 = 152; audio rows at
    // 152 + 9 = 161 and 224; audio zone at 224 + 63 = 287; height 287 + 26 = 313.
    for (const Case c : {Case{false, false, 0}, Case{true, false, 31}, Case{true, true, 31}}) {
        Project p = tracksProject(2, 2, c.captions);
        if (c.captions)
            p.captions->hidden = c.hidden;
        const TimelineLayout l(p, 62);
        SCOPED_TRACE(c.shift);
        ASSERT_EQ(l.rows.size(), 4);
        EXPECT_EQ(l.captionY, c.captions ? std::optional<double>(0) : std::nullopt);
        EXPECT_EQ(l.videoZoneY, c.shift);
        EXPECT_EQ(l.rows[0].y, 26 + c.shift);
        // Row 0 is the higher video track, index 1, while the audio rows keep track order.
        EXPECT_EQ(l.rows[0].index, 1);
        EXPECT_EQ(l.rows[0].track.id, p.videoTracks[1].id);
        EXPECT_EQ(l.rows[1].y, 89 + c.shift);
        EXPECT_EQ(l.rows[1].index, 0);
        EXPECT_EQ(l.dividerY, 152 + c.shift);
        EXPECT_EQ(l.rows[2].y, 161 + c.shift);
        EXPECT_EQ(l.rows[2].index, 0);
        EXPECT_EQ(l.rows[2].track.id, p.audioTracks[0].id);
        EXPECT_EQ(l.rows[3].y, 224 + c.shift);
        EXPECT_EQ(l.audioZoneY, 287 + c.shift);
        EXPECT_EQ(l.contentHeight, 313 + c.shift);
        EXPECT_EQ(TimelineLayout::captionHeight(p), c.shift);
    }
}

TEST(TimelineLayoutTest, HiddenMutedAndLockedTracksKeepFullRows) {
    Project p = tracksProject(2, 1, false);
    p.videoTracks.edit(0).hidden = true;
    p.videoTracks.edit(1).locked = true;
    p.audioTracks.edit(0).muted = true;
    const TimelineLayout l(p, 40);
    ASSERT_EQ(l.rows.size(), 3);
    for (const auto &row : l.rows)
        EXPECT_EQ(row.height, 40);
    // The 61 for the zones and divider, plus three rows of 40, each with its 1-point gap.
    EXPECT_EQ(l.contentHeight, 61 + 41 * 3);
}

TEST(TimelineLayoutTest, LaneLookup) {
    const Project p = tracksProject(2, 2, false);
    const TimelineLayout l(p, 62);
    // A zone's lane starts 2 points below the zone's top (zones at 287 and 0) and is 22 tall. A
    // track's lane is its whole row, and an unknown id has no lane.
    EXPECT_EQ(l.lane(TrackToken::audio()), (TimelineLayout::Lane{289, 22}));
    EXPECT_EQ(l.lane(TrackToken::video()), (TimelineLayout::Lane{2, 22}));
    EXPECT_EQ(l.lane(p.videoTracks[0].id), (TimelineLayout::Lane{89, 62}));
    EXPECT_EQ(l.lane(p.audioTracks[1].id), (TimelineLayout::Lane{224, 62}));
    EXPECT_FALSE(l.lane(QUuid::createUuid()));
}

} // namespace
