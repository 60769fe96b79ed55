/*
 * Tests reading mixed audio from a composition. Sound files made by ffmpeg are placed on tracks
 * with compose, the reader is started and drained with readAll, and the interleaved stereo output
 * is checked frame by frame. A ramp file whose value is a quarter of its own time shows exactly
 * which source moment plays at each output frame. Flat levels check gain and summing, and sines
 * check pitch and level under speed changes. Cases cover placement and gaps, sources past a file's
 * end, reading ranges, volume ramps, choice of tracks, time-pitch algorithms, 16-bit output,
 * cancelling from another thread, and files that vanish or are cut short.
 */
#include "platform/av/CompositionAudioReader.h"

#include "MediaFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// A float WAV of `expression` (ffmpeg's aevalsrc, in seconds t) lasting `seconds`.
QString soundFile(const QString &name, const QString &expression, int rate = 48000,
                  double seconds = 2) {
    // The rate and the duration, the latter printed with three decimals, go into the aevalsrc
    // filter, and the samples are stored as 32-bit float.
    return makeMedia(
        name,
        {"-f", "lavfi", "-i",
         QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(expression).arg(rate).arg(seconds, 0, 'f', 3),
         "-c:a", "pcm_f32le"});
}

// Seconds as a MediaTime on a 60000 timescale. The optional from fromSeconds is dereferenced, so
// callers pass only seconds it can convert.
MediaTime TA(double seconds) { return *MediaTime::fromSeconds(seconds, 60000); }

// One piece of a file on a track: sourceStart and sourceDuration pick seconds of the file, and at
// is where they begin on the timeline.
struct Placement {
    QString path;
    double sourceStart;
    double sourceDuration;
    double at;
    double duration; // on the timeline; the speed is sourceDuration ÷ duration
};

// One sound track per list of placements (in time order); track ids from 1.
std::shared_ptr<Composition> compose(const QList<QList<Placement>> &tracks) {
    auto composition = std::make_shared<Composition>();
    for (const QList<Placement> &placements : tracks) {
        const qint32 id = *composition->addMutableTrack(MediaType::audio);
        for (const Placement &p : placements) {
            // Each placement opens its file anew. A file that will not open, has no audio stream,
            // or whose range the composition rejects makes the whole result null.
            const AvAsset::Opened opened = AvAsset::open(p.path);
            if (!opened.asset || !opened.asset->audioStream())
                return nullptr;
            if (!composition->insertTimeRange(id, {TA(p.sourceStart), TA(p.sourceDuration)},
                                              *opened.asset, *opened.asset->audioStream(),
                                              TA(p.at)))
                return nullptr;
            // Speed comes from scaling the inserted range, which starts at `at` with the source's
            // length, to the timeline length. For example, 0.5 s of source laid over 0.25 s plays
            // at double speed.
            if (p.duration != p.sourceDuration)
                composition->scaleTimeRange(id, {TA(p.at), TA(p.sourceDuration)}, TA(p.duration));
        }
    }
    return composition;
}

struct ReadBack {
    QList<AudioBuffer> buffers;
    std::vector<float> samples; // interleaved stereo
    // Filled instead of samples when the reader gives 16-bit output.
    std::vector<qint16> samples16;
    // Contiguous exact times from the first buffer, a tenth of a second each but the last.
    bool evenlyTimed = true;
};

// Drains until copyNextSampleBuffer gives nothing, whether the reading completed, failed or was
// cancelled; callers check status afterwards.
ReadBack readAll(CompositionAudioReader &reader) {
    ReadBack back;
    while (std::optional<AudioBuffer> buffer = reader.copyNextSampleBuffer()) {
        // Each buffer is checked against the one before it: it must start exactly where that one
        // ended, and that one must hold a tenth of a second. At 48000 Hz every buffer but the last
        // therefore holds 4800 frames.
        if (!back.buffers.isEmpty()) {
            const AudioBuffer &previous = back.buffers.last();
            if (buffer->presentationTime != previous.presentationTime + previous.duration() ||
                previous.frames != std::lround(previous.sampleRate / 10))
                back.evenlyTimed = false;
        }
        back.samples.insert(back.samples.end(), buffer->samples.begin(), buffer->samples.end());
        back.samples16.insert(back.samples16.end(), buffer->samples16.begin(),
                              buffer->samples16.end());
        back.buffers.append(*buffer);
    }
    return back;
}

