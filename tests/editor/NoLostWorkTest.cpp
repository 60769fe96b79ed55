// A tab's unsaved work survives closing, quitting, outside changes to its document and
// writes that fail: afterwards it is in the document, in a recovery draft the next launch
// offers, or the user chose to drop it.
#include "EditorFixtures.h"

#include "editor/MagicState.h"
#include "editor/Workspace.h"
#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// The export name the edits carry; it is the one field the checks use to tell the tab's work from
// any other project.
const QString edited = u"Edited"_s;

// Compares only exportName, so an empty optional (an unreadable or missing document) never counts
// as holding the edits.
bool holdsEdits(const std::optional<Project> &p) { return p && p->exportName == edited; }

// Writes the pretty layout, the same layout whose size the close cases compare against the compact
// draft.
bool writeProject(const QString &path, const Project &project) {
    SavedDocument document;
    document.project = project;
    return document.write(path, SavedDocument::Layout::pretty);
}

// The tab's edits: many clips (or markers only), so a pretty document is much larger than a
// compact draft.
Project edits(Project p, bool clips = true) {
    // Thirty 2 s solid clips laid end to end on the first video track, or thirty markers at the
    // same times; only the marker case replaces p.markers.
    SharedList<Marker> markers;
    for (int i = 0; i < 30; ++i) {
        if (clips) {
            p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
        } else {
            Marker marker;
            marker.time = i * 2.0;
            markers.append(marker);
        }
    }
    if (!clips)
        p.markers = markers;
    p.exportName = edited;
    return p;
}

// An encode failure falls back to an empty array, so the size is 0 rather than an error.
qint64 encodedSize(const Project &p, SavedDocument::Layout layout) {
    SavedDocument document;
    document.project = p;
    return document.encode(layout).value_or(QByteArray()).size();
}

// The next launch of the same tab: a new model over the same settings and files.
std::unique_ptr<EditorModel> relaunch(EditorFixture &f) {
    f.host.active = nullptr;
    auto m = f.makeModel();
    // The restore runs on the new model, and runPending lets whatever it left on the main loop
    // finish before the test looks.
    m->restoreIfNeeded();
    f.loop.runPending();
    return m;
}

void settle(EditorFixture &f, EditorModel &m) {
    // The empty job returns only once the autosave queue reaches it, so writes queued earlier are
    // done before the main loop's pending work runs.
    m.autosaveQueue().sync([] {});
    f.loop.runPending();
}

// The autosave tick after the tab has been quiet long enough, and its write.
void autosaveNow(EditorFixture &f, EditorModel &m) {
    // Backdating the last edit by 10 s makes the tick see the tab as quiet, so it writes now
    // instead of waiting.
    m.setLastEdit(f.loop.mediaTime() - 10);
    m.autosaveTick();
    settle(f, m);
}

QStringList alertMessages(const ScriptedHost &host) {
    QStringList messages;
    for (const auto &alert : host.alerts)
        messages.append(alert.message);
    return messages;
}

} // namespace

