// The reference review on the main thread: a cut move or split among 200 rows (`edit_ms`,
// goal at most 4 ms), and the longest main-thread stretch while a 60 s 1080p reference scans
// on the work pool (`stall_max_ms`, goal at most 16 ms; a 1 ms timer measures the gaps, which
// on a loaded machine include the scheduler's delays; `turn_max_ms` is the longest turn of the
// event loop, the review's own main-thread work), and from "正在准备一张关键帧并写稿…" on a 30 MB
// reference to the chat request reaching the member fake (`request_ms`, goal at most 500 ms; the
// fake stamps each request on arrival, on the same clock). Each figure comes with the load
// average.
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "K5BenchFake.h"

#include "editor/EditorModel.h"
#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/reference/K5ReferenceReview.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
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

// About 30 MB: 20 s of 1080p at 12 Mb/s.
QString keyframeReference() {
    static QTemporaryDir dir;
    const QString path = dir.filePath(u"reference-30mb.mp4"_s);
    if (QFile::exists(path))
        return path;
    if (!runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=1920x1080:r=25:d=20"_s, u"-c:v"_s,
                    u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-b:v"_s, u"12M"_s, u"-g"_s,
                    u"50"_s, u"-pix_fmt"_s, u"yuv420p"_s},
                   path))
        return {};
    return path;
}

// When the fake received its last chat request, in ms since the epoch; 0 when none came.
double chatArrival(K5Gateway &control) {
    const K5Result<QJsonObject> log = k5Wait(control.json(u"/_requests"_s));
    if (!log)
        return 0;
    const QJsonArray all = log.value().value("requests"_L1).toArray();
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        const QJsonObject request = all[i].toObject();
        if (request.value("path"_L1).toString() == u"/v1/chat/completions"_s)
            return request.value("received"_L1).toDouble() * 1000;
    }
    return 0;
}

void BM_KeyframeRequest(benchmark::State &state) {
    reviewBenchApplication();
    const QString reference = keyframeReference();
    if (reference.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 30 MB reference");
        return;
    }
    K5BenchFake fake(QString{});
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    qputenv("TRIVO_API_KEY", "member-bench");
    K5Gateway control(u"member-bench"_s);
    const QJsonObject reply{
        {"model"_L1, "Qwen3.8-27B-Instruct"_L1},
        {"choices"_L1,
         QJsonArray{QJsonObject{{"finish_reason"_L1, "stop"_L1},
                                {"message"_L1, QJsonObject{{"role"_L1, "assistant"_L1},
                                                           {"content"_L1, "看过画面的稿"_L1}}}}}}};
    Bench bench;
    bench.review.startScan(reference);
    while (bench.review.busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!bench.review.scan() || bench.review.rows().isEmpty()) {
        state.SkipWithError("the scan failed");
        return;
    }
    bench.review.selectRow(bench.review.rows()[0].id);
    std::vector<double> waits;
    for (auto _ : state) {
        k5Wait(control.json(u"/_control/chat"_s, "POST",
                            QJsonObject{{"replies"_L1, QJsonArray{reply}}}));
        const double start = double(QDateTime::currentMSecsSinceEpoch());
        bench.review.writeCandidate(0, true);
        if (bench.review.notice() != u"正在准备一张关键帧并写稿…"_s) {
            state.SkipWithError("the keyframe writing did not start");
            return;
        }
        while (bench.review.busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        const double arrived = chatArrival(control);
        if (arrived < start) {
            state.SkipWithError(
                ("no chat request reached the fake: " + bench.review.notice().toStdString())
                    .c_str());
            return;
        }
        waits.push_back(arrived - start);
    }
    std::sort(waits.begin(), waits.end());
    state.counters["request_ms"] = waits[waits.size() / 2];
    state.counters["request_max_ms"] = waits.back();
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_KeyframeRequest)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
