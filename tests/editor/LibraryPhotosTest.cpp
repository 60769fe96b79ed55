/*
 * Tests receiving promised files from a drop: placeholders, staging, moving, importing and
 * cleaning up the holding folder. receivePromisedFiles gives each TestSource a staging folder and
 * two callbacks. The test then calls write or fail to deliver each file on its own schedule, and
 * pumps or advances the fixture loop to let the model react. Delivered files are moved out of
 * staging under a free name, into "From Photos" beside the document or else the shared holding
 * folder, and then imported. Failures are reported once per drop; a drop gives up after 600 s. The
 * sweep tests share that holding folder between two tabs of a TabsHost.
 */
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/PromisedFiles.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The same half-second 160×120 H.264 clip as the import tests, under its own name.
QString photosClip() {
    return makeMedia(u"photos-clip.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x120:rate=30:duration=0.5"_s,
                      u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// Writes what the test tells it, when it tells it; each file into a folder of its own inside
// the destination, so files of one name can be written side by side.
class TestSource : public PromisedFileSource {
  public:
    explicit TestSource(int files) : m_files(files) {}
    // How many files the drop promises; the model shows placeholders from this.
    int count() const override { return m_files; }
    // Only records the staging folder and callbacks and counts the calls. Nothing is delivered
    // until the test calls write or fail.
    void start(const QString &destinationFolder, FileWritten onFile, FileFailed onError) override {
        folder = destinationFolder;
        written = std::move(onFile);
        failed = std::move(onError);
        ++starts;
    }
    // Only raises the flag, so tests can check whether the model cancelled the source.
    void cancel() override { cancelled = true; }

    // Copies the clip to folder/index/name and reports it through the stored callback on the
    // calling thread. start must already have run.
    QString write(int index, const QString &name, const QString &from = photosClip()) {
        const QString path = folder + u'/' + QString::number(index) + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(QFile::copy(from, path)) << path.toStdString();
        written(index, path);
        return path;
    }
    // Reports file index as failed with a fixed reason.
    void fail(int index) { failed(index, u"not available"_s); }

    QString folder;
    FileWritten written;
    FileFailed failed;
    int starts = 0;
    bool cancelled = false;

  private:
    int m_files;
};

std::shared_ptr<TestSource> source(int files) { return std::make_shared<TestSource>(files); }

// A workspace of several open tabs.
class TabsHost : public ScriptedHost {
  public:
    QList<EditorModel *> open;
    // The tabs the workspace reports as open; the sweep consults them.
    QList<EditorModel *> tabs() const override { return open; }
};

// A video asset at path, optionally with a separate playable copy.
MediaAsset assetAt(const QString &path, const std::optional<QString> &playable = std::nullopt) {
    MediaAsset a;
    a.path = path;
    a.playablePath = playable;
    a.kind = MediaKind::video;
    return a;
}

Project projectUsing(const QList<MediaAsset> &assets) {
    Project p;
    for (const MediaAsset &a : assets)
        p.assets.append(a);
    return p;
}

class LibraryPhotos : public ::testing::Test {
  protected:
    // Marks the model as not awaiting a document, which
    // SweepWaitsWhileAnOpenTabStillAwaitsItsDocument shows would hold back a sweep. The holding
    // folder is read once for path checks.
    void SetUp() override {
        ASSERT_FALSE(photosClip().isEmpty()) << "ffmpeg could not make the test media";
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        holding = EditorModel::photosHoldingFolder();
    }

    // Pumps until no placeholders are left and importCount reaches the given value. Pass 1 when
    // the test keeps an outside import running.
    bool settled(int importCount = 0) {
        return pumpUntil(f.loop, [&] {
            return m->incomingFiles().isEmpty() && m->importCount() == importCount;
        });
    }

    QStringList assetPaths() const {
        QStringList paths;
        for (const MediaAsset &a : m->project().assets)
            paths.append(a.path);
        return paths;
    }

    EditorFixture f;
    std::unique_ptr<EditorModel> m;
    QString holding;
};

// An empty drop changes nothing. Counts 0, 1 and 2 are expected to give four placeholders, so a
// source reporting 0 still shows one.
TEST_F(LibraryPhotos, DropShowsOnePlaceholderPerExpectedFileAtOnce) {
    m->receivePromisedFiles({});
    EXPECT_TRUE(m->incomingFiles().isEmpty());
    EXPECT_EQ(m->importCount(), 0);

    m->setMediaFolder(u"/media/shoot"_s);
    const QList<std::shared_ptr<TestSource>> sources{source(0), source(1), source(2)};
    m->receivePromisedFiles({sources[0], sources[1], sources[2]});

    const QList<QUuid> placeholders = m->incomingFiles();
    ASSERT_EQ(placeholders.size(), 4);
    const QUuid drop = m->incomingDrop().value(placeholders[0]);
    for (const QUuid &id : placeholders)
        EXPECT_EQ(m->incomingDrop().value(id), drop);
    // The drop moves the library to the top level, reveals the first placeholder and counts as one
    // import.
    EXPECT_FALSE(m->mediaFolder());
    ASSERT_TRUE(m->mediaReveal());
    EXPECT_EQ(m->mediaReveal()->target, MediaPick::incoming(placeholders[0]));
    EXPECT_EQ(m->importCount(), 1);

    // Every source shares one staging folder, holding/.incoming/<UUID in upper case>, and each is
    // started exactly once.
    const QString staging = sources[0]->folder;
    EXPECT_EQ(QFileInfo(staging).absolutePath(), holding + u"/.incoming"_s);
    const QString name = QFileInfo(staging).fileName();
    EXPECT_EQ(name, name.toUpper());
    EXPECT_FALSE(QUuid::fromString(name).isNull());
    EXPECT_TRUE(QFileInfo(staging).isDir());
    for (const auto &s : sources) {
        EXPECT_EQ(s->starts, 1);
        EXPECT_EQ(s->folder, staging);
    }
}

// No document means the holding folder. A saved document means "From Photos" beside it. An
// override is normalised, so "scratch/../held" becomes "held", and clearing it restores the
// default.
TEST_F(LibraryPhotos, DestinationIsBesideTheDocumentElseTheHoldingFolder) {
    EXPECT_EQ(m->photosDestinationFolder(), holding);
    m->setFileURL(f.dir.filePath(u"Films/Trip.wick"_s));
    EXPECT_EQ(m->photosDestinationFolder(), f.dir.filePath(u"Films/From Photos"_s));

    m->setFileURL(std::nullopt);
    EditorModel::setPhotosHoldingFolderOverride(f.dir.filePath(u"scratch/../held"_s));
    EXPECT_EQ(m->photosDestinationFolder(), f.dir.filePath(u"held"_s));
    EditorModel::setPhotosHoldingFolderOverride(std::nullopt);
    EXPECT_EQ(EditorModel::photosHoldingFolder(), holding);
}

// freeFileURL numbers the stem before the last suffix, starting at 2: "IMG_0001.mov" becomes
// "IMG_0001 2.mov". A name with no suffix gets " 2" appended, and "a.tar.gz" becomes "a.tar 2.gz".
TEST_F(LibraryPhotos, FreeFileNameNumbersTheStemBeforeTheExtension) {
    const QString folder = f.dir.filePath(u"names"_s);
    struct Case {
        QStringList existing;
        QString wanted;
        QString given;
    };
    const QList<Case> cases = {
        {{}, u"IMG_0001.mov"_s, u"IMG_0001.mov"_s},
        {{u"IMG_0001.mov"_s}, u"IMG_0001.mov"_s, u"IMG_0001 2.mov"_s},
        {{u"IMG_0001.mov"_s, u"IMG_0001 2.mov"_s}, u"IMG_0001.mov"_s, u"IMG_0001 3.mov"_s},
        {{u"clip"_s}, u"clip"_s, u"clip 2"_s},
        {{u"a.tar.gz"_s}, u"a.tar.gz"_s, u"a.tar 2.gz"_s},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty folder holding only its taken names.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (const QString &name : c.existing)
            writeBytes(folder + u'/' + name, "taken");
        EXPECT_EQ(EditorModel::freeFileURL(folder + u'/' + c.wanted), folder + u'/' + c.given)
            << c.wanted.toStdString();
    }
    // A dangling link still takes its name.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile::link(folder + u"/gone.mov"_s, folder + u"/IMG.mov"_s);
    EXPECT_EQ(EditorModel::freeFileURL(folder + u"/IMG.mov"_s), folder + u"/IMG 2.mov"_s);
}

// Two files of one name arrive while another import runs; each is moved out of staging
// under a free name, imported interactively and selected, and the drop ends exactly once.
TEST_F(LibraryPhotos, DeliveredFilesAreMovedBesideTheDocumentImportedAndSelected) {
    const QString destination = f.dir.filePath(u"Films/From Photos"_s);
    // The name IMG_0001.mp4 is already taken in the destination, so the two deliveries become " 2"
    // and " 3" and the existing file keeps its bytes.
    writeBytes(destination + u"/IMG_0001.mp4"_s, "already here");
    m->setFileURL(f.dir.filePath(u"Films/Trip.wick"_s));
    // Raises importCount to 1 for an outside import that stays open, so the drop must end with 1,
    // not 0.
    m->beginExternalImport();
    m->setFolderSelection({u"/media/shoot"_s});

    const auto s = source(2);
    m->receivePromisedFiles({s});
    const QString staging = s->folder;
    QString first;
    // The first file is reported from another thread and joined before the second is written.
    std::thread([&] { first = s->write(0, u"IMG_0001.mp4"_s); }).join();
    const QString second = s->write(1, u"IMG_0001.mp4"_s);
    // Both files leave staging within this one runPending.
    f.loop.runPending();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));

    ASSERT_TRUE(settled(1));
    const QStringList expected{destination + u"/IMG_0001 2.mp4"_s,
                               destination + u"/IMG_0001 3.mp4"_s};
    QStringList paths = assetPaths();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, expected);
    for (const QString &path : expected)
        EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(readBytes(destination + u"/IMG_0001.mp4"_s), "already here");

    IDSet all;
    for (const MediaAsset &a : m->project().assets)
        all.insert(a.id);
    EXPECT_EQ(m->mediaSelection(), all);
    EXPECT_TRUE(m->folderSelection().isEmpty());
    EXPECT_TRUE(m->incomingDrop().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_FALSE(m->importError());
    // Advancing 700 s, past the drop's 600 s limit, must not disturb the outside import's count.
    f.loop.advance(700);
    EXPECT_EQ(m->importCount(), 1);
}

