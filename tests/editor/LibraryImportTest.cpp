/*
 * Tests importing files and folders into an EditorModel, using small videos that the ffmpeg
 * command line makes and a scripted host. LibraryImport's import() starts importFiles and pumps
 * the fixture loop until the completion callback delivers the resulting assets. The tests then
 * check which library folders exist, what the library shows and selects, the error text and the
 * import counters. The offer to match the sequence to the first video is checked separately.
 * SequenceRate covers how rates are snapped. LibrarySelection calls showImported and revealInMedia
 * directly on a project built in memory, with no files read.
 */
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/FFmpeg.h"
#include "media/MediaLibrary.h"
#include "platform/av/AvLibraries.h"

#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Half a second of 160×120 H.264 at 30 fps from the lavfi test source. An empty path means ffmpeg
// could not make it, and SetUp stops on that.
QString tinyVideo() {
    return makeMedia(u"import-30.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x120:rate=30:duration=0.5"_s,
                      u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// The same clip at 30000/1001 fps. The sequence-match tests expect it to be reported as 29.97 fps.
QString ntscVideo() {
    return makeMedia(u"import-2997.mp4"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                            u"testsrc2=size=160x120:rate=30000/1001:duration=0.5"_s,
                                            u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// Copies `source` to `path`, making its folder.
QString writeJunk(const QString &path) {
    // Creates the parent folder, writes a short text that is not media, and returns the path so
    // calls can be collected into lists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not media at all");
    return path;
}

class LibraryImport : public ::testing::Test {
  protected:
    // Making the media first stops every test at once when ffmpeg is missing. runPending lets the
    // fresh model's queued work finish before the test starts.
    void SetUp() override {
        ASSERT_FALSE(tinyVideo().isEmpty()) << "ffmpeg could not make the test media";
        disk = f.dir.filePath(u"disk"_s);
        QDir().mkpath(disk);
        m = f.makeModel();
        f.loop.runPending();
    }
    // Clears the executable override so a path set by one test does not reach the next.
    void TearDown() override { FFmpeg::setExecutableForTesting({}); }

    QString at(const QString &relative) const { return disk + u'/' + relative; }

    // result stays empty until the callback runs. If the pump gives up, the expectation fails and
    // an empty list is returned.
    QList<MediaAsset> import(const QStringList &paths, bool interactive) {
        std::optional<QList<MediaAsset>> result;
        m->importFiles(paths, interactive, [&](const QList<MediaAsset> &a) { result = a; });
        EXPECT_TRUE(pumpUntil(f.loop, [&] { return result.has_value(); }));
        return result.value_or(QList<MediaAsset>());
    }

    QStringList folderPaths() const {
        QStringList paths;
        if (m->project().folders)
            for (const MediaFolder &folder : *m->project().folders)
                paths.append(folder.path);
        return paths;
    }

    EditorFixture f;
    QString disk;
    std::unique_ptr<EditorModel> m;
};

// Shoot is already a library folder, so importing Shoot/B adds its file but no folder entry. The
// interactive import opens Shoot/B with nothing selected, and both import counters return to zero.
TEST_F(LibraryImport, FolderInsideALibraryFolderAddsNoFolderAndOpensIt) {
    place(tinyVideo(), at(u"Shoot/a.mp4"_s));
    ASSERT_EQ(import({at(u"Shoot"_s)}, false).size(), 1);
    ASSERT_EQ(folderPaths(), QStringList{at(u"Shoot"_s)});

    place(tinyVideo(), at(u"Shoot/B/b.mp4"_s));
    const QList<MediaAsset> results = import({at(u"Shoot/B"_s)}, true);

    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].path, at(u"Shoot/B/b.mp4"_s));
    EXPECT_EQ(m->project().assets.size(), 2);
    EXPECT_EQ(folderPaths(), QStringList{at(u"Shoot"_s)});
    EXPECT_EQ(m->mediaFolder(), at(u"Shoot/B"_s));
    EXPECT_TRUE(m->mediaSelection().isEmpty());
    EXPECT_TRUE(m->folderSelection().isEmpty());
    EXPECT_TRUE(m->importingFolders().isEmpty());
    EXPECT_EQ(m->importCount(), 0);
}

// Importing Trip over the library folders Day1 and Day2 replaces them with a single Trip entry
// without duplicating the two assets. The library then shows the top level with Trip selected,
// anchored and revealed.
TEST_F(LibraryImport, FolderOverLibraryFoldersReplacesThem) {
    place(tinyVideo(), at(u"Trip/Day1/a.mp4"_s));
    place(tinyVideo(), at(u"Trip/Day2/b.mp4"_s));
    import({at(u"Trip/Day1"_s), at(u"Trip/Day2"_s)}, false);
    ASSERT_EQ(folderPaths(), (QStringList{at(u"Trip/Day1"_s), at(u"Trip/Day2"_s)}));

    const QList<MediaAsset> results = import({at(u"Trip"_s)}, true);

    EXPECT_EQ(folderPaths(), QStringList{at(u"Trip"_s)});
    EXPECT_EQ(results.size(), 2);
    EXPECT_EQ(m->project().assets.size(), 2);
    EXPECT_FALSE(m->mediaFolder());
    EXPECT_EQ(m->folderSelection(), QSet<QString>{at(u"Trip"_s)});
    EXPECT_EQ(m->mediaAnchor(), MediaPick::folder(at(u"Trip"_s)));
    ASSERT_TRUE(m->mediaReveal());
    EXPECT_EQ(m->mediaReveal()->target, MediaPick::folder(at(u"Trip"_s)));
}

// A folder holding only junk adds no folder entry. The error names it by its last path component.
TEST_F(LibraryImport, FolderWithoutMediaIsDroppedWithItsMessage) {
    writeJunk(at(u"Notes/readme.txt"_s));

    const QList<MediaAsset> results = import({at(u"Notes"_s)}, true);

    EXPECT_TRUE(results.isEmpty());
    EXPECT_FALSE(m->project().folders);
    EXPECT_EQ(m->importError(), u"There's no media in “Notes”."_s);
    EXPECT_TRUE(m->importingFolders().isEmpty());
    EXPECT_EQ(m->importCount(), 0);
}

// Up to eight names are listed, and the rest become "and N more". The install hint appears only
// when no ffmpeg executable is found.
TEST_F(LibraryImport, UnreadableFilesAreNamedInOneMessage) {
    const QString suffix = u" Install ffmpeg to import formats this computer can't decode."_s;
    struct Case {
        int files;
        bool ffmpegFound;
        QString expected;
    };
    const Case cases[] = {
        {3, false, u"Couldn't import a.mkv, b.mkv, c.mkv."_s + suffix},
        {9, false,
         u"Couldn't import a.mkv, b.mkv, c.mkv, d.mkv, e.mkv, f.mkv, g.mkv, h.mkv and 1 more."_s +
             suffix},
        {9, true,
         u"Couldn't import a.mkv, b.mkv, c.mkv, d.mkv, e.mkv, f.mkv, g.mkv, h.mkv and 1 more."_s},
    };
    // A tool that is found but converts nothing keeps the run short.
    const QString failingTool = at(u"bin/ffmpeg"_s);
    QDir().mkpath(at(u"bin"_s));
    writeBytes(failingTool, "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(failingTool, QFile::permissions(failingTool) | QFile::ExeOwner);
    // Each round writes into its own junk<round> folder, so its paths are new to the model.
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        FFmpeg::setExecutableForTesting(c.ffmpegFound ? failingTool : at(u"no-such-ffmpeg"_s));
        ASSERT_EQ(FFmpeg::executablePath().has_value(), c.ffmpegFound);
        QStringList paths;
        for (int i = 0; i < c.files; ++i)
            paths.append(writeJunk(at(u"junk%1/%2.mkv"_s.arg(round).arg(QChar(u'a' + i)))));
        ++round;

        EXPECT_TRUE(import(paths, false).isEmpty());

        EXPECT_EQ(m->importError(), c.expected);
        // Every failed path must be recorded as unreadable, and nothing may be left pending.
        for (const QString &path : paths)
            EXPECT_TRUE(m->unreadable().contains(path));
        EXPECT_TRUE(m->pendingImports().isEmpty());
        EXPECT_EQ(m->importCount(), 0);
    }
}

// In a process of its own, where FFmpeg's libraries are pointed at one that is not there before
// anything opens them: the alert names the files and then the loader's reason, once for the run.
TEST(LibraryImportDeathTest, WithoutFFmpegsLibrariesTheAlertSaysWhyOnce) {
    // threadsafe style runs the death test in a freshly started copy of the test binary, so the
    // soname override is in place before any library is opened.
    ASSERT_FALSE(tinyVideo().isEmpty() || ntscVideo().isEmpty())
        << "ffmpeg could not make the test media";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto importsWithout = [] {
        // Points the FFmpeg library loader at a name that cannot load. The missing executable
        // rules out the command-line route as well.
        AvLibraries::useFFmpegSonamesForTesting({u"libnot-a-library-of-ours.so.0"_s});
        EditorFixture f;
        FFmpeg::setExecutableForTesting(f.dir.filePath(u"no-such-ffmpeg"_s));
        const std::unique_ptr<EditorModel> m = f.makeModel();
        std::optional<QList<MediaAsset>> result;
        m->importFiles({tinyVideo(), ntscVideo()}, false,
                       [&](const QList<MediaAsset> &a) { result = a; });
        const bool ended = pumpUntil(f.loop, [&] { return result.has_value(); });
        const QString message = m->importError().value_or(QString());
        const QString why = u"Couldn't load FFmpeg's libraries: libnot-a-library-of-ours.so.0"_s;
        // The reason must follow both file names and appear exactly once, not once per file.
        const bool once =
            message.startsWith(u"Couldn't import import-30.mp4, import-2997.mp4. "_s + why) &&
            message.count(why) == 1;
        // Prints the count of imported assets, or -1 when the import never finished, and the alert
        // text, so the parent can match stderr.
        std::fprintf(stderr, "imported %d, alert: %s\n", ended ? int(result->size()) : -1,
                     qPrintable(message));
        // Without exit's destructors: media work of this process may still be running.
        std::fflush(stderr);
        // Exit code 0 only when the import finished with no assets and the reason appeared once.
        std::_Exit(ended && result->isEmpty() && once ? 0 : 1);
    };
    EXPECT_EXIT(importsWithout(), testing::ExitedWithCode(0), "alert: Couldn't import");
}

// The first import reads the file and records its bookmark. A second import of the same path,
// given twice, must finish within one runPending without reading. It returns the known asset once
// per path and adds no asset.
TEST_F(LibraryImport, FileAlreadyInTheProjectIsNotReadAgain) {
    const QString path = place(tinyVideo(), at(u"a.mp4"_s));
    const QList<MediaAsset> first = import({path}, false);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].bookmark, Bookmark::make(path));

    std::optional<QList<MediaAsset>> again;
    m->importFiles({path, path}, false, [&](const QList<MediaAsset> &a) { again = a; });
    f.loop.runPending();

    ASSERT_TRUE(again) << "a known file must not wait for a read";
    EXPECT_EQ(*again, (QList<MediaAsset>{first[0], first[0]}));
    EXPECT_EQ(m->project().assets.size(), 1);
    EXPECT_EQ(m->importCount(), 0);
}

