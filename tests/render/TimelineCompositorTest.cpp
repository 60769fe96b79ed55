/*
 * Tests of TimelineCompositor and HDRTimelineCompositor. Requests go in through
 * startVideoCompositionRequest and come back through each request's completion as a frame, a
 * cancellation or a failure. Answers gathers those completions by id from the compositor's thread
 * and lets the test wait for them. RenderGate holds the compositor inside one completion, so later
 * requests stay queued while the test cancels them or destroys the compositor. The other cases
 * check timing at a cut, output formats and colour tags, white levels, source formats and track
 * frames taken from the request.
 */
#include "render/TimelineCompositor.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Answer = VideoCompositionRequest::Answer;
// A 32×18 canvas keeps renders small; every request uses it unless a case gives another size.
constexpr int W = 32;
constexpr int H = 18;

// Collects the answers of numbered requests; waits generously (a stuck compositor fails the
// test instead of hanging it).
class Answers {
  public:
    VideoCompositionRequest::Completion completion(int id) {
        // Runs on the compositor's thread; storing under the lock and then notifying lets waitFor
        // wake as soon as the last expected id arrives, and emplace keeps the first answer for an
        // id.
        return [this, id](Answer answer) {
            std::lock_guard lock(m_lock);
            m_answers.emplace(id, std::move(answer));
            m_changed.notify_all();
        };
    }
    bool waitFor(std::initializer_list<int> ids) {
        std::unique_lock lock(m_lock);
        // Gives false after 30 seconds without all the ids, which the tests turn into a failed
        // assertion instead of a hang.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (int id : ids) {
                if (!m_answers.count(id))
                    return false;
            }
            return true;
        });
    }
    Answer answer(int id) {
        std::lock_guard lock(m_lock);
        // at throws for an id that was never answered, so callers wait before reading.
        return m_answers.at(id);
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, Answer> m_answers;
};

RenderLayer colorLayer(double start, double end, RGBA color) {
    RenderLayer layer;
    layer.start = layer.fadeStart = start;
    layer.end = layer.fadeEnd = end;
    layer.source = RenderLayer::Color{color};
    layer.fillsCanvas = true;
    return layer;
}

InstructionPtr instruction(QList<RenderLayer> layers, bool hdr = false) {
    // The range starts at 0 and lasts 6000 / 600 = 10 seconds. It has no required tracks or
    // captions, is SDR unless hdr is set, and uses the W×H canvas.
    return std::make_shared<TimelineInstruction>(
        MediaRange{MediaTime(0, 600), MediaTime(6000, 600)}, std::move(layers), QList<qint32>{},
        QList<CaptionLayer>{}, false, hdr, QSizeF(W, H));
}

InstructionPtr redInstruction() { return instruction({colorLayer(0, 10, {1, 0, 0, 1})}); }

RequestPtr request(Answers &answers, int id, InstructionPtr instruction,
                   MediaTime time = MediaTime(0, 600),
                   QImage::Format format = QImage::Format_RGBA8888, QSize size = QSize(W, H)) {
    // No source frames are attached, so only colour layers can draw.
    return std::make_shared<VideoCompositionRequest>(
        time, std::move(instruction), RenderContext{size, format}, QHash<qint32, QImage>{},
        answers.completion(id));
}

// Holds the compositor's thread inside the answer of a first request until released, so
// that later requests wait in its queue.
class RenderGate {
  public:
    // The answer blocks until release, keeping the compositor's thread inside this completion;
    // each promise takes one value, so one gate serves one request, one waitUntilBusy and one
    // release.
    RequestPtr request() {
        return std::make_shared<VideoCompositionRequest>(MediaTime(0, 600), redInstruction(),
                                                         RenderContext{QSize(W, H)},
                                                         QHash<qint32, QImage>{}, [this](Answer) {
                                                             m_entered.set_value();
                                                             m_release.get_future().wait();
                                                         });
    }
    // Returns once the blocking answer has begun, from which point no other request can start
    // until release.
    void waitUntilBusy() { m_entered.get_future().wait(); }
    void release() { m_release.set_value(); }