TEST(NoLostWork, ClosingAndQuittingKeepTheWorkSomewhere) {
    // How the tab's document stands at close or quit; titled situations open Film.wick first, the
    // untitled ones never have a path.
    enum Situation {
        writable,
        saveFails,
        changedOnDisk,
        folderGone,
        untitled,
        nothingWritable,
        // Untitled, its edits markers and a name but no clips: work all the same.
        untitledMarkers,
        // Untitled: edited, drafted, emptied to a new project (which removes the draft), and
        // the emptying undone.
        untitledEmptiedAndUndone,
    };
    // Where the work must end up: the document, a draft the next launch offers, nowhere because
    // the user dropped it, or still only in the open tab.
    enum Kept { document, draft, dropped, inMemory };
    const QString saveAlert = u"Save changes to “Film”?"_s;
    const QString saveUntitledAlert = u"Save changes to “Untitled”?"_s;
    const QString discardAlert = u"Discard unsaved changes?"_s;
    const QString keptNowhere = u"Your changes to “Film” couldn't be kept."_s;
    struct Case {
        const char *name;
        Situation situation;
        bool autosave;
        bool quitting;
        // Button answers fed to the alerts in order; the case names show 1000 as Save or Discard,
        // 1001 as Cancel and 1002 as Don't Save.
        QList<int> answers;
        bool goes; // the tab closed, or the quit went ahead
        QStringList alerts;
        Kept kept;
    };
    // With autosave on, a quit never asks and falls back to a draft; a close asks only when the
    // document can't take the save in place, and Cancel there still leaves a draft.
    const Case cases[] = {
        {"close, saved in place", writable, true, false, {}, true, {}, document},
        {"close, save fails: asked", saveFails, true, false, {1001}, false, {saveAlert}, draft},
        {"close, changed on disk: asked",
         changedOnDisk,
         true,
         false,
         {1001},
         false,
         {saveAlert},
         draft},
        {"close, changed on disk: Save replaces it",
         changedOnDisk,
         true,
         false,
         {1000},
         true,
         {saveAlert},
         document},
        {"close, folder gone: asked", folderGone, true, false, {1001}, false, {saveAlert}, draft},
        {"close, untitled: asked", untitled, true, false, {1001}, false, {discardAlert}, draft},
        {"close, untitled: discarded",
         untitled,
         true,
         false,
         {1000},
         true,
         {discardAlert},
         dropped},
        {"quit, saved in place", writable, true, true, {}, true, {}, document},
        {"quit, save fails", saveFails, true, true, {}, true, {}, draft},
        {"quit, changed on disk", changedOnDisk, true, true, {}, true, {}, draft},
        {"quit, folder gone", folderGone, true, true, {}, true, {}, draft},
        {"quit, untitled", untitled, true, true, {}, true, {}, draft},
        {"quit, nothing writable: cancelled",
         nothingWritable,
         true,
         true,
         {},
         false,
         {keptNowhere},
         inMemory},
        {"off: close, Save", writable, false, false, {1000}, true, {saveAlert}, document},
        {"off: close, Save fails", saveFails, false, false, {1000}, false, {saveAlert}, draft},
        {"off: close, Cancel", writable, false, false, {1001}, false, {saveAlert}, draft},
        {"off: quit, changed on disk, Don't Save",
         changedOnDisk,
         false,
         true,
         {1002},
         true,
         {saveAlert},
         dropped},
        {"off: quit, folder gone, Cancel",
         folderGone,
         false,
         true,
         {1001},
         false,
         {saveAlert},
         inMemory},
        {"close, untitled markers: asked",
         untitledMarkers,
         true,
         false,
         {1001},
         false,
         {discardAlert},
         draft},
        {"quit, untitled markers", untitledMarkers, true, true, {}, true, {}, draft},
        {"off: close, untitled markers, Cancel",
         untitledMarkers,
         false,
         false,
         {1001},
         false,
         {saveUntitledAlert},
         draft},
        {"quit, untitled emptied and undone",
         untitledEmptiedAndUndone,
         true,
         true,
         {},
         true,
         {},
         draft},
        {"close, untitled emptied and undone: asked",
         untitledEmptiedAndUndone,
         true,
         false,
         {1001},
         false,
         {discardAlert},
         draft},
        {"off: quit, untitled emptied and undone, Don't Save",
         untitledEmptiedAndUndone,
         false,
         true,
         {1002},
         true,
         {saveUntitledAlert},
         dropped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        // Each case sets the autosave preference before the model is made, so the model reads it
        // from the start.
        UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), c.autosave);
        auto m = f.makeModel();
        m->restoreIfNeeded();
        const bool titled = c.situation != untitled && c.situation != untitledMarkers &&
                            c.situation != untitledEmptiedAndUndone;
        const QString folder = f.dir.filePath(u"films"_s);
        const QString path = folder + u"/Film.wick"_s;
        if (titled) {
            ASSERT_TRUE(QDir().mkpath(folder));
            // An empty project is written and opened so the tab has a path whose later failures
            // each situation provokes.
            ASSERT_TRUE(writeProject(path, Project()));
            m->open(path, false);
            ASSERT_EQ(m->fileURL(), path);
        }
        const Project mine = edits(m->project(), c.situation != untitledMarkers);
        // The tab gets a draft, loses it when emptied to a new project, and regains the edits by
        // undo, so close or quit must write a draft again from memory.
        if (c.situation == untitledEmptiedAndUndone) {
            m->commitEdit([&mine](Project &p) { p = mine; });
            autosaveNow(f, *m);
            ASSERT_TRUE(holdsEdits(readDocument(m->recoveryURL())));
            m->commitEdit([](Project &p) {
                p.clips.clear();
                p.exportName.reset();
            });
            autosaveNow(f, *m);
            ASSERT_FALSE(QFile::exists(m->recoveryURL())) << "a new project keeps no draft";
            m->undo();
            ASSERT_TRUE(holdsEdits(m->project()));
        } else {
            // Other situations install the edits directly and mark the tab dirty by hand, with no
            // undo step and no draft yet.
            m->setProject(mine);
            m->setIsDirty(true);
        }
        QByteArray theirs;
        if (c.situation == changedOnDisk) {
            Project other;
            other.exportName = u"Theirs"_s;
            // Another program's write after the tab opened the file; its bytes are kept to prove
            // later that nothing overwrote them.
            ASSERT_TRUE(writeProject(path, other));
            theirs = readBytes(path);
        }
        if (c.situation == folderGone) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        // Between the sizes of the draft and of the document: only the document fails.
        const qint64 compact = encodedSize(mine, SavedDocument::Layout::compact);
        const qint64 pretty = encodedSize(mine, SavedDocument::Layout::pretty);
        // The pretty document must exceed the compact draft by over 2000 bytes so a limit at their
        // midpoint clearly lets one through and stops the other.
        ASSERT_GT(pretty, compact + 2000);
        f.host.alertAnswers = c.answers;

        bool goes = false;
        {
            // The limit lives only inside this block, so settle and the relaunch below write
            // without it.
            std::optional<FileSizeLimit> limit;
            if (c.situation == saveFails)
                limit.emplace(rlim_t((compact + pretty) / 2));
            if (c.situation == nothingWritable)
                limit.emplace(64);
            if (c.quitting) {
                // flushForQuit runs only when every question was answered with a go-ahead, and
                // endQuit is told whether the quit happened.
                goes = m->confirmClose(true) && m->flushForQuit();
                m->endQuit(goes);
            } else {
                goes = m->confirmClose(false);
                if (goes)
                    m->forgetSession();
                else
                    EXPECT_TRUE(m->flushForQuit()) << "the tab stayed; the app then quits";
            }
        }
        EXPECT_EQ(goes, c.goes);
        EXPECT_EQ(alertMessages(f.host), c.alerts);
        if (c.situation == changedOnDisk && c.kept != document) {
            EXPECT_EQ(readBytes(path), theirs) << "the other program's write stays";
        }

        // Work kept only in memory is checked on the live tab; the relaunch below would drop that
        // model.
        if (c.kept == inMemory) {
            EXPECT_TRUE(holdsEdits(m->project()));
            EXPECT_TRUE(m->isDirty());
            continue;
        }
        settle(f, *m);
        // Queued writes finish and the model is destroyed before the next launch reads settings
        // and files.
        m.reset();
        switch (c.kept) {
        case document:
            EXPECT_TRUE(holdsEdits(readDocument(path)));
            break;
        case draft: {
            auto next = relaunch(f);
            EXPECT_TRUE(next->hasUnsavedWork()) << "the next launch offers the draft";
            // An untitled draft comes back straight into the project; a titled draft comes back
            // only when its document is opened again.
            if (!titled) {
                EXPECT_TRUE(holdsEdits(next->project()));
                EXPECT_TRUE(next->isDirty());
            } else if (c.situation == folderGone) {
                // The folder is gone, so the draft is read directly, and recoveryFor still names
                // the missing path.
                EXPECT_TRUE(holdsEdits(readDocument(next->recoveryURL())));
                EXPECT_EQ(UserDefaults::value(u"recoveryFor"_s).toString(), path);
            } else {
                next->open(path, false);
                EXPECT_TRUE(holdsEdits(next->project()));
                EXPECT_TRUE(next->isDirty());
            }
            break;
        }
        case dropped: {
            // Dropped work must be absent from the document, from any draft and from the
            // relaunched tab's project.
            EXPECT_FALSE(holdsEdits(readDocument(path)));
            auto next = relaunch(f);
            EXPECT_FALSE(holdsEdits(readDocument(next->recoveryURL())));
            EXPECT_FALSE(holdsEdits(next->project()));
            break;
        }
        case inMemory:
            break;
        }
    }
}

