/*
 * Tests the process-wide AnalysisWarmer. It analyses files one at a time in the order they arrive
 * and drops any path that is already queued, running or done. It keeps bounded records of
 * forgotten paths, and on cancel or shutdown it stops without writing a cache. The fixture resets
 * the shared warmer, points it at the test loop and logs start and end events through its two
 * callbacks, while idle pumps the loop for up to 60 s until nothing runs or waits. The cancel
 * tests first take every BlockingWork slot, so the analysis is stuck waiting for one when cancel
 * arrives.
 */
#include "AnalysisFixtures.h"

#include "media/MediaAnalyzer.h"
#include "media/MediaUnderstanding.h"
#include "platform/av/BlockingWork.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// These paths never exist on disk; they serve only as keys for forget records.
QUrl fileNumber(int i) { return QUrl::fromLocalFile(QStringLiteral("/media/clip-%1.mov").arg(i)); }

// Takes or gives back all maxConcurrent slots; each call with true must be followed by one with
// false, or the slots stay taken.
void warmerHoldSlots(bool hold) {
    for (int i = 0; i < BlockingWork::maxConcurrent; ++i)
        hold ? BlockingWork::acquire() : BlockingWork::release();
}

class AnalysisWarmerTest : public MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        warmer.reset();
        warmer.setMainLoop(&loop);
        warmer.onStarted = [this](const AnalysisWarmer::Request &r) {
            events.append(u"start "_s + r.file.fileName());
            // The warmer already counts itself as working when it reports a start.
            EXPECT_TRUE(warmer.isWorking());
        };
        warmer.onFinished = [this](const AnalysisWarmer::Request &r) {
            events.append(u"end "_s + r.file.fileName());
        };
    }
    void TearDown() override {
        warmer.reset();
        warmer.onStarted = nullptr;
        warmer.onFinished = nullptr;
        warmer.setMainLoop(nullptr);
        MediaTest::TearDown();
    }
    QUrl still(int i) {
        // The hue is i * 30 mod 360, so each of the first twelve stills gets its own colour.
        const QString path = root.filePath(u"still-%1.png"_s.arg(i));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 30 % 360, 200, 200));
        EXPECT_TRUE(image.save(path));
        return QUrl::fromLocalFile(path);
    }
    bool idle() {
        return pump([&] { return !warmer.isWorking() && warmer.queue().isEmpty(); }, 60);
    }

    AnalysisWarmer &warmer = AnalysisWarmer::shared();
    QStringList events;
};

} // namespace

TEST_F(AnalysisWarmerTest, FilesAreAnalysedOneAtATimeInArrivalOrder) {
    QList<QUrl> files;
    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        files.append(still(i));
        expected << u"start still-%1.png"_s.arg(i) << u"end still-%1.png"_s.arg(i);
    }
    for (const QUrl &file : files)
        warmer.warm(file, MediaKind::image, false);
    // Handed in again while waiting or running: dropped by path.
    for (const QUrl &file : files)
        warmer.warm(file, MediaKind::image, false);
    // The first file starts running as soon as it is handed in, which leaves nine waiting; the
    // second round of ten adds nothing.
    EXPECT_EQ(warmer.queue().size(), 9);
    EXPECT_EQ(warmer.requests().size(), 10);
    ASSERT_TRUE(idle());
    // Each start is followed by its own end before the next start, in the order the files were
    // handed in.
    EXPECT_EQ(events, expected);
    for (const QUrl &file : files)
        EXPECT_TRUE(MediaAnalyzer::cachedClip(file.toLocalFile())) << file.toString().toStdString();

    // Once analysed, a path is not taken again until forgotten.
    events.clear();
    warmer.warm(files[3], MediaKind::image, false);
    EXPECT_TRUE(events.isEmpty());
    // Forgetting the path clears its done mark and removes it from the queue, so the next warm
    // analyses it again.
    warmer.forget(files[3]);
    EXPECT_FALSE(warmer.isQueued(files[3]));
    warmer.warm(files[3], MediaKind::image, false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(events, (QStringList{u"start still-3.png"_s, u"end still-3.png"_s}));
}

