/*
 * Tests MediaStore's voice-isolation jobs around the AudioEnhancer runner. The fixture gives one
 * tone asset, under id, an opened runtime and counts onEnhanceReady calls. Through useRunner it
 * swaps in a runner that counts its calls, and TearDown restores the real one. Tests pump the
 * store's loop until a task finishes, then inspect the runtime's enhancedAudio, the enhanceJobs
 * map and enhanceProgress. One test calls AudioEnhancer::enhance directly on a noisy tone and
 * checks the stems it writes.
 */
#include "MediaTestSupport.h"

#include "media/AudioEnhancer.h"
#include "media/MediaStore.h"
#include "model/JsonCoding.h"
#include "model/K5PortableArchivePaths.h"
#include "model/Project.h"
#include "platform/av/AvAudioReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <atomic>
#include <cmath>

namespace {

// Returns null when the file won't open and leaves audioTrack empty when it has no sound stream;
// the silent-asset test relies on that empty track.
MediaRuntimePtr openRuntime(const QString &path) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return nullptr;
    auto runtime = std::make_shared<MediaRuntime>(*opened.asset);
    if (const AvAsset::Stream *audio = opened.asset->audioStream())
        runtime->audioTrack = *audio;
    return runtime;
}

// on = false gives a clip with isolation present but off, which must not make a project pending.
Clip isolatedClip(const QUuid &asset, bool on = true) {
    Clip clip(QUuid::createUuid(), ClipKind::audio, 0, 1);
    clip.assetID = asset;
    clip.voiceIsolation = VoiceIsolation{};
    clip.voiceIsolation->on = on;
    return clip;
}

// Reads the whole file as interleaved floats at the enhancer's rate and channel count, so stems
// and source can be compared by sample count. A nullopt from read is an error and fails the whole
// read; an empty batch marks the end.
std::optional<QList<float>> readAllFrames(const QString &path) {
    AvAudioReader reader;
    if (!reader.open(path, AudioEnhancer::sampleRate, AudioEnhancer::channelCount))
        return std::nullopt;
    QList<float> all;
    while (true) {
        auto samples = reader.read(8192);
        if (!samples)
            return std::nullopt;
        if (samples->isEmpty())
            return all;
        all.append(*samples);
    }
}

// Replaces the enhancer for one test; counts its calls.
class EnhanceJob : public MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        source = toneWav();
        // An empty tone path aborts SetUp, and gtest then skips the test body.
        ASSERT_FALSE(source.isEmpty());
        store.runtimes.insert(id, openRuntime(source));
        store.onEnhanceReady = [this] { ++ready; };
    }
    void TearDown() override {
        // The runner lambdas capture test locals by reference, so they must not outlive their
        // test.
        AudioEnhancer::setRunnerForTesting({});
        MediaTest::TearDown();
    }
    // runs is atomic because the wrapped runner can be called off the test thread.
    void useRunner(AudioEnhancer::Runner runner) {
        AudioEnhancer::setRunnerForTesting(
            [this, runner](const QString &path, const AudioEnhancer::Stems &stems,
                           const std::function<void(double)> &progress) {
                ++runs;
                return runner(path, stems, progress);
            });
    }
    // Own stems of the source from two tone files of different lengths.
    void placeStems(const AudioEnhancer::Stems &stems) {
        // The voice stem lasts 1 s and the rest 0.5 s, so durations show which stem came first. An
        // ASSERT here returns from placeStems only; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(QFile::copy(toneWav(1), stems.voice));
        ASSERT_TRUE(QFile::copy(toneWav(0.5), stems.rest));
    }
    // A null task counts as unfinished; false also means pump gave up before the task finished.
    bool finish(const MediaTaskPtr &task) {
        return task && pump([&] { return task->isFinished(); });
    }

    QString source;
    MediaStore store{loop};
    // A fresh id per test, never shared with another fixture.
    QUuid id = QUuid::createUuid();
    int ready = 0;
    std::atomic<int> runs = 0;
};

} // namespace

