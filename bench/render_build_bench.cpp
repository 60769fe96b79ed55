// Building a 2,000-clip project as playback does: 1,000 video clips on three video tracks with
// 100 dissolves, 1,000 sound clips on four audio tracks, one of which ducks under another.
// The clips share a few short files made once by ffmpeg. Measured: the picture build, the
// sound build (both live), the two together, and the signature's hashing alone.
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"
#include "render/CompositionBuilder.h"

#include "BenchMedia.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Holds the temporary media directory, a second temporary directory used as the app root, the loop
// the store is built on, the store and the project. The store is declared after the loop, so it is
// destroyed first. ok turns true only at the end of the constructor, so any early return leaves
// every benchmark skipping.
struct Fixture {
    QTemporaryDir dir;
    QTemporaryDir caches;
    ManualMainLoop loop;
    std::unique_ptr<MediaStore> store;
    Project project;
    bool ok = false;

    Fixture() {
        // Points AppPaths at the temporary caches directory before the store is made; the
        // destructor clears it again.
        AppPaths::setRootForTesting(caches.path());
        store = std::make_unique<MediaStore>(loop);
        BaseVideo::loaded();
        const QString video = dir.filePath(u"clip.mp4"_s);
        const QString sound = dir.filePath(u"sound.wav"_s);
        // Both files are made before any asset exists: if either ffmpeg run fails, the constructor
        // returns with ok still false and an empty project.
        if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=4", "-c:v",
                        "libx264", "-pix_fmt", "yuv420p"},
                       video) ||
            !runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=4",
                        "-ac", "2"},
                       sound))
            return;

        // Four video and four sound assets, each file opened once per asset.
        QList<QUuid> videos, sounds;
        // Indices 0–3 become video assets on clip.mp4 and 4–7 sound assets on sound.wav. A failed
        // probe returns with ok false, even if some assets were already appended.
        for (int i = 0; i < 8; ++i) {
            const bool isVideo = i < 4;
            const auto probed = MediaStore::probe(isVideo ? video : sound);
            if (!probed)
                return;
            MediaAsset asset;
            asset.path = isVideo ? video : sound;
            asset.kind = isVideo ? MediaKind::video : MediaKind::audio;
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            asset.hasAudio = !isVideo;
            project.assets.append(asset);
            // Registers the probed runtime under the new asset's id; the builds and hashPlacement
            // receive these runtimes through the store.
            store->runtimes.insert(asset.id, probed->runtime);
            (isVideo ? videos : sounds).append(asset.id);
            if (!isVideo) {
                // Sound in the first half of every second, so ducking has stretches to follow.
                Waveform waveform;
                waveform.peaksPerSecond = Waveform::defaultPeaksPerSecond;
                // 800 peaks in alternating blocks of 100 at 0.5 and 100 at 0, with rms at half the
                // peak. For example, b = 150 gives 150 % 200 = 150, which is silent, and b = 250
                // gives 50, which is loud.
                for (int b = 0; b < 800; ++b) {
                    const float level = (b % 200) < 100 ? 0.5f : 0.0f;
                    waveform.peaks.append(level);
                    waveform.left.append(level);
                    waveform.right.append(level);
                    waveform.rms.append(level / 2);
                }
                store->setWaveform(asset.id, waveform);
            }
        }

        // The clip loops below index video tracks 0–2 and audio tracks 0–3.
        project.addTrack(TrackKind::video);
        project.addTrack(TrackKind::audio);
        project.addTrack(TrackKind::audio);
        // Audio track 1 is set to duck under audio track 0.
        const QUuid duckKey = project.audioTracks[0].id;
        project.updateTrack(project.audioTracks[1].id,
                            [&](Track &track) { track.duckUnder = duckKey; });

        // Video: 334 + 333 + 333 abutting 2 s clips; every tenth cut of the first track a
        // dissolve (100 in all).
        int transitions = 0;
        for (int i = 0; i < 1000; ++i) {
            // Round-robin over three tracks: track 0 gets i = 0, 3, …, 999, which is 334 clips,
            // and the other two get 333 each. Each clip starts at 2·index and lasts 2, so clips on
            // a track abut.
            const int track = i % 3;
            const int index = i / 3;
            Clip clip(project.videoTracks[track].id, ClipKind::video, 2.0 * index, 2);
            clip.assetID = videos[i % videos.size()];
            clip.sourceStart = 1;
            // Only track 0 at index 3, 6, 9, … qualifies. The counter stops at index 300, which is
            // the 100th, so indices 303–333 get no dissolve.
            if (track == 0 && index > 0 && index % 3 == 0 && transitions < 100) {
                clip.transitionIn = Transition{TransitionKind::dissolve, 0.5};
                ++transitions;
            }
            project.clips.append(clip);
        }
        // Sound: 250 clips on each audio track, with fades and gains.
        for (int i = 0; i < 1000; ++i) {
            const int track = i % 4;
            const int index = i / 4;
            // 250 clips per audio track, each 2.5 long at a 2.6 spacing, which leaves a 0.1 gap
            // between neighbours.
            Clip clip(project.audioTracks[track].id, ClipKind::audio, 2.6 * index, 2.5);
            clip.assetID = sounds[i % sounds.size()];
            clip.sourceStart = 0.5;
            clip.fadeIn = 0.3;
            clip.fadeOut = 0.3;
            // Cycles through −2, −1, 0, 1, 2 dB.
            clip.gainDB = (i % 5) - 2;
            project.clips.append(clip);
        }
        ok = true;
    }

    ~Fixture() { AppPaths::setRootForTesting({}); }
};

