/*
 * Tests LocalRamp, which turns a ramp request into a plan of edits: ramping into every cut between
 * abutting shots, or slowing or speeding one moment in a single shot. Each case checks the
 * sentence the plan returns, the task titles, how tasks wait on one another through `after`, and
 * the clip timings in the plan's outcome. RampScene gives three fixed shots, and rampRandomProject
 * builds messy random edits from SeededRandom. The last test checks that a plan ending in "Close
 * gaps" gives the same project as rippling after each ramp in turn.
 */
#include "magic/LocalRamp.h"
#include "LocalCommandFixtures.h"

#include "magic/SeededRandom.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Three abutting 4-second shots on V1 from 0, cut from 10-second media.
struct RampScene {
    // The project the requests are planned against; tests read it and never change it.
    Project p;
    // Clip ids in timeline order, so a test can find each shot again in a plan's outcome.
    QList<QUuid> shots;
    RampScene() {
        const QUuid media = localfx::asset(p, u"long.mov"_s, 100);
        // Starts at 0, 4 and 8 with length 4, so the shots meet at cuts at 4 and 8 with no gap.
        for (int i = 0; i < 3; ++i)
            shots.append(localfx::clip(p, localfx::vTrack(p), i * 4, 4, media));
    }
};

} // namespace

// The expected sentences pin the peak speed each wording gives: only the "speed ramp" wording with
// 2x reports 200% here, and the other three all report 400%.
TEST(LocalRampCommand, RampsIntoCutsAndClosesTheGapsTheyLeave) {
    const RampScene s;
    const struct {
        const char *request;
        int edits;
        const char *said;
    } cases[] = {
        // Three ramps, then one edit that closes the gaps they leave.
        {"ramp into the cuts", 4, "Ramped up to 400% into 2 cuts and back down out of them."},
        {"speed ramp into the cuts 2x", 4,
         "Ramped up to 200% into 2 cuts and back down out of them."},
        {"speed ramp into the cuts at 50%", 4,
         "Ramped up to 400% into 2 cuts and back down out of them."},
        {"ramp into the cuts 2x", 4, "Ramped up to 400% into 2 cuts and back down out of them."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const QString r = QString::fromUtf8(c.request);
        // plan is only tried on text that handles accepts, as a caller would do.
        ASSERT_TRUE(LocalRamp::handles(r));
        // Empty pointers, with no selection and no playhead, so every cut in the scene is ramped.
        const LocalPointed::Outcome o = LocalRamp::plan(r, {}, s.p);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        ASSERT_TRUE(o.plan);
        // Two cuts give three ramped shots (the first ramps out, the middle one on both sides, the
        // last ramps in), plus the gap-closing edit.
        ASSERT_EQ(o.plan->tasks.size(), c.edits);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(o.plan->tasks[i].edit.title(), u"Speed ramp"_s);
        EXPECT_EQ(o.plan->tasks[3].edit.title(), u"Close gaps"_s);
        // The ramps play side by side; the gaps close once they are over.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(o.plan->tasks[i].after.isEmpty());
        // `after` lists the indices of tasks that must finish first, so the close waits on all
        // three ramps.
        EXPECT_EQ(o.plan->tasks[3].after, QList<int>({0, 1, 2}));
        // outcome() is the project after every task has run, which is what the timings below are
        // read from.
        const Project out = o.plan->outcome();
        QList<Clip> shots;
        for (const QUuid &id : s.shots)
            shots.append(*out.findClip(id));
        EXPECT_TRUE(shots[0].ramp);
        for (int i = 0; i + 1 < shots.size(); ++i) {
            // A shot that ramps up into a cut plays its source faster, so its 4 seconds of
            // timeline get shorter.
            EXPECT_LT(shots[i].duration, 4); // faster into the cut, so shorter
            // The next shot must start exactly where this one now ends, showing the closing edit
            // left no gap.
            EXPECT_NEAR(shots[i + 1].start, shots[i].end(), 1e-9) << "gap at cut " << i;
        }
    }
}

// A gap of 0.4/30 s between the shots still counts as a cut, while a full 1/30 s gap leaves
// nothing to ramp into.
TEST(LocalRampCommand, ShotsMeetWithinHalfAFrame) {
    const struct {
        double gap;
        const char *said;
    } cases[] = {
        {1.0 / 30, "There are no cuts between shots to ramp into."},
        {0.4 / 30, "Ramped up to 400% into 1 cut and back down out of it."},
    };
    for (const auto &c : cases) {
        Project p;
        localfx::clip(p, localfx::vTrack(p), 0, 4);
        // The second shot starts 4 + gap, leaving exactly `gap` seconds of empty timeline after
        // the first.
        localfx::clip(p, localfx::vTrack(p), 4 + c.gap, 4);
        EXPECT_EQ(LocalRamp::plan(u"ramp into the cuts"_s, {}, p).said, QString::fromUtf8(c.said))
            << c.gap;
    }
}

// Playhead 6 sits halfway through the second shot (timeline 4 to 8), 4.2 just after its start, and
// 50 past the whole 12-second scene.
TEST(LocalRampCommand, RampsAMomentAroundThePlayhead) {
    const RampScene s;
    MagicPointers middle;
    middle.playhead = 6; // the middle of the second shot's source
    MagicPointers early;
    early.playhead = 4.2;
    MagicPointers outside;
    outside.playhead = 50;
    const struct {
        const char *request;
        MagicPointers ptr;
        int shot;
        double speed;
        double centre;
        const char *label;
        const char *said;
    } cases[] = {
        {"speed ramp here", middle, 1, 0.3, 0.5, "Slow-mo ramp",
         "Slowed a moment in the shot to 30%, easing in and out of it."},
        {"slow-mo moment", middle, 1, 0.5, 0.5, "Slow-mo ramp",
         "Slowed a moment in the shot to 50%, easing in and out of it."},
        {"normal speed ramp", middle, 1, 0.3, 0.5, "Slow-mo ramp",
         "Slowed a moment in the shot to 30%, easing in and out of it."},
        {"fast ramp", outside, 0, 3, 0.5, "Speed ramp",
         "Sped up a moment in the shot to 300%, easing in and out of it."},
        {"speed ramp here", early, 1, 0.3, 0.2, "Slow-mo ramp",
         "Slowed a moment in the shot to 30%, easing in and out of it."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const LocalPointed::Outcome o = LocalRamp::plan(QString::fromUtf8(c.request), c.ptr, s.p);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        ASSERT_TRUE(o.plan);
        ASSERT_EQ(o.plan->tasks.size(), 1);
        EXPECT_EQ(o.plan->tasks[0].edit.title(), QString::fromUtf8(c.label));
        // clipID names the one clip the ramp edits, which must be the shot the case expects.
        EXPECT_EQ(o.plan->tasks[0].edit.clipID(), s.shots[c.shot]);
        const Project out = o.plan->outcome();
        const Clip &shot = *out.findClip(s.shots[c.shot]);
        ASSERT_TRUE(shot.ramp);
        EXPECT_DOUBLE_EQ(shot.speed, c.speed);
        // Later shots follow the lengthened or shortened one.
        for (int i = c.shot; i + 1 < s.shots.size(); ++i)
            EXPECT_NEAR(out.findClip(s.shots[i + 1])->start, out.findClip(s.shots[i])->end(), 1e-9);
    }
}

// `none` holds only an image clip, so it has no video shots. `locked` locks V1 and selects a clip
// on V2.
TEST(LocalRampCommand, RefusesWithoutVideoOrOnALockedMainTrack) {
    Project none;
    localfx::clip(none, localfx::vTrack(none), 0, 4, std::nullopt, ClipKind::image);
    RampScene locked;
    localfx::lock(locked.p, localfx::vTrack(locked.p));
    const QUuid elsewhere = localfx::clip(locked.p, localfx::vTrack(locked.p, 1), 0, 4);
    MagicPointers sel;
    sel.selected = {elsewhere};
    EXPECT_EQ(LocalRamp::plan(u"ramp into the cuts"_s, {}, none).said,
              u"There are no video shots on the timeline."_s);
    // The selection lies off the main track, yet the locked main track alone makes plan refuse,
    // with no plan and a sentence saying why.
    const LocalPointed::Outcome o = LocalRamp::plan(u"speed ramp @selected"_s, sel, locked.p);
    EXPECT_FALSE(o.plan);
    EXPECT_EQ(o.said, u"The main video track is locked, so nothing was changed."_s);
    // handles accepts this text as well, so refusals come from plan and not from handles.
    EXPECT_TRUE(LocalRamp::handles(u"trampoline shots"_s));
}

namespace {

// A random edit for the ramps: mostly abutting shots on V1 (some overlapping, some apart, off
// the frame grid, at other speeds, from media too short for them), linked sound on A1 or a
// linked picture on V2 for some, a title and music that follow nothing, random locks and now
// and then a clip that shares another's id.
Project rampRandomProject(SeededRandom &random, QList<QUuid> &shots) {
    Project p;
    // The frame rate varies between 25 and 30, so the half-frame test for a cut is tried at both.
    p.fps = random.next() < 0.5 ? 25 : 30;
    QList<QUuid> media;
    // Three media files with random lengths, shared in turn by the shots; some may be too short
    // for the shots cut from them.
    for (int i = 0; i < 3; ++i)
        media.append(localfx::asset(p, u"m"_s + QString::number(i) + u".mov"_s,
                                    1 + random.next() * 12, MediaKind::video, true));
    // t is where the next shot starts on V1; it opens somewhere in the first second.
    double t = random.next();
    // From 2 to 8 shots.
    const int n = 2 + int(random.next() * 7);
    for (int i = 0; i < n; ++i) {
        // Lengths run from 0.4 to 4.4 s in steps of 1/37, so shot ends mostly fall off the frame
        // grid.
        const double d = 0.4 + std::round(random.next() * 4 * 37) / 37;
        const QUuid v = localfx::clip(p, localfx::vTrack(p), t, d, media[i % 3]);
        shots.append(v);
        Clip &shot = *p.editClip(v);
        // Source starts land on 1/30 s steps.
        shot.sourceStart = std::round(random.next() * 30) / 30;
        const double speedPick = random.next();
        // Speeds are 1 in 60% of shots, 0.5 in 20%, 2 in 15% and 150 in 5%.
        shot.speed = speedPick < 0.6 ? 1 : speedPick < 0.8 ? 0.5 : speedPick < 0.95 ? 2 : 150;
        const double partner = random.next();
        // 45% of shots get a linked sound copy on A1 and 15% a linked picture on V2. Below 0.1 the
        // partner is shifted 0.5 s, so linked clips do not always line up.
        if (partner < 0.6) {
            const QUuid track = partner < 0.45 ? localfx::aTrack(p) : localfx::vTrack(p, 1);
            const ClipKind kind = partner < 0.45 ? ClipKind::audio : ClipKind::video;
            // The copy takes a fresh id but shares a new linkID with the shot, which is how the
            // two are linked.
            Clip other = *p.findClip(v);
            other.id = QUuid::createUuid();
            other.trackID = track;
            other.kind = kind;
            other.start += partner < 0.1 ? 0.5 : 0;
            const QUuid link = QUuid::createUuid();
            p.editClip(v)->linkID = link;
            other.linkID = link;
            p.clips.append(other);
        }
        const double gap = random.next();
        // After each shot the next one abuts in 70% of cases, overlaps by 0.3 s in 10%, is 0.2
        // frame apart in 10% (under half a frame) and is 0.5 s apart in 10%.
        t += d + (gap < 0.7 ? 0 : gap < 0.8 ? -0.3 : gap < 0.9 ? 0.2 / p.fps : 0.5);
    }
    // A one-second title on V2 at a random time, linked to nothing.
    Clip title(localfx::vTrack(p, 1), ClipKind::text, random.next() * t, 1);
    p.clips.append(title);
    // Music on A1 as long as the whole V1 run, starting somewhere in the first two seconds.
    localfx::clip(p, localfx::aTrack(p), random.next() * 2, t, media[0], ClipKind::audio);
    // One time in ten a random clip is copied with its id kept, so two clips share one id.
    if (random.next() < 0.1) {
        Clip twin = p.clips[int(random.next() * double(p.clips.size()))];
        twin.trackID = localfx::aTrack(p);
        twin.kind = ClipKind::audio;
        twin.start += 0.25;
        p.clips.append(twin);
    }
    // Random locks on A1 or V2 test that locked clips stay put while V1 shifts.
    if (random.next() < 0.15)
        localfx::lock(p, localfx::aTrack(p));
    if (random.next() < 0.1)
        localfx::lock(p, localfx::vTrack(p, 1));
    return p;
}

} // namespace

// Several ramps become plain retimes and one edit closing the gaps. Its final project must be
// the one that rippling after each ramp in turn gives: each ramp edit of the plan is replayed
// inside `retimeRippling`, one after another, and the projects compared whole.
TEST(LocalRampCommand, ClosingTheGapsOnceMatchesRipplingEachRamp) {
    // A fixed seed makes each of the 160 rounds repeat exactly from run to run.
    SeededRandom random(41);
    const char *requests[] = {"ramp into the cuts", "speed ramp into the cuts @selected 2x",
                              "slow-mo moment @selected", "fast ramp @selected"};
    // Counts the rounds whose plan ended in "Close gaps", so the test knows that path was
    // exercised.
    int closed = 0;
    for (int round = 0; round < 160; ++round) {
        QList<QUuid> shots;
        const Project base = rampRandomProject(random, shots);
        MagicPointers pointers;
        pointers.playhead = random.next() * 10;
        for (const QUuid &id : shots)
            if (random.next() < 0.6)
                pointers.selected.append(id);
        const QString request = QString::fromUtf8(requests[round % 4]);
        const LocalPointed::Outcome o = LocalRamp::plan(request, pointers, base);
        // Refused requests (no cuts, locked track, nothing selected) give no plan and nothing to
        // compare.
        if (!o.plan)
            continue;
        const QList<MagicTask> &tasks = o.plan->tasks;
        const bool rewritten = tasks.last().edit.title() == u"Close gaps"_s;
        Project rippled = base;
        for (const MagicTask &task : tasks) {
            // With no gap-closing edit, the plan's own edits are simply replayed in order.
            if (!rewritten) {
                task.edit.apply(rippled, 1);
                continue;
            }
            if (task.edit.title() == u"Close gaps"_s)
                continue;
            // The ramped clip with its linked clips, minus locked ones, is the set the retime may
            // move, read from the untouched base.
            const IDSet ids = base.unlockedClipIDs(base.withLinkedClips({*task.edit.clipID()}));
            // Each ramp runs inside retimeRippling with that set, one after another in task order,
            // on a single running project.
            LocalCommand::retimeRippling(rippled, ids,
                                         [&task](Project &q) { task.edit.apply(q, 1); });
        }
        closed += rewritten;
        // Whole projects are compared; on a mismatch the V1 spans of both are printed one above
        // the other.
        EXPECT_TRUE(rippled == o.plan->outcome())
            << "round " << round << ": " << request.toStdString() << "\nV1 "
            << localfx::spans(rippled, localfx::vTrack(base)).toStdString() << "\n   "
            << localfx::spans(o.plan->outcome(), localfx::vTrack(base)).toStdString();
    }
    // More than 60 of the 160 rounds must take the gap-closing path, so the comparison is not
    // passed by refusals alone.
    EXPECT_GT(closed, 60);
}
