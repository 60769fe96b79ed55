/*
 * Exercises the voice-enhancement pipeline step by step on interleaved stereo float stage files.
 * The steps are alignment offset and shift, splitting a source into voice and rest, the upper band
 * cut, air restoration, timed decoding, rendering through effect chains, levelling under a ceiling
 * and writing the voice/rest stem pair. The whole enhance run is then tried on synthetic speech
 * over noise. Helpers write and read StageFile files, make repeatable noise and sines, and measure
 * speech-to-noise against a clean reference. The fixture points TMPDIR at a private folder, so the
 * working folders enhance creates can be counted, checked for permissions and shown to vanish
 * after success, cancellation or failure.
 */
#include "MediaTestSupport.h"

#include "media/AudioEnhancer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

using namespace AudioEnhancer;

namespace {

using StereoSamples = std::vector<float>; // interleaved stereo

// Deterministic white noise in -amplitude ... amplitude.
StereoSamples noise(qsizetype frames, float amplitude, quint32 seed = 1) {
    StereoSamples out(size_t(frames) * 2);
    for (float &x : out) {
        // Linear congruential step; seed is a by-value copy, so equal seeds give equal sequences.
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 spans 0 to 2^24 − 1; dividing by 2^23 gives 0 to just under 2, and subtracting
        // 1 centres it on −1 to 1 before scaling.
        x = amplitude * (float(seed >> 8) / float(1 << 23) - 1.0f);
    }
    return out;
}

StereoSamples stereoSine(qsizetype frames, double frequency, float amplitude) {
    // Both channels of each frame get the same value.
    StereoSamples out(size_t(frames) * 2);
    for (qsizetype i = 0; i < frames; ++i)
        out[size_t(i) * 2] = out[size_t(i) * 2 + 1] =
            amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
    return out;
}

void writeStage(const QString &path, const StereoSamples &samples) {
    // An ASSERT here returns from this helper only; write and close report success by returning
    // nothing that tests true.
    auto file = StageFile::create(path);
    ASSERT_FALSE(file.failure) << file.failure->message.toStdString();
    // The frame count is half the sample count because samples come in interleaved pairs.
    ASSERT_FALSE(file.value.write(samples.data(), qsizetype(samples.size() / 2)));
    ASSERT_FALSE(file.value.close());
}

// Returns an empty vector when the file cannot be opened, and otherwise only the frames the read
// actually delivered.
StereoSamples readStage(const QString &path) {
    auto file = StageFile::openForReading(path);
    if (file.failure)
        return {};
    StereoSamples out(size_t(file.value.frames()) * 2);
    const auto got = file.value.read(out.data(), file.value.frames());
    out.resize(size_t(got.value_or(0)) * 2);
    return out;
}

double largestDifference(const StereoSamples &a, const StereoSamples &b) {
    // Unequal lengths start at infinity, so any size mismatch fails every tolerance check.
    double worst = a.size() == b.size() ? 0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, double(std::abs(a[i] - b[i])));
    return worst;
}

// Passes its input on `latency` frames later.
class Delay final : public SoundEffect {
  public:
    // The line starts with latency frames of silence, which are what the first calls emit.
    explicit Delay(qsizetype latency) : m_line(size_t(latency) * 2, 0.0f) {}
    // Appends the new frames, emits the same count from the front and drops them, so the buffer
    // stays at its starting latency; e.g. latency 480 with 1000 input frames emits 480 zeros and
    // then the first 520 input frames.
    void process(const float *input, float *output, qsizetype frames) override {
        m_line.insert(m_line.end(), input, input + frames * 2);
        std::copy_n(m_line.begin(), frames * 2, output);
        m_line.erase(m_line.begin(), m_line.begin() + frames * 2);
    }
    qsizetype latencyFrames() const override { return qsizetype(m_line.size() / 2); }

  private:
    std::vector<float> m_line;
};

using MakeIsolator = std::function<std::unique_ptr<VoiceIsolator>()>;
struct IsolatorCase {
    const char *name;
    MakeIsolator make;
    double leastGainDB; // of the voice stem's speech-to-noise ratio over the input's
};
// A fresh isolator is built on each call; Speex must gain at least 12 dB and the spectral gate at
// least 3 dB in the speech test.
std::vector<IsolatorCase> isolators() {
    return {{"speex", [] { return std::make_unique<SpeexVoiceIsolator>(sampleRate); }, 12},
            {"spectral gate", [] { return std::make_unique<SpectralGateVoiceIsolator>(); }, 3}};
}

