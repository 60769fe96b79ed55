// The inspector over the generated 2,000-clip project. A Speed-row drag with ripple on: 120
// values 100 % → 300 % → 100 % through the real row into the real model while the inspector
// shows the clip, each move measured from the row's change to the inspector updated and
// painted (median_ms, p99_ms; the drag must leave the project as it was and no undo step).
// Selection to inspector: six selections cycled (a lone text, a lone solid, a video with its
// sound and every effect, 20 mixed clips, captions, nothing), each measured from the change of
// selection to the inspector painted (p95_ms), with the widgets gained over the run
// (widgets_gained, 0 expected). Figures are the main thread's CPU time. LUMO_BENCH_QUICK=1
// runs 30 moves and 50 cycles. Run on two cores (taskset -c 0,1).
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
#include <cmath>
#include <ctime>
#include <vector>

namespace {

double inspectorThreadMS() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool inspectorQuick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

double percentile(std::vector<double> ms, int p) {
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, ms.size() * std::size_t(p) / 100)];
}

struct InspectorScene {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<InspectorView> view;

    explicit InspectorScene(const Project &p) {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        // Every section open, so every row is laid out and painted.
        for (const QString &t :
             {QStringLiteral("Transitions"), QStringLiteral("Video fade"),
              QStringLiteral("Audio fade"), QStringLiteral("Fade"), QStringLiteral("Outline"),
              QStringLiteral("Shadow"), QStringLiteral("Transform")})
            InspectorView::expandSection(t);
        model = std::make_unique<EditorModel>(QString());
        model->setProject(p);
        model->setCaptionBlockSource(TimelineTestProjects::captionBlocks);
        view = std::make_unique<InspectorView>(*model);
        view->resize(InspectorView::fixedWidth, 900);
        view->show();
        QCoreApplication::processEvents();
    }
    ~InspectorScene() {
        view.reset();
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    // Delivers what the event loop would next: the posted events (layouts, the paint) and
    // deferred deletes.
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    qsizetype widgets() const { return view->findChildren<QWidget *>().size(); }
};

const Clip *firstVideoOn(const Project &p, const QUuid &track) {
    const Clip *first = nullptr;
    for (const Clip &c : p.clips)
        if (c.trackID == track && c.kind == ClipKind::video && (!first || c.start < first->start))
            first = &c;
    return first;
}

void BM_SpeedRowDragWithRipple(benchmark::State &state) {
    InspectorScene scene(TimelineTestProjects::generated());
    EditorModel &m = *scene.model;
    m.setSticky(true);
    const Clip *clip = firstVideoOn(m.project(), m.project().videoTracks[0].id);
    m.setSelection(m.project().withLinkedClips({clip->id}));
    scene.settle();
    auto *row = scene.view->section(QStringLiteral("Playback"))
                    ->findChild<ParamRow *>(QStringLiteral("speed"));
    if (!row)
        qFatal("no Speed row");
    ThinSlider *slider = row->slider();
    const int moves = inspectorQuick() ? 30 : 120;
    std::vector<double> ms;
    for (auto _ : state) {
        const Project before = m.project();
        const auto steps = m.undoStack().size();
        slider->onEditing(true);
        for (int i = 1; i <= moves; ++i) {
            // Up to 300 % over the first half, back to 100 % over the second, on a log path.
            const double t =
                i <= moves / 2 ? double(i) / (moves / 2) : double(moves - i) / (moves / 2);
            const double percent = 100 * std::pow(3.0, t);
            const double t0 = inspectorThreadMS();
            slider->onChange(row->range().fraction(percent));
            scene.settle();
            ms.push_back(inspectorThreadMS() - t0);
        }
        slider->onEditing(false);
        scene.settle();
        if (!(m.project() == before) || m.undoStack().size() != steps)
            qFatal("a drag back to 100 %% changed the project");
    }
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p99_ms"] = percentile(ms, 99);
    state.counters["max_ms"] = percentile(ms, 100);
}

// The six selections, each as (clip selection, caption selection, captions focused).
struct InspectorPick {
    IDSet clips;
    QSet<QString> captions;
    bool focused = false;
};

QList<InspectorPick> inspectorPicks(Project &p, const QList<CaptionBlock> &blocks) {
    const QUuid extra = p.addTrack(TrackKind::video);
    Clip text(extra, ClipKind::text, 0, 4);
    Clip solid(extra, ClipKind::solid, 10, 4);
    p.clips.append(text);
    p.clips.append(solid);
    const Clip *video = firstVideoOn(p, p.videoTracks[1].id);
    const IDSet linked = p.withLinkedClips({video->id});
    for (const QUuid &id : linked) {
        Clip *c = p.editClip(id);
        if (c->kind == ClipKind::audio) {
            c->voiceIsolation = VoiceIsolation{true, 80};
            continue;
        }
        c->grade = ColorGrade();
        c->hueSaturation = HueSaturation();
        c->levels = LevelsAdjust();
        c->mask = ClipMask();
        c->greenScreen = ChromaKey();
        c->dropShadow = TextShadow();
    }
    IDSet mixed;
    for (const Clip &c : p.clips) {
        if (c.trackID == p.videoTracks[2].id || c.trackID == p.audioTracks[3].id)
            mixed.insert(c.id);
        if (mixed.size() >= 20)
            break;
    }
    return {{{text.id}, {}, false},
            {{solid.id}, {}, false},
            {linked, {}, false},
            {mixed, {}, false},
            {{}, {blocks.value(0).id()}, true},
            {{}, {}, false}};
}

void BM_SelectionToInspector(benchmark::State &state) {
    Project p = TimelineTestProjects::generated();
    const QList<CaptionBlock> blocks = TimelineTestProjects::captionBlocks(p);
    const QList<InspectorPick> picks = inspectorPicks(p, blocks);
    InspectorScene scene(p);
    EditorModel &m = *scene.model;
    const auto apply = [&](const InspectorPick &pick) {
        m.setSelection(pick.clips);
        m.setCaptionSelection(pick.captions);
        m.setCaptionsFocused(pick.focused);
        scene.settle();
    };
    for (const InspectorPick &pick : picks)
        apply(pick);
    const qsizetype widgetsAtStart = scene.widgets();
    const int cycles = inspectorQuick() ? 50 : 1000;
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < cycles; ++i)
            for (const InspectorPick &pick : picks) {
                const double t0 = inspectorThreadMS();
                apply(pick);
                ms.push_back(inspectorThreadMS() - t0);
            }
    }
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p95_ms"] = percentile(ms, 95);
    state.counters["max_ms"] = percentile(ms, 100);
    state.counters["widgets_gained"] = double(scene.widgets() - widgetsAtStart);
}

BENCHMARK(BM_SpeedRowDragWithRipple)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SelectionToInspector)->Unit(benchmark::kMillisecond)->Iterations(1);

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
