/*
 * Tests deleting media and folders from the library of an EditorModel, and the two direct project
 * writes: the request history and the export target. LibraryDelete builds a Project in the member
 * p with asset, folder and use, then load hands it to the model. Table-driven tests make a fresh
 * model and project for each case. Each test calls deleteFolder or deleteLibraryItems, then checks
 * the host's recorded alerts, the undo stack, the assets and folders left and hiddenMedia.
 * LibraryHistory checks that recordMagicRequest and setExportTarget mark the model dirty without
 * pushing an undo step.
 */
#include "EditorFixtures.h"

using namespace Qt::StringLiterals;

namespace {

// Shared tail of every confirmation's informative text; each case appends it to its own clip-count
// sentence.
const QString closing =
    u" and will be deleted too. The files stay on your computer, and Undo brings everything "
    u"back."_s;

class LibraryDelete : public ::testing::Test {
  public:
    // Public: the table of setups below builds its projects through a reference.
    void SetUp() override { m = f.makeModel(); }

    // Adds the asset to p only, so the model sees it after load(). An empty name falls back to the
    // file name without its last suffix, so "/m/a.mov" is named "a". Returns the id the new asset
    // carries, so clips can point at it.
    QUuid asset(const QString &path, const QString &name = QString()) {
        MediaAsset a;
        a.path = path;
        a.name = name.isEmpty() ? QFileInfo(path).completeBaseName() : name;
        a.duration = 4;
        p.assets.append(a);
        return a.id;
    }

    // Creates the optional folder list on first use, so a project built without folder() keeps
    // folders unset, which RootLeftWithoutMediaGoesWithItsHiddenPath expects.
    void folder(const QString &path) {
        MediaFolder f;
        f.path = path;
        if (!p.folders)
            p.folders = SharedList<MediaFolder>();
        p.folders->append(f);
    }

    // Adds a clip of length 1 starting at `at` on the first video track, so p must have at least
    // one video track. Clips that share a linkID count as one clip in the confirmation.
    QUuid use(const QUuid &assetID, double at, std::optional<QUuid> link = std::nullopt) {
        Clip c(p.videoTracks[0].id, ClipKind::video, at, 1);
        c.assetID = assetID;
        c.linkID = link;
        p.clips.append(c);
        return c.id;
    }

    // The model takes its own copy here. p stays as the before-state that the undo and cancel
    // checks compare against.
    void load() { m->setProject(p); }

    // Paths in project order; an unset folder list gives an empty list.
    QStringList folderPaths() const {
        QStringList paths;
        if (m->project().folders)
            for (const MediaFolder &f : *m->project().folders)
                paths.append(f.path);
        return paths;
    }