// Gives every run of the pipeline a temporary folder of its own, so leftovers can be counted.
class AudioEnhancerTest : public MediaTest {
  protected:
    // TMPDIR is saved and redirected so the pipeline's working folders land in temp, where
    // workingFolders lists them.
    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(temp.isValid());
        // The shared fixtures' folder must not be made inside this test's temporary folder.
        ASSERT_TRUE(mediaFixtureDir().isValid());
        savedTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toUtf8());
    }
    void TearDown() override {
        // Puts back the TMPDIR value saved in SetUp.
        qputenv("TMPDIR", savedTemp);
        MediaTest::TearDown();
    }
    QString file(const QString &name) const { return QDir(work.path()).filePath(name); }
    QStringList workingFolders() const {
        // Lists the lumo-enhance-* folders currently left in temp, hidden ones included.
        return QDir(temp.path()).entryList({"lumo-enhance-*"}, QDir::Dirs | QDir::Hidden);
    }

    QTemporaryDir work;
    QTemporaryDir temp;
    QByteArray savedTemp;
};

// espeak-ng's voice at 48 kHz stereo, alone and over pink noise.
struct Speech {
    QString clean;
    QString noisy;
};
Speech speech() {
    // Built once and kept in a static for all tests; any failed step returns empty paths, and the
    // caller asserts that noisy is not empty.
    static Speech made = [] {
        const QString raw = QDir(mediaFixtureDir().path()).filePath("speech-raw.wav");
        QProcess espeak;
        // espeak-ng is found through the PATH and writes the spoken text as a WAV file to raw.
        espeak.start("espeak-ng", {"-w", raw,
                                   "Voices carry over the noise of a busy street. "
                                   "The quick brown fox jumps over the lazy dog, twice."});
        if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
            return Speech{};
        // Resampled to 48 kHz stereo 32-bit float, the layout the stage files use.
        const QString clean = makeMedia(
            "speech-clean.wav", {"-i", raw, "-ar", "48000", "-ac", "2", "-c:a", "pcm_f32le"});
        if (clean.isEmpty())
            return Speech{};
        // Pink noise at amplitude 0.05 is mixed in with normalize=0, so neither input is scaled
        // down, and duration=first cuts the 30 s of noise to the speech length.
        const QString noisy = makeMedia(
            "speech-noisy.wav",
            {"-i", clean, "-f", "lavfi", "-i",
             "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:seed=7:duration=30",
             "-filter_complex",
             "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0:duration=first",
             "-c:a", "pcm_f32le"});
        return Speech{clean, noisy};
    }();
    return made;
}

// Power where the clean speech speaks over power where it is silent, in dB.
double speechToNoiseDB(const StereoSamples &clean, const StereoSamples &x) {
    constexpr size_t block = 960; // 20 ms
    // Number of whole 960-frame blocks in the shorter signal; a trailing partial block is ignored.
    const size_t blocks = std::min(clean.size(), x.size()) / 2 / block;
    std::vector<double> cleanPower(blocks), power(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t i = b * block; i < (b + 1) * block; ++i) {
            // Channels are averaged to mono before squaring.
            const double c = (double(clean[i * 2]) + clean[i * 2 + 1]) * 0.5;
            const double m = (double(x[i * 2]) + x[i * 2 + 1]) * 0.5;
            cleanPower[b] += c * c;
            power[b] += m * m;
        }
    }
    const double loudest = *std::max_element(cleanPower.begin(), cleanPower.end());
    double speaking = 0, silent = 0;
    int speakingCount = 0, silentCount = 0;
    for (size_t b = 0; b < blocks; ++b) {
        // Blocks above 1% of the loudest clean block's power count as speech and those under a
        // millionth (60 dB down) as silence; blocks in between count as neither.
        if (cleanPower[b] > loudest * 1e-2) {
            speaking += power[b];
            ++speakingCount;
        } else if (cleanPower[b] < loudest * 1e-6) {
            silent += power[b];
            ++silentCount;
        }
    }
    // NaN when either class is empty, which fails any comparison in the tests.
    if (speakingCount == 0 || silentCount == 0)
        return NAN;
    // Mean power per speaking block over mean power per silent block; the 1e-20 floor keeps a
    // fully silent signal from dividing by zero.
    return 10 * std::log10((speaking / speakingCount) / std::max(silent / silentCount, 1e-20));
}

} // namespace

