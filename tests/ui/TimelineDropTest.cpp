/*
 * Tests drops on a TimelineCanvas built by GestureFixture. During a drag, updateDrop fills the
 * preview's ghosts and dropInfo, clearDrop empties them, and the drop itself adds exactly one undo
 * step. The cases cover strict parsing of framewick: text payloads and the fall-back targets for
 * locked tracks. They also check the fall-back to the model's drag payload, refusal when a track
 * kind is missing, and labels for dropped files. The last test imports a real media file made with
 * ffmpeg while its target track is deleted.
 */
#include "TimelineGestureFixture.h"

#include "../platform/MediaFixtures.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QThread>

#include <gtest/gtest.h>

using namespace GestureFixtures;

namespace {

// Ids are written upper-case and without braces, the only form the parsing test accepts.
QString libraryText(const QList<QUuid> &ids) {
    QStringList parts;
    for (const QUuid &id : ids)
        parts << id.toString(QUuid::WithoutBraces).toUpper();
    return QStringLiteral("framewick:") + parts.join(QLatin1Char(','));
}

std::unique_ptr<QMimeData> textDrag(const QString &text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

// Sends a whole drag (enter, move, drop) the way the window system does.
bool dropAt(TimelineCanvas &canvas, const QMimeData &data, QPointF p) {
    // Enter and move carry whole-point positions, and only the drop keeps the fractional point.
    // The return value is whether the canvas accepted the drop.
    QDragEnterEvent enter(p.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &enter);
    QDragMoveEvent move(p.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &move);
    QDropEvent drop(p, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&canvas, &drop);
    return drop.isAccepted();
}

} // namespace

TEST(TimelineDrops, PayloadTextIsParsedStrictly) {
    Clips c;
    const Project p = basicProject(&c);
    const QUuid asset = p.assets[0].id;
    const QString upper = asset.toString(QUuid::WithoutBraces).toUpper();
    const struct {
        QString text;
        int count;
    } rows[] = {
        {QStringLiteral("framewick:solid"), 1},
        {QStringLiteral("framewick:text"), 1},
        {QStringLiteral("framewick:") + upper, 1},
        {QStringLiteral("framewick:") + upper + QStringLiteral(",,") + upper, 2},
        {QStringLiteral("framewick:") + upper.toLower(), 0},
        {QStringLiteral("framewick:{") + upper + QStringLiteral("}"), 0},
        {QStringLiteral("framewick:") +
             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
         0},
        {QStringLiteral("framewick:../../etc/passwd"), 0},
        {QStringLiteral("file:///tmp/x.mov"), 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(TimelineCanvas::parsePayloadText(r.text, p).size(), r.count)
            << r.text.toStdString();
}

TEST(TimelineDrops, LibraryDropGhostsThenAddsOneStepWithoutOverlaps) {
    Clips c;
    GestureFixture f(basicProject(&c));
    const QUuid asset = f.project().assets[0].id;
    auto data = textDrag(libraryText({asset}));
    const QPointF at(300, f.rowY(TrackKind::video, 0));
    ASSERT_TRUE(f.canvas->updateDrop(data.get(), at, {}));
    const QList<Clip> ghosts = f.canvas->preview().ghosts;
    // The asset has audio, so the drop shows a video ghost on V1 and a sound ghost on A1. x 300 at
    // 100 pps from offset 0 gives a start of 3 s.
    ASSERT_EQ(ghosts.size(), 2);
    EXPECT_EQ(ghosts[0].trackID, f.project().videoTracks[0].id);
    EXPECT_EQ(ghosts[1].trackID, f.project().audioTracks[0].id);
    EXPECT_DOUBLE_EQ(ghosts[0].start, 3.0);
    EXPECT_EQ(f.undoSteps(), 0);
    f.canvas->clearDrop();
    EXPECT_TRUE(f.canvas->preview().ghosts.isEmpty());

    // The asset is 60 s long, so the clip lands over part of a and all of b, which the overlap
    // check must show were overwritten.
    EXPECT_TRUE(dropAt(*f.canvas, *data, at));
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_EQ(f.model->selection().size(), 2);
    EXPECT_TRUE(noOverlaps(f.project())) << "the drop must overwrite what it covers";
    EXPECT_TRUE(f.canvas->preview().ghosts.isEmpty());
}

TEST(TimelineDrops, TargetsFallBackFromLockedTracksAndBadIds) {
    Clips c;
    Project p = basicProject(&c);
    p.updateTrack(p.videoTracks[0].id, [](Track &t) { t.locked = true; });
    for (const Track &t : p.audioTracks)
        p.updateTrack(t.id, [](Track &k) { k.locked = true; });
    GestureFixture f(p);
    const QUuid asset = f.project().assets[0].id;
    auto data = textDrag(libraryText({asset}));
    ASSERT_TRUE(f.canvas->updateDrop(data.get(), QPointF(300, f.rowY(TrackKind::video, 0)), {}));
    // V1 locked: the first unlocked video track; every audio track locked: a new one.
    EXPECT_EQ(f.canvas->dropInfo()->video, f.project().videoTracks[1].id);
    // TrackToken::audio() marks an audio track that is still to be created.
    EXPECT_EQ(f.canvas->dropInfo()->audio, TrackToken::audio());
    f.canvas->clearDrop();

    // Lower-case ids are not ours: the model's drag payload is used instead.
    f.model->setDragPayload(DragPayload::solid());
    auto bad = textDrag(QStringLiteral("framewick:") + asset.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(f.canvas->updateDrop(bad.get(), QPointF(300, 200), {}));
    ASSERT_EQ(f.canvas->preview().ghosts.size(), 1);
    EXPECT_EQ(f.canvas->preview().ghosts[0].kind, ClipKind::solid);
    f.canvas->clearDrop();

    // Nothing readable at all: refused.
    f.model->setDragPayload(std::nullopt);
    // updateDrop and a full drop sequence are both refused, and nothing reaches the undo stack.
    EXPECT_FALSE(f.canvas->updateDrop(textDrag(QStringLiteral("hello")).get(), {300, 200}, {}));
    EXPECT_FALSE(dropAt(*f.canvas, *textDrag(QStringLiteral("hello")), {300, 200}));
    EXPECT_EQ(f.undoSteps(), 0);
}

TEST(TimelineDrops, ProjectsWithoutVideoOrAudioTracksRefuseDrops) {
    // A project with only a video track refuses even a solid, and adds no clip.
    Project p{Project::Empty{}};
    p.videoTracks.append(Track(TrackKind::video));
    GestureFixture f(p);
    auto data = textDrag(QStringLiteral("framewick:solid"));
    EXPECT_FALSE(f.canvas->updateDrop(data.get(), {300, 100}, {}));
    EXPECT_FALSE(dropAt(*f.canvas, *data, {300, 100}));
    EXPECT_TRUE(f.project().clips.isEmpty());
}

TEST(TimelineDrops, FileDropLabelAndRemoteUrls) {
    // Only the last suffix is dropped, so the label keeps .take2. With several files the label
    // reads "first + count more".
    EXPECT_EQ(TimelineCanvas::fileDropLabel({QUrl::fromLocalFile("/a/Interview.take2.mov")}),
              QStringLiteral("Interview.take2"));
    EXPECT_EQ(TimelineCanvas::fileDropLabel({QUrl::fromLocalFile("/a/x.mov"),
                                             QUrl::fromLocalFile("/a/y.mov"),
                                             QUrl::fromLocalFile("/a/z.mov")}),
              QStringLiteral("x + 2 more"));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/a.mov"))});
    EXPECT_TRUE(TimelineCanvas::localFileURLs(&remote).isEmpty());

    Clips c;
    GestureFixture f(basicProject(&c));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/a/x.mov"), QUrl::fromLocalFile("/a/y.mov"),
                   QUrl::fromLocalFile("/a/z.mov")});
    // Local files over the A2 row show one audio ghost 5 s long, labelled for the whole group.
    ASSERT_TRUE(f.canvas->updateDrop(&files, QPointF(300, f.rowY(TrackKind::audio, 1)), {}));
    ASSERT_EQ(f.canvas->preview().ghosts.size(), 1);
    EXPECT_EQ(f.canvas->preview().ghosts[0].kind, ClipKind::audio);
    EXPECT_DOUBLE_EQ(f.canvas->preview().ghosts[0].duration, 5);
    EXPECT_EQ(f.canvas->preview().fileGhostLabel, QStringLiteral("x + 2 more"));
    EXPECT_FALSE(f.canvas->updateDrop(&remote, {300, 100}, {}));
}

TEST(TimelineDrops, FileDropLandsOnATrackThatStillExists) {
    // Generates a 1 s 160×120 test clip with a 440 Hz tone, so the import runs on real media.
    const QString movie =
        makeMedia(QStringLiteral("timeline-drop.mp4"),
                  {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-f", "lavfi",
                   "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-shortest"});
    ASSERT_FALSE(movie.isEmpty()) << "ffmpeg could not make the test media";
    Clips c;
    Project p = basicProject(&c);
    p.clips = {};
    GestureFixture f(p);
    const QUuid v2 = f.project().videoTracks[1].id;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(movie)});
    // x 100 at 100 pps means the clip is expected to start at 1 s.
    ASSERT_TRUE(dropAt(*f.canvas, files, QPointF(100, f.rowY(TrackKind::video, 1))));
    // The target row goes away while the import runs.
    f.model->deleteTrack(v2);
    QElapsedTimer clock;
    clock.start();
    // Events are pumped for up to 60 s until the import places a clip.
    while (f.project().clips.isEmpty() && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_FALSE(f.project().clips.isEmpty()) << "the import placed nothing";
    for (const Clip &k : f.project().clips) {
        EXPECT_NE(k.trackID, v2);
        EXPECT_TRUE(f.project().findTrack(k.trackID)) << "a clip landed on a missing track";
        EXPECT_NEAR(k.start, 1.0, 1e-9);
    }
}
