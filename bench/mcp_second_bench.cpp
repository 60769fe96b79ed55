// The second tool group at size: undo of a Magic draft of 500 recorded tool steps on 2,000 clips
// (the draft rebuilds from its base with the real edit apply; goal 50 ms), and search_media
// over 1,000 library items with tags and transcripts (goal 50 ms). The steps are real tool
// calls (set_marker, set_effects, set_transform, set_track in turn) made through the
// dispatcher on the draft. LUMO_BENCH_QUICK=1 runs 200 clips, 50 steps and 100 items.
#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPSearchMedia.h"
#include "mcp/MCPTools.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {

// Only the presence of the variable is tested; any value selects 200 clips, 50 steps and 100
// items.
bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

// Creates the application only when no instance exists and keeps no pointer to it.
void application() {
    static int argc = 1;
    static char name[] = "lumo_mcp_second_bench";
    static char *argv[] = {name, nullptr};
    // Unlike a caller's setting, the offscreen platform is forced on every call.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
}

// Linked picture and sound pairs, 5 s each, over four video and four audio tracks.
Project bigProject(int clips) {
    Project p;
    // The loop runs twice (i = 2 and 3), adding two video and two audio tracks; the indexing by
    // i%4 below relies on the project then holding at least four of each.
    for (int i = 2; i < 4; ++i) {
        p.addTrack(TrackKind::video);
        p.addTrack(TrackKind::audio);
    }
    // clips/2 pairs, one asset each; pair i goes on track i%4 at (i/4)*5 s, so four pairs share
    // each 5 s slot; for example, i=9 starts at 10 s on track 1, and 2,000 clips span 250 slots,
    // or 1,250 s.
    for (int i = 0; i < clips / 2; ++i) {
        MediaAsset asset;
        asset.name = QStringLiteral("Take %1").arg(i);
        asset.duration = 60;
        asset.hasAudio = true;
        p.assets.append(asset);
        const double start = (i / 4) * 5.0;
        Clip picture(p.videoTracks[i % 4].id, ClipKind::video, start, 5);
        Clip sound(p.audioTracks[i % 4].id, ClipKind::audio, start, 5);
        picture.assetID = sound.assetID = asset.id;
        // A shared linkID joins the picture and the sound of one pair.
        picture.linkID = sound.linkID = QUuid::createUuid();
        p.clips.append(picture);
        p.clips.append(sound);
    }
    p.normalize();
    return p;
}

// A model with its settings and app root under a temporary folder; secondBench holds one instance
// for the whole process.
struct SecondBench {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;

    SecondBench() {
        application();
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        // The test paths are set before the model is built so that the model sees them.
        model = std::make_unique<EditorModel>(QString());
    }

    // Runs a tool on the draft; a draft call answers before it returns.
    void call(const QString &name, const QJsonObject &arguments,
              const std::shared_ptr<MCPDraft> &draft) {
        // Draft calls are required to answer synchronously: the callback sets answered inside
        // MCPTools::call, and any tool error or late answer ends the whole process with qFatal,
        // not only the benchmark.
        MCPTools::ToolCall c;
        c.name = name;
        c.arguments = arguments;
        c.model = model.get();
        c.draft = draft;
        bool answered = false;
        MCPTools::call(c, [&](MCPTools::ToolAnswer a) {
            answered = true;
            if (a.error)
                qFatal("%s: %s", qPrintable(name), qPrintable(*a.error));
        });
        if (!answered)
            qFatal("%s did not answer at once", qPrintable(name));
    }
};

SecondBench &secondBench() {
    // Built on first use and never destroyed; every use gets the same model.
    static SecondBench *b = new SecondBench;
    return *b;
}