// Interleaved stereo: channel c of frame f is at index 2f + c, so callers keep the frame within
// what was read.
float sampleAt(const ReadBack &back, qint64 frame, int channel = 0) {
    return back.samples[size_t(frame * 2 + channel)];
}

// The largest magnitude on either channel over frames [from, to); 0 for an empty range.
float largestIn(const ReadBack &back, qint64 from, qint64 to) {
    float largest = 0;
    for (qint64 f = from; f < to; ++f)
        largest =
            std::max({largest, std::abs(sampleAt(back, f, 0)), std::abs(sampleAt(back, f, 1))});
    return largest;
}

// Rising zero crossings per second of the left channel over frames [from, to).
double frequencyIn(const ReadBack &back, qint64 from, qint64 to, double rate) {
    int rising = 0;
    for (qint64 f = from + 1; f < to; ++f)
        if (sampleAt(back, f - 1) < 0 && sampleAt(back, f) >= 0)
            ++rising;
    // Crossings divided by the span's length in seconds. For example, 500 rising crossings over
    // 48000 frames at 48000 Hz give 500 Hz.
    return rising / (double(to - from) / rate);
}

// Root mean square of the left channel; a sine of amplitude 0.5 gives 0.5/√2, about 0.354.
double rmsIn(const ReadBack &back, qint64 from, qint64 to) {
    double sum = 0;
    for (qint64 f = from; f < to; ++f)
        sum += double(sampleAt(back, f)) * sampleAt(back, f);
    return std::sqrt(sum / double(to - from));
}

// Sample n of this file is n ÷ 48000 ÷ 4: what plays tells exactly which source frame it is.
QString rampFile() { return soundFile("ramp-48k.wav", "t/4"); }

} // namespace

TEST(CompositionAudioReader, ReadsOneSegmentAtItsTimeFrequencyAndLevel) {
    const QString sine = soundFile("sine-1000-44k.wav", "0.5*sin(2*PI*1000*t)", 44100, 1);
    ASSERT_FALSE(sine.isEmpty());
    // A 1 s mono sine at 44.1 kHz placed at 0.25 s and read at 48 kHz. The timeline ends at 1.25
    // s, which is 60000 frames, and the sine starts at frame 12000.
    const auto composition = compose({{{sine, 0, 1, 0.25, 1}}});
    ASSERT_TRUE(composition);
    CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
    ASSERT_TRUE(reader.startReading());
    const ReadBack back = readAll(reader);
    EXPECT_EQ(reader.status(), CompositionAudioReader::Status::completed);
    ASSERT_EQ(back.samples.size(), size_t(60000 * 2));
    EXPECT_TRUE(back.evenlyTimed);
    EXPECT_EQ(back.buffers.first().presentationTime, MediaTime());
    EXPECT_EQ(back.buffers.last().presentationTime + back.buffers.last().duration(),
              MediaTime(5, 4));

    // Stops 100 frames short of the segment's start at frame 12000.
    EXPECT_LT(largestIn(back, 0, 11900), 1e-3f) << "silence before the segment";
    float worst = 0;
    // Skips 480 frames (10 ms) after the start and stops 2400 frames before the end. The expected
    // sine is shifted by the 12000-frame start.
    for (qint64 f = 12480; f < 57600; ++f) {
        const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * (f - 12000) / 48000.0);
        worst = std::max({worst, float(std::abs(sampleAt(back, f, 0) - expected)),
                          float(std::abs(sampleAt(back, f, 1) - expected))});
    }
    EXPECT_LT(worst, 0.01f) << "a mono 1000 Hz sine at half scale from 0.25 s on both sides";
}

