// Figures for shot drafts: the draft revision of a shot with a long prompt (every guarded
// write and every agent read computes it; goal revision_us <= 5), and the history reply of a
// shot with 500 versions (goal history_json_ms <= 5).
#include "model/K5Shot.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace {

// A prompt of about 1.8 KB, Chinese and ASCII mixed as agents write them.
QString longPrompt() {
    QString prompt;
    while (prompt.toUtf8().size() < 1800)
        prompt += u"镜头缓慢推近港口，晨雾中渔船起航，slow dolly in, soft morning light. "_s;
    return prompt;
}

K5Shot shotWithVersions(int count) {
    K5Shot s;
    s.id = QUuid::createUuid();
    s.title = u"开场"_s;
    s.prompt = longPrompt();
    s.plannedSeconds = 5;
    for (int i = 1; i < count; ++i)
        s.saveDraft(s.title, s.prompt + QString::number(i), s.plannedSeconds, s.draftRevision());
    return s;
}

void BM_DraftRevision(benchmark::State &state) {
    K5Shot s = shotWithVersions(1);
    s.draftHead = QUuid::createUuid();
    s.draftWriteID = QUuid::createUuid();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.draftRevision());
    state.counters["prompt_bytes"] = double(s.prompt.toUtf8().size());
    state.counters["revision_us"] = benchmark::Counter(
        1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DraftRevision)->Unit(benchmark::kMicrosecond);

void BM_HistoryReply(benchmark::State &state) {
    const K5Shot s = shotWithVersions(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(s.historyJSON());
    state.counters["versions"] = double(s.draftVersions().size());
    state.counters["history_json_ms"] = benchmark::Counter(
        1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HistoryReply)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace
