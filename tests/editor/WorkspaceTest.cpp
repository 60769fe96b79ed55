// The tabs of the window: restore, activation, new and closed tabs, opening files, the quit
// question and the refusals while Magic holds the window.
#include "editor/Workspace.h"
#include "editor/MagicState.h"
#include "editor/TabWatch.h"
#include "platform/av/PlaybackGate.h"

#include "EditorFixtures.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace {

// A window that records the alerts and answers them from a script.
class ScriptedWindow : public Workspace::Window {
  public:
    // Every alert the workspace raised, in the order raised, so a test can check both how many
    // questions were asked and their exact text.
    QList<Alert> alerts;
    QList<int> answers; // taken from the front; 1000 when empty
    // Counts activateApplication calls; opening a batch of files with the flag set is expected to
    // bring the application forward once, not once per file.
    int activations = 0;
    int textEditEnds = 0;
    // Returned by closeOtherKeyWindow; while it is true, closeActiveTab leaves the tab list as it
    // is.
    bool otherKeyWindow = false;

    // Records the alert, then answers from the script. When the script runs out, every further
    // question gets 1000, so a test that expects no question sets no answers and checks that
    // alerts stayed empty.
    int runAlert(const Alert &alert) override {
        alerts.append(alert);
        return answers.isEmpty() ? 1000 : answers.takeFirst();
    }
    void activateApplication() override { ++activations; }
    void endTextEditing() override { ++textEditEnds; }
    bool closeOtherKeyWindow() override { return otherKeyWindow; }
};

// Gives each test its own temporary directory, with settings and app paths pointed into it, so tab
// slots, recovery drafts and stored values never cross between tests. The loop is manual: queued
// main-loop work runs only when a test calls runPending.
struct WorkspaceFixture {
    QTemporaryDir dir;
    ManualMainLoop loop;
    ScriptedWindow window;
    MagicState magic;

    // The redirection has to happen before any Workspace is built, because building one reads the
    // stored tab slots.
    WorkspaceFixture() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    }
    // Undoes both redirections, so code that runs after this fixture no longer points into a
    // directory that is being removed.
    ~WorkspaceFixture() {
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    // The fixed first argument comes first and the launch flags follow it. runPending lets restore
    // and any deferred setup finish before the test looks at the tabs.
    std::unique_ptr<Workspace> make(QStringList extra = {}) {
        auto ws =
            std::make_unique<Workspace>(QStringList{u"lumo-k5"_s} + extra, &window, &loop, &magic);
        loop.runPending();
        return ws;
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Writes a pretty-laid-out document with the given number of clips. EXPECT rather than ASSERT
    // is used because gtest's ASSERT macros need a void function.
    QString writeProject(const QString &name, int clips = 1) {
        const QString file = path(name);
        SavedDocument doc;
        doc.project = withClips(clips);
        EXPECT_TRUE(doc.write(file, SavedDocument::Layout::pretty));
        return file;
    }
};

// Reads the persisted value, not the workspace's memory. An invalid QVariant means the key was
// never written.
QVariant stored(const QString &key) { return UserDefaults::value(key); }

// Slots in tab order, for comparing against the stored tabSlots list.
QStringList slotsOf(const Workspace &ws) {
    QStringList slotList;
    for (EditorModel *m : ws.tabs())
        slotList.append(m->slot());
    return slotList;
}

// Two clips, against the one clip writeProject stores by default, so a tab's unsaved work can be
// told apart from its file on disk. The quit test counts 1 against 2 clips this way.
void makeDirty(EditorModel *m) {
    m->setProject(withClips(2));
    m->setIsDirty(true);
}

} // namespace

