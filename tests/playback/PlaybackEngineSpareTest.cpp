/*
 * Checks the spare player: a second CompositionPlayer that waits, paused and prepared, at a loop
 * or marked-range start, and at a scheduled host time changes places with the main player. The
 * same spare carries a rebuilt item when a structural edit arrives during playback (a hand-off).
 * Each test loads and settles through the EngineTest fixture, advances time with pump, runClock or
 * clock->advance, and reads internal state through Probe. A loop wrap follows one order: set a
 * loop span, wait for loopArmed, run the clock until swapAt is set, then until swapCount rises.
 */
#include "playback/PlaybackEngine.h"

#include "PlaybackEngineProbe.h"

#include <gtest/gtest.h>

using namespace enginecore;

namespace {

class PlaybackEngineSpare : public EngineTest {
  protected:
    // Loaded, settled and playing from `from`, with the host clock past the start.
    void playFrom(const Project &project, double from) {
        ASSERT_TRUE(loadAndSettle(project));
        engine->play(from);
        // scheduledStart is cleared once the player's clock has reached the start host time, so
        // when this wait ends the main player must be running.
        ASSERT_TRUE(runClock([&] { return !Probe::scheduledStart(*engine); }, 1));
        ASSERT_NE(Probe::player(*engine)->rate(), 0);
    }
    // The same picture trimmed differently: another structure, so another signature.
    Project trimmed(Project project) {
        project.clips.edit(0).sourceStart = 0.5;
        return project;
    }
};

} // namespace

TEST_F(PlaybackEngineSpare, LoopSpareStandsAtTheStartStartsLateAndWrapsOnce) {
    const Project project = pictureProject(6);
    playFrom(project, 3.0);
    // The span is set while playing at 3.0, so the spare must be prepared behind the running
    // picture and left paused at the loop start.
    engine->setLoopSpan(std::make_pair(2.0, 4.0));
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), 2.0);
    EXPECT_FALSE(Probe::swapAt(*engine));
    // Only the spare's work gives way to the picture on screen.
    EXPECT_TRUE(Probe::spare(*engine)->givesWay());
    EXPECT_FALSE(Probe::player(*engine)->givesWay());

    // The spare starts on the first tick with less than 0.25 s to the loop end.
    double remainingAtStart = -1;
    double remainingBefore = -1;
    // The predicate keeps the remaining time of the last tick that had no swap scheduled. For
    // example, a tick at player time 3.70 leaves 0.30 s and records it, and a later tick at 3.80
    // leaves 0.20 s and starts the spare, with swapAt about 0.20 s ahead of now.
    ASSERT_TRUE(runClock([&] {
        const double remaining = 4.0 - Probe::player(*engine)->currentTime();
        if (Probe::swapAt(*engine))
            return true;
        remainingBefore = remaining;
        return false;
    }));
    remainingAtStart = *Probe::swapAt(*engine) - Probe::now(*engine);
    EXPECT_GE(remainingBefore, 0.25);
    EXPECT_LT(remainingAtStart, 0.25);
    EXPECT_GE(remainingAtStart, 0);
    // Starting the spare does not count as a wrap: the flag is raised only by the swap itself.
    EXPECT_FALSE(engine->takeWrapped());

    const std::shared_ptr<CompositionPlayer> spare = Probe::spare(*engine);
    // swapCount reaching exactly 1 means the players changed places once, at the loop end.
    ASSERT_TRUE(runClock([&] { return engine->swapCount() == 1; }, 1));
    EXPECT_EQ(Probe::player(*engine), spare) << "the players changed places";
    EXPECT_FALSE(Probe::player(*engine)->givesWay());
    EXPECT_TRUE(Probe::spare(*engine)->givesWay());
    EXPECT_NEAR(engine->currentTime(), 2.0, 0.05);
    // takeWrapped reads and clears the flag, so the second call reports false.
    EXPECT_TRUE(engine->takeWrapped());
    EXPECT_FALSE(engine->takeWrapped());
    // The next wrap is prepared at once on the other player.
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), 2.0);
    // Re-arming on the other player prepares the next wrap without swapping again.
    EXPECT_EQ(engine->swapCount(), 1);

    // The project has no sound: the picture keeps its own clock through the wraps and is never
    // put back past the loop's end.
    int ended = 0;
    engine->onEnded = [&] { ++ended; };
    const double wrappedAt = engine->currentTime();
    // The predicate must stay false for the whole 1.2 s: no end, no jump back below the loop start
    // and no time beyond 4.0. Starting near 2.0, the run ends near 3.2, still before the loop end.
    EXPECT_FALSE(runClock(
        [&] {
            const double t = engine->currentTime();
            return ended > 0 || t < 2.0 - 0.05 || t > 4.0;
        },
        1.2));
    EXPECT_NEAR(engine->currentTime(), wrappedAt + 1.2, 0.1);
    EXPECT_EQ(ended, 0);
}