TEST_F(AudioEnhancerTest, OffsetFindsTheLagWithinItsRangeAndShiftUndoesIt) {
    // 96000 frames are 2 s at 48 kHz.
    const StereoSamples reference = noise(96000, 0.5f);
    writeStage(file("reference.caf"), reference);
    struct Case {
        qint64 delay;
        qint64 expected; // the lag found, or the range it must fall in when beyond it
        bool beyondRange;
    } cases[] = {{100, 100, false}, {-250, -250, false}, {0, 0, false}, {7000, 4800, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delay);
        StereoSamples delayed(reference.size(), 0.0f);
        // Frame i takes reference frame i − delay, leaving silence wherever that falls outside the
        // file.
        for (qint64 i = 0; i < 96000; ++i) {
            const qint64 from = i - c.delay;
            if (from >= 0 && from < 96000) {
                delayed[size_t(i) * 2] = reference[size_t(from) * 2];
                delayed[size_t(i) * 2 + 1] = reference[size_t(from) * 2 + 1];
            }
        }
        writeStage(file("delayed.caf"), delayed);
        const Outcome<qint64> found = offset(file("delayed.caf"), file("reference.caf"));
        ASSERT_FALSE(found.failure);
        if (c.beyondRange) {
            EXPECT_LE(std::abs(found.value), c.expected);
            continue;
        }
        EXPECT_EQ(found.value, c.expected);
        // Shifting the delayed file back by the lag found must restore the reference sample for
        // sample.
        ASSERT_FALSE(shift(file("delayed.caf"), found.value, file("shifted.caf")));
        const StereoSamples shifted = readStage(file("shifted.caf"));
        ASSERT_EQ(shifted.size(), reference.size());
        // Frames the delay pushed out of the file come back as silence.
        const size_t kept = size_t(96000 - std::abs(c.delay)) * 2;
        const size_t start = c.delay < 0 ? size_t(-c.delay) * 2 : 0;
        for (size_t i = 0; i < shifted.size(); ++i) {
            const bool lost = c.delay > 0 ? i >= kept : i < start;
            ASSERT_EQ(shifted[i], lost ? 0.0f : reference[i]) << "at " << i;
        }
    }

    // Under 0.4 s nothing can be told.
    const StereoSamples shortReference = noise(19200, 0.5f);
    writeStage(file("short.caf"), shortReference);
    StereoSamples shortDelayed(shortReference.size(), 0.0f);
    // Offsets by 200 samples, which is 100 frames, inside a 19200-frame (0.4 s) file; offset must
    // still report 0.
    std::copy(shortReference.begin(), shortReference.end() - 200, shortDelayed.begin() + 200);
    writeStage(file("short-delayed.caf"), shortDelayed);
    EXPECT_EQ(offset(file("short-delayed.caf"), file("short.caf")).value, 0);
}

TEST_F(AudioEnhancerTest, SeparateWritesSourceMinusVoiceAndProfilesTheVoiceBands) {
    // rest must equal source minus voice exactly, checked with the voice as the whole source and
    // as silence.
    const StereoSamples source = noise(50000, 0.3f);
    writeStage(file("source.caf"), source);
    writeStage(file("silence.caf"), StereoSamples(source.size(), 0.0f));
    struct Case {
        const char *name;
        QString voice;
        StereoSamples rest;
    } cases[] = {
        {"perfectly isolated voice", file("source.caf"), StereoSamples(source.size(), 0.0f)},
        {"silent voice", file("silence.caf"), source},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<BandProfile> profile =
            separate(file("source.caf"), c.voice, file("rest.caf"));
        ASSERT_FALSE(profile.failure);
        EXPECT_EQ(readStage(file("rest.caf")), c.rest);
        if (c.voice == file("silence.caf")) {
            // A silent voice yields the default-constructed profile.
            EXPECT_EQ(profile.value, BandProfile{});
        } else {
            // White noise: each octave band holds twice the power of the one below it.
            EXPECT_NEAR(profile.value[3], 0, 1e-9);
            EXPECT_NEAR(profile.value[4], 10 * std::log10(2), 0.5);
            EXPECT_NEAR(profile.value[2], -10 * std::log10(2), 0.5);
        }
    }
}

