// The comparison sheet driven as a user does: choosing the reference, the proposed name, the
// refused existing output, a take composed, the current edit rendered first (at no more than
// 1080 lines) and a cancel during the render that leaves no temporary file.
#include "../k5commands/K5CommandsFixtures.h"

#include "../mcp/McpFixtures.h"

#include "k5/board/K5Board.h"
#include "k5/comparison/K5Comparison.h"
#include "ui/k5/K5ComparisonPane.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Renders a solid-colour 1280x720, 30 fps H.264 clip of the given length with ffmpeg's lavfi
// source, and -y overwrites any existing file. A failed or timed-out run fails the expectation but
// still returns the path.
QString paneClip(const QString &path, const QString &colour, double seconds) {
    QProcess process;
    process.start(u"ffmpeg"_s,
                  {u"-y"_s, u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                   u"color=c=%1:s=1280x720:d=%2:r=30"_s.arg(colour).arg(seconds), u"-c:v"_s,
                   u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, path});
    EXPECT_TRUE(process.waitForFinished(120000) && process.exitCode() == 0);
    return path;
}

// Lists only files, not folders, in the current temporary folder whose names carry the review
// prefix. The tests take this list before and after a render to show that no review file is left
// behind.
QStringList reviewLeftovers() {
    return QDir(QDir::tempPath()).entryList({u"lumo-k5-review-*"_s}, QDir::Files);
}

// The system's temporary folder for as long as it lives is one of the test's own: other
// programs running beside the test render their own review files into the shared one.
struct OwnTemporaryFolder {
    // Members are initialized in declaration order before the constructor body runs. previous and
    // wasSet therefore capture TMPDIR before it is pointed at dir.
    QTemporaryDir dir;
    QByteArray previous = qgetenv("TMPDIR");
    bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    OwnTemporaryFolder() { qputenv("TMPDIR", QFile::encodeName(dir.path())); }
    // wasSet tells an unset TMPDIR apart from an empty one, so the variable is restored exactly.
    // dir is destroyed after this body runs, removing the folder once TMPDIR no longer names it.
    ~OwnTemporaryFolder() {
        if (wasSet)
            qputenv("TMPDIR", previous);
        else
            qunsetenv("TMPDIR");
    }
};

// Asks ffprobe for the first video stream's height as a bare number. Output that is not a number,
// for example from a failed probe, gives 0.
int probedHeight(const QString &path) {
    QProcess process;
    process.start(u"ffprobe"_s,
                  {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                   u"stream=height"_s, u"-of"_s, u"csv=p=0"_s, path});
    process.waitForFinished(60000);
    return process.readAllStandardOutput().trimmed().toInt();
}

// Declared first in each test, so it is destroyed last, after the pane. Its destructor clears the
// static hooks so that lambdas capturing this test's locals are never called by a later test.
struct PaneScope {
    ~PaneScope() {
        K5ComparisonPane::setReferenceChooserForTesting({});
        K5ComparisonPane::setOutputChooserForTesting({});
        K5ComparisonPane::renderedForTesting = nullptr;
    }
};

} // namespace

TEST(K5ComparisonPane, TheReferenceTheNameAndAnExistingOutput) {
    PaneScope scope;
    K5CommandsTab tab;
    EXPECT_EQ(K5ComparisonPane::proposedName(*tab.model), u"Film-左右对比.mp4"_s);
    auto unsaved = tab.f.makeModel();
    EXPECT_EQ(K5ComparisonPane::proposedName(*unsaved), u"未命名-左右对比.mp4"_s);
    // Heights above 1080 are capped and lower ones kept: 2160 gives 1080 and 720 stays 720.
    EXPECT_EQ(K5ComparisonPane::renderHeight(2160), 1080);
    EXPECT_EQ(K5ComparisonPane::renderHeight(720), 720);

    K5ComparisonPane pane(*tab.model, std::nullopt, std::nullopt);
    // With neither take nor reference given, Start stays disabled until a reference is chosen.
    EXPECT_FALSE(pane.startButton()->isEnabled());
    EXPECT_EQ(pane.referenceButton()->text(), u"选择参考视频…"_s);
    const QString reference = tab.f.dir.filePath(u"ref.mp4"_s);
    // The chooser hook stands in for the file dialog. The returned path is taken as the user's
    // pick and need not exist.
    K5ComparisonPane::setReferenceChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(reference); });
    pane.referenceButton()->click();
    EXPECT_EQ(pane.reference(), reference);
    EXPECT_EQ(pane.referenceButton()->text(), u"更换参考视频…"_s);
    EXPECT_TRUE(pane.startButton()->isEnabled());

    const QString taken = tab.f.dir.filePath(u"taken.mp4"_s);
    // The chosen output already exists, so the pane refuses it: it asks for a new file name and
    // does not start. The chooser was still offered the proposed name.
    k5WriteFile(taken, "taken");
    QString suggested;
    K5ComparisonPane::setOutputChooserForTesting([&](QWidget *, const QString &name) {
        suggested = name;
        return std::optional<QString>(taken);
    });
    pane.startButton()->click();
    EXPECT_EQ(suggested, u"Film-左右对比.mp4"_s);
    EXPECT_EQ(pane.message(), u"请给对比片选择一个新的文件名。"_s);
    EXPECT_FALSE(pane.busy());
}