TEST_F(EnhanceJob, ExistingStemsAreOpenedWithoutProgressVoiceFirst) {
    // The runner returns an error if called, so any run would show both in runs and in a failed
    // job.
    useRunner([](auto &&...) { return std::optional<QString>("must not run"); });
    placeStems(AudioEnhancer::stems(source));

    const MediaTaskPtr task = store.enhanceJob(id);
    ASSERT_TRUE(task);
    // A repeat request while the job is open returns the same task, and existing stems publish no
    // progress.
    EXPECT_EQ(store.enhanceJob(id), task);
    EXPECT_TRUE(store.enhanceProgress().isEmpty());
    EXPECT_FALSE(store.enhancedAudio(id));
    ASSERT_TRUE(finish(task));

    const auto sounds = store.enhancedAudio(id);
    ASSERT_TRUE(sounds.has_value());
    ASSERT_EQ(sounds->size(), 2);
    // Voice comes first: 1 s, then the 0.5 s rest.
    EXPECT_NEAR((*sounds)[0].range.duration, 1.0, 0.01);
    EXPECT_NEAR((*sounds)[1].range.duration, 0.5, 0.01);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(store.enhanceJobs.isEmpty());
    // Once stems are attached, a further request gets no task.
    EXPECT_FALSE(store.enhanceJob(id));
}

// The silent asset has a runtime without an audio track, and unopened has no runtime; neither gets
// a job. Clips on them, or an isolation-off clip, don't make the project pending, and checking
// pending starts no job.
TEST_F(EnhanceJob, AssetsWithoutSoundOrRuntimeGetNoJobAndDoNotCountAsPending) {
    const QUuid silent = QUuid::createUuid();
    const QUuid unopened = QUuid::createUuid();
    store.runtimes.insert(silent, openRuntime(silentVideo()));
    ASSERT_FALSE(store.runtimes[silent]->audioTrack);
    EXPECT_FALSE(store.enhanceJob(silent));
    EXPECT_FALSE(store.enhanceJob(unopened));

    Project project;
    project.clips.append(isolatedClip(silent));
    project.clips.append(isolatedClip(unopened));
    project.clips.append(isolatedClip(id, false));
    EXPECT_FALSE(store.enhancementPending(project));
    project.clips.append(isolatedClip(id));
    EXPECT_TRUE(store.enhancementPending(project));
    EXPECT_TRUE(store.enhanceJobs.isEmpty());
}

TEST_F(EnhanceJob, ProgressReachesTheStoreInStepsAndLateReportsAreDropped) {
    std::function<void(double)> kept;
    useRunner([&kept](const QString &, const AudioEnhancer::Stems &,
                      const std::function<void(double)> &progress) {
        // Publishing starts at 0. 0.004 and 0.009 stay within 0.01 of it and are dropped, 0.012
        // passes, 0.505 is only 0.005 past 0.5 and is dropped, and 1.0 passes.
        for (double x : {0.004, 0.009, 0.012, 0.5, 0.505, 1.0})
            progress(x);
        kept = progress;
        return std::optional<QString>();
    });
    QList<double> seen;
    // Values are recorded only while id has an entry, so the signal that removes it adds nothing.
    QObject::connect(&store, &MediaStore::enhanceProgressChanged, [&] {
        if (store.enhanceProgress().contains(id))
            seen.append(store.enhanceProgress().value(id));
    });

    const MediaTaskPtr task = store.enhanceJob(id);
    ASSERT_TRUE(finish(task));
    EXPECT_EQ(seen, (QList<double>{0, 0.012, 0.5, 1.0}));
    EXPECT_TRUE(store.enhanceProgress().isEmpty());

    ASSERT_TRUE(kept);
    // A report after completion, once queued work runs, must not bring the entry back.
    kept(1.0);
    loop.runPending();
    EXPECT_TRUE(store.enhanceProgress().isEmpty());
}

TEST_F(EnhanceJob, FailureLeavesNoEntriesAndTheNextRequestStartsAgain) {
    useRunner([](auto &&...) { return std::optional<QString>("Couldn't read the sound."); });
    const MediaTaskPtr first = store.enhanceJob(id);
    ASSERT_TRUE(first);
    // The progress entry exists from the moment the job starts.
    EXPECT_TRUE(store.enhanceProgress().contains(id));
    ASSERT_TRUE(finish(first));
    EXPECT_FALSE(store.runtimes[id]->enhancedAudio);
    EXPECT_TRUE(store.enhanceJobs.isEmpty());
    EXPECT_TRUE(store.enhanceProgress().isEmpty());
    EXPECT_EQ(ready, 0);

    // After a failure the next request builds a new task and runs the runner again, for two runs
    // in all.
    const MediaTaskPtr second = store.enhanceJob(id);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(runs, 2);
}