// One of Shoot's two files is removed and its path hidden. Choosing that file again imports it,
// unhides it, opens Shoot and selects the new asset.
TEST_F(LibraryImport, ChosenHiddenFileIsImportedAndUnhidden) {
    const QString path = place(tinyVideo(), at(u"Shoot/a.mp4"_s));
    place(tinyVideo(), at(u"Shoot/b.mp4"_s));
    import({at(u"Shoot"_s)}, false);
    Project p = m->project();
    const QUuid gone = p.assets[0].path == path ? p.assets[0].id : p.assets[1].id;
    p.assets.removeIf([&](const MediaAsset &a) { return a.id == gone; });
    p.hiddenMedia = QStringList{path};
    m->setProject(p);

    const QList<MediaAsset> results = import({path}, true);

    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].path, path);
    EXPECT_FALSE(m->project().isHidden(path));
    EXPECT_EQ(m->project().assets.size(), 2);
    EXPECT_EQ(m->mediaFolder(), at(u"Shoot"_s));
    EXPECT_EQ(m->mediaSelection(), IDSet{results[0].id});
}

// The sequence is set to the clip's own size at 30 fps, so only the rate differs. Answer 1000
// matches: 30000/1001 is snapped to 29.97, the settings are locked, and one undo step is recorded.
TEST_F(LibraryImport, FirstVideoOffersTheSequenceMatchOnce) {
    ASSERT_FALSE(ntscVideo().isEmpty());
    Project p = m->project();
    p.width = 160;
    p.height = 120;
    p.fps = 30;
    m->setProject(p);
    f.host.alertAnswers = {1000};

    const QList<MediaAsset> results = import({place(ntscVideo(), at(u"ntsc.mp4"_s))}, true);

    ASSERT_EQ(results.size(), 1);
    ASSERT_EQ(f.host.alerts.size(), 1);
    EXPECT_EQ(f.host.alerts[0].message, u"Match the sequence to “ntsc”?"_s);
    EXPECT_EQ(f.host.alerts[0].informative,
              u"160 × 120 · 29.97 fps\nThe sequence is currently 160 × 120 · 30 fps."_s);
    EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{u"Match"_s, u"Keep Current"_s}));
    EXPECT_EQ(m->project().fps, 29.97);
    EXPECT_TRUE(m->project().settingsLocked);
    ASSERT_EQ(m->undoStack().size(), 1);
    // Undo restores 30 fps but keeps the imported asset.
    m->undo();
    EXPECT_EQ(m->project().fps, 30);
    EXPECT_EQ(m->project().assets.size(), 1);

    import({place(tinyVideo(), at(u"second.mp4"_s))}, true);
    EXPECT_EQ(f.host.alerts.size(), 1);
}

