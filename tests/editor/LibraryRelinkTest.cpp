/*
 * Exercises how the editor model finds and relinks media whose files have moved or vanished. Each
 * test builds a Project of assets recorded at paths under a scratch disk folder, installs it with
 * setProject, then drives missingMedia, showMissingMediaAlert, locateFile or relink. The fixture
 * host records every alert and media panel shown and replays queued answers from alertAnswers and
 * mediaAnswers; a panel with no queued answer is cancelled. Real video files come from ffmpeg
 * through makeMedia, and asynchronous work is advanced with pumpUntil or runPending on the fixture
 * loop.
 */
#include "EditorFixtures.h"

#include "../platform/MediaFixtures.h"
#include "media/MediaLibrary.h"

#include <QElapsedTimer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Half a second of 160x120 test pattern at 30 fps, which matches the duration, size and rate that
// recorded() fills in.
QString smallVideo() {
    return makeMedia(u"relink-small.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x120:rate=30:duration=0.5"_s,
                      u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// Another frame size and duration than smallVideo.
QString otherVideo() {
    return makeMedia(u"relink-other.mp4"_s,
                     {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=128x96:rate=25:duration=0.4"_s,
                      u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s});
}

// A single 16x16 still image, used as a file of another kind that a video asset must refuse.
QString still() {
    return makeMedia(u"relink-still.png"_s, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                             u"color=c=red:size=16x16"_s, u"-frames:v"_s, u"1"_s});
}

// A video asset as recorded when its file was at `path`.
MediaAsset recorded(const QString &path, const QString &name) {
    MediaAsset a;
    a.path = path;
    a.name = name;
    // Every recorded asset is video with smallVideo's numbers, and only path and name vary.
    // Nothing is written to disk here, so the asset counts as missing until a test places a file
    // at its path.
    a.kind = MediaKind::video;
    a.duration = 0.5;
    a.width = 160;
    a.height = 120;
    a.fps = 30;
    return a;
}

// Each test gets a fresh EditorFixture, a disk folder inside the fixture's directory and a model
// made from that fixture.
class LibraryRelink : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = f.dir.filePath(u"disk"_s);
        QDir().mkpath(disk);
        m = f.makeModel();
        // Drains work queued while the model was made, so later loop calls in a test only see what
        // the test itself started.
        f.loop.runPending();
    }

    // makeMedia returns an empty string when ffmpeg fails, which stops the test with the given
    // message.
    void needMedia() {
        ASSERT_FALSE(smallVideo().isEmpty()) << "ffmpeg could not make the test media";
        ASSERT_FALSE(otherVideo().isEmpty());
        ASSERT_FALSE(still().isEmpty());
    }

    // Absolute path under the scratch disk; parent folders are not created here.
    QString at(const QString &relative) const { return disk + u'/' + relative; }

    // Reads the model's current project, so it reflects every relink done so far rather than the
    // Project the test built.
    const MediaAsset &asset(qsizetype i) const { return m->project().assets[i]; }

    // Two undoable steps, one of them undone, so both histories hold something.
    void makeHistory() {
        // After these two edits and the undo, fps is 25, with one step to undo and one to redo.
        m->commitEdit([](Project &p) { p.fps = 25; });
        m->commitEdit([](Project &p) { p.fps = 24; });
        m->undo();
        ASSERT_TRUE(m->canUndo());
        ASSERT_TRUE(m->canRedo());
    }

    // Relinking a file or folder is expected to empty all three history lists, including
    // redoKnown.
    void expectNoHistory() const {
        EXPECT_TRUE(m->undoStack().isEmpty());
        EXPECT_TRUE(m->redoStack().isEmpty());
        EXPECT_TRUE(m->redoKnown().isEmpty());
    }

    EditorFixture f;
    QString disk;
    std::unique_ptr<EditorModel> m;
};

