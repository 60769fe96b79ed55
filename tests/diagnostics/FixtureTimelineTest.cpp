/*
 * Checks the SelfTest fixture builders by inspecting what they produce: the four-clip editor
 * model, the clip-appending and layering helpers on a plain Project, stub and analysed media
 * assets, the speed and transition setters, and the benchmark projects and sample-list generators.
 * Each test builds its fixtures afresh. Many checks pin the exact numbers the builders emit, so
 * changing a builder's constants will show up here.
 */
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/FixtureBuilders.h"
#include "diagnostics/selftest/ProbeTimeline.h"
#include "editor/EditorModel.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The spans give each clip's start and end in project order. The linked pair both cover 0 to 4,
// the long sound covers 0 to 8, and the fourth clip follows at 4 to 8 on the third audio track.
// canUndo being false shows the fixture leaves no undo step behind.
TEST(FixtureTimeline, FourClipModelLaysOutLinkedPairAndLongSound) {
    QUuid first, third, fourth;
    const std::unique_ptr<EditorModel> model = SelfTest::makeFourClipModel(&first, &third, &fourth);
    EXPECT_EQ(SelfTest::clipSpans(*model), u"0.0-4.0 0.0-4.0 0.0-8.0 4.0-8.0"_s);
    const Project &project = model->project();
    ASSERT_EQ(project.clips.size(), 4);
    EXPECT_EQ(project.audioTracks.size(), 3);
    EXPECT_EQ(project.clips[0].id, first);
    EXPECT_EQ(project.clips[2].id, third);
    EXPECT_EQ(project.clips[3].id, fourth);
    EXPECT_TRUE(project.clips[0].linkID.has_value());
    EXPECT_EQ(project.clips[0].linkID, project.clips[1].linkID);
    EXPECT_FALSE(project.clips[2].linkID.has_value());
    EXPECT_FALSE(project.clips[3].linkID.has_value());
    EXPECT_EQ(project.clips[3].trackID, project.audioTracks[2].id);
    EXPECT_FALSE(model->canUndo());
}

TEST(FixtureTimeline, EditsKeepWhatTheyDoNotName) {
    Project project;
    project.markers = SharedList<Marker>{Marker()};
    const MediaAsset a = SelfTest::movieAsset(u"A"_s);
    SelfTest::appendVideoClip(a.id, 3, project);
    // linkedPair gives a video clip and an audio clip that share one linkID. The audio clip starts
    // at the given 1.5 s and lasts 2 s.
    const auto [video, audio] =
        SelfTest::linkedPair(project.videoTracks[1].id, project.audioTracks[0].id, 1.5);
    SelfTest::appendClip(video, project);
    SelfTest::appendClip(audio, project);
    ASSERT_EQ(project.clips.size(), 3);
    EXPECT_EQ(project.clips[0].assetID, a.id);
    EXPECT_EQ(project.clips[0].trackID, project.videoTracks[0].id);
    EXPECT_EQ(video.linkID, audio.linkID);
    EXPECT_EQ(video.kind, ClipKind::video);
    EXPECT_EQ(audio.duration, 2);
    EXPECT_EQ(audio.start, 1.5);

    // clearClips empties only the clips. The markers and tracks stay, which is what the test's
    // name refers to.
    SelfTest::clearClips(project);
    EXPECT_TRUE(project.clips.isEmpty());
    EXPECT_EQ(project.markers->size(), 1);
    EXPECT_EQ(project.videoTracks.size(), 2);

    // layerFixture adds a red solid first, then a clip with a mask (corners 30, shadow 100) scaled
    // to half size.
    SelfTest::layerFixture(project, a.id);
    ASSERT_EQ(project.clips.size(), 2);
    EXPECT_EQ(project.clips[0].kind, ClipKind::solid);
    EXPECT_EQ(project.clips[0].color, (RGBA{1, 0, 0, 1}));
    ASSERT_TRUE(project.clips[1].mask.has_value());
    EXPECT_EQ(project.clips[1].mask->corners, 30);
    EXPECT_EQ(project.clips[1].mask->shadow, 100);
    EXPECT_EQ(project.clips[1].transform->scale, 0.5);

    // Without the tracks they need the edits change nothing.
    Project bare{Project::Empty{}};
    // A Project::Empty has none of the tracks these helpers place clips on, so both calls add
    // nothing rather than failing.
    SelfTest::appendVideoClip(a.id, 3, bare);
    SelfTest::layerFixture(bare, a.id);
    EXPECT_TRUE(bare.clips.isEmpty());
}

