// Media understanding: transcribing 5 minutes of speech (espeak-ng's voice over pink noise,
// made at run time) with the built-in recogniser, in seconds and peak memory; and the library's
// phrase search across 100 one-hour transcripts, per keystroke. Run pinned to 2 cores
// (`taskset -c 0,1`) for figures comparable with CI.
#include "BenchMedia.h"
#include "media/Transcripts.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <random>

using namespace Qt::Literals::StringLiterals;

namespace {

// The process's peak resident memory so far, in MB.
double peakMegabytes() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QString speechFile(const QTemporaryDir &dir, double seconds) {
    const QString voice = dir.filePath(u"voice.wav"_s);
    const QString text = u"This is a test of the speech system. Good morning everyone, and "
                         u"welcome back to the garden. The weather today is cold and clear, "
                         u"so we will walk along the river before lunch. "_s;
    QProcess espeak;
    espeak.start(u"espeak-ng"_s,
                 {u"-s"_s, u"140"_s, u"-v"_s, u"en-us"_s, u"-w"_s, voice, text.repeated(4)});
    if (!espeak.waitForFinished(120000) || espeak.exitCode() != 0)
        return {};
    const QString out = dir.filePath(u"speech.m4a"_s);
    if (!runFfmpeg({u"-stream_loop"_s, u"-1"_s, u"-i"_s, voice, u"-f"_s, u"lavfi"_s, u"-i"_s,
                    u"anoisesrc=color=pink:amplitude=0.05:sample_rate=22050"_s,
                    u"-filter_complex"_s, u"[0:a][1:a]amix=inputs=2:duration=longest"_s, u"-t"_s,
                    QString::number(seconds), u"-c:a"_s, u"aac"_s},
                   out))
        return {};
    return out;
}

void BM_TranscribeFiveMinutes(benchmark::State &state) {
    QTemporaryDir dir;
    // CI's quick pass only keeps the run working: 20 s of speech instead of five minutes.
    const int seconds = qEnvironmentVariableIsSet("LUMO_BENCH_QUICK") ? 20 : 300;
    const QString file = speechFile(dir, seconds);
    const Transcripts::Engine engine = Transcripts::builtInEngine();
    if (file.isEmpty() || !engine.available()) {
        state.SkipWithError("no speech file or no speech model");
        return;
    }
    const double before = peakMegabytes();
    qsizetype words = 0;
    for (auto _ : state) {
        const Transcripts::Heard heard = engine.hear(file, u"en_US"_s, {});
        words = heard.transcript ? heard.transcript->words().size() : 0;
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = double(words);
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["peak_before_MB"] = before;
}
BENCHMARK(BM_TranscribeFiveMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// 100 transcripts of an hour each, 150 words a minute, from a vocabulary of 3,000 words whose
// use falls off as in speech; the searched phrase is typed one key at a time.
const QList<Transcript> &hourTranscripts() {
    static const QList<Transcript> made = [] {
        std::mt19937 random(2024);
        QStringList vocabulary;
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> length(2, 9);
        for (int i = 0; i < 3000; ++i) {
            QString w;
            for (int k = length(random); k > 0; --k)
                w.append(QChar(letter(random)));
            vocabulary.append(w);
        }
        std::vector<double> weights(3000);
        for (int i = 0; i < 3000; ++i)
            weights[size_t(i)] = 1.0 / (i + 1);
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        QList<Transcript> list;
        for (int t = 0; t < 100; ++t) {
            QList<Transcript::Word> words;
            words.reserve(9000);
            for (int i = 0; i < 9000; ++i)
                words.append({i * 0.4, i * 0.4 + 0.3, vocabulary[pick(random)]});
            list.append(Transcript(std::move(words), u"en_US"_s));
        }
        return list;
    }();
    return made;
}

void phraseSearch(benchmark::State &state, const QString &phrase) {
    const QList<Transcript> &all = hourTranscripts();
    qsizetype found = 0;
    for (auto _ : state) {
        for (qsizetype typed = 1; typed <= phrase.size(); ++typed) {
            const QString text = phrase.left(typed);
            for (const Transcript &t : all)
                found += t.says(text, true);
        }
    }
    benchmark::DoNotOptimize(found);
    // Seconds per keystroke (the goal is 5 ms), from the wall time of typing the phrase.
    state.counters["keystroke"] =
        benchmark::Counter(double(phrase.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_PhraseSearchSaid(benchmark::State &state) {
    const Transcript &t = hourTranscripts()[50];
    const QString phrase =
        t.words()[4000].text + u' ' + t.words()[4001].text + u' ' + t.words()[4002].text;
    phraseSearch(state, phrase);
}
BENCHMARK(BM_PhraseSearchSaid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhraseSearchSaidNowhere(benchmark::State &state) {
    phraseSearch(state, u"quiet harbour lights"_s);
}
BENCHMARK(BM_PhraseSearchSaidNowhere)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
