/*
 * Tests how DraftPlan turns a list of MagicEdits into a MagicPlan of tasks, where each task's
 * `after` lists the earlier tasks it must wait for. Fixed scenes check that runs of ripple
 * removals are rewritten, and check the waits between common edit kinds. Seeded random rounds
 * check three more things: every order the waits allow gives the same project; the waits equal a
 * reference that compares whole clip lists before and after each edit and tests pairs of edits;
 * and skipped overwrites still leave the project the plain edits give.
 */
#include "magic/DraftPlan.h"
#include "../model/ModelFixtures.h"
#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// V1 holds A 0...1, B 1...2, C 2...3 and D 3...4; V2 holds E 0...2 and F 1...3 (overlapping,
// as an unnormalised project may), G 3...5.
struct DraftScene {
    Project p;
    QUuid a, b, c, d, e, f, g;
    DraftScene() {
        // placeClip takes track, start and length, as the scene comment shows: a at (0, 1) covers
        // 0...1 and g at (3, 2) covers 3...5.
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

// Collects each task's edit title in task order, so a plan can be compared with an expected list
// of titles.
QList<QString> draftTitles(const MagicPlan &plan) {
    QList<QString> titles;
    for (const MagicTask &t : plan.tasks)
        titles.append(t.edit.title());
    return titles;
}

// Reference outcome: applies the edits one after another, in list order, to a copy of the base
// project.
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
        // When set, the id of the clip that the last merged edit must name.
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
        // Only when two edits were given, the second rippled, and more than one edit came out:
        // both removals must then have become lifts. That holds both when a "Close gaps" edit
        // follows and when nothing shifts and no such edit is added (the d and g case).
        if (c.want.size() > 1 && c.edits.size() == 2 &&
            c.edits[1].as<MagicEdit::Remove>()->ripple) {
            EXPECT_FALSE(merged[0].as<MagicEdit::Remove>()->ripple);
            EXPECT_FALSE(merged[1].as<MagicEdit::Remove>()->ripple);
        }
        // In the a and c case the gap-closing edit names b, the clip left between the two removed
        // ones.
        if (c.closes) {
            EXPECT_EQ(merged.back().clipID(), c.closes);
        }
        // The rewrite must not change the result: the merged list applied in order must equal the
        // original list applied in order.
        EXPECT_EQ(draftApplied(s.p, merged), draftApplied(s.p, c.edits));
        // plan() works on the merged list: its base is the input project, and its tasks carry the
        // merged titles.
        const MagicPlan plan = DraftPlan::plan(s.p, c.edits);
        EXPECT_EQ(plan.base, s.p);
        EXPECT_EQ(draftTitles(plan), c.want);
    }
}

// Each `after` lists, in ascending order, the earlier task indices that a task waits for directly;
// no delay is set in these cases.
TEST(DraftPlanDependencies, WhatWaitsForWhat) {
    const DraftScene s;
    // Changing the frame width makes the edit a barrier, even though it names clip g.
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
            // The streamed index shows which task failed.
            EXPECT_EQ(plan.tasks[i].after, c.after[i]) << i;
            EXPECT_EQ(plan.tasks[i].delay, 0);
        }
    }
}

// Runs the tasks in random orders that respect the waits and checks that every order ends in the
// same project.
TEST(DraftPlanDependencies, EveryOrderTheWaitsAllowGivesTheSameProject) {
    const DraftScene s;
    // A new clip at 5 on a video track; a later move names it by id, so the move must wait for the
    // place.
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
    // outcome() in task order must match applying the original edits one by one.
    const Project inOrder = plan.outcome();
    EXPECT_EQ(inOrder, draftApplied(s.p, edits));

    // A fixed seed makes every round repeat exactly.
    SeededRandom random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<bool> done(plan.tasks.size(), false);
        Project p = plan.base;
        for (qsizetype step = 0; step < plan.tasks.size(); ++step) {
            QList<qsizetype> ready;
            // A task is ready when it is not done and every task it waits for is done.
            for (qsizetype i = 0; i < plan.tasks.size(); ++i) {
                bool can = !done[i];
                for (int a : plan.tasks[i].after)
                    can = can && done[a];
                if (can)
                    ready.append(i);
            }
            // An empty ready set would mean the waits left no task runnable before all tasks were
            // done.
            ASSERT_FALSE(ready.isEmpty());
            // Scales random.next() to pick one index from the ready set.
            const qsizetype pick = ready[qsizetype(random.next() * double(ready.size()))];
            plan.tasks[pick].edit.apply(p, 1);
            done[pick] = true;
        }
        EXPECT_EQ(p, inOrder) << "round " << round;
    }
}

