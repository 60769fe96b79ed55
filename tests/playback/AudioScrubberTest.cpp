/*
 * Tests AudioScrubber. From a stereo 16-bit mix it plays short faded bursts at scrubbed times,
 * measures peaks over ranges, boosts samples, fingerprints what the mix depends on, and renders
 * that mix from a Project away from the main loop. ScrubberFixture drives a 32 kHz NullAudioDevice
 * from a ManualClock and taps its output into heard. setSamplesForTesting installs samples
 * directly. load starts a render whose result is posted to a ManualMainLoop and installed only
 * when that loop runs, so tests can hold a finished result back, supersede it, or release the
 * scrubber first. The loading tests check that equal states are not rendered twice and that stale
 * or orphaned results never reach the samples.
 */
#include "playback/AudioScrubber.h"

#include "media/MediaStore.h"

#include "../platform/ManualClock.h"
#include "../platform/MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

// play(n) advances n/64 s, that is n * 500 frames.
constexpr qsizetype scrubPeriodFrames = 500; // 1/64 s at 32 kHz, exact in binary
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Left and right of frame i of the test samples: distinct, never zero, never clipped.
qint16 leftAt(qint64 i) { return qint16(8000 + i % 1000); }
// Left samples run 8000..8999 and right samples run -3000..-3699. An output of exactly zero can
// therefore only mean gain 0 or silence.
qint16 rightAt(qint64 i) { return qint16(-3000 - i % 700); }

std::vector<qint16> rampSamples(qint64 frames) {
    // Interleaved left/right; rampSamples(32000) is one second at 32 kHz.
    std::vector<qint16> samples(size_t(frames * 2));
    for (qint64 i = 0; i < frames; ++i) {
        samples[size_t(2 * i)] = leftAt(i);
        samples[size_t(2 * i + 1)] = rightAt(i);
    }
    return samples;
}

// The gain of frame k of a burst that has enough samples after it.
float burstGain(qint64 k) {
    // The gain is a linear rise over the first 96 frames times a linear fall over the last 160.
    // With burstFrames 2560: k=0 gives 0, k=48 gives 0.5, and k=2559 leaves 1 frame, giving 1/160.
    float gain = k < 96 ? float(k) / 96.0f : 1.0f;
    const qint64 remaining = AudioScrubber::burstFrames - k;
    if (remaining < 160)
        gain *= float(remaining) / 160.0f;
    return gain;
}

struct ScrubberFixture : ::testing::Test {
    ManualMainLoop loop;
    MediaStore media{loop};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<NullAudioDevice> device = std::make_shared<NullAudioDevice>(
        clock, scrubPeriodFrames, AudioDevice::Latency{32000, 0, 0, quint32(scrubPeriodFrames), 0});
    std::vector<float> heard;
    // Built from device and loop, which are declared before it.
    std::unique_ptr<AudioScrubber> scrubber = std::make_unique<AudioScrubber>(device, loop);

    void SetUp() override {
        device->setTap([this](const float *frames, qsizetype count, double) {
            heard.insert(heard.end(), frames, frames + count * 2);
        });
    }
    // Destroys the scrubber while the rest of the fixture still exists, so its own render is
    // cancelled and joined first.
    void TearDown() override { scrubber.reset(); }

    // The interleaved frames of the next `periods` output cycles.
    std::vector<float> play(int periods) {
        // Cleared first so the result holds only these cycles.
        heard.clear();
        clock->advance(periods / 64.0);
        return heard;
    }

    static bool silent(const std::vector<float> &out) {
        return std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
    }

    // Waits for the renders to finish without running what they post to the main loop.
    void waitForRenders() {
        // Polls every 2 ms for up to a minute. The loop is not run, so finished results stay
        // posted and uninstalled.
        QElapsedTimer timer;
        timer.start();
        while (scrubber->isRendering() && timer.elapsed() < 60000)
            QThread::msleep(2);
        ASSERT_FALSE(scrubber->isRendering()) << "a render did not finish within a minute";
    }

    bool pumpUntilReady() {
        // True once ready() holds after running the loop through pumpUntil.
        return pumpUntil(loop, [this] { return scrubber->ready(); });
    }

