// The self-test run as CI runs it: the program started on the self-test media under a scratch
// home, offscreen. Each report line is stamped as it arrives and charged with the time since
// the line before, so the slowest steps are named in the label (slowest first). With
// LUMO_BENCH_FULL=1 BM_SelfTestMedia also times scripts/make-selftest-media and
// BM_SelfTestRun runs on the media `make selftest` made (build/fixtures/selftest); otherwise the
// run gets an empty folder and ends at once with "no video asset", which only proves the
// program starts and stops. Goals on 2 cores (`taskset -c 0,1`): media at most 30 s, run at most
// 240 s, the 4K HEVC export at most 60 s. Counters: run_s, peak_MB (the child's resident peak),
// lines, voice_s (the VOICE ISOLATION block, goal at most 40 s), autoplan_s (the AUTO PLAN
// check, goal at most 20 s).
//
// The measuring switches run as children too, their report lines read back as counters. With
// LUMO_BENCH_FULL=1 on the media the issue names (goals on 2 cores): --bench-files on a 1080p30
// H.264 clip (alone at least 60 fps, with its picture-in-picture copy at least 30),
// --reverse-bench on a_clip.mp4 (sound reversed within 1 s for 8 s, 1920 px backwards at least
// 30 fps, 3840 px reported), --enhance-check on f_speech.wav (made within 3 s), and --bench on
// two 4K clips (reported only; they take about 25 s to make). Otherwise each runs on a tiny
// clip of its own (LUMO_BENCH_QUICK, as CI runs it) and --bench is skipped.
#include "model/SavedDocument.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <sys/resource.h>

namespace {

bool fullRun() { return qEnvironmentVariable("LUMO_BENCH_FULL") == QStringLiteral("1"); }

struct StampedLine {
    double seconds; // since the line before
    QString text;
};

QProcessEnvironment scratchEnvironment(const QString &home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_DATA_HOME", "XDG_STATE_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Runs the program to its end, stamping every whole line of standard error.
std::vector<StampedLine> runStamped(const QStringList &arguments, const QString &home) {
    QProcess program;
    program.setProcessEnvironment(scratchEnvironment(home));
    program.start(QStringLiteral(LUMO_PROGRAM), arguments);
    std::vector<StampedLine> lines;
    QElapsedTimer clock;
    clock.start();
    qint64 lastMs = 0;
    QByteArray pending;
    const auto take = [&] {
        pending += program.readAllStandardError();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const qint64 now = clock.elapsed();
            // Log lines of Qt and the codecs are not steps; their time goes to the next line.
            if (pending.startsWith("QStandardPaths") || pending.startsWith('[')) {
                pending.remove(0, end + 1);
                continue;
            }
            lines.push_back({double(now - lastMs) / 1000, QString::fromUtf8(pending.left(end))});
            lastMs = now;
            pending.remove(0, end + 1);
        }
    };
    while (program.state() != QProcess::NotRunning) {
        program.waitForReadyRead(1000);
        take();
    }
    take();
    return lines;
}

QString slowest(std::vector<StampedLine> lines, size_t count) {
    std::stable_sort(lines.begin(), lines.end(), [](const StampedLine &a, const StampedLine &b) {
        return a.seconds > b.seconds;
    });
    QStringList named;
    for (size_t i = 0; i < std::min(count, lines.size()); ++i)
        named.append(
            QStringLiteral("%1 s %2").arg(lines[i].seconds, 0, 'f', 1).arg(lines[i].text.left(40)));
    return named.join(QStringLiteral("; "));
}

double childPeakMB() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) / 1024;
}

