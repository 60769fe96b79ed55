// A Magic show over a fake window and a real editor model, on the manual clock: its entries,
// frames, clock, input, end and stop, and the edit lease that keeps other edits from landing
// under it.
#include "ShowFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The project a plan should finish as: MagicShow::applyPlan fills p from the plan and p is then
// normalized, so it compares equal to what a finished show commits.
Project showTestResult(const MagicPlan &plan) {
    Project p;
    MagicShow::applyPlan(plan, p);
    p.normalize();
    return p;
}

// One gain task per clip, with no dependencies and no delay, so all of them may start together.
MagicPlan showTestGainPlan(const Project &base, const QList<QUuid> &ids) {
    MagicPlan plan{base, {}};
    for (const QUuid &id : ids)
        plan.tasks.append(MagicTask(MagicEdit::gain(id, 0, -6)));
    return plan;
}

} // namespace

// While playing, the show holds the model's edit lease and leaves the project untouched at show
// time 0. Once it plays out it commits one undo step whose entry is the project from before,
// releases the lease and clears the stage.
TEST(MagicShow, APlayedShowCommitsTheWholePlanAsOneStepThenRunsItsCompletion) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    const Project before = f.model->project();
    const MagicPlan plan = showTestGainPlan(before, ids);
    int completions = 0;
    ASSERT_TRUE(MagicShow::play(plan, f.model.get(), [&] { ++completions; }));
    ShowRun *show = MagicShow::current();
    ASSERT_TRUE(show);
    EXPECT_EQ(MagicState::shared().stage(), u"Editing"_s);
    EXPECT_EQ(f.model->editLease(), show);
    EXPECT_EQ(f.model->project(), before) << "show time 0: nothing started";
    EXPECT_GT(show->script().pace, 1.0) << "8 tasks are stretched towards 7 s";

    EXPECT_FALSE(MagicShow::play(plan, f.model.get())) << "one show at a time";
    f.playOut();
    EXPECT_FALSE(MagicShow::isRunning());
    EXPECT_EQ(f.model->project(), showTestResult(plan));
    EXPECT_EQ(f.model->undoStack().size(), 1);
    EXPECT_EQ(f.model->undoStack().first(), before);
    EXPECT_EQ(f.model->editLease(), nullptr);
    EXPECT_EQ(MagicState::shared().stage(), std::nullopt);
    EXPECT_EQ(completions, 0) << "the completion comes 0.35 s after the end";
    // The completion is deferred 0.35 s past the end, so 0.4 s on the manual clock is enough.
    f.loop.advance(0.4);
    EXPECT_EQ(completions, 1);
}

// With reduced motion, play commits at once and zooms to fit: pixels per second becomes the view
// width less 80, divided by the 6 s result, so a 1000 px view would give 920 / 6, about 153.3.
TEST(MagicShow, ReducedMotionPlaysAtOnceWithTheCompletionFirst) {
    ShowFixture f;
    f.geometry.reduced = true;
    const auto ids = f.seedClips(3);
    const MagicPlan plan = showTestGainPlan(f.model->project(), ids);
    bool completed = false;
    ASSERT_TRUE(MagicShow::play(plan, f.model.get(), [&] { completed = true; }));
    EXPECT_TRUE(completed);
    EXPECT_FALSE(MagicShow::isRunning());
    EXPECT_EQ(f.model->undoStack().size(), 1);
    EXPECT_EQ(f.model->project(), showTestResult(plan));
    EXPECT_NEAR(f.model->view().pps(), (f.model->view().viewWidth() - 80) / 6.0, 1e-6)
        << "zoomed to fit the 6 s result";
}

// Stopping mid-show rolls the timeline back to the pre-show project and history and clears a busy
// flag set meanwhile. It also drops the completion, which stays uncalled even after more clock
// time.
TEST(MagicShow, AStoppedShowLeavesProjectAndHistoryAsTheyWere) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    f.model->addTrack(TrackKind::audio);
    const Project before = f.model->project();
    const auto undo = f.model->undoStack();
    bool completed = false;
    ASSERT_TRUE(
        MagicShow::play(showTestGainPlan(before, ids), f.model.get(), [&] { completed = true; }));
    f.loop.advance(1.5);
    EXPECT_NE(f.model->project(), before) << "mid-show the timeline moves";
    MagicState::shared().setBusy(true);
    MagicShow::stopAll();
    EXPECT_FALSE(MagicShow::isRunning());
    EXPECT_EQ(f.model->project(), before);
    EXPECT_EQ(f.model->undoStack(), undo);
    EXPECT_FALSE(MagicState::shared().busy());
    f.loop.advance(1);
    EXPECT_FALSE(completed);
}

