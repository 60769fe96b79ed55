/*
 * Exercises the media library model: path containment, the folder tree built from a project's
 * library folders and assets, path rewriting when a folder moves, hidden entries, pruning,
 * media-file detection, recursive scanning, and bookmarks that follow folders on disk. Small
 * helpers build a Project from plain path lists, so each test states only the folders and assets
 * it needs. Tree tests build a MediaTree from a Project and only query it. Move and prune tests
 * mutate a Project and compare it with a saved copy, while scan and bookmark tests work on real
 * files in a temporary directory.
 */
#include "media/MediaLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

namespace {

MediaFolder folderAt(const QString &path) {
    MediaFolder f;
    f.path = path;
    return f;
}

MediaAsset assetAt(const QString &path) {
    MediaAsset a;
    a.path = path;
    a.name = MediaTree::name(path);
    return a;
}

// Leaves folders unset, rather than holding an empty list, when no folder paths are given; each
// asset's name is derived from its path.
Project projectWith(const QStringList &folderPaths, const QStringList &assetPaths) {
    Project p;
    if (!folderPaths.isEmpty()) {
        p.folders = SharedList<MediaFolder>();
        for (const QString &f : folderPaths)
            p.folders->append(folderAt(f));
    }
    for (const QString &a : assetPaths)
        p.assets.append(assetAt(a));
    return p;
}

QStringList pathsOf(const QList<MediaAsset> &assets) {
    QStringList paths;
    for (const MediaAsset &a : assets)
        paths.append(a.path);
    return paths;
}

// Scan results come in whatever order the file system yields, so tests sort them before comparing.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

void touch(const QString &path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

// Containment compares whole path components, is case-sensitive and does not touch the disk. So
// "/Media/Shooting" is not inside "/Media/Shoot", a trailing slash on the folder is ignored, a
// folder contains itself, and "/" contains everything.
TEST(MediaLibrary, PathContainsComparesWholeComponentsAsPlainText) {
    const struct {
        const char *folder;
        const char *path;
        bool contains;
    } cases[] = {
        {"/Media/Shoot", "/Media/Shoot", true},
        {"/Media/Shoot", "/Media/Shoot/a.mov", true},
        {"/Media/Shoot", "/Media/Shoot/B-roll/a.mov", true},
        {"/Media/Shoot", "/Media/Shooting/a.mov", false},
        {"/Media/Shoot", "/media/shoot/a.mov", false},
        {"/Media/Shoot/", "/Media/Shoot/a.mov", true},
        {"/Media/Shoot", "/Media", false},
        {"/", "/anything.mov", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pathContains(c.folder, c.path), c.contains) << c.folder << " ? " << c.path;
}

// With "/M" and "/M/S" both library folders, an asset in "/M/S" belongs to the innermost one,
// "/M/S". "/Mx" shares a prefix but not a component, so it has no library folder.
TEST(MediaLibrary, InnermostLibraryFolderHoldsTheAsset) {
    const Project p = projectWith({"/M", "/M/S"}, {"/M/S/B/x.mov", "/M/x.mov"});
    EXPECT_EQ(p.libraryFolder("/M/S/x.mov")->path, "/M/S");
    EXPECT_EQ(p.libraryFolder("/M/x.mov")->path, "/M");
    EXPECT_FALSE(p.libraryFolder("/Mx/a.mov"));

    const MediaTree tree(p);
    // folderPath is the asset's own directory, which may lie below its library folder, as "/M/S/B"
    // does.
    EXPECT_EQ(tree.folderPath(p.assets[0].id), "/M/S/B");
    EXPECT_EQ(tree.folderPath(p.assets[1].id), "/M");
    EXPECT_EQ(tree.root("/M/S/B/x.mov")->path, "/M/S");
    EXPECT_EQ(tree.root("/M/other.mov")->path, "/M");
    EXPECT_FALSE(tree.root("/Elsewhere"));
}

// Roots are ordered by name, not by path, with numbers compared by value and case ignored: "Clip
// 2", "clip 3", "Clip 10". The two roots named "Shoot" keep the order they were given in, "/y"
// before "/x".
TEST(MediaLibrary, RootsSortByNameNaturallyAndStably) {
    const Project p =
        projectWith({"/a/Clip 10", "/y/Shoot", "/b/clip 3", "/a/Clip 2", "/x/Shoot"}, {});
    const MediaTree tree(p);
    QStringList order;
    for (const MediaFolder &f : tree.roots)
        order.append(f.path);
    EXPECT_EQ(order, QStringList({"/a/Clip 2", "/b/clip 3", "/a/Clip 10", "/y/Shoot", "/x/Shoot"}));
    // Asking for the children of no folder lists the roots.
    EXPECT_EQ(tree.childNames(std::nullopt), order);
}

// A directory between a library folder and its assets appears in the tree only when some asset
// lies at or below it. "/Other/x.mov" sits outside every library folder.
TEST(MediaLibrary, TreeShowsOnlyDirectoriesHoldingAssets) {
    const Project p =
        projectWith({"/r", "/Empty"}, {"/r/A/B/b.mov", "/r/A/C/D/d.mov", "/r/A/Take 10/t.mov",
                                       "/r/A/Take 2/t.mov", "/r/A/a.mov", "/Other/x.mov"});
    const MediaTree tree(p);

    // "Take 2" sorts before "Take 10" by natural order. "/r/A/C" is listed even though it holds no
    // file directly, because "/r/A/C/D" does.
    EXPECT_EQ(tree.childNames(QString("/r/A")),
              QStringList({"/r/A/B", "/r/A/C", "/r/A/Take 2", "/r/A/Take 10"}));
    EXPECT_EQ(tree.childNames(QString("/r")), QStringList({"/r/A"}));
    EXPECT_EQ(tree.childNames(QString("/r/A/C")), QStringList({"/r/A/C/D"}));

    EXPECT_EQ(pathsOf(tree.assetsIn(QString("/r/A"), p.assets)), QStringList({"/r/A/a.mov"}));
    // Asking for the assets of no folder returns those outside every library folder.
    EXPECT_EQ(pathsOf(tree.assetsIn(std::nullopt, p.assets)), QStringList({"/Other/x.mov"}));
    EXPECT_EQ(pathsOf(tree.assetsUnder("/r/A/C", p.assets)), QStringList({"/r/A/C/D/d.mov"}));
    // assetsUnder counts recursively, giving all five assets under "/r". itemCount counts direct
    // subfolders plus direct assets: "/r/A" has four subfolders and a.mov, so 5, and "/r/A/C" has
    // only D, so 1.
    EXPECT_EQ(tree.assetsUnder("/r", p.assets).size(), 5);
    EXPECT_EQ(tree.itemCount("/r/A"), 5);
    EXPECT_EQ(tree.itemCount("/r/A/C"), 1);

    // An asset outside every library folder has no folder path, and its display path is its bare
    // file name.
    EXPECT_FALSE(tree.folderPath(p.assets.back().id));
    EXPECT_EQ(tree.displayPath("/Other/x.mov"), "x.mov");

    EXPECT_TRUE(tree.hasFolder("/r/A/C"));
    EXPECT_FALSE(tree.hasFolder("/r/A/Z"));
    // A library folder counts as a folder even with no assets, but directories under it are absent
    // from the tree until an asset lies there.
    EXPECT_TRUE(tree.hasFolder("/Empty"));
    EXPECT_EQ(tree.itemCount("/Empty"), 0);
    EXPECT_TRUE(tree.childNames(QString("/Empty")).isEmpty());
    EXPECT_FALSE(tree.hasFolder("/Empty/Sub"));
}

// Display paths start at the name of the innermost library folder holding the path and join
// components with " / ". "/Users/a/Other/y.mov" has only "/Users/a" above it, so its display path
// starts with "a".
TEST(MediaLibrary, DisplayPathAndFolderChainStartAtTheInnermostRoot) {
    const Project p = projectWith({"/Users/a", "/Users/a/Shoot"}, {});
    const MediaTree tree(p);
    EXPECT_EQ(tree.displayPath("/Users/a/Shoot/B-roll/Drone"), "Shoot / B-roll / Drone");
    EXPECT_EQ(tree.displayPath("/Users/a/Shoot/B-roll/x.mov"), "Shoot / B-roll / x.mov");
    EXPECT_EQ(tree.displayPath("/Users/a/Shoot"), "Shoot");
    EXPECT_EQ(tree.displayPath("/Users/a/Other/y.mov"), "a / Other / y.mov");
    EXPECT_EQ(
        tree.folderChain("/Users/a/Shoot/B-roll/Drone"),
        QStringList({"/Users/a/Shoot", "/Users/a/Shoot/B-roll", "/Users/a/Shoot/B-roll/Drone"}));
    // A path outside every library folder yields a chain holding just itself.
    EXPECT_EQ(tree.folderChain("/Elsewhere/x"), QStringList({"/Elsewhere/x"}));
    // name ignores a trailing slash.
    EXPECT_EQ(MediaTree::name("/Users/a/Shoot/"), "Shoot");
    EXPECT_EQ(folderAt("/Users/a/Clip 2").name(), "Clip 2");
}

// Moving "/A" to "/B" rewrites every asset, folder and hidden path at or below "/A". That includes
// a playable path under "/A" belonging to an asset that lives elsewhere. "/AB" is left alone
// because it only shares a prefix.
TEST(MediaLibrary, MoveFolderRewritesEveryPathBelowIt) {
    Project p = projectWith({"/A", "/A/Sub", "/AB"}, {"/A/x.mov", "/AB/y.mov", "/A/Sub/s.mov"});
    // edit gives a writable element; relative paths are set here to show that the move leaves them
    // untouched.
    p.assets.edit(0).relativePath = QString("../A/x.mov");
    p.assets.edit(0).playablePath = QString("/A/converted/x.mp4");
    MediaAsset outside = assetAt("/Else/w.mkv");
    outside.playablePath = QString("/A/converted/w.mp4");
    p.assets.append(outside);
    p.folders->edit(1).relativePath = QString("../A/Sub");
    p.hiddenMedia = QStringList({"/A/z.mov", "/AB/h.mov"});
    // Kept both to compare against and as the starting point for the later variants.
    const Project before = p;

    p.moveFolder("/A", "/B");

    EXPECT_EQ(pathsOf(QList<MediaAsset>(p.assets.begin(), p.assets.end())),
              QStringList({"/B/x.mov", "/AB/y.mov", "/B/Sub/s.mov", "/Else/w.mkv"}));
    EXPECT_EQ(p.assets[0].playablePath, "/B/converted/x.mp4");
    EXPECT_EQ(p.assets[3].playablePath, "/B/converted/w.mp4");
    EXPECT_EQ(p.assets[0].relativePath, "../A/x.mov");
    EXPECT_EQ((*p.folders)[0].path, "/B");
    EXPECT_EQ((*p.folders)[1].path, "/B/Sub");
    EXPECT_EQ((*p.folders)[1].relativePath, "../A/Sub");
    EXPECT_EQ((*p.folders)[2].path, "/AB");
    EXPECT_EQ(p.hiddenMedia, QStringList({"/B/z.mov", "/AB/h.mov"}));
    // The asset at index 1 was not touched by the move, so it must still share storage with the
    // copy taken before the move.
    EXPECT_TRUE(p.assets.sharesElement(before.assets, 1)) << "an unmoved asset was copied";

    Project slashed = before;
    // A trailing slash on the source gives the same result.
    slashed.moveFolder("/A/", "/B");
    EXPECT_EQ(slashed.assets[0].path, "/B/x.mov");
    EXPECT_EQ((*slashed.folders)[1].path, "/B/Sub");

    Project same = before;
    // Moving a folder onto itself must leave the project equal to the copy.
    same.moveFolder("/A", "/A");
    EXPECT_EQ(same, before);
}

// A hidden entry hides itself and anything beneath it, matching whole components, so "/A/Sub" does
// not hide "/A/Subway".
TEST(MediaLibrary, HiddenEntriesHideTheirContents) {
    Project p = projectWith({"/A"}, {});
    EXPECT_FALSE(p.isHidden("/A/x.mov"));
    p.hiddenMedia = QStringList({"/A/Sub", "/A/one.mov"});
    EXPECT_TRUE(p.isHidden("/A/Sub/deep/x.mov"));
    EXPECT_TRUE(p.isHidden("/A/one.mov"));
    EXPECT_FALSE(p.isHidden("/A/Subway/x.mov"));
    EXPECT_FALSE(p.isHidden("/A/two.mov"));
}

// When the folder's id is passed, the empty folder and the hidden entry under it both survive.
// With an empty set, the folder list and the hidden list both end up unset, not merely empty.
TEST(MediaLibrary, PruningDropsEmptyFoldersAndTheirHiddenEntries) {
    Project p = projectWith({"/Empty"}, {"/Loose/x.mov"});
    p.hiddenMedia = QStringList({"/Empty/h.mov"});
    const QUuid id = (*p.folders)[0].id;

    Project kept = p;
    kept.pruneLibraryFolders({id});
    ASSERT_TRUE(kept.folders);
    EXPECT_EQ(kept.folders->size(), 1);
    EXPECT_EQ(kept.hiddenMedia, QStringList({"/Empty/h.mov"}));

    p.pruneLibraryFolders({});
    EXPECT_FALSE(p.folders);
    EXPECT_FALSE(p.hiddenMedia);
}

// Detection goes by the file's own extension alone, ignoring case. A media-like directory name
// ("/m.mov/README"), no extension, or a bare trailing dot does not count.
TEST(MediaLibrary, MediaFilesAreKnownByTheirExtension) {
    const struct {
        const char *path;
        bool media;
    } cases[] = {
        {"/m/clip.mov", true},     {"/m/CLIP.MP4", true},  {"/m/clip.MKV", true},
        {"/m/song.flac", true},    {"/m/song.opus", true}, {"/m/tape.vob", true},
        {"/m/take.m2ts", true},    {"/m/photo.jpg", true}, {"/m/voice.wav", true},
        {"/m/notes.txt", false},   {"/m/README", false},   {"/m.mov/README", false},
        {"/m/archive.zip", false}, {"/m/clip.", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isMediaFile(c.path), c.media) << c.path;
    EXPECT_TRUE(mediaTypes().contains("video/mp4"));
    // FLAC may be registered under either MIME name, depending on the system's type database.
    EXPECT_TRUE(mediaTypes().contains("audio/flac") || mediaTypes().contains("audio/x-flac"));
    // mediaTypes returns the same object on every call.
    EXPECT_EQ(&mediaTypes(), &mediaTypes());
}

// The scan descends into ordinary subfolders at any depth. It skips dot files, dot folders,
// non-media files, a directory whose name looks like media, and symbolic links to files or
// folders, so neither link.mov nor anything under "Outside" shows up.
TEST(MediaLibrary, ScanFindsVisibleRegularMediaFilesAtAnyDepth) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.filePath("Shoot");
    const QString outside = tmp.filePath("Outside");
    touch(root + "/a.mov");
    touch(root + "/Day 1/deep/b.MP4");
    touch(root + "/notes.txt");
    touch(root + "/.hidden.mov");
    touch(root + "/.cache/c.mov");
    touch(outside + "/d.mov");
    ASSERT_TRUE(QDir().mkpath(root + "/folder.mov"));
    ASSERT_TRUE(QFile::link(root + "/a.mov", root + "/link.mov"));
    ASSERT_TRUE(QFile::link(outside, root + "/linked folder"));

    const QStringList expected{root + "/Day 1/deep/b.MP4", root + "/a.mov"};
    EXPECT_EQ(sorted(scanMediaFiles(root)), expected);

    // Stored through a symbolic link: results keep the stored path.
    const QString alias = tmp.filePath("Alias");
    ASSERT_TRUE(QFile::link(root, alias));
    EXPECT_EQ(sorted(scanMediaFiles(alias)),
              QStringList({alias + "/Day 1/deep/b.MP4", alias + "/a.mov"}));

    // A root that does not exist gives an empty list.
    EXPECT_TRUE(scanMediaFiles(tmp.filePath("Missing")).isEmpty());
}

// A bookmark made for a folder or a file resolves to the new path after a rename within the same
// parent.
TEST(MediaLibrary, BookmarkFollowsARenamedFolderAmongItsSiblings) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString shoot = tmp.filePath("Shoot");
    touch(shoot + "/a.mov");
    touch(tmp.filePath("Other/b.mov"));
    const auto bookmark = Bookmark::make(shoot);
    ASSERT_TRUE(bookmark);
    // Before any change the bookmark resolves to the path it was made for.
    EXPECT_EQ(Bookmark::resolve(bookmark), shoot);

    ASSERT_TRUE(QDir().rename(shoot, tmp.filePath("Shoot renamed")));
    EXPECT_EQ(Bookmark::resolve(bookmark), tmp.filePath("Shoot renamed"));

    const auto file = Bookmark::make(tmp.filePath("Other/b.mov"));
    ASSERT_TRUE(QFile::rename(tmp.filePath("Other/b.mov"), tmp.filePath("Other/c.mov")));
    EXPECT_EQ(Bookmark::resolve(file), tmp.filePath("Other/c.mov"));
}

// Removing a folder and putting a different one at the same path must not resolve, so the bookmark
// identifies the folder itself, not just its path.
TEST(MediaLibrary, BookmarkDoesNotTakeAnotherFolderOfTheSameName) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString shoot = tmp.filePath("Shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    const auto bookmark = Bookmark::make(shoot);
    ASSERT_TRUE(bookmark);

    // The replacement exists before the original goes, so it cannot reuse its inode.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("Replacement")));
    ASSERT_TRUE(QDir(shoot).removeRecursively());
    ASSERT_TRUE(QDir().rename(tmp.filePath("Replacement"), shoot));
    EXPECT_FALSE(Bookmark::resolve(bookmark));
}

// With birth times switched off, the bookmark must tell a moved folder from a recycled inode by
// the recorded size and modification time alone. Each case points the record at a path that does
// not exist, so resolution has to go by inode.
TEST(MediaLibrary, WithoutBirthTimesARecycledInodeIsNotFollowed) {
    Bookmark::ignoreBirthTimesForTesting(true);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString shoot = tmp.filePath("Shoot");
    touch(shoot + "/a.mov");
    // With birth times ignored, the record carries no birth field.
    const QJsonObject made = QJsonDocument::fromJson(*Bookmark::make(shoot)).object();
    EXPECT_FALSE(made.contains("birth"));
    // Recorded for a path that is gone; its sibling now has the recorded inode.
    const auto recordOf = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject o = made;
        o.insert("path", tmp.filePath("Gone"));
        change(o);
        return std::optional<QByteArray>(QJsonDocument(o).toJson());
    };
    const struct {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool follows;
    } cases[] = {
        {"same size and modification time: the folder moved", [](QJsonObject &) {}, true},
        {"another modification time: another folder got the inode",
         [](QJsonObject &o) { o.insert("modified", "1.5"); }, false},
        {"another size", [](QJsonObject &o) { o.insert("size", "1"); }, false},
        {"a record without them follows its path only",
         [](QJsonObject &o) {
             o.remove("size");
             o.remove("modified");
         },
         false},
    };
    for (const auto &c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        const auto resolved = Bookmark::resolve(recordOf(c.change));
        EXPECT_EQ(resolved, c.follows ? std::optional<QString>(shoot) : std::nullopt);
    }
    // At its own path a bookmark resolves as before.
    EXPECT_EQ(Bookmark::resolve(QJsonDocument(made).toJson()), shoot);
    // Restores birth times for later tests in the same process.
    Bookmark::ignoreBirthTimesForTesting(false);
}

// resolve gives nothing for absent data, empty data, bytes that are not a JSON record, a record
// holding only a path, and a record whose marker field is raised to 2. A bookmark made inside a
// trash folder also resolves to nothing, and make refuses a path that does not exist.
TEST(MediaLibrary, ForeignOrTrashedBookmarksResolveToNone) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString shoot = tmp.filePath("Shoot");
    ASSERT_TRUE(QDir().mkpath(shoot));
    QJsonObject newer = QJsonDocument::fromJson(*Bookmark::make(shoot)).object();
    newer.insert("lumoBookmark", 2);

    const std::optional<QByteArray> foreign[] = {
        std::nullopt,
        QByteArray(),
        QByteArray("book\x00\x00\x00\x00mark", 12),
        QByteArray("{\"path\":\"/tmp\"}"),
        QJsonDocument(newer).toJson(),
    };
    for (const auto &data : foreign)
        EXPECT_FALSE(Bookmark::resolve(data)) << (data ? data->toStdString() : "none");

    const QString trashed = tmp.filePath(".Trash-1000/files/Shoot");
    ASSERT_TRUE(QDir().mkpath(trashed));
    EXPECT_FALSE(Bookmark::resolve(Bookmark::make(trashed)));
    EXPECT_FALSE(Bookmark::make(tmp.filePath("Missing")));
}
