/*
 * Tests for saving and reopening documents. The first group checks that EditorModel::save writes a
 * pretty-printed, key-sorted document. On failure it must leave the file, dirty flag, file URL and
 * undo stack as they were. The project identity must follow the file path, a draft must go only
 * when it held the unsaved work, and received photos must move only from inside the staging
 * folder. The second group checks SessionDocumentAccess bookmarks: holding access raises
 * heldCount, releasing it lowers it, and every refused open holds nothing. Each test builds a
 * fresh EditorFixture, settles a model, then edits it so the save has work to do.
 */
#include "EditorFixtures.h"

#include "editor/SessionDocumentAccess.h"
#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Replacing the project alone does not mark the tab dirty, so the flag is set here too; the tests
// need it set to see a successful save clear it and a failed one keep it.
void edit(EditorModel &m, Project p) {
    m.setProject(std::move(p));
    m.setIsDirty(true);
}

// Creates a tab for the given slot, with no slot by default. It turns off restore and then runs
// the loop's pending work, so that whatever the model queued while starting up has run before the
// test edits it.
std::unique_ptr<EditorModel> settledModel(EditorFixture &f, const QString &slot = QString()) {
    auto m = f.makeModel(slot);
    m->setNeedsRestore(false);
    f.loop.runPending();
    return m;
}

// A director plan bound to the given project id, so a test can see whether a save rebinds it.
K5DirectorPlan planFor(const QUuid &projectID) {
    K5DirectorPlan plan;
    plan.projectID = projectID;
    return plan;
}

} // namespace

TEST(Saving, SaveWritesSortedPrettyDocumentAndCleansTheTab) {
    EditorFixture f;
    auto m = settledModel(f);
    edit(*m, withClips(3));
    const QString path = f.dir.filePath(u"Film.wick"_s);

    ASSERT_TRUE(m->save(path));

    const QByteArray bytes = readBytes(path);
    EXPECT_TRUE(bytes.startsWith("{\n")) << "documents are pretty-printed";
    EXPECT_LT(bytes.indexOf("\"project\""), bytes.indexOf("\"version\"")) << "keys are sorted";
    const auto written = readDocument(path);
    ASSERT_TRUE(written);
    // The file is compared with the live project after the save, so any identity the save stamps
    // into the file must also reach the tab.
    EXPECT_EQ(*written, m->project()) << "the live project takes the written identity";
    EXPECT_TRUE(m->project().k5ProjectID);
    EXPECT_FALSE(m->isDirty());
    EXPECT_EQ(m->fileURL(), path);
    // A successful save records the file as the last session in the user defaults.
    EXPECT_EQ(UserDefaults::value(u"lastSession"_s).toString(), path);
    EXPECT_FALSE(m->lastRecovered());
}