    EditorFixture f;
    Project p;
    std::unique_ptr<EditorModel> m;
};

// The fixture holds folders /m/Shoot and /m/Empty and four assets: three under Shoot at depths 1–3
// and one loose. No asset has a clip, so no confirmation is expected.
TEST_F(LibraryDelete, UnusedMediaGoesWithoutAQuestion) {
    const struct {
        const char *name;
        QString deleted;
        QStringList assetsLeft;
        QStringList foldersLeft;
        std::optional<QStringList> hidden;
        int steps;
    } cases[] = {
        // Every deletion also drops library folders left without media.
        {"root with media", u"/m/Shoot"_s, {u"/m/loose.mov"_s}, {}, {}, 1},
        {"subfolder",
         u"/m/Shoot/x"_s,
         {u"/m/Shoot/a.mov"_s, u"/m/loose.mov"_s},
         {u"/m/Shoot"_s},
         QStringList{u"/m/Shoot/x"_s},
         1},
        {"root without media", u"/m/Empty"_s, {}, {u"/m/Shoot"_s}, {}, 0},
    };
    for (const auto &c : cases) {
        m = f.makeModel();
        p = Project();
        f.host.alerts.clear();
        folder(u"/m/Shoot"_s);
        folder(u"/m/Empty"_s);
        asset(u"/m/Shoot/a.mov"_s);
        asset(u"/m/Shoot/x/b.mov"_s);
        asset(u"/m/Shoot/x/y/c.mov"_s);
        asset(u"/m/loose.mov"_s);
        // With no undo step the assets stay as they were, so the expected list is every asset in
        // insertion order.
        QStringList assetsLeft = c.assetsLeft;
        if (c.steps == 0)
            assetsLeft = {u"/m/Shoot/a.mov"_s, u"/m/Shoot/x/b.mov"_s, u"/m/Shoot/x/y/c.mov"_s,
                          u"/m/loose.mov"_s};
        load();
        // The deleted folder is selected first so the test can check that deleting it clears the
        // folder selection.
        m->setFolderSelection({c.deleted});

        m->deleteFolder(c.deleted);

        EXPECT_TRUE(f.host.alerts.isEmpty()) << c.name;
        // "root without media" deletes nothing the undo stack records, yet the model is still
        // dirty and /m/Empty is gone from the folders.
        EXPECT_EQ(m->undoStack().size(), c.steps) << c.name;
        QStringList paths;
        for (const MediaAsset &a : m->project().assets)
            paths.append(a.path);
        EXPECT_EQ(paths, assetsLeft) << c.name;
        EXPECT_EQ(folderPaths(), c.foldersLeft) << c.name;
        // Deleting a subfolder keeps its root and writes the subfolder path into hiddenMedia.
        // Deleting a root leaves hiddenMedia unset.
        EXPECT_EQ(m->project().hiddenMedia, c.hidden) << c.name;
        EXPECT_TRUE(m->folderSelection().isEmpty()) << c.name;
        EXPECT_TRUE(m->isDirty()) << c.name;
        // Undo is only checked where a step was recorded, against the assets in the p snapshot.
        if (c.steps == 1) {
            m->undo();
            EXPECT_EQ(m->project().assets, p.assets) << c.name << ": undo brings them back";
        }
    }
}

// Deleting /m/Shoot/x removes the only asset, which leaves the root /m/Shoot with no media. The
// root then goes too, and so does the path that would have hidden x. folders and hiddenMedia both
// return to unset, all in one undo step.
TEST_F(LibraryDelete, RootLeftWithoutMediaGoesWithItsHiddenPath) {
    folder(u"/m/Shoot"_s);
    asset(u"/m/Shoot/x/b.mov"_s);
    load();

    m->deleteFolder(u"/m/Shoot/x"_s);

    EXPECT_TRUE(m->project().assets.isEmpty());
    EXPECT_FALSE(m->project().folders);
    EXPECT_FALSE(m->project().hiddenMedia);
    EXPECT_EQ(m->undoStack().size(), 1);
}

// Each setUp fills the media ids and folder paths to delete and adds the clips that use them. The
// expected message names one item or counts several, and the informative text counts the clips
// that use them.
TEST_F(LibraryDelete, ConfirmationCountsClipsAndNamesTheItems) {
    struct Case {
        const char *name;
        std::function<void(LibraryDelete &, IDSet &, QSet<QString> &)> setUp;
        QString message;
        QString informative;
    };
    const Case cases[] = {
        {"linked pair counts once",
         [](LibraryDelete &t, IDSet &media, QSet<QString> &) {
             const QUuid a = t.asset(u"/m/a.mov"_s, u"Interview"_s);
             const QUuid link = QUuid::createUuid();
             t.use(a, 0, link);
             t.use(a, 0, link);
             media = {a};
         },
         u"Delete “Interview”?"_s, u"1 clip on the timeline uses it"_s + closing},
        {"three unlinked clips of one folder",
         [](LibraryDelete &t, IDSet &, QSet<QString> &folders) {
             t.folder(u"/m/Shoot"_s);
             const QUuid a = t.asset(u"/m/Shoot/a.mov"_s);
             const QUuid b = t.asset(u"/m/Shoot/sub/b.mov"_s);
             t.use(a, 0);
             t.use(a, 2);
             t.use(b, 4);
             folders = {u"/m/Shoot"_s};
         },
         u"Delete the folder “Shoot”?"_s, u"3 clips on the timeline use it"_s + closing},
        {"two assets outside a folder and the folder",
         [](LibraryDelete &t, IDSet &media, QSet<QString> &folders) {
             t.folder(u"/m/Shoot"_s);
             t.asset(u"/m/Shoot/a.mov"_s);
             const QUuid b = t.asset(u"/m/b.mov"_s);
             const QUuid c = t.asset(u"/m/c.mov"_s);
             t.use(c, 0);
             media = {b, c};
             folders = {u"/m/Shoot"_s};
         },
         u"Delete 3 items?"_s, u"1 clip on the timeline uses them"_s + closing},
        {"an asset inside the chosen folder counts once",
         [](LibraryDelete &t, IDSet &media, QSet<QString> &folders) {
             t.folder(u"/m/Shoot"_s);
             const QUuid a = t.asset(u"/m/Shoot/a.mov"_s);
             t.use(a, 0);
             t.use(a, 2);
             media = {a};
             folders = {u"/m/Shoot"_s};
         },
         u"Delete the folder “Shoot”?"_s, u"2 clips on the timeline use it"_s + closing},
    };
    for (const Case &c : cases) {
        m = f.makeModel();
        p = Project();
        f.host.alerts.clear();
        // Scripts the host's answer to the alert. With 1000 the deletion goes ahead, as the single
        // undo step shows, while CancelChangesNothing answers 1001.
        f.host.alertAnswers = {1000};
        IDSet media;
        QSet<QString> folders;
        c.setUp(*this, media, folders);
        load();

        m->deleteLibraryItems(media, folders);

        ASSERT_EQ(f.host.alerts.size(), 1) << c.name;
        EXPECT_EQ(f.host.alerts[0].message, c.message) << c.name;
        EXPECT_EQ(f.host.alerts[0].informative, c.informative) << c.name;
        EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{u"Delete"_s, u"Cancel"_s})) << c.name;
        EXPECT_EQ(m->undoStack().size(), 1) << c.name;
        // All clips in these cases use deleted media, so no remaining clip may still point at an
        // asset.
        for (const Clip &clip : m->project().clips)
            EXPECT_FALSE(clip.assetID) << c.name << ": clips of deleted media go";
    }
}

