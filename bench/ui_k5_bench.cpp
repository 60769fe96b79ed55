// The director sheet on a large project: a stored plan of 200 rows, adopted into 200 shots, in a
// project of 2,000 clips. open_ms: from making the sheet to its first painted frame, with the
// stored plan loaded (goal 50 ms at p95). key_ms: a key typed in the selected row's prompt to
// the prompt's painted frame (goal 8 ms at p95): the sheet's fields update in place. Run under
// xvfb-run for real paints.
#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/director/K5DirectorSession.h"
#include "model/K5DirectorPlanProject.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/k5/K5DirectorPane.h"

#include "BenchSupport.h"
#include "UiTiming.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives up after 400 rounds of at most 5 ms each if the native window never reports itself
// exposed, so a run without a display cannot hang here, though its later paints may not arrive.
void waitExposed(QWidget *widget) {
    for (int i = 0; i < 400 && !(widget->windowHandle() && widget->windowHandle()->isExposed());
         ++i)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The pair goes straight to the widget and bypasses focus routing; Backspace is sent with empty
// text, so it deletes without inserting a character.
void typeKey(QWidget *widget, Qt::Key key, const QString &text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Counts the paints of one widget.
class PaintWatch : public QObject {
  public:
    int paints = 0;
    // Only counts Paint events and returns the base filter's result, so the watched widget still
    // paints normally.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Each tab gets its own temporary settings file and app root. The project is saved to disk before
// the plan is applied, and `ready` is true only when applyDirectorPlan returns a value.
struct DirectorBenchTab {
    QTemporaryDir dir;
    ManualMainLoop loop;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<K5Jobs> jobs;
    QString path;
    bool ready = false;

    DirectorBenchTab() {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        // The model runs on the manual main loop; `loop` is declared before `model`, so it
        // outlives the model.
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        model->setNeedsRestore(false);
        model->setProject(BenchSupport::linkedPairsProject(1000)); // 2,000 clips
        path = dir.filePath(u"Director.wick"_s);
        model->save(path);
        jobs = std::make_unique<K5Jobs>();
        K5DirectorPlan plan;
        // The plan is tied to the saved project's ID and holds 200 rows of 4 seconds each, which
        // become the 200 shots.
        plan.projectID = *model->project().k5ProjectID;
        plan.brief = u"港口晨雾，渔船起航。"_s.repeated(20);
        for (int r = 0; r < 200; ++r) {
            K5DirectorPlan::Row row;
            row.title = u"镜头 %1"_s.arg(r + 1);
            row.prompt = u"港口晨雾，渔船起航，镜头缓慢推近。"_s.repeated(4);
            row.seconds = 4;
            plan.shots.append(row);
        }
        ready = model->applyDirectorPlan(plan, std::nullopt, path, true).has_value();
    }
    ~DirectorBenchTab() {
        // The model is released before the jobs, and the test overrides are cleared only after
        // both are gone.
        model.reset();
        jobs.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

void BM_OpenDirectorSheet(benchmark::State &state) {
    DirectorBenchTab tab;
    if (!tab.ready) {
        state.SkipWithError("the plan was not stored");
        return;
    }
    QWidget window;
    window.resize(1200, 800);
    window.show();
    waitExposed(&window);
    UiTiming::Times times;
    for (auto _ : state) {
        // The clock starts before the pane is constructed, so its construction, the loading of the
        // stored plan and the first paint all count toward open_ms.
        const UiTiming::Times::Start start = UiTiming::Times::now();
        auto *pane = new K5DirectorPane(*tab.model, &window, tab.jobs.get());
        PaintWatch watch;
        pane->installEventFilter(&watch);
        pane->show();
        // The loop has no timeout: it waits until the pane itself receives its first Paint event.
        while (watch.paints == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        times.add(start);
        // This check runs after times.add, so its cost stays out of the figure.
        if (!pane->session().draft() || pane->session().draft()->shots.size() != 200)
            state.SkipWithError("the stored plan was not loaded");
        // Processing events after the delete flushes what the pane left pending before the next
        // round starts.
        delete pane;
        QApplication::processEvents();
    }
    UiTiming::report(state, times, 50, "open_");
}
BENCHMARK(BM_OpenDirectorSheet)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_TypeInRowPrompt(benchmark::State &state) {
    DirectorBenchTab tab;
    if (!tab.ready) {
        state.SkipWithError("the plan was not stored");
        return;
    }
    QWidget window;
    window.resize(1200, 800);
    window.show();
    K5DirectorPane pane(*tab.model, &window, tab.jobs.get());
    pane.show();
    waitExposed(&pane);
    auto *prompt = pane.findChild<QPlainTextEdit *>(u"directorRowPrompt"_s);
    prompt->setFocus();
    prompt->moveCursor(QTextCursor::End);
    PaintWatch watch;
    prompt->viewport()->installEventFilter(&watch);
    QApplication::processEvents();
    UiTiming::Times times;
    int n = 0;
    for (auto _ : state) {
        const int before = watch.paints;
        const UiTiming::Times::Start start = UiTiming::Times::now();
        // Odd rounds send Backspace and even rounds send 'a', so each pair of rounds leaves the
        // prompt as it was; 200 iterations make 100 such pairs.
        if (n++ % 2)
            typeKey(prompt, Qt::Key_Backspace, {});
        else
            typeKey(prompt, Qt::Key_A, u"a"_s);
        // Waits for the viewport's own paint, since a QPlainTextEdit draws its text in its
        // viewport.
        while (watch.paints == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        times.add(start);
    }
    UiTiming::report(state, times, 8, "key_");
    // Discarding the session drops the edited draft after the run.
    pane.session().discard();
}
BENCHMARK(BM_TypeInRowPrompt)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char **argv) {
    // With neither a platform nor a display set, this falls back to the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Clears this variable so the run takes no API key from the environment.
    qunsetenv("TRIVO_API_KEY");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
