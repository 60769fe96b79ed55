// The generation tools: `lumo-k5 k5 --help` from start to exit (`help_ms`), k5_project on a
// 5 MB document with 1,000 intents of its own in the ledger (`project_ms`), and a 6-second
// comparison film (`film_ms`).
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "editor/EditorModel.h"
#include "k5/commands/K5Commands.h"
#include "k5/comparison/K5Comparison.h"
#include "k5/jobs/K5Ledger.h"
#include "model/JsonCoding.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

// Builds the single application object on the first call and returns it on later calls. argc and
// argv are static because QCoreApplication keeps using them for as long as it lives. The object is
// never deleted, so it stays valid through every benchmark in the program.
QCoreApplication &commandsApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_commands_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

void K5Help(benchmark::State &state) {
    commandsApplication();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess child;
        // LUMO_PROGRAM names the built command-line program. The clock covers the whole child from
        // start to exit, so process start-up is part of help_ms.
        child.start(QStringLiteral(LUMO_PROGRAM), {u"k5"_s, u"--help"_s});
        // Waits at most 60 seconds for the child, and the time is added whether or not it
        // finished.
        child.waitForFinished(60000);
        total += double(clock.nsecsElapsed()) / 1e6;
        if (child.exitCode() != 0)
            state.SkipWithError("k5 --help failed");
    }
    // The mean over the ten fixed iterations.
    state.counters["help_ms"] = total / double(state.iterations());
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(K5Help)->Unit(benchmark::kMillisecond)->Iterations(10);

void K5Project(benchmark::State &state) {
    commandsApplication();
    QTemporaryDir dir;
    // Points the state root at the temporary directory, so the ledger records saved below go there
    // and not to the real state. The root is cleared again at the end.
    AppPaths::setRootForTesting(dir.path());
    // About 5 MB of document: linked pairs and the shots' prompts.
    Project project = BenchSupport::linkedPairsProject(6000);
    project.k5ProjectID = QUuid::createUuid();
    project.k5Shots = SharedList<K5Shot>();
    // Forty shots, each with a 2,000-character prompt, make up the prompts' share of the document.
    for (int i = 0; i < 40; ++i) {
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.title = u"镜头 %1"_s.arg(i);
        shot.prompt = QString(2000, u'雨');
        project.k5Shots->append(shot);
    }
    const QString path = dir.filePath(u"Bench.wick"_s);
    SavedDocument{1, project}.write(path, SavedDocument::Layout::compact);
    // range(0) is 1,000, so 1,000 ready intents are saved, each bound to this project and to the
    // written document's path. i % 40 gives each shot 25 of them.
    for (int i = 0; i < int(state.range(0)); ++i) {
        K5Job job;
        job.id = QUuid::createUuid();
        job.projectID = *project.k5ProjectID;
        job.wickURL = QUrl::fromLocalFile(path);
        job.shotID = project.k5Shots->at(i % 40).id;
        job.prompt = u"雨夜街头"_s;
        job.duration = 6;
        job.workflowID = u"minimax-k5-r2v-optimized"_s;
        job.createdAt = 787000000.5 + i;
        job.phase = u"ready"_s;
        job.progress = 1;
        K5Ledger::save(job);
    }
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // k5Wait drives the dispatch to its result. The answer counts as good only when it lists
        // exactly range(0) intents.
        const K5Result<QJsonObject> answer =
            k5Wait(K5Commands::dispatch(u"k5_project"_s, {{u"wick_path"_s, path}}, nullptr));
        total += double(clock.nsecsElapsed()) / 1e6;
        if (!answer || answer.value()[u"intents"_s].toArray().size() != state.range(0))
            state.SkipWithError("k5_project failed");
    }
    state.counters["project_ms"] = total / double(state.iterations());
    // The written file's size in decimal megabytes, to show how close the document came to 5 MB.
    state.counters["document_mb"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["load"] = BenchSupport::loadAverage();
    AppPaths::setRootForTesting({});
}
BENCHMARK(K5Project)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void Comparison(benchmark::State &state) {
    commandsApplication();
    QTemporaryDir dir;
    // Makes one synthetic clip with ffmpeg's lavfi input: the given video source plus a sine tone
    // lasting range(0) seconds. The clip is encoded as H.264 in yuv420p with AAC audio, and -y
    // overwrites any earlier file of that name.
    const auto clip = [&](const QString &name, const QString &source) {
        const QString path = dir.filePath(name);
        QProcess::execute(u"ffmpeg"_s, {u"-y"_s, u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                        source, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                        u"sine=d=%1"_s.arg(state.range(0)), u"-c:v"_s, u"libx264"_s,
                                        u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, path});
        return path;
    };
    const QString seconds = QString::number(state.range(0));
    // The reference is 1920×1080 and the candidate 1080×1920, both at 30 frames a second and cut
    // to the same number of seconds. The two inputs therefore differ in orientation.
    const QString reference = clip(u"ref.mp4"_s, u"testsrc2=s=1920x1080:r=30:d="_s + seconds);
    const QString candidate =
        clip(u"cand.mp4"_s, u"mandelbrot=s=1080x1920:r=30,trim=duration="_s + seconds);
    double total = 0;
    int run = 0;
    for (auto _ : state) {
        // Each run writes a fresh file (film-0, film-1, film-2), so no run overwrites an earlier
        // output.
        const QString output = dir.filePath(u"film-%1.mp4"_s.arg(run++));
        QElapsedTimer clock;
        clock.start();
        const K5Result<K5Done> made = K5Comparison::exportFilm(reference, candidate, output);
        total += double(clock.nsecsElapsed()) / 1e6;
        if (!made)
            state.SkipWithError("the film failed");
    }
    state.counters["film_ms"] = total / double(state.iterations());
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(Comparison)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
