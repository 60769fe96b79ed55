// Media analysis: the clip analysis of a 60-second 1080p clip, the music analysis of a
// 10-minute song, and the peak memory of the music analysis for 10 minutes and for 3 hours of
// sound, which must stay flat (only per-frame curves are kept, never the decoded sound). Each
// run starts from an empty analysis cache. Run pinned to 2 cores (`taskset -c 0,1`) for figures
// comparable with CI; LUMO_BENCH_QUICK=1 runs short media only.
#include "BenchMedia.h"
#include "media/MediaAnalyzer.h"
#include "platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

bool quick() { return qEnvironmentVariableIsSet("LUMO_BENCH_QUICK"); }

QTemporaryDir &benchDir() {
    static QTemporaryDir dir;
    return dir;
}

// Resident memory in MB: the peak since the last reset, and now.
double residentMegabytes(const char *field) {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble() /
                   1024.0;
    return 0;
}

// Lets VmHWM start again from the present resident size.
void resetPeak() {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QString made(const QString &name, const QStringList &args) {
    const QString path = benchDir().filePath(name);
    if (QFile::exists(path) || runFfmpeg(args, path))
        return path;
    return {};
}

// A song-like sound: a kick every beat at 124 bpm over a chord, as AAC.
QString song(int seconds) {
    return made(u"song-%1.m4a"_s.arg(seconds),
                {u"-f"_s, u"lavfi"_s, u"-i"_s,
                 u"aevalsrc=0.6*sin(2*PI*55*t)*exp(-18*mod(t\\,60/124))+0.1*sin(2*PI*220*t)+0.08*"
                 u"sin(2*PI*277*t):s=44100:d=%1"_s.arg(seconds),
                 u"-ac"_s, u"2"_s, u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"128k"_s});
}

// Hours of sound made fast: 8-bit PCM at 8 kHz, decoded and resampled like any other file.
QString longSound(int seconds) {
    return made(u"long-%1.wav"_s.arg(seconds),
                {u"-f"_s, u"lavfi"_s, u"-i"_s,
                 u"aevalsrc=0.5*sin(2*PI*70*t)*exp(-15*mod(t\\,0.5)):s=8000:d=%1"_s.arg(seconds),
                 u"-c:a"_s, u"pcm_u8"_s});
}

void freshCache(benchmark::State &state) {
    state.PauseTiming();
    static int run = 0;
    AppPaths::setRootForTesting(benchDir().filePath(u"cache-%1"_s.arg(++run)));
    state.ResumeTiming();
}

void BM_ClipAnalysis1080p(benchmark::State &state) {
    const int seconds = quick() ? 5 : 60;
    const QString clip =
        made(u"clip-%1.mp4"_s.arg(seconds),
             {u"-f"_s, u"lavfi"_s, u"-i"_s,
              u"testsrc2=size=1920x1080:rate=30:duration=%1"_s.arg(seconds), u"-c:v"_s,
              u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s});
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    qsizetype samples = 0;
    for (auto _ : state) {
        freshCache(state);
        const auto analysis = MediaAnalyzer::clip(clip, MediaKind::video);
        samples = analysis ? analysis->samples.size() : 0;
    }
    state.counters["clip_s"] = seconds;
    state.counters["samples"] = double(samples);
    AppPaths::setRootForTesting({});
}
BENCHMARK(BM_ClipAnalysis1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_MusicAnalysisSong(benchmark::State &state) {
    const int seconds = quick() ? 60 : 600;
    const QString path = song(seconds);
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the song");
        return;
    }
    double bpm = 0;
    for (auto _ : state) {
        freshCache(state);
        const auto analysis = MediaAnalyzer::music(path);
        bpm = analysis ? analysis->bpm : 0;
    }
    state.counters["song_s"] = seconds;
    state.counters["bpm"] = bpm;
    AppPaths::setRootForTesting({});
}
BENCHMARK(BM_MusicAnalysisSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Peak resident memory during one analysis, beside what the process held before it (freed
// memory of earlier runs stays resident, so the peak is the figure to compare across lengths).
void BM_MusicAnalysisPeakMemory(benchmark::State &state) {
    const int seconds = int(state.range(0));
    const QString path = longSound(seconds);
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the sound");
        return;
    }
    double before = 0;
    double peak = 0;
    qsizetype beats = 0;
    for (auto _ : state) {
        freshCache(state);
        state.PauseTiming();
        resetPeak();
        before = residentMegabytes("VmRSS:");
        state.ResumeTiming();
        const auto analysis = MediaAnalyzer::music(path);
        peak = residentMegabytes("VmHWM:");
        beats = analysis ? analysis->beats.size() : 0;
    }
    state.counters["sound_min"] = seconds / 60.0;
    state.counters["rss_before_MB"] = before;
    state.counters["peak_MB"] = peak;
    state.counters["beats"] = double(beats);
    AppPaths::setRootForTesting({});
}
BENCHMARK(BM_MusicAnalysisPeakMemory)
    ->Arg(600)
    ->Arg(quick() ? 1800 : 10800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