TEST_F(AudioEnhancerTest, UpperBandCutFollowsTheBrightBandsAndStaysWithinThreeDB) {
    struct Case {
        double aboveTargetsDB; // how far the 2, 4 and 8 kHz bands stand above their targets
        double cutDB;
    } cases[] = {{-4, 0}, {0, 0}, {0.2, 0.05}, {4, 1}, {40, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.aboveTargetsDB);
        BandProfile profile{};
        for (size_t b = 0; b < profile.size(); ++b)
            profile[b] = bandTargets[b] + (bandCentres[b] >= 2000 ? c.aboveTargetsDB : 0);
        EXPECT_NEAR(upperBandCutDB(profile), c.cutDB, 1e-12);
    }
}

TEST_F(AudioEnhancerTest, AirIsRestoredOnlyWhereTheVoiceSpeaks) {
    const qsizetype frames = 48000;
    const StereoSamples processed = stereoSine(frames, 300, 0.2f);
    const StereoSamples source = noise(frames, 0.2f, 9);
    writeStage(file("processed.caf"), processed);
    writeStage(file("source.caf"), source);
    // A voice 60 dB under its loudness never opens the gate.
    writeStage(file("quiet.caf"), stereoSine(frames, 300, 0.001f));
    // With no gate opening, the output must equal the processed input exactly.
    ASSERT_FALSE(restoreAir(file("processed.caf"), file("source.caf"), file("quiet.caf"),
                            file("out.caf"), -6));
    EXPECT_EQ(readStage(file("out.caf")), processed);

    // A voice that speaks in its second half over air at the floor before and far above after.
    StereoSamples speaking = stereoSine(frames, 300, 0.5f);
    // Clears the first frames samples, which is the first half of the frames since samples are
    // interleaved.
    std::fill(speaking.begin(), speaking.begin() + frames, 0.0f);
    StereoSamples airy = noise(frames, 0.01f, 9);
    // Multiplies the second half of the air source by 30, about 29.5 dB up.
    for (size_t i = size_t(frames); i < airy.size(); ++i)
        airy[i] *= 30;
    writeStage(file("speaking.caf"), speaking);
    writeStage(file("airy.caf"), airy);
    ASSERT_FALSE(restoreAir(file("processed.caf"), file("airy.caf"), file("speaking.caf"),
                            file("out.caf"), -12));
    const StereoSamples out = readStage(file("out.caf"));
    ASSERT_EQ(out.size(), processed.size());
    // half counts samples, so it marks the midpoint and half / 2 the first quarter, which must be
    // unchanged.
    const auto half = ptrdiff_t(frames);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + half / 2, processed.begin()));
    // Where the voice speaks over loud air, the output must differ from processed by more than
    // 0.05 somewhere.
    EXPECT_GT(largestDifference(StereoSamples(out.begin() + half, out.end()),
                                StereoSamples(processed.begin() + half, processed.end())),
              0.05);
}