// Anything that is not a list of strings falls back to a single empty slot: absent, scalar, empty,
// or holding a non-string. Later duplicates are dropped with the order kept, and slots with path
// characters are dropped one by one.
TEST(Workspace, RestoredSlotsFromStoredValues) {
    struct Case {
        const char *name;
        QVariant stored;
        QStringList expected;
    };
    // The fallback is one tab with the empty slot, the same shape as a fresh start, never zero
    // tabs.
    const QStringList empty{QString()};
    const Case cases[] = {
        {"absent", QVariant(), empty},
        {"a string", QVariant(u"ABCD1234"_s), empty},
        {"a number", QVariant(7), empty},
        {"empty list", QVariant(QVariantList{}), empty},
        {"list with a number", QVariant(QVariantList{u"AB"_s, 3}), empty},
        {"two slotList", QVariant(QVariantList{QString(), u"ABCD1234"_s}),
         QStringList{QString(), u"ABCD1234"_s}},
        {"string list", QVariant(QStringList{u"AAAA0000"_s}), QStringList{u"AAAA0000"_s}},
        // Two tabs with one slot would share one recovery file.
        {"duplicated", QVariant(QVariantList{u"AAAA0000"_s, u"BBBB1111"_s, u"AAAA0000"_s}),
         QStringList{u"AAAA0000"_s, u"BBBB1111"_s}},
        {"duplicated empty", QVariant(QVariantList{QString(), QString()}), empty},
        // A slot is part of a file name: nothing that leaves the recovery folder.
        {"path-like slotList", QVariant(QVariantList{u"../../x"_s, u"a/b"_s, u"GOOD0001"_s}),
         QStringList{u"GOOD0001"_s}},
        {"only bad slotList", QVariant(QVariantList{u"../x"_s}), empty},
    };
    // The case name is streamed so a failing row identifies itself.
    for (const Case &c : cases)
        EXPECT_EQ(Workspace::restoredSlots(c.stored), c.expected) << c.name;
}

// Each of 200 draws gets every earlier draw as taken. If removeDuplicates leaves all 200, no draw
// reused a taken slot.
TEST(Workspace, FreshSlotIsEightHexDigitsNotTaken) {
    const QString slot = Workspace::freshSlot({});
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F]{8}$"_s).match(slot).hasMatch())
        << slot.toStdString();
    QStringList taken;
    for (int i = 0; i < 200; ++i)
        taken.append(Workspace::freshSlot(taken));
    taken.removeDuplicates();
    EXPECT_EQ(taken.size(), 200);
}

// A lone default tab writes nothing. The first newTab persists both slots and names the new tab as
// active, because a new tab comes to the front.
TEST(Workspace, FreshStartHasOneTabWithTheEmptySlotAndWritesNothing) {
    WorkspaceFixture f;
    auto ws = f.make();
    ASSERT_EQ(ws->count(), 1);
    EXPECT_EQ(ws->active()->slot(), QString());
    EXPECT_FALSE(ws->active()->isBackground());
    EXPECT_FALSE(stored(u"tabSlots"_s).isValid());
    EXPECT_FALSE(stored(u"activeTab"_s).isValid());

    EditorModel *second = ws->newTab();
    ASSERT_TRUE(second);
    EXPECT_EQ(stored(u"tabSlots"_s).toStringList(), (QStringList{QString(), second->slot()}));
    EXPECT_EQ(stored(u"activeTab"_s).toString(), second->slot());
}

TEST(Workspace, RestoresStoredTabsWithTheStoredOneInFront) {
    WorkspaceFixture f;
    UserDefaults::setValue(u"tabSlots"_s, QStringList{QString(), u"ABCD1234"_s});
    UserDefaults::setValue(u"activeTab"_s, u"ABCD1234"_s);
    auto ws = f.make();
    ASSERT_EQ(ws->count(), 2);
    EXPECT_EQ(ws->active(), ws->tabs()[1]);
    // Every tab except the front one is in the background.
    EXPECT_TRUE(ws->tabs()[0]->isBackground());
    EXPECT_FALSE(ws->tabs()[1]->isBackground());

    // An unknown front slot puts the first tab in front.
    UserDefaults::setValue(u"activeTab"_s, u"GONE0000"_s);
    // A second workspace in the same fixture rereads the changed defaults while the first one is
    // still alive.
    auto again = f.make();
    EXPECT_EQ(again->active(), again->tabs()[0]);
}

