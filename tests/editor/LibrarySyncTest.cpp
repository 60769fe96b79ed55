// Library folders following the disk, and media files changed in place read again.
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/MediaLibrary.h"
#include "media/MediaStore.h"
#include "playback/PlaybackEngine.h"
#include "playback/SourcePreviewState.h"

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

namespace {

// Builds the one-second 160x120 clip at 10 fps with makeMedia; an empty result means it could not
// be made, which SetUp treats as fatal.
QString oneSecondVideo() {
    return makeMedia(QStringLiteral("sync-1s.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p"});
}

// Same picture at half the length (5 frames at 10 fps), so a file that is read again shows a
// duration near 0.5 instead of 1.0; the reload and rewrite tests rely on this difference.
QString halfSecondAt10fps() {
    return makeMedia(QStringLiteral("sync-half.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=0.5", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p"});
}

// Every test gets a fresh model over a "disk" folder in the fixture's directory: files are copied
// in with put, imported with importAll, changed on disk, and then followed with sync or a disk
// check.
class LibrarySync : public ::testing::Test {
  protected:
    // Both media files are made before the model so that missing ffmpeg fails at setup and not
    // halfway through a test.
    void SetUp() override {
        ASSERT_FALSE(oneSecondVideo().isEmpty()) << "ffmpeg could not make the test media";
        ASSERT_FALSE(halfSecondAt10fps().isEmpty());
        m = f.makeModel();
        disk = f.dir.filePath(QStringLiteral("disk"));
    }

    QString at(const QString &relative) const { return disk + u'/' + relative; }

    // Copies `source` to `relative` under the disk folder, replacing what was there.
    QString put(const QString &relative, const QString &source = oneSecondVideo()) {
        const QString path = at(relative);
        // Creates intermediate folders such as "Shoot/sub" on first use.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy refuses to overwrite an existing file, so the old copy is removed first;
        // this is what lets put rewrite a file in place.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(source, path)) << qPrintable(path);
        return path;
    }

    // Runs posted work (background results come back as posted work) until `done` holds;
    // the manual clock stands still.
    bool pump(const std::function<bool()> &done, double seconds = 60) {
        // Wall-clock timeout: 60 seconds becomes 60000 ms; on timeout pump returns false and the
        // caller's assertion fails.
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > qint64(seconds * 1000))
                return false;
            QThread::msleep(2);
            f.loop.runPending();
        }
        // One more drain after `done` holds delivers work posted by the same step that made it
        // true.
        f.loop.runPending();
        return true;
    }

    // Waits for importCount to reach zero, then clears the dirty flag so later checks see only
    // what the sync changed.
    void importAll(const QStringList &paths) {
        m->importFiles(paths, false);
        ASSERT_TRUE(pump([&] { return m->importCount() == 0; })) << "the import never ended";
        m->setIsDirty(false);
    }

    bool sync() {
        bool done = false;
        // The callback writes a local taken by reference, so pump must see it run before sync
        // returns; false means it never ran within the timeout.
        m->syncMediaFolders([&] { done = true; });
        return pump([&] { return done; });
    }

    // Linear search by exact path string; nullopt when no asset has that path, e.g. after a file
    // is dropped.
    std::optional<MediaAsset> assetAt(const QString &path) const {
        for (const MediaAsset &a : m->project().assets)
            if (a.path == path)
                return a;
        return std::nullopt;
    }

    std::optional<MediaAsset> assetWith(const QUuid &id) const { return m->project().asset(id); }

    // Drops the asset onto the first video track and the first audio track (or a new-audio token
    // when there is none) at time 0, which makes the asset count as used on the timeline.
    void addClipOf(const QUuid &asset) {
        const Project &p = m->project();
        m->addClips(m->clips(DragPayload::asset(asset), p.videoTracks[0].id,
                             p.audioTracks.isEmpty() ? TrackToken::audio() : p.audioTracks[0].id,
                             0));
    }

    // Records what synchronisations hand to the import instead of importing it.
    void offerImportsToHook() {
        // Shared so that the hook, which the model keeps, and the fixture append to and read the
        // same list.
        auto offered = std::make_shared<QList<QStringList>>();
        hookOffers = offered;
        m->setImportHook([offered](EditorModel &model, const QStringList &paths, bool interactive,
                                   EditorModel::ImportCompletion) {
            EXPECT_FALSE(interactive);
            offered->append(paths);
            // Lowers the count by one for each offer, as a finished import would, so tests can
            // still wait for importCount to reach zero.
            model.setImportCount(model.importCount() - 1);
        });
    }
    // Empty until offerImportsToHook has been called.
    QList<QStringList> offers() const { return hookOffers ? *hookOffers : QList<QStringList>(); }

    EditorFixture f;
    std::unique_ptr<EditorModel> m;
    QString disk;
    std::shared_ptr<QList<QStringList>> hookOffers;
};

// Renaming "Shoot" to "Shoot 2" on disk keeps the folder's id, relative path and bookmark, and
// keeps both asset ids and names; only the path prefix changes, e.g. ".../Shoot/sub/b.mp4" becomes
// ".../Shoot 2/sub/b.mp4". The clip still points at asset a.
TEST_F(LibrarySync, RenamedFolderIsFollowedKeepingIdsClipsAndNames) {
    const QString shoot = at(QStringLiteral("Shoot"));
    put(QStringLiteral("Shoot/a.mp4"));
    put(QStringLiteral("Shoot/sub/b.mp4"));
    importAll({shoot});
    ASSERT_EQ(m->project().assets.size(), 2);
    ASSERT_TRUE(m->project().folders && m->project().folders->size() == 1);
    const MediaFolder folder = (*m->project().folders)[0];
    const MediaAsset a = *assetAt(shoot + QStringLiteral("/a.mp4"));
    const MediaAsset b = *assetAt(shoot + QStringLiteral("/sub/b.mp4"));
    addClipOf(a.id);
    ASSERT_FALSE(m->project().clips.isEmpty());
    // Taken before the rename so the sync's own effect on the clips and on undo can be measured.
    const auto undoSteps = m->undoStack().size();
    const auto clipCount = m->project().clips.size();

    const QString renamed = at(QStringLiteral("Shoot 2"));
    ASSERT_TRUE(QDir().rename(shoot, renamed));
    ASSERT_TRUE(sync());

    const Project &p = m->project();
    ASSERT_TRUE(p.folders && p.folders->size() == 1);
    const MediaFolder &moved = (*p.folders)[0];
    EXPECT_EQ(moved.id, folder.id);
    EXPECT_EQ(moved.path, renamed);
    EXPECT_EQ(moved.relativePath, folder.relativePath);
    EXPECT_EQ(moved.bookmark, folder.bookmark);
    ASSERT_EQ(p.assets.size(), 2) << "nothing is imported a second time";
    const auto movedA = assetWith(a.id);
    const auto movedB = assetWith(b.id);
    ASSERT_TRUE(movedA && movedB);
    EXPECT_EQ(movedA->path, renamed + QStringLiteral("/a.mp4"));
    EXPECT_EQ(movedB->path, renamed + QStringLiteral("/sub/b.mp4"));
    EXPECT_EQ(movedA->name, a.name);
    EXPECT_EQ(movedB->name, b.name);
    EXPECT_EQ(Bookmark::resolve(movedA->bookmark), movedA->path) << "read again at the new path";
    EXPECT_EQ(p.clips.size(), clipCount);
    EXPECT_EQ(p.clips[0].assetID, a.id);
    EXPECT_TRUE(m->isDirty());
    // Following the disk marks the project dirty but is not something the user can undo.
    EXPECT_EQ(m->undoStack().size(), undoSteps) << "no undo step";
    EXPECT_EQ(m->importCount(), 0);
}

// A folder moved into the per-user trash folder beside it is treated as gone from the library's
// view: folders and assets stay equal, nothing is dropped, and the project stays clean.
TEST_F(LibrarySync, FolderMovedToTheTrashIsNotFollowedAndKeepsItsAssets) {
    const QString shoot = at(QStringLiteral("Shoot"));
    put(QStringLiteral("Shoot/a.mp4"));
    importAll({shoot});
    const Project before = m->project();
    ASSERT_EQ(before.assets.size(), 1);

    // A trash folder beside it: the only place its bookmark can still find it.
    const QString trash = at(QStringLiteral(".Trash-%1").arg(::getuid()));
    ASSERT_TRUE(QDir().rename(shoot, trash));
    ASSERT_TRUE(sync());

    EXPECT_EQ(m->project().folders, before.folders);
    EXPECT_EQ(m->project().assets, before.assets);
    EXPECT_TRUE(m->droppedFromDisk().isEmpty());
    EXPECT_FALSE(m->isDirty());
    EXPECT_EQ(m->importCount(), 0);
}

// The first case keeps the file-derived name and so takes the new file name "street-2"; the second
// has a name set by the user, which survives the rename.
TEST_F(LibrarySync, FileRenamedOnDiskFollowsItsBookmark) {
    struct Case {
        std::optional<QString> userName;
        QString expected;
    };
    const Case cases[] = {{std::nullopt, QStringLiteral("street-2")},
                          {QStringLiteral("Opening shot"), QStringLiteral("Opening shot")}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Each case gets its own folder (Shoot1, Shoot2) so the second import does not meet the
        // first case's files.
        const QString folder = at(QStringLiteral("Shoot%1").arg(++n));
        const QString street = put(QStringLiteral("Shoot%1/street.mp4").arg(n));
        importAll({folder});
        auto asset = assetAt(street);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->name, QStringLiteral("street"));
        if (c.userName) {
            // The user name is set by editing a copy of the project and installing it, as an edit
            // would.
            Project p = m->project();
            for (qsizetype i = 0; i < p.assets.size(); ++i)
                if (p.assets[i].id == asset->id)
                    p.assets.edit(i).name = *c.userName;
            m->setProject(p);
        }
        const auto assetCount = m->project().assets.size();
        const QString renamed = folder + QStringLiteral("/street-2.mp4");
        ASSERT_TRUE(QFile::rename(street, renamed));
        ASSERT_TRUE(sync());
        EXPECT_EQ(m->importCount(), 0) << "the renamed file is not imported again";
        EXPECT_EQ(m->project().assets.size(), assetCount);
        const auto followed = assetWith(asset->id);
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->path, renamed);
        EXPECT_EQ(followed->name, c.expected);
    }
}

