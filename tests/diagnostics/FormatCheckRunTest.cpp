#include "diagnostics/formatcheck/FormatCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "media/ReverseFrames.h"
#include "model/SavedDocument.h"

#include "ProgramRun.h"
#include "SelfTestFixtures.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct FormatRunResult : ProgramEnd {
    QStringList others; // every other line of standard error
};

// The program under a scratch HOME with its own XDG folders, offscreen; its FORMAT lines.
FormatRunResult formatRunProgram(const QStringList &arguments, const QString &home,
                                 const QString &workingFolder) {
    FormatRunResult result{
        programRunToEnd(home, arguments, 180, ProgramWindow::offscreen, {}, workingFolder), {}};
    const QRegularExpression format(u"^FORMAT "_s);
    for (const QString &line : result.lines)
        if (!format.match(line).hasMatch() && !line.trimmed().isEmpty())
            result.others.append(line);
    result.lines = result.lines.filter(format);
    return result;
}

// Reverse decodes held back past a short wait for as long as the object lives.
struct SlowReverseDecodes {
    SlowReverseDecodes() { ReverseFrames::setSlowDecodesForTesting(60s, 50ms); }
    ~SlowReverseDecodes() { ReverseFrames::setSlowDecodesForTesting(0ms, 3000ms); }
};

QByteArray formatRunHash(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Six bands of the test colours through the BT.709 matrix the file is tagged with.
QStringList formatBandsArguments(const QString &out, bool hdr, const QString &transfer) {
    QStringList arguments;
    for (const char *colour : {"767676", "EBEBEB", "C82828", "28AA3C", "283CC8", "E0AC69"})
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s
                  << u"color=c=0x%1:s=32x64:r=30:d=1"_s.arg(QLatin1StringView(colour));
    arguments << u"-filter_complex"_s
              << u"[0][1][2][3][4][5]hstack=inputs=6,scale=out_color_matrix=bt709:out_range=tv:"
                 u"flags=accurate_rnd+full_chroma_int,format="_s +
                     (hdr ? u"yuv420p10le"_s : u"yuv420p"_s)
              << u"-t"_s << u"1"_s;
    if (hdr)
        arguments << u"-c:v"_s << u"libx265"_s << u"-preset"_s << u"ultrafast"_s
                  << u"-x265-params"_s << u"log-level=error"_s << u"-colorspace"_s << u"bt2020nc"_s
                  << u"-color_primaries"_s << u"bt2020"_s << u"-color_trc"_s << transfer;
    else
        arguments << u"-c:v"_s << u"libx264"_s << u"-colorspace"_s << u"bt709"_s
                  << u"-color_primaries"_s << u"bt709"_s << u"-color_trc"_s << u"bt709"_s;
    arguments << u"-color_range"_s << u"tv"_s << out;
    return arguments;
}

class FormatCheckRunTest : public testing::Test {
  protected:
    // Only the clip is shared: each test runs in its own process under ctest, so the band
    // clips are made by the one test that reads them.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        s_made = selftestfixtures::makeMedia(
            {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=1.5"_s, u"-f"_s, u"lavfi"_s,
             u"-i"_s, u"sine=f=440:r=48000:d=1.5"_s, u"-ac"_s, u"2"_s, u"-c:v"_s, u"libx264"_s,
             u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, s_dir->filePath(u"a_clip.mp4"_s)});
    }
    static bool makeTheOtherFiles() {
        using selftestfixtures::makeMedia;
        QFile broken(s_dir->filePath(u"broken.mp4"_s));
        // Several tests make them when they share a process; a copy never replaces a file.
        QFile::remove(s_dir->filePath(u"HLG_x.mov"_s));
        return makeMedia(formatBandsArguments(s_dir->filePath(u"sdr_bands.mp4"_s), false, {})) &&
               makeMedia(formatBandsArguments(s_dir->filePath(u"hlg_bands.mov"_s), true,
                                              u"arib-std-b67"_s)) &&
               makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000:d=1"_s, u"-c:a"_s,
                          u"pcm_s16le"_s, s_dir->filePath(u"b_tone.wav"_s)}) &&
               QFile::copy(s_dir->filePath(u"hlg_bands.mov"_s), s_dir->filePath(u"HLG_x.mov"_s)) &&
               broken.open(QIODevice::WriteOnly) && broken.write("not a movie") > 0;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_made)
            GTEST_SKIP() << "ffmpeg could not make the media";
    }
    static QString media(const QString &name) { return s_dir->filePath(name); }
    QTemporaryDir m_home;

    static inline QTemporaryDir *s_dir = nullptr;
    static inline bool s_made = false;
};

