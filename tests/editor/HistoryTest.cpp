/*
 * Tests EditorModel's history: live gestures that become steps when they pause or are committed,
 * undo and redo, and which parts of the live project an undo keeps rather than rolls back. These
 * are media imported later, files dropped from disk, the library identity, prompt history, folders
 * and draft revisions. Changes outside the history go through assign, so they record no step. The
 * AfterEdit tests check what the model tidies after each committed edit: the selection, caption
 * focus and selection, audio gains and mutes, and the timeline divider and scroll.
 */
#include "EditorFixtures.h"

#include "model/Timecode.h"
#include "playback/PlaybackEngine.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MediaAsset makeAsset(const QString &path, bool hasAudio = true) {
    MediaAsset a;
    a.path = path;
    a.name = QStringLiteral("clip");
    a.kind = MediaKind::video;
    a.duration = 10;
    a.hasAudio = hasAudio;
    return a;
}

QList<QUuid> assetIDs(const Project &p) {
    QList<QUuid> ids;
    for (const MediaAsset &a : p.assets)
        ids.append(a.id);
    return ids;
}

// Changes the live project outside the history, as the library import and shot writes do.
void assign(EditorModel &m, const std::function<void(Project &)> &change) {
    Project p = m.project();
    change(p);
    m.setProject(p);
}

// One draft archive entry as JSON, with an empty prompt.
QJsonObject version(const QString &id, int number, const QString &title) {
    return QJsonObject{
        {"id"_L1, id}, {"number"_L1, number}, {"title"_L1, title}, {"prompt"_L1, u""_s}};
}

} // namespace

// An open gesture makes canUndo true even with an empty stack; once width returns to 1920 the
// project equals the snapshot, so the commit records nothing.
TEST(History, GestureEndingWhereItBeganRecordsNothing) {
    EditorFixture f;
    auto m = f.makeModel();
    m->liveEdit(false, [](Project &p) { p.width = 1280; });
    EXPECT_TRUE(m->canUndo());
    EXPECT_TRUE(m->undoStack().isEmpty());
    m->liveEdit(false, [](Project &p) { p.width = 1920; });
    m->commitLiveEdit();
    EXPECT_TRUE(m->undoStack().isEmpty());
    EXPECT_FALSE(m->canUndo());
    EXPECT_FALSE(m->liveSnapshot().has_value());
}

// Timed gestures (first argument true) commit after a quiet spell. At 0.5 s after the last change
// the gesture is still open; at 0.81 s it has become one step.
TEST(History, GestureBecomesAStepWhenItsChangesPause) {
    EditorFixture f;
    auto m = f.makeModel();
    const Project start = m->project();
    m->liveEdit(true, [](Project &p) { p.height = 720; });
    f.loop.advance(0.5);
    m->liveEdit(true, [](Project &p) { p.height = 480; });
    // 1 s after the first change but only 0.5 s after the last: still one gesture.
    f.loop.advance(0.5);
    EXPECT_TRUE(m->liveSnapshot().has_value());
    EXPECT_TRUE(m->undoStack().isEmpty());
    f.loop.advance(0.31);
    EXPECT_FALSE(m->liveSnapshot().has_value());
    ASSERT_EQ(m->undoStack().size(), 1);
    EXPECT_EQ(m->undoStack().last(), start);
    m->undo();
    // Undo returns to the start project's height of 1080.
    EXPECT_EQ(m->project().height, 1080);
}

TEST(History, DragGestureWaitsForItsCommit) {
    EditorFixture f;
    auto m = f.makeModel();
    m->liveEdit(false, [](Project &p) { p.height = 720; });
    f.loop.advance(10);
    EXPECT_TRUE(m->liveSnapshot().has_value());
    EXPECT_TRUE(m->undoStack().isEmpty());
}

