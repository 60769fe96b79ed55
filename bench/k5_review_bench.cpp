// The reference review on the main thread: a cut move or split among 200 rows (`edit_ms`,
// goal at most 4 ms), and the longest main-thread stretch while a 60 s 1080p reference scans
// on the work pool (`stall_max_ms`, goal at most 16 ms; a 1 ms timer measures the gaps, which
// on a loaded machine include the scheduler's delays; `turn_max_ms` is the longest turn of the
// event loop, the review's own main-thread work). Each figure comes with the load average.
#include "BenchSupport.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/reference/K5ReferenceReview.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

QCoreApplication &reviewBenchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_review_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static QTemporaryDir root;
    AppPaths::setRootForTesting(root.path());
    return *app;
}

// A review holding a scan given by hand.
struct Bench {
    EditorModel model{QString()};
    K5Jobs jobs;
    K5ReferenceReview review{model, jobs};

    void scan(const K5ReferenceScan &made) {
        review.setScanner([made](const QString &, const K5ReferenceCancelPtr &) {
            return K5ReferenceOutcome<K5ReferenceScan>(made);
        });
        review.startScan(u"/dev/null"_s);
        while (review.busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
};

void BM_CutEdit(benchmark::State &state) {
    reviewBenchApplication();
    const int rows = int(state.range(0));
    Bench bench;
    K5ReferenceScan made;
    made.duration = rows * 2.0;
    made.fps = 25;
    made.step = 0.5;
    for (int i = 0; i < rows; ++i)
        made.starts.append(i * 2.0);
    double playhead = 0;
    struct Preview : K5ReviewPreview {
        double *at;
        explicit Preview(double *a) : at(a) {}
        void pause() override {}
        void seek(double s) override { *at = s; }
        double currentTime() const override { return *at; }
    };
    bench.review.setPreviewFactory(
        [&playhead](const QString &) { return std::make_unique<Preview>(&playhead); });
    bench.scan(made);
    std::vector<double> runs;
    int step = 0;
    for (auto _ : state) {
        const qsizetype middle = bench.review.rows().size() / 2;
        QElapsedTimer timer;
        timer.start();
        if (step % 2 == 0) {
            bench.review.moveCut(middle, bench.review.rows()[middle].start +
                                             (step % 4 == 0 ? 0.04 : -0.04));
        } else {
            playhead = bench.review.rows()[middle].start + 0.5;
            bench.review.splitAtPlayhead();
            bench.review.removeCut(middle + 1);
        }
        runs.push_back(timer.nsecsElapsed() / 1e6);
        ++step;
    }
    state.counters["edit_ms"] = BenchSupport::percentile(runs, 50);
    state.counters["edit_p95_ms"] = BenchSupport::percentile(runs, 95);
    state.counters["rows"] = rows;
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_CutEdit)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(400);

QString longReference() {
    static QTemporaryDir dir;
    const QString path = dir.filePath(u"reference-60s-1080p.mp4"_s);
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                  u"testsrc2=s=1920x1080:r=25:d=60"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                  u"ultrafast"_s, u"-g"_s, u"50"_s, u"-pix_fmt"_s, u"yuv420p"_s, path});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

void BM_ScanStall(benchmark::State &state) {
    reviewBenchApplication();
    const QString reference = longReference();
    if (reference.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 60 s reference");
        return;
    }
    std::vector<double> stalls;
    std::vector<double> turns;
    for (auto _ : state) {
        Bench bench;
        // The job store's first ledger read and the tab's own start settle first.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double worst = 0;
        QTimer ticks;
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, (now - last) / 1e6);
            last = now;
        });
        ticks.start();
        // Besides the timer's gaps (which include the machine's scheduling under load), the
        // longest turn of the event loop: the review's own work on the main thread.
        double turn = 0;
        const auto spin = [&turn] {
            QElapsedTimer one;
            one.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            turn = std::max(turn, one.nsecsElapsed() / 1e6);
        };
        {
            QElapsedTimer one;
            one.start();
            bench.review.startScan(reference);
            turn = one.nsecsElapsed() / 1e6;
        }
        while (bench.review.busy())
            spin();
        // The result's own handling (rows, the first seek) counts too.
        spin();
        ticks.stop();
        if (!bench.review.scan()) {
            state.SkipWithError("the scan failed");
            return;
        }
        stalls.push_back(worst);
        turns.push_back(turn);
    }
    state.counters["stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["turn_max_ms"] = *std::max_element(turns.begin(), turns.end());
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_ScanStall)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
