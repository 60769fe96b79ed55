// The local REA rules and the reference handbook on this machine: the fixed cost of one rules
// run (bubblewrap, the interpreter's start, request and result files, the plan checked before
// and after on a 30 MB reference) with a core that answers at once, and the export of a
// handbook of 40 shots from a 60 s 1080p25 film (keyframes, text on them, levels, captions,
// every file). Run pinned (taskset -c 0-5); the load is printed beside the figures.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "k5/rea/K5REAExport.h"
#include "k5/rea/K5REARun.h"
#include "k5/reference/K5ReferenceIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

// Builds the one QCoreApplication on first call and then hands back the same one. The argc, argv
// and the object itself are statics that are never freed, so they outlive every benchmark that
// relies on them.
QCoreApplication &benchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_rea_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// Calls benchApplication first because applicationDirPath needs an application object. The result
// of mkpath is not checked, so a folder that cannot be made only shows up later, when ffmpeg fails
// to write into it.
QString fixtureFolder() {
    benchApplication();
    const QString folder = QCoreApplication::applicationDirPath() + u"/fixtures/k5-rea"_s;
    QDir().mkpath(folder);
    return folder;
}

// A non-empty file already at the path is reused as it is. Otherwise ffmpeg writes a ".part.mp4"
// sibling, which is then renamed, so a run cut short never leaves a file that passes the size
// check. If either step fails the result is an empty string, which the benchmarks treat as a
// reason to skip.
QString made(const QString &name, const QStringList &args) {
    const QString path = fixtureFolder() + u'/' + name;
    if (QFileInfo(path).size() > 0)
        return path;
    const QString part = path + u".part.mp4"_s;
    return runFfmpeg(args, part) && QFile::rename(part, path) ? path : QString();
}

// About 30 MB: 20 s of 720p at 12 Mbit/s.
QString thirtyMegabytes() {
    // 12 Mbit/s × 20 s = 240 Mbit = 30 MB. The minimum and maximum rates are pinned to 12M so the
    // file size stays close to that.
    return made(u"rea-30mb.mp4"_s,
                {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=1280x720:r=25:d=20"_s, u"-c:v"_s,
                 u"libx264"_s, u"-preset"_s, u"veryfast"_s, u"-b:v"_s, u"12M"_s, u"-minrate"_s,
                 u"12M"_s, u"-maxrate"_s, u"12M"_s, u"-bufsize"_s, u"24M"_s});
}

// 60 s at 1080p25, a new scene every 6 s, a key picture every 10 s, a sine beside it.
QString film60() {
    // The five sources are used in turn with i % 5, so the ten 6 s inputs get sources
    // 0,1,2,3,4,0,1,2,3,4.
    const QStringList scenes{u"testsrc2=s=1920x1080:r=25"_s, u"smptebars=s=1920x1080:r=25"_s,
                             u"color=c=0x3050a0:s=1920x1080:r=25"_s,
                             u"testsrc2=s=1920x1080:r=25,hue=h=180"_s,
                             u"mandelbrot=s=1920x1080:r=25"_s};
    QStringList args;
    QString graph;
    // Each pass adds one 6 s lavfi input and its label. This builds "[0:v][1:v]…[9:v]", which is
    // then followed by the concat filter.
    for (int i = 0; i < 10; ++i) {
        args << u"-t"_s << u"6"_s << u"-f"_s << u"lavfi"_s << u"-i"_s << scenes[i % scenes.size()];
        graph += u"[%1:v]"_s.arg(i);
    }
    // The sine comes after the ten video inputs, so its input index is 10; that is why the map
    // uses "10:a".
    args << u"-f"_s << u"lavfi"_s << u"-i"_s << u"sine=frequency=440:duration=60"_s;
    graph += u"concat=n=10:v=1:a=0,format=yuv420p[v]"_s;
    // -g 250 at 25 fps puts a keyframe every 10 s. -sc_threshold 0 stops extra keyframes at the 6
    // s scene changes, so keyframes and scene cuts do not line up.
    args << u"-filter_complex"_s << graph << u"-map"_s << u"[v]"_s << u"-map"_s << u"10:a"_s
         << u"-t"_s << u"60"_s << u"-c:v"_s << u"libx264"_s << u"-preset"_s << u"veryfast"_s
         << u"-g"_s << u"250"_s << u"-sc_threshold"_s << u"0"_s << u"-c:a"_s << u"aac"_s;
    return made(u"rea-film-60.mp4"_s, args);
}

void reportLoad(benchmark::State &state) {
    state.counters["load_1min"] = BenchSupport::loadAverage();
}