// Destroying a model with a timed gesture open unschedules its commit and leaves nothing to run.
// It writes no settings or files and raises no alert.
TEST(History, TimerOfAGoneModelDoesNothing) {
    EditorFixture f;
    auto m = f.makeModel();
    m->liveEdit(true, [](Project &p) { p.height = 720; });
    const TimerHandle commit = m->liveTimer();
    ASSERT_TRUE(f.loop.isScheduled(commit));
    const QStringList keys = UserDefaults::open()->allKeys();
    const QStringList files = filesUnder(f.dir.path());
    m.reset();
    EXPECT_FALSE(f.loop.isScheduled(commit)) << "the gesture's commit never comes due";
    f.loop.advance(1);
    EXPECT_EQ(f.loop.pendingCount(), 0u) << "nothing of the model is left to run";
    EXPECT_EQ(UserDefaults::open()->allKeys(), keys);
    EXPECT_EQ(filesUnder(f.dir.path()), files);
    EXPECT_TRUE(f.host.alerts.isEmpty());
}

// Undo first closes the open gesture as a step and then undoes it, so the stack returns to 1 and
// redo restores height 720 with 2 steps.
TEST(History, UndoDuringAGestureGoesBackBeforeItAndRedoBringsItBack) {
    EditorFixture f;
    auto m = f.makeModel();
    m->commitEdit([](Project &p) { p.fps = 25; });
    const Project beforeGesture = m->project();
    m->liveEdit(false, [](Project &p) { p.height = 720; });
    m->undo();
    EXPECT_EQ(m->project(), beforeGesture);
    EXPECT_EQ(m->undoStack().size(), 1);
    m->redo();
    EXPECT_EQ(m->project().height, 720);
    EXPECT_EQ(m->undoStack().size(), 2);
}

// Three timed changes are cancelled; the project and both stacks return to the values saved above.
TEST(History, CancelRestoresThePreGestureProjectAndKeepsTheHistory) {
    EditorFixture f;
    auto m = f.makeModel();
    m->commitEdit([](Project &p) { p.fps = 25; });
    m->commitEdit([](Project &p) { p.fps = 24; });
    m->undo();
    const Project before = m->project();
    const auto undo = m->undoStack();
    const auto redo = m->redoStack();
    for (int h : {720, 480, 360})
        m->liveEdit(true, [h](Project &p) { p.height = h; });
    m->cancelLiveEdit();
    EXPECT_EQ(m->project(), before);
    EXPECT_EQ(m->undoStack(), undo);
    EXPECT_EQ(m->redoStack(), redo);
    EXPECT_FALSE(m->liveSnapshot().has_value());
    // Advancing past the quiet spell shows the cancelled gesture's timer no longer commits.
    f.loop.advance(1);
    EXPECT_EQ(m->undoStack(), undo);
}

// A change with no gain in it pushes no gains. Setting track 1 to -6 dB pushes the gains of both
// tracks, with the untouched track at unity.
TEST(History, LiveEditPushesTrackGainsOnlyWhenAGainChanged) {
    EditorFixture f;
    auto m = f.makeModel();
    m->liveEdit(false, [](Project &p) { p.width = 1280; });
    EXPECT_TRUE(m->engine().audio().trackGains().isEmpty());
    m->liveEdit(false, [](Project &p) { p.audioTracks.edit(1).gainDB = -6; });
    const auto &gains = m->engine().audio().trackGains();
    ASSERT_EQ(gains.size(), 2);
    EXPECT_FLOAT_EQ(gains.value(m->project().audioTracks[1].id), float(dbToGain(-6)));
    EXPECT_FLOAT_EQ(gains.value(m->project().audioTracks[0].id), 1.0f);
    EXPECT_TRUE(m->isDirty());
}

// Asset a is removed by a step, then asset b is added outside the history. Undo restores a and
// keeps b after it, and redoKnown records a's id so redo removes only a.
TEST(History, MediaImportedAfterAnEditSurvivesItsUndo) {
    EditorFixture f;
    auto m = f.makeModel();
    const MediaAsset removed = makeAsset(u"/media/a.mov"_s);
    assign(*m, [&](Project &p) { p.assets.append(removed); });
    m->commitEdit([](Project &p) { p.assets.removeAt(0); });
    MediaAsset imported = makeAsset(u"/media/b.mov"_s);
    assign(*m, [&](Project &p) { p.assets.append(imported); });

    m->undo();
    EXPECT_EQ(assetIDs(m->project()), (QList<QUuid>{removed.id, imported.id}));
    ASSERT_EQ(m->redoKnown().size(), 1);
    EXPECT_EQ(m->redoKnown().last(), IDSet{removed.id});

    // The removed asset goes again with the redo; the import stays.
    m->redo();
    EXPECT_EQ(assetIDs(m->project()), QList<QUuid>{imported.id});
    EXPECT_TRUE(m->redoKnown().isEmpty());
}

