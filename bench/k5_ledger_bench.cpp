// The job ledger: a whole scan of 1,000 and 10,000 intents read from disk (`full_ms`) and again
// with nothing changed (`cached_ms` the mean, `cached_p50_ms` and `cached_p95_ms`; stat only; the
// goal for 10,000 intents is under 100 ms on two cores); one durable save of a record (`p50_ms`,
// `p99_ms`); reading a catalogue of 200 recipe contracts; and a 1 GiB take brought in by the
// run refresh from the loopback member fake (seconds and resident growth).
#include "BenchMedia.h"
#include "BenchSupport.h"
#include "K5BenchFake.h"

#include "../tests/k5/K5Wait.h"

#include "k5/K5GatewayTesting.h"
#include "k5/K5Jobs.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5LedgerScan.h"
#include "k5/orlo/K5OrloWorkflow.h"
#include "model/JsonCoding.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <vector>

namespace {

using namespace Qt::StringLiterals;

// 1073741824 is 1024 × 1024 × 1024 bytes. It is the size asked of the take fixture in `bigTake`.
constexpr qint64 takeBytes = 1073741824;

// Builds one QCoreApplication on the first call and keeps it for the whole process. Every
// benchmark calls this first, so `applicationDirPath` and the event loop are ready. `argc` and
// `argv` are static because QCoreApplication keeps references to them for its lifetime.
QCoreApplication &benchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_ledger_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// On Linux, writing "5" to clear_refs resets the process's peak resident size (VmHWM), so a later
// VmHWM reading covers only what follows. If the file cannot be opened, nothing is reset and the
// peak still includes earlier work.
void resetPeak() {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Each call gets fresh UUIDs for the job, project and shot; every other field is fixed. Callers
// adjust what they need, such as `createdAt`, `runID` or `workflowID`.
K5Job benchJob(const QString &document) {
    K5Job job;
    job.id = QUuid::createUuid();
    job.projectID = QUuid::createUuid();
    job.wickURL = QUrl::fromLocalFile(document);
    job.shotID = QUuid::createUuid();
    job.prompt = u"雨夜街头，一个人撑伞走过，霓虹在积水里摇晃"_s;
    job.duration = 6;
    job.workflowID = u"minimax-k5-r2v-optimized"_s;
    job.createdAt = 787000000.5;
    job.phase = u"queued"_s;
    job.runID = u"run_bench"_s;
    job.memberID = u"member:bench"_s;
    job.progress = 0.25;
    return job;
}

// A ledger of `count` intents in the current layout, made once per size under the build tree.
// Written straight (no flush per file): only the reading is measured.
QString ledgerOf(int count) {
    const QString root =
        QCoreApplication::applicationDirPath() + u"/fixtures/k5-ledger-"_s + QString::number(count);
    const QString jobs = root + u"/state/lumo-k5/K5Jobs"_s;
    // QDir's default listing counts "." and "..", so `count + 2` entries means an earlier run
    // already wrote one folder per intent. For 1,000 intents the fixture is reused once the folder
    // holds 1,002 entries. Any smaller, partial ledger is deleted and rebuilt.
    if (QDir(jobs).count() >= uint(count) + 2)
        return root;
    QDir(root).removeRecursively();
    QDir().mkpath(jobs);
    for (int i = 0; i < count; ++i) {
        // The intents share 50 document paths: for i = 123 the path is p23.wick. Each `createdAt`
        // is the base value plus i, so no two intents carry the same time.
        K5Job job = benchJob(u"/home/bench/Films/p"_s + QString::number(i % 50) + u".wick"_s);
        job.createdAt += i;
        // Each intent lives in K5Jobs/<uuid>/v2/ as two files: job.json holds the encoded job, and
        // binding.json holds the compact binding derived from it.
        const QString v2 = jobs + u'/' + json::uuidString(job.id) + u"/v2"_s;
        QDir().mkpath(v2);
        QFile record(v2 + u"/job.json"_s);
        record.open(QIODevice::WriteOnly);
        record.write(*job.encode());
        QFile binding(v2 + u"/binding.json"_s);
        binding.open(QIODevice::WriteOnly);
        binding.write(K5Json::compact(K5Ledger::Binding::of(job).toJson()));
    }
    return root;
}

// Each iteration makes a new scanner, so the first scan starts cold and is recorded as the full
// time. The second scan on the same scanner is the cached time.
void BM_LedgerScan(benchmark::State &state) {
    benchApplication();
    const int count = int(state.range(0));
    AppPaths::setRootForTesting(ledgerOf(count));
    double full = 0, cached = 0;
    std::vector<double> cachedTimes;
    for (auto _ : state) {
        K5LedgerScanner scanner;
        QElapsedTimer timer;
        timer.start();
        const K5Result<K5Ledger::Scan> first = scanner.scan();
        full += timer.nsecsElapsed() / 1e6;
        timer.restart();
        const K5Result<K5Ledger::Scan> second = scanner.scan();
        cachedTimes.push_back(timer.nsecsElapsed() / 1e6);
        cached += cachedTimes.back();
        // The run is accepted only when the first scan returned exactly `count` jobs and the
        // scanner reports zero reads after the second scan. Any other result stops the loop with
        // an error.
        if (!first || first.value().jobs.size() != count || scanner.lastReads() != 0) {
            state.SkipWithError("the scan did not read every intent");
            break;
        }
    }
    AppPaths::setRootForTesting({});
    // These are means over the iterations actually run. The percentiles below come from the same
    // five or fewer cached samples.
    state.counters["full_ms"] = full / double(state.iterations());
    state.counters["cached_ms"] = cached / double(state.iterations());
    state.counters["cached_p50_ms"] = BenchSupport::percentile(cachedTimes, 50);
    state.counters["cached_p95_ms"] = BenchSupport::percentile(cachedTimes, 95);
    state.counters["load"] = BenchSupport::loadAverage();
}
// Registered once per size, 1,000 and 10,000 intents, with a fixed five iterations so the fixture
// cost is paid once per size.
BENCHMARK(BM_LedgerScan)
    ->Name("LedgerScan")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_LedgerSave(benchmark::State &state) {
    benchApplication();
    // The save root is a temporary folder beside the binary, removed when `root` goes out of scope
    // at the end of the function.
    QTemporaryDir root(QCoreApplication::applicationDirPath() + u"/k5-save-XXXXXX"_s);
    AppPaths::setRootForTesting(root.path());
    K5Job job = benchJob(u"/home/bench/Films/p.wick"_s);
    // This untimed first save means every timed save overwrites a record that already exists.
    K5Ledger::save(job);
    std::vector<double> ms;
    for (auto _ : state) {
        // Raising the progress by 0.001 on each pass makes every save carry different content.
        // After 300 passes it has moved from 0.25 to about 0.55.
        job.progress += 0.001;
        QElapsedTimer timer;
        timer.start();
        const K5Result<K5Done> saved = K5Ledger::save(job);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (!saved) {
            state.SkipWithError(saved.message().toStdString().c_str());
            break;
        }
    }
    AppPaths::setRootForTesting({});
    state.counters["p50_ms"] = BenchSupport::percentile(ms, 50);
    state.counters["p99_ms"] = BenchSupport::percentile(ms, 99);
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_LedgerSave)->Name("LedgerSave")->Unit(benchmark::kMillisecond)->Iterations(300);

// Every contract shares the same workflow id, inputs and constraint. Only the version and the
// label change with `i`.
QJsonObject benchContract(int i) {
    QJsonArray inputs{
        QJsonObject{{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}},
        QJsonObject{{u"name"_s, u"seed"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, false},
                    {u"minimum"_s, 0},
                    {u"maximum"_s, 2147483647}},
        QJsonObject{{u"name"_s, u"duration_seconds"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, true},
                    {u"minimum"_s, 4},
                    {u"maximum"_s, 10},
                    {u"default"_s, 6}},
        QJsonObject{{u"name"_s, u"aspect_ratio"_s},
                    {u"type"_s, u"select"_s},
                    {u"required"_s, true},
                    {u"options"_s, QJsonArray{u"16:9"_s, u"9:16"_s}},
                    {u"default"_s, u"16:9"_s}},
        QJsonObject{{u"name"_s, u"reference_images"_s},
                    {u"type"_s, u"image_array"_s},
                    {u"required"_s, false},
                    {u"label"_s, u"参考图"_s},
                    {u"max_items"_s, 4},
                    {u"media_limits"_s, QJsonObject{{u"minimum_width"_s, 300}}}},
        QJsonObject{{u"name"_s, u"reference_videos"_s},
                    {u"type"_s, u"video_array"_s},
                    {u"required"_s, false},
                    {u"label"_s, u"参考视频"_s},
                    {u"max_items"_s, 1}}};
    return {{u"id"_s, u"minimax-k5-r2v-optimized"_s},
            // One in four is a version without a verified node, refused at once.
            {u"version"_s, i % 4 == 3 ? u"2.3.%1"_s.arg(i) : u"2.4.0"_s},
            {u"runtime_id"_s, u"orlo-k5k"_s},
            {u"stage"_s, u"production"_s},
            {u"kind"_s, u"video"_s},
            {u"workbench_visible"_s, true},
            {u"available_for_execution"_s, true},
            {u"k5_mode"_s, u"ref2va"_s},
            {u"artifact_kinds"_s, QJsonArray{u"videos"_s}},
            {u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}, {u"version"_s, 1}}},
            {u"inputs"_s, inputs},
            {u"constraints"_s,
             QJsonArray{QJsonObject{
                 {u"type"_s, u"total_items"_s},
                 {u"inputs"_s, QJsonArray{u"reference_images"_s, u"reference_videos"_s}},
                 {u"maximum"_s, 4}}}},
            {u"label"_s, u"参考生视频 %1"_s.arg(i)}};
}

