/*
 * Tests the clip self-checks in process. Checks that need no media run on their own built-in
 * projects, and their lines are compared word for word. The verdict helpers get drawn frames or
 * made-up readings at the edges of their bounds, so a pass and a fail sit one step apart. A suite
 * fixture makes a short clip and a loud tone with ffmpeg for the checks that need real media and
 * sound. Title-style and caption frames are saved as images into a screens folder for a person to
 * look at.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/BaseProject.h"
#include "diagnostics/selftest/CaptionsCheck.h"
#include "diagnostics/selftest/ClipChecks.h"
#include "diagnostics/selftest/ClipLayerEffectsCheck.h"
#include "diagnostics/selftest/ClipModelChecks.h"
#include "diagnostics/selftest/ClipPictureChecks.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "media/MediaStore.h"
#include "model/BuiltInLook.h"
#include "platform/audio/AudioDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#ifdef LUMO_SCREENS_DIR
// The build can name the folder for saved screens; otherwise they go into a fixed folder under the
// system's temporary folder.
#define CLIPCHECK_SCREENS QStringLiteral(LUMO_SCREENS_DIR)
#else
#define CLIPCHECK_SCREENS QDir::temp().filePath(QStringLiteral("lumo-screens"))
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Creates the folder on each call, and a failed save fails the test with the file name.
void clipCheckSaveScreen(const QImage &image, const QString &name) {
    QDir().mkpath(CLIPCHECK_SCREENS);
    EXPECT_TRUE(image.save(QDir(CLIPCHECK_SCREENS).filePath(name))) << name.toStdString();
}

// The checks that need no media print OK with every probe true.
TEST(ClipCheck, ChecksWithoutMediaPassWithTheirLines) {
    // The checks run inside a private run folder, which is held for the whole test.
    const PrivateRun privateRun;
    const struct {
        SelfTest::CheckLine (*check)();
        QString line;
    } cases[] = {
        {SelfTest::placementCheck, u"PLACEMENT OK"_s},
        {SelfTest::gapsPasteCheck, u"GAPS+PASTE OK gap=true all=true paste=true"_s},
        {SelfTest::propertiesCheck,
         u"PROPERTIES OK copy=true paste=true undo=true reset=true remove=true"_s},
        {SelfTest::pasteAcrossCheck,
         u"PASTE ACROSS OK added=true tracks=true linked=true reused=true same=true"_s},
        {SelfTest::overwriteLinksCheck,
         u"OVERWRITE LINKS OK left=true right=true pictureOnly=true"_s},
        {SelfTest::stickyEdgeCheck, u"STICKY EDGE OK"_s},
        {SelfTest::gradePasteCheck, u"GRADE PASTE OK copy=true paste=true pasted=true undo=true"_s},
        {SelfTest::gradeLevelsCheck,
         u"GRADE LEVELS OK opens=true lifted=true pulled=true kept=true off=true"_s},
    };
    for (const auto &c : cases) {
        const SelfTest::CheckLine result = c.check();
        EXPECT_TRUE(result.passed) << result.line.toStdString();
        EXPECT_EQ(result.line, c.line);
    }
    // The effects line ends with text after "(" that these cases don't pin down, so only its start
    // is compared.
    const SelfTest::CheckLine effects = SelfTest::effectsCheck();
    EXPECT_TRUE(effects.passed) << effects.line.toStdString();
    EXPECT_TRUE(effects.line.startsWith(u"EFFECTS OK key=true mask=true ("_s));
}

// The worst difference is written, a colour 0.002 off fails, and the real look passes.
TEST(ClipCheck, FilmPrintHoldsTheLookToItsTable) {
    // Builds a look that shifts the real film print's green channel by `by`; a shift of 0.0025
    // shows up in the line as worst=0.002 and fails the check.
    const auto shifted = [](double by) {
        return [by](double r, double g, double b) {
            RGB out = LookMath::filmPrint(r, g, b);
            out[1] += by;
            return out;
        };
    };
    const SelfTest::CheckLine real = SelfTest::filmPrintCheck();
    EXPECT_TRUE(real.passed) << real.line.toStdString();
    EXPECT_TRUE(real.line.startsWith(u"FILM PRINT OK worst=0.000"_s)) << real.line.toStdString();
    const SelfTest::CheckLine off = SelfTest::filmPrintCheck(shifted(0.0025));
    EXPECT_FALSE(off.passed);
    EXPECT_TRUE(off.line.startsWith(u"FILM PRINT FAIL worst=0.002"_s)) << off.line.toStdString();
}

// A library of one asset fails whatever the probes say; two or more pass.
TEST(ClipCheck, MediaDeleteNeedsTwoAssets) {
    const PrivateRun privateRun;
    // Makes `count` five-second assets with distinct paths and names; one asset makes redo false
    // and the check fails, while two or three pass.
    const auto assets = [](int count) {
        SharedList<MediaAsset> list;
        for (int i = 0; i < count; ++i) {
            MediaAsset a;
            a.path = u"/tmp/lumo-k5-clipcheck/%1.mov"_s.arg(i);
            a.name = u"%1.mov"_s.arg(i);
            a.duration = 5;
            list.append(a);
        }
        return list;
    };
    const struct {
        int count;
        QString line;
    } cases[] = {
        {1, u"MEDIA DELETE FAIL gone=true undo=true redo=false"_s},
        {2, u"MEDIA DELETE OK gone=true undo=true redo=true"_s},
        {3, u"MEDIA DELETE OK gone=true undo=true redo=true"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SelfTest::mediaDeleteCheck(assets(c.count)).line, c.line) << c.count;
}

// Ready before the first look: no wait at all.
TEST(ClipCheck, AudioScrubReadyAtOnceWaitsNothing) {
    // The result counts the looks that came back not ready: ready at once gives 0, and `++looks >
    // 2` is false on looks 1 and 2, so it gives 2.
    EXPECT_EQ(QCoro::waitFor(SelfTest::waitsUntilReady([] { return true; })), 0);
    int looks = 0;
    EXPECT_EQ(QCoro::waitFor(SelfTest::waitsUntilReady([&] { return ++looks > 2; })), 2);
    EXPECT_EQ(SelfTest::audioScrubLine(true, 0, 0.25f, 0).line,
              u"AUDIO SCRUB OK ready=true after=0ms peak=0.25 end=0.0"_s);
    // When the scrub is not ready, the line shows after=5000ms for the count of 100 and prints a
    // zero peak as 0.0.
    EXPECT_EQ(SelfTest::audioScrubLine(false, 100, 0, 0).line,
              u"AUDIO SCRUB FAIL ready=false after=5000ms peak=0.0 end=0.0"_s);
}

// Sample counts of the caption frame: white at the line, yellow at the line, white elsewhere.
TEST(ClipCheck, CaptionSamplesSortByPlaceAndColour) {
    // Each row draws one full-width band, 30 rows high. White at row 550 counts as white, the
    // yellow counts as yellow, white at row 100 counts as elsewhere, and grey counts nowhere.
    const struct {
        QColor color;
        int top; // rows of a 30-row band, counted from the top of a 1280 x 720 frame
        int white, yellow, elsewhere;
    } cases[] = {
        {Qt::white, 550, 4270, 0, 0},
        {QColor(255, 214, 64), 550, 0, 4270, 0},
        {Qt::white, 100, 0, 0, 4270},
        {QColor(200, 200, 200), 550, 0, 0, 0},
    };
    for (const auto &c : cases) {
        QImage frame(1280, 720, QImage::Format_RGBA8888);
        // Transparent everywhere else, so only the band can add to the counts.
        frame.fill(Qt::transparent);
        QPainter(&frame).fillRect(QRect(0, c.top, 1280, 30), c.color);
        const SelfTest::CaptionSamples counts = SelfTest::captionSamples(frame);
        EXPECT_EQ(counts.white, c.white) << c.top;
        EXPECT_EQ(counts.yellow, c.yellow) << c.top;
        EXPECT_EQ(counts.elsewhere, c.elsewhere) << c.top;
    }
}

// The frame grab's three pixels against their bounds, at the edges of each.
TEST(ClipCheck, LayerEffectsVerdictAtItsBounds) {
    // Traced from the edge rows: corner and far pass from 216 to 294 and fail at 215 and 295,
    // while under passes at 189 and fails at 190.
    const struct {
        int corner, under, far;
        bool passed;
    } cases[] = {
        {255, 60, 255, true},   {216, 60, 255, true},  {294, 60, 294, true},
        {215, 60, 255, false},  {295, 60, 255, false}, {255, 189, 255, true},
        {255, 190, 255, false}, {255, 60, 215, false}, {255, 60, 295, false},
    };
    // Turns a channel sum into a colour with that sum, filling red first, then green, then blue.
    // For example, 294 becomes (255, 39, 0) and 600 becomes (255, 255, 90).
    const auto pixelOf = [](int sum) {
        const int r = std::min(sum, 255), g = std::min(std::max(sum - 255, 0), 255);
        return QColor(r, g, std::max(sum - 510, 0));
    };
    for (const auto &c : cases) {
        QImage frame(640, 360, QImage::Format_RGB32);
        // Red everywhere except the three pixels the verdict reads: the corner at (10, 10), under
        // at (320, 242) and far at (320, 330).
        frame.fill(Qt::red);
        frame.setPixelColor(10, 10, pixelOf(c.corner));
        frame.setPixelColor(320, 242, pixelOf(c.under));
        frame.setPixelColor(320, 330, pixelOf(c.far));
        const SelfTest::CheckLine verdict = SelfTest::layerEffectsVerdict(frame);
        EXPECT_EQ(verdict.passed, c.passed) << verdict.line.toStdString();
        EXPECT_TRUE(verdict.line.endsWith(
            u" corner %1 under %2 far %3"_s.arg(c.corner).arg(c.under).arg(c.far)));
    }
    // A null frame gives the bare fail line, with no readings after it.
    EXPECT_EQ(SelfTest::layerEffectsVerdict(QImage()).line, u"EFFECTS PIP FAIL "_s);
}

// The titles' outline and shadow, drawn and looked at.
TEST(ClipCheck, TitleStyleDrawsItsOutlineAndShadow) {
    const SelfTest::TitleStyleResult result = SelfTest::titleStyleCheck();
    EXPECT_TRUE(result.check.passed) << result.check.line.toStdString();
    ASSERT_FALSE(result.styled.isNull());
    // Stacks the plain render above the styled one on a blue-grey sheet, so the outline and shadow
    // can be compared by eye.
    QImage sheet(std::max(result.plain.width(), result.styled.width()),
                 result.plain.height() + result.styled.height(), QImage::Format_RGBA8888);
    sheet.fill(QColor(90, 110, 140));
    QPainter painter(&sheet);
    painter.drawImage(0, 0, result.plain);
    painter.drawImage(0, result.plain.height(), result.styled);
    painter.end();
    clipCheckSaveScreen(sheet, u"selftest-title-style.png"_s);
}

// ---- Checks on media made by ffmpeg ----------------------------------------------------------

// Meters read cached waveforms only: wait (at most about 20 s) until the store has read them.
bool clipCheckWaveformsRead(MediaStore &store) {
    // At most 2000 rounds of about 10 ms of events plus a 10 ms sleep; the result is whether every
    // waveform job finished.
    for (int i = 0; i < 2000 && !store.waveformJobs.isEmpty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return store.waveformJobs.isEmpty();
}

class ClipCheckMedia : public testing::Test {
  protected:
    // Both files are made once. If either fails, s_ok is cleared and SetUp skips every test of the
    // suite.
    static void SetUpTestSuite() {
        s_private = new PrivateRun;
        s_media = new QTemporaryDir;
        // The self-test's own clip, shorter and smaller: the layer check reads a_clip.mp4.
        if (!selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                          u"testsrc2=s=320x180:r=30:d=3"_s, u"-f"_s, u"lavfi"_s,
                                          u"-i"_s, u"sine=f=440:d=3"_s, u"-shortest"_s, u"-c:v"_s,
                                          u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s,
                                          u"aac"_s, s_media->filePath(u"a_clip.mp4"_s)}) ||
            // The self-test's loud tone: a -6 dBFS sine that A2 carries from 1 s.
            !selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000:d=4"_s,
                                          u"-af"_s, u"volume=4"_s, u"-c:a"_s, u"pcm_s16le"_s,
                                          s_media->filePath(u"b_tone.wav"_s)}))
            s_ok = false;
    }
    static void TearDownTestSuite() {
        delete s_media;
        delete s_private;
        s_media = nullptr;
        s_private = nullptr;
    }
    void SetUp() override {
        if (!s_ok)
            GTEST_SKIP() << "ffmpeg could not make the media";
        // Each test reads the clip into a fresh store and builds the base project around it alone.
        m_asset = readTestAsset(m_store, s_media->filePath(u"a_clip.mp4"_s));
        ASSERT_TRUE(m_asset);
        m_base = SelfTest::baseProject({*m_asset}, *m_asset);
    }

    static inline PrivateRun *s_private = nullptr;
    static inline QTemporaryDir *s_media = nullptr;
    static inline bool s_ok = true;
    MediaStore m_store;
    std::optional<MediaAsset> m_asset;
    Project m_base;
};

// The real meters light and fall to the floor; a meter that keeps its reading after stopping
// fails the check.
TEST_F(ClipCheckMedia, MetersFallToTheFloorOnStopAndAHeldPeakFails) {
    const std::optional<MediaAsset> tone =
        readTestAsset(m_store, s_media->filePath(u"b_tone.wav"_s));
    ASSERT_TRUE(tone);
    // The meters read cached waveforms only, so the tone's waveform must be read before the
    // project that uses it is built.
    ASSERT_TRUE(clipCheckWaveformsRead(m_store));
    m_base = SelfTest::baseProject({*m_asset, *tone}, *m_asset);
    MeterState meters;
    const SelfTest::CheckLine real =
        SelfTest::metersCheck(m_base, m_store, SelfTest::meterStateUpdate(meters));
    EXPECT_EQ(real.line, u"METERS OK lit=true emptyOnStop=true"_s);

    MeterState held;
    SelfTest::MeterReadings last;
    // Stores a reading only while playing and hands back the last one after stopping, so the
    // meters never fall and emptyOnStop turns false.
    const SelfTest::MeterUpdate holding = [&](const Project &p, MediaStore &m, bool playing,
                                              double t) {
        held.update(p, m, playing, t);
        if (playing)
            last = {held.master(), held.tracks()};
        return last;
    };
    const SelfTest::CheckLine faulty = SelfTest::metersCheck(m_base, m_store, holding);
    EXPECT_FALSE(faulty.passed);
    EXPECT_EQ(faulty.line, u"METERS FAIL lit=true emptyOnStop=false"_s);
}

TEST_F(ClipCheckMedia, AudioScrubHearsTheBaseProject) {
    // The null device lets the scrub run without sound hardware; its line must end the scrub at
    // 0.0.
    const SelfTest::CheckLine scrub = QCoro::waitFor(
        SelfTest::audioScrubCheck(m_base, m_store, std::make_shared<NullAudioDevice>()));
    EXPECT_TRUE(scrub.passed) << scrub.line.toStdString();
    EXPECT_TRUE(scrub.line.contains(u" end=0.0"_s)) << scrub.line.toStdString();
}

TEST_F(ClipCheckMedia, LayerEffectsOnTheRealClip) {
    // The check takes the folder holding a_clip.mp4; a folder without that clip gives no line at
    // all, rather than a failing one.
    const SelfTest::LayerEffectsResult result =
        QCoro::waitFor(SelfTest::layerEffectsCheck(s_media->path()));
    ASSERT_TRUE(result.check);
    EXPECT_TRUE(result.check->passed) << result.check->line.toStdString();
    const SelfTest::LayerEffectsResult missing =
        QCoro::waitFor(SelfTest::layerEffectsCheck(s_media->filePath(u"absent"_s)));
    EXPECT_FALSE(missing.check) << "no clip, no line";
}

TEST_F(ClipCheckMedia, CaptionsPassAndDrawTheSpokenWord) {
    const SelfTest::CaptionsResult result = SelfTest::captionsCheck(*m_asset);
    EXPECT_TRUE(result.passed) << result.drawLine.toStdString() << "\n"
                               << result.line.toStdString();
    EXPECT_TRUE(result.line.contains(
        u" phrases=true [\"so here's the thing.\", \"we made it\"] placed=true"_s))
        << result.line.toStdString();
    EXPECT_TRUE(result.line.contains(u" follows=true [\"7.050\", \"7.900\"] "_s))
        << result.line.toStdString();
    ASSERT_FALSE(result.frame.isNull());
    // Drawn over a dark blue so the caption's white text and transparent areas show in the saved
    // image.
    QImage shown(result.frame.size(), QImage::Format_RGBA8888);
    shown.fill(QColor(40, 60, 90));
    QPainter(&shown).drawImage(0, 0, result.frame);
    clipCheckSaveScreen(shown, u"selftest-captions.png"_s);
}

} // namespace
