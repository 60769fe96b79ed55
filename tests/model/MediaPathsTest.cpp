/*
 * Tests Project's path bookkeeping. relativizePaths records each asset's and library folder's
 * location relative to a document folder. resolveRelativePaths uses those records to find media
 * again after the document folder moves, and returns how many assets it relocated one by one.
 * relocateMedia rewrites every stored path under an old folder. The fixture builds a scratch tree
 * x/Proj/footage with two real files; tests rename Proj to simulate the user moving the project,
 * then check the paths and counts. Several tests also check that calls which change nothing leave
 * records sharing storage with a copy taken earlier.
 */
#include "model/Project.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Case tables hold const char* so they can also be streamed straight into failure messages; this
// turns them into QString.
QString str(const char *s) { return QString::fromUtf8(s); }

// Only the path varies between assets; name comes from completeBaseName (e.g. "a_main" for
// a_main.mp4), and kind and duration are fixed, so project equality checks turn on path fields
// alone.
MediaAsset assetAt(const QString &path) {
    MediaAsset a;
    a.path = path;
    a.name = QFileInfo(path).completeBaseName();
    a.kind = MediaKind::video;
    a.duration = 10;
    return a;
}

// relativePath stays empty until relativizePaths fills it.
MediaFolder pathsFolderAt(const QString &path) {
    MediaFolder f;
    f.path = path;
    return f;
}

// Writes a small file, making its folders; fails the test when it cannot.
void touch(const QString &path) {
    // An ASSERT inside a void helper returns only from touch; the calling test keeps running but
    // is already marked failed.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    // The content is irrelevant; path resolution only asks whether the file exists.
    f.write("frames");
}

// A scratch folder holding x/Proj, the folder of a document, with its footage.
class MediaPaths : public ::testing::Test {
  protected:
    // Both footage files must exist before each test so their absolute paths count as present
    // until the folder is moved.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        touch(proj() + "/footage/a_main.mp4");
        touch(proj() + "/footage/b_side.mov");
    }
    QString root() const { return m_root.path(); }
    // Keeping Proj inside x lets moveProject rename within one parent and lets the alias test link
    // x itself.
    QString base() const { return root() + "/x"; }
    QString proj() const { return base() + "/Proj"; }
    // Moves x/Proj to x/<name> as a user moving the project folder would.
    QString moveProject(const char *name) {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; the new path is returned even if the rename failed.
        const QString to = base() + '/' + str(name);
        EXPECT_TRUE(QDir(base()).rename(str("Proj"), str(name)));
        return to;
    }

  private:
    // The whole scratch tree is deleted when the fixture is destroyed.
    QTemporaryDir m_root;
};

// Restores the process's working folder when the test ends.
class WorkingFolder {
  public:
    // The old folder is saved before changing it, so the destructor restores it even after a
    // failed expectation.
    explicit WorkingFolder(const QString &path) : m_old(QDir::currentPath()) {
        EXPECT_TRUE(QDir::setCurrent(path));
    }
    ~WorkingFolder() { QDir::setCurrent(m_old); }

  private:
    QString m_old;
};

// Relativization works on path components: shared leading components are dropped and one ".." is
// added per remaining folder component. For example Trip vs /Work/Desktop shares only Work,
// leaving Films/Trip, so "../..". Trailing slashes, "." and ".." are normalised first. TripX is
// not inside Trip, comparison is case-sensitive, and a path equal to the folder gives "".
TEST(MediaPathsRelative, RelativePathFollowsTheSharedLeadingComponents) {
    struct Case {
        const char *folder;
        const char *path;
        const char *want;
    };
    const Case cases[] = {
        {"/Work/Films/Trip", "/Work/Films/Trip/footage/a.mp4", "footage/a.mp4"},
        {"/Work/Films/Trip", "/Work/Desktop/b.mov", "../../Desktop/b.mov"},
        {"/Work/Films/Trip", "/Volumes/Card/c.mov", "../../../Volumes/Card/c.mov"},
        {"/Work/Films/Trip/", "/Work/Films/Trip/footage/a.mp4", "footage/a.mp4"},
        {"/Work/Films/./Trip", "/Work/Films/Trip/a.mp4", "a.mp4"},
        {"/Work/Films/Trip", "/Work/Films/Trip/x/../y.mov", "y.mov"},
        {"/Work/Films/Trip", "/Work/Films/TripX/a.mov", "../TripX/a.mov"},
        {"/Work/Films/Trip", "/work/films/trip/a.mov", "../../../work/films/trip/a.mov"},
        {"/Work/Films/Trip", "/Work/Films/Trip", ""},
        {"/Work/Films/Trip", "/Work", "../.."},
        {"/", "/Work/a.mov", "Work/a.mov"},
    };
    for (const Case &k : cases) {
        Project p;
        p.assets.append(assetAt(str(k.path)));
        p.relativizePaths(str(k.folder));
        EXPECT_EQ(p.assets[0].relativePath, str(k.want)) << k.folder << " | " << k.path;
        // Only relativePath is written; the absolute path stays as it was.
        EXPECT_EQ(p.assets[0].path, str(k.path));
    }
}

