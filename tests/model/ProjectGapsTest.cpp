/*
 * Tests for gap queries and gap edits on Project: gap, pulled, pullClips, closeGaps, unlinkClips
 * and fitClipsToMedia. pullClips shifts left the clips on a track from a given time onward,
 * together with their linked partners on unlocked tracks. It moves them by as much of the asked
 * distance as fits and returns the distance moved. pulled and fits describe the same move without
 * editing, and the randomized test checks that pullClips agrees with them. Several tests keep a
 * copy to check that only the edited clips stop sharing storage.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace fixtures;

TEST(ProjectGaps, GapIsTheEmptyStretchAroundATime) {
    struct Case {
        const char *name;
        double firstStart;
        double at;
        std::optional<TimeRange> gap;
    };
    // The first clip ends at 2; the second lies at 5-7.
    const Case cases[] = {
        {"between clips", 0, 3, TimeRange{2, 5}},
        {"at the end of the first clip", 0, 2, TimeRange{2, 5}},
        {"inside a clip", 0, 1, std::nullopt},
        {"after the last clip", 0, 8, std::nullopt},
        {"before the first clip", 0.5, 0.2, TimeRange{0, 0.5}},
    };
    // The gap at a clip's end counts as empty, while a time inside a clip has no gap and there is
    // no gap after the last clip. Before the first clip, the gap starts at 0. The 0-10 clip on the
    // second track is ignored.
    for (const Case &c : cases) {
        Project p = emptyProject();
        const QUuid track = videoTrack(p);
        addClip(p, track, ClipKind::video, 5, 2);
        addClip(p, track, ClipKind::video, c.firstStart, 2 - c.firstStart);
        addClip(p, videoTrack(p, 1), ClipKind::video, 0, 10);
        EXPECT_EQ(p.gap(track, c.at), c.gap) << c.name;
    }
}

TEST(ProjectGaps, GapOfAMicrosecondOrLessIsNoGap) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    addClip(p, track, ClipKind::video, 0, 2);
    addClip(p, track, ClipKind::video, 2 + 8e-7, 1);
    addClip(p, track, ClipKind::video, 5, 1);
    addClip(p, track, ClipKind::video, 6 + 2e-6, 1);

    // Clips 8e-7 apart leave no gap, while clips 2e-6 apart leave a gap of exactly that size.
    EXPECT_FALSE(p.gap(track, 2 + 4e-7).has_value());
    const auto small = p.gap(track, 6 + 1e-6);
    ASSERT_TRUE(small.has_value());
    EXPECT_NEAR(small->upper - small->lower, 2e-6, 1e-12);
}

TEST(ProjectGaps, PulledMovesTheChosenClipsWithoutAFloor) {
    Project p = emptyProject();
    const QUuid a = addClip(p, videoTrack(p), ClipKind::video, 1, 2).id;
    addClip(p, videoTrack(p), ClipKind::video, 4, 2);

    // pulled reports only the chosen clips it finds, skipping the unknown id and the clip at 4. It
    // lets a start go below zero: 1 - 3 = -2.
    const Placement placement = p.pulled({a, QUuid::createUuid()}, 3);

    ASSERT_EQ(placement.size(), 1);
    EXPECT_EQ(placement[a].start, -2);
    EXPECT_EQ(placement[a].duration, 2);
}

TEST(ProjectGaps, PullStopsAtTheNearestObstacleOnAWholeFrame) {
    struct Case {
        const char *name;
        double obstacleEnd; // a clip from 0 to here on the pulled track; 0 for none
        double by;
        double moved;
    };
    const Case cases[] = {
        {"full distance", 0, 3, 3},
        {"stopped at a clip", 2, 10, 3},
        {"stopped a little past a frame", 1.99, 10, 3},
        {"stopped at time 0", 0, 10, 5},
    };
    // The clips at 5 and 8 move together. An obstacle ending at 2 allows 3 s, and one ending at
    // 1.99 allows 3.01, which comes back as the whole-frame 3. With no obstacle, time 0 stops the
    // move at 5.
    for (const Case &c : cases) {
        Project p = emptyProject();
        const QUuid track = videoTrack(p);
        if (c.obstacleEnd > 0)
            addClip(p, track, ClipKind::video, 0, c.obstacleEnd);
        const QUuid first = addClip(p, track, ClipKind::video, 5, 2).id;
        const QUuid second = addClip(p, track, ClipKind::video, 8, 1).id;

        EXPECT_DOUBLE_EQ(p.pullClips(track, 5, c.by), c.moved) << c.name;
        EXPECT_DOUBLE_EQ(p.clip(first)->start, 5 - c.moved) << c.name;
        EXPECT_DOUBLE_EQ(p.clip(second)->start, 8 - c.moved) << c.name;
    }
}

TEST(ProjectGaps, PullShortOfAFrameKeepsTheSafeDistance) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    addClip(p, track, ClipKind::video, 0, 2.01);
    const QUuid pulledClip = addClip(p, track, ClipKind::video, 5, 2).id;

    // The room is 5 - 2.01 = 2.99, and a whole-frame 3 would overlap. So the move is expected to
    // be 2.99 within 2e-6, and the result must still fit, with the clip no more than 1e-6 before
    // 2.01.
    const double moved = p.pullClips(track, 5, 10);

    EXPECT_NEAR(moved, 2.99, 2e-6);
    EXPECT_TRUE(p.fits({}));
    EXPECT_GE(p.clip(pulledClip)->start, 2.01 - 1e-6);
}

TEST(ProjectGaps, PullCarriesLinkedClipsAsFarAsTheyCanGo) {
    Project p = emptyProject();
    const QUuid video = videoTrack(p);
    const QUuid audio = audioTrack(p);
    addClip(p, audio, ClipKind::audio, 0, 4);
    const QUuid picture = addClip(p, video, ClipKind::video, 5, 2).id;
    const QUuid sound = addClip(p, audio, ClipKind::audio, 5, 2).id;
    link(p, {picture, sound});

    // The sound moves with the picture but hits the audio clip ending at 4, so both move only 1.
    EXPECT_DOUBLE_EQ(p.pullClips(video, 5, 5), 1);
    EXPECT_DOUBLE_EQ(p.clip(picture)->start, 4);
    EXPECT_DOUBLE_EQ(p.clip(sound)->start, 4);
}

TEST(ProjectGaps, PullRespectsLockedTracks) {
    Project p = emptyProject();
    const QUuid video = videoTrack(p);
    const QUuid audio = audioTrack(p);
    const QUuid picture = addClip(p, video, ClipKind::video, 5, 2).id;
    const QUuid sound = addClip(p, audio, ClipKind::audio, 5, 2).id;
    link(p, {picture, sound});
    lockTrack(p, audio);

    // Pulling on the locked track moves nothing. Pulling video moves the picture the full 2, while
    // its linked sound on the locked track stays at 5 and does not hold the picture back.
    EXPECT_EQ(p.pullClips(audio, 0, 2), 0);
    EXPECT_EQ(p.clip(sound)->start, 5);

    EXPECT_DOUBLE_EQ(p.pullClips(video, 5, 2), 2);
    EXPECT_DOUBLE_EQ(p.clip(picture)->start, 3);
    EXPECT_EQ(p.clip(sound)->start, 5);
}

TEST(ProjectGaps, PullByNothingChangesNothing) {
    // Zero, a distance of 5e-10, a negative distance and NaN must all return 0 and leave the
    // project equal to its copy.
    for (double by : {0.0, 5e-10, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        Project p = emptyProject();
        addClip(p, videoTrack(p), ClipKind::video, 5, 2);
        const Project before = p;
        EXPECT_EQ(p.pullClips(videoTrack(p), 0, by), 0) << by;
        EXPECT_EQ(p, before) << by;
    }
    Project p = emptyProject();
    addClip(p, videoTrack(p), ClipKind::video, 0, 2);
    // A clip at 0 has no room to move left, and no clip starts at or after 3, so both calls move
    // nothing.
    EXPECT_EQ(p.pullClips(videoTrack(p), 0, 1), 0);
    EXPECT_EQ(p.pullClips(videoTrack(p), 3, 1), 0);
}

TEST(ProjectGaps, PullEditsOnlyTheClipsItMoves) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    addClip(p, track, ClipKind::video, 0, 1);
    addClip(p, videoTrack(p, 1), ClipKind::video, 5, 1);
    addClip(p, track, ClipKind::video, 5, 1);
    const Project before = p;

    ASSERT_GT(p.pullClips(track, 5, 2), 0);

    // Only the moved clip at index 2 is detached; the clip before it and the one on the other
    // track stay shared.
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 0));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 1));
    EXPECT_FALSE(p.clips.sharesElement(before.clips, 2));
}

TEST(ProjectGaps, PullAgreesWithThePlacementCheck) {
    // A fixed seed makes the 200 random rounds repeatable. Each round lays four clips on each of
    // three tracks, butting a clip to the one before it about one time in three. It links three
    // random pairs of a first-track clip and a later clip, and sometimes locks the second or third
    // track.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> time(0, 20);
    std::uniform_real_distribution<double> length(0.2, 3);
    for (int round = 0; round < 200; ++round) {
        Project p = emptyProject();
        const QUuid tracks[] = {videoTrack(p, 0), videoTrack(p, 1), audioTrack(p, 0)};
        for (const QUuid &track : tracks) {
            double at = time(random) / 4;
            for (int i = 0; i < 4; ++i) {
                addClip(p, track, ClipKind::video, at, length(random));
                at = p.clips.back().end() + (random() % 3 == 0 ? 0 : length(random));
            }
        }
        for (int i = 0; i < 3; ++i)
            link(p, {p.clips[random() % 4].id, p.clips[4 + random() % 8].id});
        if (random() % 4 == 0)
            lockTrack(p, tracks[1 + random() % 2]);
        const QUuid track = tracks[random() % 3];
        const double from = time(random) / 2;
        const double by = time(random);

        IDSet ids;
        for (const Clip &c : p.clips) {
            if (c.trackID == track && c.start >= from - 1e-6)
                ids.insert(c.id);
        }
        // The expected moved set: clips on the pulled track starting at or after from (within
        // 1e-6), widened to their linked clips and then stripped of those on locked tracks.
        ids = p.unlockedClipIDs(p.withLinkedClips(ids));
        const Project before = p;
        const double moved = p.pullClips(track, from, by);

        if (moved == 0)
            continue;
        // The move never exceeds by, the moved distance fits, and the full distance is taken
        // whenever it fits. Exactly the expected clips shift, each by the moved amount.
        EXPECT_LE(moved, by);
        EXPECT_TRUE(before.fits(before.pulled(ids, moved))) << round;
        if (before.fits(before.pulled(ids, by))) {
            EXPECT_EQ(moved, by) << round;
        }
        for (const Clip &c : before.clips)
            EXPECT_EQ(p.clip(c.id)->start, ids.contains(c.id) ? c.start - moved : c.start);
    }
}

TEST(ProjectGaps, CloseGapsButtsTheClipsAfterTheFirst) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    addClip(p, track, ClipKind::video, 6, 1);
    addClip(p, track, ClipKind::video, 1, 1);
    addClip(p, track, ClipKind::video, 3, 1);
    const QUuid other = addClip(p, videoTrack(p, 1), ClipKind::video, 9, 1).id;

    // Clips were added at 6, 1 and 3. The earliest stays at 1 and the others butt up in time order
    // to 2 and 3, while list order and the other track stay as they were.
    p.closeGaps(track);

    EXPECT_DOUBLE_EQ(p.clips[0].start, 3);
    EXPECT_DOUBLE_EQ(p.clips[1].start, 1);
    EXPECT_DOUBLE_EQ(p.clips[2].start, 2);
    EXPECT_EQ(p.clip(other)->start, 9);
}

TEST(ProjectGaps, CloseGapsClosesMoreThanFiveHundredGaps) {
    Project p = emptyProject();
    const QUuid track = videoTrack(p);
    for (int i = 0; i < 600; ++i)
        addClip(p, track, ClipKind::video, 2 * i, 1);

    // All 600 gaps must close: clip i, 1 s long, moves from 2i to i.
    p.closeGaps(track);

    for (int i = 0; i < 600; ++i)
        ASSERT_NEAR(p.clips[i].start, i, 1e-6) << "clip " << i;
}

TEST(ProjectGaps, CloseGapsStopsAtAGapThatCannotClose) {
    Project p = emptyProject();
    const QUuid video = videoTrack(p);
    const QUuid audio = audioTrack(p);
    addClip(p, video, ClipKind::video, 0, 1);
    const QUuid picture = addClip(p, video, ClipKind::video, 3, 1).id;
    const QUuid last = addClip(p, video, ClipKind::video, 6, 1).id;
    addClip(p, audio, ClipKind::audio, 0, 2.5);
    const QUuid sound = addClip(p, audio, ClipKind::audio, 3, 1).id;
    link(p, {picture, sound});

    // The picture could reach 1, but its linked sound hits the audio clip ending at 2.5, so both
    // stop at 2.5. The last clip moves the same 0.5 to 5.5, keeping its gap behind the picture,
    // and closing stops there.
    p.closeGaps(video);

    EXPECT_DOUBLE_EQ(p.clip(picture)->start, 2.5);
    EXPECT_DOUBLE_EQ(p.clip(sound)->start, 2.5);
    EXPECT_DOUBLE_EQ(p.clip(last)->start, 5.5);
}

TEST(ProjectGaps, UnlinkClearsTheWholeLinkOnly) {
    Project p = emptyProject();
    const QUuid picture = addClip(p, videoTrack(p), ClipKind::video, 0, 2).id;
    const QUuid sound = addClip(p, audioTrack(p), ClipKind::audio, 0, 2).id;
    const QUuid otherPicture = addClip(p, videoTrack(p), ClipKind::video, 2, 2).id;
    const QUuid otherSound = addClip(p, audioTrack(p), ClipKind::audio, 2, 2).id;
    link(p, {picture, sound});
    const QUuid otherLink = link(p, {otherPicture, otherSound});
    const Project before = p;

    // Unlinking the sound clears the link on the picture too. The other pair keeps its link, and
    // its clips stay shared.
    p.unlinkClips({sound});

    EXPECT_FALSE(p.clip(picture)->linkID.has_value());
    EXPECT_FALSE(p.clip(sound)->linkID.has_value());
    EXPECT_EQ(p.clip(otherPicture)->linkID, otherLink);
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 2));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 3));
}

TEST(ProjectGaps, FitToMediaTrimsOrRemovesClipsThatReadPastTheEnd) {
    struct Case {
        const char *name;
        ClipKind kind;
        double sourceStart;
        double duration;
        double speed;
        bool frozen;
        std::optional<double> durationAfter; // none: the clip is removed
    };
    // The media is now 6 s long.
    const Case cases[] = {
        {"reads 0-10", ClipKind::video, 0, 10, 1, false, 6},
        {"reads 0-10 at double speed", ClipKind::audio, 0, 5, 2, false, 3},
        {"reads 2-8", ClipKind::video, 2, 6, 1, false, 4},
        {"reads 7-9", ClipKind::video, 7, 2, 1, false, std::nullopt},
        {"starts just before the end", ClipKind::audio, 5.9995, 2, 1, false, std::nullopt},
        {"reads past by less than 1e-4", ClipKind::video, 0, 6.00005, 1, false, 6.00005},
        {"frozen", ClipKind::video, 7, 2, 1, true, 2},
        {"image", ClipKind::image, 7, 2, 1, false, 2},
    };
    // For 6 s of media, a clip reading 0-10 at speed 1 keeps 6 s, and one lasting 5 s at speed 2
    // keeps 6 / 2 = 3. Reading from 2 keeps 4. Clips starting at 7 or only 0.0005 s before the end
    // are removed, an overrun under 1e-4 is left, and frozen clips and images keep their length.
    for (const Case &c : cases) {
        Project p = emptyProject();
        const QUuid media = addAsset(p, 6);
        // trackKind sends audio clips to an audio track and every other kind to a video track.
        const QUuid track = trackKind(c.kind) == TrackKind::audio ? audioTrack(p) : videoTrack(p);
        Clip clip(track, c.kind, 1, c.duration);
        clip.assetID = media;
        clip.sourceStart = c.sourceStart;
        clip.speed = c.speed;
        if (c.frozen)
            clip.freeze = true;
        p.clips.append(clip);

        p.fitClipsToMedia({media});

        const auto after = p.clip(clip.id);
        ASSERT_EQ(after.has_value(), c.durationAfter.has_value()) << c.name;
        if (after) {
            EXPECT_NEAR(after->duration, *c.durationAfter, 1e-9) << c.name;
            // Trimming shortens a clip from its end, so its start stays at 1.
            EXPECT_EQ(after->start, 1) << c.name;
        }
    }
}

TEST(ProjectGaps, FitToMediaLeavesOtherAssetsAndUnchangedClipsAlone) {
    Project p = emptyProject();
    const QUuid shortened = addAsset(p, 6);
    const QUuid untouched = addAsset(p, 3);
    const QUuid emptyMedia = addAsset(p, 0);
    Clip a(videoTrack(p), ClipKind::video, 0, 10);
    a.assetID = untouched;
    Clip b(videoTrack(p), ClipKind::video, 10, 10);
    b.assetID = emptyMedia;
    Clip c(videoTrack(p), ClipKind::video, 20, 4);
    c.assetID = shortened;
    Clip d(videoTrack(p, 1), ClipKind::video, 0, 10);
    d.assetID = shortened;
    d.sourceStart = 7;
    for (const Clip &clip : {a, b, c, d})
        p.clips.append(clip);
    const Project before = p;

    // Clip c reads 0-4 of its 6 s media and is unchanged. Clip a's asset is not listed, and clip
    // b's zero-length asset is left alone. Clip d, reading from 7, is removed, and the unknown id
    // is ignored.
    p.fitClipsToMedia({shortened, emptyMedia, QUuid::createUuid()});

    ASSERT_EQ(p.clips.size(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_TRUE(p.clips.sharesElement(before.clips, i)) << i;
}

TEST(ProjectGaps, FitToMediaClampsFadesOfTrimmedClips) {
    Project p = emptyProject();
    const QUuid media = addAsset(p, 6);
    Clip clip(videoTrack(p), ClipKind::video, 0, 10);
    clip.assetID = media;
    clip.fadeIn = 5;
    clip.fadeOut = 3;
    p.clips.append(clip);

    // Trimming 10 s down to 6 s must also shrink the fades of 5 and 3 so that together they fit
    // within 6 s.
    p.fitClipsToMedia({media});

    const Clip &after = p.clips[0];
    EXPECT_NEAR(after.duration, 6, 1e-9);
    EXPECT_LE(after.fadeIn + after.fadeOut, after.duration + 1e-12);
}
