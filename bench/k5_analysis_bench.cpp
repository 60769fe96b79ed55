// The reference analysis's heavy steps, each figure with its goal, whether it was met
// (`*_goal_met` 1 or 0, and a "goal missed" line on standard error) and the load average:
//
// - AcpPrompt/6: an analysis prompt of six sampled frames (about 1 MB in one line) written to
//   the tests' fake agent. `write_ms` runs from the call to `analyze` until the fake has read
//   the whole line: the fake stamps CLOCK_MONOTONIC (the clock of steady_clock here) as its read
//   of the line returns and sends the stamp back in its reply. Goal ≤ 50 ms, the median.
//   `dead_ms`: an agent killed with SIGKILL while a request waits, until the request has
//   failed back in the caller; `dead_held_ms` the same while a child of the agent keeps its
//   output open, so only the exit itself can tell. Goal ≤ 600 ms for the slowest of each.
// - AnalysisFrames: the six frames of a one-hour 1080p file (a 7 s clip repeated with
//   `-stream_loop` and `-c copy`, a key frame every 2 s). `frames_ms` goal ≤ 3,000, the median.
// - UploadHash: the hashing pass of the upload over a 1 GiB video file (lossless 1080p repeated,
//   cut to exactly 1 GiB), read from the page cache after one unmeasured pass. `hash_ms` goal
//   ≤ 2,000 (the median) and `rss_growth_mb` (peak resident size during a pass over the size
//   before it) goal ≤ 20.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "k5/acp/K5AnalysisACP.h"
#include "k5/analysis/K5AnalysisFrame.h"
#include "k5/analysis/K5AnalysisUpload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

QCoreApplication &analysisBenchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_analysis_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

QString analysisFixtures() {
    return QCoreApplication::applicationDirPath() + u"/fixtures/k5-analysis"_s;
}

// Sets `<name>_goal_met` and says so on standard error when `value` is over `goal`.
void reportGoal(benchmark::State &state, const char *name, double value, double goal) {
    const bool met = value <= goal;
    state.counters[std::string(name) + "_goal_met"] = met ? 1 : 0;
    if (!met)
        std::fprintf(stderr, "goal missed: %s %.1f (goal at most %.0f)\n", name, value, goal);
}

double steadyNs() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

QString fakeAgent() { return QStringLiteral(LUMO_SOURCE_DIR "/tests/k5/fake_acp_agent.py"); }

std::shared_ptr<K5AnalysisACP> connectedAgent(const QString &log) {
    QStringList arguments{fakeAgent()};
    if (!log.isEmpty())
        arguments << u"--log"_s << log;
    K5Result<std::shared_ptr<K5AnalysisACP>> launched = K5AnalysisACP::launch(
        QFileInfo(u"/usr/bin/python3"_s).isExecutable() ? u"/usr/bin/python3"_s : u"python3"_s,
        arguments, K5AnalysisACP::defaultTimeout);
    if (!launched.ok() || !k5Wait(launched.value()->connect()).ok())
        return nullptr;
    return launched.value();
}

qsizetype promptsIn(const QString &log) {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("\"session/prompt\"") : 0;
}

// Milliseconds from killing the agent (not its group) while it holds a prompt until the
// request has failed back here; negative when something else went wrong.
double deathNoticed(const QString &prompt) {
    QTemporaryDir dir;
    const QString log = dir.filePath(u"agent.log"_s);
    std::shared_ptr<K5AnalysisACP> agent = connectedAgent(log);
    if (!agent)
        return -1;
    QCoro::Task<K5Result<QString>> turn = agent->ask(prompt);
    for (int i = 0; i < 3000 && promptsIn(log) == 0; ++i)
        QThread::msleep(2);
    QThread::msleep(100); // the agent is inside its wait (and has started its child)
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(agent->processGroup()), SIGKILL);
    const K5Result<QString> ended = k5Wait(std::move(turn));
    const double ms = timer.nsecsElapsed() / 1e6;
    return ended.ok() ? -1 : ms;
}

// Six frames of a noisy 1080p clip, about 1 MB once in base64.
QList<K5AnalysisFrame> promptFrames() {
    const QString folder = analysisFixtures();
    QDir().mkpath(folder);
    const QString clip = folder + u"/prompt-clip.mp4"_s;
    if (!QFileInfo::exists(clip) &&
        !runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                    u"testsrc2=size=768x768:rate=25:duration=6,noise=alls=40:allf=t+u"_s, u"-c:v"_s,
                    u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-crf"_s, u"12"_s, u"-pix_fmt"_s,
                    u"yuv420p"_s},
                   clip))
        return {};
    const K5Result<QList<K5AnalysisFrame>> frames = k5Wait(K5AnalysisFrames::sample(clip));
    return frames.ok() ? frames.value() : QList<K5AnalysisFrame>{};
}

