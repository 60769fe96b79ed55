/*
 * Tests how an EditorModel brings back the last session from the lastSession, sessionBookmark and
 * recoveryFor defaults. The cases cover untitled drafts, stored paths that wait for the user,
 * bookmark reopening in the background, results that arrive too late, and checks of a chosen file
 * against the draft. Each test sets the defaults and any files first, then calls restoreIfNeeded.
 * Tests that need a background result then call finishBackgroundWork. PanelHost records every
 * chooser the model shows and answers it with openAnswer, so tests can script both a choice and a
 * cancel.
 */
#include "EditorFixtures.h"

#include "editor/SessionDocumentAccess.h"
#include "model/SavedDocument.h"
#include "platform/WorkPool.h"

#include <QFile>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records the document panels the model shows.
class PanelHost : public ScriptedHost {
  public:
    // Each chooseDocument call appends here, so tests can count the choosers shown and check their
    // title, message, folder and extensions.
    QList<DocumentPanel> panels;
    std::optional<QString> chooseDocument(const DocumentPanel &panel) override {
        panels.append(panel);
        // Whatever openAnswer holds is the user's answer; an empty optional acts as a cancelled
        // chooser.
        return openAnswer;
    }
};

// Models made here are given the addresses of host and base.loop, so the fixture must outlive
// them; each test declares the fixture before the model, so the model is destroyed first.
struct RestoreFixture {
    EditorFixture base;
    PanelHost host;

    std::unique_ptr<EditorModel> makeModel() {
        return std::make_unique<EditorModel>(QString(), false, &host, &base.loop);
    }
    QString path(const QString &name) { return base.dir.filePath(name); }
    // The bookmark restore reads in the background; its result comes back as posted work.
    void finishBackgroundWork() {
        // Waiting for the pool first makes sure the background read has posted its result before
        // runPending runs; in the other order, a result posted after the loop ran would never be
        // delivered.
        workPool().waitForDone();
        base.loop.runPending();
    }
};

// Clips sit end to end on the first video track, each 2.0 long; clipCount 3 gives starts 0, 2 and
// 4. Tests tell which document was loaded by its clip count, and id becomes k5ProjectID, or stays
// unset for nullopt.
Project projectWith(int clipCount, std::optional<QUuid> id) {
    Project p;
    for (int i = 0; i < clipCount; ++i)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
    p.k5ProjectID = id;
    return p;
}

} // namespace

// With no lastSession stored, restoring only clears needsRestore; the blank project stays as it
// was.
TEST(Restore, WithoutLastSessionOnlyTheFlagChanges) {
    RestoreFixture f;
    auto m = f.makeModel();
    const Project before = m->project();
    ASSERT_TRUE(m->needsRestore());

    m->restoreIfNeeded();

    EXPECT_FALSE(m->needsRestore());
    EXPECT_EQ(m->project(), before);
    EXPECT_FALSE(m->pendingSessionPath());
    EXPECT_FALSE(m->restoreTicket());
    EXPECT_TRUE(m->isBlank());
}

// A lastSession of "untitled" adopts the draft at recoveryURL as an unsaved, dirty project with no
// file.
TEST(Restore, UntitledDraftComesBackDirty) {
    RestoreFixture f;
    auto m = f.makeModel();
    const Project draft = projectWith(2, std::nullopt);
    ASSERT_TRUE(writeDocument(m->recoveryURL(), draft, SavedDocument::Layout::compact));
    UserDefaults::setValue(u"lastSession"_s, u"untitled"_s);

    m->restoreIfNeeded();

    EXPECT_EQ(m->project(), draft);
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(m->fileURL());
    EXPECT_EQ(m->lastRecovered(), m->project());
    EXPECT_EQ(m->documentName(), u"Untitled"_s);
    EXPECT_TRUE(m->hasUnsavedWork());
    EXPECT_FALSE(m->pendingSessionPath());
}