namespace {

// The footprint as first written: both whole clip lists hashed by id and compared.
DraftPlan::Footprint draftRefFootprint(Project &project, const MagicEdit &edit) {
    // The copy is taken before apply changes the project in place. The caller's project therefore
    // advances with each call, so a sequence of calls follows the edit list.
    const Project before = project;
    edit.apply(project, 1);
    const Project &after = project;
    DraftPlan::Footprint f;
    const auto tracksOf = [](const SharedList<Track> &tracks) {
        QList<QUuid> ids;
        for (const Track &t : tracks)
            ids.append(t.id);
        return ids;
    };
    const auto *change = edit.as<MagicEdit::Change>();
    // A barrier is any change to the ids or order of either track list, any change to width,
    // height or fps, or a Change edit with no clip.
    f.barrier = tracksOf(before.videoTracks) != tracksOf(after.videoTracks) ||
                tracksOf(before.audioTracks) != tracksOf(after.audioTracks) ||
                before.width != after.width || before.height != after.height ||
                before.fps != after.fps || (change && !change->clip);
    const auto *remove = edit.as<MagicEdit::Remove>();
    // Only a removal without ripple counts as a lift.
    f.lift = remove && !remove->ripple;
    // Settings are gains, fades, looks and grades.
    f.setting = edit.as<MagicEdit::Gain>() || edit.as<MagicEdit::FadeIn>() ||
                edit.as<MagicEdit::FadeOut>() || edit.as<MagicEdit::Look>() ||
                edit.as<MagicEdit::Grade>();
    f.transition = edit.as<MagicEdit::SetTransition>() != nullptr;
    // Keeps only the first clip found for each id, so when ids are duplicated only that first clip
    // is compared.
    const auto byID = [](const Project &p) {
        QHash<QUuid, const Clip *> clips;
        for (const Clip &c : p.clips)
            if (!clips.contains(c.id))
                clips.insert(c.id, &c);
        return clips;
    };
    const auto old = byID(before);
    const auto now = byID(after);
    // A clip missing on the other side always differs; the same pointer counts as unchanged;
    // otherwise the clips are compared by value.
    const auto differs = [](const Clip *a, const Clip *b) { return !b || (a != b && !(*a == *b)); };
    // Records the clip's id and its track span, from start to end.
    const auto touch = [&f](const Clip &c) {
        f.ids.insert(c.id);
        f.spans.append({c.trackID, c.start, c.end()});
    };
    // Checking both directions gives a removed clip its old span, an added clip its new span, and
    // a changed clip both spans.
    for (auto it = old.constBegin(); it != old.constEnd(); ++it)
        if (differs(*it, now.value(it.key())))
            touch(**it);
    for (auto it = now.constBegin(); it != now.constEnd(); ++it)
        if (differs(*it, old.value(it.key())))
            touch(**it);
    // Ids the edit names are included even when those clips did not change.
    for (const QUuid &id : edit.clipIDs())
        f.ids.insert(id);
    return f;
}

// Whether q waits for j, tested pair by pair.
bool draftRefDepends(const DraftPlan::Footprint &q, const DraftPlan::Footprint &j) {
    // A barrier on either side means a wait.
    if (q.barrier || j.barrier)
        return true;
    for (const QUuid &id : q.ids)
        if (j.ids.contains(id))
            return true;
    // Two lifts, or two settings, on different clips never wait, even when their spans overlap.
    if ((q.lift && j.lift) || (q.setting && j.setting))
        return false;
    // A transition widens spans by a millisecond, so spans that only meet count. Otherwise a tiny
    // negative pad keeps exact meets apart. Example: 0...1 and 1...2 give 1 < 1.001 with a
    // transition, but not 1 < 0.999999 without one.
    const double pad = q.transition || j.transition ? 0.001 : -0.000001;
    for (const auto &x : q.spans)
        for (const auto &y : j.spans)
            if (x.track == y.track && x.from < y.to + pad && y.from < x.to + pad)
                return true;
    return false;
}

// Sorted tuples let two footprints be compared whatever order their spans were recorded in.
std::vector<std::tuple<QString, double, double>> draftSpanList(const DraftPlan::Footprint &f) {
    std::vector<std::tuple<QString, double, double>> spans;
    for (const auto &s : f.spans)
        spans.emplace_back(s.track.toString(), s.from, s.to);
    std::sort(spans.begin(), spans.end());
    return spans;
}

} // namespace

