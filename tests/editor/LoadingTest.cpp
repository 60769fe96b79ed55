/*
 * Checks how a tab opens and loads documents. A refused file leaves the tab's project, history,
 * dirty flag and file untouched and explains why. A successful open clears history, selections and
 * playhead and fits the view. Media paths stored relative to the document follow it when its
 * folder moves, and missing media raises one alert once the background media reads end. Further
 * tests cover which extensions count as documents, when the open document is remembered, how the
 * tab's name is chosen and when a tab counts as blank. Each test, and each loop case, builds its
 * own EditorFixture and model, so no state carries over.
 */
#include "EditorFixtures.h"

#include "editor/ErrorReport.h"
#include "editor/SessionDocumentAccess.h"
#include "media/MediaStore.h"
#include "model/SavedDocument.h"
#include "platform/WorkPool.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A default project with one solid clip from 0 to `duration` on its first video track; 12 seconds
// is the length the fit-zoom check divides by.
Project projectWithClip(double duration) {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, duration));
    return p;
}

// Stands for an asset that was already read: named after its file, with a fixed 4-second duration.
MediaAsset loadedAsset(const QString &path) {
    MediaAsset a;
    a.path = path;
    a.name = QFileInfo(path).fileName();
    a.duration = 4;
    return a;
}

} // namespace

// A file that is no document this program opens is refused with the reason under the message,
// and neither the tab nor the file changes. A large file is read on a worker; its refusal
// arrives later with the same words.
TEST(Loading, OpeningSomethingThatIsNotADocumentChangesNothing) {
    // A valid encoded document; its first half is the cut-short case.
    const QByteArray saved =
        *SavedDocument(1, projectWithClip(3)).encode(SavedDocument::Layout::pretty);
    // A document that opens normally, then runs more than readInCallBytes into one string; such a
    // file is read on a worker and ends in the middle, so it too is cut short.
    QByteArray large = R"({"version": 1, "project": {"name": ")";
    large.append(QByteArray(int(SavedDocument::readInCallBytes) + 4096, 'x'));
    const QString notProject = u"It isn't a lumo-k5 project file."_s;
    const QString cutShort = u"It is cut short: the file ends in the middle of the project."_s;
    struct Case {
        const char *name;
        QByteArray bytes; // empty: no file at all
        QString detail;   // what the detail starts with; empty: any reason
    };
    // A non-empty detail only needs to be a prefix of the reported detail; Gone.wick writes no
    // file and accepts any reason.
    const Case cases[] = {
        {"notes.txt", "hello, not JSON", notProject},
        {"garbage.wick", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), notProject},
        {"other.wick", R"({"name": "Holiday", "clips": []})", notProject},
        {"Broken.wick", R"({"version": 1})", notProject},
        {"list.wick", "[1, 2, 3]", notProject},
        {"truncated.wick", saved.left(saved.size() / 2), cutShort},
        {"large truncated.wick", large, cutShort},
        {"middle.wick", R"({"version": 1, "project": {"fps": 30,, "width": 1}})",
         u"The file is damaged: "_s},
        {"Wrong.wick", R"({"version": 1, "project": {"fps": "thirty"}})",
         u"The project in it is damaged: "_s},
        {"newer.wick", R"({"version": 2, "project": {"timeline": {"fps": 30}}})",
         u"It was saved in a newer project format (version 2) than this lumo-k5 reads."_s},
        {"Gone.wick", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        auto m = f.makeModel();
        // Settles the tab's restore first, so the open is the only thing that could change the
        // state set next.
        m->restoreIfNeeded();
        const QString path = f.dir.filePath(QString::fromLatin1(c.name));
        if (!c.bytes.isEmpty())
            writeBytes(path, c.bytes);
        const Project before = projectWithClip(3);
        m->setProject(before);
        // A one-entry undo stack and the dirty flag are state a refused open must leave exactly as
        // it found them.
        m->setUndoStack({Project()});
        m->setIsDirty(true);

        m->open(path, true);

        // For the large case the refusal comes from the worker as posted work, so the pool is
        // awaited before the loop is drained.
        workPool().waitForDone();
        f.loop.runPending();
        EXPECT_EQ(m->importError(), u"Couldn't open "_s + QString::fromLatin1(c.name) + u'.');
        EXPECT_EQ(ErrorReport::title(*m), u"Open"_s);
        const QString detail = ErrorReport::detail(*m);
        EXPECT_FALSE(detail.isEmpty());
        EXPECT_TRUE(detail.startsWith(c.detail)) << detail.toStdString();
        EXPECT_EQ(m->project(), before);
        EXPECT_EQ(m->undoStack().size(), 1);
        EXPECT_TRUE(m->isDirty());
        EXPECT_FALSE(m->fileURL());
        EXPECT_FALSE(m->sessionAccess());
        // A missing file must not be created by the failed open; any other file must keep the same
        // bytes.
        if (c.bytes.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == c.bytes) << "the refused file changed";
        }
    }
}

