/*
 * Exercises MediaStore's background waveform jobs and the WaveformReader they rely on, using sound
 * files generated through the test support. A job is started by recording a probed runtime in
 * store.runtimes and calling startWaveformJob, and its id stays in waveformJobs until it ends. Its
 * result lands in waveforms only while the runtime it was started with is still the store's. Along
 * the way the job reuses a valid cache file at waveformCacheURL, or recomputes and overwrites a
 * damaged one. Further tests check bucket counts and channel handling in WaveformReader and how
 * BlockingWork limits concurrent reads.
 */
#include "MediaTestSupport.h"

#include "media/MediaStore.h"
#include "media/Waveform.h"
#include "platform/av/BlockingWork.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <thread>

#include <optional>

namespace {

// Builds lavfi arguments for a 440 Hz sine at the given rate, length and channel count; seconds is
// a string so lengths such as 1.0025 or 0.003 reach the generator exactly as written.
QString sineWav(const QString &name, int rate, const QString &seconds, int channels) {
    return makeMedia(
        name, {"-f", "lavfi", "-i",
               QString("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
               "-ac", QString::number(channels)});
}

// These are values a 440 Hz tone would not produce, all exact binary fractions. A published copy
// therefore proves the cache file was used, and it compares exactly after an encode and decode.
Waveform distinctWaveform() {
    Waveform w;
    w.peaksPerSecond = 200;
    w.peaks = {0.5f, 0.75f, 0.25f};
    w.left = {0.5f, 0.5f, 0.25f};
    w.right = {0.25f, 0.75f, 0.125f};
    w.rms = {0.125f, 0.25f, 0.0625f};
    return w;
}

class WaveformJobTest : public MediaTest {
  protected:
    // Gives nullptr when probing fails, so callers can assert on the result.
    static MediaRuntimePtr openRuntime(const QString &path) {
        const auto probed = MediaStore::probe(path);
        return probed ? probed->runtime : nullptr;
    }
    // Opens the file, records the runtime as the store's and starts its job.
    MediaRuntimePtr start(const QString &path) {
        MediaRuntimePtr runtime = openRuntime(path);
        EXPECT_TRUE(runtime && runtime->audioTrack) << path.toStdString();
        // The runtime must be in store.runtimes before the job starts, because a job whose runtime
        // is no longer the store's does not publish, as the replaced-runtime tests show.
        store.runtimes.insert(id, runtime);
        store.startWaveformJob(id, runtime);
        return runtime;
    }
    bool finished() {
        // A job is done once its id leaves waveformJobs; false means pump gave up first.
        return pump([&] { return !store.waveformJobs.contains(id); });
    }

    MediaStore store{loop};
    QUuid id = QUuid::createUuid();
};

TEST_F(WaveformJobTest, JobPublishesWritesTheCacheFileAndRedraws) {
    // Both files share one store and id, so waveforms is cleared and onVisualUpdate replaced per
    // file, and each pass checks its own publish and redraw.
    for (const QString &path : {toneWav(2), videoWithSound()}) {
        SCOPED_TRACE(path.toStdString());
        int redraws = 0;
        store.onVisualUpdate = [&] { ++redraws; };
        store.waveforms.clear();
        start(path);
        ASSERT_TRUE(finished());
        ASSERT_TRUE(store.waveforms.contains(id));
        const Waveform published = store.waveforms.value(id);
        EXPECT_EQ(published.peaksPerSecond, 200);
        // At 200 per second a two-second tone gives 400 buckets; the range leaves room for the
        // video's sound track to differ slightly in length.
        EXPECT_GT(published.peaks.size(), 390);
        EXPECT_LE(published.peaks.size(), 401);
        // The cache file must hold exactly what was published.
        EXPECT_EQ(Waveform::load(MediaStore::waveformCacheURL(path)), published);
        EXPECT_TRUE(pump([&] { return redraws > 0; }));
    }
    EXPECT_EQ(store.waveforms.value(id).peaks.size(), store.waveforms.value(id).rms.size());
}

TEST_F(WaveformJobTest, ValidCacheFileIsPublishedWithoutReadingTheSound) {
    const QString path = toneWav(2);
    // Written before the job starts, so the job finds it during its cache lookup.
    ASSERT_TRUE(distinctWaveform().write(MediaStore::waveformCacheURL(path)));
    start(path);
    ASSERT_TRUE(finished());
    EXPECT_EQ(store.waveforms.value(id), distinctWaveform());
}

TEST_F(WaveformJobTest, DamagedCacheFileIsRecomputedAndOverwritten) {
    const QString path = toneWav(2);
    const QByteArray valid = *distinctWaveform().encode();
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    QByteArray longer = valid + '\0';
    QByteArray shorter = valid.chopped(1);
    QByteArray version2 = valid;
    // Byte 4 is the low byte of the little-endian version word, so this makes the version 2.
    version2[4] = 2;
    // Keeps only the 20-byte header and zeroes the bucket count stored in bytes 16 to 19.
    QByteArray noBuckets = valid.left(20);
    noBuckets[16] = noBuckets[17] = noBuckets[18] = noBuckets[19] = 0;
    QByteArray otherMagic = valid;
    otherMagic[0] = 'X';
    const Case cases[] = {{"one byte more", longer},
                          {"one byte less", shorter},
                          {"version 2", version2},
                          {"no buckets", noBuckets},
                          {"other magic", otherMagic}};
    const QString cacheFile = MediaStore::waveformCacheURL(path);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(cacheFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        // Removing the old publish makes the check below see only this case's result; start then
        // replaces the runtime entry with a freshly probed one.
        store.waveforms.remove(id);
        start(path);
        ASSERT_TRUE(finished());
        const Waveform published = store.waveforms.value(id);
        // Each damaged file is ignored. The two-second tone is read again into 400 buckets, and
        // the cache file is overwritten with that result.
        EXPECT_EQ(published.peaks.size(), 400);
        EXPECT_EQ(Waveform::load(cacheFile), published);
    }
}

TEST_F(WaveformJobTest, SecondStartWhileRunningDoesNothing) {
    const QString path = toneWav(2);
    const MediaRuntimePtr first = openRuntime(path);
    const MediaRuntimePtr second = openRuntime(path);
    store.runtimes.insert(id, second);
    // The second call finds the id already in waveformJobs and starts nothing, so only first is
    // read, and the store does not hold that runtime.
    store.startWaveformJob(id, first);
    store.startWaveformJob(id, second);
    EXPECT_EQ(store.waveformJobs, IDSet{id});
    // Only the first job runs, and its runtime is not the store's: nothing may be published.
    ASSERT_TRUE(pump([&] { return QFile::exists(MediaStore::waveformCacheURL(path)); }));
    // The cache file shows the first job ran; the short pump then checks that no publish follows,
    // and the id is still listed in waveformJobs afterwards.
    EXPECT_FALSE(pump([&] { return store.waveforms.contains(id); }, 3));
    EXPECT_EQ(store.waveformJobs, IDSet{id});
}

TEST_F(WaveformJobTest, ResultForAReplacedRuntimeIsDroppedAndTheReopenedOnePublishes) {
    const QString path = toneWav(2);
    const QString otherPath = toneWav(1);
    start(path);
    const MediaRuntimePtr reopened = openRuntime(otherPath);
    // Replacing the runtime while the job runs makes its result stale, although the job still
    // writes the cache file for path.
    store.runtimes.insert(id, reopened);
    ASSERT_TRUE(pump([&] { return QFile::exists(MediaStore::waveformCacheURL(path)); }));
    EXPECT_FALSE(pump([&] { return store.waveforms.contains(id); }, 3));
    EXPECT_EQ(store.waveformJobs, IDSet{id});

    // forget clears the stale entry in waveformJobs, without which the next startWaveformJob would
    // be ignored as in the second-start test; the runtime is inserted again afterwards.
    store.forget(id);
    store.runtimes.insert(id, reopened);
    store.startWaveformJob(id, reopened);
    ASSERT_TRUE(finished());
    // The reopened one-second tone gives 200 buckets, so this publish comes from it and not from
    // path.
    EXPECT_EQ(store.waveforms.value(id).peaks.size(), 200);
}

TEST_F(WaveformJobTest, SoundShorterThanOneBucketGivesNoWaveformAndNoFile) {
    // 3 ms at 48 kHz is 144 frames, short of the 240 frames one bucket needs at 200 per second.
    const QString path = sineWav("short-3ms.wav", 48000, "0.003", 2);
    start(path);
    ASSERT_TRUE(finished());
    EXPECT_FALSE(store.waveforms.contains(id));
    EXPECT_FALSE(QFile::exists(MediaStore::waveformCacheURL(path)));
}

TEST_F(WaveformJobTest, ReversedCopyIsCachedAndReplacedByANewPublish) {
    Clip clip;
    clip.assetID = id;
    clip.reversed = true;
    Clip forward = clip;
    forward.reversed = false;
    // Before any waveform is set there is nothing to reverse.
    EXPECT_EQ(store.waveform(clip), std::nullopt);

    const Waveform first = distinctWaveform();
    store.setWaveform(id, first);
    EXPECT_EQ(store.waveform(forward), first);
    // The first request for the reversed clip computes the reversed copy and keeps it in
    // reversedWaveforms, and the repeated request must give the same result.
    EXPECT_EQ(store.waveform(clip), first.reversed());
    EXPECT_EQ(store.reversedWaveforms.value(id), first.reversed());
    EXPECT_EQ(store.waveform(clip), first.reversed());

    Waveform second = first;
    second.peaks = {1, 0.5f, 0};
    // A new publish drops the stored reversed copy, so the next request reverses the new peaks: 1,
    // 0.5, 0 becomes 0, 0.5, 1.
    store.setWaveform(id, second);
    EXPECT_FALSE(store.reversedWaveforms.contains(id));
    EXPECT_EQ(store.waveform(clip)->peaks, (QList<float>{0, 0.5f, 1}));
}

TEST(WaveformReader, BucketCountsFollowTheStreamsOwnRate) {
    struct Case {
        const char *name;
        QString path;
        std::optional<qsizetype> buckets;
        bool mono;
        float level; // lavfi's sine is 1/8 of full scale; made stereo, 3 dB lower per side
    };
    // 1.0025 s at 48 kHz is 48120 frames, which makes 200 full buckets of 240 with 120 frames
    // dropped. 10 s at 44.1 kHz gives 2000 buckets of 220.5 frames on average, and 3 ms gives
    // none.
    const Case cases[] = {
        {"48 kHz stereo 1.0025 s", sineWav("r48-1.0025.wav", 48000, "1.0025", 2), 200, false,
         0.125f * float(M_SQRT1_2)},
        {"44.1 kHz mono 10 s", sineWav("r44-10.wav", 44100, "10", 1), 2000, true, 0.125f},
        {"48 kHz 3 ms", sineWav("r48-3ms.wav", 48000, "0.003", 2), std::nullopt, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty());
        const std::optional<Waveform> w = WaveformReader::read(c.path);
        ASSERT_EQ(w.has_value(), c.buckets.has_value());
        if (!w)
            continue;
        EXPECT_EQ(w->peaks.size(), *c.buckets);
        EXPECT_EQ(w->rms.size(), *c.buckets);
        // Bucket 50 lies well inside the tone, so its peak is the sine's amplitude for that case.
        EXPECT_NEAR(w->peaks[50], c.level, 0.005f);
        if (c.mono) {
            EXPECT_EQ(w->right, w->left);
            EXPECT_EQ(w->peaks, w->left);
        }
    }
}

TEST(WaveformReader, SixChannelsPeakOverAllWhileLeftAndRightAreTheFirstTwo) {
    for (const QString layout : {"5.1", "5.1(side)"}) {
        SCOPED_TRACE(layout.toStdString());
        QString channels;
        for (int j = 1; j <= 6; ++j)
            channels += QString("%1%2*sin(2*PI*440*t)").arg(j > 1 ? "|" : "").arg(j / 10.0);
        const QString path =
            makeMedia("six-" + layout + ".wav",
                      {"-f", "lavfi", "-i", "aevalsrc=" + channels + ":s=48000:d=1:c=" + layout});
        ASSERT_FALSE(path.isEmpty());
        const std::optional<Waveform> w = WaveformReader::read(path);
        ASSERT_TRUE(w);
        ASSERT_EQ(w->peaks.size(), 200);
        // Under both layouts, the loudest (sixth) channel sets the peak, while left and right are
        // the first two channels at 0.1 and 0.2.
        EXPECT_NEAR(w->peaks[50], 0.6f, 0.005f);
        EXPECT_NEAR(w->left[50], 0.1f, 0.005f);
        EXPECT_NEAR(w->right[50], 0.2f, 0.005f);
    }
}

TEST(WaveformReader, FileWithoutSoundGivesNone) {
    EXPECT_EQ(WaveformReader::read(silentVideo()), std::nullopt);
    // Both a file with no audio track and a missing path give an empty result.
    EXPECT_EQ(WaveformReader::read("/nonexistent/file.wav"), std::nullopt);
}

} // namespace

TEST_F(WaveformJobTest, ReadsBeyondTheBlockingLimitWaitInAQueueNotInPoolThreads) {
    // Every blocking-read slot is taken, so no read can start.
    for (int i = 0; i < BlockingWork::maxConcurrent; ++i)
        BlockingWork::acquire();
    constexpr int jobs = 8;
    QList<QUuid> ids;
    for (int i = 0; i < jobs; ++i) {
        // Each job gets its own copy, so each has its own cache file and none finds another job's
        // result.
        const QString copy = root.filePath(QStringLiteral("tone-%1.wav").arg(i));
        ASSERT_TRUE(QFile::copy(toneWav(1), copy));
        const MediaRuntimePtr runtime = openRuntime(copy);
        ASSERT_TRUE(runtime);
        ids.append(QUuid::createUuid());
        store.runtimes.insert(ids.last(), runtime);
        store.startWaveformJob(ids.last(), runtime);
    }
    // Once the cache lookups are done, only the reads that hold a place in line keep threads.
    int busy = 0;
    // Samples the busy thread count up to 20 times, 25 ms apart, and stops once the count is
    // within the limit and unchanged across one sleep.
    for (int settled = 0; settled < 20; ++settled) {
        busy = MediaStore::backgroundThreadsBusy();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (busy <= BlockingWork::maxConcurrent && busy == MediaStore::backgroundThreadsBusy())
            break;
    }
    EXPECT_LE(busy, BlockingWork::maxConcurrent);

    // Releasing the slots lets the queued reads run, after which every job must finish and
    // publish.
    for (int i = 0; i < BlockingWork::maxConcurrent; ++i)
        BlockingWork::release();
    ASSERT_TRUE(pump([&] { return store.waveformJobs.isEmpty(); }));
    for (const QUuid &job : ids)
        EXPECT_TRUE(store.waveforms.contains(job));
}