// Answering 1001 leaves the project equal to the loaded snapshot, records no undo step, keeps the
// folder selection and keeps the clip.
TEST_F(LibraryDelete, CancelChangesNothing) {
    folder(u"/m/Shoot"_s);
    const QUuid a = asset(u"/m/Shoot/a.mov"_s);
    const QUuid clip = use(a, 0);
    load();
    m->setFolderSelection({u"/m/Shoot"_s});
    f.host.alertAnswers = {1001};

    m->deleteFolder(u"/m/Shoot"_s);

    EXPECT_EQ(f.host.alerts.size(), 1);
    EXPECT_EQ(m->project(), p);
    EXPECT_TRUE(m->undoStack().isEmpty());
    EXPECT_EQ(m->folderSelection(), QSet<QString>{u"/m/Shoot"_s});
    EXPECT_TRUE(m->project().findClip(clip));
}

// The library is showing /m/Shoot/x/y when its only asset is deleted. The view moves up to the
// root if the root still holds media; otherwise it returns to the top level.
TEST_F(LibraryDelete, LibraryMovesUpWhenTheFolderItShowsIsEmptied) {
    const struct {
        const char *name;
        bool keepOther; // another asset stays directly in the root
        std::optional<QString> shown;
    } cases[] = {
        {"root still holds media", true, u"/m/Shoot"_s},
        {"root gone", false, std::nullopt},
    };
    for (const auto &c : cases) {
        m = f.makeModel();
        p = Project();
        folder(u"/m/Shoot"_s);
        if (c.keepOther)
            asset(u"/m/Shoot/a.mov"_s);
        const QUuid deep = asset(u"/m/Shoot/x/y/b.mov"_s);
        const QUuid clip = use(deep, 0);
        load();
        m->setMediaFolder(u"/m/Shoot/x/y"_s);
        // The clip is selected so the test can check that the clip selection is cleared when its
        // media goes.
        m->setSelection({clip});
        m->setMediaSelection({deep});

        m->deleteLibraryItems({deep}, {});

        EXPECT_EQ(m->mediaFolder(), c.shown) << c.name;
        EXPECT_TRUE(m->mediaSelection().isEmpty()) << c.name;
        EXPECT_TRUE(m->selection().isEmpty()) << c.name;
        // The deleted file's path is hidden only while its root folder stays in the library.
        if (c.keepOther)
            EXPECT_EQ(m->project().hiddenMedia, QStringList{u"/m/Shoot/x/y/b.mov"_s});
        else
            EXPECT_FALSE(m->project().hiddenMedia) << c.name;
    }
}