// A successful open clears undo, redo, all selections, the shown folder and the playhead, records
// the file, and starts clean.
TEST(Loading, LoadEmptiesHistorySelectionsAndPlayhead) {
    EditorFixture f;
    auto m = f.makeModel();
    const QString path = f.dir.filePath(u"Film.wick"_s);
    ASSERT_TRUE(writeDocument(path, projectWithClip(12)));
    m->setUndoStack({Project(), Project()});
    m->setRedoStack({Project()});
    m->setRedoKnown({IDSet{QUuid::createUuid()}});
    m->setSelection({QUuid::createUuid()});
    m->setMediaSelection({QUuid::createUuid()});
    m->setFolderSelection({u"/media"_s});
    m->setMediaFolder(u"/media"_s);
    m->setPlayhead(7);
    m->setIsDirty(true);

    m->open(path, false);

    EXPECT_FALSE(m->importError());
    EXPECT_TRUE(m->undoStack().isEmpty());
    EXPECT_TRUE(m->redoStack().isEmpty());
    EXPECT_TRUE(m->redoKnown().isEmpty());
    EXPECT_TRUE(m->selection().isEmpty());
    EXPECT_TRUE(m->mediaSelection().isEmpty());
    EXPECT_TRUE(m->folderSelection().isEmpty());
    EXPECT_FALSE(m->mediaFolder());
    EXPECT_EQ(m->playhead(), 0);
    EXPECT_EQ(m->fileURL(), path);
    EXPECT_FALSE(m->isDirty());
    EXPECT_FALSE(m->needsRestore());
    EXPECT_EQ(m->project().clips.size(), 1);
    // A timeline that isn't empty is fitted into the view.
    EXPECT_TRUE(m->view().needsInitialFit);
    // Fit zoom is (view width - 80) / timeline length; e.g. a 1280 px view over the 12-second clip
    // gives 100 pixels per second.
    EXPECT_DOUBLE_EQ(m->view().pps(), (m->view().viewWidth() - 80) / 12.0);
    EXPECT_EQ(m->view().scrollX(), 0);
}

// Loading an empty project with no file gives the default 80 pixels per second at scroll 0 and
// clears a pending initial fit, even though the previous timeline was 400 seconds long.
TEST(Loading, EmptyTimelineGetsTheDefaultZoom) {
    EditorFixture f;
    auto m = f.makeModel();
    m->setProject(projectWithClip(400));
    m->setTimelineView(300.0, 2000.0);
    m->view().needsInitialFit = true;

    m->load(Project(), std::nullopt, false);

    EXPECT_EQ(m->view().pps(), 80);
    EXPECT_EQ(m->view().scrollX(), 0);
    EXPECT_FALSE(m->view().needsInitialFit);
    EXPECT_FALSE(m->fileURL());
}

