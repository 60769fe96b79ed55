/*
 * Tests the voice isolation self-test in parts and then whole. Level curves are lists of
 * per-window dB values, and lags between them are counted in windows that the texts print as 10 ms
 * each. The parts are best lag and its text, the verdict line, noise and speech from percentiles,
 * lags at stretches along a long file, and the three-clip texts and projects. The fixture class
 * makes a 9 s speech file once per suite; runCheck reads it into a run, runs the check and returns
 * the printed lines and ok.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"
#include "VoiceSpeechFixture.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/selftest/ProbeSound.h"
#include "diagnostics/selftest/VoiceIsolationCheck.h"
#include "media/AudioEnhancer.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Bursts of "speech" at -20 dB between stretches of -70 dB, 15 windows each.
QList<double> voiceBursts(qsizetype count) {
    QList<double> levels;
    // Integer division makes blocks of 15: windows 0 to 14 are -20, 15 to 29 are -70, and so on,
    // so 300 windows give ten loud and ten quiet blocks.
    for (qsizetype k = 0; k < count; ++k)
        levels.append((k / 15) % 2 == 0 ? -20.0 : -70.0);
    return levels;
}

QList<double> voiceLater(const QList<double> &levels, qsizetype windows) {
    // Shifts the curve later while keeping its length: for windows 2, two -70 windows come first
    // and the last two are dropped. windows must not exceed the list's size.
    return QList<double>(windows, -70.0) + levels.first(levels.size() - windows);
}

TEST(VoiceIsolationVerdictTest, LagTextsOfMadeLevelLists) {
    const QList<double> speech = voiceBursts(300);
    const struct {
        qsizetype voiceLate;
        qsizetype restLate;
        QString text;
    } cases[] = {
        {0, 0, u"0ms/0ms"_s},
        {1, 0, u"10ms/0ms"_s},
        {0, 3, u"0ms/30ms"_s},
    };
    for (const auto &c : cases) {
        // Each lag is of the delayed copy against the original, so a curve one window late gives
        // 1, printed as 10ms.
        const QList<int> lags{SelfTest::bestLag(speech, voiceLater(speech, c.voiceLate)),
                              SelfTest::bestLag(speech, voiceLater(speech, c.restLate))};
        EXPECT_EQ(SelfTest::voiceLagsText(lags), c.text);
    }
    // Any number is scaled by 10 as it stands: -3 reads -30ms and 99 reads 990ms.
    EXPECT_EQ(SelfTest::voiceLagsText({-3, 99}), u"-30ms/990ms"_s);
}

TEST(VoiceIsolationVerdictTest, PassesOnlyWhenEveryProbeHolds) {
    const struct {
        bool made;
        bool whole;
        QList<int> lags;
        double noise;
        double speech;
        QString line;
    } cases[] = {
        {true,
         true,
         {0, 0},
         23.5,
         -0.2,
         u"VOICE ISOLATION OK made=true whole=true inTime=true noise -23.5 dB, speech -0.2 dB, "
         "took 9.1s for 12.0s"_s},
        {true,
         true,
         {1, 0},
         23.5,
         -0.2,
         u"VOICE ISOLATION FAIL made=true whole=true inTime=false noise -23.5 dB, speech -0.2 "
         "dB, took 9.1s for 12.0s"_s},
        {true,
         true,
         {},
         23.5,
         -0.2,
         u"VOICE ISOLATION FAIL made=true whole=true inTime=false noise -23.5 dB, speech -0.2 "
         "dB, took 9.1s for 12.0s"_s},
        {true,
         true,
         {0, 0},
         15.0,
         0.0,
         u"VOICE ISOLATION FAIL made=true whole=true inTime=true noise -15.0 dB, speech +0.0 "
         "dB, took 9.1s for 12.0s"_s},
        {true,
         true,
         {0, 0},
         20,
         4.0,
         u"VOICE ISOLATION FAIL made=true whole=true inTime=true noise -20.0 dB, speech +4.0 "
         "dB, took 9.1s for 12.0s"_s},
        {true,
         true,
         {0, 0},
         20,
         -4.0,
         u"VOICE ISOLATION FAIL made=true whole=true inTime=true noise -20.0 dB, speech -4.0 "
         "dB, took 9.1s for 12.0s"_s},
        // An isolated export noisier than the plain one: two minus signs in a row.
        {true,
         true,
         {0, 0},
         -1.5,
         0.3,
         u"VOICE ISOLATION FAIL made=true whole=true inTime=true noise --1.5 dB, speech +0.3 "
         "dB, took 9.1s for 12.0s"_s},
        {false,
         true,
         {0, 0},
         23.5,
         -0.2,
         u"VOICE ISOLATION FAIL made=false whole=true inTime=true noise -23.5 dB, speech -0.2 "
         "dB, took 9.1s for 12.0s"_s},
        {true,
         false,
         {0, 0},
         23.5,
         -0.2,
         u"VOICE ISOLATION FAIL made=true whole=false inTime=true noise -23.5 dB, speech -0.2 "
         "dB, took 9.1s for 12.0s"_s},
    };
    // An empty lag list reads inTime=false, as a nonzero lag does. Noise is printed after a fixed
    // minus sign, hence --1.5 for a negative value, while speech always carries its own sign, as
    // in +0.0.
    for (const auto &c : cases) {
        SelfTest::VoiceIsolationVerdict v;
        v.made = c.made;
        v.whole = c.whole;
        v.lags = c.lags;
        v.noiseDB = c.noise;
        v.speechDB = c.speech;
        // 9.14 s prints as 9.1s and the 12 s source as 12.0s: one decimal each.
        v.took = 9.14;
        v.sourceLength = 12;
        EXPECT_EQ(v.line(), c.line);
        // passed() must agree with the printed word in every row.
        EXPECT_EQ(v.passed(), c.line.startsWith(u"VOICE ISOLATION OK"_s));
    }
}

TEST(VoiceIsolationVerdictTest, NoiseAndSpeechFromTheQuietAndLoudTenths) {
    // Ten windows: nine of speech at -10 dB and one of noise at -50 dB without isolation; the
    // quiet tenth is the 0.1 percentile (index 0), the loud one the 0.9 (index 8).
    const QList<double> off = QList<double>(9, -10.0) + QList<double>{-50.0};
    const QList<double> on = QList<double>(9, -10.5) + QList<double>{-72.0};
    const SelfTest::NoiseAndSpeech r = SelfTest::noiseAndSpeech(off, on);
    // Noise is the quiet tenth without isolation minus the quiet tenth with it: -50 - (-72) = 22.
    // Speech is the loud tenth with isolation minus the loud tenth without: -10.5 - (-10) = -0.5.
    EXPECT_DOUBLE_EQ(r.noiseDB, 22.0);
    EXPECT_DOUBLE_EQ(r.speechDB, -0.5);
    // A failed export reads as no levels, whose percentiles are 0.
    const SelfTest::NoiseAndSpeech failed = SelfTest::noiseAndSpeech(off, {});
    // With no isolated levels both percentiles are 0: noise is -50 - 0 = -50 and speech is 0 -
    // (-10) = 10.
    EXPECT_DOUBLE_EQ(failed.noiseDB, -50.0);
    EXPECT_DOUBLE_EQ(failed.speechDB, 10.0);
}

TEST(VoiceIsolationVerdictTest, DriftLagsAtStretchesThatFit) {
    const QList<double> source = voiceBursts(7000);
    const struct {
        QList<double> voice;
        QList<int> lags;
    } cases[] = {
        {source, {0, 0, 0}},
        {voiceLater(source, 2), {2, 2, 2}},
        // At 0.9 a stretch starts at 6300 and needs 6900 windows: a shorter voice gives 99.
        {source.first(6850), {0, 0, 99}},
        {{}, {99, 99, 99}},
    };
    // Stretches at 0.05, 0.5 and 0.9 of 7000 windows start at 350, 3500 and 6300, and each needs
    // 600 windows past its start. A stretch that does not fit reads 99, so an empty voice gives 99
    // everywhere.
    for (const auto &c : cases)
        EXPECT_EQ(SelfTest::lagsAt({0.05, 0.5, 0.9}, source, c.voice), c.lags);
    // 0.9 of 6000 windows starts at 5400; 6000 is not more than 5400 + 600.
    EXPECT_EQ(SelfTest::lagsAt({0.9}, source.first(6000), source), QList<int>{99});
    // One window more makes the source longer than 5400 + 600, so the stretch is measured. The
    // voice is the same curve at full length and lags 0.
    EXPECT_EQ(SelfTest::lagsAt({0.9}, source.first(6001), source), QList<int>{0});
}

TEST(VoiceIsolationThreeTest, ClipTextsAndTheirVerdict) {
    const QList<double> solo(90, -20.0);
    const auto joint = [](double clipLevel) {
        // 400 windows at -60, with the clip's level in windows 122 to 211: ninety windows, as long
        // as the solo curve.
        QList<double> levels(400, -60.0);
        for (qsizetype k = 120 + 2; k < 120 + 92; ++k)
            levels[k] = clipLevel;
        return levels;
    };
    const struct {
        QList<double> joint;
        QList<double> solo;
        QString text;
        bool passes;
    } cases[] = {
        {joint(-19.04), solo, u"+1.0"_s, false},
        {joint(-20.94), solo, u"-0.9"_s, true},
        {joint(-20.0), solo, u"+0.0"_s, true},
        {joint(-180.0), QList<double>(90, -180.0), u"+0.0"_s, true},
        {joint(-20.0).first(120 + 91), solo, u"?"_s, false},
        {joint(-20.0), solo.first(89), u"?"_s, false},
        {{}, {}, u"?"_s, false},
    };
    for (const auto &c : cases) {
        // The rows read as the clip's level in the joint curve against its level alone. -19.04
        // against -20 gives +1.0 and fails, and -20.94 gives -0.9 and passes. Equal levels give
        // +0.0, even at -180.
        const QString text = SelfTest::voiceClipText(c.joint, c.solo, 1);
        EXPECT_EQ(text, c.text);
        // A joint curve one window short of the clip's end, a solo curve of 89 windows, or no
        // levels at all each give ?, and each ? fails among the three texts.
        EXPECT_EQ(SelfTest::voiceClipsPass({u"+0.2"_s, text, u"-0.4"_s}), c.passes)
            << text.toStdString();
    }
    EXPECT_EQ(SelfTest::voiceThreeLine(false, {u"+0.0"_s, u"-0.9"_s, u"+0.1"_s}),
              u"VOICE ISOLATION THREE OK all=false each clip vs alone (dB): +0.0 -0.9 +0.1"_s);
    EXPECT_EQ(SelfTest::voiceThreeLine(true, {u"+1.0"_s, u"?"_s, u"+0.1"_s}),
              u"VOICE ISOLATION THREE FAIL all=true each clip vs alone (dB): +1.0 ? +0.1"_s);
}

TEST(VoiceIsolationThreeTest, OnlyTheFirstClipIsIsolatedUnlessAll) {
    MediaAsset longAsset;
    longAsset.id = QUuid::createUuid();
    // A length of 70 s keeps the last clip's source, 45 to 50 s, inside the asset.
    longAsset.duration = 70;
    for (const bool all : {true, false}) {
        const Project joint = SelfTest::voiceThreeProject(longAsset, all);
        ASSERT_EQ(joint.clips.size(), 3);
        const double starts[] = {0, 6, 12}, sources[] = {2, 20, 45};
        for (int i = 0; i < 3; ++i) {
            const Clip &clip = joint.clips[i];
            EXPECT_EQ(clip.start, starts[i]);
            EXPECT_EQ(clip.duration, 5);
            EXPECT_EQ(clip.sourceStart, sources[i]);
            EXPECT_EQ(clip.trackID, joint.audioTracks[0].id);
            // Isolation at amount 90 is on the first clip only, or on all three when all is set.
            EXPECT_EQ(clip.voiceIsolation.has_value(), all || i == 0);
            if (clip.voiceIsolation) {
                EXPECT_EQ(clip.voiceIsolation->amount, 90);
            }
            // The solo project holds one clip moved to time 0 with the same source start and
            // isolation, so its level alone covers the same stretch of source as in the joint mix.
            const Project solo = SelfTest::voiceSoloProject(joint, i);
            ASSERT_EQ(solo.clips.size(), 1);
            EXPECT_EQ(solo.clips[0].start, 0);
            EXPECT_EQ(solo.clips[0].sourceStart, sources[i]);
            EXPECT_EQ(solo.clips[0].voiceIsolation, clip.voiceIsolation);
        }
    }
}

// The check itself on a short speech file of its own, without the long file: it prints OK, and
// a voice stem planted one window late makes it fail.
class VoiceIsolationCheckTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_folders = new CheckSuiteFolders;
        // A failed espeak-ng or ffmpeg run clears the path, which SetUp turns into a skip for
        // every test.
        s_speech = s_folders->file(u"f_speech.wav"_s);
        if (!voicefixture::makeSpeech(s_speech, 9))
            s_speech.clear();
    }
    static void TearDownTestSuite() {
        delete s_folders;
        s_folders = nullptr;
    }
    void SetUp() override {
        if (s_speech.isEmpty())
            GTEST_SKIP() << "espeak-ng or ffmpeg could not make the speech";
    }

    static QStringList runCheck(MediaStore &store, const QString &outDir, bool *ok) {
        SelfTest::RunState run;
        run.media = &store;
        run.outDir = outDir;
        run.ok = true;
        const std::optional<MediaAsset> asset =
            QCoro::waitFor(SelfTest::readMediaAsset(store, s_speech));
        // An unreadable file leaves the run without assets; the last test shows the check then
        // prints nothing and leaves ok true.
        if (asset)
            run.base.assets.append(*asset);
        selftestfixtures::CaughtLines caught;
        QCoro::waitFor(SelfTest::checkVoiceIsolation(run));
        *ok = run.ok;
        return caught.lines();
    }

    static inline CheckSuiteFolders *s_folders = nullptr;
    static inline QString s_speech;
};

TEST_F(VoiceIsolationCheckTest, PrintsOkAndFailsOnAStemOneWindowLate) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    bool ok = false;
    {
        MediaStore store;
        const QStringList lines = runCheck(store, out.path(), &ok);
        // Five lines: the stem lag, the long file lag, two exports without and with isolation, and
        // the verdict.
        ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
        EXPECT_EQ(lines[0], u"VOICE ISOLATION lag voice/rest 0ms/0ms"_s);
        EXPECT_EQ(lines[1], u"VOICE ISOLATION long file lag at start/middle/end: none"_s);
        EXPECT_EQ(lines[2], u"EXPORT OK enhance_off.wav"_s);
        EXPECT_EQ(lines[3], u"EXPORT OK enhance_on.wav"_s);
        EXPECT_TRUE(lines[4].startsWith(u"VOICE ISOLATION OK made=true whole=true inTime=true "_s))
            << lines[4].toStdString();
        EXPECT_TRUE(lines[4].endsWith(u" for 9.0s"_s)) << lines[4].toStdString();
        EXPECT_TRUE(ok);
    }

    // The stems exist now, so the next run measures them as they are.
    const AudioEnhancer::Stems stems = AudioEnhancer::stems(s_speech);
    ASSERT_TRUE(stems.exists());
    const QString late = out.filePath(u"late.wav"_s);
    // ffmpeg delays every channel by 10 ms, one window, and keeps 9 s of 16-bit PCM so the stem
    // stays as long as the source.
    ASSERT_TRUE(
        voicefixture::runTool(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s,
                                            u"-i"_s, stems.voice, u"-af"_s, u"adelay=10:all=1"_s,
                                            u"-t"_s, u"9"_s, u"-c:a"_s, u"pcm_s16le"_s, late}));
    // Removed first because QFile::copy does not overwrite an existing file.
    ASSERT_TRUE(QFile::remove(stems.voice));
    ASSERT_TRUE(QFile::copy(late, stems.voice));
    MediaStore store;
    const QStringList lines = runCheck(store, out.path(), &ok);
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    // Only the voice stem moved, so the rest stays at 0ms.
    EXPECT_EQ(lines[0], u"VOICE ISOLATION lag voice/rest 10ms/0ms"_s);
    EXPECT_TRUE(lines[4].startsWith(u"VOICE ISOLATION FAIL made=true whole=true inTime=false "_s))
        << lines[4].toStdString();
    EXPECT_FALSE(ok);
}

TEST_F(VoiceIsolationCheckTest, WithoutTheSpeechFileNoLine) {
    MediaStore store;
    SelfTest::RunState run;
    run.media = &store;
    run.ok = true;
    selftestfixtures::CaughtLines caught;
    QCoro::waitFor(SelfTest::checkVoiceIsolation(run));
    EXPECT_TRUE(caught.lines().isEmpty());
    EXPECT_TRUE(run.ok);
}

} // namespace