// On a failed scan this marks the benchmark as skipped and returns nullopt. The caller must return
// at once.
std::optional<K5ReferenceScan> scanned(const QString &path, benchmark::State &state) {
    const auto outcome = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
    if (!outcome.ok()) {
        state.SkipWithError(outcome.message().toUtf8().constData());
        return std::nullopt;
    }
    return outcome.value();
}

// Splits the scanned duration into count equal spans. The first start is exactly 0 and the last
// end is exactly the duration, so rounding cannot leave a gap at either end. For example, 60 s
// with count 40 gives 1.5 s shots, and shot 4 runs from 4.5 to 6.0. Each call makes new UUIDs and
// numbers the titles from 1.
QList<K5REAShot> evenPlan(const K5ReferenceScan &scan, int count) {
    QList<K5REAShot> shots;
    for (int i = 0; i < count; ++i) {
        const double start = i == 0 ? 0 : scan.duration * i / count;
        const double end = i + 1 == count ? scan.duration : scan.duration * (i + 1) / count;
        shots.append({QUuid::createUuid(),
                      start,
                      end,
                      u"镜头 %1"_s.arg(i + 1),
                      {},
                      {},
                      u"镜头稿"_s,
                      u"本地模板"_s,
                      std::nullopt});
    }
    return shots;
}

void REARunOverhead(benchmark::State &state) {
    const QString path = thirtyMegabytes();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the reference");
        return;
    }
    const auto scan = scanned(path, state);
    if (!scan)
        return;
    // core holds the stub script and temporary is passed on as the run's scratch folder. Both
    // folders are removed when the function returns.
    QTemporaryDir core, temporary;
    QFile script(core.filePath(u"analyze_reviewed.py"_s));
    script.open(QIODevice::WriteOnly);
    // The stub reads the request from argv[1] and writes argv[2] with the pinned revision and the
    // request's shots copied back as rows. The timed run therefore does no analysis of its own.
    script.write(("import json, sys\n"
                  "r = json.load(open(sys.argv[1]))\n"
                  "json.dump({'revision': '" +
                  K5REABook::pinnedRevision().toLatin1() +
                  "', 'rows': r['shots']}, open(sys.argv[2], 'w'))\n"));
    script.close();
    K5REABook::RunSetup setup;
    setup.core = core.path();
    setup.temporary = temporary.path();
    const QList<K5REAShot> shots = evenPlan(*scan, 8);
    std::vector<double> kept, uncached;
    for (auto _ : state) {
        // Each iteration makes two runs. The first keeps whatever digests are already held. The
        // second follows forgetDigests, and its time goes into the uncached series.
        for (bool forget : {false, true}) {
            if (forget)
                K5ReferenceIdentity::forgetDigests();
            QElapsedTimer clock;
            clock.start();
            const auto outcome =
                K5REABook::runLocalRules(*scan, shots, u"/usr/bin/python3"_s, {}, setup);
            (forget ? uncached : kept).push_back(double(clock.nsecsElapsed()) / 1e6);
            // The time of a failing run has already been recorded, but the benchmark stops at this
            // point.
            if (!outcome.ok()) {
                state.SkipWithError(outcome.message().toUtf8().constData());
                return;
            }
        }
    }
    // These are medians over the 5 iterations, so each series holds 5 samples.
    state.counters["overhead_ms"] = BenchSupport::percentile(kept, 50);
    state.counters["overhead_uncached_ms"] = BenchSupport::percentile(uncached, 50);
    state.counters["reference_mb"] = double(QFileInfo(path).size()) / 1e6;
    reportLoad(state);
}
BENCHMARK(REARunOverhead)->Iterations(5)->Unit(benchmark::kMillisecond);

void HandbookExport(benchmark::State &state) {
    const QString path = film60();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the film");
        return;
    }
    const auto scan = scanned(path, state);
    if (!scan)
        return;
    // range(0) is the 40 given by Arg(40) below.
    const QList<K5REAShot> shots = evenPlan(*scan, int(state.range(0)));
    std::vector<double> times;
    for (auto _ : state) {
        // Each iteration gets a new parent folder, so "book" does not exist yet when the export
        // starts. The folder is deleted when the iteration ends, after the clock has been read.
        QTemporaryDir parent;
        QElapsedTimer clock;
        clock.start();
        const auto outcome =
            K5REABook::exportHandbook(*scan, shots, {}, {}, parent.filePath(u"book"_s));
        // The time is recorded before the outcome is checked, so a failed export's duration still
        // ends up in times.
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!outcome.ok()) {
            state.SkipWithError(outcome.message().toUtf8().constData());
            return;
        }
    }
    state.counters["export_ms"] = BenchSupport::percentile(times, 50);
    reportLoad(state);
}
BENCHMARK(HandbookExport)->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
