// The local direct commands on large edits: "cut pauses" with 3,000 pauses in a one-hour
// interview (goal 50 ms), and each planner on a 2,000-clip project (goal 10 ms). Every figure
// includes the plan's checks (its final project built, normalised and scanned for overlaps).
// LUMO_BENCH_QUICK=1 runs a tenth of each size.
#include "magic/LocalAdd.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalPointed.h"
#include "magic/LocalRamp.h"
#include "magic/LocalSpeech.h"
#include "magic/LocalTitle.h"
#include "magic/LocalZoom.h"

#include <benchmark/benchmark.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// True when the quick variable is set at all, so any value, even 0 or an empty one, shrinks every
// size here to a tenth.
bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// One interview shot with its linked sound; a word every 1.2 s leaves a 0.38 s pause each time.
struct Interview {
    Project project;
    QUuid media;
    Transcript words;
    explicit Interview(int pauses) {
        // The item lasts one 1.2 s slot per pause, so 3,000 pauses give 3,600 s, one hour, and the
        // quick run's 300 give six minutes.
        const double length = pauses * 1.2;
        MediaAsset a;
        a.name = u"interview.mov"_s;
        a.duration = length;
        a.hasAudio = true;
        // The asset's id is kept before the asset is copied into the project, so that the shot,
        // its sound and the transcript lookup all name the same media.
        media = a.id;
        project.assets.append(a);
        Clip shot(project.videoTracks[0].id, ClipKind::video, 0, length);
        shot.assetID = media;
        // Picture and sound get one shared link id. The sound is copied from the shot after this
        // line, so it carries the same link, asset and timing and only its id, kind and track
        // differ.
        shot.linkID = QUuid::createUuid();
        Clip sound = shot;
        sound.id = QUuid::createUuid();
        sound.kind = ClipKind::audio;
        sound.trackID = project.audioTracks[0].id;
        project.clips.append(shot);
        project.clips.append(sound);
        QList<Transcript::Word> list;
        // Word k spans 0.5 s, starting 0.35 s into its slot: word 0 covers 0.35 to 0.85 s and word
        // 1 covers 1.55 to 2.05 s, so silence lies before, between and after the words.
        for (int k = 0; k < pauses; ++k)
            list.append({k * 1.2 + 0.35, k * 1.2 + 0.85, u"word"_s});
        words = Transcript(list, u"en"_s);
    }
};

void BM_CutPausesInterview(benchmark::State &state) {
    const int pauses = quick() ? 300 : 3000;
    const Interview interview(pauses);
    // Hands back a copy of the same transcript whatever media id is asked for, so every audio
    // source the planner looks up reads as this interview.
    const auto lookup = [&](const QUuid &) { return std::optional<Transcript>(interview.words); };
    for (auto _ : state) {
        const LocalPointed::Outcome o = LocalSpeech::plan(interview.project, std::nullopt, lookup);
        // A planner that returns no plan marks the run as failed with its own message, so a
        // refusal cannot pass for a fast result.
        if (!o.plan)
            state.SkipWithError(o.said.toStdString().c_str());
        benchmark::DoNotOptimize(o);
    }
    state.counters["pauses"] = pauses;
}
BENCHMARK(BM_CutPausesInterview)->Unit(benchmark::kMillisecond);

// 2,000 shots of 2 s on V1 (half with linked sound on A1), a title every 20 s on V2, library
// media the edit does not use yet.
struct LargeEdit {
    Project project;
    QList<QUuid> shots;
    LargeEdit() {
        // Totals: 2,000 shots, 1,000 linked sounds (even shots) and 200 titles (every tenth shot),
        // 3,200 clips; the quick run has 320.
        const int n = quick() ? 200 : 2000;
        QList<QUuid> media;
        for (int i = 0; i < 20; ++i) {
            MediaAsset a;
            a.name = u"shot"_s + QString::number(i) + u".mov"_s;
            a.duration = 30;
            a.hasAudio = true;
            media.append(a.id);
            project.assets.append(a);
        }
        // Has no audio flag and no clip uses it, so a planner that adds media has an unused file
        // to choose.
        MediaAsset fresh;
        fresh.name = u"fresh.mov"_s;
        fresh.duration = 30;
        project.assets.append(fresh);
        for (int i = 0; i < n; ++i) {
            Clip c(project.videoTracks[0].id, ClipKind::video, i * 2.0, 2);
            // Shots cycle over the 20 files and each plays 1 to 3 s of its 30 s source, so shot i
            // uses file i % 20.
            c.assetID = media[i % media.size()];
            c.sourceStart = 1;
            if (i % 2 == 0) {
                c.linkID = QUuid::createUuid();
                // The sound is copied after the link id is set and before the shot is stored, so
                // the pair shares the link.
                Clip s = c;
                s.id = QUuid::createUuid();
                s.kind = ClipKind::audio;
                s.trackID = project.audioTracks[0].id;
                project.clips.append(s);
            }
            shots.append(c.id);
            project.clips.append(c);
            if (i % 10 == 0) {
                // A 1 s title starts with every tenth shot, at 0, 20, 40 s and so on.
                Clip t(project.videoTracks[1].id, ClipKind::text, i * 2.0, 1);
                t.text.string = u"Title"_s;
                project.clips.append(t);
            }
        }
    }
};

