// A tab's unsaved work survives closing, quitting, outside changes to its document and
// writes that fail: afterwards it is in the document, in a recovery draft the next launch
// offers, or the user chose to drop it.
#include "EditorFixtures.h"

#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString edited = u"Edited"_s;

bool holdsEdits(const std::optional<Project> &p) { return p && p->exportName == edited; }

bool writeProject(const QString &path, const Project &project) {
    SavedDocument document;
    document.project = project;
    return document.write(path, SavedDocument::Layout::pretty);
}

// The tab's edits: many clips, so a pretty document is much larger than a compact draft.
Project edits(Project p) {
    for (int i = 0; i < 30; ++i)
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
    p.exportName = edited;
    return p;
}

qint64 encodedSize(const Project &p, SavedDocument::Layout layout) {
    SavedDocument document;
    document.project = p;
    return document.encode(layout).value_or(QByteArray()).size();
}

// The next launch of the same tab: a new model over the same settings and files.
std::unique_ptr<EditorModel> relaunch(EditorFixture &f) {
    f.host.active = nullptr;
    auto m = f.makeModel();
    m->restoreIfNeeded();
    f.loop.runPending();
    return m;
}

void settle(EditorFixture &f, EditorModel &m) {
    m.autosaveQueue().sync([] {});
    f.loop.runPending();
}

QStringList alertMessages(const ScriptedHost &host) {
    QStringList messages;
    for (const auto &alert : host.alerts)
        messages.append(alert.message);
    return messages;
}

} // namespace

TEST(NoLostWork, ClosingAndQuittingKeepTheWorkSomewhere) {
    enum Situation { writable, saveFails, changedOnDisk, folderGone, untitled, nothingWritable };
    enum Kept { document, draft, dropped, inMemory };
    const QString saveAlert = u"Save changes to “Film”?"_s;
    const QString discardAlert = u"Discard unsaved changes?"_s;
    const QString keptNowhere = u"Your changes to “Film” couldn't be kept."_s;
    struct Case {
        const char *name;
        Situation situation;
        bool autosave;
        bool quitting;
        QList<int> answers;
        bool goes; // the tab closed, or the quit went ahead
        QStringList alerts;
        Kept kept;
    };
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorFixture f;
        UserDefaults::setValue(QString::fromLatin1(EditorModel::autosaveKey), c.autosave);
        auto m = f.makeModel();
        m->restoreIfNeeded();
        const bool titled = c.situation != untitled;
        const QString folder = f.dir.filePath(u"films"_s);
        const QString path = folder + u"/Film.wick"_s;
        if (titled) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(writeProject(path, Project()));
            m->open(path, false);
            ASSERT_EQ(m->fileURL(), path);
        }
        const Project mine = edits(m->project());
        m->setProject(mine);
        m->setIsDirty(true);
        QByteArray theirs;
        if (c.situation == changedOnDisk) {
            Project other;
            other.exportName = u"Theirs"_s;
            ASSERT_TRUE(writeProject(path, other));
            theirs = readBytes(path);
        }
        if (c.situation == folderGone) {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        // Between the sizes of the draft and of the document: only the document fails.
        const qint64 compact = encodedSize(mine, SavedDocument::Layout::compact);
        const qint64 pretty = encodedSize(mine, SavedDocument::Layout::pretty);
        ASSERT_GT(pretty, compact + 2000);
        f.host.alertAnswers = c.answers;

        bool goes = false;
        {
            std::optional<FileSizeLimit> limit;
            if (c.situation == saveFails)
                limit.emplace(rlim_t((compact + pretty) / 2));
            if (c.situation == nothingWritable)
                limit.emplace(64);
            if (c.quitting) {
                goes = m->confirmClose(true) && m->flushForQuit();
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

        if (c.kept == inMemory) {
            EXPECT_TRUE(holdsEdits(m->project()));
            EXPECT_TRUE(m->isDirty());
            continue;
        }
        settle(f, *m);
        m.reset();
        switch (c.kept) {
        case document:
            EXPECT_TRUE(holdsEdits(readDocument(path)));
            break;
        case draft: {
            auto next = relaunch(f);
            EXPECT_TRUE(next->hasUnsavedWork()) << "the next launch offers the draft";
            if (!titled) {
                EXPECT_TRUE(holdsEdits(next->project()));
                EXPECT_TRUE(next->isDirty());
            } else if (c.situation == folderGone) {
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
    auto m = relaunch(f);
    m->open(path, false);
    m->setProject(edits(m->project()));
    m->setIsDirty(true);
    m->setLastEdit(f.loop.mediaTime() - 10);
    Project other;
    other.exportName = u"Theirs"_s;
    ASSERT_TRUE(writeProject(path, other));
    const QByteArray theirs = readBytes(path);
    m->autosaveTick();
    settle(f, *m);
    ASSERT_TRUE(m->flushForQuit());
    m.reset();

    auto next = relaunch(f);
    ASSERT_EQ(next->pendingSessionPath(), path);
    next->open(path, false);
    ASSERT_TRUE(holdsEdits(next->project()));
    EXPECT_TRUE(next->isDirty());
    next->commitEdit([](Project &p) { p.fps = 25; });
    next->setLastEdit(f.loop.mediaTime() - 10);
    next->autosaveTick();
    settle(f, *next);
    EXPECT_EQ(readBytes(path), theirs) << "autosave does not replace the other program's write";
    const auto draft = readDocument(next->recoveryURL());
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->fps, 25);
    EXPECT_TRUE(next->isDirty());
    EXPECT_EQ(next->flushToDisk(), EditorModel::FlushResult::drafted);
    EXPECT_EQ(readBytes(path), theirs);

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
    for (const qint64 step : {-3600, 3600}) {
        EditorFixture f;
        SteppedWallClock clock;
        EditorModel m(QString(), false, &f.host, &clock);
        m.setNeedsRestore(false);
        const QString path = f.dir.filePath(u"Film.wick"_s);
        ASSERT_TRUE(m.save(path));
        m.commitEdit([](Project &p) { p.fps = 25; });
        clock.offsetSecs = step;

        clock.inner.advance(2.0);
        m.autosaveQueue().sync([] {});
        clock.inner.runPending();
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
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        m->autosaveQueue().async([released] { released.wait(); });
        m->autosaveTick();
        ASSERT_TRUE(m->autosaveInFlight());

        if (discarding) {
            // The discard waits on the queue; the queue is let go from another thread.
            std::thread opener([&release] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release.set_value();
            });
            m->discardUnsavedChanges();
            opener.join();
        } else {
            m->load(Project(), std::nullopt, false);
            release.set_value();
        }
        settle(f, *m);

        EXPECT_FALSE(QFile::exists(m->recoveryURL()));
        EXPECT_FALSE(m->lastRecovered());
        EXPECT_FALSE(m->autosaveInFlight());
        EXPECT_NE(UserDefaults::value(u"lastSession"_s).toString(), u"untitled"_s);
    }
}
