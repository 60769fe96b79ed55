/*
 * Checks three behaviours of MagicPlan: outcome() applies every task's edit fully to the base in
 * list order, whatever the timing; splitByLinkGroup() breaks removals and trims into one task per
 * linked group, rewriting dependency indices and delays; and MagicPlanFrames rebuilds a mid-show
 * project from per-task progress. The two helpers flatten a plan into rows and ID lists indexed
 * like plan.tasks, so a whole split can be compared against a table.
 */
#include "magic/MagicPlan.h"
#include "../model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// A task reduced to the fields a split may change, compared field by field so the delay gets a
// floating-point check.
struct PlanTestTask {
    QString title;
    QList<int> after;
    double delay;
};

QList<PlanTestTask> planTestShape(const MagicPlan &plan) {
    QList<PlanTestTask> shape;
    for (const MagicTask &t : plan.tasks)
        shape.append({t.edit.title(), t.after, t.delay});
    return shape;
}

// The clip IDs each task's edit names, in task order, so row i matches task i.
QList<QList<QUuid>> planTestIDs(const MagicPlan &plan) {
    QList<QList<QUuid>> ids;
    for (const MagicTask &t : plan.tasks)
        ids.append(t.edit.clipIDs());
    return ids;
}

} // namespace

TEST(MagicPlanOutcome, EditsTakeEffectInListOrder) {
    Project base;
    const QUuid v1 = fixtures::videoTrack(base);
    const QUuid kept = fixtures::placeClip(base, v1, 0, 2);
    const QUuid gone = fixtures::placeClip(base, v1, 2, 2);
    Clip placed(v1, ClipKind::video, 10, 1);

    EXPECT_EQ((MagicPlan{base, {}}).outcome(), base);

    // Task 1 moves the clip that task 0 places, from 10 to 6; task 3 gains a clip that task 2
    // removed, which outcome() skips rather than fails on.
    const MagicPlan plan{
        base,
        {MagicTask(MagicEdit::place({placed})), MagicTask(MagicEdit::move({placed.id}, 10, 6), {0}),
         MagicTask(MagicEdit::remove({gone})), MagicTask(MagicEdit::gain(gone, 0, -6), {2}, 0.3)}};
    const Project out = plan.outcome();
    EXPECT_DOUBLE_EQ(out.findClip(placed.id)->start, 6);
    EXPECT_FALSE(out.findClip(gone)) << "the gain of a removed clip changes nothing";
    EXPECT_TRUE(out.findClip(kept));

    // Clearing every dependency and giving all tasks one delay must leave the outcome unchanged,
    // because only list order counts.
    MagicPlan retimed = plan;
    for (MagicTask &t : retimed.tasks) {
        t.after.clear();
        t.delay = 1.5;
    }
    EXPECT_EQ(retimed.outcome(), out) << "timing never changes the outcome";
}

