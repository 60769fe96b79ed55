/*
 * Tests how MediaStore records the stamp of each file it opens (modification time to the
 * nanosecond, plus the file number) and what refresh does when the file has changed. changedStamps
 * compares each file as it is now with the stamp recorded at open or refresh, without recording
 * anything. refresh reads the file again, cancels the asset's reverse and enhance jobs, has the
 * shared tag, analysis and transcript stores forget it, and removes the cache files derived from
 * it. Every test starts from a copy of the tone whose modification time is a whole second, so
 * changes of only nanoseconds can be made and detected.
 */
#include "MediaTestSupport.h"
#include "media/AudioEnhancer.h"
#include "media/CacheNames.h"
#include "media/MediaStore.h"
#include "media/MediaUnderstanding.h"
#include "media/Transcripts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Sets the file's modification time to whole seconds plus nanoseconds.
bool setModified(const QString &path, qint64 seconds, long nanoseconds) {
    // Sets the access and modification times to the same value; flag 0 follows symlinks.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool copyFile(const QString &from, const QString &to) {
    // QFile::copy does not overwrite, so any old target is removed first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Rewrites the file's bytes in place: same size, same file number.
bool rewriteInPlace(const QString &path, const QString &from) {
    QFile source(from);
    QFile target(path);
    // Opened without truncation so the file keeps its file number. The write only happens when the
    // sizes match, so the size never changes.
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = source.readAll();
    return target.size() == bytes.size() && target.write(bytes) == bytes.size();
}

// The same length and format as the tone the tests open, at a tenth of its level.
QString quietTone() {
    // volume=0.1 scales the samples to a tenth, about −20 dB, so its waveform peaks are well under
    // half the tone's.
    return makeMedia(QStringLiteral("quiet.wav"),
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-af",
                      "volume=0.1", "-ac", "2"});
}

// An ASSERT in this void helper ends only the helper on failure, not the calling test.
void writeStampedFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

class StampsTest : public MediaTest {
  protected:
    // A whole-second modification time lets tests change only the nanoseconds.
    void SetUp() override {
        MediaTest::SetUp();
        path = root.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(copyFile(toneWav(), path));
        ASSERT_TRUE(setModified(path, 1700000000, 0));
    }
    void TearDown() override {
        // Waits for waveform jobs started during the test, so none of them outlives the fixture.
        pump([&] { return store.waveformJobs.isEmpty(); }, 10);
        MediaTest::TearDown();
    }

    // Turns the asynchronous makeAsset into a call that returns, pumping the loop until the
    // callback fires. On failure the expectations record it and an empty asset is returned.
    MediaAsset openAsset() {
        std::optional<MediaAsset> made;
        bool answered = false;
        store.makeAsset(path, std::nullopt, [&](std::optional<MediaAsset> a) {
            made = std::move(a);
            answered = true;
        });
        EXPECT_TRUE(pump([&] { return answered; }));
        EXPECT_TRUE(made);
        return made.value_or(MediaAsset{});
    }

    // Same pattern for refresh; nullopt means the file could not be read again.
    std::optional<MediaAsset> refresh(const MediaAsset &asset) {
        std::optional<MediaAsset> fresh;
        bool answered = false;
        store.refresh(asset, [&](std::optional<MediaAsset> a) {
            fresh = std::move(a);
            answered = true;
        });
        EXPECT_TRUE(pump([&] { return answered; }));
        return fresh;
    }

    QString path;
    MediaStore store{loop};
};

TEST_F(StampsTest, ChangesWithinOneSecondAreReportedUntilRefreshed) {
    const MediaAsset asset = openAsset();
    // Just opened, so nothing has changed.
    EXPECT_TRUE(store.changedStamps({asset}).isEmpty());

    ASSERT_TRUE(setModified(path, 1700000000, 500000000));
    // The asset passed twice is reported once, keyed by its id.
    const auto changed = store.changedStamps({asset, asset});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.value(asset.id).modifiedNanoseconds, 500000000);
    EXPECT_EQ(store.changedStamps({asset}), changed); // comparing records nothing
    // The cache stem for the recorded stamp equals the stem worked out from the path alone. A
    // change within the same second therefore leaves cache names as they were, which is why a
    // later test expects the derived files to be removed by name.
    EXPECT_EQ(CacheNames::cacheFileStem(path, store.stamps.value(asset.id)),
              CacheNames::cacheFileStem(path));

    // One nanosecond is a change too.
    ASSERT_TRUE(setModified(path, 1700000000, 500000001));
    EXPECT_EQ(store.changedStamps({asset}).value(asset.id).modifiedNanoseconds, 500000001);

    // Refresh records the new stamp and keeps the id, after which nothing is reported.
    const auto fresh = refresh(asset);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id, asset.id);
    EXPECT_TRUE(store.changedStamps({asset}).isEmpty());
}