// A draft written because another program changed the document comes back at the next
// launch, and autosave keeps to the draft: the other program's write is replaced only when
// the user says so.
TEST(NoLostWork, AnOutsideChangeSurvivesTheRelaunchAndItsAutosave) {
    EditorFixture f;
    const QString path = f.dir.filePath(u"Film.wick"_s);
    ASSERT_TRUE(writeProject(path, Project()));
    // relaunch doubles as the first launch here, so the restore has already run before the file is
    // opened.
    auto m = relaunch(f);
    m->open(path, false);
    m->setProject(edits(m->project()));
    m->setIsDirty(true);
    m->setLastEdit(f.loop.mediaTime() - 10);
    Project other;
    other.exportName = u"Theirs"_s;
    // The outside write comes after the open and after the edits, so the tab's view of the file is
    // stale when autosave ticks.
    ASSERT_TRUE(writeProject(path, other));
    const QByteArray theirs = readBytes(path);
    m->autosaveTick();
    settle(f, *m);
    ASSERT_TRUE(m->flushForQuit());
    m.reset();

    auto next = relaunch(f);
    // The relaunch remembers which document the draft belongs to without opening it.
    ASSERT_EQ(next->pendingSessionPath(), path);
    next->open(path, false);
    ASSERT_TRUE(holdsEdits(next->project()));
    EXPECT_TRUE(next->isDirty());
    // A further edit after the relaunch; its autosave must again go to the draft, which then
    // carries fps 25.
    next->commitEdit([](Project &p) { p.fps = 25; });
    next->setLastEdit(f.loop.mediaTime() - 10);
    next->autosaveTick();
    settle(f, *next);
    EXPECT_EQ(readBytes(path), theirs) << "autosave does not replace the other program's write";
    const auto draft = readDocument(next->recoveryURL());
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->fps, 25);
    EXPECT_TRUE(next->isDirty());
    // An explicit flush also stops at the draft while the outside write is unresolved.
    EXPECT_EQ(next->flushToDisk(), EditorModel::FlushResult::drafted);
    EXPECT_EQ(readBytes(path), theirs);

    // Answering Save (1000) to the close question is what lets the tab replace the other program's
    // bytes.
    f.host.alertAnswers = {1000};
    EXPECT_TRUE(next->confirmClose(false));
    ASSERT_EQ(alertMessages(f.host), QStringList{u"Save changes to “Film”?"_s});
    const auto saved = readDocument(path);
    EXPECT_TRUE(holdsEdits(saved)) << "Save replaces it at the user's word";
    EXPECT_EQ(saved->fps, 25);
    EXPECT_FALSE(next->isDirty());
}

