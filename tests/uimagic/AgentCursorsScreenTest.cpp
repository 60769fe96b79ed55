/*
 * Checks the overlay that draws parked agent cursors over the magic main window. The fixture
 * imports two generated clips onto the timeline and fixes the presence clock. Parking two agents
 * shows the overlay over the whole window, and the test probes each cursor's colour and its tag's
 * colour in a grab. Taking the parked cursors back one at a time hides the overlay only when none
 * is left.
 */
#include "../platform/MediaFixtures.h"
#include "MagicWindowFixture.h"

#include "magic/AgentPresence.h"
#include "mcp/MCPReaders.h"
#include "ui/magic/AgentCursors.h"

#include <QDir>
#include <QImage>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

::testing::AssertionResult cursorsNear(QColor got, QColor want, int tolerance, const char *what) {
    // Passes when red, green and blue are each within tolerance of the wanted colour; alpha is not
    // compared, and a failure names both colours.
    if (std::abs(got.red() - want.red()) <= tolerance &&
        std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": got " << got.name().toStdString()
                                         << ", want " << want.name().toStdString();
}

} // namespace

// Two ffmpeg-made clips on the timeline of the shown window, the parked cursors on a still
// clock so the picture and the probes agree.
class AgentCursorsScreen : public MagicWindowTest {
  protected:
    void SetUp() override {
        MagicWindowTest::SetUp();
        QStringList paths;
        // Two short test patterns, the second hue-shifted by 140, so the two clips look different.
        for (const auto &[name, hue] : {std::pair(u"sea.mp4"_s, u"0"_s), {u"hill.mp4"_s, u"140"_s}})
            paths.append(makeMedia(name, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                          u"testsrc2=size=320x180:rate=25:duration=2"_s, u"-vf"_s,
                                          u"hue=h="_s + hue, u"-pix_fmt"_s, u"yuv420p"_s}));
        ASSERT_FALSE(paths.contains(QString())) << "ffmpeg made no clips";
        bool imported = false;
        // The import reports through its callback, which is waited on for up to 30 s.
        model().importFiles(paths, false,
                            [&imported](const QList<MediaAsset> &) { imported = true; });
        ASSERT_TRUE(QTest::qWaitFor([&imported] { return imported; }, 30000));
        // Replaces any clips with one two-second video clip per asset, laid end to end at 0 and 2.
        model().commitEdit([](Project &p) {
            double at = 0;
            p.clips.clear();
            for (const MediaAsset &asset : p.assets) {
                Clip c(p.videoTracks[0].id, ClipKind::video, at, 2.0);
                c.assetID = asset.id;
                p.clips.append(c);
                at += 2;
            }
        });
        QTest::qWait(50);
        AgentPresence::shared().setClock([] { return 1000.0; });
    }
    void TearDown() override {
        // Removes both agents, then clears the clock override by passing an empty function.
        for (const QString &name : {u"Claude"_s, u"Codex"_s})
            AgentPresence::shared().remove(name);
        AgentPresence::shared().setClock({});
        MagicWindowTest::TearDown();
    }
};

TEST_F(AgentCursorsScreen, TwoParkedTaggedCursorsOverTheWindow) {
    auto *cursors = window->findChild<AgentCursors *>();
    ASSERT_NE(cursors, nullptr);
    EXPECT_FALSE(cursors->isVisible());
    const QRectF timeline = host->timelineArea();
    const QPointF claudeAt(timeline.left() + 260, timeline.top() + 60);
    const QPointF codexAt(timeline.left() + 520, timeline.top() + 110);
    // The show parks its performer where its cursor stopped.
    MagicShow::park(u"Claude"_s, MCPTools::agentColor(u"Claude"_s), claudeAt);
    MagicShow::park(u"Codex"_s, MCPTools::agentColor(u"Codex"_s), codexAt);
    QTest::qWait(20);
    ASSERT_TRUE(cursors->isVisible());
    EXPECT_EQ(cursors->geometry(), window->rect());
    const QList<AgentPresence::Pose> poses = AgentPresence::shared().poses();
    ASSERT_EQ(poses.size(), 2);

    const QImage shot = window->grab().toImage();
    const QString screens = QStringLiteral(LUMO_SCREENS_DIR);
    QDir().mkpath(screens);
    ASSERT_TRUE(shot.save(QDir(screens).filePath(u"agent-cursors.png"_s)));
    const double dpr = shot.devicePixelRatio();
    // Turns a point in window coordinates into the grab's device pixels.
    auto at = [&shot, dpr](QPointF p) {
        return shot.pixelColor(QPoint(int(p.x() * dpr), int(p.y() * dpr)));
    };
    for (const AgentPresence::Pose &pose : poses) {
        // Each probe sits a few pixels inside the cursor or its tag and allows 12 per channel.
        EXPECT_TRUE(cursorsNear(at(pose.cursor + QPointF(4, 10)), pose.color, 12, "cursor"));
        EXPECT_TRUE(cursorsNear(at(pose.tag + QPointF(4, 8)), AgentCursors::tagColor(pose.color),
                                12, "tag"));
        // Clicks go through to the window's own views.
        EXPECT_NE(window->childAt((pose.cursor + QPointF(4, 10)).toPoint()), cursors);
    }

    // A resized window takes the overlay with it.
    window->resize(window->width() - 40, window->height() - 30);
    QTest::qWait(20);
    EXPECT_EQ(cursors->geometry(), window->rect());

    // The next live edit takes the cursor; the last one gone hides the overlay.
    EXPECT_EQ(MagicShow::takeParked(u"Claude"_s), std::optional(claudeAt));
    EXPECT_TRUE(cursors->isVisible());
    EXPECT_EQ(MagicShow::takeParked(u"Codex"_s), std::optional(codexAt));
    EXPECT_FALSE(cursors->isVisible());
}
