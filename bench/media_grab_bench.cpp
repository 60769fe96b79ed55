// Latency of single frame grabs from a 1080p H.264 source: timeline thumbnails and viewer
// frames, viewer frames of an HLG source (tone-mapped), and the colour conversions alone; and
// what a player's reader costs to open and bring its first frame, at the start and 2 s in.
// BM_HlgClipsAtOnce: 10 or 50 short 1080p HLG clips asked at once for a timeline thumbnail, or
// for a thumbnail, a scrub frame and a viewer frame, through the grabbers their media runtimes
// make: peak resident memory and threads while they answer (sampled every 5 ms), and the threads
// left once the grabbers have been idle. Goals, checked here (an error when missed): the peak
// under 1.5 GB, and no more threads added than the shared grab pools may hold, whatever the
// number of clips.
#include "media/MediaStore.h"
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/AvVideoReader.h"
#include "platform/av/ColorFrameGrabber.h"
#include "platform/av/GrabQueue.h"

#include "BenchMedia.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double clipSeconds = 10;

QTemporaryDir &clipDir() {
    static QTemporaryDir dir;
    return dir;
}

// Made once per run; empty when ffmpeg is missing or fails.
QString makeClip(const QString &name, const QStringList &codecArgs) {
    const QString path = QDir(clipDir().path()).filePath(name);
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(
        "ffmpeg",
        QStringList{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(clipSeconds)}
            << codecArgs << path);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0)
        return {};
    return path;
}

QString sdrClip() {
    static const QString path =
        makeClip("grab-1080p.mp4",
                 {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "60"});
    return path;
}

QString hlgClip() {
    static const QString path =
        makeClip("grab-1080p-hlg.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                        "yuv420p10le", "-g", "60", "-color_primaries", "bt2020",
                                        "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"});
    return path;
}

bool grabNow(FrameGrabber &grabber, double seconds) {
    // The completion owns the promise: it may still be inside set_value when get() returns.
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    grabber.grabFrame(seconds, [answered](std::optional<QImage> image, double, QString) {
        answered->set_value(image.has_value());
    });
    return answer.get();
}

// Requests jump about the clip (a seek each) or step on by one frame (a scrub).
void measure(benchmark::State &state, FrameGrabber &grabber, bool stepByFrame) {
    double t = 0;
    // The first request opens the file; only grabs from an open grabber are timed.
    int failures = grabNow(grabber, t) ? 0 : 1;
    for (auto _ : state) {
        t = stepByFrame ? std::fmod(t + 1.0 / 30, clipSeconds) : std::fmod(t + 1.37, clipSeconds);
        if (!grabNow(grabber, t))
            ++failures;
    }
    if (failures > 0)
        state.SkipWithError("a grab gave no image");
}

void BM_ThumbnailGrab(benchmark::State &state) {
    const QString path = sdrClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    AvFrameGrabber grabber(path, 1.0 / 4, QSize(320, 120));
    measure(state, grabber, false);
}

void BM_ViewerGrab(benchmark::State &state) {
    const QString path = sdrClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    AvFrameGrabber grabber(path, 1.0 / 30, QSize(1920, 1920));
    measure(state, grabber, state.range(0) != 0);
}

void BM_HlgViewerGrab(benchmark::State &state) {
    const QString path = hlgClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p HLG clip");
        return;
    }
    ColorFrameGrabber grabber(path, 1, SourceColor::hlg, QSize(1920, 1920));
    measure(state, grabber, state.range(0) != 0);
}

