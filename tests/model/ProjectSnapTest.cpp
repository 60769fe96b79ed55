/*
 * Checks three timeline queries: snapTimes, editPoints and trimLimits. snapTimes lists 0, then
 * markers in the order added, then the in and out points, then each non-excluded clip's start and
 * end in project order, keeping duplicates. editPoints gives distinct sorted clip edges and
 * markers, without in/out points or NaN times. trimLimits is driven by a table of cases, each
 * building one video track of solid neighbours around a clip.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Markers are optional, so the list is created on first use.
void addMarker(Project &p, double time) {
    if (!p.markers)
        p.markers = SharedList<Marker>();
    Marker m;
    m.time = time;
    p.markers->append(m);
}

// Reading the expected list: 0, markers 4 and 0, in 3 and out 9, clip 6-8, audio clip 1-3. The
// excluded clip at 2-3 does not appear.
TEST(SnapTimes, ListsZeroMarkersRangeAndClipEdgesUnsorted) {
    Project p = fixtures::emptyProject();
    const QUuid v = fixtures::videoTrack(p);
    fixtures::addClip(p, v, ClipKind::video, 6, 2);
    const QUuid excluded = fixtures::addClip(p, v, ClipKind::video, 2, 1).id;
    fixtures::addClip(p, fixtures::audioTrack(p), ClipKind::audio, 1, 2);
    addMarker(p, 4);
    addMarker(p, 0);
    p.inPoint = 3;
    p.outPoint = 9;
    EXPECT_EQ(p.snapTimes({excluded}), (QList<double>{0, 4, 0, 3, 9, 6, 8, 1, 3}));
}

// With both clips excluded and no markers, only 0 remains; an image is excluded like a video.
TEST(SnapTimes, IsOnlyZeroWhenEverythingIsExcluded) {
    Project p = fixtures::emptyProject();
    const QUuid a = fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::video, 2, 1).id;
    const QUuid b = fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::image, 5, 1).id;
    EXPECT_EQ(p.snapTimes({a, b}), QList<double>{0});
}

// The edges 2-4, 1-2 and 1-4 plus markers 0 and 3 merge to 0-4 without repeats.
TEST(EditPoints, AreDistinctSortedClipEdgesAndMarkers) {
    Project empty = fixtures::emptyProject();
    EXPECT_EQ(empty.editPoints(), QList<double>{0});

    Project p = fixtures::emptyProject();
    const QUuid v = fixtures::videoTrack(p);
    fixtures::addClip(p, v, ClipKind::video, 2, 2);
    fixtures::addClip(p, v, ClipKind::video, 1, 1);
    fixtures::addClip(p, fixtures::audioTrack(p), ClipKind::audio, 1, 3);
    addMarker(p, 0);
    addMarker(p, 3);
    p.inPoint = 0.5; // in and out points are not edit points
    p.outPoint = 5;
    EXPECT_EQ(p.editPoints(), (QList<double>{0, 1, 2, 3, 4}));
}

// The clip's NaN end is dropped while its start 2 stays.
TEST(EditPoints, LeaveOutTimesThatAreNotANumber) {
    Project p = fixtures::emptyProject();
    fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::video, 2, std::nan(""));
    addMarker(p, 1);
    EXPECT_EQ(p.editPoints(), (QList<double>{0, 1, 2}));
}

// Places a solid clip. otherTrack puts it on the second video track, and excluded adds its id to
// the set passed to trimLimits.
struct Neighbour {
    double start;
    double duration;
    bool otherTrack = false;
    bool excluded = false;
};

// The trimmed clip.
struct Trimmed {
    ClipKind kind = ClipKind::video;
    double start = 0;
    double duration = 3;
    double sourceStart = 0;
    // The asset length in seconds; nullopt means the clip gets no asset.
    std::optional<double> media;
    bool freeze = false;
    double speed = 1;
};

Trimmed media(double start, double duration, double sourceStart, double length, double speed = 1) {
    return {ClipKind::video, start, duration, sourceStart, length, false, speed};
}

Trimmed frozen(double start, double duration, double sourceStart, double length) {
    return {ClipKind::video, start, duration, sourceStart, length, true, 1};
}

Trimmed still(ClipKind kind, double start, double duration) {
    return {kind, start, duration, 0, std::nullopt, false, 1};
}

// leading picks the start edge. expected is the range of moves allowed for that edge, negative
// meaning earlier.
struct TrimCase {
    const char *name;
    Trimmed clip;
    bool leading;
    QList<Neighbour> neighbours;
    TimeRange expected;
    double fps = 30;
};

// One frame at the default 30 fps, the shortest length a trim may leave.
constexpr double f30 = 1.0 / 30;
constexpr auto image = ClipKind::image;
constexpr bool startEdge = true;
constexpr bool endEdge = false;

// The lower bound on a start trim comes from source before the clip (sourceStart divided by
// speed), the neighbour's end, or time 0. The upper bound leaves a minimum of one frame, though
// not less than 1/60 s, as the 120 fps case shows. An end trim takes its upper bound from the
// media left after the source span, or from the next neighbour. When a clip is already below the
// minimum, both bounds sit on one side of 0, so it can only grow.
const TrimCase trimCases[] = {
    {"start stops at the beginning of the source",
     media(5, 3, 2, 20),
     startEdge,
     {},
     {-2, 3 - f30}},
    {"start source runs at the clip speed", media(5, 3, 2, 20, 2), startEdge, {}, {-1, 3 - f30}},
    {"start of an image stops at the track's beginning",
     still(image, 5, 3),
     startEdge,
     {},
     {-5, 3 - f30}},
    {"start of a freeze frame ignores the source",
     frozen(5, 3, 2, 20),
     startEdge,
     {},
     {-5, 3 - f30}},
    {"start stops at the neighbour before",
     still(image, 5, 3),
     startEdge,
     {{1, 2.5}},
     {-1.5, 3 - f30}},
    {"a neighbour ending exactly at the start allows no move earlier",
     media(5, 3, 2, 20),
     startEdge,
     {{3, 2}},
     {0, 3 - f30}},
    {"neighbours on other tracks or trimmed along are ignored",
     still(image, 5, 3),
     startEdge,
     {{3, 2, true}, {4, 1, false, true}},
     {-5, 3 - f30}},
    {"at 24 fps one frame is kept", still(image, 5, 3), startEdge, {}, {-5, 3 - 1.0 / 24}, 24},
    {"at 120 fps a sixtieth is kept", still(image, 5, 3), startEdge, {}, {-5, 3 - 1.0 / 60}, 120},
    {"a clip shorter than the minimum may only grow at its start",
     still(image, 5, 0.01),
     startEdge,
     {},
     {-5, 0.01 - f30}},
    {"a too-short clip against its neighbour cannot move its start",
     still(image, 5, 0.01),
     startEdge,
     {{3, 2}},
     {0.01 - f30, 0.01 - f30}},
    {"end stops at the end of the source", media(0, 3, 2, 6), endEdge, {{6, 1}}, {f30 - 3, 1}},
    {"end stops at the neighbour after", media(0, 3, 0, 20), endEdge, {{4, 1}}, {f30 - 3, 1}},
    {"end of an image without neighbour is unbounded",
     still(image, 0, 3),
     endEdge,
     {},
     {f30 - 3, inf}},
    {"end of a solid is unbounded", still(ClipKind::solid, 0, 3), endEdge, {}, {f30 - 3, inf}},
    {"end of a text clip is unbounded", still(ClipKind::text, 0, 3), endEdge, {}, {f30 - 3, inf}},
    {"end of a frozen video is unbounded", frozen(0, 3, 2, 6), endEdge, {}, {f30 - 3, inf}},
    {"end of a clip whose source runs past its media must come back",
     media(0, 3, 5, 6),
     endEdge,
     {},
     {f30 - 3, -2}},
    {"a clip shorter than the minimum may only grow at its end",
     still(image, 0, 0.01),
     endEdge,
     {},
     {f30 - 0.01, inf}},
};

// Infinite upper bounds are compared exactly because EXPECT_NEAR on inf - inf would get NaN. The
// final check shows a range never inverts, even for the boxed-in short clip.
TEST(TrimLimits, StopAtNeighboursSourceAndTheShortestClip) {
    for (const TrimCase &c : trimCases) {
        SCOPED_TRACE(c.name);
        Project p = fixtures::emptyProject();
        p.fps = c.fps;
        const QUuid v = fixtures::videoTrack(p);
        IDSet excluding;
        for (const Neighbour &n : c.neighbours) {
            const QUuid track = n.otherTrack ? fixtures::videoTrack(p, 1) : v;
            const QUuid id = fixtures::addClip(p, track, ClipKind::solid, n.start, n.duration).id;
            if (n.excluded)
                excluding.insert(id);
        }
        // The trimmed clip is appended directly, and trimLimits receives this copy, which matches
        // what was stored.
        Clip clip(v, c.clip.kind, c.clip.start, c.clip.duration);
        clip.sourceStart = c.clip.sourceStart;
        clip.speed = c.clip.speed;
        if (c.clip.freeze)
            clip.freeze = true;
        if (c.clip.media)
            clip.assetID = fixtures::addAsset(p, *c.clip.media);
        p.clips.append(clip);

        const TimeRange range = p.trimLimits(clip, c.leading, excluding);
        EXPECT_NEAR(range.lower, c.expected.lower, 1e-9);
        if (std::isinf(c.expected.upper)) {
            EXPECT_EQ(range.upper, c.expected.upper);
        } else {
            EXPECT_NEAR(range.upper, c.expected.upper, 1e-9);
        }
        EXPECT_LE(range.lower, range.upper);
    }
}

} // namespace
