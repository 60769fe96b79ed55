/*
 * Tests for shot edits made through EditorModel on a saved tab: adding, editing, restoring and
 * binding shots. Each edit that succeeds adds one undo step and is written to the document. A
 * refusal reports its reason through K5Problem, and an edit that cannot be saved is refused rather
 * than reported as done. Revisions guard against stale edits. Further tests check
 * K5SubmittedDraft::verified against the file, a playing show landing before a shot write, and
 * reads refusing a FIFO. ShotTab is the shared setup; most tests build one, and some cases build
 * their own.
 */
#include "EditorFixtures.h"
#include "PlayingShowLease.h"

#include "editor/ShotDrafts.h"

#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace shotedits {

// A saved tab (so it has a project id) holding one plain shot and one image clip.
struct ShotTab {
    // Members are initialised in declaration order, so the fixture must stay above path, which is
    // built from its folder.
    EditorFixture f;
    std::unique_ptr<EditorModel> m;
    QString path = f.dir.filePath(u"Film.wick"_s);
    K5Shot shot;
    QUuid image;

    // Builds a project with one image clip at 0 for 4 on the first video track and one shot
    // planned for 5 seconds. It then saves the project so the tab has a file and a project id.
    ShotTab() {
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        Project p;
        Clip clip(p.videoTracks[0].id, ClipKind::image, 0, 4);
        image = clip.id;
        p.clips.append(clip);
        shot.id = QUuid::createUuid();
        shot.title = u"Opening"_s;
        shot.prompt = u"a harbour"_s;
        shot.plannedSeconds = 5;
        p.k5Shots = SharedList<K5Shot>{shot};
        m->setProject(p);
        EXPECT_TRUE(m->save(path));
    }
    // Both look the shot up by id and dereference without checking, so they assume the shot still
    // exists. onDisk reads it back from the file.
    K5Shot live() const { return *k5Shot(m->project(), shot.id); }
    K5Shot onDisk() const { return *k5Shot(readDocument(path).value(), shot.id); }
    qsizetype steps() const { return m->undoStack().size(); }
};

} // namespace shotedits

using namespace shotedits;

TEST(ShotEdits, CreatingChecksTheTabTitleAndSeconds) {
    ShotTab t;
    const auto steps = t.steps();
    struct Case {
        const char *name;
        std::function<void(EditorModel &)> tab;
        QString title;
        std::optional<double> seconds;
        QString refusal;
    };
    // Each case must be refused with its own message and leave the tab with its single shot. The
    // tab needs a file, the title must not be blank, and the seconds must not be zero or NaN.
    const Case cases[] = {
        {"unsaved tab",
         [](EditorModel &m) { m.setFileURL(std::nullopt); },
         u"A"_s,
         {},
         message(K5EditError::needsOpenProject)},
        {"blank title", {}, u"  \n"_s, {}, K5DraftText::blankTitle},
        {"zero seconds", {}, u"A"_s, 0.0, K5DraftText::badPlannedSeconds},
        {"NaN seconds",
         {},
         u"A"_s,
         std::numeric_limits<double>::quiet_NaN(),
         K5DraftText::badPlannedSeconds},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh tab, so setting the file URL in one case does not reach the
        // others.
        ShotTab tab;
        if (c.tab)
            c.tab(*tab.m);
        K5Problem why;
        EXPECT_FALSE(tab.m->addK5Shot(c.title, u"p"_s, c.seconds, &why)) << c.name;
        EXPECT_EQ(why.errorDescription, c.refusal) << c.name;
        EXPECT_EQ(tab.m->project().k5Shots->size(), 1) << c.name;
    }

    // Added with no problem argument. The title keeps its spaces, the shot is added at the end as
    // one step, and it starts with no draft archive.
    const auto made = t.m->addK5Shot(u"  Dusk  "_s, u"p"_s, 2.5);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title, u"  Dusk  "_s);
    EXPECT_EQ(t.m->project().k5Shots->back(), *made);
    EXPECT_EQ(t.steps(), steps + 1);
    EXPECT_FALSE(made->draftArchive);

    // With no shot list at all, the first add creates a list holding just that shot.
    Project none = t.m->project();
    none.k5Shots.reset();
    t.m->setProject(none);
    ASSERT_TRUE(t.m->addK5Shot(u"First"_s, u""_s, std::nullopt));
    EXPECT_EQ(t.m->project().k5Shots->size(), 1);
}

