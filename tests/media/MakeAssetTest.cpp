/*
 * Checks how MediaStore turns a file on disk into a MediaAsset through its asynchronous makeAsset
 * call. The fixture's read helper starts the call, pumps the event loop until the callback fires,
 * and returns whatever was delivered, so each test reads like a synchronous call. Besides the
 * returned asset, the tests inspect the store's opening, stamps, runtimes and tagURLs maps to see
 * what a successful or refused file leaves behind. TearDown drains pending store work before the
 * base fixture cleans up.
 */
#include "MediaTestSupport.h"
#include "media/MediaStore.h"

#include <QFileInfo>

namespace {

// Renders a single red 40x30 PNG frame from FFmpeg's lavfi input; the upper-case extension checks
// that kind detection ignores case.
QString upperCasePhoto() {
    return makeMedia(QStringLiteral("photo.PNG"),
                     {"-f", "lavfi", "-i", "color=red:size=40x30", "-frames:v", "1", "-f", "image2",
                      "-c:v", "png"});
}

// One second of a 64x48 test pattern at 10 frames per second, encoded as H.264 with no audio
// track, saved under an upper-case extension.
QString upperCaseMovie() {
    return makeMedia(QStringLiteral("movie.MOV"),
                     {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p"});
}

} // namespace

class MakeAssetTest : public MediaTest {
  protected:
    // Returns nullopt both when the store refuses the file and when the callback never arrives; in
    // the second case the EXPECT on pump also fails. Passing replaced asks the store to rebuild
    // that asset from a new file.
    std::optional<MediaAsset> read(const QString &path,
                                   const std::optional<MediaAsset> &replaced = std::nullopt) {
        std::optional<MediaAsset> made;
        bool answered = false;
        // The callback captures locals by reference, so it must run before read returns; pump
        // either waits for it or reports failure.
        store.makeAsset(path, replaced, [&](std::optional<MediaAsset> a) {
            made = std::move(a);
            answered = true;
        });
        EXPECT_TRUE(pump([&] { return answered; }));
        return made;
    }
    void TearDown() override {
        // Work started for the opened files reports back to this loop: let it land first.
        pump([&] { return store.waveformJobs.isEmpty() && store.opening.isEmpty(); }, 10);
        MediaTest::TearDown();
    }

    // Built on the base fixture's loop, so its callbacks land only while pump runs that loop.
    MediaStore store{loop};
};

// Each kind of file is read once. Images get a tag URL entry and no timing. Timed media get a
// runtime entry, and only video reports a frame rate, so the WAV case expects fps 0.
TEST_F(MakeAssetTest, FilesBecomeAssetsOfTheirKind) {
    const struct {
        QString path;
        MediaKind kind;
        qint64 width, height;
        bool hasAudio;
    } cases[] = {
        {upperCasePhoto(), MediaKind::image, 40, 30, false},
        {upperCaseMovie(), MediaKind::video, 64, 48, false},
        {toneWav(), MediaKind::audio, 0, 0, true},
        {silentVideo(), MediaKind::video, 320, 240, false},
        {videoWithSound(), MediaKind::video, 320, 240, true},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.path.isEmpty());
        const auto a = read(c.path);
        ASSERT_TRUE(a) << c.path.toStdString();
        EXPECT_EQ(a->kind, c.kind) << c.path.toStdString();
        EXPECT_EQ(a->width, c.width) << c.path.toStdString();
        EXPECT_EQ(a->height, c.height) << c.path.toStdString();
        EXPECT_EQ(a->hasAudio, c.hasAudio) << c.path.toStdString();
        EXPECT_EQ(a->path, c.path);
        // The asset name is the file name without its last suffix.
        EXPECT_EQ(a->name, QFileInfo(c.path).completeBaseName());
        EXPECT_EQ(a->playablePath, std::nullopt);
        // Once the asset is delivered the file has left the opening set, and a stamp has been
        // recorded for it.
        EXPECT_FALSE(store.opening.contains(a->id));
        EXPECT_TRUE(store.stamps.contains(a->id));
        if (c.kind == MediaKind::image) {
            EXPECT_EQ(a->duration, 0);
            EXPECT_EQ(a->fps, 0);
            EXPECT_TRUE(store.tagURLs.contains(a->id));
        } else {
            EXPECT_GT(a->duration, 0);
            EXPECT_EQ(a->fps > 0, c.kind == MediaKind::video);
            EXPECT_TRUE(store.runtimes.contains(a->id));
        }
    }
}

// Rebuilding from another file keeps the replaced asset's id and user-chosen name. It takes the
// path and audio flag from the new file and installs a fresh runtime under the same id.
TEST_F(MakeAssetTest, ReplacedAssetKeepsItsIdAndName) {
    const auto old = read(silentVideo());
    ASSERT_TRUE(old);
    MediaAsset replaced = *old;
    replaced.name = QStringLiteral("Interview");
    const MediaRuntimePtr oldRuntime = store.runtimes.value(old->id);

    const auto fresh = read(videoWithSound(), replaced);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id, old->id);
    EXPECT_EQ(fresh->name, QStringLiteral("Interview"));
    EXPECT_EQ(fresh->path, videoWithSound());
    EXPECT_TRUE(fresh->hasAudio);
    EXPECT_NE(store.runtimes.value(old->id), oldRuntime);
}

// Replacing an audio asset with a video or an image gives nullopt, and the runtime and stamp
// recorded for the audio asset stay as they were.
TEST_F(MakeAssetTest, FileOfAnotherKindIsRefusedAndTheStoreKeepsTheOldOne) {
    const auto sound = read(toneWav());
    ASSERT_TRUE(sound);
    const MediaRuntimePtr runtime = store.runtimes.value(sound->id);
    const auto stamp = store.stamps.value(sound->id);

    EXPECT_EQ(read(silentVideo(), *sound), std::nullopt);
    EXPECT_EQ(read(upperCasePhoto(), *sound), std::nullopt);
    EXPECT_EQ(store.runtimes.value(sound->id), runtime);
    EXPECT_EQ(store.stamps.value(sound->id), stamp);
}

TEST_F(MakeAssetTest, MissingFileGivesNothing) {
    // A missing file gives nullopt whatever its extension says, and no runtime is created.
    EXPECT_EQ(read(root.filePath(QStringLiteral("nothing.mov"))), std::nullopt);
    EXPECT_EQ(read(root.filePath(QStringLiteral("nothing.png"))), std::nullopt);
    EXPECT_TRUE(store.runtimes.isEmpty());
}