  private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

} // namespace

TEST(TimelineCompositorTest, CancelBeforeTheWorkRanAnswersCancelledAndTheNextRenders) {
    TimelineCompositor compositor;
    Answers answers;
    RenderGate blocker;
    compositor.startVideoCompositionRequest(blocker.request());
    blocker.waitUntilBusy();
    compositor.startVideoCompositionRequest(request(answers, 1, redInstruction()));
    // Request 1 is waiting behind the gate, so this cancel reaches it before its work starts.
    compositor.cancelAllPendingVideoCompositionRequests();
    // Started after the cancel, request 2 is untouched and renders once the gate opens.
    compositor.startVideoCompositionRequest(request(answers, 2, redInstruction()));
    blocker.release();
    ASSERT_TRUE(answers.waitFor({1, 2}));
    EXPECT_EQ(answers.answer(1).kind, Answer::Kind::cancelled);
    EXPECT_TRUE(answers.answer(1).frame.image.isNull());
    const Answer rendered = answers.answer(2);
    ASSERT_EQ(rendered.kind, Answer::Kind::frame);
    // The red colour layer fills the canvas, so any pixel shows pure red.
    EXPECT_EQ(rendered.frame.image.pixelColor(5, 5), QColor(255, 0, 0));
}

TEST(TimelineCompositorTest, TwoCancelsCancelExactlyWhatCameBeforeTheSecond) {
    TimelineCompositor compositor;
    Answers answers;
    RenderGate blocker;
    compositor.startVideoCompositionRequest(blocker.request());
    blocker.waitUntilBusy();
    compositor.startVideoCompositionRequest(request(answers, 1, redInstruction()));
    compositor.cancelAllPendingVideoCompositionRequests();
    compositor.startVideoCompositionRequest(request(answers, 2, redInstruction()));
    // The second cancel reaches request 2, which came after the first cancel, but not request 3,
    // which comes after it.
    compositor.cancelAllPendingVideoCompositionRequests();
    compositor.startVideoCompositionRequest(request(answers, 3, redInstruction()));
    blocker.release();
    ASSERT_TRUE(answers.waitFor({1, 2, 3}));
    EXPECT_EQ(answers.answer(1).kind, Answer::Kind::cancelled);
    EXPECT_EQ(answers.answer(2).kind, Answer::Kind::cancelled);
    EXPECT_EQ(answers.answer(3).kind, Answer::Kind::frame);
}

TEST(TimelineCompositorTest, RequestsItCannotServeFailWithCodeOne) {
    // An instruction of another type, with an empty range and no tracks, which the compositor
    // cannot serve.
    struct OtherInstruction : VideoCompositionInstruction {
        MediaRange timeRange() const override { return {}; }
        QList<qint32> requiredSourceTrackIDs() const override { return {}; }
    };
    TimelineCompositor compositor;
    Answers answers;
    compositor.startVideoCompositionRequest(
        request(answers, 1, std::make_shared<OtherInstruction>()));
    compositor.startVideoCompositionRequest(request(answers, 2, nullptr));
    // No pixel buffer can be made for an empty render size.
    compositor.startVideoCompositionRequest(
        request(answers, 3, redInstruction(), MediaTime(0, 600), QImage::Format_RGBA8888, QSize()));
    ASSERT_TRUE(answers.waitFor({1, 2, 3}));
    for (int id : {1, 2, 3}) {
        const Answer failed = answers.answer(id);
        EXPECT_EQ(failed.kind, Answer::Kind::failed) << id;
        EXPECT_EQ(failed.errorDomain, QStringLiteral("lumo-k5")) << id;
        // All three failures carry the same domain and code 1.
        EXPECT_EQ(failed.errorCode, 1) << id;
    }
}