TEST(CompositionAudioReader, SegmentsAndGapsLandOnExactFrames) {
    const QString ramp = rampFile();
    ASSERT_FALSE(ramp.isEmpty());
    // Source 0.5 s to 1 s at 0; a gap; source 1 s to 1.5 s at 0.75 s; source 0.2 s at 1.25 s.
    const auto composition = compose(
        {{{ramp, 0.5, 0.5, 0, 0.5}, {ramp, 1.0, 0.5, 0.75, 0.5}, {ramp, 0.2, 0.25, 1.25, 0.25}}});
    ASSERT_TRUE(composition);
    CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
    ASSERT_TRUE(reader.startReading());
    const ReadBack back = readAll(reader);
    // The timeline ends at 1.5 s, which is 72000 frames.
    ASSERT_EQ(back.samples.size(), size_t(72000 * 2));
    struct Span {
        qint64 from, to;
        double sourceStart; // seconds; negative for silence
    };
    // At 48000 Hz: 0 to 0.5 s is frames 0 to 24000, the gap from 0.5 to 0.75 s is 24000 to 36000,
    // 0.75 to 1.25 s is 36000 to 60000, and 1.25 to 1.5 s is 60000 to 72000.
    const Span spans[] = {
        {0, 24000, 0.5}, {24000, 36000, -1}, {36000, 60000, 1.0}, {60000, 72000, 0.2}};
    for (const Span &span : spans) {
        for (qint64 f = span.from; f < span.to; ++f) {
            // Source seconds over four, so frame 36000 expects 1.0/4 = 0.25. The right channel is
            // checked, so the mono file must reach it too. File and output share 48000 Hz, so
            // values must match within 1e-6.
            const double expected =
                span.sourceStart < 0 ? 0 : (span.sourceStart + (f - span.from) / 48000.0) / 4;
            ASSERT_NEAR(sampleAt(back, f, 1), expected, 1e-6) << "frame " << f;
        }
    }
}

TEST(CompositionAudioReader, SourceBeyondTheSoundsEndPlaysAsSilence) {
    const QString ramp = rampFile(); // two seconds
    ASSERT_FALSE(ramp.isEmpty());
    // The first piece asks for 1.5 to 2.5 s of a two-second file and the second for 2.5 to 3 s.
    // Everything past 2 s must be silence, and the reading must still complete.
    const auto composition = compose({{{ramp, 1.5, 1, 0, 1}, {ramp, 2.5, 0.5, 1, 0.5}}});
    ASSERT_TRUE(composition);
    CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
    ASSERT_TRUE(reader.startReading());
    const ReadBack back = readAll(reader);
    EXPECT_EQ(reader.status(), CompositionAudioReader::Status::completed);
    ASSERT_EQ(back.samples.size(), size_t(72000 * 2));
    // Frame 23999 is the last one the file holds: source time 1.5 + 23999/48000 = 2 − 1/48000 s,
    // and its value is a quarter of that.
    EXPECT_NEAR(sampleAt(back, 23999), (2 - 1 / 48000.0) / 4, 1e-6);
    EXPECT_EQ(largestIn(back, 24000, 72000), 0.0f);
}