// Answering 1001 keeps the default 1920×1080 at 30 fps and records no undo step. It still locks
// the settings, so no further offer follows.
TEST_F(LibraryImport, KeepingTheSequenceStillEndsTheOffers) {
    ASSERT_FALSE(ntscVideo().isEmpty());
    f.host.alertAnswers = {1001};

    import({place(ntscVideo(), at(u"ntsc.mp4"_s))}, true);

    ASSERT_EQ(f.host.alerts.size(), 1);
    EXPECT_EQ(f.host.alerts[0].informative,
              u"160 × 120 · 29.97 fps\nThe sequence is currently 1920 × 1080 · 30 fps."_s);
    EXPECT_EQ(m->project().width, 1920);
    EXPECT_EQ(m->project().fps, 30);
    EXPECT_TRUE(m->project().settingsLocked);
    EXPECT_TRUE(m->undoStack().isEmpty());
    import({place(tinyVideo(), at(u"second.mp4"_s))}, true);
    EXPECT_EQ(f.host.alerts.size(), 1);
}

// A non-interactive import shows no alert, locks nothing and leaves selection, reveal and anchor
// untouched, yet still dirties the model.
TEST_F(LibraryImport, NonInteractiveImportNeverPromptsOrSelects) {
    const QList<MediaAsset> results = import({place(tinyVideo(), at(u"a.mp4"_s))}, false);

    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(f.host.alerts.isEmpty());
    EXPECT_FALSE(m->project().settingsLocked);
    EXPECT_TRUE(m->mediaSelection().isEmpty());
    EXPECT_FALSE(m->mediaReveal());
    EXPECT_FALSE(m->mediaAnchor());
    EXPECT_TRUE(m->isDirty());
}