TEST(TimelineCompositorTest, FrameOnACutShowsTheIncomingLayer) {
    TimelineCompositor compositor;
    Answers answers;
    const InstructionPtr cut =
        instruction({colorLayer(0, 1, {1, 0, 0, 1}), colorLayer(1, 2, {0, 0, 1, 1})});
    // 600/600 is exactly 1 second, where red ends and blue starts, and the incoming blue layer
    // wins; 599/600 is just before the cut and still shows red.
    compositor.startVideoCompositionRequest(request(answers, 1, cut, MediaTime(600, 600)));
    compositor.startVideoCompositionRequest(request(answers, 2, cut, MediaTime(599, 600)));
    ASSERT_TRUE(answers.waitFor({1, 2}));
    EXPECT_EQ(answers.answer(1).frame.image.pixelColor(3, 3), QColor(0, 0, 255));
    EXPECT_EQ(answers.answer(2).frame.image.pixelColor(3, 3), QColor(255, 0, 0));
}

TEST(TimelineCompositorTest, FramesLeaveInTheirFormatTaggedOnlyWithTheirColour) {
    const struct {
        bool hdr;
        QImage::Format format;
        QString primaries;
        QString transfer;
        QString matrix;
    } cases[] = {
        {false, QImage::Format_RGBA8888, ColorTag::itu709, ColorTag::itu709, ColorTag::itu709},
        {true, QImage::Format_RGBA16FPx4, ColorTag::itu2020, ColorTag::hlg, ColorTag::itu2020},
    };
    for (const auto &c : cases) {
        std::unique_ptr<TimelineCompositor> compositor =
            c.hdr ? std::make_unique<HDRTimelineCompositor>()
                  : std::make_unique<TimelineCompositor>();
        const PixelBufferAttributes output =
            compositor->requiredPixelBufferAttributesForRenderContext();
        // Each compositor asks for one output format: RGBA8888 for SDR, half-float RGBA16FPx4 for
        // HDR.
        EXPECT_EQ(output.pixelFormats, QList<QImage::Format>{c.format});
        Answers answers;
        compositor->startVideoCompositionRequest(
            request(answers, 1, instruction({colorLayer(0, 10, {1, 1, 1, 1})}, c.hdr),
                    MediaTime(0, 600), output.pixelFormats.first()));
        ASSERT_TRUE(answers.waitFor({1}));
        const PixelBuffer frame = answers.answer(1).frame;
        EXPECT_EQ(frame.image.format(), c.format) << c.hdr;
        EXPECT_EQ(frame.image.size(), QSize(W, H)) << c.hdr;
        const QMap<QString, QString> tags{{ColorTag::primaries, c.primaries},
                                          {ColorTag::transfer, c.transfer},
                                          {ColorTag::matrix, c.matrix}};
        // The frame's attachments are exactly the three colour tags and nothing more.
        EXPECT_EQ(frame.attachments, tags) << c.hdr;

        // A buffer with an unrelated Gamma tag and a wrong primaries tag: setColorAttachments
        // leaves only the three tags for the timeline's kind, dropping the extra entry and
        // overwriting the primaries.
        PixelBuffer tagged{QImage(4, 4, c.format), {{QStringLiteral("Gamma"), "2.2"}}};
        tagged.attachments.insert(ColorTag::primaries, QStringLiteral("Other"));
        TimelineCompositor::setColorAttachments(tagged, c.hdr);
        EXPECT_EQ(tagged.attachments, tags) << c.hdr;
    }
}

TEST(TimelineCompositorTest, SdrWhiteStaysWhiteAndHdrWhiteLeavesAsHlgReferenceWhite) {
    const Image white = Image::filled(QRect(0, 0, 4, 4), {1, 1, 1, 1});
    PixelBuffer sdr;
    // render writes the working-space image into the buffer at the given size, in the SDR or HDR
    // format chosen by the flag.
    TimelineCompositor::render(white, sdr, false, QSize(4, 4));
    EXPECT_EQ(sdr.image.pixelColor(1, 1), QColor(255, 255, 255));
    PixelBuffer hdr;
    TimelineCompositor::render(white, hdr, true, QSize(4, 4));
    ASSERT_EQ(hdr.image.format(), QImage::Format_RGBA16FPx4);
    // SDR white (1.0 in the working space) is HLG 0.75.
    EXPECT_NEAR(hdr.image.pixelColor(1, 1).redF(), 0.75, 0.01);
}