TEST(CompositionAudioReader, RangeIsReadFromItsExactStartToItsEnd) {
    const QString ramp = rampFile();
    ASSERT_FALSE(ramp.isEmpty());
    const auto composition = compose({{{ramp, 0, 2, 0, 2}}});
    ASSERT_TRUE(composition);
    struct Case {
        MediaRange range;
        qint64 frames;
        double lastSource; // seconds of the source heard at the last frame; negative: silence
    };
    // 0.3 s for 0.8 s gives 38400 frames, whose last frame plays source 1.1 − 1/48000 s.
    // 20000/60000 s, which is 1/3 s, for 0.5 s gives 24000 frames ending at 5/6 s. 1.5 s for 1 s
    // runs past the two-second composition: 48000 frames, the last of them silent.
    const Case cases[] = {
        {{MediaTime(3, 10), MediaTime(8, 10)}, 38400, 1.1 - 1 / 48000.0},
        {{MediaTime(20000, 60000), MediaTime(1, 2)}, 24000, 5 / 6.0 - 1 / 48000.0},
        {{MediaTime(3, 2), MediaTime(1, 1)}, 48000, -1}, // past the composition's end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.start.seconds() << " s");
        CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
        reader.setTimeRange(c.range);
        ASSERT_TRUE(reader.startReading());
        const ReadBack back = readAll(reader);
        ASSERT_EQ(back.samples.size(), size_t(c.frames * 2));
        EXPECT_TRUE(back.evenlyTimed);
        // Buffers start at the range's exact start, even one that is not on a tenth-second grid,
        // such as 1/3 s.
        EXPECT_EQ(back.buffers.first().presentationTime, c.range.start);
        EXPECT_EQ(back.buffers.last().presentationTime + back.buffers.last().duration(),
                  c.range.end());
        // The ramp is laid at 0 with no offset, so the first frame plays the range's start in the
        // source.
        EXPECT_NEAR(sampleAt(back, 0), c.range.start.seconds() / 4, 1e-6);
        EXPECT_NEAR(sampleAt(back, c.frames - 1), c.lastSource < 0 ? 0 : c.lastSource / 4, 1e-6);
    }
}

TEST(CompositionAudioReader, RampFromOneToNothingHalvesTheLevelAtItsMiddle) {
    const QString level = soundFile("dc-half.wav", "0.5");
    ASSERT_FALSE(level.isEmpty());
    const auto composition = compose({{{level, 0, 2, 0, 2}}});
    ASSERT_TRUE(composition);
    AudioMix mix;
    AudioMixInputParameters parameters(1);
    // Gain falls from 1 to 0 over 0.5 to 1.5 s on a constant 0.5. Before the ramp the output is
    // 0.5; at 0.75 s (frame 36000) the gain is 0.75, giving 0.375; at 1 s the output is 0.25; at
    // 1.25 s it is 0.125; after the ramp it is 0.
    parameters.setVolumeRamp(1, 0, {MediaTime(1, 2), MediaTime(1, 1)});
    mix.inputParameters.append(parameters);
    CompositionAudioReader reader(composition, {1}, mix, 48000);
    ASSERT_TRUE(reader.startReading());
    const ReadBack back = readAll(reader);
    ASSERT_EQ(back.samples.size(), size_t(96000 * 2));
    const struct {
        qint64 frame;
        float expected;
    } cases[] = {{12000, 0.5f}, {36000, 0.375f}, {48000, 0.25f}, {60000, 0.125f}, {84000, 0.0f}};
    for (const auto &c : cases)
        EXPECT_NEAR(sampleAt(back, c.frame), c.expected, 1e-4) << "frame " << c.frame;
}

TEST(CompositionAudioReader, ChosenTracksAreSummed) {
    const QString quarter = soundFile("dc-quarter.wav", "0.25");
    const QString eighth = soundFile("dc-eighth.wav", "0.125");
    ASSERT_FALSE(quarter.isEmpty());
    ASSERT_FALSE(eighth.isEmpty());
    const auto composition = compose({{{quarter, 0, 1, 0, 1}}, {{eighth, 0, 1, 0.5, 1}}});
    ASSERT_TRUE(composition);
    const qint32 video = *composition->addMutableTrack(MediaType::video);
    struct Case {
        QList<qint32> tracks;
        float at025, at075, at125;
    };
    // Track 1 holds 0.25 from 0 to 1 s, and track 2 holds 0.125 from 0.5 to 1.5 s. Together they
    // give 0.25, 0.375 and 0.125 at 0.25, 0.75 and 1.25 s. Asking for track 2 with id 99, which
    // does not exist, and the video track gives only track 2's level, and reading still succeeds.
    const Case cases[] = {
        {{1, 2}, 0.25f, 0.375f, 0.125f},
        {{2, 99, video}, 0.0f, 0.125f, 0.125f},
    };
    for (const Case &c : cases) {
        CompositionAudioReader reader(composition, c.tracks, std::nullopt, 48000);
        ASSERT_TRUE(reader.startReading());
        const ReadBack back = readAll(reader);
        ASSERT_EQ(back.samples.size(), size_t(72000 * 2));
        EXPECT_NEAR(sampleAt(back, 12000), c.at025, 1e-6);
        EXPECT_NEAR(sampleAt(back, 36000), c.at075, 1e-6);
        EXPECT_NEAR(sampleAt(back, 60000), c.at125, 1e-6);
    }
}

