/*
 * Unit tests for the Waveform value type, its fixed little-endian file format, and
 * WaveformBuckets, which turns interleaved float samples into per-bucket peak, left, right and rms
 * values. The helpers build sample blocks from a function of frame and channel, feed them to
 * WaveformBuckets in one call, and patch header or bucket fields of an encoded file in place.
 * Bucketing tests trace exact frame counts through the default 200 buckets per second. File tests
 * pin a 20-byte header followed by four float arrays, and check that encode, write, decode and
 * load refuse anything that would not round-trip.
 */
#include "media/Waveform.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

Waveform sampleWaveform() {
    Waveform w;
    w.peaksPerSecond = 200;
    w.peaks = {0.5f, 1.25f, 0.0f};
    w.left = {0.25f, 1.0f, 0.0f};
    w.right = {0.5f, 1.25f, 0.0f};
    w.rms = {0.125f, 0.75f, 0.0f};
    return w;
}

// Frame k, channel j goes to index k * channels + j, the interleaved order add is given.
std::vector<float> interleaved(qsizetype frames, int channels, float (*sample)(qsizetype, int)) {
    std::vector<float> samples(size_t(frames * channels));
    for (qsizetype k = 0; k < frames; ++k)
        for (int j = 0; j < channels; ++j)
            samples[size_t(k * channels + j)] = sample(k, j);
    return samples;
}

// Feeds all samples as a single block; finish gives an empty optional when no whole bucket was
// filled.
std::optional<Waveform> bucketsOf(const std::vector<float> &samples, double rate, int channels) {
    WaveformBuckets buckets;
    buckets.add(samples.data(), qsizetype(samples.size()), rate, channels);
    return buckets.finish();
}

// Overwrites four bytes at offset in place, so the array must already be long enough.
void putUInt32(QByteArray &bytes, qsizetype offset, quint32 value) {
    qToLittleEndian(value, bytes.data() + offset);
}

void putDouble(QByteArray &bytes, qsizetype offset, double value) {
    // The double's bit pattern is written as a little-endian 64-bit integer, the form the file
    // uses for the rate at offset 8.
    qToLittleEndian(std::bit_cast<quint64>(value), bytes.data() + offset);
}

void putFloat(QByteArray &bytes, qsizetype offset, float value) {
    putUInt32(bytes, offset, std::bit_cast<quint32>(value));
}

} // namespace

TEST(WaveformBuckets, FortyEightKilohertzDropsTheUnfinishedLastBucket) {
    // 1.0025 s at 48 kHz: 200 buckets of 240 frames, the last 120 frames dropped.
    const auto samples = interleaved(
        48120, 2, [](qsizetype k, int j) { return k >= 48000 ? 1.0f : (j == 0 ? 0.5f : -0.25f); });
    const auto w = bucketsOf(samples, 48000, 2);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->peaksPerSecond, 200);
    ASSERT_EQ(w->peaks.size(), 200);
    EXPECT_EQ(w->left.size(), 200);
    EXPECT_EQ(w->right.size(), 200);
    EXPECT_EQ(w->rms.size(), 200);
    EXPECT_EQ(w->peaks.last(), 0.5f) << "the loud dropped frames reached a bucket";
    EXPECT_EQ(w->left.last(), 0.5f);
    // Right holds the largest magnitude, so -0.25 gives 0.25.
    EXPECT_EQ(w->right.last(), 0.25f);
    // rms is the root mean square, over a bucket's frames, of each frame's largest magnitude.
    // Every frame's is 0.5 here, so rms is 0.5 rather than an average over channels.
    EXPECT_FLOAT_EQ(w->rms.last(), 0.5f);
}

TEST(WaveformBuckets, FractionalBucketsAlternateAndCarry) {
    // Each frame's value is its end position, so a bucket's peak tells where it ended.
    const auto samples = interleaved(441000, 1, [](qsizetype k, int) { return float(k + 1); });
    const auto w = bucketsOf(samples, 44100, 1);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->peaks.size(), 2000);
    for (qsizetype i = 0; i < w->peaks.size(); ++i) {
        // 44100 / 200 is 220.5 frames per bucket, so buckets alternate 221 and 220 frames and end
        // at 221, 441, 662, 882 and so on, with each pair ending on a multiple of 441.
        const qsizetype end = (i + 1) / 2 * 441 + ((i + 1) % 2) * 221;
        ASSERT_EQ(w->peaks[i], float(end)) << "bucket " << i;
    }
}