// The scripted panel answer returns the file. importCount is 1 while the import runs and falls to
// 0 when it ends. The loose file is selected at the top level.
TEST_F(LibraryImport, ImportPanelAsksForFilesAndFoldersAndImportsInteractively) {
    const QString path = place(tinyVideo(), at(u"a.mp4"_s));
    f.host.mediaAnswers = {{path}};

    m->showImportPanel();
    ASSERT_EQ(f.host.mediaPanels.size(), 1);
    const EditorHost::MediaPanel &panel = f.host.mediaPanels[0];
    EXPECT_EQ(panel.prompt, u"Import"_s);
    EXPECT_TRUE(panel.files && panel.directories && panel.multiple && panel.mediaOnly);
    EXPECT_EQ(m->importCount(), 1);
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return m->importCount() == 0; }));

    ASSERT_EQ(m->project().assets.size(), 1);
    EXPECT_EQ(m->mediaSelection(), IDSet{m->project().assets[0].id});
    EXPECT_FALSE(m->mediaFolder());
}

// 29.97002997 snaps to 29.97, 23.98 to 23.976 and 24.5 to 24, while 1000 is capped at 120. Zero,
// negative, NaN, infinite and 1 fps all give 30 rather than a nearest rate.
TEST(SequenceRate, SnapsToTheNearestSequenceRate) {
    const struct {
        double fps;
        double expected;
    } cases[] = {
        {29.97002997, 29.97},
        {23.98, 23.976},
        {24.5, 24},
        {59.94, 59.94},
        {1000, 120},
        {0, 30},
        {1, 30},
        {-24, 30},
        {std::nan(""), 30},
        {std::numeric_limits<double>::infinity(), 30},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditorModel::nearestSequenceRate(c.fps), c.expected) << c.fps;
}

