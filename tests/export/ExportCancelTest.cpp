/*
 * Checks that cancelling an export at each phase (waiting in the queue, measuring loudness,
 * writing, a pump stuck in the encoder, waiting for reversed sound) ends the run as cancelled,
 * keeps the file already at the destination and lets the queue run the next item. Test hooks on
 * ExportJob and Exporter park the export's thread at a chosen point. The main thread can then
 * cancel while the run is surely in that phase. Gate shares its lock and flags with the hook
 * through a shared pointer. Further cases check that a cancel during the finish is ignored, that a
 * held pump or finish fails as a stall, that every run is torn down off the main thread, and how
 * fitLoudness settles gain and limiter.
 */
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Two seconds of 160x120 picture at 30 fps with a 300 Hz tone, as H.264 and stereo AAC; -shortest
// ends the file with the shorter input.
QString shortClip() {
    return makeMedia(QStringLiteral("cancel-clip.mp4"),
                     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-f",
                      "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=2", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
}

// Holds the pump (or the finish) of one pair until opened: an encoder that stopped answering.
struct Gate {
    // Shared with the hook: a pump still held when the test ends lets go after the gate is
    // gone, and must not find its lock destroyed.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        // Changed only under the lock by release; the wait predicate rechecks it, so a release
        // before the hook waits, or a spurious wakeup, still lets the pump through.
        bool open = false;
        // Atomic because the hook sets it on the export's thread while the test polls it from the
        // main loop without the lock.
        std::atomic<bool> reached{false};
    };
    // The hook keeps its own copy of this pointer, so State outlives the gate while a pump is
    // still blocked.
    const std::shared_ptr<State> state = std::make_shared<State>();
    // Lets tests poll gate.reached directly; valid while the gate lives, since the gate owns State
    // too.
    std::atomic<bool> &reached = state->reached;

    // Calls for any other pair pass straight through, so only the chosen one blocks; the tests
    // pass 0 to hold the writing pump and -1 to hold the finish.
    void install(int pair) {
        ExportJob::setPumpHookForTesting([state = state, pair](int p) {
            if (p != pair)
                return;
            // Set before taking the lock, so the test learns the pump has arrived even though it
            // then stays blocked.
            state->reached = true;
            std::unique_lock l(state->lock);
            // No timeout: a gate that is never released holds this thread until the destructor
            // opens it.
            state->wake.wait(l, [&] { return state->open; });
        });
    }
    void release() {
        // Notifying under the lock means a hook about to wait cannot miss the change: it either
        // sees open already true or is woken.
        std::lock_guard l(state->lock);
        state->open = true;
        state->wake.notify_all();
    }
    ~Gate() {
        // Opens first so a pump still blocked when a test ends is freed, then clears the hook so
        // later tests run unhindered.
        release();
        ExportJob::setPumpHookForTesting({});
    }
};

class ExportCancelTest : public ExportTest {
  protected:
    // Queues a movie over an old file and an FCPXML after it; `during` cancels the movie at
    // the phase under test. Checks one outcome, the old file intact, and the queue moving on.
    void expectCancelled(const Project &p, const ExportSettings &s,
                         const std::function<void(ExportQueue &, const QUuid &)> &during) {
        const QString path = outPath("movie.mp4");
        // The old bytes let the final check prove the cancelled movie never replaced the
        // destination.
        writeBytes(path, "old");
        ExportQueue queue(loop);
        int changes = 0;
        ExportQueue::Status last = ExportQueue::Status::waiting;
        // Counts entries into a finished status for the first item only; signals with an unchanged
        // status are skipped, so a cancel later overwritten by done or failed would count as two.
        QObject::connect(&queue, &ExportQueue::itemsChanged, [&] {
            if (queue.items().isEmpty() || queue.items()[0].status == last)
                return;
            last = queue.items()[0].status;
            changes += queue.items()[0].isFinished() ? 1 : 0;
        });
        const QUuid id = queue.enqueue(p, store, s, path);
        // An empty project exported as FCPXML queued behind the movie: it must still finish done,
        // showing a cancel does not stop what follows.
        queue.enqueue(Project(), store, fcpxml(), outPath("next.fcpxml"));
        during(queue, id);
        // 60 bounds the wait for both items to leave the unfinished states.
        ASSERT_TRUE(pump([&] { return !queue.hasUnfinished(); }, 60));
        EXPECT_EQ(queue.items()[0].status, ExportQueue::Status::cancelled)
            << qPrintable(queue.items()[0].failure);
        EXPECT_EQ(queue.items()[1].status, ExportQueue::Status::done);
        EXPECT_EQ(changes, 1) << "one outcome";
        EXPECT_EQ(readBytes(path), "old");
        // Exactly these two names: no temporary from the cancelled run, and no never.mp4 from the
        // item cancelled while waiting.
        EXPECT_EQ(filesIn(out.path()), (QStringList{"movie.mp4", "next.fcpxml"}));
    }
};

} // namespace

