/*
 * Checks how a Project finds the library folder that holds a media path, and how
 * removeLibraryItems and pruneLibraryFolders change folders, hidden paths, assets and clips. The
 * helpers build a folder from a path, add an asset with a given path, place a two-second video
 * clip on an asset, and read folder paths back in list order. Each test builds its own Project, so
 * no state carries over between them. The expectations fix which chosen folders are dropped and
 * which are remembered in hiddenMedia, and when the folder and hidden lists become absent rather
 * than empty.
 */
#include "ModelFixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Only the path is set; every other folder field keeps its default value.
MediaFolder folderAt(const QString &path) {
    MediaFolder f;
    f.path = path;
    return f;
}

QUuid addMedium(Project &p, const QString &path) {
    const QUuid id = addAsset(p, 4);
    // addAsset appends, so the last entry is the asset just added, and its path is set through
    // edit().
    p.assets.edit(p.assets.size() - 1).path = path;
    return id;
}

const Clip &useMedium(Project &p, const QUuid &assetID, double start) {
    // Each clip is two seconds long on videoTrack(p), and callers space the starts so these clips
    // never overlap.
    p.clips.append(Clip(videoTrack(p), ClipKind::video, start, 2));
    p.clips.edit(p.clips.size() - 1).assetID = assetID;
    return p.clips.back();
}

QStringList folderPaths(const Project &p) {
    QStringList paths;
    // An absent folder list reads as an empty list, so a test can also compare the state after
    // reset().
    if (p.folders)
        for (const MediaFolder &f : *p.folders)
            paths.append(f.path);
    return paths;
}

} // namespace

// Matching goes by whole path segments: "/library/x.mov" is not inside "/lib", and "/lib/subway"
// falls to "/lib" rather than "/lib/sub". A folder holds its own path ("/lib" gives "/lib"). The
// trailing-slash folder "/other/" holds "/other/x.mov" but not "/other".
TEST(ProjectLibrary, LibraryFolderFindsTheDeepestFolderHoldingAPath) {
    Project p;
    p.folders =
        SharedList<MediaFolder>{folderAt("/lib"), folderAt("/lib/sub"), folderAt("/other/")};
    const struct {
        const char *path;
        const char *folder; // empty: none
    } cases[] = {
        {"/lib/a.mov", "/lib"},        {"/lib/sub/b.mov", "/lib/sub"}, {"/lib", "/lib"},
        {"/library/x.mov", ""},        {"/other/x.mov", "/other/"},    {"/other", ""},
        {"/lib/subway/c.mov", "/lib"},
    };
    for (const auto &c : cases) {
        const auto found = p.libraryFolder(c.path);
        EXPECT_EQ(found ? found->path : QString(), QString(c.folder)) << c.path;
    }
    // Once the folder list is absent, no path has a library folder.
    p.folders.reset();
    EXPECT_FALSE(p.libraryFolder("/lib/a.mov"));
}

TEST(ProjectLibrary, ChosenRootFolderGoesAndChosenSubfolderIsHidden) {
    Project p;
    p.folders = SharedList<MediaFolder>{folderAt("/lib"), folderAt("/keep")};
    const QUuid kept = addMedium(p, "/keep/k.mov");
    const QUuid a = addMedium(p, "/lib/a.mov");
    const QUuid b = addMedium(p, "/keep/sub/b.mov");
    useMedium(p, a, 0);
    const QUuid other = useMedium(p, kept, 3).id;
    useMedium(p, b, 6);

    // The last three arguments are chosen media, assets to delete and folders still importing.
    // "/lib" is a listed folder and is dropped, while "/keep/sub" lies inside the kept "/keep" and
    // is only hidden. The clips using a and b go with their assets.
    p.removeLibraryItems({"/lib", "/keep/sub"}, {}, {a, b}, {});

    EXPECT_EQ(folderPaths(p), QStringList{"/keep"});
    EXPECT_EQ(p.hiddenMedia, QStringList{"/keep/sub"});
    ASSERT_EQ(p.assets.size(), 1);
    EXPECT_EQ(p.assets[0].id, kept);
    ASSERT_EQ(p.clips.size(), 1);
    EXPECT_EQ(p.clips[0].id, other);
}

TEST(ProjectLibrary, ChosenMediumInsideAKeptFolderIsHiddenAndItsClipsGo) {
    Project p;
    p.folders = SharedList<MediaFolder>{folderAt("/lib")};
    const QUuid inside = addMedium(p, "/lib/a.mov");
    const QUuid stays = addMedium(p, "/lib/b.mov");
    const QUuid loose = addMedium(p, "/elsewhere/c.mov");
    useMedium(p, inside, 0);
    useMedium(p, loose, 2);
    const QUuid kept = useMedium(p, stays, 4).id;

    // "/elsewhere/c.mov" is inside no folder, so deleting it is enough and nothing is recorded for
    // it.
    p.removeLibraryItems({}, {inside, loose}, {inside, loose}, {});

    // Only the medium a library folder would bring back is remembered as hidden.
    EXPECT_EQ(p.hiddenMedia, QStringList{"/lib/a.mov"});
    EXPECT_EQ(folderPaths(p), QStringList{"/lib"});
    ASSERT_EQ(p.assets.size(), 1);
    EXPECT_EQ(p.assets[0].id, stays);
    ASSERT_EQ(p.clips.size(), 1);
    EXPECT_EQ(p.clips[0].id, kept);
}

