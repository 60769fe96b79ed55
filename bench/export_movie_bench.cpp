// Export figures: a 1080p30 timeline (three video tracks, a dissolve, a title, two sound
// tracks; the main-track clips and the picture in picture graded with contrast, temperature,
// saturation and a look, as a user grades them) written as H.264 at -14 LUFS, with the time of each
// phase (loudness fit, writing, measuring the file), frames per second and memory; one 1080p30 clip
// exported by us beside the ffmpeg program encoding the same clip with the same settings, in turn
// (ours, theirs, ours, theirs: each pair's ratio printed); and the FCPXML document of 2,000 clips
// and 200 markers. 60 s timelines with LUMO_BENCH_FULL=1 (6 s otherwise, to keep the benchmark run
// short); LUMO_EXPORT_BENCH_SECONDS sets another length (600 for the memory check).
// LUMO_EXPORT_BENCH_KEEP names a file the timeline's movie is copied to, to compare the frames of
// two builds.
//
// The benchmark keeps the processor affinity it was started with and gives ffmpeg the same:
// run it as `taskset -c 0,1 lumo_export_movie_bench` for the two-core figures (goal: the
// graded timeline written at 12 fps or more).
#include "export/ExportQueue.h"
#include "export/FCPXMLExporter.h"
#include "media/MediaStore.h"
#include "platform/av/PictureBuffers.h"
#include "render/CompositionBuilder.h"

#include "BenchMedia.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Titles need the font database of a GUI application; the benchmark main makes none.
void ensureApplication() {
    static std::unique_ptr<QGuiApplication> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "lumo_export_movie_bench";
        static char *argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

double timelineSeconds() {
    const QByteArray s = qgetenv("LUMO_EXPORT_BENCH_SECONDS");
    if (s.isEmpty())
        return qgetenv("LUMO_BENCH_FULL") == "1" ? 60 : 6;
    return std::max(2.0, s.toDouble());
}

// The processors this process may run on, as `taskset -c` writes them ("0,1,4"), and how many.
QString allowedCpus(int *count = nullptr) {
    cpu_set_t set;
    CPU_ZERO(&set);
    QStringList cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.append(QString::number(cpu));
    if (count)
        *count = int(cpus.size());
    return cpus.join(u',');
}

// Resident memory now, MB.
double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Processor time of this process so far (every thread), seconds, and its page faults.
struct Usage {
    double user = 0, system = 0, faults = 0;
};
Usage usageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime), double(usage.ru_minflt)};
}

QTemporaryDir &workDir() {
    static QTemporaryDir dir;
    return dir;
}

QString media(const QString &name, const QStringList &args) {
    const QString path = QDir(workDir().path()).filePath(name);
    if (!QFile::exists(path) && !runFfmpeg(args, path))
        return {};
    return path;
}

// A 1080p30 clip with sound, `seconds` long.
QString footage(double seconds) {
    return media(
        QStringLiteral("footage-%1.mp4").arg(seconds),
        {"-f",
         "lavfi",
         "-i",
         QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds),
         "-f",
         "lavfi",
         "-i",
         QStringLiteral("anoisesrc=color=pink:amplitude=0.05:duration=%1:r=48000").arg(seconds),
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-crf",
         "18",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-b:a",
         "256k",
         "-ac",
         "2",
         "-shortest"});
}

QString music(double seconds) {
    return media(QStringLiteral("music-%1.wav").arg(seconds),
                 {"-f", "lavfi", "-i",
                  QStringLiteral("sine=frequency=220:sample_rate=48000:duration=%1").arg(seconds),
                  "-ac", "2"});
}

struct Fixture {
    ManualMainLoop loop;
    MediaStore store{loop};

    QUuid add(Project &p, const QString &path, MediaKind kind) {
        const auto probed = MediaStore::probe(path);
        MediaAsset a;
        a.path = path;
        a.name = QFileInfo(path).fileName();
        a.kind = kind;
        if (probed) {
            a.duration = probed->info.duration;
            a.width = probed->info.width;
            a.height = probed->info.height;
            a.fps = probed->info.fps;
            a.hasAudio = probed->runtime->audioTrack.has_value();
            store.runtimes.insert(a.id, probed->runtime);
        }
        p.assets.append(a);
        return a.id;
    }

