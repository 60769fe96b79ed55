// The Magic overlays under a real window (run under xvfb-run on two cores: taskset -c 0,1):
// the show overlay painting 64 agents with tags, menus and dragged pictures over 1480×940; the
// dot field over a 900×506 viewer at a device pixel ratio of 2; one thinking-overlay frame
// (veil, brackets, six scans, the field, twenty ghosts); and whole show frames of a 100-task
// plan on a 1,000-clip project with the real timeline canvas: the frame step (the live edit
// of the project, marks, poses) plus the repaint of what it damaged, taken from a per-frame
// histogram, then the show played on its own clock with its frame count and longest gap in
// the "MAGIC agents" form. LUMO_BENCH_QUICK=1 runs small, short variants.
#include "editor/EditorModel.h"
#include "magic/MagicShow.h"
#include "magic/MagicThinking.h"
#include "magic/ShowRun.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/AppearanceSource.h"
#include "ui/magic/DotField.h"
#include "ui/magic/MagicOverlayHost.h"
#include "ui/magic/ShowOverlay.h"
#include "ui/magic/ThinkingOverlay.h"
#include "ui/timeline/TimelineCanvas.h"

#include "../tests/ui/TimelineTestProjects.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// p50 and p95 of the samples as counters, in ms.
void percentiles(benchmark::State &state, std::vector<double> samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double q) {
        return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["max_ms"] = samples.back();
}

QColor agentColor(int i) { return QColor::fromHsvF(float(std::fmod(i * 0.137, 1.0)), 0.7f, 0.95f); }

struct MotionOn final : AppearanceSource {
    bool isDark() const override { return true; }
    bool reducedMotion() const override { return false; }
};

