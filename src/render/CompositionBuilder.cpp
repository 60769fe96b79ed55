/*
 * Turns a project into a playable timeline: a composition of media tracks, a video composition
 * whose instructions carry picture layers and captions, an optional audio mix, and a signature
 * hashed from what was placed. build checks the render size and the timeline length, and puts a
 * filler video track under everything when one is cached. PictureSide then walks each video track
 * in project order and makes a layer for each clip it can show. Plain video is placed on two
 * alternating composition tracks, while reversed video, or video whose colour does not suit the
 * project, goes through decoded frames. The audio tracks go to buildAudio, and captions come from
 * a replaceable block source guarded by a lock. The composition and the hasher are shared by every
 * step, so the order in which tracks and clips are visited decides both the composition's tracks
 * and the signature.
 */
#include "render/CompositionBuilder.h"

#include "media/ReverseFrames.h"
#include "platform/LockedCache.h"
#include "render/CaptionLayout.h"
#include "render/CaptionRenderer.h"
#include "render/GradeBaker.h"
#include "render/TextRenderer.h"
#include "render/TimelineCompositor.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

MediaTime cmTime(double seconds) {
    // Example of saturation: seconds beyond about 1.5e14 at the timescale round to more than 2^63
    // ticks and become the largest qint64 value.
    const double ticks = std::round(seconds * CompositionBuilder::timescale);
    // NaN becomes zero ticks and an infinity becomes the extreme tick count, so the qint64
    // conversion at the end only ever sees values in range.
    if (!std::isfinite(ticks))
        return MediaTime(std::isnan(ticks) ? 0
                         : ticks > 0       ? std::numeric_limits<qint64>::max()
                                           : std::numeric_limits<qint64>::min(),
                         CompositionBuilder::timescale);
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (ticks >= limit)
        return MediaTime(std::numeric_limits<qint64>::max(), CompositionBuilder::timescale);
    if (ticks < -limit)
        return MediaTime(std::numeric_limits<qint64>::min(), CompositionBuilder::timescale);
    return MediaTime(qint64(ticks), CompositionBuilder::timescale);
}