TEST_F(ExportCancelTest, WhileWaitingInTheQueue) {
    const Project p = smallProject(shortClip(), 2, 160, 120);
    // The id argument goes unused here; items()[0] is that same movie.
    expectCancelled(p, ExportSettings(), [&](ExportQueue &queue, const QUuid &) {
        // A third item behind the running one, cancelled while it waits.
        const QUuid waiting = queue.enqueue(p, store, ExportSettings(), outPath("never.mp4"));
        // A waiting item is cancelled at once: its status is already cancelled before any event is
        // processed, as the next line checks.
        queue.cancel(waiting);
        EXPECT_EQ(queue.items()[2].status, ExportQueue::Status::cancelled);
        queue.cancel(queue.items()[0].id);
    });
}

TEST_F(ExportCancelTest, DuringTheLoudnessPass) {
    ExportSettings s;
    // A loudness target makes the export measure before writing, which is the phase held here.
    s.loudness = -14;
    // The pass is held on its worker until the cancel has been given.
    Gate gate;
    // Only the gate's State is used, through the measure hook; install is never called, so no pump
    // is held.
    Exporter::setMeasureHookForTesting([state = gate.state] {
        state->reached = true;
        std::unique_lock l(state->lock);
        state->wake.wait(l, [&] { return state->open; });
    });
    expectCancelled(smallProject(shortClip(), 2, 160, 120), s,
                    [&](ExportQueue &queue, const QUuid &id) {
                        ASSERT_TRUE(pump([&] { return gate.reached.load(); }));
                        // No job exists yet, so the cancel lands while measuring, not on a running
                        // job.
                        EXPECT_FALSE(queue.exporter().hasJob()) << "still measuring";
                        queue.cancel(id);
                        // Released after the cancel, so the measurement returns into a run that is
                        // already cancelled.
                        gate.release();
                    });
    // Cleared here because Gate's destructor clears only the pump hook.
    Exporter::setMeasureHookForTesting({});
}

TEST_F(ExportCancelTest, WhileWriting) {
    Gate gate;
    // Pair 0 is parked in its pump, so the cancel arrives while the file is being written.
    gate.install(0);
    expectCancelled(smallProject(shortClip(), 2, 160, 120), ExportSettings(),
                    [&](ExportQueue &queue, const QUuid &id) {
                        ASSERT_TRUE(pump([&] { return gate.reached.load(); }));
                        queue.cancel(id);
                        gate.release();
                    });
}

TEST_F(ExportCancelTest, WhileTheEncoderIsStuck) {
    // No release follows this cancel: the run must end as cancelled while its pump is still held,
    // and the gate's destructor frees the pump when the test ends.
    ExportJob::setTimingForTesting({0.05, 90, 0.3});
    Gate gate;
    gate.install(0);
    // The pump never comes back from the encoder; the run still ends as cancelled.
    expectCancelled(smallProject(shortClip(), 2, 160, 120), ExportSettings(),
                    [&](ExportQueue &queue, const QUuid &id) {
                        ASSERT_TRUE(pump([&] { return gate.reached.load(); }));
                        queue.cancel(id);
                    });
}