TEST_F(StampsTest, ReplacementWithSameSizeAndDateButAnotherFileIsReported) {
    const MediaAsset asset = openAsset();
    const QString other = root.filePath(QStringLiteral("other.wav"));
    // The replacement is a copy with the same modification time renamed over the original, so only
    // the file number differs.
    ASSERT_TRUE(copyFile(path, other));
    ASSERT_TRUE(setModified(other, 1700000000, 0));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    const auto changed = store.changedStamps({asset});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_NE(changed.value(asset.id).fileNumber, store.stamps.value(asset.id).fileNumber);
}

TEST_F(StampsTest, UnopenedAndDeletedFilesAreNotReported) {
    const MediaAsset asset = openAsset();
    MediaAsset never = asset;
    never.id = QUuid::createUuid();
    ASSERT_TRUE(setModified(path, 1700000001, 0));
    // never has no recorded stamp, so it is left out even though its file changed.
    EXPECT_EQ(store.changedStamps({asset, never}).keys(), QList<QUuid>{asset.id});
    ASSERT_TRUE(QFile::remove(path));
    // A deleted file is not reported either.
    EXPECT_TRUE(store.changedStamps({asset, never}).isEmpty());
}

TEST_F(StampsTest, RefreshForgetsAnalysesAndCancelsJobs) {
    MediaAsset asset = openAsset();
    // Let the work that follows an open (tags, analysis, transcription) run first.
    loop.advance(3.5);
    const QString copy = root.filePath(QStringLiteral("copy.mov"));
    ASSERT_TRUE(copyFile(path, copy));
    // A playable copy is set, so refresh must forget both the source URL and the playable URL.
    asset.playablePath = copy;
    const MediaTaskPtr reverse = MediaTask::make();
    const MediaTaskPtr enhance = MediaTask::make();
    // Jobs are placed in the store by hand, to see refresh cancel and remove them.
    store.reverseJobs.insert(asset.id, reverse);
    store.enhanceJobs.insert(asset.id, enhance);
    // Resetting the shared stores leaves their forgotten lists holding only what this refresh
    // forgets.
    SceneTagStore::shared().reset();
    AnalysisWarmer::shared().reset();
    Transcripts::shared().request(QUrl::fromLocalFile(path), false);

    // With the file gone the refresh fails, yet the cancelling and forgetting still happen.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(refresh(asset), std::nullopt);
    EXPECT_TRUE(reverse->isCancelled());
    EXPECT_TRUE(enhance->isCancelled());
    EXPECT_FALSE(store.reverseJobs.contains(asset.id));
    EXPECT_FALSE(store.enhanceJobs.contains(asset.id));
    const QList<QUrl> both{QUrl::fromLocalFile(path), QUrl::fromLocalFile(copy)};
    EXPECT_EQ(SceneTagStore::shared().forgotten(), both);
    EXPECT_EQ(AnalysisWarmer::shared().forgotten(), both);
    EXPECT_FALSE(Transcripts::shared().state(QUrl::fromLocalFile(path)));
    // A failed read keeps what the store had.
    EXPECT_TRUE(store.runtimes.contains(asset.id));
    EXPECT_TRUE(store.stamps.contains(asset.id));
}

