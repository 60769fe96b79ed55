/*
 * Tests the agent presence, a named and coloured cursor parked at a point that bobs, fades and is
 * removed by age. Time comes from a clock the test sets, and each step is an explicit tick call.
 * Each test builds a PresenceRig, which installs a fake show geometry on MagicShow for its
 * lifetime and routes the presence's clock to a field the test writes before each tick or park.
 * The last test connects the shared presence to MagicShow through the take hook and checks that a
 * performed edit starts from the parked point.
 */
#include "magic/AgentPresence.h"
#include "ShowFixtures.h"
#include "magic/MagicShow.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

// A presence on a clock the test sets, over a fake show window and settings of its own.
struct PresenceRig : EditorFixture {
    FakeShowGeometry geometry;
    AgentPresence presence;
    // Starts at 100, so each age in the tests is the clock minus 100; park stamps the clock value
    // current at the call.
    double clock = 100;
    PresenceRig() {
        // Must be installed before any park so reduced-motion and show checks read this fake; the
        // destructor clears it so nothing reaches this rig's geometry after the rig is gone.
        MagicShow::setGeometry(&geometry);
        // The lambda captures this, so the rig must outlive every tick; a write to clock takes
        // effect at the next tick or park.
        presence.setClock([this] { return clock; });
    }
    ~PresenceRig() { MagicShow::setGeometry(nullptr); }
    // Linear search by name; gives nullopt once the pose is gone, e.g. after remove or after its
    // life has run out.
    std::optional<AgentPresence::Pose> pose(const QString &name) const {
        for (const auto &p : presence.poses())
            if (p.name == name)
                return p;
        return std::nullopt;
    }
};

} // namespace

TEST(AgentPresence, CursorsFadeOverTheirLastHalfSecondThenGo) {
    PresenceRig rig;
    rig.presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(40, 60));
    EXPECT_TRUE(rig.presence.timerRunning());
    const struct {
        double age;
        double opacity;
        bool parked;
    } rows[] = {{0, 1, true}, {12, 1, true}, {12.4, 0.2, true}, {12.5, 0, true}, {12.6, 0, false}};
    for (const auto &row : rows) {
        rig.clock = 100 + row.age;
        rig.presence.tick();
        EXPECT_EQ(rig.presence.isParked(u"Claude"_s), row.parked) << row.age;
        if (row.parked) {
            EXPECT_NEAR(rig.pose(u"Claude"_s)->opacity, row.opacity, 1e-9) << row.age;
        }
    }
    // After the last cursor is gone, tick stops the timer.
    EXPECT_FALSE(rig.presence.timerRunning());
}

TEST(AgentPresence, BobsAroundItsPointWithTheTagBelow) {
    PresenceRig rig;
    rig.presence.park(u"Codex"_s, Qt::blue, nullptr, QPointF(40, 60));
    for (double t : {100.0, 100.3, 101.1}) {
        rig.clock = t;
        rig.presence.tick();
        const auto pose = *rig.pose(u"Codex"_s);
        // The bob is a sine with amplitude 2 and rate 2.2 per second, shifted by a phase computed
        // from the name alone; only y moves and x stays at the parked 40.
        const double bob = 2 * std::sin(t * 2.2 + AgentPresence::phase(u"Codex"_s));
        EXPECT_NEAR(pose.cursor.x(), 40, 1e-9);
        EXPECT_NEAR(pose.cursor.y(), 60 + bob, 1e-9);
        // The tag is a fixed 10 right and 18 below the cursor, so it moves with the bob.
        EXPECT_EQ(pose.tag, pose.cursor + QPointF(10, 18));
    }
    // The phase is a whole number kept within -6 to 6.
    const int phase = AgentPresence::phase(u"Codex"_s);
    EXPECT_GE(phase, -6);
    EXPECT_LE(phase, 6);
}

