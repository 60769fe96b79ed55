/*
 * Checks the measuring switches in two layers: first the planning helpers behind them, called
 * directly (reverse-play request counts, picking bench clips by frame rate, building bench
 * projects, mean level in dB), then the real program run with `--enhance-check`,
 * `--reverse-bench`, `--bench-files` and `--bench`. Media is made once per suite by ffmpeg and the
 * speech fixture, and each test skips if that failed. Each program run gets a fresh HOME and its
 * own TMPDIR, and its output lines are matched one by one against anchored patterns.
 */
#include "ProgramRun.h"
#include "VoiceSpeechFixture.h"

#include "diagnostics/MeasureEnhance.h"
#include "diagnostics/MeasurePlayback.h"
#include "diagnostics/MeasureReverse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(MeasurePlanTest, ReverseRequestsPerSize) {
    const struct {
        double fps;
        double duration;
        double rate;
        // The rows expect frames = rate × the last 6 s at most, truncated: 30×6 = 180, 12 fps
        // raised to rate 24 so 24×6 = 144, 25×2.5 = 62.5 → 62, and no frames for a zero duration.
        int frames;
    } cases[] = {
        {30, 10, 30, 180}, // the last 6 s
        {12, 10, 24, 144}, // never below 24 a second
        {25, 2.5, 25, 62}, // 62.5 truncated
        {60, 0, 60, 0},
    };
    for (const auto &c : cases) {
        const SelfTest::ReverseRequests r = SelfTest::reverseRequests(c.fps, c.duration);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.frames, c.frames);
    }
    const SelfTest::ReverseRequests r = SelfTest::reverseRequests(30, 10);
    // Request 0 is at the end of the clip and each later one is 1/rate earlier: index 179 of a 10
    // s, 30 fps file is 10 − 179/30 ≈ 4.03 s.
    EXPECT_DOUBLE_EQ(r.time(10, 0), 10.0);
    EXPECT_DOUBLE_EQ(r.time(10, 179), 10.0 - 179.0 / 30);
}

TEST(MeasurePlanTest, BenchPicksTheFirstClipAboveAndBelowFifty) {
    const auto asset = [](double fps) {
        MediaAsset a;
        a.id = QUuid::createUuid();
        a.fps = fps;
        return a;
    };
    const MediaAsset f50 = asset(50), f60 = asset(60), f30 = asset(30), f24 = asset(24),
                     f59 = asset(59.94);
    const struct {
        QList<MediaAsset> assets;
        std::optional<QUuid> fast;
        std::optional<QUuid> slow;
    } cases[] = {
        {{f60, f59}, f60.id, std::nullopt},
        {{f50, f30}, std::nullopt, f30.id},
        {{f30, f50, f24, f60, f59}, f60.id, f30.id},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const SelfTest::BenchPicks picks = SelfTest::pickBenchClips(c.assets);
        // The picks hold assets, so each is reduced to its id (or nullopt) before comparing with
        // the row.
        EXPECT_EQ(picks.fast ? std::optional<QUuid>(picks.fast->id) : std::nullopt, c.fast);
        EXPECT_EQ(picks.slow ? std::optional<QUuid>(picks.slow->id) : std::nullopt, c.slow);
    }
}

