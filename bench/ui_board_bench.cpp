// The shot board's candidates column under a busy job store: 1,000 jobs in the ledger, 50 of
// them on the shown shot, the board open with its column. Each run changes one job of the
// shown shot and lets the store publish; the main thread's update (the board's refresh with
// the cards) is timed from the store's signal to the end of the board's handling.
// Counters: publish_ms, the main thread's processor time for it, median (goal at most 5;
// publish_wall_ms beside it includes waits for other programs on a loaded machine),
// cards_rebuilt (goal 1: only the changed card).
// The reference thumbnails of 24-megapixel pictures are decoded off the main thread; the
// decode's processor time on its thread: jpeg_ms (goal at most 50), png_ms (goal at most 400).
#include "editor/EditorModel.h"
#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/board/K5BoardInputs.h"
#include "k5/board/K5BoardModel.h"
#include "k5/jobs/K5Ledger.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/board/K5ReferencePreview.h"
#include "ui/board/K5ShotBoard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void waitFor(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto body = [](QCoro::Task<> inner, bool *flag, QEventLoop *l) -> QCoro::Task<> {
        co_await std::move(inner);
        *flag = true;
        l->quit();
    };
    auto running = body(std::move(task), &done, &loop);
    if (!done)
        loop.exec();
}

struct BoardScene {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<K5Jobs> jobs;
    K5BoardInputs inputs;
    std::unique_ptr<QWidget> window;
    K5ShotBoard *board = nullptr;
    QList<K5Job> shown;
    QString path;
    QElapsedTimer clock;
    qint64 started = 0;
    double startedCpu = 0;
    std::vector<double> times;     // main thread's processor time
    std::vector<double> wallTimes; // wall clock, waits for other programs included

    BoardScene() {
        UserDefaults::setFileForTesting(dir.filePath(u"defaults.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString());
        Project p;
        SharedList<K5Shot> shots;
        QList<QUuid> ids;
        for (int i = 0; i < 40; ++i) {
            K5Shot shot;
            shot.id = QUuid::createUuid();
            shot.title = u"镜头 %1"_s.arg(i + 1);
            shot.prompt = u"雨夜街头，一个人撑伞走过霓虹灯下的街道。"_s;
            shots.append(shot);
            ids.append(shot.id);
        }
        p.k5Shots = shots;
        model->setProject(p);
        path = dir.filePath(u"雨夜.wick"_s);
        model->save(path);
        model->ensureK5ProjectID();
        model->save(path);
        const QUuid project = *model->project().k5ProjectID;
        const QStringList phases{u"ready"_s, u"running"_s, u"queued"_s, u"failed"_s};
        for (int i = 0; i < 1000; ++i) {
            K5Job job;
            job.id = QUuid::createUuid();
            job.projectID = project;
            job.wickURL = QUrl::fromLocalFile(path);
            // The first 50 on the shown (first) shot, the rest spread over the others.
            job.shotID = i < 50 ? ids[0] : ids[1 + i % 39];
            job.workflowID = K5Gateway::quickProfileStandardID;
            job.duration = 6;
            job.createdAt = 787000000.0 + i;
            job.phase = phases[i % phases.size()];
            job.prompt = u"雨夜街头"_s;
            job.runID = u"run_%1"_s.arg(i);
            job.memberID = u"member:abc"_s;
            K5Ledger::save(job);
            if (i < 50)
                shown.append(job);
        }
        jobs = std::make_unique<K5Jobs>();
        waitFor(jobs->reload());
        window = std::make_unique<QWidget>();
        window->resize(1280, 860);
        clock.start();
        // Slots run in the order they were connected: these two bracket the board's own.
        QObject::connect(jobs.get(), &K5Jobs::jobsChanged, window.get(), [this] {
            started = clock.nsecsElapsed();
            startedCpu = threadMs();
        });
        board = new K5ShotBoard(*model, inputs, {}, *jobs, window.get());
        QObject::connect(jobs.get(), &K5Jobs::jobsChanged, window.get(), [this] {
            times.push_back(threadMs() - startedCpu);
            wallTimes.push_back(double(clock.nsecsElapsed() - started) / 1e6);
        });
        board->resize(1280, 860);
        window->show();
        QApplication::processEvents();
    }
    ~BoardScene() {
        window.reset();
        jobs.reset();
        model.reset();
        AppPaths::setRootForTesting({});
        UserDefaults::setFileForTesting({});
    }
};

void BM_PublishOneChangedJob(benchmark::State &state) {
    BoardScene scene;
    scene.times.clear();
    int rebuilt = 0;
    int step = 0;
    for (auto _ : state) {
        K5Job job = scene.shown[step % scene.shown.size()];
        job.progress = double(++step) / 1e6;
        K5Ledger::save(job);
        waitFor(scene.jobs->reload());
        rebuilt = scene.board->cardsChanged();
    }
    // The board's lookups alone (project jobs, statuses, the shown shot's jobs), for comparison.
    std::vector<double> lookups;
    for (int i = 0; i < 20; ++i) {
        const double at = threadMs();
        benchmark::DoNotOptimize(scene.board->board().refresh());
        lookups.push_back(threadMs() - at);
    }
    std::sort(lookups.begin(), lookups.end());
    state.counters["lookups_ms"] = lookups[lookups.size() / 2];
    std::vector<double> times = scene.times;
    std::vector<double> wall = scene.wallTimes;
    std::sort(times.begin(), times.end());
    std::sort(wall.begin(), wall.end());
    state.counters["publish_ms"] = times.empty() ? -1 : times[times.size() / 2];
    state.counters["publish_wall_ms"] = wall.empty() ? -1 : wall[wall.size() / 2];
    state.counters["cards_rebuilt"] = rebuilt;
}
BENCHMARK(BM_PublishOneChangedJob)->Unit(benchmark::kMillisecond)->Iterations(40);

void decodeBench(benchmark::State &state, const char *format, const char *counter) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big."_s + QString::fromLatin1(format).toLower());
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7) & 255, (y * 3) & 255, ((x + y) * 5) & 255);
    }
    image.save(path, format, 85);
    std::vector<double> times;
    for (auto _ : state) {
        // Processor time of the decoding thread: the decode's own cost, whatever else runs.
        const double at = threadMs();
        auto thumb = K5ReferencePreview::thumbnail(path);
        times.push_back(threadMs() - at);
        benchmark::DoNotOptimize(thumb);
    }
    std::sort(times.begin(), times.end());
    state.counters[counter] = times[times.size() / 2];
}

void BM_ThumbnailJpeg24MP(benchmark::State &state) { decodeBench(state, "JPEG", "jpeg_ms"); }
void BM_ThumbnailPng24MP(benchmark::State &state) { decodeBench(state, "PNG", "png_ms"); }
BENCHMARK(BM_ThumbnailJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ThumbnailPng24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
