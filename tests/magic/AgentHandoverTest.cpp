/*
 * Tests AgentHandover. showPlan turns an agent's list of MagicEdits into a MagicPlan of net steps,
 * linkedGroups orders clips in linked groups, and deliver hands edits to an editor model around a
 * running MagicShow. HandoverScene builds a small project and names its clips, so that plans
 * compare as short word lists. handoverSame compares two projects by clip id regardless of clip
 * order, and handoverApplied replays the raw edits to get the expected result. Table rows, a live
 * project that changed meanwhile and seeded random drafts all require the plan's outcome to match
 * the raw edits. The random test also applies tasks in random orders that respect each task's
 * after list. The delivery tests pump the Qt event loop, because delivery waits on real timers.
 */
#include "magic/AgentHandover.h"
#include "../model/ModelFixtures.h"
#include "ShowFixtures.h"
#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// V1: A 0-2 linked with its sound A' on A1 0-2, then B 2-4 and C 4-6; V2: T 1-3.
struct HandoverScene {
    // The project shared by every test. It is built once per test and then copied or read, never
    // edited in place by showPlan.
    Project p;
    QUuid v1, v2, a1;
    QUuid a, aSound, b, c, t;
    // Display names for the scene's clips. Clips the plan creates are absent from this map and
    // print as "new".
    QHash<QUuid, QString> names;
    HandoverScene() {
        v1 = fixtures::videoTrack(p);
        v2 = fixtures::videoTrack(p, 1);
        a1 = fixtures::audioTrack(p);
        a = fixtures::placeClip(p, v1, 0, 2);
        aSound = fixtures::placeClip(p, a1, 0, 2, ClipKind::audio);
        b = fixtures::placeClip(p, v1, 2, 2);
        c = fixtures::placeClip(p, v1, 4, 2);
        t = fixtures::placeClip(p, v2, 1, 2);
        // A and A' are linked, so removals and moves of A are expected to carry A' along, as the
        // ripple row shows.
        fixtures::link(p, {a, aSound});
        names = {{a, u"A"_s}, {aSound, u"A'"_s}, {b, u"B"_s}, {c, u"C"_s}, {t, u"T"_s}};
    }
    QString nameOf(const QUuid &id) const { return names.value(id, u"new"_s); }
    QString idList(const QList<QUuid> &ids) const {
        QStringList out;
        for (const QUuid &id : ids)
            out.append(nameOf(id));
        return out.join(u',');
    }
    // One task as a short word.
    QString word(const MagicEdit &e) const {
        if (const auto *r = e.as<MagicEdit::Remove>())
            return u"remove "_s + idList(r->ids) + (r->ripple ? u" ripple"_s : QString());
        if (const auto *m = e.as<MagicEdit::Move>())
            return u"move %1 %2>%3"_s.arg(idList(m->ids)).arg(m->from).arg(m->to) +
                   (m->tracks.isEmpty() ? QString() : u" tracks"_s);
        if (const auto *h = e.as<MagicEdit::TrimHead>())
            return u"trimHead %1 %2>%3"_s.arg(idList(h->ids)).arg(h->from).arg(h->to);
        if (const auto *h = e.as<MagicEdit::TrimTail>())
            return u"trimTail %1 %2>%3"_s.arg(idList(h->ids)).arg(h->from).arg(h->to);
        if (const auto *pl = e.as<MagicEdit::Place>()) {
            QStringList texts;
            for (const Clip &clip : pl->clips)
                texts.append(u"'"_s + (clip.kind == ClipKind::text ? clip.text.string : QString()) +
                             u"'"_s);
            return u"place "_s + texts.join(u',');
        }
        if (const auto *ch = e.as<MagicEdit::Change>())
            return u"change "_s + (ch->clip ? nameOf(*ch->clip) + u" "_s : QString()) + ch->label;
        if (const auto *ty = e.as<MagicEdit::Type>())
            return u"type "_s + ty->text;
        if (const auto *f = e.as<MagicEdit::FadeIn>())
            return u"fadeIn %1"_s.arg(f->to);
        if (const auto *g = e.as<MagicEdit::Gain>())
            return u"gain "_s + nameOf(g->clip);
        // Cases not handled above fall back to the edit's own title.
        return e.title();
    }
    QStringList words(const MagicPlan &plan) const {
        QStringList out;
        for (const MagicTask &task : plan.tasks)
            out.append(word(task.edit));
        return out;
    }
};