// Three deleted files: an unused one inside a library folder, one used on the timeline, and one
// imported loose. Only the first leaves the project; it is recorded in droppedFromDisk and removed
// from the selection without an undo step.
TEST_F(LibrarySync, DeletedFileLeavesOnlyWhenUnusedInsideAnExistingFolder) {
    const QString shoot = at(QStringLiteral("Shoot"));
    const QString unusedPath = put(QStringLiteral("Shoot/unused.mp4"));
    const QString usedPath = put(QStringLiteral("Shoot/used.mp4"));
    const QString alonePath = put(QStringLiteral("Loose/alone.mp4"));
    importAll({shoot, alonePath});
    const MediaAsset unused = *assetAt(unusedPath);
    const MediaAsset used = *assetAt(usedPath);
    const MediaAsset alone = *assetAt(alonePath);
    // The step before this one still holds the unused asset.
    addClipOf(used.id);
    m->setMediaSelection({unused.id, used.id});
    const auto undoSteps = m->undoStack().size();

    for (const QString &path : {unusedPath, usedPath, alonePath})
        ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(sync());

    EXPECT_FALSE(assetWith(unused.id));
    EXPECT_TRUE(assetWith(used.id)) << "used on the timeline: missing media";
    EXPECT_TRUE(assetWith(alone.id)) << "outside every library folder: missing media";
    EXPECT_EQ(m->droppedFromDisk(), IDSet{unused.id});
    EXPECT_EQ(m->mediaSelection(), IDSet{used.id});
    EXPECT_TRUE(m->isDirty());
    EXPECT_EQ(m->undoStack().size(), undoSteps);
    EXPECT_TRUE(m->project().folders && m->project().folders->size() == 1)
        << "the folder stays even when its files go";

    // The earlier undo snapshot still holds the unused asset, yet undoing does not restore it.
    m->undo();
    EXPECT_FALSE(assetWith(unused.id)) << "undo does not bring a file gone from disk back";
    EXPECT_TRUE(assetWith(used.id));
}