    // Finishes every render and installs what is still wanted.
    void settle() {
        // Renders finish first, so runPending sees every posted result.
        waitForRenders();
        loop.runPending();
    }
};

// ---- Bursts -------------------------------------------------------------------------------

using AudioScrubberBursts = ScrubberFixture;

TEST_F(AudioScrubberBursts, PlayEightyMillisecondsWithAFadeInAndAFadeOut) {
    // scrub(0.25) at 32 kHz starts at frame 8000. Six periods give 3000 frames: a 2560-frame burst
    // followed by 440 silent frames.
    scrubber->setSamplesForTesting(rampSamples(32000));
    scrubber->start();
    scrubber->scrub(0.25);
    const std::vector<float> out = play(6); // 3000 frames
    const qint64 from = 8000;
    for (qint64 k = 0; k < AudioScrubber::burstFrames; ++k) {
        const float g = burstGain(k);
        // Each output is gain * sample / 32768, since samples are 16-bit.
        ASSERT_NEAR(out[size_t(2 * k)], g * float(leftAt(from + k)) / 32768.0f, 1e-7)
            << "left, burst frame " << k;
        ASSERT_NEAR(out[size_t(2 * k + 1)], g * float(rightAt(from + k)) / 32768.0f, 1e-7)
            << "right, burst frame " << k;
    }
    EXPECT_EQ(out[0], 0.0f) << "the first frame is at gain 0";
    // Exact full gain from frame 96 through 2400, because 2560 - 2400 = 160 is not below 160.
    for (qint64 k = 96; k <= 2400; ++k)
        ASSERT_EQ(out[size_t(2 * k)], float(leftAt(from + k)) / 32768.0f) << "full gain at " << k;
    EXPECT_FLOAT_EQ(out[2 * 2559], float(leftAt(from + 2559)) / 32768.0f / 160.0f)
        << "the last frame is at 1/160";
    const std::vector<float> after(out.begin() + 2 * AudioScrubber::burstFrames, out.end());
    EXPECT_TRUE(silent(after)) << "silence after 2560 frames";
}

struct ScrubCase {
    const char *name;
    double at;
    qint64 expectedFrom; // -1: silence
};

// -3 clamps to frame 0 and 0.5 s is frame 16000. Anything at or past the one second of samples is
// silent, and non-finite times start nothing.
const ScrubCase scrubCases[] = {
    {"negative time plays from the start", -3, 0}, {"time inside the samples", 0.5, 16000},
    {"time past the samples is silent", 1.5, -1},  {"far past the samples is silent", 1e300, -1},
    {"not a number is ignored", nan, -1},          {"infinity is ignored", inf, -1},
};

TEST_F(AudioScrubberBursts, StartWhereTheTimeSays) {
    scrubber->setSamplesForTesting(rampSamples(32000));
    scrubber->start();
    for (const ScrubCase &c : scrubCases) {
        scrubber->scrub(c.at);
        const std::vector<float> out = play(1);
        if (c.expectedFrom < 0) {
            EXPECT_TRUE(silent(out)) << c.name;
            continue;
        }
        EXPECT_EQ(out[0], 0.0f) << c.name;
        // Frame 200 is past the 96-frame fade-in, so it equals the sample exactly.
        EXPECT_EQ(out[2 * 200], float(leftAt(c.expectedFrom + 200)) / 32768.0f) << c.name;
        play(6); // to the end of the burst
    }
}

TEST_F(AudioScrubberBursts, ATimeThatIsNotFiniteLeavesTheBurstGoing) {
    scrubber->setSamplesForTesting(rampSamples(32000));
    scrubber->start();
    scrubber->scrub(0);
    play(1);
    scrubber->scrub(nan);
    const std::vector<float> out = play(1);
    // NaN neither restarts the burst nor records a time. The burst, already 500 frames in and at
    // full gain, keeps going.
    EXPECT_EQ(out[0], float(leftAt(500)) / 32768.0f) << "the burst went on at frame 500";
    EXPECT_EQ(scrubber->lastScrubTime(), 0.0);
}