void AcpPrompt(benchmark::State &state) {
    analysisBenchApplication();
    const QList<K5AnalysisFrame> frames = promptFrames();
    if (frames.size() != state.range(0)) {
        state.SkipWithError("could not sample the frames");
        return;
    }
    qint64 jpegBytes = 0;
    for (const K5AnalysisFrame &frame : frames)
        jpegBytes += frame.jpeg.size();
    std::shared_ptr<K5AnalysisACP> agent = connectedAgent({});
    if (!agent) {
        state.SkipWithError("the fake agent did not connect");
        return;
    }
    std::vector<double> writes;
    for (auto _ : state) {
        const double start = steadyNs();
        const K5Result<QString> reply = k5Wait(agent->analyze(frames, u"#stamp"_s, true));
        if (!reply.ok()) {
            state.SkipWithError(reply.message().toUtf8().constData());
            return;
        }
        const double received = reply.value().section(u" received="_s, 1).toDouble();
        writes.push_back((received - start) / 1e6);
    }
    agent.reset();

    std::vector<double> dead, held;
    for (int i = 0; i < 5; ++i) {
        dead.push_back(deathNoticed(u"#hang"_s));
        held.push_back(deathNoticed(u"#hold"_s));
    }
    for (const double ms : dead)
        if (ms < 0) {
            state.SkipWithError("a killed agent was not noticed");
            return;
        }
    for (const double ms : held)
        if (ms < 0) {
            state.SkipWithError("a killed agent was not noticed");
            return;
        }
    const double write = BenchSupport::percentile(writes, 50);
    const double deadMax = BenchSupport::percentile(dead, 100);
    const double heldMax = BenchSupport::percentile(held, 100);
    state.counters["write_ms"] = write;
    state.counters["write_max_ms"] = BenchSupport::percentile(writes, 100);
    state.counters["prompt_kb"] = double(jpegBytes) * 4 / 3 / 1024;
    state.counters["dead_ms"] = deadMax;
    state.counters["dead_held_ms"] = heldMax;
    state.counters["load"] = BenchSupport::loadAverage();
    reportGoal(state, "write_ms", write, 50);
    reportGoal(state, "dead_ms", deadMax, 600);
    reportGoal(state, "dead_held_ms", heldMax, 600);
}
BENCHMARK(AcpPrompt)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// One hour of 1080p: a 7 s clip with a key frame every 2 s, repeated without re-encoding.
QString hourLongVideo() {
    const QString folder = analysisFixtures();
    QDir().mkpath(folder);
    const QString hour = folder + u"/hour-1080p.mp4"_s;
    if (QFileInfo::exists(hour))
        return hour;
    const QString clip = folder + u"/hour-clip.mp4"_s;
    if (!runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1920x1080:rate=25:duration=7"_s,
                    u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"50"_s,
                    u"-b:v"_s, u"600k"_s, u"-pix_fmt"_s, u"yuv420p"_s},
                   clip))
        return {};
    // 515 plays of 7 s, cut at one hour.
    const QString part = hour + u".part.mp4"_s;
    if (!runFfmpeg(
            {u"-stream_loop"_s, u"514"_s, u"-i"_s, clip, u"-c"_s, u"copy"_s, u"-t"_s, u"3600"_s},
            part) ||
        !QFile::rename(part, hour))
        return {};
    return hour;
}

void AnalysisFrames(benchmark::State &state) {
    analysisBenchApplication();
    const QString hour = hourLongVideo();
    if (hour.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the hour-long video");
        return;
    }
    std::vector<double> runs;
    double last = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const K5Result<QList<K5AnalysisFrame>> frames = k5Wait(K5AnalysisFrames::sample(hour));
        runs.push_back(timer.nsecsElapsed() / 1e6);
        if (!frames.ok() || frames.value().size() != 6) {
            state.SkipWithError(frames.ok() ? "not six frames"
                                            : frames.message().toUtf8().constData());
            return;
        }
        last = frames.value().last().seconds;
    }
    const double median = BenchSupport::percentile(runs, 50);
    state.counters["frames_ms"] = median;
    state.counters["last_frame_s"] = last;
    state.counters["load"] = BenchSupport::loadAverage();
    reportGoal(state, "frames_ms", median, 3000);
}
BENCHMARK(AnalysisFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Exactly 1 GiB of a lossless 1080p video repeated past the size, then cut.
QString gibVideo() {
    const QString folder = analysisFixtures();
    const QString path = folder + u"/upload-1g.mp4"_s;
    if (QFileInfo(path).size() == K5AnalysisUpload::maxBytes)
        return path;
    const QString longer = repeatedLosslessVideo(folder, u"upload-long.mp4"_s,
                                                 K5AnalysisUpload::maxBytes + (64 << 20));
    if (longer.isEmpty() || QFileInfo(longer).size() < K5AnalysisUpload::maxBytes)
        return {};
    QFile::remove(path);
    if (!QFile::rename(longer, path) || !QFile::resize(path, K5AnalysisUpload::maxBytes))
        return {};
    return path;
}

void resetAnalysisPeakRss() {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void UploadHash(benchmark::State &state) {
    analysisBenchApplication();
    const QString path = gibVideo();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB video");
        return;
    }
    if (!K5AnalysisUpload::prepare(path).ok()) { // warms the page cache
        state.SkipWithError("the hashing pass failed");
        return;
    }
    std::vector<double> runs;
    double growthMB = 0;
    for (auto _ : state) {
        resetAnalysisPeakRss();
        const double before = BenchSupport::statusKB("VmRSS");
        QElapsedTimer timer;
        timer.start();
        const K5Result<K5AnalysisUpload::Prepared> prepared = K5AnalysisUpload::prepare(path);
        runs.push_back(timer.nsecsElapsed() / 1e6);
        growthMB = std::max(growthMB, (BenchSupport::statusKB("VmHWM") - before) / 1024);
        if (!prepared.ok() || prepared.value().hashes.size() != 128) {
            state.SkipWithError("the hashing pass failed");
            return;
        }
    }
    const double median = BenchSupport::percentile(runs, 50);
    state.counters["hash_ms"] = median;
    state.counters["rss_growth_mb"] = growthMB;
    state.counters["load"] = BenchSupport::loadAverage();
    reportGoal(state, "hash_ms", median, 2000);
    reportGoal(state, "rss_growth_mb", growthMB, 20);
}
BENCHMARK(UploadHash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