// A wall clock set back must not stall the autosave, nor one set forward hurry it.
TEST(NoLostWork, AutosaveQuietPeriodIgnoresTheWallClock) {
    // Forwards everything to a manual loop except now(), which is shifted by offsetSecs, so the
    // wall clock can jump while media time runs evenly.
    class SteppedWallClock : public MainLoop {
      public:
        ManualMainLoop inner;
        qint64 offsetSecs = 0;
        double mediaTime() const override { return inner.mediaTime(); }
        QDateTime now() const override { return inner.now().addSecs(offsetSecs); }
        TimerHandle after(double s, std::function<void()> w) override {
            return inner.after(s, std::move(w));
        }
        TimerHandle every(double s, std::function<void()> w) override {
            return inner.every(s, std::move(w));
        }
        void cancel(TimerHandle &h) override { inner.cancel(h); }
        void post(std::function<void()> w) override { inner.post(std::move(w)); }
    };
    // The wall clock is stepped an hour back, then an hour forward.
    for (const qint64 step : {-3600, 3600}) {
        EditorFixture f;
        SteppedWallClock clock;
        EditorModel m(QString(), false, &f.host, &clock);
        m.setNeedsRestore(false);
        const QString path = f.dir.filePath(u"Film.wick"_s);
        // Saving first gives the tab a path, so a quiet autosave writes in place rather than to a
        // draft.
        ASSERT_TRUE(m.save(path));
        m.commitEdit([](Project &p) { p.fps = 25; });
        // The jump comes after the edit, so an autosave timed by the wall clock would see the edit
        // an hour old or an hour in the future.
        clock.offsetSecs = step;

        clock.inner.advance(2.0);
        m.autosaveQueue().sync([] {});
        clock.inner.runPending();
        // Two seconds of media time is too short, yet one more second later the in-place save has
        // happened, by media time alone.
        EXPECT_EQ(readDocument(path)->fps, 30) << step << ": quiet for 2.0 s only";
        clock.inner.advance(1.0);
        m.autosaveQueue().sync([] {});
        clock.inner.runPending();
        EXPECT_EQ(readDocument(path)->fps, 25) << step;
        EXPECT_FALSE(m.isDirty()) << step;
    }
}