TEST_F(PlaybackEngineSpare, IdleSpareWaitsAtTheMarkedRangeStartSoTheFirstWrapIsReady) {
    Project project = pictureProject(6);
    project.inPoint = 2.0;
    project.outPoint = 3.5;
    // The marked range is 2.0 to 3.5, and the project is loaded with the picture standing at 3.0,
    // inside it.
    ASSERT_TRUE(loadAndSettle(project, 3.0));
    ASSERT_TRUE(pump([&] { return Probe::spareReady(*engine); }));
    EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), 2.0);
    // The idle spare stands paused at the range start.
    EXPECT_EQ(Probe::spare(*engine)->rate(), 0);

    // Looping the range finds the spare ready: no new preparation, armed before playing.
    const quint64 priming = Probe::priming(*engine);
    engine->setLoopSpan(std::make_pair(2.0, 3.5));
    EXPECT_TRUE(engine->loopArmed());
    // An unchanged priming count shows the waiting spare was reused as the loop spare.
    EXPECT_EQ(Probe::priming(*engine), priming);
    // Playing from 3.0 leaves 0.5 s to the loop end, so one swap follows within the clock run.
    engine->play(std::nullopt);
    ASSERT_TRUE(runClock([&] { return engine->swapCount() == 1; }, 1));
    EXPECT_TRUE(engine->takeWrapped());
    EXPECT_NEAR(engine->currentTime(), 2.0, 0.05);

    // Paused, the spare goes back to the range start; moved or removed, the range moves it.
    engine->pause();
    // With the loop removed while paused, the spare still goes back to the marked range start.
    engine->setLoopSpan(std::nullopt);
    ASSERT_TRUE(pump([&] { return Probe::spareReady(*engine); }));
    EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), 2.0);
    const struct {
        const char *name;
        std::optional<double> in;
    } cases[] = {{"range moved", 1.0}, {"range removed", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        project.inPoint = c.in;
        // A moved range keeps its 1.5 s length, 1.0 to 2.5; a removed range has neither in nor out
        // point.
        project.outPoint = c.in ? std::optional(*c.in + 1.5) : std::nullopt;
        engine->load(project, media, false, 3.0);
        if (c.in) {
            ASSERT_TRUE(pump([&] { return Probe::spareReady(*engine); }));
            EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), *c.in);
        } else {
            EXPECT_FALSE(Probe::spareItem(*engine));
            EXPECT_FALSE(Probe::spareReady(*engine));
        }
    }
}

TEST_F(PlaybackEngineSpare, ParkedLoopSpareTakesANewLookWhenItStarts) {
    Project project = pictureProject(6);
    playFrom(project, 3.0);
    engine->setLoopSpan(std::make_pair(2.0, 4.0));
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    // The look is the first instruction of an item's video composition; a new grade replaces it
    // without changing the structure.
    const auto look = [](const std::shared_ptr<PlayerItem> &item) {
        return item->videoComposition().instructions.value(0);
    };
    const InstructionPtr parked = look(Probe::spareItem(*engine));

    ColorGrade grade;
    grade.exposure = 0.5;
    project.clips.edit(0).grade = grade;
    // Reloading at the current time with only a new grade keeps the structure, so the spare stays
    // armed.
    engine->load(project, media, false, engine->currentTime());
    ASSERT_NE(look(Probe::item(*engine)), parked) << "a new look, same structure";
    EXPECT_EQ(look(Probe::spareItem(*engine)), parked) << "not redrawn while it waits";
    EXPECT_TRUE(engine->loopArmed());

    // Once the spare is started (swapAt set), its item must carry the current look, not the parked
    // one.
    ASSERT_TRUE(runClock([&] { return Probe::swapAt(*engine).has_value(); }));
    EXPECT_EQ(look(Probe::spareItem(*engine)), look(Probe::item(*engine)));
}