TEST_F(LibraryPhotos, FailedDeliveriesAreCountedInOneMessageAtTheEnd) {
    // file delivers a real copy, error calls the failure callback, and unmovable reports a path in
    // staging that was never written, so the move cannot happen.
    enum class Step { file, error, unmovable };
    struct Case {
        QList<Step> steps;
        QString message;
    };
    // One failure reads "One file", several read "N files". The message appears only after the
    // last file of the drop.
    const QList<Case> cases = {
        {{Step::error, Step::file, Step::file}, u"One file couldn't be brought in."_s},
        {{Step::file, Step::error, Step::unmovable}, u"2 files couldn't be brought in."_s},
        {{Step::error, Step::unmovable, Step::error}, u"3 files couldn't be brought in."_s},
    };
    int round = 0;
    for (const Case &c : cases) {
        ++round;
        // Clears the previous case's message so each case's text is checked alone.
        m->setImportError(std::nullopt);
        const auto s = source(int(c.steps.size()));
        m->receivePromisedFiles({s});
        for (int i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
            case Step::file:
                // round * 10 + i keeps names unique across cases: round 2, file 0 gives
                // IMG_20.mp4.
                s->write(i, u"IMG_"_s + QString::number(round * 10 + i) + u".mp4"_s);
                break;
            case Step::error:
                s->fail(i);
                break;
            case Step::unmovable:
                s->written(i, s->folder + u"/never-written.mov"_s);
                break;
            }
            f.loop.runPending();
            if (i + 1 < c.steps.size()) {
                EXPECT_FALSE(m->importError()) << "reported before the drop ended";
            }
        }
        ASSERT_TRUE(settled());
        EXPECT_EQ(m->importError(), c.message);
        EXPECT_TRUE(m->incomingDrop().isEmpty());
        // The staging folder is removed once the drop ends, whatever failed.
        EXPECT_FALSE(QFileInfo::exists(s->folder));
    }
}