// A project with a number it couldn't read back, or a file that can't be written: the file
// on disk stays byte for byte, the tab stays dirty with its file and its history, and the
// failure names the file.
TEST(Saving, SaveFailureLeavesFileUntouchedAndTabDirty) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case mutates a copy of a project that has already been saved once. Three cases plant a
    // number that the file cannot carry back; the fourth keeps an ordinary change and instead
    // makes the write itself fail through a file size limit.
    struct Case {
        const char *name;
        std::function<void(Project &)> spoil;
        bool diskFull;
    };
    const Case cases[] = {
        {"NaN frame rate", [&](Project &p) { p.fps = nan; }, false},
        {"infinite clip gain", [&](Project &p) { p.clips.edit(0).gainDB = inf; }, false},
        {"NaN inside a shot",
         [&](Project &p) {
             K5Shot shot;
             shot.id = QUuid::createUuid();
             shot.plannedSeconds = nan;
             p.k5Shots = SharedList<K5Shot>{shot};
         },
         false},
        {"file can't be written", [](Project &p) { p.exportName = u"Changed"_s; }, true},
    };
    // Every case gets its own fixture, so files and defaults from one case never reach the next.
    for (const Case &c : cases) {
        EditorFixture f;
        auto m = settledModel(f);
        const QString path = f.dir.filePath(u"Film.wick"_s);
        edit(*m, withClips(2));
        // The first save creates the file whose bytes the failed save must leave untouched.
        ASSERT_TRUE(m->save(path)) << c.name;
        const QByteArray before = readBytes(path);
        Project spoiled = m->project();
        c.spoil(spoiled);
        edit(*m, spoiled);
        // The undo depth is taken after the spoiled edit, so the failed save must add no step of
        // its own.
        const auto undoDepth = m->undoStack().size();

        bool saved = false;
        {
            // The limit exists only inside this block, so it is lifted before the retry further
            // down.
            std::optional<FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(64);
            saved = m->save(path);
        }
        EXPECT_FALSE(saved) << c.name;
        EXPECT_EQ(readBytes(path), before) << c.name;
        // The message names only the file, not its folder.
        EXPECT_EQ(m->importError(), u"Couldn't save to Film.wick."_s) << c.name;
        EXPECT_TRUE(m->isDirty()) << c.name;
        EXPECT_EQ(m->fileURL(), path) << c.name;
        EXPECT_EQ(m->undoStack().size(), undoDepth) << c.name;
        // Listing the folder for names containing "Film" must give just the document itself, so
        // any temporary file the write made is caught.
        EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files).filter(u"Film"_s),
                  QStringList{u"Film.wick"_s})
            << c.name << ": no temporary file is left";

        // Only the disk case is retried, because the spoiled projects would still hold numbers
        // that cannot be written.
        if (c.diskFull) {
            EXPECT_TRUE(m->save(path)) << c.name << ": a later save succeeds";
            EXPECT_FALSE(m->isDirty()) << c.name;
        }
    }
}

TEST(Saving, UntitledSaveThatFailsKeepsTheTabUntitled) {
    EditorFixture f;
    auto m = settledModel(f);
    edit(*m, withClips());
    // The folder "missing" is never created, so the write cannot succeed.
    const QString target = f.dir.filePath(u"missing/Film.wick"_s);

    EXPECT_FALSE(m->save(target));
    EXPECT_EQ(m->importError(), u"Couldn't save to Film.wick."_s);
    // A failed untitled save gives the tab no file and records no last session.
    EXPECT_FALSE(m->fileURL());
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(UserDefaults::value(u"lastSession"_s).isValid());

    // Once the folder exists, the same tab can save and takes that file.
    const QString good = f.dir.filePath(u"Film.wick"_s);
    EXPECT_TRUE(m->save(good));
    EXPECT_EQ(m->fileURL(), good);
}

// One tab is saved in turn to its first file, to that file again, to a symlink pointing at it, and
// finally under a new name. Only the new name must produce a fresh project id and a director plan
// rebound to that id.
TEST(Saving, ProjectIdentityFollowsTheFile) {
    EditorFixture f;
    auto m = settledModel(f);
    const QUuid original = QUuid::createUuid();
    Project p = withClips();
    p.k5ProjectID = original;
    p.k5DirectorPlan = planFor(original);
    edit(*m, p);

    const QString first = f.dir.filePath(u"First.wick"_s);
    ASSERT_TRUE(m->save(first));
    EXPECT_EQ(readDocument(first)->k5ProjectID, original) << "an untitled save keeps its id";
    EXPECT_EQ(m->project().k5ProjectID, original);

    ASSERT_TRUE(m->save(first));
    EXPECT_EQ(readDocument(first)->k5ProjectID, original) << "the same file keeps it";

    const QString link = f.dir.filePath(u"Link.wick"_s);
    // The symlink is compared by the file it resolves to, so saving through it keeps the original
    // identity.
    ASSERT_TRUE(QFile::link(first, link));
    ASSERT_TRUE(m->save(link));
    EXPECT_EQ(m->project().k5ProjectID, original) << "a symlink to the same file is that file";

    const QString second = f.dir.filePath(u"Second.wick"_s);
    ASSERT_TRUE(m->save(second));
    const auto copy = readDocument(second);
    ASSERT_TRUE(copy && copy->k5ProjectID);
    // A new name gives a new id; the tab takes that id, and so does the plan with a new plan id.
    // The first file keeps the original id.
    EXPECT_NE(*copy->k5ProjectID, original) << "a save under another name is a new project";
    EXPECT_EQ(m->project().k5ProjectID, copy->k5ProjectID);
    const K5DirectorPlan &plan = *copy->k5DirectorPlan;
    EXPECT_EQ(plan.projectID, copy->k5ProjectID);
    EXPECT_NE(plan.id, p.k5DirectorPlan->id);
    EXPECT_EQ(m->project().k5DirectorPlan, copy->k5DirectorPlan);
    EXPECT_EQ(readDocument(first)->k5ProjectID, original);
}

