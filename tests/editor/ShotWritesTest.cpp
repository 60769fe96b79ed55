/*
 * Tests for a shot's draft history and for shots written straight into the document. The history
 * rules are when a file's draft counts as already seen, how two archives merge, and when a
 * director plan is rebound. The writes go through EditorModel's ensureK5ProjectID, writeK5Shot and
 * replaceK5Shot. They refuse when the tab has no open document, when the file holds another
 * project, or when the file or the tab has moved on since the shot was read. Helpers build
 * versioned shots, write documents directly with SavedDocument, and make tabs that were either
 * saved by the model or opened from a file written elsewhere.
 */
#include "EditorFixtures.h"

#include "editor/ShotDrafts.h"
#include "model/SavedDocument.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every version shares the same prompt and the same values for the remaining fields, so two
// versions built from the same arguments compare equal.
K5DraftVersion version(const QUuid &id, int number, const QString &title,
                       std::optional<double> planned = std::nullopt) {
    return {id, number, title, u"prompt"_s, planned, 700000000.0, std::nullopt};
}

// A shot whose current state is its head version's.
K5Shot shot(const QUuid &id, const QList<K5DraftVersion> &versions, const QUuid &head) {
    // The current title, prompt and seconds come from the head version, if the list holds it. Each
    // call draws a fresh write token, so two shots built here never share one.
    K5Shot s;
    s.id = id;
    for (const K5DraftVersion &v : versions)
        if (v.id == head) {
            s.title = v.title;
            s.prompt = v.prompt;
            s.plannedSeconds = v.plannedSeconds;
        }
    s.draftArchive = versions;
    s.draftHead = head;
    s.draftWriteID = QUuid::createUuid();
    return s;
}

// A shot with no archive and no head.
K5Shot plainShot(const QString &title) {
    K5Shot s;
    s.id = QUuid::createUuid();
    s.title = title;
    s.prompt = u"prompt"_s;
    return s;
}

// Writes the project as a pretty document without any tab, the way another writer would.
void saveDocument(const QString &path, const Project &p) {
    SavedDocument doc;
    doc.project = p;
    ASSERT_TRUE(doc.write(path, SavedDocument::Layout::pretty));
}

// Starts the shot list empty before appending, so the project has a list even when no shots are
// given. It also holds one solid clip at 0 for 2.
Project withShots(const QList<K5Shot> &shots) {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 2));
    p.k5Shots = SharedList<K5Shot>();
    for (const K5Shot &s : shots)
        p.k5Shots->append(s);
    return p;
}

std::unique_ptr<EditorModel> shotSettledModel(EditorFixture &f) {
    auto m = f.makeModel();
    m->setNeedsRestore(false);
    f.loop.runPending();
    return m;
}

// A tab showing `p`, saved to Film.wick (so it has a project id).
std::unique_ptr<EditorModel> savedTab(EditorFixture &f, const Project &p, QString *path) {
    // Named apart from the other file's helper; it likewise runs pending loop work after turning
    // off restore.
    auto m = shotSettledModel(f);
    *path = f.dir.filePath(u"Film.wick"_s);
    m->setProject(p);
    EXPECT_TRUE(m->save(*path));
    return m;
}

// A tab that read `p` from a document file written by someone else.
std::unique_ptr<EditorModel> openedTab(EditorFixture &f, const Project &p, QString *path) {
    auto m = shotSettledModel(f);
    *path = f.dir.filePath(u"Film.wick"_s);
    // The file is written outside the model. The tab is then given the same project and file, and
    // noteDocumentStamp records the file as it now stands.
    saveDocument(*path, p);
    m->setProject(p);
    m->setFileURL(*path);
    m->noteDocumentStamp(*path);
    return m;
}

} // namespace