TEST(CompositionAudioReader, SpeedChangesPitchUnlessSpectral) {
    const QString sine = soundFile("sine-500-48k.wav", "0.5*sin(2*PI*500*t)", 48000, 4);
    ASSERT_FALSE(sine.isEmpty());
    struct Case {
        double speed;
        TimePitchAlgorithm readerAlgorithm;
        TimePitchAlgorithm trackAlgorithm;
        double frequency;
    };
    constexpr auto low = TimePitchAlgorithm::lowQualityZeroLatency;
    constexpr auto spectral = TimePitchAlgorithm::spectral;
    // At double speed without spectral the 500 Hz sine is heard at 1000 Hz, and at half speed at
    // 250 Hz. Spectral on either the reader or the track's mix parameters keeps 500 Hz.
    const Case cases[] = {
        {2, low, low, 1000},       {2, spectral, low, 500}, {0.5, low, low, 250},
        {0.5, spectral, low, 500}, {2, low, spectral, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "speed " << c.speed << ", spectral " << (c.readerAlgorithm == spectral)
                     << "/" << (c.trackAlgorithm == spectral));
        // One and a half seconds of timeline from 0.5 s (24000), then 0.5 s of silence (96000).
        const auto composition = compose({{{sine, 0, 1.5 * c.speed, 0.5, 1.5}}});
        ASSERT_TRUE(composition);
        AudioMix mix;
        mix.inputParameters.append(AudioMixInputParameters(1));
        mix.inputParameters.first().audioTimePitchAlgorithm = c.trackAlgorithm;
        CompositionAudioReader reader(composition, {1}, mix, 48000);
        reader.setAudioTimePitchAlgorithm(c.readerAlgorithm);
        reader.setTimeRange({MediaTime(), MediaTime(5, 2)});
        ASSERT_TRUE(reader.startReading());
        const ReadBack back = readAll(reader);
        ASSERT_EQ(back.samples.size(), size_t(120000 * 2));
        // Measured over 0.75 to 1.75 s, well inside the piece, within 2% of the expected pitch and
        // with a level that holds.
        EXPECT_NEAR(frequencyIn(back, 36000, 84000, 48000), c.frequency, c.frequency * 0.02);
        EXPECT_NEAR(rmsIn(back, 36000, 84000), 0.5 / std::sqrt(2), 0.05);
        // The silent sides leave margins of 96 frames (2 ms), and the sounding edges must peak
        // within the first and last 480 frames (10 ms).
        EXPECT_LT(largestIn(back, 0, 24000 - 96), 0.01f) << "nothing before its start";
        EXPECT_GT(largestIn(back, 24000, 24000 + 480), 0.25f) << "sounding from its start";
        EXPECT_GT(largestIn(back, 96000 - 480, 96000), 0.25f) << "sounding to its end";
        EXPECT_LT(largestIn(back, 96000 + 96, 120000), 0.01f) << "nothing after its end";
    }
}

