/*
 * Checks how the model reloads and adopts asset files. reloadAssets re-probes the listed assets in
 * place and ends with a callback. adoptReplacementFiles looks beside each missing file for a
 * single media file with the same base name and takes it over. Each test sets assets recorded as
 * two seconds of 160x120 video, places a half-second file where needed, and watches projectChanged
 * notices, dirtiness, the undo stack and clip durations.
 */
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/MediaLibrary.h"
#include "playback/SourcePreviewState.h"

#include <QElapsedTimer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Half a second of picture.
QString halfSecondVideo() {
    return makeMedia(u"reload-half.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x120:rate=30:duration=0.5"_s,
                      u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

class LibraryReload : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(halfSecondVideo().isEmpty()) << "ffmpeg could not make the test media";
        disk = f.dir.filePath(u"disk"_s);
        QDir().mkpath(disk);
        m = f.makeModel();
        f.loop.runPending();
    }

    QString at(const QString &relative) const { return disk + u'/' + relative; }

    // An asset as it was recorded before its file went away: two seconds of video.
    MediaAsset recorded(const QString &path) const {
        MediaAsset a;
        a.path = path;
        a.name = u"clip"_s;
        a.kind = MediaKind::video;
        a.duration = 2;
        a.width = 160;
        a.height = 120;
        a.fps = 30;
        // relativePath is set so tests can see that a reload keeps it and an adoption clears it.
        a.relativePath = u"disk/clip.mkv"_s;
        return a;
    }

    // Blocks until adoptReplacementFiles calls back, with pumpUntil driving the loop.
    void adopt() {
        bool done = false;
        m->adoptReplacementFiles([&] { done = true; });
        ASSERT_TRUE(pumpUntil(f.loop, [&] { return done; }));
    }

    EditorFixture f;
    QString disk;
    std::unique_ptr<EditorModel> m;
};

TEST_F(LibraryReload, ReloadKeepsIdAndRelativePath) {
    const QString path = place(halfSecondVideo(), at(u"a.mp4"_s));
    MediaAsset old = recorded(path);
    old.name = u"Interview"_s;
    old.relativePath = u"disk/a.mp4"_s;
    const MediaAsset vanished = recorded(at(u"gone.mp4"_s));
    Project p = m->project();
    p.assets = {old, vanished};
    m->setProject(p);
    // Showing the asset in the source preview lets the test check that a reload closes the
    // preview.
    m->sourcePreview().showImage(old, QImage(), 0);
    int notices = 0;
    QObject::connect(m.get(), &EditorModel::projectChanged, [&] { ++notices; });

    bool done = false;
    // The list mixes a present file, a vanished one and an id no asset has. Only the first is
    // re-probed, the vanished asset stays as recorded, and the unknown id is passed over.
    m->reloadAssets({old.id, vanished.id, QUuid::createUuid()}, [&] { done = true; });
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return done; }));

    const MediaAsset now = m->project().assets[0];
    EXPECT_EQ(now.id, old.id);
    EXPECT_EQ(now.name, u"Interview"_s);
    EXPECT_EQ(now.relativePath, u"disk/a.mp4"_s);
    // Duration goes from the recorded 2 seconds to the probed 0.5, while id, name and relative
    // path carry over.
    EXPECT_NEAR(now.duration, 0.5, 0.05);
    EXPECT_EQ(now.bookmark, Bookmark::make(path));
    EXPECT_EQ(m->project().assets[1], vanished);
    EXPECT_FALSE(m->sourcePreview().current());
    EXPECT_GE(notices, 2) << "the write and the closing notice";
    // A reload does not count as an edit, so the project stays clean.
    EXPECT_FALSE(m->isDirty());
}

TEST_F(LibraryReload, ReloadingNothingStillClosesTheRound) {
    f.loop.advance(5);
    m->sourcePreview().showImage(MediaAsset(), QImage(), 0);
    int notices = 0;
    QObject::connect(m.get(), &EditorModel::projectChanged, [&] { ++notices; });
    bool done = false;

    // With an empty list the callback runs before reloadAssets returns, with no loop pumping, and
    // it still sends one notice and leaves a rebuild pending.
    m->reloadAssets({}, [&] { done = true; });

    EXPECT_TRUE(done);
    EXPECT_FALSE(m->sourcePreview().current());
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(m->rebuildPending());
}