TEST_F(AudioEnhancerTest, DecoderFillsGapsOfTwoFramesOrMoreAndIgnoresBrokenTimes) {
    // Times are in seconds; frame is one frame's duration, so the cases can be written in frames.
    const double frame = 1.0 / sampleRate;
    struct Piece {
        double time;
        qsizetype frames;
    };
    // Each case gives piece times and sizes, the frame each piece must start at and the total
    // length. Late starts and gaps of 2 or more frames are filled with silence, while a 1-frame
    // gap and an overlap are closed up. NaN, infinite or absurdly far times follow on from the
    // previous piece, and negative times start at 0.
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        std::vector<qint64> starts; // frame of each piece's first sample
        qint64 length;
    } cases[] = {
        {"late start", {{100 * frame, 10}}, {100}, 110},
        {"two-frame gap", {{0, 10}, {12 * frame, 10}}, {0, 12}, 22},
        {"one-frame gap ignored", {{0, 10}, {11 * frame, 10}}, {0, 10}, 20},
        {"overlap follows on", {{0, 10}, {5 * frame, 10}}, {0, 10}, 20},
        {"not a number", {{0, 10}, {NAN, 10}}, {0, 10}, 20},
        {"infinite", {{0, 10}, {INFINITY, 10}}, {0, 10}, 20},
        {"far beyond any gap", {{0, 10}, {1e300, 10}}, {0, 10}, 20},
        {"before the start", {{-5 * frame, 10}}, {0}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto out = StageFile::create(file("decoded.caf"));
            ASSERT_FALSE(out.failure);
            Decoder decoder(out.value);
            // Each piece is filled with its own marker, 1, 2, and so on, so the expected layout
            // can place it by index.
            float marker = 1;
            for (const Piece &piece : c.pieces) {
                StereoSamples samples(size_t(piece.frames) * 2, marker);
                // append takes a sample count, twice the frame count.
                ASSERT_FALSE(decoder.append(piece.time, samples.data(), qsizetype(samples.size())));
                marker += 1;
            }
            EXPECT_EQ(decoder.framesWritten(), c.length);
            ASSERT_FALSE(out.value.close());
        }
        const StereoSamples decoded = readStage(file("decoded.caf"));
        ASSERT_EQ(decoded.size(), size_t(c.length) * 2);
        StereoSamples expected(decoded.size(), 0.0f);
        for (size_t p = 0; p < c.pieces.size(); ++p)
            std::fill_n(expected.begin() + c.starts[p] * 2, c.pieces[p].frames * 2, float(p + 1));
        EXPECT_EQ(decoded, expected);
    }

    // StereoSamples that are not numbers come out as silence; an odd last value is no frame.
    auto out = StageFile::create(file("decoded.caf"));
    Decoder decoder(out.value);
    // Five samples: NaN and infinity become 0 and the unpaired fifth value is dropped, leaving two
    // frames.
    const float odd[] = {NAN, 0.5f, INFINITY, -0.25f, 0.75f};
    ASSERT_FALSE(decoder.append(0, odd, 5));
    ASSERT_FALSE(out.value.close());
    EXPECT_EQ(readStage(file("decoded.caf")), (StereoSamples{0, 0.5f, 0, -0.25f}));
}

TEST_F(AudioEnhancerTest, RenderKeepsTheLengthAndRemovesTheChainsLatency) {
    // Covers an empty file, sizes under and at 4096 frames, and 300000 frames, past one
    // 262144-frame progress step.
    for (qsizetype frames : {0, 1000, 4096, 300000}) {
        SCOPED_TRACE(frames);
        const StereoSamples input = noise(frames, 0.5f);
        writeStage(file("in.caf"), input);
        // The chain's latency totals 480 + 3000 = 3480 frames, which render must trim so the
        // output matches the input sample for sample.
        Delay first(480), second(3000);
        QList<double> fractions;
        ASSERT_FALSE(render(file("in.caf"), file("out.caf"), {&first, &second},
                            [&](double x) { fractions.append(x); }, {}));
        EXPECT_EQ(readStage(file("out.caf")), input);
        // One progress call per full 262144 frames: 300000 gives 1 and the smaller sizes none.
        EXPECT_EQ(fractions.size(), frames / 262144);
    }
}

TEST_F(AudioEnhancerTest, LevelKeepsLengthAndAlignmentAndStaysUnderTheCeiling) {
    const StereoSamples quiet = stereoSine(20000, 440, 0.05f);
    writeStage(file("quiet.caf"), quiet);
    // +6 dB multiplies by 10^(6/20) ≈ 1.995, taking 0.05 peaks to about 0.1, far under the
    // ceiling, so every sample must be the plain product.
    ASSERT_FALSE(level(file("quiet.caf"), file("out.caf"), 6));
    const StereoSamples raised = readStage(file("out.caf"));
    ASSERT_EQ(raised.size(), quiet.size());
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_NEAR(raised[i], quiet[i] * std::pow(10.0, 6.0 / 20), 1e-6) << "at " << i;

    const StereoSamples loud = stereoSine(20000, 440, 0.9f);
    writeStage(file("loud.caf"), loud);
    // 0.9 raised by 12 dB would peak near 3.58, so every sample must be held under the −1 dB
    // ceiling (≈ 0.891) while the peak still passes 90% of it.
    ASSERT_FALSE(level(file("loud.caf"), file("out.caf"), 12));
    const StereoSamples limited = readStage(file("out.caf"));
    ASSERT_EQ(limited.size(), loud.size());
    const float ceiling = float(std::pow(10.0, -1.0 / 20));
    for (float x : limited)
        ASSERT_LE(std::abs(x), ceiling);
    EXPECT_GT(*std::max_element(limited.begin(), limited.end()), ceiling * 0.9f);

    // Shorter than the limiter's look-ahead.
    writeStage(file("tiny.caf"), stereoSine(100, 440, 0.05f));
    ASSERT_FALSE(level(file("tiny.caf"), file("out.caf"), 0));
    EXPECT_EQ(readStage(file("out.caf")).size(), 200u);
}