TEST(WaveformBuckets, BlocksOfAnySizeGiveTheSameWaveform) {
    const auto samples = interleaved(44100, 2, [](qsizetype k, int j) {
        return float(std::sin(0.01 * double(k) + j)) * (j ? 0.3f : 0.9f);
    });
    const auto whole = bucketsOf(samples, 44100, 2);
    ASSERT_TRUE(whole);
    // Block sizes in frames cycle through these values, so blocks such as 221 and 33333 straddle
    // bucket edges; the last block is cut to what remains.
    const qsizetype pieces[] = {1, 7, 1000, 33333, 221, 2};
    WaveformBuckets buckets;
    qsizetype at = 0;
    for (int i = 0; at < qsizetype(samples.size()); ++i) {
        const qsizetype frames = pieces[i % std::size(pieces)];
        const qsizetype count = std::min<qsizetype>(frames * 2, qsizetype(samples.size()) - at);
        buckets.add(samples.data() + at, count, 44100, 2);
        at += count;
    }
    // The comparison is exact, so bucket edges and sums must not depend on where the blocks were
    // split.
    EXPECT_EQ(buckets.finish(), whole);
}

TEST(WaveformBuckets, MonoRightEqualsLeftAndPeaks) {
    const auto samples =
        interleaved(960, 1, [](qsizetype k, int) { return k % 2 ? -0.75f : 0.25f; });
    const auto w = bucketsOf(samples, 48000, 1);
    ASSERT_TRUE(w);
    // 960 frames at 48 kHz fill 4 buckets of 240.
    ASSERT_EQ(w->peaks.size(), 4);
    EXPECT_EQ(w->right, w->left);
    EXPECT_EQ(w->peaks, w->left);
    EXPECT_EQ(w->peaks[0], 0.75f);
    // Frames alternate -0.75 and 0.25, so the peak is 0.75 and rms is the root of the mean of
    // their squares.
    EXPECT_FLOAT_EQ(w->rms[0], std::sqrt((0.75f * 0.75f + 0.25f * 0.25f) / 2));
}

TEST(WaveformBuckets, SixChannelsPeakOverAllButLeftAndRightAreTheFirstTwo) {
    // Channel 4 is the loudest; half the frames have it silent.
    const auto samples = interleaved(240, 6, [](qsizetype k, int j) {
        const float levels[] = {0.1f, -0.2f, 0.3f, 0.0f, k % 2 ? 0.0f : -0.9f, 0.05f};
        return levels[j];
    });
    const auto w = bucketsOf(samples, 48000, 6);
    ASSERT_TRUE(w);
    // 240 frames at 48 kHz fill exactly one bucket.
    ASSERT_EQ(w->peaks.size(), 1);
    EXPECT_EQ(w->peaks[0], 0.9f);
    EXPECT_EQ(w->left[0], 0.1f);
    // Right is the second channel's magnitude, not its signed value.
    EXPECT_EQ(w->right[0], 0.2f);
    // The sum of squares is 32-bit, as in the stored files, so it rounds a little.
    EXPECT_NEAR(w->rms[0], std::sqrt((0.9 * 0.9 + 0.3 * 0.3) / 2), 1e-5);
}

TEST(WaveformBuckets, SilenceGivesZeroBuckets) {
    const std::vector<float> samples(480 * 2, 0.0f);
    const auto w = bucketsOf(samples, 48000, 2);
    ASSERT_TRUE(w);
    // 480 stereo frames give two all-zero buckets, and zero is a value encode accepts.
    EXPECT_EQ(w->peaks, QList<float>(2, 0.0f));
    EXPECT_EQ(w->rms, QList<float>(2, 0.0f));
    EXPECT_TRUE(w->encode());
}

TEST(WaveformBuckets, LessThanOneBucketGivesNoWaveform) {
    // 239 frames is one short of the 240 a bucket needs at 48 kHz.
    const std::vector<float> samples(239 * 2, 0.5f);
    EXPECT_FALSE(bucketsOf(samples, 48000, 2));
    // A builder that was never fed has no buckets either.
    EXPECT_FALSE(WaveformBuckets().finish());
}

TEST(WaveformBuckets, UnusableRatesAndSamplesGiveNoBucketsOrNaN) {
    const std::vector<float> samples(4800, 0.5f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -48000.0, nan, inf})
        EXPECT_FALSE(bucketsOf(samples, rate, 1)) << "sample rate " << rate;
    for (double perSecond : {0.0, -200.0, nan, inf}) {
        // The constructor takes the bucket rate, and zero, negative, NaN or infinite bucket rates
        // give no waveform.
        WaveformBuckets buckets(perSecond);
        buckets.add(samples.data(), qsizetype(samples.size()), 48000, 1);
        EXPECT_FALSE(buckets.finish()) << "buckets per second " << perSecond;
    }

    std::vector<float> withNaN(480, 0.5f);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    // Sample 3 is NaN, yet the peak still comes from the other samples and rms stays a number,
    // which matters because encode rejects NaN values.
    const auto w = bucketsOf(withNaN, 48000, 1);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->peaks[0], 0.5f);
    EXPECT_FALSE(std::isnan(w->rms[0]));
    EXPECT_TRUE(w->encode()) << "a waveform made from NaN samples could not be cached";
}

