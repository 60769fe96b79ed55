/*
 * Tests the editor model's autosave behaviour. A titled tab writes its document in place only
 * after more than two seconds without edits. An untitled tab, or a tab with autosave off, writes a
 * compact draft at recoveryURL and records per-slot keys in UserDefaults, and flushToDisk does the
 * same at termination without waiting. The helpers build a model whose restore has already settled
 * and stamp edits either now or ten seconds in the past. Writes finish off the main loop, so after
 * a tick each test must call settle before reading files or flags.
 */
#include "EditorFixtures.h"

#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A missing key comes back as an invalid QVariant, which is why tests check isValid for removed
// keys.
QVariant stored(const QString &key) { return UserDefaults::value(key); }

std::unique_ptr<EditorModel> settledModel(EditorFixture &f, const QString &slot = QString()) {
    auto m = f.makeModel(slot);
    // Clearing the restore flag is needed because a pending restore is one of the guards that
    // block every write.
    m->setNeedsRestore(false);
    f.loop.runPending();
    return m;
}

// An edit made now, as the edit path stamps it.
void edit(EditorFixture &f, EditorModel &m, Project p) {
    m.setProject(std::move(p));
    m.setIsDirty(true);
    // The tick measures the quiet period from this stamp against the fixture loop's media time.
    m.setLastEdit(f.loop.mediaTime());
}

// An edit made long enough ago for the next tick to write.
void quietEdit(EditorFixture &f, EditorModel &m, Project p) {
    edit(f, m, std::move(p));
    // Ten seconds back is well past the two-second quiet period, so the very next tick writes.
    m.setLastEdit(f.loop.mediaTime() - 10);
}

// Waits for the queued writes and runs their completions on the main loop.
void settle(EditorFixture &f, EditorModel &m) {
    // The empty sync block waits for all earlier queued writes; only then does runPending execute
    // the completions they posted. Doing it in the reverse order would miss those completions.
    m.autosaveQueue().sync([] {});
    f.loop.runPending();
}

// A tab with a saved, clean document.
std::unique_ptr<EditorModel> documentTab(EditorFixture &f, QString *path) {
    auto m = settledModel(f);
    *path = f.dir.filePath(u"Film.wick"_s);
    m->setProject(withClips());
    EXPECT_TRUE(m->save(*path));
    return m;
}

} // namespace

TEST(Autosave, WritesOnlyAfterMoreThanTwoSecondsOfQuiet) {
    EditorFixture f;
    QString path;
    auto m = documentTab(f, &path);
    const QByteArray saved = readBytes(path);
    edit(f, *m, withClips(2));

    // With the edit at t, a tick at t+2.0 sees exactly 2.0 s of quiet, which is not more than two
    // seconds.
    f.loop.advance(2.0); // ticks at 1.0 s and at exactly 2.0 s
    settle(f, *m);
    EXPECT_EQ(readBytes(path), saved) << "nothing is written at 2.0 s or earlier";
    EXPECT_TRUE(m->isDirty());

    // The tick at t+3.0 sees 3 s of quiet and writes.
    f.loop.advance(1.0);
    settle(f, *m);
    EXPECT_EQ(readDocument(path), m->project());
    EXPECT_FALSE(m->isDirty()) << "a document tab with autosave on ends clean";
    EXPECT_FALSE(m->autosaveInFlight());
    // Documents written in place use the pretty layout, unlike untitled drafts, which contain no
    // newline.
    EXPECT_TRUE(readBytes(path).startsWith("{\n")) << "in place, the document stays pretty";
}

