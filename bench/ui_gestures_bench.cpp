// Pointer gestures on the timeline canvas over the generated 2,000-clip project, its media
// opened with a waveform and a filmstrip picture of its own for every source time: the cost
// of one pointer event of a 60-event move preview, of a 60-event sticky trim that collides
// (so each event runs the 24 bisection steps), and of a marquee sweep. Each event is measured
// from the input to the painted frame: the canvas is shown and the window's pending paint is
// delivered after the event, as the event loop delivers it. Figures per event are the wall
// time (p95_ms, the figure the goals hold: move preview and marquee at most 4 ms, the sticky
// trim at most 2 ms) beside the main thread's CPU time (cpu_p95_ms, with event_cpu_p95_ms the
// event handler alone); run on two cores (taskset -c 0,1).
#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/timeline/TimelineCanvas.h"

#include "../tests/ui/TimelineTestProjects.h"
#include "UiTiming.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

struct Scene {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<TimelineCanvas> canvas;

    explicit Scene(const Project &p) {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        model = std::make_unique<EditorModel>(QString());
        model->setProject(p);
        model->view().needsInitialCentering = false;
        model->view().needsInitialFit = false;
        model->view().setViewWidth(1600);
        model->view().setViewHeight(500);
        model->setTimelineView(24, 0, 0, 44);
        for (const MediaAsset &a : p.assets) {
            model->media().markOpened(a);
            model->media().setWaveform(a.id, TimelineTestProjects::waveform(600));
        }
        TimelineTestProjects::fillThumbnails(model->media(), p, 24, 44, true);
        model->setCaptionBlockSource(TimelineTestProjects::captionBlocks);
        canvas = std::make_unique<TimelineCanvas>(*model);
        canvas->resize(1600, 500);
        canvas->show();
        QCoreApplication::processEvents();
        // Filmstrip pictures scaled to their tiles arrive from a worker; wait for them.
        for (int i = 0; i < 50; ++i) {
            QThread::msleep(10);
            QCoreApplication::processEvents();
        }
        canvas->repaint();
    }
    ~Scene() {
        canvas.reset();
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    void send(QEvent::Type type, QPointF p) {
        QMouseEvent e(type, p, canvas->mapToGlobal(p), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(canvas.get(), &e);
    }
    QRectF rect(const Clip &c) const {
        return *TimelineGeometry::clipRect(c, canvas->layout(), canvas->viewport());
    }
    // Delivers the paint the window has pending, as the event loop would next.
    void paint() { QCoreApplication::sendPostedEvents(canvas.get(), QEvent::UpdateRequest); }
    // One gesture of 60 pointer moves from `from` by `step`; the per-event times from the input
    // to the painted frame, and the CPU times of the event handler alone.
    void gesture(QPointF from, QPointF step, UiTiming::Times &times, std::vector<double> &event) {
        // The pointer comes to the press point first, as a hand's does.
        QMouseEvent hover(QEvent::MouseMove, from, canvas->mapToGlobal(from), Qt::NoButton,
                          Qt::NoButton, {});
        QApplication::sendEvent(canvas.get(), &hover);
        send(QEvent::MouseButtonPress, from);
        paint();
        const TimelineDrag::Kind kind = canvas->drag().kind;
        const int painted = canvas->paintedFrames();
        for (int i = 1; i <= 60; ++i) {
            const auto start = UiTiming::Times::now();
            send(QEvent::MouseMove, from + step * i);
            event.push_back(UiTiming::threadMs() - start.cpu);
            paint();
            times.add(start);
        }
        // The first moves stay within the distance that starts a move, and a clip held by
        // snapping changes nothing for a few events: those need no paint.
        if (canvas->paintedFrames() - painted < 30)
            qFatal("pointer events went unpainted");
        if (kind == TimelineDrag::Kind::none || canvas->drag().kind == TimelineDrag::Kind::none)
            qFatal("the press started no gesture");
        // Escape keeps the project as it was, so every round measures the same work.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, {});
        QApplication::sendEvent(canvas.get(), &escape);
        send(QEvent::MouseButtonRelease, from + step * 60);
        paint();
    }
};

void report(benchmark::State &state, const UiTiming::Times &times, std::vector<double> &event,
            double goalMs) {
    UiTiming::report(state, times, goalMs);
    state.counters["event_cpu_p95_ms"] = UiTiming::percentile(event, 95);
}

const Clip &firstOn(const Project &p, const QUuid &track) {
    const Clip *first = nullptr;
    for (const Clip &c : p.clips)
        if (c.trackID == track && (!first || c.start < first->start))
            first = &c;
    return *first;
}

void BM_MovePreview(benchmark::State &state) {
    Scene scene(TimelineTestProjects::generatedWithOwnFootage());
    const Project &p = scene.model->project();
    const Clip &grabbed = firstOn(p, p.videoTracks[1].id);
    const QRectF r = scene.rect(grabbed);
    UiTiming::Times times;
    std::vector<double> event;
    for (auto _ : state)
        scene.gesture({r.center().x(), r.bottom() - 6}, {3, 0.5}, times, event);
    report(state, times, event, 4);
}

void BM_StickyTrimWithBisection(benchmark::State &state) {
    // A1 locked with an extra clip just past its end: rippling V1 (and with it A1's linked
    // clips) further than half a second collides, so every event bisects.
    Project p = TimelineTestProjects::generatedWithOwnFootage();
    const QUuid a1 = p.audioTracks[0].id;
    p.clips.append(Clip(a1, ClipKind::audio, 1000.5, 4));
    p.updateTrack(a1, [](Track &t) { t.locked = true; });
    Scene scene(p);
    scene.model->setSticky(true);
    const Project &q = scene.model->project();
    const Clip &first = firstOn(q, q.videoTracks[0].id);
    const QRectF r = scene.rect(first);
    UiTiming::Times times;
    std::vector<double> event;
    for (auto _ : state)
        scene.gesture({r.right() - 1, r.center().y()}, {1, 0}, times, event);
    report(state, times, event, 2);
}

void BM_MarqueeSweep(benchmark::State &state) {
    Scene scene(TimelineTestProjects::generatedWithOwnFootage());
    UiTiming::Times times;
    std::vector<double> event;
    // From the divider between the picture and sound rows, up and left across the clips.
    const double divider = scene.canvas->viewport().viewY(scene.canvas->layout().dividerY + 4);
    for (auto _ : state)
        scene.gesture({1590, divider}, {-25, -3}, times, event);
    report(state, times, event, 4);
}

BENCHMARK(BM_MovePreview)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StickyTrimWithBisection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarqueeSweep)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv) {
    TimelineTestProjects::ensureApplication();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
