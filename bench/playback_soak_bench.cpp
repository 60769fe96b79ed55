// Playback soak: a 1080p30 project of two coloured clips with tones, played headless through the
// real engine and players with a 2 to 4 s loop while the project is rebuilt every 300 ms (a
// clip's grade and gain tweaked in turn), the viewer asking for a frame on every 60 Hz display
// refresh. Reports the engine's frame counts (shown, skipped: passed over while playing,
// dropped: drawn but discarded), stall repairs, swaps (loop wraps and hand-offs),
// the start (from play to the first frame after the paused one, which includes the sound's
// start lead), the largest gap between shown frames after it and where it began
// (largest_gap_at_s), and the largest gap once the first second has played (later_gap_ms; goal:
// at most two frame durations, 66.7 ms).
// About 2 s of playing; 20 s with LUMO_BENCH_FULL=1. The sound goes to a null device, whose
// periods are watched for breaks: a whole period of silence while the tones play is a sound
// underrun (counter sound_breaks). LUMO_BENCH_BUSY=n runs n threads that only spin beside the
// player, as a competing busy process does; pin the run (`taskset -c 0,1`) so they share its
// cores. Under such load the goal is even dropping: largest gap at most 150 ms, no stall
// repair and no sound break.
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "playback/PlaybackEngine.h"
#include "render/CompositionBuilder.h"

#include "BenchMedia.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr double kFrame = 1.0 / 30;

std::atomic<int> stallLines{0};

// Sound periods rendered while counting, and those that were silent throughout.
std::atomic<bool> countingSound{false};
std::atomic<int> soundPeriods{0};
std::atomic<int> silentPeriods{0};

void watchPeriod(const float *frames, qsizetype count, int channels) {
    if (!countingSound)
        return;
    float loudest = 0;
    for (qsizetype i = 0; i < count * channels; ++i)
        loudest = std::max(loudest, std::abs(frames[i]));
    ++soundPeriods;
    if (loudest < 1e-6f)
        ++silentPeriods;
}

