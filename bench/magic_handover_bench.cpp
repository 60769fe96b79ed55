// The draft hand-over and the parked agent cursors: `showPlan` with its proof over 500 recorded
// edits on a 2,000-clip edit (counter handover_ms, goal 300 ms), and one cursor tick with three
// agents parked (goal 0.3 ms). LUMO_BENCH_QUICK=1 runs 50 edits on 200 clips.
#include "magic/AgentHandover.h"
#include "magic/AgentPresence.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <random>

using namespace Qt::StringLiterals;

namespace {

// True when the quick variable is set at all, whatever its value.
bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Clips of 2 s back to back on V1 with their sound linked on A1, and titles on V2.
Project handoverBenchProject(int clips) {
    // Clips are added a picture and sound pair at a time, with a title before every fourth pair,
    // and the count is checked only between pairs. So 2,000 asked gives 2,001: 222 groups of four
    // pairs reach 1,998, and pair 888 adds three more. The quick size of 200 likewise gives 201.
    Project p;
    const QUuid v1 = p.videoTracks[0].id, v2 = p.videoTracks[1].id, a1 = p.audioTracks[0].id;
    for (int i = 0; p.clips.size() < clips; ++i) {
        Clip picture(v1, ClipKind::video, i * 2.0, 2.0);
        Clip sound(a1, ClipKind::audio, i * 2.0, 2.0);
        picture.linkID = sound.linkID = QUuid::createUuid();
        p.clips.append(picture);
        p.clips.append(sound);
        if (i % 4 == 0) {
            Clip title(v2, ClipKind::text, i * 2.0 + 0.5, 1.0);
            title.text.string = u"Part %1"_s.arg(i);
            p.clips.append(title);
        }
    }
    return p;
}

// What an agent's run records: settings, moves, trims, removals and new titles, each made
// against the draft as it stands then.
QList<MagicEdit> handoverBenchEdits(const Project &base, int count) {
    // Fixed seed, so every run records the same edits.
    std::mt19937 random(7);
    Project draft = base;
    QList<MagicEdit> edits;
    const QUuid v2 = base.videoTracks[1].id;
    // Moves and new titles go one second past this end and push it on, by 4 s and 3 s, so that a
    // placed clip starts after the previous one's slot.
    double end = base.duration();
    while (edits.size() < count) {
        // Picked from the draft as edited so far, so each edit names a clip that is in the draft
        // at that point, titles placed earlier included.
        const Clip c = draft.clips[qsizetype(random() % quint32(draft.clips.size()))];
        std::optional<MagicEdit> e;
        switch (random() % 8) {
        case 0:
            // Sets the gain from its current value to between 0 and -19 dB.
            e = MagicEdit::gain(c.id, c.gainDB, -double(random() % 20));
            break;
        case 1:
            e = MagicEdit::fadeOut(c.id, 0.5);
            break;
        case 2:
            e = MagicEdit::look(c.id, u"Warm"_s);
            break;
        case 3:
            // Takes 0.25 s off the clip's tail.
            e = MagicEdit::trimTail({c.id}, c.end(), c.end() - 0.25);
            break;
        case 4:
            e = MagicEdit::move({c.id}, c.start, end + 1);
            end += 4;
            break;
        case 5:
            e = MagicEdit::remove({c.id});
            break;
        case 6: {
            Clip title(v2, ClipKind::text, end + 1, 1);
            title.text.string = u"New"_s;
            title.fadeIn = 0.25;
            end += 3;
            e = MagicEdit::place({title});
            break;
        }
        default:
            e = MagicEdit::transition(c.id, Transition{TransitionKind::dissolve, 0.5});
            break;
        }
        // Every case sets the edit, so the dereference holds. Applying it keeps the draft in step
        // for the next pick.
        e->apply(draft, 1);
        edits.append(*e);
    }
    return edits;
}

void BM_ShowPlanWithProof(benchmark::State &state) {
    const int clips = quick() ? 200 : 2000;
    const int count = quick() ? 50 : 500;
    const Project live = handoverBenchProject(clips);
    const QList<MagicEdit> edits = handoverBenchEdits(live, count);
    bool rewritten = false;
    qsizetype tasks = 0;
    for (auto _ : state) {
        const AgentHandover::ShowPlan result = AgentHandover::showPlan(live, edits);
        rewritten = result.rewritten;
        tasks = result.plan.tasks.size();
        benchmark::DoNotOptimize(tasks);
    }
    // The counter counts thousandths of an iteration per second, and inverting it gives
    // milliseconds per call. For example, 5 iterations in 1.5 s give 0.005 / 1.5 per second, which
    // inverts to 300 ms.
    state.counters["handover_ms"] =
        benchmark::Counter(double(state.iterations()) / 1e3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["clips"] = clips;
    state.counters["edits"] = count;
    state.counters["tasks"] = double(tasks);
    state.counters["rewritten"] = rewritten ? 1 : 0;
}
// A fixed iteration count, 5 or 2 in the quick run, because each call takes on the order of the
// goal.
BENCHMARK(BM_ShowPlanWithProof)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 2 : 5);

void BM_CursorTickThreeAgents(benchmark::State &state) {
    AgentPresence presence;
    double clock = 0;
    // Presence reads this injected clock, so the loop controls time and each tick sees the clock
    // value set just before it.
    presence.setClock([&clock] { return clock; });
    presence.setReducedMotion([] { return false; });
    // Three agents are parked at separate points, each with its own colour.
    presence.park(u"Claude"_s, Qt::red, nullptr, QPointF(100, 200));
    presence.park(u"Codex"_s, Qt::blue, nullptr, QPointF(400, 300));
    presence.park(u"Cursor"_s, Qt::green, nullptr, QPointF(700, 250));
    for (auto _ : state) {
        // Stays within the 12 s before fading, so every tick moves all three.
        clock = clock > 10 ? 0 : clock + 0.033;
        presence.tick();
        benchmark::DoNotOptimize(presence.poses());
    }
    state.counters["tick_ms"] =
        benchmark::Counter(double(state.iterations()) / 1e3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CursorTickThreeAgents)->MinTime(quick() ? 0.01 : 0.2);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Settings are written to a temporary file for the whole run. That file is cleared again
    // before the temporary folder is removed at the end of main.
    QTemporaryDir settings;
    UserDefaults::setFileForTesting(settings.filePath(u"settings.json"_s));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UserDefaults::setFileForTesting(QString());
    return 0;
}