// The snapshot held a then b; now c comes first and b has a cached path. Undo keeps the snapshot's
// order for a and b, appends c, and keeps b's current path.
TEST(History, UndoKeepsTheSnapshotOrderWithTheCurrentRecords) {
    EditorFixture f;
    auto m = f.makeModel();
    const MediaAsset a = makeAsset(u"/media/a.mov"_s);
    const MediaAsset b = makeAsset(u"/media/b.mov"_s);
    const MediaAsset c = makeAsset(u"/media/c.mov"_s);
    assign(*m, [&](Project &p) {
        p.assets.append(a);
        p.assets.append(b);
    });
    m->commitEdit([](Project &p) {
        p.assets.removeAt(0);
        p.fps = 25;
    });
    assign(*m, [&](Project &p) {
        p.assets.insert(0, c);
        p.assets.edit(1).playablePath = u"/cache/b.mp4"_s;
    });
    m->undo();
    EXPECT_EQ(m->project().fps, 30);
    EXPECT_EQ(assetIDs(m->project()), (QList<QUuid>{a.id, b.id, c.id}));
    EXPECT_EQ(m->project().assets[1].playablePath, u"/cache/b.mp4"_s);
}

// Both assets are marked as gone from disk. Undo restores the snapshot but drops the unused asset,
// while the asset a clip uses stays.
TEST(History, UndoDropsMediaThatLeftDiskUnlessTheRestoredStateUsesIt) {
    EditorFixture f;
    auto m = f.makeModel();
    const MediaAsset used = makeAsset(u"/media/used.mov"_s);
    const MediaAsset unused = makeAsset(u"/media/unused.mov"_s);
    assign(*m, [&](Project &p) {
        p.assets.append(used);
        p.assets.append(unused);
        Clip c(p.videoTracks[0].id, ClipKind::video, 0, 2);
        c.assetID = used.id;
        p.clips.append(c);
    });
    m->commitEdit([](Project &p) { p.fps = 25; });
    m->setDroppedFromDisk({used.id, unused.id});
    m->undo();
    EXPECT_EQ(assetIDs(m->project()), QList<QUuid>{used.id});
}

// Undo is expected to keep the current library identity and prompt history, and to give the
// director plan a new id under that identity. The empty folder and its hidden path are dropped,
// while the folder still importing is kept.
TEST(History, LibraryPromptHistoryAndIdentityDoNotGoBack) {
    EditorFixture f;
    auto m = f.makeModel();
    const QUuid oldIdentity = QUuid::createUuid();
    assign(*m, [&](Project &p) {
        p.k5ProjectID = oldIdentity;
        K5DirectorPlan plan;
        plan.projectID = oldIdentity;
        p.k5DirectorPlan = plan;
    });
    m->commitEdit([](Project &p) { p.fps = 25; });

    const QUuid oldPlan = m->project().k5DirectorPlan->id;
    const QUuid identity = QUuid::createUuid();
    MediaFolder withMedia{QUuid::createUuid(), u"/media/shoot"_s, {}, {}};
    MediaFolder empty{QUuid::createUuid(), u"/media/empty"_s, {}, {}};
    MediaFolder importing{QUuid::createUuid(), u"/media/incoming"_s, {}, {}};
    assign(*m, [&](Project &p) {
        p.k5ProjectID = identity;
        p.magicHistory = SharedList<MagicHistory::Entry>{{u"tighten the cuts"_s, u""_s, 1.0}};
        p.assets.append(makeAsset(u"/media/shoot/day1/a.mov"_s));
        p.folders = SharedList<MediaFolder>{withMedia, empty, importing};
        p.hiddenMedia = QStringList{u"/media/shoot/day1/b.mov"_s, u"/media/empty/c.mov"_s};
    });
    m->setImportingFolders({importing.id});
    const Project current = m->project();

    m->undo();
    const Project &p = m->project();
    EXPECT_EQ(p.fps, 30);
    EXPECT_EQ(p.k5ProjectID, identity);
    EXPECT_EQ(p.magicHistory, current.magicHistory);
    ASSERT_TRUE(p.folders);
    ASSERT_EQ(p.folders->size(), 2);
    EXPECT_EQ((*p.folders)[0].id, withMedia.id);
    EXPECT_EQ((*p.folders)[1].id, importing.id);
    EXPECT_EQ(p.hiddenMedia, QStringList{u"/media/shoot/day1/b.mov"_s});
    ASSERT_TRUE(p.k5DirectorPlan);
    EXPECT_EQ(p.k5DirectorPlan->projectID, identity);
    EXPECT_NE(p.k5DirectorPlan->id, oldPlan);

    m->redo();
    EXPECT_EQ(m->project().fps, 25);
    EXPECT_EQ(m->project().k5ProjectID, identity);
    EXPECT_EQ(m->project().magicHistory, current.magicHistory);
}