TEST_F(FormatCheckRunTest, ChecksEveryFileThenTheMixedTimelineAndExits) {
    ASSERT_TRUE(makeTheOtherFiles()) << "ffmpeg could not make the band clips";
    const QString out = m_home.filePath(u"out/deeper"_s);
    const FormatRunResult run =
        formatRunProgram({u"--format-check"_s, out, media(u"sdr_bands.mp4"_s),
                          media(u"hlg_bands.mov"_s), media(u"HLG_x.mov"_s), media(u"a_clip.mp4"_s),
                          media(u"b_tone.wav"_s), media(u"broken.mp4"_s)},
                         m_home.path(), m_home.path());
    EXPECT_EQ(run.status, 0);
    // Nothing but report lines: no encoder statistics or FFmpeg notes between them. FFmpeg's
    // errors stay, as in the self-test: here only the broken file's, beside Qt's note about the
    // scratch folders.
    EXPECT_TRUE(
        run.others.filter(QRegularExpression(u"^(?!QStandardPaths)(?!.*moov atom not found)"_s))
            .isEmpty())
        << run.others.join(u'\n').toStdString();
    const QStringList &lines = run.lines;
    ASSERT_GE(lines.size(), 2) << lines.join(u'\n').toStdString();
    const auto all = [&lines] { return lines.join(u'\n').toStdString(); };
    EXPECT_TRUE(lines[0].startsWith(u"FORMAT matrix Rec.2020 to 709: "_s)) << all();
    EXPECT_TRUE(lines[1].startsWith(u"FORMAT matrix Apple Wide Gamut to 709: "_s)) << all();
    const auto of = [&lines](const QString &name) {
        return lines.filter(
            QRegularExpression(u"^FORMAT "_s + QRegularExpression::escape(name) + u": "_s));
    };

    // Import, playback, reversed, two previews and the export, in that order.
    const QStringList sdr = of(u"sdr_bands.mp4"_s);
    ASSERT_EQ(sdr.size(), 6) << all();
    EXPECT_TRUE(QRegularExpression(u"^FORMAT sdr_bands.mp4: imported in \\d+\\.\\d\\ds as video "
                                   u"192x64 30.000 fps 1.00s, audio none, colour standard$"_s)
                    .match(sdr[0])
                    .hasMatch())
        << sdr[0].toStdString();
    const QStringList labels{u"playback"_s, u"reversed"_s, u"preview at 0.2s 192x64"_s,
                             u"preview at 0.6s 192x64"_s, u"export (1.00s)"_s};
    const QRegularExpression worst(u" worst off by (\\d+)  \\[(\\d+,\\d+,\\d+(  |\\])){6}$"_s);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(sdr[i + 1].startsWith(u"FORMAT sdr_bands.mp4: "_s + labels[i] + u" worst"_s))
            << sdr[i + 1].toStdString();
        const auto match = worst.match(sdr[i + 1]);
        ASSERT_TRUE(match.hasMatch()) << sdr[i + 1].toStdString();
        // The BT.709 bands come back within a few levels on every path.
        EXPECT_LE(match.captured(1).toInt(), 6) << sdr[i + 1].toStdString();
    }

    const QStringList hlg = of(u"hlg_bands.mov"_s);
    ASSERT_EQ(hlg.size(), 6) << all();
    EXPECT_TRUE(hlg[0].endsWith(u"audio none, colour hlg"_s)) << hlg[0].toStdString();
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(worst.match(hlg[i]).hasMatch()) << hlg[i].toStdString();
    // Case matters: the same file in capitals is not colour-named.
    const QStringList capitals = of(u"HLG_x.mov"_s);
    ASSERT_EQ(capitals.size(), 6) << all();
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(capitals[i].endsWith(u" frame ok"_s)) << capitals[i].toStdString();

    const QStringList clip = of(u"a_clip.mp4"_s);
    ASSERT_EQ(clip.size(), 6) << all();
    EXPECT_TRUE(clip[0].contains(u" as video 160x90 30.000 fps 1.50s, audio aac  2ch 48000Hz, "
                                 u"colour standard"_s))
        << clip[0].toStdString();
    EXPECT_EQ(clip[4], u"FORMAT a_clip.mp4: preview at 0.9s 160x90 frame ok"_s);
    EXPECT_EQ(clip[5], u"FORMAT a_clip.mp4: export (1.50s) frame ok"_s);

    const QStringList tone = of(u"b_tone.wav"_s);
    ASSERT_EQ(tone.size(), 1) << all();
    EXPECT_TRUE(tone[0].contains(u" as audio 0x0 0.000 fps 1.00s, audio lpcm 1ch 48000Hz, "
                                 u"colour standard"_s))
        << tone[0].toStdString();
    EXPECT_EQ(of(u"broken.mp4"_s), QStringList{u"FORMAT broken.mp4: IMPORT FAILED"_s});

    // The mixed timeline names each clip by its asset's name, which has no extension.
    const QStringList mixed = lines.filter(u"FORMAT mixed timeline, "_s);
    ASSERT_EQ(mixed.size(), 4) << all();
    EXPECT_TRUE(mixed[0].startsWith(u"FORMAT mixed timeline, sdr_bands: worst off by "_s));
    EXPECT_EQ(mixed[2], u"FORMAT mixed timeline, HLG_x: frame ok"_s);
    EXPECT_EQ(mixed[3], u"FORMAT mixed timeline, a_clip: frame ok"_s);
    EXPECT_EQ(lines.last(), mixed.last());

    for (const char *exported : {"sdr_bands.mp4", "hlg_bands.mp4", "HLG_x.mp4", "a_clip.mp4"})
        EXPECT_TRUE(QFile::exists(QDir(out).filePath(QString::fromLatin1(exported)))) << exported;
    QFile saved(QDir(out).filePath(u"formats.wick"_s));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const std::optional<SavedDocument> document = SavedDocument::decode(saved.readAll());
    ASSERT_TRUE(document);
    EXPECT_EQ(document->project.assets.size(), 5);
    EXPECT_EQ(document->project.clips.size(), 4);
    EXPECT_EQ(document->project.width, 1920);
}