void BM_SelfTestRun(benchmark::State &state) {
    const QString fixtures = QStringLiteral(LUMO_SELFTEST_FIXTURES);
    if (fullRun() && !QFileInfo(fixtures + QStringLiteral("/media")).isDir()) {
        state.SkipWithError("no self-test media: run `make selftest` (or build selftest-media)");
        return;
    }
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("home"));
    QDir(scratch.path()).mkpath(QStringLiteral("empty"));
    // The rotated pair is read next to the output folder, so it goes beside the media.
    const QString out = fullRun() ? fixtures + QStringLiteral("/out-bench")
                                  : scratch.filePath(QStringLiteral("out"));
    const QString media =
        fullRun() ? fixtures + QStringLiteral("/media") : scratch.filePath(QStringLiteral("empty"));
    std::vector<StampedLine> lines;
    double total = 0;
    for (auto _ : state) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QElapsedTimer clock;
        clock.start();
        lines = runStamped({QStringLiteral("--selftest"), media, out},
                           scratch.filePath(QStringLiteral("home")));
        total = double(clock.elapsed()) / 1000;
        state.SetIterationTime(total);
    }
    state.counters["run_s"] = total;
    state.counters["peak_MB"] = childPeakMB();
    state.counters["lines"] = double(lines.size());
    // From the first VOICE ISOLATION line through its result line; every line carries the time
    // since the one before, so the block starts where the crossfade check ended.
    double voice = 0;
    bool inVoice = false;
    for (const StampedLine &line : lines) {
        inVoice = inVoice || line.text.startsWith(QStringLiteral("VOICE ISOLATION"));
        if (!inVoice)
            continue;
        voice += line.seconds;
        if (line.text.contains(QStringLiteral(" made=")))
            break;
    }
    state.counters["voice_s"] = voice;
    // The AUTO PLAN line is charged with its own check (goal at most 20 s on 2 cores).
    for (const StampedLine &line : lines)
        if (line.text.startsWith(QStringLiteral("AUTO PLAN ")))
            state.counters["autoplan_s"] = line.seconds;
    state.SetLabel(slowest(lines, 5).toStdString());
    if (fullRun())
        QDir(out).removeRecursively();
}
BENCHMARK(BM_SelfTestRun)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Registered only with LUMO_BENCH_FULL=1: the media take about 20 s to make.
void BM_SelfTestMedia(benchmark::State &state) {
    QTemporaryDir scratch;
    for (auto _ : state) {
        QProcess maker;
        maker.start(QStringLiteral(LUMO_SOURCE_DIR "/scripts/make-selftest-media"),
                    {scratch.filePath(QStringLiteral("made"))});
        if (!maker.waitForFinished(600000) || maker.exitCode() != 0) {
            state.SkipWithError("scripts/make-selftest-media failed");
            return;
        }
    }
    state.counters["peak_MB"] = childPeakMB();
}
const bool selfTestMediaRegistered =
    fullRun() && benchmark::RegisterBenchmark("BM_SelfTestMedia", BM_SelfTestMedia)
                     ->Unit(benchmark::kSecond)
                     ->Iterations(1);

// --- The measuring switches ---

bool benchMakeMedia(const QStringList &arguments) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments);
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
}

bool benchMakeMovie(const QString &out, const QString &picture, double seconds, bool sound) {
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          picture};
    if (sound)
        arguments += {QStringLiteral("-f"),   QStringLiteral("lavfi"),
                      QStringLiteral("-i"),   QStringLiteral("sine=f=440:r=48000"),
                      QStringLiteral("-c:a"), QStringLiteral("aac")};
    arguments += {QStringLiteral("-t"),       QString::number(seconds),  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),  QStringLiteral("-preset"), QStringLiteral("veryfast"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), out};
    return benchMakeMedia(arguments);
}

// A few seconds of a tone that comes and goes over pink noise: enough for the stems.
bool benchMakeSpeechLike(const QString &out) {
    return benchMakeMedia(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=f=220:r=48000:d=4"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("anoisesrc=color=pink:amplitude=0.02:r=48000:d=4"),
         QStringLiteral("-filter_complex"),
         QStringLiteral("[0:a]volume='0.3*gt(sin(6*t),0)':eval=frame[s];[s][1:a]amix=inputs=2:"
                        "normalize=0"),
         QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
         QStringLiteral("pcm_s16le"), out});
}

