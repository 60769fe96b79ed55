/*
 * Checks LoudnessMeter against libebur128 and against values worked out by hand for sines from
 * SignalFixtures. Most tests measure interleaved stereo floats at 48 kHz; others go through
 * measureFile, an opened AvAsset, or a Composition with an optional AudioMix. The optional second
 * and third arguments to measure, also taken by Measurement, act as a limiter ceiling and a gain
 * in dB: a -6 dB sine reads 4 dB after +10. Results are checked as integrated loudness, sample
 * peak and true peak.
 */
#include "media/LoudnessMeter.h"
#include "../platform/MediaFixtures.h"
#include "platform/av/AvAsset.h"

#include "SignalFixtures.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {

// All buffers here, and ebur128Of, assume this rate.
constexpr int rate = 48000;

struct Reference {
    double lufs, samplePeakDB, truePeakDB;
};

// Frames are half the float count. Each peak is the larger of the two channels, converted by
// 20·log10, so a peak of 0.1 reads -20 dB.
Reference ebur128Of(const QList<float> &samples) {
    ebur128_state *state = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, samples.constData(), std::size_t(samples.size() / 2));
    Reference r{};
    ebur128_loudness_global(state, &r.lufs);
    double sample = 0, truePeak = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double v = 0;
        ebur128_sample_peak(state, c, &v);
        sample = std::max(sample, v);
        ebur128_true_peak(state, c, &v);
        truePeak = std::max(truePeak, v);
    }
    ebur128_destroy(&state);
    r.samplePeakDB = 20 * std::log10(sample);
    r.truePeakDB = 20 * std::log10(truePeak);
    return r;
}

struct Signal {
    const char *name;
    QList<float> samples;
    double lufs;       // what BS.1770 gives
    double truePeakDB; // the true peak
};

QList<Signal> referenceSignals() {
    // For step, equal halves at power p and p/10 average 0.55p, about -22.6 LUFS. The relative
    // gate 10 LU lower is -32.6, so the -30 half still counts, giving -20 + 10·log10(0.55).
    QList<float> step = sine(1000, -20, 20);
    step.append(sine(1000, -30, 20));
    // A quarter of the rate at 45°: every sample lies at 1/√2 of the crests between them.
    QList<float> quarter = sine(12000, 0, 10, std::numbers::pi / 4);
    return {
        {"1 kHz at -23 dBFS", sine(1000, -23, 20), -23, -23},
        {"1 kHz at -33 dBFS", sine(1000, -33, 20), -33, -33},
        {"-20 then -30 dB", step, -20.0 + 10 * std::log10(0.55), -20},
        {"12 kHz crests between samples", quarter, std::nan(""), 0},
    };
}

TEST(LoudnessMeter, AgreesWithLibebur128) {
    for (const Signal &s : referenceSignals()) {
        const auto ours = LoudnessMeter::measure(s.samples);
        ASSERT_TRUE(ours) << s.name;
        const Reference ref = ebur128Of(s.samples);
        EXPECT_NEAR(ours->lufs, ref.lufs, 0.1) << s.name;
        if (!std::isnan(s.lufs)) {
            EXPECT_NEAR(ours->lufs, s.lufs, 0.1) << s.name;
        }
        // The sample peak must agree within 0.001 dB. The true peak may read up to 0.2 dB over or
        // 0.4 dB under, against both libebur128 and the expected value.
        EXPECT_NEAR(ours->peakDB, ref.samplePeakDB, 0.001) << s.name;
        EXPECT_LE(ours->truePeakDB, ref.truePeakDB + 0.2) << s.name;
        EXPECT_GE(ours->truePeakDB, ref.truePeakDB - 0.4) << s.name;
        EXPECT_LE(ours->truePeakDB, s.truePeakDB + 0.2) << s.name;
        EXPECT_GE(ours->truePeakDB, s.truePeakDB - 0.4) << s.name;
    }
}

