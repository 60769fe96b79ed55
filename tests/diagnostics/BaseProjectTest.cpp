/*
 * Tests the builders of the self-test's projects using assets made in memory, so only each asset's
 * kind, length and sound flag count. The base project takes the first video with sound, is 1280 x
 * 720 and lasts 4.5 s, and gains a seventh clip from a second video and an eighth from a sound
 * file when those are present. A second test looks at the six opening clips: their links, fades,
 * speed, grade, dissolve, solid and title. A third checks that a tone project keeps a new
 * project's picture settings and holds one clip at the gain it is given.
 */
#include "diagnostics/selftest/BaseProject.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Nothing is read from disk: the path under /media/ is never opened, and only the fields set here
// are used by the builders.
MediaAsset baseProjectAsset(const QString &name, MediaKind kind, double duration, bool audio) {
    MediaAsset a;
    a.path = u"/media/"_s + name;
    a.name = name;
    a.kind = kind;
    a.duration = duration;
    a.hasAudio = audio;
    return a;
}

// The base project lasts 4.5 s, to the end of the solid, whatever the media; a second video
// and a sound file add a clip each, cut to what they hold.
TEST(BaseProjectTest, ClipsFollowTheMediaThatImported) {
    const MediaAsset silent = baseProjectAsset(u"A_silent.mp4"_s, MediaKind::video, 0.6, false);
    const MediaAsset clip = baseProjectAsset(u"a_clip.mp4"_s, MediaKind::video, 8, true);
    const MediaAsset longer = baseProjectAsset(u"a_main.mp4"_s, MediaKind::video, 5, true);
    const MediaAsset tone = baseProjectAsset(u"b_tone.wav"_s, MediaKind::audio, 6, false);
    const MediaAsset blip = baseProjectAsset(u"c_blip.wav"_s, MediaKind::audio, 1.25, false);
    const MediaAsset still = baseProjectAsset(u"d_still.png"_s, MediaKind::image, 0, false);
    // Traced from the rows: a 0.6 s silent video becomes clip 7 at its full 0.6 s, and a 5 s one
    // is cut to 1.0 s. A 6 s sound gives a 3.0 s clip 8, and a 1.25 s sound keeps all of its
    // length. A still image adds no clip, and a second sound file after the first adds none
    // either.
    const struct {
        const char *name;
        QList<MediaAsset> assets;
        qsizetype clips;
        std::optional<double> secondLength; // clip 7
        std::optional<double> soundLength;  // clip 8
    } cases[] = {
        {"the video alone", {clip}, 6, {}, {}},
        {"a silent video before it", {silent, clip, still}, 7, 0.6, {}},
        {"a second video and a sound file", {clip, longer, tone}, 8, 1.0, 3.0},
        {"a short sound file", {clip, blip, tone}, 7, {}, 1.25},
    };
    for (const auto &c : cases) {
        // Every row holds the clip with sound, so the optional is always set here, even when a
        // silent video comes before it in the list.
        const MediaAsset video = *SelfTest::firstVideoAssetWithAudio(c.assets);
        EXPECT_EQ(video.id, clip.id) << c.name;
        const Project p = SelfTest::baseProject(c.assets, video);
        // The extra clips end before the solid does (2.5 + 1.0 = 3.5 s and 1.0 + 3.0 = 4.0 s), so
        // the length stays 4.5 s in each case.
        EXPECT_EQ(p.duration(), 4.5) << c.name;
        EXPECT_EQ(p.width, 1280);
        EXPECT_EQ(p.height, 720);
        EXPECT_EQ(p.assets.size(), c.assets.size()) << c.name;
        ASSERT_EQ(p.clips.size(), c.clips) << c.name;
        // The optional clips follow the six opening ones, so indexing starts at 6 and moves on
        // only when a second video took index 6.
        qsizetype i = 6;
        if (c.secondLength) {
            EXPECT_EQ(p.clips[i].trackID, p.videoTracks[1].id) << c.name;
            EXPECT_EQ(p.clips[i].start, 2.5) << c.name;
            EXPECT_DOUBLE_EQ(p.clips[i].duration, *c.secondLength) << c.name;
            EXPECT_NE(p.clips[i].assetID, clip.id) << c.name;
            ++i;
        }
        if (c.soundLength) {
            EXPECT_EQ(p.clips[i].trackID, p.audioTracks[1].id) << c.name;
            EXPECT_EQ(p.clips[i].start, 1.0) << c.name;
            EXPECT_DOUBLE_EQ(p.clips[i].duration, *c.soundLength) << c.name;
            EXPECT_EQ(p.clips[i].gainDB, -6.0) << c.name;
            EXPECT_EQ(p.clips[i].fadeOut, 1.0) << c.name;
        }
    }
}

