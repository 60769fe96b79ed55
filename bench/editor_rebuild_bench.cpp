// One edit of a large document as the user waits for it: a clip's gain changed (a sound
// rebuild) or a clip's grade changed (a picture rebuild) in a tab of 10,000, 30,000 and 100,000
// clips (linked picture-and-sound pairs over real media made by ffmpeg). Measured on the main
// thread in wall time: the commit itself, each slice of main-loop work the rebuild runs (the
// longest, and all of them together) until the engine holds the new build. Goal: the rebuild's
// main-thread share within 100 ms at 100,000 clips, growing no faster than n log n.
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPool.h"
#include "playback/PlaybackEngine.h"
#include "render/CompositionBuilder.h"

#include "BenchMedia.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QThreadPool>

#include <time.h>

#include <algorithm>
#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {

// Media shared by every size: a few short files with picture and sound.
struct Media {
    QTemporaryDir dir;
    QList<MediaStore::Probed> probed;
    QStringList paths;
    bool ok = false;

    Media() {
        for (int i = 0; i < 4; ++i) {
            const QString path = dir.filePath(u"shot_%1.mp4"_s.arg(i));
            if (!runFfmpeg({"-f", "lavfi", "-i", u"testsrc2=size=320x180:rate=30:duration=10"_s,
                            "-f", "lavfi", "-i",
                            u"sine=frequency=%1:sample_rate=48000:duration=10"_s.arg(220 + 40 * i),
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                           path))
                return;
            const auto p = MediaStore::probe(path);
            if (!p)
                return;
            probed.append(*p);
            paths.append(path);
        }
        ok = true;
    }
    static Media &shared() {
        static Media media;
        return media;
    }
};

// `clips` / 2 linked pairs on 4 + 4 tracks over 40 assets of the shared media, every fifth
// picture graded.
Project projectWith(int clips, MediaStore &store) {
    Media &media = Media::shared();
    Project p;
    while (p.videoTracks.size() < 4)
        p.videoTracks.append(Track(TrackKind::video));
    while (p.audioTracks.size() < 4)
        p.audioTracks.append(Track(TrackKind::audio));
    for (int i = 0; i < 40; ++i) {
        const MediaStore::Probed &probed = media.probed[i % media.probed.size()];
        MediaAsset a;
        a.path = media.paths[i % media.paths.size()];
        a.name = u"shot_%1"_s.arg(i);
        a.kind = MediaKind::video;
        a.duration = probed.info.duration;
        a.width = probed.info.width;
        a.height = probed.info.height;
        a.hasAudio = true;
        p.assets.append(a);
        // Each asset its own runtime, as opening a document gives it.
        const auto own = MediaStore::probe(a.path);
        store.runtimes.insert(a.id, own ? own->runtime : probed.runtime);
    }
    BenchSupport::addLinkedPairs(p, clips / 2, 3);
    return p;
}

struct Tab {
    QTemporaryDir dir;
    BenchSupport::TimedMainLoop loop;
    std::unique_ptr<EditorModel> model;

    explicit Tab(int clips) {
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        BaseVideo::loaded();
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        model->setNeedsRestore(false);
        model->setProject(projectWith(clips, model->media()));
        settle();
    }
    ~Tab() {
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    // Runs the main loop (and waits for workers) until nothing more is due for a while.
    void settle() {
        for (int step = 0; step < 20; ++step) {
            workPool().waitForDone();
            loop.advance(0.05);
        }
    }
};

enum class Edit { gain, grade };

void runEdit(benchmark::State &state, Edit kind) {
    if (!Media::shared().ok) {
        state.SkipWithError("ffmpeg could not make the media");
        return;
    }
    Tab tab(int(state.range(0)));
    EditorModel &m = *tab.model;
    if (m.engine().hasNoItem()) {
        state.SkipWithError("the tab did not load");
        return;
    }
    QList<double> commits, rebuilds, longest, rebuildsCPU, mainShares;
    int n = 0;
    for (auto _ : state) {
        ++n;
        const int loadsBefore = m.engine().loadCount();
        const Clip &target = m.project().clips[(n * 7919) % m.project().clips.size()];
        QUuid id = target.id;
        // The first sound (or picture) clip at or after the chosen one.
        for (const Clip &c : m.project().clips) {
            if ((kind == Edit::gain) == (c.kind == ClipKind::audio) && c.start >= target.start) {
                id = c.id;
                break;
            }
        }
        tab.loop.reset();
        const auto start = std::chrono::steady_clock::now();
        m.commitEdit([&](Project &p) {
            Clip *clip = p.editClip(id);
            if (kind == Edit::gain)
                clip->gainDB = -1.0 - (n % 37);
            else if (clip->grade)
                clip->grade->exposure = 0.01 * (n % 37 + 1);
            else
                clip->grade = ColorGrade();
        });
        const double commit =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tab.loop.reset();
        for (int step = 0; step < 10 && m.engine().loadCount() == loadsBefore; ++step)
            tab.loop.advance(0.05);
        // Work the rebuild left for later passes of the loop.
        for (int step = 0; step < 4; ++step) {
            workPool().waitForDone();
            tab.loop.advance(0.05);
        }
        if (m.engine().loadCount() == loadsBefore || m.engine().isBuildingPicture())
            state.SkipWithError("the edit did not rebuild");
        commits.append(commit);
        rebuilds.append(tab.loop.total);
        rebuildsCPU.append(tab.loop.totalCPU);
        longest.append(tab.loop.longest);
        mainShares.append(commit + tab.loop.total);
        state.SetIterationTime(commit + tab.loop.total);
    }
    const auto percentile = [](const QList<double> &v, double p) {
        return BenchSupport::percentileAt(v, p, true) * 1000;
    };
    state.counters["clips"] = double(m.project().clips.size());
    state.counters["commit_ms_p50"] = percentile(commits, 0.5);
    state.counters["rebuild_ms_p50"] = percentile(rebuilds, 0.5);
    state.counters["rebuild_ms_p95"] = percentile(rebuilds, 0.95);
    state.counters["rebuild_cpu_ms_p50"] = percentile(rebuildsCPU, 0.5);
    state.counters["longest_slice_ms_p95"] = percentile(longest, 0.95);
    // The goal: one edit's share of the main thread, commit and rebuild, within 100 ms at p95.
    const double mainShare = percentile(mainShares, 0.95);
    state.counters["main_ms_p50"] = percentile(mainShares, 0.5);
    state.counters["main_ms_p95"] = mainShare;
    state.counters["goal_ms"] = 100;
    state.counters["goal_met"] = mainShare <= 100 ? 1 : 0;
    state.counters["load"] = BenchSupport::loadAverage();
}

void BM_GainEditMainThread(benchmark::State &state) { runEdit(state, Edit::gain); }
void BM_GradeEditMainThread(benchmark::State &state) { runEdit(state, Edit::grade); }

BENCHMARK(BM_GainEditMainThread)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradeEditMainThread)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