TEST(K5ComparisonPane, ATakeIsComposedAndShownWithTheRevealButton) {
    PaneScope scope;
    K5CommandsTab tab;
    const QString reference = paneClip(tab.f.dir.filePath(u"参考.mp4"_s), u"gray"_s, 2);
    const QString take = paneClip(tab.f.dir.filePath(u"新版.mp4"_s), u"white"_s, 2);
    const QString output = tab.f.dir.filePath(u"Film-左右对比.mp4"_s);
    K5ComparisonPane::setOutputChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(output); });
    // Both take and reference are given up front, so Start is enabled without any choosing.
    K5ComparisonPane pane(*tab.model, take, reference);
    pane.setNames(u"镜头 1 · 第 1 版"_s, u"镜头 1 · 第 2 版"_s);
    pane.show();
    pane.startButton()->click();
    // Busy straight after the click: the composition runs asynchronously and finishes only as the
    // loop is pumped below.
    EXPECT_TRUE(pane.busy());
    EXPECT_EQ(pane.message(), u"正在合成左右对比片…"_s);
    EXPECT_FALSE(pane.startButton()->isEnabled());
    ASSERT_TRUE(mcpSpinUntil(
        [&] {
            // The tab's media store answers on the tab's own loop.
            tab.f.loop.runPending();
            return !pane.busy();
        },
        300000));
    EXPECT_EQ(pane.message(), u"已导出 Film-左右对比.mp4"_s);
    EXPECT_EQ(pane.exported(), output);
    EXPECT_TRUE(QFileInfo::exists(output));
    // isVisible needs every ancestor to be shown, which is why pane.show() is called before
    // starting.
    EXPECT_TRUE(pane.revealButton()->isVisible());
    // LUMO_SCREENS_DIR comes from the build. A screenshot of the finished pane is saved there.
    QDir().mkpath(QStringLiteral(LUMO_SCREENS_DIR));
    EXPECT_TRUE(pane.grab().save(QStringLiteral(LUMO_SCREENS_DIR "/k5-comparison.png")));

    // Another reference hides the result.
    K5ComparisonPane::setReferenceChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(take); });
    // A newly chosen reference clears the previous result's message and hides the reveal button.
    pane.referenceButton()->click();
    EXPECT_TRUE(pane.message().isEmpty());
    EXPECT_FALSE(pane.revealButton()->isVisible());
}