// The stale relativePath is overwritten, while playablePath and bookmark must survive untouched.
TEST(MediaPathsRelative, SavingWritesEveryAssetAndFolderAndTouchesNothingElse) {
    Project p;
    MediaAsset a = assetAt(str("/p/Proj/footage/a_main.mp4"));
    a.relativePath = str("stale/a_main.mp4");
    a.playablePath = str("/cache/Converted/a_main.mov");
    a.bookmark = QByteArray("mark");
    p.assets.append(a);
    p.assets.append(assetAt(str("/elsewhere/music.wav")));
    p.folders = SharedList<MediaFolder>{pathsFolderAt(str("/p/Proj/footage")),
                                        pathsFolderAt(str("/p/shared"))};

    p.relativizePaths(str("/p/Proj"));
    EXPECT_EQ(p.assets[0].relativePath, str("footage/a_main.mp4"));
    EXPECT_EQ(p.assets[0].path, a.path);
    EXPECT_EQ(p.assets[0].playablePath, a.playablePath);
    EXPECT_EQ(p.assets[0].bookmark, a.bookmark);
    // From /p/Proj, /elsewhere shares only the root, so two levels up.
    EXPECT_EQ(p.assets[1].relativePath, str("../../elsewhere/music.wav"));
    EXPECT_EQ((*p.folders)[0].relativePath, str("footage"));
    EXPECT_EQ((*p.folders)[1].relativePath, str("../shared"));

    // Saving again in the same place copies no record.
    const Project saved = p;
    // A second save with the same folder must neither change values nor detach any record, which
    // the sharesElement loops below check.
    p.relativizePaths(str("/p/Proj"));
    EXPECT_EQ(p, saved);
    for (qsizetype i = 0; i < p.assets.size(); ++i)
        EXPECT_TRUE(p.assets.sharesElement(saved.assets, i)) << "asset " << i;
    for (qsizetype i = 0; i < p.folders->size(); ++i)
        EXPECT_TRUE(p.folders->sharesElement(*saved.folders, i)) << "folder " << i;
}

// The document folder is named through the alias. The result climbs out of alias/Proj ("../..")
// and back down through x, showing the alias is not resolved to x.
TEST_F(MediaPaths, SymbolicLinksInTheDocumentFolderAreNotResolved) {
    ASSERT_TRUE(QFile::link(base(), root() + "/alias"));
    Project p;
    p.assets.append(assetAt(proj() + "/footage/a_main.mp4"));
    p.relativizePaths(root() + "/alias/Proj");
    EXPECT_EQ(p.assets[0].relativePath, str("../../x/Proj/footage/a_main.mp4"));
}