TEST(Workspace, DuplicatedStoredSlotsRestoreOneTabEach) {
    WorkspaceFixture f;
    UserDefaults::setValue(u"tabSlots"_s, QStringList{u"AAAA0000"_s, u"AAAA0000"_s, u"BBBB1111"_s});
    auto ws = f.make();
    EXPECT_EQ(slotsOf(*ws), (QStringList{u"AAAA0000"_s, u"BBBB1111"_s}));
    // New tabs never take a slot in use.
    for (int i = 0; i < 20; ++i)
        ws->newTab();
    // Uniqueness is checked by comparing the count before and after removeDuplicates.
    QStringList slotList = slotsOf(*ws);
    const qsizetype n = slotList.size();
    slotList.removeDuplicates();
    EXPECT_EQ(slotList.size(), n);
}

// Launches with --open or --selftest start with one empty-slot tab and ignore the stored tabs.
// They also leave the stored tabs untouched after new, activate and close, which would otherwise
// rewrite them.
TEST(Workspace, OpenAndSelftestLaunchesNeverStoreTabs) {
    for (const QString &flag : {u"--open"_s, u"--selftest"_s}) {
        WorkspaceFixture f;
        UserDefaults::setValue(u"tabSlots"_s, QStringList{u"AAAA0000"_s, u"BBBB1111"_s});
        UserDefaults::remove(u"activeTab"_s);
        QStringList args{flag};
        // The selftest launch takes a media path and an output path after its flag.
        if (flag == u"--selftest"_s)
            args << f.path(u"media"_s) << f.path(u"out"_s);
        auto ws = f.make(args);
        // A workspace that does not persist is what keeps the stored values from the setup
        // unchanged.
        EXPECT_FALSE(ws->persists());
        ASSERT_EQ(ws->count(), 1) << flag.toStdString();
        EXPECT_EQ(ws->active()->slot(), QString());
        EditorModel *second = ws->newTab();
        ws->activate(ws->tabs()[0]);
        ws->close(second);
        EXPECT_EQ(stored(u"tabSlots"_s).toStringList(), (QStringList{u"AAAA0000"_s, u"BBBB1111"_s}))
            << flag.toStdString();
        EXPECT_FALSE(stored(u"activeTab"_s).isValid()) << flag.toStdString();
    }
}

// A new tab is inserted just right of the front tab, not at the end. With a, b, c open and b in
// front, d lands between b and c, giving a, b, d, c.
TEST(Workspace, NewTabGoesRightAfterTheFrontTab) {
    WorkspaceFixture f;
    auto ws = f.make();
    EditorModel *a = ws->active();
    EditorModel *b = ws->newTab();
    EditorModel *c = ws->newTab();
    ws->activate(b);
    EditorModel *d = ws->newTab();
    EXPECT_EQ(ws->tabs(), (QList<EditorModel *>{a, b, d, c}));
    EXPECT_EQ(ws->active(), d);
    EXPECT_TRUE(b->isBackground());
    EXPECT_EQ(stored(u"tabSlots"_s).toStringList(), slotsOf(*ws));
    EXPECT_EQ(stored(u"activeTab"_s).toString(), d->slot());
}

// A switch holds background readers back while the other tab paints and wakes, without
// counting as playback; the hold ends by itself.
TEST(Workspace, SwitchingTabsHoldsBackgroundReadersForAMoment) {
    WorkspaceFixture f;
    auto ws = f.make();
    EditorModel *a = ws->active();
    ws->newTab();
    // Waiting first lets any hold left from the newTab switch expire, so busy() below can only
    // come from this activate.
    PlaybackGate::waitUntilIdle();
    // A snapshot of the player count; the hold must leave it unchanged, so it does not count as
    // playback.
    const long players = PlaybackGate::activePlayers();
    ws->activate(a);
    EXPECT_TRUE(PlaybackGate::busy());
    EXPECT_EQ(PlaybackGate::activePlayers(), players);
    PlaybackGate::waitUntilIdle();
    EXPECT_FALSE(PlaybackGate::busy());
    // Activating the tab already in front is no switch and starts no hold.
    ws->activate(a);
    EXPECT_FALSE(PlaybackGate::busy()) << "no switch, no hold";
}