TEST_F(AudioEnhancerTest, StemsAreReplacedOnlyAsAPair) {
    const Stems stems{file("stem-voice.wav"), file("stem-rest.wav")};
    writeStage(file("voice.caf"), stereoSine(4800, 440, 0.5f));
    writeStage(file("rest.caf"), stereoSine(4800, 220, 0.5f));
    struct Case {
        const char *name;
        bool voiceUnreadable;
        bool voiceStemBlocked; // a folder stands where the voice stem goes
    } cases[] = {{"voice source unreadable", true, false}, {"voice stem blocked", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known old pair, copies of toneWav(1) and toneWav(0.5), whose
        // sizes show whether they were touched.
        QDir(file("stem-voice.wav")).removeRecursively();
        QFile::remove(stems.voice);
        QFile::copy(toneWav(1), stems.voice);
        QFile::remove(stems.rest);
        QFile::copy(toneWav(0.5), stems.rest);
        if (c.voiceStemBlocked) {
            QFile::remove(stems.voice);
            // A folder with content now occupies the voice stem path, so the voice cannot be put
            // in place.
            ASSERT_TRUE(QDir().mkpath(file("stem-voice.wav/inside")));
        }
        const QString voice = c.voiceUnreadable ? file("missing.caf") : file("voice.caf");
        // Both failures must return an error and leave no part-* temporary files behind.
        EXPECT_TRUE(writeStems(voice, file("rest.caf"), stems).has_value());
        EXPECT_TRUE(QDir(work.path()).entryList({"part-*"}).isEmpty());
        if (c.voiceUnreadable) {
            // The old pair stands untouched.
            EXPECT_EQ(QFileInfo(stems.rest).size(), QFileInfo(toneWav(0.5)).size());
            EXPECT_EQ(QFileInfo(stems.voice).size(), QFileInfo(toneWav(1)).size());
        } else {
            // The old voice is already gone in this case, and the old rest must not remain without
            // it.
            EXPECT_FALSE(QFileInfo(stems.rest).exists());
        }
    }

    QDir(file("stem-voice.wav")).removeRecursively();
    // With the path free, the pair is written and the voice stem must match the source within two
    // 16-bit steps.
    ASSERT_FALSE(writeStems(file("voice.caf"), file("rest.caf"), stems));
    ASSERT_TRUE(stems.exists());
    auto written = StageFile::openForReading(stems.voice);
    ASSERT_FALSE(written.failure);
    EXPECT_EQ(written.value.frames(), 4800);
    EXPECT_LE(largestDifference(readStage(stems.voice), stereoSine(4800, 440, 0.5f)), 2.0 / 32768);
}

TEST_F(AudioEnhancerTest, StaleTemporaryStemFilesAreSweptAndFreshOnesKept) {
    // One part file is dated two hours back and one is fresh; writing stems must remove the old
    // one and keep the fresh one.
    const Stems stems{file("a-voice.wav"), file("a-rest.wav")};
    writeStage(file("voice.caf"), stereoSine(480, 440, 0.5f));
    for (const char *name : {"part-stale.wav", "part-fresh.wav"}) {
        QFile part(file(name));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write("partial");
        ASSERT_TRUE(part.flush());
        if (QByteArrayView(name) == "part-stale.wav") {
            ASSERT_TRUE(part.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                         QFileDevice::FileModificationTime));
        }
    }
    // The same file serves as voice and rest; only the sweep of part-* files is checked.
    ASSERT_FALSE(writeStems(file("voice.caf"), file("voice.caf"), stems));
    EXPECT_EQ(QDir(work.path()).entryList({"part-*"}), QStringList{"part-fresh.wav"});
}

