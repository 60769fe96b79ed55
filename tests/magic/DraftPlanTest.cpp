#include "magic/DraftPlan.h"
#include "../model/ModelFixtures.h"
#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// V1 holds A 0...1, B 1...2, C 2...3 and D 3...4; V2 holds E 0...2 and F 1...3 (overlapping,
// as an unnormalised project may), G 3...5.
struct DraftScene {
    Project p;
    QUuid a, b, c, d, e, f, g;
    DraftScene() {
        const QUuid v1 = fixtures::videoTrack(p), v2 = fixtures::videoTrack(p, 1);
        a = fixtures::placeClip(p, v1, 0, 1);
        b = fixtures::placeClip(p, v1, 1, 1);
        c = fixtures::placeClip(p, v1, 2, 1);
        d = fixtures::placeClip(p, v1, 3, 1);
        e = fixtures::placeClip(p, v2, 0, 2);
        f = fixtures::placeClip(p, v2, 1, 2);
        g = fixtures::placeClip(p, v2, 3, 2);
    }
};

QList<QString> draftTitles(const MagicPlan &plan) {
    QList<QString> titles;
    for (const MagicTask &t : plan.tasks)
        titles.append(t.edit.title());
    return titles;
}

Project draftApplied(const Project &base, const QList<MagicEdit> &edits) {
    Project p = base;
    for (const MagicEdit &e : edits)
        e.apply(p, 1);
    return p;
}

} // namespace