// The per-frame colour work alone, on a full 1080p picture.
void BM_ColorConversion1080p(benchmark::State &state) {
    const SourceColor color = SourceColor::Kind(state.range(0));
    QImage picture(1920, 1080, QImage::Format_RGBA64);
    for (int y = 0; y < picture.height(); ++y) {
        quint16 *p = reinterpret_cast<quint16 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x, p += 4) {
            p[0] = quint16(x * 34);
            p[1] = quint16(y * 60);
            p[2] = quint16((x + y) * 21);
            p[3] = 65535;
        }
    }
    for (auto _ : state) {
        const QImage out = color.isHDR() ? SourceColor::toneMapToSdr(picture, color)
                                         : SourceColor::applyLogConversion(picture, color);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// A playback reader opened afresh: open, then the first frame at `at` (decoding from the key
// frame before it).
void BM_ReaderFirstFrame(benchmark::State &state) {
    const QString path = sdrClip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1080p clip");
        return;
    }
    const double at = state.range(0) / 1000.0;
    for (auto _ : state) {
        AvVideoReader reader;
        if (!reader.open(path, {})) {
            state.SkipWithError("the clip could not be opened");
            break;
        }
        reader.setTimeRange(at);
        if (!reader.next()) {
            state.SkipWithError("no frame");
            break;
        }
    }
}

struct ProcessUsage {
    double residentMiB = 0;
    int threads = 0;
};

ProcessUsage processUsage() {
    ProcessUsage u;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return u;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "VmRSS:")
            u.residentMiB = fields[1].toDouble() / 1024;
        else if (fields.size() >= 2 && fields[0] == "Threads:")
            u.threads = fields[1].toInt();
    }
    return u;
}

