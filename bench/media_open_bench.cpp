// Opening a 300-asset project with a fresh media store: 200 clips of 10 s of 1080p H.264 with
// sound, 60 WAV files and 40 JPEG stills, hard links of a handful of files made once by ffmpeg.
// Cold: empty caches, every waveform decoded; warm: the waveform cache of a first open is in
// place. The time runs until every asset has left `opening` and every waveform is published;
// the store's clock runs with real time, so the work that follows an open (filmstrips, scrub
// proxies, tags) starts 3 s in, as in the program.
// BM_OpenThumbnailIdle reports memory and threads after opening, after a thumbnail of every
// clip, after the follow-up work has drained, and once the program's media work has been idle
// for a while, with the share of the pictures the store keeps. Nothing trims the heap here but
// what the program itself does.
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/HeapPolicy.h"
#include "platform/MainLoop.h"

#include "BenchMedia.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Media {
    QTemporaryDir dir;
    QList<MediaAsset> assets;
    bool ok = false;

    Media() {
        const QString video = dir.filePath(u"clip.mp4"_s);
        const QString sound = dir.filePath(u"sound.wav"_s);
        const QString still = dir.filePath(u"still.jpg"_s);
        ok = runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v",
                        "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-shortest"},
                       video) &&
             runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=10",
                        "-ac", "2"},
                       sound) &&
             runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=4032x3024", "-frames:v", "1"}, still);
        if (!ok)
            return;
        const struct {
            QString source;
            int count;
            MediaKind kind;
            QString extension;
        } groups[] = {{video, 200, MediaKind::video, u"mp4"_s},
                      {sound, 60, MediaKind::audio, u"wav"_s},
                      {still, 40, MediaKind::image, u"jpg"_s}};
        // A quick run (CI's check that every benchmark still runs) opens a tenth of the project:
        // the follow-up work of all 300 assets takes over ten minutes on two cores.
        const int share = qEnvironmentVariableIsSet("LUMO_BENCH_QUICK") ? 10 : 1;
        for (const auto &g : groups)
            for (int i = 0; i < g.count / share; ++i) {
                MediaAsset a;
                a.path = dir.filePath(u"%1-%2.%3"_s.arg(rawValue(g.kind)).arg(i).arg(g.extension));
                a.name = a.path;
                a.kind = g.kind;
                a.duration = g.kind == MediaKind::image ? 0 : 10;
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

// Runs the loop, its clock moving with real time, until `done` holds; false after `seconds`.
bool pumpUntil(const std::function<bool()> &done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        const qint64 now = clock.nsecsElapsed();
        loop().advance(double(now - last) / 1e9);
        last = now;
        QThread::usleep(200);
    }
    return true;
}

bool openAll(MediaStore &store) {
    bool opened = false;
    store.open(media().assets, [&](const QHash<QUuid, QString> &) { opened = true; });
    return pumpUntil(
        [&] { return opened && store.opening.isEmpty() && store.waveformJobs.isEmpty(); }, 300);
}

// Opens every asset with a new store; false when it did not finish within five minutes.
bool openAll() {
    MediaStore store(loop());
    return openAll(store);
}

// Resident and peak memory in MiB, and the threads of the process, as the kernel counts them.
struct Usage {
    double residentMiB = 0;
    double peakMiB = 0;
    int threads = 0;
};

Usage usage() {
    Usage u;
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return u;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "VmRSS:")
            u.residentMiB = fields[1].toDouble() / 1024;
        else if (fields[0] == "VmHWM:")
            u.peakMiB = fields[1].toDouble() / 1024;
        else if (fields[0] == "Threads:")
            u.threads = fields[1].toInt();
    }
    return u;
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

void report(benchmark::State &state, const char *stage, const Usage &u) {
    state.counters[std::string(stage) + "_MiB"] = u.residentMiB;
    state.counters[std::string(stage) + "_peak_MiB"] = u.peakMiB;
    state.counters[std::string(stage) + "_threads"] = u.threads;
}