TEST(DraftPlanRipple, RunsOfRippleRemovalsAreRewritten) {
    const DraftScene s;
    const struct {
        const char *name;
        QList<MagicEdit> edits;
        QList<QString> want;
        std::optional<QUuid> closes;
    } cases[] = {
        {"no edits", {}, {}, {}},
        {"a single ripple removal stays", {MagicEdit::remove({s.a}, true)}, {u"Delete"_s}, {}},
        {"ripple then lift is no run",
         {MagicEdit::remove({s.a}, true), MagicEdit::remove({s.c}, false)},
         {u"Delete"_s, u"Delete"_s},
         {}},
        {"two ripple removals close their gaps in one change",
         {MagicEdit::remove({s.a}, true), MagicEdit::remove({s.c}, true)},
         {u"Delete"_s, u"Delete"_s, u"Close gaps"_s},
         s.b},
        {"ripple removals that move nothing",
         {MagicEdit::remove({s.d}, true), MagicEdit::remove({s.g}, true)},
         {u"Delete"_s, u"Delete"_s},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MagicEdit> merged = DraftPlan::mergeRippleRuns(s.p, c.edits);
        QList<QString> titles;
        for (const MagicEdit &e : merged)
            titles.append(e.title());
        EXPECT_EQ(titles, c.want);
        if (c.want.size() > 1 && c.edits.size() == 2 &&
            c.edits[1].as<MagicEdit::Remove>()->ripple) {
            EXPECT_FALSE(merged[0].as<MagicEdit::Remove>()->ripple);
            EXPECT_FALSE(merged[1].as<MagicEdit::Remove>()->ripple);
        }
        if (c.closes) {
            EXPECT_EQ(merged.back().clipID(), c.closes);
        }
        EXPECT_EQ(draftApplied(s.p, merged), draftApplied(s.p, c.edits));
        const MagicPlan plan = DraftPlan::plan(s.p, c.edits);
        EXPECT_EQ(plan.base, s.p);
        EXPECT_EQ(draftTitles(plan), c.want);
    }
}

TEST(DraftPlanDependencies, WhatWaitsForWhat) {
    const DraftScene s;
    const auto resize = [](Project &p) { p.width = 1280; };
    const struct {
        const char *name;
        QList<MagicEdit> edits;
        QList<QList<int>> after;
    } cases[] = {
        {"gains of overlapping clips on one track are independent",
         {MagicEdit::gain(s.e, 0, -3), MagicEdit::gain(s.f, 0, -3)},
         {{}, {}}},
        {"a gain and a trim of another clip over the same time wait",
         {MagicEdit::gain(s.e, 0, -3), MagicEdit::trimTail({s.f}, 3, 2.5)},
         {{}, {0}}},
        {"two lifts of different clips are independent",
         {MagicEdit::remove({s.a}), MagicEdit::remove({s.b})},
         {{}, {}}},
        {"a ripple removal and an edit of a shifted clip wait",
         {MagicEdit::remove({s.a}, true), MagicEdit::gain(s.d, 0, -3)},
         {{}, {0}}},
        {"spans that only meet are independent",
         {MagicEdit::fadeIn(s.a, 0.5), MagicEdit::trimTail({s.b}, 2, 1.5)},
         {{}, {}}},
        {"unless one is a transition",
         {MagicEdit::fadeIn(s.a, 0.5), MagicEdit::transition(s.b, {})},
         {{}, {0}}},
        {"a change without a clip waits for all and all later wait for it",
         {MagicEdit::gain(s.a, 0, -3), MagicEdit::gain(s.g, 0, -3),
          MagicEdit::change(std::nullopt, u"Tidy"_s, [](Project &) {}),
          MagicEdit::gain(s.c, 0, -3)},
         {{}, {}, {0, 1}, {2}}},
        {"a new frame size is a barrier",
         {MagicEdit::gain(s.a, 0, -3), MagicEdit::change(s.g, u"Size"_s, resize),
          MagicEdit::gain(s.c, 0, -3)},
         {{}, {0}, {1}}},
        {"nothing already waited for is named again",
         {MagicEdit::gain(s.a, 0, -3), MagicEdit::fadeIn(s.a, 0.2), MagicEdit::fadeOut(s.a, 0.2),
          MagicEdit::gain(s.e, 0, -6)},
         {{}, {0}, {1}, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MagicPlan plan = DraftPlan::plan(s.p, c.edits);
        ASSERT_EQ(plan.tasks.size(), c.after.size());
        for (qsizetype i = 0; i < plan.tasks.size(); ++i) {
            EXPECT_EQ(plan.tasks[i].after, c.after[i]) << i;
            EXPECT_EQ(plan.tasks[i].delay, 0);
        }
    }
}

TEST(DraftPlanDependencies, EveryOrderTheWaitsAllowGivesTheSameProject) {
    const DraftScene s;
    Clip placed(fixtures::videoTrack(s.p), ClipKind::video, 5, 1);
    const QList<MagicEdit> edits{
        MagicEdit::gain(s.e, 0, -3),
        MagicEdit::remove({s.a}, true),
        MagicEdit::remove({s.c}, true),
        MagicEdit::place({placed}),
        MagicEdit::move({placed.id}, 5, 2.5),
        MagicEdit::trimTail({s.g}, 5, 4),
        MagicEdit::fadeIn(s.f, 0.5),
        MagicEdit::transition(s.d, {}),
        MagicEdit::remove({s.e}),
        MagicEdit::look(s.b, u"Vivid"_s),
    };
    const MagicPlan plan = DraftPlan::plan(s.p, edits);
    const Project inOrder = plan.outcome();
    EXPECT_EQ(inOrder, draftApplied(s.p, edits));

    SeededRandom random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<bool> done(plan.tasks.size(), false);
        Project p = plan.base;
        for (qsizetype step = 0; step < plan.tasks.size(); ++step) {
            QList<qsizetype> ready;
            for (qsizetype i = 0; i < plan.tasks.size(); ++i) {
                bool can = !done[i];
                for (int a : plan.tasks[i].after)
                    can = can && done[a];
                if (can)
                    ready.append(i);
            }
            ASSERT_FALSE(ready.isEmpty());
            const qsizetype pick = ready[qsizetype(random.next() * double(ready.size()))];
            plan.tasks[pick].edit.apply(p, 1);
            done[pick] = true;
        }
        EXPECT_EQ(p, inOrder) << "round " << round;
    }
}
