/*
 * End-to-end check that a plan built over real media files can be saved, read back unchanged and
 * built into a timeline as long as its shots. The test makes four files (a test-pattern video with
 * sound, a silent video, a single-frame still and a tone) and registers each through `runAsset`.
 * `runAsset` fills the asset from the file, stores the decoded picture or probed runtime in
 * `store` under the asset's id, and appends the asset to `project`. The plan sees only `project`
 * and the decision. The build step later looks up media for each clip in `store` by that same id.
 */
#include "../media/MediaTestSupport.h"
#include "magic/Choreographer.h"
#include "media/MediaStore.h"
#include "model/SavedDocument.h"
#include "render/CompositionBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class ChoreographerRun : public MediaTest {
  protected:
    // The probed asset of `path`, its runtime (or picture, for a still) kept by the store.
    MediaAsset runAsset(const QString &path, MediaKind kind) {
        MediaAsset asset;
        asset.path = path;
        asset.name = QFileInfo(path).fileName();
        asset.kind = kind;
        // Stills are decoded rather than probed; a failed load only fails an expectation, so the
        // asset is still stored and appended, with a null image and zero size.
        if (kind == MediaKind::image) {
            const QImage still(path);
            EXPECT_FALSE(still.isNull()) << qPrintable(path);
            asset.width = still.width();
            asset.height = still.height();
            store.stills.insert(asset.id, still);
        } else {
            const std::optional<MediaStore::Probed> probed = MediaStore::probe(path);
            EXPECT_TRUE(probed.has_value()) << qPrintable(path);
            // When probing fails, the asset keeps its default duration, size and audio flag and no
            // runtime is stored, so later steps see an asset without media.
            if (probed) {
                asset.duration = probed->info.duration;
                asset.width = probed->info.width;
                asset.height = probed->info.height;
                // The test relies on this flag to tell the sound-bearing talk clip from the silent
                // view.
                asset.hasAudio = probed->runtime->audioTrack.has_value();
                store.runtimes.insert(asset.id, probed->runtime);
            }
        }
        project.assets.append(asset);
        return asset;
    }

    Project project;
    MediaStore store{loop};
};

} // namespace

TEST_F(ChoreographerRun, PlanOverRealMediaSavesAndBuildsToTheDecisionsLength) {
    // Five seconds of a 320x180 test pattern at 30 fps muxed with a 330 Hz sine, so the asset has
    // both picture and sound.
    const QString talk = makeMedia(
        "choreo-talk.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=5", "-f",
                            "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=5",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    const QString view = silentVideo();
    const QString still = makeMedia(
        "choreo-still.png", {"-f", "lavfi", "-i", "color=c=orange:size=160x90", "-frames:v", "1"});
    const QString song = toneWav(8);
    ASSERT_FALSE(talk.isEmpty() || view.isEmpty() || still.isEmpty() || song.isEmpty());

    const MediaAsset talkAsset = runAsset(talk, MediaKind::video);
    const MediaAsset viewAsset = runAsset(view, MediaKind::video);
    const MediaAsset stillAsset = runAsset(still, MediaKind::image);
    const MediaAsset songAsset = runAsset(song, MediaKind::audio);
    // These guards ensure the plan handles both a shot with linked sound and a picture-only shot.
    ASSERT_TRUE(talkAsset.hasAudio);
    ASSERT_FALSE(viewAsset.hasAudio);

    EditDecision decision;
    const auto shot = [](const MediaAsset &asset, double source, double duration) {
        EditDecision::Shot s;
        s.asset = asset;
        s.source = source;
        s.duration = duration;
        return s;
    };
    // Shots 0 and 3 reuse the talk asset at different source points, 1.0 s and 2.6 s.
    decision.shots = {shot(talkAsset, 1.0, 1.5), shot(viewAsset, 0.5, 1.2),
                      shot(stillAsset, 0, 1.0), shot(talkAsset, 2.6, 0.8)};
    decision.shots[1].exposure = 0.3;
    decision.shots[3].dissolve = true;
    decision.shots[3].gainDB = -16;
    decision.shots[0].gainDB = -16;
    decision.music = EditDecision::Music{songAsset, 0.5, 4.5, 0.6};
    decision.title = u"Summer"_s;
    decision.look = u"Warm film"_s;
    // The sum of the shot durations, 1.5 + 1.2 + 1.0 + 0.8 = 4.5, which the music length also
    // matches.
    const double total = 4.5;

    const auto plan = Choreographer::plan(project, decision);
    ASSERT_TRUE(plan);
    const Project edited = plan->outcome();
    EXPECT_TRUE(edited.isSavable());
    // Normalizing the outcome must be a no-op, so the plan already yields a tidy project.
    Project normalized = edited;
    normalized.normalize();
    EXPECT_EQ(normalized, edited) << "the plan leaves nothing to tidy";

    const QString path = QDir(root.path()).filePath(u"cut.wick"_s);
    QString error;
    ASSERT_TRUE((SavedDocument{1, edited}).write(path, SavedDocument::Layout::pretty, &error))
        << qPrintable(error);
    const std::optional<SavedDocument> read = SavedDocument::read(path, &error);
    ASSERT_TRUE(read) << qPrintable(error);
    EXPECT_EQ(read->project, edited);

    CompositionBuilder::Options options;
    options.size = QSizeF(320, 180);
    const std::optional<BuiltTimeline> built =
        CompositionBuilder::build(read->project, store, options);
    ASSERT_TRUE(built);
    // The built length may differ by up to half a frame at 30 fps, 0.5 / 30 ≈ 0.0167 s; the
    // model's own duration must match almost exactly.
    EXPECT_NEAR(built->duration, total, 0.5 / 30);
    EXPECT_NEAR(edited.duration(), total, 1e-9);
}