TEST(FixtureTimeline, RecordsAndAnalyses) {
    const struct {
        MediaAsset asset;
        QString path, name;
        double duration;
    } rows[] = {
        {SelfTest::stubAsset(u"/media/x/air.mp4"_s), u"/media/x/air.mp4"_s, u"air.mp4"_s, 5},
        {SelfTest::movieAsset(u"B"_s), u"/tmp/B.mov"_s, u"B"_s, 10},
        {SelfTest::analysedAsset(4).first, u"/tmp/m4.mov"_s, u"m4"_s, 6},
        {SelfTest::stubMovie(u"a"_s), u"/tmp/a.mov"_s, u"a.mov"_s, 8},
    };
    // Every asset builder gives 1920 width and 30 fps. Only the path, name and duration differ
    // between them, and stubAsset's name is the file name of its path.
    for (const auto &row : rows) {
        EXPECT_EQ(row.asset.path, row.path);
        EXPECT_EQ(row.asset.name, row.name);
        EXPECT_EQ(row.asset.duration, row.duration);
        EXPECT_EQ(row.asset.width, 1920);
        EXPECT_EQ(row.asset.fps, 30);
    }
    EXPECT_TRUE(SelfTest::stubMovie(u"a"_s).hasAudio);
    EXPECT_FALSE(SelfTest::movieAsset(u"A"_s).hasAudio);

    // analysedAsset(4) gives 12 samples at a constant luma of 0.5 and a creation time 400 s after
    // the epoch. analysedAssets(1, 4) gives three assets and analysedAssets(2, 2) gives none.
    const ClipAnalysis analysis = SelfTest::analysedAsset(4).second;
    ASSERT_EQ(analysis.samples.size(), 12);
    EXPECT_EQ(analysis.created->toSecsSinceEpoch(), 400);
    for (const ClipAnalysis::Sample &s : analysis.samples)
        EXPECT_DOUBLE_EQ(s.luma, 0.5);
    EXPECT_EQ(analysis.samples[11].sharpness, 61);
    EXPECT_EQ(analysis.samples[3].motion, 0.03);
    EXPECT_TRUE(SelfTest::analysedAssets(2, 2).isEmpty());
    EXPECT_EQ(SelfTest::analysedAssets(1, 4).size(), 3);

    // Sample 20 of the 41 sits at 5 s and carries the sharpness 400, and the analysis passes
    // isUsable.
    const ClipAnalysis ten = SelfTest::tenSecondAnalysis();
    ASSERT_EQ(ten.samples.size(), 41);
    EXPECT_EQ(ten.samples[20].time, 5);
    EXPECT_EQ(ten.samples[20].sharpness, 400);
    EXPECT_TRUE(ten.isUsable());
    EXPECT_EQ(SelfTest::sceneTag(u"food"_s), (SceneTags::Tag{u"food"_s, 0.9, {1.0}}));
}

TEST(FixtureTimeline, SpeedAndTransitionChanges) {
    Clip clip(QUuid::createUuid(), ClipKind::video, 0, 4);
    clip.speed = 2;
    clip.ramp = SpeedRamp{};
    // setSpeedOne resets the speed but keeps the ramp, while setSpeedOneNoRamp also drops the
    // ramp.
    SelfTest::setSpeedOne(clip);
    EXPECT_EQ(clip.speed, 1);
    EXPECT_TRUE(clip.ramp.has_value());
    SelfTest::setSpeedOneNoRamp(clip);
    EXPECT_FALSE(clip.ramp.has_value());
    SelfTest::setSpeedHalf(clip);
    EXPECT_EQ(clip.speed, 0.5);
    SelfTest::halfSecondDissolve(clip.transitionIn);
    EXPECT_EQ(clip.transitionIn, (Transition{TransitionKind::dissolve, 0.5}));
}

