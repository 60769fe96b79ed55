/*
 * Checks Project's queries: duration, frame size and aspect ratio, frame snapping, and lookups of
 * assets, clips and tracks. It also covers lock and audibility rules, widening a selection to
 * linked pairs, display names, source durations, marker order, the in/out range, and copy-on-write
 * editing of one clip. Each test builds a fresh Project with the fixture helpers, and most compare
 * results against a table of cases whose name or values appear in the failure message.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace fixtures;

namespace {

Marker markerAt(double time, const char *name) {
    Marker m;
    m.time = time;
    m.name = QString::fromLatin1(name);
    return m;
}

// The two negative-start clips end at -3 and -2, so the duration stays 0 rather than going
// negative. Once clips end at 7 and 3, the duration is 7.
TEST(ProjectQueries, DurationIsTheLastClipEndAndNeverNegative) {
    Project p;
    EXPECT_EQ(p.duration(), 0);
    addClip(p, videoTrack(p), ClipKind::video, -5, 2);
    addClip(p, audioTrack(p), ClipKind::audio, -3, 1);
    EXPECT_EQ(p.duration(), 0);
    addClip(p, videoTrack(p, 1), ClipKind::video, 4, 3);
    addClip(p, audioTrack(p, 1), ClipKind::audio, 1, 2);
    EXPECT_EQ(p.duration(), 7);
}

TEST(ProjectQueries, FrameSizeAndAspectRatio) {
    struct Case {
        qint64 width, height;
        double ratio;
    };
    const Case cases[] = {
        {1920, 1080, 1920.0 / 1080.0}, {1920, 0, 1920}, {1080, 1920, 0.5625}, {640, -4, 640}};
    for (const Case &k : cases) {
        Project p;
        p.width = k.width;
        p.height = k.height;
        EXPECT_NEAR(p.aspectRatio(), k.ratio, kTightTol) << k.width << " x " << k.height;
        EXPECT_EQ(p.frameSize(), std::make_pair(double(k.width), double(k.height)));
    }
}

TEST(ProjectQueries, SnapToFrameRoundsHalvesAwayFromZero) {
    struct Case {
        double fps, t, want;
    };
    const Case cases[] = {
        {2, 0.25, 0.5},
        {2, -0.25, -0.5},
        {2, 0.2, 0},
        {2, 0.74, 0.5},
        {30, 1.0 / 60.0, 1.0 / 30.0},
        {25, 0.999, 1.0},
        {24, 0, 0},
        // A frame rate that is not usable counts as 30 rather than giving NaN.
        {0, 0.05, 2.0 / 30.0},
        {std::numeric_limits<double>::quiet_NaN(), 1, 1},
    };
    for (const Case &k : cases) {
        Project p;
        p.fps = k.fps;
        EXPECT_NEAR(p.snapToFrame(k.t), k.want, kTightTol) << "fps " << k.fps << " t " << k.t;
    }
}

TEST(ProjectQueries, LookupsFindTheFirstMatchOrNone) {
    Project p;
    const QUuid assetID = addAsset(p, 10);
    // The twin copies the first asset and so shares its id. Lookups return the first entry, named
    // "clip".
    MediaAsset twin = p.assets[0];
    twin.name = QStringLiteral("twin");
    p.assets.append(twin);

    EXPECT_FALSE(p.asset(std::nullopt));
    EXPECT_FALSE(p.findAsset(std::nullopt));
    EXPECT_FALSE(p.asset(QUuid::createUuid()));
    ASSERT_TRUE(p.asset(assetID));
    EXPECT_EQ(p.asset(assetID)->name, QStringLiteral("clip"));

    const QUuid first = addClip(p, videoTrack(p), ClipKind::video, 0, 1).id;
    const QUuid second = addClip(p, videoTrack(p), ClipKind::video, 2, 1).id;
    // The copy keeps first's id, yet lookups still give index 0 and start 0, not the copy at 9.
    Clip dup = p.clips[0];
    dup.start = 9;
    p.clips.append(dup);
    EXPECT_EQ(p.clipIndex(first), 0);
    EXPECT_EQ(p.clipIndex(second), 1);
    EXPECT_EQ(p.clip(first)->start, 0);
    EXPECT_EQ(p.findClip(first), &p.clips[0]);
    EXPECT_FALSE(p.clip(QUuid::createUuid()));
    EXPECT_FALSE(p.clipIndex(QUuid::createUuid()));
    EXPECT_FALSE(p.findClip(QUuid::createUuid()));
}

TEST(ProjectQueries, TrackIdInBothListsIsFoundAsTheVideoTrack) {
    Project p;
    // The shared track keeps its id from the video list. The video list is searched first, while
    // trackIndex searches only the list of the given kind.
    Track shared = p.videoTracks[1];
    shared.kind = TrackKind::audio;
    shared.gainDB = -6;
    p.audioTracks.append(shared);

    ASSERT_TRUE(p.track(shared.id));
    EXPECT_EQ(p.track(shared.id)->kind, TrackKind::video);
    EXPECT_EQ(p.findTrack(shared.id), &p.videoTracks[1]);
    EXPECT_EQ(p.trackIndex(shared.id, TrackKind::video), 1);
    EXPECT_EQ(p.trackIndex(shared.id, TrackKind::audio), 2);
    EXPECT_EQ(p.trackIndex(audioTrack(p, 1), TrackKind::video), std::nullopt);
    EXPECT_FALSE(p.track(QUuid::createUuid()));
    EXPECT_EQ(&p.tracks(TrackKind::audio), &p.audioTracks);
    EXPECT_EQ(&p.tracks(TrackKind::video), &p.videoTracks);
}

TEST(ProjectQueries, TrackLockedReadsTheFlagAndUnknownIsUnlocked) {
    Project p;
    lockTrack(p, audioTrack(p, 1));
    EXPECT_TRUE(p.isTrackLocked(audioTrack(p, 1)));
    EXPECT_FALSE(p.isTrackLocked(audioTrack(p, 0)));
    // An id that matches no track reads as unlocked.
    EXPECT_FALSE(p.isTrackLocked(QUuid::createUuid()));
}

// Mute wins over solo. A soloed audio track silences every track that is not soloed, video
// included, while a soloed video track alone leaves the others audible.
TEST(ProjectQueries, AudibilityFollowsMuteThenAudioSolo) {
    struct Case {
        const char *name;
        bool muted, solo;      // of the asked track
        bool videoTrack;       // the asked track is a video track
        bool otherAudioSoloed; // another audio track is soloed
        bool audible;
    };
    const Case cases[] = {
        {"plain", false, false, false, false, true},
        {"muted", true, false, false, false, false},
        {"muted and soloed", true, true, false, false, false},
        {"other soloed", false, false, false, true, false},
        {"both soloed", false, true, false, true, true},
        {"video soloed, no audio solo", false, true, true, false, true},
        {"video under an audio solo", false, false, true, true, false},
        {"soloed video under an audio solo", false, true, true, true, true},
    };
    for (const Case &k : cases) {
        Project p;
        const QUuid asked = k.videoTrack ? videoTrack(p) : audioTrack(p);
        p.updateTrack(asked, [&](Track &t) {
            t.muted = k.muted;
            t.solo = k.solo;
        });
        if (k.otherAudioSoloed)
            p.updateTrack(audioTrack(p, 1), [](Track &t) { t.solo = true; });
        EXPECT_EQ(p.isAudible(*p.track(asked)), k.audible) << k.name;
    }
}

TEST(ProjectQueries, UnlockedClipsDropUnknownIdsOnlyWhenSomeTrackIsLocked) {
    Project p;
    const QUuid onVideo = addClip(p, videoTrack(p), ClipKind::video, 0, 1).id;
    const QUuid onAudio = addClip(p, audioTrack(p), ClipKind::audio, 0, 1).id;
    const QUuid ghost = QUuid::createUuid();
    const IDSet asked{onVideo, onAudio, ghost};

    // With no locked track, the ids come back unchanged, even the unknown ghost.
    EXPECT_EQ(p.unlockedClipIDs(asked), asked);
    EXPECT_EQ(p.unlockedClipIDs({}), IDSet{});

    Project other = p;
    lockTrack(other, videoTrack(other, 1)); // a locked track holding none of the clips
    // Any locked track turns on filtering, which drops ids not found on an unlocked track, such as
    // the ghost.
    EXPECT_EQ(other.unlockedClipIDs(asked), (IDSet{onVideo, onAudio}));

    lockTrack(p, audioTrack(p));
    EXPECT_EQ(p.unlockedClipIDs(asked), IDSet{onVideo});
}

// Every linked partner is added to the asked ids, and unknown ids pass through unchanged.
TEST(ProjectQueries, LinkedClipsWidenToTheWholePair) {
    Project p;
    const QUuid picture = addClip(p, videoTrack(p), ClipKind::video, 0, 4).id;
    const QUuid sound = addClip(p, audioTrack(p), ClipKind::audio, 0, 4).id;
    const QUuid loner = addClip(p, videoTrack(p, 1), ClipKind::video, 0, 4).id;
    const QUuid otherPicture = addClip(p, videoTrack(p), ClipKind::video, 5, 4).id;
    const QUuid otherSound = addClip(p, audioTrack(p), ClipKind::audio, 5, 4).id;
    link(p, {picture, sound});
    link(p, {otherPicture, otherSound});
    const QUuid ghost = QUuid::createUuid();

    struct Case {
        IDSet asked, want;
    };
    const Case cases[] = {
        {{loner}, {loner}},
        {{loner, ghost}, {loner, ghost}},
        {{picture}, {picture, sound}},
        {{sound, ghost}, {picture, sound, ghost}},
        {{sound, otherPicture}, {picture, sound, otherPicture, otherSound}},
        {{}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(p.withLinkedClips(cases[i].asked), cases[i].want) << "case " << i;
}

TEST(ProjectQueries, DisplayNameByKind) {
    Project p;
    const QUuid assetID = addAsset(p, 10);
    struct Case {
        ClipKind kind;
        std::optional<QUuid> asset;
        QString text;
        QString want;
    };
    // Text clips turn each newline into one space, so "a\n\nb" keeps two spaces and "\n" gives "
    // ". Only empty text falls back to "Text". Media kinds use their asset's name, and an unknown
    // or absent asset gives "Missing".
    const Case cases[] = {
        {ClipKind::solid, std::nullopt, QStringLiteral("ignored"), QStringLiteral("Solid")},
        {ClipKind::text, std::nullopt, QStringLiteral("Intro\nTitle"),
         QStringLiteral("Intro Title")},
        {ClipKind::text, std::nullopt, QStringLiteral("a\n\nb"), QStringLiteral("a  b")},
        {ClipKind::text, std::nullopt, QString(), QStringLiteral("Text")},
        {ClipKind::text, std::nullopt, QStringLiteral("\n"), QStringLiteral(" ")},
        {ClipKind::video, assetID, QString(), QStringLiteral("clip")},
        {ClipKind::audio, assetID, QString(), QStringLiteral("clip")},
        {ClipKind::image, assetID, QString(), QStringLiteral("clip")},
        {ClipKind::video, QUuid::createUuid(), QString(), QStringLiteral("Missing")},
        {ClipKind::image, std::nullopt, QString(), QStringLiteral("Missing")},
    };
    for (const Case &k : cases) {
        Clip c(videoTrack(p), k.kind, 0, 1);
        c.assetID = k.asset;
        c.text.string = k.text;
        EXPECT_EQ(p.displayName(c), k.want) << rawValue(k.kind).toStdString();
    }
}

TEST(ProjectQueries, SourceDurationOnlyForTimedClipsWithTheirAsset) {
    Project p;
    const QUuid assetID = addAsset(p, 12.5);
    struct Case {
        ClipKind kind;
        std::optional<bool> freeze;
        bool hasAsset;
        std::optional<double> want;
    };
    // Only video and audio clips that are not frozen and whose asset is found get a source
    // duration. A freeze of false counts the same as no freeze.
    const Case cases[] = {
        {ClipKind::video, std::nullopt, true, 12.5},
        {ClipKind::audio, false, true, 12.5},
        {ClipKind::video, true, true, std::nullopt},
        {ClipKind::image, std::nullopt, true, std::nullopt},
        {ClipKind::video, std::nullopt, false, std::nullopt},
        {ClipKind::solid, std::nullopt, false, std::nullopt},
    };
    for (const Case &k : cases) {
        Clip c(videoTrack(p), k.kind, 0, 1);
        c.freeze = k.freeze;
        // Without an asset, the clip gets a fresh random id so the asset lookup fails.
        c.assetID = k.hasAsset ? std::optional<QUuid>(assetID) : QUuid::createUuid();
        EXPECT_EQ(p.sourceDuration(c), k.want)
            << rawValue(k.kind).toStdString() << " freeze " << k.freeze.value_or(false);
    }
}

// The three markers at time 3 keep their stored order, and sortedMarkers leaves p.markers as it
// was.
TEST(ProjectQueries, SortedMarkersAreStableByTime) {
    Project p;
    EXPECT_TRUE(p.sortedMarkers().isEmpty());
    p.markers = SharedList<Marker>{markerAt(5, "e"),  markerAt(1, "a"),  markerAt(3, "c1"),
                                   markerAt(3, "c2"), markerAt(-1, "z"), markerAt(3, "c3")};
    QStringList names;
    for (const Marker &m : p.sortedMarkers())
        names << m.name;
    EXPECT_EQ(names, (QStringList{"z", "a", "c1", "c2", "c3", "e"}));
    EXPECT_EQ(p.markers->at(0).name, QStringLiteral("e")); // the stored order is untouched
}

// The single clip makes the duration 10. A missing in becomes 0 and a missing out becomes 10, and
// reversed ends are swapped. A range under one frame (1/30 s here), such as 0...0 from an out
// point at zero, gives no range.
TEST(ProjectQueries, InOutRangeOrdersAndFillsMissingEnds) {
    struct Case {
        const char *name;
        std::optional<double> in, out;
        std::optional<TimeRange> want;
    };
    const double frame = 1.0 / 30.0;
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"only out", std::nullopt, 4.0, TimeRange{0, 4}},
        {"only in", 2.0, std::nullopt, TimeRange{2, 10}},
        {"reversed", 6.0, 2.0, TimeRange{2, 6}},
        {"under a frame", 2.0, 2.0 + frame * 0.9, std::nullopt},
        {"exactly a frame", 0.0, frame, TimeRange{0, frame}},
        {"equal", 5.0, 5.0, std::nullopt},
        {"only in past the end", 12.0, std::nullopt, TimeRange{10, 12}},
        {"only out at zero", std::nullopt, 0.0, std::nullopt},
    };
    for (const Case &k : cases) {
        Project p;
        addClip(p, videoTrack(p), ClipKind::video, 0, 10);
        p.inPoint = k.in;
        p.outPoint = k.out;
        const auto got = p.inOutRange();
        ASSERT_EQ(got.has_value(), k.want.has_value()) << k.name;
        if (got) {
            EXPECT_NEAR(got->lower, k.want->lower, kTightTol) << k.name;
            EXPECT_NEAR(got->upper, k.want->upper, kTightTol) << k.name;
        }
    }
}

// Editing b detaches only its element. The copy keeps the old gain, a still compares equal in
// both, and an unknown id gives nullptr.
TEST(ProjectQueries, EditClipDetachesOnlyThatClip) {
    Project p;
    const QUuid a = addClip(p, videoTrack(p), ClipKind::video, 0, 1).id;
    const QUuid b = addClip(p, videoTrack(p), ClipKind::video, 2, 1).id;
    const Project before = p;
    p.editClip(b)->gainDB = -3;
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 0));
    EXPECT_FALSE(p.clips.sharesElement(before.clips, 1));
    EXPECT_EQ(before.clip(b)->gainDB, 0);
    EXPECT_EQ(p.editClip(QUuid::createUuid()), nullptr);
    EXPECT_EQ(p.clip(a), before.clip(a));
}

} // namespace