TEST(ProjectLibrary, EmptiedFolderIsDroppedUnlessItsImportStillRuns) {
    // The same removal runs twice, once while "/busy" has an import running and once without one.
    for (const bool importing : {false, true}) {
        Project p;
        p.folders = SharedList<MediaFolder>{folderAt("/lib"), folderAt("/busy")};
        const QUuid busyID = (*p.folders)[1].id;
        const QUuid a = addMedium(p, "/lib/a.mov");
        const QUuid b = addMedium(p, "/busy/b.mov");
        p.hiddenMedia = QStringList{"/busy/old.mov", "/lib/older.mov"};

        // Removing b empties "/busy". When the folder's import is still running, the folder stays
        // and b's path is appended after the existing hidden paths.
        p.removeLibraryItems({}, {b}, {b}, importing ? IDSet{busyID} : IDSet{});

        if (importing) {
            EXPECT_EQ(folderPaths(p), (QStringList{"/lib", "/busy"}));
            EXPECT_EQ(p.hiddenMedia,
                      (QStringList{"/busy/old.mov", "/lib/older.mov", "/busy/b.mov"}));
        } else {
            // Hidden paths of a dropped folder are forgotten with it.
            EXPECT_EQ(folderPaths(p), QStringList{"/lib"});
            EXPECT_EQ(p.hiddenMedia, QStringList{"/lib/older.mov"});
        }
        EXPECT_EQ(p.assets.size(), 1);
        EXPECT_EQ(p.assets[0].id, a);
    }
}

TEST(ProjectLibrary, EmptyFolderAndHiddenListsBecomeAbsent) {
    Project p;
    p.folders = SharedList<MediaFolder>{folderAt("/lib")};
    const QUuid a = addMedium(p, "/lib/a.mov");
    p.hiddenMedia = QStringList{"/lib/gone.mov"};

    // Dropping the only folder also drops "/lib/gone.mov", so both lists end up absent rather than
    // empty.
    p.removeLibraryItems({"/lib"}, {}, {a}, {});

    EXPECT_FALSE(p.folders);
    EXPECT_FALSE(p.hiddenMedia);
    EXPECT_TRUE(p.assets.isEmpty());
}

TEST(ProjectLibrary, WithoutAFolderListChosenFoldersAreHidden) {
    Project p;
    const QUuid a = addMedium(p, "/lib/a.mov");
    // With no folder list, nothing holds the chosen paths and both become hidden. a stays because
    // it is not in the asset list.
    p.removeLibraryItems({"/lib/sub", "/lib/other"}, {}, {}, {});
    EXPECT_FALSE(p.folders);
    // Sorted, so the same deletion always gives the same list.
    EXPECT_EQ(p.hiddenMedia, (QStringList{"/lib/other", "/lib/sub"}));
    EXPECT_EQ(p.assets.size(), 1);
    EXPECT_EQ(p.assets[0].id, a);
}

TEST(ProjectLibrary, PruneKeepsFoldersHoldingAssetsAndHiddenPathsInsideThem) {
    Project p;
    p.folders =
        SharedList<MediaFolder>{folderAt("/a"), folderAt("/b/"), folderAt("/c"), folderAt("/d")};
    const QUuid keepD = (*p.folders)[3].id;
    addMedium(p, "/a/x.mov");
    addMedium(p, "/b/y.mov");
    addMedium(p, "/cc/z.mov"); // "/c" does not hold "/cc"
    p.hiddenMedia = QStringList{"/a/h.mov", "/c/h.mov", "/d", "/e/h.mov"};

    // "/a" and "/b/" hold assets and "/d" is passed in as kept. "/c" goes because "/cc/z.mov" is
    // not inside it. Hidden paths survive only inside a kept folder, and "/d" counts as inside
    // itself.
    p.pruneLibraryFolders({keepD});

    EXPECT_EQ(folderPaths(p), (QStringList{"/a", "/b/", "/d"}));
    EXPECT_EQ(p.hiddenMedia, (QStringList{"/a/h.mov", "/d"}));
}

TEST(ProjectLibrary, PruneWithoutAFolderListChangesNothing) {
    Project p;
    p.hiddenMedia = QStringList{"/x/h.mov"};
    const Project before = p;
    p.pruneLibraryFolders({});
    // The equality with the earlier copy shows that hiddenMedia is not pruned when there is no
    // folder list.
    EXPECT_EQ(p, before);
}
