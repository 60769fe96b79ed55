/*
 * Tests for reversing sound, from pure helpers up to the media store. Helpers build the 44-byte
 * WAV header, choose a sample rate, check the 32-bit size limit and hand out reversed 16-bit
 * stereo frames (4 bytes each) in blocks; they are fed numbered frames so order can be checked by
 * value. File tests make a source with makeMedia, call ReverseAudio::write and compare the result
 * with the forward samples read through AvAudioReader, and check that no ".part" or ".raw" file is
 * left behind. Store tests run the event loop with pump until a task ends or a callback fires.
 */
#include "MediaTestSupport.h"

#include "media/MediaStore.h"
#include "media/ReverseAudio.h"
#include "platform/av/AvAudioReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// Reads a little-endian value at byte offset `at` with no bounds check, so callers must keep the
// whole value inside `b`.
quint32 u32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
qint16 s16(const QByteArray &b, qint64 at) { return qFromLittleEndian<qint16>(b.constData() + at); }

// Frame i holds left = i and right = -i (16 bits each, wrapping).
QByteArray numberedFrames(qint64 frames) {
    // Four zeroed bytes per frame: two 16-bit samples, left then right.
    QByteArray raw(frames * 4, '\0');
    for (qint64 i = 0; i < frames; ++i) {
        // qint16(i) wraps once i passes 32767, so i = 32768 stores -32768; the block test compares
        // bytes by position, so the wrap does no harm.
        qToLittleEndian<qint16>(qint16(i), raw.data() + 4 * i);
        qToLittleEndian<qint16>(qint16(-i), raw.data() + 4 * i + 2);
    }
    return raw;
}

// Joins every block that reverseFrames hands out; the callback returns true so it never stops
// early.
QByteArray reversedWhole(QByteArrayView raw) {
    QByteArray out;
    ReverseAudio::reverseFrames(raw, [&out](QByteArrayView block) {
        out.append(block);
        return true;
    });
    return out;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    // Gives an empty array when the file cannot be opened, so the size checks fail instead of
    // reading past the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Leftover ".part" or ".raw" files in a folder.
QStringList leftovers(const QString &folder) {
    // QDir::Hidden also counts leftover files whose names start with a dot.
    return QDir(folder).entryList({"*.part", "*.raw"}, QDir::Files | QDir::Hidden);
}

// Returns null when the asset does not open; audioTrack is set only when the asset has an audio
// stream.
MediaRuntimePtr openRuntime(const QString &path) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return nullptr;
    auto runtime = std::make_shared<MediaRuntime>(*opened.asset);
    if (const AvAsset::Stream *audio = opened.asset->audioStream())
        runtime->audioTrack = *audio;
    return runtime;
}

Clip audioClip(const QUuid &asset, bool reversed) {
    // Only the kind, the asset and the reversed flag matter to the await tests that use this clip.
    Clip clip(QUuid::createUuid(), ClipKind::audio, 0, 1);
    clip.assetID = asset;
    clip.reversed = reversed;
    return clip;
}

} // namespace

TEST(ReverseAudio, HeaderHoldsTheLayoutForFramesAndRate) {
    struct Case {
        quint32 frames;
        quint32 rate;
    } cases[] = {{0, 48000}, {3, 44100}, {262'145, 8000}, {1'073'741'805, 48000}};
    for (const Case &c : cases) {
        const QByteArray h = ReverseAudio::wavHeader(c.frames, c.rate);
        ASSERT_EQ(h.size(), 44) << c.frames;
        EXPECT_EQ(h.mid(0, 4), "RIFF");
        // The RIFF size counts everything after its own field: the 36 remaining header bytes plus
        // the data.
        EXPECT_EQ(u32(h, 4), 36 + 4 * c.frames) << c.frames;
        EXPECT_EQ(h.mid(8, 4), "WAVE");
        EXPECT_EQ(h.mid(12, 4), "fmt ");
        EXPECT_EQ(u32(h, 16), 16u);
        EXPECT_EQ(u16(h, 20), 1u);
        EXPECT_EQ(u16(h, 22), 2u);
        EXPECT_EQ(u32(h, 24), c.rate);
        // Byte rate is rate × 4 because each frame holds two channels of two bytes; 44100 gives
        // 176400.
        EXPECT_EQ(u32(h, 28), 4 * c.rate);
        EXPECT_EQ(u16(h, 32), 4u);
        EXPECT_EQ(u16(h, 34), 16u);
        EXPECT_EQ(h.mid(36, 4), "data");
        EXPECT_EQ(u32(h, 40), 4 * c.frames) << c.frames;
    }
}

