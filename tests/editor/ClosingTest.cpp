/*
 * Tests how an editor model decides whether a tab may close or be reset, and how it saves, saves
 * as, and routes opened, dropped and recent files. Each test builds a ClosingFixture. Its
 * WorkspaceHost records the tabs, activations, opened paths, panels and suggested save names the
 * model asks for, and hands back scripted alert, open and save answers. Settings are written to
 * UserDefaults before a model is made or restored, because the model reads them during those
 * calls. The assertions then compare the recorded requests and the files on disk with what each
 * case expects.
 */
#include "EditorFixtures.h"

#include "editor/SessionDocumentAccess.h"
#include "model/SavedDocument.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A workspace of tabs that records what the model asks of it.
class WorkspaceHost : public ScriptedHost {
  public:
    // Returned by tabs(). makeModel appends every model it creates, so the model under test sees
    // all tabs in the order they were made.
    QList<EditorModel *> tabList;
    // Keeps each activate call in order, so a test can check which tab was brought forward and
    // that no other tab was.
    QList<EditorModel *> activated;
    QStringList openedDocuments;
    QList<DocumentPanel> panels;
    // Holds the suggested name of each save dialog. When it is empty, no save-as dialog was shown.
    QStringList suggestedNames;
    int applicationActivations = 0;

    QList<EditorModel *> tabs() const override { return tabList; }
    // Records the call and also moves active, so the host's idea of the current tab follows the
    // model's request.
    void activate(EditorModel *model) override {
        activated.append(model);
        active = model;
    }
    void openDocument(const QString &path) override { openedDocuments.append(path); }
    void activateApplication() override { ++applicationActivations; }
    // Records the panel so its title, message or extensions can be checked, then returns whatever
    // openAnswer holds.
    std::optional<QString> chooseDocument(const DocumentPanel &panel) override {
        panels.append(panel);
        return openAnswer;
    }
    // Ignores the first argument and records only the suggested file name. The scripted saveAnswer
    // decides where the file is written.
    std::optional<QString> chooseFileToSave(const QString &, const QString &name) override {
        suggestedNames.append(name);
        return saveAnswer;
    }
};

// Each loop iteration creates a new fixture, so recorded alerts, panels and tabs never carry over
// between cases.
struct ClosingFixture {
    EditorFixture base;
    WorkspaceHost host;

    // The fixture's host keeps a raw pointer in tabList while the caller owns the model. Tests
    // declare the model after the fixture, so the model is destroyed first. Only the first model
    // made becomes active; later ones are added to the tab list without switching.
    std::unique_ptr<EditorModel> makeModel(const QString &slot = QString()) {
        auto m = std::make_unique<EditorModel>(slot, false, &host, &base.loop);
        if (!host.active)
            host.active = m.get();
        host.tabList.append(m.get());
        return m;
    }
    // Resolves a file name inside the fixture's directory, which is where test documents are
    // written and looked for.
    QString path(const QString &name) { return base.dir.filePath(name); }
};

// Indexes videoTracks[0], so the project passed in must already have a video track. The clip is
// solid and runs from 0 to 3.
Project withClip(Project p) {
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 3));
    return p;
}

// Adds one media asset with no clips. This is the "media only" content in the close cases.
Project withAsset(Project p) {
    MediaAsset a;
    a.path = u"/media/a.mov"_s;
    a.name = u"a.mov"_s;
    p.assets.append(a);
    return p;
}

// Sets exactly one default Marker. Later checks only test whether markers is present after a round
// trip.
Project withMarker(Project p) {
    p.markers = SharedList<Marker>{Marker()};
    return p;
}

} // namespace