    // A grade as a user sets one: contrast, temperature, saturation and a built-in look.
    static ColorGrade userGrade(double warmth) {
        ColorGrade g;
        g.contrast = 0.25;
        g.temperature = warmth;
        g.saturation = 0.2;
        g.look = QStringLiteral("Teal and orange");
        g.lookIntensity = 0.6;
        return g;
    }

    // Two graded clips with a dissolve on V1 and their sound on A1, a graded picture in
    // picture on V2, a title on V3, music on A2.
    Project timeline(double seconds) {
        Project p;
        p.addTrack(TrackKind::video);
        const QUuid video = add(p, footage(seconds), MediaKind::video);
        const QUuid song = add(p, music(seconds), MediaKind::audio);
        const double half = seconds / 2;
        for (int i = 0; i < 2; ++i) {
            Clip v(p.videoTracks[0].id, ClipKind::video, i * half, half);
            v.assetID = video;
            v.sourceStart = i * half;
            v.linkID = QUuid::createUuid();
            v.grade = userGrade(i == 0 ? 0.3 : -0.2);
            if (i == 1)
                v.transitionIn = Transition{TransitionKind::dissolve, 1};
            Clip s(p.audioTracks[0].id, ClipKind::audio, i * half, half);
            s.assetID = video;
            s.sourceStart = v.sourceStart;
            s.linkID = v.linkID;
            p.clips.append(v);
            p.clips.append(s);
        }
        Clip pip(p.videoTracks[1].id, ClipKind::video, 0, seconds);
        pip.assetID = video;
        ClipTransform t;
        t.scale = 0.3;
        t.x = 0.3;
        t.y = -0.3;
        pip.transform = t;
        pip.grade = userGrade(0.5);
        pip.grade->contrast = -0.1;
        p.clips.append(pip);
        Clip title(p.videoTracks[2].id, ClipKind::text, 0, seconds);
        title.text.string = QStringLiteral("Export benchmark");
        p.clips.append(title);
        Clip m(p.audioTracks[1].id, ClipKind::audio, 0, seconds);
        m.assetID = song;
        m.gainDB = -12;
        p.clips.append(m);
        return p;
    }

    // Runs one export, noting when the job starts and ends and the largest resident memory
    // in each half of the writing.
    struct Phases {
        double fit = 0, write = 0, measure = 0;
        // Processor use while writing: steadier than the wall clock on a machine others share.
        Usage writeUsage;
        double memoryFirstHalf = 0, memorySecondHalf = 0;
        bool done = false;
        QString failure;
    };
    Phases run(const Project &p, const ExportSettings &s, const QString &path) {
        Phases phases;
        ExportQueue queue(loop);
        QElapsedTimer clock;
        clock.start();
        queue.enqueue(p, store, s, path);
        double jobStart = -1, jobEnd = -1;
        Usage usageStart, usageEnd;
        while (queue.hasUnfinished()) {
            QThread::msleep(5);
            loop.advance(0.005);
            const double now = clock.elapsed() / 1000.0;
            const bool job = queue.exporter().hasJob();
            if (job && jobStart < 0) {
                jobStart = now;
                usageStart = usageNow();
            }
            if (!job && jobStart >= 0 && jobEnd < 0) {
                jobEnd = now;
                usageEnd = usageNow();
            }
            if (job) {
                const double mb = residentMB();
                double &slot =
                    queue.progress() < 0.5 ? phases.memoryFirstHalf : phases.memorySecondHalf;
                slot = std::max(slot, mb);
            }
        }
        const double end = clock.elapsed() / 1000.0;
        if (jobEnd < 0) {
            jobEnd = end;
            usageEnd = usageNow();
        }
        phases.writeUsage = {usageEnd.user - usageStart.user, usageEnd.system - usageStart.system,
                             usageEnd.faults - usageStart.faults};
        phases.fit = std::max(jobStart, 0.0);
        phases.write = jobEnd - phases.fit;
        phases.measure = end - jobEnd;
        phases.done = queue.items()[0].status == ExportQueue::Status::done;
        phases.failure = queue.items()[0].failure;
        return phases;
    }
};

