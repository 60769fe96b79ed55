/*
 * Runs the planner end to end on generated media. The fixture makes a face clip, a test pattern
 * and a song with a thump every half second, probes and analyses them, and registers each in both
 * the project and the media store. One test lets AutoPlanner pick shots, Choreographer turn them
 * into an edited project and CompositionBuilder build it, checking that every cut lands on a beat.
 * The other reads a typed request through LocalBrain and lets LocalImprover retime an existing
 * four-clip edit to 20 s with music.
 */
#include "../media/AnalysisFixtures.h"
#include "magic/AutoPlanner.h"
#include "magic/Choreographer.h"
#include "magic/LocalBrain.h"
#include "magic/LocalImprover.h"
#include "media/MediaAnalyzer.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The analysis beat nearest a source time, how far away.
double prBeatDistance(const MusicAnalysis &music, double source) {
    // Starts at infinity, so a song with no beats reports every time as infinitely far from one.
    double best = std::numeric_limits<double>::infinity();
    for (const double b : music.beats)
        best = std::min(best, std::abs(b - source));
    return best;
}

class PlannerRun : public MediaTest {
  protected:
    // Probes the file and copies its duration, size and audio presence. The probed runtime is
    // stored under the asset's id for the builder to find. The asset is appended to the project
    // even when probing fails, with those fields left as they were.
    MediaAsset runAsset(const QString &path, MediaKind kind) {
        MediaAsset asset;
        asset.path = path;
        asset.name = QFileInfo(path).fileName();
        asset.kind = kind;
        const std::optional<MediaStore::Probed> probed = MediaStore::probe(path);
        EXPECT_TRUE(probed.has_value()) << qPrintable(path);
        if (probed) {
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            asset.hasAudio = probed->runtime->audioTrack.has_value();
            store.runtimes.insert(asset.id, probed->runtime);
        }
        project.assets.append(asset);
        return asset;
    }

    // A face clip, a test pattern and a song with a thump on every half second, analysed as
    // the warmer would; made once per test.
    void SetUp() override {
        MediaTest::SetUp();
        const QString facePicture = QDir(root.path()).filePath(u"face.png"_s);
        ASSERT_TRUE(analysisFacePicture(320, 180, 90).save(facePicture));
        const QString face =
            makeMedia("planner-face.mp4", {"-loop", "1", "-i", facePicture, "-t", "12", "-r", "10",
                                           "-c:v", "libx264", "-pix_fmt", "yuv420p"});
        const QString pattern =
            makeMedia("planner-pattern.mp4",
                      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=24", "-c:v",
                       "libx264", "-pix_fmt", "yuv420p"});
        const QString song =
            makeMedia("planner-thump.wav", {"-f", "lavfi", "-i",
                                            "aevalsrc=0.8*sin(2*PI*55*t)*exp(-25*mod(t\\,0.5))+0."
                                            "05*sin(2*PI*440*t):s=22050:d=30"});
        ASSERT_FALSE(face.isEmpty() || pattern.isEmpty() || song.isEmpty());
        faceAsset = runAsset(face, MediaKind::video);
        patternAsset = runAsset(pattern, MediaKind::video);
        songAsset = runAsset(song, MediaKind::audio);
        // Only the two video assets get a clip analysis, keyed by asset id; the song gets a music
        // analysis instead.
        for (const MediaAsset &a : {faceAsset, patternAsset}) {
            const std::optional<ClipAnalysis> analysis = MediaAnalyzer::clip(a.path, a.kind);
            ASSERT_TRUE(analysis) << qPrintable(a.name);
            analyses.insert(a.id, *analysis);
        }
        const std::optional<MusicAnalysis> analysed = MediaAnalyzer::music(song);
        ASSERT_TRUE(analysed);
        music = *analysed;
        // A thump every half second over 30 s gives about 60 beats; the bound of 40 tolerates
        // beats the analyser misses.
        ASSERT_GE(music.beats.size(), 40);
    }

    Project project;
    MediaStore store{loop};
    MediaAsset faceAsset, patternAsset, songAsset;
    LocalImprover::Analyses analyses;
    MusicAnalysis music;
};

} // namespace

