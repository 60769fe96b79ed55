// The show's script: agents, slots, cards and the show-wide times, made from a plan alone.
#include "magic/ShowSchedule.h"
#include "../model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a base project of back-to-back 2 s clips on one video track, plus a plan over it; each
// test then appends its own tasks.
struct ScheduleTestSetup {
    Project base;
    QList<QUuid> ids;
    MagicPlan plan;

    explicit ScheduleTestSetup(int clips) {
        for (int i = 0; i < clips; ++i)
            ids.append(fixtures::placeClip(base, fixtures::videoTrack(base), i * 2.0, 2.0));
        plan.base = base;
    }

    // Uses a default inspector of 320 by 440 points at (1160, 52). Every edit gets the same pair
    // of action points, so slot times don't vary with where edits happen on screen.
    ShowScript make(std::optional<QColor> performer = std::nullopt,
                    QRectF inspector = QRectF(1160, 52, 320, 440)) const {
        ShowSchedule::Input input;
        input.plan = &plan;
        input.performer = performer;
        input.spawn = QPointF(1340, 26);
        input.inspectorArea = inspector;
        // Every edit acts a little left of the spawn point.
        input.actionPoints = [](const MagicEdit &, const ShowScript &) {
            return std::pair(QPointF(600, 600), QPointF(640, 600));
        };
        return ShowSchedule::make(input);
    }
};

} // namespace

// Without a performer there are at least 14 agents: 35 tasks still give 14, 36 give 15, and the
// count stops at 64 from 154 tasks on. A performer's show at 154 tasks has one agent.
TEST(ShowSchedule, AgentsGrowWithTheTasksBetween14And64) {
    const struct {
        qsizetype tasks;
        bool performer;
        int agents;
    } rows[] = {{1, false, 14},   {35, false, 14},  {36, false, 15}, {153, false, 63},
                {154, false, 64}, {500, false, 64}, {154, true, 1}};
    for (const auto &r : rows)
        EXPECT_EQ(ShowSchedule::agentCount(r.tasks, r.performer), r.agents) << r.tasks;
    // tempo(0) is 1.1 + 0.72 = 1.82, and at 0.8 the 1.1 term is divided by e.
    EXPECT_NEAR(ShowSchedule::tempo(0), 1.82, 1e-12);
    EXPECT_NEAR(ShowSchedule::tempo(0.8), 1.1 / std::exp(1.0) + 0.72, 1e-12);
}

TEST(ShowSchedule, SixTasksAreFewAndSevenFollowTheTempoCurve) {
    // Six tasks make a few-task show and seven do not; both still get the minimum of 14 agents.
    for (const int n : {6, 7}) {
        ScheduleTestSetup s(n);
        for (const QUuid &id : s.ids)
            s.plan.tasks.append(MagicTask(MagicEdit::gain(id, 0, -6)));
        const ShowScript script = s.make();
        EXPECT_EQ(script.few, n < 7);
        EXPECT_EQ(script.agents.size(), 14);
        ASSERT_EQ(script.slotTable.size(), n);
        for (const ShowSlot &slot : script.slotTable) {
            const double factor = (slot.end - slot.start) / 0.24; // gain's base work
            // In the six-task show, from the third slot on, each work time stays between 0.7 and
            // 1.5 times 0.85 of the base.
            if (n == 6 && slot.task >= 2)
                EXPECT_TRUE(factor >= 0.85 * 0.7 - 1e-9 && factor <= 0.85 * 1.5 + 1e-9);
        }
        // A few-task show keeps a pace of 1, while seven tasks get a pace above 1.
        if (n == 6)
            EXPECT_EQ(script.pace, 1.0);
        else
            EXPECT_GT(script.pace, 1.0) << "a short show is stretched towards 7 s";
    }
}

TEST(ShowSchedule, APerformersShowHasOneAgentInItsColourAndNoPacing) {
    ScheduleTestSetup s(3);
    // Each task waits for the one before it, so the single agent works through them one after
    // another.
    for (int i = 0; i < 3; ++i)
        s.plan.tasks.append(
            MagicTask(MagicEdit::gain(s.ids[i], 0, -6), i ? QList<int>{i - 1} : QList<int>{}));
    const QColor colour(10, 200, 30);
    const ShowScript script = s.make(colour);
    ASSERT_EQ(script.agents.size(), 1);
    const ShowAgent &agent = script.agents[0];
    EXPECT_EQ(agent.color, colour);
    EXPECT_EQ(agent.speed, 1.0);
    EXPECT_TRUE(std::isinf(agent.home) && std::isinf(agent.gone));
    EXPECT_EQ(script.pace, 1.0);
    // With no pacing, the show ends 0.05 s after the last work.
    EXPECT_NEAR(script.showEnd, script.workEnd + 0.05, 1e-12);
    // Dependent slots do not overlap: each one starts no earlier than the previous one ends.
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(script.slotTable[i].start, script.slotTable[i - 1].end);
}

