/*
 * Runs the built program on generated media with its loop, scrub, seek, scene and transcription
 * probes, and checks the report lines it prints. probeRunProgram keeps only the lines carrying
 * those tags. It polls until the test's predicate is satisfied or the limit of 170 passes, then
 * stops the program and collects the lines once more. The suite makes a 4 s test clip, a spoken
 * sentence and a two-clip document once. If any of them fails, every test is skipped.
 */
#include "model/SavedDocument.h"

#include "ProgramRun.h"
#include "SelfTestFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

struct ProbeRunResult {
    bool exitedAlone = false; // ended before the test stopped it
    int status = -1;
    QStringList lines;
};

// Starts the program on a scratch HOME, offscreen, and reads its report lines until `enough`
// says so (then SIGTERM) or it ends by itself.
ProbeRunResult probeRunProgram(const QStringList &arguments, const QString &home,
                               const std::function<bool(const QStringList &)> &enough) {
    ProgramRun program(home, arguments);
    ProbeRunResult result;
    // Rebuilds the list from all output on each call, so repeated polls never duplicate lines,
    // then asks enough.
    const auto take = [&] {
        result.lines.clear();
        for (const QString &line : program.lines())
            for (const char *tag : {"LOOP ", "SCRUB ", "SEEK ", "SCENES ", "TRANSCRIBE "})
                if (line.startsWith(QLatin1StringView(tag)))
                    result.lines.append(line);
        return enough(result.lines);
    };
    program.waitUntil(take, 170);
    // Read before stop(), so it tells whether the program ended by itself rather than by being
    // stopped.
    result.exitedAlone = !program.running();
    program.stop();
    // One last pass picks up lines printed between the final poll and the stop.
    take();
    result.status = program.status();
    return result;
}

// True when any line starts with start. Used as the stop predicate when the awaited probe's line
// comes last.
bool probeLinesHave(const QStringList &lines, const QString &start) {
    for (const QString &line : lines)
        if (line.startsWith(start))
            return true;
    return false;
}

class LaunchProbesRunTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Shared by every test in the suite: the media is made once here and deleted in
        // TearDownTestSuite.
        s_dir = new QTemporaryDir;
        using selftestfixtures::makeMedia;
        const QString clip = s_dir->filePath(u"a_clip.mp4"_s);
        // A 4 s, 30 fps, 160x90 clip with a keyframe every 30 frames.
        s_made = makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=4"_s,
                            u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"veryfast"_s, u"-g"_s, u"30"_s,
                            u"-pix_fmt"_s, u"yuv420p"_s, clip});
        QProcess speak;
        speak.start(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-w"_s, s_dir->filePath(u"speech.wav"_s),
                                     u"The quick brown fox jumps over the lazy dog."_s});
        // s_made stays false when any step fails, including speech that ends non-zero or takes
        // longer than 30 s.
        s_made = s_made && speak.waitForFinished(30000) && speak.exitCode() == 0;
        // Two clips of the movie one after the other.
        Project project;
        MediaAsset asset;
        asset.path = clip;
        asset.name = u"a_clip.mp4"_s;
        asset.duration = 4;
        asset.width = 160;
        asset.height = 90;
        asset.fps = 30;
        project.assets.append(asset);
        // Two 3 s clips at 0 and 3 make a 6 s timeline; the loop test's marked range is given in
        // fractions of it.
        for (const double start : {0.0, 3.0}) {
            Clip c(project.videoTracks.front().id, ClipKind::video, start, 3);
            c.assetID = asset.id;
            project.clips.append(c);
        }
        SavedDocument document;
        document.project = project;
        const std::optional<QByteArray> bytes = document.encode(SavedDocument::Layout::pretty);
        QFile file(s_dir->filePath(u"two.wick"_s));
        // A document that fails to encode, or a file that cannot be opened or written, also marks
        // the media as not made.
        s_made = s_made && bytes && file.open(QIODevice::WriteOnly) && file.write(*bytes) > 0;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_made)
            GTEST_SKIP() << "ffmpeg or espeak-ng could not make the media";
    }
    static QString fixture(const QString &name) { return s_dir->filePath(name); }
    // A fresh scratch HOME for each test.
    QTemporaryDir m_home;

    static inline QTemporaryDir *s_dir = nullptr;
    static inline bool s_made = false;
};