TEST_F(AudioScrubberBursts, ANewPositionRestartsTheBurstWithAFreshFadeIn) {
    scrubber->setSamplesForTesting(rampSamples(32000));
    scrubber->start();
    scrubber->scrub(0);
    play(1);
    scrubber->scrub(0.5);
    const std::vector<float> out = play(1);
    // Frame 16000 is at gain 0, frame 16001 at 1/96, and frame 16096 at full gain.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[2], float(leftAt(16001)) / 32768.0f / 96.0f, 1e-7);
    EXPECT_EQ(out[2 * 96], float(leftAt(16096)) / 32768.0f);
}

TEST_F(AudioScrubberBursts, PauseSilencesTheNextCycle) {
    scrubber->setSamplesForTesting(rampSamples(32000));
    scrubber->start();
    scrubber->scrub(0);
    EXPECT_FALSE(silent(play(1)));
    // Pausing stops the output and drops the rest of the burst, so start() alone plays nothing
    // until the next scrub.
    scrubber->pause();
    EXPECT_FALSE(scrubber->isRunning());
    EXPECT_TRUE(silent(play(1))) << "the output is stopped";
    scrubber->start();
    EXPECT_TRUE(silent(play(1))) << "the rest of the burst was dropped";
}

// ---- Peaks and boost ----------------------------------------------------------------------

struct PeakCase {
    // length is in seconds; expected is the peak as a fraction of 32768.
    const char *name;
    double at;
    double length;
    float expected;
};

const PeakCase peakCases[] = {
    {"full-scale negative counts as 32767", 0.5, 0.05, 32767.0f / 32768.0f},
    {"both channels count", 0.25, 0.05, 1000.0f / 32768.0f},
    {"the range ends before its end", 0.2, 0.05, 0},
    {"empty range", 0.5, 0, 0},
    {"past the samples", 2, 1, 0},
    {"cut at the end of the samples", 0.99, 5, 0},
    {"negative time starts at 0", -1, 0.3, 1000.0f / 32768.0f},
    {"time not a number", nan, 0.05, 0},
    {"infinite length", 0.5, inf, 0},
    {"infinite time", inf, 0.05, 0},
};

TEST(AudioScrubberPeak, MeasuresTheLargestMagnitudeOfTheRange) {
    ManualMainLoop loop;
    AudioScrubber scrubber(std::make_shared<NullAudioDevice>(), loop);
    // Before any samples are loaded, every peak is 0.
    EXPECT_EQ(scrubber.peak(0, 1), 0.0f) << "nothing loaded";
    // 64000 values are 32000 stereo frames, one second at 32 kHz. -32768 at frame 16000 is read as
    // 32767. 1000 sits on the right channel at frame 8000 (0.25 s). 2000 at frame 9600 (0.3 s) is
    // excluded from ranges ending at 0.25 and 0.3, so ranges are half-open.
    std::vector<qint16> samples(64000, 0);
    samples[2 * 16000] = -32768;
    samples[2 * 8000 + 1] = 1000;
    samples[2 * 9600 + 1] = 2000; // just past [0.2, 0.25) and [0, 0.3)
    scrubber.setSamplesForTesting(samples);
    EXPECT_TRUE(scrubber.ready());
    for (const PeakCase &c : peakCases)
        EXPECT_EQ(scrubber.peak(c.at, c.length), c.expected) << c.name;
}

struct BoostCase {
    float boost;
    std::vector<qint16> in;
    std::vector<qint16> expected;
};

TEST(AudioScrubberBoost, ScalesRoundsHalvesAwayAndClampsAboveTheThreshold) {
    // Each sample is scaled, halves round away from zero, and results clamp to the 16-bit range: 3
    // * 1.5 = 4.5 becomes 5, and 20000 * 2 becomes 32767.
    const std::vector<qint16> in{1000, -1000, 3, -3, 20000, -20000, 32767, -32768};
    const BoostCase cases[] = {
        {1.0f, in, in},
        {1.0001f, in, in},
        {0.5f, in, in},
        {2.0f, in, {2000, -2000, 6, -6, 32767, -32768, 32767, -32768}},
        {1.5f, in, {1500, -1500, 5, -5, 30000, -30000, 32767, -32768}},
    };
    for (const BoostCase &c : cases) {
        std::vector<qint16> samples = c.in;
        AudioScrubber::applyBoost(samples.data(), qsizetype(samples.size()), c.boost);
        EXPECT_EQ(samples, c.expected) << "boost " << c.boost;
    }
}