TEST(ShotEdits, AnEditThatCannotLandIsNotReportedAsDone) {
    ShotTab t;
    Project unsavable = t.m->project();
    // A NaN frame rate makes the project impossible to save, so both edits are refused with
    // couldNotSave and the shot is left as it was.
    unsavable.fps = std::numeric_limits<double>::quiet_NaN();
    t.m->setProject(unsavable);
    K5Problem why;
    EXPECT_FALSE(t.m->addK5Shot(u"A"_s, u"p"_s, std::nullopt, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::couldNotSave));
    EXPECT_FALSE(t.m->bindK5Shot(t.shot.id, t.image, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::couldNotSave));
    EXPECT_EQ(t.live(), t.shot);
}

TEST(ShotEdits, EditingWritesTheDocumentAsOneStep) {
    ShotTab t;
    const auto steps = t.steps();
    const QString rev = t.shot.draftRevision();
    K5Problem why;
    // Sending the current content with the current revision is no edit: the same revision comes
    // back and no step or archive is added.
    EXPECT_EQ(t.m->editK5Shot(t.shot.id, u"Opening"_s, u"a harbour"_s, rev, &why), rev)
        << "the same content is no edit";
    EXPECT_EQ(t.steps(), steps);
    EXPECT_FALSE(t.live().draftArchive);

    // A real edit adds one step, returns the new revision and writes the shot. The archive then
    // holds the original version and the new one.
    const auto next = t.m->editK5Shot(t.shot.id, u"Dawn"_s, u"a harbour"_s, rev, &why);
    ASSERT_TRUE(next) << why.errorDescription.toStdString();
    EXPECT_EQ(t.steps(), steps + 1);
    EXPECT_EQ(t.live().draftRevision(), *next);
    EXPECT_EQ(t.live().plannedSeconds, 5.0) << "the first form keeps the planned seconds";
    EXPECT_EQ(t.onDisk(), t.live());
    EXPECT_EQ(t.live().draftArchive->size(), 2);

    // The form that takes seconds, given an empty value, clears the planned seconds both in the
    // shot and in its newest archived version.
    const auto cleared =
        t.m->editK5Shot(t.shot.id, u"Dawn"_s, u"a harbour"_s, std::optional<double>(), *next, &why);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(t.live().plannedSeconds);
    EXPECT_FALSE(t.live().draftArchive->back().plannedSeconds);
    EXPECT_EQ(t.onDisk(), t.live());

    // The first revision has been overtaken by two edits, so it is refused as stale.
    EXPECT_FALSE(t.m->editK5Shot(t.shot.id, u"Late"_s, u"x"_s, rev, &why)) << "stale";
    EXPECT_EQ(why.errorDescription, K5DraftText::staleRevision);
}

// With no file and an unknown shot, the form without seconds reports the missing shot. The form
// with seconds reports the missing open project instead.
TEST(ShotEdits, MissingShotInAnUnsavedTabDependsOnTheForm) {
    ShotTab t;
    t.m->setFileURL(std::nullopt);
    K5Problem why;
    EXPECT_FALSE(t.m->editK5Shot(QUuid::createUuid(), u"A"_s, u"p"_s, u"r"_s, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::missingShot));
    EXPECT_FALSE(
        t.m->editK5Shot(QUuid::createUuid(), u"A"_s, u"p"_s, std::optional(1.0), u"r"_s, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::needsOpenProject));
}

