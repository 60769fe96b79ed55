// One refresh of the shot board (the status of every shot, the shown shot, its jobs on the
// route, the shown take) over a store of 1,000 jobs and a project of 200 shots, as the board
// does on the main thread after every change of the jobs, the project or the selection.
// Counter: refresh_ms (goal at most 5).
#include "k5/K5Gateway.h"
#include "k5/board/K5Board.h"

#include <QElapsedTimer>
#include <QHash>

#include <benchmark/benchmark.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct BoardFixture {
    Project project;
    QList<K5Job> jobs;
    QHash<QUuid, QString> canonical;
    QString key = u"/home/someone/雨夜/雨夜.wick"_s;

    BoardFixture() {
        project.k5ProjectID = QUuid::createUuid();
        QList<K5Shot> shots;
        SharedList<K5Shot> list;
        for (int i = 0; i < 200; ++i) {
            K5Shot shot;
            shot.id = QUuid::createUuid();
            shot.title = u"镜头 %1"_s.arg(i + 1);
            shot.prompt = u"雨夜街头，一个人撑伞走过霓虹灯下的街道。"_s;
            shots.append(shot);
            list.append(shot);
        }
        project.k5Shots = list;
        const QStringList phases{u"ready"_s, u"running"_s, u"queued"_s, u"failed"_s};
        for (int i = 0; i < 1000; ++i) {
            K5Job job;
            job.id = QUuid::createUuid();
            // Nine in ten belong to this document; the rest to another one.
            const bool mine = i % 10 != 0;
            job.projectID = mine ? *project.k5ProjectID : QUuid::createUuid();
            job.wickURL = QUrl::fromLocalFile(mine ? key : u"/tmp/other.wick"_s);
            job.shotID = shots[i % shots.size()].id;
            job.workflowID =
                i % 2 ? K5Gateway::quickProfileStandardID : K5Gateway::quickProfileFineID;
            job.duration = 5 + i % 10;
            job.createdAt = 787000000.0 + i;
            job.phase = phases[i % phases.size()];
            if (i % 3 == 0)
                job.provider = u"minimax"_s;
            canonical.insert(job.id, job.wickURL.toLocalFile());
            jobs.append(job);
        }
        // The store lists newest first.
        std::reverse(jobs.begin(), jobs.end());
    }
};

void BM_BoardRefresh(benchmark::State &state) {
    BoardFixture f;
    const auto canonical = [&f](const QUuid &intent) { return f.canonical.value(intent); };
    const QUuid selection = (*f.project.k5Shots)[57].id;
    double total = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        K5BoardLookup::Refresh shown = K5BoardLookup::refresh(
            f.project, f.jobs, canonical, f.key, selection, std::nullopt, K5BoardRoute::orlo);
        total += double(timer.nsecsElapsed()) / 1e6;
        ++runs;
        benchmark::DoNotOptimize(shown);
    }
    state.counters["refresh_ms"] = runs ? total / double(runs) : 0;
}
BENCHMARK(BM_BoardRefresh)->Unit(benchmark::kMillisecond);

} // namespace
