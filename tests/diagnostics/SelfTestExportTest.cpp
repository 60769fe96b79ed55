#include "SelfTestFixtures.h"

#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

Project exportTestSolidProject(double length) {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, length));
    return p;
}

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
    void SetUp() override { ASSERT_TRUE(m_out.isValid()); }

    static inline PrivateRun *s_private = nullptr;
    QTemporaryDir m_out;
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
        selftestfixtures::CaughtLines caught;
        const bool written = QCoro::waitFor(
            SelfTest::exportAndWait(c.project, m_store, c.settings, c.path, c.deadline));
        const QStringList lines = caught.lines();
        EXPECT_EQ(written, c.written) << c.name;
        ASSERT_EQ(lines.size(), 1) << c.name << ": " << lines.join(u'\n').toStdString();
        if (c.line.endsWith(u'"'))
            EXPECT_TRUE(lines[0].startsWith(c.line)) << c.name << ": " << lines[0].toStdString();
        else
            EXPECT_EQ(lines[0].toStdString(), c.line.toStdString()) << c.name;
        EXPECT_EQ(QFileInfo(c.path).isFile(), c.written) << c.name;
    }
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

    EXPECT_EQ(SelfTest::exportDeadline(Project()), 120.0);
    EXPECT_EQ(SelfTest::exportDeadline(exportTestSolidProject(4.5)), 165.0);
}

} // namespace