TEST_F(AudioEnhancerTest, SpeechOverNoiseComesOutCleanerInAPrivateWorkingFolder) {
    const Speech media = speech();
    ASSERT_FALSE(media.noisy.isEmpty());
    const StereoSamples clean = readStage(media.clean);
    const StereoSamples noisy = readStage(media.noisy);
    ASSERT_FALSE(clean.empty());
    const double before = speechToNoiseDB(clean, noisy);
    const Stems stems = AudioEnhancer::stems(media.noisy);
    for (const auto &[name, isolator, leastGainDB] : isolators()) {
        SCOPED_TRACE(name);
        QList<double> fractions;
        int folderMode = -1;
        Options options;
        // Runs when the pipeline asks for an isolator; if exactly one working folder exists at
        // that moment, its permissions are recorded.
        options.makeIsolator = [&] {
            const QStringList folders = workingFolders();
            if (folders.size() == 1)
                folderMode = int(QFileInfo(QDir(temp.path()).filePath(folders[0])).permissions());
            return isolator();
        };
        const auto error = enhance(
            media.noisy, stems, [&](double x) { fractions.append(x); }, options);
        ASSERT_FALSE(error) << error->toStdString();
        // Owner read, write and execute only; the User flags follow the owner's for the current
        // user.
        EXPECT_EQ(folderMode, int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        EXPECT_TRUE(workingFolders().isEmpty());
        ASSERT_FALSE(fractions.isEmpty());
        EXPECT_EQ(fractions.last(), 1.0);
        // Progress must rise strictly and end at 1.0.
        for (qsizetype i = 1; i < fractions.size(); ++i)
            EXPECT_GT(fractions[i], fractions[i - 1]);

        const StereoSamples voice = readStage(stems.voice);
        const StereoSamples rest = readStage(stems.rest);
        ASSERT_EQ(voice.size(), noisy.size());
        ASSERT_EQ(rest.size(), noisy.size());
        const double after = speechToNoiseDB(clean, voice);
        std::printf("%s: speech to noise %.1f dB in, %.1f dB in the voice stem\n", name, before,
                    after);
        // The voice stem must beat the input's speech-to-noise by this isolator's least gain.
        EXPECT_GT(after, before + leastGainDB);
        // The noise went to the rest.
        EXPECT_LT(speechToNoiseDB(clean, rest), before - 6);
    }
}

TEST_F(AudioEnhancerTest, UnmeasurableVoiceKeepsTheIsolatedVoiceAndStemsAddUpToTheSource) {
    // 0.3 s is under the shortest measurable loudness.
    const QString source = makeMedia(
        "enhance-short.wav",
        {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=0.3", "-f", "lavfi",
         "-i", "anoisesrc=color=white:amplitude=0.1:sample_rate=48000:duration=0.3:seed=4",
         "-filter_complex", "amix=inputs=2:normalize=0", "-ac", "2", "-c:a", "pcm_f32le"});
    ASSERT_FALSE(source.isEmpty());
    const Stems stems = AudioEnhancer::stems(source);
    QList<double> fractions;
    // For this 0.3 s source the last reported progress is 0.55, not the 1.0 of the full run.
    ASSERT_FALSE(enhance(source, stems, [&](double x) { fractions.append(x); }));
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_EQ(fractions.last(), 0.55);

    const StereoSamples original = readStage(source);
    const StereoSamples voice = readStage(stems.voice);
    const StereoSamples rest = readStage(stems.rest);
    ASSERT_EQ(voice.size(), original.size());
    ASSERT_EQ(rest.size(), original.size());
    double worst = 0, restPower = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        worst = std::max(worst, double(std::abs(voice[i] + rest[i] - original[i])));
        restPower += double(rest[i]) * rest[i];
    }
    // Each 16-bit stem is off by at most one step.
    EXPECT_LE(worst, 2.0 / 32767);
    // Mean rest power above 1e-5 shows the rest stem really holds part of the source.
    EXPECT_GT(restPower / double(original.size()), 1e-5);
}