TEST_F(StampsTest, FileRewrittenWithinTheSameSecondLosesItsDerivedFiles) {
    const MediaAsset asset = openAsset();
    pump([&] { return store.waveformJobs.isEmpty(); });
    const QString waveform =
        CacheNames::cacheFile(QStringLiteral("Waveforms"), path, QStringLiteral(".wave"));
    ASSERT_TRUE(QFile::exists(waveform)) << "the opening's job wrote the old waveform";
    // Each cache file named after this path, across the cache folders, is expected to be removed
    // by refresh.
    const QStringList planted{
        CacheNames::cacheFile(QStringLiteral("Reversed"), path, QStringLiteral(".wav")),
        CacheNames::cacheFile(QStringLiteral("Converted"), path, QStringLiteral(".mov")),
        CacheNames::cacheFile(QStringLiteral("Enhanced"), path, QStringLiteral("-v1-voice.wav")),
        CacheNames::cacheFile(QStringLiteral("Enhanced"), path, QStringLiteral("-v1-rest.wav")),
        CacheNames::cacheFile(QStringLiteral("Scrub"), path, QStringLiteral(".scrubjpg")),
        CacheNames::cacheFile(QStringLiteral("Scrub"), path, QStringLiteral(".strip")),
        CacheNames::cacheFile(QStringLiteral("Analyses"), path, QStringLiteral("-clip-v2.json")),
    };
    // These files only share a folder or a name prefix with the path's cache files and must
    // survive, so removal goes by exact name and not by prefix.
    const QStringList unrelated{
        CacheNames::cacheFolder(QStringLiteral("Waveforms")) + QStringLiteral("/other-1.wave"),
        // Another file whose name begins like this one's stem.
        CacheNames::cacheFolder(QStringLiteral("Scrub")) + u'/' + CacheNames::cacheFileStem(path) +
            QStringLiteral("x.strip"),
    };
    for (const QString &file : planted + unrelated)
        writeStampedFile(file, "stale");
    const Waveform oldWaveform = store.waveforms.value(asset.id);

    // The quiet tone has the same length and format, so it rewrites the file in place. With the
    // time moved only within the same second, the nanoseconds are all that reveal the change.
    ASSERT_TRUE(rewriteInPlace(path, quietTone()));
    ASSERT_TRUE(setModified(path, 1700000000, 700000000));
    ASSERT_EQ(store.changedStamps({asset}).size(), 1);
    ASSERT_TRUE(refresh(asset));
    ASSERT_TRUE(pump([&] { return store.waveformJobs.isEmpty(); }));
    for (const QString &file : planted)
        EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
    for (const QString &file : unrelated)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    // The waveform under the same name is the new contents', made anew.
    const std::optional<Waveform> rewritten = Waveform::load(waveform);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, store.waveforms.value(asset.id));
    // The contents are ten times quieter, so the new peak is well under half the old one.
    EXPECT_LT(rewritten->peaks.value(10), oldWaveform.peaks.value(10) / 2);
}

TEST_F(StampsTest, AJobCancelledByARefreshPutsNoFileInPlace) {
    const MediaAsset asset = openAsset();
    pump([&] { return store.waveformJobs.isEmpty(); });
    // The enhancement has read the old contents and waits to write its stems.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The runner signals that it has started, then blocks until released before writing both
    // stems, like an enhancement that has already read the old contents.
    AudioEnhancer::setRunnerForTesting(
        [&entered, released](const QString &, const AudioEnhancer::Stems &stems,
                             const AudioEnhancer::Progress &) -> std::optional<QString> {
            entered.set_value();
            released.wait();
            for (const QString &file : {stems.voice, stems.rest}) {
                QFile out(file);
                if (!out.open(QIODevice::WriteOnly) || out.write("old contents") < 0)
                    return QStringLiteral("write failed");
            }
            return std::nullopt;
        });
    const MediaTaskPtr job = store.enhanceJob(asset.id);
    ASSERT_TRUE(job);
    // The job is now inside the runner, and no stem exists yet.
    entered.get_future().wait();

    ASSERT_TRUE(rewriteInPlace(path, quietTone()));
    ASSERT_TRUE(setModified(path, 1700000000, 700000000));
    // The stem paths are taken before refresh, so those exact files can be checked afterwards.
    const AudioEnhancer::Stems stems = AudioEnhancer::stems(path);
    EXPECT_TRUE(refresh(asset));
    EXPECT_TRUE(job->isCancelled());
    // Released only after refresh, so the runner writes its stems for a job that is already
    // cancelled, and the store is expected to discard them.
    release.set_value();
    EXPECT_TRUE(pump([&] { return job->isFinished(); }));
    // Restores the real runner for the tests that follow.
    AudioEnhancer::setRunnerForTesting({});
    EXPECT_FALSE(QFile::exists(stems.voice));
    EXPECT_FALSE(QFile::exists(stems.rest));
    EXPECT_FALSE(store.runtimes.value(asset.id)->enhancedAudio);
    // Nor is anything of the run left beside them.
    EXPECT_TRUE(QDir(QFileInfo(stems.voice).absolutePath())
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
}
