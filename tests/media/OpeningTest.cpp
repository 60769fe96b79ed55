/*
 * Tests MediaStore::probe and opening. It checks which tracks a file yields and that an
 * undecodable first video stream is skipped. It covers durations of a late-starting clip, rotation
 * metadata and orientation codes from the display matrix. It also tests open's limit of four
 * concurrent loads and when makeAsset queues music analysis. Every clip is made by ffmpeg at test
 * time. Two AVIs are then patched so that their first video stream names a codec no decoder knows.
 */
#include "MediaTestSupport.h"
#include "media/MediaStore.h"
#include "media/MediaUnderstanding.h"

#include <QFile>

namespace {

// An AVI whose first video stream names a codec no decoder knows: its fourcc is patched.
QString withUnknownFirstVideoCodec(const QString &name, const QStringList &ffmpegArgs) {
    // Each step that fails returns an empty path, which the tests turn into a failed assertion.
    const QString avi = makeMedia(name, ffmpegArgs);
    if (avi.isEmpty())
        return {};
    QFile in(avi);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = in.readAll();
    // Replaces every FMP4 tag in the file; only the mpeg4 stream carries it, so a second, mjpeg
    // stream stays decodable.
    bytes.replace("FMP4", "ZZZZ");
    // The patched copy gets its own name, leaving the ffmpeg output in place.
    const QString patched = QString(avi).replace(QStringLiteral(".avi"), QStringLiteral("-zz.avi"));
    QFile out(patched);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return patched;
}

QString undecodableVideoWithSound() {
    return withUnknownFirstVideoCodec(QStringLiteral("undecodable.avi"),
                                      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                                       "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4",
                                       "-c:a", "pcm_s16le"});
}

QString undecodableThenDecodableVideo() {
    return withUnknownFirstVideoCodec(QStringLiteral("twovideos.avi"),
                                      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                                       "-f", "lavfi", "-i", "testsrc=size=32x24:rate=5:duration=1",
                                       "-map", "0:v", "-map", "1:v", "-c:v:0", "mpeg4", "-c:v:1",
                                       "mjpeg"});
}

QString lateStartVideo() {
    return makeMedia(QStringLiteral("late.mp4"),
                     {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=10", "-c:v",
                      "libx264", "-output_ts_offset", "2"});
}