TEST_F(ExportCancelTest, WhileWaitingForReversedSound) {
    Project p = smallProject(shortClip(), 2, 160, 120);
    // A reversed sound whose file cannot be reversed: its job fails.
    MediaAsset broken;
    // A path in the output folder that is never written, so this sound can never be reversed.
    broken.path = outPath("missing-sound.wav");
    broken.kind = MediaKind::audio;
    broken.hasAudio = true;
    broken.duration = 2;
    p.assets.append(broken);
    store.markOpened(broken);
    Clip reversed(p.audioTracks[1].id, ClipKind::audio, 0, 2);
    reversed.assetID = broken.id;
    reversed.reversed = true;
    p.clips.append(reversed);
    // Precondition: the store must see the reversal as pending, or the cancel below would not land
    // in the wait.
    ASSERT_TRUE(store.reversedAudioPending(p));
    expectCancelled(p, ExportSettings(),
                    [](ExportQueue &queue, const QUuid &id) { queue.cancel(id); });

    // Without a cancel the export waits once and then fails with a sentence.
    const ExportQueue::Item item = exportOnce(p, ExportSettings(), outPath("waits.mp4"), 60);
    EXPECT_EQ(item.status, ExportQueue::Status::failed);
    EXPECT_EQ(item.failure, Exporter::derivedSoundFailed);
}

TEST_F(ExportCancelTest, ACancelWhileFinishingChangesNothing) {
    Gate gate;
    // -1 holds the finish rather than a pump, so writing is complete when the cancel arrives.
    gate.install(-1);
    const QString path = outPath("finished.mp4");
    ExportQueue queue(loop);
    const QUuid id =
        queue.enqueue(smallProject(shortClip(), 2, 160, 120), store, ExportSettings(), path);
    ASSERT_TRUE(pump([&] { return gate.reached.load(); }));
    queue.cancel(id);
    gate.release();
    ASSERT_TRUE(pump([&] { return !queue.hasUnfinished(); }));
    // The cancel came too late to matter: the item still ends done and the file decodes cleanly.
    EXPECT_EQ(queue.items()[0].status, ExportQueue::Status::done);
    EXPECT_EQ(decodeErrors(path), QByteArray());
}

TEST_F(ExportCancelTest, AStallFailsWithTheStallMessage) {
    // With these timings a held pump (0) or a held finish (-1) ends the run with
    // ExportJob::stalled instead of waiting for it.
    ExportJob::setTimingForTesting({0.05, 0.4, 10});
    for (const int pair : {0, -1}) {
        // A fresh gate per pass; its destructor at the end of each iteration frees the held thread
        // and clears the hook before the next pair.
        Gate gate;
        gate.install(pair);
        const QString path = outPath("stalled.mp4");
        writeBytes(path, "old");
        const ExportQueue::Item item =
            exportOnce(smallProject(shortClip(), 2, 160, 120), ExportSettings(), path, 30);
        EXPECT_EQ(item.status, ExportQueue::Status::failed) << pair;
        EXPECT_EQ(item.failure, ExportJob::stalled) << pair;
        EXPECT_EQ(readBytes(path), "old") << pair;
        // Only the old file remains, so the stalled run's temporary is gone too.
        EXPECT_EQ(filesIn(out.path()), QStringList{"stalled.mp4"}) << pair;
    }
}