TEST(Restore, UntitledWithoutAUsableDraftShowsANewProjectSilently) {
    // Two inputs: no draft file at all, and a draft cut off mid-JSON; both must fall back to an
    // empty project without an alert.
    for (const QByteArray &draft : {QByteArray(), QByteArray("{\"version\": 1, \"proj")}) {
        RestoreFixture f;
        auto m = f.makeModel();
        if (!draft.isEmpty())
            writeBytes(m->recoveryURL(), draft);
        UserDefaults::setValue(u"lastSession"_s, u"untitled"_s);

        m->restoreIfNeeded();
        // Running posted work lets any deferred alert reach host.alerts before the checks.
        f.base.loop.runPending();

        EXPECT_TRUE(m->project().clips.isEmpty());
        EXPECT_FALSE(m->isDirty());
        EXPECT_FALSE(m->importError());
        EXPECT_FALSE(m->pendingSessionPath());
        EXPECT_TRUE(f.host.alerts.isEmpty());
        EXPECT_EQ(readBytes(m->recoveryURL()), draft) << "the draft file stays as it was";
    }
}

// A stored path with no bookmark cannot be reopened alone, so the tab waits and takes its name
// from the file's base name.
TEST(Restore, StoredPathWithoutBookmarkWaitsForTheUser) {
    RestoreFixture f;
    auto m = f.makeModel();
    const QString path = f.path(u"Lost.wick"_s);
    UserDefaults::setValue(u"lastSession"_s, path);

    m->restoreIfNeeded();

    EXPECT_EQ(m->pendingSessionPath(), path);
    EXPECT_FALSE(m->restoreTicket());
    EXPECT_FALSE(m->hasUnsavedWork());
    EXPECT_FALSE(m->isBlank());
    EXPECT_EQ(m->documentName(), u"Lost"_s);
    // hasUnsavedWork turns true once recoveryFor names the waiting path.
    UserDefaults::setValue(u"recoveryFor"_s, path);
    EXPECT_TRUE(m->hasUnsavedWork());

    f.host.openAnswer.reset();
    m->chooseSessionFile();
    ASSERT_EQ(f.host.panels.size(), 1);
    EXPECT_EQ(f.host.panels[0].title, u"继续上次工程"_s);
    EXPECT_EQ(f.host.panels[0].message, u"请选择上次的工程文件：Lost.wick"_s);
    // The chooser opens in the waiting file's folder.
    EXPECT_EQ(f.host.panels[0].folder, f.base.dir.path());
    EXPECT_EQ(f.host.panels[0].extensions, (QStringList{u"wick"_s, u"spoolet"_s}));
    EXPECT_EQ(m->pendingSessionPath(), path) << "a cancelled chooser keeps the tab waiting";
    EXPECT_FALSE(m->restoreTicket());
}

// With a bookmark, restoring starts a background read; restoreTicket and the pending path hold
// until the posted result is run.
TEST(Restore, BookmarkReopensTheDocumentInTheBackground) {
    RestoreFixture f;
    const QString path = f.path(u"Film.wick"_s);
    ASSERT_TRUE(writeDocument(path, projectWith(3, QUuid::createUuid())));
    UserDefaults::setValue(u"lastSession"_s, path);
    // The bookmark is made while the file exists, and the test assumes making it succeeds.
    UserDefaults::setValue(u"sessionBookmark"_s, *SessionDocumentAccess(path).bookmarkJSON());
    auto m = f.makeModel();

    m->restoreIfNeeded();
    EXPECT_TRUE(m->restoreTicket());
    EXPECT_EQ(m->pendingSessionPath(), path);
    f.finishBackgroundWork();

    EXPECT_EQ(m->fileURL(), path);
    EXPECT_EQ(m->project().clips.size(), 3);
    EXPECT_FALSE(m->restoreTicket());
    EXPECT_FALSE(m->pendingSessionPath());
    EXPECT_FALSE(m->isDirty());
    ASSERT_TRUE(m->sessionAccess());
    EXPECT_EQ(m->sessionAccess()->path(), path);
    EXPECT_FALSE(m->importError());
}

