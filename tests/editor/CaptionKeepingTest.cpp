/*
 * Builds a two-second video with sound, puts its linked picture and captioned sound clips into a
 * project, and saves a two-word transcript for the file. The test corrects one word through the
 * editor. It then removes the app cache folder and clears the shared transcript store before
 * reopening the corrected project. It expects the corrected caption to come back as a single
 * block.
 */
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <QDir>

using namespace Qt::StringLiterals;

// A cache cleaner empties the cache folder between two runs: the project's captions, and the
// correction the user typed into them, still read as before.
TEST(CaptionKeeping, ACorrectionSurvivesAnEmptiedCacheFolder) {
    // Two seconds of a 160x90 test picture at 10 frames a second with a 330 Hz tone, encoded as
    // H.264 and AAC; -shortest ends the file with the shorter stream.
    const QString path =
        makeMedia(u"kept-talk.mp4"_s,
                  {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=10:duration=2"_s,
                   u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=330:duration=2"_s, u"-c:v"_s,
                   u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s});
    ASSERT_FALSE(path.isEmpty()) << "ffmpeg could not make the test media";
    // The probe supplies both the duration given to the asset and the runtime each opened model is
    // handed under the asset id.
    const auto probed = MediaStore::probe(path);
    ASSERT_TRUE(probed);
    const QUrl file = QUrl::fromLocalFile(path);

    EditorFixture f;
    MediaAsset asset;
    asset.path = path;
    asset.name = u"kept-talk.mp4"_s;
    asset.kind = MediaKind::video;
    asset.duration = probed->info.duration;
    asset.hasAudio = true;
    Project p;
    p.assets.append(asset);
    // Both clips cover 0 to 2 s and share the asset and one link id. Only the sound is marked
    // captioned, so the caption blocks read below come from its transcript.
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 2);
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    picture.assetID = sound.assetID = asset.id;
    picture.linkID = sound.linkID = QUuid::createUuid();
    sound.captioned = true;
    p.clips.append(picture);
    p.clips.append(sound);
    // An empty caption track, so any caption text seen later must come from the transcript or the
    // typed correction.
    p.captions = CaptionTrack();

    // What a finished recognition run keeps.
    Transcripts::shared().forget(file);
    // Two timed words, 0.2–0.6 s and 0.7–1.1 s, which read back as the single block "helo world".
    Transcripts::save(Transcript({{0.2, 0.6, u"helo"_s}, {0.7, 1.1, u"world"_s}}, u"en_US"_s),
                      file);
    // Each call makes a fresh model and gives it the probed runtime before the project, so the
    // opening has the media details for the asset.
    const auto open = [&](const Project &project) {
        std::unique_ptr<EditorModel> m = f.makeModel();
        m->media().runtimes.insert(asset.id, probed->runtime);
        m->setProject(project);
        return m;
    };

    Project corrected;
    {
        // The model lives only inside this scope, so the reopening below shares nothing with it
        // except the copied project.
        const std::unique_ptr<EditorModel> m = open(p);
        const QList<CaptionBlock> blocks = m->captionBlocks();
        ASSERT_EQ(blocks.size(), 1);
        ASSERT_EQ(blocks[0].text(), u"helo world"_s);
        // The correction is typed and then ended, and only after both calls is the project copied
        // out for reopening.
        m->typeCaption(blocks[0], u"hello world"_s);
        m->endCaptionTyping(blocks[0], u"hello world"_s);
        corrected = m->project();
    }

    // Removing the cache folder and forgetting the file leave neither the folder's files nor the
    // shared store to supply the words on reopening.
    ASSERT_TRUE(QDir(f.dir.filePath(u"app/cache"_s)).removeRecursively());
    Transcripts::shared().forget(file);
    const std::unique_ptr<EditorModel> m = open(corrected);
    const QList<CaptionBlock> blocks = m->captionBlocks();
    ASSERT_EQ(blocks.size(), 1) << "the captioned clip lost its words with the cache folder";
    EXPECT_EQ(blocks[0].text(), u"hello world"_s);
    // Forgetting once more keeps this file's transcript out of any later test.
    Transcripts::shared().forget(file);
}
