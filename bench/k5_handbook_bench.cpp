// The handbook's evidence group: a first load (no digest kept, so the reference's identity is
// hashed) until its decoded keyframe is on screen, for a 30 MB and a 1 GiB reference (lossless
// 1080p repeated up to the size). The goal: first_frame_ms ≤ 600 at 30 MB, ≤ 1,600 at 1 GiB.
// The load is printed beside the figures.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "k5/rea/K5LocalShotEvidence.h"
#include "k5/reference/K5ReferenceIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

QCoreApplication &handbookBenchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_handbook_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

void EvidenceFirstFrame(benchmark::State &state) {
    handbookBenchApplication();
    const qint64 megabytes = state.range(0);
    const QString folder = QCoreApplication::applicationDirPath() + u"/fixtures/k5-handbook"_s;
    const QString path =
        repeatedLosslessVideo(folder, u"reference-%1m.mp4"_s.arg(megabytes), megabytes << 20);
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the reference");
        return;
    }
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
    if (!scanned.ok()) {
        state.SkipWithError(scanned.message().toUtf8().constData());
        return;
    }
    const K5ReferenceScan &scan = scanned.value();
    const K5REAShot row{
        QUuid::createUuid(), scan.duration / 2, scan.duration / 2 + 2, {}, {}, {}, {}, {},
        std::nullopt};
    std::vector<double> times;
    for (auto _ : state) {
        K5ReferenceIdentity::forgetDigests();
        K5LocalShotEvidence evidence(scan, row);
        QElapsedTimer clock;
        clock.start();
        evidence.load();
        while (evidence.image().isNull() && !evidence.failure())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (evidence.failure()) {
            state.SkipWithError(evidence.failure()->toUtf8().constData());
            return;
        }
        evidence.cancel();
    }
    state.counters["first_frame_ms"] = BenchSupport::percentile(times, 50);
    state.counters["load_1min"] = BenchSupport::loadAverage();
}
BENCHMARK(EvidenceFirstFrame)->Arg(30)->Arg(1024)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