// An edit from outside the show ends the show first: the whole plan becomes one undo step and the
// new track a second one. Later clock time brings no further frame or step.
TEST(MagicShow, AnotherEditUnderTheShowFinishesItFirstAsItsOwnStep) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    const MagicPlan plan = showTestGainPlan(f.model->project(), ids);
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    f.loop.advance(1.2);
    f.model->addTrack(TrackKind::video);
    EXPECT_FALSE(MagicShow::isRunning());
    ASSERT_EQ(f.model->undoStack().size(), 2) << "the whole plan, then the new track";
    EXPECT_EQ(f.model->undoStack().last(), showTestResult(plan));
    EXPECT_EQ(f.model->project().videoTracks.size(), plan.base.videoTracks.size() + 1);
    f.loop.advance(10);
    EXPECT_EQ(f.model->undoStack().size(), 2) << "no frame comes back after the end";
}

// Flushing for quit ends a running show and writes its full result to the recovery document, not
// the mid-show state.
TEST(MagicShow, QuitMidShowWritesTheWholePlan) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    const MagicPlan plan = showTestGainPlan(f.model->project(), ids);
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    f.loop.advance(1.2);
    EXPECT_TRUE(f.model->flushForQuit());
    EXPECT_FALSE(MagicShow::isRunning());
    const auto written = readDocument(f.model->recoveryURL());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->clips, showTestResult(plan).clips);
}

// The blade is given an explicit ID for its new piece so that the expected project can be searched
// for it. Each window size starts a fresh fixture from the same base.
TEST(MagicShow, TheResultIsTheSameWhateverTheWindow) {
    // Grade then blade of one clip: both pieces end up graded, at every window size.
    Project base;
    QList<QUuid> ids;
    for (int i = 0; i < 8; ++i) {
        base.clips.append(Clip(base.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
        ids.append(base.clips.back().id);
    }
    MagicPlan plan = showTestGainPlan(base, ids);
    plan.tasks.append(MagicTask(MagicEdit::grade(ids[0], MagicGradeKey::exposure, 1)));
    const QUuid piece = QUuid::createUuid();
    plan.tasks.append(MagicTask(MagicEdit::blade({ids[0]}, 1.0, {{ids[0], piece}})));
    const Project expected = showTestResult(plan);
    ASSERT_TRUE(expected.findClip(piece));
    EXPECT_TRUE(expected.findClip(piece)->grade) << "the cut piece keeps the grade";
    for (const QSizeF size : {QSizeF(1480, 900), QSizeF(900, 600), QSizeF(2560, 1440)}) {
        ShowFixture f;
        f.geometry.size = size;
        f.geometry.timeline = QRectF(0, size.height() * 0.55, size.width() - 320, 300);
        f.model->setProject(base);
        ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
        f.playOut();
        EXPECT_TRUE(f.model->project() == expected) << size.width() << " wide";
    }
}

// Self-waits, cycles and out-of-range indices do not stop the show from building one slot per
// task, playing out and committing the plan's full result.
TEST(MagicShow, PlansThatCouldNeverFinishStillEnd) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    MagicPlan plan = showTestGainPlan(f.model->project(), ids);
    plan.tasks[2].after = {2};     // waits for itself
    plan.tasks[3].after = {4};     // a cycle
    plan.tasks[4].after = {3, 99}; // and a task that does not exist
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    EXPECT_EQ(MagicShow::current()->script().slotTable.size(), plan.tasks.size());
    f.playOut();
    EXPECT_FALSE(MagicShow::isRunning());
    EXPECT_EQ(f.model->project(), showTestResult(plan));
}

// A grade lands 0.1 s before its card vanishes: just before that show time the clip is still
// ungraded, and just after it the clip is graded. The card must vanish after its slot ends for
// this to be tested.
TEST(MagicShow, ACardVanishingAt2Point4LandsItsGradeAt2Point3) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    MagicPlan plan = showTestGainPlan(f.model->project(), ids);
    plan.tasks.append(MagicTask(MagicEdit::grade(ids[5], MagicGradeKey::exposure, 1)));
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    ShowRun *show = MagicShow::current();
    const ShowCard &card = show->script().cards.at(ids[5]);
    const ShowSlot &slot = show->script().slotTable[card.slotIndices.first()];
    ASSERT_GT(card.vanish, slot.end);
    // Wall time for a show time (the clock is monotonic): find it by bisection.
    auto wallFor = [&](double t) {
        // Sixty halvings of the range 0 to 60 s pin the wall time to about 60 / 2^60 s, and the
        // ternary picks lo or hi as the value to assign. hi is returned, which is the earliest
        // wall time found whose show time is at least t.
        double lo = 0, hi = 60;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (ShowRun::clock(mid, false, show->script().quickEnd, show->script().pace, 0) < t ? lo
                                                                                             : hi) =
                mid;
        }
        return hi;
    };
    const double begun = f.loop.mediaTime();
    // The advance is measured against the time already passed since the show began, and tick()
    // forces a frame at exactly that moment.
    f.loop.advance(wallFor(card.vanish - 0.1 - 1e-3) - (f.loop.mediaTime() - begun));
    show->tick();
    EXPECT_FALSE(f.model->project().findClip(ids[5])->grade) << "still only on its card";
    f.loop.advance(wallFor(card.vanish - 0.1 + 1e-3) - (f.loop.mediaTime() - begun));
    show->tick();
    EXPECT_TRUE(f.model->project().findClip(ids[5])->grade);
}