// Takes the project by value and empties its clips, so that == compares only the fields around
// them.
Project handoverWithoutClips(Project p) {
    p.clips = SharedList<Clip>();
    return p;
}

// The same clips by id and the same project around them.
::testing::AssertionResult handoverSame(const Project &x, const Project &y) {
    if (!(handoverWithoutClips(x) == handoverWithoutClips(y)))
        return ::testing::AssertionFailure() << "the projects differ outside their clips";
    // Clips are keyed by id, so order within the list does not matter. QHash::insert replaces, so
    // a repeated id keeps its last clip.
    QHash<QUuid, Clip> xs, ys;
    for (const Clip &c : x.clips)
        xs.insert(c.id, c);
    for (const Clip &c : y.clips)
        ys.insert(c.id, c);
    // Equal sizes, plus every x id found in y with an equal clip, mean both maps hold the same ids
    // and the same clips.
    if (xs.size() != ys.size())
        return ::testing::AssertionFailure() << xs.size() << " clips against " << ys.size();
    for (auto it = xs.cbegin(); it != xs.cend(); ++it)
        if (!ys.contains(it.key()) || !(ys[it.key()] == *it))
            return ::testing::AssertionFailure()
                   << "clip " << it.key().toString().toStdString() << " differs";
    return ::testing::AssertionSuccess();
}

// Applies the raw edits in list order to a copy of the project. The result is the reference
// outcome each plan must match.
Project handoverApplied(Project p, const QList<MagicEdit> &edits) {
    for (const MagicEdit &e : edits)
        e.apply(p, 1);
    return p;
}

MagicEdit handoverSetSpeed(const QUuid &id) {
    // A Change edit that doubles the clip's speed and halves its duration, doing nothing if the id
    // is gone. Its label "Speed" is expected back as "change B Edit", so the plan relabels the
    // change.
    return MagicEdit::change(id, u"Speed"_s, [id](Project &p) {
        if (Clip *clip = p.editClip(id)) {
            clip->speed = 2;
            clip->duration /= 2;
        }
    });
}

} // namespace