TEST(MeasurePlanTest, BenchProjects) {
    MediaAsset asset;
    asset.id = QUuid::createUuid();
    asset.width = 1280;
    asset.height = 720;
    const struct {
        double fps;
        double duration;
        double projectFps;
        double length;
        double copyStart;
    } cases[] = {{25, 3, 25, 3, 0.75}, {30, 20, 30, 8, 1}, {1, 10, 30, 8, 1}};
    for (const auto &c : cases) {
        asset.fps = c.fps;
        asset.duration = c.duration;
        const Project alone = SelfTest::fileBenchProject(asset, 1);
        const Project both = SelfTest::fileBenchProject(asset, 2);
        EXPECT_EQ(alone.fps, c.projectFps);
        EXPECT_EQ(alone.width, 1280);
        ASSERT_EQ(alone.clips.size(), 1);
        EXPECT_EQ(alone.clips[0].duration, c.length);
        ASSERT_EQ(both.clips.size(), 2);
        // With two copies, the second clip sits on the second video track, scaled to 0.45.
        EXPECT_EQ(both.clips[1].sourceStart, c.copyStart);
        EXPECT_EQ(both.clips[1].trackID, both.videoTracks[1].id);
        ASSERT_TRUE(both.clips[1].transform);
        EXPECT_EQ(both.clips[1].transform->scale, 0.45);
    }

    // The same asset is passed as both picks; either way the project is 3840×2160 at 60 fps.
    const Project single = SelfTest::playbackBenchProject(false, {asset}, asset.id, asset.id);
    const Project layered = SelfTest::playbackBenchProject(true, {asset}, asset.id, asset.id);
    for (const Project &p : {single, layered}) {
        EXPECT_EQ(p.width, 3840);
        EXPECT_EQ(p.height, 2160);
        EXPECT_EQ(p.fps, 60);
    }
    // The plain project has one ungraded clip, while the layered one adds a faded-in clip and a
    // text clip on a third track and grades the first clip.
    EXPECT_EQ(single.clips.size(), 1);
    EXPECT_EQ(single.videoTracks.size(), 2);
    EXPECT_FALSE(single.clips[0].grade);
    ASSERT_EQ(layered.clips.size(), 3);
    ASSERT_EQ(layered.videoTracks.size(), 3);
    EXPECT_EQ(layered.clips[2].kind, ClipKind::text);
    EXPECT_EQ(layered.clips[2].trackID, layered.videoTracks[2].id);
    EXPECT_EQ(layered.clips[2].text.string, u"Benchmark"_s);
    EXPECT_EQ(layered.clips[1].fadeIn, 1);
    ASSERT_TRUE(layered.clips[0].grade);
    EXPECT_EQ(layered.clips[0].grade->look, u"Teal and orange"_s);
}

TEST(MeasurePlanTest, MeanLevel) {
    // Both an empty list and pure silence give the -120 floor, and a steady 0.5 gives
    // 20·log10(0.5) ≈ -6.02 dB.
    EXPECT_EQ(SelfTest::meanLevelDB({}), -120);
    EXPECT_NEAR(SelfTest::meanLevelDB(QList<float>(480, 0.0f)), -120, 1e-9);
    EXPECT_NEAR(SelfTest::meanLevelDB(QList<float>(480, 0.5f)), 20 * std::log10(0.5), 1e-6);
}

using MeasureRun = ProgramEnd;