// The first capture of `pattern` in the lines, as a number; -1 when none matches.
double benchFigure(const std::vector<StampedLine> &lines, const QString &pattern) {
    const QRegularExpression expression(pattern);
    for (const StampedLine &line : lines)
        if (const QRegularExpressionMatch match = expression.match(line.text); match.hasMatch())
            return match.captured(1).toDouble();
    return -1;
}

QString benchFixture(const char *name) {
    return QStringLiteral(LUMO_SELFTEST_FIXTURES "/media/") + QString::fromLatin1(name);
}

// Runs the switch once per iteration and hands its lines back; false when the run failed.
bool benchSwitch(benchmark::State &state, const QStringList &arguments, const QString &home,
                 std::vector<StampedLine> &lines) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        lines = runStamped(arguments, home);
        state.SetIterationTime(double(clock.elapsed()) / 1000);
    }
    if (lines.empty()) {
        state.SkipWithError("the program wrote no line");
        return false;
    }
    state.SetLabel(lines.back().text.toStdString());
    return true;
}

void BM_BenchFiles(benchmark::State &state) {
    QTemporaryDir scratch;
    const QString clip = scratch.filePath(QStringLiteral("clip.mp4"));
    const bool made =
        fullRun() ? benchMakeMovie(clip, QStringLiteral("testsrc2=s=1920x1080:r=30"), 10, false)
                  : benchMakeMovie(clip, QStringLiteral("testsrc2=s=160x90:r=30"), 1, false);
    if (!made) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    std::vector<StampedLine> lines;
    if (!benchSwitch(state, {QStringLiteral("--bench-files"), clip}, scratch.path(), lines))
        return;
    state.counters["fps_alone"] = benchFigure(lines, QStringLiteral(" alone: .* = (\\d+) fps"));
    state.counters["fps_pip"] = benchFigure(lines, QStringLiteral(" copy: .* = (\\d+) fps"));
}
BENCHMARK(BM_BenchFiles)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_ReverseBench(benchmark::State &state) {
    QTemporaryDir scratch;
    QString clip = benchFixture("a_clip.mp4");
    if (fullRun() && !QFileInfo(clip).isFile()) {
        state.SkipWithError("no self-test media: run `make selftest` (or build selftest-media)");
        return;
    }
    if (!fullRun()) {
        clip = scratch.filePath(QStringLiteral("a_clip.mp4"));
        if (!benchMakeMovie(clip, QStringLiteral("testsrc2=s=160x90:r=30"), 2, true)) {
            state.SkipWithError("ffmpeg could not make the clip");
            return;
        }
    }
    std::vector<StampedLine> lines;
    if (!benchSwitch(state, {QStringLiteral("--reverse-bench"), clip}, scratch.path(), lines))
        return;
    state.counters["sound_s"] = benchFigure(lines, QStringLiteral("sound reversed in ([\\d.]+)s"));
    state.counters["fps_1920"] = benchFigure(lines, QStringLiteral("at 1920 px: .*, (\\d+) fps"));
    state.counters["fps_3840"] = benchFigure(lines, QStringLiteral("at 3840 px: .*, (\\d+) fps"));
}
BENCHMARK(BM_ReverseBench)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_EnhanceCheck(benchmark::State &state) {
    QTemporaryDir scratch;
    QString speech = benchFixture("f_speech.wav");
    if (fullRun() && !QFileInfo(speech).isFile()) {
        state.SkipWithError("no self-test media: run `make selftest` (or build selftest-media)");
        return;
    }
    if (!fullRun()) {
        speech = scratch.filePath(QStringLiteral("speech.wav"));
        if (!benchMakeSpeechLike(speech)) {
            state.SkipWithError("ffmpeg could not make the sound");
            return;
        }
    }
    std::vector<StampedLine> lines;
    QDir(scratch.path()).mkpath(QStringLiteral("home"));
    if (!benchSwitch(state, {QStringLiteral("--enhance-check"), speech},
                     scratch.filePath(QStringLiteral("home")), lines))
        return;
    // The check keeps its exports for the paths it prints; the benchmark doesn't need them.
    for (const StampedLine &line : lines)
        if (line.text.startsWith(QStringLiteral("ENHANCE CHECK files: "))) {
            const QString folder = QFileInfo(line.text.section(QLatin1Char(' '), 3, 3)).path();
            if (QFileInfo(folder).fileName().startsWith(QStringLiteral("lumo-k5-enhance-check-")))
                QDir(folder).removeRecursively();
        }
    state.counters["made_s"] = benchFigure(lines, QStringLiteral("made in ([\\d.]+)s"));
    state.counters["noise_dB"] =
        benchFigure(lines, QStringLiteral("timeline, on vs off: level ([-+\\d.]+) dB"));
}
BENCHMARK(BM_EnhanceCheck)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Registered only with LUMO_BENCH_FULL=1: its two 4K clips take about 25 s to make.
void BM_BenchFolder(benchmark::State &state) {
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("media"));
    const QString media = scratch.filePath(QStringLiteral("media"));
    if (!benchMakeMovie(media + QStringLiteral("/fast.mp4"),
                        QStringLiteral("testsrc2=s=3840x2160:r=60"), 10, false) ||
        !benchMakeMovie(media + QStringLiteral("/slow.mp4"),
                        QStringLiteral("testsrc2=s=3840x2160:r=30"), 10, false)) {
        state.SkipWithError("ffmpeg could not make the 4K clips");
        return;
    }
    std::vector<StampedLine> lines;
    if (!benchSwitch(state, {QStringLiteral("--bench"), media}, scratch.path(), lines))
        return;
    state.counters["fps_single"] =
        benchFigure(lines, QStringLiteral("single 4K60 clip: .* = (\\d+) fps"));
    state.counters["fps_pip"] =
        benchFigure(lines, QStringLiteral("picture-in-picture \\+ text: .* = (\\d+) fps"));
}
const bool benchFolderRegistered =
    fullRun() && benchmark::RegisterBenchmark("BM_BenchFolder", BM_BenchFolder)
                     ->UseManualTime()
                     ->Unit(benchmark::kSecond)
                     ->Iterations(1);