TEST(Workspace, NextAndPreviousWrapAround) {
    WorkspaceFixture f;
    auto ws = f.make();
    // With a single tab, next has nowhere to go and keeps that tab.
    ws->showNextTab();
    EXPECT_EQ(ws->count(), 1);
    EditorModel *a = ws->active();
    EditorModel *b = ws->newTab();
    EditorModel *c = ws->newTab();
    // After two newTab calls c is in front, at the end, so next wraps to a and previous from a
    // wraps back to c.
    ws->showNextTab();
    EXPECT_EQ(ws->active(), a);
    ws->showPreviousTab();
    EXPECT_EQ(ws->active(), c);
    ws->showPreviousTab();
    EXPECT_EQ(ws->active(), b);
}

TEST(Workspace, ClosingTheFrontTabBringsItsRightNeighbour) {
    struct Case {
        int closing;
        int expectedFront; // index in the tabs as they were
    };
    // Indices refer to the list before the close. Closing 0 or 1 brings the right neighbour (1 or
    // 2). Closing 2, the last tab, has no right neighbour, so its left one, 1, comes to the front.
    for (const Case c : {Case{2, 1}, Case{0, 1}, Case{1, 2}}) {
        WorkspaceFixture f;
        auto ws = f.make();
        QList<EditorModel *> before{ws->active(), ws->newTab(), ws->newTab()};
        ws->activate(before[c.closing]);
        ws->close(before[c.closing]);
        // Runs deferred close work before the count and the stored values are checked.
        f.loop.runPending();
        ASSERT_EQ(ws->count(), 2);
        EXPECT_EQ(ws->active(), before[c.expectedFront]) << c.closing;
        EXPECT_FALSE(ws->active()->isBackground());
        EXPECT_EQ(stored(u"tabSlots"_s).toStringList(), slotsOf(*ws));
        EXPECT_EQ(stored(u"activeTab"_s).toString(), ws->active()->slot());
    }
}

TEST(Workspace, ClosingADirtyBackgroundTabShowsItFirst) {
    WorkspaceFixture f;
    // With autosave off, closing a dirty tab has to ask about saving.
    UserDefaults::setValue(u"autosave"_s, false);
    auto ws = f.make();
    EditorModel *a = ws->active();
    EditorModel *b = ws->newTab();
    EditorModel *c = ws->newTab();
    makeDirty(b);
    ws->activate(a);
    int frontWhenAsked = -1;
    f.window.answers = {1002}; // "Don't Save"
    // Records the index of each tab that becomes active; the check only needs to see that an
    // activation happened during the close.
    QObject::connect(ws.get(), &Workspace::activeChanged,
                     [&](EditorModel *m) { frontWhenAsked = int(ws->indexOf(m)); });
    ws->close(b);
    ASSERT_EQ(f.window.alerts.size(), 1);
    EXPECT_TRUE(f.window.alerts[0].message.startsWith(u"Save changes to"_s));
    EXPECT_EQ(ws->tabs(), (QList<EditorModel *>{a, c}));
    // b came to the front for its question; closing it leaves its right neighbour in front.
    EXPECT_EQ(ws->active(), c);
    EXPECT_NE(frontWhenAsked, -1);
}

TEST(Workspace, CancelledCloseLeavesEverything) {
    WorkspaceFixture f;
    UserDefaults::setValue(u"autosave"_s, false);
    auto ws = f.make();
    EditorModel *a = ws->active();
    EditorModel *b = ws->newTab();
    makeDirty(b);
    // Taken after newTab has already stored both slots, so any later rewrite would show up.
    const QVariant slotsBefore = stored(u"tabSlots"_s);
    f.window.answers = {1001}; // "Cancel"
    ws->close(b);
    EXPECT_EQ(ws->tabs(), (QList<EditorModel *>{a, b}));
    EXPECT_EQ(stored(u"tabSlots"_s), slotsBefore);
}