TEST_F(MediaPaths, MovedProjectFolderFindsItsMediaAgain) {
    Project p;
    p.assets.append(assetAt(proj() + "/footage/a_main.mp4"));
    p.assets.append(assetAt(proj() + "/footage/b_side.mov"));
    p.relativizePaths(proj());
    EXPECT_EQ(p.assets[0].relativePath, str("footage/a_main.mp4"));
    const Project saved = p;

    const QString second = moveProject("second");
    // Both old absolute paths are gone after the move and both relative paths lead to files under
    // second, so both assets count.
    EXPECT_EQ(p.resolveRelativePaths(second), 2);
    for (qsizetype i = 0; i < p.assets.size(); ++i) {
        EXPECT_TRUE(p.assets[i].path.startsWith(second + "/footage/"))
            << p.assets[i].path.toStdString();
        EXPECT_TRUE(QFile::exists(p.assets[i].path));
        // Resolving rewrites the absolute path but keeps the recorded relative path.
        EXPECT_EQ(p.assets[i].relativePath, saved.assets[i].relativePath);
    }
    EXPECT_EQ(p.assets[1].path, second + "/footage/b_side.mov");

    // Opening it again finds everything where it is.
    const Project opened = p;
    // Every absolute path now exists, so nothing is counted and the project stays equal.
    EXPECT_EQ(p.resolveRelativePaths(second), 0);
    EXPECT_EQ(p, opened);
}

// Both the old absolute path and the relative path under other lead to real files; the absolute
// path is checked first, so nothing moves.
TEST_F(MediaPaths, ExistingAbsolutePathWinsOverTheRelativePath) {
    touch(root() + "/other/footage/a_main.mp4");
    Project p;
    p.assets.append(assetAt(proj() + "/footage/a_main.mp4"));
    p.relativizePaths(proj());
    const Project before = p;
    // The relative path would lead to a real file there too.
    EXPECT_EQ(p.resolveRelativePaths(root() + "/other"), 0);
    EXPECT_EQ(p, before);
}

TEST_F(MediaPaths, FileGoneFromBothPlacesKeepsItsPath) {
    Project p;
    p.assets.append(assetAt(proj() + "/footage/a_main.mp4"));
    p.assets.append(assetAt(proj() + "/footage/b_side.mov"));
    p.relativizePaths(proj());
    const QString second = moveProject("second");
    ASSERT_TRUE(QFile::remove(second + "/footage/b_side.mov"));

    // Only a_main is found under second; b_side is missing in both places and keeps its old,
    // nonexistent path.
    EXPECT_EQ(p.resolveRelativePaths(second), 1);
    EXPECT_EQ(p.assets[0].path, second + "/footage/a_main.mp4");
    EXPECT_EQ(p.assets[1].path, proj() + "/footage/b_side.mov");
}

// relativizePaths was never called, so there is no relative path and the file under second is not
// found.
TEST_F(MediaPaths, AssetWithoutRelativePathIsOnlyFoundWhereItWas) {
    Project p;
    p.assets.append(assetAt(proj() + "/footage/a_main.mp4"));
    const QString second = moveProject("second");
    const Project before = p;
    EXPECT_EQ(p.resolveRelativePaths(second), 0);
    EXPECT_EQ(p, before);
}

// The library folder is relocated first, and relocation carries along each asset, playablePath and
// hidden entry under it. Those two assets are therefore not counted; only theme.wav, outside every
// folder, is resolved individually.
TEST_F(MediaPaths, MovedMediaFolderIsRelocatedBeforeTheAssets) {
    touch(proj() + "/footage/converted/a_main.mov");
    touch(proj() + "/music/theme.wav");
    Project p;
    MediaAsset a = assetAt(proj() + "/footage/a_main.mp4");
    a.playablePath = proj() + "/footage/converted/a_main.mov";
    p.assets.append(a);
    p.assets.append(assetAt(proj() + "/footage/b_side.mov"));
    p.assets.append(assetAt(proj() + "/music/theme.wav")); // not in a library folder
    p.folders = SharedList<MediaFolder>{pathsFolderAt(proj() + "/footage")};
    p.hiddenMedia = QStringList{proj() + "/footage/b_side.mov", proj() + "/footage",
                                proj() + "/footage2/x.mov", str("/elsewhere/y.mov")};
    p.relativizePaths(proj());

    const QString second = moveProject("second");
    // The two footage assets come with their folder and are not counted; the music is.
    EXPECT_EQ(p.resolveRelativePaths(second), 1);
    EXPECT_EQ((*p.folders)[0].path, second + "/footage");
    EXPECT_EQ((*p.folders)[0].relativePath, str("footage"));
    EXPECT_EQ(p.assets[0].path, second + "/footage/a_main.mp4");
    EXPECT_EQ(p.assets[0].playablePath, second + "/footage/converted/a_main.mov");
    EXPECT_EQ(p.assets[1].path, second + "/footage/b_side.mov");
    EXPECT_EQ(p.assets[2].path, second + "/music/theme.wav");
    // footage2 is not under footage despite the shared prefix, and /elsewhere is untouched.
    EXPECT_EQ(*p.hiddenMedia, (QStringList{second + "/footage/b_side.mov", second + "/footage",
                                           proj() + "/footage2/x.mov", str("/elsewhere/y.mov")}));
}