// Deleting the last file of the shown subfolder moves the view to the nearest ancestor that still
// holds files, e.g. "sub/deep" goes to "sub" while sub/x.mp4 remains and to the root otherwise.
// The root itself stays shown even when it is left empty.
TEST_F(LibrarySync, ShownSubfolderMovesUpWhenItsLastFileGoes) {
    struct Case {
        QStringList files;
        QString shown;
        QString deleted;
        QString expected;
    };
    const Case cases[] = {
        {{"a.mp4", "sub/deep/b.mp4"}, "sub/deep", "sub/deep/b.mp4", ""},
        {{"a.mp4", "sub/x.mp4", "sub/deep/b.mp4"}, "sub/deep", "sub/deep/b.mp4", "sub"},
        {{"sub/b.mp4"}, "sub", "sub/b.mp4", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString root = at(QStringLiteral("Walk%1").arg(++n));
        SCOPED_TRACE(root.toStdString());
        for (const QString &file : c.files)
            put(QStringLiteral("Walk%1/").arg(n) + file);
        importAll({root});
        m->setMediaFolder(root + u'/' + c.shown);
        ASSERT_TRUE(QFile::remove(root + u'/' + c.deleted));
        ASSERT_TRUE(sync());
        // An empty expected value stands for the library root.
        const QString expected = c.expected.isEmpty() ? root : root + u'/' + c.expected;
        EXPECT_EQ(m->mediaFolder(), std::optional(expected));
    }
}

// A file that appears in a subfolder is imported without an alert, and the selection and shown
// folder stay as they were. sync returns before that import ends, hence the second pump.
TEST_F(LibrarySync, NewFileInASubfolderIsImportedWithoutQuestionOrSelectionChange) {
    const QString shoot = at(QStringLiteral("Shoot"));
    const QString first = put(QStringLiteral("Shoot/a.mp4"));
    importAll({shoot});
    const MediaAsset a = *assetAt(first);
    m->setMediaSelection({a.id});
    m->setMediaFolder(shoot);

    const QString added = put(QStringLiteral("Shoot/sub/new.mp4"));
    ASSERT_TRUE(sync());
    EXPECT_FALSE(m->syncingFolders());
    ASSERT_TRUE(pump([&] { return m->importCount() == 0 && assetAt(added).has_value(); }));

    const auto imported = assetAt(added);
    ASSERT_TRUE(imported);
    EXPECT_EQ(MediaTree(m->project()).folderPath(imported->id),
              std::optional(shoot + QStringLiteral("/sub")));
    EXPECT_EQ(m->mediaSelection(), IDSet{a.id});
    EXPECT_EQ(m->mediaFolder(), std::optional(shoot));
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

// Seven new files exist, but the dot-file, the file under a dot-folder, the one under a hidden
// path, the one marked unreadable, the one already pending and the text file are all left out;
// only new.mp4 is offered, in a single batch.
TEST_F(LibrarySync, OnlyNewVisibleMediaIsOffered) {
    const QString shoot = at(QStringLiteral("Shoot"));
    put(QStringLiteral("Shoot/a.mp4"));
    importAll({shoot});
    offerImportsToHook();

    const QString fresh = put(QStringLiteral("Shoot/new.mp4"));
    for (const char *name : {"Shoot/.dot.mp4", "Shoot/.cache/x.mp4", "Shoot/hidden/h.mp4",
                             "Shoot/unread.mp4", "Shoot/pending.mp4", "Shoot/notes.txt"})
        writeBytes(at(QString::fromLatin1(name)), "bytes");
    Project p = m->project();
    p.hiddenMedia = QStringList{at(QStringLiteral("Shoot/hidden"))};
    m->setProject(p);
    m->setUnreadable({at(QStringLiteral("Shoot/unread.mp4"))});
    m->setPendingImports({at(QStringLiteral("Shoot/pending.mp4"))});

    ASSERT_TRUE(sync());
    EXPECT_EQ(offers(), QList<QStringList>{{fresh}});
}

// A file whose import failed is kept in the unreadable list by path; even after a real video
// replaces it, a later sync starts no import for that path.
TEST_F(LibrarySync, FileThatFailedToImportIsNeverOfferedAgain) {
    const QString shoot = at(QStringLiteral("Shoot"));
    put(QStringLiteral("Shoot/a.mp4"));
    importAll({shoot});
    const QString bad = at(QStringLiteral("Shoot/bad.mp4"));
    writeBytes(bad, "not a video");

    ASSERT_TRUE(sync());
    ASSERT_TRUE(pump([&] { return m->importCount() == 0; }));
    EXPECT_TRUE(m->unreadable().contains(bad));
    EXPECT_FALSE(assetAt(bad));

    put(QStringLiteral("Shoot/bad.mp4"));
    ASSERT_TRUE(sync());
    EXPECT_EQ(m->importCount(), 0) << "no import started";
    EXPECT_FALSE(assetAt(bad));
}

// A second sync while the first waits for its scan completes at once without scanning; the first
// still finishes later and makes its one offer.
TEST_F(LibrarySync, SecondCallWhileOneRunsReturnsAtOnce) {
    const QString shoot = at(QStringLiteral("Shoot"));
    put(QStringLiteral("Shoot/a.mp4"));
    importAll({shoot});
    offerImportsToHook();
    const QString fresh = put(QStringLiteral("Shoot/new.mp4"));

    bool firstDone = false;
    m->syncMediaFolders([&] { firstDone = true; });
    ASSERT_TRUE(m->syncingFolders()) << "the first run waits for its scan";
    bool secondDone = false;
    m->syncMediaFolders([&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(firstDone);

    ASSERT_TRUE(pump([&] { return firstDone; }));
    EXPECT_FALSE(m->syncingFolders());
    EXPECT_EQ(offers(), QList<QStringList>{{fresh}});
}

// Becoming active starts a sync by itself, so pump waits both for the offer and for the sync to
// end.
TEST_F(LibrarySync, ActivationFollowsTheLibraryFolders) {
    const QString shoot = at(QStringLiteral("Shoot"));
    put(QStringLiteral("Shoot/a.mp4"));
    importAll({shoot});
    offerImportsToHook();
    const QString fresh = put(QStringLiteral("Shoot/new.mp4"));

    m->applicationBecameActive();
    ASSERT_TRUE(pump([&] { return !offers().isEmpty() && !m->syncingFolders(); }));
    EXPECT_EQ(offers(), QList<QStringList>{{fresh}});
}

// Reloading "Shoot/sub" rereads only the assets inside it: a picks up the half-second duration
// while b, in another folder, keeps its old one. The new file at the Shoot root is still offered.
TEST_F(LibrarySync, ReloadingAFolderTakesInNewFilesAndRereadsItsOwn) {
    const QString shoot = at(QStringLiteral("Shoot"));
    const QString inside = put(QStringLiteral("Shoot/sub/a.mp4"));
    const QString outside = put(QStringLiteral("Other/b.mp4"));
    importAll({shoot, outside});
    const MediaAsset a = *assetAt(inside);
    const MediaAsset b = *assetAt(outside);
    offerImportsToHook();
    put(QStringLiteral("Shoot/sub/a.mp4"), halfSecondAt10fps());
    put(QStringLiteral("Other/b.mp4"), halfSecondAt10fps());
    const QString fresh = put(QStringLiteral("Shoot/new.mp4"));

    bool done = false;
    m->reloadFolder(shoot + QStringLiteral("/sub"), [&] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(offers(), QList<QStringList>{{fresh}});
    EXPECT_NEAR(assetWith(a.id)->duration, 0.5, 0.05);
    EXPECT_EQ(assetWith(b.id)->duration, b.duration) << "outside the reloaded folder";
}

// After a file is rewritten, 0.9 seconds of manual time are not enough to read it again; at 1.0 it
// is read, clips past the new 0.5-second end are cut as one undo step, and undoing that step
// restores the clips exactly.
TEST_F(LibrarySync, RewrittenFileIsReadAgainAfterOneQuietSecond) {
    const QString path = put(QStringLiteral("Media/w.mp4"));
    importAll({path});
    const MediaAsset asset = *assetAt(path);
    ASSERT_NEAR(asset.duration, 1.0, 0.05);
    addClipOf(asset.id);
    ASSERT_FALSE(m->project().clips.isEmpty());
    // Copied into a QList so the clips can be compared whole after undo.
    const QList<Clip> clipsBefore(m->project().clips.begin(), m->project().clips.end());
    // Cleared here so the later dirty check shows the cut.
    m->setIsDirty(false);
    const auto undoSteps = m->undoStack().size();

    put(QStringLiteral("Media/w.mp4"), halfSecondAt10fps());
    m->checkDiskChanges();
    EXPECT_TRUE(m->checkingDisk());
    f.loop.runPending();
    f.loop.advance(0.9);
    // An always-true predicate skips the wait and only drains posted work once.
    ASSERT_TRUE(pump([] { return true; }));
    EXPECT_EQ(assetWith(asset.id)->duration, asset.duration) << "not read before a quiet second";

    f.loop.advance(0.1);
    ASSERT_TRUE(pump([&] { return !m->checkingDisk(); }));
    const auto fresh = assetWith(asset.id);
    ASSERT_TRUE(fresh);
    EXPECT_NEAR(fresh->duration, 0.5, 0.05);
    for (const Clip &c : m->project().clips)
        EXPECT_LE(c.duration, fresh->duration + 1e-6) << "clips past the new end are cut";
    EXPECT_EQ(m->undoStack().size(), undoSteps + 1) << "the cut is one undo step";
    EXPECT_TRUE(m->isDirty());

    m->undo();
    EXPECT_EQ(QList<Clip>(m->project().clips.begin(), m->project().clips.end()), clipsBefore);
}

// The file grows every half second. The watch starts at 0.5 s and is still running 59.5 s later;
// after another second (60.5 s) it has given up and left the asset unchanged. A later check starts
// again.
TEST_F(LibrarySync, FileThatKeepsChangingIsGivenUpAfterSixtyRounds) {
    const QString path = at(QStringLiteral("growing.mp4"));
    writeBytes(path, "x");
    MediaAsset asset;
    asset.path = path;
    asset.name = QStringLiteral("growing");
    Project p = m->project();
    p.assets.append(asset);
    m->setProject(p);
    // Recording the current stamp means the first append counts as a change on disk.
    m->media().recordStamp(asset.id, *MediaStore::stampOf(path));

    // Still being written: one more byte every half second.
    TimerHandle writer = f.loop.every(0.5, [path] {
        QFile file(path);
        if (file.open(QIODevice::Append))
            file.write("x");
    });
    f.loop.advance(0.5);
    m->checkDiskChanges();
    ASSERT_TRUE(m->checkingDisk());
    // A second check while one runs must post nothing new, so the pending count stays the same.
    const auto pending = f.loop.pendingCount();
    m->checkDiskChanges();
    EXPECT_EQ(f.loop.pendingCount(), pending) << "no second watch while one runs";

    f.loop.runPending();
    f.loop.advance(59.5);
    EXPECT_TRUE(m->checkingDisk()) << "sixty rounds of one second";
    f.loop.advance(1.0);
    EXPECT_FALSE(m->checkingDisk()) << "given up after the sixtieth round";
    EXPECT_EQ(assetWith(asset.id), std::optional(asset));

    f.loop.cancel(writer);
    m->checkDiskChanges();
    EXPECT_TRUE(m->checkingDisk()) << "the next activation picks it up";
}

// Refreshing an unchanged file leaves the asset, undo and the dirty flag as they were, but still
// clears the source preview and rebuilds the engine.
TEST_F(LibrarySync, RefreshThatChangesNothingLeavesUndoAndDirtyAlone) {
    const QString path = put(QStringLiteral("Media/w.mp4"));
    importAll({path});
    const MediaAsset asset = *assetAt(path);
    // Advancing a second lets any rebuild left by the import run, so the load count taken next is
    // a settled baseline.
    f.loop.advance(1.0);
    ASSERT_FALSE(m->rebuildPending());
    const int loads = m->engine().loadCount();
    const auto undoSteps = m->undoStack().size();
    m->sourcePreview().showImage(asset, QImage(), 0);

    bool done = false;
    m->refreshMedia({asset.id}, [&] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(assetWith(asset.id), std::optional(asset));
    EXPECT_EQ(m->undoStack().size(), undoSteps);
    EXPECT_FALSE(m->isDirty());
    EXPECT_FALSE(m->sourcePreview().current()) << "the source preview is cleared";
    EXPECT_GT(m->engine().loadCount(), loads) << "a rebuild follows";
}

} // namespace