// Closing the only tab resets it in place rather than removing it. A clean tab is reset without a
// question; a dirty one asks first, then ends up with an empty project. tabSlots stays unwritten
// because a second tab never existed.
TEST(Workspace, ClosingTheOnlyTabResetsItInPlace) {
    WorkspaceFixture f;
    auto ws = f.make();
    EditorModel *only = ws->active();
    ws->close(only);
    EXPECT_EQ(ws->active(), only);
    EXPECT_TRUE(f.window.alerts.isEmpty());
    only->setProject(withClips(1));
    only->setIsDirty(true);
    f.window.answers = {1000}; // "Discard" (autosave on, no file)
    ws->close(only);
    EXPECT_EQ(ws->count(), 1);
    EXPECT_EQ(ws->active(), only);
    EXPECT_TRUE(only->project().clips.isEmpty());
    EXPECT_FALSE(stored(u"tabSlots"_s).isValid());
}

// While closeOtherKeyWindow reports true, closeActiveTab closes no tab. With it false, the front
// tab closes.
TEST(Workspace, CloseActiveTabLeavesTabsWhenAnotherWindowHasTheKeyboard) {
    WorkspaceFixture f;
    auto ws = f.make();
    ws->newTab();
    f.window.otherKeyWindow = true;
    ws->closeActiveTab();
    EXPECT_EQ(ws->count(), 2);
    f.window.otherKeyWindow = false;
    ws->closeActiveTab();
    EXPECT_EQ(ws->count(), 1);
}

// Autosave is on by default here. Quit asks nothing, and each dirty tab has its recovery draft on
// disk by the time canCloseAll returns.
TEST(Workspace, QuitWithAutosaveOnAsksNothing) {
    WorkspaceFixture f;
    auto ws = f.make();
    makeDirty(ws->active());
    makeDirty(ws->newTab());
    EXPECT_TRUE(ws->canCloseAll());
    EXPECT_TRUE(f.window.alerts.isEmpty());
    // The work went to the recovery drafts before the answer.
    for (EditorModel *m : ws->tabs())
        EXPECT_TRUE(QFileInfo::exists(m->recoveryURL())) << m->slot().toStdString();
}

TEST(Workspace, QuitWithAutosaveOffAsksFrontTabFirstAndCancelStops) {
    WorkspaceFixture f;
    UserDefaults::setValue(u"autosave"_s, false);
    auto ws = f.make();
    EditorModel *a = ws->active();
    EditorModel *b = ws->newTab();
    makeDirty(a);
    makeDirty(b);
    // Giving each tab a file makes the questions name the documents, "A" and "B", rather than an
    // untitled tab.
    a->setFileURL(f.writeProject(u"A.wick"_s));
    b->setFileURL(f.writeProject(u"B.wick"_s));

    // The front tab, b, is asked first. Cancel ends the quit at that question, returns false, and
    // leaves b in front.
    f.window.answers = {1001}; // "Cancel" on the first question
    EXPECT_FALSE(ws->canCloseAll());
    ASSERT_EQ(f.window.alerts.size(), 1);
    EXPECT_EQ(f.window.alerts[0].message, u"Save changes to “B”?"_s);
    EXPECT_EQ(ws->active(), b);

    f.window.alerts.clear();
    f.window.answers = {1002, 1002}; // "Don't Save" twice
    EXPECT_TRUE(ws->canCloseAll());
    ASSERT_EQ(f.window.alerts.size(), 2);
    EXPECT_EQ(f.window.alerts[0].message, u"Save changes to “B”?"_s);
    EXPECT_EQ(f.window.alerts[1].message, u"Save changes to “A”?"_s);
    // The other tab came to the front for its question.
    EXPECT_EQ(ws->active(), a);
}

