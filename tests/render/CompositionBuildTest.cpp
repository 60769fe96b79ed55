/*
 * Tests CompositionBuilder::build on whole projects, plus cmTime conversion, playback sizing and
 * the shared filler video. The fixture loads the filler once per suite and fails each test if it
 * is not cached. addMedia probes ffmpeg-made files, appends a matching asset to the project, and
 * registers its runtime with the store. It can also hold the runtime back in pending, as if the
 * media were still opening. Each test builds a BuiltTimeline and inspects its composition tracks,
 * the layers of its single scrub instruction, its signature and its video-composition settings.
 * The caption test swaps a process-wide caption source and clears it afterwards.
 */
#include "render/CompositionBuilder.h"

#include "../media/MediaTestSupport.h"
#include "media/ReverseFrames.h"

#include <QImage>

#include <cmath>
#include <future>
#include <limits>

namespace {

// A 3 s, 30 fps, 320 × 180 clip, which has the same 16:9 shape as the default 640 × 360 canvas.
QString redVideo() {
    return makeMedia("build-red.mp4", {"-f", "lavfi", "-i", "color=c=red:size=320x180:rate=30:d=3",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// A square clip, used where a source must not match the canvas shape.
QString squareVideo() {
    return makeMedia("build-square.mp4",
                     {"-f", "lavfi", "-i", "color=c=blue:size=240x240:rate=30:d=3", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p"});
}

class CompositionBuildTest : public MediaTest {
  protected:
    // Calling loaded() here fills BaseVideo::cached() before any test's SetUp checks it.
    static void SetUpTestSuite() { BaseVideo::loaded(); }

    void SetUp() override {
        MediaTest::SetUp();
        ASSERT_TRUE(BaseVideo::cached().has_value()) << "the filler video did not load";
    }

    // A video asset of `path` in the project with its runtime in the store, as if it had
    // opened; `color` stands in for what the probe would have found.
    QUuid addMedia(Project &project, const QString &path, bool open = true,
                   SourceColor color = SourceColor::standard) {
        // A failed probe is reported but does not stop the test. The asset is still appended, with
        // zero duration and size.
        const std::optional<MediaStore::Probed> probed = MediaStore::probe(path);
        EXPECT_TRUE(probed.has_value()) << qPrintable(path);
        MediaAsset asset;
        asset.path = path;
        asset.name = QStringLiteral("clip");
        // Media with no video track, such as a tone, is recorded as audio.
        asset.kind = probed && probed->runtime->videoTrack ? MediaKind::video : MediaKind::audio;
        asset.duration = probed ? probed->info.duration : 0;
        asset.width = probed ? probed->info.width : 0;
        asset.height = probed ? probed->info.height : 0;
        asset.hasAudio = probed && probed->runtime->audioTrack;
        project.assets.append(asset);
        if (probed) {
            probed->runtime->sourceColor = color;
            // pending always keeps the runtime. A test can move it into the store later to
            // simulate media finishing opening.
            pending.insert(asset.id, probed->runtime);
            if (open)
                store.runtimes.insert(asset.id, probed->runtime);
        }
        return asset.id;
    }

    // track indexes the project's video tracks; audio clips are built against audioTracks
    // directly.
    static Clip clipOn(const Project &project, int track, ClipKind kind, double start,
                       double duration, std::optional<QUuid> asset = {}) {
        Clip clip(project.videoTracks[track].id, kind, start, duration);
        clip.assetID = asset;
        return clip;
    }

    std::optional<BuiltTimeline> build(const Project &project,
                                       CompositionBuilder::Options options = {}) {
        // An empty size means 640 × 360, which the expected canvases and render sizes below rely
        // on.
        if (options.size.isEmpty())
            options.size = QSizeF(640, 360);
        return CompositionBuilder::build(project, store, options);
    }

    // The composition track ids of the layers drawn from a track, in layer order. Picture and
    // decoded layers are skipped.
    QList<qint32> layerTracks(const BuiltTimeline &built) {
        QList<qint32> ids;
        for (const RenderLayer &layer : built.scrubInstruction->layers())
            if (const auto *track = std::get_if<RenderLayer::Track>(&layer.source))
                ids.append(track->trackID);
        return ids;
    }

    // The store runs on the fixture's loop; runtimes and stills are filled per test.
    MediaStore store{loop};
    QHash<QUuid, MediaRuntimePtr> pending;
};

// Options for a live build; the tests show that live builds also place hidden tracks.
CompositionBuilder::Options liveBuild() {
    CompositionBuilder::Options options;
    options.live = true;
    return options;
}

// Options with a given output size and an optional reframe point.
CompositionBuilder::Options framed(QSizeF size, std::optional<QPointF> reframe) {
    CompositionBuilder::Options options;
    options.size = size;
    options.reframe = reframe;
    return options;
}

} // namespace

// cmTime counts 60000 ticks per second. Traces: 1.5 s is 90000 ticks and 1/3 s is 20000. Half a
// tick rounds away from zero, to 1 or −1. NaN becomes 0. Infinities and ±1e300 saturate at the
// qint64 limits.
TEST(MediaTimeTest, SecondsBecomeTicksOver60000) {
    const double inf = std::numeric_limits<double>::infinity();
    const qint64 most = std::numeric_limits<qint64>::max();
    const qint64 least = std::numeric_limits<qint64>::min();
    const struct {
        double seconds;
        qint64 value;
    } cases[] = {
        {1.5, 90000},       {-0.25, -15000}, {1.0 / 3, 20000},  {0.5 / 60000, 1},
        {-0.5 / 60000, -1}, {0, 0},          {std::nan(""), 0}, {inf, most},
        {-inf, least},      {1e300, most},   {-1e300, least},
    };
    for (const auto &c : cases) {
        const MediaTime t = cmTime(c.seconds);
        EXPECT_EQ(t.value, c.value) << c.seconds;
        EXPECT_EQ(t.timescale, 60000);
    }
}

// The longer side is limited to 1920 for playback, or to the given limit for previews, and sides
// come out even. Traces: 4096 × 2160 scales to 1920 × 1012.5, which ends as 1012. 1080 × 1350 at
// 640 gives 512 × 640. 1280 × 720 already fits and is kept. 1 × 1 and 0 × 0 both end as 2 × 2.
TEST(PlaybackSizeTest, LongerSideAtMostTheLimitWithEvenSides) {
    const struct {
        qint64 width, height;
        int longest;
        QSize want;
    } cases[] = {
        {3840, 2160, 1920, QSize(1920, 1080)},
        {1080, 1920, 1920, QSize(1080, 1920)},
        {1280, 720, 1920, QSize(1280, 720)},
        {4096, 2160, 1920, QSize(1920, 1012)},
        {1, 1, 1920, QSize(2, 2)},
        {1920, 1080, 960, QSize(960, 540)},
        {1920, 1080, 640, QSize(640, 360)},
        {1080, 1350, 640, QSize(512, 640)},
        {0, 0, 1920, QSize(2, 2)},
    };
    for (const auto &c : cases) {
        Project project;
        project.width = c.width;
        project.height = c.height;
        const QSize got = c.longest == 1920 ? CompositionBuilder::playbackSize(project)
                                            : CompositionBuilder::previewSize(project, c.longest);
        EXPECT_EQ(got, c.want) << c.width << "x" << c.height << " in " << c.longest;
    }
}

// Two concurrent loaded() calls after startLoading must return the same asset path, track and
// range. cached() must then report that same range.
TEST(BaseVideoTest, CallersAtOnceShareOneLoadedFiller) {
    EXPECT_TRUE(BaseVideo::resourcePath().endsWith(QStringLiteral("/Base.mp4")));
    BaseVideo::startLoading();
    auto first = std::async(std::launch::async, [] { return BaseVideo::loaded(); });
    auto second = std::async(std::launch::async, [] { return BaseVideo::loaded(); });
    const std::optional<BaseVideo::Loaded> a = first.get();
    const std::optional<BaseVideo::Loaded> b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->asset.path(), b->asset.path());
    EXPECT_EQ(a->track, b->track);
    EXPECT_TRUE(a->range.duration.isPositive());
    EXPECT_EQ(a->range, b->range);
    ASSERT_TRUE(BaseVideo::cached());
    EXPECT_EQ(BaseVideo::cached()->range, a->range);
}

// Both an empty project and one whose only clip lasts zero seconds give no timeline.
TEST_F(CompositionBuildTest, NoLengthGivesNoTimeline) {
    Project empty;
    EXPECT_FALSE(build(empty));
    Project atZero;
    atZero.clips.append(clipOn(atZero, 0, ClipKind::solid, 0, 0));
    EXPECT_FALSE(build(atZero));
}

// A lone title still gets one composition track, the filler. It is drawn as one Picture layer, and
// the scrub instruction is the only instruction.
TEST_F(CompositionBuildTest, TitleOnlyHasFillerOneSegmentAndOnePictureLayer) {
    Project project;
    Clip title = clipOn(project, 0, ClipKind::text, 0, 2);
    title.text.string = QStringLiteral("Hello");
    project.clips.append(title);

    const auto built = build(project);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->composition.tracks().size(), 1);
    EXPECT_EQ(built->composition.tracks(MediaType::video).size(), 1);
    EXPECT_EQ(built->composition.duration(), cmTime(2));
    ASSERT_EQ(built->videoComposition.instructions.size(), 1);
    EXPECT_EQ(built->videoComposition.instructions[0].get(), built->scrubInstruction.get());
    ASSERT_EQ(built->scrubInstruction->layers().size(), 1);
    EXPECT_TRUE(
        std::holds_alternative<RenderLayer::Picture>(built->scrubInstruction->layers()[0].source));
    // The range starts at tick 0 on the 60000 timescale and lasts the title's 2 s.
    EXPECT_EQ(built->scrubInstruction->timeRange(), (MediaRange{MediaTime(0, 60000), cmTime(2)}));
    EXPECT_EQ(built->duration, 2);
    EXPECT_EQ(built->videoComposition.renderSize, QSize(640, 360));
    EXPECT_EQ(built->videoComposition.frameDuration, MediaTime(1, 30));
    EXPECT_EQ(built->videoComposition.customVideoCompositorClass, "TimelineCompositor");
    EXPECT_EQ(built->videoComposition.colorTransferFunction, ColorTag::itu709);
    ASSERT_TRUE(built->videoComposition.makeCompositor);
    EXPECT_TRUE(built->videoComposition.makeCompositor());
}

// With video turned off, the filler track stays and the instruction still exists, but no layers
// are made. The audio is still mixed.
TEST_F(CompositionBuildTest, SoundOnlyBuildKeepsTheFillerAndHasNoLayers) {
    Project project;
    const QUuid video = addMedia(project, redVideo());
    const QUuid tone = addMedia(project, toneWav(3));
    project.clips.append(clipOn(project, 0, ClipKind::video, 0, 2, video));
    Clip sound(project.audioTracks[0].id, ClipKind::audio, 0, 2);
    sound.assetID = tone;
    project.clips.append(sound);

    CompositionBuilder::Options soundOnly = liveBuild();
    soundOnly.video = false;
    soundOnly.size = QSizeF(16, 16);
    const auto built = build(project, soundOnly);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->composition.tracks(MediaType::video).size(), 1);
    EXPECT_TRUE(built->scrubInstruction->layers().isEmpty());
    EXPECT_EQ(built->videoComposition.instructions.size(), 1);
    EXPECT_TRUE(built->hasAudio);
    EXPECT_TRUE(built->audioMix.has_value());
}

// Project 1920 × 1080 into a portrait 1080 × 1920 output: the canvas keeps the project's shape at
// the output's height, 1920 × 16/9 ≈ 3413 wide. The reframe point picks the offset across the
// spare 3413 − 1080 = 2333. Traces: x = 0.5 gives 1166.5, and x = 1 gives 2333. Into 1920 × 540,
// the canvas becomes 1920 × 1080. There y = 0 gives an offset of 540, since y counts from the
// bottom.
TEST_F(CompositionBuildTest, ReframeKeepsThePointInViewOfAWiderCanvas) {
    Project project; // 1920 x 1080
    project.clips.append(clipOn(project, 0, ClipKind::solid, 0, 1));
    const struct {
        QSizeF size;
        std::optional<QPointF> reframe;
        QSizeF canvas;
        QPointF offset;
    } cases[] = {
        {QSizeF(1080, 1920), QPointF(0.5, 0.5), QSizeF(3413, 1920), QPointF(1166.5, 0)},
        {QSizeF(1080, 1920), QPointF(0, 0), QSizeF(3413, 1920), QPointF(0, 0)},
        {QSizeF(1080, 1920), QPointF(1, 1), QSizeF(3413, 1920), QPointF(2333, 0)},
        {QSizeF(1080, 1920), std::nullopt, QSizeF(1080, 1920), QPointF(0, 0)},
        // A taller project frame in a wide output: y counts from the bottom.
        {QSizeF(1920, 540), QPointF(0.5, 0), QSizeF(1920, 1080), QPointF(0, 540)},
        // Within 0.001 of the project's shape the size is the canvas.
        {QSizeF(1920.5, 1080), QPointF(0, 0), QSizeF(1920.5, 1080), QPointF(0, 0)},
        {QSizeF(640, 360), QPointF(1, 1), QSizeF(640, 360), QPointF(0, 0)},
    };
    for (const auto &c : cases) {
        const auto built = build(project, framed(c.size, c.reframe));
        ASSERT_TRUE(built);
        EXPECT_EQ(built->scrubInstruction->canvas(), c.canvas) << c.size.width();
        EXPECT_EQ(built->scrubInstruction->offset(), c.offset) << c.size.width();
        EXPECT_EQ(built->videoComposition.renderSize, c.size.toSize());
    }
}

// Three back-to-back clips, the second and third dissolving in. Neighbours must sit on different
// composition tracks, so the layers alternate between only two tracks.
TEST_F(CompositionBuildTest, DissolveNeighboursAlternateBetweenTwoCompositionTracks) {
    Project project;
    const QUuid media = addMedia(project, redVideo());
    for (int i = 0; i < 3; ++i) {
        Clip clip = clipOn(project, 0, ClipKind::video, 2.0 * i, 2, media);
        clip.sourceStart = 0.5; // head room for a dissolve laid before the cut
        if (i > 0)
            clip.transitionIn = Transition{TransitionKind::dissolve, 0.5};
        project.clips.append(clip);
    }

    const auto built = build(project);
    ASSERT_TRUE(built);
    const QList<qint32> tracks = layerTracks(*built);
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_NE(tracks[0], tracks[1]);
    EXPECT_EQ(tracks[0], tracks[2]);
    EXPECT_EQ(built->scrubInstruction->requiredSourceTrackIDs(),
              (QList<qint32>{tracks[0], tracks[1]}));
    // Two clip tracks plus the filler.
    EXPECT_EQ(built->composition.tracks(MediaType::video).size(), 3); // with the filler

    // The incoming clips start half a second early, their media placed from there.
    const QList<RenderLayer> &layers = built->scrubInstruction->layers();
    // The dissolves are 0.5 s long, so the incoming layers start at 2 − 0.5 and 4 − 0.5.
    EXPECT_DOUBLE_EQ(layers[1].start, 1.5);
    EXPECT_DOUBLE_EQ(layers[2].start, 3.5);
    const CompositionTrack *second = built->composition.track(tracks[1]);
    ASSERT_TRUE(second);
    const TrackSegment *atLeadIn = second->segment(cmTime(1.6));
    ASSERT_TRUE(atLeadIn);
    // A source start of 0.5 minus the 0.5 s lead-in puts timeline 1.5 at source 0.
    EXPECT_EQ(atLeadIn->sourceTime(cmTime(1.5)).seconds(), 0);
}

// At 30 fps, a next clip within half a frame of the cut, whether after it (0.4) or overlapping it
// (−0.4), gets the dissolve. It gains a reveal and starts early. At 0.6 of a frame it gets
// neither.
TEST_F(CompositionBuildTest, NeighbourWithinHalfAFrameGetsTheTransition) {
    const struct {
        double gapFrames;
        bool planned;
    } cases[] = {{0.4, true}, {0.6, false}, {-0.4, true}};
    for (const auto &c : cases) {
        Project project; // 30 fps
        const QUuid media = addMedia(project, redVideo());
        project.clips.append(clipOn(project, 0, ClipKind::video, 0, 1, media));
        Clip next = clipOn(project, 0, ClipKind::video, 1 + c.gapFrames / 30, 1, media);
        next.sourceStart = 1;
        next.transitionIn = Transition{TransitionKind::dissolve, 0.5};
        project.clips.append(next);

        const auto built = build(project);
        ASSERT_TRUE(built);
        ASSERT_EQ(built->scrubInstruction->layers().size(), 2);
        const RenderLayer &incoming = built->scrubInstruction->layers()[1];
        EXPECT_EQ(incoming.reveal.has_value(), c.planned) << c.gapFrames;
        EXPECT_EQ(incoming.start < next.start, c.planned) << c.gapFrames;
    }
}

// Offline builds leave the hidden clip out entirely, so moving it cannot change the signature.
// Live builds place its track but draw no layer from it. In a live build, moving it does change
// the signature.
TEST_F(CompositionBuildTest, HiddenTrackIsPlacedOnlyInLiveBuilds) {
    Project project;
    const QUuid media = addMedia(project, redVideo());
    project.updateTrack(project.videoTracks[1].id, [](Track &track) { track.hidden = true; });
    project.clips.append(clipOn(project, 0, ClipKind::solid, 0, 3));
    const Clip hidden = clipOn(project, 1, ClipKind::video, 0, 2, media);
    project.clips.append(hidden);
    Project moved = project;
    moved.editClip(hidden.id)->start = 0.5;

    const auto offline = build(project);
    const auto offlineMoved = build(moved);
    ASSERT_TRUE(offline && offlineMoved);
    EXPECT_EQ(offline->composition.tracks(MediaType::video).size(), 1);
    EXPECT_EQ(offline->scrubInstruction->layers().size(), 1);
    EXPECT_EQ(offline->signature, offlineMoved->signature);

    const auto live = build(project, liveBuild());
    const auto liveMoved = build(moved, liveBuild());
    ASSERT_TRUE(live && liveMoved);
    EXPECT_EQ(live->composition.tracks(MediaType::video).size(), 2);
    EXPECT_EQ(live->scrubInstruction->layers().size(), 1);
    EXPECT_TRUE(live->scrubInstruction->requiredSourceTrackIDs().isEmpty());
    EXPECT_NE(live->signature, liveMoved->signature);
    EXPECT_NE(live->signature, offline->signature);
}

// While the runtime is absent, the clip is built without a layer. Once it arrives, the layer
// appears and the signature changes. A repeat build must give the same signature.
TEST_F(CompositionBuildTest, MediaArrivingChangesTheSignature) {
    Project project;
    const QUuid media = addMedia(project, redVideo(), false);
    project.clips.append(clipOn(project, 0, ClipKind::video, 0, 2, media));

    const auto loading = build(project);
    ASSERT_TRUE(loading);
    EXPECT_TRUE(loading->scrubInstruction->layers().isEmpty());

    store.runtimes.insert(media, pending.value(media));
    const auto opened = build(project);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->scrubInstruction->layers().size(), 1);
    EXPECT_NE(opened->signature, loading->signature);
    EXPECT_EQ(build(project)->signature, opened->signature);
}

// The source colour and the project's HDR flag choose the layer source. An SDR project reads
// standard media from the track and decodes the rest. An HDR project reads HLG and PQ media from
// the track and decodes standard and log media. Reversed clips use reversed frames, HDR ones only
// for HLG in an HDR project. Only standard-colour layers get a scrub.
TEST_F(CompositionBuildTest, SourceColourChoosesTrackOrDecodedFrames) {
    enum Road { track, decoded, reversedSDR, reversedHDR };
    const struct {
        bool hdrProject;
        SourceColor color;
        bool reversed;
        Road road;
    } cases[] = {
        {false, SourceColor::standard, false, track},
        {false, SourceColor::pq, false, decoded},
        {false, SourceColor::hlg, false, decoded},
        {false, SourceColor::appleLog, false, decoded},
        {true, SourceColor::standard, false, decoded},
        {true, SourceColor::hlg, false, track},
        {true, SourceColor::pq, false, track},
        {true, SourceColor::appleLog, false, decoded},
        {true, SourceColor::hlg, true, reversedHDR},
        {true, SourceColor::standard, true, reversedSDR},
        {false, SourceColor::hlg, true, reversedSDR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "hdr " << c.hdrProject << " colour "
                                          << int(c.color.kind()) << " reversed " << c.reversed);
        Project project;
        project.hdr = c.hdrProject;
        const QUuid media = addMedia(project, redVideo(), true, c.color);
        Clip clip = clipOn(project, 0, ClipKind::video, 0, 2, media);
        clip.reversed = c.reversed;
        project.clips.append(clip);

        const auto built = build(project);
        ASSERT_TRUE(built);
        ASSERT_EQ(built->scrubInstruction->layers().size(), 1);
        const RenderLayer &layer = built->scrubInstruction->layers()[0];
        EXPECT_EQ(layer.color, c.color);
        EXPECT_EQ(layer.scrub.has_value(), c.color.isStandard());
        const MediaRuntimePtr runtime = store.runtimes.value(media);
        switch (c.road) {
        case track:
            EXPECT_TRUE(std::holds_alternative<RenderLayer::Track>(layer.source));
            EXPECT_EQ(built->scrubInstruction->requiredSourceTrackIDs().size(), 1);
            break;
        case decoded: {
            const auto *source = std::get_if<RenderLayer::Decoded>(&layer.source);
            ASSERT_TRUE(source);
            // Decoded layers take the runtime's reverseFrames even when the clip plays forward,
            // with a limit of 640.
            EXPECT_EQ(source->frames, runtime->reverseFrames());
            EXPECT_EQ(source->limit, 640);
            EXPECT_TRUE(built->scrubInstruction->requiredSourceTrackIDs().isEmpty());
            break;
        }
        case reversedSDR:
        case reversedHDR: {
            const auto *source = std::get_if<RenderLayer::Reversed>(&layer.source);
            ASSERT_TRUE(source);
            EXPECT_EQ(source->frames,
                      c.road == reversedHDR ? runtime->hdrFrames() : runtime->reverseFrames());
            // A reversed layer's length is the whole asset's duration.
            EXPECT_DOUBLE_EQ(source->length, project.assets[0].duration);
            break;
        }
        }
        EXPECT_EQ(built->videoComposition.customVideoCompositorClass,
                  c.hdrProject ? "HDRTimelineCompositor" : "TimelineCompositor");
        EXPECT_EQ(built->videoComposition.colorTransferFunction,
                  c.hdrProject ? ColorTag::hlg : ColorTag::itu709);
    }
}

// The layers, in order: the 16:9 video fills; the square one does not; the 0.998-alpha solid does
// not, while the 0.999 one does. The opaque 32 × 18 still fills. The ARGB32 still does not,
// although its pixels are filled opaque green. The square still does not.
TEST_F(CompositionBuildTest, FillsCanvasOnlyWhenOpaqueAndOfTheCanvasShape) {
    Project project;
    const QUuid wide = addMedia(project, redVideo());
    const QUuid square = addMedia(project, squareVideo());
    project.clips.append(clipOn(project, 0, ClipKind::video, 0, 1, wide));
    project.clips.append(clipOn(project, 0, ClipKind::video, 1, 1, square));
    for (const double alpha : {0.998, 0.999}) {
        // Starting at project.duration() puts each new clip after everything already placed.
        Clip solid = clipOn(project, 1, ClipKind::solid, project.duration(), 1);
        solid.color = RGBA{0.2, 0.4, 0.6, alpha};
        project.clips.append(solid);
    }
    QImage opaque(32, 18, QImage::Format_RGB32);
    opaque.fill(Qt::green);
    QImage translucent(32, 18, QImage::Format_ARGB32);
    translucent.fill(Qt::green);
    QImage squareStill(10, 10, QImage::Format_RGB32);
    squareStill.fill(Qt::green);
    for (const QImage &still : {opaque, translucent, squareStill}) {
        MediaAsset asset;
        asset.kind = MediaKind::image;
        project.assets.append(asset);
        store.stills.insert(asset.id, still);
        project.clips.append(clipOn(project, 1, ClipKind::image, project.duration(), 1, asset.id));
    }

    const auto built = build(project);
    ASSERT_TRUE(built);
    QList<bool> fills;
    for (const RenderLayer &layer : built->scrubInstruction->layers())
        fills.append(layer.fillsCanvas);
    EXPECT_EQ(fills, (QList<bool>{true, false, false, true, true, false, false}));

    // The square still is fitted into the 640 x 360 canvas and centred.
    const auto &picture =
        std::get<RenderLayer::Picture>(built->scrubInstruction->layers()[6].source);
    // A 10 × 10 still fitted to the 360-high canvas becomes 360 × 360, centred at x = (640 − 360)
    // / 2 = 140.
    EXPECT_EQ(picture.image.extent(), QRect(140, 0, 360, 360));
}

// Changes to a title's text, a solid's colour or a clip's grade only alter what is drawn, so the
// signature stays. Changing the source start alters what the track plays, so the signature
// changes.
TEST_F(CompositionBuildTest, PictureOnlyChangesKeepTheSignature) {
    Project project;
    const QUuid media = addMedia(project, redVideo());
    Clip video = clipOn(project, 0, ClipKind::video, 0, 2, media);
    project.clips.append(video);
    Clip title = clipOn(project, 1, ClipKind::text, 0, 2);
    title.text.string = QStringLiteral("First");
    project.clips.append(title);
    Clip solid = clipOn(project, 1, ClipKind::solid, 2, 1);
    project.clips.append(solid);
    const qint64 signature = build(project)->signature;

    Project retitled = project;
    retitled.editClip(title.id)->text.string = QStringLiteral("Second");
    Project recoloured = project;
    recoloured.editClip(solid.id)->color = RGBA{1, 0, 0, 1};
    Project graded = project;
    ColorGrade grade;
    grade.exposure = 1;
    graded.editClip(video.id)->grade = grade;
    Project retimed = project;
    retimed.editClip(video.id)->sourceStart = 0.5;

    EXPECT_EQ(build(retitled)->signature, signature);
    EXPECT_EQ(build(recoloured)->signature, signature);
    EXPECT_EQ(build(graded)->signature, signature);
    // A grade turns into a cube on the layer.
    EXPECT_TRUE(build(graded)->scrubInstruction->layers()[0].cube);
    EXPECT_NE(build(retimed)->signature, signature);
}

TEST_F(CompositionBuildTest, ClipsWithUnusableTimesAreLeftOut) {
    const double inf = std::numeric_limits<double>::infinity();
    Project project;
    // Existing comment aside, the frameDuration check below confirms the 1/30 fallback.
    project.fps = 0; // a frame of 1/30 s, not a division by zero
    const QUuid media = addMedia(project, redVideo());
    project.clips.append(clipOn(project, 0, ClipKind::video, 0, 2, media));
    Clip noStart = clipOn(project, 1, ClipKind::video, std::nan(""), 1, media);
    Clip endless = clipOn(project, 1, ClipKind::solid, 3, inf);
    Clip badSpeed = clipOn(project, 1, ClipKind::video, 4, 1, media);
    badSpeed.speed = std::nan("");
    Clip badSource = clipOn(project, 1, ClipKind::video, 6, 1, media);
    badSource.sourceStart = inf;
    for (const Clip &clip : {noStart, endless, badSpeed, badSource})
        project.clips.append(clip);

    const auto built = build(project);
    ASSERT_TRUE(built);
    // Only the first clip gets a layer. NaN start, infinite duration, NaN speed and infinite
    // source start are all dropped.
    EXPECT_EQ(built->scrubInstruction->layers().size(), 1);
    EXPECT_EQ(built->videoComposition.frameDuration, MediaTime(1, 30));
    // The instruction still spans 7 s, which is the end of the clip at 6 lasting 1.
    EXPECT_EQ(built->scrubInstruction->timeRange().duration, cmTime(7));
    for (const CompositionTrack &track : built->composition.tracks())
        for (const TrackSegment &segment : track.segments)
            EXPECT_LT(segment.target.end().value, qint64(60000) * 60);
}

TEST_F(CompositionBuildTest, CaptionsComeFromTheBlockSourceWhenShown) {
    Project project;
    project.clips.append(clipOn(project, 0, ClipKind::solid, 0, 3));
    CaptionBlock block;
    block.start = 0.5;
    block.end = 2;
    block.words = {{0.5, 1, QStringLiteral("hello"), 0.5, {}},
                   {1, 2, QStringLiteral("world"), 1, {}}};
    // The block source is a process-wide hook that every later build would call.
    CompositionBuilder::setCaptionBlockSource(
        [block](const Project &, MediaStore &) { return QList<CaptionBlock>{block}; });

    EXPECT_TRUE(build(project)->scrubInstruction->captions().isEmpty()); // no caption track
    project.captions = CaptionTrack{};
    // An empty CaptionTrack is enough to show the blocks; hiding it removes them again.
    EXPECT_FALSE(build(project)->scrubInstruction->captions().isEmpty());
    project.captions->hidden = true;
    EXPECT_TRUE(build(project)->scrubInstruction->captions().isEmpty());

    // Clearing the hook keeps later tests from receiving this block.
    CompositionBuilder::setCaptionBlockSource({});
}
