/*
 * Exercises the self-test export path: exportAndWait exports a project, waits with an optional
 * deadline, prints one EXPORT line, and returns whether a file was written and passed measurement.
 * The lines are caught with CaughtLines, files go into each test's temporary folder, and one
 * PrivateRun for the whole suite keeps derived files out of the user's folders.
 * setExportDoneHookForTesting lets a case damage the file after the exporter reports done, to show
 * that the measurement catches it. The parts that need no export (exportAsk, exportShortfall,
 * exportStateText, exportDeadline and machineSlowness) are checked with tables.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/ExportMeasure.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// One solid clip of the given length on the first video track: enough to export a picture without
// any media file.
Project exportTestSolidProject(double length) {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, length));
    return p;
}

// A 90-pixel-high movie with no sound keeps real exports quick; the replaced case shows that this
// asks for 160x90 frames.
ExportSettings exportTestSmallMovie() {
    ExportSettings s;
    s.height = 90;
    s.includeAudio = false;
    return s;
}

class SelfTestExportTest : public testing::Test {
  protected:
    // Exports write derived files; they go to a private folder, never the user's.
    static void SetUpTestSuite() { s_private = new PrivateRun; }
    static void TearDownTestSuite() {
        delete s_private;
        s_private = nullptr;
    }
    // If the temporary folder could not be made, the test stops before any export writes.
    void SetUp() override { ASSERT_TRUE(m_out.isValid()); }

    // Owned by the suite, not by each test, so one PrivateRun spans every export; it is deleted in
    // TearDownTestSuite.
    static inline PrivateRun *s_private = nullptr;
    QTemporaryDir m_out;
    // The media store that exports and readTestAsset use; each test gets its own.
    MediaStore m_store;
};

// One line per export, named by the destination's file name; the result says whether a file
// was written. A deadline of 0 cancels an export that is still running at its first look.
TEST_F(SelfTestExportTest, WritesOneLinePerExportAndTimesOut) {
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    const struct {
        const char *name;
        Project project;
        ExportSettings settings;
        QString path;
        std::optional<double> deadline;
        bool written;
        QString line; // a prefix when it ends with an opening quote
    } cases[] = {
        {"empty project", Project(), wav, m_out.filePath(u"empty.wav"_s), std::nullopt, false,
         u"EXPORT FAIL empty.wav: failed(\"The timeline is empty.\")"_s},
        {"missing folder", exportTestSolidProject(0.5), exportTestSmallMovie(),
         m_out.filePath(u"absent/missing.mp4"_s), std::nullopt, false,
         u"EXPORT FAIL missing.mp4: failed(\""_s},
        {"held past its deadline", exportTestSolidProject(0.5), exportTestSmallMovie(),
         m_out.filePath(u"held.mp4"_s), 0.0, false,
         u"EXPORT FAIL held.mp4: failed(\"The export took too long.\")"_s},
        {"written", exportTestSolidProject(0.5), exportTestSmallMovie(),
         m_out.filePath(u"small.mp4"_s), std::nullopt, true, u"EXPORT OK small.mp4"_s},
    };
    for (const auto &c : cases) {
        // Made inside the loop so each case's lines are caught on their own; exactly one line must
        // come from each export.
        selftestfixtures::CaughtLines caught;
        const bool written = QCoro::waitFor(
            SelfTest::exportAndWait(c.project, m_store, c.settings, c.path, c.deadline));
        const QStringList lines = caught.lines();
        EXPECT_EQ(written, c.written) << c.name;
        ASSERT_EQ(lines.size(), 1) << c.name << ": " << lines.join(u'\n').toStdString();
        // An expected line ending in a quote is compared as a prefix, leaving the rest of the
        // failure text open.
        if (c.line.endsWith(u'"'))
            EXPECT_TRUE(lines[0].startsWith(c.line)) << c.name << ": " << lines[0].toStdString();
        else
            EXPECT_EQ(lines[0].toStdString(), c.line.toStdString()) << c.name;
        // The file on disk must agree with the result: failed cases leave none, including the one
        // cancelled at its zero deadline.
        EXPECT_EQ(QFileInfo(c.path).isFile(), c.written) << c.name;
    }
}

// A done export passes only when its file holds what was asked: emptied, cut short or replaced
// by something else after the exporter reports done, it fails with what differs.
TEST_F(SelfTestExportTest, ADoneExportIsMeasuredBeforeItPasses) {
    const QString tone = m_out.filePath(u"tone.wav"_s);
    // ffmpeg arguments that make a one-second 440 Hz sine at 48 kHz as 16-bit PCM WAV, used as the
    // sound clip's asset.
    ASSERT_TRUE(
        selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000:d=1"_s,
                                     u"-c:a"_s, u"pcm_s16le"_s, tone}));
    const std::optional<MediaAsset> sound = readTestAsset(m_store, tone);
    ASSERT_TRUE(sound);
    Project soundProject;
    soundProject.assets = SharedList<MediaAsset>{*sound};
    Clip clip(soundProject.audioTracks[0].id, ClipKind::audio, 0, 1);
    clip.assetID = sound->id;
    soundProject.clips = SharedList<Clip>{clip};
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;

    // Each breaker acts on the finished file: emptied cuts it to zero bytes, halved cuts it to
    // half its size, and replaced swaps in other.mp4.
    const auto emptied = [](const QString &path) { QFile::resize(path, 0); };
    const auto halved = [](const QString &path) {
        QFile::resize(path, QFileInfo(path).size() / 2);
    };
    const QString other = m_out.filePath(u"other.mp4"_s);
    const auto replaced = [other](const QString &path) {
        QFile::remove(path);
        QFile::copy(other, path);
    };
    // A longer, larger movie to put in the place of the one asked for.
    ExportSettings larger = exportTestSmallMovie();
    larger.height = 180;
    // other.mp4 is exported for real, 180 pixels high and 1.5 s long, so the replaced file's first
    // difference is its 320x180 frames against the asked 160x90.
    ASSERT_TRUE(QCoro::waitFor(
        SelfTest::exportAndWait(exportTestSolidProject(1.5), m_store, larger, other)));
    const struct {
        const char *name;
        Project project;
        ExportSettings settings;
        std::function<void(const QString &)> broken;
        QString line;
    } cases[] = {
        {"movie", exportTestSolidProject(0.5), exportTestSmallMovie(), nullptr,
         u"EXPORT OK m.mp4"_s},
        {"sound", soundProject, wav, nullptr, u"EXPORT OK m.wav"_s},
        {"empty movie", exportTestSolidProject(0.5), exportTestSmallMovie(), emptied,
         u"EXPORT FAIL m.mp4: done, but the file is missing or empty"_s},
        {"empty sound", soundProject, wav, emptied,
         u"EXPORT FAIL m.wav: done, but the file is missing or empty"_s},
        {"movie cut short", exportTestSolidProject(0.5), exportTestSmallMovie(), halved,
         u"EXPORT FAIL m.mp4: done, but its last frame does not decode"_s},
        {"another movie", exportTestSolidProject(0.5), exportTestSmallMovie(), replaced,
         u"EXPORT FAIL m.mp4: done, but its frames are 320x180, not 160x90"_s},
    };
    for (const auto &c : cases) {
        const QString path = m_out.filePath(
            c.settings.format == ExportSettings::Format::wav ? u"m.wav"_s : u"m.mp4"_s);
        selftestfixtures::CaughtLines caught;
        // The hook is set just around this one export and cleared right after, so a breaker never
        // reaches the next case.
        SelfTest::setExportDoneHookForTesting(c.broken);
        const bool passed =
            QCoro::waitFor(SelfTest::exportAndWait(c.project, m_store, c.settings, path));
        SelfTest::setExportDoneHookForTesting(nullptr);
        EXPECT_EQ(caught.lines(), QStringList{c.line}) << c.name;
        EXPECT_EQ(passed, !c.broken) << c.name;
    }
}

// What each kind of export is asked for, and the first difference a file shows.
TEST(SelfTestExportMeasure, AskAndShortfall) {
    using SelfTest::ExportFacts;
    Project project;
    project.width = 1280;
    project.height = 720;
    MediaAsset sound;
    sound.kind = MediaKind::audio;
    project.assets = SharedList<MediaAsset>{sound};
    Clip picture(project.videoTracks[0].id, ClipKind::solid, 0, 3);
    Clip voice(project.audioTracks[0].id, ClipKind::audio, 0, 2);
    voice.assetID = sound.id;
    project.clips = SharedList<Clip>{picture, voice};

    ExportSettings movie;
    movie.height = 360;
    // A 1280x720 project asked for at height 360 keeps its shape, 640x360; the length is the
    // picture's end, 3, and soundEnd is the voice clip's end, 2.
    const SelfTest::ExportAsk asked = SelfTest::exportAsk(project, movie);
    EXPECT_EQ(asked.size, QSize(640, 360));
    EXPECT_EQ(asked.length, 3.0);
    EXPECT_EQ(asked.soundEnd, 2.0);
    EXPECT_EQ(asked.sound, true);
    ExportSettings silent = movie;
    silent.includeAudio = false;
    EXPECT_EQ(SelfTest::exportAsk(project, silent).sound, false);
    Project muted = project;
    muted.audioTracks.edit(0).muted = true;
    EXPECT_EQ(SelfTest::exportAsk(muted, movie).sound, std::nullopt) << "not judged";
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;

    // A file that meets the ask; its 3.02 s against the 3.00 asked still passes, while 2.5 s and
    // 3.5 s fail.
    const ExportFacts good{1000, true, 1, 1, QSize(640, 360), 3.02, true, true};
    // Copies good and applies one change, so each row differs from a passing file in a single
    // fact.
    const auto with = [&good](auto change) {
        ExportFacts f = good;
        change(f);
        return f;
    };
    // A sound file that meets its ask: no picture stream, one sound stream, and 2.0 s, the end of
    // the sound.
    const ExportFacts goodSound{1000, true, 0, 1, QSize(), 2.0, false, true};
    const struct {
        const char *name;
        SelfTest::ExportAsk ask;
        ExportFacts facts;
        std::optional<QString> shortfall;
    } rows[] = {
        {"movie", asked, good, std::nullopt},
        {"empty", asked, ExportFacts{}, u"the file is missing or empty"_s},
        {"not media", asked, with([](ExportFacts &f) { f.opened = false; }),
         u"the file does not open"_s},
        {"no picture", asked, with([](ExportFacts &f) { f.videoStreams = 0; }),
         u"it holds 0 picture streams, not 1"_s},
        {"no sound", asked, with([](ExportFacts &f) { f.audioStreams = 0; }),
         u"it holds 0 sound streams, not 1"_s},
        {"sound not asked", SelfTest::exportAsk(project, silent), good,
         u"it holds 1 sound streams, not 0"_s},
        {"size", asked, with([](ExportFacts &f) { f.size = QSize(1280, 720); }),
         u"its frames are 1280x720, not 640x360"_s},
        {"short", asked, with([](ExportFacts &f) { f.length = 2.5; }),
         u"it lasts 2.50 s, not 3.00 s"_s},
        {"long", asked, with([](ExportFacts &f) { f.length = 3.5; }),
         u"it lasts 3.50 s, not 3.00 s"_s},
        {"no frame", asked, with([](ExportFacts &f) { f.frameDecoded = false; }),
         u"its last frame does not decode"_s},
        {"no stretch", asked, with([](ExportFacts &f) { f.soundDecoded = false; }),
         u"its last stretch of sound does not decode"_s},
        {"sound file", SelfTest::exportAsk(project, wav), goodSound, std::nullopt},
        {"sound file as long as its picture", SelfTest::exportAsk(project, wav),
         [&] {
             // A sound file that runs to the picture's end, 3.0 s, still passes, though the sound
             // itself ends at 2.0 s.
             ExportFacts f = goodSound;
             f.length = 3.0;
             return f;
         }(),
         std::nullopt},
        {"sound file cut short", SelfTest::exportAsk(project, wav),
         [&] {
             ExportFacts f = goodSound;
             f.length = 1.0;
             return f;
         }(),
         u"it lasts 1.00 s, not 2.00 s"_s},
        {"sound file with a picture", SelfTest::exportAsk(project, wav), good,
         u"a sound file holds 1 picture streams"_s},
    };
    // nullopt means the file passes; otherwise the text matches what follows "done, but" in the
    // FAIL lines of the test above.
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::exportShortfall(row.ask, row.facts), row.shortfall) << row.name;
}

TEST(SelfTestExportTextTest, StatesAndDeadlines) {
    using State = Exporter::State;
    const struct {
        State state;
        QString text;
    } states[] = {
        {State::idle(), u"idle"_s},
        {State::running(), u"running"_s},
        {State::done(u"/out/a.mp4"_s), u"done(\"/out/a.mp4\")"_s},
        {State::failed(u"The timeline is empty."_s), u"failed(\"The timeline is empty.\")"_s},
    };
    for (const auto &s : states)
        EXPECT_EQ(SelfTest::exportStateText(s.state), s.text);

    // An empty project gets 120 s, and a 4.5 s project at slowness 1 gets 165 s, that is 10 s more
    // per second of timeline.
    EXPECT_EQ(SelfTest::exportDeadline(Project(), 1), 120.0);
    EXPECT_EQ(SelfTest::exportDeadline(exportTestSolidProject(4.5), 1), 165.0);
    // Scaled to the machine, never below the four-core figure nor beyond four times it.
    EXPECT_EQ(SelfTest::exportDeadline(exportTestSolidProject(4.5), 2), 330.0);
    // A slowness of 0.5 is raised to 1, giving 165, and 9 is lowered to 4, giving 4 × 165 = 660.
    EXPECT_EQ(SelfTest::exportDeadline(exportTestSolidProject(4.5), 0.5), 165.0);
    EXPECT_EQ(SelfTest::exportDeadline(exportTestSolidProject(4.5), 9), 660.0);
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int cores;
        double loadPerCore;
        double slowness;
    } machines[] = {
        {8, 0.2, 1}, {4, 1, 1}, {2, 0.5, 2}, {2, 1.5, 3}, {1, 0, 4},
        {2, 3, 4},   {0, 1, 4}, {16, 2, 2},  {4, inf, 1}, {4, -1, 1},
    };
    // Fewer cores and more load raise the slowness up to a cap of 4; zero cores give the cap, and
    // an infinite or negative load on four cores gives 1.
    for (const auto &m : machines)
        EXPECT_EQ(SelfTest::machineSlowness(m.cores, m.loadPerCore), m.slowness)
            << m.cores << " cores, " << m.loadPerCore << " load per core";
    // On the machine running the test, the measured slowness must fall within the same range of 1
    // to 4.
    EXPECT_GE(SelfTest::machineSlowness(), 1.0);
    EXPECT_LE(SelfTest::machineSlowness(), 4.0);
}

} // namespace
