// Reference review on this machine: the scan of a 60 s 1080p25 film with 10 s groups of
// pictures and scene cuts (300 samples, both digests; /600 a ten-minute film), the identity
// check of a 1 GiB file whose digest is not kept yet (dropped from the page cache too), the text
// read on one 1280 × 720 frame by a warm worker (and the worker's start), the levels of 60 s of
// AAC stereo and the cues of 1,000 tx3g samples. Run pinned (taskset -c 0-5); the load is
// printed beside the figures.
#include "BenchMedia.h"
#include "BenchSupport.h"

#include "../tests/platform/TimedTextWriter.h"

#include "k5/reference/K5ReferenceEvidence.h"
#include "k5/reference/K5ReferenceIdentity.h"
#include "k5/reference/K5ReferenceScan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;

// Builds the one QCoreApplication on first call. Its arguments and the object are statics that are
// never freed.
QCoreApplication &benchApplication() {
    static int argc = 1;
    static char name[] = "lumo_k5_reference_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// applicationDirPath needs the application object, which is why benchApplication is called first.
QString fixtureFolder() {
    benchApplication();
    const QString folder = QCoreApplication::applicationDirPath() + u"/fixtures/k5-reference"_s;
    QDir().mkpath(folder);
    return folder;
}

// A film of `seconds` at 1080p25, a new scene every 6 s, a key picture every 10 s. Longer
// films repeat the minute without encoding again.
QString film(int seconds) {
    // A non-empty film from an earlier run is reused without encoding it again.
    const QString path = fixtureFolder() + u"/film-%1.mp4"_s.arg(seconds);
    if (QFileInfo(path).size() > 0)
        return path;
    // Made under another name and renamed, so a run cut short leaves no half film behind.
    const QString part = path + u".part.mp4"_s;
    // Returns the path only when making the film succeeded and the rename worked too. Otherwise it
    // returns an empty string.
    const auto done = [&](bool made) {
        return made && QFile::rename(part, path) ? path : QString();
    };
    // A whole number of minutes above 60 first makes film-60 through recursion, then copies it in
    // a loop. -stream_loop adds that many extra plays, so 600 s gives 9 extra plays, which makes
    // 10 minutes.
    if (seconds > 60 && seconds % 60 == 0) {
        const QString minute = film(60);
        return done(!minute.isEmpty() &&
                    runFfmpeg({u"-stream_loop"_s, QString::number(seconds / 60 - 1), u"-i"_s,
                               minute, u"-c"_s, u"copy"_s},
                              part));
    }
    const QStringList scenes{u"testsrc2=s=1920x1080:r=25"_s, u"smptebars=s=1920x1080:r=25"_s,
                             u"color=c=0x3050a0:s=1920x1080:r=25"_s,
                             u"testsrc2=s=1920x1080:r=25,hue=h=180"_s,
                             u"mandelbrot=s=1920x1080:r=25"_s};
    QString graph;
    QStringList args;
    // Rounds up to whole 6 s scenes. 60 s gives 10 inputs, and 61 s gives 11, which -t then trims
    // to 61 s.
    const int count = (seconds + 5) / 6;
    for (int i = 0; i < count; ++i) {
        args << u"-t"_s << u"6"_s << u"-f"_s << u"lavfi"_s << u"-i"_s << scenes[i % scenes.size()];
        graph += u"[%1:v]"_s.arg(i);
    }
    graph += u"concat=n=%1:v=1:a=0,format=yuv420p"_s.arg(count);
    // -g 250 at 25 fps puts a keyframe every 10 s. -sc_threshold 0 keeps the scene changes from
    // adding more keyframes. This film has no audio.
    args << u"-filter_complex"_s << graph << u"-t"_s << QString::number(seconds) << u"-c:v"_s
         << u"libx264"_s << u"-preset"_s << u"veryfast"_s << u"-g"_s << u"250"_s
         << u"-sc_threshold"_s << u"0"_s;
    return done(runFfmpeg(args, part));
}

void reportLoad(benchmark::State &state) {
    state.counters["load_1min"] = BenchSupport::loadAverage();
}

// Offset 0 with length 0 covers the whole file. The advice is only a hint to the kernel, and a
// failure to open the file is ignored.
void dropPageCache(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void ReferenceScan(benchmark::State &state) {
    const QString path = film(int(state.range(0)));
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the film");
        return;
    }
    std::vector<double> times;
    qint64 samples = 0;
    for (auto _ : state) {
        // Digests are forgotten before every scan, so no timed scan can use a digest kept by the
        // previous one.
        K5ReferenceIdentity::forgetDigests();
        QElapsedTimer clock;
        clock.start();
        const auto outcome = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!outcome.ok()) {
            state.SkipWithError(outcome.message().toUtf8().constData());
            return;
        }
        // samples and cuts both come from the last successful scan. The cuts counter is simply
        // written again on each pass.
        samples = outcome.value().samples;
        state.counters["cuts"] = double(outcome.value().starts.size());
    }
    state.counters["scan_ms"] = BenchSupport::percentile(times, 50);
    state.counters["samples"] = double(samples);
    reportLoad(state);
}
BENCHMARK(ReferenceScan)->Arg(60)->Arg(600)->Iterations(3)->Unit(benchmark::kMillisecond);