// A folder moves only when its old path is not a directory and its relative path, taken from the
// document folder, names an existing directory. Its hidden-media entry follows it, and
// relativePath never changes.
TEST_F(MediaPaths, FolderIsNotRelocatedUnlessAFolderIsThere) {
    struct Case {
        const char *name;
        bool folderStillThere;
        const char *relative; // none when null
        bool moves;
    };
    const Case cases[] = {
        {"still where it was", true, "footage", false},
        {"no relative path", false, nullptr, false},
        {"relative path names a file", false, "footage/a_main.mp4", false},
        {"relative path leads nowhere", false, "gone", false},
        {"moved with the document", false, "footage", true},
    };
    for (const Case &k : cases) {
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString doc = scratch.path() + "/doc";
        touch(doc + "/footage/a_main.mp4");
        // A folder still at its old place wins even though one waits at the relative path.
        const QString old =
            k.folderStillThere ? scratch.path() + "/old/footage" : str("/nowhere/footage");
        if (k.folderStillThere) {
            ASSERT_TRUE(QDir().mkpath(old));
        }
        Project p;
        MediaFolder f = pathsFolderAt(old);
        if (k.relative)
            f.relativePath = str(k.relative);
        p.folders = SharedList<MediaFolder>{f};
        p.hiddenMedia = QStringList{old + "/hidden.mov"};
        p.resolveRelativePaths(doc);
        const QString want = k.moves ? doc + "/footage" : old;
        EXPECT_EQ((*p.folders)[0].path, want) << k.name;
        EXPECT_EQ(p.hiddenMedia->front(), want + "/hidden.mov") << k.name;
        EXPECT_EQ((*p.folders)[0].relativePath, f.relativePath) << k.name;
    }
}

TEST_F(MediaPaths, RelativePathStringIsNeverResolvedAgainstTheWorkingFolder) {
    const QString cwd = root() + "/cwd";
    touch(cwd + "/footage/a_main.mp4");
    ASSERT_TRUE(QDir().mkpath(cwd + "/media"));
    ASSERT_TRUE(QDir().mkpath(proj() + "/media"));
    // cwd holds footage/a_main.mp4 and media, so a relative string tested for existence against
    // the working folder would wrongly count as present.
    WorkingFolder here(cwd);

    Project p;
    MediaAsset rel = assetAt(str("footage/a_main.mp4"));
    rel.relativePath = str("footage/a_main.mp4");
    p.assets.append(rel);
    p.assets.append(assetAt(str("footage/a_main.mp4"))); // never saved: no relative path
    // Only the asset with a recorded relative path moves; the other keeps its bare string.
    EXPECT_EQ(p.resolveRelativePaths(proj()), 1);
    EXPECT_EQ(p.assets[0].path, proj() + "/footage/a_main.mp4");
    EXPECT_EQ(p.assets[1].path, str("footage/a_main.mp4"));

    Project withFolder;
    MediaFolder f = pathsFolderAt(str("media"));
    f.relativePath = str("media");
    withFolder.folders = SharedList<MediaFolder>{f};
    // media exists in both cwd and proj; the folder still goes to proj/media.
    withFolder.resolveRelativePaths(proj());
    EXPECT_EQ((*withFolder.folders)[0].path, proj() + "/media");
}