TEST(ShotDrafts, DiskDraftIsAcceptedOnlyWhenTheCallerHasSeenIt) {
    const QUuid id = QUuid::createUuid(), a = QUuid::createUuid(), b = QUuid::createUuid();
    const K5Shot read = shot(id, {version(a, 1, u"One"_s)}, a);
    struct Case {
        const char *name;
        K5Shot disk;
        bool accepted;
    };
    // Only a disk shot equal to the one read is accepted. A version the caller lacks, another
    // current title, or planned seconds appearing on the same version all count as unseen.
    const Case cases[] = {
        {"the same", read, true},
        {"a draft the caller lacks",
         shot(id, {version(a, 1, u"One"_s), version(b, 2, u"Two"_s)}, b), false},
        {"same versions, other current title",
         [&] {
             K5Shot s = read;
             s.title = u"Changed"_s;
             return s;
         }(),
         false},
        {"planned seconds appeared", shot(id, {version(a, 1, u"One"_s, 5.0)}, a), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read.descends(c.disk), c.accepted) << c.name;

    const K5Shot bare = plainShot(u"Bare"_s);
    EXPECT_EQ(bare.currentVersionID(), bare.id);
    // A shot without an archive uses its own id as its current version, so it accepts itself.
    EXPECT_TRUE(bare.descends(bare)) << "a shot without archive is its own one version";
}

TEST(ShotDrafts, MergeKeepsEveryVersionInNumberOrder) {
    const QUuid id = QUuid::createUuid(), a = QUuid::createUuid(), b = QUuid::createUuid(),
                c = QUuid::createUuid();
    K5Shot mine = shot(id, {version(c, 3, u"Three"_s), version(a, 1, u"One"_s)}, c);
    const K5Shot theirs = shot(id, {version(a, 1, u"One"_s), version(b, 2, u"Two"_s)}, b);

    // Both archives are joined and sorted by number, and mine keeps its head, version 3. Because
    // the heads differ, mine draws a write token different from theirs.
    mine.mergeDraftHistory(theirs);
    QList<qint64> numbers;
    for (const K5DraftVersion &v : *mine.draftArchive)
        numbers.append(v.number);
    EXPECT_EQ(numbers, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(mine.currentVersionID(), c);
    EXPECT_NE(mine.draftWriteID, theirs.draftWriteID) << "different heads get a fresh write token";

    // Same's head is theirs' head, b, so after the merge it adopts their write token.
    K5Shot same = shot(id, {version(a, 1, u"One"_s)}, b);
    same.mergeDraftHistory(theirs);
    EXPECT_EQ(same.draftWriteID, theirs.draftWriteID);

    K5Shot bare = plainShot(u"Bare"_s);
    const K5Shot before = bare;
    // Neither side has an archive, so nothing changes.
    bare.mergeDraftHistory(plainShot(u"Other"_s));
    EXPECT_EQ(bare, before) << "nothing to merge without archives";
}

TEST(ShotDrafts, DirectorPlanIsReboundOnlyToAnotherProject) {
    const QUuid project = QUuid::createUuid();
    struct Case {
        const char *name;
        std::optional<QUuid> projectID;
        QString planProject;
        bool rebound;
    };
    // A plan is rebound only when the project has an id and the plan names a different one;
    // rebinding gives the plan a new id and the project's id.
    const Case cases[] = {
        {"bound already", project, json::uuidString(project), false},
        {"other project", project, json::uuidString(QUuid::createUuid()), true},
        {"no project id", std::nullopt, json::uuidString(QUuid::createUuid()), false},
    };
    for (const Case &c : cases) {
        Project p;
        p.k5ProjectID = c.projectID;
        K5DirectorPlan plan;
        plan.projectID = *json::parseUuid(c.planProject);
        p.k5DirectorPlan = plan;
        rebindK5DirectorPlan(p);
        const K5DirectorPlan &now = *p.k5DirectorPlan;
        EXPECT_EQ(now.id != plan.id, c.rebound) << c.name;
        if (c.rebound) {
            EXPECT_EQ(now.projectID, project) << c.name;
        } else {
            EXPECT_EQ(now, plan) << c.name;
        }
    }
}

TEST(ShotWrites, ProjectIDIsStampedIntoTheFileOnce) {
    EditorFixture f;
    QString path;
    auto m = openedTab(f, withShots({plainShot(u"A"_s)}), &path);
    // Members the project does not model are carried over by the stamp.
    QJsonObject envelope = QJsonDocument::fromJson(readBytes(path)).object();
    envelope.insert("extra"_L1, u"kept"_s);
    writeBytes(path, QJsonDocument(envelope).toJson());
    m->noteDocumentStamp(path);

    K5Problem problem;
    // Stamping the id writes it into the file's project object, keeps the extra member, sets the
    // id in the tab and leaves the tab clean.
    const auto id = m->ensureK5ProjectID(&problem);
    ASSERT_TRUE(id) << qPrintable(problem.errorDescription);
    const QJsonObject written = QJsonDocument::fromJson(readBytes(path)).object();
    EXPECT_EQ(written.value("project"_L1).toObject().value("k5ProjectID"_L1).toString(),
              json::uuidString(*id));
    EXPECT_EQ(written.value("extra"_L1).toString(), u"kept"_s);
    EXPECT_EQ(m->project().k5ProjectID, id);
    EXPECT_FALSE(m->isDirty());

    // The stamp is the tab's own write: autosave still writes in place.
    Project p = m->project();
    p.exportName = u"Cut"_s;
    m->setProject(p);
    m->setIsDirty(true);
    // The last edit is set 10 back from the loop's media time so the tick takes it up. Syncing the
    // queue waits for the write, and running the pending work lets its result reach the tab.
    m->setLastEdit(f.loop.mediaTime() - 10);
    m->autosaveTick();
    m->autosaveQueue().sync([] {});
    f.loop.runPending();
    EXPECT_FALSE(m->isDirty());
    EXPECT_EQ(readDocument(path), m->project());

    QFile::remove(path);
    // The file is removed before the second call, so the id can come only from the tab.
    EXPECT_EQ(m->ensureK5ProjectID(), id) << "the second call does not read the file";
}

TEST(ShotWrites, MalformedProjectIDInTheFileIsAnotherProject) {
    // A number, a string that is not a UUID, and null are each treated as another project's id:
    // refused, with the file and the tab's id left unchanged.
    for (const QJsonValue &bad : {QJsonValue(5), QJsonValue(u"not-a-uuid"_s), QJsonValue()}) {
        EditorFixture f;
        QString path;
        auto m = openedTab(f, withShots({plainShot(u"A"_s)}), &path);
        QJsonObject envelope = QJsonDocument::fromJson(readBytes(path)).object();
        QJsonObject project = envelope.value("project"_L1).toObject();
        project.insert("k5ProjectID"_L1, bad);
        envelope.insert("project"_L1, project);
        const QByteArray bytes = QJsonDocument(envelope).toJson();
        writeBytes(path, bytes);

        K5Problem problem;
        EXPECT_FALSE(m->ensureK5ProjectID(&problem));
        EXPECT_EQ(problem.errorDescription, message(K5EditError::wrongProject));
        EXPECT_EQ(readBytes(path), bytes);
        EXPECT_FALSE(m->project().k5ProjectID);
    }
}

TEST(ShotWrites, TabWithoutAnOpenDocumentRefusesEveryWrite) {
    struct Case {
        const char *name;
        std::function<void(EditorModel &)> make;
    };
    // A tab with no file, a background tab and a tab still waiting to restore each refuse both
    // writes as lacking an open project, and leave the file unchanged.
    const Case cases[] = {
        {"unsaved tab", [](EditorModel &m) { m.setFileURL(std::nullopt); }},
        {"background tab", [](EditorModel &m) { m.setIsBackground(true); }},
        {"restore not run", [](EditorModel &m) { m.setNeedsRestore(true); }},
    };
    for (const Case &c : cases) {
        EditorFixture f;
        QString path;
        const K5Shot s = plainShot(u"A"_s);
        auto m = openedTab(f, withShots({s}), &path);
        const QByteArray before = readBytes(path);
        c.make(*m);
        K5Problem problem;
        EXPECT_FALSE(m->ensureK5ProjectID(&problem)) << c.name;
        EXPECT_EQ(problem.errorDescription, message(K5EditError::needsOpenProject)) << c.name;
        EXPECT_FALSE(m->writeK5Shot(s.id, &problem)) << c.name;
        EXPECT_EQ(problem.errorDescription, message(K5EditError::needsOpenProject)) << c.name;
        EXPECT_EQ(readBytes(path), before) << c.name;
    }
}

TEST(ShotWrites, WritingAShotSavesAndVerifiesIt) {
    EditorFixture f;
    QString path;
    const K5Shot s = plainShot(u"A"_s);
    auto m = savedTab(f, withShots({s}), &path);
    Project p = m->project();
    K5Shot changed = s;
    changed.title = u"Renamed"_s;
    p.k5Shots->replace(0, changed);
    m->setProject(p);
    m->setIsDirty(true);

    const QByteArray before = readBytes(path);
    K5Problem problem;
    // An unknown shot is refused as missing before anything is written.
    EXPECT_FALSE(m->writeK5Shot(QUuid::createUuid(), &problem));
    EXPECT_EQ(problem.errorDescription, message(K5EditError::missingShot));
    EXPECT_EQ(readBytes(path), before);

    Project unsaveable = p;
    // A NaN frame rate makes the document impossible to write, so the shot write fails with
    // couldNotSave and the file keeps its bytes.
    unsaveable.fps = std::numeric_limits<double>::quiet_NaN();
    m->setProject(unsaveable);
    EXPECT_FALSE(m->writeK5Shot(s.id, &problem));
    EXPECT_EQ(problem.errorDescription, message(K5EditError::couldNotSave));
    EXPECT_EQ(readBytes(path), before);

    m->setProject(p);
    // With the good project back, the renamed shot is written to the file and the tab becomes
    // clean.
    ASSERT_TRUE(m->writeK5Shot(s.id, &problem)) << qPrintable(problem.errorDescription);
    EXPECT_EQ((*readDocument(path)->k5Shots)[0], changed);
    EXPECT_FALSE(m->isDirty());
}

TEST(ShotWrites, DocumentReplacedByAnotherProjectIsNotWritten) {
    EditorFixture f;
    QString path;
    const K5Shot s = plainShot(u"A"_s);
    auto m = savedTab(f, withShots({s}), &path);
    Project other = withShots({s});
    // The same shots under a fresh project id, written over the tab's file.
    other.k5ProjectID = QUuid::createUuid();
    saveDocument(path, other);
    const QByteArray theirs = readBytes(path);

    K5Problem problem;
    // Both writes see another project's id in the file and are refused with wrongProject, leaving
    // that project's bytes in place.
    EXPECT_FALSE(m->writeK5Shot(s.id, &problem));
    EXPECT_EQ(problem.errorDescription, message(K5EditError::wrongProject));
    K5Shot next = s;
    next.title = u"Next"_s;
    EXPECT_FALSE(m->replaceK5Shot(next, s, &problem));
    EXPECT_EQ(problem.errorDescription, message(K5EditError::wrongProject));
    EXPECT_EQ(readBytes(path), theirs);
}

TEST(ShotWrites, ReplacementIsRefusedWhenEitherSideMovedOn) {
    const QUuid id = QUuid::createUuid(), a = QUuid::createUuid(), b = QUuid::createUuid();
    const K5Shot read = shot(id, {version(a, 1, u"One"_s)}, a);
    K5Shot next = read;
    next.title = u"Edited"_s;
    const QString diskChanged = K5DraftText::diskDraftChanged;
    struct Case {
        const char *name;
        std::optional<K5Shot> onDisk; // none: the file lacks the shot
        std::optional<K5Shot> live;   // none: as read
        QString refusal;              // empty: written
    };
    // A replacement is written when the file's shot equals the one read, or when the file lacks
    // it. A draft the caller has not seen, or another current title on disk, is refused as a
    // changed disk draft. A tab shot edited since it was read is refused as changed during import.
    const Case cases[] = {
        {"unchanged on disk", read, {}, {}},
        {"added only in the tab", std::nullopt, {}, {}},
        {"a draft the caller has not seen",
         shot(id, {version(a, 1, u"One"_s), version(b, 2, u"Two"_s)}, b),
         {},
         diskChanged},
        {"current title differs on disk",
         [&] {
             K5Shot s = read;
             s.title = u"Elsewhere"_s;
             return s;
         }(),
         {},
         diskChanged},
        {"changed in the tab since it was read", read, next,
         message(K5EditError::changedDuringImport)},
    };
    for (const Case &c : cases) {
        EditorFixture f;
        QString path;
        // The shot under test sits at index 1 behind a plain first shot. The tab holds either the
        // shot as read or the case's live variant.
        auto m = savedTab(f, withShots({plainShot(u"First"_s), c.live.value_or(read)}), &path);
        Project disk = m->project();
        // The file gets the case's disk variant at index 1, or loses that shot entirely.
        if (c.onDisk)
            disk.k5Shots->replace(1, *c.onDisk);
        else
            disk.k5Shots->removeAt(1);
        saveDocument(path, disk);
        const QByteArray before = readBytes(path);
        const auto depth = m->undoStack().size();

        K5Problem problem;
        const bool written = m->replaceK5Shot(next, read, &problem);
        EXPECT_EQ(written, c.refusal.isEmpty()) << c.name;
        if (!written) {
            EXPECT_EQ(problem.errorDescription, c.refusal) << c.name;
            EXPECT_EQ(readBytes(path), before) << c.name;
            continue;
        }
        EXPECT_EQ((*readDocument(path)->k5Shots)[1], next) << c.name;
        EXPECT_EQ((*m->project().k5Shots)[1], next) << c.name;
        // A written replacement is in the file and in the tab, and adds exactly one undo step.
        EXPECT_EQ(m->undoStack().size(), depth + 1) << c.name << ": one undo step";
    }
}
