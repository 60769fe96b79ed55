/*
 * Checks the track operations on Project: adding, removing, updating, resolving placeholder
 * tracks, and searching for free space. emptyProject starts with two video and two audio tracks,
 * so added tracks land at index 2. sharesElement checks that tracks and clips the call does not
 * change keep storage shared with a copy taken beforehand. The free-space queries take a time and
 * a length, skip locked tracks and return nothing when no track fits.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace fixtures;

// A new track goes at the end of its kind's list with default flags, 0 dB gain, no duck target and
// a -12 dB duck level.
TEST(ProjectTracks, AddTrackAppendsNewTrackWithDefaults) {
    Project p = emptyProject();
    const QUuid firstAudio = audioTrack(p, 0);
    const QUuid id = p.addTrack(TrackKind::audio);

    ASSERT_EQ(p.audioTracks.size(), 3);
    EXPECT_EQ(p.videoTracks.size(), 2);
    EXPECT_EQ(p.audioTracks[0].id, firstAudio);
    const Track &added = p.audioTracks[2];
    EXPECT_EQ(added.id, id);
    EXPECT_EQ(added.kind, TrackKind::audio);
    EXPECT_FALSE(added.hidden || added.muted || added.solo || added.locked);
    EXPECT_EQ(added.gainDB, 0);
    EXPECT_FALSE(added.duckUnder.has_value());
    EXPECT_EQ(added.duckDB, -12);

    const QUuid video = p.addTrack(TrackKind::video);
    ASSERT_EQ(p.videoTracks.size(), 3);
    EXPECT_EQ(p.videoTracks[2].id, video);
    EXPECT_NE(video, id);
}

// Both clips on the removed track go. Clips a and b keep their relative order even though the
// removed clips sat between them.
TEST(ProjectTracks, RemoveTrackTakesItsClipsAndKeepsTheRestInOrder) {
    Project p = emptyProject();
    const QUuid v0 = videoTrack(p, 0);
    const QUuid v1 = videoTrack(p, 1);
    const QUuid a = addClip(p, v1, ClipKind::video, 0, 1).id;
    addClip(p, v0, ClipKind::video, 0, 1);
    const QUuid b = addClip(p, audioTrack(p), ClipKind::audio, 0, 1).id;
    addClip(p, v0, ClipKind::video, 2, 1);

    p.removeTrack(v0);

    ASSERT_EQ(p.videoTracks.size(), 1);
    EXPECT_EQ(p.videoTracks[0].id, v1);
    ASSERT_EQ(p.clips.size(), 2);
    EXPECT_EQ(p.clips[0].id, a);
    EXPECT_EQ(p.clips[1].id, b);
}

// With one track of each kind left, removing it is refused and the project stays equal. An unknown
// id is ignored as well.
TEST(ProjectTracks, RemoveTrackNeverRemovesTheLastTrackOfAKind) {
    Project p = emptyProject();
    p.removeTrack(videoTrack(p, 1));
    p.removeTrack(audioTrack(p, 1));
    addClip(p, videoTrack(p), ClipKind::video, 0, 1);
    addClip(p, audioTrack(p), ClipKind::audio, 0, 1);
    const Project before = p;

    p.removeTrack(videoTrack(p));
    p.removeTrack(audioTrack(p));
    p.removeTrack(QUuid::createUuid());

    EXPECT_EQ(p, before);
}

TEST(ProjectTracks, UpdateTrackChangesOnlyThatTrack) {
    Project p = emptyProject();
    const Project before = p;
    const QUuid target = audioTrack(p, 1);

    p.updateTrack(target, [](Track &t) { t.muted = true; });

    EXPECT_TRUE(p.audioTracks[1].muted);
    EXPECT_TRUE(p.audioTracks.sharesElement(before.audioTracks, 0));
    EXPECT_TRUE(p.videoTracks.sharesElement(before.videoTracks, 0));
    EXPECT_TRUE(p.videoTracks.sharesElement(before.videoTracks, 1));
}

// locked is already false, so the change is a no-op and the track is not replaced.
TEST(ProjectTracks, UpdateTrackThatChangesNothingKeepsTheTrackShared) {
    Project p = emptyProject();
    const Project before = p;
    p.updateTrack(videoTrack(p), [](Track &t) { t.locked = false; });
    EXPECT_TRUE(p.videoTracks.sharesElement(before.videoTracks, 0));
}

// The callback runs only when the id names a track.
TEST(ProjectTracks, UpdateTrackOfUnknownIdDoesNotRunTheChange) {
    Project p = emptyProject();
    bool ran = false;
    p.updateTrack(QUuid::createUuid(), [&](Track &) { ran = true; });
    EXPECT_FALSE(ran);
}

// All three clips placed on the video placeholder end up on a single new third video track. The
// clip on a real track keeps its storage.
TEST(ProjectTracks, ResolveTrackTokensMakesOneTrackPerUsedPlaceholder) {
    Project p = emptyProject();
    const QUuid kept = addClip(p, videoTrack(p), ClipKind::video, 0, 1).id;
    for (int i = 0; i < 3; ++i)
        addClip(p, TrackToken::video(), ClipKind::video, i, 1);
    const Project before = p;

    p.resolveTrackTokens();

    ASSERT_EQ(p.videoTracks.size(), 3);
    EXPECT_EQ(p.audioTracks.size(), 2);
    const QUuid made = p.videoTracks[2].id;
    EXPECT_NE(made, TrackToken::video());
    for (qsizetype i = 1; i < 4; ++i)
        EXPECT_EQ(p.clips[i].trackID, made);
    EXPECT_EQ(p.clips[0].id, kept);
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 0));
}

// Each kind's placeholder gets its own new track, and both audio clips share one.
TEST(ProjectTracks, ResolveTrackTokensHandlesBothKinds) {
    Project p = emptyProject();
    addClip(p, TrackToken::audio(), ClipKind::audio, 0, 1);
    addClip(p, TrackToken::video(), ClipKind::video, 0, 1);
    addClip(p, TrackToken::audio(), ClipKind::audio, 1, 1);

    p.resolveTrackTokens();

    ASSERT_EQ(p.videoTracks.size(), 3);
    ASSERT_EQ(p.audioTracks.size(), 3);
    EXPECT_EQ(p.clips[0].trackID, p.audioTracks[2].id);
    EXPECT_EQ(p.clips[1].trackID, p.videoTracks[2].id);
    EXPECT_EQ(p.clips[2].trackID, p.audioTracks[2].id);
    EXPECT_EQ(p.audioTracks[2].kind, TrackKind::audio);
}

// The span asked for is 5 to 7. A clip that touches it, or overlaps by 5e-7 s, leaves the first
// track free, while an overlap of 1e-5 s or more moves the choice to the second track.
TEST(ProjectTracks, FreeTrackIgnoresClipsThatOnlyTouchTheSpan) {
    struct Case {
        const char *name;
        double clipStart;
        double clipEnd;
        bool firstTrackFree;
    };
    const Case cases[] = {
        {"ends exactly at t", 0, 5, true},
        {"ends 1e-5 after t", 0, 5.00001, false},
        {"ends within 1e-6 after t", 0, 5.0000005, true},
        {"starts exactly at t + d", 7, 9, true},
        {"starts 1e-5 before t + d", 6.99999, 9, false},
        {"lies inside the span", 5.5, 6, false},
        {"covers the span", 0, 10, false},
    };
    for (const Case &c : cases) {
        Project p = emptyProject();
        addClip(p, videoTrack(p, 0), ClipKind::video, c.clipStart, c.clipEnd - c.clipStart);
        const auto free = p.freeTrack(TrackKind::video, 5, 2);
        ASSERT_TRUE(free.has_value()) << c.name;
        EXPECT_EQ(*free, c.firstTrackFree ? videoTrack(p, 0) : videoTrack(p, 1)) << c.name;
    }
}

// Tracks are tried in order, and locked ones are skipped. When every unlocked video track overlaps
// 1 to 3, there is no result.
TEST(ProjectTracks, FreeTrackSkipsLockedTracksAndMayFindNone) {
    Project p = emptyProject();
    lockTrack(p, audioTrack(p, 0));
    EXPECT_EQ(p.freeTrack(TrackKind::audio, 0, 1), audioTrack(p, 1));

    lockTrack(p, audioTrack(p, 1));
    EXPECT_FALSE(p.freeTrack(TrackKind::audio, 0, 1).has_value());

    addClip(p, videoTrack(p, 0), ClipKind::video, 0, 3);
    addClip(p, videoTrack(p, 1), ClipKind::video, 2, 3);
    EXPECT_FALSE(p.freeTrack(TrackKind::video, 1, 2).has_value());
}

// Only the asked time and clip ends are tried as starts. Once the empty second track is locked,
// end 2 fails because the gap to 3 is only 1 s, so the next candidate is the clip end at 10.
TEST(ProjectTracks, FirstFreeVideoSlotTriesOnlyTheTimeAndClipEnds) {
    Project p = emptyProject();
    const QUuid first = videoTrack(p, 0);
    addClip(p, first, ClipKind::video, 0, 2);
    addClip(p, first, ClipKind::video, 3, 7);

    const auto onEmpty = p.firstFreeVideoSlot(0, 2);
    ASSERT_TRUE(onEmpty.has_value());
    EXPECT_EQ(onEmpty->first, videoTrack(p, 1));
    EXPECT_EQ(onEmpty->second, 0);

    lockTrack(p, videoTrack(p, 1));
    const auto afterClips = p.firstFreeVideoSlot(0, 2);
    ASSERT_TRUE(afterClips.has_value());
    EXPECT_EQ(afterClips->first, first);
    EXPECT_EQ(afterClips->second, 10);
}

// At time 1, both tracks' first fit is 4, and the earlier track wins. At time 5, the asked time
// fits track 0 directly.
TEST(ProjectTracks, FirstFreeVideoSlotPrefersTheEarlierTrackOnEqualStarts) {
    Project p = emptyProject();
    addClip(p, videoTrack(p, 0), ClipKind::video, 0, 4);
    addClip(p, videoTrack(p, 1), ClipKind::video, 1, 3);
    addClip(p, videoTrack(p, 1), ClipKind::video, 0, 1);

    const auto slot = p.firstFreeVideoSlot(1, 1);
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->first, videoTrack(p, 0));
    EXPECT_EQ(slot->second, 4);

    const auto later = p.firstFreeVideoSlot(5, 1);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->first, videoTrack(p, 0));
    EXPECT_EQ(later->second, 5);
}

TEST(ProjectTracks, FirstFreeVideoSlotIsNoneWhenEveryVideoTrackIsLocked) {
    Project p = emptyProject();
    lockTrack(p, videoTrack(p, 0));
    lockTrack(p, videoTrack(p, 1));
    EXPECT_FALSE(p.firstFreeVideoSlot(0, 1).has_value());
}

// The id passed may be the track's own, held in the storage the change replaces or removes
// (a use after free that AddressSanitizer reports; here the outcome is checked too).
TEST(ProjectTracks, ATracksOwnIdCanNameIt) {
    Project p = emptyProject();
    const QUuid v1 = videoTrack(p, 1);
    addClip(p, v1, ClipKind::video, 0, 1);
    // The id is read from the very track the call replaces, yet the update lands and the id is
    // kept.
    p.updateTrack(p.videoTracks[1].id, [](Track &t) { t.muted = true; });
    EXPECT_TRUE(p.videoTracks[1].muted);
    EXPECT_EQ(p.videoTracks[1].id, v1);

    // The same holds for removal: the track and its clip both go.
    p.removeTrack(p.videoTracks[1].id);
    ASSERT_EQ(p.videoTracks.size(), 1);
    EXPECT_TRUE(std::none_of(p.clips.begin(), p.clips.end(), [&](const Clip &c) {
        return c.trackID == v1;
    })) << "the removed track's clips go with it";
}