TEST(LoudnessMeter, QuarterRateSineReadsItsCrestsNotItsSamples) {
    const auto r = LoudnessMeter::measure(sine(12000, 0, 2, std::numbers::pi / 4));
    ASSERT_TRUE(r);
    // A sample value of 1/√2 gives 20·log10(0.7071) = -3.01 dB, while the true peak finds the 0 dB
    // crests.
    EXPECT_NEAR(r->peakDB, -3.01, 0.01);
    EXPECT_NEAR(r->truePeakDB, 0, 0.2);
}

TEST(LoudnessMeter, TwoChannelsAtMinus20ReadMinus20) {
    const auto r = LoudnessMeter::measure(sine(1000, -20, 10));
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->lufs, -20, 0.05);
    EXPECT_NEAR(r->peakDB, -20, 0.05);
    EXPECT_NEAR(r->truePeakDB, -20, 0.05);
}

// 0.4 s fills exactly one 400 ms gating block and 0.39 s falls short. Silence and a -75 dB tone
// stay under the -70 LUFS absolute gate, and empty input gives no result.
TEST(LoudnessMeter, NeedsOneWholeGatingBlockAboveTheAbsoluteGate) {
    struct Case {
        const char *name;
        QList<float> samples;
        bool measured;
    };
    const Case cases[] = {
        {"0.4 s", sine(1000, -20, 0.4), true},
        {"0.39 s", sine(1000, -20, 0.39), false},
        {"nothing", {}, false},
        {"digital silence", QList<float>(2 * rate * 5, 0.0f), false},
        {"under -70 LUFS", sine(1000, -75, 5), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoudnessMeter::measure(c.samples).has_value(), c.measured) << c.name;
}

TEST(LoudnessMeter, QuietStretchesFallUnderTheRelativeGate) {
    // 10 s at -20 and 10 s at -40: the quiet half is more than 10 LU down and does not count.
    QList<float> samples = sine(1000, -20, 10);
    samples.append(sine(1000, -40, 10));
    const auto r = LoudnessMeter::measure(samples);
    ASSERT_TRUE(r);
    // The mean power (1 + 0.01)/2 gives about -23 LUFS and a relative gate near -33, which
    // excludes the -40 half.
    EXPECT_NEAR(r->lufs, -20, 0.1);
}

TEST(LoudnessMeter, LimiterHoldsPeaksUnderTheCeilingAfterGain) {
    const QList<float> samples = sine(1000, -6, 5);
    const auto raised = LoudnessMeter::measure(samples, std::nullopt, 10);
    const auto limited = LoudnessMeter::measure(samples, -1.0, 10);
    ASSERT_TRUE(raised && limited);
    // A gain of +10 on a -6 dB sine peaks at 4 dB without a ceiling. With a -1 ceiling, the sample
    // peak stays under -1, the true peak is within 0.05 dB of it, and loudness falls more than 3
    // LU.
    EXPECT_NEAR(raised->peakDB, 4, 0.05);
    EXPECT_LE(limited->peakDB, -1 + 1e-5);
    EXPECT_LE(limited->truePeakDB, -1 + 0.05);
    EXPECT_LT(limited->lufs, raised->lufs - 3);
    // With room under the ceiling the limiter only delays, and the measurement is the same.
    const auto roomy = LoudnessMeter::measure(samples, 0.0, -10);
    const auto plain = LoudnessMeter::measure(samples, std::nullopt, -10);
    ASSERT_TRUE(roomy && plain);
    EXPECT_NEAR(roomy->lufs, plain->lufs, 0.01);
    EXPECT_NEAR(roomy->peakDB, plain->peakDB, 1e-6);
}

// Seeded noise fed through Measurement in random pieces must match a single measure call: loudness
// within 1e-9, and the peaks exactly.
TEST(LoudnessMeter, PiecesOfAnySizeMeasureAsOneStream) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.1f);
    QList<float> samples(2 * rate * 3);
    for (float &v : samples)
        v = noise(random);
    const auto whole = LoudnessMeter::measure(samples, -3.0, 6);
    LoudnessMeter::Measurement measurement(-3.0, 6);
    std::uniform_int_distribution<int> pieceFrames(0, 9000);
    for (qsizetype at = 0; at < samples.size();) {
        // Doubling a count of 0 to 9000 frames keeps each piece on whole stereo frames, empty
        // pieces included; the last piece is cut to what remains.
        const qsizetype n = std::min<qsizetype>(2 * pieceFrames(random), samples.size() - at);
        measurement.add(samples.constData() + at, n);
        at += n;
    }
    const auto pieces = measurement.finish();
    ASSERT_TRUE(whole && pieces);
    EXPECT_NEAR(pieces->lufs, whole->lufs, 1e-9);
    EXPECT_EQ(pieces->peakDB, whole->peakDB);
    EXPECT_EQ(pieces->truePeakDB, whole->truePeakDB);
}