TEST_F(FormatCheckRunTest, NeverExportsOverTheFileBeingChecked) {
    ASSERT_TRUE(QFile::copy(media(u"a_clip.mp4"_s), m_home.filePath(u"x.mp4"_s)));
    const QByteArray before = formatRunHash(m_home.filePath(u"x.mp4"_s));
    const FormatRunResult run =
        formatRunProgram({u"--format-check"_s, u"."_s, u"x.mp4"_s}, m_home.path(), m_home.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.lines.contains(u"FORMAT x.mp4: EXPORT FAILED failed(\"The export would "
                                   u"replace the file being checked.\")"_s))
        << run.lines.join(u'\n').toStdString();
    EXPECT_EQ(formatRunHash(m_home.filePath(u"x.mp4"_s)), before);
    EXPECT_TRUE(QFile::exists(m_home.filePath(u"formats.wick"_s)));
}

TEST_F(FormatCheckRunTest, AnExportPastItsDeadlineFailsAndTheCheckGoesOn) {
    selftestfixtures::CaughtLines caught;
    QCoro::waitFor(FormatCheck::checkFile(media(u"a_clip.mp4"_s), m_home.path(),
                                          {media(u"a_clip.mp4"_s)}, std::chrono::milliseconds(0)));
    const QStringList lines = caught.lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(),
              u"FORMAT a_clip.mp4: EXPORT FAILED failed(\"The export took too long.\")"_s);
    EXPECT_EQ(lines.size(), 6) << lines.join(u'\n').toStdString();
}

