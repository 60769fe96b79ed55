// Probing recipe media: a 1 GiB video (container metadata, then the digest, which bounds it)
// and an 8000×8000 PNG (measured from its header, no pixels decoded), each through the whole
// probe on the work pool as the recipe pane awaits it.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "k5/orlo/K5OrloProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

constexpr qint64 probeVideoBytes = 1073741824;

QCoreApplication &probeApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_jobs_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

QString probeFixtures() {
    probeApplication(); // the fixtures go beside the program
    const QString folder = QCoreApplication::applicationDirPath() + u"/fixtures/k5"_s;
    QDir().mkpath(folder);
    return folder;
}

// A short lossless clip repeated without re-encoding up to 1 GiB, made once.
QString probeBigVideo() {
    return repeatedLosslessVideo(probeFixtures(), u"probe-1g.mp4"_s, probeVideoBytes);
}

QString probeBigPicture() {
    const QString picture = probeFixtures() + u"/probe-8000.png"_s;
    if (QFileInfo(picture).size() > 0)
        return picture;
    if (!runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=c=gray:size=8000x8000"_s, u"-frames:v"_s,
                    u"1"_s},
                   picture))
        return {};
    return picture;
}

void runProbe(benchmark::State &state, const QString &path, K5OrloRole role) {
    probeApplication();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the fixture");
        return;
    }
    for (auto _ : state) {
        K5Result<K5OrloAttachment> probed =
            k5Wait(K5OrloProbe::probe(QUrl::fromLocalFile(path), role));
        if (!probed) {
            state.SkipWithError(probed.message().toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(probed.value().sha256);
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
}

void Probe_Video1GiB(benchmark::State &state) {
    runProbe(state, probeBigVideo(), K5OrloRole::video);
}
BENCHMARK(Probe_Video1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Probe_Png8000(benchmark::State &state) {
    runProbe(state, probeBigPicture(), K5OrloRole::images);
}
BENCHMARK(Probe_Png8000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