// Rates that are missing, NaN, negative, below 8000 or absurdly large (1e12) all fall back to
// 48000, and fractions are cut off, so 22050.7 becomes 22050.
TEST(ReverseAudio, SampleRateBelow8000OrMissingBecomes48000) {
    struct Case {
        double stream;
        quint32 expected;
    } cases[] = {{0, 48000},       {7999.9, 48000},  {-44100, 48000},       {8000, 8000},
                 {44100.0, 44100}, {22050.7, 22050}, {std::nan(""), 48000}, {1e12, 48000}};
    for (const Case &c : cases)
        EXPECT_EQ(ReverseAudio::sampleRateFor(c.stream), c.expected) << c.stream;
}

TEST(ReverseAudio, DataOverThe32BitLimitIsRefused) {
    // 4'294'967'295 − 36: the largest data size whose RIFF size, data plus 36, still fits in 32
    // bits.
    const qint64 limit = 4'294'967'259;
    struct Case {
        qint64 bytes;
        bool fits;
    } cases[] = {{0, true},
                 {limit - 3, true},
                 {limit, true},
                 {limit + 1, false},
                 {qint64(std::numeric_limits<quint32>::max()), false},
                 {-4, false}};
    // limit itself is odd and still fits, so the check tests size only and not frame alignment;
    // negative sizes are refused.
    for (const Case &c : cases)
        EXPECT_EQ(ReverseAudio::fitsHeader(c.bytes), c.fits) << c.bytes;
}

TEST(ReverseAudio, FramesComeLastFirstWithChannelsKeptAndStrayBytesDropped) {
    const QByteArray frames = numberedFrames(3);
    // One to three trailing bytes make no whole frame and must be dropped, so the output is always
    // 12 bytes.
    for (int stray = 0; stray < 4; ++stray) {
        const QByteArray raw = frames + QByteArray(stray, '\x7f');
        const QByteArray out = reversedWhole(raw);
        ASSERT_EQ(out.size(), 12) << stray;
        for (int i = 0; i < 3; ++i) {
            // Output frame 0 is input frame 2, so it holds left 2 and right -2.
            EXPECT_EQ(s16(out, 4 * i), 2 - i) << "left of output frame " << i;
            EXPECT_EQ(s16(out, 4 * i + 2), -(2 - i)) << "right of output frame " << i;
        }
    }
    // Three bytes are less than one frame, so nothing is handed out.
    EXPECT_TRUE(reversedWhole(QByteArray(3, '\1')).isEmpty());
}