// Before quickEnd, show time runs at wall speed; after it, each wall second gives 1 / pace show
// seconds, and skip is added on top. With quickEnd 1 and pace 2, 3 s of wall time gives 1 + 2 / 2
// = 2 s, and a skip of 0.25 makes 2.25. With a performer, 1 wall second gave 4 show seconds
// although quickEnd lay far off.
TEST(MagicShow, TheClockRunsFastUntilQuickEndThenAtPace) {
    const struct {
        double wall;
        bool performer;
        double quickEnd, pace, skip, expected;
    } rows[] = {
        {3, false, 1, 2, 0, 2.0},  {0.5, false, 1, 2, 0, 0.5}, {3, false, 1, 2, 0.25, 2.25},
        {1, true, 100, 1, 0, 4.0}, {0, false, 0, 3, 0, 0.0},
    };
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(ShowRun::clock(r.wall, r.performer, r.quickEnd, r.pace, r.skip),
                         r.expected)
            << r.wall << " s";
}

// While hidden, the show steps on a timer five times a second, so 1.05 s adds 5 frames. Once seen,
// it steps only with display frames, about 30 in half a second.
TEST(MagicShow, AHiddenWindowIsSteppedFiveTimesASecond) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    f.geometry.seen = false;
    ASSERT_TRUE(MagicShow::play(showTestGainPlan(f.model->project(), ids), f.model.get()));
    ShowRun *show = MagicShow::current();
    const int first = show->frames();
    f.loop.advance(1.05);
    EXPECT_EQ(show->frames() - first, 5);
    f.geometry.seen = true;
    const int seen = show->frames();
    f.loop.advance(0.5);
    EXPECT_NEAR(show->frames() - seen, 30, 1) << "display frames only, the timer idles";
    f.playOut();
    EXPECT_FALSE(MagicShow::isRunning());
}