// Random edits of every kind on clips that meet, touch and overlap: each footprint and every
// task's waits are those of the whole-list comparison tested against every earlier task.
TEST(DraftPlanDependencies, MatchesThePairwiseTestOnRandomEdits) {
    SeededRandom random(11);
    // Turns random.next() into an index below n.
    const auto pick = [&random](qsizetype n) { return qsizetype(random.next() * double(n)); };
    for (int round = 0; round < 40; ++round) {
        Project base;
        const QUuid tracks[] = {fixtures::videoTrack(base), fixtures::videoTrack(base, 1),
                                fixtures::audioTrack(base)};
        QList<QUuid> ids;
        // 24 clips, on the two video tracks only, start on a half-second grid from 0 to 9.5 with
        // lengths from 0.5 to 3, so clips meet and overlap often.
        for (int i = 0; i < 24; ++i)
            ids.append(fixtures::placeClip(base, tracks[pick(2)], double(pick(20)) * 0.5,
                                           0.5 + double(pick(6)) * 0.5));
        QList<MagicEdit> edits;
        for (int k = 0; k < 30; ++k) {
            const QUuid id = ids[pick(ids.size())];
            const double t = double(pick(24)) * 0.5;
            switch (pick(11)) {
            case 0:
                edits.append(MagicEdit::move({id}, t, t + 1.5));
                break;
            case 1:
                edits.append(MagicEdit::trimHead({id}, t, t + 0.5));
                break;
            case 2:
                edits.append(MagicEdit::trimTail({id}, t + 1, t + 0.5));
                break;
            case 3:
                edits.append(MagicEdit::remove({id}, pick(2) == 0));
                break;
            case 4:
                edits.append(MagicEdit::gain(id, 0, -6));
                break;
            case 5:
                edits.append(MagicEdit::fadeIn(id, 0.25));
                break;
            case 6:
                edits.append(MagicEdit::transition(id, {}));
                break;
            case 7: {
                Clip c(tracks[pick(3)], ClipKind::solid, t, 1);
                // A clip placed on the audio track is given the audio kind.
                if (c.trackID == tracks[2])
                    c.kind = ClipKind::audio;
                // New ids are added to the pool so that later edits can target clips that do not
                // exist yet in the base.
                ids.append(c.id);
                edits.append(MagicEdit::place({c}));
                break;
            }
            case 8: {
                const QUuid piece = QUuid::createUuid();
                ids.append(piece);
                // The blade gives the new piece a fresh id, which is also added to the pool.
                edits.append(MagicEdit::blade({id}, t + 0.25, {{id, piece}}));
                break;
            }
            case 9:
                edits.append(MagicEdit::look(id, u"Vivid"_s));
                break;
            default:
                // A quarter of the remaining picks add a clipless change, which is a barrier; the
                // rest move two pooled clips, possibly the same one twice.
                if (pick(4) == 0)
                    edits.append(MagicEdit::change(std::nullopt, u"Tidy"_s, [](Project &) {}));
                else
                    edits.append(MagicEdit::move({id, ids[pick(ids.size())]}, t, t - 1));
            }
        }

        const MagicPlan plan = DraftPlan::plan(base, edits);
        const QList<MagicEdit> merged = DraftPlan::mergeRippleRuns(base, edits);
        // Tasks correspond one to one with the merged edits, so the reference walks the merged
        // list.
        ASSERT_EQ(plan.tasks.size(), merged.size());
        Project running = base;
        // Each footprint function gets its own project copy.
        Project check = base;
        std::vector<DraftPlan::Footprint> prints;
        for (qsizetype q = 0; q < merged.size(); ++q) {
            const DraftPlan::Footprint fast = DraftPlan::footprint(check, merged[q]);
            prints.push_back(draftRefFootprint(running, merged[q]));
            const DraftPlan::Footprint &ref = prints.back();
            EXPECT_EQ(fast.ids, ref.ids) << "round " << round << ", edit " << q;
            EXPECT_EQ(draftSpanList(fast), draftSpanList(ref))
                << "round " << round << ", edit " << q;
            EXPECT_EQ(fast.barrier, ref.barrier);

            // Builds the expected waits. Walking back from the latest earlier task, a dependency
            // is listed only if no task already listed waits for it, directly or through other
            // waits. Example: for the fade-out case, j = 1 is listed and covers 1 and 0, so j = 0
            // is skipped.
            std::vector<bool> covered(size_t(q), false);
            QList<int> want;
            for (qsizetype j = q - 1; j >= 0; --j) {
                if (covered[size_t(j)] || !draftRefDepends(ref, prints[size_t(j)]))
                    continue;
                // Prepending keeps the list in ascending order while j decreases.
                want.prepend(int(j));
                // Everything j waits for, directly or not, is covered.
                std::vector<qsizetype> stack{j};
                while (!stack.empty()) {
                    const qsizetype top = stack.back();
                    stack.pop_back();
                    covered[size_t(top)] = true;
                    // Uses the plan's own waits to find what j reaches; those waits were already
                    // checked in earlier iterations.
                    for (int a : plan.tasks[top].after)
                        if (!covered[size_t(a)])
                            stack.push_back(a);
                }
            }
            EXPECT_EQ(plan.tasks[q].after, want) << "round " << round << ", task " << q;
        }
    }
}