void BM_TimelineH264Loudness(benchmark::State &state) {
    ensureApplication();
    BaseVideo::loaded();
    const double seconds = timelineSeconds();
    Fixture f;
    const Project p = f.timeline(seconds);
    int graded = 0;
    for (const Clip &c : p.clips)
        graded += c.grade && !c.grade->isNeutral() ? 1 : 0;
    ExportSettings s;
    s.loudness = -14;
    const QString path = QDir(workDir().path()).filePath("timeline.mp4");
    Fixture::Phases phases;
    int buffersMade = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int madeBefore = PictureBuffers::madeCount();
        phases = f.run(p, s, path);
        buffersMade = PictureBuffers::madeCount() - madeBefore;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (!phases.done)
        state.SkipWithError(qPrintable(phases.failure));
    const QString keep = qEnvironmentVariable("LUMO_EXPORT_BENCH_KEEP");
    if (phases.done && !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(path, keep);
    }
    int cpus = 0;
    allowedCpus(&cpus);
    state.counters["cpus"] = cpus;
    state.counters["graded_clips"] = graded;
    state.counters["timeline_s"] = seconds;
    state.counters["fit_s"] = phases.fit;
    state.counters["write_s"] = phases.write;
    state.counters["measure_s"] = phases.measure;
    state.counters["write_fps"] = seconds * 30 / std::max(phases.write, 1e-3);
    const double frames = seconds * 30;
    state.counters["write_user_ms_per_frame"] = phases.writeUsage.user * 1000 / frames;
    state.counters["write_sys_ms_per_frame"] = phases.writeUsage.system * 1000 / frames;
    state.counters["write_faults_per_frame"] = phases.writeUsage.faults / frames;
    // Frame-sized buffers allocated rather than reused: stays flat as the timeline grows.
    state.counters["picture_buffers_made"] = buffersMade;
    state.counters["rss_first_half_MB"] = phases.memoryFirstHalf;
    state.counters["rss_second_half_MB"] = phases.memorySecondHalf;
}
BENCHMARK(BM_TimelineH264Loudness)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One clip by us and by the ffmpeg program with the same encoder settings, on the processors
// the benchmark was given, in turn: ours, theirs, ours, theirs. Load from other programs that
// comes and goes then falls on both sides of a pair alike; each pair's ratio is printed.
void BM_OneClipAgainstFfmpeg(benchmark::State &state) {
    ensureApplication();
    BaseVideo::loaded();
    const double seconds = qgetenv("LUMO_BENCH_FULL") == "1" ? 20 : 4;
    Fixture f;
    Project p;
    const QUuid id = f.add(p, footage(seconds), MediaKind::video);
    Clip v(p.videoTracks[0].id, ClipKind::video, 0, seconds);
    v.assetID = id;
    Clip a(p.audioTracks[0].id, ClipKind::audio, 0, seconds);
    a.assetID = id;
    p.clips.append(v);
    p.clips.append(a);
    ExportSettings s;
    const QString ours = QDir(workDir().path()).filePath("ours.mp4");
    const QString theirs = QDir(workDir().path()).filePath("theirs.mp4");
    int cpuCount = 0;
    const QString cpus = allowedCpus(&cpuCount);
    const QStringList ffmpegArgs{"-hide_banner",
                                 "-loglevel",
                                 "error",
                                 "-y",
                                 "-i",
                                 footage(seconds),
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "medium",
                                 "-profile:v",
                                 "high",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-b:v",
                                 QString::number(s.videoBitRate(1920, 1080, 30)),
                                 "-g",
                                 "60",
                                 "-color_primaries",
                                 "bt709",
                                 "-color_trc",
                                 "bt709",
                                 "-colorspace",
                                 "bt709",
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "256k",
                                 "-ar",
                                 "48000",
                                 "-ac",
                                 "2",
                                 "-movflags",
                                 "+faststart",
                                 theirs};
    // Two pairs (ABAB) unless LUMO_EXPORT_BENCH_PAIRS asks for more.
    const int pairs = qEnvironmentVariableIsSet("LUMO_EXPORT_BENCH_PAIRS")
                          ? std::max(1, qEnvironmentVariableIntValue("LUMO_EXPORT_BENCH_PAIRS"))
                          : 2;
    std::vector<double> ourSeconds, theirSeconds;
    bool ok = true;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs && ok; ++pair) {
            QElapsedTimer clock;
            clock.start();
            ok = f.run(p, s, ours).done;
            ourSeconds.push_back(clock.elapsed() / 1000.0);
            clock.restart();
            QProcess ffmpeg;
            // A child inherits our affinity; taskset names it anyway, so the pairing holds
            // even if a later change moves this process.
            ffmpeg.setChildProcessModifier([] { ::setpgid(0, 0); });
            ffmpeg.start(QStringLiteral("taskset"), QStringList{"-c", cpus, "ffmpeg"} + ffmpegArgs);
            ok = ffmpeg.waitForFinished(3600000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                 ffmpeg.exitCode() == 0 && ok;
            theirSeconds.push_back(clock.elapsed() / 1000.0);
        }
        state.SetIterationTime(ourSeconds.empty() ? 0 : ourSeconds.back());
    }
    if (!ok || ourSeconds.empty()) {
        state.SkipWithError("an export failed");
        return;
    }
    const double frames = seconds * 30;
    std::vector<double> ratios;
    for (size_t i = 0; i < ourSeconds.size() && i < theirSeconds.size(); ++i) {
        const double ratio = theirSeconds[i] / ourSeconds[i];
        ratios.push_back(ratio);
        state.counters["ratio_pair" + std::to_string(i + 1)] = ratio;
        std::fprintf(stderr,
                     "pair %zu on cpus %s: ours %.2f s (%.1f fps), ffmpeg %.2f s (%.1f fps), "
                     "ratio %.2f\n",
                     i + 1, qPrintable(cpus), ourSeconds[i], frames / ourSeconds[i],
                     theirSeconds[i], frames / theirSeconds[i], ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    const auto sum = [](const std::vector<double> &v) {
        double total = 0;
        for (double x : v)
            total += x;
        return total;
    };
    state.counters["cpus"] = cpuCount;
    state.counters["pairs"] = double(ratios.size());
    state.counters["our_fps"] = frames * double(ourSeconds.size()) / sum(ourSeconds);
    state.counters["ffmpeg_fps"] = frames * double(theirSeconds.size()) / sum(theirSeconds);
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_worst"] = ratios.front();
}
BENCHMARK(BM_OneClipAgainstFfmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FCPXMLDocument(benchmark::State &state) {
    Project p;
    p.addTrack(TrackKind::video);
    MediaAsset a;
    a.path = QStringLiteral("/media/footage/a.mov");
    a.name = QStringLiteral("a.mov");
    a.width = 1920;
    a.height = 1080;
    a.fps = 30;
    a.duration = 600;
    a.hasAudio = true;
    p.assets.append(a);
    SharedList<Marker> markers;
    for (int i = 0; i < 2000; ++i) {
        const int track = i % 4;
        Clip c(track < 3 ? p.videoTracks[track].id : p.audioTracks[0].id,
               track < 3 ? ClipKind::video : ClipKind::audio, (i / 4) * 2.0, 2.0);
        c.assetID = a.id;
        c.sourceStart = i % 50;
        if (track == 0 && i % 8 == 0)
            c.transitionIn = Transition{TransitionKind::dissolve, 0.5};
        p.clips.append(c);
    }
    for (int i = 0; i < 200; ++i) {
        Marker m;
        m.time = i * 5.0;
        m.name = QStringLiteral("Marker %1").arg(i);
        markers.append(m);
    }
    p.markers = markers;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const std::optional<QString> text = FCPXMLExporter::document(p, QStringLiteral("Bench"));
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["chars"] = double(bytes);
}
BENCHMARK(BM_FCPXMLDocument)->Unit(benchmark::kMillisecond);

} // namespace
