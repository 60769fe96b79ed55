// The recipe pane's check of three 4000×3000 stills and a 1 GiB video against the loopback
// member fake, as the pane runs it: probes and digests on the work pool, the contract fetched
// again, the request validated. `check_ms` is the whole check from the press to the review;
// `main_max_ms` the longest stretch the main thread spent without returning to its loop (its
// own processor time), `main_max_wall_ms` the same on the wall clock.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "../tests/k5/K5Wait.h"

#include "K5BenchFake.h"

#include "editor/EditorModel.h"
#include "k5/K5Jobs.h"
#include "k5/orlo/K5RecipeSession.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

// Builds the one QCoreApplication on first call. Its arguments and the object are statics that are
// never freed.
QCoreApplication &recipeApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_recipe_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// applicationDirPath needs the application object, which is why recipeApplication is called first.
QString recipeFixtures() {
    recipeApplication();
    const QString folder = QCoreApplication::applicationDirPath() + u"/fixtures/k5"_s;
    QDir().mkpath(folder);
    return folder;
}

// Describes an optional media input that accepts at most `maximum` items.
QJsonObject recipeBenchMedia(const QString &name, const QString &type, const QString &label,
                             int maximum) {
    return {{u"name"_s, name},
            {u"type"_s, type},
            {u"required"_s, false},
            {u"label"_s, label},
            {u"max_items"_s, maximum}};
}

// The verified recipe with up to three reference images and one reference video.
QJsonObject recipeBenchContract() {
    // The video duration must be from 4 to 10 and defaults to 6. The only aspect ratio allowed is
    // 16:9. The limits of 3 images and 1 video match the three stills and the one video chosen
    // below.
    const QJsonArray inputs{
        QJsonObject{{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}},
        QJsonObject{{u"name"_s, u"seed"_s}, {u"type"_s, u"integer"_s}, {u"required"_s, false}},
        QJsonObject{{u"name"_s, u"duration_seconds"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, true},
                    {u"minimum"_s, 4},
                    {u"maximum"_s, 10},
                    {u"default"_s, 6}},
        QJsonObject{{u"name"_s, u"aspect_ratio"_s},
                    {u"type"_s, u"select"_s},
                    {u"required"_s, true},
                    {u"options"_s, QJsonArray{u"16:9"_s}},
                    {u"default"_s, u"16:9"_s}},
        recipeBenchMedia(u"reference_images"_s, u"image_array"_s, u"参考图"_s, 3),
        recipeBenchMedia(u"reference_videos"_s, u"video_array"_s, u"参考视频"_s, 1),
    };
    return {{u"id"_s, u"minimax-k5-r2v-optimized"_s},
            {u"version"_s, u"2.4.0"_s},
            {u"runtime_id"_s, u"orlo-k5k"_s},
            {u"stage"_s, u"production"_s},
            {u"kind"_s, u"video"_s},
            {u"workbench_visible"_s, true},
            {u"available_for_execution"_s, true},
            {u"k5_mode"_s, u"ref2va"_s},
            {u"artifact_kinds"_s, QJsonArray{u"videos"_s}},
            {u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}, {u"version"_s, 1}}},
            {u"inputs"_s, inputs},
            {u"label"_s, u"参考生视频"_s}};
}