TEST_F(LibraryRelink, MissingMeansThePlaybackFileIsGone) {
    // Only the file that playback reads matters: the playable copy when one is recorded, otherwise
    // the source. a0 has its source. a1 has neither file. a2 has only a written copy. a3 has its
    // source but its recorded copy was never written. a4 records a copy that is absent. So a1, a3
    // and a4 are missing.
    const struct {
        bool source;
        std::optional<bool> copy; // none: no playable copy recorded
        bool missing;
    } cases[] = {
        {true, std::nullopt, false}, {false, std::nullopt, true}, {false, true, false},
        {true, false, true},         {false, false, true},
    };
    Project p;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        MediaAsset a = recorded(at(u"src%1.mov"_s.arg(i)), u"a%1"_s.arg(i));
        if (cases[i].source)
            writeBytes(a.path, "movie");
        if (cases[i].copy) {
            a.playablePath = at(u"copy%1.mov"_s.arg(i));
            if (*cases[i].copy)
                writeBytes(*a.playablePath, "converted");
        }
        p.assets.append(a);
    }
    m->setProject(p);

    QStringList missing;
    for (const MediaAsset &a : m->missingMedia())
        missing.append(a.name);
    EXPECT_EQ(missing, (QStringList{u"a1"_s, u"a3"_s, u"a4"_s}));
}

TEST_F(LibraryRelink, FileAlertListsAtMostSixNames) {
    const QString closing = u"\n\nLocate one and any others in the same folder are found too."_s;
    // The header counts missing files with singular or plural wording. The body lists at most six
    // names, one per line, adds an ellipsis line for a seventh or more, and ends with the closing
    // hint. The existing here.mov is never listed.
    const struct {
        int missing;
        QString message;
        QString informative;
    } cases[] = {
        {1, u"1 media file is missing"_s, u"f0.mov"_s + closing},
        {6, u"6 media files are missing"_s,
         u"f0.mov\nf1.mov\nf2.mov\nf3.mov\nf4.mov\nf5.mov"_s + closing},
        {7, u"7 media files are missing"_s,
         u"f0.mov\nf1.mov\nf2.mov\nf3.mov\nf4.mov\nf5.mov\n…"_s + closing},
    };
    for (const auto &c : cases) {
        Project p;
        const QString here = at(u"here.mov"_s);
        writeBytes(here, "movie");
        p.assets.append(recorded(here, u"here"_s));
        for (int i = 0; i < c.missing; ++i)
            p.assets.append(recorded(at(u"gone/f%1.mov"_s.arg(i)), u"f%1"_s.arg(i)));
        m->setProject(p);
        f.host.alerts.clear();
        // 1001 answers with the second button, Not Now, so no media panel should open.
        f.host.alertAnswers = {1001};

        m->showMissingMediaAlert();

        ASSERT_EQ(f.host.alerts.size(), 1) << c.missing;
        EXPECT_EQ(f.host.alerts[0].message, c.message);
        EXPECT_EQ(f.host.alerts[0].informative, c.informative);
        EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{u"Locate…"_s, u"Not Now"_s}));
        EXPECT_TRUE(f.host.mediaPanels.isEmpty()) << "Not Now locates nothing";
    }

    // Nothing missing: no alert.
    m->setProject(Project());
    f.host.alerts.clear();
    m->showMissingMediaAlert();
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

TEST_F(LibraryRelink, FileAlertLocatesTheFirstMissingFile) {
    Project p;
    p.assets.append(recorded(at(u"gone/first.mov"_s), u"first"_s));
    p.assets.append(recorded(at(u"gone/second.mov"_s), u"second"_s));
    m->setProject(p);

    m->showMissingMediaAlert(); // answered with the first button; the panel is cancelled

    // Only the first missing file gets a panel, which accepts files only and starts with that
    // file's name filled in.
    ASSERT_EQ(f.host.mediaPanels.size(), 1);
    const EditorHost::MediaPanel &panel = f.host.mediaPanels[0];
    EXPECT_EQ(panel.message, u"Locate “first.mov”"_s);
    EXPECT_EQ(panel.prompt, u"Locate"_s);
    EXPECT_EQ(panel.nameField, u"first.mov"_s);
    EXPECT_TRUE(panel.files);
    EXPECT_FALSE(panel.directories);
    EXPECT_TRUE(panel.mediaOnly);
    // Running the loop lets the cancelled panel finish, and a cancel must leave the project as set
    // and raise no import error.
    f.loop.runPending();
    EXPECT_EQ(m->project(), p);
    EXPECT_FALSE(m->importError());
}