// Spins until told to stop: the competing busy process.
class BusyThreads {
  public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned sink = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    sink = sink + 1;
            });
    }
    ~BusyThreads() {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

  private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// LUMO_BENCH_LOG=1 prints the player's lines with the time they came.
void countLines(QtMsgType, const QMessageLogContext &context, const QString &message) {
    if (!context.category || !QByteArray(context.category).endsWith(".playback"))
        return;
    static const bool printing = qEnvironmentVariableIntValue("LUMO_BENCH_LOG") != 0;
    if (printing) {
        static const auto started = std::chrono::steady_clock::now();
        const double at =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%8.3f %s\n", at, qPrintable(message));
    }
    if (message.startsWith(QStringLiteral("Viewer stalled")))
        ++stallLines;
}

struct Fixture {
    QTemporaryDir dir;
    QStringList clips;

    Fixture() {
        AppPaths::setRootForTesting(dir.path());
        const char *colours[] = {"red", "blue"};
        const int tones[] = {330, 550};
        for (int i = 0; i < 2; ++i) {
            const QString path = dir.filePath(QStringLiteral("soak-%1.mp4").arg(i));
            if (!runFfmpeg(
                    {"-f", "lavfi", "-i",
                     QStringLiteral("color=c=%1:size=1920x1080:rate=30:d=3").arg(colours[i]), "-f",
                     "lavfi", "-i",
                     QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=3").arg(tones[i]),
                     "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-shortest"},
                    path)) {
                clips.clear();
                return;
            }
            clips.append(path);
        }
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void PlaybackSoak(benchmark::State &state) {
    if (fixture().clips.size() != 2) {
        state.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    const bool full = qEnvironmentVariable("LUMO_BENCH_FULL") == QStringLiteral("1");
    const double playSeconds = full ? 20 : 2;
    BaseVideo::loaded();

    for (auto _ : state) {
        ManualMainLoop loop;
        MainLoop::setShared(&loop);
        {
            MediaStore store(loop);
            Project project;
            for (int i = 0; i < 2; ++i) {
                const auto probed = MediaStore::probe(fixture().clips[i]);
                if (!probed) {
                    state.SkipWithError("the clips could not be opened");
                    break;
                }
                MediaAsset asset;
                asset.path = fixture().clips[i];
                asset.duration = probed->info.duration;
                asset.width = probed->info.width;
                asset.height = probed->info.height;
                asset.hasAudio = true;
                store.runtimes.insert(asset.id, probed->runtime);
                project.assets.append(asset);
                Clip clip(project.videoTracks[0].id, ClipKind::video, 3.0 * i, 3);
                clip.assetID = asset.id;
                // The clip's tone plays from its linked sound clip.
                Clip sound(project.audioTracks[0].id, ClipKind::audio, 3.0 * i, 3);
                sound.assetID = asset.id;
                sound.linkID = clip.linkID = QUuid::createUuid();
                project.clips.append(clip);
                project.clips.append(sound);
            }
            if (project.clips.size() != 4)
                break;

            auto device = std::make_shared<NullAudioDevice>(PlayerClock::steady());
            device->setTap([device = device.get()](const float *frames, qsizetype count, double) {
                watchPeriod(frames, count, device->format().channels);
            });
            PlaybackEngine engine(loop, device);
            const std::pair<double, double> span{2.0, 4.0};
            engine.onEnded = [&] {
                engine.seek(span.first, false);
                engine.play(span.first);
            };
            engine.load(project, store, true, span.first);

            QLoggingCategory::setFilterRules(QStringLiteral("*.playback.debug=true"));
            const QtMessageHandler previous = qInstallMessageHandler(&countLines);
            stallLines = 0;

            using Clock = std::chrono::steady_clock;
            const auto started = Clock::now();
            const auto seconds = [&] {
                return std::chrono::duration<double>(Clock::now() - started).count();
            };
            double last = 0;
            const auto pump = [&] {
                const double t = seconds();
                loop.advance(t - last);
                last = t;
            };
            // The first picture, then play.
            while (seconds() < 10 && (engine.isSeeking() || !engine.frameForDisplay())) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                pump();
            }
            const int swapsBefore = engine.swapCount();
            const PlaybackEngine::FrameCounts countsBefore = engine.frameCounts();
            const int stallsBefore = stallLines;
            engine.setLoopSpan(span);
            engine.play(span.first);

            const BusyThreads busy(qEnvironmentVariableIntValue("LUMO_BENCH_BUSY"));
            int shown = 0;
            int rebuilds = 0;
            double largestGap = 0;
            double largestGapAt = 0;
            double largestLaterGap = 0;
            std::optional<double> startLatency;
            double nextRebuild = seconds() + 0.3;
            const double playStart = seconds();
            double lastShown = playStart;
            const double refresh = 1.0 / 60;
            double nextTick = playStart;
            while (seconds() - playStart < playSeconds) {
                nextTick += refresh;
                std::this_thread::sleep_until(started +
                                              std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(nextTick)));
                pump();
                const double now = seconds();
                if (now >= nextRebuild) {
                    nextRebuild += 0.3;
                    ++rebuilds;
                    if (rebuilds % 2) {
                        Clip &clip = project.clips.edit(0);
                        ColorGrade grade = clip.grade.value_or(ColorGrade{});
                        grade.exposure = 0.1 * (rebuilds % 5);
                        clip.grade = grade;
                    } else {
                        project.clips.edit(1).gainDB = -1.0 * (rebuilds % 7);
                    }
                    engine.load(project, store, true, engine.currentTime());
                }
                engine.setLoopSpan(span);
                engine.keepAudioInSync();
                engine.takeWrapped();
                if (engine.frameForDisplay()) {
                    ++shown;
                    if (startLatency) {
                        if (now - lastShown > largestGap) {
                            largestGap = now - lastShown;
                            largestGapAt = lastShown - playStart;
                        }
                        if (lastShown - playStart >= 1)
                            largestLaterGap = std::max(largestLaterGap, now - lastShown);
                    } else {
                        startLatency = now - playStart;
                        // The sound has started by the first frame after the paused one.
                        soundPeriods = 0;
                        silentPeriods = 0;
                        countingSound = true;
                    }
                    lastShown = now;
                }
            }
            countingSound = false;
            // A picture that froze until the end counts too.
            largestGap = std::max(largestGap, seconds() - lastShown);
            largestLaterGap = std::max(largestLaterGap, seconds() - lastShown);
            const PlaybackEngine::FrameCounts counts = engine.frameCounts();
            engine.pause();
            engine.setLoopSpan(std::nullopt);
            loop.runPending();
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());

            state.counters["seconds"] = playSeconds;
            state.counters["shown"] = shown;
            state.counters["shown_per_s"] = shown / playSeconds;
            state.counters["engine_shown"] = double(counts.shown - countsBefore.shown);
            state.counters["skipped"] = double(counts.skipped - countsBefore.skipped);
            state.counters["dropped"] = double(counts.dropped - countsBefore.dropped);
            state.counters["stalls"] = stallLines - stallsBefore;
            state.counters["swaps"] = engine.swapCount() - swapsBefore;
            state.counters["rebuilds"] = rebuilds;
            state.counters["start_ms"] = startLatency.value_or(playSeconds) * 1000;
            state.counters["largest_gap_ms"] = largestGap * 1000;
            state.counters["largest_gap_at_s"] = largestGapAt;
            state.counters["later_gap_ms"] = largestLaterGap * 1000;
            state.counters["busy_threads"] = qEnvironmentVariableIntValue("LUMO_BENCH_BUSY");
            state.counters["has_sound"] = engine.hasAudio() ? 1 : 0;
            state.counters["sound_periods"] = soundPeriods.load();
            state.counters["sound_breaks"] = silentPeriods.load();
            state.counters["gap_goal_met"] =
                startLatency && largestLaterGap <= 2 * kFrame + 1e-9 ? 1 : 0;
        }
        loop.runPending();
        MainLoop::setShared(nullptr);
    }
}

} // namespace

BENCHMARK(PlaybackSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