namespace {

// setCaptionBlockSource writes the source under this lock, and build copies it out under the same
// lock.
std::mutex &captionSourceLock() {
    static std::mutex lock;
    return lock;
}

CompositionBuilder::CaptionBlockSource &captionSource() {
    static CompositionBuilder::CaptionBlockSource source;
    return source;
}

// Seconds a media time can hold with room to add clip lengths and transitions.
bool isTime(double seconds) { return std::isfinite(seconds) && std::abs(seconds) < 1e12; }

// Clips whose times cannot become media times are left out of the picture.
bool hasUsableTimes(const Clip &clip) {
    // Speed is only checked to be finite; placePlain turns it into a length only after its own
    // range test.
    return isTime(clip.start) && isTime(clip.duration) && isTime(clip.sourceStart) &&
           std::isfinite(clip.speed);
}

MediaRange mediaRange(const MediaTimeRange &range) {
    return MediaRange{cmTime(range.start), cmTime(range.duration)};
}

// A still fitted to a canvas: the still by its cache key, the canvas compared as QSizeF does.
struct FittedKey {
    qint64 still = 0;
    QSizeF canvas;
    friend bool operator==(const FittedKey &, const FittedKey &) = default;
};

Image fittedStill(const QImage &still, QSizeF canvas) {
    // Stills are fitted into the canvas again on every build; this memo keeps the editor's
    // builds (every 30 ms) from resampling the same large picture each time. Emptied once it
    // holds eight.
    static LockedCache<FittedKey, Image, SmallMap<FittedKey, Image>> memo(7);
    return memo.get(
        FittedKey{still.cacheKey(), canvas},
        [&] {
            const double iw = still.width();
            const double ih = still.height();
            // The still is scaled uniformly to fit inside the canvas and centred, which leaves
            // bars on one axis when the aspect ratios differ.
            const double s = std::min(canvas.width() / iw, canvas.height() / ih);
            const double dx = (canvas.width() - iw * s) * 0.5;
            const double dy = (canvas.height() - ih * s) * 0.5;
            const Image source(still);
            // Example: a 1920×1080 still on a 1920×1440 canvas gives s = min(1, 1.333) = 1, dx = 0
            // and dy = 180, so it is only shifted by whole pixels and never resampled.
            if (s == 1 && dx == std::floor(dx) && dy == std::floor(dy))
                return source.translated(int(dx), int(dy));
            return ImageOps::transformed(source, QTransform(s, 0, 0, s, dx, dy));
        },
        [](const Image &) { return false; });
}

bool aspectMatches(double width, double height, QSizeF canvas) {
    // The ratios must agree within 0.5 %: 1920×1080 against a 1280×720 canvas gives exactly 1,
    // while 4:3 against 16:9 does not. Zero heights never match.
    return height > 0 && canvas.height() > 0 &&
           std::abs((width / height) / (canvas.width() / canvas.height()) - 1) < 0.005;
}

// The order of clipsByTrack: by start, stable, NaN last.
void sortByStart(QList<const Clip *> &clips) {
    // A NaN start sorts as infinity, so such clips go last.
    const auto key = [](const Clip *clip) {
        return std::isnan(clip->start) ? std::numeric_limits<double>::infinity() : clip->start;
    };
    std::stable_sort(clips.begin(), clips.end(),
                     [&](const Clip *a, const Clip *b) { return key(a) < key(b); });
}

// The clips of each video track in the order of clipsByTrack,
// without copying them: clips are large and the picture build copies only those it adjusts.
QHash<QUuid, QList<const Clip *>> videoClipsByTrack(const Project &project) {
    QHash<QUuid, QList<const Clip *>> byTrack;
    // Every video track gets a list, even an empty one. Only clips on a listed video track are
    // kept, of any kind, and buildTrack skips the audio ones. The pointers point into
    // project.clips, so they are usable only while that list is unchanged.
    byTrack.reserve(project.videoTracks.size());
    for (const Track &track : project.videoTracks)
        byTrack.insert(track.id, {});
    for (const Clip &clip : project.clips) {
        const auto it = byTrack.find(clip.trackID);
        if (it != byTrack.end())
            it->append(&clip);
    }
    for (QList<const Clip *> &clips : byTrack)
        sortByStart(clips);
    return byTrack;
}

// What the sound side reads of clipsByTrack: the audio clips of each audio track in the same
// order, each list allocated once.
QHash<QUuid, CompositionBuilder::ClipRefs> audioClipsByTrack(const Project &project) {
    // Only audio clips on a listed audio track are kept; every audio track gets a list, even an
    // empty one.
    QHash<QUuid, CompositionBuilder::ClipRefs> order;
    order.reserve(project.audioTracks.size());
    for (const Track &track : project.audioTracks)
        order.insert(track.id, {});
    for (const Clip &clip : project.clips) {
        if (clip.kind != ClipKind::audio)
            continue;
        const auto it = order.find(clip.trackID);
        if (it != order.end())
            it->append(&clip);
    }
    for (auto it = order.begin(); it != order.end(); ++it)
        sortByStart(*it);
    return order;
}

// One lane of a video track: the composition track made for it on demand, and the end of the media
// last placed there; place refuses any clip that starts before this cursor.
struct VideoSlot {
    std::optional<qint32> trackID;
    MediaTime cursor{0, CompositionBuilder::timescale};
};

class PictureSide {
  public:
    PictureSide(const Project &project, MediaStore &media, bool hasTransitions, QSizeF canvas,
                Composition &composition, BuildHasher &hasher,
                const std::shared_ptr<const QHash<QUuid, QImage>> &stills)
        : m_project(project), m_media(media), m_stills(stills), m_hasTransitions(hasTransitions),
          m_canvas(canvas), m_composition(composition), m_hasher(hasher),
          m_limit(int(std::lround(std::max(canvas.width(), canvas.height())))),
          m_halfFrame(0.5 / effectiveFps(project.fps)) {
        m_assets.reserve(project.assets.size());
        for (const MediaAsset &asset : project.assets)
            if (!m_assets.contains(asset.id)) // the first of an id, as Project::asset finds it
                m_assets.insert(asset.id, &asset);
    }