TEST(Closing, ConfirmCloseAnswersPerSituation) {
    // Only a new project holds no work: media, markers or a name without clips count too.
    enum Content { empty, mediaOnly, markersOnly, namedOnly, clips };
    // answer is the scripted alert reply. The button lists below show that 1000, 1001 and 1002
    // pick the first, second and third button. discarded means the draft was deleted and the dirty
    // flag cleared.
    struct Case {
        const char *name;
        bool autosave;
        bool dirty;
        Content content;
        bool quitting;
        int answer;
        bool mayClose;
        const char *alert; // empty: no alert
        bool discarded;
    };
    // Worked row: "off, dirty, named only, don't save" has autosave off and only exportName set.
    // The "Save changes" alert appears, 1002 picks Don't Save, so the close is allowed, the dirty
    // flag is cleared and the draft file is gone.
    const Case cases[] = {
        {"on, clean", true, false, clips, false, 1000, true, "", false},
        {"on, dirty, empty", true, true, empty, false, 1000, true, "", false},
        {"on, dirty, media only, cancel", true, true, mediaOnly, false, 1001, false,
         "Discard unsaved changes?", false},
        {"on, dirty, markers only, discard", true, true, markersOnly, false, 1000, true,
         "Discard unsaved changes?", true},
        {"on, dirty, named only, cancel", true, true, namedOnly, false, 1001, false,
         "Discard unsaved changes?", false},
        {"on, dirty, clips, discard", true, true, clips, false, 1000, true,
         "Discard unsaved changes?", true},
        {"on, dirty, clips, cancel", true, true, clips, false, 1001, false,
         "Discard unsaved changes?", false},
        {"on, dirty, clips, quitting", true, true, clips, true, 1000, true, "", false},
        {"off, clean", false, false, clips, false, 1000, true, "", false},
        {"off, dirty, empty", false, true, empty, false, 1000, true, "", false},
        {"off, dirty, media only, cancel", false, true, mediaOnly, false, 1001, false,
         "Save changes to “Untitled”?", false},
        {"off, dirty, markers only, cancel", false, true, markersOnly, false, 1001, false,
         "Save changes to “Untitled”?", false},
        {"off, dirty, named only, don't save", false, true, namedOnly, false, 1002, true,
         "Save changes to “Untitled”?", true},
        {"off, dirty, clips, don't save", false, true, clips, false, 1002, true,
         "Save changes to “Untitled”?", true},
        {"off, dirty, clips, quitting, cancel", false, true, clips, true, 1001, false,
         "Save changes to “Untitled”?", false},
        // The quit may still be called off: the work stays until it goes through.
        {"off, dirty, clips, quitting, don't save", false, true, clips, true, 1002, true,
         "Save changes to “Untitled”?", false},
    };
    for (const Case &c : cases) {
        ClosingFixture f;
        // Written before the model is made, so both makeModel and restoreIfNeeded see the autosave
        // setting of this case.
        UserDefaults::setValue(u"autosave"_s, c.autosave);
        auto m = f.makeModel();
        m->restoreIfNeeded();
        Project p;
        // Exactly one kind of content is added per case. The empty case keeps the default Project.
        if (c.content == mediaOnly)
            p = withAsset(p);
        if (c.content == markersOnly)
            p = withMarker(p);
        if (c.content == namedOnly)
            p.exportName = u"Trip"_s;
        if (c.content == clips)
            p = withClip(p);
        m->setProject(p);
        m->setIsDirty(c.dirty);
        // An empty file is written at recoveryURL. Whether it still exists after confirmClose
        // shows whether the draft was deleted.
        QFile draft(m->recoveryURL());
        ASSERT_TRUE(draft.open(QIODevice::WriteOnly));
        draft.close();
        // One answer is enough because every case expects at most one alert.
        f.host.alertAnswers = {c.answer};

        EXPECT_EQ(m->confirmClose(c.quitting), c.mayClose) << c.name;

        const QString alert = QString::fromUtf8(c.alert);
        if (alert.isEmpty()) {
            EXPECT_TRUE(f.host.alerts.isEmpty()) << c.name;
        } else {
            ASSERT_EQ(f.host.alerts.size(), 1) << c.name;
            EXPECT_EQ(f.host.alerts[0].message, alert) << c.name;
        }
        // The dirty flag survives every answer except one that discards the work, including a
        // cancelled dialog and a quit that asks nothing.
        EXPECT_EQ(m->isDirty(), c.dirty && !c.discarded) << c.name;
        EXPECT_EQ(QFile::exists(m->recoveryURL()), !c.discarded) << c.name;
        // confirmClose never changes the project, even when the changes are discarded.
        EXPECT_EQ(m->project(), p) << c.name << ": the project stays on screen";
    }
}

