// The self-test run as CI runs it: the program started on the self-test media under a scratch
// home, offscreen. Each report line is stamped as it arrives and charged with the time since
// the line before, so the slowest steps are named in the label (slowest first). With
// LUMO_BENCH_FULL=1 BM_SelfTestMedia also times scripts/make-selftest-media and
// BM_SelfTestRun runs on the media `make selftest` made (build/fixtures/selftest); otherwise the
// run gets an empty folder and ends at once with "no video asset", which only proves the
// program starts and stops. Goals on 2 cores (`taskset -c 0,1`): media at most 30 s, run at most
// 240 s, the 4K HEVC export at most 60 s. Counters: run_s, peak_MB (the child's resident peak),
// lines.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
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
    state.SetLabel(slowest(lines, 5).toStdString());
    if (fullRun())
        QDir(out).removeRecursively();
}
BENCHMARK(BM_SelfTestRun)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_SelfTestMedia(benchmark::State &state) {
    if (!fullRun()) {
        state.SkipWithError("the media take about 20 s to make: set LUMO_BENCH_FULL=1");
        return;
    }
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
BENCHMARK(BM_SelfTestMedia)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
