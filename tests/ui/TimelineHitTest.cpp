/*
 * Checks the timeline's pure geometry: which clip and zone lies under a view point, which lane
 * lies under a height, and which caption block is hit, with TransitionIndex caching transition
 * regions between hits. Fixture builds a one-video, one-audio project with a 62-point row height
 * and a fixed viewport at 100 points per second, and refreshes the index before each hit so that a
 * changed project is seen. Table tests walk the boundaries of fade handles, trim edges and gain
 * lines to the tenth of a point.
 */
#include "ui/timeline/TransitionIndex.h"

#include <gtest/gtest.h>

namespace {

using TimelineGeometry::hit;

// One video and one audio track at row height 62, 100 points per second, no scrolling:
// the video row spans view y 52...114 and the audio row 124...186.
struct Fixture {
    Project p{Project::Empty{}};
    // The viewport shows 1600 by 400 points.
    TimelineViewport view{100, 0, 0, 1600, 400};
    TransitionIndex index;
    Fixture() {
        p.videoTracks.append(Track(TrackKind::video));
        p.audioTracks.append(Track(TrackKind::audio));
    }
    QUuid video() const { return p.videoTracks[0].id; }
    QUuid audio() const { return p.audioTracks[0].id; }
    Clip &add(Clip c) {
        p.clips.append(c);
        return p.clips.edit(p.clips.size() - 1);
    }
    std::optional<TimelineHit> at(double x, double y) {
        // update rebuilds only when the project's elements have changed, as
        // TransitionIndexIsBuiltOncePerProject checks.
        index.update(p);
        return hit(p, index, TimelineLayout(p, 62), view, {x, y});
    }
    std::optional<TimelineZone> zone(double x, double y) {
        const auto h = at(x, y);
        // nullopt means nothing was hit, so it compares unequal to every zone.
        return h ? std::optional(h->zone) : std::nullopt;
    }
};

TEST(TimelineHitTest, RulerEndsAt26) {
    Fixture f;
    f.add(Clip(f.video(), ClipKind::video, 0, 4));
    // The video row sits at 52 unscrolled, so scrolling 26 brings it to view y 26, just below the
    // ruler.
    f.view.scrollY = 26; // the video row starts right at the ruler's lower edge
    EXPECT_FALSE(f.at(100, 25.9));
    ASSERT_TRUE(f.at(100, 26));
    // A 4 s clip at 100 points per second is 400 points wide.
    EXPECT_EQ(f.at(100, 26)->rect, QRectF(0, 26, 400, 62));
}

TEST(TimelineHitTest, FirstClipInProjectOrderWinsAndLockedTracksAreNeverHit) {
    Fixture f;
    const QUuid first = f.add(Clip(f.video(), ClipKind::video, 0, 4)).id;
    f.add(Clip(f.video(), ClipKind::video, 2, 4));
    // Both clips cover x 300 (3 s); the first one appended wins.
    EXPECT_EQ(f.at(300, 80)->clip.id, first);
    f.p.videoTracks.edit(0).hidden = true;
    // Hiding a track keeps its clips hittable; only locking removes them.
    EXPECT_EQ(f.at(300, 80)->clip.id, first);
    f.p.videoTracks.edit(0).locked = true;
    EXPECT_FALSE(f.at(300, 80));
    EXPECT_FALSE(f.at(500, 80));
}

// Fade handles sit on the drawn body (half a point in from the clip's sides).
TEST(TimelineHitTest, FadeHandleBoundaries) {
    struct Case {
        const char *what;
        double clipWidth; // points
        double fadeIn, fadeOut;
        double x, y;
        TimelineZone expected;
    };
    // Body of a 300-point clip: 0.5 ... 299.5; fade-in 1 s puts its handle at 100.5.
    const Case cases[] = {
        {"7 left of the handle", 300, 1, 0, 93.5, 60, TimelineZone::fadeIn},
        {"7.5 left falls through", 300, 1, 0, 93, 60, TimelineZone::body},
        {"7 right of the handle", 300, 1, 0, 107.5, 60, TimelineZone::fadeIn},
        {"below the top 17 points", 300, 1, 0, 100.5, 69, TimelineZone::body},
        {"inside the top 17 points", 300, 1, 0, 100.5, 68.9, TimelineZone::fadeIn},
        {"body 36 wide: no handles", 37, 0.1, 0, 10, 60, TimelineZone::body},
        {"body 36.5 wide: handles", 37.5, 0.1, 0, 10, 60, TimelineZone::fadeIn},
        {"tiny fade stays 6 inside", 300, 0.01, 0, 6.5, 60, TimelineZone::fadeIn},
        {"fade-out handle", 300, 0, 1, 199.5, 60, TimelineZone::fadeOut},
        // Handles 4 apart (fades of 1.475 s on a 300-point clip): equal fades split at
        // the fade-in handle.
        {"equal fades, left of in", 300, 1.475, 1.475, 147, 60, TimelineZone::fadeIn},
        {"equal fades, at in", 300, 1.475, 1.475, 148, 60, TimelineZone::fadeOut},
        // Unequal fades close together: the longer fade's handle wherever the pointer is.
        {"longer fade-in wins", 300, 1.5, 1.46, 152, 60, TimelineZone::fadeIn},
        {"longer fade-out wins", 300, 1.46, 1.5, 146, 60, TimelineZone::fadeOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        // Clip width in points is turned into seconds at 100 points per second.
        Clip &clip = f.add(Clip(f.video(), ClipKind::video, 0, c.clipWidth / 100));
        clip.fadeIn = c.fadeIn;
        clip.fadeOut = c.fadeOut;
        EXPECT_EQ(f.zone(c.x, c.y), c.expected);
    }
}

TEST(TimelineHitTest, TrimEdgeWidths) {
    struct Case {
        double width, x;
        TimelineZone expected;
    };
    // The edge band widens with the clip, 2 at 6 points and 5 at 20, up to 7 points on wide clips.
    const Case cases[] = {
        {6, 2, TimelineZone::left},
        {6, 3, TimelineZone::body},
        {6, 4, TimelineZone::right},
        {20, 5, TimelineZone::left},
        {20, 5.5, TimelineZone::body},
        {20, 15, TimelineZone::right},
        {28, 7, TimelineZone::left},
        {28, 7.5, TimelineZone::body},
        {300, 7, TimelineZone::left},
        {300, 293, TimelineZone::right},
        {300, 292.5, TimelineZone::body},
        {3, 1.5, TimelineZone::left}, // within both edges: the left wins
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide at " << c.x);
        Fixture f;
        f.add(Clip(f.video(), ClipKind::video, 0, c.width / 100));
        EXPECT_EQ(f.zone(c.x, 100), c.expected);
    }
}

TEST(TimelineHitTest, GainLineOfAudioClips) {
    struct Case {
        double db;
        double fraction;
    };
    for (const Case c : {Case{12, 0.1}, Case{0, 0.3}, Case{-60, 0.92}, Case{-30, 0.61}}) {
        SCOPED_TRACE(c.db);
        EXPECT_NEAR(TimelineGeometry::gainLineFraction(c.db), c.fraction, 1e-12);
        Fixture f;
        f.add(Clip(f.audio(), ClipKind::audio, 0, 3)).gainDB = c.db;
        // The audio row starts at view y 124, and the line sits at that fraction of its 62-point
        // height.
        const double line = 124 + c.fraction * 62;
        EXPECT_EQ(f.zone(150, line + 3.5), TimelineZone::gain);
        EXPECT_EQ(f.zone(150, line - 3.5), TimelineZone::gain);
        // The gain band reaches 3.5 points either side of the line but not 3.6.
        EXPECT_NE(f.zone(150, line + 3.6), TimelineZone::gain);
    }
    Fixture f;
    f.add(Clip(f.video(), ClipKind::video, 0, 3)).gainDB = 0;
    // A video clip at the 0 dB height still reads as body, since only audio clips offer a gain
    // line.
    EXPECT_EQ(f.zone(150, 52 + 0.3 * 62), TimelineZone::body);
}

// Two linked picture-and-sound pairs meeting at 4 s; the second pair's picture has a 1 s
// transition.
struct TransitionFixture : Fixture {
    QUuid incoming;
    explicit TransitionFixture(TransitionKind kind) {
        const QUuid l1 = QUuid::createUuid();
        const QUuid l2 = QUuid::createUuid();
        add(Clip(video(), ClipKind::video, 0, 4)).linkID = l1;
        add(Clip(audio(), ClipKind::audio, 0, 4)).linkID = l1;
        Clip &v = add(Clip(video(), ClipKind::video, 4, 4));
        v.linkID = l2;
        // This clip is index 2 in the project, which the index test edits by position.
        v.transitionIn = Transition{kind, 1};
        incoming = v.id;
        add(Clip(audio(), ClipKind::audio, 4, 4)).linkID = l2;
    }
};

TEST(TimelineHitTest, DissolveStartingAtTheCutOffersOnlyItsFarEdge) {
    TransitionFixture f(TransitionKind::dissolve);
    // Region 400...500 over the video lane (55...111).
    EXPECT_NE(f.zone(400, 80), TimelineZone::transitionEdge);
    EXPECT_EQ(f.zone(504, 80), TimelineZone::transitionEdge);
    // The far edge answers up to 4 points past 500 but not 5.
    EXPECT_NE(f.zone(505, 80), TimelineZone::transitionEdge);
    EXPECT_EQ(f.at(500, 80)->clip.id, f.incoming);
    // The lane is inset 3 points from the 52 to 114 row at top and bottom.
    EXPECT_EQ(f.at(500, 80)->rect, QRectF(400, 55, 100, 56));
}

TEST(TimelineHitTest, DipOffersBothEdgesAndTheSoundLaneAnswersWithThePicture) {
    TransitionFixture f(TransitionKind::dipToBlack);
    // A dip spans both sides of the cut (350 to 450), and both of its edges can be dragged.
    EXPECT_EQ(f.zone(350, 80), TimelineZone::transitionEdge);
    EXPECT_EQ(f.zone(450, 80), TimelineZone::transitionEdge);
    const auto sound = f.at(450, 150);
    ASSERT_TRUE(sound);
    // A point on the sound row under the transition returns the picture clip that owns it.
    EXPECT_EQ(sound->zone, TimelineZone::transitionEdge);
    EXPECT_EQ(sound->clip.id, f.incoming);
    f.p.videoTracks.edit(0).locked = true;
    EXPECT_FALSE(f.at(450, 80));
    // With the picture's track locked, the sound row loses the transition handle too.
    EXPECT_NE(f.zone(450, 150), TimelineZone::transitionEdge);
}

TEST(TimelineHitTest, TransitionIndexIsBuiltOncePerProject) {
    TransitionFixture f(TransitionKind::dissolve);
    for (int i = 0; i < 5; ++i)
        f.at(450, 80);
    EXPECT_EQ(f.index.rebuilds(), 1);
    // Copies share elements, so update sees the same data and skips the rebuild.
    Project copy = f.p; // a copy shares its elements: no rebuild
    f.index.update(copy);
    EXPECT_EQ(f.index.rebuilds(), 1);
    f.p.clips.edit(2).transitionIn->duration = 0.5;
    f.at(450, 80);
    EXPECT_EQ(f.index.rebuilds(), 2);
    ASSERT_EQ(f.index.entries().size(), 1);
    // Only the incoming clip has a transition; after the edit its span ends 0.5 s past the cut at
    // 4.
    EXPECT_EQ(f.index.entries()[0].span.end, 4.5);
}

TEST(TimelineHitTest, LaneUnderAHeight) {
    Fixture f;
    f.p.videoTracks.append(Track(TrackKind::video));
    f.p.captions = CaptionTrack{};
    const TimelineLayout l(f.p, 62);
    // Content: caption 0...31, zone 31...57, video rows 57 and 120, divider 183...192, audio 192.
    struct Case {
        double viewY;
        TimelineLane::Kind kind;
        qsizetype index;
    };
    const Case cases[] = {
        {0, TimelineLane::Kind::newVideo, 0},    {40, TimelineLane::Kind::newVideo, 0},
        {82.9, TimelineLane::Kind::newVideo, 0}, {83, TimelineLane::Kind::track, 1},
        {145.5, TimelineLane::Kind::track, 1},   {146, TimelineLane::Kind::track, 0},
        {208.5, TimelineLane::Kind::track, 0},   {209, TimelineLane::Kind::none, 0},
        {217.9, TimelineLane::Kind::none, 0},    {218, TimelineLane::Kind::track, 0},
        {281, TimelineLane::Kind::newAudio, 0},  {900, TimelineLane::Kind::newAudio, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewY);
        const TimelineLane lane = TimelineGeometry::laneAtY(l, f.view, c.viewY);
        EXPECT_EQ(lane.kind, c.kind);
        if (c.kind == TimelineLane::Kind::track) {
            EXPECT_EQ(lane.index, c.index);
        }
    }
    EXPECT_EQ(TimelineGeometry::laneAtY(l, f.view, 218).track->kind, TrackKind::audio);
}

TEST(TimelineHitTest, CaptionBlocksOnePointApartGoToTheLaterBlock) {
    Fixture f;
    f.p.captions = CaptionTrack{};
    const TimelineLayout l(f.p, 62);
    CaptionBlock a;
    a.start = 0;
    a.end = 1;
    CaptionBlock b;
    // a ends at x 100 and b starts at 101.
    b.start = 1.01;
    b.end = 2;
    b.clipID = QUuid::createUuid();
    const QList<CaptionBlock> blocks{a, b};
    // x 100.5 is half a point from each block; the later one is chosen.
    EXPECT_EQ(TimelineGeometry::captionBlockAt(blocks, l, f.view, {100.5, 40})->clipID, b.clipID);
    EXPECT_EQ(TimelineGeometry::captionBlockAt(blocks, l, f.view, {50, 40})->clipID, a.clipID);
    EXPECT_FALSE(TimelineGeometry::captionBlockAt(blocks, l, f.view, {50, 25}));
    EXPECT_FALSE(TimelineGeometry::captionBlockAt(blocks, l, f.view, {50, 56}));
    // 205 is past b's end at x 200.
    EXPECT_FALSE(TimelineGeometry::captionBlockAt(blocks, l, f.view, {205, 40}));
}

} // namespace