TEST(Loading, RelativeMediaPathsFollowAMovedFolder) {
    EditorFixture f;
    const QString show = f.dir.filePath(u"show"_s);
    writeBytes(show + u"/media/a.mov"_s, "movie");
    writeBytes(show + u"/media/b.wav"_s, "sound");
    Project p = projectWithClip(4);
    p.assets.append(loadedAsset(show + u"/media/a.mov"_s));
    p.assets.append(loadedAsset(show + u"/media/b.wav"_s));
    MediaFolder folder;
    folder.path = show + u"/media"_s;
    p.folders = SharedList<MediaFolder>{folder};
    // Stores the asset and folder paths relative to "show", so moving the whole folder together
    // with the document keeps them resolvable.
    p.relativizePaths(show);
    ASSERT_TRUE(writeDocument(show + u"/Cut.wick"_s, p));
    const QString moved = f.dir.filePath(u"elsewhere/show"_s);
    ASSERT_TRUE(QDir().mkpath(f.dir.filePath(u"elsewhere"_s)));
    ASSERT_TRUE(QDir().rename(show, moved));

    auto m = f.makeModel();
    m->open(moved + u"/Cut.wick"_s, false);
    f.loop.runPending();

    ASSERT_EQ(m->project().assets.size(), 2);
    EXPECT_EQ(m->project().assets[0].path, moved + u"/media/a.mov"_s);
    EXPECT_EQ(m->project().assets[1].path, moved + u"/media/b.wav"_s);
    EXPECT_EQ((*m->project().folders)[0].path, moved + u"/media"_s);
    EXPECT_TRUE(m->missingMedia().isEmpty());
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

// The message counts the missing files (1 file, 3 files) and lists the first one; an asset whose
// source is gone but which has a converted copy on disk raises no alert, and neither does a
// project with nothing missing.
TEST(Loading, MissingMediaIsReportedOnceTheLoadSettles) {
    struct Case {
        int missing;
        bool playableCopy;   // the one asset whose source is gone has a converted copy
        const char *message; // empty: no alert
    };
    const Case cases[] = {
        {1, false, "1 media file is missing"},
        {3, false, "3 media files are missing"},
        {1, true, ""},
        {0, false, ""},
    };
    for (const Case &c : cases) {
        EditorFixture f;
        Project p = projectWithClip(4);
        for (int i = 0; i < c.missing; ++i) {
            MediaAsset a = loadedAsset(f.dir.filePath(u"gone%1.mov"_s.arg(i)));
            if (c.playableCopy) {
                a.playablePath = f.dir.filePath(u"copy.mov"_s);
                writeBytes(*a.playablePath, "converted");
            }
            p.assets.append(a);
        }
        const QString present = f.dir.filePath(u"here.mov"_s);
        writeBytes(present, "movie");
        p.assets.append(loadedAsset(present));
        const QString path = f.dir.filePath(u"Doc.wick"_s);
        ASSERT_TRUE(writeDocument(path, p));
        auto m = f.makeModel();

        m->open(path, false);
        EXPECT_TRUE(f.host.alerts.isEmpty()) << "the alert waits for the load's task";
        // The load's task waits for the media, read in the background.
        f.loop.runPending();
        // Polls up to 5000 times 2 ms, about ten seconds, while media is still being opened.
        for (int i = 0; i < 5000 && !m->media().opening.isEmpty(); ++i) {
            QThread::msleep(2);
            f.loop.runPending();
        }

        if (QByteArray(c.message).isEmpty()) {
            EXPECT_TRUE(f.host.alerts.isEmpty()) << c.missing;
        } else {
            ASSERT_EQ(f.host.alerts.size(), 1) << c.missing;
            EXPECT_EQ(f.host.alerts[0].message, QString::fromUtf8(c.message));
            EXPECT_TRUE(f.host.alerts[0].buttons.contains(u"Not Now"_s));
            EXPECT_TRUE(f.host.alerts[0].informative.startsWith(u"gone0.mov"_s));
        }
    }
}

// A load with no file, as for a new project, still records missing media but never shows the
// alert.
TEST(Loading, NewProjectLoadNeverAlertsAboutMedia) {
    EditorFixture f;
    auto m = f.makeModel();
    Project p;
    p.assets.append(loadedAsset(f.dir.filePath(u"gone.mov"_s)));
    m->load(p, std::nullopt, false);
    f.loop.runPending();
    EXPECT_EQ(m->missingMedia().size(), 1);
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

// Only the last suffix counts and case is ignored: "Film.WICK" is a document, while
// "Film.wick.json" and "/a/wick" (no suffix) are not.
TEST(Loading, ProjectFilesAreToldByExtensionInAnyCase) {
    const struct {
        const char *path;
        bool isProject;
    } cases[] = {
        {"/a/Film.wick", true},       {"/a/Film.WICK", true},         {"/a/Old.spoolet", true},
        {"/a/Old.SpOoLeT", true},     {"/a/clip.mov", false},         {"/a/wick", false},
        {"/a/Film.wick.json", false}, {"/a/Film.spoolet.bak", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditorModel::isProjectFile(QString::fromLatin1(c.path)), c.isProject) << c.path;
    EXPECT_EQ(EditorModel::projectExtensions(), (QStringList{u"wick"_s, u"spoolet"_s}));
}

// An upper-case extension opens like any other; the name drops only the extension, giving "Old
// Film".
TEST(Loading, CapitalisedSpooletDocumentOpens) {
    EditorFixture f;
    const QString path = f.dir.filePath(u"Old Film.SPOOLET"_s);
    ASSERT_TRUE(writeDocument(path, projectWithClip(6)));
    auto m = f.makeModel();

    m->open(path, true);

    EXPECT_FALSE(m->importError());
    EXPECT_EQ(m->fileURL(), path);
    EXPECT_EQ(m->project().clips.size(), 1);
    EXPECT_EQ(m->documentName(), u"Old Film"_s);
    EXPECT_EQ(m->documentPath(), path);
    ASSERT_TRUE(m->sessionAccess());
    EXPECT_EQ(m->sessionAccess()->path(), path);
}

// When the host's arguments include "--open", an open leaves lastSession, sessionBookmark and the
// recent projects untouched; otherwise it records all three.
TEST(Loading, OpenRemembersTheDocumentUnlessStartedForATest) {
    for (const bool testLaunch : {false, true}) {
        EditorFixture f;
        if (testLaunch)
            f.host.args << u"--open"_s << u"/somewhere/else.wick"_s;
        const QString path = f.dir.filePath(u"Kept.wick"_s);
        ASSERT_TRUE(writeDocument(path, projectWithClip(2)));
        auto m = f.makeModel();

        m->open(path, true);

        EXPECT_EQ(m->fileURL(), path);
        const QVariant last = UserDefaults::value(u"lastSession"_s);
        const QVariant bookmark = UserDefaults::value(u"sessionBookmark"_s);
        if (testLaunch) {
            EXPECT_FALSE(last.isValid());
            EXPECT_FALSE(bookmark.isValid());
            EXPECT_TRUE(m->recentProjects().isEmpty());
        } else {
            EXPECT_EQ(last.toString(), path);
            EXPECT_TRUE(bookmark.isValid());
            EXPECT_EQ(m->recentProjects(), QStringList{path});
        }
    }
}

// The name and path come from lastSession while a restore is pending (the stored value "untitled"
// giving "Untitled" and no path), then from the pending session path, then from fileURL. Only the
// last suffix is dropped ("Summer.Cut") and the path is normalised ("/films/./Winter.wick" becomes
// "/films/Winter.wick"). A recoveryFor entry equal to the pending path means unsaved work.
TEST(Loading, DocumentNameComesFromWhatTheTabWaitsFor) {
    EditorFixture f;
    auto m = f.makeModel();
    UserDefaults::setValue(u"lastSession"_s, u"/films/Summer.Cut.spoolet"_s);
    EXPECT_EQ(m->documentName(), u"Summer.Cut"_s);
    EXPECT_EQ(m->documentPath(), u"/films/Summer.Cut.spoolet"_s);

    UserDefaults::setValue(u"lastSession"_s, u"untitled"_s);
    EXPECT_EQ(m->documentName(), u"Untitled"_s);
    EXPECT_FALSE(m->documentPath());
    EXPECT_TRUE(m->hasUnsavedWork());

    m->setNeedsRestore(false);
    m->setPendingSessionPath(u"/films/Autumn.wick"_s);
    EXPECT_EQ(m->documentName(), u"Autumn"_s);
    EXPECT_EQ(m->documentPath(), u"/films/Autumn.wick"_s);
    EXPECT_FALSE(m->hasUnsavedWork());
    UserDefaults::setValue(u"recoveryFor"_s, u"/films/Autumn.wick"_s);
    EXPECT_TRUE(m->hasUnsavedWork());

    m->setPendingSessionPath(std::nullopt);
    EXPECT_EQ(m->documentName(), u"Untitled"_s);
    EXPECT_FALSE(m->documentPath());
    m->setFileURL(u"/films/./Winter.wick"_s);
    EXPECT_EQ(m->documentName(), u"Winter"_s);
    EXPECT_EQ(m->documentPath(), u"/films/Winter.wick"_s);
}

// A tab is blank only once restored; markers and fps do not count, but a library folder, a pending
// session path or a file URL do.
TEST(Loading, BlankTabsAreSettledAndHoldNoMedia) {
    EditorFixture f;
    auto m = f.makeModel();
    EXPECT_FALSE(m->isBlank()) << "a tab that still needs its restore";
    m->restoreIfNeeded();
    EXPECT_TRUE(m->isBlank());

    Project withMarkers;
    withMarkers.markers = SharedList<Marker>{Marker()};
    withMarkers.fps = 25;
    m->setProject(withMarkers);
    EXPECT_TRUE(m->isBlank());

    Project withFolder;
    withFolder.folders = SharedList<MediaFolder>{MediaFolder()};
    m->setProject(withFolder);
    EXPECT_FALSE(m->isBlank());

    m->setProject(Project());
    m->setPendingSessionPath(u"/films/A.wick"_s);
    EXPECT_FALSE(m->isBlank());
    m->setPendingSessionPath(std::nullopt);
    m->setFileURL(u"/films/A.wick"_s);
    EXPECT_FALSE(m->isBlank());
}