namespace {

// A model with one shot built from JSON; setShot replaces that shot outside the history, and shot
// and text read it back.
struct ShotHistory {
    EditorFixture f;
    std::unique_ptr<EditorModel> m = f.makeModel();
    QString shotID = json::uuidString(QUuid::createUuid());

    void setShot(const QJsonArray &archive, const QString &head, const QString &writeID) {
        const K5Shot s = K5Shot::fromJson(json::Reader(QJsonObject{{"id"_L1, shotID},
                                                                   {"title"_L1, u"Opening"_s},
                                                                   {"prompt"_L1, u"a harbour"_s},
                                                                   {"draftArchive"_L1, archive},
                                                                   {"draftHead"_L1, head},
                                                                   {"draftWriteID"_L1, writeID}}));
        assign(*m, [&](Project &p) { p.k5Shots = SharedList<K5Shot>{s}; });
    }
    QJsonObject shot() const { return (*m->project().k5Shots)[0].toJson(); }
    std::string text(const char *key) const {
        return shot().value(QLatin1StringView(key)).toString().toStdString();
    }
};

std::string newID() { return json::uuidString(QUuid::createUuid()).toStdString(); }

} // namespace

// Revision v2 is written after the step. Undo restores head v1 but keeps both revisions, and
// issues a write token that matches neither old one; redo does the same with head v2.
TEST(History, DraftRevisionsSavedAfterAStepSurviveUndoAndRedo) {
    ShotHistory t;
    const std::string v1 = newID(), v2 = newID(), firstWrite = newID(), secondWrite = newID();
    auto q = [](const std::string &s) { return QString::fromStdString(s); };
    t.setShot({version(q(v1), 1, u"Opening"_s)}, q(v1), q(firstWrite));
    t.m->commitEdit([](Project &p) { p.fps = 25; });
    // A draft revision written after the step, outside the history.
    t.setShot({version(q(v1), 1, u"Opening"_s), version(q(v2), 2, u"Dawn"_s)}, q(v2),
              q(secondWrite));

    t.m->undo();
    EXPECT_EQ(t.m->project().fps, 30);
    EXPECT_EQ(t.shot().value("draftArchive"_L1).toArray().size(), 2);
    EXPECT_EQ(t.text("draftHead"), v1);
    // The heads differ, so a write holding either old token is refused.
    const std::string undoneWrite = t.text("draftWriteID");
    EXPECT_NE(undoneWrite, firstWrite);
    EXPECT_NE(undoneWrite, secondWrite);

    t.m->redo();
    EXPECT_EQ(t.m->project().fps, 25);
    EXPECT_EQ(t.shot().value("draftArchive"_L1).toArray().size(), 2);
    EXPECT_EQ(t.text("draftHead"), v2);
    EXPECT_NE(t.text("draftWriteID"), undoneWrite);
    EXPECT_NE(t.text("draftWriteID"), secondWrite);
}