// MiB of the pictures the store holds: stills (which posters of image assets share), the
// posters of videos and the thumbnails, each picture counted once.
struct Pictures {
    double stillsMiB = 0;
    double postersMiB = 0;
    double thumbnailsMiB = 0;
};

Pictures pictures(const MediaStore &store) {
    QSet<qint64> counted;
    const auto bytes = [&counted](const QImage &image) {
        if (image.isNull() || counted.contains(image.cacheKey()))
            return 0.0;
        counted.insert(image.cacheKey());
        return double(image.sizeInBytes()) / (1024 * 1024);
    };
    Pictures p;
    for (const QImage &still : store.stills)
        p.stillsMiB += bytes(still);
    for (const QImage &poster : store.posters())
        p.postersMiB += bytes(poster);
    for (const QImage &thumb : store.thumbs)
        p.thumbnailsMiB += bytes(thumb);
    return p;
}

void BM_OpenThumbnailIdle(benchmark::State &state) {
    if (!media().ok) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    // What idles above the pictures is mostly freed memory the allocator's arenas keep (the
    // arenas are capped as in the program); LUMO_BENCH_MMAP_THRESHOLD=<bytes> measures with a
    // fixed threshold as well.
    if (const int threshold = qEnvironmentVariableIntValue("LUMO_BENCH_MMAP_THRESHOLD");
        threshold > 0)
        mallopt(M_MMAP_THRESHOLD, threshold);
    QTemporaryDir caches;
    AppPaths::setRootForTesting(caches.path());
    // Scrub proxies report to the shared loop.
    MainLoop::setShared(&loop());
    Usage opened, drawn, followed, idle;
    double followUpSeconds = 0;
    Pictures held;
    for (auto _ : state) {
        MediaStore store(loop());
        if (!openAll(store)) {
            state.SkipWithError("opening did not finish");
            break;
        }
        opened = usage();
        // The timeline draws a thumbnail of every clip at once.
        int asked = 0;
        const auto allDrawn = [&] {
            int shown = 0;
            for (const MediaAsset &a : media().assets)
                if (a.kind == MediaKind::video && store.cachedThumbnail(a.id, 1.0))
                    ++shown;
            return shown == asked;
        };
        for (const MediaAsset &a : media().assets)
            if (a.kind == MediaKind::video) {
                store.thumbnail(a.id, 1.0);
                ++asked;
            }
        if (!pumpUntil(allDrawn, 300)) {
            state.SkipWithError("thumbnails did not arrive");
            break;
        }
        drawn = usage();
        // The filmstrips and scrub proxies requested 3 s after each open, to the last.
        QElapsedTimer following;
        following.start();
        const auto drained = [&] {
            return following.elapsed() > 3500 && store.strips().queue().isEmpty() &&
                   !store.strips().working() && store.scrubCache().queued().isEmpty() &&
                   !store.scrubCache().working();
        };
        if (!pumpUntil(drained, 3600)) {
            state.SkipWithError("the follow-up work did not finish");
            break;
        }
        followUpSeconds = following.elapsed() / 1000.0;
        followed = usage();
        // Long enough for idle grabbers (2 s), the releasing thread and the heap policy to let go.
        pumpUntil([] { return false; }, 4 + HeapPolicy::MediaWork::quietSeconds);
        idle = usage();
        held = pictures(store);
    }
    MainLoop::setShared(nullptr);
    AppPaths::setRootForTesting({});
    report(state, "opened", opened);
    report(state, "thumbnails", drawn);
    report(state, "followed", followed);
    report(state, "idle", idle);
    state.counters["followup_s"] = followUpSeconds;
    state.counters["heap_trims"] = HeapPolicy::mediaTrims();
    state.counters["stills_MiB"] = held.stillsMiB;
    state.counters["posters_MiB"] = held.postersMiB;
    state.counters["thumbnails_held_MiB"] = held.thumbnailsMiB;
    state.counters["assets"] = double(media().assets.size());
}

} // namespace

BENCHMARK(BM_OpenThumbnailIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OpenProjectCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenProjectWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