TEST(Autosave, NothingIsWrittenWhileAGuardHolds) {
    struct Case {
        const char *name;
        std::function<void(EditorModel &)> hold;
    };
    const Case cases[] = {
        {"clean tab", [](EditorModel &m) { m.setIsDirty(false); }},
        {"gesture under way", [](EditorModel &m) { m.setLiveSnapshot(m.project()); }},
        {"restore not run", [](EditorModel &m) { m.setNeedsRestore(true); }},
        {"restore pending", [](EditorModel &m) { m.setPendingSessionPath(u"/x/Film.wick"_s); }},
        {"write in flight", [](EditorModel &m) { m.setAutosaveInFlight(true); }},
    };
    // Each guard is tried on both a titled and an untitled tab. In both cases no draft may appear,
    // and a titled tab's document must also keep its bytes.
    for (const bool titled : {true, false}) {
        for (const Case &c : cases) {
            EditorFixture f;
            QString path;
            auto m = titled ? documentTab(f, &path) : settledModel(f);
            const QByteArray before = titled ? readBytes(path) : QByteArray();
            // The edit is already quiet, so only the guard applied next can stop the write.
            quietEdit(f, *m, withClips(3));
            c.hold(*m);
            f.loop.advance(5);
            settle(f, *m);
            if (titled) {
                EXPECT_EQ(readBytes(path), before) << c.name;
            }
            EXPECT_FALSE(QFile::exists(m->recoveryURL())) << c.name << " titled " << titled;
        }
    }
}

TEST(Autosave, EditDuringTheWriteStaysDirtyAndIsWrittenLater) {
    EditorFixture f;
    QString path;
    auto m = documentTab(f, &path);
    const Project first = withClips(2);
    quietEdit(f, *m, first);

    // The first tick starts writing first and marks a write in flight.
    m->autosaveTick();
    EXPECT_TRUE(m->autosaveInFlight());
    const Project second = withClips(3);
    edit(f, *m, second);
    // This tick finds a write in flight and does nothing. After settle the file holds first, and
    // the tab stays dirty because second was never written.
    m->autosaveTick();
    settle(f, *m);
    EXPECT_EQ(readDocument(path), first);
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(m->autosaveInFlight());

    // 3.5 s after second's stamp is past the quiet period, so a tick in that span writes it.
    f.loop.advance(3.5);
    settle(f, *m);
    EXPECT_EQ(readDocument(path), second);
    EXPECT_FALSE(m->isDirty());
}

TEST(Autosave, UntitledTabWritesACompactDraftOnce) {
    EditorFixture f;
    auto m = settledModel(f);
    const Project p = withClips(2);
    quietEdit(f, *m, p);

    m->autosaveTick();
    settle(f, *m);
    const QByteArray draft = readBytes(m->recoveryURL());
    // The check for a newline distinguishes a compact draft from the pretty layout of documents
    // written in place.
    EXPECT_FALSE(draft.contains('\n')) << "drafts are compact";
    EXPECT_EQ(readDocument(m->recoveryURL()), p);
    EXPECT_EQ(m->lastRecovered(), p);
    EXPECT_TRUE(m->isDirty()) << "only a save or a discard makes an untitled tab clean";
    // An untitled draft sets lastSession to "untitled" and leaves recoveryFor unset.
    EXPECT_EQ(stored(u"lastSession"_s).toString(), u"untitled"_s);
    EXPECT_FALSE(stored(u"recoveryFor"_s).isValid());

    // With the file gone, the next check shows whether a tick rewrote it; it does not, because the
    // project still equals lastRecovered.
    QFile::remove(m->recoveryURL());
    f.loop.advance(3);
    settle(f, *m);
    EXPECT_FALSE(QFile::exists(m->recoveryURL())) << "a draft equal to lastRecovered is skipped";

    // A different project no longer matches lastRecovered, so the draft is written again.
    quietEdit(f, *m, withClips(3));
    m->autosaveTick();
    settle(f, *m);
    EXPECT_EQ(readDocument(m->recoveryURL()), m->project());
}

TEST(Autosave, EmptyUntitledTabDeletesItsDraftAndMark) {
    EditorFixture f;
    auto m = settledModel(f);
    writeBytes(m->recoveryURL(), "old draft");
    UserDefaults::setValue(u"lastSession"_s, u"untitled"_s);
    UserDefaults::setValue(u"sessionBookmark"_s, QByteArray("{}"));
    // An empty Project counts as an empty tab. The tick deletes the old draft and removes both
    // lastSession and sessionBookmark.
    quietEdit(f, *m, Project());

    m->autosaveTick();
    settle(f, *m);
    EXPECT_FALSE(QFile::exists(m->recoveryURL()));
    EXPECT_FALSE(stored(u"lastSession"_s).isValid());
    EXPECT_FALSE(stored(u"sessionBookmark"_s).isValid());
    EXPECT_FALSE(m->autosaveInFlight());
}