// Library selection after an import and "Reveal in Media"; the tree works on paths alone.
struct PressedHost : ScriptedHost {
    // Reports the button as held on every query. HeldMouseButtonLeavesTheSelectionAlone relies on
    // this.
    bool isMouseButtonDown() const override { return true; }
};

// Builds the asset in memory only, with a 5-second duration and no file read.
MediaAsset importedAsset(const QString &path) {
    MediaAsset a;
    a.path = path;
    a.name = QFileInfo(path).completeBaseName();
    a.duration = 5;
    return a;
}

class LibrarySelection : public ::testing::Test {
  protected:
    // Only /m/Shoot is a library folder. a and b sit directly in it, nested sits in Shoot/Drone,
    // which has no folder entry, and loose lies outside.
    void SetUp() override {
        m = f.makeModel();
        p = m->project();
        shoot = folderAt(u"/m/Shoot"_s);
        a = importedAsset(u"/m/Shoot/a.mov"_s);
        b = importedAsset(u"/m/Shoot/b.mov"_s);
        loose = importedAsset(u"/m/loose.mov"_s);
        nested = importedAsset(u"/m/Shoot/Drone/n.mov"_s);
        p.folders = SharedList<MediaFolder>{shoot};
        p.assets = {a, b, loose, nested};
        m->setProject(p);
    }

    EditorFixture f;
    std::unique_ptr<EditorModel> m;
    Project p;
    MediaFolder shoot;
    MediaAsset a, b, loose, nested;
};