// Both states have head v1, so the newer write token is kept. The archive, given as v2 then v1,
// comes back sorted as v1 then v2.
TEST(History, DraftWriteTokenCarriesOverWhenTheHeadsAgree) {
    ShotHistory t;
    const std::string v1 = newID(), v2 = newID(), firstWrite = newID(), secondWrite = newID();
    auto q = [](const std::string &s) { return QString::fromStdString(s); };
    t.setShot({version(q(v1), 1, u"Opening"_s)}, q(v1), q(firstWrite));
    t.m->commitEdit([](Project &p) { p.fps = 25; });
    t.setShot({version(q(v2), 2, u"Dawn"_s), version(q(v1), 1, u"Opening"_s)}, q(v1),
              q(secondWrite));

    t.m->undo();
    const QJsonArray archive = t.shot().value("draftArchive"_L1).toArray();
    ASSERT_EQ(archive.size(), 2);
    // Sorted by number.
    EXPECT_EQ(archive[0].toObject().value("id"_L1).toString().toStdString(), v1);
    EXPECT_EQ(archive[1].toObject().value("id"_L1).toString().toStdString(), v2);
    EXPECT_EQ(t.text("draftHead"), v1);
    EXPECT_EQ(t.text("draftWriteID"), secondWrite);
}

// With no history, amend records a step of its own. After the undo, amending joins the width-1280
// step and clears redo, so one undo returns to width 1920 and height 1080.
TEST(History, AmendJoinsTheNewestStep) {
    EditorFixture f;
    auto m = f.makeModel();
    m->amendLastEdit([](Project &p) { p.fps = 25; });
    EXPECT_EQ(m->undoStack().size(), 1);

    m->commitEdit([](Project &p) { p.width = 1280; });
    m->commitEdit([](Project &p) { p.width = 640; });
    m->undo();
    ASSERT_EQ(m->redoStack().size(), 1);
    m->amendLastEdit([](Project &p) { p.height = 720; });
    EXPECT_EQ(m->undoStack().size(), 2);
    EXPECT_TRUE(m->redoStack().isEmpty());
    m->undo();
    EXPECT_EQ(m->project().width, 1920);
    EXPECT_EQ(m->project().height, 1080);
}

// With both stacks empty, undo and redo change nothing. With a gesture open, redo only closes it
// as a step and keeps height 720.
TEST(History, UndoAndRedoWithEmptyStacksOnlyCloseTheGesture) {
    EditorFixture f;
    auto m = f.makeModel();
    const Project start = m->project();
    m->redo();
    m->undo();
    EXPECT_EQ(m->project(), start);
    m->liveEdit(false, [](Project &p) { p.height = 720; });
    m->redo();
    EXPECT_EQ(m->undoStack().size(), 1);
    EXPECT_EQ(m->project().height, 720);
}

// Deleting a selected clip is expected to prune it from the selection.
TEST(AfterEdit, DeletingASelectedClipLeavesOnlyExistingClipsSelected) {
    EditorFixture f;
    auto m = f.makeModel();
    Clip a(m->project().videoTracks[0].id, ClipKind::solid, 0, 2);
    Clip b(m->project().videoTracks[0].id, ClipKind::solid, 3, 2);
    assign(*m, [&](Project &p) {
        p.clips.append(a);
        p.clips.append(b);
    });
    m->setSelection({a.id, b.id});
    m->commitEdit([&](Project &p) { p.deleteClips({a.id}, false); });
    EXPECT_EQ(m->selection(), IDSet{b.id});
}

// Caption focus survives an unrelated edit and ends once the caption track is removed.
TEST(AfterEdit, CaptionFocusEndsWithTheCaptionTrack) {
    EditorFixture f;
    auto m = f.makeModel();
    assign(*m, [&](Project &p) {
        Clip c(p.audioTracks[0].id, ClipKind::audio, 0, 2);
        c.captioned = true;
        p.clips.append(c);
        p.captions = CaptionTrack();
    });
    m->setCaptionsFocused(true);
    m->commitEdit([](Project &p) { p.fps = 25; });
    EXPECT_TRUE(m->captionsFocused());
    m->removeCaptionTrack();
    EXPECT_FALSE(m->captionsFocused());
}