void RecipeCheck(benchmark::State &state) {
    const QString fixtures = recipeFixtures();
    // 1 << 30 = 1,073,741,824 bytes, which is 1 GiB.
    const QString video = repeatedLosslessVideo(fixtures, u"recipe-1g.mp4"_s, qint64(1) << 30);
    QList<QUrl> stills;
    for (int i = 0; i < 3; ++i) {
        const QString still = fixtures + u"/recipe-still-%1.png"_s.arg(i);
        // A still is made only when it is missing. The ffmpeg result is not checked here; the
        // existence check below looks only at the last still.
        if (!QFileInfo::exists(still))
            runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                       u"testsrc2=size=4000x3000:rate=1,hue=h=%1"_s.arg(i * 40), u"-frames:v"_s,
                       u"1"_s},
                      still);
        stills.append(QUrl::fromLocalFile(still));
    }
    if (video.isEmpty() || !QFileInfo::exists(stills.last().toLocalFile())) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    // This fake belongs to this benchmark alone and stops when the function returns.
    K5BenchFake fake(QString{});
    if (!fake.port) {
        state.SkipWithError("the member fake did not start");
        return;
    }
    K5Gateway control(u"member-bench"_s);
    const QJsonObject contract = recipeBenchContract();
    // Both control posts must finish before the session starts, so that the fake already serves
    // this contract when the session fetches it.
    k5Wait(control.json(u"/_control/catalogue"_s, "POST",
                        QJsonObject{{u"data"_s, QJsonArray{contract}}}));
    k5Wait(control.json(u"/_control/detail"_s, "POST", contract));

    QTemporaryDir root;
    // The app's paths and the API key are pointed at the bench for the whole run. Both are undone
    // at the end of the function.
    AppPaths::setRootForTesting(root.filePath(u"app"_s));
    qputenv("TRIVO_API_KEY", "member-bench");
    ManualMainLoop loop;
    EditorModel model(u"bench"_s, false, nullptr, &loop);
    model.setNeedsRestore(false);
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = u"开场"_s;
    shot.prompt = u"雨夜街头，一个人撑伞走过"_s;
    Project project;
    SharedList<K5Shot> shots;
    shots.append(shot);
    project.k5Shots = shots;
    model.setProject(project);
    const QString document = root.filePath(u"bench.wick"_s);
    // The session below needs a saved project with a K5 project ID. If either step fails, the
    // benchmark is skipped.
    if (!model.save(document) || !model.ensureK5ProjectID()) {
        state.SkipWithError("could not save the project");
        return;
    }
    K5Jobs jobs;
    // The session works on the first and only shot of the project that was just set.
    K5RecipeSession session(model, (*model.project().k5Shots)[0], jobs);
    session.start();
    // Events are pumped with waits of at most 50 ms until loading ends. This way the contract is
    // in place before the mode and the files are chosen.
    while (session.loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    session.setMode(K5OrloMode::references);
    session.chooseFiles(K5OrloRole::images, stills);
    session.chooseFiles(K5OrloRole::video, {QUrl::fromLocalFile(video)});

    // Returns the processor time of the calling thread. The beat's timeout runs on the main
    // thread, so this measures the main thread's own work.
    const auto threadNanoseconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, lastWall = 0, longest = 0, longestWall = 0;
    // A zero-interval timer fires each time the main loop goes idle. The gap between two ticks is
    // therefore how long the main thread stayed away from its loop.
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(0);
    bool measuring = false;
    // The first tick after a start only records the starting point, because measuring is still
    // false at that moment.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = threadNanoseconds(), wall = clock.nsecsElapsed();
        if (measuring) {
            longest = std::max(longest, now - last);
            longestWall = std::max(longestWall, wall - lastWall);
        }
        last = now;
        lastWall = wall;
        measuring = true;
    });
    std::vector<double> checks;
    bool passed = true;
    for (auto _ : state) {
        // Clears the previous iteration's review, so that the review checked below comes from this
        // iteration's check.
        session.dismissReview();
        beat.start();
        QElapsedTimer check;
        check.start();
        QEventLoop wait;
        // The connection is made before check() so that a finished signal sent during the call is
        // not lost. If the check ends inside the call, busy() is false and the loop is never
        // entered.
        const QMetaObject::Connection done =
            QObject::connect(&session, &K5RecipeSession::finished, &wait, &QEventLoop::quit);
        session.check();
        if (session.busy())
            wait.exec();
        QObject::disconnect(done);
        checks.push_back(double(check.nsecsElapsed()) / 1e6);
        beat.stop();
        // Resetting measuring keeps the time between this stop and the next start out of the
        // longest gap.
        measuring = false;
        // passed stays true only if every iteration ends with a review.
        passed = passed && session.review().has_value();
    }
    if (!passed)
        state.SkipWithError(qPrintable(u"the check did not pass: "_s + session.message()));
    state.counters["check_ms"] = BenchSupport::percentile(checks, 50);
    state.counters["check_max_ms"] = *std::max_element(checks.begin(), checks.end());
    state.counters["main_max_ms"] = double(longest) / 1e6;
    state.counters["main_max_wall_ms"] = double(longestWall) / 1e6;
    state.counters["load"] = BenchSupport::loadAverage();
    qunsetenv("TRIVO_API_KEY");
    AppPaths::setRootForTesting({});
}
// UseRealTime times the iterations on the wall clock instead of this thread's processor time,
// which is mostly spent waiting.
BENCHMARK(RecipeCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