TEST_F(ExportCancelTest, TheRunIsTornDownOffTheMainThread) {
    // Closing the frame source and the encoder takes long enough to stall the main loop.
    struct Seen {
        std::mutex lock;
        std::condition_variable wake;
        std::vector<std::thread::id> threads;
        bool holding = false; // the video pump waits while set
        // Set by the parked pump, so the test knows the run is mid-write before it cancels.
        bool held = false;
    };
    auto seen = std::make_shared<Seen>();
    // The teardowns of the tests before this one must not be counted as this test's.
    ASSERT_TRUE(pump([] { return ExportJob::runsAliveForTesting() == 0; }));
    // -2 marks a teardown, and each one records its thread; pair 0 blocks only while holding is
    // set, so the first export runs freely.
    ExportJob::setPumpHookForTesting([seen](int pair) {
        std::unique_lock l(seen->lock);
        if (pair == -2) {
            seen->threads.push_back(std::this_thread::get_id());
        } else if (pair == 0 && seen->holding) {
            seen->held = true;
            seen->wake.wait(l, [&] { return !seen->holding; });
        }
    });
    const auto tornDown = [&] {
        std::lock_guard l(seen->lock);
        return seen->threads.size();
    };
    const Project p = smallProject(shortClip(), 2, 160, 120);
    // Finished, cancelled, and never run.
    EXPECT_EQ(exportOnce(p, ExportSettings(), outPath("done.mp4")).status,
              ExportQueue::Status::done);
    // The finished export gives the first teardown.
    ASSERT_TRUE(pump([&] { return tornDown() == 1; }));
    {
        std::lock_guard l(seen->lock);
        seen->holding = true;
    }
    {
        // The queue lives in its own scope, so it is gone before the second teardown is awaited.
        ExportQueue queue(loop);
        const QUuid id = queue.enqueue(p, store, ExportSettings(), outPath("cancelled.mp4"));
        ASSERT_TRUE(pump([&] {
            std::lock_guard l(seen->lock);
            return seen->held;
        }));
        // Cancel while the pump is parked, then unpark it so the run can wind down.
        queue.cancel(id);
        {
            std::lock_guard l(seen->lock);
            seen->holding = false;
            seen->wake.notify_all();
        }
        ASSERT_TRUE(pump([&] { return !queue.hasUnfinished(); }));
        EXPECT_EQ(queue.items()[0].status, ExportQueue::Status::cancelled);
    }
    ASSERT_TRUE(pump([&] { return tornDown() == 2; }));
    // A job made directly and never run; make returns either the job or a QString, and the job
    // already has its temporary file on disk.
    ExportJob::Inputs inputs;
    CompositionBuilder::Options options;
    options.size = QSizeF(160, 120);
    inputs.built =
        std::make_shared<const BuiltTimeline>(*CompositionBuilder::build(p, store, options));
    inputs.path = outPath("never.mp4");
    inputs.width = 160;
    inputs.height = 120;
    auto made = ExportJob::make(inputs);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ExportJob>>(made));
    const QString temporary = std::get<std::unique_ptr<ExportJob>>(made)->temporaryPath();
    EXPECT_TRUE(QFileInfo(temporary).isFile());
    // Replacing the variant with a QString destroys the unrun job, giving the third teardown,
    // which must remove its temporary file.
    made = QString();
    ASSERT_TRUE(pump([&] { return tornDown() == 3; }));
    {
        std::lock_guard l(seen->lock);
        // Every recorded teardown, including the one set off by this thread's assignment, ran on
        // another thread.
        for (const std::thread::id &thread : seen->threads)
            EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_FALSE(QFileInfo::exists(temporary));
}

// Each row gives the measure that fitLoudness calls with an optional limiter value and a gain g,
// plus the gain and limiter it should settle on for a -14 target, with -1.5 passed last.
TEST(ExportLoudnessFitTest, FitsGainAndLimiter) {
    struct Row {
        const char *name;
        std::function<std::optional<LoudnessMeter::Result>(std::optional<double>, double)> measure;
        Exporter::Fit want;
    };
    // A NaN reading is rejected like no reading at all: zero gain, no limiter.
    const double nan = std::nan("");
    const Row rows[] = {
        {"no result", [](auto, double) { return std::nullopt; }, {0, std::nullopt}},
        {"not finite",
         [nan](auto, double) {
             return LoudnessMeter::Result{nan, -3, -3};
         },
         {0, std::nullopt}},
        {"quiet: at most +40",
         [](auto, double g) {
             // The first value starts at -74, 60 below -14; the gain stops at +40, so this quiet
             // source never reaches the target.
             return LoudnessMeter::Result{-74 + g, -60 + g, -60 + g};
         },
         {40, std::nullopt}},
        {"peaks fit",
         [](auto, double g) {
             // A gain of 6 takes -20 to -14 and the others to -3 and -2, both under -1.5, so no
             // limiter is set.
             return LoudnessMeter::Result{-20 + g, -9 + g, -8 + g};
         },
         {6, std::nullopt}},
        // With the limiter, each pass is 1 LU short until the correction lands.
        {"limited",
         [](std::optional<double> c, double g) {
             // At g = 6 the peaks reach +4, above -1.5, so the limiter is set; with it the first
             // value is -21 + g, and a gain of 7 lands on -14.
             return LoudnessMeter::Result{c ? -21 + g : -20 + g, -2 + g, -2 + g};
         },
         {7, -1.5}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Exporter::fitLoudness(row.measure, -14, -1.5), row.want) << row.name;
}