QString portraitVideo() {
    const QString upright =
        makeMedia(QStringLiteral("upright.mp4"),
                  {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v", "libx264"});
    if (upright.isEmpty())
        return {};
    // Copies the stream without re-encoding and adds only the rotate=90 tag, so the stored picture
    // is still 64x48.
    return makeMedia(QStringLiteral("portrait.mp4"),
                     {"-i", upright, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

QString monoTone(double seconds) {
    return makeMedia(
        QStringLiteral("mono-%1.wav").arg(seconds),
        {"-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=440:sample_rate=8000:duration=%1").arg(seconds), "-ac",
         "1"});
}

// Duration, size and sound are left at their defaults; opening fills in what the file says.
MediaAsset assetAt(const QString &path, MediaKind kind) {
    MediaAsset a;
    a.path = path;
    a.name = QStringLiteral("clip");
    a.kind = kind;
    return a;
}

} // namespace

class OpeningTest : public MediaTest {};

TEST_F(OpeningTest, SoundFileOpensAsAudioOnlyRuntime) {
    const auto probed = MediaStore::probe(toneWav());
    ASSERT_TRUE(probed);
    EXPECT_FALSE(probed->runtime->videoTrack);
    ASSERT_TRUE(probed->runtime->audioTrack);
    // 48000 Hz is the rate toneWav asks ffmpeg for.
    EXPECT_EQ(probed->runtime->audioRate, 48000);
    EXPECT_NEAR(probed->info.duration, 2.0, 1e-3);
    EXPECT_EQ(probed->info.width, 0);
    EXPECT_EQ(probed->info.height, 0);
    EXPECT_EQ(probed->info.fps, 0);
}

TEST_F(OpeningTest, UndecodableVideoWithSoundGivesNoRuntime) {
    const QString path = undecodableVideoWithSound();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_FALSE(MediaStore::probe(path));
}

TEST_F(OpeningTest, DecodableSecondVideoIsTakenAfterAnUndecodableFirst) {
    const QString path = undecodableThenDecodableVideo();
    ASSERT_FALSE(path.isEmpty());
    const auto probed = MediaStore::probe(path);
    ASSERT_TRUE(probed);
    ASSERT_TRUE(probed->runtime->videoTrack);
    // Index 1 is the mjpeg stream, which is why the size is 32x24.
    EXPECT_EQ(probed->runtime->videoTrack->index, 1);
    EXPECT_EQ(probed->info.width, 32);
    EXPECT_EQ(probed->info.height, 24);
}

TEST_F(OpeningTest, DurationRunsToTheEndOfALateStartingVideo) {
    const QString path = lateStartVideo();
    ASSERT_FALSE(path.isEmpty());
    const auto probed = MediaStore::probe(path);
    ASSERT_TRUE(probed);
    EXPECT_NEAR(probed->runtime->videoRange.start, 2.0, 0.01);
    EXPECT_NEAR(probed->info.duration, 12.0, 0.01);
    EXPECT_NEAR(probed->info.fps, 5.0, 1e-6);
}

TEST_F(OpeningTest, QuarterTurnedVideoShowsPortrait) {
    const QString path = portraitVideo();
    ASSERT_FALSE(path.isEmpty());
    const auto probed = MediaStore::probe(path);
    ASSERT_TRUE(probed);
    // Width and height are swapped for display, while naturalSize keeps the stored 64x48.
    EXPECT_EQ(probed->info.width, 48);
    EXPECT_EQ(probed->info.height, 64);
    EXPECT_EQ(probed->runtime->naturalSize, QSize(64, 48));
    EXPECT_TRUE(probed->runtime->orientation == 6 || probed->runtime->orientation == 8);
}

TEST(Orientations, FollowTheTurnOfTheDisplayMatrix) {
    const struct {
        double a, b;
        int orientation;
    } cases[] = {{0, 1, 6}, {0, -1, 8}, {-1, 0, 3}, {1, 0, 1}, {0.4, 0.9, 6}, {-0.6, 0.8, 3}};
    for (const auto &c : cases)
        EXPECT_EQ(MediaStore::orientation(c.a, c.b), c.orientation) << c.a << ", " << c.b;
}

TEST_F(OpeningTest, OpensAtMostFourAtOnceAndEveryAssetLeavesOpening) {
    MediaStore store(loop);
    QList<MediaAsset> assets;
    // Even indices are silent videos and odd ones are sounds, with a missing file added last.
    for (int i = 0; i < 10; ++i)
        assets.append(assetAt(i % 2 ? toneWav() : silentVideo(),
                              i % 2 ? MediaKind::audio : MediaKind::video));
    assets.append(assetAt(QStringLiteral("/nonexistent/gone.mov"), MediaKind::video));
    int redraws = 0;
    store.onVisualUpdate = [&] { ++redraws; };
    std::optional<QHash<QUuid, QString>> result;
    store.open(assets, [&](QHash<QUuid, QString> paths) { result = std::move(paths); });
    // All eleven count as opening from the moment open is called.
    EXPECT_EQ(store.opening.size(), 11);

    // Nothing is handed back until the loop runs, so no fifth open can start.
    QElapsedTimer clock;
    clock.start();
    // Waits until four results are queued, then allows another 300 ms for a fifth that must never
    // appear.
    while (loop.pendingCount() < 4 && clock.elapsed() < 20000)
        QThread::msleep(5);
    QThread::msleep(300);
    // Results are handed back only when the loop runs, so a fifth load cannot start until then.
    EXPECT_EQ(loop.pendingCount(), 4u);

    ASSERT_TRUE(pump([&] { return result.has_value(); }));
    EXPECT_TRUE(store.opening.isEmpty());
    EXPECT_TRUE(result->isEmpty());
    // The missing file leaves no runtime, but it still leaves opening and the callback still runs.
    EXPECT_EQ(store.runtimes.size(), 10);
    EXPECT_FALSE(store.runtimes.contains(assets.last().id));
    EXPECT_TRUE(store.stamps.contains(assets.first().id));
    ASSERT_TRUE(store.runtimes.value(assets.first().id)->generator);
    EXPECT_TRUE(store.tagURLs.contains(assets.first().id));
    // assets[1] is a sound, which gets no tag URL; assets[0] is a video, which gets one.
    EXPECT_FALSE(store.tagURLs.contains(assets[1].id)); // sound only
    // The open scheduled a redraw, which fires once the timer interval has passed.
    loop.advance(0.1);
    EXPECT_GE(redraws, 1);
}

TEST_F(OpeningTest, SoundOfEightSecondsOrMoreIsQueuedForMusicAnalysis) {
    const struct {
        double seconds;
        bool music;
    } cases[] = {{8.0, true}, {7.99, false}};
    for (const auto &c : cases) {
        const QString path = monoTone(c.seconds);
        ASSERT_FALSE(path.isEmpty());
        MediaStore store(loop);
        // Clears the shared warmer so its requests show only this case.
        AnalysisWarmer::shared().reset();
        std::optional<MediaAsset> made;
        bool answered = false;
        store.makeAsset(path, std::nullopt, [&](std::optional<MediaAsset> a) {
            made = std::move(a);
            answered = true;
        });
        ASSERT_TRUE(pump([&] { return answered; }));
        ASSERT_TRUE(made);
        EXPECT_NEAR(made->duration, c.seconds, 1e-9);
        // The request names the file as audio with the music flag set.
        const AnalysisWarmer::Request music{QUrl::fromLocalFile(path), MediaKind::audio, true};
        EXPECT_EQ(AnalysisWarmer::shared().requests().contains(music), c.music) << c.seconds;
        // Lets the store's waveform job finish before the store is destroyed at the end of the
        // iteration.
        pump([&] { return store.waveformJobs.isEmpty(); });
    }
}
