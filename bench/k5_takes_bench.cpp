// The shot board's take player on two 1080p24 takes made by ffmpeg, on the null sound device:
// ten seconds played in step from a press of play as soon as the takes load (primary frames
// dropped, counted where the pictures are painted: goal 0; secondary re-seeks, goal 0 on one
// clock), and an exact seek of both players at a key frame every 2 s (goal at most 300 ms) and
// every 10 s (reported). Counters: dropped, dropped_secondary, shown (primary frames painted),
// late_ms (the most a primary frame was painted after its time), reseeks, seek_ms,
// seek_gop10_ms, and load (the machine's one-minute load when the play ended).
#include "BenchMedia.h"

#include "ui/board/K5TakePlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

QApplication &takesApp() {
    static int argc = 1;
    static char name[] = "k5_takes_bench";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("LUMO_AUDIO", "null");
        return new QApplication(argc, argv);
    }();
    return *app;
}

QString takeOf(const QString &name, int seconds, int gop, int frequency) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (QFileInfo::exists(path))
        return path;
    const bool made =
        runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc2=size=1920x1080:rate=24:duration=%1").arg(seconds),
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=%1:duration=%2").arg(frequency).arg(seconds),
                   QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                   QStringLiteral("veryfast"), QStringLiteral("-g"), QString::number(gop),
                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                   QStringLiteral("aac"), QStringLiteral("-shortest")},
                  path);
    return made ? path : QString();
}

double machineLoad() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

bool loaded(K5TakePlayer &player) {
    return QTest::qWaitFor([&] { return player.transport().loaded() || player.problem(); },
                           60000) &&
           !player.problem();
}

void BM_TakesPlayInStep(benchmark::State &state) {
    takesApp();
    const QString a = takeOf(QStringLiteral("a-gop48.mp4"), 10, 48, 440);
    const QString b = takeOf(QStringLiteral("b-gop48.mp4"), 10, 48, 660);
    if (a.isEmpty() || b.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the takes");
        return;
    }
    int dropped = 0, droppedSecondary = 0, shown = 0, reseeks = 0;
    double late = 0;
    int holds = 0;
    for (auto _ : state) {
        K5TakePlayer player(QUrl::fromLocalFile(a), QUrl::fromLocalFile(b),
                            QStringLiteral("候选原片"), QStringLiteral("已绑定原片"));
        player.resize(900, 320);
        player.show();
        if (!loaded(player)) {
            state.SkipWithError("the takes did not load");
            return;
        }
        player.togglePlayback();
        (void)QTest::qWaitFor([&] { return !player.transport().playing(); }, 30000);
        dropped = player.framesSkipped();
        droppedSecondary = player.secondaryFramesSkipped();
        shown = player.framesShown();
        late = player.worstLateness() * 1000;
        reseeks = player.transport().reseeks();
        holds = player.holds();
    }
    state.counters["dropped"] = dropped;
    state.counters["dropped_secondary"] = droppedSecondary;
    state.counters["shown"] = shown;
    state.counters["late_ms"] = late;
    state.counters["holds"] = holds;
    state.counters["reseeks"] = reseeks;
    state.counters["load"] = machineLoad();
}
BENCHMARK(BM_TakesPlayInStep)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

double seekMilliseconds(const QString &a, const QString &b) {
    K5TakePlayer player(QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QStringLiteral("候选原片"),
                        QStringLiteral("已绑定原片"));
    if (!loaded(player) || !QTest::qWaitFor([&] { return player.readyForDisplay(); }, 20000))
        return -1;
    // Just before the next key frame: the most decoding an exact seek can need.
    const double target = player.transport().length() - 0.6;
    QElapsedTimer clock;
    clock.start();
    player.seek(target);
    if (!QTest::qWaitFor([&] { return player.readyForDisplay(); }, 20000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

void BM_TakesExactSeek(benchmark::State &state) {
    takesApp();
    const QString a2 = takeOf(QStringLiteral("a-gop48.mp4"), 10, 48, 440);
    const QString b2 = takeOf(QStringLiteral("b-gop48.mp4"), 10, 48, 660);
    const QString a10 = takeOf(QStringLiteral("a-gop240.mp4"), 10, 240, 440);
    const QString b10 = takeOf(QStringLiteral("b-gop240.mp4"), 10, 240, 660);
    if (a2.isEmpty() || b2.isEmpty() || a10.isEmpty() || b10.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the takes");
        return;
    }
    double gop2 = 0, gop10 = 0;
    for (auto _ : state) {
        // Decoding 2 s into a 2 s group and 9.4 s into a 10 s group.
        gop2 = seekMilliseconds(a2, b2);
        gop10 = seekMilliseconds(a10, b10);
    }
    state.counters["seek_ms"] = gop2;
    state.counters["seek_gop10_ms"] = gop10;
}
BENCHMARK(BM_TakesExactSeek)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