// The measuring switches as a user runs them: the real program, offscreen, under a scratch
// HOME and its own temporary folder.
class MeasureSwitchesTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        // The sine source has no duration, so `-shortest` ends the file with the picture;
        // `-nostdin` keeps ffmpeg off the test's input and `-y` overwrites.
        const auto movie = [](const QString &name, const QString &picture, bool sound) {
            QStringList arguments{u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s,
                                  u"-f"_s,       u"lavfi"_s,     u"-i"_s,    picture};
            if (sound)
                arguments += {u"-f"_s,        u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000"_s,
                              u"-shortest"_s, u"-c:a"_s,  u"aac"_s};
            arguments += {u"-c:v"_s,     u"libx264"_s, u"-preset"_s,         u"ultrafast"_s,
                          u"-pix_fmt"_s, u"yuv420p"_s, s_dir->filePath(name)};
            return voicefixture::runTool(u"ffmpeg"_s, arguments);
        };
        // The subfolder must exist before ffmpeg writes f50 and s30 into it.
        QDir(s_dir->path()).mkpath(u"folder"_s);
        // Because of `&&`, later files are not made once one fails, and s_made stays false so
        // SetUp skips every test.
        s_made = movie(u"r30.mp4"_s, u"testsrc2=s=160x90:r=30:d=10"_s, true) &&
                 movie(u"r12.mp4"_s, u"testsrc2=s=160x90:r=12:d=10"_s, false) &&
                 movie(u"r25.mp4"_s, u"testsrc2=s=160x90:r=25:d=2.5"_s, false) &&
                 movie(u"folder/f50.mp4"_s, u"testsrc2=s=160x90:r=50:d=1"_s, false) &&
                 movie(u"folder/s30.mp4"_s, u"testsrc2=s=160x90:r=30:d=1"_s, false) &&
                 voicefixture::makeSpeech(s_dir->filePath(u"f_speech.wav"_s), 9);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_made)
            GTEST_SKIP() << "ffmpeg or espeak-ng could not make the media";
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_temp.isValid());
    }

    static QString media(const QString &name) { return s_dir->filePath(name); }

    // TMPDIR points the program's temporary files into m_temp, where the tests can look for them
    // afterwards.
    MeasureRun run(const QStringList &arguments) {
        QProcessEnvironment temp;
        temp.insert(u"TMPDIR"_s, m_temp.path());
        return programRunToEnd(m_home.path(), arguments, 120, ProgramWindow::offscreen, temp);
    }

    // The lines that match `pattern`, each whole.
    static void expectLines(const QStringList &lines, const QStringList &patterns) {
        // An ASSERT here leaves only this helper; the calling test goes on with its later checks.
        ASSERT_EQ(lines.size(), patterns.size()) << lines.join(u'\n').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(patterns[i]))
                            .match(lines[i])
                            .hasMatch())
                << lines[i].toStdString() << "\n  against " << patterns[i].toStdString();
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline bool s_made = false;
    QTemporaryDir m_home;
    QTemporaryDir m_temp;
};