    void buildTrack(const Track &track, const QList<const Clip *> &clips, bool live) {
        // Outside live builds a hidden track is skipped entirely, so it adds nothing to the hash
        // either.
        if (!live && track.hidden)
            return;
        m_hasher.add(track.id);
        // Clips alternate between the two lanes by their position in the list, so a clip whose
        // lead-in reaches back over the previous clip's tail is placed on the other lane and does
        // not start behind that lane's cursor.
        VideoSlot lanes[2];
        const qsizetype layersBefore = layers.size();
        const qsizetype tracksBefore = trackIDs.size();
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const Clip &clip = *clips[i];
            if (clip.kind == ClipKind::audio || !hasUsableTimes(clip))
                continue;
            const TransitionPlan plan = transitionPlan(clips, i);
            switch (clip.kind) {
            case ClipKind::image:
                addImage(clip, plan);
                break;
            case ClipKind::text:
                addText(clip, plan);
                break;
            case ClipKind::solid:
                addSolid(clip, plan);
                break;
            case ClipKind::video:
                addVideo(clip, plan, lanes[i % 2]);
                break;
            case ClipKind::audio:
                break;
            }
        }
        // In a live build a hidden track still places its video and feeds the hash, but its layers
        // and composition-track ids are cut off again so that none of them reach the instructions.
        if (live && track.hidden) {
            layers.resize(layersBefore);
            trackIDs.resize(tracksBefore);
        }
    }

    QList<RenderLayer> layers;
    QList<qint32> trackIDs;
    QStringList looksReading;

  private:
    TransitionPlan transitionPlan(const QList<const Clip *> &clips, qsizetype i) const {
        // With no transition anywhere in the project, every clip gets the empty plan and no
        // neighbour is copied.
        if (!m_hasTransitions)
            return {};
        const Clip &clip = *clips[i];
        // A neighbour counts only through the transition at its cut, so one whose cut has
        // none is left out rather than copied.
        std::optional<Clip> before, after;
        // Example at 30 fps: half a frame is about 0.0167 s, so a previous clip ending at 4.99 s
        // meets one that starts at 5.00 s. The previous clip counts through this clip's
        // transitionIn, the next one through its own, and audio clips never count.
        if (i > 0 && clip.transitionIn && clips[i - 1]->kind != ClipKind::audio &&
            std::abs(clips[i - 1]->end() - clip.start) <= m_halfFrame)
            before = *clips[i - 1];
        if (i + 1 < clips.size() && clips[i + 1]->transitionIn &&
            clips[i + 1]->kind != ClipKind::audio &&
            std::abs(clips[i + 1]->start - clip.end()) <= m_halfFrame)
            after = *clips[i + 1];
        TransitionPlan plan = m_project.transitionPlan(clip, before, after);
        // A neighbour with unusable times must not carry NaN into the media times.
        if (!isTime(plan.leadIn) || !isTime(plan.tailOut))
            return {};
        return plan;
    }

    // Never waits for a look file: the picture goes without it until the file is in.
    CubeData cube(const Clip &clip) {
        // Each look file that is still being read is recorded once in looksReading, so the caller
        // learns which files are pending.
        GradeBaker::Baked baked = GradeBaker::cubeDataWithoutWaiting(clip.grade);
        if (baked.lookReading && !looksReading.contains(*baked.lookReading))
            looksReading.append(*baked.lookReading);
        return std::move(baked.cube);
    }

    void addImage(const Clip &clip, const TransitionPlan &plan) {
        std::optional<QImage> still;
        // A still supplied with the options is used before the media store is asked.
        if (m_stills && clip.assetID)
            if (const auto it = m_stills->constFind(*clip.assetID); it != m_stills->cend())
                still = *it;
        if (!still)
            still = m_media.still(clip.assetID);
        if (!still || still->isNull())
            return;
        const double iw = still->width();
        const double ih = still->height();
        // Only an opaque still with the canvas's aspect ratio is marked as covering the whole
        // canvas.
        const bool fills = !still->hasAlphaChannel() && aspectMatches(iw, ih, m_canvas);
        layers.emplaceBack(clip, RenderLayer::Picture{fittedStill(*still, m_canvas)}, cube(clip),
                           SourceColor::standard, plan, std::nullopt, fills);
    }

    void addText(const Clip &clip, const TransitionPlan &plan) {
        Image picture = TextRenderer::image(clip.text, m_canvas.width(), m_canvas.height());
        if (picture.isNull())
            return;
        // Text and solid layers carry no colour cube.
        layers.emplaceBack(clip, RenderLayer::Picture{std::move(picture)}, nullptr,
                           SourceColor::standard, plan, std::nullopt, false);
    }

    void addSolid(const Clip &clip, const TransitionPlan &plan) {
        layers.emplaceBack(clip, RenderLayer::Color{clip.color}, nullptr, SourceColor::standard,
                           plan, std::nullopt, clip.color.a >= 0.999);
    }