TEST(TimelineCompositorTest, SourceFormatsSuitTheTimelineKind) {
    // SDR timelines list 8-bit sources first and accept 16-bit; HDR timelines list 16-bit first.
    EXPECT_EQ(TimelineCompositor().sourcePixelBufferAttributes().pixelFormats,
              (QList<QImage::Format>{QImage::Format_RGBA8888, QImage::Format_RGBA64}));
    const HDRTimelineCompositor hdr;
    EXPECT_EQ(hdr.sourcePixelBufferAttributes().pixelFormats,
              (QList<QImage::Format>{QImage::Format_RGBA64, QImage::Format_RGBA8888}));
    EXPECT_TRUE(hdr.supportsHDRSourceFrames());
    EXPECT_FALSE(TimelineCompositor().supportsHDRSourceFrames());
}

TEST(TimelineCompositorTest, DestructionAnswersEveryQueuedRequestAsCancelled) {
    auto compositor = std::make_unique<TimelineCompositor>();
    Answers answers;
    RenderGate blocker;
    compositor->startVideoCompositionRequest(blocker.request());
    blocker.waitUntilBusy();
    compositor->startVideoCompositionRequest(request(answers, 1, redInstruction()));
    compositor->startVideoCompositionRequest(request(answers, 2, redInstruction()));
    // The destructor waits for the frame in progress, so it runs beside the blocked answer.
    std::thread destroyer([&] { compositor.reset(); });
    // The queued answers must arrive while the gate still holds the thread, so the destructor
    // cancels the queue before waiting for the frame in progress; the gate opens only afterwards,
    // so the destroyer can finish.
    const bool answered = answers.waitFor({1, 2});
    blocker.release();
    // Joined only after release, because the destroyer cannot return while the gate holds the
    // thread.
    destroyer.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answers.answer(1).kind, Answer::Kind::cancelled);
    EXPECT_EQ(answers.answer(2).kind, Answer::Kind::cancelled);
}

TEST(TimelineCompositorTest, TrackFramesComeFromTheRequest) {
    RenderLayer bottom = colorLayer(0, 10, {0, 0, 1, 1});
    // The colour is replaced just below by the track source, so only the timing from colorLayer is
    // kept.
    RenderLayer track = colorLayer(0, 10, {});
    track.source = RenderLayer::Track{7, 1};
    track.fillsCanvas = false;
    const InstructionPtr layered = instruction({bottom, track});
    QImage frame(W / 2, H, QImage::Format_RGBA8888); // fitted: half the canvas wide, centred
    frame.fill(QColor(0, 255, 0));
    TimelineCompositor compositor;
    Answers answers;
    // Request 1 carries track 7's frame; request 2 uses the same instruction with no frames.
    compositor.startVideoCompositionRequest(std::make_shared<VideoCompositionRequest>(
        MediaTime(0, 600), layered, RenderContext{QSize(W, H)}, QHash<qint32, QImage>{{7, frame}},
        answers.completion(1)));
    compositor.startVideoCompositionRequest(request(answers, 2, layered));
    ASSERT_TRUE(answers.waitFor({1, 2}));
    const QImage drawn = answers.answer(1).frame.image;
    // The canvas centre lies inside the fitted green frame, while x = 2 lies left of its
    // 16-pixel-wide column, which spans x 8 to 23, and so shows the blue bottom layer.
    EXPECT_EQ(drawn.pixelColor(W / 2, H / 2), QColor(0, 255, 0));
    EXPECT_EQ(drawn.pixelColor(2, H / 2), QColor(0, 0, 255));
    // Without the track's frame the layer is left out and the frame still renders.
    const Answer missing = answers.answer(2);
    ASSERT_EQ(missing.kind, Answer::Kind::frame);
    EXPECT_EQ(missing.frame.image.pixelColor(W / 2, H / 2), QColor(0, 0, 255));
}