// An asset under no library folder is simply removed. Nothing is written to hiddenMedia.
TEST_F(LibraryDelete, LooseAssetOutsideEveryFolderIsNotHidden) {
    folder(u"/m/Shoot"_s);
    asset(u"/m/Shoot/a.mov"_s);
    const QUuid loose = asset(u"/elsewhere/b.mov"_s);
    load();

    m->deleteLibraryItems({loose}, {});

    EXPECT_EQ(m->project().assets.size(), 1);
    EXPECT_FALSE(m->project().hiddenMedia);
}

// The model is built at member initialisation, with no SetUp.
class LibraryHistory : public ::testing::Test {
  protected:
    // Entry texts in history order, newest first as the tests below expect.
    QStringList texts() const {
        QStringList t;
        for (const MagicHistory::Entry &e : m->magicHistory())
            t.append(e.text);
        return t;
    }

    EditorFixture f;
    std::unique_ptr<EditorModel> m = f.makeModel();
};

// The third request trims to the first one, so it moves to the front without a duplicate. It takes
// the newer tab and the fixture loop's current time as its date.
TEST_F(LibraryHistory, RepeatedRequestMovesToTheFrontTrimmed) {
    EXPECT_TRUE(m->magicHistory().isEmpty());
    m->recordMagicRequest(u"tighten the cuts"_s, u"Edit"_s);
    m->recordMagicRequest(u"add music"_s, u"Sound"_s);
    m->recordMagicRequest(u"  tighten the cuts\n"_s, u"Colour"_s);

    EXPECT_EQ(texts(), (QStringList{u"tighten the cuts"_s, u"add music"_s}));
    const MagicHistory::Entry first = m->magicHistory().first();
    EXPECT_EQ(first.tab, u"Colour"_s);
    EXPECT_EQ(first.date, MagicHistory::Entry::fromDateTime(f.loop.now()));
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->undoStack().isEmpty()) << "a direct write";
}

// Records 21 requests, numbered 0 to 20. The history keeps 20, so "request 0", the oldest, is
// dropped.
TEST_F(LibraryHistory, OnlyTheNewestTwentyStay) {
    for (int i = 0; i <= 20; ++i)
        m->recordMagicRequest(u"request %1"_s.arg(i), u"Edit"_s);

    const QStringList t = texts();
    ASSERT_EQ(t.size(), 20);
    EXPECT_EQ(t.first(), u"request 20"_s);
    EXPECT_EQ(t.last(), u"request 1"_s);
}

// A request that trims to nothing leaves the optional history unset and the model clean.
TEST_F(LibraryHistory, BlankRequestIsNotRecorded) {
    m->recordMagicRequest(u" \n\t "_s, u"Edit"_s);

    EXPECT_FALSE(m->project().magicHistory);
    EXPECT_FALSE(m->isDirty());
}

// Writing the same name and folder a second time leaves the model clean. Changing only the folder
// writes and dirties it again.
TEST_F(LibraryHistory, ExportTargetIsStoredOnlyWhenItChanges) {
    m->setExportTarget(u"Cut.mp4"_s, u"/out"_s);
    EXPECT_EQ(m->project().exportName, u"Cut.mp4"_s);
    EXPECT_EQ(m->project().exportDir, u"/out"_s);
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->undoStack().isEmpty());

    m->setIsDirty(false);
    m->setExportTarget(u"Cut.mp4"_s, u"/out"_s);
    EXPECT_FALSE(m->isDirty());

    m->setExportTarget(u"Cut.mp4"_s, u"/elsewhere"_s);
    EXPECT_EQ(m->project().exportDir, u"/elsewhere"_s);
    EXPECT_TRUE(m->isDirty());
}

} // namespace