// ---- Fingerprint --------------------------------------------------------------------------

// Video with sound on video and audio track 0, music on audio track 1, a picture on video
// track 1; every asset opened.
struct FingerprintFixture {
    // Rebuilt for each print case so edits never accumulate.
    ManualMainLoop loop;
    MediaStore media{loop};
    Project project;
    MediaAsset talk;
    MediaAsset music;
    MediaAsset photo;
    QUuid picture;
    QUuid sound;

    FingerprintFixture() {
        talk = addAsset(MediaKind::video);
        music = addAsset(MediaKind::audio);
        photo = addAsset(MediaKind::image);
        Clip video(project.videoTracks[0].id, ClipKind::video, 0, 5);
        video.assetID = talk.id;
        Clip audio(project.audioTracks[0].id, ClipKind::audio, 0, 5);
        audio.assetID = talk.id;
        Clip tune(project.audioTracks[1].id, ClipKind::audio, 0, 8);
        tune.assetID = music.id;
        Clip still(project.videoTracks[1].id, ClipKind::image, 1, 2);
        still.assetID = photo.id;
        project.clips.append(video);
        project.clips.append(audio);
        project.clips.append(tune);
        project.clips.append(still);
        // picture is the video clip and sound is the audio clip, both using the talk asset.
        picture = video.id;
        sound = audio.id;
    }

    MediaAsset addAsset(MediaKind kind) {
        MediaAsset asset;
        asset.kind = kind;
        // The path is unique per asset id and points nowhere, so nothing is ever read from it.
        asset.path = QStringLiteral("/nonexistent/print/%1").arg(asset.id.toString(QUuid::Id128));
        asset.duration = 20;
        asset.width = 640;
        asset.height = 360;
        asset.fps = kind == MediaKind::image ? 0 : 30;
        asset.hasAudio = kind != MediaKind::image;
        project.assets.append(asset);
        // Only the video and audio assets get runtimes; the image does not.
        if (kind != MediaKind::image)
            media.markOpened(asset);
        return asset;
    }

    MediaAsset &asset(const QUuid &id) {
        // Returns an editable reference through edit, and throws for an unknown id.
        for (qsizetype i = 0; i < project.assets.size(); ++i)
            if (project.assets[i].id == id)
                return project.assets.edit(i);
        throw std::logic_error("no such asset");
    }

    MediaRuntime::Sound soundOf(const QUuid &id) {
        // Needs a runtime for id, so it only works for assets marked opened. The Sound spans 0 to
        // 20 s of that runtime's audio track.
        const MediaRuntimePtr runtime = media.runtimes.value(id);
        return {runtime->asset, *runtime->audioTrack, {0, 20}};
    }
};

struct PrintCase {
    const char *name;
    std::function<void(FingerprintFixture &)> edit;
    bool changes;
};

