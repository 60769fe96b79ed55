// The timeline canvas on a generated project of 2,000 clips (4 video and 4 audio tracks of
// linked pairs, 300 transitions, 50 markers, a caption track), every picture clip showing its
// own stretch of footage with a filmstrip picture of its own per source time: one full draw at
// 1600×500, pinch zooming on the shown canvas from the input to the painted frame, and the hit
// test of a pointer move. Run it on two cores (taskset -c 0,1) for the figures. Each draw and
// zoom step is timed on the wall clock (p95_ms, the figure the goals hold: a zoom step at most
// 12 ms) and on the drawing thread's CPU clock (cpu_p95_ms): on a loaded machine the second
// shows the work without the waits for other programs.
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/timeline/TimelineCanvas.h"

#include "../tests/ui/TimelineTestProjects.h"
#include "UiTiming.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

using UiTiming::threadMs;

// Runs the event loop for `ms`, as the application runs it between two input events.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Scene {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<TimelineCanvas> canvas;
    QImage picture{1600, 500, QImage::Format_ARGB32_Premultiplied};

    explicit Scene(double pps) {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        const Project p = TimelineTestProjects::generatedWithOwnFootage();
        model = std::make_unique<EditorModel>(QString());
        model->setProject(p);
        model->view().needsInitialCentering = false;
        model->view().setViewWidth(1600);
        model->view().setViewHeight(500);
        model->setTimelineView(pps, 240, std::nullopt, 44);
        for (const MediaAsset &a : p.assets) {
            model->media().markOpened(a);
            model->media().setWaveform(a.id, TimelineTestProjects::waveform(600));
        }
        TimelineTestProjects::fillThumbnails(model->media(), p, pps, 44, true);
        model->setCaptionBlockSource(TimelineTestProjects::captionBlocks);
        canvas = std::make_unique<TimelineCanvas>(*model);
        canvas->resize(1600, 500);
        model->setPlayhead(30);
        draw();
        // The filmstrip pictures scaled to their tiles, made off the main thread, come in.
        settle(500);
        draw();
    }
    ~Scene() {
        canvas.reset();
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    void draw() {
        QPainter p(&picture);
        canvas->paintCanvas(p);
    }
};

void report(benchmark::State &state, std::vector<double> &ms, const char *prefix = "") {
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    state.counters[std::string(prefix) + "median_ms"] = ms[ms.size() / 2];
    state.counters[std::string(prefix) + "p95_ms"] =
        ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void drawAt(benchmark::State &state, double pps) {
    Scene scene(pps);
    UiTiming::Times times;
    for (auto _ : state) {
        const auto start = UiTiming::Times::now();
        scene.draw();
        times.add(start);
    }
    UiTiming::report(state, times);
}

void BM_TimelineDraw(benchmark::State &state) { drawAt(state, 24); }
void BM_TimelineDrawWhole(benchmark::State &state) { drawAt(state, 1.6); }

// A pinch on the shown canvas in steps of 5 %, from 24 points a second in to 4 times that, out
// to a quarter and back, at 60 events a second. Before each step the media store is given the
// pictures the new zoom asks for (the worst case: all of them there to draw). Each step is
// timed from the input to the painted frame, wall and CPU; the event loop then runs until the
// next event (the main thread's CPU time in it: idle_cpu_p95_ms). The pictures at the new
// zoom's scale are made on a worker meanwhile; pending_scales counts those asked for and not
// yet in when a step starts.
void BM_TimelineZoom(benchmark::State &state) {
    Scene scene(24);
    const Project &p = scene.model->project();
    scene.canvas->show();
    settle(200);
    UiTiming::Times times;
    std::vector<double> idle;
    std::vector<double> pending;
    for (auto _ : state) {
        std::vector<double> steps;
        for (int i = 0; i < 28; ++i)
            steps.push_back(0.05);
        for (int i = 0; i < 56; ++i)
            steps.push_back(1 / 1.05 - 1);
        for (int i = 0; i < 28; ++i)
            steps.push_back(0.05);
        for (const double step : steps) {
            const double pps = scene.model->view().pps() * (1 + step);
            TimelineTestProjects::fillThumbnails(scene.model->media(), p, pps, 44, true);
            QNativeGestureEvent pinch(
                Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                QPointF(800, 200), QPointF(800, 200), QPointF(800, 200), step, QPointF(), 0);
            const int painted = scene.canvas->paintedFrames();
            pending.push_back(scene.canvas->pendingScales());
            const auto start = UiTiming::Times::now();
            QApplication::sendEvent(scene.canvas.get(), &pinch);
            QCoreApplication::sendPostedEvents(scene.canvas.get(), QEvent::UpdateRequest);
            times.add(start);
            if (scene.canvas->paintedFrames() == painted)
                qFatal("a zoom step painted nothing");
            const double i0 = threadMs();
            settle(16);
            idle.push_back(threadMs() - i0);
        }
    }
    UiTiming::report(state, times, 12);
    state.counters["idle_cpu_p95_ms"] = UiTiming::percentile(idle, 95);
    state.counters["pending_scales_p95"] = UiTiming::percentile(pending, 95);
    state.counters["end_pps"] = scene.model->view().pps();
}

void BM_TimelineHit(benchmark::State &state) {
    Scene scene(24);
    QRandomGenerator random(7);
    std::vector<double> ms;
    for (auto _ : state) {
        const QPointF at(random.bounded(1600.0), 26 + random.bounded(474.0));
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(scene.canvas->hit(at));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    report(state, ms);
}

BENCHMARK(BM_TimelineDraw)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_TimelineDrawWhole)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_TimelineZoom)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TimelineHit)->Unit(benchmark::kMicrosecond)->Iterations(5000);

} // namespace

// Drawing text needs an application object.
int main(int argc, char **argv) {
    TimelineTestProjects::ensureApplication();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