void ReferenceVerify(benchmark::State &state) {
    const QString path = fixtureFolder() + u"/verify-1g.bin"_s;
    constexpr qint64 bytes = 1073741824;
    // The file is written again only when its size is not exactly 1 GiB, so a truncated leftover
    // is replaced.
    if (QFileInfo(path).size() != bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            state.SkipWithError("cannot write the 1 GiB file");
            return;
        }
        // The 1 MiB block is filled with a pattern that depends on each byte's index. Before each
        // of the 1,024 writes, its first byte is set to the low byte of the block's number, so
        // consecutive blocks differ.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 2654435761u) >> 13);
        for (qint64 written = 0; written < bytes; written += block.size()) {
            block[0] = char(written >> 20);
            file.write(block);
        }
    }
    // The identity is read once, before any timing, and every verify below checks against it.
    const auto identity = K5ReferenceIdentity::read(QUrl::fromLocalFile(path), true);
    if (!identity.ok()) {
        state.SkipWithError(identity.message().toUtf8().constData());
        return;
    }
    std::vector<double> cold, warm, kept;
    for (auto _ : state) {
        // Each iteration runs two verifies after forgetting digests. The first runs with the file
        // dropped from the page cache, and the second runs with the file still cached from that
        // read.
        for (const bool fromDisk : {true, false}) {
            K5ReferenceIdentity::forgetDigests();
            if (fromDisk)
                dropPageCache(path);
            QElapsedTimer clock;
            clock.start();
            const bool ok = K5ReferenceIdentity::verify(identity.value()).ok();
            (fromDisk ? cold : warm).push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!ok) {
                state.SkipWithError("the check failed");
                return;
            }
        }
        // This third verify comes straight after the warm one and does not call forgetDigests
        // first, so it measures the kept case.
        QElapsedTimer clock;
        clock.start();
        K5ReferenceIdentity::verify(identity.value());
        kept.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["verify_ms"] = BenchSupport::percentile(warm, 50);
    state.counters["verify_disk_ms"] = BenchSupport::percentile(cold, 50);
    state.counters["verify_kept_ms"] = BenchSupport::percentile(kept, 50);
    reportLoad(state);
}
BENCHMARK(ReferenceVerify)->Iterations(3)->Unit(benchmark::kMillisecond);

