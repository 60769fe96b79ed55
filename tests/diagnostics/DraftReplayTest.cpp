/*
 * Tests the replay of a MagicPlan's tasks in other orders. replayOrders gives 21 orders, the same
 * on every run. failingOrders replays the plan from the base in each order, compares the result
 * with the expected project and returns the orders that differ, printing a line built by
 * orderDifferenceLine for some of them. The fixture's two edits of one 2 s clip do not commute, so
 * a missing `after` shows up: doubled then longer gives 5 s, longer then doubled gives 6 s.
 */
#include "diagnostics/selftest/DraftReplay.h"
#include "diagnostics/ReportText.h"
#include "magic/DraftPlan.h"

#include "SelfTestFixtures.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The base project holds one 2 s video clip at 0 on the first video track. The edits find it by id
// and do nothing if it is gone.
struct ReplayFixture {
    Project base;
    Clip clip;
    ReplayFixture() : clip(base.videoTracks.front().id, ClipKind::video, 0, 2) {
        base.clips.append(clip);
    }
    // Two edits of one clip that do not commute: twice as long, then one second longer.
    MagicEdit doubled() const {
        return MagicEdit::change(clip.id, u"Double"_s, [id = clip.id](Project &p) {
            if (Clip *c = p.editClip(id))
                c->duration *= 2;
        });
    }
    MagicEdit longer() const {
        return MagicEdit::change(clip.id, u"Add one"_s, [id = clip.id](Project &p) {
            if (Clip *c = p.editClip(id))
                c->duration += 1;
        });
    }
};

// Holds when each task comes after every index in its `after` list, and the order places as many
// distinct tasks as the plan has.
bool replayKeepsAfter(const MagicPlan &plan, const QList<int> &order) {
    QSet<int> placed;
    for (int i : order) {
        for (int a : plan.tasks[i].after)
            if (!placed.contains(a))
                return false;
        placed.insert(i);
    }
    return placed.size() == plan.tasks.size();
}

TEST(DraftReplayOrders, SameEveryRunAndKeepEveryAfter) {
    const ReplayFixture f;
    const struct {
        QList<QList<int>> after;
        bool allPlain;
    } cases[] = {
        {{}, true},
        {{{}, {0}, {1}, {2}}, true},
        {{{}, {}, {}, {0}, {1, 3}}, false},
        {{{}, {}}, false},
    };
    // Whatever the plan, there are 21 orders, the same on a second call, and order 0 is the plain
    // 0, 1, 2 and so on. An empty plan or a straight chain allows no other order.
    for (const auto &c : cases) {
        MagicPlan plan{f.base, {}};
        for (const QList<int> &after : c.after)
            plan.tasks.append(MagicTask(f.longer(), after));
        const QList<QList<int>> orders = SelfTest::replayOrders(plan);
        ASSERT_EQ(orders.size(), 21);
        EXPECT_EQ(orders, SelfTest::replayOrders(plan));
        QList<int> plain;
        for (int i = 0; i < plan.tasks.size(); ++i)
            plain.append(i);
        EXPECT_EQ(orders[0], plain);
        bool allPlain = true;
        for (const QList<int> &order : orders) {
            EXPECT_TRUE(replayKeepsAfter(plan, order)) << ReportText::list(order).toStdString();
            allPlain = allPlain && order == plain;
        }
        EXPECT_EQ(allPlain, c.allPlain);
    }
}

// A plan without tasks replays to its base; clip order alone is no difference.
TEST(DraftReplayOrders, EmptyPlanAndClipOrder) {
    ReplayFixture f;
    Clip other(f.base.videoTracks.front().id, ClipKind::solid, 3, 1);
    f.base.clips.append(other);
    Project reordered = f.base;
    reordered.clips.clear();
    reordered.clips.append(other);
    reordered.clips.append(f.clip);
    selftestfixtures::CaughtLines caught;
    // The reordered project lists the same clips the other way round; no order fails and nothing
    // is printed.
    EXPECT_TRUE(SelfTest::failingOrders(f.base, MagicPlan{f.base, {}}, reordered, false).isEmpty());
    EXPECT_TRUE(caught.lines().isEmpty());
}