TEST(ShotEdits, RestoringAppendsAVersionFromAnOlderOne) {
    ShotTab t;
    QString rev = t.shot.draftRevision();
    // Two edits on top of the original leave three versions; rev tracks the newest revision.
    for (const QString &title : {u"Two"_s, u"Three"_s})
        rev = *t.m->editK5Shot(t.shot.id, title, u"a harbour"_s, rev);
    const QList<K5DraftVersion> versions = t.live().draftVersions();
    ASSERT_EQ(versions.size(), 3);

    struct Case {
        const char *name;
        QUuid version;
        QString revision;
        QString refusal;
    };
    // An unknown version is reported even when the revision is also stale, so that check wins over
    // staleness; restoring the current version is refused as well.
    const Case cases[] = {
        {"current version", versions[2].id, rev, K5DraftText::alreadyCurrent},
        {"stale revision", versions[0].id, u"0"_s, K5DraftText::restoreStale},
        {"unknown version, stale", QUuid::createUuid(), u"0"_s, K5DraftText::noSuchVersion},
        {"unknown version", QUuid::createUuid(), rev, K5DraftText::noSuchVersion},
    };
    for (const Case &c : cases) {
        K5Problem why;
        EXPECT_FALSE(t.m->restoreK5Shot(t.shot.id, c.version, c.revision, &why)) << c.name;
        EXPECT_EQ(why.errorDescription, c.refusal) << c.name;
    }
    K5Problem why;
    // An unknown shot is also reported as no such version.
    EXPECT_FALSE(t.m->restoreK5Shot(QUuid::createUuid(), versions[0].id, rev, &why));
    EXPECT_EQ(why.errorDescription, K5DraftText::noSuchVersion);

    // Restoring version 1 adds a fourth version, numbered 4, that records where it came from. It
    // becomes the head and brings back the first title and seconds.
    ASSERT_TRUE(t.m->restoreK5Shot(t.shot.id, versions[0].id, rev));
    const K5Shot restored = t.live();
    ASSERT_EQ(restored.draftArchive->size(), 4);
    const K5DraftVersion &four = restored.draftArchive->back();
    EXPECT_EQ(four.number, 4);
    EXPECT_EQ(four.restoredFrom, versions[0].id);
    EXPECT_EQ(restored.draftHead, four.id);
    EXPECT_EQ(restored.title, u"Opening"_s);
    EXPECT_EQ(restored.plannedSeconds, 5.0);
    EXPECT_EQ(t.onDisk(), restored);
}

TEST(ShotEdits, BindingChecksTheClipAndClearsTheAdoptedTake) {
    ShotTab t;
    Project p = t.m->project();
    K5Shot other = t.shot;
    other.id = QUuid::createUuid();
    // A second video clip bound to another shot, and an audio clip; neither may be bound to this
    // shot.
    Clip second(p.videoTracks[0].id, ClipKind::video, 4, 2);
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 2);
    other.clipID = second.id;
    p.clips.append(second);
    p.clips.append(sound);
    K5Shot adopted = t.shot;
    adopted.adoptedCandidateID = QUuid::createUuid();
    p.k5Shots = SharedList<K5Shot>{adopted, other};
    t.m->setProject(p);

    K5Problem why;
    // An audio clip counts as a missing clip here, and a clip already bound to another shot counts
    // as in use.
    EXPECT_FALSE(t.m->bindK5Shot(t.shot.id, sound.id, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::missingClip));
    EXPECT_FALSE(t.m->bindK5Shot(t.shot.id, second.id, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::clipInUse));
    EXPECT_FALSE(t.m->bindK5Shot(QUuid::createUuid(), t.image, &why));
    EXPECT_EQ(why.errorDescription, message(K5EditError::missingShot));

    const auto steps = t.steps();
    // Binding sets the clip, clears the adopted candidate and adds one step.
    ASSERT_TRUE(t.m->bindK5Shot(t.shot.id, t.image, &why));
    EXPECT_EQ(t.live().clipID, t.image);
    EXPECT_FALSE(t.live().adoptedCandidateID);
    EXPECT_EQ(t.steps(), steps + 1);
    ASSERT_TRUE(t.m->bindK5Shot(t.shot.id, t.image, &why));
    EXPECT_EQ(t.steps(), steps + 1) << "binding again to the same clip is no step";
    // The image clip now belongs to the first shot, so the other shot cannot take it.
    ASSERT_TRUE(t.m->bindK5Shot(other.id, t.image, &why) == false);
    EXPECT_EQ(why.errorDescription, message(K5EditError::clipInUse));
}

TEST(ShotEdits, UndoAndRedoAfterTwoAgentEditsKeepEveryVersion) {
    ShotTab t;
    QString rev = t.shot.draftRevision();
    rev = *t.m->editK5Shot(t.shot.id, u"Two"_s, u"a harbour"_s, rev);
    const QString second = *t.m->editK5Shot(t.shot.id, u"Three"_s, u"a harbour"_s, rev);
    ASSERT_EQ(t.live().draftArchive->size(), 3);

    // Undo changes the shot's content but keeps all three versions in the archive. After two undos
    // the current version id is the shot's own id again.
    t.m->undo();
    EXPECT_EQ(t.live().title, u"Two"_s);
    EXPECT_EQ(t.live().draftArchive->size(), 3);
    EXPECT_NE(t.live().draftRevision(), second);
    t.m->undo();
    EXPECT_EQ(t.live().title, u"Opening"_s);
    EXPECT_EQ(t.live().draftArchive->size(), 3);
    EXPECT_EQ(t.live().currentVersionID(), t.shot.id);
    t.m->redo();
    t.m->redo();
    EXPECT_EQ(t.live().title, u"Three"_s);
    EXPECT_EQ(t.live().draftArchive->size(), 3);

    // The agent's revision went stale with the undo; a fresh read edits again.
    K5Problem why;
    EXPECT_FALSE(t.m->editK5Shot(t.shot.id, u"Four"_s, u"a harbour"_s, second, &why));
    // A revision read after the undo and redo edits again, and the file's archive grows to four.
    EXPECT_TRUE(t.m->editK5Shot(t.shot.id, u"Four"_s, u"a harbour"_s, t.live().draftRevision()));
    EXPECT_EQ(t.onDisk().draftArchive->size(), 4);
}