TEST(WaveformBuckets, ChannelCountBelowOneCountsAsMono) {
    const std::vector<float> samples(240, -0.5f);
    // With a channel count of 0 the 240 samples are read as 240 mono frames, giving one bucket
    // with peak 0.5.
    const auto w = bucketsOf(samples, 48000, 0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->peaks, QList<float>{0.5f});
    EXPECT_EQ(w->right, w->left);
}

TEST(WaveformFile, EncodesTheLittleEndianLayout) {
    const Waveform w = sampleWaveform();
    const auto bytes = w.encode();
    ASSERT_TRUE(bytes);
    // 20 header bytes plus 16 per bucket, since each bucket has four floats of 4 bytes.
    ASSERT_EQ(bytes->size(), 20 + 16 * 3);
    const QByteArray header = QByteArray::fromHex("46575746"
                                                  "01000000"
                                                  "0000000000006940"
                                                  "03000000");
    // Compared as hex so a failure shows the bytes.
    EXPECT_EQ(bytes->left(20).toHex(), header.toHex());
    // 0.5, 1.25, 0 then left 0.25, ...
    EXPECT_EQ(bytes->mid(20, 12).toHex(), QByteArray("0000003f0000a03f00000000"));
    // The arrays follow one another, each n floats long, so with n = 3 left starts at 20 + 12 =
    // 32, right at 44 and rms at 56.
    EXPECT_EQ(bytes->mid(32, 4).toHex(), QByteArray("0000803e"));
    EXPECT_EQ(bytes->mid(56, 4).toHex(), QByteArray("0000003e"));
}

TEST(WaveformFile, RoundTripsThroughBytesAndFiles) {
    const Waveform w = sampleWaveform();
    const auto bytes = w.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Waveform::decode(*bytes), w);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("a.wave");
    ASSERT_TRUE(w.write(path));
    EXPECT_EQ(Waveform::load(path), w);
    // Loading a file that does not exist gives an empty result.
    EXPECT_FALSE(Waveform::load(dir.filePath("missing.wave")));
}

TEST(WaveformFile, RefusesToEncodeWhatCouldNotBeDecoded) {
    struct Case {
        const char *name;
        void (*damage)(Waveform &);
    };
    const Case cases[] = {
        {"short left", [](Waveform &w) { w.left.removeLast(); }},
        {"long right", [](Waveform &w) { w.right.append(0); }},
        {"short rms", [](Waveform &w) { w.rms.clear(); }},
        {"no buckets",
         [](Waveform &w) {
             // Rate 200 with all four arrays empty.
             w = Waveform{200, {}, {}, {}, {}};
         }},
        {"zero rate", [](Waveform &w) { w.peaksPerSecond = 0; }},
        {"NaN rate", [](Waveform &w) { w.peaksPerSecond = std::nan(""); }},
        {"negative peak", [](Waveform &w) { w.peaks[1] = -0.5f; }},
        {"NaN rms", [](Waveform &w) { w.rms[0] = std::nanf(""); }},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        Waveform w = sampleWaveform();
        c.damage(w);
        // encode refuses arrays of different lengths, an empty waveform, a rate that is not
        // positive, and NaN or negative values, and write then creates no file.
        EXPECT_FALSE(w.encode()) << c.name;
        const QString path = dir.filePath(c.name);
        EXPECT_FALSE(w.write(path)) << c.name;
        EXPECT_FALSE(QFile::exists(path)) << c.name;
    }
}

TEST(WaveformFile, FailedWriteLeavesTheOldFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("a.wave");
    ASSERT_TRUE(sampleWaveform().write(path));
    Waveform bad = sampleWaveform();
    bad.rms.removeLast();
    // The bad waveform is refused before the file is touched, so the earlier contents still load.
    EXPECT_FALSE(bad.write(path));
    EXPECT_EQ(Waveform::load(path), sampleWaveform());
    // A missing parent folder makes write fail.
    EXPECT_FALSE(sampleWaveform().write(dir.filePath("no/such/folder/a.wave")));
}

