// Plays a project of real media in a real window. The test program runs offscreen, so the
// test starts itself again under Xvfb with the xcb platform and checks the child's result.
#include "ViewerFixture.h"

#include "media/MediaStore.h"
#include "playback/PlaybackEngine.h"
#include "ui/viewer/MaskHandles.h"
#include "ui/viewer/PreviewSurface.h"

#include "../platform/MediaFixtures.h"

#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The variable the parent sets for the child; its presence is what sends the test body down the
// real-window path.
constexpr char childFlag[] = "LUMO_VIEWER_WINDOW_CHILD";

// Makes a one-second 640 × 360, 30 fps solid-colour picture with a sine tone of the given pitch
// through ffmpeg's lavfi sources; an empty path means ffmpeg failed.
QString colourClip(const QString &colour, int frequency) {
    return makeMedia(
        QStringLiteral("viewer-%1.mp4").arg(colour),
        {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:size=640x360:rate=30:d=1").arg(colour),
         "-f", "lavfi", "-i",
         QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=1").arg(frequency), "-c:v",
         "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// One expected colour per second, in clip order; the middle clip is made with ffmpeg's "lime",
// which is full green like Qt::green.
QColor expected(double time) {
    return time < 1 ? QColor(Qt::red) : time < 2 ? QColor(Qt::green) : QColor(Qt::blue);
}

// A tolerance of 40 per channel absorbs the colour shift of H.264 in yuv420p and of scaling.
bool near(const QColor &got, const QColor &want) {
    return std::abs(got.red() - want.red()) <= 40 && std::abs(got.green() - want.green()) <= 40 &&
           std::abs(got.blue() - want.blue()) <= 40;
}

// One frame the surface reported showing: its time and its centre pixel.
struct Shown {
    double time;
    QColor colour;
};

// The real test, in the child under Xvfb.
void playInARealWindow() {
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
    Theme::setCurrent(AppTheme::dark);

    Project project;
    // Each colour becomes a picture and a sound clip sharing a link, both at i seconds for one
    // second on the first tracks.
    const QString colours[] = {"red", "lime", "blue"};
    const int tones[] = {330, 440, 550};
    for (int i = 0; i < 3; ++i) {
        const QString path = colourClip(colours[i], tones[i]);
        ASSERT_FALSE(path.isEmpty()) << "ffmpeg made no " << colours[i].toStdString();
        const auto probed = MediaStore::probe(path);
        ASSERT_TRUE(probed);
        MediaAsset asset;
        asset.path = path;
        asset.name = colours[i];
        asset.kind = MediaKind::video;
        asset.duration = probed->info.duration;
        asset.width = probed->info.width;
        asset.height = probed->info.height;
        asset.fps = 30;
        asset.hasAudio = true;
        project.assets.append(asset);
        const QUuid link = QUuid::createUuid();
        Clip picture(project.videoTracks[0].id, ClipKind::video, i, 1);
        picture.assetID = asset.id;
        picture.linkID = link;
        Clip sound(project.audioTracks[0].id, ClipKind::audio, i, 1);
        sound.assetID = asset.id;
        sound.linkID = link;
        project.clips.append(picture);
        project.clips.append(sound);
    }

    EditorModel model{QString()};
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // A zero-margin layout in a 992 × 632 window gives the surface the 960 × 540 checked below.
    auto *view = new PreviewView(model, &window);
    column->addWidget(view);
    window.resize(992, 632);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PreviewSurface *surface = view->surface();
    EXPECT_TRUE(surface->isTicking());
    EXPECT_EQ(surface->size(), QSize(960, 540));

    model.load(project, std::nullopt, false);
    // The timeline is first built before its media opens (black) and again once it has: until
    // the red first frame is on screen, a black one may still be on its way to the window.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage &image = surface->shownImage();
            return model.media().runtimes.size() == 3 && !model.engine().hasNoItem() &&
                   !image.isNull() &&
                   near(image.pixelColor(image.width() / 2, image.height() / 2), Qt::red);
        },
        90000))
        << "the project's media opened and its first frame is shown";

    QList<Shown> shown;
    // Connected only after the red frame is up, so the black frames from before the media opened
    // are never recorded.
    QObject::connect(surface, &PreviewSurface::frameShown, [&](double time) {
        const QImage &image = surface->shownImage();
        shown.append({time, image.pixelColor(image.width() / 2, image.height() / 2)});
    });
    QImage playing;
    model.play();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Grabbed once, past 1.4 s, so the saved screen shows the green clip mid-play.
            if (playing.isNull() && model.playhead() > 1.4)
                playing = window.grab().toImage();
            // Also stops waiting if playback ends by itself.
            return model.playhead() >= 2.9 || !model.isPlaying();
        },
        90000))
        << "3 s played";
    model.pause();
    ASSERT_FALSE(playing.isNull());
    playing.save(screensFolder() + QStringLiteral("/viewer-playing.png"));

    // A loaded machine may skip frames; what arrives must still be in order and right.
    ASSERT_GE(shown.size(), 10) << "frames reached the window";
    // Frames counted per second, so each of the three clips must have been seen at least once.
    int coloursSeen[3] = {0, 0, 0};
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const Shown &s = shown[i];
        if (i > 0) {
            EXPECT_GE(s.time, shown[i - 1].time - 1e-9) << "frame " << i;
        }
        // Frames right at a cut may be either side of it.
        if (std::abs(s.time - 1) < 0.1 || std::abs(s.time - 2) < 0.1)
            continue;
        EXPECT_TRUE(near(s.colour, expected(s.time)))
            << "at " << s.time << " got " << s.colour.name().toStdString();
        // Clamped so a frame at or after 3 s counts under the last clip.
        ++coloursSeen[std::clamp(int(s.time), 0, 2)];
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(coloursSeen[i], 0) << "second " << i;

    // The blue clip with a mask, selected while paused: its handles over the picture.
    Project masked = model.project();
    // Clips were appended as picture then sound per colour, so index 4 is the blue picture.
    Clip blue = masked.clips[4];
    ClipMask mask;
    mask.width = 0.4;
    mask.height = 0.5;
    mask.rotation = 12;
    blue.mask = mask;
    masked.clips.replace(4, blue);
    // The edit replaces the whole project with the masked copy.
    model.commitEdit([&](Project &p) { p = masked; });
    model.setSelection({blue.id});
    // 2.5 s lies inside the blue clip.
    model.seek(2.5);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage &image = surface->shownImage();
            return !image.isNull() && model.engine().shownTime() > 2.3 &&
                   near(image.pixelColor(image.width() / 2, image.height() / 2), Qt::blue);
        },
        60000));
    ASSERT_TRUE(view->maskHandles()->isVisible());
    QTest::qWait(100);
    const QImage withMask = window.grab().toImage();
    withMask.save(screensFolder() + QStringLiteral("/viewer-mask.png"));
    // The centre ring is white over the blue picture.
    const QPoint ring = view->maskHandles()->mapTo(
        &window,
        MaskHandles::handlePoint(MaskHandles::Handle::centre, mask, view->maskHandles()->frame())
                .toPoint() +
            QPoint(5, 0));
    // Five points right of the centre handle's point lands on its ring, which must be white-ish
    // (red above 200) where the blue picture has almost no red.
    EXPECT_GT(QColor(withMask.pixel(ring)).red(), 200);

    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}

// The parent runs the child under the Xvfb launcher and checks its result.
TEST(ViewerWindow, PlaysThreeSecondsOfRealMediaInARealWindow) {
    if (qEnvironmentVariableIsSet(childFlag)) {
        playInARealWindow();
        return;
    }
    QProcess child;
    // The child leads its own process group, so a timeout can kill it together with its display
    // server.
    child.setChildProcessModifier([] { ::setpgid(0, 0); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Server arguments give a 1280 × 800, 24-bit screen; the child is this same test program
    // filtered to this one test.
    child.start(
        QStringLiteral(LUMO_XVFB_CHILD),
        {QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
         QCoreApplication::applicationFilePath(),
         QStringLiteral("--gtest_filter=ViewerWindow.PlaysThreeSecondsOfRealMediaInARealWindow")});
    ASSERT_TRUE(child.waitForStarted(10000)) << "xvfb-child could not start";
    const bool finished = child.waitForFinished(180000);
    const QByteArray output = child.readAll();
    if (!finished)
        ::kill(-pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Checks the summary line as well, so a child that exits 0 without running the test still
    // fails.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