TEST_F(AnalysisWarmerTest, ForgettingAWaitingFileKeepsItsEntryAndFailuresAreNotRetried) {
    const QUrl first = still(1);
    const QUrl second = still(2);
    const QString brokenPath = root.filePath(u"broken.png"_s);
    ASSERT_TRUE(analysisWriteFile(brokenPath, "not a picture"));
    const QUrl broken = QUrl::fromLocalFile(brokenPath);
    warmer.warm(first, MediaKind::image, false);
    warmer.warm(second, MediaKind::image, false);
    warmer.warm(broken, MediaKind::image, false);
    // Forgetting a waiting file records it but does not remove it: first is running, and second
    // and broken still wait.
    warmer.forget(second);
    EXPECT_EQ(warmer.queue().size(), 2);
    ASSERT_TRUE(idle());
    // Start and end for all three files, the forgotten one included.
    EXPECT_EQ(events.size(), 6);
    EXPECT_TRUE(events.contains(u"end still-2.png"_s));
    EXPECT_FALSE(MediaAnalyzer::cachedClip(brokenPath));
    events.clear();
    // The broken file failed and left no cache, yet it is not taken again.
    warmer.warm(broken, MediaKind::image, false);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(warmer.forgotten(), QList<QUrl>{second});
}

TEST_F(AnalysisWarmerTest, CancelStopsTheRunningAnalysisWithoutWritingAndDropsTheQueue) {
    const QString video = analysisVideo(20);
    const QString song = makeMedia(
        u"warmer-song.wav"_s,
        {"-f", "lavfi", "-i", "aevalsrc=0.7*sin(2*PI*60*t)*exp(-20*mod(t\\,0.5)):s=22050:d=30"});
    ASSERT_FALSE(video.isEmpty());
    ASSERT_FALSE(song.isEmpty());
    const struct {
        QString path;
        MediaKind kind;
        bool music;
        QLatin1StringView cacheKind;
    } rows[] = {
        {video, MediaKind::video, false, MediaAnalyzer::clipKind},
        {song, MediaKind::audio, true, MediaAnalyzer::beatKind},
    };
    for (const auto &row : rows) {
        events.clear();
        const QUrl next = still(1);
        // Every blocking-read slot held: the analysis starts and waits for one, so the cancel
        // surely lands while it runs.
        warmerHoldSlots(true);
        warmer.warm(QUrl::fromLocalFile(row.path), row.kind, row.music);
        warmer.warm(next, MediaKind::image, false);
        EXPECT_TRUE(warmer.isWorking());
        // The cancel stops the running file and empties the queue, so next never starts.
        warmer.cancel();
        warmerHoldSlots(false);
        EXPECT_TRUE(warmer.queue().isEmpty());
        ASSERT_TRUE(idle());
        const QString name = QFileInfo(row.path).fileName();
        EXPECT_EQ(events, (QStringList{u"start "_s + name, u"end "_s + name}));
        EXPECT_FALSE(QFile::exists(MediaAnalyzer::cacheFile(row.path, row.cacheKind)))
            << name.toStdString();
        EXPECT_FALSE(MediaAnalyzer::cachedClip(next.toLocalFile()));
        // Resets the warmer between rows so the second row starts with no records of the first.
        warmer.reset();
    }

    // At quit the running analysis is cancelled and nothing more starts.
    warmerHoldSlots(true);
    warmer.warm(QUrl::fromLocalFile(video), MediaKind::video, false);
    warmerHoldSlots(false);
    // Shutdown cancels the running analysis at once, and every warm after it is ignored.
    warmer.shutdown();
    EXPECT_FALSE(warmer.isWorking());
    warmer.warm(still(2), MediaKind::image, false);
    EXPECT_FALSE(warmer.isWorking());
    EXPECT_FALSE(QFile::exists(MediaAnalyzer::cacheFile(video, MediaAnalyzer::clipKind)));
}

TEST_F(AnalysisWarmerTest, RecordsOfALongSessionStayBounded) {
    for (int i = 0; i < 2000; ++i) {
        warmer.forget(fileNumber(i + 5000));
        SceneTagStore::shared().forget(fileNumber(i + 5000));
    }
    // 2000 forgets leave only the newest maxKept entries, the last being clip 6999 (5000 + 1999).
    EXPECT_EQ(warmer.forgotten().size(), AnalysisWarmer::maxKept);
    EXPECT_EQ(warmer.forgotten().last(), fileNumber(6999));
    EXPECT_EQ(SceneTagStore::shared().forgotten().size(), SceneTagStore::maxKept);
    EXPECT_EQ(SceneTagStore::shared().forgotten().last(), fileNumber(6999));
    // SceneTagStore is shared across the process, so its records are cleared for later tests.
    SceneTagStore::shared().reset();
}
