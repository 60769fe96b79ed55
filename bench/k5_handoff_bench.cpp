// Handoff packages over 1 GiB of media: writing a package (copy, digest, second digest from
// disk, publish) beside the peer `cp` + `sync` + `openssl dgst` of the same file in the same
// run, with the growth of the resident memory; how fast a cancel lands in a build and in a
// verification; the verifier's rate; gathering a 2,000-clip project on the calling thread; and
// finding a font's file by name.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "k5/handoff/K5Handoff.h"
#include "platform/fonts/FontFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace Qt::StringLiterals;

// 1 GiB (2^30 bytes), the size the fixture media is grown to.
constexpr qint64 mediaBytes = 1073741824;

// Made once and kept for the whole process. argc and argv are static because QCoreApplication uses
// them for its lifetime.
QCoreApplication &handoffBenchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_handoff_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// Returns the fixture in the fixtures folder beside the program. repeatedLosslessVideo gives an
// empty path when it cannot make the file, and each caller checks for that.
QString bigMedia() {
    return repeatedLosslessVideo(QCoreApplication::applicationDirPath() + u"/fixtures/k5"_s,
                                 u"original-1g.mp4"_s, mediaBytes);
}

// A package source whose project holds only the given file, as its single asset, under a fresh
// project identity. Each build therefore copies and digests that one file.
K5Handoff::Source oneAssetSource(const QString &media) {
    K5Handoff::Source source;
    source.project.k5ProjectID = QUuid::createUuid();
    MediaAsset asset;
    asset.path = media;
    asset.name = u"big"_s;
    source.project.assets.append(asset);
    return source;
}

// On Linux, writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one, so
// the peak read after the build reflects that build alone. If the file cannot be opened, the old
// peak stays.
void resetPeakRss() {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_HandoffBeside(benchmark::State &state) {
    handoffBenchApplication();
    const QString big = bigMedia();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB media");
        return;
    }
    const QString base = QFileInfo(big).absolutePath();
    double handoff = 0;
    double peer = 0;
    qint64 growthKB = 0;
    for (auto _ : state) {
        // The work directory sits beside the media on the same file system, so both the package's
        // copy and the peer copy stay on one disk. The directory is removed when the iteration
        // ends.
        QTemporaryDir dir(base + u"/handoff-XXXXXX"_s);
        resetPeakRss();
        const qint64 before = qint64(BenchSupport::statusKB("VmRSS"));
        QElapsedTimer timer;
        timer.start();
        const auto built = K5Handoff::buildPackage(oneAssetSource(big), dir.filePath(u"pkg"_s),
                                                   K5Handoff::makeCancelFlag());
        handoff += timer.nsecsElapsed() / 1e9;
        // Growth is the peak after the build minus the resident size before it, kept as the
        // largest over the iterations. For example, a peak of 300,000 KB over 250,000 KB before
        // gives 50,000 KB, about 49 MB.
        growthKB = std::max(growthKB, qint64(BenchSupport::statusKB("VmHWM")) - before);
        if (!built.ok()) {
            state.SkipWithError(built.message().toStdString().c_str());
            return;
        }
        // The peer run copies the same file, flushes it to disk with sync, and then digests the
        // copy with SHA-256.
        timer.restart();
        const QString copy = dir.filePath(u"peer.mp4"_s);
        QProcess::execute(u"cp"_s, {big, copy});
        QProcess::execute(u"sync"_s, {});
        QProcess::execute(u"openssl"_s, {u"dgst"_s, u"-sha256"_s, copy});
        peer += timer.nsecsElapsed() / 1e9;
    }
    // Means over the two iterations, in seconds.
    state.counters["handoff_s"] = handoff / double(state.iterations());
    state.counters["peer_s"] = peer / double(state.iterations());
    state.counters["rss_growth_mb"] = double(growthKB) / 1024;
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_HandoffBeside)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// Cancels `after` ms into the work and measures how long the work takes to end after that.
template <class Work> double cancelLatencyMs(Work work, int after) {
    // The canceller thread starts its clock just before it sets the flag. The figure is read only
    // after the work returns and the thread is joined. If the work ends before `after` ms, join
    // waits for the cancel and the result is near zero.
    const K5Handoff::CancelFlag cancel = K5Handoff::makeCancelFlag();
    QElapsedTimer cancelledAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        cancelledAt.start();
        cancel->store(true);
    });
    work(cancel);
    canceller.join();
    return cancelledAt.isValid() ? cancelledAt.nsecsElapsed() / 1e6 : 0;
}

