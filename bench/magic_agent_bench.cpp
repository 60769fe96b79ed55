// The agent runner's line splitter on standard output: a stream of 1.6 KB event lines (the
// usual stream-json size) and one 16 MiB line (a large tool answer echoed back), in 64 KiB
// chunks as a pipe delivers them; counters give the time per line and per MiB. The cost should
// grow linearly with the bytes. LUMO_BENCH_QUICK=1 runs a small stream and a 1 MiB line.
#include "magic/AgentStream.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

namespace {

bool agentBenchQuick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

QByteArray agentBenchEvent() {
    QByteArray line = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
    line.append(QByteArray(1600 - line.size() - 8, 'a'));
    line.append("\"}]}}\n");
    return line;
}

void agentBenchFeed(AgentLineSplitter &split, const QByteArray &stream, qsizetype &lines) {
    constexpr qsizetype chunk = 64 * 1024;
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        split.take(stream.mid(at, chunk), [&lines](const QByteArray &) { ++lines; });
    split.finish([&lines](const QByteArray &) { ++lines; });
}

void BM_SplitEventLines(benchmark::State &state) {
    const int count = agentBenchQuick() ? 1000 : 20000;
    const QByteArray stream = agentBenchEvent().repeated(count);
    qsizetype lines = 0;
    for (auto _ : state) {
        AgentLineSplitter split;
        agentBenchFeed(split, stream, lines);
    }
    benchmark::DoNotOptimize(lines);
    state.counters["us_per_line"] =
        benchmark::Counter(double(count) * double(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_SplitEventLines)->Unit(benchmark::kMillisecond);

void BM_SplitOneLargeLine(benchmark::State &state) {
    const qsizetype mib = agentBenchQuick() ? 1 : state.range(0);
    QByteArray stream(mib * 1024 * 1024, 'x');
    stream.append('\n');
    qsizetype lines = 0;
    for (auto _ : state) {
        AgentLineSplitter split;
        agentBenchFeed(split, stream, lines);
    }
    benchmark::DoNotOptimize(lines);
    state.counters["ms_per_mib"] =
        benchmark::Counter(double(mib) * double(state.iterations()) / 1e3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_SplitOneLargeLine)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
