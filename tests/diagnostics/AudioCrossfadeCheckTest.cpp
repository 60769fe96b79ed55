/*
 * Runs the audio crossfade self-check against one real clip with a tone, made by ffmpeg once for
 * the whole suite and read into a fresh media store for each test. The first test builds the
 * check's four-clip fixture from that asset and compares the probe's verdict line, then removes
 * one dissolve to see which probes depend on it. The second runs the whole check coroutine, which
 * prints an export line and then the verdict line and folds both into the caller's flag. An export
 * hook set for one case at a time can damage the written file after the export reports done.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/AudioCrossfadeCheck.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

class AudioCrossfadeCheckTest : public testing::Test {
  protected:
    // The media is made once for the whole suite; if ffmpeg fails, the path is cleared, and SetUp
    // turns that empty path into a skip for every test.
    static void SetUpTestSuite() {
        s_folders = new CheckSuiteFolders;
        s_clip = s_folders->file(u"clip.mp4"_s);
        if (!makeMovieWithTone(s_clip, u"160x90"_s, 6))
            s_clip.clear();
    }
    // Deleting the folders also removes the temporary media folder and the clip inside it.
    static void TearDownTestSuite() {
        delete s_folders;
        s_folders = nullptr;
    }
    // Each test reads the clip into its own store, so the project starts with that one asset and
    // no clips.
    void SetUp() override {
        if (s_clip.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
        m_asset = readTestAsset(m_store, s_clip);
        ASSERT_TRUE(m_asset);
        m_project.assets.append(*m_asset);
    }

    // Heap-held statics, so the folders and the clip path outlive each single test and are made
    // only once in SetUpTestSuite.
    static inline CheckSuiteFolders *s_folders = nullptr;
    static inline QString s_clip;
    MediaStore m_store;
    std::optional<MediaAsset> m_asset;
    Project m_project;
};

// The editor's crossfade rules pass every probe; a cut without its dissolve shows which
// probes need the transition.
TEST_F(AudioCrossfadeCheckTest, ProbesTheFixtureAndItsVariants) {
    // The fixture holds four clips at 30 fps, and its third clip starts 3 s into the source.
    const Project fixture = SelfTest::crossfadeFixture(m_project, m_asset->id);
    ASSERT_EQ(fixture.clips.size(), 4);
    EXPECT_EQ(fixture.fps, 30.0);
    EXPECT_EQ(fixture.clips[2].sourceStart, 3.0);
    EXPECT_EQ(SelfTest::probeAudioCrossfade(fixture, m_store).line(),
              u"AUDIO CROSSFADE OK shape=true power=true rolls=2 dip=true dipRolls=1 "
              "unlinked=true exported=true"_s);

    // With the third clip's dissolve removed, shape and dip fail, the roll count falls from 2 to
    // 1, and unlinked still holds, so only those probes depend on the transition.
    Project plainCut = fixture;
    plainCut.editClip(fixture.clips[2].id)->transitionIn.reset();
    const SelfTest::CrossfadeVerdict cut = SelfTest::probeAudioCrossfade(plainCut, m_store);
    EXPECT_FALSE(cut.passed());
    EXPECT_FALSE(cut.shape);
    EXPECT_FALSE(cut.dip);
    EXPECT_EQ(cut.rolls, 1);
    EXPECT_TRUE(cut.unlinked);
}

// The check's verdict and its export both fold into the run's flag, which never comes back
// to true; an export that reports done for an empty file fails the check too.
TEST_F(AudioCrossfadeCheckTest, FoldsVerdictAndExportIntoTheFlag) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    // Cuts the exported file to zero bytes; when used as the done hook, the export reports done
    // but leaves an empty file.
    const auto emptied = [](const QString &path) { QFile::resize(path, 0); };
    const struct {
        bool okBefore;
        QString outDir;
        std::function<void(const QString &)> broken;
        bool okAfter;
        QString exportLine;
        bool exported;
    } cases[] = {
        {true, out.path(), nullptr, true, u"EXPORT OK crossfade.wav"_s, true},
        {false, out.path(), nullptr, false, u"EXPORT OK crossfade.wav"_s, true},
        {true, out.filePath(u"absent"_s), nullptr, false, u"EXPORT FAIL crossfade.wav: failed("_s,
         false},
        {true, out.path(), emptied, false,
         u"EXPORT FAIL crossfade.wav: done, but the file is missing or empty"_s, false},
    };
    for (const auto &c : cases) {
        selftestfixtures::CaughtLines caught;
        // The hook is set before each run and cleared after it, so later cases and tests export
        // without damage.
        SelfTest::setExportDoneHookForTesting(c.broken);
        bool ok = c.okBefore;
        QCoro::waitFor(
            SelfTest::checkAudioCrossfade(m_project, *m_asset, m_store, ok, wav, c.outDir));
        SelfTest::setExportDoneHookForTesting(nullptr);
        const QStringList lines = caught.lines();
        EXPECT_EQ(ok, c.okAfter);
        // The check prints exactly two lines: the export result first, then the crossfade verdict.
        ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.exportLine)) << lines[0].toStdString();
        EXPECT_TRUE(
            lines[1].startsWith(c.exported ? u"AUDIO CROSSFADE OK"_s : u"AUDIO CROSSFADE FAIL"_s))
            << lines[1].toStdString();
        // The exported field closes the verdict line and follows the export result, not the other
        // probes.
        EXPECT_TRUE(lines[1].endsWith(c.exported ? u" exported=true"_s : u" exported=false"_s))
            << lines[1].toStdString();
    }
}

} // namespace