TEST_F(LibraryPhotos, CancelledItemThrowsAwayTheNextFileOfItsDrop) {
    const auto s = source(2);
    m->receivePromisedFiles({s});
    const QList<QUuid> placeholders = m->incomingFiles();
    ASSERT_EQ(placeholders.size(), 2);
    const QUuid drop = m->incomingDrop().value(placeholders[0]);
    m->setIncomingSelection({placeholders[0]});

    // Cancelling a placeholder removes it, clears the incoming selection and records one pending
    // cancel for the drop.
    m->cancelIncoming({placeholders[0]});
    EXPECT_EQ(m->incomingFiles(), QList<QUuid>{placeholders[1]});
    EXPECT_TRUE(m->incomingSelection().isEmpty());
    EXPECT_EQ(m->incomingCancels().value(drop), 1);

    // The next file the drop delivers is deleted and the pending cancel is spent, while the other
    // placeholder stays.
    const QString first = s->write(0, u"first.mp4"_s);
    f.loop.runPending();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(m->incomingCancels().value(drop), 0);
    EXPECT_EQ(m->incomingFiles(), QList<QUuid>{placeholders[1]});

    s->write(1, u"second.mp4"_s);
    ASSERT_TRUE(settled());
    // With no document, the surviving file lands in the holding folder.
    EXPECT_EQ(assetPaths(), QStringList{holding + u"/second.mp4"_s});
    EXPECT_FALSE(QFileInfo::exists(holding + u"/first.mp4"_s));
    EXPECT_FALSE(m->importError());
    EXPECT_TRUE(m->incomingCancels().isEmpty());
    EXPECT_TRUE(m->incomingDrop().isEmpty());
}