// --- The format check and the launch probes ---
// Goals on 2 cores: --format-check at most 4 s per 2 s 1080p file, sdr_bands worst off by at
// most 3; LOOP "inout" typical frame 33 ± 5 ms and the longest gap at each wrap at most 67 ms;
// SEEK exact on 1080p H.264 with a 1 s GOP median at most 100 ms, slowest at most 250 ms; SCRUB
// with proxies at least 30 updates a second, exact frame at most 150 ms after stopping. With
// LUMO_BENCH_QUICK=1 each runs on small media of its own.

bool quickRun() { return qEnvironmentVariable("LUMO_BENCH_QUICK") == QStringLiteral("1"); }

// Runs the program until a line matches `stop` (then SIGTERM) or it ends by itself.
std::vector<StampedLine> runUntil(const QStringList &arguments, const QString &home,
                                  const QRegularExpression &stop) {
    QProcess program;
    program.setProcessEnvironment(scratchEnvironment(home));
    program.start(QStringLiteral(LUMO_PROGRAM), arguments);
    std::vector<StampedLine> lines;
    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    bool stopped = false;
    while (program.state() != QProcess::NotRunning && !stopped && clock.elapsed() < 300000) {
        program.waitForReadyRead(200);
        pending += program.readAllStandardError();
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            lines.push_back({0, QString::fromUtf8(pending.left(end))});
            pending.remove(0, end + 1);
            stopped = stopped || stop.match(lines.back().text).hasMatch();
        }
    }
    if (program.state() != QProcess::NotRunning) {
        program.terminate();
        if (!program.waitForFinished(20000))
            program.kill();
        program.waitForFinished();
    }
    return lines;
}

