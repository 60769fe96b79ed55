/*
 * Runs the zoom tool, MCP tools, MCP more and magic draft self-test checks against one media run
 * that ToolCheckMedia makes once for the whole suite. Each test compares the lines a check prints
 * and the ok flag it leaves. Each test waits on the check's coroutine with QCoro::waitFor and
 * collects the output in a CaughtLines that lives for that run only. The last test builds runs
 * without a sounding video and expects every check to refuse.
 */
#include "diagnostics/selftest/MCPFinishingToolsCheck.h"
#include "diagnostics/selftest/MCPToolsCheck.h"
#include "diagnostics/selftest/MagicDraftCheck.h"
#include "diagnostics/selftest/ZoomToolCheck.h"

#include "CheckMedia.h"
#include "SelfTestFixtures.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One 4 s video with sound, the least a tool check accepts, read once for the suite.
class ToolChecksTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { s_media = new ToolCheckMedia; }
    static void TearDownTestSuite() {
        delete s_media;
        s_media = nullptr;
    }
    void SetUp() override {
        // An empty asset list means the media could not be made; skipping here also keeps
        // assets[0] below in range.
        if (s_media->run.assets.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
        ASSERT_TRUE(s_media->run.assets[0].hasAudio);
        ASSERT_GE(s_media->run.assets[0].duration, 4.0);
    }

    static inline ToolCheckMedia *s_media = nullptr;
};

TEST_F(ToolChecksTest, ZoomToolPassesAndKeepsTheFlag) {
    // Both starting values are tried: a passing zoom check must leave ok as it found it, neither
    // clearing a true nor setting a false.
    for (const bool before : {true, false}) {
        selftestfixtures::CaughtLines caught;
        bool ok = before;
        QCoro::waitFor(SelfTest::checkZoomTool(ok));
        EXPECT_EQ(ok, before);
        EXPECT_EQ(caught.lines(), QStringList{u"ZOOM TOOL OK in=true shown=true out=true off=true "
                                              "refusesBad=true zoom is in, in_out, out or off."_s});
    }
}

TEST_F(ToolChecksTest, MCPToolsEditsUndoesAndRefusesTheMissingClip) {
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkMCPTools(s_media->run, ok));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 1);
    // Only the text up to error= is fixed; whatever follows it is not compared.
    EXPECT_TRUE(lines[0].startsWith(u"MCP TOOLS OK v1=[\"0.0-2.5\", \"3.0-4.0\"] grade=true "
                                    "audio=true undo=true error="_s))
        << lines[0].toStdString();
    EXPECT_TRUE(ok);
}

// The export lands in the output folder and is removed again; a file of the same name that
// was there first is kept (the export takes the next free name).
TEST_F(ToolChecksTest, MCPMorePassesEveryFeatureAndRemovesOnlyItsExport) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // An empty file under the export's plain name, there before the check runs.
    const QString earlier = out.filePath(u"mcp-export.mp4"_s);
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkMCPMore(s_media->run, out.path(), ok));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"MCP MORE OK bad_font=true captions=true captions_off=true delete=true "
                        "detach=true duplicate=true export=true export_refused_in_magic=true "
                        "freeze=true in_out=true markers=true reverse=true search=true "
                        "solid=true title=true track=true transform=true undo=true"_s)
        << lines[0].toStdString();
    EXPECT_TRUE(ok);
    // The folder ends with just the earlier file: the check's own export went under another name
    // and was removed.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{u"mcp-export.mp4"_s});
}

TEST_F(ToolChecksTest, MagicDraftReplaysEveryOrderAndLeavesTheModelAlone) {
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkMagicDraft(s_media->run, false, ok));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    // The text between edits= and the closing refused=true is not compared.
    EXPECT_TRUE(lines[0].startsWith(u"MAGIC DRAFT OK speed=true ramp=true untouched=true "
                                    "replay=true failing=0/21 shape=true edits="_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(u" refused=true"_s)) << lines[0].toStdString();
    EXPECT_TRUE(ok);
}

// Without a sounding video of 4 s no tool is called and each check fails with its own line.
TEST_F(ToolChecksTest, NoSoundingVideoFailsWithoutCallingATool) {
    Project silent;
    // A copy of the suite's video with only hasAudio cleared, so sound is the one thing it lacks.
    MediaAsset quiet = s_media->run.assets[0];
    quiet.hasAudio = false;
    silent.assets.append(quiet);
    for (const Project &run : {Project(), silent}) {
        selftestfixtures::CaughtLines caught;
        // One flag runs through all three checks, so the test shows only that together they clear
        // it.
        bool ok = true;
        QCoro::waitFor(SelfTest::checkMCPTools(run, ok));
        QCoro::waitFor(SelfTest::checkMCPMore(run, QDir::tempPath(), ok));
        QCoro::waitFor(SelfTest::checkMagicDraft(run, false, ok));
        EXPECT_FALSE(ok);
        // The two MCP lines end in a bare space with no reason after it.
        EXPECT_EQ(caught.lines(), (QStringList{u"MCP TOOLS FAIL "_s, u"MCP MORE FAIL "_s,
                                               u"MAGIC DRAFT FAIL no video with sound"_s}));
    }
}

} // namespace