// Long lists (edits naming dozens of clips, ripple runs shifting most of a track) and clips
// that share an id with another: every task waits for what the whole-list comparison says,
// and the project made on the way is the plan's outcome.
TEST(DraftPlanDependencies, MatchesThePairwiseTestWithSharedIDsAndLongEdits) {
    SeededRandom random(23);
    const auto pick = [&random](qsizetype n) { return qsizetype(random.next() * double(n)); };
    for (int round = 0; round < 30; ++round) {
        Project base;
        const QUuid tracks[] = {fixtures::videoTrack(base), fixtures::videoTrack(base, 1),
                                fixtures::audioTrack(base)};
        QList<QUuid> ids;
        // 60 clips on a grid up to 39.5 make long tracks, so ripple removals shift many clips.
        for (int i = 0; i < 60; ++i)
            ids.append(fixtures::placeClip(base, tracks[pick(2)], double(pick(80)) * 0.5,
                                           0.5 + double(pick(6)) * 0.5));
        for (int i = 0; i < 4; ++i) { // a second clip under the id of another
            // The twin keeps its source's id and is inserted at a random position, so which copy
            // comes first varies.
            Clip twin = base.clips[pick(base.clips.size())];
            twin.trackID = tracks[2];
            twin.kind = ClipKind::audio;
            base.clips.insert(pick(base.clips.size() + 1), twin);
        }
        QList<MagicEdit> edits;
        for (int k = 0; k < 25; ++k) {
            const QUuid id = ids[pick(ids.size())];
            const double t = double(pick(80)) * 0.5;
            switch (pick(6)) {
            case 0: {
                QList<QUuid> many;
                for (const QUuid &other : ids)
                    if (pick(2) == 0)
                        many.append(other);
                // Moves a random half of the whole pool, so one edit names dozens of clips.
                edits.append(MagicEdit::move(many, t, t + 0.5));
                break;
            }
            case 1:
            // Two of the six picks are ripple removals, so runs of them are common.
            case 2:
                edits.append(MagicEdit::remove({id}, true));
                break;
            case 3:
                edits.append(MagicEdit::trimTail({id}, t + 1, t + 0.5));
                break;
            case 4: {
                const QUuid piece = QUuid::createUuid();
                ids.append(piece);
                edits.append(MagicEdit::blade({id}, t + 0.25, {{id, piece}}));
                break;
            }
            default:
                edits.append(MagicEdit::gain(id, 0, -3));
            }
        }

        Project made;
        // This overload also fills `made` with the project built while planning, which must equal
        // outcome().
        const MagicPlan plan = DraftPlan::plan(base, edits, made);
        EXPECT_EQ(made, plan.outcome()) << "round " << round;
        const QList<MagicEdit> merged = DraftPlan::mergeRippleRuns(base, edits);
        ASSERT_EQ(plan.tasks.size(), merged.size());
        Project running = base;
        std::vector<DraftPlan::Footprint> prints;
        for (qsizetype q = 0; q < merged.size(); ++q) {
            prints.push_back(draftRefFootprint(running, merged[q]));
            std::vector<bool> covered(size_t(q), false);
            QList<int> want;
            for (qsizetype j = q - 1; j >= 0; --j) {
                if (covered[size_t(j)] || !draftRefDepends(prints.back(), prints[size_t(j)]))
                    continue;
                want.prepend(int(j));
                std::vector<qsizetype> stack{j};
                while (!stack.empty()) {
                    const qsizetype top = stack.back();
                    stack.pop_back();
                    covered[size_t(top)] = true;
                    for (int a : plan.tasks[top].after)
                        if (!covered[size_t(a)])
                            stack.push_back(a);
                }
            }
            EXPECT_EQ(plan.tasks[q].after, want) << "round " << round << ", task " << q;
        }
        // Applying the merged edits through the reference footprints must give the same project.
        EXPECT_EQ(running, made) << "round " << round;
    }
}

