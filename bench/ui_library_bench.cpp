// The library's search on a large library: 2,000 assets, 500 of them with 5,000-word
// transcripts, scene tags on all. Each run filters for a typed text and hands the result to the
// list model, as the panel does on every keystroke; and the panel is built for the whole library.
#include "../tests/ui/TimelineTestProjects.h"

#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/library/LibraryListModel.h"
#include "ui/library/LibrarySearch.h"
#include "ui/library/LibraryView.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

using namespace Qt::Literals::StringLiterals;

namespace {

// Built once, with the same content on every run: 2,000 assets, four scene tags on each, and a
// transcript on every fourth one (500 in all). The assets are keyed by id in both hashes.
struct Library {
    QList<MediaAsset> assets;
    QHash<QUuid, SceneTags> tags;
    QHash<QUuid, Transcript> transcripts;
    Project project;

    Library() {
        static const QStringList vocabulary = {
            u"the"_s,   u"and"_s,    u"we"_s,     u"morning"_s, u"good"_s,   u"light"_s,
            u"water"_s, u"walk"_s,   u"camera"_s, u"today"_s,   u"people"_s, u"over"_s,
            u"there"_s, u"really"_s, u"going"_s,  u"think"_s,   u"about"_s,  u"this"_s};
        static const QStringList labels = {u"beach"_s, u"sky"_s,   u"people"_s, u"tree"_s,
                                           u"car"_s,   u"water"_s, u"dog"_s,    u"building"_s};
        // Seed 7 gives the same labels and words on every run, so the results counters can be
        // compared between runs.
        std::mt19937 random(7);
        for (int i = 0; i < 2000; ++i) {
            MediaAsset a;
            // Every fiftieth asset (0, 50, …, 1950) is named "sunset N", which makes 40 in all.
            // The rest are named "clip N".
            a.name = (i % 50 == 0 ? u"sunset "_s : u"clip "_s) + QString::number(i);
            a.path = u"/media/"_s + a.name + u".mov"_s;
            a.duration = 30;
            QList<SceneTags::Tag> t;
            for (int k = 0; k < 4; ++k)
                t.append({labels[random() % labels.size()], 0.8, {1.0}});
            tags.insert(a.id, SceneTags(t));
            // Word w runs from w·0.4 s to w·0.4+0.3 s, so the last of the 5,000 words ends at
            // 1999.9 s. The vocabulary has "good" and "morning" but no word starting with "eve".
            if (i % 4 == 0) {
                QList<Transcript::Word> words;
                words.reserve(5000);
                for (int w = 0; w < 5000; ++w)
                    words.append(
                        {w * 0.4, w * 0.4 + 0.3, vocabulary[random() % vocabulary.size()]});
                transcripts.insert(a.id, Transcript(words, u"en-US"_s));
            }
            assets.append(a);
            // The asset goes into the flat list that is searched and also into the project that
            // the MediaTree and the panel are built from.
            project.assets.append(a);
        }
    }
    // The lookups capture `this`, so the pointers they return stay valid only while the Library
    // lives. The static in library() keeps it alive for the whole process. An asset without an
    // entry gets nullptr, which is the case for three of every four transcripts.
    LibrarySources sources() const {
        return {[this](const MediaAsset &a) -> const SceneTags * {
                    auto it = tags.constFind(a.id);
                    return it == tags.constEnd() ? nullptr : &*it;
                },
                [this](const MediaAsset &a) -> const Transcript * {
                    auto it = transcripts.constFind(a.id);
                    return it == transcripts.constEnd() ? nullptr : &*it;
                }};
    }
};

// Built on the first call. Every caller calls this before its timed loop, so building the library
// never counts in a run's time.
const Library &library() {
    static const Library lib;
    return lib;
}

// Alternates `text` with `other` so every run changes the list.
void search(benchmark::State &state, const QString &text, const QString &other = {}) {
    const Library &lib = library();
    // The tree and the list model are made once, so each run times only the parse, the filter and
    // setItems.
    const MediaTree tree(lib.project);
    LibraryListModel model;
    qsizetype found = 0;
    bool flip = false;
    for (auto _ : state) {
        // When `other` is empty, as it is for the single-text benchmarks, every second run parses
        // an empty string.
        const LibraryQuery q = LibraryQuery::parse(flip ? other : text);
        flip = !flip;
        const QList<LibraryResult> shown = filtered(
            libraryCandidates(tree, lib.assets, {}, q.searching()), q, lib.sources(), tree, {});
        QList<LibraryItem> items;
        items.reserve(shown.size());
        for (const LibraryResult &r : shown)
            items.append({MediaPick::asset(r.asset.id), r.asset, r.snippet, r.place});
        model.setItems(std::move(items));
        // Runs alternate between two queries, so this keeps the larger of their two result counts.
        found = std::max(found, shown.size());
    }
    state.counters["assets"] = double(lib.assets.size());
    state.counters["results"] = double(found);
}

void BM_SearchWordsAndTagPrefix(benchmark::State &state) { search(state, u"sunset bea"_s); }
void BM_SearchUnclosedSpokenPhrase(benchmark::State &state) { search(state, u"\"good mor"_s); }
// Typing on inside a phrase: every run is a phrase search over all transcripts.
void BM_SearchTypingSpokenPhrase(benchmark::State &state) {
    search(state, u"\"good mor"_s, u"\"good morn"_s);
}
// The phrase test alone, without the list: a phrase said in every transcript, and one said in
// none, which reads every transcript to its end.
void filterPhrase(benchmark::State &state, const QString &text) {
    const Library &lib = library();
    const MediaTree tree(lib.project);
    // The query is parsed once. Each run then filters all 2,000 assets directly, with no candidate
    // step and no list model.
    const LibraryQuery q = LibraryQuery::parse(text);
    qsizetype found = 0;
    for (auto _ : state)
        found = filtered(lib.assets, q, lib.sources(), tree, {}).size();
    state.counters["results"] = double(found);
}
void BM_FilterSpokenPhrase(benchmark::State &state) { filterPhrase(state, u"\"good mor"_s); }
// No vocabulary word starts with "eve", so no transcript matches and every transcript is read to
// its end.
void BM_FilterUnsaidPhrase(benchmark::State &state) { filterPhrase(state, u"\"good eve"_s); }

void BM_BuildPanel(benchmark::State &state) {
    TimelineTestProjects::ensureApplication();
    QTemporaryDir dir;
    // Settings and app paths point into the temporary directory while the panel is built, and they
    // are reset after the loop while `dir` still exists.
    UserDefaults::setFileForTesting(dir.filePath(u"defaults.json"_s));
    AppPaths::setRootForTesting(dir.filePath(u"app"_s));
    EditorModel model{QString()};
    model.setProject(library().project);
    for (auto _ : state) {
        // Each run builds the whole view for the project's 2,000 assets. rowCount is passed
        // through DoNotOptimize so the model's work is not discarded.
        LibraryView view(model);
        view.resize(300, 800);
        benchmark::DoNotOptimize(view.listModel()->rowCount());
    }
    AppPaths::setRootForTesting({});
    UserDefaults::setFileForTesting({});
}

} // namespace

BENCHMARK(BM_SearchWordsAndTagPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchUnclosedSpokenPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTypingSpokenPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSpokenPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterUnsaidPhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPanel)->Unit(benchmark::kMillisecond);