void BM_HandoffCancel(benchmark::State &state) {
    handoffBenchApplication();
    const QString big = bigMedia();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB media");
        return;
    }
    const QString base = QFileInfo(big).absolutePath();
    double worst = 0;
    for (auto _ : state) {
        QTemporaryDir dir(base + u"/handoff-XXXXXX"_s);
        // Each build is cancelled 400 ms in, and the slowest stop over the three runs is kept.
        worst = std::max(worst, cancelLatencyMs(
                                    [&](const K5Handoff::CancelFlag &cancel) {
                                        K5Handoff::buildPackage(oneAssetSource(big),
                                                                dir.filePath(u"pkg"_s), cancel);
                                    },
                                    400));
        // A cancelled build must leave nothing at the package's destination.
        if (QFileInfo::exists(dir.filePath(u"pkg"_s)))
            state.SkipWithError("a cancelled build published its package");
    }
    state.counters["cancel_ms"] = worst;
}
BENCHMARK(BM_HandoffCancel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Verify(benchmark::State &state) {
    handoffBenchApplication();
    const QString big = bigMedia();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB media");
        return;
    }
    // Static, so the directory and its package outlive this call. A repeated run of the benchmark
    // in the same process reuses the package instead of writing another gigabyte.
    static QTemporaryDir dir(QFileInfo(big).absolutePath() + u"/verify-XXXXXX"_s);
    const QString pkg = dir.filePath(u"pkg"_s);
    // Builds only when no package is there yet.
    if (!QFileInfo::exists(pkg) &&
        !K5Handoff::buildPackage(oneAssetSource(big), pkg, K5Handoff::makeCancelFlag()).ok()) {
        state.SkipWithError("the package could not be written");
        return;
    }
    K5Handoff::verifyPackage(pkg, K5Handoff::makeCancelFlag()); // into the page cache
    double seconds = 0;
    double worstCancel = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Each timed pass gets a fresh flag that is never set, so the whole package is verified.
        const auto verified = K5Handoff::verifyPackage(pkg, K5Handoff::makeCancelFlag());
        seconds += timer.nsecsElapsed() / 1e9;
        if (!verified.ok()) {
            state.SkipWithError(verified.message().toStdString().c_str());
            return;
        }
        // After each full pass, a second verification is cancelled 200 ms in, and the slowest stop
        // is kept.
        worstCancel = std::max(worstCancel, cancelLatencyMs(
                                                [&](const K5Handoff::CancelFlag &cancel) {
                                                    K5Handoff::verifyPackage(pkg, cancel);
                                                },
                                                200));
    }
    // The rate divides the media's size, not the package's, in decimal gigabytes, by the mean
    // seconds per pass. For example, 1,073,741,824 bytes at 0.5 s a pass gives about 2.15.
    state.counters["verify_gbps"] =
        double(QFileInfo(big).size()) / 1e9 / (seconds / double(state.iterations()));
    state.counters["verify_cancel_ms"] = worstCancel;
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PrepareTwoThousandClips(benchmark::State &state) {
    handoffBenchApplication();
    Project project;
    project.k5ProjectID = QUuid::createUuid();
    // 200 assets and 2,000 clips on the first video track. Clip i uses asset i % 200, so each
    // asset backs ten clips.
    for (int i = 0; i < 200; ++i) {
        MediaAsset asset;
        asset.path = u"/media/clip-%1.mov"_s.arg(i);
        asset.name = u"clip %1"_s.arg(i);
        project.assets.append(asset);
    }
    for (int i = 0; i < 2000; ++i) {
        Clip clip(project.videoTracks[0].id, ClipKind::video, i, 1);
        clip.assetID = project.assets[i % 200].id;
        project.clips.append(clip);
    }
    QList<K5Job> jobs;
    // Fifty intents bound to this project and to the same document path that the input names.
    for (int i = 0; i < 50; ++i) {
        K5Job job;
        job.id = QUuid::createUuid();
        job.projectID = *project.k5ProjectID;
        job.wickURL = QUrl::fromLocalFile(u"/tmp/p.wick"_s);
        jobs.append(job);
    }
    K5Handoff::PrepareInput input;
    input.documentPath = u"/tmp/p.wick"_s;
    input.project = project;
    // No asset has a transcript.
    input.transcriptOf = [](const MediaAsset &) { return std::optional<QJsonObject>(); };
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto source =
            K5Handoff::gather(input, project, input.documentPath, jobs, true, false);
        // The slowest pass is reported, not the mean.
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
        benchmark::DoNotOptimize(source);
    }
    state.counters["prepare_ms"] = worst;
}
BENCHMARK(BM_PrepareTwoThousandClips)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FontByName(benchmark::State &state) {
    handoffBenchApplication();
    const QStringList names{u"DejaVu Sans"_s, u"DejaVuSans-Bold"_s, u"DejaVu Sans Mono"_s,
                            u"Noto Sans CJK SC"_s};
    FontFiles::locate(names[0]); // fontconfig reads its cache once
    double total = 0;
    qint64 lookups = 0;
    for (auto _ : state) {
        for (const QString &name : names) {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(FontFiles::locate(name));
            total += timer.nsecsElapsed() / 1e6;
            ++lookups;
        }
    }
    // The mean per lookup: four names in each of the 20 iterations gives 80 lookups.
    state.counters["font_ms"] = total / double(lookups);
}
BENCHMARK(BM_FontByName)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