// The plan builder skips an edit's overwrite when its own index finds no other clip under the
// clips it wrote. Trims, moves (some to another track) and placed clips over shots that abut,
// overlap, miss each other by less than the overwrite's microsecond or by a little more, and
// share ids: the project made on the way must be the one the plain edits give, each
// overwriting in full.
TEST(DraftPlanSettle, SkippedOverwritesLeaveTheProjectThePlainEditsGive) {
    SeededRandom random(57);
    const auto pick = [&random](qsizetype n) { return qsizetype(random.next() * double(n)); };
    // Offsets below and above a microsecond, with zero weighted three times.
    const double nudges[] = {0, 0, 0, 4e-7, -4e-7, 3e-6, -3e-6};
    int cutRounds = 0;
    for (int round = 0; round < 60; ++round) {
        Project base;
        const QUuid tracks[] = {fixtures::videoTrack(base), fixtures::videoTrack(base, 1)};
        QList<QUuid> ids;
        for (int track = 0; track < 2; ++track) {
            double t = 0;
            for (int i = 0; i < 12; ++i) {
                const double length = 0.5 + double(pick(8)) * 0.25;
                ids.append(fixtures::placeClip(base, tracks[track], t + nudges[pick(7)], length));
                // Clips overlap by 0.25 one time in four, leave a 0.5 gap 3/16 of the time, and
                // otherwise abut.
                t += length + (pick(4) == 0 ? -0.25 : pick(4) == 0 ? 0.5 : 0);
            }
        }
        // In a third of rounds, a copy under an existing id starts one second later.
        if (pick(3) == 0) {
            Clip twin = base.clips[pick(base.clips.size())];
            twin.start += 1;
            base.clips.append(twin);
        }
        QList<MagicEdit> edits;
        for (int k = 0; k < 30; ++k) {
            // Times from the base; a clip placed or moved by an earlier edit is met wherever
            // it went.
            const QUuid id = ids[pick(ids.size())];
            // Clips placed by earlier edits are not in the base, so their times come from this
            // fallback.
            const Clip fallback(tracks[0], ClipKind::video, 2, 1);
            const Clip *c = base.findClip(id) ? base.findClip(id) : &fallback;
            // Shifts run from -1 to 1 in quarter steps.
            const double shift = double(pick(9) - 4) * 0.25;
            switch (pick(5)) {
            case 0:
                edits.append(MagicEdit::trimHead({id}, c->start, c->start + shift));
                break;
            case 1:
                edits.append(MagicEdit::trimTail({id}, c->end(), c->end() + shift));
                break;
            case 2:
                edits.append(MagicEdit::move({id}, c->start, c->start + shift,
                                             pick(4) == 0 ? QHash<QUuid, QUuid>{{id, tracks[1]}}
                                                          : QHash<QUuid, QUuid>{}));
                break;
            case 3: {
                Clip placed(tracks[pick(2)], ClipKind::video, double(pick(40)) * 0.25, 0.5);
                ids.append(placed.id);
                edits.append(MagicEdit::place({placed}));
                break;
            }
            default:
                edits.append(MagicEdit::remove({id}));
            }
        }
        Project made;
        DraftPlan::plan(base, edits, made);
        // The plain edits, each overwriting in full, are the reference.
        const Project plain = draftApplied(base, edits);
        EXPECT_TRUE(made == plain) << "round " << round;
        // Rounds in which some overwrite does cut, so skipping them all would differ.
        const MagicEdit::SettleCheck never = [](const Project &, const QList<QUuid> &,
                                                const QList<qsizetype> &) { return false; };
        Project unsettled = base;
        for (const MagicEdit &e : edits)
            DraftPlan::applyEdit(unsettled, e, &never);
        // Counts the rounds where skipping every overwrite changes the result.
        cutRounds += !(unsettled == plain);
    }
    // More than 20 of the 60 rounds must have a real cut, so the equality check above is tested on
    // rounds where skipping matters.
    EXPECT_GT(cutRounds, 20);
}
