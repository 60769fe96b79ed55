/*
 * Tests MediaAnalyzer's music analysis. It covers the onset step, curves that come out the same
 * however the sound is split, beat grids from a synthetic thump and from silence, and the minimum
 * length. It also covers cancellation, missing or soundless input, and non-finite samples. Test
 * sounds are made by ffmpeg or written by hand into the temporary root. The tests check that
 * music() writes a cache record that cachedMusic and later calls read back unchanged, and that
 * analysing curves streamed from a file matches analysing the whole decoded sound.
 */
#include "MediaTestSupport.h"

#include "media/MediaAnalyzer.h"
#include "platform/av/AvAudioReader.h"
#include "platform/av/ReadCancel.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A low 60 Hz thump every 0.46875 s (128 beats per minute), at the analysis rate.
QString musicThump(double seconds) {
    // mod(t, 0.46875) restarts the decay each period, and 60 / 0.46875 = 128; the comma is escaped
    // for ffmpeg's filter syntax.
    return makeMedia(
        u"thump-%1.wav"_s.arg(seconds),
        {"-f", "lavfi", "-i",
         u"aevalsrc=0.8*sin(2*PI*60*t)*exp(-20*mod(t\\,0.46875)):s=22050:d=%1"_s.arg(seconds),
         "-c:a", "pcm_f32le"});
}

// anullsrc gives all-zero mono samples at the thump's rate and sample format.
QString musicSilence(double seconds) {
    return makeMedia(u"silence-%1.wav"_s.arg(seconds),
                     {"-f", "lavfi", "-i", u"anullsrc=r=22050:cl=mono:d=%1"_s.arg(seconds), "-c:a",
                      "pcm_f32le"});
}

// A mono 32-bit float WAV written by hand, so that NaN and infinity reach the file as they are.
QByteArray musicFloatWav(const QList<float> &samples, int rate) {
    // Builds a 44-byte header followed by the raw floats; all header fields are little-endian,
    // written a byte at a time.
    QByteArray out;
    const auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const quint32 bytes = quint32(samples.size() * 4);
    out.append("RIFF");
    // The RIFF size counts everything after its own field: 36 header bytes plus the data, e.g.
    // 22050 * 8 samples give 705600 + 36.
    u32(36 + bytes);
    out.append("WAVEfmt ");
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(quint32(rate));
    // Byte rate and block align assume one channel of 4-byte samples.
    u32(quint32(rate * 4));
    u16(4);
    u16(32);
    out.append("data");
    u32(bytes);
    out.append(reinterpret_cast<const char *>(samples.constData()), qsizetype(bytes));
    return out;
}

QList<float> musicDecoded(const QString &path) {
    QList<float> samples;
    AvAudioReader reader;
    // Decodes to mono at the analysis rate; a file that will not open gives an empty list.
    if (!reader.open(path, MediaAnalyzer::musicRate, 1))
        return samples;
    // Reads 4096-sample chunks until the reader gives nothing or an empty chunk.
    while (const auto chunk = reader.read(4096)) {
        if (chunk->isEmpty())
            break;
        samples.append(*chunk);
    }
    return samples;
}

class MusicAnalysisTest : public MediaTest {};

} // namespace

// Each value has the mean of its window (a frames on each side) subtracted, and results below zero
// become 0. For {0,3,0,0}, index 1 gives 3 - (0+3+0)/3 = 2, and index 2 gives 0 - 1, which becomes
// 0.
TEST(MusicAnalysisSteps, OnsetsSubtractTheLocalMean) {
    const struct {
        QList<float> curve;
        double fps;
        QList<float> expected;
    } rows[] = {
        {{0, 3, 0, 0}, 4, {0, 2, 0, 0}},        // a = 1: neighbours one each side
        {{0, 3, 0, 0}, 2, {0, 2, 0, 0}},        // a is at least 1
        {{1, 1, 1, 1, 1}, 43, {0, 0, 0, 0, 0}}, // a flat curve has no onsets
        {{}, 43, {}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MediaAnalyzer::onsets(row.curve, row.fps), row.expected);
}

TEST(MusicAnalysisSteps, CurvesDoNotDependOnHowTheSoundArrives) {
    QList<float> samples(22050 * 3);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(double(i) * 0.05) * std::exp(-double(i % 10000) / 2000.0));
    MediaAnalyzer::MusicCurveBuilder whole;
    whole.add(samples.constData(), samples.size());
    const MediaAnalyzer::MusicCurves a = whole.finish();
    MediaAnalyzer::MusicCurveBuilder pieces;
    qsizetype at = 0;
    // Uneven pieces, some just either side of 512, plus the remainder afterwards.
    for (const qsizetype size : {1, 777, 5000, 511, 513}) {
        pieces.add(samples.constData() + at, size);
        at += size;
    }
    pieces.add(samples.constData() + at, samples.size() - at);
    const MediaAnalyzer::MusicCurves b = pieces.finish();
    EXPECT_EQ(a.sampleCount, samples.size());
    // Frames are 1024 samples long, 512 apart: (66150 - 1024) / 512 rounds down to 127.
    EXPECT_EQ(a.rms.size(), (samples.size() - 1024) / 512);
    EXPECT_EQ(a.rms, b.rms);
    EXPECT_EQ(a.flux, b.flux);
    EXPECT_EQ(a.low, b.low);
    // The first frame rises from nothing: its whole spectrum counts.
    EXPECT_GT(a.flux[0], 0);
}