// A speed ramp is laid as many short segments, each at its own speed, one after the other in the
// source: they play as one sound, every frame at the source time its segment maps it to.
TEST(CompositionAudioReader, SpeedRampPiecesPlayAsOneSound) {
    const QString ramp = rampFile();
    const QString sine = soundFile("sine-500-48k.wav", "0.5*sin(2*PI*500*t)", 48000, 4);
    ASSERT_FALSE(ramp.isEmpty());
    ASSERT_FALSE(sine.isEmpty());
    // Eight pieces, each 1/30 s of timeline, each reading speed × 1/30 s of source. They start 0.1
    // s into the file and are laid back to back in both source and timeline.
    const double speeds[] = {1, 1.25, 1.5, 2, 1.5, 0.75, 0.5, 1};
    const auto lay = [&](const QString &path) {
        QList<Placement> pieces;
        double source = 0.1;
        double at = 0;
        for (double speed : speeds) {
            const double length = 1 / 30.0;
            pieces.append({path, source, length * speed, at, length});
            source += length * speed;
            at += length;
        }
        return compose({pieces});
    };
    {
        const auto composition = lay(ramp);
        ASSERT_TRUE(composition);
        CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
        ASSERT_TRUE(reader.startReading());
        const ReadBack back = readAll(reader);
        const CompositionTrack &track = composition->tracks().first();
        // The output length is the track's duration at 48000 Hz, rounded.
        ASSERT_EQ(back.samples.size(), size_t(std::lround(track.duration().seconds() * 48000)) * 2);
        float worst = 0;
        for (qint64 f = 0; f < qint64(back.samples.size() / 2); ++f) {
            const MediaTime t(f, 48000);
            // The expected value comes from the track's own mapping: segment(t) finds the piece
            // holding t, and sourceTime maps t into the file, so each speed step is checked where
            // it lands.
            const double expected = track.segment(t)->sourceTime(t).seconds() / 4;
            worst = std::max(worst, float(std::abs(sampleAt(back, f) - expected)));
        }
        EXPECT_LT(worst, 1e-4f) << "every frame at its source time";
    }
    {
        const auto composition = lay(sine);
        ASSERT_TRUE(composition);
        CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
        reader.setAudioTimePitchAlgorithm(TimePitchAlgorithm::spectral);
        ASSERT_TRUE(reader.startReading());
        const ReadBack back = readAll(reader);
        const qint64 frames = qint64(back.samples.size() / 2);
        // With spectral, the pitch over the whole output stays within 20 Hz of 500, and every full
        // 10 ms window must peak above 0.3.
        EXPECT_NEAR(frequencyIn(back, 0, frames, 48000), 500, 20) << "pitch kept throughout";
        for (qint64 f = 480; f + 480 <= frames; f += 480)
            EXPECT_GT(largestIn(back, f, f + 480), 0.3f) << "no drop-out at frame " << f;
    }
}