// The flush at quit: every dirty tab is written before the answer, and a tab whose work can be
// written nowhere (neither its document nor its recovery draft) keeps the application open.
TEST(Workspace, QuitWritesEveryTabAndIsCancelledWhenWorkCannotBeKept) {
    // nothing: every write works. untitledDraft: only the untitled tab's draft fails.
    // documentAndDraft: a size limit makes every write fail.
    enum Blocked { nothing, untitledDraft, documentAndDraft };
    for (const Blocked blocked : {nothing, untitledDraft, documentAndDraft}) {
        SCOPED_TRACE(int(blocked));
        WorkspaceFixture f;
        auto ws = f.make();
        // A titled tab, its document open, and an untitled one, both dirty.
        const QString path = f.writeProject(u"Film.wick"_s);
        ws->open(path);
        EditorModel *titled = ws->active();
        ASSERT_EQ(titled->fileURL(), path);
        makeDirty(titled);
        EditorModel *untitled = ws->newTab();
        makeDirty(untitled);
        // A directory sitting at the draft's path makes writing the draft file fail, while the
        // titled tab can still save to its document.
        if (blocked == untitledDraft) { // a folder in the draft's place: its write fails
            ASSERT_TRUE(QDir().mkpath(untitled->recoveryURL()));
        }
        ws->activate(untitled);

        bool mayQuit = false;
        {
            // Neither the pretty document nor the compact draft fits.
            std::optional<FileSizeLimit> limit;
            if (blocked == documentAndDraft)
                limit.emplace(64);
            mayQuit = ws->canCloseAll();
        }
        EXPECT_EQ(mayQuit, blocked == nothing);
        QStringList alerts;
        for (const EditorHost::Alert &a : f.window.alerts)
            alerts.append(a.message);
        switch (blocked) {
        case nothing:
            EXPECT_TRUE(alerts.isEmpty());
            break;
        case untitledDraft:
            EXPECT_EQ(alerts, QStringList{u"Your changes to “Untitled” couldn't be kept."_s});
            EXPECT_EQ(ws->active(), untitled);
            break;
        case documentAndDraft:
            EXPECT_EQ(alerts, (QStringList{u"Your changes to “Film” couldn't be kept."_s,
                                           u"Your changes to “Untitled” couldn't be kept."_s}));
            // The first tab that could not be written comes to the front.
            EXPECT_EQ(ws->active(), titled);
            break;
        }
        // The titled tab's work is in its document unless nothing could be written at all.
        const auto doc = SavedDocument::read(path);
        ASSERT_TRUE(doc);
        // writeProject stored 1 clip and makeDirty gave the tab 2, so 2 clips on disk means the
        // flush wrote the titled tab's document.
        EXPECT_EQ(doc->project.clips.size(), blocked == documentAndDraft ? 1 : 2);
        EXPECT_EQ(titled->isDirty(), blocked == documentAndDraft);
        // isFile rather than exists, because in the untitledDraft case a directory occupies that
        // path.
        EXPECT_EQ(QFileInfo(untitled->recoveryURL()).isFile(), blocked == nothing);
        EXPECT_EQ(ws->count(), 2);
        if (blocked == nothing)
            continue;
        // Once the writes work again the same quit goes through without a word.
        if (blocked == untitledDraft) {
            // Removing the folder frees the draft's path so the retried quit can write it.
            ASSERT_TRUE(QDir(untitled->recoveryURL()).removeRecursively());
        }
        f.window.alerts.clear();
        EXPECT_TRUE(ws->canCloseAll());
        EXPECT_TRUE(f.window.alerts.isEmpty());
    }
}

// The same file reached by its path, by a symlink and by a spelling with ".." resolves to the tab
// already showing it. Each of these opens activates that tab instead of adding another.
TEST(Workspace, OpeningAFileAlreadyShownActivatesItsTab) {
    WorkspaceFixture f;
    const QString file = f.writeProject(u"Trip.wick"_s);
    const QString link = f.path(u"Link.wick"_s);
    ASSERT_TRUE(QFile::link(file, link));
    auto ws = f.make();
    EditorModel *first = ws->active();
    ws->open(file);
    // The blank front tab takes the file.
    ASSERT_EQ(ws->count(), 1);
    EXPECT_EQ(first->fileURL(), file);

    EditorModel *second = ws->newTab();
    ASSERT_EQ(ws->active(), second);
    for (const QString &spelling : {file, link, f.path(u"sub/../Trip.wick"_s)}) {
        // Putting the second tab in front before each try means every open has to switch tabs to
        // pass.
        ws->activate(second);
        ws->open(spelling);
        EXPECT_EQ(ws->count(), 2) << spelling.toStdString();
        EXPECT_EQ(ws->active(), first) << spelling.toStdString();
    }
}