TEST(ShotEdits, SubmittedDraftIsCheckedAgainstTheFile) {
    ShotTab t;
    K5Shot edited = t.live();
    // The new prompt exists only in the tab; the file still holds the prompt that was saved.
    edited.prompt = u"a storm"_s; // in the tab only, not written yet
    Project p = t.m->project();
    p.k5Shots->replace(0, edited);
    t.m->setProject(p);
    K5Problem why;
    // Verification reads the file, so the prompt edited only in the tab does not match, while the
    // saved prompt and revision do.
    EXPECT_FALSE(K5SubmittedDraft::verified(t.path, *p.k5ProjectID, t.shot.id, u"a storm"_s,
                                            std::nullopt, &why));
    EXPECT_EQ(why.errorDescription, K5DraftText::submittedMismatch);
    EXPECT_TRUE(K5SubmittedDraft::verified(t.path, *p.k5ProjectID, t.shot.id, u"a harbour"_s,
                                           t.shot.draftRevision()));
}

TEST(ShotEdits, AShowStillPlayingLandsBeforeTheShotIsWritten) {
    ShotTab t;
    // Per the assertion below, the show holds the export name "Half" while it plays. The shot edit
    // settles it once, making the name "Show", before the shot is written, and undo then takes
    // back only the shot.
    PlayingShow show(*t.m);
    ASSERT_EQ(t.m->project().exportName, u"Half"_s);
    K5Problem why;
    ASSERT_TRUE(t.m->editK5Shot(t.shot.id, u"Dawn"_s, u"a harbour"_s, t.shot.draftRevision(), &why))
        << why.errorDescription.toStdString();
    EXPECT_EQ(show.settled, 1);
    EXPECT_EQ(t.m->project().exportName, u"Show"_s);
    EXPECT_EQ(t.live().title, u"Dawn"_s);
    const Project disk = readDocument(t.path).value();
    EXPECT_EQ(disk.exportName, u"Show"_s);
    EXPECT_EQ(t.onDisk().title, u"Dawn"_s);
    t.m->undo();
    EXPECT_EQ(t.live().title, u"Opening"_s) << "the shot edit is its own step";
    EXPECT_EQ(t.m->project().exportName, u"Show"_s);
}

TEST(ShotEdits, SaveAppliesItsChangeToTheProjectAsItIsThen) {
    ShotTab t;
    PlayingShow show(*t.m);
    // The adjustment is applied after the show has landed, so both the show's name and the new
    // export folder end up live and on disk.
    ASSERT_TRUE(t.m->save(t.path, [](Project &p) { p.exportDir = u"/out"_s; }));
    EXPECT_EQ(t.m->project().exportName, u"Show"_s);
    EXPECT_EQ(t.m->project().exportDir, u"/out"_s);
    EXPECT_EQ(readDocument(t.path)->exportName, u"Show"_s);
}

TEST(ShotEdits, DocumentReadsRefuseAFifoAtOnce) {
    ShotTab t;
    const QString fifo = t.f.dir.filePath(u"x.wick"_s);
    // Opening a FIFO for reading blocks until a writer appears, so these reads pass only if they
    // refuse it without opening it for a blocking read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    K5Problem why;
    EXPECT_FALSE(EditorModel::readProject(fifo, &why));
    EXPECT_FALSE(why.errorDescription.isEmpty());
    EXPECT_FALSE(EditorModel::verifyDocumentProjectID(fifo, QUuid::createUuid(), &why));
    EXPECT_FALSE(K5SubmittedDraft::verified(fifo, QUuid::createUuid(), t.shot.id, u"p"_s,
                                            std::nullopt, &why));
    // Pointing the tab at the FIFO makes a shot edit fail too, since editing reads the document.
    t.m->setFileURL(fifo);
    EXPECT_FALSE(
        t.m->editK5Shot(t.shot.id, u"Dawn"_s, u"a harbour"_s, t.shot.draftRevision(), &why));
}