// Even a project that starts with no id leaves its first save with one, and the tab and the file
// agree on it.
TEST(Saving, UntitledProjectWithoutIdentityGetsOne) {
    EditorFixture f;
    auto m = settledModel(f);
    edit(*m, withClips());
    const QString path = f.dir.filePath(u"Film.wick"_s);
    ASSERT_TRUE(m->save(path));
    ASSERT_TRUE(m->project().k5ProjectID);
    EXPECT_EQ(readDocument(path)->k5ProjectID, m->project().k5ProjectID);
}

TEST(Saving, SaveRemovesTheDraftOnlyWhenItHeldTheUnsavedWork) {
    struct Case {
        const char *name;
        bool hadFile;
        bool recoveryFor;
        bool draftRemoved;
    };
    // The columns are whether the tab had a file, whether recoveryFor names that file, and whether
    // the draft must be gone afterwards. Only a document saved before, with no recoveryFor entry,
    // keeps its draft.
    const Case cases[] = {
        {"untitled tab", false, false, true},
        {"document with a newer draft", true, true, true},
        {"document without recoveryFor", true, false, false},
    };
    for (const Case &c : cases) {
        EditorFixture f;
        auto m = settledModel(f);
        const QString path = f.dir.filePath(u"Film.wick"_s);
        edit(*m, withClips());
        if (c.hadFile) {
            ASSERT_TRUE(m->save(path));
        }
        edit(*m, withClips(2));
        // Writes bytes at the recovery path so the test can see whether the save removes them.
        writeBytes(m->recoveryURL(), "draft");
        if (c.recoveryFor)
            UserDefaults::setValue(u"recoveryFor"_s, path);

        ASSERT_TRUE(m->save(path)) << c.name;
        EXPECT_EQ(QFile::exists(m->recoveryURL()), !c.draftRemoved) << c.name;
        // In every case the save clears the recoveryFor entry.
        EXPECT_FALSE(UserDefaults::value(u"recoveryFor"_s).isValid()) << c.name;
    }
}

// An adjusting callback runs on the project during the save. Its result is both written and made
// live, and it is committed as exactly one undo step. The top undo entry is the project from
// before the adjustment, which has no export name.
TEST(Saving, AdjustedSaveWritesAndCommitsOneUndoStep) {
    EditorFixture f;
    auto m = settledModel(f);
    edit(*m, withClips());
    const QString path = f.dir.filePath(u"Film.wick"_s);
    const auto depth = m->undoStack().size();

    ASSERT_TRUE(m->save(path, [](Project &p) { p.exportName = u"Final"_s; }));
    EXPECT_EQ(readDocument(path)->exportName, u"Final"_s);
    EXPECT_EQ(m->project().exportName, u"Final"_s);
    EXPECT_EQ(m->undoStack().size(), depth + 1);
    EXPECT_FALSE(m->undoStack().last().exportName);
    EXPECT_FALSE(m->isDirty());
}

