/*
 * Builds a small project of two generated colour clips joined by a dissolve, a text title and one
 * caption block, turns it into a 640 x 360 composition, and checks one frame inside the dissolve.
 * The frame is made the way a player would make it: the instruction at that time names its source
 * tracks, each track's segment maps timeline time to source time, grab decodes that source frame,
 * and the compositor receives the frames in a request. The result is saved as a PNG beside the
 * test binary and then probed for the mixed background, white title pixels and a black caption
 * outline.
 */
#include "render/CompositionBuilder.h"
#include "render/TimelineCompositor.h"

#include "../media/MediaTestSupport.h"
#include "RenderTestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <future>

namespace {

// Three seconds of one flat colour at 320 x 180 and 30 fps, encoded as H.264 in yuv420p by
// makeMedia.
QString colourClip(const QString &name, const QString &colour) {
    return makeMedia(name, {"-f", "lavfi", "-i",
                            QStringLiteral("color=c=%1:size=320x180:rate=30:d=3").arg(colour),
                            "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

// The frame of `path` shown at `seconds` of its own timeline, exact, as decoded.
QImage grab(const MediaRuntimePtr &runtime, double seconds) {
    // Frames are requested at 640 x 360, the size the composition is built and composed at.
    const std::shared_ptr<FrameGrabber> grabber =
        runtime->makeGrabber(std::nullopt, QSize(640, 360));
    // The promise lives in a shared_ptr that the callback captures, so it stays alive even if the
    // callback runs after grab has timed out and returned.
    auto answer = std::make_shared<std::promise<QImage>>();
    std::future<QImage> image = answer->get_future();
    grabber->grabFrame(seconds, [answer](std::optional<QImage> frame, double, QString) {
        // A missing frame still settles the future, as a null QImage, which the caller rejects
        // through isNull.
        answer->set_value(frame.value_or(QImage()));
    });
    // The wait is bounded at 30 s so a grabber that never answers fails the test instead of
    // hanging it.
    if (image.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return {};
    return image.get();
}

// Blends top over bottom, each weighted by its opacity. For example, blue at 0.5 over red at 1
// gives {0.5, 0, 0.5, 0.5 + 1 × 0.5 = 1}.
Pixel mix(const Pixel &top, double topOpacity, const Pixel &bottom, double bottomOpacity) {
    Pixel out;
    for (int c = 0; c < 4; ++c)
        out[c] = float(top[c] * topOpacity + bottom[c] * bottomOpacity * (1 - topOpacity));
    return out;
}

class FixtureRenderTest : public MediaTest {
  protected:
    // The test installs its own caption block source, so it is reset here before the base teardown
    // runs and later tests see the builder's default.
    void TearDown() override {
        CompositionBuilder::setCaptionBlockSource({});
        MediaTest::TearDown();
    }

    // Probes the file, copies its duration and size into a new video asset, and registers the
    // probed runtime under the asset's id. A failed probe is only a non-fatal expectation, and the
    // asset is still appended, but without a runtime.
    QUuid addMedia(Project &project, const QString &path) {
        const auto probed = MediaStore::probe(path);
        EXPECT_TRUE(probed.has_value()) << qPrintable(path);
        MediaAsset asset;
        asset.path = path;
        asset.kind = MediaKind::video;
        if (probed) {
            asset.duration = probed->info.duration;
            asset.width = probed->info.width;
            asset.height = probed->info.height;
            // Runtimes are keyed by asset id, which is how the test finds each clip's path and
            // grabber later on.
            store.runtimes.insert(asset.id, probed->runtime);
        }
        project.assets.append(asset);
        return asset.id;
    }

    MediaStore store{loop};
};

} // namespace

// Two coloured clips with a dissolve, a title and captions, built at 640 x 360 and a frame in
// the dissolve composed from the source frames a player would hand the compositor.
TEST_F(FixtureRenderTest, DissolveFrameWithTitleAndCaptions) {
    BaseVideo::loaded();
    Project project;
    const QUuid red = addMedia(project, colourClip("fixture-red.mp4", "red"));
    const QUuid blue = addMedia(project, colourClip("fixture-blue.mp4", "blue"));
    Clip first(project.videoTracks[0].id, ClipKind::video, 0, 2);
    first.assetID = red;
    Clip second(project.videoTracks[0].id, ClipKind::video, 2, 2);
    second.assetID = blue;
    // The blue clip is read from 0.5 s into its file, so its source times differ from its timeline
    // times by that offset.
    second.sourceStart = 0.5;
    second.transitionIn = Transition{TransitionKind::dissolve, 0.5};
    Clip title(project.videoTracks[1].id, ClipKind::text, 0, 4);
    title.text.string = QStringLiteral("FIXTURE");
    title.text.y = 0.3;
    for (const Clip &clip : {first, second, title})
        project.clips.append(clip);
    project.captions = CaptionTrack{};
    CaptionBlock block;
    block.start = 0.5;
    block.end = 3.5;
    block.words = {{0.5, 2, QStringLiteral("caption"), 0.5, {}},
                   {2, 3.5, QStringLiteral("words"), 2, {}}};
    // Replaces the builder's caption source so the composition gets exactly this block: "caption"
    // from 0.5 s to 2 s, then "words" from 2 s to 3.5 s.
    CompositionBuilder::setCaptionBlockSource(
        [block](const Project &, MediaStore &) { return QList<CaptionBlock>{block}; });

    CompositionBuilder::Options options;
    // The size must match the 640 x 360 used by grab and by composeImage below.
    options.audio = false;
    options.size = QSizeF(640, 360);
    const auto built = CompositionBuilder::build(project, store, options);
    ASSERT_TRUE(built);

    // The middle of the dissolve, which lies before the cut at 2 s.
    const double t = 1.75;
    const MediaTime at = cmTime(t);
    const InstructionPtr found = built->videoComposition.instruction(at);
    ASSERT_TRUE(found);
    const auto &instruction = static_cast<const TimelineInstruction &>(*found);
    // Both the red and the blue tracks must be live in the middle of the dissolve.
    ASSERT_EQ(instruction.requiredSourceTrackIDs().size(), 2);
    QHash<qint32, QImage> frames;
    for (const qint32 id : instruction.requiredSourceTrackIDs()) {
        const CompositionTrack *track = built->composition.track(id);
        ASSERT_TRUE(track);
        const TrackSegment *segment = track->segment(at);
        ASSERT_TRUE(segment) << "no media on track " << id << " at " << t;
        // A track whose path is not the red clip's is taken to be the blue one.
        const QUuid asset =
            segment->sourcePath == store.runtimes.value(red)->asset.path() ? red : blue;
        // sourceTime maps the timeline time into the clip's own file, so the blue frame includes
        // its 0.5 s source start.
        const QImage frame = grab(store.runtimes.value(asset), segment->sourceTime(at).seconds());
        ASSERT_FALSE(frame.isNull());
        frames.insert(id, frame);
    }
    // The answer callback does nothing, because the request is used here only to carry the frames.
    VideoCompositionRequest request(at, found, RenderContext{QSize(640, 360)}, frames,
                                    [](VideoCompositionRequest::Answer) {});
    // Composed a tenth of a millisecond after t. The opacities below are read at the same time so
    // that the expected colour matches.
    const Image image =
        TimelineCompositor::composeImage(instruction, request, t + 0.0001, QSize(640, 360));
    ASSERT_FALSE(image.isNull());

    // Written next to the test binary so the frame can be looked at. A failed save is only
    // reported and does not stop the checks.
    const QString png = QDir(QCoreApplication::applicationDirPath())
                            .filePath(QStringLiteral("fixture-dissolve.png"));
    EXPECT_TRUE(image.toQImage(QRect(0, 0, 640, 360), QImage::Format_RGBA8888).save(png))
        << qPrintable(png);

    // Away from the text: blue over red at the dissolve's opacities.
    const QList<RenderLayer> &layers = instruction.layers();
    ASSERT_GE(layers.size(), 2);
    // layers[1] is the blue clip drawn over layers[0], the red one. The three points are corners
    // and a spot above the title, compared within 0.06.
    const Pixel want = mix({0, 0, 1, 1}, layers[1].opacity(t + 0.0001), {1, 0, 0, 1},
                           layers[0].opacity(t + 0.0001));
    for (const QPoint p : {QPoint(10, 10), QPoint(630, 350), QPoint(320, 150)})
        EXPECT_TRUE(pixelNear(image, p.x(), p.y(), want, 0.06));

    // The white title in the upper part and the black outline of the captions in the lower.
    const auto anyPixel = [&](int fromY, int toY, const auto &test) {
        for (int y = fromY; y < toY; ++y)
            for (int x = 0; x < 640; ++x)
                if (test(image.pixel(x, y)))
                    return true;
        return false;
    };
    // Rows 230 to 289 of the composed Image are searched for a near-white pixel in all three
    // colour channels.
    EXPECT_TRUE(anyPixel(230, 290, [](const Pixel &p) {
        return p[0] > 0.9f && p[1] > 0.9f && p[2] > 0.9f;
    })) << "no title";
    // Rows 50 to 109 are searched for an opaque pixel that is near black in every colour channel.
    EXPECT_TRUE(anyPixel(50, 110, [](const Pixel &p) {
        return p[0] < 0.1f && p[1] < 0.1f && p[2] < 0.1f && p[3] > 0.9f;
    })) << "no caption outline";
}
