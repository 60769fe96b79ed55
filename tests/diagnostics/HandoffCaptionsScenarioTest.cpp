/*
 * Runs the handoff and captions launch scenarios against a real editor model and checks the lines
 * they print, plus the pure pieces those scenarios are built from. A suite fixture makes one short
 * clip with sound through ffmpeg, and each test imports it afresh into its own model. The scenario
 * tests capture the printed lines, match them against exact text or patterns, then inspect the
 * resulting project. They end by pausing the model, because the scenarios leave it playing. The
 * captions test first waits for speech recognition itself and then drives the captions scenario,
 * which edits the captions through a tool and renders a picture.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"
#include "VoiceSpeechFixture.h"

#include "diagnostics/launch/CaptionsScenario.h"
#include "diagnostics/launch/HandoffScenario.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "diagnostics/selftest/ImportWait.h"
#include "editor/EditorModel.h"
#include "editor/HandoffEdits.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Capture 1 is the playing flag, capture 2 the number of moves and capture 3 the backward count;
// the tests read capture 2.
const QRegularExpression handoffLinePattern(
    u"^HANDOFF longest still -?\\d+ ms, drift -?\\d+ ms, playing=(yes|no) len=\\d+\\.\\d, "
    "moves (\\d), longest between viewer frames \\d+ ms, backward (\\d+)$"_s);

// A single sample gives the same all-zero line as none, because measuring needs at least two
// samples.
TEST(HandoffScenarioLine, MeasuresFromTheSamplesAndPrintsZeroWithoutThem) {
    const struct {
        const char *name;
        QList<Launch::HandoffSample> samples;
        double gap;
        QString expected;
    } cases[] = {
        {"no samples",
         {},
         0,
         u"HANDOFF longest still 0 ms, drift 0 ms, playing=yes len=2.5, moves 3, longest "
         "between viewer frames 0 ms, backward 0"_s},
        {"one sample",
         {{0.6, 1.0}},
         0,
         u"HANDOFF longest still 0 ms, drift 0 ms, playing=yes len=2.5, moves 3, longest "
         "between viewer frames 0 ms, backward 0"_s},
        // Still from 0.6 to 0.7 (the first move at 0.8 ends it), then 0.1 s ahead of the clock.
        {"a stall",
         {{0.5, 1.0}, {0.6, 1.0}, {0.7, 1.0}, {0.8, 1.4}, {0.9, 1.5}},
         0.0404,
         u"HANDOFF longest still 200 ms, drift 100 ms, playing=yes len=2.5, moves 3, longest "
         "between viewer frames 40 ms, backward 0"_s},
        // Less than half a millisecond behind prints 0, never "-0".
        {"tiny drift",
         {{0.5, 1.0}, {1.5, 1.9996}},
         0,
         u"HANDOFF longest still 0 ms, drift 0 ms, playing=yes len=2.5, moves 3, longest "
         "between viewer frames 0 ms, backward 0"_s},
    };
    for (const auto &c : cases) {
        // Only the samples and the viewer gap change between cases; playing, length and moves are
        // fixed, so every expected line shares "playing=yes len=2.5, moves 3".
        Launch::HandoffReport report;
        report.samples = c.samples;
        report.playing = true;
        report.length = 2.5;
        report.moves = 3;
        // A gap of 0.0404 s prints as 40 ms, so the value is rounded to whole milliseconds.
        report.longestViewerGap = c.gap;
        EXPECT_EQ(Launch::handoffLine(report), c.expected) << c.name;
    }
}

TEST(HandoffScenarioEdits, MoveToSecondTracksByKind) {
    Project project;
    ASSERT_GE(project.videoTracks.size(), 2);
    ASSERT_GE(project.audioTracks.size(), 2);
    const Clip picture(project.videoTracks[0].id, ClipKind::video, 3, 3);
    const Clip sound(project.audioTracks[0].id, ClipKind::audio, 3, 3);
    const Clip title(project.videoTracks[0].id, ClipKind::text, 0, 1);
    project.clips.append(picture);
    project.clips.append(sound);
    project.clips.append(title);
    // The random id matches no clip and is ignored. The title is not listed, so it stays on track
    // 0 even though it sits on a video track.
    moveClipsToSecondTracks(project, {picture.id, sound.id, QUuid::createUuid()});
    EXPECT_EQ(project.findClip(picture.id)->trackID, project.videoTracks[1].id);
    EXPECT_EQ(project.findClip(sound.id)->trackID, project.audioTracks[1].id);
    // The move changes only the track; the start stays at 3.
    EXPECT_EQ(project.findClip(picture.id)->start, 3);
    EXPECT_EQ(project.findClip(title.id)->trackID, project.videoTracks[0].id);
}

// Samples of the lower third that differ from the background in the top-left corner.
int captionsDrawnPixels(const QImage &picture) {
    // The reference colour is the pixel at (10,10), which is assumed to be plain background.
    const QColor corner = picture.pixelColor(10, 10);
    int drawn = 0;
    // Every fourth row and column of the bottom third are checked, so the count is a sample count,
    // not a pixel count.
    for (int y = picture.height() * 2 / 3; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4)
            drawn += picture.pixelColor(x, y) != corner;
    return drawn;
}

// One real model and a short clip with sound, imported as the launch chain imports it.
class HandoffCaptionsScenarioTest : public testing::Test {
  protected:
    // The clip is made once per suite at 160x90, 2 s long, with the extra ffmpeg arguments -g 15.
    // If it cannot be made, the path is cleared so that every test skips in SetUp instead of
    // failing.
    static void SetUpTestSuite() {
        s_folders = new CheckSuiteFolders;
        s_clip = s_folders->file(u"handoff.mp4"_s);
        if (!makeMovieWithTone(s_clip, u"160x90"_s, 2, {u"-g"_s, u"15"_s}))
            s_clip.clear();
    }
    static void TearDownTestSuite() {
        delete s_folders;
        s_folders = nullptr;
    }
    void SetUp() override {
        if (s_clip.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
        // The import does not ask the user (interactive is false), and the scenarios below expect
        // exactly one asset.
        m_assets = QCoro::waitFor(SelfTest::importAndWait(s_clip, m_model, false));
        ASSERT_EQ(m_assets.size(), 1);
    }

    static inline CheckSuiteFolders *s_folders = nullptr;
    static inline QString s_clip;
    // Each test gets a fresh model, so clips, mutes and loop settings from one scenario never
    // reach the next.
    EditorModel m_model{QString(), false};
    QList<MediaAsset> m_assets;
};

// The mute comes in the pass of the first edit and before it, its end 0.7 s later; the later
// copy moves onto the second tracks at the first edit and the two later edits find it there.
TEST_F(HandoffCaptionsScenarioTest, HandoffMutesAroundTheFirstEditAndMovesToSecondTracks) {
    selftestfixtures::CaughtLines caught;
    QCoro::waitFor(Launch::runHandoffScenario(
        &m_model, m_assets,
        {u"lumo-k5"_s, u"--handoff-test"_s, s_clip, u"--handoff-mute"_s, u"--handoff-track"_s}));
    const QStringList lines = caught.lines();
    // With mute and track options, the scenario prints exactly the mute on/off pair followed by
    // one handoff line.
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"MUTE on"_s);
    EXPECT_EQ(lines[1], u"MUTE off"_s);
    const auto match = handoffLinePattern.match(lines[2]);
    ASSERT_TRUE(match.hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(match.captured(2), u"3"_s);
    // The reported length matches the 2 s clip made in SetUpTestSuite.
    EXPECT_TRUE(lines[2].contains(u"len=2.0"_s)) << lines[2].toStdString();

    const Project &p = m_model.project();
    // Four clips means two picture-and-sound pairs. Clips starting after 0.5 s are the later copy
    // and must be on the second track of their kind; the earlier pair stays on the first tracks.
    ASSERT_EQ(p.clips.size(), 4);
    for (const Clip &clip : p.clips) {
        const bool later = clip.start > 0.5;
        const auto &tracks = clip.kind == ClipKind::audio ? p.audioTracks : p.videoTracks;
        EXPECT_EQ(clip.trackID, tracks[later ? 1 : 0].id) << clip.start;
    }
    // The mute is lifted again by the end, and playback is still running, so it is paused to leave
    // the model idle.
    EXPECT_FALSE(p.audioTracks[0].muted);
    EXPECT_TRUE(m_model.isPlaying());
    m_model.pause();
}

// The baseline makes no edits; the loop range and HDR mark are plain assignments.
TEST_F(HandoffCaptionsScenarioTest, HandoffBaselineWithLoopAndHdrMakesNoEdits) {
    selftestfixtures::CaughtLines caught;
    QCoro::waitFor(Launch::runHandoffScenario(
        &m_model, m_assets,
        {u"lumo-k5"_s, u"--handoff-none"_s, u"--handoff-loop"_s, u"--handoff-hdr"_s}));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    const auto match = handoffLinePattern.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    // No edits means zero moves in the handoff line.
    EXPECT_EQ(match.captured(2), u"0"_s);
    const Project &p = m_model.project();
    EXPECT_TRUE(p.isHDR());
    EXPECT_EQ(p.inPoint, 0.5);
    EXPECT_EQ(p.outPoint, 2.0);
    EXPECT_TRUE(m_model.loop());
    for (const Clip &clip : p.clips)
        EXPECT_TRUE(clip.start == 0 || clip.start == 2.0) << clip.start;
    m_model.pause();
}

// Captions made from real speech: the report lists every block, the second one reads the new
// words after the tool's edit and the third is gone; the picture shows the second block.
TEST_F(HandoffCaptionsScenarioTest, CaptionsFromSpeechEditThroughTheTool) {
    const QString speech = s_folders->file(u"speech.wav"_s);
    const QString video = s_folders->file(u"speech.mp4"_s);
    if (!voicefixture::makeSpeech(speech, 8) ||
        !selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s,
                                      u"color=c=gray:s=160x90:r=30:d=8"_s, u"-i"_s, speech,
                                      u"-shortest"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s,
                                      u"yuv420p"_s, u"-c:a"_s, u"aac"_s, video}))
        GTEST_SKIP() << "espeak-ng or ffmpeg could not make the speech";
    EditorModel model(QString(), false);
    const QList<MediaAsset> assets = QCoro::waitFor(SelfTest::importAndWait(video, model, false));
    ASSERT_EQ(assets.size(), 1);
    // Heard first, under a limit of the test's own: the scenario's fixed 120 s wait is for the
    // captions, and on two cores shared with other tests the recognition can take most of it
    // (the whole test took 66 s beside three busy loops).
    const std::optional<QUrl> sound = model.media().audioFileURL(assets[0].id);
    ASSERT_TRUE(sound);
    // The outer optional records whether the callback has run; the inner one is the recognition
    // result, which can be empty.
    std::optional<std::optional<Transcript>> heard;
    QEventLoop hearing;
    Transcripts::shared().ready(*sound, 900, [&](std::optional<Transcript> transcript) {
        heard = std::move(transcript);
        hearing.quit();
    });
    // The callback may run before ready returns; in that case the loop is never entered, because
    // nothing would be left to quit it.
    if (!heard)
        hearing.exec();
    ASSERT_TRUE(heard && *heard) << "the speech was not recognised";
    QDir().mkpath(QStringLiteral(LUMO_SCREENS_DIR));
    const QString picture = QStringLiteral(LUMO_SCREENS_DIR) + u"/captions-test.png"_s;
    // The old picture is removed first, so the size check below cannot pass on a file left by an
    // earlier run.
    QFile::remove(picture);

    selftestfixtures::CaughtLines caught;
    QCoro::waitFor(Launch::runCaptionsScenario(
        &model, assets, {u"lumo-k5"_s, u"--captions-test"_s, video, picture}, 1));
    const QStringList lines = caught.lines();
    ASSERT_FALSE(lines.isEmpty());
    const auto header =
        QRegularExpression(u"^CAPTIONS clips=1 blocks=(\\d+) after \\d+s$"_s).match(lines[0]);
    ASSERT_TRUE(header.hasMatch()) << lines.join(u'\n').toStdString();
    const int blocks = header.captured(1).toInt();
    ASSERT_GE(blocks, 3) << lines.join(u'\n').toStdString();
    ASSERT_GT(lines.size(), blocks + 1);
    EXPECT_EQ(lines[blocks + 1], u"CAPTIONS edit via set_captions: ok"_s);
    const QStringList after = lines.mid(blocks + 2);
    // The edit removes one block and the listing shows at most four, so min(4, blocks-1) lines
    // follow; with 3 blocks that is 2.
    EXPECT_EQ(after.size(), std::min(4, blocks - 1)) << lines.join(u'\n').toStdString();
    ASSERT_GE(after.size(), 2);
    // The tool may regroup words around the rewritten caption; the new words are there and the
    // third caption's are gone.
    const QString edited = after.join(u'\n');
    EXPECT_TRUE(edited.contains(u" We made lumo-k5"_s)) << lines.join(u'\n').toStdString();
    const QString third = lines[3].section(u"  "_s, 2);
    EXPECT_FALSE(edited.contains(third)) << lines.join(u'\n').toStdString();
    const QImage drawn(picture);
    ASSERT_EQ(drawn.size(), QSize(1920, 1080));
    EXPECT_GT(captionsDrawnPixels(drawn), 100);
}

// Each word lasts 0.4 s and the next starts 0.5 s later, so end = start + 0.5n - 0.1 equals the
// last word's end; three words from 0.25 give 1.65.
CaptionBlock captionsTestBlock(double start, const QStringList &words) {
    CaptionBlock block;
    block.start = start;
    double t = start;
    for (const QString &text : words) {
        block.words.append({t, t + 0.4, text, t, {}});
        t += 0.5;
    }
    block.end = t - 0.1;
    return block;
}

TEST(CaptionsScenarioPieces, LinesEditAndPicture) {
    const QList<CaptionBlock> blocks{
        captionsTestBlock(0.25, {u"The"_s, u"quick"_s, u"fox"_s}),
        captionsTestBlock(2.0, {u"jumps"_s, u"over"_s}),
        captionsTestBlock(3.5, {u"dogs"_s}),
    };
    // Each block prints as two-space indent, start-end to two decimals, two spaces, then the words
    // joined by single spaces.
    EXPECT_EQ(Launch::captionBlockLines(blocks),
              u"  0.25-1.65  The quick fox\n  2.00-2.90  jumps over\n  3.50-3.90  dogs\n"_s);
    EXPECT_TRUE(Launch::captionBlockLines({}).isEmpty());

    // The edit rewrites the second block's text and clears the third's with an empty string. With
    // only two blocks no arguments are produced, so the edit needs a third block.
    const QJsonArray edit = Launch::captionsEditArguments(blocks).value(u"edit"_s).toArray();
    ASSERT_EQ(edit.size(), 2);
    EXPECT_DOUBLE_EQ(edit[0][u"at"_s].toDouble(), 2.45);
    EXPECT_EQ(edit[0][u"text"_s].toString(), u"We made lumo-k5"_s);
    EXPECT_DOUBLE_EQ(edit[1][u"at"_s].toDouble(), 3.51);
    EXPECT_EQ(edit[1][u"text"_s].toString(), QString());
    EXPECT_TRUE(Launch::captionsEditArguments(blocks.mid(0, 2)).isEmpty());

    // No blocks gives a null image, not a plain background.
    EXPECT_TRUE(Launch::captionsPicture({}, CaptionStyle{}).isNull());
    const QImage picture = Launch::captionsPicture(blocks, CaptionStyle{});
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    QDir().mkpath(QStringLiteral(LUMO_SCREENS_DIR));
    // The picture is saved to the screens folder for viewing; the checks below use the image in
    // memory.
    picture.save(QStringLiteral(LUMO_SCREENS_DIR) + u"/captions-pieces.png"_s);
    // The background in a corner; the caption drawn somewhere in the lower third.
    const QColor corner = picture.pixelColor(10, 10);
    EXPECT_NEAR(corner.red(), 115, 1);
    EXPECT_NEAR(corner.green(), 128, 1);
    EXPECT_NEAR(corner.blue(), 140, 1);
    EXPECT_GT(captionsDrawnPixels(picture), 100);
}

} // namespace