// The fingerprint must stay the same for edits to video clips, markers and picture paths. It must
// change for anything that can alter the mixed sound: audio clip timing or fades, track gain,
// mute, solo or count, derived sounds appearing, sound file paths, converted copies, and a runtime
// being closed or opened again.
const PrintCase printCases[] = {
    {"nothing", [](FingerprintFixture &) {}, false},
    {"moving a video clip", [](FingerprintFixture &f) { f.project.editClip(f.picture)->start = 3; },
     false},
    {"a video clip's gain",
     [](FingerprintFixture &f) { f.project.editClip(f.picture)->gainDB = -6; }, false},
    {"a marker", [](FingerprintFixture &f) { f.project.markers = SharedList<Marker>{Marker()}; },
     false},
    {"relinking a picture",
     [](FingerprintFixture &f) { f.asset(f.photo.id).path = QStringLiteral("/elsewhere.png"); },
     false},
    {"moving an audio clip", [](FingerprintFixture &f) { f.project.editClip(f.sound)->start = 1; },
     true},
    {"an audio clip's fade",
     [](FingerprintFixture &f) { f.project.editClip(f.sound)->fadeIn = 0.5; }, true},
    {"an audio track's gain",
     [](FingerprintFixture &f) { f.project.audioTracks.edit(0).gainDB = -3; }, true},
    {"muting an audio track",
     [](FingerprintFixture &f) { f.project.audioTracks.edit(1).muted = true; }, true},
    {"soloing an audio track",
     [](FingerprintFixture &f) { f.project.audioTracks.edit(0).solo = true; }, true},
    {"another audio track",
     [](FingerprintFixture &f) { f.project.audioTracks.append(Track(TrackKind::audio)); }, true},
    {"reversed sound ready",
     [](FingerprintFixture &f) {
         f.media.runtimes.value(f.music.id)->reversedAudio = f.soundOf(f.music.id);
     },
     true},
    {"voice stems ready",
     [](FingerprintFixture &f) {
         f.media.runtimes.value(f.talk.id)->enhancedAudio =
             QList<MediaRuntime::Sound>{f.soundOf(f.talk.id), f.soundOf(f.talk.id)};
     },
     true},
    {"relinking a sound file",
     [](FingerprintFixture &f) { f.asset(f.music.id).path = QStringLiteral("/elsewhere.wav"); },
     true},
    {"a converted copy",
     [](FingerprintFixture &f) {
         f.asset(f.talk.id).playablePath = QStringLiteral("/converted/talk.mov");
     },
     true},
    {"the runtime closed", [](FingerprintFixture &f) { f.media.runtimes.remove(f.music.id); },
     true},
    {"the file opened again", [](FingerprintFixture &f) { f.media.markOpened(f.music); }, true},
};

TEST(AudioScrubberFingerprint, FollowsWhatTheSkimmingSoundDependsOn) {
    for (const PrintCase &c : printCases) {
        FingerprintFixture f;
        const qint64 before = AudioScrubber::fingerprint(f.project, f.media);
        c.edit(f);
        const qint64 after = AudioScrubber::fingerprint(f.project, f.media);
        EXPECT_EQ(before != after, c.changes) << c.name;
    }
}

// ---- Loading ------------------------------------------------------------------------------

// A project of one audio clip playing two seconds of a stereo 440 Hz sine peaking at 0.25.
struct AudioScrubberLoads : ScrubberFixture {
    // The mix depends on this project and on the media runtimes, which useFile registers.
    Project project;
    QUuid clipID;

    QString toneFile() {
        // 48 kHz source at amplitude 0.25 on both channels, two seconds long.
        return makeMedia(QStringLiteral("scrub-tone.wav"),
                         {"-f", "lavfi", "-i",
                          "aevalsrc=exprs=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*440*t):s=48000:d=2",
                          "-c:a", "pcm_s16le"});
    }

    void useFile(const QString &path, double seconds) {
        MediaAsset asset;
        asset.kind = MediaKind::audio;
        asset.path = path;
        asset.duration = seconds;
        asset.hasAudio = true;
        project.assets.append(asset);
        media.markOpened(asset);
        // One clip on audio track 0 plays the whole file from time 0.
        Clip clip(project.audioTracks[0].id, ClipKind::audio, 0, seconds);
        clip.assetID = asset.id;
        project.clips.append(clip);
        clipID = clip.id;
    }

    void SetUp() override {
        ScrubberFixture::SetUp();
        const QString tone = toneFile();
        // A failed assertion in SetUp skips the test body.
        ASSERT_FALSE(tone.isEmpty()) << "ffmpeg could not make the tone";
        useFile(tone, 2);
    }
};

constexpr float tonePeak = 0.25f;

