// The editor as the user's guide shows it: clips made by ffmpeg imported into a tab and laid on
// the timeline, their filmstrips drawn, the first one selected. scripts/guide-pictures copies
// the screen into docs/pictures.
#include "../platform/MediaFixtures.h"
#include "RealWindow.h"
#include "WindowFixture.h"
#include "app/ContentView.h"
#include "editor/EditorModel.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// x264's fastest preset: the pictures are made for a screen, and the default preset spent most
// of the test's time encoding these three patterns.
QString guideClip(const QString &name, const QString &source) {
    return makeMedia(name, {u"-f"_s, u"lavfi"_s, u"-i"_s, source, u"-f"_s, u"lavfi"_s, u"-i"_s,
                            u"sine=frequency=330:sample_rate=48000:duration=6"_s, u"-shortest"_s,
                            u"-pix_fmt"_s, u"yuv420p"_s, u"-preset"_s, u"ultrafast"_s, u"-c:a"_s,
                            u"aac"_s});
}

} // namespace

TEST(GuideScreens, EditorWithATimelineOfRealClips) {
    const QStringList paths{
        guideClip(u"guide-bars.mp4"_s, u"testsrc2=size=1280x720:rate=25:duration=6"_s),
        guideClip(u"guide-mandel.mp4"_s, u"mandelbrot=size=1280x720:rate=25"_s),
        guideClip(u"guide-life.mp4"_s,
                  u"life=size=1280x720:rate=25:mold=10:ratio=0.2:death_color=#203040"_s),
    };
    for (const QString &path : paths)
        ASSERT_FALSE(path.isEmpty()) << "ffmpeg made no clip";
    WindowFixture f(WindowFixture::Surface::editor);
    f.ws().active()->setProject(Project());
    f.window->resize(1480, 940);
    f.showActive();
    EditorModel *m = f.ws().active();
    bool imported = false;
    QList<MediaAsset> assets;
    m->importFiles(paths, false, [&](const QList<MediaAsset> &made) {
        assets = made;
        imported = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return imported; }, 60000)) << "the import never ended";
    ASSERT_EQ(assets.size(), 3);
    double at = 0;
    for (const MediaAsset &asset : assets) {
        const DragPayload payload = DragPayload::asset(asset.id);
        m->addClips(
            m->clips(payload, m->project().videoTracks[0].id, m->project().audioTracks[0].id, at));
        at += m->defaultLength(payload);
    }
    ASSERT_GE(m->project().clips.size(), 3);
    m->setSelection(IDSet{m->project().clips[0].id});
    // Filmstrips and the viewer's frame come from background readers: give them time to land.
    QTest::qWait(4000);
    const QImage shot = f.window->grab().toImage();
    ASSERT_TRUE(shot.save(RealWindow::screensFolder() + u"/guide-editor.png"_s));
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(1480, 940));
}