TEST_F(LibraryReload, SameNamedFileReplacesAMissingOneAndCutsClipsAtItsEnd) {
    const QString replacement = place(halfSecondVideo(), at(u"clip.m4v"_s));
    const MediaAsset missing = recorded(at(u"clip.mkv"_s));
    Project p = m->project();
    p.assets = {missing};
    const QUuid track = p.videoTracks[0].id;
    Clip across(track, ClipKind::video, 0, 1);
    across.assetID = missing.id;
    // across uses source 0 to 1 second, which runs past the new file's 0.5 second end. beyond
    // starts at source 1.2, which lies wholly past that end.
    Clip beyond(track, ClipKind::video, 3, 0.5);
    beyond.assetID = missing.id;
    beyond.sourceStart = 1.2;
    p.clips = {across, beyond};
    m->setProject(p);

    adopt();

    ASSERT_EQ(m->project().assets.size(), 1);
    const MediaAsset now = m->project().assets[0];
    EXPECT_EQ(now.id, missing.id);
    EXPECT_EQ(now.name, u"clip"_s);
    EXPECT_EQ(now.path, replacement);
    EXPECT_FALSE(now.relativePath);
    EXPECT_EQ(now.bookmark, Bookmark::make(replacement));
    EXPECT_TRUE(m->isDirty());
    ASSERT_EQ(m->project().clips.size(), 1);
    EXPECT_EQ(m->project().clips[0].id, across.id);
    EXPECT_EQ(m->project().clips[0].assetID, missing.id);
    // across is cut to the replacement's length of about 0.5 seconds, and beyond is removed.
    EXPECT_NEAR(m->project().clips[0].duration, now.duration, 0.02);

    ASSERT_EQ(m->undoStack().size(), 1) << "the cut is one undo step";
    m->undo();
    EXPECT_EQ(m->project().clips.size(), 2);
    // Undo brings back both clips but not the old path, because the adoption itself is not on the
    // stack.
    EXPECT_EQ(m->project().assets[0].path, replacement) << "the asset change is no edit";
}

TEST_F(LibraryReload, MissingFileKeepsItsPlaceWithoutASingleMediaCandidate) {
    const struct {
        const char *name;
        QStringList files;
        bool otherAssetOwnsM4v;
    } cases[] = {
        {"two candidates", {u"clip.m4v"_s, u"clip.mp4"_s}, false},
        {"not media", {u"clip.txt"_s}, false},
        {"already an asset", {u"clip.m4v"_s}, true},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = at(u"case%1"_s.arg(round++));
        for (const QString &name : c.files)
            place(halfSecondVideo(), folder + u'/' + name);
        const MediaAsset missing = recorded(folder + u"/clip.mkv"_s);
        Project p = m->project();
        p.assets = {missing};
        if (c.otherAssetOwnsM4v) {
            MediaAsset owner = recorded(folder + u"/clip.m4v"_s);
            owner.name = u"owner"_s;
            p.assets.append(owner);
        }
        m->setProject(p);
        const Project before = m->project();
        // Clearing the stack first lets the check show that adoption added no step.
        m->setUndoStack({});

        adopt();

        EXPECT_EQ(m->project(), before);
        EXPECT_TRUE(m->undoStack().isEmpty());
    }
}

TEST_F(LibraryReload, AdoptingWithEveryFileInPlaceChangesNothing) {
    const QString path = place(halfSecondVideo(), at(u"a.mp4"_s));
    Project p = m->project();
    p.assets = {recorded(path)};
    m->setProject(p);
    int notices = 0;
    QObject::connect(m.get(), &EditorModel::projectChanged, [&] { ++notices; });
    // With every file present, adoption sends no notice; with one file missing, it sends exactly
    // one.
    adopt();
    EXPECT_EQ(notices, 0) << "a tab switch with nothing missing asks every view to redraw";

    p.assets = {recorded(path), recorded(at(u"gone.mp4"_s))};
    m->setProject(p);
    notices = 0;
    adopt();
    EXPECT_EQ(notices, 1) << "views must still hear of a file that went missing";
}

TEST_F(LibraryReload, SettingAnAssetPathRenewsItsBookmark) {
    const QString path = place(halfSecondVideo(), at(u"moved/a.mp4"_s));
    Project p = m->project();
    p.assets = {recorded(at(u"a.mp4"_s))};
    m->setProject(p);

    // setAssetPath changes the path and the bookmark together without recording an undo step.
    m->setAssetPath(0, path);

    EXPECT_EQ(m->project().assets[0].path, path);
    EXPECT_EQ(m->project().assets[0].bookmark, Bookmark::make(path));
    EXPECT_TRUE(m->undoStack().isEmpty());
}

} // namespace