void BM_Catalogue(benchmark::State &state) {
    benchApplication();
    QJsonArray data;
    for (int i = 0; i < int(state.range(0)); ++i)
        data.append(benchContract(i));
    // The reply bytes are built once, outside the timing. Each iteration then parses them again,
    // so `read_ms` includes QJsonDocument parsing as well as `readCatalogue`.
    const QByteArray reply = QJsonDocument(QJsonObject{{u"data"_s, data}}).toJson();
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const K5Result<QList<K5OrloWorkflow>> catalogue =
            K5OrloWorkflow::readCatalogue(QJsonDocument::fromJson(reply).object());
        ms += timer.nsecsElapsed() / 1e6;
        if (!catalogue || catalogue.value().isEmpty()) {
            state.SkipWithError("no contract was accepted");
            break;
        }
    }
    state.counters["read_ms"] = ms / double(state.iterations());
}
BENCHMARK(BM_Catalogue)->Name("Catalogue")->Arg(200)->Unit(benchmark::kMillisecond);

// The 1 GiB take, made once beside the benchmark (shared with the receive benchmark).
QString bigTake() {
    // An empty path means the fixture could not be made; `BM_TakeDownload` skips in that case.
    return repeatedLosslessVideo(QCoreApplication::applicationDirPath() + u"/fixtures/k5"_s,
                                 u"original-1g.mp4"_s, takeBytes);
}

