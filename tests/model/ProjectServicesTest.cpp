/*
 * Checks the Project services for default drag lengths, reversing clips, restoring reversed
 * renders and captions. Each test builds a project with the ModelFixtures helpers, changes it, and
 * compares it with a copy taken beforehand. sharesElement confirms that clips the call should
 * leave alone still share storage with that copy, so only changed clips are copied. The
 * CaptionClips fixture sets up the sources that caption and speech detection look at: a linked
 * picture and sound from a video asset, a music bed, an image, and a voice-over on a track the
 * music ducks under.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fixtures;

namespace {

// Adds a clip with the fixture helper and then points it at the given asset; by default it starts
// at 0 and lasts 4 s. The asset id is not checked against the project's assets, so tests can use
// it for clips whose media is missing.
QUuid addMediaClip(Project &p, const QUuid &track, ClipKind kind, const QUuid &assetID,
                   double start = 0, double duration = 4) {
    const QUuid id = addClip(p, track, kind, start, duration).id;
    p.editClip(id)->assetID = assetID;
    return id;
}

// Media lengths are snapped to whole frames of the project rate, with at least one frame. The
// table fixes the halfway cases: 2.05 s at 30 fps (61.5 frames) expects 61 frames, and 3.3 s at 25
// fps (82.5 frames) expects 82 frames. Images always get 5 s whatever their asset says. Zero,
// negative and NaN lengths fall back to one frame. A frame rate of 0 leaves the length as it is.
TEST(DefaultLength, DependsOnWhatIsDragged) {
    struct Case {
        const char *name;
        std::optional<MediaKind> kind; // none: a solid, a text or an asset the project lacks
        double duration;
        double fps;
        double want;
    };
    const Case cases[] = {
        {"image", MediaKind::image, 42, 30, 5},
        {"video of 10 s", MediaKind::video, 10.0, 30, 10},
        {"video just under a frame boundary", MediaKind::video, 10.0 - 1e-9, 30, 10},
        {"video between frames", MediaKind::video, 2.05, 30, 2.0 + 1.0 / 30.0},
        {"audio at 25 fps", MediaKind::audio, 3.3, 25, 3.28},
        {"video of 0.01 s", MediaKind::video, 0.01, 30, 1.0 / 30.0},
        {"empty video", MediaKind::video, 0, 24, 1.0 / 24.0},
        {"negative length", MediaKind::audio, -3, 30, 1.0 / 30.0},
        {"length not known", MediaKind::video, std::numeric_limits<double>::quiet_NaN(), 30,
         1.0 / 30.0},
        {"project rate not usable", MediaKind::video, 10, 0, 10},
    };
    for (const Case &k : cases) {
        Project p;
        p.fps = k.fps;
        // Every case sets a kind, so the dereference is always valid here.
        const QUuid id = addAsset(p, k.duration, *k.kind);
        EXPECT_NEAR(p.defaultLength(DragPayload::asset(id)), k.want, kTol) << k.name;
    }
    // In a fresh project that holds a 20 s asset, a solid, a text and an id the project lacks all
    // get the 5 s default, so neither the asset's length nor the lookup affects them.
    Project p;
    addAsset(p, 20);
    EXPECT_EQ(p.defaultLength(DragPayload::solid()), 5);
    EXPECT_EQ(p.defaultLength(DragPayload::text()), 5);
    EXPECT_EQ(p.defaultLength(DragPayload::asset(QUuid::createUuid())), 5);
}

// The rendered clip plays the backward asset. Restoring it points the clip at the forward asset,
// takes sourceStart from the stored offset (2.5, not the clip's 7), and clears reversedFrom.
TEST(RestoreReversedSources, PointsBackAtTheForwardAsset) {
    Project p;
    const QUuid forward = addAsset(p, 10);
    const QUuid backward = addAsset(p, 10);
    const QUuid rendered = addMediaClip(p, videoTrack(p), ClipKind::video, backward);
    p.editClip(rendered)->sourceStart = 7;
    p.editClip(rendered)->reversedFrom = ReverseSource{forward, 2.5};
    const QUuid untouched = addMediaClip(p, videoTrack(p), ClipKind::video, backward, 5);
    p.editClip(untouched)->reversedFrom = ReverseSource{forward, 1};
    const QUuid plain = addMediaClip(p, audioTrack(p), ClipKind::audio, forward);
    // Index 0 is the rendered clip, 1 is untouched and 2 is plain. The checks on indices 1 and 2
    // show that a clip left out of the list, and a named clip with no reversedFrom, keep their
    // storage. The random id is ignored.
    const Project before = p;

    p.restoreReversedSources({rendered, plain, QUuid::createUuid()});
    const Clip c = *p.clip(rendered);
    EXPECT_EQ(c.assetID, forward);
    EXPECT_EQ(c.sourceStart, 2.5);
    EXPECT_FALSE(c.reversedFrom);
    EXPECT_EQ(p.clip(untouched), before.clip(untouched));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 1));
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 2));
}

// A 3 s video clip reads the source from 2 to 5 of a 10 s asset. These numbers feed the mirroring
// arithmetic in the tests below.
class SetReversed : public ::testing::Test {
  protected:
    void SetUp() override {
        asset = addAsset(p, 10);
        id = addMediaClip(p, videoTrack(p), ClipKind::video, asset, 0, 3);
        p.editClip(id)->sourceStart = 2;
    }
    Clip clip() const { return *p.clip(id); }

    Project p;
    QUuid asset;
    QUuid id;
};

TEST_F(SetReversed, MirrorsTheSourceSpanWithinTheAsset) {
    // Mirroring sets sourceStart to the asset length minus the span's end, so the same frames play
    // in reverse; the clip's duration stays 3.
    p.setReversed(true, {id});
    EXPECT_NEAR(clip().sourceStart, 5, kTol); // 10 - (2 + 3)
    EXPECT_EQ(clip().reversed, std::optional<bool>(true));
    EXPECT_NEAR(clip().duration, 3, kTol);

    p.setReversed(false, {id});
    EXPECT_NEAR(clip().sourceStart, 2, kTol);
    EXPECT_EQ(clip().reversed, std::nullopt); // unset, not false
}

// The mirrored start would be 10 - (2 + 12) = -4, and it is clamped to 0.
TEST_F(SetReversed, SpanAtSpeedRunningPastTheAssetStartsAtZero) {
    p.editClip(id)->speed = 4; // 12 s of source from 2: beyond the 10 s asset
    p.setReversed(true, {id});
    EXPECT_EQ(clip().sourceStart, 0);
    EXPECT_TRUE(clip().isReversed());
}

// Asking for the direction a clip already plays in changes nothing and copies nothing. That holds
// for an unset flag asked to be false and for a reversed clip asked to be true.
TEST_F(SetReversed, ClipAlreadyPlayingTheAskedWayIsLeftAlone) {
    const Project before = p;
    p.setReversed(false, {id});
    EXPECT_EQ(p, before);
    EXPECT_TRUE(p.clips.sharesElement(before.clips, 0));

    p.setReversed(true, {id});
    const Project reversed = p;
    p.setReversed(true, {id}); // mirroring again would play it forwards
    EXPECT_EQ(p, reversed);
    EXPECT_NEAR(clip().sourceStart, 5, kTol);
    EXPECT_TRUE(p.clips.sharesElement(reversed.clips, 0));
}

// The ramp points are mirrored as 10 - x and swapped in/out: outTo 5 becomes inFrom 5, and inFrom
// 1 becomes outTo 9. The start and end speeds swap as well. The source start uses the ramp-aware
// sourceLength, and a second call brings back the original within rounding.
TEST_F(SetReversed, RampIsMirroredAndTwiceRestoresTheSourceSpan) {
    Clip *c = p.editClip(id);
    c->sourceStart = 1;
    c->duration = 4;
    c->ramp = SpeedRamp{1, 2, 3.5, 5, 0.5, 2};
    const Clip forward = clip();
    const double length = forward.sourceLength();

    p.setReversed(true, {id});
    const Clip back = clip();
    ASSERT_TRUE(back.ramp);
    EXPECT_NEAR(back.ramp->inFrom, 5, kTol);
    EXPECT_NEAR(back.ramp->inTo, 6.5, kTol);
    EXPECT_NEAR(back.ramp->outFrom, 8, kTol);
    EXPECT_NEAR(back.ramp->outTo, 9, kTol);
    EXPECT_EQ(back.ramp->startSpeed, 2);
    EXPECT_EQ(back.ramp->endSpeed, 0.5);
    EXPECT_NEAR(back.sourceStart, 10 - (1 + length), kTol);
    EXPECT_NEAR(back.sourceLength(), length, 1e-6);

    p.setReversed(false, {id});
    const Clip again = clip();
    EXPECT_NEAR(again.sourceStart, forward.sourceStart, 1e-6);
    EXPECT_NEAR(again.sourceLength(), length, 1e-6);
    ASSERT_TRUE(again.ramp);
    EXPECT_NEAR(again.ramp->inFrom, forward.ramp->inFrom, kTol);
    EXPECT_NEAR(again.ramp->inTo, forward.ramp->inTo, kTol);
    EXPECT_NEAR(again.ramp->outFrom, forward.ramp->outFrom, kTol);
    EXPECT_NEAR(again.ramp->outTo, forward.ramp->outTo, kTol);
    EXPECT_EQ(again.ramp->startSpeed, forward.ramp->startSpeed);
    EXPECT_EQ(again.ramp->endSpeed, forward.ramp->endSpeed);
}

// Each case breaks one thing mirroring needs: a moving frame, video-type footage, a plain source,
// or an asset with a usable length. Every such clip stays as it was.
TEST_F(SetReversed, SkipsClipsThatCannotBeMirrored) {
    struct Case {
        const char *name;
        void (*prepare)(Project &, const QUuid &clip, const QUuid &asset);
    };
    const Case cases[] = {
        {"freeze frame",
         [](Project &p, const QUuid &c, const QUuid &) { p.editClip(c)->freeze = true; }},
        {"image",
         [](Project &p, const QUuid &c, const QUuid &) { p.editClip(c)->kind = ClipKind::image; }},
        {"reversed render",
         [](Project &p, const QUuid &c, const QUuid &a) {
             p.editClip(c)->reversedFrom = ReverseSource{a, 1};
         }},
        {"asset without length",
         [](Project &p, const QUuid &, const QUuid &) { p.assets.edit(0).duration = 0; }},
        {"asset length unknown",
         [](Project &p, const QUuid &, const QUuid &) {
             p.assets.edit(0).duration = std::numeric_limits<double>::quiet_NaN();
         }},
        {"asset missing", [](Project &p, const QUuid &, const QUuid &) { p.assets.clear(); }},
        {"no asset",
         [](Project &p, const QUuid &c, const QUuid &) { p.editClip(c)->assetID.reset(); }},
    };
    for (const Case &k : cases) {
        // Each case works on its own copy, so one case's preparation does not leak into the next.
        Project q = p;
        k.prepare(q, id, asset);
        const Project before = q;
        q.setReversed(true, {id});
        EXPECT_EQ(q.clip(id), before.clip(id)) << k.name;
    }
}

// Audio clips mirror too: 10 - (0 + 3) = 7. The fixture clip was not named and stays forward, and
// the random id is skipped.
TEST_F(SetReversed, OnlyTheNamedClipsChange) {
    const QUuid other = addMediaClip(p, audioTrack(p), ClipKind::audio, asset, 0, 3);
    p.setReversed(true, {other, QUuid::createUuid()});
    EXPECT_FALSE(clip().isReversed());
    EXPECT_TRUE(p.clip(other)->isReversed());
    EXPECT_NEAR(p.clip(other)->sourceStart, 7, kTol);
}

// Clips of a picture-and-sound pair, a music bed and a voice-over, laid on a project.
class CaptionClips : public ::testing::Test {
  protected:
    // The film asset is a video, and song and speech are audio. The image clip has no asset.
    // voiceTrack is a third audio track added after the defaults.
    void SetUp() override {
        film = addAsset(p, 60, MediaKind::video);
        song = addAsset(p, 60, MediaKind::audio);
        speech = addAsset(p, 60, MediaKind::audio);
        picture = addMediaClip(p, videoTrack(p), ClipKind::video, film);
        sound = addMediaClip(p, audioTrack(p), ClipKind::audio, film);
        link(p, {picture, sound});
        music = addMediaClip(p, audioTrack(p, 1), ClipKind::audio, song);
        still = addClip(p, videoTrack(p, 1), ClipKind::image, 0, 4).id;
        // The music ducks under the second audio track's voice.
        voiceTrack = p.addTrack(TrackKind::audio);
        p.updateTrack(audioTrack(p, 1), [&](Track &t) { t.duckUnder = voiceTrack; });
        voice = addMediaClip(p, voiceTrack, ClipKind::audio, speech);
    }

    Project p;
    QUuid film, song, speech;
    QUuid picture, sound, music, still, voice, voiceTrack;
};

// Video clips map to their linked sound, audio clips to themselves, and a reversed sound still
// counts. Images, frozen sounds and unknown ids give nothing.
TEST_F(CaptionClips, AudioClipIdsReachTheSoundOfNamedClips) {
    const QUuid reversedSound = addMediaClip(p, audioTrack(p), ClipKind::audio, song, 10);
    p.editClip(reversedSound)->reversed = true;
    const QUuid frozen = addMediaClip(p, audioTrack(p), ClipKind::audio, song, 20);
    p.editClip(frozen)->freeze = true;
    struct Case {
        const char *name;
        IDSet from, want;
    };
    const Case cases[] = {
        {"video clip", {picture}, {sound}},
        {"image clip", {still}, {}},
        {"reversed audio clip", {reversedSound}, {reversedSound}},
        {"frozen audio clip", {frozen}, {}},
        {"unknown id", {QUuid::createUuid()}, {}},
        {"music and picture", {music, picture}, {music, sound}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(p.audioClipIDs(k.from), k.want) << k.name;
}

// Speech is audio from a video asset, wherever it lies, plus audio on a track that another audio
// track ducks under. The orphan sits on the voice track but its asset is not in the project, so it
// is left out, and the frozen voice is left out too.
TEST_F(CaptionClips, SpeechIsTheSoundOfFilmsAndClipsOnVoiceTracks) {
    const QUuid orphan = addMediaClip(p, voiceTrack, ClipKind::audio, QUuid::createUuid(), 10);
    const QUuid filmOnMusicTrack = addMediaClip(p, audioTrack(p, 1), ClipKind::audio, film, 10);
    const QUuid frozenVoice = addMediaClip(p, voiceTrack, ClipKind::audio, speech, 20);
    p.editClip(frozenVoice)->freeze = true;
    EXPECT_EQ(p.speechClipIDs(), (IDSet{sound, voice, filmOnMusicTrack}));
    EXPECT_FALSE(p.speechClipIDs().contains(orphan));
}

// Only audio tracks' duckUnder makes a voice track. Once the music track stops ducking, a video
// track pointing at it is not enough, so only the film's sound is left.
TEST_F(CaptionClips, VideoTracksAreNotConsultedForVoiceTracks) {
    p.updateTrack(audioTrack(p, 1), [](Track &t) { t.duckUnder.reset(); });
    p.updateTrack(videoTrack(p), [&](Track &t) { t.duckUnder = audioTrack(p, 1); });
    EXPECT_EQ(p.speechClipIDs(), IDSet{sound});
}

// Clips come back in project order. Picture is marked but is video, music is explicitly unmarked,
// and the frozen and backwards sounds are dropped even though marked.
TEST_F(CaptionClips, CaptionedClipsAreMarkedTimedForwardSound) {
    const QUuid frozen = addMediaClip(p, audioTrack(p), ClipKind::audio, film, 10);
    p.editClip(frozen)->freeze = true;
    const QUuid backwards = addMediaClip(p, audioTrack(p), ClipKind::audio, film, 20);
    p.editClip(backwards)->reversed = true;
    const QUuid rendered = addMediaClip(p, audioTrack(p), ClipKind::audio, film, 30);
    p.editClip(rendered)->reversedFrom = ReverseSource{film, 3};
    for (const QUuid &id : {picture, sound, music, frozen, backwards, rendered, voice})
        p.editClip(id)->captioned = true;
    p.editClip(music)->captioned = false;

    EXPECT_TRUE(p.captionedClips().isEmpty()); // no caption track yet

    p.captions = CaptionTrack();
    QList<QUuid> ids;
    for (const Clip &c : p.captionedClips())
        ids << c.id;
    // A reversed render plays forwards through its own asset, so it stays.
    EXPECT_EQ(ids, (QList<QUuid>{sound, voice, rendered}));
}

// With no track yet, a default-styled visible track is created. The listed clips are marked true,
// the unknown id is skipped, and unlisted clips keep an unset mark.
TEST_F(CaptionClips, TurningOnCreatesTheDefaultTrackOnce) {
    p.turnOnCaptions({sound, voice, QUuid::createUuid()});
    ASSERT_TRUE(p.captions);
    EXPECT_FALSE(p.captions->hidden);
    const CaptionStyle &style = p.captions->style;
    EXPECT_EQ(style.size, 64);
    EXPECT_EQ(style.y, 0.78);
    EXPECT_TRUE(style.highlight);
    EXPECT_EQ(style.textColor, RGBA::white());
    EXPECT_EQ(style.highlightColor, (RGBA{1.0, 0.84, 0.25, 1.0}));
    EXPECT_TRUE(style.outline);
    EXPECT_EQ(style.outlineColor, RGBA::black());
    EXPECT_EQ(p.clip(sound)->captioned, std::optional<bool>(true));
    EXPECT_EQ(p.clip(voice)->captioned, std::optional<bool>(true));
    EXPECT_EQ(p.clip(music)->captioned, std::nullopt);

    // An existing track keeps its look and stays hidden; the kind is not checked.
    p.captions->hidden = true;
    p.captions->style.size = 90;
    const CaptionTrack kept = *p.captions;
    // The video clip is marked even though it has no speech of its own.
    p.turnOnCaptions({picture});
    EXPECT_EQ(p.captions, kept);
    EXPECT_EQ(p.clip(picture)->captioned, std::optional<bool>(true));
}

// Marking an already marked clip leaves every clip's storage shared.
TEST_F(CaptionClips, TurningOnAgainCopiesNoClip) {
    p.turnOnCaptions({sound});
    const Project before = p;
    p.turnOnCaptions({sound});
    EXPECT_EQ(p, before);
    for (qsizetype i = 0; i < p.clips.size(); ++i)
        EXPECT_TRUE(p.clips.sharesElement(before.clips, i)) << "clip " << i;
}

TEST_F(CaptionClips, RemovingTheLastMarkedClipDropsEverything) {
    p.turnOnCaptions({sound});
    // Fixes are keyed by asset id, here the film behind the sound clip.
    p.captionFixes = CaptionFixes{{film, {CaptionFix{1, QStringLiteral("hi"), {}}}}};
    // The mark goes back to unset rather than false.
    p.removeCaptions(IDSet{sound});
    EXPECT_FALSE(p.captions);
    EXPECT_FALSE(p.captionFixes);
    EXPECT_EQ(p.clip(sound)->captioned, std::nullopt);
}

// After the sound is unmarked, only speech still has a marked clip (the voice). So film's fixes
// and song's empty entry go, while the hidden track stays.
TEST_F(CaptionClips, RemovingOneOfTwoKeepsOnlyFixesOfMediaStillMarked) {
    p.turnOnCaptions({sound, voice});
    p.captions->hidden = true;
    p.captionFixes = CaptionFixes{{film, {CaptionFix{1, QStringLiteral("a"), {}}}},
                                  {speech, {CaptionFix{2, QStringLiteral("b"), {}}}},
                                  {song, {}}};
    p.removeCaptions(IDSet{sound});
    ASSERT_TRUE(p.captions);
    EXPECT_TRUE(p.captions->hidden);
    ASSERT_TRUE(p.captionFixes);
    EXPECT_EQ(p.captionFixes->keys(), QList<QUuid>{speech});
    EXPECT_EQ(p.clip(sound)->captioned, std::nullopt);
    EXPECT_EQ(p.clip(voice)->captioned, std::optional<bool>(true));

    // A false mark is overwritten by turning captions on again.
    p.editClip(sound)->captioned = false;
    p.turnOnCaptions({sound});
    p.captionFixes = CaptionFixes{{song, {}}};
    p.removeCaptions(IDSet{}); // nothing unmarked: fixes of unmarked media still go
    EXPECT_TRUE(p.captions);
    EXPECT_FALSE(p.captionFixes); // empty map becomes absent
}

// A clip marked false does not keep the track alive, and its false is reset to unset.
TEST_F(CaptionClips, RemovingWithNoMarkedClipDropsTheTrack) {
    p.captions = CaptionTrack();
    p.captionFixes = CaptionFixes();
    p.editClip(music)->captioned = false;
    p.removeCaptions(IDSet{});
    EXPECT_FALSE(p.captions);
    EXPECT_FALSE(p.captionFixes);
    EXPECT_EQ(p.clip(music)->captioned, std::nullopt);
}

// Called with no argument, it removes everything. The image was never marked, so its clip is not
// copied.
TEST_F(CaptionClips, RemoveAllClearsTrackFixesAndEveryMark) {
    p.turnOnCaptions({sound, voice, picture});
    p.editClip(music)->captioned = false;
    p.captionFixes = CaptionFixes{{film, {}}};
    const Project before = p;
    p.removeCaptions();
    EXPECT_FALSE(p.captions);
    EXPECT_FALSE(p.captionFixes);
    for (const Clip &c : p.clips)
        EXPECT_EQ(c.captioned, std::nullopt) << p.displayName(c).toStdString();
    const qsizetype stillIndex = *p.clipIndex(still);
    EXPECT_TRUE(p.clips.sharesElement(before.clips, stillIndex));
}

} // namespace