TEST(Autosave, WithAutosaveOffTheDocumentIsUntouchedAndTheDraftHoldsTheChanges) {
    EditorFixture f;
    QString path;
    auto m = documentTab(f, &path);
    const QByteArray saved = readBytes(path);
    // With autosave off, a titled tab leaves its document alone and writes a draft, with
    // recoveryFor and lastSession both naming the document path.
    UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), false);
    quietEdit(f, *m, withClips(4));

    m->autosaveTick();
    settle(f, *m);
    EXPECT_EQ(readBytes(path), saved);
    EXPECT_EQ(readDocument(m->recoveryURL()), m->project());
    EXPECT_EQ(stored(u"recoveryFor"_s).toString(), path);
    EXPECT_EQ(stored(u"lastSession"_s).toString(), path);
    EXPECT_TRUE(m->isDirty());
}

TEST(Autosave, KeysAndDraftNamesFollowTheSlotAndLaunchSwitches) {
    struct Case {
        const char *name;
        QString slot;
        QString flag;
        QString key;   // empty: no key is written
        QString draft; // file name
    };
    // A slot is appended after a dot in key names and after a space in the draft name. Both --open
    // and --selftest use the "(test)" draft name and write no keys, and --selftest also starts no
    // autosave timer.
    const Case cases[] = {
        {"first tab", {}, {}, u"lastSession"_s, u"Untitled.wick"_s},
        {"later tab", u"1A2B3C4D"_s, {}, u"lastSession.1A2B3C4D"_s, u"Untitled 1A2B3C4D.wick"_s},
        {"--open", u"1A2B3C4D"_s, u"--open"_s, {}, u"Untitled (test).wick"_s},
        {"--selftest", {}, u"--selftest"_s, {}, u"Untitled (test).wick"_s},
    };
    for (const Case &c : cases) {
        EditorFixture f;
        if (!c.flag.isEmpty())
            f.host.args << c.flag;
        auto m = settledModel(f, c.slot);
        EXPECT_EQ(m->slotKey(u"recoveryFor"_s),
                  c.slot.isEmpty() ? u"recoveryFor"_s : u"recoveryFor."_s + c.slot)
            << c.name;
        EXPECT_EQ(m->autosaveTimer() != 0, c.flag != u"--selftest"_s) << c.name;
        quietEdit(f, *m, withClips());

        m->autosaveTick();
        settle(f, *m);
        EXPECT_EQ(QFileInfo(m->recoveryURL()).fileName(), c.draft) << c.name;
        EXPECT_TRUE(QFile::exists(m->recoveryURL())) << c.name;
        if (c.key.isEmpty()) {
            // Under either switch the store must stay completely empty.
            EXPECT_TRUE(UserDefaults::open()->allKeys().isEmpty()) << c.name;
        } else {
            EXPECT_EQ(stored(c.key).toString(), u"untitled"_s) << c.name;
        }
    }
}

TEST(Autosave, NewLastSessionDropsTheBookmarkOfTheOldPath) {
    EditorFixture f;
    auto m = settledModel(f, u"1A2B3C4D"_s);
    UserDefaults::setValue(u"lastSession.1A2B3C4D"_s, u"/a/Film.wick"_s);
    UserDefaults::setValue(u"sessionBookmark.1A2B3C4D"_s, QByteArray("{}"));

    // Setting the same path keeps the bookmark and a different path drops it; a later nullopt
    // removes lastSession itself.
    m->setLastSession(u"/a/Film.wick"_s);
    EXPECT_TRUE(stored(u"sessionBookmark.1A2B3C4D"_s).isValid()) << "same path keeps it";
    m->setLastSession(u"/b/Other.wick"_s);
    EXPECT_FALSE(stored(u"sessionBookmark.1A2B3C4D"_s).isValid());
    EXPECT_EQ(stored(u"lastSession.1A2B3C4D"_s).toString(), u"/b/Other.wick"_s);
    m->setLastSession(std::nullopt);
    EXPECT_FALSE(stored(u"lastSession.1A2B3C4D"_s).isValid());
}