TEST(LoudnessMeter, OddValuesAndNonNumbersAreLeftOut) {
    const QList<float> samples = sine(1000, -20, 2);
    const auto plain = LoudnessMeter::measure(samples);
    ASSERT_TRUE(plain);

    QList<float> odd = samples;
    // A trailing float that completes no frame is ignored, so the result is identical.
    odd.append(1.0f);
    const auto withOdd = LoudnessMeter::measure(odd);
    ASSERT_TRUE(withOdd);
    EXPECT_EQ(*withOdd, *plain);

    QList<float> broken = samples;
    // With interleaved stereo, an even and an odd index put one bad value in each channel. The
    // result must stay finite and within 0.05 LU of the plain tone.
    broken[1000] = std::numeric_limits<float>::quiet_NaN();
    broken[2001] = std::numeric_limits<float>::infinity();
    const auto withBroken = LoudnessMeter::measure(broken, -1.0, 0);
    ASSERT_TRUE(withBroken);
    EXPECT_TRUE(std::isfinite(withBroken->lufs));
    EXPECT_NEAR(withBroken->lufs, plain->lufs, 0.05);
    // The zeroed samples make a click, whose crests reach a little past the sine's.
    EXPECT_LT(withBroken->truePeakDB, -18);
}

// Stereo made by the source itself: ffmpeg's mono-to-stereo upmix would lower it by 3 dB.
QString toneFile(const QString &name, double dbfs, double seconds) {
    // Seventeen significant digits keep the full double amplitude, about 0.0708 for -23 dBFS; "|"
    // gives both channels the same expression.
    const QString channel =
        QString("%1*sin(2*PI*1000*t)").arg(std::pow(10.0, dbfs / 20), 0, 'g', 17);
    return makeMedia(name, {"-f", "lavfi", "-i",
                            QString("aevalsrc=%1|%1:s=48000:d=%2").arg(channel).arg(seconds),
                            "-c:a", "pcm_f32le"});
}

TEST(LoudnessMeter, MeasuresFilesAndAssets) {
    const QString path = toneFile("meter-tone-23.wav", -23, 6);
    const auto file = LoudnessMeter::measureFile(path);
    ASSERT_TRUE(file);
    EXPECT_NEAR(file->lufs, -23, 0.05);
    EXPECT_NEAR(file->truePeakDB, -23, 0.05);

    const auto asset = AvAsset::open(path);
    ASSERT_TRUE(asset.asset);
    // With ceiling -30 and gain 0 the -23 dB tone is limited, so its true peak stays under -29.95.
    const auto fromAsset = LoudnessMeter::measure(*asset.asset, -30.0, 0);
    ASSERT_TRUE(fromAsset);
    EXPECT_LE(fromAsset->truePeakDB, -30 + 0.05);

    // A 44.1 kHz mono file is read as 48 kHz stereo.
    const QString mono = makeMedia(
        "meter-mono-44k.wav",
        {"-f", "lavfi", "-i", "aevalsrc=0.1*sin(2*PI*1000*t):s=44100:d=4", "-c:a", "pcm_s16le"});
    const auto monoResult = LoudnessMeter::measureFile(mono);
    ASSERT_TRUE(monoResult);
    EXPECT_NEAR(monoResult->lufs, -20, 0.1);
}