void BM_TakeDownload(benchmark::State &state) {
    benchApplication();
    const QString big = bigTake();
    if (big.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the 1 GiB take");
        return;
    }
    // The fake serves the big file. A port of zero means it failed to start.
    K5BenchFake fake(big);
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    qputenv("TRIVO_API_KEY", "member-bench");
    const K5Gateway control(u"member-bench"_s);
    double seconds = 0;
    qint64 growthKB = 0;
    for (auto _ : state) {
        // Each iteration gets its own work folder, with the ledger root and the .wick document
        // inside it, so the iterations share no state on disk.
        QTemporaryDir work(QCoreApplication::applicationDirPath() + u"/k5-take-XXXXXX"_s);
        AppPaths::setRootForTesting(work.filePath(u"root"_s));
        const QString document = work.filePath(u"p.wick"_s);
        K5Job job = benchJob(document);
        // The run ID is numbered from the benchmark's iteration count, giving each iteration its
        // own run at the fake.
        job.runID = u"run_big"_s + QString::number(state.iterations());
        job.memberID.reset();
        job.workflowID = K5Gateway::quickProfileStandardID;
        // The saved document carries the job's project ID, and the job is written to the ledger
        // before the poll starts.
        SavedDocument saved;
        saved.project.k5ProjectID = job.projectID;
        saved.write(document, SavedDocument::Layout::compact);
        K5Ledger::save(job);
        // The control body registers a succeeded run with one videos artifact at the fake. It is
        // posted and awaited before polling begins.
        const QJsonObject run{{u"id"_s, *job.runID},
                              {u"run"_s, QJsonObject{{u"id"_s, *job.runID},
                                                     {u"workflow_id"_s, job.workflowID},
                                                     {u"workflow_version"_s, u"1.0.0"_s},
                                                     {u"status"_s, u"succeeded"_s}}},
                              {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                                      {u"node_id"_s, 214}}}},
                              {u"take"_s, u"big"_s}};
        const QString path = u"/_control/run"_s;
        k5Wait(control.json(path, "POST", run));
        K5Jobs jobs;
        // The peak is reset and the baseline RSS taken immediately before the timed poll. The
        // growth figure is therefore the poll's peak resident size minus the resident size just
        // before it.
        resetPeak();
        const qint64 before = qint64(BenchSupport::statusKB("VmRSS"));
        QElapsedTimer timer;
        timer.start();
        const K5Result<K5Done> polled = k5Wait(jobs.pollRun(job));
        seconds += timer.nsecsElapsed() / 1e9;
        // The largest growth over all iterations is kept, then reported in MB by dividing the KB
        // figure by 1024.
        growthKB = std::max(growthKB, qint64(BenchSupport::statusKB("VmHWM")) - before);
        const K5Result<K5Job> after = K5Ledger::loadJob(job.id);
        // The root is cleared after the ledger is read back but before the check, so a failing
        // iteration still restores the paths.
        AppPaths::setRootForTesting({});
        // Success needs three things: the poll succeeded, the job could be reloaded from the
        // ledger, and its phase is now "ready".
        if (!polled || !after || after.value().phase != u"ready"_s) {
            state.SkipWithError(
                ("the take was not stored: " + polled.message()).toStdString().c_str());
            break;
        }
    }
    qunsetenv("TRIVO_API_KEY");
    state.counters["seconds"] = seconds / double(state.iterations());
    state.counters["rss_growth_mb"] = double(growthKB) / 1024;
    state.counters["load"] = BenchSupport::loadAverage();
}
// Only two iterations, reported in seconds, because each one brings in a full 1 GiB take.
BENCHMARK(BM_TakeDownload)->Name("TakeDownload")->Unit(benchmark::kSecond)->Iterations(2);

} // namespace
