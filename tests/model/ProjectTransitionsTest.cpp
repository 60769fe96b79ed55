/*
 * Checks where transitions fall around cuts and how they shape clips and sound. transitionSpan
 * places a transition before or after the cut according to the head handle of the incoming clip
 * and the tail handle of the outgoing one. transitionPlan turns that span into extensions and
 * edges for each side. audioCrossfade makes linked sounds follow their picture's transitions.
 * makeSpaceForTransitions trims incoming heads and ripples later clips when there is not enough
 * handle. The Side and addSide helpers build clips with a source offset, media length and freeze
 * flag, and expected times are taken relative to the cut at the outgoing clip's duration.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double frame = 1.0 / 30;

// One clip of a cut: its kind, length, where its source starts and how long its media is
// (none: no asset at all, so its media is unknown).
struct Side {
    ClipKind kind = ClipKind::video;
    double duration = 3;
    double sourceStart = 0;
    // The media length in seconds; each side with a length gets its own asset of that length.
    std::optional<double> media;
    bool freeze = false;
};

Side sideOf(ClipKind kind, double duration = 3) {
    Side s;
    s.kind = kind;
    s.duration = duration;
    return s;
}

QUuid addSide(Project &p, const QUuid &track, double start, const Side &s) {
    const QUuid id = fixtures::addClip(p, track, s.kind, start, s.duration).id;
    Clip *c = p.editClip(id);
    c->sourceStart = s.sourceStart;
    if (s.media)
        c->assetID = fixtures::addAsset(p, *s.media);
    if (s.freeze)
        c->freeze = true;
    return id;
}

Transition transition(TransitionKind kind, double duration) {
    Transition t;
    t.kind = kind;
    t.duration = duration;
    return t;
}

constexpr auto dissolve = TransitionKind::dissolve;
constexpr auto dip = TransitionKind::dipToBlack;
constexpr auto wipe = TransitionKind::wipe;

// before tells whether the span lies before the cut, drawn from the incoming clip's head, or after
// it, drawn from the outgoing clip's tail.
struct SpanCase {
    const char *name;
    Side out;
    Side in;
    std::optional<Transition> transition;
    std::optional<TransitionSpan> expected; // relative to the cut
};

// The side with more handle takes the transition, and ties go before the cut: 0.4 against 0.4 lies
// before, while tail 0.5 against head 0.3 lies after, 0.5 long. The length is capped by that
// handle and by the clip durations, as with the 2 s solid against a 5 s dissolve. Images, text,
// freeze frames and unknown media count as endless handle. A dip to black ignores handles and is
// centred on the cut, each half capped by the clips. Spans under one frame, audio, missing or
// negative transitions give no span.
const SpanCase spanCases[] = {
    {"dissolve into a clip with head handle lies before the cut",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::video, 3, 2, 10.0},
     transition(dissolve, 1),
     TransitionSpan{-1, 0, true}},
    {"dissolve into a clip without head handle lies after the cut",
     {ClipKind::video, 3, 0, 6.0},
     {ClipKind::video, 3, 0, 10.0},
     transition(dissolve, 1),
     TransitionSpan{0, 1, false}},
    {"equal short handles shorten it before the cut",
     {ClipKind::video, 3, 0, 3.4},
     {ClipKind::video, 3, 0.4, 10.0},
     transition(dissolve, 1),
     TransitionSpan{-0.4, 0, true}},
    {"a larger tail handle shortens it after the cut",
     {ClipKind::video, 3, 0, 3.5},
     {ClipKind::video, 3, 0.3, 10.0},
     transition(wipe, 1),
     TransitionSpan{0, 0.5, false}},
    {"handles under one frame give no span",
     {ClipKind::video, 3, 0, 3.02},
     {ClipKind::video, 3, 0.02, 10.0},
     transition(dissolve, 1),
     std::nullopt},
    {"an image has an infinite head handle",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::image, 3, 0, std::nullopt},
     transition(dissolve, 1),
     TransitionSpan{-1, 0, true}},
    {"a solid is bounded by both durations",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::solid, 2, 0, std::nullopt},
     transition(dissolve, 5),
     TransitionSpan{-2, 0, true}},
    {"a text clip has an infinite head handle",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::text, 3, 0, std::nullopt},
     transition(wipe, 1),
     TransitionSpan{-1, 0, true}},
    {"a freeze frame has an infinite head handle",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::video, 3, 0, 10.0, true},
     transition(dissolve, 1),
     TransitionSpan{-1, 0, true}},
    {"an image going out has an infinite tail handle",
     {ClipKind::image, 3, 0, std::nullopt},
     {ClipKind::video, 3, 0, 10.0},
     transition(dissolve, 1),
     TransitionSpan{0, 1, false}},
    {"unknown media going out has an infinite tail handle",
     {ClipKind::video, 3, 0, std::nullopt},
     {ClipKind::video, 3, 0, 10.0},
     transition(dissolve, 1),
     TransitionSpan{0, 1, false}},
    {"dip to black is centred on the cut",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::video, 3, 0, 3.0},
     transition(dip, 1),
     TransitionSpan{-0.5, 0.5, false}},
    {"dip to black next to a 0.2 s clip is 0.4 s long",
     {ClipKind::video, 0.2, 0, 3.0},
     {ClipKind::video, 3, 0, 3.0},
     transition(dip, 1),
     TransitionSpan{-0.2, 0.2, false}},
    {"dip to black shorter than a frame gives no span",
     {ClipKind::video, 0.01, 0, 3.0},
     {ClipKind::video, 3, 0, 3.0},
     transition(dip, 1),
     std::nullopt},
    {"no transition gives no span",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::video, 3, 2, 10.0},
     std::nullopt,
     std::nullopt},
    {"an audio clip never carries a span",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::audio, 3, 2, 10.0},
     transition(dissolve, 1),
     std::nullopt},
    {"a negative length gives no span",
     {ClipKind::video, 3, 0, 3.0},
     {ClipKind::video, 3, 2, 10.0},
     transition(dissolve, -1),
     std::nullopt},
};

// The incoming clip starts exactly at the cut so the two clips are neighbours.
TEST(TransitionSpan, LiesWhereTheHandlesAllow) {
    for (const SpanCase &c : spanCases) {
        SCOPED_TRACE(c.name);
        Project p = fixtures::emptyProject();
        const QUuid track = fixtures::videoTrack(p);
        const QUuid outID = addSide(p, track, 0, c.out);
        const QUuid inID = addSide(p, track, c.out.duration, c.in);
        p.editClip(inID)->transitionIn = c.transition;
        const std::optional<TransitionSpan> span = p.transitionSpan(*p.clip(outID), *p.clip(inID));
        ASSERT_EQ(span.has_value(), c.expected.has_value());
        if (span) {
            const double cut = c.out.duration;
            EXPECT_NEAR(span->start, cut + c.expected->start, 1e-9);
            EXPECT_NEAR(span->end, cut + c.expected->end, 1e-9);
            EXPECT_EQ(span->before, c.expected->before);
        }
    }
}

// A head handle of 2 s of source at speed 2 is 1 s of timeline, so the 2 s dissolve shrinks to
// 2-3.
TEST(TransitionSpan, HandlesFollowTheClipSpeed) {
    Project p = fixtures::emptyProject();
    const QUuid track = fixtures::videoTrack(p);
    const QUuid outID = addSide(p, track, 0, {ClipKind::video, 3, 0, 3.0});
    // Two seconds of source before the clip play in one second at double speed.
    const QUuid inID = addSide(p, track, 3, {ClipKind::video, 3, 2, 20.0});
    p.editClip(inID)->speed = 2;
    p.editClip(inID)->transitionIn = transition(dissolve, 2);
    EXPECT_DOUBLE_EQ(p.clip(inID)->headHandle(), 1);
    EXPECT_EQ(p.transitionSpan(*p.clip(outID), *p.clip(inID)), (TransitionSpan{2, 3, true}));
}

// For the first clip, 10 - (1 + 3) = 6 s of media remain after it. For the second, 8 + 3 = 11 runs
// past the 10 s media, and the tail handle is clamped to 0.
TEST(TailHandle, IsTheMediaLeftAfterTheLastFrame) {
    Project p = fixtures::emptyProject();
    const QUuid track = fixtures::videoTrack(p);
    const QUuid left = addSide(p, track, 0, {ClipKind::video, 3, 1, 10.0});
    const QUuid none = addSide(p, track, 3, {ClipKind::video, 3, 8, 10.0});
    const QUuid unknown = addSide(p, track, 6, {ClipKind::video, 3, 0, std::nullopt});
    const QUuid image = addSide(p, track, 9, {ClipKind::image, 3, 0, 10.0});
    EXPECT_DOUBLE_EQ(p.tailHandle(*p.clip(left)), 6);
    EXPECT_EQ(p.tailHandle(*p.clip(none)), 0); // source runs past the media: never negative
    EXPECT_EQ(p.tailHandle(*p.clip(unknown)), inf);
    EXPECT_EQ(p.tailHandle(*p.clip(image)), inf);
}

// Half a frame at 30 fps is about 0.0167 s. The 0.01 gaps on either side count as meeting, and the
// 0.02 gap does not. The clip on the other track never counts.
TEST(ClipNeighbours, MeetWithinHalfAFrameOnTheSameTrackAndSkipAudio) {
    Project p = fixtures::emptyProject();
    const QUuid track = fixtures::videoTrack(p);
    const QUuid other = fixtures::videoTrack(p, 1);
    const QUuid middle = addSide(p, track, 3, Side());
    addSide(p, other, 0, Side());                  // another track
    addSide(p, track, 0, sideOf(ClipKind::audio)); // audio is never a neighbour
    const QUuid before = addSide(p, track, 0.01, sideOf(ClipKind::video, 2.98));
    const QUuid after = addSide(p, track, 6.01, Side());
    EXPECT_EQ(p.clipBefore(*p.clip(middle))->id, before);
    EXPECT_EQ(p.clipAfter(*p.clip(middle))->id, after);

    p.editClip(after)->start = 6.02; // more than half a frame away at 30 fps
    EXPECT_FALSE(p.clipAfter(*p.clip(middle)));
    EXPECT_FALSE(p.clipBefore(*p.clip(before)));
}

// inSourceStart sets the incoming head handle and outMedia the outgoing tail handle. In each plan,
// the first two numbers are how far the clip is drawn out before its start and after its end, and
// the edges mark transitions at its start and at its end.
struct PlanCase {
    const char *name;
    double inSourceStart;
    double outMedia;
    TransitionKind kind;
    TransitionPlan outgoing;
    TransitionPlan incoming;
};

// A dissolve before the cut draws the incoming clip 1 s earlier; a wipe after it draws the
// outgoing clip 1 s later. A dip extends neither side and gives each a half-second edge.
const PlanCase planCases[] = {
    {"dissolve before the cut",
     2,
     3,
     dissolve,
     {},
     {1, 0, TransitionEdge{2, 3, dissolve}, std::nullopt}},
    {"wipe after the cut",
     0,
     6,
     wipe,
     {0, 1, std::nullopt, std::nullopt},
     {0, 0, TransitionEdge{3, 4, wipe}, std::nullopt}},
    {"dip to black",
     0,
     3,
     dip,
     {0, 0, std::nullopt, TransitionEdge{2.5, 3, dip}},
     {0, 0, TransitionEdge{3, 3.5, dip}, std::nullopt}},
};

TEST(TransitionPlan, ExtendsAndRevealsEachSideOfTheCut) {
    for (const PlanCase &c : planCases) {
        SCOPED_TRACE(c.name);
        Project p = fixtures::emptyProject();
        const QUuid track = fixtures::videoTrack(p);
        const QUuid outID = addSide(p, track, 0, {ClipKind::video, 3, 0, c.outMedia});
        const QUuid inID = addSide(p, track, 3, {ClipKind::video, 3, c.inSourceStart, 10.0});
        p.editClip(inID)->transitionIn = transition(c.kind, 1);
        EXPECT_EQ(p.transitionPlan(*p.clip(outID)), c.outgoing);
        EXPECT_EQ(p.transitionPlan(*p.clip(inID)), c.incoming);
        // The explicit form with the same neighbours agrees.
        EXPECT_EQ(p.transitionPlan(*p.clip(inID), p.clip(outID), std::nullopt), c.incoming);
    }
}

// The explicit form with no neighbours gives an empty plan even though the clip has a transition
// in.
TEST(TransitionPlan, IsEmptyForAudioAndForClipsWithoutNeighbours) {
    Project p = fixtures::emptyProject();
    const QUuid track = fixtures::videoTrack(p);
    const QUuid outID = addSide(p, track, 0, {ClipKind::video, 3, 0, 3.0});
    const QUuid inID = addSide(p, track, 3, {ClipKind::video, 3, 2, 10.0});
    p.editClip(inID)->transitionIn = transition(dissolve, 1);
    const QUuid audio = addSide(p, fixtures::audioTrack(p), 3, {ClipKind::audio, 3, 2, 10.0});
    p.editClip(audio)->transitionIn = transition(dissolve, 1);
    EXPECT_EQ(p.transitionPlan(*p.clip(audio)), TransitionPlan());
    EXPECT_EQ(p.transitionPlan(*p.clip(audio), p.clip(outID), std::nullopt), TransitionPlan());
    EXPECT_EQ(p.transitionPlan(*p.clip(inID), std::nullopt, std::nullopt), TransitionPlan());
}

// Three pictures 0-3, 3-6 and 6-9 with their sounds, the later two brought in by `kind`.
struct Scene {
    Project p = fixtures::emptyProject();
    QUuid pictures[3];
    QUuid sounds[3];

    // Picture 0 starts its source at 0, and the others start at the offset passed in. Pictures 1
    // and 2 get a 1 s transition of the given kind.
    Scene(TransitionKind kind, double pictureSourceStart, double soundSourceStart,
          double media = 20) {
        const QUuid v = fixtures::videoTrack(p);
        const QUuid a = fixtures::audioTrack(p);
        for (int i = 0; i < 3; ++i) {
            const double ss = i == 0 ? 0 : pictureSourceStart;
            pictures[i] = addSide(p, v, 3 * i, {ClipKind::video, 3, ss, media});
            sounds[i] =
                addSide(p, a, 3 * i, {ClipKind::audio, 3, i == 0 ? 0 : soundSourceStart, media});
            fixtures::link(p, {pictures[i], sounds[i]});
            if (i > 0)
                p.editClip(pictures[i])->transitionIn = transition(kind, 1);
        }
    }
    AudioCrossfade fade(int i) const { return p.audioCrossfade(*p.clip(sounds[i])); }
};

using Fade = AudioCrossfade::Fade;

// The incoming sound leads in by 1 s to match the picture's dissolve, fading in over 2-3 and out
// over 5-6 for the next dissolve. The first sound only fades out.
TEST(AudioCrossfade, FollowsADissolveBeforeTheCut) {
    Scene s(dissolve, 2, 2);
    const AudioCrossfade incoming = s.fade(1);
    EXPECT_DOUBLE_EQ(incoming.leadIn, 1);
    EXPECT_EQ(incoming.fadeIn, (Fade{2, 3, true}));
    EXPECT_EQ(incoming.fadeOut, (Fade{5, 6, true}));
    const AudioCrossfade outgoing = s.fade(0);
    EXPECT_EQ(outgoing.tailOut, 0);
    EXPECT_EQ(outgoing.fadeOut, (Fade{2, 3, true}));
    EXPECT_FALSE(outgoing.fadeIn);
}

// A 0.5 s sound handle caps the lead-in and starts the fade at 2.5. With no sound handle, there is
// no lead-in, yet a power fade still comes in.
TEST(AudioCrossfade, LeadInIsLimitedByTheSoundsOwnHeadHandle) {
    Scene s(dissolve, 2, 0.5);
    EXPECT_DOUBLE_EQ(s.fade(1).leadIn, 0.5);
    EXPECT_EQ(s.fade(1).fadeIn, (Fade{2.5, 3, true}));

    Scene bare(dissolve, 2, 0);
    EXPECT_EQ(bare.fade(1).leadIn, 0);
    ASSERT_TRUE(bare.fade(1).fadeIn);
    EXPECT_TRUE(bare.fade(1).fadeIn->power);
}

// After the cut, the outgoing sound runs 1 s past its end instead, and both fades cover 3-4.
TEST(AudioCrossfade, FollowsADissolveAfterTheCut) {
    Scene s(dissolve, 0, 0);
    EXPECT_EQ(s.fade(1).leadIn, 0);
    EXPECT_EQ(s.fade(1).fadeIn, (Fade{3, 4, true}));
    EXPECT_DOUBLE_EQ(s.fade(0).tailOut, 1);
    EXPECT_EQ(s.fade(0).fadeOut, (Fade{3, 4, true}));
}

// A dip gives linear half-second fades on each side, with no lead-in or tail.
TEST(AudioCrossfade, DipToBlackFadesStraightWithoutOverlap) {
    Scene s(dip, 0, 0);
    EXPECT_EQ(s.fade(1).leadIn, 0);
    EXPECT_EQ(s.fade(1).fadeIn, (Fade{3, 3.5, false}));
    EXPECT_EQ(s.fade(0).tailOut, 0);
    EXPECT_EQ(s.fade(0).fadeOut, (Fade{2.5, 3, false}));
}

// A sound 0.01 s off its picture still follows it, while 0.02 s, past half a frame, does not.
TEST(AudioCrossfade, TakesThePictureTransitionsOnlyWithinHalfAFrame) {
    for (const auto &[offset, expectFades] : {std::pair{0.01, true}, std::pair{0.02, false}}) {
        SCOPED_TRACE(offset);
        Scene s(dissolve, 2, 2);
        s.p.editClip(s.sounds[1])->start += offset;
        const AudioCrossfade fade = s.fade(1);
        EXPECT_EQ(fade.fadeIn.has_value(), expectFades);
        EXPECT_EQ(fade.fadeOut.has_value(), expectFades);
        EXPECT_EQ(fade.isEmpty(), !expectFades);
    }
}

// Unlinked, reversed, frozen or ramped sounds get no crossfade, and neither does a picture clip.
TEST(AudioCrossfade, IsEmptyForSoundsThatCannotCrossfade) {
    const struct {
        const char *name;
        void (*change)(Clip &);
    } cases[] = {
        {"unlinked", [](Clip &c) { c.linkID.reset(); }},
        {"reversed", [](Clip &c) { c.reversed = true; }},
        {"frozen", [](Clip &c) { c.freeze = true; }},
        {"speed ramp", [](Clip &c) { c.ramp = SpeedRamp{0, 1, 2, 3, 0.5, 0.5}; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(dissolve, 2, 2);
        c.change(*s.p.editClip(s.sounds[1]));
        EXPECT_TRUE(s.fade(1).isEmpty());
    }
    Scene s(dissolve, 2, 2);
    EXPECT_TRUE(s.p.audioCrossfade(*s.p.clip(s.pictures[1])).isEmpty());
}

// A linear fade-out over 2-4 gives 1 - 1.5/2 = 0.25 at 3.5. Outside the fades, gain is 1 between
// them and 0 beyond them, and NaN gives 0. Halfway through a power fade gives sin(pi/4), not 0.5.
// A zero-length fade, or no fade at all, leaves full gain.
TEST(AudioCrossfade, GainRisesAndFallsOverTheFades) {
    AudioCrossfade linear;
    linear.fadeIn = Fade{0, 1, false};
    linear.fadeOut = Fade{2, 4, false};
    AudioCrossfade power;
    power.fadeIn = Fade{0, 1, true};
    AudioCrossfade flat;
    flat.fadeIn = Fade{3, 3, true};
    const AudioCrossfade none;
    const struct {
        const AudioCrossfade &fade;
        double t;
        double gain;
    } cases[] = {
        {linear, -1, 0},
        {linear, 0.25, 0.25},
        {linear, 1.5, 1},
        {linear, 3.5, 0.25},
        {linear, 5, 0},
        {linear, std::nan(""), 0},
        {power, 0.5, std::sin(std::numbers::pi / 4)},
        {power, 2, 1},
        {flat, 0, 1},
        {none, 7, 1},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(c.fade.gain(c.t), c.gain, 1e-12) << c.t;
    EXPECT_NEAR(power.gain(0.5), 0.7071, 1e-4);
}

struct MakeSpaceCase {
    const char *name;
    TransitionKind kind;
    double length;
    double sourceStart;
    double duration;
    double speed;
    bool locked;
    bool ramp;
    // shortfall is how much of the transition the head handle lacks.
    double shortfall; // 0: nothing changes
};

const MakeSpaceCase makeSpaceCases[] = {
    {"enough head handle already", dissolve, 1, 2, 3, 1, false, false, 0},
    {"no head handle: shorten by the transition", dissolve, 1, 0, 3, 1, false, false, 1},
    {"a part handle shortens by the rest", wipe, 1, 0.4, 3, 1, false, false, 0.6},
    {"the shortfall is frame-rounded", dissolve, 0.51, 0, 3, 1, false, false, 0.5},
    {"source advances at the clip speed", dissolve, 1, 0, 3, 2, false, false, 1},
    {"never below one frame", dissolve, 1, 0, 0.06, 1, false, false, 0},
    {"a dip to black never triggers", dip, 1, 0, 3, 1, false, false, 0},
    {"a locked track is left alone", dissolve, 1, 0, 3, 1, true, false, 0},
    {"a speed ramp is left alone", dissolve, 1, 0, 3, 1, false, true, 0},
};

TEST(MakeSpaceForTransitions, ShortensTheIncomingHeadAndPullsTheTrack) {
    for (const MakeSpaceCase &c : makeSpaceCases) {
        SCOPED_TRACE(c.name);
        Project p = fixtures::emptyProject();
        const QUuid v = fixtures::videoTrack(p);
        const QUuid a = fixtures::audioTrack(p);
        // The outgoing clip has no media left after its end.
        addSide(p, v, 0, {ClipKind::video, 3, 0, 3.0});
        const QUuid in = addSide(p, v, 3, {ClipKind::video, c.duration, c.sourceStart, 100.0});
        const QUuid inSound = addSide(p, a, 3, {ClipKind::audio, c.duration, c.sourceStart, 100.0});
        const double oldEnd = 3 + c.duration;
        const QUuid next = addSide(p, v, oldEnd, {ClipKind::video, 2, 0, 10.0});
        const QUuid nextSound = addSide(p, a, oldEnd, {ClipKind::audio, 2, 0, 10.0});
        fixtures::link(p, {in, inSound});
        fixtures::link(p, {next, nextSound});
        for (const QUuid &id : {in, inSound}) {
            Clip *clip = p.editClip(id);
            clip->speed = c.speed;
            clip->fadeIn = 2.5;
            clip->fadeOut = 1;
            if (c.ramp)
                clip->ramp = SpeedRamp{0, 1, 2, 3, 0.5, 0.5};
        }
        p.editClip(in)->transitionIn = transition(c.kind, c.length);
        if (c.locked)
            fixtures::lockTrack(p, v);
        const Project before = p;

        // The linked sound is trimmed with the picture, fades are fitted to the shorter clip, and
        // the next pair moves back by the shortfall.
        p.makeSpaceForTransitions({in});

        if (c.shortfall == 0) {
            EXPECT_EQ(p, before);
            continue;
        }
        for (const QUuid &id : {in, inSound}) {
            const Clip clip = *p.clip(id);
            EXPECT_EQ(clip.start, 3);
            EXPECT_NEAR(clip.duration, c.duration - c.shortfall, 1e-9);
            EXPECT_NEAR(clip.sourceStart, c.sourceStart + c.shortfall * c.speed, 1e-9);
            EXPECT_NEAR(clip.fadeIn, clip.duration, 1e-9);
            EXPECT_EQ(clip.fadeOut, 0);
        }
        for (const QUuid &id : {next, nextSound})
            EXPECT_NEAR(p.clip(id)->start, oldEnd - c.shortfall, 1e-9);
        // The transition now finds its source before the cut.
        EXPECT_TRUE(p.transitionSpan(*p.clipBefore(*p.clip(in)), *p.clip(in)));
    }
}

// A clip with no outgoing neighbour, and an id the project lacks, both leave the project
// unchanged.
TEST(MakeSpaceForTransitions, SkipsUnknownIDsAndClipsWithoutAnOutgoingClip) {
    Project p = fixtures::emptyProject();
    const QUuid v = fixtures::videoTrack(p);
    const QUuid lone = addSide(p, v, 3, {ClipKind::video, 3, 0, 10.0});
    p.editClip(lone)->transitionIn = transition(dissolve, 1);
    const Project before = p;
    p.makeSpaceForTransitions({lone, QUuid::createUuid()});
    EXPECT_EQ(p, before);
}

// The sound on the anchor's track is chosen over the linked sound added earlier on another track.
// An anchor with no link gives nothing, as do a missing or unknown link id.
TEST(LinkedLookups, FindTheFirstMatchingClipInProjectOrder) {
    Project p = fixtures::emptyProject();
    const QUuid v = fixtures::videoTrack(p);
    const QUuid a1 = fixtures::audioTrack(p);
    const QUuid a2 = fixtures::audioTrack(p, 1);
    const QUuid picture = addSide(p, v, 0, Side());
    const QUuid otherTrackSound = addSide(p, a2, 0, sideOf(ClipKind::audio));
    const QUuid sound = addSide(p, a1, 0, sideOf(ClipKind::audio));
    const QUuid linkID = fixtures::link(p, {picture, otherTrackSound, sound});
    const QUuid anchor = addSide(p, a1, 5, sideOf(ClipKind::audio));

    EXPECT_EQ(p.videoClip(linkID)->id, picture);
    EXPECT_FALSE(p.videoClip(std::nullopt));
    EXPECT_FALSE(p.videoClip(QUuid::createUuid()));
    EXPECT_EQ(p.linkedAudio(*p.clip(picture), *p.clip(anchor))->id, sound);
    EXPECT_FALSE(p.linkedAudio(*p.clip(anchor), *p.clip(anchor)));
}

} // namespace
