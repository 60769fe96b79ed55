// Receiving a run original from the member service: a 1 GiB original downloaded from the
// loopback member fake over TLS and received (video, length, digest, move), with the growth of
// the resident memory meanwhile (the body streams into the file: it must stay small); the file
// digest alone in MB/s; and the round trip of a small JSON call.
#include "BenchMedia.h"
#include "BenchSupport.h"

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
#include <optional>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

constexpr qint64 originalBytes = 1073741824;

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

// The 1 GiB original, made once beside the benchmark: a short high-bitrate clip repeated
// without re-encoding until the size limit.
QString bigOriginal() {
    const QString folder = QCoreApplication::applicationDirPath() + u"/fixtures/k5"_s;
    const QString big = folder + u"/original-1g.mp4"_s;
    if (QFileInfo(big).size() > originalBytes / 2)
        return big;
    QDir().mkpath(folder);
    const QString clip = folder + u"/clip.mp4"_s;
    if (!runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1920x1080:rate=30"_s, u"-t"_s,
                    u"2"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-qp"_s, u"0"_s,
                    u"-pix_fmt"_s, u"yuv420p"_s},
                   clip) ||
        !runFfmpeg({u"-stream_loop"_s, u"-1"_s, u"-i"_s, clip, u"-c"_s, u"copy"_s, u"-fs"_s,
                    QString::number(originalBytes)},
                   big))
        return {};
    return big;
}

// The member fake, started once, serving the big original as run "run_big".
struct BenchFake {
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    static BenchFake &shared(const QString &big) {
        static BenchFake fake(big);
        return fake;
    }

    explicit BenchFake(const QString &big) {
        const QString script = QStringLiteral(LUMO_SOURCE_DIR "/tests/k5/member_fake.py");
        const QString sound = dir.filePath(u"sound.m4a"_s);
        runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=1"_s}, sound);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(u"python3"_s, {script, u"--folder"_s, dir.path(), u"--video"_s, sound,
                                     u"--audio"_s, sound, u"--big"_s, big});
        if (!process.waitForStarted(30000))
            return;
        while (!process.canReadLine() && process.state() == QProcess::Running)
            process.waitForReadyRead(120000);
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith("READY "))
            return;
        port = line.mid(6).toInt();
        K5GatewayTesting::setEndpoint(QUrl(u"https://127.0.0.1:%1"_s.arg(port)),
                                      QSslCertificate::fromPath(dir.filePath(u"ca.pem"_s)));
    }
    ~BenchFake() {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
    }
};

void BM_ReceiveOriginal(benchmark::State &state) {
    benchApplication();
    const QString big = bigOriginal();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB original");
        return;
    }
    BenchFake &fake = BenchFake::shared(big);
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    const K5Gateway gateway(u"bench-key"_s);
    qint64 growthKB = 0;
    double seconds = 0;
    for (auto _ : state) {
        QTemporaryDir archive(QCoreApplication::applicationDirPath() + u"/k5-archive-XXXXXX"_s);
        resetPeak();
        const qint64 before = qint64(BenchSupport::statusKB("VmRSS"));
        QElapsedTimer timer;
        timer.start();
        const K5Result<QString> received = k5Wait(gateway.downloadArtifact(
            u"run_big"_s, 0, archive.filePath(u"original.mp4"_s), std::nullopt));
        seconds += timer.nsecsElapsed() / 1e9;
        growthKB = std::max(growthKB, qint64(BenchSupport::statusKB("VmHWM")) - before);
        if (!received.ok()) {
            state.SkipWithError(received.message().toStdString().c_str());
            return;
        }
    }
    state.counters["rss_growth_mb"] = double(growthKB) / 1024;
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
    BenchFake &fake = BenchFake::shared(big);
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