TEST_F(MusicAnalysisTest, ThumpAt128BpmGivesAnEvenGrid) {
    const QString path = musicThump(12);
    ASSERT_FALSE(path.isEmpty());
    const auto m = MediaAnalyzer::music(path);
    ASSERT_TRUE(m);
    // The beats come from one grid, not from each thump, so every gap matches the first to 1e-9.
    EXPECT_NEAR(m->bpm, 128, 1);
    EXPECT_NEAR(m->duration, 12, 1e-3);
    ASSERT_GE(m->beats.size(), 20);
    const double spacing = m->beats[1] - m->beats[0];
    EXPECT_NEAR(spacing, 0.46875, 0.01);
    for (qsizetype i = 1; i < m->beats.size(); ++i)
        EXPECT_NEAR(m->beats[i] - m->beats[i - 1], spacing, 1e-9) << i;
    EXPECT_EQ(m->energy.size(), m->beats.size());
    // Energies are scaled so that the loudest beat is 1.
    EXPECT_EQ(*std::max_element(m->energy.cbegin(), m->energy.cend()), 1.0f);
    EXPECT_TRUE(m->isUsable());
    // Written once, then read back as it was.
    EXPECT_EQ(MediaAnalyzer::cachedMusic(path), m);
    EXPECT_EQ(MediaAnalyzer::music(path), m);
}

TEST_F(MusicAnalysisTest, SilenceSettlesOnSeventyBpmWithZeroEnergies) {
    const QString path = musicSilence(10);
    ASSERT_FALSE(path.isEmpty());
    const auto m = MediaAnalyzer::music(path);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->bpm, 70, 1e-9);
    EXPECT_EQ(m->barPhase, 0);
    ASSERT_GE(m->beats.size(), 9);
    // With no onsets the grid falls back to 70 BPM, phase 0, so beats are 60/70 s apart, starting
    // 512 samples in.
    EXPECT_NEAR(m->beats[0], 512.0 / 22050, 1e-9); // phase 0: the centre of frame 0
    for (qsizetype i = 1; i < m->beats.size(); ++i)
        EXPECT_NEAR(m->beats[i] - m->beats[i - 1], 60.0 / 70, 1e-9) << i;
    for (const float e : m->energy)
        EXPECT_EQ(e, 0.0f);
}

TEST_F(MusicAnalysisTest, SixSecondsOrLessGiveNothingAndWriteNothing) {
    const auto cancelled = std::make_shared<ReadCancel>();
    cancelled->cancel();
    const struct {
        QString path;
        ReadCancelPtr cancel;
        bool analysed;
    } rows[] = {
        {musicThump(5), {}, false},         {musicThump(7), {}, true},
        {musicThump(12), cancelled, false}, {root.filePath(u"missing.wav"_s), {}, false},
        {silentVideo(), {}, false},
    };
    for (const auto &row : rows) {
        // Removing the cache first makes the file's presence afterwards reflect this call alone.
        QFile::remove(MediaAnalyzer::cacheFile(row.path, MediaAnalyzer::beatKind));
        // Rows: 5 s is too short, 7 s passes, an already-cancelled read, a missing file and a
        // video with no sound give nothing.
        EXPECT_EQ(MediaAnalyzer::music(row.path, row.cancel).has_value(), row.analysed)
            << row.path.toStdString();
        EXPECT_EQ(QFile::exists(MediaAnalyzer::cacheFile(row.path, MediaAnalyzer::beatKind)),
                  row.analysed)
            << row.path.toStdString();
    }
}

TEST_F(MusicAnalysisTest, NonFiniteSamplesReadAsSilenceSoTheRecordIsSaved) {
    QList<float> samples(22050 * 8);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(double(i) * 0.03));
    // A NaN every 997 samples plus one positive and one negative infinity in 8 s of a sine.
    for (qsizetype i = 0; i < samples.size(); i += 997)
        samples[i] = std::numeric_limits<float>::quiet_NaN();
    samples[5000] = std::numeric_limits<float>::infinity();
    samples[6000] = -std::numeric_limits<float>::infinity();
    const QString path = root.filePath(u"nan.wav"_s);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(musicFloatWav(samples, 22050));
    f.close();

    const auto m = MediaAnalyzer::music(path);
    ASSERT_TRUE(m);
    for (const float e : m->energy)
        EXPECT_TRUE(std::isfinite(e));
    EXPECT_TRUE(m->isUsable());
    EXPECT_EQ(MediaAnalyzer::cachedMusic(path), m);
}

TEST_F(MusicAnalysisTest, StreamedAnalysisMatchesTheWholeSound) {
    const QString path = musicThump(12);
    const QList<float> samples = musicDecoded(path);
    ASSERT_GT(samples.size(), 22050 * 11);
    const auto whole = MediaAnalyzer::analyzeMusic(samples, MediaAnalyzer::musicRate);
    const auto streamed = MediaAnalyzer::curves(path);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(streamed);
    // Curves built while streaming from the file give exactly the same result as the whole decoded
    // sound.
    EXPECT_EQ(MediaAnalyzer::analyzeCurves(*streamed), whole);
    // Exactly six seconds is still too short.
    EXPECT_FALSE(MediaAnalyzer::analyzeMusic(samples.first(22050 * 6), MediaAnalyzer::musicRate));
}