// Two cancelled dialogs on the same dirty tab, first with autosave off and then on. Cancelling
// keeps the tab dirty, so the second call asks again with the other wording.
TEST(Closing, DialogTextsNameTheDocument) {
    ClosingFixture f;
    UserDefaults::setValue(u"autosave"_s, false);
    auto m = f.makeModel();
    m->restoreIfNeeded();
    m->setProject(withClip(Project()));
    m->setIsDirty(true);
    f.host.alertAnswers = {1001};
    m->confirmClose(false);
    UserDefaults::setValue(u"autosave"_s, true);
    f.host.alertAnswers = {1001};
    m->confirmClose(false);

    ASSERT_EQ(f.host.alerts.size(), 2);
    EXPECT_EQ(f.host.alerts[0].informative, u"Your changes will be lost if you don't save them."_s);
    EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{u"Save"_s, u"Cancel"_s, u"Don't Save"_s}));
    EXPECT_EQ(f.host.alerts[1].informative, u"Your changes to “Untitled” will be lost."_s);
    EXPECT_EQ(f.host.alerts[1].buttons, (QStringList{u"Discard"_s, u"Cancel"_s}));
}

// A document's library, markers and format are saved too: a dirty document tab without clips
// or shots is written (autosave on) or asked about (autosave off), never closed silently.
TEST(Closing, DirtyDocumentWithoutClipsIsStillSavedOrAsked) {
    // Run with autosave on and off. With autosave off, the single answer 1000 picks Save, so both
    // runs should end with the same file on disk.
    for (const bool autosave : {true, false}) {
        ClosingFixture f;
        UserDefaults::setValue(u"autosave"_s, autosave);
        const QString path = f.path(u"Library.wick"_s);
        ASSERT_TRUE(writeDocument(path, Project()));
        auto m = f.makeModel();
        m->open(path, false);
        Project changed = withMarker(m->project());
        // Changes fps as well as markers so the reread file can show that document-level settings
        // were written, not only the markers.
        changed.fps = 25;
        m->setProject(changed);
        m->setIsDirty(true);
        f.host.alertAnswers = {1000}; // "Save" when asked

        EXPECT_TRUE(m->confirmClose(false)) << autosave;

        // With autosave on, the changes are written without an alert. With autosave off, exactly
        // one Save dialog is shown.
        EXPECT_EQ(f.host.alerts.size(), autosave ? 0 : 1) << autosave;
        EXPECT_FALSE(m->isDirty()) << autosave;
        const auto written = readDocument(path);
        ASSERT_TRUE(written) << autosave;
        EXPECT_TRUE(written->markers) << autosave;
        EXPECT_EQ(written->fps, 25) << autosave;
    }
}

// quitting closes without asking. Otherwise answer 1000 picks the first button and keeps the tab
// open, while 1001 picks the second button and closes it.
TEST(Closing, AwaitingDraftAsksUnlessQuitting) {
    struct Case {
        bool quitting;
        int answer;
        bool mayClose;
        bool asked;
    };
    const Case cases[] = {
        {true, 1000, true, false},
        {false, 1000, false, true},
        {false, 1001, true, true},
    };
    for (const Case &c : cases) {
        ClosingFixture f;
        const QString path = f.path(u"Draft Film.wick"_s);
        // Pointing both lastSession and recoveryFor at the same path leaves the tab awaiting that
        // session after restoreIfNeeded, as the pendingSessionPath check confirms.
        UserDefaults::setValue(u"lastSession"_s, path);
        UserDefaults::setValue(u"recoveryFor"_s, path);
        auto m = f.makeModel();
        m->restoreIfNeeded();
        ASSERT_EQ(m->pendingSessionPath(), path);
        f.host.alertAnswers = {c.answer};

        EXPECT_EQ(m->confirmClose(c.quitting), c.mayClose);

        ASSERT_EQ(f.host.alerts.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(f.host.alerts[0].message, u"关闭待恢复工程？"_s);
            EXPECT_EQ(f.host.alerts[0].informative, u"“Draft Film” 有尚未写入工程的修改。"_s);
            EXPECT_EQ(f.host.alerts[0].buttons, (QStringList{u"保留"_s, u"放弃恢复稿并关闭"_s}));
        }
    }
}