// The drop gives up after 600 s without a message, whatever failed; a file that comes
// later is still imported.
TEST_F(LibraryPhotos, DropWhoseFilesNeverComeGivesUpAfterTenMinutes) {
    const auto s = source(3);
    m->receivePromisedFiles({s});
    // A failure removes its placeholder at once, so 3 becomes 2.
    s->fail(0);
    f.loop.runPending();
    EXPECT_EQ(m->incomingFiles().size(), 2);

    // Still waiting at 599.9 s. By 600.1 s the drop has ended silently, its staging is removed,
    // and the source is not cancelled.
    f.loop.advance(599.9);
    EXPECT_EQ(m->incomingFiles().size(), 2);
    EXPECT_EQ(m->importCount(), 1);
    f.loop.advance(0.2);
    EXPECT_TRUE(m->incomingFiles().isEmpty());
    EXPECT_TRUE(m->incomingDrop().isEmpty());
    EXPECT_EQ(m->importCount(), 0);
    EXPECT_FALSE(m->importError());
    EXPECT_FALSE(QFileInfo::exists(s->folder));
    EXPECT_FALSE(s->cancelled);

    // Staging is recreated because giving up removed it. A file delivered afterwards is still
    // imported into the holding folder.
    QDir().mkpath(s->folder);
    s->write(1, u"late.mp4"_s);
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return m->project().assets.size() == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(assetPaths(), QStringList{holding + u"/late.mp4"_s});
    EXPECT_FALSE(m->importError());
}

TEST_F(LibraryPhotos, ClosingTheTabStopsItsDrops) {
    const auto s = source(2);
    m->receivePromisedFiles({s});
    // Destroying the model cancels its source.
    m.reset();
    EXPECT_TRUE(s->cancelled);

    // After the model is gone, a late delivery stays where it was written, even past the 600 s
    // limit.
    const QString file = s->write(0, u"after.mp4"_s);
    f.loop.advance(601);
    EXPECT_TRUE(QFileInfo::exists(file));
}

// A file in the holding folder is imported. Saving to Films/Trip.wick moves it into Films/From
// Photos, keeping the asset id, and the saved document records the new path.
TEST_F(LibraryPhotos, SavingMovesHeldFilesIntoFromPhotosBesideTheDocument) {
    const QString held = holding + u"/IMG_0001.mp4"_s;
    ASSERT_TRUE(QFile::copy(photosClip(), held));
    std::optional<QList<MediaAsset>> imported;
    m->importFiles({held}, false, [&](const QList<MediaAsset> &a) { imported = a; });
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return imported.has_value(); }));
    ASSERT_EQ(assetPaths(), QStringList{held});
    const QUuid id = m->project().assets[0].id;

    const QString document = f.dir.filePath(u"Films/Trip.wick"_s);
    // The document's folder must exist before save.
    QDir().mkpath(QFileInfo(document).absolutePath());
    ASSERT_TRUE(m->save(document));

    const QString moved = f.dir.filePath(u"Films/From Photos/IMG_0001.mp4"_s);
    EXPECT_EQ(assetPaths(), QStringList{moved});
    EXPECT_EQ(m->project().assets[0].id, id);
    EXPECT_TRUE(QFileInfo::exists(moved));
    EXPECT_FALSE(QFileInfo::exists(held));
    ASSERT_TRUE(readDocument(document));
    EXPECT_EQ(readDocument(document)->assets[0].path, moved);
}