TEST(WaveformFile, DamagedFilesAreTreatedAsAbsent) {
    struct Case {
        const char *name;
        void (*damage)(QByteArray &);
    };
    // Offsets follow the layout: version at 4, rate at 8, count at 16, and with 3 buckets peaks
    // from 20, left from 32, right from 44 and rms from 56. So 20 + 24 + 8 is the third right
    // value and 20 + 36 + 8 the third rms value. A lowercased letter failing shows the magic is
    // compared exactly, and the big-endian case shows the version is read little-endian.
    const Case cases[] = {
        {"empty", [](QByteArray &b) { b.clear(); }},
        {"header cut short", [](QByteArray &b) { b.truncate(19); }},
        {"header only", [](QByteArray &b) { b.truncate(20); }},
        {"one byte less", [](QByteArray &b) { b.chop(1); }},
        {"one byte more", [](QByteArray &b) { b.append('\0'); }},
        {"one bucket more", [](QByteArray &b) { b.append(16, '\0'); }},
        {"other magic", [](QByteArray &b) { b[0] = 'X'; }},
        {"lowercase magic", [](QByteArray &b) { b[1] = 'w'; }},
        {"version 2", [](QByteArray &b) { putUInt32(b, 4, 2); }},
        {"version 0", [](QByteArray &b) { putUInt32(b, 4, 0); }},
        {"big-endian version", [](QByteArray &b) { putUInt32(b, 4, 0x01000000); }},
        {"zero buckets", [](QByteArray &b) { putUInt32(b, 16, 0), b.truncate(20); }},
        {"count too large", [](QByteArray &b) { putUInt32(b, 16, 4); }},
        {"count too small", [](QByteArray &b) { putUInt32(b, 16, 2); }},
        // 20 + 16 n wraps to 36 in 32 bits.
        {"count wrapping 32 bits",
         [](QByteArray &b) { putUInt32(b, 16, (1u << 28) + 1), b.truncate(36); }},
        {"largest count", [](QByteArray &b) { putUInt32(b, 16, 0xffffffffu); }},
        {"zero rate", [](QByteArray &b) { putDouble(b, 8, 0); }},
        {"negative zero rate", [](QByteArray &b) { putDouble(b, 8, -0.0); }},
        {"negative rate", [](QByteArray &b) { putDouble(b, 8, -200); }},
        {"NaN rate", [](QByteArray &b) { putDouble(b, 8, std::nan("")); }},
        {"infinite rate",
         [](QByteArray &b) { putDouble(b, 8, std::numeric_limits<double>::infinity()); }},
        {"NaN peak", [](QByteArray &b) { putFloat(b, 20, std::nanf("")); }},
        {"negative left", [](QByteArray &b) { putFloat(b, 20 + 12, -0.25f); }},
        {"NaN right", [](QByteArray &b) { putFloat(b, 20 + 24 + 8, std::nanf("")); }},
        {"negative rms", [](QByteArray &b) { putFloat(b, 20 + 36 + 8, -1.0f); }},
    };
    const QByteArray good = *sampleWaveform().encode();
    ASSERT_TRUE(Waveform::decode(good));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        QByteArray bytes = good;
        c.damage(bytes);
        // Each case must fail both from bytes and from a file. The count must match the actual
        // length exactly, computed without 32-bit wrapping, so extra or missing bytes of any size
        // are rejected.
        EXPECT_FALSE(Waveform::decode(bytes)) << c.name;
        const QString path = dir.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(Waveform::load(path)) << c.name;
    }
}

TEST(WaveformFile, AcceptsAnyPositiveRateAndLoudFloatSources) {
    Waveform w = sampleWaveform();
    w.peaksPerSecond = 1000;
    w.peaks[0] = 7.5f;
    w.rms[2] = std::numeric_limits<float>::infinity();
    // Decoding keeps a rate of 1000, a peak above 1 and an infinite rms, so the cache can hold
    // values from sources louder than full scale.
    EXPECT_EQ(Waveform::decode(*w.encode()), w);
}

TEST(Waveform, ReversedPutsTheLastBucketFirst) {
    // Reversing keeps the rate, reverses each of the four arrays, and gives back the original when
    // applied twice.
    const Waveform r = sampleWaveform().reversed();
    EXPECT_EQ(r.peaksPerSecond, 200);
    EXPECT_EQ(r.peaks, (QList<float>{0.0f, 1.25f, 0.5f}));
    EXPECT_EQ(r.left, (QList<float>{0.0f, 1.0f, 0.25f}));
    EXPECT_EQ(r.right, (QList<float>{0.0f, 1.25f, 0.5f}));
    EXPECT_EQ(r.rms, (QList<float>{0.0f, 0.75f, 0.125f}));
    EXPECT_EQ(r.reversed(), sampleWaveform());
}