TEST_F(LibraryRelink, FolderAlertNamesTheFirstMissingFolderHoldingMissingFiles) {
    const QString tail = u" be found. Locate the folder and everything in it is found again."_s;
    // Folders are taken in the order of p.folders: here exists, and A comes before B. Row {1,3}
    // still names A although B holds more. Row {0,1} skips A because its only asset plays from a
    // copy. Row {0,0} leaves only loose.mov in the existing disk folder missing, so the plain file
    // alert shows instead.
    const struct {
        int inFirst; // missing files in the first missing folder
        int inSecond;
        QString message;
        QString informative;
    } cases[] = {
        {1, 3, u"The folder “A” is missing"_s, u"1 item in it can't"_s + tail},
        {3, 1, u"The folder “A” is missing"_s, u"3 items in it can't"_s + tail},
        {0, 1, u"The folder “B” is missing"_s, u"1 item in it can't"_s + tail},
        {0, 0, u"1 media file is missing"_s, QString()},
    };
    for (const auto &c : cases) {
        Project p;
        // A missing folder whose one asset plays from a copy elsewhere holds nothing missing.
        MediaAsset copied = recorded(at(u"gone/A/copied.mov"_s), u"copied"_s);
        copied.playablePath = at(u"copy.mov"_s);
        writeBytes(*copied.playablePath, "converted");
        p.assets.append(copied);
        for (int i = 0; i < c.inFirst; ++i)
            p.assets.append(recorded(at(u"gone/A/a%1.mov"_s.arg(i)), u"a"_s));
        for (int i = 0; i < c.inSecond; ++i)
            p.assets.append(recorded(at(u"gone/B/b%1.mov"_s.arg(i)), u"b"_s));
        p.assets.append(recorded(at(u"loose.mov"_s), u"loose"_s));
        const MediaFolder here = folderAt(disk);
        p.folders =
            SharedList<MediaFolder>{here, folderAt(at(u"gone/A"_s)), folderAt(at(u"gone/B"_s))};
        m->setProject(p);
        f.host.alerts.clear();
        f.host.mediaPanels.clear();
        // 1000 picks Locate…, so each round opens exactly one panel, a folder panel whenever a
        // folder is named.
        f.host.alertAnswers = {1000};

        m->showMissingMediaAlert();

        ASSERT_EQ(f.host.alerts.size(), 1);
        EXPECT_EQ(f.host.alerts[0].message, c.message);
        EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{u"Locate…"_s, u"Not Now"_s}));
        ASSERT_EQ(f.host.mediaPanels.size(), 1);
        // The file-alert row only checks that a panel opened; its text and panel fields are
        // covered by the file tests.
        if (c.informative.isEmpty())
            continue;
        EXPECT_EQ(f.host.alerts[0].informative, c.informative);
        const EditorHost::MediaPanel &panel = f.host.mediaPanels[0];
        EXPECT_EQ(panel.message,
                  u"Locate the folder “"_s + (c.inFirst > 0 ? u"A"_s : u"B"_s) + u"”"_s);
        EXPECT_EQ(panel.prompt, u"Locate"_s);
        EXPECT_FALSE(panel.files);
        EXPECT_TRUE(panel.directories);
    }
}

