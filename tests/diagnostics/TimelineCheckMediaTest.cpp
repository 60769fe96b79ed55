/*
 * Runs the timeline self-checks that need real media: short transition handles, the speed ramp,
 * loudness and ducking. They use a small movie with sound and a 4-second stereo 330 Hz tone, both
 * made once per suite by ffmpeg. Each test loads both files into a fresh MediaStore and a base
 * project that holds the two assets. It runs a check to its end with QCoro::waitFor and reads the
 * report lines through CaughtLines. Passing the exporter that writes nothing shows that a check
 * fails on its own export, not on a file an earlier run left in the same folder.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/LoudnessCheck.h"
#include "diagnostics/selftest/SpeedRampCheck.h"
#include "diagnostics/selftest/TransitionCheck.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// An exporter that writes nothing and says it failed.
SelfTest::ExportRoutine timelineCheckNoExport() {
    // Ignores every argument and returns false without touching the output path, so no file
    // appears.
    return [](Project, MediaStore &, ExportSettings, QString) -> QCoro::Task<bool> {
        co_return false;
    };
}

// The timeline checks that read media and export, on a small movie with sound and a tone.
class TimelineCheckMediaTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_folders = new CheckSuiteFolders;
        s_clip = s_folders->file(u"clip.mp4"_s);
        s_tone = s_folders->file(u"tone.wav"_s);
        // Clearing s_clip on either failure is the one flag SetUp reads to skip every test.
        if (!makeMovieWithTone(s_clip, u"160x90"_s, 6) ||
            !selftestfixtures::makeMedia(
                {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=330:d=4"_s, u"-ac"_s, u"2"_s, s_tone}))
            s_clip.clear();
    }
    static void TearDownTestSuite() {
        delete s_folders;
        s_folders = nullptr;
    }
    void SetUp() override {
        if (s_clip.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
        // Loaded into this test's own store, so no store state carries over between tests.
        m_video = load(s_clip);
        m_tone = load(s_tone);
        ASSERT_TRUE(m_video && m_tone);
        // Video first, then tone; tests index the assets in this order, as with fixture.assets[0]
        // below.
        m_base.assets = SharedList<MediaAsset>{*m_video, *m_tone};
    }
    std::optional<MediaAsset> load(const QString &path) { return readTestAsset(m_store, path); }

    static inline CheckSuiteFolders *s_folders = nullptr;
    static inline QString s_clip;
    static inline QString s_tone;
    MediaStore m_store;
    std::optional<MediaAsset> m_video;
    std::optional<MediaAsset> m_tone;
    Project m_base;
};

TEST_F(TimelineCheckMediaTest, ShortHandlesBuildOnTwoLanes) {
    const Project fixture = SelfTest::shortHandlesFixture(m_base, *m_video);
    // Exact comparison: the fixture lengthens the video asset by exactly 0.036 s.
    EXPECT_EQ(fixture.assets[0].duration, m_video->duration + 0.036);
    EXPECT_EQ(SelfTest::probeShortHandles(fixture, m_store).text(),
              u"TRANSITION SHORT HANDLES OK built=true rolls=2"_s);
}

// The ramp passes and exports; an export that writes nothing fails it even with last run's
// ramp.mp4 still there.
TEST_F(TimelineCheckMediaTest, RampPassesAndFailsWhenItsExportWritesNothing) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    {
        // Scoped so this CaughtLines is destroyed, resetting the sink, before the second one
        // opens.
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        // ok starts true, so only the check can turn it false.
        QCoro::waitFor(SelfTest::checkRamp(m_base, *m_video, m_store, out.path(), ok));
        const QStringList lines = caught.lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(ok) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.last().startsWith(u"RAMP OK footage=true length="_s))
            << lines.last().toStdString();
        EXPECT_TRUE(lines.last().contains(
            u" together=true trips=true ends=true split=true mirrored=true flat=true middle=true"_s));
        EXPECT_TRUE(lines.last().contains(u"export=true lasts=true"_s));
        EXPECT_TRUE(QFileInfo(out.filePath(u"ramp.mp4"_s)).isFile());
    }
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    // The same out folder still holds the first run's ramp.mp4; the check must not count it, and
    // it is gone after this run.
    QCoro::waitFor(
        SelfTest::checkRamp(m_base, *m_video, m_store, out.path(), ok, timelineCheckNoExport()));
    const QStringList lines = caught.lines();
    EXPECT_FALSE(ok);
    // A failing ramp prints one DEBUG line with the ramp's values and then its FAIL line.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(u"RAMP DEBUG v=0.0+"_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u" halves=[("_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"RAMP FAIL "_s));
    // The length reads 0.00 because nothing was written.
    EXPECT_TRUE(lines[1].contains(u"export=false lasts=false (0.00 of "_s))
        << lines[1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(out.filePath(u"ramp.mp4"_s)));
}

TEST_F(TimelineCheckMediaTest, LoudnessExportsLandAtTheTargetAndStaleFilesDoNotPass) {
    Project base = m_base;
    // Picture and sound both come from the video asset over 0 to 3 s, so each export is expected
    // to last 3 s.
    Clip picture(base.videoTracks[0].id, ClipKind::video, 0, 3);
    picture.assetID = m_video->id;
    Clip sound(base.audioTracks[0].id, ClipKind::audio, 0, 3);
    sound.assetID = m_video->id;
    base.clips = SharedList<Clip>{picture, sound};
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    {
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        QCoro::waitFor(SelfTest::checkLoudness(base, m_store, out.path(), ok));
        // Filtered because lines other than LOUDNESS ones can be caught too.
        const QStringList lines = caught.lines().filter(u"LOUDNESS"_s);
        EXPECT_TRUE(ok) << caught.lines().join(u'\n').toStdString();
        ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
        // Only the start of the lufs value is pinned, since the measured value may vary within the
        // bounds tested below.
        EXPECT_TRUE(lines[0].startsWith(u"LOUDNESS loud_14.wav OK lufs=-1"_s))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(u" length=3.000/3.000"_s)) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith(u"LOUDNESS burst before: "_s)) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith(u"LOUDNESS loud_burst.wav OK "_s))
            << lines[2].toStdString();
        EXPECT_TRUE(lines[3].startsWith(u"LOUDNESS loud_burst.mp4 OK "_s))
            << lines[3].toStdString();
    }
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkLoudness(base, m_store, out.path(), ok, timelineCheckNoExport()));
    const QStringList lines = caught.lines();
    EXPECT_FALSE(ok);
    ASSERT_FALSE(lines.isEmpty());
    // With nothing written there is no measurement, shown as dashes, and the length reads 0 of 3
    // s.
    EXPECT_EQ(lines[0], u"LOUDNESS loud_14.wav FAIL lufs=- truePeak=- length=0.000/3.000"_s);
}

TEST_F(TimelineCheckMediaTest, DuckExportsAndListsSpansWithoutAVerdict) {
    Project base = m_base;
    // The tone runs on the first audio lane for 2 s and the video's sound on the second lane for 3
    // s, so the spans involve both lanes.
    Clip voice(base.audioTracks[0].id, ClipKind::audio, 0, 2);
    voice.assetID = m_tone->id;
    Clip music(base.audioTracks[1].id, ClipKind::audio, 0, 3);
    music.assetID = m_video->id;
    base.clips = SharedList<Clip>{voice, music};
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    selftestfixtures::CaughtLines caught;
    // There is no ok flag here: the duck check lists its spans and gives no verdict.
    QCoro::waitFor(SelfTest::checkDuck(base, m_store, out.path()));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"EXPORT OK ducked.wav"_s);
    EXPECT_TRUE(lines[1].startsWith(u"DUCK spans=["_s)) << lines[1].toStdString();
    EXPECT_TRUE(QFileInfo(out.filePath(u"ducked.wav"_s)).isFile());
}

// The verdict's bounds, with the length judged against the last sound or picture for wav.
TEST(TimelineCheckLoudness, BoundsOfTheVerdict) {
    using F = ExportSettings::Format;
    // From the rows: loudness passes at -14.59 and fails at -14.6. An unlimited peak passes at
    // -1.0 dB and fails at -0.9. With limited set, -3.0 fails and -2.4 passes. A wav may run 3.001
    // s against the expected 3 s but not 3.003, while an mp4 at 3.003 still passes.
    const struct {
        double lufs, truePeak;
        bool limited;
        F format;
        double seconds;
        bool passes;
    } cases[] = {
        {-14, -1.0, false, F::wav, 3, true},     {-14, -0.9, false, F::wav, 3, false},
        {-14, -3.0, true, F::wav, 3, false},     {-14, -2.4, true, F::wav, 3, true},
        {-14.59, -1.0, false, F::wav, 3, true},  {-14.6, -1.0, false, F::wav, 3, false},
        {-14, -1.0, false, F::wav, 3.001, true}, {-14, -1.0, false, F::wav, 3.003, false},
        {-14, -1.0, false, F::mp4, 3.003, true},
    };
    for (const auto &c : cases) {
        LoudnessMeter::Result r;
        r.lufs = c.lufs;
        r.truePeakDB = c.truePeak;
        EXPECT_EQ(SelfTest::loudnessPasses(r, c.limited, c.format, c.seconds, 3), c.passes)
            << c.lufs << " " << c.truePeak << " " << c.seconds;
    }
    // A missing measurement never passes.
    EXPECT_FALSE(SelfTest::loudnessPasses(std::nullopt, false, F::wav, 3, 3));

    Project p;
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    Clip title(p.videoTracks[0].id, ClipKind::text, 1, 4);
    p.clips = SharedList<Clip>{sound, title};
    // For wav only sound counts, so the 2 s audio clip sets the length; for mp4 the text clip also
    // counts, running from 1 s for 4 s and ending at 5.
    EXPECT_EQ(SelfTest::expectedExportSeconds(p, F::wav), 2.0);
    EXPECT_EQ(SelfTest::expectedExportSeconds(p, F::mp4), 5.0);

    MediaAsset shortTone;
    shortTone.kind = MediaKind::audio;
    shortTone.duration = 2.5;
    // From the assertions: the burst project's first clip takes the tone's full 2.5 s at -24 dB,
    // and the second is a 0.1 s clip starting at 2.0 s.
    const Project burst = SelfTest::burstProject(p, shortTone);
    ASSERT_EQ(burst.clips.size(), 2);
    EXPECT_EQ(burst.clips[0].duration, 2.5);
    EXPECT_EQ(burst.clips[0].gainDB, -24.0);
    EXPECT_EQ(burst.clips[1].start, 2.0);
    EXPECT_EQ(burst.clips[1].duration, 0.1);
}

} // namespace