// Received photos are moved beside the document only when the file really lies inside the
// staging folder, after resolving "..", symlinks and look-alike folder names.
TEST(Saving, PhotosMediaMovesOnlyWhenTrulyInsideTheStagingFolder) {
    EditorFixture f;
    const QString staging = EditorModel::photosHoldingFolder();
    const QString outside = f.dir.filePath(u"elsewhere"_s);
    // A folder whose name starts with the staging path but is a different folder; a plain prefix
    // test would take it as inside.
    const QString lookalike = staging + u"-old"_s;
    QDir().mkpath(outside);
    QDir().mkpath(lookalike);
    writeBytes(staging + u"/IMG_1.jpg"_s, "one");
    writeBytes(staging + u"/IMG_2.jpg"_s, "two");
    writeBytes(outside + u"/IMG_3.jpg"_s, "three");
    writeBytes(lookalike + u"/IMG_4.jpg"_s, "four");
    // A link placed outside the staging folder that points at a file inside it; it must be judged
    // by its target.
    QFile::link(staging + u"/IMG_2.jpg"_s, outside + u"/linked.jpg"_s);
    const QString docFolder = f.dir.filePath(u"Project"_s);
    QDir().mkpath(docFolder + u"/From Photos"_s);
    // An existing IMG_1.jpg already in "From Photos" makes the moved copy take the name "IMG_1
    // 2.jpg", and the existing file keeps its bytes.
    writeBytes(docFolder + u"/From Photos/IMG_1.jpg"_s, "taken");

    struct Case {
        QString path;
        QString movedTo; // empty: stays
    };
    const QList<Case> cases = {
        {staging + u"/IMG_1.jpg"_s, docFolder + u"/From Photos/IMG_1 2.jpg"_s},
        {outside + u"/linked.jpg"_s, docFolder + u"/From Photos/IMG_2.jpg"_s},
        {staging + u"/../../../../elsewhere/IMG_3.jpg"_s, {}},
        {lookalike + u"/IMG_4.jpg"_s, {}},
    };
    auto m = settledModel(f);
    Project p = withClips();
    for (const Case &c : cases) {
        MediaAsset a;
        a.path = c.path;
        a.kind = MediaKind::image;
        p.assets.append(a);
    }
    edit(*m, p);
    ASSERT_TRUE(m->save(docFolder + u"/Film.wick"_s));

    // Each asset is read at the same index as the case it was made from.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const QString now = m->project().assets[i].path;
        if (c.movedTo.isEmpty()) {
            EXPECT_EQ(now, c.path) << qPrintable(c.path);
            EXPECT_TRUE(QFileInfo::exists(c.path)) << qPrintable(c.path);
        } else {
            EXPECT_EQ(now, c.movedTo) << qPrintable(c.path);
            EXPECT_TRUE(QFileInfo::exists(c.movedTo)) << qPrintable(c.path);
        }
    }
    EXPECT_EQ(readBytes(docFolder + u"/From Photos/IMG_1.jpg"_s), "taken");
    // The written document records the new path, not the staging one.
    EXPECT_EQ(readDocument(docFolder + u"/Film.wick"_s)->assets[0].path,
              docFolder + u"/From Photos/IMG_1 2.jpg"_s);
}