TEST(Autosave, ProjectWithNaNNeverReachesTheDocument) {
    EditorFixture f;
    QString path;
    auto m = documentTab(f, &path);
    const QByteArray saved = readBytes(path);
    Project broken = withClips(2);
    // A NaN duration makes the tick write nothing and end with no write in flight while the tab
    // stays dirty; the next valid project is written normally.
    broken.clips.edit(1).duration = std::numeric_limits<double>::quiet_NaN();
    quietEdit(f, *m, broken);

    m->autosaveTick();
    settle(f, *m);
    EXPECT_EQ(readBytes(path), saved);
    EXPECT_TRUE(m->isDirty());
    EXPECT_FALSE(m->autosaveInFlight());

    quietEdit(f, *m, withClips(2));
    m->autosaveTick();
    settle(f, *m);
    EXPECT_EQ(readDocument(path), m->project()) << "a later tick tries again";
}

// The command line tool writes shots into the document while the tab is open; neither the
// autosave in place nor the flush at termination may overwrite that.
TEST(Autosave, ChangesMadeOnDiskByAnotherProgramAreNotOverwritten) {
    // The same conflict is checked through the timed tick and through the termination flush.
    for (const bool flushing : {false, true}) {
        EditorFixture f;
        QString path;
        auto m = documentTab(f, &path);
        SavedDocument theirs;
        theirs.project = withClips(5);
        theirs.project.exportName = u"From the command line"_s;
        // The file is rewritten after the tab saved it, so its bytes no longer match what the tab
        // last wrote.
        ASSERT_TRUE(theirs.write(path, SavedDocument::Layout::pretty));
        const QByteArray theirBytes = readBytes(path);
        const Project mine = withClips(2);
        quietEdit(f, *m, mine);

        if (flushing)
            m->flushToDisk();
        else
            m->autosaveTick();
        settle(f, *m);
        // The other writer's bytes survive, the tab's edit goes to the draft with recoveryFor
        // naming the document, and the tab stays dirty with an error naming the file.
        EXPECT_EQ(readBytes(path), theirBytes) << flushing;
        EXPECT_EQ(readDocument(m->recoveryURL()), mine) << flushing;
        EXPECT_EQ(stored(u"recoveryFor"_s).toString(), path) << flushing;
        EXPECT_TRUE(m->isDirty()) << flushing;
        ASSERT_TRUE(m->importError()) << flushing;
        EXPECT_TRUE(m->importError()->contains(u"“Film.wick” was changed by another program"_s))
            << flushing;

        // With the error cleared, a further edit still goes only to the draft, and the error is
        // not raised a second time.
        m->setImportError(std::nullopt);
        quietEdit(f, *m, withClips(3));
        m->autosaveTick();
        settle(f, *m);
        EXPECT_EQ(readBytes(path), theirBytes) << flushing;
        EXPECT_EQ(readDocument(m->recoveryURL()), m->project()) << flushing;
        EXPECT_FALSE(m->importError()) << flushing << ": said once";

        // Reading the document again makes it the tab's own once more.
        m->noteDocumentStamp(path);
        quietEdit(f, *m, withClips(4));
        m->autosaveTick();
        settle(f, *m);
        EXPECT_EQ(readDocument(path), m->project()) << flushing;
        EXPECT_FALSE(m->isDirty()) << flushing;
    }
}