TEST_F(MeasureSwitchesTest, EnhanceCheckExportsIntoAFolderOfItsOwn) {
    // A file at the name earlier builds exported to must not be written or measured.
    const QString planted = QDir(m_temp.path()).filePath(u"enhance-check-off.wav"_s);
    {
        QFile file(planted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("planted");
    }
    // The planted file at the old export name must survive; the program has to write into a fresh
    // folder instead.
    const MeasureRun result = run({u"--enhance-check"_s, media(u"f_speech.wav"_s), u"40"_s});
    EXPECT_EQ(result.status, 0);
    // One number: a sign that must be there, digits, then one decimal, such as "+1.2".
    const QString number = u"[+-]\\d+\\.\\d"_s;
    const QString band = u"ENHANCE CHECK +\\d+ Hz vs original: voice %1  rest %1"_s.arg(number);
    const QString timelineBand = u"ENHANCE CHECK timeline +\\d+ Hz on vs off: %1 dB"_s.arg(number);
    // Sixteen lines in a fixed order: timing, level, six bands, two exports, the timeline level,
    // four timeline bands and the file list.
    expectLines(result.lines,
                {u"ENHANCE CHECK made in \\d+\\.\\ds for 9\\.0s"_s,
                 u"ENHANCE CHECK level vs original: voice %1 dB, rest %1 dB"_s.arg(number), band,
                 band, band, band, band, band, u"EXPORT OK enhance-check-off.wav"_s,
                 u"EXPORT OK enhance-check-on.wav"_s,
                 u"ENHANCE CHECK timeline, on vs off: level %1 dB"_s.arg(number), timelineBand,
                 timelineBand, timelineBand, timelineBand, u"ENHANCE CHECK files: .*"_s});
    ASSERT_EQ(result.lines.size(), 16);
    // The ` +` in the patterns allows padding before the frequency; these two lines pin the first
    // band of each list at 100 Hz and 150 Hz.
    EXPECT_TRUE(result.lines[2].startsWith(u"ENHANCE CHECK   100 Hz vs original: "_s));
    EXPECT_TRUE(result.lines[11].startsWith(u"ENHANCE CHECK timeline   150 Hz"_s));

    QFile file(planted);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "planted");
    // Exactly one folder with this prefix must appear under the test's TMPDIR.
    const QStringList folders =
        QDir(m_temp.path()).entryList({u"lumo-k5-enhance-check-*"_s}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    const QString folder = QDir(m_temp.path()).filePath(folders[0]);
    // 0x0077 covers the group and other read, write and execute bits of QFile permissions, so only
    // the owner may have any.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "the folder is the owner's alone";
    const QString off = QDir(folder).filePath(u"enhance-check-off.wav"_s);
    const QString on = QDir(folder).filePath(u"enhance-check-on.wav"_s);
    EXPECT_EQ(result.lines.last(), u"ENHANCE CHECK files: "_s + off + u' ' + on);
    // Each WAV must be larger than a 44-byte header, so it holds some samples.
    EXPECT_TRUE(QFileInfo(off).size() > 44 && QFileInfo(on).size() > 44);
}

TEST_F(MeasureSwitchesTest, ReverseBenchRequestsPerFile) {
    // Without files the switch still exits 0 and prints nothing.
    EXPECT_EQ(run({u"--reverse-bench"_s}).status, 0);
    EXPECT_TRUE(run({u"--reverse-bench"_s}).lines.isEmpty());

    // The 2.5 s file's container runs a little longer than 2.5 s, so its count is left to the
    // plan's table (62 for exactly 2.5 s).
    const MeasureRun result = run({u"--reverse-bench"_s, media(u"missing.mp4"_s),
                                   media(u"r30.mp4"_s), media(u"r12.mp4"_s), media(u"r25.mp4"_s)});
    EXPECT_EQ(result.status, 0);
    const QString fps = u"\\d+ fps"_s;
    // The missing file gets one line and the others still run in argument order; only r30 has
    // sound, so only r30 gets a sound line, and r12 asks for 144 frames at 24 a second while still
    // needing only 12.
    expectLines(
        result.lines,
        {u"RBENCH can't open missing.mp4"_s,
         u"RBENCH r30.mp4 10.0s long: sound reversed in \\d+\\.\\d\\ds \\(ready=yes\\)"_s,
         u"RBENCH r30.mp4 backwards at 1920 px: 180/180 frames, %1 \\(needs 30\\)"_s.arg(fps),
         u"RBENCH r30.mp4 backwards at 3840 px: 180/180 frames, %1 \\(needs 30\\)"_s.arg(fps),
         u"RBENCH r12.mp4 backwards at 1920 px: 144/144 frames, %1 \\(needs 12\\)"_s.arg(fps),
         u"RBENCH r12.mp4 backwards at 3840 px: 144/144 frames, %1 \\(needs 12\\)"_s.arg(fps),
         u"RBENCH r25.mp4 backwards at 1920 px: (\\d+)/\\1 frames, %1 \\(needs 25\\)"_s.arg(fps),
         u"RBENCH r25.mp4 backwards at 3840 px: (\\d+)/\\1 frames, %1 \\(needs 25\\)"_s.arg(fps)});
}

TEST_F(MeasureSwitchesTest, PlaybackBenchmarks) {
    // Each readable file gives an alone line and a picture-in-picture line, and the missing file
    // is reported after them in argument order.
    const MeasureRun files =
        run({u"--bench-files"_s, media(u"r25.mp4"_s), media(u"missing.mp4"_s)});
    EXPECT_EQ(files.status, 0);
    expectLines(files.lines,
                {u"BENCH r25 \\(standard, 160x90 25fps\\) alone: \\d+ frames at 160x90 in "
                 "\\d+\\.\\d\\ds = \\d+ fps \\(needs 25\\)"_s,
                 u"BENCH r25 \\(standard, 160x90 25fps\\) with a picture-in-picture copy: \\d+ "
                 "frames at 160x90 in \\d+\\.\\d\\ds = \\d+ fps \\(needs 25\\)"_s,
                 u"BENCH can't open missing.mp4"_s});

    // A 50 fps file is neither the fast clip nor the slow one.
    const MeasureRun folder = run({u"--bench"_s, media(u"folder"_s)});
    EXPECT_EQ(folder.status, 0);
    // The folder has s30 as a slow clip but nothing above 50 fps, so the run prints this one line.
    EXPECT_EQ(folder.lines, QStringList{u"BENCH needs a 4K60 and a 4K30 clip"_s});
}

} // namespace