// A draft write already queued when the tab's work is discarded or replaced neither writes
// the draft nor, when it completes, records it.
TEST(NoLostWork, AQueuedDraftDoesNotComeBackAfterADiscardOrALoad) {
    for (const bool discarding : {true, false}) {
        SCOPED_TRACE(discarding ? "discard" : "load");
        EditorFixture f;
        auto m = f.makeModel();
        m->setNeedsRestore(false);
        m->setProject(edits(m->project()));
        m->setIsDirty(true);
        m->setLastEdit(f.loop.mediaTime() - 10);
        // A job on the autosave queue blocks on this future, so the draft write that the tick
        // queues behind it can't start until release.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        m->autosaveQueue().async([released] { released.wait(); });
        m->autosaveTick();
        // The draft is queued but not yet written when the discard or load happens.
        ASSERT_TRUE(m->autosaveInFlight());

        if (discarding) {
            // The discard waits on the queue; the queue is let go from another thread.
            std::thread opener([&release] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release.set_value();
            });
            // The thread above releases the blocker after 20 ms, while this call is already
            // waiting.
            m->discardUnsavedChanges();
            opener.join();
        } else {
            // Loading does not wait on the queue, so the blocker is released afterwards and the
            // stale draft job runs during settle.
            m->load(Project(), std::nullopt, false);
            release.set_value();
        }
        settle(f, *m);

        // The queued job neither wrote a draft, nor recorded one as recovered, nor left a write in
        // flight or an untitled session behind.
        EXPECT_FALSE(QFile::exists(m->recoveryURL()));
        EXPECT_FALSE(m->lastRecovered());
        EXPECT_FALSE(m->autosaveInFlight());
        EXPECT_NE(UserDefaults::value(u"lastSession"_s).toString(), u"untitled"_s);
    }
}