// Two edits of one clip without an `after` between them: the orders that swap them differ;
// orders 0 to 2 always say so, the others only with --verbose.
TEST(DraftReplayOrders, LooseAfterFailsAndVerboseShowsEveryOrder) {
    const ReplayFixture f;
    MagicPlan plan{f.base, {MagicTask(f.doubled()), MagicTask(f.longer())}};
    const Project expected = plan.outcome();
    const QList<QList<int>> orders = SelfTest::replayOrders(plan);
    QList<int> swapped;
    for (int i = 0; i < orders.size(); ++i)
        if (orders[i] == QList<int>{1, 0})
            swapped.append(i);
    ASSERT_FALSE(swapped.isEmpty());

    for (const bool verbose : {false, true}) {
        selftestfixtures::CaughtLines caught;
        // failingOrders returns the indices of the orders that run task 1 before task 0. Lines are
        // printed for those below 3, and for all of them with verbose.
        EXPECT_EQ(SelfTest::failingOrders(f.base, plan, expected, verbose), swapped);
        qsizetype shown = 0;
        for (int i : swapped)
            shown += (i < 3 || verbose) ? 1 : 0;
        const QStringList lines = caught.lines();
        ASSERT_EQ(lines.size(), shown) << lines.join(u'\n').toStdString();
        if (!lines.isEmpty()) {
            // The line sets the swapped replay's clip, 6 s long, against the expected 5 s. Counts
            // 1/1 are the clip counts of the replayed and expected projects.
            EXPECT_EQ(lines[0], u"  order "_s + QString::number(swapped[0]) +
                                    u" [1, 0] differs: [\"video@0.0-6.0 vs 0.0-5.0\"] counts 1/1 "
                                    "after=[[], []] labels=[\"Double\", \"Add one\"]"_s);
        }
    }

    // With the dependency in place every order agrees.
    plan.tasks[1].after = {0};
    EXPECT_TRUE(SelfTest::failingOrders(f.base, plan, expected, true).isEmpty());
}

// A lost clip shows only in the counts; an extra one is listed as gone from the expected.
TEST(DraftReplayOrders, DifferenceLineNamesChangedAndExtraClips) {
    const ReplayFixture f;
    Clip extra(f.base.videoTracks.front().id, ClipKind::text, 4, 0.5);
    Clip lost(f.base.videoTracks.front().id, ClipKind::solid, 8, 1);
    Project replayed = f.base;
    replayed.clips.append(extra);
    Project expected = f.base;
    expected.clips.append(lost);
    expected.clips.append(Clip(f.base.videoTracks.front().id, ClipKind::solid, 9, 1));
    const MagicPlan plan{f.base, {}};
    // The replay has 2 clips and the expected project 3, hence counts 2/3. The extra text clip is
    // named against "gone", while the expected clips missing from the replay are not named.
    const QString line =
        SelfTest::orderDifferenceLine(4, {{}, {}, {}, {}, {}}, plan, replayed, expected);
    EXPECT_EQ(line, u"  order 4 [] differs: [\"text@4.0-4.5 vs gone\"] counts 2/3 after=[] "
                    "labels=[]"_s);
}

// A plan the draft's planner made, with one needed `after` taken away.
TEST(DraftReplayOrders, PlannedEditsReplayUntilAnAfterGoesMissing) {
    const ReplayFixture f;
    const QList<MagicEdit> edits{f.doubled(), f.longer(), f.doubled()};
    Project outcome;
    // DraftPlan::plan fills outcome with the project the edits lead to and sets the needed `after`
    // lists itself. Once they are cleared, some order must differ and, with verbose, be printed.
    MagicPlan plan = DraftPlan::plan(f.base, edits, outcome);
    ASSERT_EQ(plan.tasks.size(), 3);
    EXPECT_TRUE(SelfTest::failingOrders(f.base, plan, outcome, false).isEmpty());
    for (MagicTask &task : plan.tasks)
        task.after.clear();
    selftestfixtures::CaughtLines caught;
    EXPECT_FALSE(SelfTest::failingOrders(f.base, plan, outcome, true).isEmpty());
    EXPECT_FALSE(caught.lines().isEmpty());
}

} // namespace