    void addVideo(const Clip &clip, const TransitionPlan &plan, VideoSlot &slot) {
        if (!clip.assetID)
            return;
        const MediaRuntimePtr runtime = m_media.runtimes.value(*clip.assetID);
        if (!runtime)
            return;
        const SourceColor color = runtime->sourceColor;
        Clip adjusted = clip;
        // The layer starts earlier by the lead-in and its source start moves back to match, so the
        // lead-in shows the frames before the cut; a frozen clip keeps its source start.
        adjusted.start = clip.start - plan.leadIn;
        if (!clip.isFrozen())
            adjusted.sourceStart = clip.sourceTime(adjusted.start);
        if (!isTime(adjusted.sourceStart))
            return;
        const SourceClock clock(adjusted);
        const MediaAsset *asset = m_assets.value(*clip.assetID);
        // Whether the video fills the canvas is judged from the asset's stored size and needs a
        // height of at least 1.
        const bool fills = asset && asset->height >= 1 &&
                           aspectMatches(double(asset->width), double(asset->height), m_canvas);
        const bool hdrMedia = color.isHDR();
        const bool hdrProject = m_project.isHDR();
        const CubeData graded = cube(clip);

        RenderLayer::Source source;
        std::optional<ScrubSource> scrub;
        // There are three routes: reversed clips read reverse frames; media whose colour does not
        // suit the project (SDR media in an HDR project, or non-standard colour in an SDR project)
        // is decoded; everything else is placed on the lane's composition track.
        if (clip.isReversed()) {
            std::shared_ptr<ReverseFrames> frames =
                hdrProject && hdrMedia ? runtime->hdrFrames() : runtime->reverseFrames();
            if (!frames || !asset)
                return;
            const double length = asset->duration;
            CompositionBuilder::hashPlacement(adjusted, m_media.runtimes, m_hasher);
            // Only standard-colour media gets a scrub source, and in reverse it also carries the
            // asset's length.
            if (color.isStandard())
                scrub = ScrubSource{*clip.assetID, clock, length};
            source = RenderLayer::Reversed{std::move(frames), runtime->orientation, m_limit, clock,
                                           length};
        } else if (hdrProject ? !hdrMedia : !color.isStandard()) {
            std::shared_ptr<ReverseFrames> frames = runtime->reverseFrames();
            if (!frames)
                return;
            CompositionBuilder::hashPlacement(adjusted, m_media.runtimes, m_hasher);
            if (color.isStandard())
                scrub = ScrubSource{*clip.assetID, clock, std::nullopt};
            source = RenderLayer::Decoded{std::move(frames), runtime->orientation, m_limit, clock};
        } else {
            if (!runtime->videoTrack)
                return;
            // The lane's composition track is made for the first clip that needs it, so a lane
            // with no plain video adds no track, and its id is kept in trackIDs for the
            // instructions.
            if (!slot.trackID) {
                slot.trackID = m_composition.addMutableTrack(MediaType::video);
                if (!slot.trackID)
                    return;
                trackIDs.append(*slot.trackID);
            }
            Clip &placed = adjusted;
            // The placed range also covers the lead-in and tail-out, so the composition holds the
            // frames the transition shows on both sides.
            placed.duration += plan.leadIn + plan.tailOut;
            if (!CompositionBuilder::place(placed, runtime->asset, *runtime->videoTrack,
                                           mediaRange(runtime->videoRange), m_composition,
                                           *slot.trackID, slot.cursor))
                return;
            // On this route the clip is hashed only after placement succeeds, so a clip that could
            // not be placed leaves no trace in the signature.
            CompositionBuilder::hashPlacement(placed, m_media.runtimes, m_hasher);
            if (color.isStandard())
                scrub = ScrubSource{*clip.assetID, clock, std::nullopt};
            source = RenderLayer::Track{*slot.trackID, runtime->orientation};
        }
        // The layer keeps the unadjusted clip, with the transition plan that describes its lead-in
        // and tail-out.
        layers.emplaceBack(clip, std::move(source), graded, color, plan, scrub, fills);
    }

    const Project &m_project;
    MediaStore &m_media;
    std::shared_ptr<const QHash<QUuid, QImage>> m_stills;
    bool m_hasTransitions;
    QSizeF m_canvas;
    Composition &m_composition;
    BuildHasher &m_hasher;
    int m_limit;
    double m_halfFrame;
    QHash<QUuid, const MediaAsset *> m_assets;
};

} // namespace