TEST(MagicPlanSplit, TrimsAndRemovalsSplitByLinkedGroup) {
    Project base;
    const QUuid v1 = fixtures::videoTrack(base), a1 = fixtures::audioTrack(base);
    const QUuid pic1 = fixtures::placeClip(base, v1, 0, 2);
    const QUuid snd1 = fixtures::placeClip(base, a1, 0, 2, ClipKind::audio);
    const QUuid pic2 = fixtures::placeClip(base, v1, 2, 2);
    const QUuid snd2 = fixtures::placeClip(base, a1, 2, 2, ClipKind::audio);
    const QUuid lone1 = fixtures::placeClip(base, v1, 4, 1);
    const QUuid lone2 = fixtures::placeClip(base, v1, 5, 1);
    const QUuid lone3 = fixtures::placeClip(base, v1, 6, 1);
    fixtures::link(base, {pic1, snd1});
    fixtures::link(base, {pic2, snd2});
    const QUuid pic3 = fixtures::placeClip(base, fixtures::videoTrack(base, 1), 0, 2);
    const QUuid snd3 =
        fixtures::placeClip(base, fixtures::audioTrack(base, 1), 0, 2, ClipKind::audio);
    fixtures::link(base, {pic3, snd3});
    // Placed by the plan itself, linked only there.
    Clip newPic(fixtures::videoTrack(base, 1), ClipKind::video, 10, 3);
    Clip newSnd(fixtures::audioTrack(base, 1), ClipKind::audio, 10, 3);
    newPic.linkID = newSnd.linkID = QUuid::createUuid();

    // Each case is an input plan and the split it must become. Pieces are staggered 0.07 s apart
    // from the original delay: a removal at 0.5 becomes 0.5, 0.57 and 0.64, and a trim at 0.1
    // becomes 0.1 and 0.17.
    const struct {
        const char *name;
        QList<MagicTask> tasks;
        // Indices in after refer to the split list: the fade that waited on task 1 now waits on
        // all three pieces {1, 2, 3}, and one that waited on a dropped empty removal waits on
        // nothing.
        QList<PlanTestTask> want;
        // Groups follow the first clip of each in the edit's list, so with pic3 listed first the
        // pic3/snd3 pair comes first; clips not yet in the base are grouped by the link ID the
        // placing task gave them.
        QList<QList<QUuid>> wantIDs;
    } cases[] = {
        {"a picture and its sound stay one removal",
         {MagicTask(MagicEdit::gain(snd1, 0, -3)),
          MagicTask(MagicEdit::remove({pic1, snd1}), {0}, 0.2)},
         {{u"\u22123 dB"_s, {}, 0}, {u"Delete"_s, {0}, 0.2}},
         {{snd1}, {pic1, snd1}}},
        {"three unlinked removals",
         {MagicTask(MagicEdit::gain(snd1, 0, -3)),
          MagicTask(MagicEdit::remove({lone1, lone2, lone3}, true), {0}, 0.5),
          MagicTask(MagicEdit::fadeIn(pic1, 1), {1})},
         {{u"\u22123 dB"_s, {}, 0},
          {u"Delete"_s, {0}, 0.5},
          {u"Delete"_s, {0}, 0.57},
          {u"Delete"_s, {0}, 0.64},
          {u"Fade in"_s, {1, 2, 3}, 0}},
         {{snd1}, {lone1}, {lone2}, {lone3}, {pic1}}},
        {"two linked pairs in the order of their first clips",
         {MagicTask(MagicEdit::trimHead({pic3, pic1, snd1, snd3}, 0, 0.5), {}, 0.1)},
         {{u"Trim"_s, {}, 0.1}, {u"Trim"_s, {}, 0.17}},
         {{pic3, snd3}, {pic1, snd1}}},
        {"clips the plan places are grouped by their link",
         {MagicTask(MagicEdit::place({newPic, newSnd})),
          MagicTask(MagicEdit::trimTail({newPic.id, newSnd.id}, 13, 12), {0})},
         {{u"Place"_s, {}, 0}, {u"Trim"_s, {0}, 0}},
         {{newPic.id, newSnd.id}, {newPic.id, newSnd.id}}},
        {"an empty removal makes no task",
         {MagicTask(MagicEdit::remove({})), MagicTask(MagicEdit::fadeOut(pic1, 1), {0}, 0.1)},
         {{u"Fade out"_s, {}, 0.1}},
         {{pic1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MagicPlan plan{base, c.tasks};
        const MagicPlan split = plan.splitByLinkGroup();
        const QList<PlanTestTask> got = planTestShape(split);
        ASSERT_EQ(got.size(), c.want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].title, c.want[i].title) << i;
            EXPECT_EQ(got[i].after, c.want[i].after) << i;
            EXPECT_DOUBLE_EQ(got[i].delay, c.want[i].delay) << i;
        }
        EXPECT_EQ(planTestIDs(split), c.wantIDs);
        // A split must never change what the plan produces, and must not touch its input.
        EXPECT_EQ(split.outcome(), plan.outcome());
        EXPECT_EQ(plan.tasks.size(), c.tasks.size()) << "the input plan is not changed";
    }
}

// Clips sharing a link value form one group at the position of its first member, and a clip
// missing from the hash stands alone: {b, a, d, c} gives {b}, {a, c}, {d}.
TEST(MagicPlanSplit, GroupByLinkKeepsFirstSeenOrder) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(),
                d = QUuid::createUuid(), l1 = QUuid::createUuid(), l2 = QUuid::createUuid();
    const QHash<QUuid, QUuid> links{{a, l1}, {c, l1}, {b, l2}};
    EXPECT_EQ(MagicPlan::groupByLink({b, a, d, c}, links), (QList<QList<QUuid>>{{b}, {a, c}, {d}}));
    EXPECT_TRUE(MagicPlan::groupByLink({}, links).isEmpty());
}

// The player keeps state between calls, so frames are fed in sequence. Tasks at progress 1 or more
// stay applied in the order they finished, and tasks finishing in the same frame join in list
// order; started tasks below 1 are then applied partly. When task 1 steps back from 1.1 to 0.9,
// the player rebuilds from the base with tasks 0, 3 and 4 in list order.
TEST(MagicPlanFramesTest, FinishedTasksComeFirstInTheOrderTheyFinished) {
    Project base;
    const QUuid v1 = fixtures::videoTrack(base);
    const QUuid a = fixtures::placeClip(base, v1, 0, 4);
    const QUuid b = fixtures::placeClip(base, v1, 5, 4);
    Clip placed(fixtures::videoTrack(base, 1), ClipKind::video, 1, 2);
    Clip second(fixtures::videoTrack(base, 1), ClipKind::video, 4, 1);
    const MagicPlan plan{
        base,
        {MagicTask(MagicEdit::place({placed})), MagicTask(MagicEdit::trimTail({a}, 4, 3), {0}),
         MagicTask(MagicEdit::move({placed.id}, 1, 0, {{placed.id, v1}}), {1}),
         MagicTask(MagicEdit::gain(b, 0, -6)), MagicTask(MagicEdit::place({second}))}};

    using P = QList<std::optional<double>>;
    const auto none = std::nullopt;
    const struct {
        P progress;
        QList<int> finishedOrder; // the order the frame applies the finished tasks in
        // The number of finished tasks the player reports keeping after this frame, which is the
        // length of finishedOrder.
        qsizetype kept;
    } frames[] = {
        {P{}, {}, 0},
        {P{0.5, none, none, 0.2, none}, {}, 0},
        {P{1.2, 0.3, none, 0.6, 1}, {0, 4}, 2},
        {P{2, 1.1, 0.5, 1.4, 2}, {0, 4, 1, 3}, 4},
        // A step back starts again from the base, in list order.
        {P{3, 0.9, none, 2.4, 2}, {0, 3, 4}, 3},
    };
    MagicPlanFrames player(plan);
    for (const auto &f : frames) {
        // The wanted project is rebuilt from the base for each frame.
        Project want = plan.base;
        for (int i : f.finishedOrder)
            plan.tasks[i].edit.apply(want, 1);
        for (qsizetype i = 0; i < f.progress.size(); ++i)
            if (f.progress[i] && *f.progress[i] < 1)
                plan.tasks[i].edit.apply(want, *f.progress[i]);
        EXPECT_EQ(player.at(f.progress), want);
        EXPECT_EQ(player.keptTasks(), f.kept);
    }
    // The last frame is the outcome itself, in list order.
    EXPECT_EQ(player.at(P{3, 2, 1.3, 2.4, 3}), plan.outcome());
    EXPECT_EQ(player.keptTasks(), 5);
}