TEST(CompositionAudioReader, SixteenBitSamplesRoundHalfAwayFromZeroAndClamp) {
    struct Case {
        const char *name;
        const char *expression;
        int tracks;
        qint16 expected;
    };
    // Conversion to int16: 0.5 gives 16384. Two tracks of 0.75 sum to 1.5, which is clamped to
    // 32767, and two of −0.75 to −32768. ±1/65536 is half a step of 1/32768 and rounds away from
    // zero to ±1.
    const Case cases[] = {
        {"dc-half-32k.wav", "0.5", 1, 16384},
        {"dc-three-quarters-32k.wav", "0.75", 2, 32767},
        {"dc-minus-three-quarters-32k.wav", "-0.75", 2, -32768},
        {"dc-half-step-32k.wav", "1/65536", 1, 1},
        {"dc-minus-half-step-32k.wav", "-1/65536", 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        // At the file's own rate, so that no resampling filter touches the values.
        const QString path = soundFile(c.name, c.expression, 32000);
        ASSERT_FALSE(path.isEmpty());
        QList<QList<Placement>> tracks;
        QList<qint32> ids;
        for (int i = 0; i < c.tracks; ++i) {
            tracks.append({{path, 0, 0.25, 0, 0.25}});
            ids.append(i + 1);
        }
        const auto composition = compose(tracks);
        ASSERT_TRUE(composition);
        CompositionAudioReader reader(composition, ids, std::nullopt, 32000,
                                      CompositionAudioReader::SampleFormat::int16);
        ASSERT_TRUE(reader.startReading());
        const ReadBack back = readAll(reader);
        EXPECT_TRUE(back.samples.empty());
        // 0.25 s at 32000 Hz is 8000 frames, and a tenth of a second is 3200 frames per buffer.
        // The float samples stay empty in this format.
        ASSERT_EQ(back.samples16.size(), size_t(8000 * 2));
        EXPECT_EQ(back.buffers.first().frames, 3200);
        EXPECT_TRUE(std::all_of(back.samples16.begin(), back.samples16.end(),
                                [&](qint16 s) { return s == c.expected; }));
    }
}

TEST(CompositionAudioReader, CancelFromAnotherThreadEndsReading) {
    const QString ramp = rampFile();
    ASSERT_FALSE(ramp.isEmpty());
    const auto composition = compose({{{ramp, 0, 2, 0, 2}}});
    ASSERT_TRUE(composition);
    CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
    ASSERT_TRUE(reader.startReading());
    // One buffer is read first so the cancel lands in the middle of a reading, and join makes it
    // finish before the next read.
    ASSERT_TRUE(reader.copyNextSampleBuffer());
    std::thread canceller([&] { reader.cancelReading(); });
    canceller.join();
    EXPECT_FALSE(reader.copyNextSampleBuffer());
    EXPECT_EQ(reader.status(), CompositionAudioReader::Status::cancelled);
}

TEST(CompositionAudioReader, MissingOrBrokenFileFails) {
    const QString ramp = rampFile();
    ASSERT_FALSE(ramp.isEmpty());
    // The file's bytes are copied to a new path so that path can be removed or cut after the
    // composition has opened it.
    QFile original(ramp);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    struct Case {
        const char *name;
        bool removed;       // gone after the composition was made
        bool startsReading; // a file cut short fails only when the reading reaches its cut
    };
    const Case cases[] = {{"gone.wav", true, false}, {"cut-short.wav", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(mediaFixtureDir().path()).filePath(c.name);
        QFile copy(path);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        ASSERT_TRUE(copy.write(bytes) == bytes.size());
        copy.close();
        const auto composition = compose({{{path, 0, 2, 0, 2}}});
        ASSERT_TRUE(composition);
        if (c.removed)
            ASSERT_TRUE(QFile::remove(path));
        else
            ASSERT_TRUE(QFile::resize(path, bytes.size() / 2));
        CompositionAudioReader reader(composition, {1}, std::nullopt, 48000);
        EXPECT_EQ(reader.startReading(), c.startsReading);
        // readAll stops at the failure. Status then tells failed apart from completed, and later
        // reads still give nothing.
        readAll(reader);
        EXPECT_EQ(reader.status(), CompositionAudioReader::Status::failed);
        EXPECT_FALSE(reader.copyNextSampleBuffer());
    }
}

TEST(CompositionAudioReader, BufferRangeMovesItsTimeAlong) {
    AudioBuffer buffer;
    buffer.presentationTime = MediaTime(1, 10);
    buffer.sampleRate = 48000;
    buffer.frames = 4800;
    for (int i = 0; i < 4800 * 2; ++i)
        buffer.samples.append(float(i));
    EXPECT_EQ(buffer.duration(), MediaTime(1, 10));
    // 4800 frames at 48000 Hz starting at 0.1 s. range(1200, 2400) starts 1200 frames (0.025 s)
    // later at 0.125 s = 1/8, and its samples begin at interleaved index 2400.
    const AudioBuffer part = buffer.range(1200, 2400);
    EXPECT_EQ(part.presentationTime, MediaTime(1, 8));
    EXPECT_EQ(part.frames, 2400);
    ASSERT_EQ(part.samples.size(), 4800);
    EXPECT_EQ(part.samples.first(), 2400.0f);
    // From frame 2000 of a 2400-frame part, only 400 frames remain.
    EXPECT_EQ(part.range(2000, 1000).frames, 400) << "a range past the end is cut";
}