// The library opens the first result's folder and selects only the results directly in it. In "two
// in a folder then one loose", loose is left out. A loose first result means the top level and
// only loose files.
TEST_F(LibrarySelection, ImportedFilesOpenTheFolderOfTheFirst) {
    const struct {
        const char *name;
        QList<MediaAsset> results;
        std::optional<QString> folder;
        IDSet selected;
    } cases[] = {
        {"one loose file", {loose}, std::nullopt, {loose.id}},
        {"two in a folder then one loose", {a, b, loose}, u"/m/Shoot"_s, {a.id, b.id}},
        {"loose first", {loose, a}, std::nullopt, {loose.id}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A stale folder selection is set before each call to check that showImported clears it.
        m->setFolderSelection({u"/m/Other"_s});
        m->showImported(c.results, {}, std::nullopt);
        EXPECT_EQ(m->mediaFolder(), c.folder);
        EXPECT_EQ(m->mediaSelection(), c.selected);
        EXPECT_TRUE(m->folderSelection().isEmpty());
        EXPECT_EQ(m->mediaAnchor(), MediaPick::asset(c.results[0].id));
        ASSERT_TRUE(m->mediaReveal());
        EXPECT_EQ(m->mediaReveal()->target, MediaPick::asset(c.results[0].id));
    }
}

// The imports are a new folder and a loose file. The library shows the top level, selects the
// loose file and selects and anchors the new folder.
TEST_F(LibrarySelection, NewFolderWithLooseFilesOpensTheTopLevel) {
    const MediaFolder trip = folderAt(u"/m/Trip"_s);
    const MediaAsset t = importedAsset(u"/m/Trip/t.mov"_s);
    const MediaAsset other = importedAsset(u"/m/other.mov"_s);
    p.folders->append(trip);
    p.assets.append(t);
    p.assets.append(other);
    m->setProject(p);
    m->setMediaFolder(u"/m/Shoot"_s);

    m->showImported({t, other}, {trip}, std::nullopt);

    EXPECT_FALSE(m->mediaFolder());
    EXPECT_EQ(m->mediaSelection(), IDSet{other.id});
    EXPECT_EQ(m->folderSelection(), QSet<QString>{trip.path});
    EXPECT_EQ(m->mediaAnchor(), MediaPick::folder(trip.path));
    const auto firstReveal = m->mediaReveal();
    ASSERT_TRUE(firstReveal);

    // Repeating the same call issues a fresh reveal token.
    m->showImported({t, other}, {trip}, std::nullopt);
    ASSERT_TRUE(m->mediaReveal());
    EXPECT_NE(m->mediaReveal()->token, firstReveal->token) << "each request scrolls again";
}

TEST_F(LibrarySelection, HeldMouseButtonLeavesTheSelectionAlone) {
    PressedHost pressed;
    // Built directly so the model asks PressedHost about the mouse button.
    EditorModel held(QString(), false, &pressed, &f.loop);
    held.setProject(p);
    held.setMediaSelection({a.id});

    held.showImported({loose}, {}, std::nullopt);

    EXPECT_EQ(held.mediaSelection(), IDSet{a.id});
    EXPECT_FALSE(held.mediaReveal());
}

// The clips are late at 4 using a, early at 1 using nested, and a solid at 0 with no media.
TEST_F(LibrarySelection, RevealShowsTheEarliestSelectedClipsMedia) {
    const QUuid track = p.videoTracks[0].id;
    Clip late(track, ClipKind::video, 4, 1);
    late.assetID = a.id;
    Clip early(track, ClipKind::video, 1, 1);
    early.assetID = nested.id;
    Clip solid(track, ClipKind::solid, 0, 1);
    p.clips = {late, early, solid};
    m->setProject(p);

    m->setSelection({solid.id});
    // A selection of media-less clips gives no asset, so there is nothing to reveal.
    EXPECT_FALSE(m->selectedClipAsset()) << "the menu item is off for clips without media";

    m->setSelection({late.id, early.id, solid.id});
    m->setFolderSelection({u"/m/Shoot"_s});
    m->setIncomingSelection({QUuid::createUuid()});
    // With no argument the earliest selected clip with media wins. The solid at 0 is skipped, so
    // early's asset, in Shoot/Drone, is opened. Folder and incoming selections are cleared.
    m->revealInMedia();

    EXPECT_EQ(m->mediaFolder(), u"/m/Shoot/Drone"_s);
    EXPECT_EQ(m->mediaSelection(), IDSet{nested.id});
    EXPECT_TRUE(m->folderSelection().isEmpty());
    EXPECT_TRUE(m->incomingSelection().isEmpty());
    EXPECT_EQ(m->mediaAnchor(), MediaPick::asset(nested.id));

    // Given a clip id, its asset is revealed instead.
    m->revealInMedia(late.id);
    EXPECT_EQ(m->mediaFolder(), u"/m/Shoot"_s);
    EXPECT_EQ(m->mediaSelection(), IDSet{a.id});
    EXPECT_EQ(m->selection().size(), 3) << "the clip selection stays";
}

} // namespace
