// The job store over a ledger of 10,000 intents with 100 runs at the loopback member fake
// (answering after 1 ms): one polling pass with nothing changed (`main_max_ms`, the longest
// main-thread stretch; `credential_reads` per pass; `idle_writes`, records written), and a
// store made and first reloaded as the `k5` command line pays it.
// Probing recipe media: a 1 GiB video (container metadata, then the digest, which bounds it)
// and an 8000×8000 PNG (measured from its header, no pixels decoded), each through the whole
// probe on the work pool as the recipe pane awaits it.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "K5BenchFake.h"

#include "k5/K5Jobs.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5LedgerScan.h"
#include "k5/orlo/K5OrloProbe.h"
#include "model/JsonCoding.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>
#include <time.h>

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

// ---- the job store: a polling pass and the start of a store over 10,000 intents ----

namespace {

K5Job pollingBenchJob(int index, const QString &phase) {
    K5Job job;
    job.id = QUuid::createUuid();
    job.projectID = QUuid::createUuid();
    job.wickURL =
        QUrl::fromLocalFile(u"/home/bench/Films/p"_s + QString::number(index % 50) + u".wick"_s);
    job.shotID = QUuid::createUuid();
    job.prompt = u"雨夜街头，一个人撑伞走过，霓虹在积水里摇晃"_s;
    job.duration = 6;
    job.workflowID = K5Gateway::quickProfileStandardID;
    job.createdAt = 787000000.5 + index;
    job.phase = phase;
    job.memberID = u"member:bench"_s;
    job.progress = 0.25;
    return job;
}

// `count` intents under `root`, the first `active` of them running at the service, the rest
// finished. Written straight (no flush per file): only the store's work is measured.
QList<K5Job> pollingLedger(const QString &root, int count, int active) {
    const QString jobs = root + u"/state/lumo-k5/K5Jobs"_s;
    QDir().mkpath(jobs);
    QList<K5Job> running;
    for (int i = 0; i < count; ++i) {
        K5Job job = pollingBenchJob(i, i < active ? u"running"_s : u"ready"_s);
        job.runID = u"run_p"_s + QString::number(i);
        if (i < active)
            running.append(job);
        const QString v2 = jobs + u'/' + json::uuidString(job.id) + u"/v2"_s;
        QDir().mkpath(v2);
        QFile record(v2 + u"/job.json"_s);
        record.open(QIODevice::WriteOnly);
        record.write(*job.encode());
        QFile binding(v2 + u"/binding.json"_s);
        binding.open(QIODevice::WriteOnly);
        binding.write(K5Json::compact(K5Ledger::Binding::of(job).toJson()));
        if (i < active) {
            const K5Ledger::Accepted accepted{K5Ledger::Binding::of(job), job.workflowID,
                                              job.workflowVersion(), *job.runID};
            QFile file(v2 + u"/accepted.json"_s);
            file.open(QIODevice::WriteOnly);
            file.write(K5Json::compact(accepted.toJson()));
        }
    }
    return running;
}

// The newest modification time of any record, in nanoseconds.
qint64 newestRecord(const QString &root) {
    qint64 newest = 0;
    QDirIterator it(root + u"/state/lumo-k5/K5Jobs"_s, {u"job.json"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat info;
        if (::stat(QFile::encodeName(it.next()).constData(), &info) == 0)
            newest = std::max<qint64>(newest, qint64(info.st_mtim.tv_sec) * 1000000000 +
                                                  info.st_mtim.tv_nsec);
    }
    return newest;
}

QCoro::Task<bool> pollingPassOf(K5Jobs *jobs) {
    QCoro::Task<> pass = jobs->pollOnce();
    co_await std::move(pass);
    co_return true;
}

void PollPass(benchmark::State &state) {
    probeApplication();
    K5BenchFake fake(QString{});
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    QTemporaryDir root(QCoreApplication::applicationDirPath() + u"/k5-poll-XXXXXX"_s);
    const QList<K5Job> running = pollingLedger(root.path(), 10000, 100);
    AppPaths::setRootForTesting(root.path());
    qputenv("TRIVO_API_KEY", "member-bench");
    K5Gateway control(u"member-bench"_s);
    for (const K5Job &job : running) {
        const QJsonObject run{{u"id"_s, *job.runID},
                              {u"workflow_id"_s, job.workflowID},
                              {u"workflow_version"_s, job.workflowVersion()},
                              {u"idempotency_key"_s, job.idempotencyKey()},
                              {u"status"_s, u"running"_s},
                              {u"progress"_s, 0.25}};
        k5Wait(control.json(u"/_control/run"_s, "POST",
                            QJsonObject{{u"id"_s, *job.runID}, {u"run"_s, run}}));
    }
    k5Wait(control.json(u"/_control/delay"_s, "POST", QJsonObject{{u"seconds"_s, 0.001}}));
    auto jobs = std::make_unique<K5Jobs>();
    k5Wait(pollingPassOf(jobs.get())); // the first pass reads every record

    // The longest stretch the main thread spends without returning to its loop, counted in
    // its own CPU time (time the scheduler gives to other programs on a busy machine is not the
    // store's), and as wall time for comparison.
    const auto threadNanoseconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, lastWall = 0, longest = 0, longestWall = 0;
    bool measuring = false;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = threadNanoseconds(), wall = clock.nsecsElapsed();
        if (measuring) {
            longest = std::max(longest, now - last);
            longestWall = std::max(longestWall, wall - lastWall);
        }
        last = now;
        lastWall = wall;
    });
    beat.start();
    double reads = 0, writes = 0;
    for (auto _ : state) {
        const quint64 before = K5Credentials::lookupCount();
        const qint64 newest = newestRecord(root.path());
        last = threadNanoseconds();
        lastWall = clock.nsecsElapsed();
        measuring = true;
        k5Wait(pollingPassOf(jobs.get()));
        measuring = false;
        reads += double(K5Credentials::lookupCount() - before);
        writes += newestRecord(root.path()) > newest;
    }
    beat.stop();
    state.counters["main_max_ms"] = double(longest) / 1e6;
    state.counters["main_max_wall_ms"] = double(longestWall) / 1e6;
    state.counters["credential_reads"] = reads / double(state.iterations());
    state.counters["idle_writes"] = writes;
    jobs.reset();
    k5Wait(control.json(u"/_control/delay"_s, "POST", QJsonObject{{u"seconds"_s, 0}}));
    AppPaths::setRootForTesting({});
}
BENCHMARK(PollPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void StoreStart(benchmark::State &state) {
    probeApplication();
    const int count = int(state.range(0));
    QTemporaryDir root(QCoreApplication::applicationDirPath() + u"/k5-start-XXXXXX"_s);
    pollingLedger(root.path(), count, 0);
    AppPaths::setRootForTesting(root.path());
    double scan = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        K5Jobs jobs;
        QEventLoop loop;
        QObject::connect(&jobs, &K5Jobs::jobsChanged, &loop, &QEventLoop::quit);
        if (jobs.jobs().size() != count)
            loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (jobs.jobs().size() != count) {
            state.SkipWithError("the first reload did not list every intent");
            break;
        }
        // The scan alone, for comparison.
        timer.restart();
        K5LedgerScanner scanner;
        benchmark::DoNotOptimize(scanner.scan());
        scan += double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["scan_ms"] = scan / double(state.iterations());
    AppPaths::setRootForTesting({});
}
BENCHMARK(StoreStart)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