// The file is removed after its bookmark is made, so the bookmark cannot be resolved; the tab goes
// back to waiting, with no error shown.
TEST(Restore, BookmarkThatNoLongerResolvesLeavesTheTabChoosing) {
    RestoreFixture f;
    const QString path = f.path(u"Film.wick"_s);
    ASSERT_TRUE(writeDocument(path, projectWith(1, std::nullopt)));
    UserDefaults::setValue(u"lastSession"_s, path);
    UserDefaults::setValue(u"sessionBookmark"_s, *SessionDocumentAccess(path).bookmarkJSON());
    ASSERT_TRUE(QFile::remove(path));
    auto m = f.makeModel();

    m->restoreIfNeeded();
    f.finishBackgroundWork();

    EXPECT_EQ(m->pendingSessionPath(), path);
    EXPECT_FALSE(m->restoreTicket());
    EXPECT_FALSE(m->fileURL());
    EXPECT_FALSE(m->importError());
}

// Other is opened while the bookmark read is still running; the late result must not replace it,
// which the clip counts (1 against 3) show.
TEST(Restore, LateBookmarkResultIsIgnoredAfterAnotherOpen) {
    RestoreFixture f;
    const QString path = f.path(u"Film.wick"_s);
    const QString other = f.path(u"Other.wick"_s);
    ASSERT_TRUE(writeDocument(path, projectWith(3, std::nullopt)));
    ASSERT_TRUE(writeDocument(other, projectWith(1, std::nullopt)));
    UserDefaults::setValue(u"lastSession"_s, path);
    UserDefaults::setValue(u"sessionBookmark"_s, *SessionDocumentAccess(path).bookmarkJSON());
    auto m = f.makeModel();

    m->restoreIfNeeded();
    m->open(other, true);
    f.finishBackgroundWork();

    EXPECT_EQ(m->fileURL(), other);
    EXPECT_EQ(m->project().clips.size(), 1);
    EXPECT_FALSE(m->pendingSessionPath());
    EXPECT_EQ(UserDefaults::value(u"lastSession"_s).toString(), other);
}

// Rules the table shows: with the remembered path, the draft is refused only when both ids exist
// and differ. With another path, both ids must exist and match. A damaged draft gives an open
// error. A refusal leaves the tab waiting and the draft and recoveryFor untouched.
TEST(Restore, ChoosingAFileIsCheckedAgainstTheDraft) {
    const QUuid idA = QUuid::createUuid();
    const QUuid idB = QUuid::createUuid();
    struct Case {
        const char *name;
        bool chooseOtherPath;
        std::optional<QUuid> fileID;
        std::optional<QUuid> draftID;
        bool damagedDraft;
        const char *refusal; // empty: the draft is adopted
    };
    const Case cases[] = {
        {"same path, same id", false, idA, idA, false, ""},
        {"same path, no ids", false, std::nullopt, std::nullopt, false, ""},
        {"same path, file without id", false, std::nullopt, idA, false, ""},
        {"other path, same id", true, idA, idA, false, ""},
        {"other path, draft without id", true, idA, std::nullopt, false,
         "所选文件与上次工程不一致。恢复稿已保留。"},
        {"other path, file without id", true, std::nullopt, idA, false,
         "所选文件与上次工程不一致。恢复稿已保留。"},
        {"same path, different ids", false, idA, idB, false,
         "所选工程与未保存的恢复稿不一致。请重新选择原工程。"},
        {"other path, different ids", true, idA, idB, false,
         "所选工程与未保存的恢复稿不一致。请重新选择原工程。"},
        {"same path, damaged draft", false, idA, idA, true, "Couldn't open Film.wick."},
    };
    for (const Case &c : cases) {
        RestoreFixture f;
        const QString path = f.path(u"Film.wick"_s);
        // Only the chosen file is written, so when a copy is chosen the remembered path does not
        // exist on disk.
        const QString chosen = c.chooseOtherPath ? f.path(u"Copy of Film.wick"_s) : path;
        const Project onDisk = projectWith(1, c.fileID);
        ASSERT_TRUE(writeDocument(chosen, onDisk));
        UserDefaults::setValue(u"lastSession"_s, path);
        UserDefaults::setValue(u"recoveryFor"_s, path);
        auto m = f.makeModel();
        // The draft has 4 clips and the file 1, so comparing clips shows which one was adopted.
        const Project draft = projectWith(4, c.draftID);
        if (c.damagedDraft)
            writeBytes(m->recoveryURL(), "{\"version\": 1, \"project\": {");
        else
            ASSERT_TRUE(writeDocument(m->recoveryURL(), draft, SavedDocument::Layout::compact));
        // These bytes prove a refusal does not rewrite or remove the draft.
        const QByteArray draftBytes = readBytes(m->recoveryURL());
        m->restoreIfNeeded();
        ASSERT_EQ(m->pendingSessionPath(), path) << c.name;
        const Project waiting = m->project();

        f.host.openAnswer = chosen;
        m->chooseSessionFile();

        const QString refusal = QString::fromUtf8(c.refusal);
        if (refusal.isEmpty()) {
            EXPECT_FALSE(m->importError()) << c.name;
            EXPECT_FALSE(m->pendingSessionPath()) << c.name;
            EXPECT_EQ(m->fileURL(), chosen) << c.name;
            // When the draft is adopted, it takes the chosen file's URL but keeps the draft's
            // contents, stays dirty, and both defaults move to the chosen path.
            EXPECT_EQ(m->project().clips, draft.clips) << c.name << ": the draft's project";
            EXPECT_TRUE(m->isDirty()) << c.name;
            EXPECT_EQ(m->lastRecovered(), m->project()) << c.name;
            EXPECT_EQ(UserDefaults::value(u"recoveryFor"_s).toString(), chosen) << c.name;
            EXPECT_EQ(UserDefaults::value(u"lastSession"_s).toString(), chosen) << c.name;
        } else {
            EXPECT_EQ(m->importError(), refusal) << c.name;
            EXPECT_EQ(m->pendingSessionPath(), path) << c.name << ": still choosing";
            EXPECT_FALSE(m->fileURL()) << c.name;
            EXPECT_EQ(m->project(), waiting) << c.name;
            EXPECT_FALSE(m->sessionAccess()) << c.name;
            EXPECT_EQ(readBytes(m->recoveryURL()), draftBytes) << c.name << ": draft kept";
            EXPECT_EQ(UserDefaults::value(u"recoveryFor"_s).toString(), path) << c.name;
        }
    }
}

