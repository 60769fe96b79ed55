// A project turned into what plays and renders it: a composition of the timeline's media, a
// video composition whose compositor draws every frame from render layers, an audio mix with
// volume envelopes, and a signature of the media structure. Every caller (playback, export,
// skimming sound, previews, diagnostics) builds through here. Builds read only what is in
// memory; media not yet opened or derived is left out and changes the signature when it
// arrives.
#pragma once

#include "media/MediaStore.h"
#include "model/Project.h"
#include "platform/av/AudioMix.h"
#include "platform/av/Composition.h"
#include "platform/av/VideoComposition.h"
#include "render/BuildHasher.h"
#include "render/RenderLayer.h"

#include <QHash>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct BuiltTimeline {
    Composition composition;
    VideoComposition videoComposition;
    TimelineInstructionPtr scrubInstruction; // every layer over the whole range
    std::optional<AudioMix> audioMix;
    double duration = 0;
    qint64 signature = 0;
    bool hasAudio = false;
    QHash<QUuid, QList<qint32>> audioTracks; // project audio track → its lanes, in order
    float audioBoost = 1;
    QHash<QUuid, float> audioTrackBoosts;
    // Look files left out of the picture because they were still being read; a build once
    // LookFiles::read has been sent has them.
    QStringList looksReading;
};

// Seconds to a media time over 60000 ticks, halves away from zero. Values that are not finite
// give 0 and values beyond the 64-bit range are held at its ends; builds keep both out.
MediaTime cmTime(double seconds);

using DuckIntervals = QList<std::pair<double, double>>;

namespace CompositionBuilder {

constexpr qint32 timescale = 60000;

struct Options {
    bool video = true;
    bool audio = true;
    std::optional<QPointF> reframe; // x from the left, y from the top, 0...1
    bool live = false;
    QSizeF size;
    bool upscale = false;
    // Stills by asset id at a larger size than the media store keeps them for the viewer.
    std::shared_ptr<const QHash<QUuid, QImage>> stills;
};

// The canvas the layers are drawn on, and where the frame of options.size sits on it (y up):
// the size itself, or for a reframed export a larger canvas of the project's shape.
std::pair<QSizeF, QPointF> canvasOf(const Project &project, const Options &options);

// None when the project has no length.
std::optional<BuiltTimeline> build(const Project &project, MediaStore &media,
                                   const Options &options);

// What a build at options.size reads that the editor keeps out of memory: the look files, read
// in full, and the stills the canvas shows larger than the media store keeps them, decoded from
// their files (for Options::stills). The work runs on a worker; `done` runs on the store's loop,
// and not at all when the store is gone first. Main thread.
void prepare(const Project &project, MediaStore &media, const Options &options,
             std::function<void(std::shared_ptr<const QHash<QUuid, QImage>>)> done);

// The caption blocks of a project from its transcripts; set by the caption model. Without a
// source no captions are built.
using CaptionBlockSource = std::function<QList<CaptionBlock>(const Project &, MediaStore &)>;
void setCaptionBlockSource(CaptionBlockSource source);

// The viewer's render size: longer side at most 1920, even sides, at least 2.
QSize playbackSize(const Project &project);
// The size of a preview: the project frame fitted into `longest` pixels, even sides, at least 2.
QSize previewSize(const Project &project, int longest);

// Clip placement on composition tracks.
bool place(const Clip &clip, const AvAsset &asset, const AvAsset::Stream &track,
           const MediaRange &available, Composition &into, qint32 intoTrack, MediaTime &cursor);
QHash<QUuid, QList<Clip>> clipsByTrack(const SharedList<Clip> &clips);
QList<Clip> audioClips(const QList<Clip> &clips);
// One frame at the project rate; a rate that is not positive and finite counts as 30.
MediaTime frameDuration(double fps);
void hashPlacement(const Clip &clip, const QHash<QUuid, MediaRuntimePtr> &runtimes,
                   BuildHasher &hasher);

// Fade ramps and ducking.
void setFadeRamp(AudioMixInputParameters &parameters, const MediaTime &start,
                 const MediaTime &duration, FadeCurve curve, float gain, bool fadeIn);
DuckIntervals duckIntervals(const DuckIntervals &intervals, const Clip &near);

// The sound side of a build.
struct AudioSource {
    AvAsset asset;
    AvAsset::Stream track;
    MediaRange range;
    double weight = 1;
};
struct AudioSide {
    QList<AudioMixInputParameters> inputParameters;
    QHash<QUuid, QList<qint32>> audioTracks;
    float audioBoost = 1;
    QHash<QUuid, float> audioTrackBoosts;
    // Look files left out of the picture because they were still being read; a build once
    // LookFiles::read has been sent has them.
    QStringList looksReading;
};
// Clips by project track in start order, pointing into the project (which outlives the build).
using ClipRefs = QList<const Clip *>;
AudioSide buildAudio(const Project &project, MediaStore &media, bool live, bool hasTransitions,
                     const QHash<QUuid, ClipRefs> &byTrack, Composition &composition,
                     BuildHasher &hasher);
std::optional<DuckIntervals> duckKey(const QUuid &trackID, const Project &project,
                                     MediaStore &media);
QList<AudioSource> stemSources(const QList<MediaRuntime::Sound> &stems,
                               std::pair<double, double> weights);
void rampTimes(const Clip &clip, QList<double> &into, double from, double to, double step);
float envelopeGain(const Clip &clip, const DuckIntervals &ducks, const AudioCrossfade &crossfade,
                   double t, double depth, float volume);

// The video composition's instructions: one per stretch over which the composition tracks read
// stay the same; `whole` alone when nothing needs cutting.
QList<InstructionPtr> segmentInstructions(const MediaRange &range, const QList<RenderLayer> &layers,
                                          const QList<qint32> &trackIDs,
                                          const QList<CaptionLayer> &captions, bool upscale,
                                          bool hdr, const TimelineInstructionPtr &whole,
                                          QSizeF canvas, QPointF offset);

} // namespace CompositionBuilder

// The filler video laid under the whole timeline so the composition has a picture track
// everywhere; its picture is never drawn. Loaded once per process, off the main thread.
namespace BaseVideo {
struct Loaded {
    AvAsset asset;
    AvAsset::Stream track;
    MediaRange range;
};
// Loads the filler once (later callers wait for the first) and caches it; any thread.
std::optional<Loaded> loaded();
// Starts the load on a background thread when it has not started.
void startLoading();
// A program that draws its window first holds the load until it has: the load opens FFmpeg's
// libraries, and the loader's lock would hold up the plugins Qt opens for the window. Releasing
// starts a load asked for meanwhile.
void holdLoading();
void releaseLoading();
std::optional<Loaded> cached(); // under the lock; none until loaded
// "Base.mp4" beside the program ("resources/" next to it, then ../share/lumo-k5), else in the
// source tree's resources folder.
QString resourcePath();
void setResourcePathForTesting(const QString &path);
} // namespace BaseVideo