// A reversed frame whose decode is not ready in time is reported late, never measured: held
// decodes would otherwise give a black picture (off by 235 on the bands). Decoding again, the
// same file gives its picture.
TEST_F(FormatCheckRunTest, AReversedFrameNotDecodedInTimeIsReportedLate) {
    ASSERT_TRUE(makeTheOtherFiles()) << "ffmpeg could not make the band clips";
    const PrivateRun privateRun;
    const QString hlg = media(u"hlg_bands.mov"_s);
    const auto checked = [&] {
        selftestfixtures::CaughtLines caught;
        // No time for the export: only the frame lines matter here.
        QCoro::waitFor(FormatCheck::checkFile(hlg, m_home.path(), {hlg}, 0ms));
        return caught.lines();
    };
    QStringList held;
    {
        const SlowReverseDecodes slow;
        held = checked();
    }
    ASSERT_EQ(held.size(), 6) << held.join(u'\n').toStdString();
    EXPECT_EQ(held[2], u"FORMAT hlg_bands.mov: reversed NO FRAME (late: the reversed frame was "
                       u"not decoded in time)"_s);
    const QRegularExpression worst(u" worst off by (\\d+)  "_s);
    const auto match = worst.match(held[1]);
    ASSERT_TRUE(match.hasMatch()) << held[1].toStdString() << ": playback never waits on them";

    const QStringList ready = checked();
    ASSERT_EQ(ready.size(), 6) << ready.join(u'\n').toStdString();
    const auto reversed = worst.match(ready[2]);
    ASSERT_TRUE(reversed.hasMatch()) << ready[2].toStdString();
    // The reversed frame is the same picture as the one played forwards.
    EXPECT_NEAR(reversed.captured(1).toInt(), match.captured(1).toInt(), 6)
        << ready[2].toStdString();
}

// Each clip of the mixed timeline is sampled in its middle: a 1 s band clip after a longer one,
// or last on the timeline, reports its own bands, not the next clip's or no frame.
TEST_F(FormatCheckRunTest, TheMixedTimelineSamplesEachClipInItsMiddle) {
    ASSERT_TRUE(makeTheOtherFiles()) << "ffmpeg could not make the band clips";
    const PrivateRun privateRun;
    selftestfixtures::CaughtLines caught;
    const Project project = QCoro::waitFor(FormatCheck::checkMixedTimeline(
        {media(u"a_clip.mp4"_s), media(u"sdr_bands.mp4"_s), media(u"hlg_bands.mov"_s)}));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"FORMAT mixed timeline, a_clip: frame ok"_s);
    const QRegularExpression worst(u"^FORMAT mixed timeline, (\\w+): worst off by (\\d+)  "_s);
    const auto sdr = worst.match(lines[1]);
    ASSERT_TRUE(sdr.hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(sdr.captured(1), u"sdr_bands"_s);
    // The BT.709 bands themselves, not the HLG clip after them.
    EXPECT_LE(sdr.captured(2).toInt(), 6) << lines[1].toStdString();
    const auto hlg = worst.match(lines[2]);
    ASSERT_TRUE(hlg.hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(hlg.captured(1), u"hlg_bands"_s);

    ASSERT_EQ(project.clips.size(), 3);
    EXPECT_DOUBLE_EQ(FormatCheck::mixedSampleTime(project.clips[1]), 2.0);
    EXPECT_DOUBLE_EQ(FormatCheck::mixedSampleTime(project.clips[2]), 3.0);
}

TEST(FormatCheckRequest, NeedsAFolderAndAFileAfterTheFirstSwitch) {
    EXPECT_FALSE(FormatCheck::request({u"p"_s, u"--format-check"_s}));
    EXPECT_FALSE(FormatCheck::request({u"p"_s, u"--format-check"_s, u"out"_s}));
    const auto r = FormatCheck::request(
        {u"p"_s, u"--format-check"_s, u"/o"_s, u"/a.mp4"_s, u"--format-check"_s});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outputFolder, u"/o"_s);
    EXPECT_EQ(r->files,
              (QStringList{u"/a.mp4"_s, QDir::current().absoluteFilePath(u"--format-check"_s)}));
}

} // namespace