// Without recoveryFor, the 5-clip draft is ignored and the chosen file opens clean with its 1
// clip.
TEST(Restore, DraftWithoutRecoveryForIsNotConsulted) {
    RestoreFixture f;
    const QString path = f.path(u"Film.wick"_s);
    ASSERT_TRUE(writeDocument(path, projectWith(1, std::nullopt)));
    UserDefaults::setValue(u"lastSession"_s, path);
    auto m = f.makeModel();
    ASSERT_TRUE(writeDocument(m->recoveryURL(), projectWith(5, std::nullopt)));
    m->restoreIfNeeded();

    f.host.openAnswer = path;
    m->chooseSessionFile();

    EXPECT_EQ(m->project().clips.size(), 1);
    EXPECT_FALSE(m->isDirty());
    EXPECT_FALSE(m->lastRecovered());
}

// Opening the remembered path directly, while recoveryFor names it, uses its 2-clip draft and ends
// the pending restore.
TEST(Restore, OpeningTheRememberedFileBeforeTheRestoreUsesItsDraft) {
    RestoreFixture f;
    const QString path = f.path(u"Film.wick"_s);
    ASSERT_TRUE(writeDocument(path, projectWith(1, std::nullopt)));
    UserDefaults::setValue(u"lastSession"_s, path);
    UserDefaults::setValue(u"recoveryFor"_s, path);
    auto m = f.makeModel();
    ASSERT_TRUE(writeDocument(m->recoveryURL(), projectWith(2, std::nullopt)));
    ASSERT_TRUE(m->needsRestore());

    m->open(path, true);

    EXPECT_EQ(m->project().clips.size(), 2);
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(m->needsRestore());
}

// While the tab waits for a file, commitEdit is dropped: the project does not change and nothing
// is added to undo.
TEST(Restore, EditsAreRefusedWhileTheTabWaits) {
    RestoreFixture f;
    UserDefaults::setValue(u"lastSession"_s, f.path(u"Lost.wick"_s));
    auto m = f.makeModel();
    m->restoreIfNeeded();
    const Project before = m->project();

    m->commitEdit([](Project &p) { p.fps = 25; });

    EXPECT_EQ(m->project(), before);
    EXPECT_TRUE(m->undoStack().isEmpty());
}