void BM_ShowOverlayPaint64Agents(benchmark::State &state) {
    QWidget window;
    window.resize(1480, 940);
    ShowOverlay overlay(&window);
    overlay.setGeometry(window.rect());
    QList<AgentPose> poses;
    for (int i = 0; i < 64; ++i) {
        AgentPose p;
        p.agent = i;
        p.color = agentColor(i);
        p.position = QPointF(60 + (i % 16) * 86, 300 + (i / 16) * 140);
        p.tag = QStringLiteral("Trim Shot %1").arg(i + 1);
        p.scale = i % 3 ? 1 : 0.88;
        if (i % 8 == 0) {
            p.menu = true;
            p.menuAt = p.position + QPointF(4, 6);
            p.menuOpacity = 1;
            p.menuLit = true;
        }
        if (i % 8 == 4)
            p.ghost = QRectF(p.position - QPointF(30, 20), QSizeF(100, 40));
        poses.append(p);
    }
    overlay.setPoses(poses, {});
    QImage target(1480, 940, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    QElapsedTimer clock;
    for (auto _ : state) {
        // Each frame moves every agent a little, as a show does.
        for (AgentPose &p : poses)
            p.position += QPointF(1.5, -0.5);
        target.fill(Qt::transparent);
        clock.start();
        overlay.setPoses(poses, {});
        QPainter painter(&target);
        overlay.render(&painter, QPoint(), overlay.lastDamage(), QWidget::DrawChildren);
        painter.end();
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    percentiles(state, samples);
}
BENCHMARK(BM_ShowOverlayPaint64Agents)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_DotField900x506Dpr2(benchmark::State &state) {
    QImage target(1800, 1012, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2);
    DotField field;
    std::vector<double> samples;
    QElapsedTimer clock;
    double time = 0;
    for (auto _ : state) {
        target.fill(Qt::black);
        clock.start();
        QPainter painter(&target);
        field.draw(painter, QRectF(0, 0, 900, 506), time, QColor(0x3D, 0x8B, 0xFD));
        painter.end();
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
        time += 1.0 / 60;
    }
    percentiles(state, samples);
}
BENCHMARK(BM_DotField900x506Dpr2)->Unit(benchmark::kMillisecond)->Iterations(200);

// A window of fixed places for the thinking overlay.
struct BenchGeometry : ShowGeometry {
    bool showsTimeline(const EditorModel &) const override { return true; }
    bool windowSeen() const override { return true; }
    QSizeF windowSize() const override { return {1480, 940}; }
    bool reducedMotion() const override { return false; }
    std::optional<QRectF> anchor(const QString &key) const override {
        if (key == QLatin1String("viewer"))
            return QRectF(290, 70, 900, 506);
        if (key == QLatin1String("magicButton"))
            return QRectF(1240, 12, 90, 28);
        return std::nullopt;
    }
    QRectF timelineArea() const override { return {0, 620, 1480, 320}; }
    std::optional<QRectF> clipRect(const Clip &clip, const Project &) const override {
        return QRectF(200 + clip.start * 40, 660, clip.duration * 40, 50);
    }
    double timeX(double t) const override { return 200 + t * 40; }
};

void BM_ThinkingFrame(benchmark::State &state) {
    QWidget window;
    window.resize(1480, 940);
    ThinkingOverlay overlay(&window);
    overlay.setGeometry(window.rect());
    BenchGeometry geometry;
    double now = 0;
    MagicThinking thinking(nullptr, geometry, QStringLiteral("Local"), Qt::white,
                           [&now] { return now; });
    Project planned;
    for (int i = 0; i < 20; ++i)
        planned.clips.append(Clip(planned.videoTracks[0].id, ClipKind::solid, i * 1.5, 1.5));
    thinking.ghosts(planned);
    QImage target(1480, 940, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> samples;
    QElapsedTimer clock;
    now = 1.0;
    for (auto _ : state) {
        now += 1.0 / 60;
        clock.start();
        MagicThinking::Frame frame = thinking.step();
        frame.fieldOpacity = 1;
        // Six scans over library-sized places, as the analysing stage sweeps them.
        for (int i = 0; i < 6; ++i) {
            MagicThinking::Frame::ScanDraw scan;
            scan.rect = QRectF(20, 100 + 40 * i, 220, 32);
            scan.box = QRectF(20, 100 + 40 * i, 110, 32);
            scan.bar = QRectF(129, 100 + 40 * i, 1.5, 32);
            scan.boxOpacity = scan.bracketOpacity = 1;
            frame.scans.append(scan);
        }
        overlay.drawFrame(frame);
        QPainter painter(&target);
        overlay.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    percentiles(state, samples);
}
BENCHMARK(BM_ThinkingFrame)->Unit(benchmark::kMillisecond)->Iterations(120);

// A shown 1480×940 window: a timeline canvas over its lower part, the Magic overlays over all.
struct ShowScene {
    QTemporaryDir dir;
    MotionOn motion;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<QWidget> window;
    TimelineCanvas *canvas = nullptr;
    MagicOverlayHost *host = nullptr;

    explicit ShowScene(int clips) {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        AppearanceSource::setCurrent(&motion);
        Project p = TimelineTestProjects::generated();
        p.captions.reset();
        // The picture clips alone, unlinked, the first `clips` of them.
        Project only = p;
        only.clips.clear();
        for (const Clip &c : p.clips) {
            if (c.kind != ClipKind::video || only.clips.size() >= clips)
                continue;
            Clip copy = c;
            copy.linkID.reset();
            only.clips.append(copy);
        }
        p = only;
        model = std::make_unique<EditorModel>(QString());
        model->setProject(p);
        window = std::make_unique<QWidget>();
        window->resize(1480, 940);
        canvas = new TimelineCanvas(*model, window.get());
        canvas->setGeometry(0, 560, 1480, 380);
        model->view().setViewWidth(1480);
        model->view().setViewHeight(380);
        host = new MagicOverlayHost(window.get());
        window->show();
        settle(200);
    }
    ~ShowScene() {
        MagicShow::stopAll();
        window.reset();
        model.reset();
        AppearanceSource::setCurrent(nullptr);
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    MagicPlan plan(int tasks) const {
        const Project &p = model->project();
        MagicPlan out{p, {}};
        for (int i = 0; i < tasks; ++i) {
            const Clip &c = p.clips[(i * 37) % p.clips.size()];
            if (i % 10 == 9)
                out.tasks.append(
                    MagicTask(MagicEdit::grade(c.id, MagicGradeKey::exposure, 0.5), {}, 0));
            else if (i % 2)
                out.tasks.append(
                    MagicTask(MagicEdit::trimTail({c.id}, c.end(), c.end() - 1.0), {}, 0));
            else
                out.tasks.append(MagicTask(MagicEdit::fadeIn(c.id, 0.5), {}, 0));
        }
        return out;
    }
};

void BM_ShowFrame1000Clips100Tasks(benchmark::State &state) {
    const int clips = quick() ? 200 : 1000;
    const int tasks = quick() ? 20 : 100;
    ShowScene scene(clips);
    std::vector<double> samples;
    int agents = 0;
    int edits = 0;
    double work = 0;
    for (auto _ : state) {
        if (!MagicShow::play(scene.plan(tasks), scene.model.get())) {
            state.SkipWithError("the show did not start: no visible window?");
            return;
        }
        ShowRun *show = MagicShow::current();
        agents = int(show->script().agents.size());
        edits = int(show->script().slotTable.size());
        work = show->script().workEnd;
        // Frames at show times across the work, each: the frame step and the repaint of what
        // it damaged (overlay sprites, the canvas's changed clips).
        QElapsedTimer clock;
        const int frames = quick() ? 30 : 180;
        for (int i = 0; i < frames && MagicShow::current(); ++i) {
            clock.start();
            show->tick();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            samples.push_back(double(clock.nsecsElapsed()) / 1e6);
            // Let show time move on by about a frame.
            settle(std::max(1, int(work * 1000 / frames)));
        }
        if (ShowRun *left = MagicShow::current())
            left->finish();
    }
    percentiles(state, samples);
    state.counters["agents"] = agents;
    state.counters["edits"] = edits;

    // The show on its own clock, frames from its own timer, as in the application.
    if (!MagicShow::play(scene.plan(tasks), scene.model.get()))
        return;
    ShowRun *show = MagicShow::current();
    int seen = 0;
    double longest = 0;
    while (MagicShow::current() == show && show && !show->isDone()) {
        seen = show->frames();
        longest = show->longestFrame();
        settle(5);
    }
    std::fprintf(stderr, "MAGIC agents %d edits %d work %.2fs frames %d longest %.0fms\n", agents,
                 edits, work, seen, longest * 1000);
}
BENCHMARK(BM_ShowFrame1000Clips100Tasks)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    // Meant for xvfb-run; without any display (CI) it still runs, offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