namespace {

// The main window's part in a quit: it answers the questions from a script.
class AnsweringWindow : public Workspace::Window {
  public:
    QList<Alert> alerts;
    QList<int> answers; // taken from the front; 1000 when empty

    int runAlert(const Alert &alert) override {
        alerts.append(alert);
        // When the script runs out every further question gets 1000.
        return answers.isEmpty() ? 1000 : answers.takeFirst();
    }
};

} // namespace

// "Don't Save" drops a tab's work only when the quit goes through: a quit called off later (by
// another tab's Cancel, or its Save failing) leaves the tab with its edits, its draft and its
// question for the next quit.
TEST(NoLostWork, DontSaveWaitsForTheQuitToGoThrough) {
    struct Case {
        const char *name;
        QList<int> answers; // B (in front) first, then A
        bool aSaveFails;
        bool quits;
    };
    const Case cases[] = {
        {"A: Cancel", {1002, 1001}, false, false},
        {"A: Save fails", {1002, 1000}, true, false},
        {"A: Don't Save too", {1002, 1002}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        // Autosave off, so the quit asks about every dirty tab.
        UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), false);
        AnsweringWindow window;
        MagicState magic;
        Workspace ws({u"lumo-k5"_s}, &window, &f.loop, &magic);
        f.loop.runPending();
        const QString pathA = f.dir.filePath(u"A.wick"_s);
        const QString pathB = f.dir.filePath(u"B.wick"_s);
        ASSERT_TRUE(writeProject(pathA, Project()));
        ASSERT_TRUE(writeProject(pathB, Project()));
        ws.open(pathA);
        EditorModel *a = ws.active();
        // B opens in a new tab that becomes active, so the quit asks about B before A.
        EditorModel *b = ws.newTab();
        ws.open(pathB);
        ASSERT_EQ(ws.active(), b);
        for (EditorModel *m : {a, b}) {
            m->restoreIfNeeded();
            m->setProject(edits(m->project()));
            m->setIsDirty(true);
        }
        // B already has a draft before the quit, so the test can see it survive a quit that is
        // called off.
        ASSERT_EQ(b->flushToDisk(), EditorModel::FlushResult::drafted);
        window.answers = c.answers;

        bool quits = false;
        {
            std::optional<FileSizeLimit> limit;
            // Only A's save is limited; B was answered Don't Save and writes nothing.
            if (c.aSaveFails)
                limit.emplace(64);
            quits = ws.canCloseAll();
        }
        EXPECT_EQ(quits, c.quits);
        QStringList asked;
        for (const auto &alert : window.alerts)
            asked.append(alert.message);
        EXPECT_EQ(asked, (QStringList{u"Save changes to “B”?"_s, u"Save changes to “A”?"_s}));
        // Whatever the outcome, B holds no Don't Save choice once canCloseAll returns.
        EXPECT_FALSE(b->discardsAtQuit());
        if (c.quits) {
            EXPECT_FALSE(b->isDirty());
            EXPECT_FALSE(QFile::exists(b->recoveryURL())) << "the quit went through: dropped";
            continue;
        }
        // The quit was called off, so B keeps its edits, its draft and the draft's link to B.wick,
        // while B.wick stays untouched.
        EXPECT_TRUE(b->isDirty());
        EXPECT_TRUE(holdsEdits(b->project()));
        EXPECT_TRUE(holdsEdits(readDocument(b->recoveryURL())));
        EXPECT_EQ(UserDefaults::value(b->slotKey(u"recoveryFor"_s)).toString(), pathB);
        EXPECT_FALSE(holdsEdits(readDocument(pathB)));

        // The next quit asks about B again.
        window.alerts.clear();
        // Cancel on the repeated question keeps this second quit from going through too.
        window.answers = {1001};
        ws.activate(b);
        EXPECT_FALSE(ws.canCloseAll());
        ASSERT_EQ(window.alerts.size(), 1);
        EXPECT_EQ(window.alerts[0].message, u"Save changes to “B”?"_s);
    }
}