TEST_F(AudioEnhancerTest, CancelledOrFailedRunsLeaveNoWorkingFolderAndNoStems) {
    const QString source = makeMedia(
        "enhance-cancel.wav",
        {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=8", "-ac", "2"});
    ASSERT_FALSE(source.isEmpty());
    const Stems stems = AudioEnhancer::stems(source);

    // A first run that never cancels counts the polls; more than 10 are needed for the stop points
    // below to differ.
    std::atomic<int> asked = 0;
    Options counting;
    counting.cancelled = [&asked] {
        ++asked;
        return false;
    };
    ASSERT_FALSE(enhance(source, stems, {}, counting));
    const int checks = asked;
    ASSERT_GT(checks, 10);
    // Its stems are removed so the cancelled runs can be shown not to create them.
    QFile::remove(stems.voice);
    QFile::remove(stems.rest);

    // Cancels at the first poll, a third of the way, half way and the last poll; each run must
    // return cancelledMessage and leave neither working folders nor stems.
    for (int stopAt : {1, checks / 3, checks / 2, checks}) {
        SCOPED_TRACE(stopAt);
        int seen = 0;
        Options options;
        options.cancelled = [&seen, stopAt] { return ++seen >= stopAt; };
        EXPECT_EQ(enhance(source, stems, {}, options), QString(cancelledMessage));
        EXPECT_TRUE(workingFolders().isEmpty());
        EXPECT_FALSE(QFile::exists(stems.voice));
        EXPECT_FALSE(QFile::exists(stems.rest));
    }

    // A missing file and a video without audio both give readFailure and clean up just the same.
    EXPECT_EQ(enhance(file("no-such-file.wav"), stems, {}), QString(readFailure));
    EXPECT_EQ(enhance(silentVideo(), stems, {}), QString(readFailure));
    EXPECT_TRUE(workingFolders().isEmpty());
    EXPECT_FALSE(stems.exists());
}

TEST_F(AudioEnhancerTest, StemNamesFollowTheCacheFileStemOfEachPath) {
    const QString a = file("one/take.wav"), b = file("two/take.wav");
    // Two files with the same name in different folders must still get different stems.
    ASSERT_TRUE(QDir().mkpath(file("one")) && QDir().mkpath(file("two")));
    ASSERT_TRUE(QFile::copy(toneWav(0.5), a) && QFile::copy(toneWav(0.5), b));
    const Stems first = AudioEnhancer::stems(a), second = AudioEnhancer::stems(b);
    EXPECT_NE(first.voice, second.voice);
    for (const Stems &s : {first, second}) {
        EXPECT_TRUE(s.voice.endsWith("-v1-voice.wav"));
        // The voice and rest names share everything before -voice.wav and -rest.wav.
        EXPECT_EQ(s.rest.chopped(int(strlen("-rest.wav"))),
                  s.voice.chopped(int(strlen("-voice.wav"))));
        EXPECT_TRUE(QFileInfo(s.voice).fileName().startsWith("take-"));
        EXPECT_EQ(QFileInfo(QFileInfo(s.voice).path()).fileName(), "Enhanced");
        // 0x0077 covers the group and other bits of QFileDevice::Permissions, so the Enhanced
        // folder must grant nothing beyond its owner.
        EXPECT_EQ(int(QFileInfo(QFileInfo(s.voice).path()).permissions()) & 0x0077, 0);
    }
}

TEST(VoiceIsolator, OutputKeepsTheFrameCountWhateverHowTheInputIsCut) {
    const StereoSamples input = noise(20000, 0.3f, 3);
    for (const IsolatorCase &c : isolators()) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<VoiceIsolator> one = c.make();
        std::vector<float> whole(input.size());
        // Whole buffer in one call; the output must not be all zero.
        one->process(input.data(), whole.data(), 20000);
        EXPECT_GT(largestDifference(whole, StereoSamples(whole.size(), 0.0f)), 0.0);

        const std::unique_ptr<VoiceIsolator> pieces = c.make();
        std::vector<float> cut(input.size());
        qsizetype at = 0;
        // Chunk sizes 1, 479, 481, 4096, 7, 0 and 14936 add up to 20000, one of them a zero-length
        // call; the result must match the single call exactly.
        for (qsizetype size : {1, 479, 481, 4096, 7, 0, 14936}) {
            pieces->process(input.data() + at * 2, cut.data() + at * 2, size);
            at += size;
        }
        ASSERT_EQ(at, 20000);
        EXPECT_EQ(cut, whole);
    }
}