// Allocated on the first call and never deleted, so all four benchmarks share one set of media and
// one project, and the destructor does not run.
Fixture &fixture() {
    static auto *f = new Fixture;
    return *f;
}

// Builds only the picture, at the project's playback size.
CompositionBuilder::Options pictureOptions(const Project &project) {
    CompositionBuilder::Options options;
    options.audio = false;
    options.live = true;
    options.size = QSizeF(CompositionBuilder::playbackSize(project));
    return options;
}

// Builds only the sound; the size is kept to 16 × 16.
CompositionBuilder::Options soundOptions() {
    CompositionBuilder::Options options;
    options.video = false;
    options.live = true;
    options.size = QSizeF(16, 16);
    return options;
}

void BM_PictureBuild(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.ok)
        return state.SkipWithError("no fixture media");
    const auto options = pictureOptions(f.project);
    for (auto _ : state) {
        auto built = CompositionBuilder::build(f.project, *f.store, options);
        benchmark::DoNotOptimize(built);
    }
    // One more untimed build, kept only to report how large the result is.
    const auto built = CompositionBuilder::build(f.project, *f.store, options);
    state.counters["layers"] = double(built->scrubInstruction->layers().size());
    state.counters["segments"] = double(built->videoComposition.instructions.size());
}

void BM_SoundBuild(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.ok)
        return state.SkipWithError("no fixture media");
    for (auto _ : state) {
        auto built = CompositionBuilder::build(f.project, *f.store, soundOptions());
        benchmark::DoNotOptimize(built);
    }
    const auto built = CompositionBuilder::build(f.project, *f.store, soundOptions());
    // Reports 0 lanes when the build produced no audio mix.
    state.counters["lanes"] = double(built->audioMix ? built->audioMix->inputParameters.size() : 0);
}

void BM_PictureAndSoundBuild(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.ok)
        return state.SkipWithError("no fixture media");
    const auto options = pictureOptions(f.project);
    for (auto _ : state) {
        auto picture = CompositionBuilder::build(f.project, *f.store, options);
        // The sound options are rebuilt inside the timed loop, so their cost is part of each
        // iteration.
        auto sound = CompositionBuilder::build(f.project, *f.store, soundOptions());
        benchmark::DoNotOptimize(picture);
        benchmark::DoNotOptimize(sound);
    }
}

// What the signature costs on its own: every clip fed to the hasher as the build does.
void BM_SignatureAlone(benchmark::State &state) {
    Fixture &f = fixture();
    if (!f.ok)
        return state.SkipWithError("no fixture media");
    for (auto _ : state) {
        BuildHasher hasher;
        // Video track ids go first, then audio track ids, then every clip in project order, so the
        // hasher sees the same sequence on each iteration.
        for (const Track &track : f.project.videoTracks)
            hasher.add(track.id);
        for (const Track &track : f.project.audioTracks)
            hasher.add(track.id);
        for (const Clip &clip : f.project.clips)
            CompositionBuilder::hashPlacement(clip, f.store->runtimes, hasher);
        // Keeps the finished hash from being optimised away.
        benchmark::DoNotOptimize(hasher.finalize());
    }
}

} // namespace

BENCHMARK(BM_PictureBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictureAndSoundBuild)->Unit(benchmark::kMillisecond);
// Reported in microseconds, since hashing alone is much cheaper than a build.
BENCHMARK(BM_SignatureAlone)->Unit(benchmark::kMicrosecond);