TEST(BaseProjectTest, OpeningClipsCarryTheirEffects) {
    const MediaAsset clip = baseProjectAsset(u"a_clip.mp4"_s, MediaKind::video, 8, true);
    const Project p = SelfTest::baseProject({clip}, clip);
    ASSERT_EQ(p.clips.size(), 6);
    // The opening clips come in this fixed order: a linked picture and sound pair, a graded linked
    // pair, the solid, and the title on the second video track.
    const Clip &picture = p.clips[0], &sound = p.clips[1], &graded = p.clips[2];
    const Clip &gradedSound = p.clips[3], &solid = p.clips[4], &title = p.clips[5];
    EXPECT_EQ(picture.linkID, sound.linkID);
    EXPECT_EQ(graded.linkID, gradedSound.linkID);
    EXPECT_NE(picture.linkID, graded.linkID);
    EXPECT_EQ(picture.fadeInCurve, FadeCurve::easeIn);
    EXPECT_EQ(sound.fadeIn, 0.5);
    EXPECT_EQ(graded.speed, 4.0);
    // The graded pair plays at 4x from 2 s into the source, and the dissolve sits on the picture
    // side only, never on its sound.
    EXPECT_EQ(graded.sourceStart, 2.0);
    ASSERT_TRUE(graded.grade);
    EXPECT_EQ(graded.grade->look, u"Mono"_s);
    EXPECT_EQ(graded.grade->highlights, (WheelPoint{1, 0}));
    ASSERT_TRUE(graded.transitionIn);
    EXPECT_EQ(*graded.transitionIn, (Transition{TransitionKind::dissolve, 0.5}));
    EXPECT_FALSE(gradedSound.transitionIn);
    EXPECT_EQ(solid.kind, ClipKind::solid);
    EXPECT_EQ(solid.color, (RGBA{0.9, 0.2, 0.2, 1}));
    ASSERT_TRUE(solid.transform);
    EXPECT_EQ(solid.transform->scale, 0.5);
    EXPECT_EQ(solid.transform->y, -0.25);
    EXPECT_EQ(title.trackID, p.videoTracks[1].id);
    EXPECT_EQ(title.text.string, u"lumo-k5"_s);
    EXPECT_EQ(title.fadeOutCurve, FadeCurve::smooth);
}

// A tone project keeps a new project's picture settings and every asset, with one clip.
TEST(BaseProjectTest, ToneProjectsHoldOneClipAtTheirGain) {
    const MediaAsset clip = baseProjectAsset(u"a_clip.mp4"_s, MediaKind::video, 8, true);
    const struct {
        double audioLength;
        double gainDB;
        double clipLength;
    } cases[] = {{6, 6, 2}, {1.5, -12, 1.5}, {2, 0, 2}};
    for (const auto &c : cases) {
        const MediaAsset tone =
            baseProjectAsset(u"b_tone.wav"_s, MediaKind::audio, c.audioLength, false);
        const Project p = SelfTest::toneProject({clip, tone}, tone, c.gainDB);
        // 1920 wide, unlike the base project's 1280, because a tone project starts from a new
        // project's settings.
        EXPECT_EQ(p.width, 1920);
        EXPECT_EQ(p.fps, 30.0);
        EXPECT_EQ(p.assets.size(), 2);
        ASSERT_EQ(p.clips.size(), 1);
        EXPECT_EQ(p.clips[0].trackID, p.audioTracks[0].id);
        EXPECT_EQ(p.clips[0].assetID, tone.id);
        EXPECT_EQ(p.clips[0].duration, c.clipLength);
        EXPECT_EQ(p.clips[0].gainDB, c.gainDB);
    }
}

} // namespace
