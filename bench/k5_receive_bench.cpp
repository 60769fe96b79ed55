// Receiving a run original from the member service: a 1 GiB original downloaded from the
// loopback member fake over TLS and received (video, length, digest, move), with the growth of
// the resident memory meanwhile (the body streams into the file: it must stay small); the file
// digest alone in MB/s; and the round trip of a small JSON call. The goal's `rss_growth_mb` is
// the first receive of the process, as a user's first take is felt: the network thread, its TLS
// and the media libraries it loads included. `rss_take_mb` is a later receive's own growth.
#include "BenchMedia.h"
#include "BenchSupport.h"
#include "K5BenchFake.h"

#include "../tests/k5/K5Wait.h"

#include "k5/K5Gateway.h"
#include "k5/K5GatewayTesting.h"
#include "platform/Sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

constexpr qint64 originalBytes = 1073741824;
constexpr double rssGoalMB = 32;

QCoreApplication &benchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_receive_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// Lets the peak resident size start again from the current one.
void resetPeak() {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The 1 GiB original, made once beside the benchmark.
QString bigOriginal() {
    return repeatedLosslessVideo(QCoreApplication::applicationDirPath() + u"/fixtures/k5"_s,
                                 u"original-1g.mp4"_s, originalBytes);
}

// The member fake, started once, serving the big original as run "run_big".
K5BenchFake &sharedFake(const QString &big) {
    static K5BenchFake fake(big);
    return fake;
}

void BM_ReceiveOriginal(benchmark::State &state) {
    benchApplication();
    const QString big = bigOriginal();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB original");
        return;
    }
    K5BenchFake &fake = sharedFake(big);
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    const K5Gateway gateway(u"bench-key"_s);
    // Peak growth of the resident size while one receive of the big original runs.
    const auto receive = [&](double *seconds) -> std::optional<qint64> {
        QTemporaryDir archive(QCoreApplication::applicationDirPath() + u"/k5-archive-XXXXXX"_s);
        resetPeak();
        const qint64 before = qint64(BenchSupport::statusKB("VmRSS"));
        QElapsedTimer timer;
        timer.start();
        const K5Result<QString> received = k5Wait(gateway.downloadArtifact(
            u"run_big"_s, 0, archive.filePath(u"original.mp4"_s), std::nullopt));
        *seconds += timer.nsecsElapsed() / 1e9;
        if (!received.ok()) {
            state.SkipWithError(received.message().toStdString().c_str());
            return std::nullopt;
        }
        return qint64(BenchSupport::statusKB("VmHWM")) - before;
    };
    double coldSeconds = 0;
    const std::optional<qint64> coldKB = receive(&coldSeconds);
    if (!coldKB)
        return;
    qint64 takeKB = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::optional<qint64> growthKB = receive(&seconds);
        if (!growthKB)
            return;
        takeKB = std::max(takeKB, *growthKB);
    }
    const double coldMB = double(*coldKB) / 1024;
    state.counters["rss_growth_mb"] = coldMB;
    state.counters["rss_growth_goal_met"] = coldMB < rssGoalMB ? 1 : 0;
    if (coldMB >= rssGoalMB)
        std::fprintf(stderr, "goal missed: rss_growth_mb %.1f (goal under %.0f)\n", coldMB,
                     rssGoalMB);
    state.counters["rss_take_mb"] = double(takeKB) / 1024;
    state.counters["load"] = BenchSupport::loadAverage();
    state.counters["received_mb_s"] =
        double(QFileInfo(big).size()) / 1e6 / (seconds / double(state.iterations()));
}
BENCHMARK(BM_ReceiveOriginal)->Unit(benchmark::kSecond)->Iterations(2);

void BM_FileDigest(benchmark::State &state) {
    benchApplication();
    const QString big = bigOriginal();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB original");
        return;
    }
    NativeMediaDigest::file(big); // into the page cache
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(NativeMediaDigest::file(big));
        seconds += timer.nsecsElapsed() / 1e9;
    }
    state.counters["digest_mb_s"] =
        double(QFileInfo(big).size()) / 1e6 / (seconds / double(state.iterations()));
}
BENCHMARK(BM_FileDigest)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WorkbenchStatusRoundTrip(benchmark::State &state) {
    benchApplication();
    const QString big = bigOriginal();
    K5BenchFake &fake = sharedFake(big);
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    const K5Gateway gateway(u"bench-key"_s);
    k5Wait(gateway.json(u"/v1/workbench/status"_s)); // the connection is made once
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const K5Result<QJsonObject> answer = k5Wait(gateway.json(u"/v1/workbench/status"_s));
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (!answer.ok()) {
            state.SkipWithError(answer.message().toStdString().c_str());
            return;
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["roundtrip_ms_p50"] = ms[ms.size() / 2];
    state.counters["roundtrip_ms_p90"] = ms[ms.size() * 9 / 10];
}
BENCHMARK(BM_WorkbenchStatusRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