TEST(Closing, SaveFromTheDialogOfAnUntitledTabNeedsSaveAs) {
    // With cancelSaveAs true, saveAnswer is left unset and the close must be refused with the tab
    // still dirty and no file written.
    for (const bool cancelSaveAs : {true, false}) {
        ClosingFixture f;
        UserDefaults::setValue(u"autosave"_s, false);
        auto m = f.makeModel();
        m->restoreIfNeeded();
        m->setProject(withClip(Project()));
        m->setIsDirty(true);
        // 1000 picks Save. Because the tab is untitled, Save has to go through the save-as dialog,
        // which suggests "Untitled.wick".
        f.host.alertAnswers = {1000};
        if (!cancelSaveAs)
            f.host.saveAnswer = f.path(u"First Cut.wick"_s);

        EXPECT_EQ(m->confirmClose(false), !cancelSaveAs);

        EXPECT_EQ(f.host.suggestedNames, QStringList{u"Untitled.wick"_s});
        EXPECT_EQ(m->isDirty(), cancelSaveAs);
        EXPECT_EQ(QFile::exists(f.path(u"First Cut.wick"_s)), !cancelSaveAs);
    }
}

TEST(Closing, SaveAsAlwaysWritesWick) {
    struct Case {
        const char *answer;
        const char *written;
    };
    // The extension check ignores case, so "Copy.WICK" is kept as written. A missing extension
    // gets ".wick", and any other extension, such as ".spoolet", has ".wick" appended after it.
    const Case cases[] = {
        {"Copy.wick", "Copy.wick"},
        {"Copy.WICK", "Copy.WICK"},
        {"Copy", "Copy.wick"},
        {"Copy.spoolet", "Copy.spoolet.wick"},
    };
    for (const Case &c : cases) {
        ClosingFixture f;
        const QString original = f.path(u"Old Film.spoolet"_s);
        ASSERT_TRUE(writeDocument(original, withClip(Project())));
        auto m = f.makeModel();
        m->open(original, true);
        // The bytes are captured right after open, so the final comparison shows that saveAs left
        // the .spoolet file untouched.
        const QByteArray originalBytes = [&] {
            QFile file(original);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        f.host.saveAnswer = f.path(QString::fromLatin1(c.answer));

        m->saveAs();

        const QString written = f.path(QString::fromLatin1(c.written));
        // The suggested name swaps the .spoolet extension for .wick.
        EXPECT_EQ(f.host.suggestedNames, QStringList{u"Old Film.wick"_s}) << c.answer;
        EXPECT_TRUE(readDocument(written)) << c.answer;
        // After saveAs, the file URL, the session access path and the head of the recent list all
        // point to the newly written file.
        EXPECT_EQ(m->fileURL(), written) << c.answer;
        ASSERT_TRUE(m->sessionAccess()) << c.answer;
        EXPECT_EQ(m->sessionAccess()->path(), written) << c.answer;
        EXPECT_EQ(m->recentProjects().value(0), written) << c.answer;
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), originalBytes) << c.answer << ": the old file is untouched";
    }
}

// A plain save of an opened .spoolet writes back to that same file. It shows no dialog and creates
// no .wick beside it.
TEST(Closing, SaveKeepsWritingTheSpooletFile) {
    ClosingFixture f;
    const QString original = f.path(u"Old Film.spoolet"_s);
    ASSERT_TRUE(writeDocument(original, Project()));
    auto m = f.makeModel();
    m->open(original, false);
    m->setProject(withMarker(m->project()));
    m->setIsDirty(true);

    m->save();

    EXPECT_TRUE(f.host.suggestedNames.isEmpty());
    EXPECT_EQ(m->fileURL(), original);
    EXPECT_FALSE(m->isDirty());
    const auto written = readDocument(original);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->markers);
    EXPECT_FALSE(QFile::exists(f.path(u"Old Film.wick"_s)));
}

// lastSession is set without recoveryFor, so after restoreIfNeeded the tab still waits for its
// project. saveAs then shows the restore chooser instead of a save dialog.
TEST(Closing, SaveAsWhileWaitingOpensTheRestoreChooser) {
    ClosingFixture f;
    const QString path = f.path(u"Lost.wick"_s);
    UserDefaults::setValue(u"lastSession"_s, path);
    auto m = f.makeModel();
    m->restoreIfNeeded();

    m->saveAs();

    EXPECT_TRUE(f.host.suggestedNames.isEmpty());
    ASSERT_EQ(f.host.panels.size(), 1);
    EXPECT_EQ(f.host.panels[0].title, u"继续上次工程"_s);
}

