/*
 * Edge cases of LocalImprover::improve on small V1 edits. Dropping a repeated opening shot must
 * close the gap at the start, and sound effects must go on cuts and never on the edit's end.
 * edgesAsset makes 1080p media, and edgesShot places a shot on V1. edgesPeakAnalysis gives a
 * sharpness curve with one peak, and edgesMainClips reads V1 back in time order.
 */
#include "magic/LocalImprover.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

MediaAsset edgesAsset(const QString &name, MediaKind kind, double duration) {
    MediaAsset asset;
    asset.path = u"/tmp/"_s + name;
    asset.name = name;
    asset.kind = kind;
    asset.duration = duration;
    // Audio assets get no picture size or frame rate, and only audio assets have sound, so the
    // video shots here are silent.
    asset.width = kind == MediaKind::audio ? 0 : 1920;
    asset.height = kind == MediaKind::audio ? 0 : 1080;
    asset.fps = kind == MediaKind::audio ? 0 : 30;
    asset.hasAudio = kind == MediaKind::audio;
    return asset;
}

Clip edgesShot(const Project &project, const MediaAsset &asset, double start, double duration,
               double sourceStart = 0) {
    Clip clip(project.videoTracks[0].id, ClipKind::video, start, duration);
    clip.assetID = asset.id;
    clip.sourceStart = sourceStart;
    return clip;
}

// 10 s sampled every 0.25 s, sharpest at 5 s: the later of two overlapping pieces scores best.
ClipAnalysis edgesPeakAnalysis() {
    ClipAnalysis analysis;
    analysis.duration = 10;
    // 41 samples from 0 to 10 s; sharpness is 400 at 5 s and falls to 400 − 30 × 25 = −350 at 0
    // and 10 s.
    for (int k = 0; k <= 40; ++k) {
        ClipAnalysis::Sample s;
        s.time = 0.25 * k;
        s.luma = 0.45;
        s.sharpness = 400 - 30 * (s.time - 5) * (s.time - 5);
        s.motion = 0.01;
        s.color = 0.3;
        analysis.samples.append(s);
    }
    return analysis;
}

QList<Clip> edgesMainClips(const Project &project) {
    QList<Clip> main;
    for (const Clip &c : project.clips)
        if (c.trackID == project.videoTracks[0].id)
            main.append(c);
    // Stable sort by start, so the checks below see shots in playing order.
    std::stable_sort(main.begin(), main.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    return main;
}

} // namespace

// The opening shot repeats a later one and goes: the edit still opens where the timeline did,
// with no hole before the first kept shot.
TEST(LocalImproverEdges, DroppedOpeningShotLeavesNoHole) {
    Project p;
    const MediaAsset a = edgesAsset(u"A.mov"_s, MediaKind::video, 10);
    const MediaAsset b = edgesAsset(u"B.mov"_s, MediaKind::video, 10);
    p.assets = {a, b};
    // The first and third shots both come from A: 0 to 5 s and 0.5 to 5.5 s of the file, so they
    // share 4.5 of 5 s. The fourth takes 6 to 8 s of B.
    p.clips = {edgesShot(p, a, 0, 5), edgesShot(p, b, 5, 5), edgesShot(p, a, 10, 5, 0.5),
               edgesShot(p, b, 15, 2, 6)};
    const LocalImprover::Analyses analyses{{a.id, edgesPeakAnalysis()},
                                           {b.id, edgesPeakAnalysis()}};
    const auto outcome = LocalImprover::improve(p, analyses, std::nullopt, LocalRecipe::empty());
    ASSERT_TRUE(outcome);
    const QList<Clip> main = edgesMainClips(outcome->plan.outcome());
    // At least one shot must have gone for the hole check to mean anything.
    ASSERT_LT(main.size(), 4) << "a repeat goes";
    EXPECT_NEAR(main.first().start, 0, 1e-9);
    // Each kept shot starts where the one before ends.
    for (qsizetype i = 1; i < main.size(); ++i)
        EXPECT_NEAR(main[i].start, main[i - 1].end(), 1e-9);
}

// Sound effects go on the cuts between shots, never on the edit's end.
TEST(LocalImproverEdges, SoundEffectsOnlyOnCuts) {
    Project p;
    QList<MediaAsset> shots;
    for (int i = 0; i < 3; ++i)
        shots.append(edgesAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 3));
    // A 1 s sound file is the only effect the run can choose from.
    const MediaAsset whoosh = edgesAsset(u"whoosh.wav"_s, MediaKind::audio, 1);
    p.assets = {shots[0], shots[1], shots[2], whoosh};
    for (int i = 0; i < 3; ++i)
        p.clips.append(edgesShot(p, shots[i], 3.0 * i, 3));
    LocalRecipe recipe;
    recipe.soundEffects = true;
    const auto outcome = LocalImprover::improve(p, {}, std::nullopt, recipe);
    ASSERT_TRUE(outcome);
    const Project played = outcome->plan.outcome();
    // Start times of the placed effects, sorted; with cuts at 3 and 6 s and the edit ending at 9
    // s, exactly two are expected.
    QList<double> effectStarts;
    for (const Clip &c : played.clips)
        if (c.assetID == whoosh.id)
            effectStarts.append(c.start);
    std::sort(effectStarts.begin(), effectStarts.end());
    EXPECT_EQ(effectStarts, (QList<double>{2.5, 5.5})); // peaking on the cuts at 3 and 6
}
