/*
 * Checks that importing a folder of generated media makes the shared analysis warmer write one
 * cache file per analysed item, and that a second import after the warmer is reset rewrites none
 * of them. Setup generates four files from generator arguments and places them under disk. Because
 * the warmer is a process-wide singleton, it is reset and bound to the fixture loop before each
 * test and unbound afterwards. importAndWarm imports into a new model, pumps the loop until the
 * warmer is idle, and keeps the model in models for the rest of the test.
 */
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/MediaAnalyzer.h"
#include "media/MediaUnderstanding.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString analysisImportMedia(const QString &name, const QStringList &args) {
    return makeMedia(u"analysis-import-"_s + name, args);
}

// Name -> modification time of every file in the analysis cache.
QMap<QString, QDateTime> analysisImportCache() {
    // Keyed and sorted by file name, so comparing two snapshots checks both which files exist and
    // that none has a new modification time.
    QMap<QString, QDateTime> files;
    for (const QFileInfo &info :
         QDir(MediaAnalyzer::cacheFolder()).entryInfoList(QDir::Files, QDir::Name))
        files.insert(info.fileName(), info.lastModified());
    return files;
}

class AnalysisImport : public ::testing::Test {
  protected:
    void SetUp() override {
        warmer.reset();
        warmer.setMainLoop(&f.loop);
        disk = f.dir.filePath(u"disk/Shoot"_s);
        const struct {
            const char *name;
            QStringList args;
        } files[] = {
            {"still.png",
             {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x240"_s, u"-frames:v"_s, u"1"_s}},
            {"clip.mp4",
             {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=2"_s,
              u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s}},
            {"song.wav",
             {u"-f"_s, u"lavfi"_s, u"-i"_s,
              u"aevalsrc=0.7*sin(2*PI*60*t)*exp(-20*mod(t\\,0.5)):s=22050:d=9"_s}},
            {"blip.wav", {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=3"_s}},
        };
        for (const auto &file : files) {
            const QString made = analysisImportMedia(QLatin1StringView(file.name), file.args);
            // A file that fails to generate stops setup here, naming the file.
            ASSERT_FALSE(made.isEmpty()) << file.name;
            place(made, disk + u'/' + QLatin1StringView(file.name));
        }
    }
    void TearDown() override {
        warmer.reset();
        warmer.setMainLoop(nullptr);
    }

    // Imports the folder into a fresh model and waits until the warmer has nothing left.
    QList<MediaAsset> importAndWarm() {
        auto model = f.makeModel();
        std::optional<QList<MediaAsset>> result;
        model->importFiles({disk}, false, [&](const QList<MediaAsset> &a) { result = a; });
        EXPECT_TRUE(pumpUntil(f.loop, [&] { return result.has_value(); }));
        // The store hands videos to the warmer a few seconds after opening them.
        EXPECT_TRUE(pumpUntil(
            f.loop,
            [&] {
                // Three requests match the three cache files the test expects. An empty queue and
                // no work in progress together mean the last result has been written.
                return warmer.requests().size() >= 3 && !warmer.isWorking() &&
                       warmer.queue().isEmpty();
            },
            60));
        models.push_back(std::move(model));
        // If the import callback never ran, an empty list makes the caller's size check fail
        // instead of throwing.
        return result.value_or(QList<MediaAsset>());
    }

    EditorFixture f;
    AnalysisWarmer &warmer = AnalysisWarmer::shared();
    QString disk;
    std::vector<std::unique_ptr<EditorModel>> models;
};

} // namespace

TEST_F(AnalysisImport, ImportedFolderIsAnalysedOnceAndReusedOnTheNextImport) {
    ASSERT_EQ(importAndWarm().size(), 4);
    const QMap<QString, QDateTime> first = analysisImportCache();
    // Only clip.mp4, song.wav and still.png are expected in the cache, so blip.wav must produce no
    // cache file.
    const QStringList expected{
        QFileInfo(MediaAnalyzer::cacheFile(disk + u"/clip.mp4"_s, MediaAnalyzer::clipKind))
            .fileName(),
        QFileInfo(MediaAnalyzer::cacheFile(disk + u"/song.wav"_s, MediaAnalyzer::beatKind))
            .fileName(),
        QFileInfo(MediaAnalyzer::cacheFile(disk + u"/still.png"_s, MediaAnalyzer::clipKind))
            .fileName(),
    };
    // QMap keys come out in name order, so the expected names are sorted before the comparison.
    QStringList names = first.keys();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(names, sortedExpected);
    EXPECT_TRUE(MediaAnalyzer::cachedClip(disk + u"/still.png"_s));
    EXPECT_TRUE(MediaAnalyzer::cachedMusic(disk + u"/song.wav"_s));

    // As after a restart: the warmer starts empty and finds every analysis in the cache.
    warmer.reset();
    ASSERT_EQ(importAndWarm().size(), 4);
    // Equal maps mean the same names and unchanged modification times, so nothing was analysed
    // again.
    EXPECT_EQ(analysisImportCache(), first);
}
