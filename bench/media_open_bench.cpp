// Opening a 300-asset project with a fresh media store: 200 small H.264 clips with sound, 60
// sound files and 40 PNG stills, hard links of a handful of files made once by ffmpeg. Cold:
// empty caches, every waveform decoded; warm: the waveform cache of a first open is in place.
// The time runs until every asset has left `opening` and every waveform is published.
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"

#include "BenchMedia.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Media {
    QTemporaryDir dir;
    QList<MediaAsset> assets;
    bool ok = false;

    Media() {
        const QString video = dir.filePath(u"clip.mp4"_s);
        const QString sound = dir.filePath(u"sound.wav"_s);
        const QString still = dir.filePath(u"still.png"_s);
        ok = runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                       video) &&
             runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=2",
                        "-ac", "2"},
                       sound) &&
             runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1"}, still);
        if (!ok)
            return;
        const struct {
            QString source;
            int count;
            MediaKind kind;
            QString extension;
        } groups[] = {{video, 200, MediaKind::video, u"mp4"_s},
                      {sound, 60, MediaKind::audio, u"wav"_s},
                      {still, 40, MediaKind::image, u"png"_s}};
        for (const auto &g : groups)
            for (int i = 0; i < g.count; ++i) {
                MediaAsset a;
                a.path = dir.filePath(u"%1-%2.%3"_s.arg(rawValue(g.kind)).arg(i).arg(g.extension));
                a.name = a.path;
                a.kind = g.kind;
                a.duration = g.kind == MediaKind::image ? 0 : 2;
                a.hasAudio = g.kind != MediaKind::image;
                if (::link(QFile::encodeName(g.source).constData(),
                           QFile::encodeName(a.path).constData()) != 0)
                    ok = QFile::copy(g.source, a.path) && ok;
                assets.append(a);
            }
    }
};

Media &media() {
    static Media m;
    return m;
}

// Lives for the whole run: work of a released store may still report to it.
ManualMainLoop &loop() {
    static auto *l = new ManualMainLoop;
    return *l;
}

// Opens every asset with a new store; false when it did not finish within two minutes.
bool openAll() {
    MediaStore store(loop());
    bool opened = false;
    store.open(media().assets, [&](const QHash<QUuid, QString> &) { opened = true; });
    QElapsedTimer clock;
    clock.start();
    while (!(opened && store.opening.isEmpty() && store.waveformJobs.isEmpty())) {
        if (clock.elapsed() > 120000)
            return false;
        loop().runPending();
        QThread::usleep(200);
    }
    return true;
}

void settle() {
    // Lets the follow-up timers of the released store fall due, outside the timed part.
    loop().advance(4);
}

void BM_OpenProjectCold(benchmark::State &state) {
    if (!media().ok) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir caches;
        AppPaths::setRootForTesting(caches.path());
        state.ResumeTiming();
        if (!openAll()) {
            state.SkipWithError("opening did not finish");
            break;
        }
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    AppPaths::setRootForTesting({});
    state.counters["assets"] = double(media().assets.size());
}

void BM_OpenProjectWarm(benchmark::State &state) {
    if (!media().ok) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    QTemporaryDir caches;
    AppPaths::setRootForTesting(caches.path());
    if (!openAll()) {
        state.SkipWithError("the first opening did not finish");
        return;
    }
    settle();
    for (auto _ : state) {
        if (!openAll()) {
            state.SkipWithError("opening did not finish");
            break;
        }
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    AppPaths::setRootForTesting({});
    state.counters["assets"] = double(media().assets.size());
}

} // namespace

BENCHMARK(BM_OpenProjectCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenProjectWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