TEST(AfterEdit, SelectedCaptionBlockWithANewIdentityIsDropped) {
    EditorFixture f;
    auto m = f.makeModel();
    // Builds one block per captioned clip, so block ids follow the clip data.
    m->setCaptionBlockSource([](const Project &p) {
        QList<CaptionBlock> blocks;
        for (const Clip &c : p.captionedClips())
            blocks.append({c.id,
                           *c.assetID,
                           c.start,
                           c.end(),
                           {{c.start, c.end(), u"hi"_s, c.sourceStart, {}}}});
        return blocks;
    });
    Clip c(m->project().audioTracks[0].id, ClipKind::audio, 0, 2);
    c.assetID = QUuid::createUuid();
    c.captioned = true;
    assign(*m, [&](Project &p) {
        p.clips.append(c);
        p.captions = CaptionTrack();
    });
    const QString id = m->captionBlocks().first().id();
    m->setCaptionSelection({id});
    // An edit that leaves the block as it was keeps it selected; changing the clip's sourceStart
    // gives the block a new id, so the selection empties.
    m->commitEdit([](Project &p) { p.fps = 25; });
    EXPECT_EQ(m->captionSelection(), QSet<QString>{id});
    m->commitEdit([&](Project &p) { p.editClip(c.id)->sourceStart = 1; });
    EXPECT_TRUE(m->captionSelection().isEmpty());
}

// Muting is expected to reach the audio engine at once, before the pending rebuild runs, along
// with the track's -6 dB gain; the second track stays audible.
TEST(AfterEdit, MutingATrackSilencesItBeforeTheRebuild) {
    EditorFixture f;
    auto m = f.makeModel();
    const QUuid track = m->project().audioTracks[0].id;
    m->commitEdit([&](Project &p) {
        p.updateTrack(track, [](Track &t) {
            t.muted = true;
            t.gainDB = -6;
        });
    });
    const auto &audible = m->engine().audio().trackAudible();
    EXPECT_FALSE(audible.value(track, true));
    EXPECT_TRUE(audible.value(m->project().audioTracks[1].id, false));
    EXPECT_FLOAT_EQ(m->engine().audio().trackGains().value(track), float(dbToGain(-6)));
    EXPECT_TRUE(m->rebuildPending());
}

TEST(AfterEdit, AddingAVideoTrackKeepsTheDividerStillOnScreen) {
    EditorFixture f;
    auto m = f.makeModel();
    // Scrolled to 20. Adding a video track moves the divider down 63, and scrollY is expected to
    // grow by the same amount to 83, so the divider stays in place on screen.
    m->setTimelineView(std::nullopt, std::nullopt, 20);
    const double divider = m->dividerY();
    ASSERT_EQ(m->lastRowsAbove(), divider);
    m->addTrack(TrackKind::video);
    EXPECT_DOUBLE_EQ(m->dividerY(), divider + 63);
    EXPECT_DOUBLE_EQ(m->view().scrollY(), 83);
    EXPECT_DOUBLE_EQ(m->lastRowsAbove(), m->dividerY());
}

// With the view never positioned, lastRowsAbove is 0 and scroll stays at 0, yet it still tracks
// the new divider.
TEST(AfterEdit, ViewNeverSetIsOnlyClamped) {
    EditorFixture f;
    auto m = f.makeModel();
    ASSERT_EQ(m->lastRowsAbove(), 0);
    m->addTrack(TrackKind::video);
    EXPECT_EQ(m->view().scrollY(), 0);
    EXPECT_DOUBLE_EQ(m->lastRowsAbove(), m->dividerY());
}

// The document was marked saved after the step; undoing back to that state still marks it changed.
TEST(AfterEdit, UndoMarksTheDocumentChangedEvenBackAtTheSavedState) {
    EditorFixture f;
    auto m = f.makeModel();
    m->commitEdit([](Project &p) { p.fps = 25; });
    m->setIsDirty(false);
    m->undo();
    EXPECT_TRUE(m->isDirty());
}
