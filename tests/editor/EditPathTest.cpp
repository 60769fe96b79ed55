/*
 * Tests EditorModel's edit path: commitEdit, liveEdit gestures, undo and redo, and the fixed
 * setters, starting from a model whose project holds one 4 s video clip. Each test drives the
 * model through its public calls and the fixture's manual main loop. It then checks the project,
 * the undo, redo and redoKnown stacks, lastEdit, the dirty flag and whether a rebuild is pending.
 * The table tests run each case in a fresh fixture under SCOPED_TRACE, so no case inherits
 * another's history. Loop time only moves when a test advances it, so lastEdit can be compared
 * exactly with mediaTime.
 */
#include "EditorFixtures.h"

#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

void setWidth(Project &p, qint64 w) { p.width = w; }

// A model whose project holds one 4 s video clip, with every queued rebuild already run.
struct EditPathFixture {
    // Declared before m, so the loop and host are built before the model and destroyed after it.
    EditorFixture f;
    std::unique_ptr<EditorModel> m = f.makeModel();
    QUuid clipID;

    EditPathFixture() {
        Project p;
        Clip c(p.videoTracks[0].id, ClipKind::video, 0, 4);
        clipID = c.id;
        p.clips.append(c);
        m->setProject(p);
        // Runs the rebuild that setProject queued, so later checks of rebuildPending and loadCount
        // see only the test's own edits.
        settle();
    }
    // Advances the manual loop by 1 s, running whatever work falls due in that span.
    void settle() { f.loop.advance(1); }
};

} // namespace

TEST(EditPath, CommitPublishesOnceRecordsTheStepAndStampsTheTime) {
    EditPathFixture t;
    const Project before = t.m->project();
    // Moving the clock 5 s past setup means a matching lastEdit can only have been stamped by the
    // commit below.
    t.f.loop.advance(5);
    int published = 0;
    // Connected after setup, so only signals from the commit are counted.
    QObject::connect(t.m.get(), &EditorModel::projectChanged, [&] { ++published; });
    t.m->commitEdit([](Project &p) { setWidth(p, 1280); });
    EXPECT_EQ(published, 1);
    EXPECT_EQ(t.m->project().width, 1280);
    ASSERT_EQ(t.m->undoStack().size(), 1);
    // The recorded step is the project as it was before the change, not after it.
    EXPECT_EQ(t.m->undoStack().last(), before);
    EXPECT_EQ(t.m->lastEdit(), t.f.loop.mediaTime());
    EXPECT_TRUE(t.m->isDirty());
    EXPECT_TRUE(t.m->rebuildPending());
}