// The holding folder is shared by every tab: the sweep keeps what any open tab uses or is
// still receiving, and lets go of it once that tab has closed.
TEST_F(LibraryPhotos, SweepRemovesOnlyHeldFilesNoOpenTabUses) {
    TabsHost host;
    // Two tabs on one TabsHost, both marked as not awaiting a document, so the sweep may run.
    auto opened = std::make_unique<EditorModel>(u"1"_s, false, &host, &f.loop);
    auto other = std::make_unique<EditorModel>(u"2"_s, false, &host, &f.loop);
    host.active = opened.get();
    host.open = {opened.get(), other.get()};
    opened->setNeedsRestore(false);
    other->setNeedsRestore(false);
    f.loop.runPending();

    // Held files: used by opened, playable as another asset's playable copy, other in the other
    // tab's project, undone only in its undo stack, and stray plus Stray/ used by nobody. linked
    // is a link to a folder outside, and .incoming/OLD is staging left behind.
    const QString at = holding + u'/';
    for (const QString &name : {u"used.mp4"_s, u"playable.mov"_s, u"other.mp4"_s, u"undone.mp4"_s,
                                u"stray.mp4"_s, u"Stray/inner.jpg"_s})
        writeBytes(at + name, "held");
    const QString outside = f.dir.filePath(u"outside"_s);
    writeBytes(outside + u"/keep.jpg"_s, "mine");
    QFile::link(outside, at + u"linked"_s);
    writeBytes(at + u".incoming/OLD/partial.mov"_s, "half");

    opened->setProject(projectUsing(
        {assetAt(at + u"used.mp4"_s), assetAt(u"/elsewhere/a.heic"_s, at + u"playable.mov"_s)}));
    other->setProject(projectUsing({assetAt(at + u"other.mp4"_s)}));
    other->setUndoStack({projectUsing({assetAt(at + u"undone.mp4"_s)})});

    // The other tab's drop: one file moved out of staging and waiting for its import.
    std::optional<EditorModel::ImportCompletion> waiting;
    // The hook keeps the completion without calling it, so arriving.mp4 has left staging but is
    // not yet an asset.
    other->setImportHook([&](EditorModel &, const QStringList &, bool,
                             EditorModel::ImportCompletion done) { waiting = done; });
    const auto s = source(2);
    other->receivePromisedFiles({s});
    s->write(0, u"arriving.mp4"_s);
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return waiting.has_value(); }));
    const QString staging = s->folder;

    // The sweep keeps each used or arriving file and the live staging folder. It removes stray,
    // Stray, OLD and the link itself, leaving the linked folder's contents alone.
    opened->sweepHeldPhotos();
    for (const QString &name :
         {u"used.mp4"_s, u"playable.mov"_s, u"other.mp4"_s, u"undone.mp4"_s, u"arriving.mp4"_s})
        EXPECT_TRUE(QFileInfo::exists(at + name)) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(at + u"stray.mp4"_s));
    EXPECT_FALSE(QFileInfo::exists(at + u"Stray"_s));
    EXPECT_FALSE(QFileInfo(at + u"linked"_s).isSymLink());
    EXPECT_EQ(readBytes(outside + u"/keep.jpg"_s), "mine");
    EXPECT_FALSE(QFileInfo::exists(at + u".incoming/OLD"_s));
    EXPECT_TRUE(QFileInfo(staging).isDir());

    // Once the other tab has closed, its files, its arriving file and the whole .incoming folder
    // go, while opened's files stay.
    host.open = {opened.get()};
    other.reset();
    opened->sweepHeldPhotos();
    EXPECT_TRUE(QFileInfo::exists(at + u"used.mp4"_s));
    EXPECT_TRUE(QFileInfo::exists(at + u"playable.mov"_s));
    EXPECT_FALSE(QFileInfo::exists(at + u"other.mp4"_s));
    EXPECT_FALSE(QFileInfo::exists(at + u"arriving.mp4"_s));
    EXPECT_FALSE(QFileInfo::exists(at + u".incoming"_s));
}

// A tab still awaiting its document blocks the sweep entirely. Once it no longer waits, the unused
// draft is removed.
TEST_F(LibraryPhotos, SweepWaitsWhileAnOpenTabStillAwaitsItsDocument) {
    TabsHost host;
    auto opened = std::make_unique<EditorModel>(u"1"_s, false, &host, &f.loop);
    auto restoring = std::make_unique<EditorModel>(u"2"_s, false, &host, &f.loop);
    host.active = opened.get();
    host.open = {opened.get(), restoring.get()};
    opened->setNeedsRestore(false);
    restoring->setNeedsRestore(true);
    writeBytes(holding + u"/draft.mp4"_s, "held");

    opened->sweepHeldPhotos();
    EXPECT_TRUE(QFileInfo::exists(holding + u"/draft.mp4"_s));
    restoring->setNeedsRestore(false);
    opened->sweepHeldPhotos();
    EXPECT_FALSE(QFileInfo::exists(holding + u"/draft.mp4"_s));
}

} // namespace
