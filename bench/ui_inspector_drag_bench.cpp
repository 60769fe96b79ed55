// A drag on the Color section's Exposure row over a generated project of 2,000 clips (and of
// 20,000): 20 graded video clips selected, 300 values sent through the real row into the real
// model while the inspector shows them. Each move is measured from the row's change to the
// inspector updated in place (pending events delivered). Figures: the main thread's CPU time
// per move (p95_ms), the undo steps one drag leaves (exactly 1) and the widgets gained
// (0). LUMO_BENCH_QUICK=1 runs the 2,000-clip case with 60 moves only. Run on two cores
// (taskset -c 0,1).
#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"

#include "../tests/ui/TimelineTestProjects.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

// A value with the fields a case sets.
template <class T> T picWith(const std::function<void(T &)> &set) {
    T value;
    set(value);
    return value;
}

double dragThreadMS() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool dragQuick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Four video and four audio tracks of linked clips, `perTrack` pairs each; the first 20 video
// clips graded.
Project dragProject(int perTrack, QList<QUuid> &graded) {
    Project p{Project::Empty{}};
    p.width = 1920;
    p.height = 1080;
    p.fps = 30;
    for (int i = 0; i < 4; ++i) {
        p.videoTracks.append(Track(TrackKind::video));
        p.audioTracks.append(Track(TrackKind::audio));
    }
    const MediaAsset a =
        TimelineTestProjects::asset(MediaKind::video, QStringLiteral("Shot.mov"), 600);
    p.assets.append(a);
    for (int track = 0; track < 4; ++track)
        for (int k = 0; k < perTrack; ++k) {
            Clip v(p.videoTracks[track].id, ClipKind::video, k * 4.0, 4.0);
            v.assetID = a.id;
            v.linkID = QUuid::createUuid();
            if (graded.size() < 20) {
                v.grade = picWith<ColorGrade>([&](ColorGrade &o) {
                    o.exposure = 0.25;
                    o.contrast = 5;
                });
                graded.append(v.id);
            }
            Clip s = v;
            s.id = QUuid::createUuid();
            s.kind = ClipKind::audio;
            s.trackID = p.audioTracks[track].id;
            s.grade.reset();
            p.clips.append(v);
            p.clips.append(s);
        }
    return p;
}

void BM_InspectorExposureDrag(benchmark::State &state) {
    const int clips = int(state.range(0));
    const int moves = dragQuick() ? 60 : 300;
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
    AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
    {
        QList<QUuid> graded;
        auto model = std::make_unique<EditorModel>(QString());
        model->setProject(dragProject(clips / 8, graded));
        model->setSelection(IDSet(graded.begin(), graded.end()));
        InspectorView view(*model);
        view.resize(InspectorView::fixedWidth, 900);
        view.show();
        QCoreApplication::processEvents();
        InspectorSection *section = view.section(QStringLiteral("Color"));
        ParamRow *row =
            section ? section->findChild<ParamRow *>(QStringLiteral("exposure")) : nullptr;
        if (!row) {
            state.SkipWithError("no Exposure row");
            return;
        }
        const qsizetype widgets = view.findChildren<QWidget *>().size();
        std::vector<double> ms;
        qsizetype stepsPerDrag = 0;
        int drag = 0;
        for (auto _ : state) {
            // Each drag ends somewhere new, so it is never a no-op.
            const double end = 1.5 - 0.25 * drag++;
            const qsizetype before = model->undoStack().size();
            row->onEditing(true);
            for (int i = 0; i < moves; ++i) {
                const double value = -1.5 + (end + 1.5) * i / (moves - 1);
                const double t0 = dragThreadMS();
                row->onChange(value);
                QCoreApplication::processEvents();
                ms.push_back(dragThreadMS() - t0);
            }
            row->onEditing(false);
            QCoreApplication::processEvents();
            stepsPerDrag = model->undoStack().size() - before;
        }
        std::sort(ms.begin(), ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
        state.counters["max_ms"] = ms.back();
        state.counters["undo_steps_per_drag"] = double(stepsPerDrag);
        state.counters["widgets_gained"] = double(view.findChildren<QWidget *>().size() - widgets);
    }
    UserDefaults::setFileForTesting(QString());
    AppPaths::setRootForTesting(QString());
}

void dragSizes(benchmark::internal::Benchmark *b) {
    b->Arg(2000);
    if (!dragQuick())
        b->Arg(20000);
}

BENCHMARK(BM_InspectorExposureDrag)->Apply(dragSizes)->Unit(benchmark::kMillisecond)->Iterations(3);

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