TEST(LoudnessMeter, FilesWithSeveralSoundStreamsAreMeasuredAsTheirMix) {
    const QString tone = toneFile("meter-tone-mix.wav", -23, 6);
    const QString silence =
        makeMedia("meter-silence.wav", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t",
                                        "6", "-c:a", "pcm_f32le"});
    const struct {
        const char *name;
        QString first;
        QString second;
        // Adding 20·log10(2) = 6.02 dB gives about -16.98 for the doubled tone.
        double lufs;
    } cases[] = {
        // Only the second stream sounds: the first alone would measure nothing.
        {"silence, then the tone", silence, tone, -23},
        // Two equal tones add up to twice the amplitude.
        {"the tone twice", tone, tone, -23 + 20 * std::log10(2.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Naming each file by its expected loudness keeps the two cases from sharing one file.
        const QString path = makeMedia(
            QString("meter-two-streams-%1.mkv").arg(c.lufs),
            {"-i", c.first, "-i", c.second, "-map", "0:a", "-map", "1:a", "-c:a", "pcm_f32le"});
        ASSERT_FALSE(path.isEmpty());
        const auto file = LoudnessMeter::measureFile(path);
        ASSERT_TRUE(file);
        EXPECT_NEAR(file->lufs, c.lufs, 0.1);
        const auto asset = AvAsset::open(path);
        ASSERT_TRUE(asset.asset);
        const auto fromAsset = LoudnessMeter::measure(*asset.asset);
        ASSERT_TRUE(fromAsset);
        EXPECT_NEAR(fromAsset->lufs, c.lufs, 0.1);
    }
}

TEST(LoudnessMeter, NoResultForFilesWithoutWholeSound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString whole = toneFile("meter-tone-whole.wav", -20, 8);
    // Cut off half way, at each of 8 byte offsets so that one cut falls between whole frames:
    // the header still declares 8 s, so the read fails mid-file.
    QStringList cuts;
    {
        QFile in(whole);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        for (int offset = 0; offset < 8; ++offset) {
            cuts.append(dir.filePath(QString("cut-%1.wav").arg(offset)));
            QFile out(cuts.last());
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes.left(bytes.size() / 2 + offset));
        }
    }
    // A video file with no sound stream at all.
    const QString video = makeMedia("meter-silent.mp4", {"-f", "lavfi", "-i",
                                                         "testsrc2=size=160x120:rate=30:duration=1",
                                                         "-c:v", "libx264", "-pix_fmt", "yuv420p"});

    ASSERT_TRUE(LoudnessMeter::measureFile(whole));
    for (const QString &cut : cuts)
        EXPECT_FALSE(LoudnessMeter::measureFile(cut))
            << "a read error gives no result: " << cut.toStdString();
    EXPECT_FALSE(LoudnessMeter::measureFile(video)) << "no sound";
    EXPECT_FALSE(LoudnessMeter::measureFile(dir.filePath("missing.wav")));
}

TEST(LoudnessMeter, MeasuresACompositionThroughItsMix) {
    const QString path = toneFile("meter-tone-20.wav", -20, 4);
    const auto opened = AvAsset::open(path);
    ASSERT_TRUE(opened.asset && opened.asset->audioStream());
    const AvAsset &asset = *opened.asset;
    // Four seconds at a 48000 timescale, covering the whole file.
    const MediaRange whole{MediaTime(0, 48000), MediaTime(4 * 48000, 48000)};

    auto composition = std::make_shared<Composition>();
    const qint32 track = *composition->addMutableTrack(MediaType::audio);
    ASSERT_TRUE(composition->insertTimeRange(track, whole, asset, *asset.audioStream(),
                                             MediaTime(0, 48000)));
    const auto plain = LoudnessMeter::measure(composition, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_NEAR(plain->lufs, -20, 0.05);

    AudioMix mix;
    AudioMixInputParameters half(track);
    // A constant 0.5 gain is 20·log10(0.5) = -6.02 dB, so -20 becomes -26.02.
    half.setVolumeRamp(0.5f, 0.5f, whole);
    mix.inputParameters.append(half);
    const auto mixed = LoudnessMeter::measure(composition, mix, std::nullopt, 0);
    ASSERT_TRUE(mixed);
    EXPECT_NEAR(mixed->lufs, -26.02, 0.05);

    // A composition with only a video track has no sound to measure.
    auto silent = std::make_shared<Composition>();
    silent->addMutableTrack(MediaType::video);
    EXPECT_FALSE(LoudnessMeter::measure(silent, std::nullopt)) << "no sound track";
}

} // namespace