TEST(MagicShow, PerformPlaysOneAgentAndAClickHurriesItToTheEndOfItsWork) {
    ShowFixture f;
    const auto ids = f.seedClips(3);
    QList<std::optional<QPointF>> answers;
    QList<QPointF> parked;
    MagicShow::setParkHook([&](const QString &, const QColor &, QPointF at) { parked.append(at); });
    MagicShow::Performer p;
    p.name = u"Agent"_s;
    p.color = QColor(200, 40, 40);
    p.start = QPointF(700, 300);
    p.done = [&](std::optional<QPointF> at) { answers.append(at); };
    MagicShow::perform({MagicEdit::gain(ids[0], 0, -6), MagicEdit::fadeIn(ids[1], 0.5)},
                       f.model.get(), p);
    ShowRun *show = MagicShow::current();
    ASSERT_TRUE(show);
    // One perform builds a script with one agent in the performer's colour and one slot per edit,
    // the second slot starting no earlier than the first ends; the agent spawns at the performer's
    // start.
    const ShowScript &script = show->script();
    ASSERT_EQ(script.agents.size(), 1);
    EXPECT_EQ(script.agents[0].color, p.color);
    ASSERT_EQ(script.slotTable.size(), 2);
    EXPECT_GE(script.slotTable[1].start, script.slotTable[0].end) << "the second waits";
    EXPECT_EQ(show->spawn(), *p.start);

    MagicShow::stopAll();
    EXPECT_EQ(MagicShow::current(), show) << "stopAll spares a performer's show";
    const double workEnd = script.workEnd;
    f.loop.advance(0.05);
    // Another kind of input with a blocked verdict returns true. A press with a pass verdict
    // returns false, yet it jumps show time to workEnd, and the show then ends 0.52 s later.
    EXPECT_TRUE(show->handleInput(ShowRun::Input::other, ShowRun::Verdict::blocked));
    EXPECT_FALSE(show->handleInput(ShowRun::Input::press, ShowRun::Verdict::pass));
    EXPECT_NEAR(show->showTime(), workEnd, 1e-9);
    EXPECT_NEAR(script.showEnd, workEnd + 0.52, 1e-9);
    const double skip = show->skip();
    EXPECT_FALSE(show->handleInput(ShowRun::Input::press, ShowRun::Verdict::pass));
    EXPECT_EQ(show->skip(), skip) << "a press after the work changes nothing";

    // Once played out, the performer gets one answer carrying a position, the park hook saw that
    // same position, and the two edits make one undo step.
    f.playOut();
    ASSERT_EQ(answers.size(), 1);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(parked, QList<QPointF>{*answers[0]});
    EXPECT_EQ(f.model->undoStack().size(), 1);
    // The hook is static, so it is cleared for later tests.
    MagicShow::setParkHook({});
}

TEST(MagicShow, PerformWaitsForARunningShowAndAClosedModelEndsShowAndWaitQuietly) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    ASSERT_TRUE(MagicShow::play(showTestGainPlan(f.model->project(), ids), f.model.get()));
    QList<std::optional<QPointF>> answers;
    QStringList failures;
    MagicShow::Performer p;
    p.start = QPointF(5, 5);
    p.done = [&](std::optional<QPointF> at) { answers.append(at); };
    p.failed = [&](const QString &why) { failures.append(why); };
    // Even an empty perform waits for the running show and answers with its start point only when
    // that show ends.
    MagicShow::perform({}, f.model.get(), p);
    EXPECT_TRUE(answers.isEmpty()) << "an empty perform still waits for the show";
    f.playOut();
    EXPECT_EQ(answers, (QList<std::optional<QPointF>>{QPointF(5, 5)}));

    ASSERT_TRUE(MagicShow::play(showTestGainPlan(f.model->project(), ids), f.model.get()));
    MagicShow::perform({MagicEdit::gain(ids[0], -6, 0)}, f.model.get(), p);
    f.loop.advance(0.5);
    // Closing the model mid-show fails the waiting perform once, and the next frame ends the show
    // without another answer.
    f.model.reset();
    EXPECT_EQ(failures, QStringList{u"The project was closed."_s});
    f.loop.advance(0.1);
    EXPECT_FALSE(MagicShow::isRunning()) << "the next frame ends the show quietly";
    EXPECT_EQ(answers.size(), 1);
}

