#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using SelfTestRunResult = ProgramEnd;

// The program under a scratch HOME with its own XDG folders, as a user would run it.
SelfTestRunResult selfTestRunProgram(const QStringList &arguments, const QString &home,
                                     bool offscreen = true) {
    return programRunToEnd(home, arguments, 120,
                           offscreen ? ProgramWindow::offscreen : ProgramWindow::unnamed);
}

class SelfTestRunTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        const QString clip = s_dir->filePath(u"clip.mp4"_s);
        const QString silent = s_dir->filePath(u"silent.mp4"_s);
        s_made =
            makeTestMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=1"_s, u"-f"_s,
                           u"lavfi"_s, u"-i"_s, u"sine=f=440:d=1"_s, u"-shortest"_s, u"-c:v"_s,
                           u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, clip}) &&
            makeTestMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=1"_s, u"-c:v"_s,
                           u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, silent});
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_made)
            GTEST_SKIP() << "ffmpeg could not make the media";
        ASSERT_TRUE(m_home.isValid());
        QDir(m_home.path()).mkpath(u"media"_s);
        QDir(m_home.path()).mkpath(u"out"_s);
    }
    QString media(const QString &name) const { return m_home.filePath(u"media/"_s + name); }
    void copyIn(const QString &fixture, const QString &name) const {
        ASSERT_TRUE(QFile::copy(s_dir->filePath(fixture), media(name)));
    }
    SelfTestRunResult run() const {
        return selfTestRunProgram(
            {u"--selftest"_s, m_home.filePath(u"media"_s), m_home.filePath(u"out"_s)},
            m_home.path());
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline bool s_made = false;
    QTemporaryDir m_home;
};

// Entries import in code point order, hidden ones and sub-folders too (a folder is not
// searched); a text file and a FIFO fail at once (a FIFO must not hold the run). Without a
// video with sound the run stops there. The full run, exports and all, is `make selftest`.
TEST_F(SelfTestRunTest, ImportsInNameOrderAndFailsOnWhatIsNotMedia) {
    copyIn(u"silent.mp4"_s, u"b_silent.mp4"_s);
    copyIn(u"silent.mp4"_s, u"A_silent.mp4"_s);
    copyIn(u"silent.mp4"_s, u".hidden.mp4"_s);
    QFile text(media(u"a_note.txt"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not media\n");
    text.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(media(u"c_pipe"_s)).constData(), 0600), 0);
    ASSERT_TRUE(QDir(media(QString())).mkpath(u"d_folder"_s));
    copyIn(u"clip.mp4"_s, u"d_folder/inner.mp4"_s);

    const SelfTestRunResult result = run();
    EXPECT_EQ(result.status, 1);
    const QStringList heads = [&] {
        QStringList h;
        for (const QString &line : result.lines)
            h.append(line.section(u' ', 0, 2));
        return h;
    }();
    EXPECT_EQ(heads, (QStringList{u"base track: true"_s, u"IMPORT OK .hidden.mp4"_s,
                                  u"IMPORT OK A_silent.mp4"_s, u"IMPORT FAIL a_note.txt"_s,
                                  u"IMPORT OK b_silent.mp4"_s, u"IMPORT FAIL c_pipe"_s,
                                  u"IMPORT FAIL d_folder"_s, u"SELFTEST FAIL no"_s}))
        << result.lines.join(u'\n').toStdString();
    ASSERT_GE(result.lines.size(), 3);
    EXPECT_EQ(result.lines[2],
              u"IMPORT OK A_silent.mp4 kind=video dur=1.0 160x90 fps=30.0 audio=false "
              "converted=false"_s);
    // The run kept to its private folder: nothing landed in the scratch HOME.
    EXPECT_EQ(QDir(m_home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              (QStringList{u"media"_s, u"out"_s}));
}

TEST_F(SelfTestRunTest, WithoutAVideoWithSoundTheRunStops) {
    copyIn(u"silent.mp4"_s, u"silent.mp4"_s);
    const SelfTestRunResult result = run();
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.lines.isEmpty());
    EXPECT_EQ(result.lines.back(), u"SELFTEST FAIL no video asset"_s);
    EXPECT_EQ(result.lines.size(), 3) << result.lines.join(u'\n').toStdString();
}

// Without a display and without a platform named, a diagnostic run goes offscreen itself.
TEST(SelfTestSwitchesTest, MeasuringSwitchesRunWithoutADisplay) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString missing = QDir(home.path()).filePath(u"v.wav"_s);
    const struct {
        QStringList arguments;
        QString line;
    } cases[] = {
        {{u"--bench"_s, home.filePath(u"folder"_s)}, u"BENCH needs a 4K60 and a 4K30 clip"_s},
        {{u"--enhance-check"_s, missing, u"nan"_s}, u"ENHANCE CHECK can't import "_s + missing},
    };
    for (const auto &c : cases) {
        const SelfTestRunResult result = selfTestRunProgram(c.arguments, home.path(), false);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.lines, QStringList{c.line});
    }
}

} // namespace