// Every take's file is "original.mp4": the board names both sides by shot and version.
TEST(K5ComparisonPane, TakesAreNamedByShotAndVersionAndFailuresAreSaidInChinese) {
    PaneScope scope;
    K5CommandsTab tab;
    QDir().mkpath(tab.f.dir.filePath(u"a"_s));
    QDir().mkpath(tab.f.dir.filePath(u"b"_s));
    // Both sides share the file name original.mp4, so only the names set below can tell them
    // apart.
    const QString left = tab.f.dir.filePath(u"a/original.mp4"_s);
    const QString right = paneClip(tab.f.dir.filePath(u"b/original.mp4"_s), u"white"_s, 1);
    // The reference holds plain text rather than video, so composing must fail.
    k5WriteFile(left, "not a film");
    K5ComparisonPane pane(*tab.model, right, left);
    // Before setNames, the side's label falls back to the file's name.
    EXPECT_EQ(pane.referenceText(), u"original.mp4"_s);
    pane.setNames(u"镜头 2 · 第 1 版"_s, u"镜头 2 · 第 3 版"_s);
    EXPECT_EQ(pane.referenceText(), u"镜头 2 · 第 1 版"_s);
    EXPECT_EQ(pane.candidateText(), u"镜头 2 · 第 3 版"_s);
    const auto shows = [&](const QString &text) {
        // Looks through every label in the pane for the exact text. This shows the names are
        // actually on screen, not merely returned by accessors.
        for (QLabel *label : pane.findChildren<QLabel *>())
            if (label->text() == text)
                return true;
        return false;
    };
    EXPECT_TRUE(shows(u"镜头 2 · 第 1 版"_s));
    EXPECT_TRUE(shows(u"镜头 2 · 第 3 版"_s));

    // The system's reason (a file that is no film) inside the pane's own sentence.
    const QString output = tab.f.dir.filePath(u"out.mp4"_s);
    K5ComparisonPane::setOutputChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(output); });
    pane.startButton()->click();
    ASSERT_TRUE(mcpSpinUntil(
        [&] {
            tab.f.loop.runPending();
            return !pane.busy();
        },
        120000));
    // The pane's fixed sentence comes first and the system's reason follows. The full message is
    // printed on failure.
    EXPECT_TRUE(pane.message().startsWith(u"对比片未能导出。系统原因："_s))
        << pane.message().toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));

    // Another reference is called by its file's name.
    const QString other = paneClip(tab.f.dir.filePath(u"其他.mp4"_s), u"gray"_s, 1);
    K5ComparisonPane::setReferenceChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(other); });
    pane.referenceButton()->click();
    // The new reference is shown by its file name, while the candidate keeps its shot-and-version
    // name.
    EXPECT_EQ(pane.referenceText(), u"其他.mp4"_s);
    EXPECT_EQ(pane.candidateText(), u"镜头 2 · 第 3 版"_s);
}

TEST(K5ComparisonPane, TheCurrentEditIsRenderedAt1080AndACancelLeavesNothing) {
    PaneScope scope;
    OwnTemporaryFolder temporary;
    // On this platform QDir::tempPath follows TMPDIR, so renders made during this test land in the
    // test's own folder.
    ASSERT_EQ(QDir::tempPath(), QDir::cleanPath(temporary.dir.path()));
    K5CommandsTab tab;
    Project tall = tab.model->project();
    // At 3840x2160 the render must be scaled down, and renderHeight gives 1080.
    tall.width = 3840;
    tall.height = 2160;
    // Solids render without media.
    for (qsizetype i = 0; i < tall.clips.size(); ++i)
        tall.clips.edit(i).kind = ClipKind::solid;
    tab.model->setProject(tall);
    const QString reference = paneClip(tab.f.dir.filePath(u"ref.mp4"_s), u"gray"_s, 2);
    const QStringList before = reviewLeftovers();
    int renderedHeight = 0;
    // The hook receives the path of the rendered current edit, and its height is probed there.
    K5ComparisonPane::renderedForTesting = [&](const QString &render) {
        renderedHeight = probedHeight(render);
    };
    const QString output = tab.f.dir.filePath(u"edit.mp4"_s);
    K5ComparisonPane::setOutputChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(output); });
    // With no take, the pane renders the current edit to serve as the new version.
    K5ComparisonPane pane(*tab.model, std::nullopt, reference);
    pane.startButton()->click();
    EXPECT_EQ(pane.message(), u"正在从当前剪辑渲染新版…"_s);
    ASSERT_TRUE(mcpSpinUntil(
        [&] {
            // The tab's media store answers on the tab's own loop.
            tab.f.loop.runPending();
            return !pane.busy();
        },
        300000));
    EXPECT_EQ(pane.message(), u"已导出 edit.mp4"_s);
    EXPECT_EQ(renderedHeight, 1080);
    // The same review files as before the render means the temporary render file was removed.
    EXPECT_EQ(reviewLeftovers(), before);

    const QString second = tab.f.dir.filePath(u"second.mp4"_s);
    K5ComparisonPane::setOutputChooserForTesting(
        [&](QWidget *, const QString &) { return std::optional<QString>(second); });
    pane.startButton()->click();
    // The pane must be busy so that the cancel below interrupts a running render.
    ASSERT_TRUE(pane.busy());
    pane.cancel();
    ASSERT_TRUE(mcpSpinUntil(
        [&] {
            // The tab's media store answers on the tab's own loop.
            tab.f.loop.runPending();
            return !pane.busy();
        },
        300000));
    EXPECT_EQ(pane.message(), u"已取消导出。"_s);
    // A cancelled export leaves neither the output nor any temporary review file.
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(reviewLeftovers(), before);
}