TEST(AgentHandover, NetStepsReplaceTheAgentsEdits) {
    const HandoverScene s;
    const struct {
        const char *name;
        std::function<QList<MagicEdit>(const HandoverScene &)> edits;
        QStringList expected;
        bool rewritten;
    } rows[] = {
        {"a linked pair deleted with ripple",
         [](const HandoverScene &s) {
             return QList{MagicEdit::remove({s.a, s.aSound}, true)};
         },
         {u"remove A,A'"_s, u"move B 2>0"_s, u"move C 4>2"_s},
         true},
        {"one clip moved three times",
         [](const HandoverScene &s) {
             // Three successive moves collapse into one net move from the first start to the last
             // end: 4 to 7, 7 to 9 and 9 to 8 give 4 to 8.
             return QList{MagicEdit::move({s.c}, 4, 7), MagicEdit::move({s.c}, 7, 9),
                          MagicEdit::move({s.c}, 9, 8)};
         },
         {u"move C 4>8"_s},
         true},
        {"a clip trimmed at its head",
         [](const HandoverScene &s) { return QList{MagicEdit::trimHead({s.c}, 4, 4.5)}; },
         {u"trimHead C 4>4.5"_s},
         true},
        {"a clip trimmed at its tail",
         [](const HandoverScene &s) { return QList{MagicEdit::trimTail({s.c}, 6, 5)}; },
         {u"trimTail C 6>5"_s},
         true},
        {"a speed change",
         [](const HandoverScene &s) { return QList{handoverSetSpeed(s.b)}; },
         {u"change B Edit"_s},
         true},
        {"a new title with a gain",
         [](const HandoverScene &s) {
             Clip title(s.v2, ClipKind::text, 6, 2);
             title.text.string = u"Hello"_s;
             title.fadeIn = 0.5;
             return QList{MagicEdit::place({title})};
         },
         {u"place ''"_s, u"fadeIn 0.5"_s, u"type Hello"_s},
         true},
        {"only the frame size",
         [](const HandoverScene &) {
             // Only the frame size changes, and the plan shows it as one project-wide change
             // labelled Sequence.
             return QList{MagicEdit::change(std::nullopt, u"Size"_s,
                                            [](Project &p) { p.width = 1080, p.height = 1920; })};
         },
         {u"change Sequence"_s},
         true},
        {"edits that cancel out",
         [](const HandoverScene &s) {
             const Clip extra(s.v2, ClipKind::solid, 8, 1);
             // A clip placed and then removed leaves no net difference, so the plan is empty but
             // still counts as rewritten.
             return QList{MagicEdit::place({extra}), MagicEdit::remove({extra.id})};
         },
         {},
         true},
        {"a move onto a clip that moved away later in the list",
         [](const HandoverScene &s) {
             // B leaves 2 before A and A' arrive there. For this list the plan keeps the agent's
             // own two moves and reports no rewrite.
             return QList{MagicEdit::move({s.b}, 2, 10), MagicEdit::move({s.a, s.aSound}, 0, 2)};
         },
         {u"move B 2>10"_s, u"move A,A' 0>2"_s},
         false},
    };
    for (const auto &row : rows) {
        const QList<MagicEdit> edits = row.edits(s);
        const AgentHandover::ShowPlan result = AgentHandover::showPlan(s.p, edits);
        EXPECT_EQ(s.words(result.plan), row.expected) << row.name;
        EXPECT_EQ(result.rewritten, row.rewritten) << row.name;
        // Whatever steps the plan chose, its outcome must equal the raw edits replayed on the
        // scene.
        EXPECT_TRUE(handoverSame(result.plan.outcome(), handoverApplied(s.p, edits))) << row.name;
        for (const MagicTask &task : result.plan.tasks)
            EXPECT_EQ(task.delay, 0) << row.name;
    }
}

TEST(AgentHandover, EditsReplayOntoALiveProjectThatChangedMeanwhile) {
    const HandoverScene s;
    Project live = s.p;
    // The live project differs from the scene. The plan is built on live, keeps T at 12 while
    // still adding T's gain, and records live as its origin.
    live.editClip(s.t)->start = 12; // the person moved T while the agent worked
    const QList<MagicEdit> edits{MagicEdit::move({s.c}, 4, 8), MagicEdit::gain(s.t, 0, -6)};
    const auto result = AgentHandover::showPlan(live, edits);
    EXPECT_TRUE(result.rewritten);
    EXPECT_EQ(s.words(result.plan), (QStringList{u"move C 4>8"_s, u"gain T"_s}));
    EXPECT_EQ(fixtures::clipOf(result.plan.outcome(), s.t).start, 12);
    EXPECT_EQ(*result.plan.origin, live);
}

TEST(AgentHandover, LinkedGroupsFollowStartThenRow) {
    const HandoverScene s;
    // Both at 0: A on V1 and T moved to 0 on V2; V2 is the higher row and comes first.
    Project p = s.p;
    p.editClip(s.t)->start = 0;
    const QList<Clip> clips{fixtures::clipOf(p, s.c), fixtures::clipOf(p, s.aSound),
                            fixtures::clipOf(p, s.a), fixtures::clipOf(p, s.t)};
    QStringList got;
    for (const auto &group : AgentHandover::linkedGroups(clips, p)) {
        QList<QUuid> ids;
        for (const Clip &c : group)
            ids.append(c.id);
        got.append(s.idList(ids));
    }
    // T and A both start at 0, and T's higher row puts it first. The linked pair A',A forms one
    // group, and C at 4 comes last.
    EXPECT_EQ(got, (QStringList{u"T"_s, u"A',A"_s, u"C"_s}));
}