TEST_F(PlannerRun, BestCutLandsItsCutsOnTheSongsBeatsAndBuilds) {
    // Checks that the face picture is detected in the first analysis sample before planning from
    // it.
    EXPECT_GT(analyses.value(faceAsset.id).samples.first().faces, 0);
    const QList<AutoPlanner::Footage> footage{{faceAsset, analyses.value(faceAsset.id)},
                                              {patternAsset, analyses.value(patternAsset.id)}};
    const auto decision =
        AutoPlanner::plan(footage, AutoPlanner::Song{songAsset, music}, LocalRecipe::empty());
    ASSERT_TRUE(decision);
    ASSERT_TRUE(decision->music);
    ASSERT_GE(decision->shots.size(), 2);

    const auto plan = Choreographer::plan(project, *decision);
    ASSERT_TRUE(plan);
    const Project edited = plan->outcome();
    EXPECT_TRUE(edited.isSavable());
    const Clip *bed = nullptr;
    QList<const Clip *> cuts;
    for (const Clip &c : edited.clips) {
        if (c.assetID == songAsset.id)
            bed = &c;
        else if (c.kind == ClipKind::video && c.trackID == edited.videoTracks[0].id)
            cuts.append(&c);
    }
    ASSERT_TRUE(bed);
    ASSERT_EQ(cuts.size(), decision->shots.size());
    // Cut edges may sit up to half a frame off a beat; at 30 fps that is 0.5/30 ≈ 0.017 s.
    const double halfFrame = 0.5 / edited.fps;
    for (const Clip *c : cuts)
        for (const double t : {c->start, c->end()})
            EXPECT_LE(prBeatDistance(music, bed->sourceStart + (t - bed->start)), halfFrame + 1e-9)
                << "cut at " << t;

    CompositionBuilder::Options options;
    options.size = QSizeF(320, 180);
    const std::optional<BuiltTimeline> built = CompositionBuilder::build(edited, store, options);
    ASSERT_TRUE(built);
    // The built timeline must match the edited project's length within the same half frame.
    EXPECT_NEAR(built->duration, edited.duration(), halfFrame);
}

TEST_F(PlannerRun, TwentySecondsFastWithMusicThroughTheRuleReader) {
    const QUuid v1 = project.videoTracks[0].id;
    // Puts a clip of the asset on the first video track at a timeline start and length, reading
    // from the given source offset.
    const auto place = [&](const MediaAsset &a, double start, double length, double source) {
        Clip c(v1, ClipKind::video, start, length);
        c.assetID = a.id;
        c.sourceStart = source;
        project.clips.append(c);
    };
    // Four clips back to back make 6 + 12 + 6 + 12 = 36 s of picture, with the face clip reused
    // from 6 s into its source.
    place(faceAsset, 0, 6, 0);
    place(patternAsset, 6, 12, 0);
    place(faceAsset, 18, 6, 6);
    place(patternAsset, 24, 12, 12);

    const QString request = u"make it 20 seconds, fast, add music"_s;
    // Every asset reports no scene tags, so the recipe comes from the request text and the asset
    // list.
    const LocalBrain::Reading reading = LocalBrain::read(
        request, QList<MediaAsset>(project.assets.begin(), project.assets.end()), {},
        [](const MediaAsset &) { return std::optional<SceneTags>(); }, true, false);
    ASSERT_TRUE(reading.recipe);
    LocalRecipe recipe = *reading.recipe;
    // Marks the recipe as only what was asked when the request does not also ask for improvement.
    recipe.onlyAsked = !LocalBrain::wantsImprovement(request);
    EXPECT_EQ(recipe.summary(), u"20s, fast, music added"_s);

    const auto outcome = LocalImprover::improve(project, analyses, music, recipe, songAsset);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->message);
    const Project edited = outcome->plan.outcome();
    EXPECT_TRUE(edited.isSavable());
    double pictureEnd = 0;
    const Clip *bed = nullptr;
    for (const Clip &c : edited.clips) {
        if (c.trackID == v1)
            pictureEnd = std::max(pictureEnd, c.end());
        if (c.assetID == songAsset.id)
            bed = &c;
    }
    // The last picture edge on the first video track must land at 20 s within one frame.
    EXPECT_NEAR(pictureEnd, 20, 1 / edited.fps) << outcome->summary.toStdString();
    ASSERT_TRUE(bed);
    // The music bed must not read past the end of the song file.
    EXPECT_LE(bed->sourceStart + bed->sourceLength(), songAsset.duration + 1e-9);
    EXPECT_TRUE(outcome->summary.contains(u"music added"_s)) << outcome->summary.toStdString();

    CompositionBuilder::Options options;
    options.size = QSizeF(320, 180);
    EXPECT_TRUE(CompositionBuilder::build(edited, store, options));
}