TEST_F(LibraryRelink, LocatedFolderMovesItsAssetsAndAsksAgainForWhatIsStillMissing) {
    needMedia();
    const QString moved = place(smallVideo(), at(u"new/Shoot/day1/a.mp4"_s));
    Project p;
    // Only a's new file exists. b is never placed, so after the folder moves b takes the rewritten
    // path and stays missing.
    p.assets.append(recorded(at(u"old/Shoot/day1/a.mp4"_s), u"a"_s));
    p.assets.append(recorded(at(u"old/Shoot/b.mp4"_s), u"b"_s));
    // Used on the timeline, so the folder sync keeps it as missing media.
    Clip user(p.videoTracks[0].id, ClipKind::video, 0, 0.5);
    user.assetID = p.assets[1].id;
    p.clips.append(user);
    MediaFolder shoot = folderAt(at(u"old/Shoot"_s));
    p.folders = SharedList<MediaFolder>{shoot};
    m->setProject(p);
    // The current media folder sits inside the missing folder, so it should follow the move to
    // new/Shoot/day1.
    m->setMediaFolder(at(u"old/Shoot/day1"_s));
    // The first alert is answered with Locate… and the follow-up file alert with Not Now. The
    // panel answer ends in a slash, while the stored folder path is expected without one.
    f.host.alertAnswers = {1000, 1001};
    f.host.mediaAnswers = {{at(u"new/Shoot/"_s)}};

    m->showMissingMediaAlert();
    // Waiting for a second alert shows that the model asked again once the folder relink finished.
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return f.host.alerts.size() == 2; }));

    EXPECT_EQ(f.host.alerts[0].message, u"The folder “Shoot” is missing"_s);
    EXPECT_EQ(asset(0).path, moved);
    EXPECT_EQ(asset(1).path, at(u"new/Shoot/b.mp4"_s));
    ASSERT_TRUE(m->project().folders);
    const MediaFolder &now = (*m->project().folders)[0];
    EXPECT_EQ(now.id, shoot.id);
    EXPECT_EQ(now.path, at(u"new/Shoot"_s));
    EXPECT_EQ(Bookmark::resolve(now.bookmark), at(u"new/Shoot"_s));
    EXPECT_EQ(m->mediaFolder(), at(u"new/Shoot/day1"_s));
    EXPECT_TRUE(m->isDirty());
    // The folder is back, so what is left is one missing file.
    EXPECT_EQ(f.host.alerts[1].message, u"1 media file is missing"_s);
}

TEST_F(LibraryRelink, FileFoundBelowAMovedFolderRelocatesTheFolderAndClearsHistory) {
    needMedia();
    // Both files move together under moved/Shoot, with b one level deeper in sub, so a single
    // folder shift covers both.
    const QString a = place(smallVideo(), at(u"moved/Shoot/a.mp4"_s));
    const QString b = place(smallVideo(), at(u"moved/Shoot/sub/b.mp4"_s));
    Project p;
    p.assets.append(recorded(at(u"Shoot/a.mp4"_s), u"a"_s));
    p.assets.append(recorded(at(u"Shoot/sub/b.mp4"_s), u"b"_s));
    p.folders = SharedList<MediaFolder>{folderAt(at(u"Shoot"_s))};
    m->setProject(p);
    makeHistory();
    f.host.mediaAnswers = {{a}};

    // Only a's file is chosen, so b must be found by applying the same shift from Shoot to
    // moved/Shoot.
    m->locateFile(p.assets[0].id, true);
    ASSERT_EQ(f.host.mediaPanels.size(), 1);
    EXPECT_EQ(f.host.mediaPanels[0].message, u"Locate “a.mp4”"_s);
    // The relink empties the undo stack when it lands. runPending then flushes any follow-up so
    // the checks see a settled state, including that no second panel opened.
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return m->undoStack().isEmpty(); }));
    f.loop.runPending();

    // The folder found again from a's file carried b along.
    EXPECT_EQ(asset(0).path, a);
    EXPECT_EQ(asset(1).path, b);
    EXPECT_EQ((*m->project().folders)[0].path, at(u"moved/Shoot"_s));
    expectNoHistory();
    EXPECT_FALSE(m->canUndo());
    EXPECT_FALSE(m->canRedo());
    EXPECT_TRUE(m->isDirty());
    EXPECT_TRUE(m->missingMedia().isEmpty());
    EXPECT_EQ(f.host.mediaPanels.size(), 1) << "nothing is left to locate";
}