int threadsNamed(const QByteArray &name) {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// The highest resident memory and thread count while it runs.
class PeakSampler {
  public:
    PeakSampler()
        : m_thread([this] {
              while (!m_done) {
                  const ProcessUsage u = processUsage();
                  {
                      std::lock_guard lock(m_lock);
                      m_peak.residentMiB = std::max(m_peak.residentMiB, u.residentMiB);
                      m_peak.threads = std::max(m_peak.threads, u.threads);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~PeakSampler() { stop(); }
    ProcessUsage stop() {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_lock);
        return m_peak;
    }

  private:
    std::atomic<bool> m_done{false};
    std::mutex m_lock;
    ProcessUsage m_peak;
    std::thread m_thread;
};

// `count` short 1080p HLG clips (10-bit, arib-std-b67): one encoded, the others remuxed from it
// into files of their own. Empty when ffmpeg fails.
QStringList hlgClips(int count) {
    QStringList paths;
    const QString first = QDir(clipDir().path()).filePath("hlg-short-0.mp4");
    if (!QFile::exists(first) &&
        !runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2", "-c:v",
                    "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p10le", "-g", "30",
                    "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
                    "bt2020nc"},
                   first))
        return {};
    paths << first;
    for (int i = 1; i < count; ++i) {
        const QString path =
            QDir(clipDir().path()).filePath(QStringLiteral("hlg-short-%1.mp4").arg(i));
        if (!QFile::exists(path) && !runFfmpeg({"-i", first, "-c", "copy"}, path))
            return {};
        paths << path;
    }
    return paths;
}

// Goals: under 1.5 GB resident at the peak, and threads that do not grow with the clips: at most
// the grab workers, the decoder threads of the decoders they may hold open at once and the
// helpers of the large workers' tone mapping (and the sampler), however many clips ask.
constexpr double hlgPeakGoalMiB = 1536;

int grabThreadCeiling() {
    const int smallDecoder = GrabLimits::decoderThreads(QSize(320, 120));
    const int largeDecoder = GrabLimits::decoderThreads(QSize(1920, 1920));
    return GrabQueue::smallWorkers + GrabQueue::largeWorkers +
           (GrabQueue::maxOpen - GrabQueue::maxOpenLarge) * smallDecoder +
           GrabQueue::maxOpenLarge * largeDecoder +
           // The tone mapping of a large picture shares its rows out to a helper per core.
           GrabQueue::largeWorkers * (std::clamp(QThread::idealThreadCount(), 1, 16) - 1) +
           2 /* the sampler and the heap trimmer */;
}

void BM_HlgClipsAtOnce(benchmark::State &state) {
    const int clipCount = int(state.range(0));
    const bool allThree = state.range(1) != 0;
    const QStringList paths = hlgClips(clipCount);
    if (paths.size() != clipCount) {
        state.SkipWithError("ffmpeg could not make the HLG clips");
        return;
    }
    ProcessUsage before, peak, idle;
    int grabberThreads = 0;
    int missed = 0;
    for (auto _ : state) {
        std::vector<MediaRuntimePtr> runtimes;
        for (const QString &path : paths) {
            const auto probe = MediaStore::probe(path);
            if (!probe || !probe->runtime || probe->runtime->sourceColor.isStandard()) {
                state.SkipWithError("the HLG clip did not probe as HLG");
                return;
            }
            runtimes.push_back(probe->runtime);
        }
        before = processUsage();
        std::vector<std::shared_ptr<FrameGrabber>> grabbers;
        for (const MediaRuntimePtr &runtime : runtimes) {
            // As the media store makes its thumbnail grabber.
            grabbers.push_back(runtime->makeGrabber(1.0 / 4, QSize(320, 120)));
            if (allThree) {
                grabbers.push_back(runtime->scrubGenerator());
                grabbers.push_back(runtime->viewerGenerator());
            }
        }
        auto answered = std::make_shared<std::atomic<int>>(0);
        auto missing = std::make_shared<std::atomic<int>>(0);
        PeakSampler sampler;
        for (size_t i = 0; i < grabbers.size(); ++i)
            grabbers[i]->grabFrame(
                0.5 + 0.1 * double(i % 7),
                [answered, missing](std::optional<QImage> image, double, QString) {
                    if (!image)
                        ++*missing;
                    ++*answered;
                });
        while (*answered < int(grabbers.size()))
            QThread::msleep(2);
        peak = sampler.stop();
        // The grabbers close after 2 s without a request.
        QThread::sleep(5);
        idle = processUsage();
        grabberThreads = threadsNamed("lumo.grab");
        missed = *missing;
        runtimes.clear();
        grabbers.clear();
    }
    const int addedThreads = peak.threads - before.threads;
    const int ceiling = grabThreadCeiling();
    state.counters["clips"] = clipCount;
    state.counters["before_MiB"] = before.residentMiB;
    state.counters["peak_MiB"] = peak.residentMiB;
    state.counters["peak_threads"] = peak.threads;
    state.counters["added_threads"] = addedThreads;
    state.counters["thread_ceiling"] = ceiling;
    state.counters["idle_threads"] = idle.threads;
    state.counters["idle_grab_threads"] = grabberThreads;
    state.counters["idle_MiB"] = idle.residentMiB;
    state.counters["goal_met"] =
        peak.residentMiB < hlgPeakGoalMiB && addedThreads <= ceiling ? 1 : 0;
    if (missed > 0)
        state.SkipWithError("a grab gave no image");
    else if (peak.residentMiB >= hlgPeakGoalMiB || addedThreads > ceiling)
        state.SkipWithError(
            qPrintable(QStringLiteral("goal missed: peak %1 MiB (goal under %2), %3 threads "
                                      "added (at most %4)")
                           .arg(peak.residentMiB, 0, 'f', 0)
                           .arg(hlgPeakGoalMiB)
                           .arg(addedThreads)
                           .arg(ceiling)));
}

} // namespace

BENCHMARK(BM_HlgClipsAtOnce)
    ->ArgNames({"clips", "allThree"})
    ->Args({50, 0})
    ->Args({10, 1})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ReaderFirstFrame)
    ->ArgName("at_ms")
    ->Arg(0)
    ->Arg(1900)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColorConversion1080p)
    ->ArgName("color")
    ->Arg(SourceColor::hlg)
    ->Arg(SourceColor::pq)
    ->Arg(SourceColor::appleLog)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ThumbnailGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerGrab)
    ->ArgName("stepByFrame")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HlgViewerGrab)
    ->ArgName("stepByFrame")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