TEST(Autosave, FlushRecordsADraftOnlyWhenItWasWritten) {
    for (const bool titled : {false, true}) {
        EditorFixture f;
        QString path;
        auto m = titled ? documentTab(f, &path) : settledModel(f);
        // Turning autosave off makes the flush of a titled tab go to a draft instead of the
        // document.
        if (titled)
            UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), false);
        edit(f, *m, withClips(2));
        const QVariant lastSession = stored(u"lastSession"_s);
        // A folder where the draft should go makes the write fail.
        ASSERT_TRUE(QDir().mkpath(m->recoveryURL()));

        m->flushToDisk();
        EXPECT_FALSE(m->lastRecovered()) << titled;
        EXPECT_EQ(stored(u"lastSession"_s), lastSession) << titled;
        EXPECT_FALSE(stored(u"recoveryFor"_s).isValid()) << titled;

        // Once the folder is removed, the flush writes the draft and records it. recoveryFor is
        // set only for the titled tab, and lastSession is its path or "untitled".
        ASSERT_TRUE(QDir(m->recoveryURL()).removeRecursively());
        m->flushToDisk();
        EXPECT_EQ(m->lastRecovered(), m->project()) << titled;
        EXPECT_EQ(readDocument(m->recoveryURL()), m->project()) << titled;
        EXPECT_EQ(stored(u"lastSession"_s).toString(), titled ? path : u"untitled"_s) << titled;
        EXPECT_EQ(stored(u"recoveryFor"_s).isValid(), titled) << titled;
    }
}

TEST(Autosave, FlushSavesADirtyDocumentAtOnce) {
    EditorFixture f;
    QString path;
    auto m = documentTab(f, &path);
    edit(f, *m, withClips(3));
    // The edit is stamped now, yet the flush writes it without waiting for a quiet period.
    m->flushToDisk();
    EXPECT_EQ(readDocument(path), m->project()) << "no quiet period at termination";
    EXPECT_FALSE(m->isDirty());
}

TEST(Autosave, FlushClearsTheDraftOfAnEmptyUntitledTab) {
    EditorFixture f;
    auto m = settledModel(f);
    writeBytes(m->recoveryURL(), "old");
    UserDefaults::setValue(u"lastSession"_s, u"untitled"_s);
    // Flushing an empty untitled tab deletes the old draft and removes lastSession.
    m->flushToDisk();
    EXPECT_FALSE(QFile::exists(m->recoveryURL()));
    EXPECT_FALSE(stored(u"lastSession"_s).isValid());
}

TEST(Autosave, DraftWriteThatEndsAfterASaveLeavesTheSavedSession) {
    EditorFixture f;
    auto m = settledModel(f);
    quietEdit(f, *m, withClips(2));
    // The draft write is still in flight when the save happens. After settle, its late completion
    // must leave lastSession pointing at the saved path, with lastRecovered cleared and no draft
    // left behind.
    m->autosaveTick();
    ASSERT_TRUE(m->autosaveInFlight());
    const QString path = f.dir.filePath(u"Film.wick"_s);

    ASSERT_TRUE(m->save(path));
    settle(f, *m);
    EXPECT_FALSE(m->autosaveInFlight());
    EXPECT_EQ(stored(u"lastSession"_s).toString(), path);
    EXPECT_FALSE(m->lastRecovered());
    EXPECT_FALSE(QFile::exists(m->recoveryURL()));
}

TEST(Autosave, ForgettingATabRemovesItsKeysDraftAndTimerEvenUnderOpen) {
    EditorFixture f;
    // --open normally writes no keys, but forgetting the tab must still remove slot keys that
    // exist, along with its draft and timer.
    f.host.args << u"--open"_s;
    auto m = settledModel(f, u"1A2B3C4D"_s);
    for (const char *base : {"lastSession", "sessionBookmark", "recoveryFor"})
        UserDefaults::setValue(QString::fromLatin1(base) + u".1A2B3C4D"_s, u"x"_s);
    writeBytes(m->recoveryURL(), "draft");
    ASSERT_NE(m->autosaveTimer(), 0u);

    m->forgetSession();
    // The queue is synced before the draft and keys are checked.
    m->autosaveQueue().sync([] {});
    EXPECT_TRUE(UserDefaults::open()->allKeys().isEmpty());
    EXPECT_FALSE(QFile::exists(m->recoveryURL()));
    EXPECT_EQ(m->autosaveTimer(), 0u);
    EXPECT_TRUE(m->isBackground());
}