namespace CompositionBuilder {

void setCaptionBlockSource(CaptionBlockSource source) {
    std::lock_guard guard(captionSourceLock());
    captionSource() = std::move(source);
}

QSize previewSize(const Project &project, int longest) {
    const double w = double(project.width);
    const double h = double(project.height);
    const double side = std::max(w, h);
    // Example: 3840×2160 with longest 1920 gives s = 0.5 and 1920×1080, while 1000×750 keeps s =
    // 1, because the preview never grows past the project. A project with no size also keeps 1.
    const double s = side > 0 ? std::min(double(longest) / side, 1.0) : 1.0;
    const auto even = [s](double length) {
        // Each side is rounded to an even number of at least 2: a side of 1001 at scale 1 gives
        // round(500.5) × 2 = 1002.
        const double v = std::round(length * s * 0.5) * 2;
        return v >= 2 ? int(v) : 2;
    };
    return QSize(even(w), even(h));
}

QSize playbackSize(const Project &project) { return previewSize(project, 1920); }

std::pair<QSizeF, QPointF> canvasOf(const Project &project, const Options &options) {
    const double w = options.size.width();
    const double h = options.size.height();
    QSizeF canvas(w, h);
    QPointF offset(0, 0);
    const double aspect = project.aspectRatio();
    // Only when a reframe is asked for and the aspect ratios differ by more than 0.001; otherwise
    // the canvas is the render size and the offset is zero.
    if (options.reframe && std::abs(aspect - w / h) > 0.001) {
        // Reframe coordinates are clamped to 0 to 1, and a non-finite one centres the window.
        const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5; };
        const double rx = unit(options.reframe->x());
        const double ry = unit(options.reframe->y());
        // The canvas takes the project's aspect ratio and keeps the render's height when the
        // render is narrower, or its width otherwise.
        if (w / h < aspect)
            canvas = QSizeF(std::round(aspect * h), h);
        else
            canvas = QSizeF(w, std::round(w / aspect));
        const double cw = canvas.width();
        const double ch = canvas.height();
        // Example: a 16:9 project rendered at 1080×1920 gets a 3413×1920 canvas; rx = 0.5 puts the
        // window at x = min(max(1706.5 − 540, 0), 2333) = 1166.5. ry counts from the top while the
        // offset counts up from the bottom of the y-up canvas, so ry = 0 gives the largest y.
        const double x = std::min(std::max(cw * rx - w / 2, 0.0), cw - w);
        const double y = (ch - h) - std::min(std::max(ch * ry - h / 2, 0.0), ch - h);
        offset = QPointF(x, y);
    }
    return {canvas, offset};
}