// Six bands of the format check's test colours, BT.709.
bool benchMakeBands(const QString &out, int bandWidth, int height, double seconds) {
    QStringList arguments;
    for (const char *colour : {"767676", "EBEBEB", "C82828", "28AA3C", "283CC8", "E0AC69"})
        arguments += {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("color=c=0x%1:s=%2x%3:r=30:d=%4")
                          .arg(QLatin1StringView(colour))
                          .arg(bandWidth)
                          .arg(height)
                          .arg(seconds)};
    arguments += {QStringLiteral("-filter_complex"),
                  QStringLiteral("[0][1][2][3][4][5]hstack=inputs=6,scale=out_color_matrix=bt709:"
                                 "out_range=tv:flags=accurate_rnd+full_chroma_int,format=yuv420p"),
                  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("veryfast"),
                  QStringLiteral("-colorspace"),
                  QStringLiteral("bt709"),
                  QStringLiteral("-color_primaries"),
                  QStringLiteral("bt709"),
                  QStringLiteral("-color_trc"),
                  QStringLiteral("bt709"),
                  out};
    return benchMakeMedia(arguments);
}

// A document with one clip of the whole movie.
bool benchWriteDocument(const QString &path, const QString &movie, double duration, int width,
                        int height) {
    Project project;
    MediaAsset asset;
    asset.path = movie;
    asset.name = QFileInfo(movie).fileName();
    asset.duration = duration;
    asset.width = width;
    asset.height = height;
    asset.fps = 30;
    project.assets.append(asset);
    project.width = width;
    project.height = height;
    Clip clip(project.videoTracks.front().id, ClipKind::video, 0, duration);
    clip.assetID = asset.id;
    project.clips.append(clip);
    SavedDocument document;
    document.project = project;
    const std::optional<QByteArray> bytes = document.encode(SavedDocument::Layout::pretty);
    QFile file(path);
    return bytes && file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size();
}