void BM_DraftUndoOfRecordedSteps(benchmark::State &state) {
    const int clips = quick() ? 200 : 2000;
    const int steps = quick() ? 50 : 500;
    SecondBench &b = secondBench();
    const Project base = bigProject(clips);
    // The draft starts from base and records each tool call made on it as a step.
    auto draft = MCPDraft::make(base, b.model.get());
    QStringList pictures;
    // Only video clip ids are collected, without braces, as the clip_id argument for set_effects
    // and set_transform.
    for (const Clip &c : base.clips)
        if (c.kind == ClipKind::video)
            pictures.append(c.id.toString(QUuid::WithoutBraces));
    for (int i = 0; i < steps; ++i) {
        // Steps cycle through the four tools by i%4; for example, i=5 calls set_track on "A2" with
        // -5 dB, i=6 sets the black level to 6 on the picture at index 42, and i=7 sets the scale
        // to 1.7; since i%4 is always 1 there, every set_track names "A2".
        const QString picture = pictures[(i * 7) % pictures.size()];
        if (i % 4 == 0)
            b.call(QStringLiteral("set_marker"), {{QStringLiteral("time"), i * 0.5}}, draft);
        else if (i % 4 == 1)
            b.call(QStringLiteral("set_track"),
                   {{QStringLiteral("track"), QStringLiteral("A%1").arg(i % 4 + 1)},
                    {QStringLiteral("gain_db"), -(i % 20)}},
                   draft);
        else if (i % 4 == 2)
            b.call(QStringLiteral("set_effects"),
                   {{QStringLiteral("clip_id"), picture},
                    {QStringLiteral("levels"), QJsonObject{{QStringLiteral("black"), i % 50}}}},
                   draft);
        else
            b.call(QStringLiteral("set_transform"),
                   {{QStringLiteral("clip_id"), picture},
                    {QStringLiteral("scale"), 1 + (i % 10) / 10.0}},
                   draft);
    }
    // Each tool call must record exactly one step; any other count ends the process.
    if (draft->steps().size() != steps)
        qFatal("recorded %lld steps", qlonglong(draft->steps().size()));
    // Only undo is timed; redo runs with timing paused, so every round undoes from the full set of
    // recorded steps.
    for (auto _ : state) {
        draft->undo();
        state.PauseTiming();
        draft->redo();
        state.ResumeTiming();
    }
    state.counters["clips"] = clips;
    state.counters["steps"] = steps;
    draft->close();
}
// CPU time, fixed at 10 rounds.
BENCHMARK(BM_DraftUndoOfRecordedSteps)->Unit(benchmark::kMillisecond)->Iterations(10);

// The search runs over in-memory data only: tags and transcripts come from the two callbacks in
// sources, with no files or model involved.
void BM_SearchMedia(benchmark::State &state) {
    const int items = quick() ? 100 : 1000;
    QList<MediaAsset> library;
    QHash<QUuid, SceneTags> tags;
    QHash<QUuid, Transcript> speech;
    const QStringList labels{QStringLiteral("dog"),   QStringLiteral("beach"),
                             QStringLiteral("car"),   QStringLiteral("person"),
                             QStringLiteral("tree"),  QStringLiteral("building"),
                             QStringLiteral("ocean"), QStringLiteral("sky")};
    const QStringList vocabulary{QStringLiteral("hello"), QStringLiteral("there"),
                                 QStringLiteral("we"),    QStringLiteral("went"),
                                 QStringLiteral("to"),    QStringLiteral("the"),
                                 QStringLiteral("beach"), QStringLiteral("today")};
    for (int i = 0; i < items; ++i) {
        MediaAsset a;
        a.name = QStringLiteral("Clip %1").arg(i);
        library.append(a);
        QList<SceneTags::Tag> t;
        // Item i gets four labels at (i + 3k) mod 8 with confidence 0.5 to 0.8 and span k to 2k s;
        // item 0 gets dog, person, ocean and beach.
        for (int k = 0; k < 4; ++k)
            t.append({labels[(i + k * 3) % labels.size()], 0.5 + k * 0.1, {1.0 * k, 2.0 * k}});
        tags.insert(a.id, SceneTags(t));
        QList<Transcript::Word> words;
        // 300 words per item, each 0.4 s long and starting every 0.5 s (150 s in all), drawn from
        // the vocabulary at (5w + i) mod 8.
        for (int w = 0; w < 300; ++w)
            words.append({w * 0.5, w * 0.5 + 0.4, vocabulary[(w * 5 + i) % vocabulary.size()]});
        speech.insert(a.id, Transcript(words, QStringLiteral("en")));
    }
    MCPTools::MediaSearchSources sources;
    // The callbacks capture the hashes by reference, so they stay valid only while this function
    // runs.
    sources.tags = [&](const MediaAsset &a) { return std::optional(tags.value(a.id)); };
    sources.transcript = [&](const MediaAsset &a) { return std::optional(speech.value(a.id)); };
    qsizetype found = 0;
    for (auto _ : state) {
        const QJsonObject answer = MCPTools::searchMedia(
            QStringLiteral("dog on the beach"), QStringLiteral("to there beach"), library, sources);
        // Only the length of the "found" array is kept, for the counter.
        found = answer.value(QStringLiteral("found")).toArray().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["items"] = items;
    state.counters["found"] = double(found);
}
BENCHMARK(BM_SearchMedia)->Unit(benchmark::kMillisecond);

} // namespace