// Holding access raises heldCount by one and the destructor takes it back. The bookmark JSON is a
// single line that records the path, and opening it gives the access together with the decoded
// project.
TEST(SessionDocumentAccess, BookmarkReopensTheDocumentForItsOwnPath) {
    EditorFixture f;
    const QString path = f.dir.filePath(u"Film.wick"_s);
    SavedDocument doc;
    doc.project = withClips();
    ASSERT_TRUE(doc.write(path, SavedDocument::Layout::pretty));

    const int heldBefore = SessionDocumentAccess::heldCount();
    std::optional<QByteArray> json;
    {
        SessionDocumentAccess access(path);
        EXPECT_TRUE(access.scoped());
        EXPECT_EQ(SessionDocumentAccess::heldCount(), heldBefore + 1);
        json = access.bookmarkJSON();
    }
    EXPECT_EQ(SessionDocumentAccess::heldCount(), heldBefore) << "release ends the access";
    ASSERT_TRUE(json);
    const auto bookmark = SessionDocumentAccess::Bookmark::fromJson(*json);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->lastPath, path);
    EXPECT_FALSE(json->contains('\n'));

    const auto opened = SessionDocumentAccess::open(*json, path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->first->url(), path);
    EXPECT_EQ(opened->second, doc.project);
}

TEST(SessionDocumentAccess, ResolvedPathIsUsedAsItComesBack) {
    EditorFixture f;
    const QString real = f.dir.filePath(u"Real.wick"_s);
    const QString link = f.dir.filePath(u"Link.wick"_s);
    SavedDocument doc;
    ASSERT_TRUE(doc.write(real, SavedDocument::Layout::pretty));
    ASSERT_TRUE(QFile::link(real, link));

    // A bookmark made through a symlink opens at the canonical path of the real file.
    const auto json = SessionDocumentAccess(link).bookmarkJSON();
    ASSERT_TRUE(json);
    const auto opened = SessionDocumentAccess::open(*json, link);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->first->url(), QFileInfo(real).canonicalFilePath());
}

TEST(SessionDocumentAccess, RefusalsHoldNoAccess) {
    using Failure = SessionDocumentAccess::Failure;
    EditorFixture f;
    const QString path = f.dir.filePath(u"Film.wick"_s);
    SavedDocument doc;
    ASSERT_TRUE(doc.write(path, SavedDocument::Layout::pretty));
    const QByteArray good = *SessionDocumentAccess(path).bookmarkJSON();
    const QString folder = f.dir.filePath(u"Folder.wick"_s);
    QDir().mkpath(folder);
    const QString broken = f.dir.filePath(u"Broken.wick"_s);
    writeBytes(broken, "{\"version\": 1}");
    const QString gone = f.dir.filePath(u"Gone.wick"_s);
    writeBytes(gone, "x");
    // The bookmark is made while the file still exists; the file is then removed, so resolving the
    // bookmark must fail.
    const QByteArray goneBookmark = *SessionDocumentAccess(gone).bookmarkJSON();
    QFile::remove(gone);

    struct Case {
        const char *name;
        QByteArray stored;
        QString expected;
        Failure failure;
    };
    // Each stored bookmark and expected path is paired with the failure it must report. A matching
    // file at another path counts as no permission, as does a folder; a file that is not a valid
    // document counts as undecodable.
    const Case cases[] = {
        {"another path than expected", good, f.dir.filePath(u"Other.wick"_s),
         Failure::noPermission},
        {"not a bookmark", "not json", path, Failure::badBookmark},
        {"file gone", goneBookmark, gone, Failure::unresolved},
        {"cannot be used", *SessionDocumentAccess(folder).bookmarkJSON(), folder,
         Failure::noPermission},
        {"not a document", *SessionDocumentAccess(broken).bookmarkJSON(), broken,
         Failure::undecodable},
    };
    // After every refused open, heldCount must still equal the count taken before the loop, so no
    // refusal leaves access held.
    const int heldBefore = SessionDocumentAccess::heldCount();
    for (const Case &c : cases) {
        SessionDocumentAccess::Error error;
        EXPECT_FALSE(SessionDocumentAccess::open(c.stored, c.expected, &error)) << c.name;
        EXPECT_EQ(error.failure, c.failure) << c.name;
        EXPECT_FALSE(error.message.isEmpty()) << c.name;
        EXPECT_EQ(SessionDocumentAccess::heldCount(), heldBefore) << c.name;
    }
}