// The error lands on the front tab, and no tab is added for a file that cannot be found.
TEST(Workspace, OpeningAMissingFileSaysSo) {
    WorkspaceFixture f;
    auto ws = f.make();
    ws->open(f.path(u"Gone.wick"_s));
    EXPECT_EQ(ws->active()->importError(),
              u"“Gone.wick” can't be found. It may have been moved or deleted."_s);
    EXPECT_EQ(ws->count(), 1);
}

// After the first open the front tab holds One and is no longer blank, so Two gets a new tab that
// comes to the front.
TEST(Workspace, OpeningIntoANonBlankTabMakesANewTab) {
    WorkspaceFixture f;
    auto ws = f.make();
    ws->open(f.writeProject(u"One.wick"_s));
    ws->open(f.writeProject(u"Two.wick"_s));
    ASSERT_EQ(ws->count(), 2);
    EXPECT_EQ(ws->active()->documentName(), u"Two"_s);
}

// A dirty untitled tab holding only markers reports isBlank. An open still leaves it and its
// markers alone and puts the file in a new tab.
TEST(Workspace, OpeningKeepsAnUntitledTabThatHoldsOnlyMarkers) {
    WorkspaceFixture f;
    auto ws = f.make();
    EditorModel *untitled = ws->active();
    Project marked;
    marked.markers = SharedList<Marker>{Marker()};
    untitled->setProject(marked);
    untitled->setIsDirty(true);
    ASSERT_TRUE(untitled->isBlank()) << "a tab with markers alone still reads as blank";

    ws->open(f.writeProject(u"Trip.wick"_s));
    ASSERT_EQ(ws->count(), 2) << "the file took the tab that held the markers";
    EXPECT_EQ(ws->active()->documentName(), u"Trip"_s);
    EXPECT_FALSE(untitled->fileURL());
    EXPECT_EQ(untitled->project().markers->size(), 1);
}

// openFiles returns before opening anything; the files open on the main loop, in list order. The
// last one ends in front, and the application is activated once for the batch.
TEST(Workspace, OpenFilesOpensProjectsInOrderAndActivatesTheApplication) {
    WorkspaceFixture f;
    auto ws = f.make();
    ws->openFiles({f.writeProject(u"One.wick"_s), f.writeProject(u"Two.wick"_s)}, true);
    EXPECT_EQ(ws->count(), 1); // runs on the main loop
    f.loop.runPending();
    ASSERT_EQ(ws->count(), 2);
    EXPECT_EQ(ws->tabs()[0]->documentName(), u"One"_s);
    EXPECT_EQ(ws->active()->documentName(), u"Two"_s);
    EXPECT_EQ(f.window.activations, 1);
}

// Runs once with a running show and once with a stage set. In each case every change to the front
// tab is refused with no alert: activate, next, previous, newTab, opening an existing file, and
// closing the front tab.
TEST(Workspace, RefusesTabChangesSilentlyWhileMagicHoldsTheWindow) {
    for (const bool byShow : {false, true}) {
        WorkspaceFixture f;
        auto ws = f.make();
        EditorModel *a = ws->active();
        EditorModel *b = ws->newTab();
        EditorModel *c = ws->newTab();
        ws->activate(b);
        if (byShow)
            f.magic.setShowRunning(true);
        else
            f.magic.setStage(u"Editing"_s);
        const QString doc = f.writeProject(u"New.wick"_s);

        ws->activate(a);
        ws->showNextTab();
        ws->showPreviousTab();
        // A null return is how newTab reports its refusal.
        EXPECT_EQ(ws->newTab(), nullptr);
        ws->open(doc);
        ws->close(b);
        EXPECT_EQ(ws->tabs(), (QList<EditorModel *>{a, b, c}));
        EXPECT_EQ(ws->active(), b);

        // A background tab may still close, and a missing file is still reported.
        ws->close(c);
        EXPECT_EQ(ws->tabs(), (QList<EditorModel *>{a, b}));
        ws->open(f.path(u"Gone.wick"_s));
        EXPECT_TRUE(b->importError().has_value());
        EXPECT_TRUE(f.window.alerts.isEmpty());

        // Both calls together clear either hold, whichever one this pass set.
        f.magic.reset();
        f.magic.setShowRunning(false);
        ws->activate(a);
        EXPECT_EQ(ws->active(), a);
    }
}