// The predicate never says enough, so the program must end by itself with status 0 once the loop
// probe is done.
TEST_F(LaunchProbesRunTest, LoopOverTheMarkedRangeWrapsAndEndsTheProcess) {
    const ProbeRunResult run =
        probeRunProgram({u"--open"_s, fixture(u"two.wick"_s), u"--loop-test"_s, u"inout"_s},
                        m_home.path(), [](const QStringList &) { return false; });
    const std::string all = run.lines.join(u'\n').toStdString();
    EXPECT_TRUE(run.exitedAlone) << all;
    EXPECT_EQ(run.status, 0) << all;
    ASSERT_GE(run.lines.size(), 2) << all;
    // In 1.8 (0.3 × 6 s) to 3.3; play from 2.8, so a wrap after 0.5 s and then every 1.5 s.
    const QRegularExpression wrap(
        u"^LOOP wrap: playhead \\d+\\.\\d{4}, first frame shown \\d+\\.\\d{4} \\(loop start "
        u"1\\.8000\\)$"_s);
    // At least two wraps must fit in the run, each with four-decimal times and the loop start at
    // 1.8000.
    const QStringList wraps = run.lines.filter(u"LOOP wrap:"_s);
    EXPECT_GE(wraps.size(), 2) << all;
    for (const QString &line : wraps)
        EXPECT_TRUE(wrap.match(line).hasMatch()) << line.toStdString();
    // The second-to-last line carries the typical frame time and the last is the summary. The
    // summary's count must equal the number of wrap lines, and it lists one gap per wrap.
    EXPECT_TRUE(QRegularExpression(u"^LOOP typical frame \\d+ ms$"_s)
                    .match(run.lines[run.lines.size() - 2])
                    .hasMatch())
        << all;
    const QString last = run.lines.last();
    const auto counted =
        QRegularExpression(u"^LOOP wraps=(\\d+) longest gap at each: (.*)$"_s).match(last);
    ASSERT_TRUE(counted.hasMatch()) << all;
    EXPECT_EQ(counted.captured(1).toInt(), wraps.size());
    const QStringList gaps = counted.captured(2).split(u", "_s);
    EXPECT_EQ(gaps.size(), wraps.size()) << all;
    for (const QString &gap : gaps)
        EXPECT_TRUE(QRegularExpression(u"^\\d+ ms$"_s).match(gap).hasMatch()) << all;
}

TEST_F(LaunchProbesRunTest, FastScrubSeekFilmstripScenesAndWords) {
    // Stops once a TRANSCRIBE line appears, since transcription is the last probe to report.
    const ProbeRunResult run =
        probeRunProgram({u"--open"_s, fixture(u"two.wick"_s), u"--scrub-test"_s, u"--scenes"_s,
                         fixture(u"a_clip.mp4"_s), u"--transcribe"_s, fixture(u"speech.wav"_s)},
                        m_home.path(), [](const QStringList &lines) {
                            return probeLinesHave(lines, u"TRANSCRIBE "_s);
                        });
    const std::string all = run.lines.join(u'\n').toStdString();
    // The first line the pattern matches as a whole.
    const auto line = [&run](const QString &pattern) {
        // A result of −1 means no line matched, which the following check reports as a failure.
        return run.lines.indexOf(QRegularExpression(pattern));
    };
    const qsizetype ready = line(u"^SCRUB frames ready after \\d+\\.\\ds$"_s);
    const qsizetype scrub = line(u"^SCRUB fast: viewer updated \\d+ times a second, exact frame "
                                 u"\\d+ ms after stopping \\(shown \\d+\\.\\d{3}, playhead "
                                 u"\\d+\\.\\d{3}\\)$"_s);
    const qsizetype seek = line(u"^SEEK fast: median \\d+ ms, slowest \\d+ ms \\(shown vs "
                                u"asked: \\d+\\.\\d{3} / \\d+\\.\\d{3}\\)$"_s);
    const qsizetype strip =
        line(u"^SCRUB a_clip\\.mp4 \\d+/101 frames ready, \\d+\\.\\d\\d ms each$"_s);
    const qsizetype kept = line(u"^SCENES kept: .*"_s);
    const qsizetype seen = line(u"^SCENES all: .*"_s);
    // At least one timed word heard in the speech.
    const qsizetype words =
        line(u"^TRANSCRIBE \\d+\\.\\ds \\[[^\\]]+\\] \\d+\\.\\d\\d-\\d+\\.\\d\\d \\S.*"_s);
    // Every expected line must exist and appear in order: frames ready, fast scrub, seek,
    // filmstrip, scenes kept, all scenes, then words.
    for (const qsizetype at : {ready, scrub, seek, strip, kept, seen, words})
        EXPECT_GE(at, 0) << all;
    EXPECT_TRUE(ready < scrub && scrub < seek && seek < strip && strip < kept && kept < seen &&
                seen < words)
        << all;
    // The colour line, when there is one, sits between SCRUB and SEEK.
    const qsizetype colour = line(u"^SCRUB colour exact RGB [0-9. ]+, scrub frame [0-9. ]+$"_s);
    if (colour >= 0) {
        EXPECT_TRUE(scrub < colour && colour < seek) << all;
    }
    // The asset appears once in the project's media, so one strip line.
    EXPECT_EQ(run.lines.filter(u"/101 frames ready"_s).size(), 1) << all;
}

// Exact mode stops at its SEEK line and must print exactly three lines, with no colour line
// between scrub and seek.
TEST_F(LaunchProbesRunTest, ExactScrubMovesBySeeksWithoutColourLine) {
    const ProbeRunResult run = probeRunProgram(
        {u"--open"_s, fixture(u"two.wick"_s), u"--scrub-test"_s, u"exact"_s}, m_home.path(),
        [](const QStringList &lines) { return probeLinesHave(lines, u"SEEK "_s); });
    const std::string all = run.lines.join(u'\n').toStdString();
    ASSERT_EQ(run.lines.size(), 3) << all;
    EXPECT_TRUE(run.lines[0].startsWith(u"SCRUB frames ready after 0."_s)) << all;
    EXPECT_TRUE(run.lines[1].startsWith(u"SCRUB exact: viewer updated "_s)) << all;
    EXPECT_TRUE(run.lines[2].startsWith(u"SEEK exact: median "_s)) << all;
}

} // namespace
