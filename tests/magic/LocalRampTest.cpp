#include "magic/LocalRamp.h"
#include "LocalCommandFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Three abutting 4-second shots on V1 from 0, cut from 10-second media.
struct RampScene {
    Project p;
    QList<QUuid> shots;
    RampScene() {
        const QUuid media = localfx::asset(p, u"long.mov"_s, 100);
        for (int i = 0; i < 3; ++i)
            shots.append(localfx::clip(p, localfx::vTrack(p), i * 4, 4, media));
    }
};

} // namespace

TEST(LocalRampCommand, RampsIntoCutsAndClosesTheGapsTheyLeave) {
    const RampScene s;
    const struct {
        const char *request;
        int edits;
        const char *said;
    } cases[] = {
        {"ramp into the cuts", 3, "Ramped up to 400% into 2 cuts and back down out of them."},
        {"speed ramp into the cuts 2x", 3,
         "Ramped up to 200% into 2 cuts and back down out of them."},
        {"speed ramp into the cuts at 50%", 3,
         "Ramped up to 400% into 2 cuts and back down out of them."},
        {"ramp into the cuts 2x", 3, "Ramped up to 400% into 2 cuts and back down out of them."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const QString r = QString::fromUtf8(c.request);
        ASSERT_TRUE(LocalRamp::handles(r));
        const LocalPointed::Outcome o = LocalRamp::plan(r, {}, s.p);
        EXPECT_EQ(o.said, QString::fromUtf8(c.said));
        ASSERT_TRUE(o.plan);
        EXPECT_EQ(o.plan->tasks.size(), c.edits);
        const Project out = o.plan->outcome();
        QList<Clip> shots;
        for (const QUuid &id : s.shots)
            shots.append(*out.findClip(id));
        EXPECT_TRUE(shots[0].ramp);
        for (int i = 0; i + 1 < shots.size(); ++i) {
            EXPECT_LT(shots[i].duration, 4); // faster into the cut, so shorter
            EXPECT_NEAR(shots[i + 1].start, shots[i].end(), 1e-9) << "gap at cut " << i;
        }
    }
}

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
        localfx::clip(p, localfx::vTrack(p), 4 + c.gap, 4);
        EXPECT_EQ(LocalRamp::plan(u"ramp into the cuts"_s, {}, p).said, QString::fromUtf8(c.said))
            << c.gap;
    }
}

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
    const LocalPointed::Outcome o = LocalRamp::plan(u"speed ramp @selected"_s, sel, locked.p);
    EXPECT_FALSE(o.plan);
    EXPECT_EQ(o.said, u"The main video track is locked, so nothing was changed."_s);
    EXPECT_TRUE(LocalRamp::handles(u"trampoline shots"_s));
}