// The picture is made only when missing. If ffmpeg fails, QImage gets no file and the recognition
// check below will skip.
QImage salePicture() {
    const QString path = fixtureFolder() + u"/sale.png"_s;
    if (!QFileInfo::exists(path))
        runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s, u"color=white:s=1280x720"_s, u"-frames:v"_s,
                   u"1"_s, u"-vf"_s,
                   u"drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:"
                   u"text='SALE 50 OFF':fontsize=96:fontcolor=black:x=(w-tw)/2:y=(h-th)/2"_s},
                  path);
    return QImage(path);
}

void KeyframeText(benchmark::State &state) {
    const QImage picture = salePicture();
    std::vector<double> starts, reads;
    {
        // The worker's start: a fresh worker reading a picture with nothing on it.
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::white);
        for (int i = 0; i < 3; ++i) {
            K5ReferenceTextReader cold;
            QElapsedTimer clock;
            clock.start();
            cold.read(dot);
            starts.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    // One reader is reused for every timed read. Its first read, outside the loop, warms it up and
    // also confirms that recognition works at all.
    K5ReferenceTextReader reader;
    if (reader.read(picture).status != u"measured"_s) {
        state.SkipWithError("recognition did not run");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const K5OCRResult result = reader.read(picture);
        reads.push_back(double(clock.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(result);
    }
    state.counters["ocr_ms"] = BenchSupport::percentile(reads, 50);
    state.counters["ocr_p90_ms"] = BenchSupport::percentile(reads, 90);
    state.counters["ocr_start_ms"] = BenchSupport::percentile(starts, 50);
    reportLoad(state);
}
BENCHMARK(KeyframeText)->Iterations(20)->Unit(benchmark::kMillisecond);

void Levels(benchmark::State &state) {
    const QString path = fixtureFolder() + u"/sound-60.m4a"_s;
    // The sound is made only when missing. The && means ffmpeg runs only in that case, and a
    // failure leads to the skip.
    if (!QFileInfo::exists(path) &&
        !runFfmpeg({u"-f"_s, u"lavfi"_s, u"-i"_s,
                    u"sine=frequency=440:sample_rate=48000:duration=60"_s, u"-ac"_s, u"2"_s,
                    u"-c:a"_s, u"aac"_s},
                   path)) {
        state.SkipWithError("ffmpeg could not make the sound");
        return;
    }
    QList<K5REAShot> rows;
    // Twelve 5 s rows cover 0 to 60 s, with row 11 running from 55 to 60.
    for (int i = 0; i < 12; ++i)
        rows.append({QUuid::createUuid(), i * 5.0, i * 5.0 + 5, {}, {}, {}, {}, {}, {}});
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto outcome = K5ReferenceEvidence::levels(path, rows);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Only the last row is checked: the one ending at 60 s, at the very end of the sound.
        if (!outcome.ok() || outcome.value().back().status != u"measured"_s) {
            state.SkipWithError("the levels were not measured");
            return;
        }
    }
    state.counters["levels_ms"] = BenchSupport::percentile(times, 50);
    reportLoad(state);
}
BENCHMARK(Levels)->Iterations(10)->Unit(benchmark::kMillisecond);

void TextCues(benchmark::State &state) {
    const QString path = fixtureFolder() + u"/cues-1000.mp4"_s;
    QList<TimedTextSample> samples;
    // Each sample starts 1000 after the previous one and lasts 900, so no two cues overlap.
    for (int i = 0; i < 1000; ++i)
        samples.append({0, i * 1000, 900, timedText(u"第 %1 句字幕"_s.arg(i).toUtf8())});
    // The cue file is written again on every run, not reused.
    if (!writeTimedText(path, 1, samples)) {
        state.SkipWithError("could not write the cues");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const auto outcome = K5ReferenceEvidence::textTracks(path);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        // The read must give back exactly the 1,000 cues that were written.
        if (!outcome.ok() || outcome.value().cues.size() != 1000) {
            state.SkipWithError("the cues were not read");
            return;
        }
    }
    state.counters["cues_ms"] = BenchSupport::percentile(times, 50);
    reportLoad(state);
}
BENCHMARK(TextCues)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