TEST(MagicShow, AGestureOpenAtBeginIsItsOwnStepAndExportsReadTheCommittedProject) {
    ShowFixture f;
    const auto ids = f.seedClips(8);
    // An open live gesture at play time is committed first as its own step. Mid-show,
    // committedProject still returns that gestured project while the timeline shows show frames,
    // and the two match again once the show ends.
    f.model->liveEdit([&](Project &p) { p.editClip(ids[7])->start = 20; });
    const Project gestured = f.model->project();
    const MagicPlan plan = showTestGainPlan(gestured, ids);
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    EXPECT_EQ(f.model->undoStack().size(), 1) << "the open gesture landed first";
    f.loop.advance(1.5);
    EXPECT_NE(f.model->project(), gestured);
    EXPECT_EQ(f.model->committedProject(), gestured) << "what an export would read mid-show";
    f.playOut();
    EXPECT_EQ(f.model->undoStack().size(), 2);
    EXPECT_EQ(f.model->committedProject(), f.model->project());
}

TEST(MagicShow, DiagnosticLinesWithTheMagicSwitch) {
    ShowFixture f;
    // The --magic switch writes the planned steps, their dependencies and a stop line to stderr.
    // The linked pair's ripple removal is one step of two clips, and typed text shows its line
    // break escaped.
    f.host.args.append(u"--magic"_s);
    const auto ids = f.seedClips(12);
    Project linked = f.model->project();
    const QUuid link = QUuid::createUuid();
    linked.editClip(ids[0])->linkID = link;
    linked.editClip(ids[1])->linkID = link;
    f.model->setProject(linked);
    MagicPlan plan{linked, {MagicTask(MagicEdit::remove({ids[0], ids[1]}, true))}};
    for (int i = 2; i < 9; ++i)
        plan.tasks.append(MagicTask(MagicEdit::type(ids[i], u"a\nb"_s)));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    f.loop.advance(0.5);
    MagicShow::stopAll();
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(err.startsWith(u"MAGIC STEPS remove\u00D72 ripple, a\\nb"_s)) << err.toStdString();
    EXPECT_TRUE(err.contains(u" -> remove\u00D72 ripple<[], a\\nb<[]"_s)) << err.toStdString();
    EXPECT_TRUE(err.endsWith(u"MAGIC STOPPED clips back to 12, can undo false\n"_s))
        << err.toStdString();
}

TEST(MagicShow, WithTheUndoSwitchAFinishedShowIsUndoneAtOnce) {
    ShowFixture f;
    // The --magic-undo switch undoes a finished show at once. The show built 3 clips from 4 by
    // removing one; after the undo the 4 clips are back, with the show on the redo stack.
    f.host.args.append(u"--magic-undo"_s);
    const auto ids = f.seedClips(4);
    const Project before = f.model->project();
    MagicPlan plan = showTestGainPlan(before, ids);
    plan.tasks.append(MagicTask(MagicEdit::remove({ids[3]})));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
    f.playOut();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "MAGIC UNDO built 3 clips, after undo 4 clips\n");
    EXPECT_EQ(f.model->project(), before);
    EXPECT_EQ(f.model->redoStack().size(), 1);
}

// A finished show leaves the playhead where the user left it; only when the edit took that time
// away (it now lies past the end) does it go to the start.
TEST(MagicShow, AFinishedShowLeavesThePlayheadWhereTheUserLeftIt) {
    struct Row {
        double playhead;
        bool shorten; // remove the last six of eight 2 s clips: 4 s are left
        double after;
    };
    // A 4 s result keeps a playhead at 3, or exactly at 4, since 4 is not past the end; only a
    // playhead at 5 moves to 0. Unshortened, 16 s remain and 5 stays.
    const Row rows[] = {
        {5, false, 5}, {3, true, 3}, {4, true, 4}, {5, true, 0}, {0, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.playhead << (row.shorten ? " shortened" : ""));
        ShowFixture f;
        const auto ids = f.seedClips(8);
        f.model->seek(row.playhead);
        // Checks that the seek was not clamped before the show starts.
        ASSERT_DOUBLE_EQ(f.model->playhead(), row.playhead);
        MagicPlan plan = showTestGainPlan(f.model->project(), ids.mid(0, 2));
        if (row.shorten)
            plan.tasks.append(MagicTask(MagicEdit::remove(ids.mid(2))));
        ASSERT_TRUE(MagicShow::play(plan, f.model.get()));
        f.playOut();
        ASSERT_FALSE(MagicShow::isRunning());
        EXPECT_DOUBLE_EQ(f.model->project().duration(), row.shorten ? 4 : 16);
        EXPECT_DOUBLE_EQ(f.model->playhead(), row.after);
    }
}