// Random drafts on one project: whichever list is chosen, the plan leads where the agent's
// edits led, in every order its dependencies allow.
TEST(AgentHandover, RandomDraftsLandWhereTheAgentsEditsLed) {
    const HandoverScene s;
    int rewritten = 0;
    // Ten fixed seeds, so a failure can be reproduced by its seed number.
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        SeededRandom random(seed);
        // Scales random.next() by n and truncates the result to an index.
        auto pick = [&](qsizetype n) { return qsizetype(random.next() * double(n)); };
        Project draft = s.p;
        QList<MagicEdit> edits;
        for (int step = 0; step < 12; ++step) {
            if (draft.clips.isEmpty())
                break;
            const Clip c = draft.clips[pick(draft.clips.size())];
            // pick(20) gives 0 to 19, so targets run from 0 to 9.5 in half-second steps.
            const double to = double(pick(20)) / 2;
            std::optional<MagicEdit> e;
            switch (pick(10)) {
            case 0:
                e = MagicEdit::move({c.id}, c.start, to,
                                    c.kind == ClipKind::audio ? QHash<QUuid, QUuid>{}
                                                              : QHash<QUuid, QUuid>{{c.id, s.v2}});
                break;
            case 1:
                e = MagicEdit::trimTail({c.id}, c.end(), c.end() - 0.5);
                break;
            case 2:
                e = MagicEdit::trimHead({c.id}, c.start, c.start + 0.25);
                break;
            case 3:
                e = MagicEdit::gain(c.id, c.gainDB, -double(pick(12)));
                break;
            case 4:
                e = MagicEdit::fadeOut(c.id, 0.25 * double(pick(4)));
                break;
            case 5:
                e = MagicEdit::look(c.id, u"Warm"_s);
                break;
            case 6:
                e = MagicEdit::remove({c.id}, pick(2) == 1);
                break;
            case 7: {
                Clip added(s.v2, ClipKind::solid, to, 1);
                added.gainDB = -3;
                e = MagicEdit::place({added});
                break;
            }
            case 8:
                e = MagicEdit::transition(c.id, Transition{TransitionKind::dissolve, 0.5});
                break;
            default:
                e = MagicEdit::move({c.id}, c.start, to);
                break;
            }
            // Each edit is applied to the draft at once, so the next edit's "from" values match
            // the clip as it now stands.
            e->apply(draft, 1);
            edits.append(*e);
        }
        const Project target = handoverApplied(s.p, edits);
        const auto result = AgentHandover::showPlan(s.p, edits);
        rewritten += result.rewritten ? 1 : 0;
        ASSERT_TRUE(handoverSame(result.plan.outcome(), target)) << "seed " << seed;

        // Twenty orders that keep every task after the tasks it waits for.
        const QList<MagicTask> &tasks = result.plan.tasks;
        // Twenty random orders, each valid as a dependency order: at every step one not-yet-done
        // task is chosen from those whose after indices are all done.
        for (int order = 0; order < 20; ++order) {
            QList<bool> done(tasks.size(), false);
            Project p = s.p;
            for (qsizetype placed = 0; placed < tasks.size(); ++placed) {
                QList<qsizetype> ready;
                for (qsizetype i = 0; i < tasks.size(); ++i) {
                    bool ok = !done[i];
                    for (int j : tasks[i].after)
                        ok = ok && done[j];
                    if (ok)
                        ready.append(i);
                }
                // An empty ready list would mean the after links form a cycle, or point at a task
                // that can never run.
                ASSERT_FALSE(ready.isEmpty());
                const qsizetype next = ready[pick(ready.size())];
                tasks[next].edit.apply(p, 1);
                done[next] = true;
            }
            EXPECT_TRUE(handoverSame(p, target)) << "seed " << seed << " order " << order;
        }
    }
    // The rewrite is the usual road, not the exception.
    EXPECT_GT(rewritten, 0);
}