TEST_F(AudioScrubberLoads, RenderTheMixOnceAndInstallIt) {
    scrubber->load(project, media);
    // The second load matches the render already running, so it starts nothing.
    scrubber->load(project, media);
    EXPECT_EQ(scrubber->renderCount(), 1) << "a second load of the same state while rendering";
    ASSERT_TRUE(pumpUntilReady());
    EXPECT_NEAR(scrubber->peak(0.5), tonePeak, 0.01);
    EXPECT_NEAR(scrubber->peak(1.9, 0.1), tonePeak, 0.01);
    // The mix ends at 2 s, so a range starting at 2.05 finds nothing.
    EXPECT_EQ(scrubber->peak(2.05), 0.0f) << "nothing past the end of the mix";

    // The state already installed needs neither a render nor a reinstall.
    scrubber->load(project, media);
    EXPECT_EQ(scrubber->renderCount(), 1) << "a load of the installed state";
    EXPECT_EQ(scrubber->installCount(), 1);

    // What was rendered is what a burst plays.
    scrubber->start();
    scrubber->scrub(0.5);
    const std::vector<float> out = play(6);
    float loudest = 0;
    for (float v : out)
        loudest = std::max(loudest, std::abs(v));
    // A burst's loudest output must match the peak over the burst's own span.
    EXPECT_NEAR(loudest, scrubber->peak(0.5, AudioScrubber::burstSeconds), 0.002);
}

TEST_F(AudioScrubberLoads, AClearingLoadDropsARenderStillRunningOrNotYetInstalled) {
    for (const bool finished : {false, true}) {
        // A fresh scrubber each round, so counts start at zero.
        scrubber = std::make_unique<AudioScrubber>(device, loop);
        scrubber->load(project, media);
        if (finished)
            waitForRenders();
        // An empty Project has no clips, which clears the samples instead of rendering.
        scrubber->load(Project(), media);
        settle();
        EXPECT_FALSE(scrubber->ready()) << (finished ? "finished" : "running");
        EXPECT_EQ(scrubber->installCount(), 0) << (finished ? "finished" : "running");
        EXPECT_EQ(scrubber->peak(0.5), 0.0f) << (finished ? "finished" : "running");
    }
}

TEST_F(AudioScrubberLoads, ASupersededRenderIsNeverInstalled) {
    scrubber->load(project, media);
    // The result is finished but still posted, not installed.
    waitForRenders(); // its samples wait on the main loop
    // -20 dB is a factor of 10, so the new mix peaks near 0.025.
    project.editClip(clipID)->gainDB = -20;
    scrubber->load(project, media);
    EXPECT_EQ(scrubber->renderCount(), 2);
    ASSERT_TRUE(pumpUntilReady());
    settle();
    // Only the newer render is installed. The first, superseded result is discarded when the loop
    // runs.
    EXPECT_EQ(scrubber->installCount(), 1);
    EXPECT_NEAR(scrubber->peak(0.5), tonePeak / 10, 0.003);
}

TEST_F(AudioScrubberLoads, GoingBackToTheInstalledStateDropsTheRenderInFlight) {
    scrubber->load(project, media);
    ASSERT_TRUE(pumpUntilReady());
    const Project installed = project;
    project.editClip(clipID)->gainDB = -20;
    scrubber->load(project, media);
    waitForRenders();
    // Returning to the installed state drops the -20 dB render and starts no third one.
    scrubber->load(installed, media);
    settle();
    EXPECT_EQ(scrubber->renderCount(), 2);
    EXPECT_EQ(scrubber->installCount(), 1);
    EXPECT_NEAR(scrubber->peak(0.5), tonePeak, 0.01);
}

// A render that reads nothing must not count as installed. Otherwise the same project could never
// be retried.
TEST_F(AudioScrubberLoads, ARenderThatReadsNothingIsTriedAgainByTheNextLoad) {
    Project missing;
    MediaAsset asset;
    asset.kind = MediaKind::audio;
    asset.path = QStringLiteral("/nonexistent/scrub/gone.wav");
    asset.duration = 2;
    asset.hasAudio = true;
    missing.assets.append(asset);
    media.markOpened(asset);
    Clip clip(missing.audioTracks[0].id, ClipKind::audio, 0, 2);
    clip.assetID = asset.id;
    missing.clips.append(clip);

    scrubber->load(missing, media);
    ASSERT_EQ(scrubber->renderCount(), 1);
    settle();
    EXPECT_FALSE(scrubber->ready());
    scrubber->load(missing, media);
    // The identical load renders again rather than being treated as done.
    EXPECT_EQ(scrubber->renderCount(), 2);
    settle();
}

struct ClearCase {
    const char *name;
    double duration; // of the one clip; 0: no clips
};