TEST(ShowSchedule, ThreeCardsOnTwoRowsWaitForARowToFree) {
    ScheduleTestSetup s(3);
    for (const QUuid &id : s.ids)
        s.plan.tasks.append(MagicTask(MagicEdit::grade(id, MagicGradeKey::exposure, 1)));
    // An inspector 200 high fits two card rows, against three for the default 440.
    const ShowScript script = s.make(std::nullopt, QRectF(1160, 52, 320, 200));
    EXPECT_EQ(script.cardSlots, 2);
    ASSERT_EQ(script.cards.size(), 3);
    QList<const ShowCard *> byAppear;
    for (const auto &[id, card] : script.cards)
        byAppear.append(&card);
    std::sort(byAppear.begin(), byAppear.end(),
              [](const ShowCard *a, const ShowCard *b) { return a->appear < b->appear; });
    const ShowCard &third = *byAppear[2];
    const double firstGone = std::min(byAppear[0]->vanish, byAppear[1]->vanish);
    // The third card has to wait for a row: it appears at least 0.18 s after the first of the two
    // earlier cards vanishes.
    EXPECT_GE(third.appear, firstGone + 0.18 - 1e-9);
    EXPECT_NE(byAppear[0]->row, byAppear[1]->row);
    // The backdrop opens 0.15 s before the first card appears.
    EXPECT_NEAR(script.backdropSpan.first, byAppear[0]->appear - 0.15, 1e-12);
}

TEST(ShowSchedule, TwoEditsOfOneClipShareOneCard) {
    ScheduleTestSetup s(1);
    s.plan.tasks.append(MagicTask(MagicEdit::grade(s.ids[0], MagicGradeKey::exposure, 1)));
    s.plan.tasks.append(MagicTask(MagicEdit::look(s.ids[0], QStringLiteral("Warm"))));
    const ShowScript script = s.make();
    // Cards are keyed by clip, so an exposure grade and a look on the same clip share one card
    // that lists both slots.
    ASSERT_EQ(script.cards.size(), 1);
    const ShowCard &card = script.cards.begin()->second;
    ASSERT_EQ(card.slotIndices.size(), 2);
    const double lastEnd = std::max(script.slotTable[0].end, script.slotTable[1].end);
    // The shared card stays until 0.12 s after the later of its two slots ends.
    EXPECT_NEAR(card.vanish, lastEnd + 0.12, 1e-12);
}

TEST(ShowSchedule, TheSamePlanGivesTheSameScript) {
    ScheduleTestSetup s(40);
    // Every fifth task is a contrast grade and the rest are gains, whose third argument grows by
    // 0.05 per task.
    for (int i = 0; i < 40; ++i)
        s.plan.tasks.append(i % 5 == 4
                                ? MagicTask(MagicEdit::grade(s.ids[i], MagicGradeKey::contrast, 9))
                                : MagicTask(MagicEdit::gain(s.ids[i], 0, -3), {}, 0.05 * i));
    // Two makes from the same plan must agree on slot starts, agents, agent colours, show end and
    // order.
    const ShowScript a = s.make();
    const ShowScript b = s.make();
    ASSERT_EQ(a.slotTable.size(), b.slotTable.size());
    for (qsizetype i = 0; i < a.slotTable.size(); ++i) {
        EXPECT_EQ(a.slotTable[i].start, b.slotTable[i].start);
        EXPECT_EQ(a.slotTable[i].agent, b.slotTable[i].agent);
    }
    for (qsizetype j = 0; j < a.agents.size(); ++j)
        EXPECT_EQ(a.agents[j].color, b.agents[j].color);
    EXPECT_EQ(a.showEnd, b.showEnd);
    EXPECT_EQ(a.order, b.order);
}

TEST(ShowSchedule, BadDependenciesAndACardRowDeadlockStillScheduleEveryTask) {
    ScheduleTestSetup s(3);
    const QUuid a = s.ids[0], b = s.ids[1], c = s.ids[2];
    using K = MagicGradeKey;
    // Cards A and B take both rows; their second edits wait for C's first, which needs a row.
    s.plan.tasks = {MagicTask(MagicEdit::grade(a, K::exposure, 1)),
                    MagicTask(MagicEdit::grade(b, K::exposure, 1)),
                    MagicTask(MagicEdit::grade(c, K::exposure, 1), {0, 1}),
                    MagicTask(MagicEdit::grade(a, K::contrast, 5), {2}),
                    MagicTask(MagicEdit::grade(b, K::contrast, 5), {2}),
                    MagicTask(MagicEdit::gain(a, 0, -6), {5}),   // waits for itself
                    MagicTask(MagicEdit::gain(b, 0, -6), {42})}; // names no task
    // Every task must still get a finite slot, and a third row is added. Both bad waits are
    // reported as faults, task 6 before task 5.
    const ShowScript script = s.make(std::nullopt, QRectF(1160, 52, 320, 200));
    EXPECT_EQ(script.slotTable.size(), s.plan.tasks.size());
    EXPECT_EQ(script.cardSlots, 3) << "a row was added instead of waiting forever";
    for (const ShowSlot &slot : script.slotTable)
        EXPECT_TRUE(std::isfinite(slot.end));
    EXPECT_TRUE(std::isfinite(script.showEnd));
    EXPECT_EQ(script.faults,
              (QStringList{QStringLiteral("task 6 waits for 42, which is no task"),
                           QStringLiteral("task 5 waits for a task that never ends")}));
}

TEST(ShowSchedule, WorkTimeIsCappedForLongTitles) {
    ScheduleTestSetup s(1);
    // A 400-character title still gets no more than maxWorkTime of work.
    s.plan.tasks.append(MagicTask(MagicEdit::type(s.ids[0], QString(400, QLatin1Char('x')))));
    const ShowScript script = s.make();
    ASSERT_EQ(script.slotTable.size(), 1);
    EXPECT_LE(script.slotTable[0].end - script.slotTable[0].start, ShowSchedule::maxWorkTime);
}