namespace {

// Lets the event loop run until `ready` holds (the delivery's 50 ms checks are real timers).
bool handoverWaitFor(const std::function<bool()> &ready) {
    // Pumps events in 20 ms slices for up to 10 s, then returns a final check of the condition.
    QElapsedTimer waited;
    waited.start();
    while (!ready() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ready();
}

} // namespace

// A delivery waits for a running show to end and commits on top of it, never under it.
TEST(AgentHandoverDeliver, WaitsForTheRunningShowThenPlaysAsOneStep) {
    ShowFixture f;
    const QList<QUuid> ids = f.seedClips(2);
    // A running show moves the second clip from 2 to 6. The delivery below must wait until this
    // show ends.
    MagicPlan running{f.model->project(), {MagicTask(MagicEdit::move({ids[1]}, 2, 6))}};
    ASSERT_TRUE(MagicShow::play(running, f.model.get()));
    ASSERT_TRUE(MagicShow::isRunning());

    std::optional<AgentHandover::Delivered> delivered;
    AgentHandover::deliver(f.model.get(), {MagicEdit::gain(ids[0], 0, -6)},
                           {{}, [&](AgentHandover::Delivered d) { delivered = d; }});
    // After 120 ms of events the show is still running, so nothing is delivered and the gain is
    // still 0.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 120);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(fixtures::clipOf(f.model->project(), ids[0]).gainDB, 0);

    f.playOut();
    ASSERT_FALSE(MagicShow::isRunning());
    // Once the first show ends, the delivery starts a show of its own. Advancing the fixture loop
    // in 0.1 steps then lets that show play to its end.
    ASSERT_TRUE(handoverWaitFor([] { return MagicShow::isRunning(); }));
    ASSERT_TRUE(handoverWaitFor([&] {
        f.loop.advance(0.1);
        return delivered.has_value();
    }));
    EXPECT_TRUE(delivered->changed);
    EXPECT_FALSE(delivered->closed);
    // Both shows' changes stand, each its own undo step.
    EXPECT_EQ(fixtures::clipOf(f.model->project(), ids[0]).gainDB, -6);
    EXPECT_EQ(fixtures::clipOf(f.model->project(), ids[1]).start, 6);
    // Two undo steps: one for the move show and one for the delivered gain.
    EXPECT_EQ(f.model->undoStack().size(), 2);
}

TEST(AgentHandoverDeliver, HiddenWindowNoChangeAndClosedTab) {
    ShowFixture f;
    const QList<QUuid> ids = f.seedClips(1);
    auto deliverNow = [&](EditorModel *model, QList<MagicEdit> edits) {
        // The callback sets got before deliver returns only when the delivery finishes at once.
        // That is why a hidden window and a closed tab can be checked without pumping events.
        std::optional<AgentHandover::Delivered> got;
        AgentHandover::deliver(model, std::move(edits),
                               {{}, [&](AgentHandover::Delivered d) { got = d; }});
        return got;
    };
    // A hidden window: the edits land at once, as one step.
    f.geometry.shows = false;
    auto got = deliverNow(f.model.get(), {MagicEdit::gain(ids[0], 0, -6)});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->changed);
    EXPECT_EQ(f.model->undoStack().size(), 1);
    // Edits that lead back to the project as it is: nothing changed, no step.
    got = deliverNow(f.model.get(),
                     {MagicEdit::gain(ids[0], -6, -3), MagicEdit::gain(ids[0], -3, -6)});
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->changed);
    EXPECT_EQ(f.model->undoStack().size(), 1);
    // A stopped run drops the delivery without an answer.
    bool answered = false;
    AgentHandover::deliver(
        f.model.get(), {MagicEdit::gain(ids[0], -6, 0)},
        {[] { return true; }, [&](AgentHandover::Delivered) { answered = true; }});
    EXPECT_FALSE(answered);
    EXPECT_EQ(fixtures::clipOf(f.model->project(), ids[0]).gainDB, -6);
    // A tab that went.
    got = deliverNow(nullptr, {MagicEdit::gain(ids[0], 0, -6)});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->closed);
    EXPECT_FALSE(got->changed);
}