// Moving /a/Proj to /b/New rewrites a path equal to the old folder or under it at a component
// boundary. Project and Proj2 only share a string prefix, a relative "a/Proj" and a nested
// "/c/a/Proj" don't start at the old folder, and these all stay.
TEST(MediaPathsRelocate, RewritesOnlyPathsInsideTheOldFolder) {
    struct Case {
        const char *path;
        const char *want;
    };
    const Case cases[] = {
        {"/a/Proj", "/b/New"},
        {"/a/Proj/x.mov", "/b/New/x.mov"},
        {"/a/Proj/deep/er/y.mov", "/b/New/deep/er/y.mov"},
        {"/a/Project/x.mov", "/a/Project/x.mov"},
        {"/a/Proj2", "/a/Proj2"},
        {"/a", "/a"},
        {"a/Proj/x.mov", "a/Proj/x.mov"},
        {"/c/a/Proj/x.mov", "/c/a/Proj/x.mov"},
    };
    const QString from = str("/a/Proj");
    const QString to = str("/b/New");
    for (const Case &k : cases) {
        const QString path = str(k.path);
        const QString want = str(k.want);
        Project p;
        // The second asset's own path lies outside, so only its playablePath changes, showing the
        // two fields are rewritten independently.
        MediaAsset a = assetAt(str("/kept/a.mov"));
        a.playablePath = path;
        p.assets.append(assetAt(path));
        p.assets.append(a);
        p.folders = SharedList<MediaFolder>{pathsFolderAt(path)};
        p.hiddenMedia = QStringList{path};
        p.relocateMedia(from, to);
        EXPECT_EQ(p.assets[0].path, want) << k.path;
        EXPECT_EQ(p.assets[1].path, str("/kept/a.mov")) << k.path;
        EXPECT_EQ(p.assets[1].playablePath, want) << k.path;
        EXPECT_EQ((*p.folders)[0].path, want) << k.path;
        EXPECT_EQ(p.hiddenMedia->front(), want) << k.path;
    }
}

// An identical source and target, or a source containing nothing, leave the project equal; a real
// move detaches only the asset it rewrote.
TEST(MediaPathsRelocate, SameFolderOrNothingInsideCopiesNothing) {
    Project p;
    p.assets.append(assetAt(str("/a/Proj/x.mov")));
    p.assets.append(assetAt(str("/z/y.mov")));
    p.folders = SharedList<MediaFolder>{pathsFolderAt(str("/a/Proj"))};
    const Project before = p;
    p.relocateMedia(str("/a/Proj"), str("/a/Proj"));
    EXPECT_EQ(p, before);
    p.relocateMedia(str("/q"), str("/r"));
    EXPECT_EQ(p, before);
    p.relocateMedia(str("/a/Proj"), str("/b"));
    EXPECT_FALSE(p.assets.sharesElement(before.assets, 0));
    EXPECT_TRUE(p.assets.sharesElement(before.assets, 1));
}

// An export name is kept only when it is a single nonempty component that is not "." or "..", with
// no slash and no NUL character; "..." and names starting with a dot pass. An absent name yields
// nothing.
TEST(MediaPathsExport, OnlyABareFileNameIsAnExportName) {
    struct Case {
        std::optional<QString> name;
        bool kept;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {str("Trip.mov"), true},
        {str("Trip"), true},
        {str(".hidden.mp4"), true},
        {str("a b (1).mp4"), true},
        {str("a/b.mov"), false},
        {str("/abs.mov"), false},
        {str("dir/"), false},
        {str(".."), false},
        {str("."), false},
        {str(""), false},
        {str("..."), true},
        {str("a") + QChar(0) + str("b.mov"), false},
    };
    for (const Case &k : cases) {
        Project p;
        p.exportName = k.name;
        const auto got = p.exportFileName();
        EXPECT_EQ(got.has_value(), k.kept) << k.name.value_or(str("<none>")).toStdString();
        if (k.kept) {
            EXPECT_EQ(*got, *k.name);
        }
    }
}

// Without a converted copy, playback uses the original path; once playablePath is set, its URL is
// used instead.
TEST_F(MediaPaths, PlaybackPrefersTheConvertedCopy) {
    MediaAsset a = assetAt(proj() + "/footage/a_main.mp4");
    EXPECT_EQ(a.playbackURL(), QUrl::fromLocalFile(a.path));
    a.playablePath = root() + "/Converted/a_main.mov";
    EXPECT_EQ(a.playbackURL(), QUrl::fromLocalFile(*a.playablePath));
}

} // namespace