std::optional<BuiltTimeline> build(const Project &project, MediaStore &media,
                                   const Options &options) {
    const double w = options.size.width();
    const double h = options.size.height();
    // The render size becomes whole pixels and its integer parts are hashed.
    if (!(w > 0 && h > 0 && w < 1e6 && h < 1e6))
        return std::nullopt;

    const auto [canvas, offset] = canvasOf(project, options);

    double d = project.duration();
    if (!isTime(d)) {
        // One clip with unusable times must not take the whole timeline with it.
        d = 0;
        // Example: with clips ending at 10 s and 6 s and one whose duration is NaN, the length
        // becomes 10 s.
        for (const Clip &clip : project.clips)
            if (isTime(clip.start) && isTime(clip.duration))
                d = std::max(d, clip.end());
    }
    if (!(d > 0))
        return std::nullopt;
    const MediaTime length = cmTime(d);

    Composition composition;
    BuildHasher hasher;
    // The signature depends on the render size, frame rate, length, HDR and which sides are built
    // before any track adds to it.
    hasher.add(qint64(w));
    hasher.add(qint64(h));
    hasher.add(project.fps);
    hasher.add(length.value);
    hasher.addByte(project.isHDR());
    hasher.addByte(options.video);
    hasher.addByte(options.audio);

    // When a filler video is cached, it becomes the first composition track, scaled to span the
    // whole length, and the added 1 records that it is there.
    if (const std::optional<BaseVideo::Loaded> filler = BaseVideo::cached()) {
        if (const std::optional<qint32> id = composition.addMutableTrack(MediaType::video)) {
            composition.insertTimeRange(*id, filler->range, filler->asset, filler->track,
                                        MediaTime(0, timescale));
            composition.scaleTimeRange(
                *id, MediaRange{MediaTime(0, timescale), filler->range.duration}, length);
            hasher.add(1);
        }
    }

    // Worked out once; without any transition, every clip skips the neighbour lookup.
    const bool hasTransitions =
        std::any_of(project.clips.begin(), project.clips.end(),
                    [](const Clip &clip) { return clip.transitionIn.has_value(); });

    PictureSide picture(project, media, hasTransitions, canvas, composition, hasher,
                        options.stills);
    if (options.video) {
        const QHash<QUuid, QList<const Clip *>> byTrack = videoClipsByTrack(project);
        // Layers are large; growing the list would move every one of them again and again.
        qsizetype count = 0;
        for (const QList<const Clip *> &clips : byTrack)
            count += clips.size();
        picture.layers.reserve(count);
        // Tracks are visited in project order, which fixes the order of layers, of composition
        // tracks and of the hash.
        for (const Track &track : project.videoTracks)
            picture.buildTrack(track, byTrack.value(track.id), options.live);
    }

    // With audio off, the sound side stays empty, so there is no mix and hasAudio is false.
    AudioSide sound;
    if (options.audio)
        sound = buildAudio(project, media, options.live, hasTransitions, audioClipsByTrack(project),
                           composition, hasher);

    const bool hdr = project.isHDR();
    VideoComposition video;
    video.frameDuration = frameDuration(project.fps);
    video.renderSize = QSize(int(std::lround(w)), int(std::lround(h)));
    if (hdr) {
        video.customVideoCompositorClass = QStringLiteral("HDRTimelineCompositor");
        video.makeCompositor = [] { return std::make_unique<HDRTimelineCompositor>(); };
        video.colorPrimaries = ColorTag::itu2020;
        video.colorTransferFunction = ColorTag::hlg;
        video.colorYCbCrMatrix = ColorTag::itu2020;
    } else {
        video.customVideoCompositorClass = QStringLiteral("TimelineCompositor");
        video.makeCompositor = [] { return std::make_unique<TimelineCompositor>(); };
        video.colorPrimaries = ColorTag::itu709;
        video.colorTransferFunction = ColorTag::itu709;
        video.colorYCbCrMatrix = ColorTag::itu709;
    }

    // The instructions cover whichever is longer: the timeline length or what the composition
    // holds.
    const MediaRange range{MediaTime(0, timescale), maximum(composition.duration(), length)};

    QList<CaptionLayer> captions;
    if (options.video && project.captions && !project.captions->hidden) {
        CaptionBlockSource source;
        {
            std::lock_guard guard(captionSourceLock());
            // The source is copied under the lock and called after the lock is released, so a slow
            // layout never holds up setCaptionBlockSource.
            source = captionSource();
        }
        const QList<CaptionBlock> blocks =
            source ? source(project, media)
                   : CaptionLayout::captionBlocks(project, CaptionLayout::storeLookup(media));
        captions = CaptionRenderer::layers(blocks, project.captions->style);
    }

    // Upscaling is never used in HDR.
    const bool upscale = options.upscale && !hdr;
    // A single instruction covers the full range; segmentInstructions receives it, and it is also
    // kept as the scrub instruction.
    auto whole = std::make_shared<const TimelineInstruction>(
        range, picture.layers, picture.trackIDs, captions, upscale, hdr, canvas, offset);
    video.instructions = segmentInstructions(range, picture.layers, picture.trackIDs, captions,
                                             upscale, hdr, whole, canvas, offset);

    BuiltTimeline built;
    built.composition = std::move(composition);
    built.videoComposition = std::move(video);
    built.scrubInstruction = std::move(whole);
    if (!sound.inputParameters.isEmpty())
        built.audioMix = AudioMix{sound.inputParameters};
    // The duration is the timeline length in seconds, not the possibly longer instruction range.
    built.duration = d;
    built.signature = hasher.finalize();
    built.hasAudio = !sound.inputParameters.isEmpty();
    built.audioTracks = std::move(sound.audioTracks);
    built.audioBoost = sound.audioBoost;
    built.audioTrackBoosts = std::move(sound.audioTrackBoosts);
    built.looksReading = std::move(picture.looksReading);
    return built;
}

} // namespace CompositionBuilder