// The model is never restored or edited, so the reset asks nothing and the default project stays
// as it was.
TEST(Closing, ResettingABlankTabAsksNothing) {
    ClosingFixture f;
    auto m = f.makeModel();
    const Project before = m->project();

    EXPECT_TRUE(m->resetToNewProject());

    EXPECT_TRUE(f.host.alerts.isEmpty());
    EXPECT_EQ(m->project(), before);
}

// "Blank" says where files open; a blank tab's markers and names are still work to ask about.
TEST(Closing, ResettingABlankTabWithMarkersAsksFirst) {
    // isBlank is true even with markers, yet the dirty markers still count as work. Answer 1001
    // cancels, so the reset is refused and both the project and the dirty flag are kept.
    ClosingFixture f;
    UserDefaults::setValue(u"autosave"_s, false);
    auto m = f.makeModel();
    m->restoreIfNeeded();
    const Project marked = withMarker(Project());
    m->setProject(marked);
    m->setIsDirty(true);
    ASSERT_TRUE(m->isBlank());
    f.host.alertAnswers = {1001};

    EXPECT_FALSE(m->resetToNewProject());

    ASSERT_EQ(f.host.alerts.size(), 1);
    EXPECT_EQ(f.host.alerts[0].message, u"Save changes to “Untitled”?"_s);
    EXPECT_EQ(m->project(), marked);
    EXPECT_TRUE(m->isDirty());
}

// A compact draft at recoveryURL plus lastSession "untitled" makes the reset restore that draft
// before judging it. That is why the Discard alert appears even though the test never edits the
// project.
TEST(Closing, ResetToNewProjectAfterTheDialog) {
    for (const int answer : {1000, 1001}) {
        ClosingFixture f;
        auto m = f.makeModel();
        const Project draft = withClip(Project());
        SavedDocument document;
        document.project = draft;
        ASSERT_TRUE(document.write(m->recoveryURL(), SavedDocument::Layout::compact));
        UserDefaults::setValue(u"lastSession"_s, u"untitled"_s);
        f.host.alertAnswers = {answer};

        const bool reset = m->resetToNewProject();

        // needsRestore is false for both answers because the draft was restored before the dialog
        // was shown.
        EXPECT_FALSE(m->needsRestore());
        ASSERT_EQ(f.host.alerts.size(), 1) << "the restored draft is judged";
        EXPECT_EQ(f.host.alerts[0].message, u"Discard unsaved changes?"_s);
        // Discard (1000) empties the project, clears the dirty and recovered flags, removes the
        // draft file and the lastSession setting, and leaves the tab blank. Cancel keeps
        // everything.
        if (answer == 1000) {
            EXPECT_TRUE(reset);
            EXPECT_TRUE(m->project().clips.isEmpty());
            EXPECT_FALSE(m->isDirty());
            EXPECT_FALSE(m->lastRecovered());
            EXPECT_FALSE(QFile::exists(m->recoveryURL()));
            EXPECT_FALSE(UserDefaults::value(u"lastSession"_s).isValid());
            EXPECT_TRUE(m->isBlank());
        } else {
            EXPECT_FALSE(reset);
            EXPECT_EQ(m->project(), draft);
            EXPECT_TRUE(m->isDirty());
            EXPECT_TRUE(QFile::exists(m->recoveryURL()));
        }
    }
}

// Noting A, then B, then A again gives A, B. A repeated path moves to the front instead of
// appearing twice.
TEST(Closing, RecentProjectsFollowTheSystemList) {
    ClosingFixture f;
    auto m = f.makeModel();
    m->noteRecentProject(u"/films/A.wick"_s);
    m->noteRecentProject(u"/films/B.wick"_s);
    m->noteRecentProject(u"/films/A.wick"_s);
    EXPECT_EQ(m->recentProjects(), (QStringList{u"/films/A.wick"_s, u"/films/B.wick"_s}));

    // Clearing also empties the host's system list, which shows that the model's list mirrors
    // host.recents.
    m->clearRecentProjects();
    EXPECT_TRUE(m->recentProjects().isEmpty());
    EXPECT_TRUE(f.host.recents.isEmpty());

    // With "--selftest" among the host arguments, noting a project records nothing, either in the
    // model or in the host.
    ClosingFixture test;
    test.host.args << u"--selftest"_s;
    auto t = test.makeModel();
    t->noteRecentProject(u"/films/A.wick"_s);
    EXPECT_TRUE(t->recentProjects().isEmpty());
    EXPECT_TRUE(test.host.recents.isEmpty());
}