// Each case's change leaves the project equal to what it was once normalised, so commitEdit is
// expected to record no step, keep redo, keep lastEdit and queue no rebuild.
TEST(EditPath, EditWithoutEffectCommitsNothing) {
    struct Case {
        const char *name;
        std::function<void(Project &, const QUuid &)> change;
    };
    const Case cases[] = {
        {"same value", [](Project &p, const QUuid &) { p.width = 1920; }},
        {"nothing", [](Project &, const QUuid &) {}},
        // Normalisation clamps the fade back to the 4 s it already had.
        {"fade clamped back", [](Project &p, const QUuid &id) { p.editClip(id)->fadeIn = 9; }},
        {"clip dropped again",
         [](Project &p, const QUuid &) {
             // The clip's track id is freshly made and matches no track, so the case expects
             // normalisation to drop it and leave the project unchanged.
             p.clips.append(Clip(QUuid::createUuid(), ClipKind::solid, 0, 2));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditPathFixture t;
        // Sets the fade to 4 first, so the "fade clamped back" case's 9 clamps to the value
        // already there.
        t.m->commitEdit([](Project &p) { p.editClip(p.clips[0].id)->fadeIn = 4; });
        t.m->commitEdit([](Project &p) { p.fps = 25; });
        // Two commits then an undo leave one undo and one redo step, so the checks can show that a
        // no-op commit neither adds a step nor clears redo.
        t.m->undo();
        t.settle();
        const double lastEdit = t.m->lastEdit();
        const int loads = t.m->engine().loadCount();
        // Moves the clock so a wrongly stamped lastEdit would differ from the saved one.
        t.f.loop.advance(3);

        t.m->commitEdit([&](Project &p) { c.change(p, t.clipID); });

        EXPECT_EQ(t.m->undoStack().size(), 1);
        EXPECT_EQ(t.m->redoStack().size(), 1);
        EXPECT_EQ(t.m->redoKnown().size(), 1);
        EXPECT_EQ(t.m->lastEdit(), lastEdit);
        EXPECT_FALSE(t.m->rebuildPending());
        t.settle();
        // An unchanged load count after settling shows no rebuild was queued.
        EXPECT_EQ(t.m->engine().loadCount(), loads);
    }
}

// With a session restore pending, commitEdit is expected to refuse without even running its
// closure, leaving the open drag gesture and the redo step alone.
TEST(EditPath, PendingRestoreRefusesEditsAndLeavesTheGesture) {
    EditPathFixture t;
    t.m->commitEdit([](Project &p) { p.fps = 25; });
    t.m->undo();
    // A drag gesture (first argument false) stays open until it is committed.
    t.m->liveEdit(false, [](Project &p) { p.height = 720; });
    t.m->setPendingSessionPath(QStringLiteral("/tmp/last.wick"));
    const Project during = t.m->project();

    bool ran = false;
    t.m->commitEdit([&](Project &p) {
        ran = true;
        p.width = 640;
    });

    EXPECT_FALSE(ran);
    EXPECT_EQ(t.m->project(), during);
    EXPECT_TRUE(t.m->undoStack().isEmpty());
    EXPECT_EQ(t.m->redoStack().size(), 1);
    // The open gesture's snapshot survives the refused commit.
    EXPECT_TRUE(t.m->liveSnapshot().has_value());
}

// Two timed changes set height 720 and then 480; an empty commit then closes the gesture as one
// step, and like any new step it empties redo.
TEST(EditPath, NoOpCommitStillClosesAGestureAsOneStep) {
    EditPathFixture t;
    const Project start = t.m->project();
    t.m->commitEdit([](Project &p) { p.fps = 25; });
    t.m->undo();
    ASSERT_EQ(t.m->redoStack().size(), 1);
    t.m->liveEdit(true, [](Project &p) { p.height = 720; });
    t.m->liveEdit(true, [](Project &p) { p.height = 480; });

    t.m->commitEdit([](Project &) {});

    ASSERT_EQ(t.m->undoStack().size(), 1);
    // After the undo the project was back at start, so the gesture's snapshot equals start.
    EXPECT_EQ(t.m->undoStack().last(), start);
    EXPECT_TRUE(t.m->redoStack().isEmpty());
    EXPECT_TRUE(t.m->redoKnown().isEmpty());
    EXPECT_FALSE(t.m->liveSnapshot().has_value());
    EXPECT_EQ(t.m->project().height, 480);
}

TEST(EditPath, CommitAfterUndoEmptiesRedo) {
    EditPathFixture t;
    t.m->commitEdit([](Project &p) { p.fps = 25; });
    t.m->undo();
    t.m->commitEdit([](Project &p) { p.fps = 50; });
    EXPECT_TRUE(t.m->redoStack().isEmpty());
    EXPECT_TRUE(t.m->redoKnown().isEmpty());
    EXPECT_FALSE(t.m->canRedo());
}

// 201 commits set widths 101 to 301; each step holds the pre-edit state, giving start, 101, …,
// 300. The cap of 200 drops start, leaving 101 first.
TEST(EditPath, HistoryNeverHoldsMoreThanTwoHundredSteps) {
    EditPathFixture t;
    const Project first = t.m->project();
    for (int i = 1; i <= 201; ++i)
        t.m->commitEdit([i](Project &p) { p.width = 100 + i; });
    ASSERT_EQ(t.m->undoStack().size(), EditorModel::maxUndoSteps);
    EXPECT_EQ(t.m->undoStack().first().width, 101);
    EXPECT_FALSE(t.m->undoStack().contains(first));

    // A gesture commit appends too, and the cap still holds.
    t.m->liveEdit(false, [](Project &p) { p.height = 720; });
    // Pushes the width-301 state; the cap drops 101, so 102 leads.
    t.m->commitLiveEdit();
    EXPECT_EQ(t.m->undoStack().size(), EditorModel::maxUndoSteps);
    EXPECT_EQ(t.m->undoStack().first().width, 102);

    // So does a redo with a full history.
    t.m->undo();
    QList<Project> full = t.m->undoStack();
    full.append(first);
    // After the undo the stack holds 199; adding first makes it full at 200 before the redo pushes
    // onto it.
    t.m->setUndoStack(full);
    t.m->redo();
    EXPECT_EQ(t.m->undoStack().size(), EditorModel::maxUndoSteps);
    // Redo returns the gesture's state.
    EXPECT_EQ(t.m->project().height, 720);

    // A history grown past the cap by other means is cut back on the next edit.
    full = t.m->undoStack();
    // Three extra entries make 203, past the cap without any edit.
    full << first << first << first;
    t.m->setUndoStack(full);
    t.m->commitEdit([](Project &p) { p.width = 77; });
    EXPECT_EQ(t.m->undoStack().size(), EditorModel::maxUndoSteps);
}

// Each case changes a copy of the project and installs it with setProject, then calls one setter.
// It checks the result, and recordsStep gives whether exactly one undo step is expected. Setters
// that change nothing are expected to record no step.
TEST(EditPath, FixedChanges) {
    struct Case {
        const char *name;
        std::function<void(Project &)> setup;
        std::function<void(EditorModel &)> act;
        std::function<void(const Project &)> expect;
        bool recordsStep;
    };
    const Case cases[] = {
        {"in point at the out point clears it", [](Project &p) { p.outPoint = 4; },
         [](EditorModel &m) { m.setInPoint(4); },
         [](const Project &p) {
             EXPECT_EQ(p.inPoint, 4.0);
             // An in point equal to the out point is expected to clear the out point rather than
             // leave an empty range.
             EXPECT_FALSE(p.outPoint);
         },
         true},
        {"in point before the out point keeps it", [](Project &p) { p.outPoint = 5; },
         [](EditorModel &m) { m.setInPoint(4); },
         [](const Project &p) { EXPECT_EQ(p.outPoint, 5.0); }, true},
        {"out point at the in point clears it", [](Project &p) { p.inPoint = 4; },
         [](EditorModel &m) { m.setOutPoint(4); },
         [](const Project &p) {
             EXPECT_EQ(p.outPoint, 4.0);
             EXPECT_FALSE(p.inPoint);
         },
         true},
        {"in point that is not a number", [](Project &) {},
         [](EditorModel &m) { m.setInPoint(std::nan("")); },
         [](const Project &p) { EXPECT_FALSE(p.inPoint); }, false},
        {"clear range", [](Project &p) { p.inPoint = 1; }, [](EditorModel &m) { m.removeInOut(); },
         [](const Project &p) { EXPECT_FALSE(p.inPoint); }, true},
        {"clear range without marks", [](Project &) {}, [](EditorModel &m) { m.removeInOut(); },
         [](const Project &) {}, false},
        {"clear markers without markers", [](Project &) {},
         [](EditorModel &m) { m.removeAllMarkers(); }, [](const Project &) {}, false},
        {"add audio track", [](Project &) {}, [](EditorModel &m) { m.addTrack(TrackKind::audio); },
         [](const Project &p) { EXPECT_EQ(p.audioTracks.size(), 3); }, true},
        {"frame size", [](Project &) {}, [](EditorModel &m) { m.setFrameSize(1080, 1920); },
         [](const Project &p) {
             EXPECT_EQ(p.width, 1080);
             EXPECT_EQ(p.height, 1920);
             // A frame size change is expected to lock the project settings as well.
             EXPECT_TRUE(p.settingsLocked);
         },
         true},
        {"frame rate", [](Project &) {}, [](EditorModel &m) { m.setFrameRate(24); },
         [](const Project &p) {
             EXPECT_EQ(p.fps, 24);
             EXPECT_TRUE(p.settingsLocked);
         },
         true},
        {"HDR on", [](Project &) {}, [](EditorModel &m) { m.setHDR(true); },
         [](const Project &p) {
             EXPECT_EQ(p.hdr, true);
             EXPECT_TRUE(p.settingsLocked);
         },
         true},
        {"HDR off when off", [](Project &) {}, [](EditorModel &m) { m.setHDR(false); },
         [](const Project &p) { EXPECT_FALSE(p.settingsLocked); }, false},
        {"HDR off", [](Project &p) { p.hdr = true; }, [](EditorModel &m) { m.setHDR(false); },
         [](const Project &p) { EXPECT_FALSE(p.hdr); }, true},
        {"hide captions without a caption track", [](Project &) {},
         [](EditorModel &m) { m.hideCaptionTrack(true); },
         [](const Project &p) { EXPECT_FALSE(p.captions); }, false},
        {"mute the first audio track", [](Project &) {},
         [](EditorModel &m) { m.muteFirstAudioTrack(true); },
         [](const Project &p) {
             EXPECT_TRUE(p.audioTracks[0].muted);
             // Only the first audio track is muted; the second stays audible.
             EXPECT_FALSE(p.audioTracks[1].muted);
         },
         true},
        {"scenario range", [](Project &) {}, [](EditorModel &m) { m.setScenarioRange(10); },
         [](const Project &p) {
             EXPECT_DOUBLE_EQ(*p.inPoint, 3.0);
             EXPECT_DOUBLE_EQ(*p.outPoint, 4.5);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditPathFixture t;
        Project p = t.m->project();
        c.setup(p);
        // Installed outside the history, so the setup itself counts toward no step.
        t.m->setProject(p);
        c.act(*t.m);
        c.expect(t.m->project());
        EXPECT_EQ(t.m->undoStack().size(), c.recordsStep ? 1 : 0);
    }
}

// Rates of zero, below zero, NaN or infinite, and sizes with a zero or negative side, must each
// leave the project as it was with no undo step.
TEST(EditPath, FrameSettingsRefuseValuesNoFrameCanHave) {
    const double rates[] = {0, -24, std::nan(""), std::numeric_limits<double>::infinity()};
    for (double fps : rates) {
        SCOPED_TRACE(fps);
        EditPathFixture t;
        const Project before = t.m->project();
        t.m->setFrameRate(fps);
        EXPECT_EQ(t.m->project(), before);
        EXPECT_TRUE(t.m->undoStack().isEmpty());
    }
    const std::pair<qint64, qint64> sizes[] = {{0, 1080}, {1920, 0}, {-4, 720}};
    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(w).arg(h).toStdString());
        EditPathFixture t;
        const Project before = t.m->project();
        t.m->setFrameSize(w, h);
        EXPECT_EQ(t.m->project(), before);
        EXPECT_TRUE(t.m->undoStack().isEmpty());
    }
}

TEST(EditPath, RemovingCaptionsEmptiesTheCaptionSelectionFirst) {
    EditPathFixture t;
    Project p = t.m->project();
    p.captions = CaptionTrack();
    p.editClip(t.clipID)->captioned = true;
    t.m->setProject(p);
    t.m->setCaptionSelection({QStringLiteral("block")});
    // The project has a caption track, a captioned clip and one selected block; removal is
    // expected to empty the selection, drop the track and record one step.
    t.m->removeCaptionTrack();
    EXPECT_FALSE(t.m->project().captions);
    EXPECT_TRUE(t.m->captionSelection().isEmpty());
    EXPECT_EQ(t.m->undoStack().size(), 1);
}

// One bad number from an inspector row or a tool would make every later save fail: the
// change is refused whole, leaves no undo step, and the project stays savable.
TEST(EditPath, ChangesThatLeaveANumberNoDocumentHoldsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        std::function<void(EditorModel &, const QUuid &clip, const QUuid &marker)> act;
    };
    const Case cases[] = {
        {"NaN transition",
         [&](EditorModel &m, const QUuid &clip, auto &) {
             // Each case writes a NaN, an infinity or an out-of-range frame value through a
             // different entry point, and every one of them must be refused.
             m.setTransition(clip, Transition{TransitionKind::dissolve, nan});
         }},
        {"infinite transitions",
         [&](EditorModel &m, const QUuid &clip, auto &) {
             m.updateTransitions({clip}, [&](std::optional<Transition> &t) {
                 t = Transition{TransitionKind::wipe, inf};
             });
         }},
        {"NaN marker time",
         [&](EditorModel &m, auto &, const QUuid &marker) {
             m.updateMarker(marker, [&](Marker &mk) { mk.time = nan; });
         }},
        {"NaN clip gain",
         [&](EditorModel &m, const QUuid &clip, auto &) {
             m.commitEdit([&](Project &p) { p.editClip(clip)->gainDB = nan; });
         }},
        {"NaN in a colour",
         [&](EditorModel &m, const QUuid &clip, auto &) {
             m.commitEdit([&](Project &p) { p.editClip(clip)->color.r = nan; });
         }},
        {"NaN inside a shot",
         [&](EditorModel &m, auto &, auto &) {
             m.commitEdit([&](Project &p) {
                 K5Shot shot;
                 shot.id = QUuid::createUuid();
                 shot.plannedSeconds = nan;
                 p.k5Shots = SharedList<K5Shot>{shot};
             });
         }},
        {"NaN dragged live",
         [&](EditorModel &m, auto &, const QUuid &marker) {
             // Even the live part of the drag is expected to be refused, so no snapshot stays open
             // after the commit.
             m.dragMarker(marker, [&](Marker &mk) { mk.time = nan; });
             m.commitLiveEdit();
         }},
        {"NaN amended", [&](EditorModel &m, auto &,
                            auto &) { m.amendLastEdit([&](Project &p) { p.inPoint = nan; }); }},
        {"frame rate 0",
         [&](EditorModel &m, auto &, auto &) { m.commitEdit([](Project &p) { p.fps = 0; }); }},
        {"frame width 0",
         [&](EditorModel &m, auto &, auto &) { m.commitEdit([](Project &p) { p.width = 0; }); }},
        {"frame wider than documents hold",
         [&](EditorModel &m, auto &, auto &) { m.setFrameSize(Project::maxFrameSide + 1, 1080); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditPathFixture t;
        Project p = t.m->project();
        Marker marker;
        marker.time = 1;
        // A marker at 1 s gives the marker cases something to change.
        p.markers = SharedList<Marker>{marker};
        t.m->setProject(p);
        // Cleared so the check below shows that the refused change did not mark the document
        // changed.
        t.m->setIsDirty(false);
        const Project before = t.m->project();
        int published = 0;
        QObject::connect(t.m.get(), &EditorModel::projectChanged, [&] { ++published; });

        c.act(*t.m, t.clipID, marker.id);

        EXPECT_EQ(t.m->project(), before);
        EXPECT_TRUE(t.m->undoStack().isEmpty());
        EXPECT_FALSE(t.m->liveSnapshot());
        EXPECT_FALSE(t.m->isDirty());
        EXPECT_EQ(published, 0);
        SavedDocument document;
        document.project = t.m->project();
        // Encoding in the compact layout shows that the refused change left a project that can
        // still be written.
        EXPECT_TRUE(document.encode(SavedDocument::Layout::compact)) << "still savable";
    }
}

// A NaN frame rate is refused, and the frame size that follows, exactly at maxFrameSide, is still
// accepted as one step. The refusal leaves nothing behind that blocks later edits, and the limit
// itself is allowed.
TEST(EditPath, AGoodEditAfterARefusedOneStillCommits) {
    EditPathFixture t;
    t.m->commitEdit([](Project &p) { p.fps = std::numeric_limits<double>::quiet_NaN(); });
    t.m->setFrameSize(Project::maxFrameSide, 720);
    EXPECT_EQ(t.m->project().width, Project::maxFrameSide);
    EXPECT_EQ(t.m->undoStack().size(), 1);
}