TEST_F(PlaybackEngineSpare, SameLoopRangeChangesNothingAndNoneCancelsTheSpare) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    engine->setLoopSpan(std::make_pair(2.0, 4.0));
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    const quint64 priming = Probe::priming(*engine);
    // An armed loop sets the main item's forward end time to the loop end.
    EXPECT_EQ(Probe::item(*engine)->forwardPlaybackEndTime(), 4.0);

    // Setting the identical span again starts no new preparation and keeps the loop armed.
    engine->setLoopSpan(std::make_pair(2.0, 4.0));
    EXPECT_EQ(Probe::priming(*engine), priming);
    EXPECT_TRUE(engine->loopArmed());

    // Removing the span drops the spare item and clears the main item's end time.
    engine->setLoopSpan(std::nullopt);
    EXPECT_FALSE(engine->loopArmed());
    EXPECT_FALSE(Probe::spareItem(*engine));
    EXPECT_FALSE(Probe::item(*engine)->forwardPlaybackEndTime());
}

TEST_F(PlaybackEngineSpare, NewerLoopPreparationDropsTheOlderOne) {
    ASSERT_TRUE(loadAndSettle(pictureProject(6)));
    engine->setLoopSpan(std::make_pair(2.0, 4.0));
    // The second span replaces the first before it is ready, so the spare ends up at 1.0 with end
    // 3.0.
    engine->setLoopSpan(std::make_pair(1.0, 3.0));
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), 1.0);
    EXPECT_EQ(Probe::spareItem(*engine)->forwardPlaybackEndTime(), 3.0);

    // A cancelled preparation never makes the spare ready.
    engine->setLoopSpan(std::make_pair(2.0, 4.0));
    engine->setLoopSpan(std::nullopt);
    // The count is read after the cancel, so the next span must add exactly one preparation.
    const quint64 priming = Probe::priming(*engine);
    engine->setLoopSpan(std::make_pair(1.5, 3.0));
    ASSERT_TRUE(pump([&] { return engine->loopArmed(); }));
    EXPECT_DOUBLE_EQ(Probe::spare(*engine)->currentTime(), 1.5);
    EXPECT_EQ(Probe::priming(*engine), priming + 1);
}