// 2700 s is the first rejected length, so only projects shorter than that render.
const ClearCase clearCases[] = {
    {"no clips", 0},
    {"exactly the longest rendered length", 2700},
    {"longer", 3000},
};

TEST_F(AudioScrubberLoads, AProjectOutsideTheRenderedLengthsClearsTheSamples) {
    scrubber->start();
    for (const ClearCase &c : clearCases) {
        Project p;
        if (c.duration > 0) {
            MediaAsset asset;
            asset.kind = MediaKind::audio;
            asset.path = QStringLiteral("/nonexistent/scrub/long.wav");
            asset.duration = c.duration;
            asset.hasAudio = true;
            p.assets.append(asset);
            media.markOpened(asset);
            Clip clip(p.audioTracks[0].id, ClipKind::audio, 0, c.duration);
            clip.assetID = asset.id;
            p.clips.append(clip);
        }
        // Samples are installed before each load, so the clearing is visible as not ready plus a
        // silent burst.
        scrubber->setSamplesForTesting(rampSamples(32000));
        scrubber->load(p, media);
        EXPECT_FALSE(scrubber->ready()) << c.name;
        EXPECT_EQ(scrubber->renderCount(), 0) << c.name;
        scrubber->scrub(0.25);
        EXPECT_TRUE(silent(play(2))) << c.name;
    }
}

TEST_F(AudioScrubberLoads, AScrubberReleasedBeforeItsRenderEndsDropsTheResult) {
    // The successor shares the loop and the device (and often the released one's address) and
    // loads a quieter mix: the loud samples of the released render must never reach it.
    Project quieter = project;
    quieter.editClip(clipID)->gainDB = -20;
    // Round false releases during the render; round true releases after the result is posted but
    // not yet installed.
    for (const bool finished : {false, true}) {
        const char *when =
            finished ? "released with its samples on the loop" : "released while rendering";
        scrubber->load(project, media);
        if (finished)
            waitForRenders();
        scrubber.reset();
        // Same device and loop as the released scrubber.
        scrubber = std::make_unique<AudioScrubber>(device, loop);
        scrubber->load(quieter, media);
        ASSERT_TRUE(pumpUntilReady()) << when;
        settle();
        EXPECT_EQ(scrubber->renderCount(), 1) << when;
        EXPECT_EQ(scrubber->installCount(), 1) << when;
        EXPECT_NEAR(scrubber->peak(0.5), tonePeak / 10, 0.003) << when;
        scrubber->start();
        scrubber->scrub(0.5);
        float loudest = 0;
        for (float v : play(6))
            loudest = std::max(loudest, std::abs(v));
        EXPECT_LE(loudest, tonePeak / 10 + 0.003) << when;
        // Replaced so the next round starts with no samples and zero counts.
        scrubber = std::make_unique<AudioScrubber>(device, loop);
    }
}

// Scrubbers released at every stage of their render, many times over: each release cancels
// and joins its own render, the samples it read die with the render rather than with the
// scrubber, and what was posted for a released scrubber is dropped. The process stays whole and
// the last scrubber still installs its own mix.
TEST_F(AudioScrubberLoads, ScrubbersReleasedMidRenderManyTimesOver) {
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        auto released = std::make_unique<AudioScrubber>(device, loop);
        Project p = project;
        // Gains from 0 to -6 dB vary the mix from round to round.
        p.editClip(clipID)->gainDB = -double(round % 7);
        released->load(p, media);
        // Let the render get a little further each round before the release.
        for (int spin = 0; spin < round * 50 && released->isRendering(); ++spin)
            std::this_thread::yield();
        // Every fourth round runs the loop before the release, so some results are installed into
        // a scrubber that is still alive.
        if (round % 4 == 3)
            loop.runPending();
        released.reset();
    }
    loop.runPending(); // results posted for released scrubbers go nowhere
    scrubber->load(project, media);
    ASSERT_TRUE(pumpUntilReady());
    settle();
    // The final scrubber installs exactly its own render, at full level.
    EXPECT_EQ(scrubber->installCount(), 1);
    EXPECT_NEAR(scrubber->peak(0.5), tonePeak, 0.01);
}

} // namespace