// The path is in host.recents but no file exists there. openRecent reports the missing file
// through importError, keeps the entry in the list and asks the workspace to open nothing.
TEST(Closing, RecentProjectThatIsGoneSaysSo) {
    ClosingFixture f;
    f.host.recents = {f.path(u"Gone.wick"_s)};
    auto m = f.makeModel();

    m->openRecent(f.path(u"Gone.wick"_s));

    EXPECT_EQ(m->importError(),
              u"“Gone.wick” can't be found. It may have been moved or deleted."_s);
    EXPECT_EQ(m->recentProjects(), QStringList{f.path(u"Gone.wick"_s)});
    EXPECT_TRUE(f.host.openedDocuments.isEmpty());
}

// For an existing file the model opens nothing itself. It hands the path to the workspace through
// openDocument and sets no import error.
TEST(Closing, RecentProjectOpensThroughTheWorkspace) {
    ClosingFixture f;
    const QString path = f.path(u"Here.wick"_s);
    ASSERT_TRUE(writeDocument(path, Project()));
    auto m = f.makeModel();

    m->openRecent(path);

    EXPECT_EQ(f.host.openedDocuments, QStringList{path});
    EXPECT_FALSE(m->importError());
}

// The second tab reads the lastSession key with its slot suffix, so it waits for this path.
// openRecent from the first tab then activates only the waiting tab, shows that tab's chooser
// naming the file, and opens no new document.
TEST(Closing, RecentProjectAwaitedByATabOpensItsChooser) {
    ClosingFixture f;
    const QString path = f.path(u"Awaited.wick"_s);
    ASSERT_TRUE(writeDocument(path, Project()));
    UserDefaults::setValue(u"lastSession.B1C2D3E4"_s, path);
    auto first = f.makeModel();
    first->restoreIfNeeded();
    auto waiting = f.makeModel(u"B1C2D3E4"_s);
    ASSERT_TRUE(waiting->needsRestore());

    first->openRecent(path);

    EXPECT_EQ(f.host.activated, QList<EditorModel *>{waiting.get()});
    EXPECT_FALSE(waiting->needsRestore());
    EXPECT_EQ(waiting->pendingSessionPath(), path);
    ASSERT_EQ(f.host.panels.size(), 1);
    EXPECT_EQ(f.host.panels[0].message, u"请选择上次的工程文件：Awaited.wick"_s);
    EXPECT_TRUE(f.host.openedDocuments.isEmpty());
}

TEST(Closing, DroppedFilesAreOpenedOrImported) {
    ClosingFixture f;
    auto m = f.makeModel();
    m->restoreIfNeeded();

    // Extensions are matched case-insensitively. ".wick" and ".SPOOLET" go to the workspace in
    // drop order, ".mov" is imported into this tab, and the application is brought forward once
    // for the whole drop.
    m->openOrImport({u"/films/A.wick"_s, u"/media/clip.mov"_s, u"/films/B.SPOOLET"_s});

    EXPECT_EQ(f.host.openedDocuments, (QStringList{u"/films/A.wick"_s, u"/films/B.SPOOLET"_s}));
    EXPECT_EQ(m->importCount(), 1);
    EXPECT_EQ(f.host.applicationActivations, 1);
}

// The open panel offers both document extensions, and the chosen path goes to the workspace
// unchanged instead of being loaded into this tab.
TEST(Closing, OpenPanelHandsTheFileToTheWorkspace) {
    ClosingFixture f;
    auto m = f.makeModel();
    f.host.openAnswer = u"/films/Chosen.spoolet"_s;

    m->showOpenPanel();

    ASSERT_EQ(f.host.panels.size(), 1);
    EXPECT_EQ(f.host.panels[0].extensions, (QStringList{u"wick"_s, u"spoolet"_s}));
    EXPECT_EQ(f.host.openedDocuments, QStringList{u"/films/Chosen.spoolet"_s});
}
