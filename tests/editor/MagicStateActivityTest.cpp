// The agent's activity line: each call shows its line at once and it stays 1.5 s after the
// call ends, unless a newer call replaced it.
#include "editor/MagicState.h"
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(MagicStateActivity, ANewerLineOutlivesTheEarlierCallsTimer) {
    ManualMainLoop loop;
    MagicState state;
    state.setMainLoop(&loop);

    const qint64 first = state.beginActivity(u"Reading the timeline"_s);
    state.endActivity(first);
    loop.advance(1.0);
    const qint64 second = state.beginActivity(u"Trimming clips"_s);
    state.endActivity(second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);

    loop.advance(0.6); // the first call's timer is due now
    EXPECT_EQ(state.activity(), u"Trimming clips"_s);
    loop.advance(0.8); // 1.4 s after the second end
    EXPECT_EQ(state.activity(), u"Trimming clips"_s);
    loop.advance(0.1);
    EXPECT_EQ(state.activity(), std::nullopt);
    EXPECT_EQ(state.activityID(), 2) << "the id is not published and never goes back";
}

TEST(MagicStateActivity, EndingTwiceOrEndingAStaleIdClearsOnlyTheLatestOnce) {
    ManualMainLoop loop;
    MagicState state;
    state.setMainLoop(&loop);
    int changes = 0;
    QObject::connect(&state, &MagicState::changed, [&] { ++changes; });

    const qint64 id = state.beginActivity(u"Looking"_s);
    state.endActivity(id);
    state.endActivity(id);
    loop.advance(1.5);
    EXPECT_EQ(state.activity(), std::nullopt);
    EXPECT_EQ(changes, 2) << "set once, cleared once";

    const qint64 old = state.beginActivity(u"One"_s);
    state.beginActivity(u"Two"_s);
    state.endActivity(old);
    loop.advance(2);
    EXPECT_EQ(state.activity(), u"Two"_s);
}

TEST(MagicStateActivity, ATimerOutlivingItsStateDoesNothing) {
    ManualMainLoop loop;
    {
        MagicState state;
        state.setMainLoop(&loop);
        state.endActivity(state.beginActivity(u"Gone"_s));
    }
    loop.advance(2); // must not touch the destroyed state
    SUCCEED();
}
