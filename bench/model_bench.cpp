// Figures for the project model: document open and save, the edit path's copy cost and the
// memory held by undo snapshots, and the hot time-mapping and placement calls.
#include "model/JsonText.h"
#include "model/SavedDocument.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <random>

using namespace Qt::Literals::StringLiterals;

namespace {

// Linked picture-and-sound pairs (1,000 unless told) on 3 + 3 tracks, an asset for every
// 3.3 pairs (300 at least), 100 markers, effects on a fifth of the clips and ramps on a
// twentieth.
Project bigProject(int pairs = 1000) {
    const int assets = std::max(300, pairs * 3 / 10);
    Project p;
    p.videoTracks.append(Track(TrackKind::video));
    p.audioTracks.append(Track(TrackKind::audio));
    for (int i = 0; i < assets; ++i) {
        MediaAsset a;
        a.path = u"/media/footage/shot_%1.mov"_s.arg(i);
        a.name = u"shot_%1"_s.arg(i);
        a.duration = 60;
        a.width = 1920;
        a.height = 1080;
        a.fps = 30;
        a.hasAudio = true;
        p.assets.append(a);
    }
    p.clips.reserve(2 * pairs);
    for (int i = 0; i < pairs; ++i) {
        const int lane = i % 3;
        const double start = (i / 3) * 2.0;
        const QUuid link = QUuid::createUuid();
        const QUuid asset = p.assets[i % assets].id;
        Clip v(p.videoTracks[lane].id, ClipKind::video, start, 2);
        v.assetID = asset;
        v.sourceStart = 5;
        v.linkID = link;
        Clip a(p.audioTracks[lane].id, ClipKind::audio, start, 2);
        a.assetID = asset;
        a.sourceStart = 5;
        a.linkID = link;
        if (i % 5 == 0) {
            v.grade = ColorGrade();
            v.grade->exposure = 0.3;
            v.transform = ClipTransform{
                1.5, 0.1, 0, ZoomMove::make(MoveMode::zoomIn, 2), std::nullopt, std::nullopt};
            v.mask = ClipMask();
            a.voiceIsolation = VoiceIsolation();
            a.fadeIn = 0.2;
        }
        if (i % 10 == 0) {
            v.ramp = SpeedRamp{5, 5.5, 6.5, 7, 0.5, 2};
            a.ramp = v.ramp;
        }
        p.clips.append(v);
        p.clips.append(a);
    }
    SharedList<Marker> markers;
    for (int i = 0; i < 100; ++i)
        markers.append(Marker{QUuid::createUuid(), i * 6.5, u"m%1"_s.arg(i), Marker::Tint::blue});
    p.markers = markers;
    return p;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// A line of /proc/self/status in MB ("VmHWM", "VmRSS").
double statusMB(const char *field) {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Starts the peak resident size (VmHWM) again from the present size.
void resetPeakMemory() {
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Saving and opening as the Save and Open commands do, for 2,000 and 10,000 clips (the
// argument is the number of linked pairs).
void BM_SaveDocument(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Big.wick"_s);
    const Project base = bigProject(int(state.range(0)));
    for (auto _ : state) {
        SavedDocument doc{1, base};
        doc.project.relativizePaths(dir.path());
        if (!doc.write(path, SavedDocument::Layout::pretty))
            state.SkipWithError("save failed");
    }
    state.counters["bytes"] = double(QFile(path).size());
    state.counters["clips"] = double(base.clips.size());
}
BENCHMARK(BM_SaveDocument)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDocument)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Encoding alone, without the disk.
void BM_EncodeDocument(benchmark::State &state) {
    const SavedDocument doc{1, bigProject(int(state.range(0)))};
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.encodePieces(SavedDocument::Layout::pretty));
}
BENCHMARK(BM_EncodeDocument)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The plain path beside the sliced one, on the same project: the whole QJsonObject tree,
// written by JsonText or read by QJsonDocument, on one thread.
void BM_EncodeDocumentTree(benchmark::State &state) {
    const Project project = bigProject(int(state.range(0)));
    for (auto _ : state) {
        QJsonObject envelope;
        envelope.insert("version"_L1, 1);
        envelope.insert("project"_L1, project.toJson());
        benchmark::DoNotOptimize(JsonText::write(envelope, JsonText::Layout::pretty));
    }
}
BENCHMARK(BM_EncodeDocumentTree)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DecodeDocumentTree(benchmark::State &state) {
    const QByteArray bytes =
        *SavedDocument{1, bigProject(int(state.range(0)))}.encode(SavedDocument::Layout::pretty);
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(
            Project::fromJson(json::Reader(doc.object()).object("project"_L1)));
    }
}
BENCHMARK(BM_DecodeDocumentTree)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// peakMB is how far the resident size rose above what it was before the first open.
void BM_OpenDocument(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Big.wick"_s);
    SavedDocument{1, bigProject(int(state.range(0)))}.write(path, SavedDocument::Layout::pretty);
    malloc_trim(0);
    resetPeakMemory();
    const double before = statusMB("VmRSS");
    for (auto _ : state) {
        auto doc = SavedDocument::read(path);
        if (!doc) {
            state.SkipWithError("open failed");
            break;
        }
        doc->project.resolveRelativePaths(dir.path());
        doc->project.normalize();
        benchmark::DoNotOptimize(doc->project.clips.size());
    }
    state.counters["peakMB"] = statusMB("VmHWM") - before;
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_OpenDocument)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
// 100,000 clips, the size a main thread must never wait for.
BENCHMARK(BM_OpenDocument)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Decoding alone, from bytes in memory.
void BM_DecodeDocument(benchmark::State &state) {
    const QByteArray bytes =
        *SavedDocument{1, bigProject(int(state.range(0)))}.encode(SavedDocument::Layout::pretty);
    for (auto _ : state)
        benchmark::DoNotOptimize(SavedDocument::decode(bytes));
}
BENCHMARK(BM_DecodeDocument)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// One edit as the editor makes it: copy, change one clip, normalise, compare.
void BM_EditPath(benchmark::State &state) {
    Project current = bigProject();
    current.normalize();
    std::mt19937 random(7);
    std::uniform_int_distribution<qsizetype> pick(0, current.clips.size() - 1);
    for (auto _ : state) {
        Project next = current;
        next.clips.edit(pick(random)).gainDB -= 0.5;
        next.normalize();
        if (!(next == current))
            current = std::move(next);
    }
}
BENCHMARK(BM_EditPath)->Unit(benchmark::kMicrosecond);

// 250 successive one-clip edits keeping the last 200 projects, as the undo stack does.
void BM_UndoSnapshotMemory(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Project current = bigProject();
        current.normalize();
        std::mt19937 random(11);
        std::uniform_int_distribution<qsizetype> pick(0, current.clips.size() - 1);
        QList<Project> undo;
        const size_t before = heapInUse();
        state.ResumeTiming();
        for (int step = 0; step < 250; ++step) {
            Project next = current;
            Clip &c = next.clips.edit(pick(random));
            c.start += 0.001;
            next.normalize();
            if (!(next == current)) {
                undo.append(std::move(current));
                if (undo.size() > 200)
                    undo.removeFirst();
                current = std::move(next);
            }
        }
        state.PauseTiming();
        state.counters["snapshotsMB"] = double(heapInUse() - before) / (1024.0 * 1024.0);
        state.counters["snapshots"] = double(undo.size());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UndoSnapshotMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SourceClockWithRamp(benchmark::State &state) {
    Clip c(QUuid::createUuid(), ClipKind::video, 10, 6);
    c.sourceStart = 2;
    c.speed = 2;
    c.ramp = SpeedRamp{2, 4, 10, 13, 0.5, 4};
    const SourceClock clock(c);
    double t = 10;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.sourceTime(t));
        t = t > 15.9 ? 10 : t + 0.033;
    }
}
BENCHMARK(BM_SourceClockWithRamp);

void BM_FitsOn2000Clips(benchmark::State &state) {
    const Project p = bigProject();
    const IDSet ids{p.clips[1000].id, p.clips[1001].id};
    for (auto _ : state)
        benchmark::DoNotOptimize(p.fits(p.pulled(ids, 0.5)));
}
BENCHMARK(BM_FitsOn2000Clips)->Unit(benchmark::kMicrosecond);

void BM_CloseGaps500(benchmark::State &state) {
    Project base;
    for (int i = 0; i < 501; ++i)
        base.clips.append(Clip(base.videoTracks[0].id, ClipKind::solid, i * 3.0, 2));
    for (auto _ : state) {
        Project p = base;
        p.closeGaps(base.videoTracks[0].id);
        benchmark::DoNotOptimize(p.duration());
    }
}
BENCHMARK(BM_CloseGaps500)->Unit(benchmark::kMillisecond);

} // namespace