TEST(ReverseAudio, LongSoundIsWrittenInBlocksOfAtMost262144Frames) {
    const qint64 frames = 262'145;
    const QByteArray raw = numberedFrames(frames);
    QList<QByteArray> blocks;
    ReverseAudio::reverseFrames(raw, [&blocks](QByteArrayView block) {
        blocks.append(block.toByteArray());
        return true;
    });
    // 262'145 frames make one full block of 262'144 and a second block of one frame.
    ASSERT_EQ(blocks.size(), 2);
    ASSERT_EQ(blocks[0].size(), 262'144 * 4);
    ASSERT_EQ(blocks[1].size(), 4);
    // The first block starts with the last frame (index 262'144) and ends with frame 1; frame 0
    // comes alone in the second block.
    EXPECT_EQ(blocks[0].mid(0, 4), raw.mid((frames - 1) * 4, 4));
    EXPECT_EQ(blocks[0].mid(262'143 * 4, 4), raw.mid(4, 4));
    EXPECT_EQ(blocks[1], raw.mid(0, 4));

    int calls = 0;
    // A callback that returns false stops the walk after the first block, and reverseFrames then
    // returns false.
    EXPECT_FALSE(ReverseAudio::reverseFrames(raw, [&calls](QByteArrayView) {
        ++calls;
        return false;
    }));
    EXPECT_EQ(calls, 1);
}

class ReverseAudioFile : public MediaTest {};

TEST_F(ReverseAudioFile, WrittenFileHoldsTheSourceSamplesReversed) {
    const QString source = makeMedia(
        "reverse-lr-44100.wav",
        {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=44100:d=0.5",
         "-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.isEmpty());
    const QString target = Reverser::audioURL(source);
    EXPECT_TRUE(target.startsWith(Reverser::folder() + '/'));
    EXPECT_TRUE(target.endsWith(".wav"));

    // write gives no Failure on success, so a value here means the write failed.
    ASSERT_FALSE(ReverseAudio::write(source, target));
    const QByteArray file = readAll(target);
    ASSERT_GE(file.size(), 44);
    EXPECT_EQ(u32(file, 24), 44100u);
    EXPECT_EQ(u16(file, 22), 2u);

    AvAudioReader reader;
    // The reader resamples to 44100 Hz and two channels, so its floats line up frame for frame
    // with the written file.
    ASSERT_TRUE(reader.open(source, 44100, 2));
    QList<float> forward;
    // Reads until an empty batch marks the end; a nullopt batch is a read error and fails the
    // test.
    while (true) {
        const auto samples = reader.read(8192);
        ASSERT_TRUE(samples.has_value());
        if (samples->isEmpty())
            break;
        forward.append(*samples);
    }
    const qint64 frames = forward.size() / 2;
    // Half a second at 44100 Hz gives 22050 frames.
    ASSERT_EQ(frames, 22050);
    ASSERT_EQ(u32(file, 40), quint32(frames * 4));
    ASSERT_EQ(file.size(), 44 + frames * 4);
    int worst = 0;
    for (qint64 i = 0; i < frames; ++i) {
        // Output frame i must match source frame frames − 1 − i; for i = 0 that is source frame
        // 22049.
        const qint64 f = frames - 1 - i;
        for (int c = 0; c < 2; ++c) {
            // Scales each float by 32768 and rounds it; the check below allows one step of
            // difference from the written sample.
            const int expected = int(std::lround(forward[2 * f + c] * 32768.0f));
            worst = std::max(worst, std::abs(s16(file, 44 + 4 * i + 2 * c) - expected));
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_TRUE(leftovers(Reverser::folder()).isEmpty())
        << leftovers(Reverser::folder()).join(' ').toStdString();
}

TEST_F(ReverseAudioFile, MonoSourceGivesStereoAtItsOwnRate) {
    const QString source =
        makeMedia("reverse-mono-22050.wav",
                  {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=0.25"});
    ASSERT_FALSE(source.isEmpty());
    const QString target = QDir(root.path()).filePath("mono-reversed.wav");
    ASSERT_FALSE(ReverseAudio::write(source, target));
    const QByteArray file = readAll(target);
    ASSERT_GT(file.size(), 44);
    // A mono source is still written as two channels, at the source's own 22050 Hz.
    EXPECT_EQ(u16(file, 22), 2u);
    EXPECT_EQ(u32(file, 24), 22050u);
    const qint64 frames = (file.size() - 44) / 4;
    // 0.25 s × 22050 = 5512.5 frames, so a difference of up to two frames is allowed.
    EXPECT_NEAR(double(frames), 0.25 * 22050, 2);
    for (qint64 i = 0; i < frames; ++i)
        ASSERT_EQ(s16(file, 44 + 4 * i), s16(file, 44 + 4 * i + 2)) << "frame " << i;
}

TEST_F(ReverseAudioFile, EmptySoundGivesAHeaderOnly) {
    const QString source =
        makeMedia("reverse-empty.wav", {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1",
                                        "-t", "0", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.isEmpty());
    const QString target = QDir(root.path()).filePath("empty-reversed.wav");
    ASSERT_FALSE(ReverseAudio::write(source, target));
    const QByteArray file = readAll(target);
    ASSERT_EQ(file.size(), 44);
    EXPECT_EQ(u32(file, 4), 36u);
    EXPECT_EQ(u32(file, 40), 0u);
}

TEST_F(ReverseAudioFile, TwoWritesOfOneTargetAtOnceBothLeaveAWholeFile) {
    const QString source = toneWav();
    const QString target = Reverser::audioURL(source);
    std::optional<ReverseAudio::Failure> results[2];
    // Both threads write the same target at once; each must succeed, and the file left behind must
    // be whole, not a mix.
    std::thread first([&] { results[0] = ReverseAudio::write(source, target); });
    std::thread second([&] { results[1] = ReverseAudio::write(source, target); });
    first.join();
    second.join();
    EXPECT_FALSE(results[0]);
    EXPECT_FALSE(results[1]);
    const QByteArray file = readAll(target);
    // 96000 frames of 4 bytes: two seconds at 48000 Hz.
    EXPECT_EQ(file.size(), 44 + 2 * 48000 * 4);
    EXPECT_TRUE(leftovers(Reverser::folder()).isEmpty());
}

TEST_F(ReverseAudioFile, UnreadableSourceWritesNothing) {
    const QString bogus = QDir(root.path()).filePath("not-sound.wav");
    {
        QFile file(bogus);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is no sound at all");
    }
    const QString target = QDir(root.path()).filePath("bogus-reversed.wav");
    // Text that is no sound must fail with this message, leave no target and leave no partial
    // files in either folder.
    const auto failure = ReverseAudio::write(bogus, target);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Couldn't read the sound.");
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(leftovers(root.path()).isEmpty());
    EXPECT_TRUE(leftovers(Reverser::folder()).isEmpty());
}

TEST_F(ReverseAudioFile, FailedMoveLeavesNoPartFile) {
    // A folder that is not empty cannot be replaced by a file.
    const QString target = QDir(root.path()).filePath("occupied.wav");
    // Making a file inside the folder keeps it from being empty, so moving the finished file onto
    // it has to fail.
    ASSERT_TRUE(QDir().mkpath(target + "/inside"));
    const auto failure = ReverseAudio::write(toneWav(), target);
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->message.isEmpty());
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(leftovers(root.path()).isEmpty());
    EXPECT_TRUE(leftovers(Reverser::folder()).isEmpty());
}

TEST_F(ReverseAudioFile, StoreJobIsSharedAttachesOnceAndThenStartsNothing) {
    const QString source = toneWav();
    ASSERT_FALSE(source.isEmpty());
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    store.runtimes.insert(id, openRuntime(source));
    int ready = 0;
    store.onReverseReady = [&ready] { ++ready; };

    const MediaTaskPtr first = store.reverseAudioJob(id);
    ASSERT_TRUE(first);
    // A second request while the job runs returns the same task and does not start another.
    EXPECT_EQ(store.reverseAudioJob(id), first);
    EXPECT_FALSE(store.reversedAudio(id));
    ASSERT_TRUE(pump([&] { return first->isFinished(); }));

    const auto sound = store.reversedAudio(id);
    ASSERT_TRUE(sound.has_value());
    EXPECT_NEAR(sound->range.duration, 2.0, 0.01);
    EXPECT_EQ(sound->asset.path(), Reverser::audioURL(source));
    // The finished job removes itself from reverseJobs and fires onReverseReady just once.
    EXPECT_TRUE(store.reverseJobs.isEmpty());
    EXPECT_EQ(ready, 1);
    // Once the sound is attached, a new request starts nothing, and an unknown id gets no job
    // either.
    EXPECT_FALSE(store.reverseAudioJob(id));
    EXPECT_FALSE(store.reverseAudioJob(QUuid::createUuid()));
}

TEST_F(ReverseAudioFile, ExistingTargetIsUsedUnread) {
    const QString source = toneWav();
    const QString other = toneWav(0.5);
    ASSERT_FALSE(source.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    // A 0.5 s tone placed at the target path in advance; a duration of 0.5 rather than 2 shows the
    // job used that file without writing it again.
    ASSERT_TRUE(QFile::copy(other, Reverser::audioURL(source)));

    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    store.runtimes.insert(id, openRuntime(source));
    const MediaTaskPtr task = store.reverseAudioJob(id);
    ASSERT_TRUE(task);
    ASSERT_TRUE(pump([&] { return task->isFinished(); }));
    const auto sound = store.reversedAudio(id);
    ASSERT_TRUE(sound.has_value());
    EXPECT_NEAR(sound->range.duration, 0.5, 0.01);
}

TEST_F(ReverseAudioFile, CancelledJobAttachesNothing) {
    const QString source = toneWav();
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    store.runtimes.insert(id, openRuntime(source));
    int ready = 0;
    store.onReverseReady = [&ready] { ++ready; };
    const MediaTaskPtr task = store.reverseAudioJob(id);
    ASSERT_TRUE(task);
    // Cancelled before it finishes: nothing is attached, no callback fires and the task stays in
    // reverseJobs.
    task->cancel();
    ASSERT_TRUE(pump([&] { return task->isFinished(); }));
    EXPECT_FALSE(store.runtimes[id]->reversedAudio);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(store.reverseJobs.value(id), task);
    // Nor is the reversed sound put in place, where a later job would use it unread.
    EXPECT_FALSE(QFile::exists(Reverser::audioURL(source)));
}

TEST_F(ReverseAudioFile, AwaitWaitsForOneJobPerSharedAsset) {
    const QString source = toneWav();
    MediaStore store(loop);
    const QUuid id = QUuid::createUuid();
    const QUuid unopened = QUuid::createUuid();
    store.runtimes.insert(id, openRuntime(source));
    Project project;
    for (int i = 0; i < 3; ++i)
        project.clips.append(audioClip(id, true));
    project.clips.append(audioClip(unopened, true));
    // Three clips share one opened asset and a fourth names an asset that never opens.
    EXPECT_TRUE(store.reversedAudioPending(project));

    int done = 0;
    store.awaitReversedAudio(project, [&done] { ++done; });
    // The three shared clips start only one job, and the unopened asset starts none.
    EXPECT_EQ(store.reverseJobs.size(), 1);
    EXPECT_EQ(done, 0);
    ASSERT_TRUE(pump([&] { return done > 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(store.runtimes[id]->reversedAudio.has_value());
    // The clip on the unopened asset does not keep the project pending.
    EXPECT_FALSE(store.reversedAudioPending(project));
}

// An export started just after a load asks for sound before the file has opened: the wait
// lasts until it has, and then makes the sound.
TEST_F(ReverseAudioFile, AwaitWaitsForTheFileToOpenFirst) {
    MediaAsset asset;
    asset.path = toneWav();
    asset.name = QStringLiteral("tone");
    asset.kind = MediaKind::audio;
    MediaStore store(loop);
    Project project;
    project.clips.append(audioClip(asset.id, true));
    // markOpening marks the asset as opening, so the project counts as pending before any runtime
    // exists.
    store.markOpening({asset});
    EXPECT_TRUE(store.reversedAudioPending(project));

    int done = 0;
    store.awaitReversedAudio(project, [&done] { ++done; });
    // No job can start until the file is open; open() lets the wait go on and make the sound.
    EXPECT_TRUE(store.reverseJobs.isEmpty());
    store.open({asset});
    ASSERT_TRUE(pump([&] { return done > 0; }));
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(store.runtimes.contains(asset.id));
    EXPECT_TRUE(store.runtimes[asset.id]->reversedAudio.has_value());
    EXPECT_FALSE(store.reversedAudioPending(project));

    // Nothing opening: the wait ends at once.
    store.awaitReversedAudio(project, [&done] { ++done; });
    EXPECT_EQ(done, 2);
}
