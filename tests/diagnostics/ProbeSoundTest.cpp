/*
 * Builds short WAV and MP4 files with ffmpeg once per suite in a temporary folder, then checks the
 * sound probes against them: windowed RMS levels, mono 48 kHz decoding, band energy, and opening
 * files to read their durations. SetUpTestSuite fills the shared static paths and leaves a path
 * empty when ffmpeg fails, so SetUp skips every fixture test unless all five files exist.
 * TearDownTestSuite deletes the folder. The lag and percentile tests work on plain lists and use
 * no media.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/ProbeSound.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace {

class ProbeSoundTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        // Appends the output path as ffmpeg's last argument and returns it only when makeMedia
        // succeeds, otherwise an empty string, which is what SetUp tests for.
        const auto make = [](const QString &name, const QStringList &args) {
            const QString path = s_dir->filePath(name);
            return selftestfixtures::makeMedia(args + QStringList{path}) ? path : QString();
        };
        // One second of 440 Hz at 48 kHz gives exactly 48000 float frames.
        s_second = make(u"second.wav"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000:d=1"_s,
                                          u"-c:a"_s, u"pcm_f32le"_s});
        // The atrim end sample gives 48100 frames, 100 past one second, which is just enough for
        // one more 480-frame window to fit.
        s_longer =
            make(u"longer.wav"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000"_s, u"-af"_s,
                                   u"atrim=end_sample=48100"_s, u"-c:a"_s, u"pcm_f32le"_s});
        // Half a second of mono zeros gives 24000 frames.
        s_silence =
            make(u"silence.wav"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"anullsrc=r=48000:cl=mono"_s,
                                    u"-t"_s, u"0.5"_s, u"-c:a"_s, u"pcm_f32le"_s});
        // Stereo at 44.1 kHz: monoSamples converts, rmsLevels keeps the file's rate.
        s_stereo =
            make(u"stereo.wav"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=1000:r=44100:d=0.5"_s,
                                   u"-ac"_s, u"2"_s, u"-c:a"_s, u"pcm_s16le"_s});
        // Video only, with no audio stream, so every sound probe should reject it.
        s_picture =
            make(u"picture.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=64x36:r=10:d=1"_s,
                                    u"-pix_fmt"_s, u"yuv420p"_s});
    }
    static void TearDownTestSuite() {
        // Destroying the QTemporaryDir removes the folder and every generated file. The pointer is
        // reset so a later suite run starts clean.
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (s_second.isEmpty() || s_longer.isEmpty() || s_silence.isEmpty() || s_stereo.isEmpty() ||
            s_picture.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
    }

    // Shared by all tests of the suite and written only in SetUpTestSuite.
    static inline QTemporaryDir *s_dir = nullptr;
    static inline QString s_second, s_longer, s_silence, s_stereo, s_picture;
};

// With 0.01 s windows, a window starting at s is measured only while s < frames − window. For
// 48000 frames and 480-frame windows the starts run 0, 480 … 47040, which gives 99 windows. For
// 48100 frames the start 47520 is below 47620, which gives 100. Silence gives 24000 − 480 = 23520,
// so the starts run 0 … 23040, which gives 49. Stereo has 22050 frames in 441-frame windows and
// also gives 49.
TEST_F(ProbeSoundTest, LevelWindowsStopBeforeTheLastFullWindow) {
    const struct {
        QString *path;
        qsizetype levels;
    } rows[] = {
        {&s_second, 99},  // starts 0 … 47040; 47520 = 48000 − 480 is not measured
        {&s_longer, 100}, // 48100 frames: 47520 < 47620 is
        {&s_silence, 49},
        {&s_stereo, 49}, // 441-frame windows at the file's own 44.1 kHz
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::rmsLevels(*row.path, 0.01).size(), row.levels)
            << row.path->toStdString();

    // ffmpeg's sine (amplitude 1/8) measures its RMS in every window; silence 20·log10(1e-9).
    const QList<double> sine = SelfTest::rmsLevels(s_second, 0.01);
    // Stops the test here so first() is never called on an empty list.
    ASSERT_FALSE(sine.isEmpty());
    // An RMS of 0.125/√2 ≈ 0.0884 gives about −21.07 dB.
    EXPECT_NEAR(sine.first(), 20 * std::log10(0.125 / std::sqrt(2.0)), 0.1);
    for (const double level : SelfTest::rmsLevels(s_silence, 0.01))
        EXPECT_NEAR(level, -180.0, 1e-9);
}

// Each of these yields an empty list instead of an error: a missing file, a file with no audio, a
// directory, a NaN window, and a window of 0.00001 s, which is 0.48 frames at 48 kHz.
TEST_F(ProbeSoundTest, UnreadableInputGivesEmptyLists) {
    const QString missing = s_dir->filePath(u"missing.wav"_s);
    EXPECT_TRUE(SelfTest::rmsLevels(missing, 0.01).isEmpty());
    EXPECT_TRUE(SelfTest::rmsLevels(s_picture, 0.01).isEmpty());
    EXPECT_TRUE(SelfTest::rmsLevels(s_second, 0.00001).isEmpty()); // under one frame a window
    EXPECT_TRUE(SelfTest::rmsLevels(s_second, std::nan("")).isEmpty());
    EXPECT_TRUE(SelfTest::monoSamples(missing).isEmpty());
    EXPECT_TRUE(SelfTest::monoSamples(s_picture).isEmpty());
    EXPECT_TRUE(SelfTest::monoSamples(s_dir->path()).isEmpty());
}

TEST_F(ProbeSoundTest, MonoSamplesAreFortyEightKilohertz) {
    EXPECT_EQ(SelfTest::monoSamples(s_second).size(), 48000);
    const QList<float> stereo = SelfTest::monoSamples(s_stereo);
    // The 44.1 kHz half second (22050 frames) comes back resampled to about 24000 mono samples.
    // The tolerance of 2 allows for the resampler's edges.
    EXPECT_NEAR(double(stereo.size()), 24000, 2);

    // The band at the tone holds far more energy than one an octave away.
    const QList<float> tone = SelfTest::monoSamples(s_second);
    // The tone band must beat the 880 Hz band by more than 6. Empty input and all-zero input both
    // land on the −120 floor.
    EXPECT_GT(SelfTest::bandEnergy(tone, 440), SelfTest::bandEnergy(tone, 880) + 6);
    EXPECT_NEAR(SelfTest::bandEnergy({}, 440), -120.0, 1e-9);
    EXPECT_NEAR(SelfTest::bandEnergy(QList<float>(4800, 0.0f), 440), -120.0, 1e-9);
}

// Of the five inputs, the missing file and the picture are dropped, and the three readable files
// keep their input order.
TEST_F(ProbeSoundTest, OpenedFilesKeepOrderAndLeaveOutFailures) {
    const QList<SelfTest::OpenedAudio> files = SelfTest::openAudioFiles(
        {s_second, s_dir->filePath(u"missing.wav"_s), s_picture, s_longer, s_stereo});
    ASSERT_EQ(files.size(), 3);
    const QList<double> lengths = SelfTest::durations(files);
    EXPECT_DOUBLE_EQ(lengths[0], 1.0);
    // Duration is the frame count over the rate: 48100 / 48000.
    EXPECT_DOUBLE_EQ(lengths[1], 48100.0 / 48000.0);
    EXPECT_DOUBLE_EQ(lengths[2], 0.5);
    EXPECT_EQ(files[2].sampleRate, 44100);
    EXPECT_EQ(SelfTest::seconds(files[0]), 1.0);
    // An absent file gives an absent length, not zero.
    EXPECT_EQ(SelfTest::seconds(std::nullopt), std::nullopt);
}

// A level curve with one loud bump, placed `delay` windows after window 40.
QList<double> probeSoundBump(int delay, qsizetype count = 100) {
    QList<double> levels(count, -70.0);
    for (int i = 0; i < 8; ++i)
        if (40 + delay + i < count)
            levels[40 + delay + i] = -10.0 - 3 * i;
    return levels;
}

// The rows fix the search window at ±20 levels. Flat curves tie on every lag and resolve to −20,
// the smallest. Twenty levels is the shortest accepted input. A shorter or empty list returns the
// sentinel 999.
TEST(ProbeSoundLag, FindsTheShiftOrAnswers999) {
    const QList<double> flat(50, -60.0);
    const struct {
        const char *name;
        QList<double> a, b;
        int lag;
    } rows[] = {
        {"identical", probeSoundBump(0), probeSoundBump(0), 0},
        {"three later", probeSoundBump(0), probeSoundBump(3), 3},
        {"five earlier", probeSoundBump(0), probeSoundBump(-5), -5},
        {"flat sums tie at the smallest lag", flat, flat, -20},
        {"exactly 20 levels", QList<double>(20, -60.0), QList<double>(20, -60.0), -20},
        {"19 levels", probeSoundBump(0, 19), probeSoundBump(0, 100), 999},
        {"empty second", probeSoundBump(0), {}, 999},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::bestLag(row.a, row.b), row.lag) << row.name;
}

// The index is p·(n−1), truncated toward zero. For {3, 1, 2} sorted to 1, 2, 3, p = 0.5 gives
// index 1 and the value 2. For four values, p = 0.5 gives 1.5, which truncates to 1 and the value
// 2. Empty input, or p outside 0…1, returns 0.
TEST(ProbeSoundStatistics, PercentileTruncatesItsIndex) {
    const struct {
        QList<double> values;
        double p, expected;
    } rows[] = {
        {{3, 1, 2}, 0.5, 2}, {{3, 1, 2}, 1.0, 3}, {{3, 1, 2}, 0.0, 1},  {{4, 3, 2, 1}, 0.5, 2},
        {{}, 0.5, 0},        {{3, 1, 2}, 1.5, 0}, {{3, 1, 2}, -0.1, 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::percentile(row.values, row.p), row.expected) << row.p;
    // sortedLevels returns the values in ascending order.
    EXPECT_EQ(SelfTest::sortedLevels({3, -1, 2}), (QList<double>{-1, 2, 3}));
}

} // namespace
