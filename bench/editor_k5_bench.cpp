// Figures for shot writes and take adoption on the editor model:
// - one agent edit of a shot's draft (read the disk copy, check, write the document, publish)
//   on 2,000 clips with 100 shots of 10 versions (goal wait_ms <= 100) and of 50 versions
//   (reported; goal <= 200);
// - adopting a 1 GiB take into a bound clip: the main thread's share of the whole adoption
//   (goal main_ms <= 16) and the digest of the file (goal digest_ms <= 1,000).
#include "editor/EditorModel.h"
#include "model/K5ShotProject.h"
#include "platform/AppPaths.h"
#include "platform/Sha256.h"
#include "platform/UserDefaults.h"

#include "BenchMedia.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace {

// 1,000 linked pairs (2,000 clips) from 200 assets, an image clip to adopt into, and 100
// shots each saved `versions` times.
Project boardProject(int versions, QUuid *image) {
    // 1,000 pairs give 2,000 clips.
    Project p = BenchSupport::linkedPairsProject(1000);
    Clip still(p.videoTracks[0].id, ClipKind::image, p.duration(), 4);
    *image = still.id;
    p.clips.append(still);
    // A fresh list, so the project holds exactly the 100 shots appended below.
    p.k5Shots = SharedList<K5Shot>();
    for (int s = 0; s < 100; ++s) {
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.title = u"镜头 %1"_s.arg(s);
        shot.prompt = u"港口晨雾，渔船起航，镜头缓慢推近。"_s.repeated(8);
        shot.plannedSeconds = 5;
        // Starts at 1, so each shot gets versions − 1 extra saves, e.g. 9 for versions = 10. Each
        // save passes the current revision, and the numbered suffix makes every prompt differ.
        for (int v = 1; v < versions; ++v)
            shot.saveDraft(shot.title, shot.prompt + QString::number(v), shot.plannedSeconds,
                           shot.draftRevision());
        // Only shot 0 is bound to the still. The large-take adoption uses shot 0.
        if (s == 0)
            shot.clipID = still.id;
        p.k5Shots->append(shot);
    }
    return p;
}

// The loop type is a parameter so the same tab runs on ManualMainLoop or on TimedMainLoop, whose
// totals the adoption bench reads.
template <class Loop> struct BenchTab {
    QTemporaryDir dir;
    Loop loop;
    std::unique_ptr<EditorModel> model;
    QString path;
    QUuid image;

    explicit BenchTab(int versions) {
        // Settings and app files go to the temporary folder before the model exists. The
        // destructor drops the model before clearing them.
        UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
        AppPaths::setRootForTesting(dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString(), false, nullptr, &loop);
        model->setNeedsRestore(false);
        model->setProject(boardProject(versions, &image));
        path = dir.filePath(u"Board.wick"_s);
        // Saved once so the shot edits have a document on disk to read and write.
        model->save(path);
    }
    ~BenchTab() {
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

void BM_AgentShotEdit(benchmark::State &state) {
    BenchTab<ManualMainLoop> b(int(state.range(0)));
    std::vector<double> waits;
    int n = 0;
    for (auto _ : state) {
        // Picks the shot from n before the increment below: iteration 1 takes shot 0, iteration
        // 101 takes shot 0 again.
        const K5Shot &shot = (*b.model->project().k5Shots)[n % 100];
        const QUuid id = shot.id;
        // Taken just before the edit, so the edit names the shot's current revision.
        const QString revision = shot.draftRevision();
        const auto start = std::chrono::steady_clock::now();
        K5Problem why;
        // ++n makes each prompt new: "新稿 1", "新稿 2", and so on.
        if (!b.model->editK5Shot(id, shot.title, u"新稿 %1"_s.arg(++n), revision, &why))
            state.SkipWithError(qPrintable(why.errorDescription));
        // Only the editK5Shot call is recorded. The median and 95th percentile below come from
        // these waits.
        waits.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.counters["clips"] = double(b.model->project().clips.size());
    state.counters["wait_ms"] = BenchSupport::percentile(waits, 50);
    state.counters["wait_p95_ms"] = BenchSupport::percentile(waits, 95);
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_AgentShotEdit)->Arg(10)->Arg(50)->Iterations(20)->Unit(benchmark::kMillisecond);

// A take of about 1 GiB: uncompressed 720p pictures, so the digest reads every byte.
QString largeTake() {
    // Static, so the file survives between calls and ffmpeg runs at most once per process after a
    // success.
    static QTemporaryDir dir;
    const QString path = dir.filePath(u"take.mkv"_s);
    // At 1280×720 yuv420p a frame is 1,382,400 bytes, and 777 frames come to 1,074,124,800 bytes,
    // just over 1 GiB. If ffmpeg fails, an empty path is returned and the bench skips.
    if (!QFileInfo::exists(path) &&
        !runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v", "777",
                    "-c:v", "rawvideo", "-pix_fmt", "yuv420p"},
                   path))
        return {};
    return path;
}

void BM_AdoptLargeTake(benchmark::State &state) {
    const QString take = largeTake();
    if (take.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the take");
        return;
    }
    // The expected digest is computed once, before any timing.
    const QString digest = NativeMediaDigest::file(take).digest;
    double mainMs = 0, adoptMs = 0, digestMs = 0;
    for (auto _ : state) {
        // Building the tab, with its save and its 2,000 clips, is kept out of the measured time.
        state.PauseTiming();
        BenchTab<BenchSupport::TimedMainLoop> b(10);
        const K5Shot shot = (*b.model->project().k5Shots)[0];
        const K5Candidate candidate{*b.model->project().k5ProjectID, shot.id, QUuid::createUuid(),
                                    QUrl::fromLocalFile(take)};
        const K5AdoptionExpectation expecting(shot, b.model->project(), digest);
        b.loop.advance(1);
        // Cleared after the setup's own main-loop work, so `total` below counts the adoption only.
        b.loop.reset();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        QCoro::Task<K5Adoption> task = b.model->adoptK5Candidate(candidate, expecting);
        // The part of adoptK5Candidate that runs before the task is returned.
        const double first =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::optional<K5Adoption> result;
        // `result` is filled by the continuation. The loop below waits on it.
        QCoro::Task<void> watcher = task.then([&](K5Adoption a) { result = std::move(a); });
        // Polls every 200 µs and runs posted main-loop work each time. The timed loop adds each
        // slice to `total`.
        while (!result) {
            QThread::usleep(200);
            b.loop.advance(0);
        }
        adoptMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // The synchronous call plus every main-loop slice. For example, 2 ms + 0.009 s × 1000 = 11
        // ms.
        mainMs = first + b.loop.total * 1000;
        // No clip id means the adoption was refused, and the problem's description is reported.
        if (!result->clipID)
            state.SkipWithError(qPrintable(result->problem.errorDescription));

        // The second digest runs while timing is on, so it adds to the benchmark's own time as
        // well as to digest_ms.
        const auto hashing = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(NativeMediaDigest::file(take));
        digestMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - hashing)
                .count();
    }
    state.counters["take_MiB"] = double(QFileInfo(take).size()) / (1 << 20);
    // Each iteration overwrites these counters, so the last iteration's figures are reported.
    state.counters["main_ms"] = mainMs;
    state.counters["adopt_ms"] = adoptMs;
    state.counters["digest_ms"] = digestMs;
    state.counters["load"] = BenchSupport::loadAverage();
}
BENCHMARK(BM_AdoptLargeTake)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