// Built once on first use and shared by every planner benchmark. runPlanner calls it before its
// timed loop, so building the edit never counts in a figure.
const LargeEdit &largeEdit() {
    static const LargeEdit edit;
    return edit;
}

// Times one planner call per iteration on the shared edit and reports its clip count, 3,200 or
// 320.
void runPlanner(benchmark::State &state,
                const std::function<LocalPointed::Outcome(const Project &)> &planner) {
    const Project &p = largeEdit().project;
    for (auto _ : state) {
        const LocalPointed::Outcome o = planner(p);
        benchmark::DoNotOptimize(o);
    }
    state.counters["clips"] = double(p.clips.size());
}

void BM_PlannerAddAtStart(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        const QString r = u"add one more clip at the start"_s;
        // The same request is passed as both of the first two arguments.
        return LocalAdd::plan(r, r, {}, p);
    });
}
BENCHMARK(BM_PlannerAddAtStart)->Unit(benchmark::kMillisecond);

void BM_PlannerTitleAtEnd(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        return LocalTitle::plan(u"add a title at the end"_s, p, 0);
    });
}
BENCHMARK(BM_PlannerTitleAtEnd)->Unit(benchmark::kMillisecond);

void BM_PlannerZoomUnderPlayhead(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        MagicPointers ptr;
        // At 101 s the playhead is one second into shot 50 (100 to 102 s), which has linked sound,
        // and at the end of the title that starts at 100 s.
        ptr.playhead = 101;
        return LocalZoom::plan(u"zoom in and out 1.5x"_s, ptr, p);
    });
}
BENCHMARK(BM_PlannerZoomUnderPlayhead)->Unit(benchmark::kMillisecond);

void BM_PlannerRampMoment(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        MagicPointers ptr;
        ptr.playhead = 101;
        return LocalRamp::plan(u"speed ramp here"_s, ptr, p);
    });
}
BENCHMARK(BM_PlannerRampMoment)->Unit(benchmark::kMillisecond);

void BM_PlannerRampIntoCuts(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        MagicPointers ptr;
        // Shots 10, 11 and 12 lie at 20 to 26 s. Shots 10 and 12 have linked sound and 11 has
        // none, and a title starts at 20 s over shot 10.
        ptr.selected = {largeEdit().shots[10], largeEdit().shots[11], largeEdit().shots[12]};
        return LocalRamp::plan(u"ramp into the cuts @selected"_s, ptr, p);
    });
}
BENCHMARK(BM_PlannerRampIntoCuts)->Unit(benchmark::kMillisecond);

void BM_PlannerRemoveRange(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        // The optional result is dereferenced, so this figure holds only while the planner takes
        // the request.
        return *LocalPointed::plan(u"remove between 0:10.5 and 0:20.5"_s, {}, {}, p);
    });
}
BENCHMARK(BM_PlannerRemoveRange)->Unit(benchmark::kMillisecond);

void BM_PlannerSplitAtPlayhead(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        MagicPointers ptr;
        ptr.playhead = 101;
        return *LocalPointed::plan(u"split at the playhead"_s, {}, ptr, p);
    });
}
BENCHMARK(BM_PlannerSplitAtPlayhead)->Unit(benchmark::kMillisecond);

void BM_PlannerMoveNamedClip(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        // Asset 7 is used by every shot whose index leaves 7 when divided by 20, so 100 shots (10
        // in the quick run) share the named file.
        return *LocalPointed::moveNamedClip(u"move @shot7.mov to the end"_s, p);
    });
}
BENCHMARK(BM_PlannerMoveNamedClip)->Unit(benchmark::kMillisecond);

void BM_PlannerCaptions(benchmark::State &state) {
    runPlanner(state, [](const Project &p) {
        return LocalCaptions::plan(u"add captions"_s, {}, p,
                                   [](const MediaAsset &) { return std::optional<Transcript>(); });
    });
}
BENCHMARK(BM_PlannerCaptions)->Unit(benchmark::kMillisecond);

void BM_PlannerCutPausesLargeEdit(benchmark::State &state) {
    // Two short words, a at 0.2 to 0.6 s and b at 1.4 to 1.8 s. They are captured by reference and
    // outlive runPlanner, so each lookup copies them into the optional.
    const Transcript words({{0.2, 0.6, u"a"_s}, {1.4, 1.8, u"b"_s}}, u"en"_s);
    runPlanner(state, [&](const Project &p) {
        return LocalSpeech::plan(p, std::nullopt,
                                 [&](const QUuid &) { return std::optional(words); });
    });
}
BENCHMARK(BM_PlannerCutPausesLargeEdit)->Unit(benchmark::kMillisecond);

} // namespace