TEST_F(EnhanceJob, ArchivedStemsAreUsedOnlyAsAWholePair) {
    const AudioEnhancer::Stems own = AudioEnhancer::stems(source);
    const QString archivedVoice = QDir(root.path()).filePath("archived-voice.wav");
    const QString archivedRest = QDir(root.path()).filePath("archived-rest.wav");
    // Archived voice is 0.5 s and rest 1 s, the reverse of own stems, so voiceDuration shows which
    // pair was attached.
    ASSERT_TRUE(QFile::copy(toneWav(0.5), archivedVoice));
    ASSERT_TRUE(QFile::copy(toneWav(1), archivedRest));
    struct Case {
        const char *name;
        bool namesRest;
        bool ownStemsExist;
        bool attached;
        double voiceDuration;
    } cases[] = {
        {"both named and present", true, false, true, 0.5},
        {"only voice named, own stems present", false, true, true, 1.0},
        {"only voice named, own stems missing", false, false, false, 0},
    };
    // The runner reports success without writing files, and runs stays 0 in every case: stems come
    // from the archive or from own files only.
    useRunner([](auto &&...) { return std::optional<QString>(); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Own stems are removed and re-placed per case, so no case sees another's files.
        QFile::remove(own.voice);
        QFile::remove(own.rest);
        if (c.ownStemsExist)
            placeStems(own);
        K5PortableArchive::Sound sound;
        sound.voice = archivedVoice;
        if (c.namesRest)
            sound.rest = archivedRest;
        K5PortableArchive archive;
        archive.sounds.insert(id, sound);
        store.k5Archive = archive;
        // A new runtime per case clears the previous case's enhancedAudio.
        store.runtimes.insert(id, openRuntime(source));

        ASSERT_TRUE(finish(store.enhanceJob(id)));
        const auto &enhanced = store.runtimes[id]->enhancedAudio;
        EXPECT_EQ(enhanced.has_value(), c.attached);
        if (enhanced && c.attached) {
            EXPECT_NEAR(enhanced->first().range.duration, c.voiceDuration, 0.01);
        }
        // Own stems exist afterwards exactly when the case placed them.
        EXPECT_EQ(QFile::exists(own.voice), c.ownStemsExist);
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(EnhanceJob, CancelledJobAttachesNothingWhenTheEnhancementEnds) {
    // Stems that would be attached were the job not cancelled.
    std::atomic<bool> release = false;
    const QString voice = toneWav(1);
    const QString rest = toneWav(0.5);
    // The runner spins until release, so cancel() lands while it runs; it then copies full stems
    // and reports success.
    useRunner([&release, voice, rest](const QString &, const AudioEnhancer::Stems &stems,
                                      const std::function<void(double)> &) {
        while (!release)
            QThread::msleep(2);
        QFile::copy(voice, stems.voice);
        QFile::copy(rest, stems.rest);
        return std::optional<QString>();
    });
    const MediaTaskPtr task = store.enhanceJob(id);
    ASSERT_TRUE(task);
    task->cancel();
    release = true;
    ASSERT_TRUE(finish(task));
    EXPECT_FALSE(store.runtimes[id]->enhancedAudio);
    EXPECT_EQ(ready, 0);
    // The cancelled task stays in the job map with its progress still 0.0; value(id, -1) tells a
    // missing entry from a stored 0.
    EXPECT_EQ(store.enhanceJobs.value(id), task);
    EXPECT_EQ(store.enhanceProgress().value(id, -1), 0.0);
    // Nor does a cancelled run put its stems in place, where a later job would use them unread.
    EXPECT_FALSE(QFile::exists(AudioEnhancer::stems(source).voice));
    EXPECT_FALSE(QFile::exists(AudioEnhancer::stems(source).rest));
}

TEST_F(EnhanceJob, AwaitWaitsForOneJobPerSharedAsset) {
    placeStems(AudioEnhancer::stems(source));
    Project project;
    for (int i = 0; i < 3; ++i)
        project.clips.append(isolatedClip(id));
    // The second asset has no runtime, so only id gets a job; its three clips share that one job,
    // which needs no runner because stems are already placed.
    project.clips.append(isolatedClip(QUuid::createUuid()));
    EXPECT_TRUE(store.enhancementPending(project));

    int done = 0;
    store.awaitEnhancements(project, [&done] { ++done; });
    EXPECT_EQ(store.enhanceJobs.size(), 1);
    ASSERT_TRUE(pump([&] { return done > 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(store.enhancementPending(project));
}

TEST_F(EnhanceJob, NoisyToneSplitsIntoSixteenBitStemsOfTheSourcesLength) {
    // 1.5 s of a 220 Hz sine plus seeded white noise, summed without normalising, as stereo float
    // at 48 kHz.
    const QString noisy = makeMedia(
        "enhance-noisy-tone.wav",
        {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=1.5", "-f", "lavfi",
         "-i", "anoisesrc=color=white:amplitude=0.1:sample_rate=48000:duration=1.5:seed=5",
         "-filter_complex", "amix=inputs=2:normalize=0", "-ac", "2", "-c:a", "pcm_f32le"});
    ASSERT_FALSE(noisy.isEmpty());
    const AudioEnhancer::Stems stems = AudioEnhancer::stems(noisy);
    // Bits 0x0077 of Qt's permission flags are the group and other bits, so the stem folder must
    // grant neither any access.
    EXPECT_EQ(QFileInfo(QFileInfo(stems.voice).path()).permissions().toInt() & 0x0077, 0);

    QList<double> fractions;
    const auto error =
        AudioEnhancer::enhance(noisy, stems, [&fractions](double x) { fractions.append(x); });
    ASSERT_FALSE(error) << error->toStdString();
    ASSERT_TRUE(stems.exists());
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_EQ(fractions.last(), 1.0);
    // Reported fractions rise strictly and end at exactly 1.0.
    for (qsizetype i = 1; i < fractions.size(); ++i)
        EXPECT_GT(fractions[i], fractions[i - 1]);
    // No part- files remain beside the stems after enhance returns.
    EXPECT_TRUE(QDir(QFileInfo(stems.voice).path()).entryList({"part-*"}).isEmpty());

    const auto original = readAllFrames(noisy);
    const auto voice = readAllFrames(stems.voice);
    const auto rest = readAllFrames(stems.rest);
    ASSERT_TRUE(original && voice && rest);
    // Read at the same rate and channel count, each stem has as many samples as the source.
    ASSERT_EQ(voice->size(), original->size());
    ASSERT_EQ(rest->size(), original->size());
    for (const QString &stem : stems.urls()) {
        const AvAsset::Opened opened = AvAsset::open(stem);
        ASSERT_TRUE(opened.asset);
        const AvAsset::Stream *audio = opened.asset->audioStream();
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->codecName, "pcm_s16le");
        EXPECT_EQ(audio->sampleRate, 48000);
        EXPECT_EQ(audio->channelCount, 2);
    }
    double restEnergy = 0;
    for (float x : *rest)
        restEnergy += double(x) * x;
    // Some of the noise went to the rest.
    EXPECT_GT(restEnergy / double(original->size()), 1e-5);
}

TEST_F(EnhanceJob, ArchivedReversedSoundOutsideThePackageIsNeverWritten) {
    // A received project may name a sound outside its package: opening keeps the absolute
    // path, and a missing archived sound is never made there.
    const QDir root(QDir::temp().filePath(
        QStringLiteral("lumo-handoff-outside-%1").arg(QUuid::createUuid().toString(QUuid::Id128))));
    const QString outside = root.filePath(QStringLiteral("elsewhere/reverse.wav"));
    Project project;
    project.k5Archive = K5PortableArchive();
    K5PortableArchive::Sound sound;
    sound.reversed = outside;
    project.k5Archive->sounds.insert(id, sound);
    // Resolving the paths reports no error and keeps the absolute path exactly as named.
    ASSERT_EQ(K5Handoff::resolveArchivePaths(project, QDir::tempPath(), true), std::nullopt);
    ASSERT_EQ(project.k5Archive->sound(id)->reversed, outside);
    store.k5Archive = project.k5Archive;
    ASSERT_TRUE(finish(store.reverseAudioJob(id)));
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(root.exists());
    // The reverse job finishes without writing the file, making its folder or attaching reversed
    // audio.
    EXPECT_FALSE(store.runtimes[id]->reversedAudio.has_value());
}
