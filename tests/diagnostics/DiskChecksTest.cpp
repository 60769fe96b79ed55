/*
 * Runs the disk-based self-test checks on real media that ffmpeg makes once per suite, and pins
 * down their exact report lines. The DiskChecksTest fixture holds a PrivateRun and a temporary
 * root with media/ and rot/, plus an out/ remade for each test. Tests that need no media build
 * their own PrivateRun. Besides full runs, it covers failure paths (a user's folder under a
 * scratch name, a Trash that can't be made, missing fixtures) and the pure helpers that choose a
 * reload pair, judge a fitted reload and spot a turned picture.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/FoldersCheck.h"
#include "diagnostics/selftest/ImportShownCheck.h"
#include "diagnostics/selftest/OpeningCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/PromisedFilesCheck.h"
#include "diagnostics/selftest/RelinkCheck.h"
#include "diagnostics/selftest/ReloadCheck.h"
#include "diagnostics/selftest/ReplacedFileCheck.h"
#include "diagnostics/selftest/RotatedReloadCheck.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "media/MediaStore.h"
#include "media/PromisedMedia.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The media of the suite in one ffmpeg run (each start of the program costs more than these
// small encodes): movies with sound of `seconds` from one source, a tone, and the rotation
// check's plain movie at a few frames a second (its size is what counts).
bool diskMakeMedia(const QDir &root) {
    // Three generated inputs feed every output: input 0 is a 160x90 picture at 30 fps for 3 s,
    // input 1 a 440 Hz tone for 3 s, and input 2 a 1280x720 picture at 5 fps for 1 s.
    QStringList arguments{u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=3"_s,
                          u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:d=3"_s,
                          u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=1280x720:r=5:d=1"_s};
    // ffmpeg applies output options to the output file named after them, so this block is appended
    // again before each video output.
    const QStringList encode{u"-c:v"_s,      u"libx264"_s,  u"-preset"_s,
                             u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s};
    // d_clip lasts 3 s, as the replaced file check expects.
    const std::pair<const char *, const char *> movies[] = {{"d_clip.mp4", "3"},
                                                            {"a_clip.mp4", "2"},
                                                            {"a_main.mp4", "1"},
                                                            {"c_clip.mp4", "1.5"},
                                                            {"e_clip.mp4", "2.5"}};
    // Each movie maps the picture of input 0 and the sound of input 1 and is cut with -t, so no
    // length can exceed the 3 s of the inputs; d_clip uses all of it.
    for (const auto &[name, seconds] : movies)
        arguments << u"-map"_s << u"0:v"_s << u"-map"_s << u"1:a"_s << encode << u"-c:a"_s
                  << u"aac"_s << u"-t"_s << QString::fromLatin1(seconds)
                  << root.filePath(u"media/"_s + QString::fromLatin1(name));
    // The tone file takes only the sound of input 1, cut to 1 s.
    arguments << u"-map"_s << u"1:a"_s << u"-t"_s << u"1"_s << root.filePath(u"media/b_tone.wav"_s);
    arguments << u"-map"_s << u"2:v"_s << encode << root.filePath(u"rot/plain.mov"_s);
    // The second run copies plain.mov's streams unchanged and only adds a rotate=90 tag, so the
    // pair differs by the tag alone. The && keeps this run from starting when plain.mov was not
    // made.
    return selftestfixtures::makeMedia(arguments) &&
           selftestfixtures::makeMedia({u"-i"_s, root.filePath(u"rot/plain.mov"_s), u"-c"_s,
                                        u"copy"_s, u"-metadata:s:v:0"_s, u"rotate=90"_s,
                                        root.filePath(u"rot/tagged.mov"_s)});
}

// The run's media folder, out folder and the rotated pair beside it: media/, out/, rot/.
class DiskChecksTest : public testing::Test {
  protected:
    // The media is made once for the whole suite. s_ready records whether that worked, and SetUp
    // skips every test when it did not.
    static void SetUpTestSuite() {
        s_private = new PrivateRun;
        s_root = new QTemporaryDir;
        const QDir root(s_root->path());
        // The folders are made first because ffmpeg writes its outputs inside them.
        root.mkpath(u"media"_s);
        root.mkpath(u"rot"_s);
        s_ready = diskMakeMedia(root);
    }
    static void TearDownTestSuite() {
        delete s_root;
        delete s_private;
        s_root = nullptr;
        s_private = nullptr;
    }
    void SetUp() override {
        if (!s_ready)
            GTEST_SKIP() << "ffmpeg could not make the media";
        // out/ sits in the suite root beside media/ and rot/, which is where the rotated check
        // looks for its pair. It is wiped and remade for every test, so files one test leaves
        // behind never count in the next.
        m_out = QDir(s_root->path()).filePath(u"out"_s);
        QDir(m_out).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_out));
    }

  public:
    // Static, so the capture-less lambdas of UnmarkedScratchFolderIsInTheWay can call it.
    static QString mediaDir() { return QDir(s_root->path()).filePath(u"media"_s); }
    static inline PrivateRun *s_private = nullptr;
    static inline QTemporaryDir *s_root = nullptr;
    static inline bool s_ready = false;
    QString m_out;
    // gtest builds a new fixture for each test, so each test gets a fresh MediaStore; the relink
    // and reload checks work on it.
    MediaStore m_store;
};

TEST_F(DiskChecksTest, RelinkAndReloadPass) {
    const SelfTest::CheckLine relink =
        QCoro::waitFor(SelfTest::relinkCheck(mediaDir(), m_store, m_out));
    EXPECT_EQ(relink.line, u"RELINK OK relative=true swept=true missingBefore=2"_s);
    EXPECT_TRUE(relink.passed);

    const SelfTest::CheckLine reload =
        QCoro::waitFor(SelfTest::reloadCheck(mediaDir(), m_store, m_out));
    EXPECT_EQ(reload.line, u"RELOAD OK unchanged=true noticed=true fitted=true undone=true"_s);
    EXPECT_TRUE(reload.passed);
    // Left holding the shorter file, in a folder a later run may remove.
    EXPECT_TRUE(QFileInfo(m_out + u"/reload/r.mp4"_s).isFile());
    EXPECT_TRUE(
        QFileInfo(m_out + u"/reload/"_s + QString::fromLatin1(ScratchFolder::markerName)).isFile());
}

TEST(DiskOpeningTest, OpeningAndRippleTrimPass) {
    // This test is not part of the fixture, so it holds its own PrivateRun for as long as it runs.
    const PrivateRun run;
    // The opening check's redWhenMissing flag depends on this path not existing, so the test makes
    // sure of that first.
    EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(SelfTest::openingMissingPath)));
    const SelfTest::CheckLine opening = QCoro::waitFor(SelfTest::openingCheck());
    EXPECT_EQ(opening.line, u"OPENING OK notRedWhileOpening=true redWhenMissing=true"_s);
    const SelfTest::CheckLine trim = SelfTest::rippleTrimCheck();
    EXPECT_EQ(trim.line, u"RIPPLE TRIM OK q=true [0.0-3.0 0.0-3.0 0.0-7.0 3.0-7.0] w=true "
                         "selected=true undo=true"_s);
    EXPECT_TRUE(opening.passed && trim.passed);
}

// Five library checks run one after another in the same out/. Each must remove its own scratch
// folder, which the last expectation checks by finding out/ empty.
TEST_F(DiskChecksTest, LibraryChecksPassAndLeaveNoScratchFolder) {
    const SelfTest::CheckLine shown = QCoro::waitFor(SelfTest::importShownCheck(mediaDir(), m_out));
    EXPECT_EQ(shown.line, u"IMPORT SHOWN OK files=true folder=true agentLeavesIt=true "
                          "revealInMedia=true selectAll=true"_s);

    const SelfTest::CheckLine promised =
        QCoro::waitFor(SelfTest::promisedFilesCheck(mediaDir(), m_out));
    EXPECT_EQ(promised.line, u"PROMISED FILES OK heldWhileUnsaved=true unusedCleared=true "
                             "movedOnSave=true"_s);
    // The promised-files check must not leave a folder override set for later code.
    EXPECT_FALSE(PromisedMedia::folderOverride().has_value());

    const SelfTest::CheckLine replaced =
        QCoro::waitFor(SelfTest::replacedFileCheck(mediaDir(), m_out));
    EXPECT_EQ(replaced.line,
              u"REPLACED FILE OK sameItemNewFile=true twoCandidatesLeftAlone=true"_s);

    const SelfTest::CheckLine rotated = QCoro::waitFor(SelfTest::rotatedReloadCheck(m_out));
    EXPECT_EQ(rotated.line, u"RELOAD ROTATED OK portraitSize=true (720x1280) drawnTurned=true"_s);

    const QList<SelfTest::CheckLine> folders =
        QCoro::waitFor(SelfTest::foldersCheck(mediaDir(), m_out));
    // On success the folders check gives exactly one line. An extra detail line comes before a
    // failing result, as the Trash test below shows.
    ASSERT_EQ(folders.size(), 1) << folders.first().line.toStdString();
    EXPECT_EQ(folders[0].line, u"FOLDERS OK import=true added=true rename=true hidden=true "
                               "undo=true moved=true trash=true picked=true delete=true"_s);

    EXPECT_TRUE(QDir(m_out).isEmpty()) << QDir(m_out).entryList().join(u' ').toStdString();
}

// Nothing can be trashed (the Trash can't be made): the trash flag reads false, with the detail
// line before the result.
TEST_F(DiskChecksTest, FoldersTrashFlagFalseWhenNothingCanBeTrashed) {
    // The old value is kept so it can be put back after the check.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QFile blocker(m_out + u"/blocker"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // XDG_DATA_HOME now points below a plain file, so no folder can be created under it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName() + u"/data"_s));
    const QList<SelfTest::CheckLine> lines =
        QCoro::waitFor(SelfTest::foldersCheck(mediaDir(), m_out));
    // Restored before any ASSERT, because a failed ASSERT returns at once and would leave the
    // variable changed for the tests that follow.
    qputenv("XDG_DATA_HOME", dataHome);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].line,
              u"FOLDERS detail goneFromMedia=false undoKeepsItGone=false usedOneStays=true"_s);
    EXPECT_EQ(lines[1].line, u"FOLDERS FAIL import=true added=true rename=true hidden=true "
                             "undo=true moved=true trash=false picked=true delete=true"_s);
    EXPECT_FALSE(lines[1].passed);
    EXPECT_EQ(QDir(m_out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{u"blocker"_s});
}

// A folder of the scratch name without the marker is the user's: the check fails saying so
// and leaves it as it was.
TEST_F(DiskChecksTest, UnmarkedScratchFolderIsInTheWay) {
    using Run = std::function<SelfTest::CheckLine(DiskChecksTest &)>;
    // Each row names the scratch folder a check uses, the tag that starts its report line, and how
    // to run it on the fixture.
    const struct {
        const char *folder;
        const char *tag;
        Run run;
    } cases[] = {
        {"relink", "RELINK",
         [](DiskChecksTest &t) {
             return QCoro::waitFor(SelfTest::relinkCheck(mediaDir(), t.m_store, t.m_out));
         }},
        {"reload", "RELOAD",
         [](DiskChecksTest &t) {
             return QCoro::waitFor(SelfTest::reloadCheck(mediaDir(), t.m_store, t.m_out));
         }},
        {"reveal-test", "IMPORT SHOWN",
         [](DiskChecksTest &t) {
             return QCoro::waitFor(SelfTest::importShownCheck(mediaDir(), t.m_out));
         }},
        {"held-test", "PROMISED FILES",
         [](DiskChecksTest &t) {
             return QCoro::waitFor(SelfTest::promisedFilesCheck(mediaDir(), t.m_out));
         }},
        {"replace-test", "REPLACED FILE",
         [](DiskChecksTest &t) {
             return QCoro::waitFor(SelfTest::replacedFileCheck(mediaDir(), t.m_out));
         }},
        {"rotate-test", "RELOAD ROTATED",
         [](DiskChecksTest &t) { return QCoro::waitFor(SelfTest::rotatedReloadCheck(t.m_out)); }},
        {"folders-test", "FOLDERS",
         [](DiskChecksTest &t) {
             // The folders check returns a list; its first line is the result compared here.
             return QCoro::waitFor(SelfTest::foldersCheck(mediaDir(), t.m_out)).first();
         }},
    };
    // SetUp runs once for this whole test, so the folders of earlier rows are still in out/ when
    // later checks run.
    for (const auto &c : cases) {
        const QString folder = QDir(m_out).filePath(QString::fromLatin1(c.folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        // A file with content and no marker makes the folder look like the user's.
        QFile keep(folder + u"/keep.txt"_s);
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("mine");
        keep.close();

        const SelfTest::CheckLine result = c.run(*this);
        EXPECT_FALSE(result.passed) << c.tag;
        EXPECT_EQ(result.line, QString::fromLatin1(c.tag) + u" FAIL "_s +
                                   QString::fromLatin1(c.folder) +
                                   u" scratch folder is in the way"_s);
        // Hidden entries are listed too, so the check must have added nothing at all, hidden files
        // included.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"keep.txt"_s})
            << c.tag;
    }
}

// With an empty folder as the media folder, each check reports SKIP, and a skip counts as passed.
TEST(DiskSkipTest, MissingFixturesSkipWithoutFailing) {
    const PrivateRun run;
    MediaStore store;
    QTemporaryDir empty;
    // out/ lies inside the empty folder, so there is no rot/ beside it either.
    const QString out = QDir(empty.path()).filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    const SelfTest::CheckLine relink =
        QCoro::waitFor(SelfTest::relinkCheck(empty.path(), store, out));
    EXPECT_EQ(relink.line, u"RELINK SKIP needs a_main.mp4 and b_tone.wav in the media folder"_s);
    EXPECT_TRUE(relink.passed);
    const SelfTest::CheckLine reload =
        QCoro::waitFor(SelfTest::reloadCheck(empty.path(), store, out));
    EXPECT_EQ(reload.line,
              u"RELOAD SKIP needs two videos of different lengths in the media folder"_s);
    EXPECT_TRUE(reload.passed);
    // The rotated pair is read beside the out folder, not from the media folder.
    const SelfTest::CheckLine rotated = QCoro::waitFor(SelfTest::rotatedReloadCheck(out));
    EXPECT_EQ(rotated.line, u"RELOAD ROTATED SKIP needs rot/plain.mov and rot/tagged.mov next "
                            "to the out folder"_s);
    EXPECT_TRUE(rotated.passed);
    EXPECT_TRUE(QDir(out).isEmpty());
}

// reloadPair picks the longest and the shortest of the measured files, whatever their order. It
// gives none when fewer than two files are given or the lengths are too close: 10 and 9.6 are
// refused, 10 and 9.5 accepted.
TEST(DiskReloadPairTest, LengthsAndOrder) {
    using Files = QList<std::pair<QString, double>>;
    const struct {
        Files measured;
        const char *longest; // nullptr: SKIP
        const char *shortest;
    } cases[] = {
        {{{u"a"_s, 10.0}, {u"b"_s, 9.6}}, nullptr, nullptr},
        {{{u"a"_s, 10.0}, {u"b"_s, 9.5}}, "a", "b"},
        {{{u"s"_s, 9.5}, {u"l"_s, 10.0}}, "l", "s"},
        {{{u"m"_s, 6.0}, {u"s"_s, 2.0}, {u"l"_s, 8.0}}, "l", "s"},
        {{{u"a"_s, 10.0}}, nullptr, nullptr},
        {{}, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<SelfTest::ReloadPair> pair = SelfTest::reloadPair(c.measured);
        ASSERT_EQ(pair.has_value(), c.longest != nullptr) << c.measured.size();
        if (pair) {
            EXPECT_EQ(pair->longest, QString::fromLatin1(c.longest));
            EXPECT_EQ(pair->shortest, QString::fromLatin1(c.shortest));
        }
    }
}

// reloadFitted takes the reloaded project, the asset's id, the new length 2.5, and whether old
// stamps were cleared and the project loaded. Only the row where all of these hold passes.
TEST(DiskReloadPairTest, FittedOnlyForTheSameItemAtTheNewLength) {
    Project fitted;
    MediaAsset asset;
    asset.duration = 2.5;
    fitted.assets = {asset};
    Clip clip(fitted.videoTracks[0].id, ClipKind::video, 0, 2.5);
    clip.assetID = asset.id;
    fitted.clips = {clip};

    // A reload that added a new asset in front of the old one.
    Project added = fitted;
    MediaAsset fresh = asset;
    fresh.id = QUuid::createUuid();
    added.assets = {fresh, asset};
    Project longClip = fitted;
    longClip.clips = {Clip(fitted.videoTracks[0].id, ClipKind::video, 0, 8)};

    const struct {
        const char *name;
        Project project;
        bool stampsClear;
        bool loaded;
        bool expected;
    } cases[] = {
        {"fitted", fitted, true, true, true},
        {"new asset", added, true, true, false},
        {"clip not fitted", longClip, true, true, false},
        {"old stamp kept", fitted, false, true, false},
        {"not opened", fitted, true, false, false},
        {"empty", Project(), true, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SelfTest::reloadFitted(c.project, asset.id, 2.5, c.stampsClear, c.loaded),
                  c.expected)
            << c.name;
}

// drawnTurned looks at the second pixel of the middle row, here row 3 of column 1. It counts as
// dark only when its channels add up to under 30: 9+9+9 = 27 passes, while 10+10+10 = 30 does not.
// No image, or a null one, gives false.
TEST(DiskRotatedTest, DarkSecondPixelOfTheMiddleRow) {
    QImage dark(8, 6, QImage::Format_RGB32);
    dark.fill(Qt::white);
    for (int y = 0; y < dark.height(); ++y)
        dark.setPixel(1, y, qRgb(9, 9, 9));
    QImage bright = dark;
    bright.setPixel(1, 3, qRgb(10, 10, 10));
    EXPECT_TRUE(SelfTest::drawnTurned(dark));
    EXPECT_FALSE(SelfTest::drawnTurned(bright)); // adds up to exactly 30
    EXPECT_FALSE(SelfTest::drawnTurned(std::nullopt));
    EXPECT_FALSE(SelfTest::drawnTurned(QImage()));
}

} // namespace