TEST_F(LibraryRelink, FileElsewhereRelinksOnlyItsAssetThenFindsOthersByName) {
    needMedia();
    // The chosen file has another name and lies outside Shoot. b.mp4 beside it matches asset b by
    // file name, while no c.mp4 exists anywhere.
    const QString chosen = place(otherVideo(), at(u"Other/final take.mp4"_s));
    const QString b = place(smallVideo(), at(u"Other/b.mp4"_s));
    Project p;
    p.assets.append(recorded(at(u"Shoot/day1/a.mp4"_s), u"a"_s));
    p.assets.append(recorded(at(u"Shoot/day1/b.mp4"_s), u"b"_s));
    p.assets.append(recorded(at(u"Shoot/day1/c.mp4"_s), u"c"_s));
    p.folders = SharedList<MediaFolder>{folderAt(at(u"Shoot"_s))};
    m->setProject(p);
    const QUuid id = p.assets[0].id;
    makeHistory();

    std::optional<bool> result;
    // relink reports through the callback once probing finishes, so the test waits on result
    // rather than on the loop going idle.
    m->relink(id, chosen, [&](bool ok) { result = ok; });
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return result.has_value(); }));

    EXPECT_TRUE(*result);
    // Another name, frame size and duration: accepted, and the asset keeps its name.
    EXPECT_EQ(asset(0).id, id);
    EXPECT_EQ(asset(0).name, u"a"_s);
    EXPECT_EQ(asset(0).path, chosen);
    // 128 is otherVideo's probed width, not the recorded 160, so the asset's media fields are
    // refreshed from the chosen file.
    EXPECT_EQ(asset(0).width, 128);
    EXPECT_EQ(Bookmark::resolve(asset(0).bookmark), chosen);
    EXPECT_EQ(asset(1).path, b);
    EXPECT_EQ(asset(1).name, u"b"_s);
    EXPECT_EQ(asset(2).path, at(u"Shoot/day1/c.mp4"_s));
    // A file relinked outside the folder leaves the folder where it was recorded.
    EXPECT_EQ((*m->project().folders)[0].path, at(u"Shoot"_s));
    ASSERT_EQ(m->missingMedia().size(), 1);
    EXPECT_EQ(m->missingMedia()[0].id, asset(2).id);
    expectNoHistory();
}

TEST_F(LibraryRelink, FileOfAnotherKindIsRefusedWithItsMessage) {
    needMedia();
    const QString unreadable = at(u"Other/broken.mp4"_s);
    writeBytes(unreadable, "not a movie");
    const QString picture = place(still(), at(u"Other/still.png"_s));
    // A still picture and a file that is not media at all must both be refused the same way.
    for (const QString &chosen : {picture, unreadable}) {
        Project p;
        p.assets.append(recorded(at(u"Shoot/a.mp4"_s), u"a"_s));
        p.assets.append(recorded(at(u"Shoot/b.mp4"_s), u"b"_s));
        m->setProject(p);
        m->setImportError(std::nullopt);
        makeHistory();
        // Taken after makeHistory, so the comparison covers the edited fps as well as the assets.
        const Project before = m->project();
        f.host.mediaPanels.clear();
        f.host.alertAnswers = {1000};
        f.host.mediaAnswers = {{chosen}};

        m->showMissingMediaAlert();
        // The refusal surfaces as an import error naming the chosen file and the asset's recorded
        // file name.
        ASSERT_TRUE(pumpUntil(f.loop, [&] { return m->importError().has_value(); }));

        EXPECT_EQ(*m->importError(), u"“"_s + QFileInfo(chosen).fileName() +
                                         u"” can't be used in place of “a.mp4”."_s);
        EXPECT_EQ(m->project(), before);
        EXPECT_TRUE(m->canUndo()) << "a refused file leaves the history alone";
        EXPECT_EQ(f.host.mediaPanels.size(), 1) << "no panel follows a refusal";
    }
}

TEST_F(LibraryRelink, LocatingFromTheAlertLeadsToTheNextMissingFile) {
    needMedia();
    // Only a is placed, in a folder of its own, so locating it finds nothing else and b is still
    // missing afterwards.
    const QString chosen = place(smallVideo(), at(u"found/a.mp4"_s));
    Project p;
    p.assets.append(recorded(at(u"one/a.mp4"_s), u"a"_s));
    p.assets.append(recorded(at(u"two/b.mp4"_s), u"b"_s));
    m->setProject(p);
    f.host.alertAnswers = {1000};
    f.host.mediaAnswers = {{chosen}};

    m->showMissingMediaAlert();
    // A second panel opening for b after a is relinked shows that the chain continues from the
    // alert.
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return f.host.mediaPanels.size() == 2; }));

    EXPECT_EQ(asset(0).path, chosen);
    EXPECT_EQ(f.host.mediaPanels[1].message, u"Locate “b.mp4”"_s);
    // Cancelling the second panel ends the chain.
    f.loop.runPending();
    EXPECT_EQ(f.host.mediaPanels.size(), 2);
}

} // namespace