TEST_F(PlaybackEngineSpare, RebuildWhilePlayingHandsOffOrInstallsNearTheEnd) {
    const struct {
        const char *name;
        double from;
        bool handsOff;
    } cases[] = {{"mid-timeline", 1.0, true}, {"0.5 s before the end", 5.5, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Project project = pictureProject(6);
        playFrom(project, c.from);
        const std::shared_ptr<PlayerItem> before = Probe::item(*engine);
        const auto signature = engine->signature();

        // A different sourceStart is a structural change, so the reload rebuilds the item.
        engine->load(trimmed(project), media, false, engine->currentTime());
        ASSERT_NE(engine->signature(), std::nullopt);
        EXPECT_EQ(Probe::handingOff(*engine), c.handsOff);
        if (c.handsOff) {
            EXPECT_EQ(Probe::item(*engine), before) << "the picture plays on";
            // During a hand-off the engine keeps reporting the old signature until the swap.
            EXPECT_EQ(engine->signature(), signature);
            ASSERT_TRUE(Probe::spareItem(*engine));
        } else {
            EXPECT_NE(Probe::item(*engine), before) << "installed at once";
            EXPECT_NE(engine->signature(), signature);
            // An immediate install re-seeks the picture and then restarts the sound from it, so
            // playback continues.
            EXPECT_EQ(engine->afterSeek(), PlaybackEngine::AfterSeek::pictureToSound);
            EXPECT_NE(Probe::player(*engine)->rate(), 0);
        }
        engine->pause();
        // Loading an empty project resets the engine before the next case.
        engine->load(Project(), media, false, 0);
    }
}

TEST_F(PlaybackEngineSpare, HandOffStartsTheSpareAtTheMainPlayersHostTimeAndSwaps) {
    const Project project = pictureProject(6);
    playFrom(project, 1.0);
    const std::shared_ptr<CompositionPlayer> main = Probe::player(*engine);
    const double playing = main->currentTime();
    engine->load(trimmed(project), media, false, playing);
    ASSERT_TRUE(Probe::handingOff(*engine));
    const std::shared_ptr<PlayerItem> rebuilt = Probe::spareItem(*engine);
    const auto signature = Probe::spareSignature(*engine);

    // The clock stands while the spare prepares, so the start lies ahead of the main player.
    ASSERT_TRUE(pump([&] { return Probe::swapAt(*engine).has_value(); }));
    const double swapAt = *Probe::swapAt(*engine);
    // itemTime maps a host time onto the main player's item time; the main player keeps running
    // while the spare prepares.
    const std::optional<double> mainAtSwap = main->itemTime(swapAt);
    ASSERT_TRUE(mainAtSwap);
    // The swap lies between 0.04 and 0.2 s of item time ahead of where the main player was when
    // the reload came.
    EXPECT_GT(*mainAtSwap, playing + 0.04);
    EXPECT_LT(*mainAtSwap, playing + 0.2);
    // The spare is scheduled to show the same item time as the main player at the swap host time.
    EXPECT_NEAR(Probe::spare(*engine)->itemTime(swapAt).value_or(-1), *mainAtSwap, 1e-6);
    EXPECT_LE(engine->handoffPrep(), 0.8);

    const std::shared_ptr<CompositionPlayer> spare = Probe::spare(*engine);
    // The clock is moved 1 ms past the swap time, then the swap is run directly.
    clock->advance(swapAt - Probe::now(*engine) + 0.001);
    Probe::swapInSpare(*engine);
    EXPECT_EQ(engine->swapCount(), 1);
    EXPECT_EQ(Probe::player(*engine), spare);
    EXPECT_EQ(Probe::item(*engine), rebuilt);
    EXPECT_EQ(engine->signature(), signature);
    EXPECT_FALSE(Probe::handingOff(*engine));
    EXPECT_FALSE(engine->takeWrapped()) << "a hand-off is no loop wrap";
    // After the swap a new spare is created; the old main player is not reused as the spare.
    EXPECT_NE(Probe::spare(*engine), main) << "a fresh spare";
    EXPECT_FALSE(spare->givesWay());
    EXPECT_TRUE(Probe::spare(*engine)->givesWay());
    // The replaced player serves frames for 0.4 s or until the new one delivers.
    ASSERT_TRUE(Probe::retiring(*engine));
    EXPECT_EQ(Probe::retiring(*engine)->player, main);
    // The retiring player is kept until 0.4 s after the swap.
    EXPECT_NEAR(Probe::retiring(*engine)->until, Probe::now(*engine) + 0.4, 1e-9);
    // The first frame from the new player ends the retiring period at once; the old player is
    // emptied and stopped.
    ASSERT_TRUE(engine->frameForDisplay()) << "the prerolled spare has its frame";
    EXPECT_FALSE(Probe::retiring(*engine));
    EXPECT_FALSE(main->currentItem());
    EXPECT_EQ(main->rate(), 0);
}

TEST_F(PlaybackEngineSpare, SecondRebuildDuringAHandOffKeepsOrReplacesTheSpareItem) {
    // The picture with a solid over its second half, in `colour`, its clip trimmed by `trim`.
    const Project picture = pictureProject(6);
    // The solid keeps one ID across all variants, so a change of colour alone leaves the structure
    // unchanged.
    const QUuid solidID = QUuid::createUuid();
    const auto project = [&](RGBA colour, double trim) {
        Project p = picture;
        p.clips.edit(0).sourceStart = trim;
        Clip solid(p.videoTracks[1].id, ClipKind::solid, 3, 3);
        solid.id = solidID;
        solid.color = colour;
        p.clips.append(solid);
        return p;
    };
    playFrom(project({1, 0, 0, 1}, 0), 1.0);
    // Trimming the clip to 0.5 changes the structure while playing at 1.0, which starts a
    // hand-off.
    engine->load(project({1, 0, 0, 1}, 0.5), media, false, engine->currentTime());
    ASSERT_TRUE(Probe::handingOff(*engine));
    const std::shared_ptr<PlayerItem> rebuilt = Probe::spareItem(*engine);
    const auto look = rebuilt->videoComposition().instructions;

    // The same structure in another colour only gives the spare's item the new look.
    engine->load(project({0, 0, 1, 1}, 0.5), media, false, engine->currentTime());
    EXPECT_TRUE(Probe::handingOff(*engine));
    EXPECT_EQ(Probe::spareItem(*engine), rebuilt);
    // The handed-off item is kept, and its instructions are replaced in place.
    EXPECT_NE(rebuilt->videoComposition().instructions, look);

    // Another structure hands off the newer item instead.
    engine->load(project({0, 0, 1, 1}, 1.0), media, false, engine->currentTime());
    EXPECT_TRUE(Probe::handingOff(*engine));
    ASSERT_TRUE(Probe::spareItem(*engine));
    EXPECT_NE(Probe::spareItem(*engine), rebuilt);
}