TEST(FixtureBuilders, BenchmarkProjectsAndSampleShapes) {
    const MediaAsset base = SelfTest::stubMovie(u"base"_s);
    const MediaAsset overlay = SelfTest::stubMovie(u"over"_s);
    for (const bool pip : {false, true}) {
        // With pip, the builder adds an overlay clip that fades in and is scaled to 0.45, a text
        // clip on a third video track, and a grade on the base clip. Without pip, there is one
        // clip on two tracks.
        const Project p = SelfTest::benchmarkProject(pip, {base, overlay}, base.id, overlay.id);
        EXPECT_EQ(p.width, 3840);
        EXPECT_EQ(p.height, 2160);
        EXPECT_EQ(p.fps, 60);
        EXPECT_EQ(p.assets.size(), 2);
        EXPECT_EQ(p.clips.size(), pip ? 3 : 1);
        EXPECT_EQ(p.videoTracks.size(), pip ? 3 : 2);
        EXPECT_EQ(p.clips[0].grade.has_value(), pip);
        if (pip) {
            EXPECT_EQ(p.clips[2].trackID, p.videoTracks[2].id);
            EXPECT_EQ(p.clips[2].text.string, u"Benchmark"_s);
            EXPECT_EQ(p.clips[1].fadeIn, 1.0);
            EXPECT_EQ(p.clips[1].transform->scale, 0.45);
            EXPECT_EQ(p.clips[0].grade->midtones, (WheelPoint{0.4, -0.2}));
        }
    }

    const QList<ClipAnalysis::Sample> falling = SelfTest::fallingSamples(0, 4);
    ASSERT_EQ(falling.size(), 4);
    EXPECT_EQ(falling[3].time, 1.5);
    EXPECT_EQ(falling[3].sharpness, 74);
    // peakSamples puts its highest sharpness, 400, at the middle sample 5 of 11, with -350 at both
    // ends. A zero last argument gives no samples.
    const QList<ClipAnalysis::Sample> peak = SelfTest::peakSamples(0, 10, 1);
    ASSERT_EQ(peak.size(), 11);
    EXPECT_EQ(peak[5].sharpness, 400);
    EXPECT_EQ(peak[0].sharpness, -350);
    EXPECT_EQ(peak[10].sharpness, -350);
    EXPECT_TRUE(SelfTest::peakSamples(0, 10, 0).isEmpty());

    // steps leaves out the end value, so 0 to 1 in steps of 0.25 gives four values, and a negative
    // step gives none.
    EXPECT_EQ(SelfTest::steps(0, 1, 0.25), (QList<double>{0, 0.25, 0.5, 0.75}));
    EXPECT_EQ(SelfTest::steps(0, 0.3, 0.1).size(), 3); // 0.1 × 3 computes just above 0.3
    EXPECT_TRUE(SelfTest::steps(0, 1, -1).isEmpty());
    EXPECT_EQ(SelfTest::halfSeconds(1, 3), (QList<double>{0.5, 1.0}));
    EXPECT_TRUE(SelfTest::halfSeconds(2, 2).isEmpty());
    EXPECT_EQ(SelfTest::sceneTags({u"child"_s, u"food"_s}).size(), 2);
    // setWidth1280 changes nothing but the width: once the width is restored, the project equals
    // its earlier copy.
    Project p;
    const Project before = p;
    SelfTest::setWidth1280(p);
    EXPECT_EQ(p.width, 1280);
    p.width = before.width;
    EXPECT_EQ(p, before);
}

} // namespace