void BM_FormatCheck(benchmark::State &state) {
    QTemporaryDir scratch;
    const QString bands = scratch.filePath(QStringLiteral("sdr_bands.mp4"));
    const QString clip = scratch.filePath(QStringLiteral("a_clip.mp4"));
    const bool made =
        quickRun() ? benchMakeBands(bands, 32, 64, 1) &&
                         benchMakeMovie(clip, QStringLiteral("testsrc2=s=160x90:r=30"), 1, true)
                   : benchMakeBands(bands, 320, 1080, 2) &&
                         benchMakeMovie(clip, QStringLiteral("testsrc2=s=1920x1080:r=30"), 2, true);
    if (!made) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    std::vector<StampedLine> lines;
    if (!benchSwitch(state,
                     {QStringLiteral("--format-check"), scratch.filePath(QStringLiteral("out")),
                      bands, clip},
                     scratch.path(), lines))
        return;
    double total = 0;
    double worst = 0;
    const QRegularExpression worstOff(
        QStringLiteral("^FORMAT sdr_bands.mp4: .* worst off by (\\d+)"));
    for (const StampedLine &line : lines) {
        total += line.seconds;
        if (const auto match = worstOff.match(line.text); match.hasMatch())
            worst = std::max(worst, match.captured(1).toDouble());
    }
    state.counters["per_file_s"] = total / 2;
    state.counters["sdr_worst"] = worst;
}
BENCHMARK(BM_FormatCheck)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_LoopProbe(benchmark::State &state) {
    QTemporaryDir scratch;
    const QString clip = scratch.filePath(QStringLiteral("a_clip.mp4"));
    const QString document = scratch.filePath(QStringLiteral("loop.wick"));
    const int width = quickRun() ? 160 : 1280;
    const int height = quickRun() ? 90 : 720;
    if (!benchMakeMovie(clip, QStringLiteral("testsrc2=s=%1x%2:r=30").arg(width).arg(height), 6,
                        true) ||
        !benchWriteDocument(document, clip, 6, width, height)) {
        state.SkipWithError("could not make the media");
        return;
    }
    std::vector<StampedLine> lines;
    if (!benchSwitch(state,
                     {QStringLiteral("--open"), document, QStringLiteral("--loop-test"),
                      QStringLiteral("inout")},
                     scratch.path(), lines))
        return;
    state.counters["typical_ms"] =
        benchFigure(lines, QStringLiteral("^LOOP typical frame (\\d+) ms"));
    state.counters["wraps"] = benchFigure(lines, QStringLiteral("^LOOP wraps=(\\d+)"));
    double longest = 0;
    const QRegularExpression gap(QStringLiteral("(\\d+) ms"));
    for (const StampedLine &line : lines)
        if (line.text.startsWith(QStringLiteral("LOOP wraps=")))
            for (auto it = gap.globalMatch(line.text.section(QStringLiteral(": "), 1));
                 it.hasNext();)
                longest = std::max(longest, it.next().captured(1).toDouble());
    state.counters["longest_wrap_gap_ms"] = longest;
}
BENCHMARK(BM_LoopProbe)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Fast mode (with proxies) and exact mode on a 1080p H.264 movie with a keyframe every second.
void BM_ScrubSeekProbes(benchmark::State &state) {
    QTemporaryDir scratch;
    const QString clip = scratch.filePath(QStringLiteral("seek.mp4"));
    const QString document = scratch.filePath(QStringLiteral("seek.wick"));
    const int width = quickRun() ? 160 : 1920;
    const int height = quickRun() ? 90 : 1080;
    const bool made =
        benchMakeMedia({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc2=s=%1x%2:r=30:d=10").arg(width).arg(height),
                        QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"),
                        QStringLiteral("30"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        clip}) &&
        benchWriteDocument(document, clip, 10, width, height);
    if (!made) {
        state.SkipWithError("could not make the media");
        return;
    }
    const QRegularExpression seekLine(QStringLiteral("^SEEK "));
    std::vector<StampedLine> fast;
    std::vector<StampedLine> exact;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QDir(scratch.path()).mkpath(QStringLiteral("fast"));
        QDir(scratch.path()).mkpath(QStringLiteral("exact"));
        fast = runUntil({QStringLiteral("--open"), document, QStringLiteral("--scrub-test")},
                        scratch.filePath(QStringLiteral("fast")), seekLine);
        exact = runUntil({QStringLiteral("--open"), document, QStringLiteral("--scrub-test"),
                          QStringLiteral("exact")},
                         scratch.filePath(QStringLiteral("exact")), seekLine);
        state.SetIterationTime(double(clock.elapsed()) / 1000);
    }
    state.counters["scrub_updates_per_s"] =
        benchFigure(fast, QStringLiteral("^SCRUB fast: viewer updated (\\d+) times"));
    state.counters["scrub_exact_ms"] =
        benchFigure(fast, QStringLiteral("^SCRUB fast: .* exact frame (\\d+) ms"));
    state.counters["proxies_s"] =
        benchFigure(fast, QStringLiteral("^SCRUB frames ready after (\\d+\\.\\d)s"));
    state.counters["seek_exact_median_ms"] =
        benchFigure(exact, QStringLiteral("^SEEK exact: median (\\d+) ms"));
    state.counters["seek_exact_slowest_ms"] =
        benchFigure(exact, QStringLiteral("^SEEK exact: .* slowest (\\d+) ms"));
    state.counters["seek_fast_median_ms"] =
        benchFigure(fast, QStringLiteral("^SEEK fast: median (\\d+) ms"));
}
BENCHMARK(BM_ScrubSeekProbes)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