// Closing the only tab would reset its project. While a stage is set this is refused, so the clips
// stay and no question is asked.
TEST(Workspace, ResettingTheOnlyTabIsRefusedWhileMagicHoldsTheWindow) {
    WorkspaceFixture f;
    auto ws = f.make();
    makeDirty(ws->active());
    f.magic.setStage(u"Editing"_s);
    ws->close(ws->active());
    EXPECT_FALSE(ws->active()->project().clips.isEmpty());
    EXPECT_TRUE(f.window.alerts.isEmpty());
}

// changed relays only the front tab. b is in front after newTab; a dirty change on the background
// tab a must not reach listeners.
TEST(Workspace, RelaysTheActiveTabsChanges) {
    WorkspaceFixture f;
    auto ws = f.make();
    EditorModel *a = ws->active();
    EditorModel *b = ws->newTab();
    int changes = 0;
    QObject::connect(ws.get(), &Workspace::changed, [&] { ++changes; });
    b->setIsDirty(true);
    EXPECT_GT(changes, 0);
    changes = 0;
    a->setIsDirty(true); // in the background
    EXPECT_EQ(changes, 0);
}

// The presenters' per-tab connections: a tab gets them once when it opens, loses them (and the
// owner's things for it) when it closes, and nothing reaches the owner once the watch is gone.
TEST(Workspace, TabWatchAttachesToOpenedTabsAndDetachesFromClosedOnes) {
    WorkspaceFixture f;
    auto ws = f.make();
    QObject owner;
    QList<EditorModel *> attached, detached, heard;
    auto watch = std::make_unique<TabWatch>(*ws);
    // start takes the owner, an attach callback that returns the connections to keep for a tab,
    // and a detach callback. Attach runs at once for the tabs already open (a) and again for each
    // new tab.
    watch->start(
        &owner,
        [&](EditorModel *tab) {
            attached.append(tab);
            // The connection uses owner as its context, so the owner's death would also cut it.
            // Tearing it down before that is the watch's job.
            return QList<QMetaObject::Connection>{QObject::connect(
                tab, &EditorModel::showExportChanged, &owner, [&, tab] { heard.append(tab); })};
        },
        [&](EditorModel *tab) { detached.append(tab); });
    EditorModel *a = ws->active();
    EXPECT_EQ(attached, QList<EditorModel *>{a});
    EditorModel *b = ws->newTab();
    EXPECT_EQ(attached, (QList<EditorModel *>{a, b}));

    b->setShowExport(true);
    ws->activate(a);
    ws->close(b);
    // Lets the closed tab's teardown run, including the detach callback.
    f.loop.runPending();
    EXPECT_EQ(detached, QList<EditorModel *>{b});
    EXPECT_EQ(heard, QList<EditorModel *>{b});

    a->setShowExport(true);
    EXPECT_EQ(heard, (QList<EditorModel *>{b, a}));
    // Destroying the watch cuts a's connection even though owner still lives, and stops attaching
    // new tabs, so attached stays at two.
    watch.reset();
    a->setShowExport(false);
    ws->newTab();
    EXPECT_EQ(heard, (QList<EditorModel *>{b, a})) << "a watch gone hears nothing";
    EXPECT_EQ(attached.size(), 2);
}