TEST(AgentPresence, ParkingTwiceKeepsOneCursorAtTheSecondPoint) {
    PresenceRig rig;
    rig.presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(10, 10));
    rig.presence.park(u"Codex"_s, Qt::blue, nullptr, QPointF(300, 10));
    rig.clock = 110;
    // Parking a name that is already parked moves it and restarts its age at clock 110, so the
    // count stays 2 rather than 3.
    rig.presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(200, 80));
    EXPECT_EQ(rig.presence.parkedCount(), 2);
    // Its 12.5 seconds start again from the second park; the other's do not.
    rig.clock = 121;
    // At 121 the re-parked cursor is 11 s old and still shown, while the other is 21 s old, past
    // 12.5, and gone.
    rig.presence.tick();
    EXPECT_TRUE(rig.presence.isParked(u"Claude"_s));
    EXPECT_FALSE(rig.presence.isParked(u"Codex"_s));
    // remove hands back the point where the cursor was parked; removing the same name again gives
    // nullopt.
    EXPECT_EQ(rig.presence.remove(u"Claude"_s), std::optional(QPointF(200, 80)));
    EXPECT_EQ(rig.presence.remove(u"Claude"_s), std::nullopt);
    EXPECT_EQ(rig.presence.parkedCount(), 0);
}

TEST(AgentPresence, ReducedMotionOrNoShownWorkParksNothing) {
    {
        PresenceRig rig;
        rig.geometry.reduced = true;
        // With reduced motion on, park adds nothing and starts no timer.
        rig.presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(10, 10));
        EXPECT_EQ(rig.presence.parkedCount(), 0);
        EXPECT_FALSE(rig.presence.timerRunning());
    }
    {
        PresenceRig rig;
        // Turning the magicShowWork setting off blocks parking in the same way.
        UserDefaults::setValue(u"magicShowWork"_s, false);
        rig.presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(10, 10));
        EXPECT_EQ(rig.presence.parkedCount(), 0);
        EXPECT_FALSE(rig.presence.timerRunning());
    }
    {
        // Reduced motion coming on takes every parked cursor away at the next tick.
        PresenceRig rig;
        rig.presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(10, 10));
        rig.geometry.reduced = true;
        rig.presence.tick();
        EXPECT_EQ(rig.presence.parkedCount(), 0);
        EXPECT_FALSE(rig.presence.timerRunning());
    }
}

TEST(AgentPresence, AHostWindowThatWentFreezesTheCursors) {
    PresenceRig rig;
    auto window = std::make_unique<QObject>();
    rig.presence.park(u"Claude"_s, Qt::red, window.get(), QPointF(10, 10));
    window.reset();
    // 30 s after parking, a cursor that kept ageing would be past its 12.5 s life; it is still
    // parked, so its age stopped when the window went.
    rig.clock = 130;
    rig.presence.tick();
    EXPECT_TRUE(rig.presence.isParked(u"Claude"_s));
}

// A live edit takes the agent's parked cursor and its show starts from there; landing at once
// (no window showing the timeline) still takes it away.
TEST(AgentPresence, ALiveEditTakesTheParkedCursor) {
    ShowFixture f;
    // No window shows the timeline, so the edit lands at once instead of being animated.
    f.geometry.shows = false;
    AgentPresence &shared = AgentPresence::shared();
    // The take hook lets MagicShow pull an agent's cursor out of the process-wide shared presence;
    // it is cleared at the end so later tests don't see it.
    MagicShow::setTakeHook([&shared](const QString &name) { return shared.remove(name); });
    shared.park(u"Claude"_s, Qt::red, nullptr, QPointF(70, 90));
    ASSERT_TRUE(shared.isParked(u"Claude"_s));
    const QList<QUuid> ids = f.seedClips(1);
    std::optional<QPointF> start;
    bool done = false;
    MagicShow::Performer performer{u"Claude"_s, Qt::red, std::nullopt, {}, {}, {}, false};
    // done receives the point the show started from, which should be the parked point.
    performer.done = [&](std::optional<QPointF> at) {
        start = at;
        done = true;
    };
    MagicShow::perform({MagicEdit::gain(ids[0], 0, -6)}, f.model.get(), performer);
    EXPECT_TRUE(done);
    EXPECT_EQ(start, std::optional(QPointF(70, 90)));
    // Taking the cursor also removes it from the presence.
    EXPECT_FALSE(shared.isParked(u"Claude"_s));
    MagicShow::setTakeHook({});
}
