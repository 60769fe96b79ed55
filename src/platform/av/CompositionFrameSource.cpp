/*
 * Pulls the frames of a video composition in order, each drawn by the composition's compositor, at
 * whole frame durations from zero. The first next() starts an issuing thread that decodes each
 * frame's sources and starts its compositor request, staying at most framesInFlight frames ahead
 * of what the puller has asked for. Answers come back through callbacks into the shared Answers
 * block, keyed by frame index, and next() waits there for the one it needs. cancel() sets a flag,
 * stops the source reads already registered and wakes both threads. The callbacks hold only weak
 * pointers to Answers, so answers that arrive after the source is gone are dropped.
 */
#include "CompositionFrameSource.h"

#include "platform/av/SourceReaders.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {
// Frames decoded and handed to the compositor ahead of the one being pulled: enough that
// decoding, composing and the puller's encoding each have work, few enough to bound memory.
constexpr int framesInFlight = 4;
} // namespace

struct CompositionFrameSource::Impl {
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const VideoComposition> video;
    // Number of frames to draw; it stays 0 without a video composition or a positive frame
    // duration and finite positive duration, and then next() completes at once.
    qint64 count = 0;
    bool hdr = false;
    SourceReaders readers;
    std::unique_ptr<VideoCompositor> compositor;
    RenderContext context;
    // Index of the next frame next() returns; only the pulling thread touches it, so it needs no
    // lock.
    qint64 delivered = 0; // the puller's

    // Shared with the compositor's answers, which may come after the source is gone.
    struct Answers {
        std::mutex lock;
        std::condition_variable wake;
        // Answers can arrive out of order; next() takes only the entry at its own index and erases
        // it, so the map holds at most the frames in flight.
        std::map<qint64, VideoCompositionRequest::Answer> ready;
        bool cancelled = false;
        // Cancel handles of the source reads started so far, so that cancel() can also stop a
        // decode that is under way.
        QList<ReadCancelPtr> reads;
        qint64 wanted = 0;                   // frames the puller has taken, or is waiting for
        std::optional<QString> issueFailure; // why the issuing thread stopped at `failedAt`
        qint64 failedAt = 0;
    };
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    Status status = Status::reading;
    QString error;
    // Decodes each frame's sources and hands it to the compositor, ahead of the puller, so
    // decoding overlaps composing and whatever the puller does with the frames.
    std::thread issuer;

    // The wait bounds the lead: with wanted 0, frames 0 to 3 are issued, and frame 4 waits until
    // the puller asks for frame 1.
    void issueAll() {
        for (qint64 index = 0; index < count; ++index) {
            {
                std::unique_lock lock(answers->lock);
                answers->wake.wait(lock, [&] {
                    return answers->cancelled || index < answers->wanted + framesInFlight;
                });
                if (answers->cancelled)
                    return;
            }
            QString failure;
            // The failure is stored with its index rather than failing at once, so the puller
            // still receives every frame before it and fails only on reaching failedAt.
            if (!issue(index, failure)) {
                std::lock_guard lock(answers->lock);
                answers->issueFailure = failure;
                answers->failedAt = index;
                answers->wake.notify_all();
                return;
            }
        }
    }

    bool issue(qint64 index, QString &failure) {
        const MediaTime fd = video->frameDuration;
        // Frame time in the frame duration's own timescale: at 1/30 s, index 45 is 45/30, which is
        // 1.5 s.
        const MediaTime t(index * fd.value, fd.timescale);
        InstructionPtr instruction = video->instruction(t);
        if (!instruction) {
            failure = QStringLiteral("No picture is defined at %1 s.").arg(t.seconds());
            return false;
        }
        std::weak_ptr<Answers> weak = answers;
        QHash<qint32, QImage> frames =
            readers.frames(*composition, instruction->requiredSourceTrackIDs(), t, hdr, 0,
                           [weak](qint32, ReadCancelPtr cancel) {
                               if (auto a = weak.lock()) {
                                   std::lock_guard lock(a->lock);
                                   // cancel() only stops reads already in the list, so a read
                                   // registered after it is cancelled here.
                                   if (a->cancelled)
                                       cancel->cancel();
                                   a->reads.append(std::move(cancel));
                               }
                           });
        auto request = std::make_shared<VideoCompositionRequest>(
            t, std::move(instruction), context, std::move(frames),
            [weak, index](VideoCompositionRequest::Answer answer) {
                if (auto a = weak.lock()) {
                    std::lock_guard lock(a->lock);
                    a->ready.emplace(index, std::move(answer));
                    a->wake.notify_all();
                }
            });
        compositor->startVideoCompositionRequest(std::move(request));
        return true;
    }
};

CompositionFrameSource::CompositionFrameSource(std::shared_ptr<const Composition> composition,
                                               std::shared_ptr<const VideoComposition> video,
                                               double duration)
    : d(std::make_unique<Impl>()) {
    d->composition = std::move(composition);
    d->video = std::move(video);
    const double frame = d->video ? d->video->frameDuration.seconds() : 0;
    if (d->video && frame > 0 && std::isfinite(duration) && duration > 0)
        d->count = std::max<qint64>(1, qint64(std::llround(duration / frame)));
    d->hdr = d->video && d->video->colorTransferFunction == ColorTag::hlg;
    if (d->video && d->video->makeCompositor)
        d->compositor = d->video->makeCompositor();
    if (d->compositor) {
        d->context.size = d->video->renderSize;
        d->context.format =
            d->compositor->requiredPixelBufferAttributesForRenderContext().pixelFormats.value(
                0, d->hdr ? QImage::Format_RGBA16FPx4 : QImage::Format_RGBA8888);
        d->compositor->renderContextChanged(d->context);
    } else if (d->count > 0) {
        d->status = Status::failed;
        d->error = QStringLiteral("The timeline has no compositor.");
    }
}

CompositionFrameSource::~CompositionFrameSource() {
    // This order is required. cancel() releases the issuer from its wait, and the join ensures no
    // further request starts. Only after that are pending requests cancelled and the compositor
    // released.
    cancel();
    if (d->issuer.joinable())
        d->issuer.join();
    if (d->compositor)
        d->compositor->cancelAllPendingVideoCompositionRequests();
    // The compositor answers what it holds before it goes.
    d->compositor.reset();
}

qint64 CompositionFrameSource::frameCount() const { return d->count; }
bool CompositionFrameSource::isHDR() const { return d->hdr; }

std::optional<CompositionFrameSource::Frame> CompositionFrameSource::next() {
    if (d->status != Status::reading)
        return std::nullopt;
    if (d->delivered >= d->count) {
        d->status = Status::completed;
        return std::nullopt;
    }
    if (!d->issuer.joinable())
        d->issuer = std::thread([impl = d.get()] { impl->issueAll(); });
    VideoCompositionRequest::Answer answer;
    {
        std::unique_lock lock(d->answers->lock);
        // Setting wanted to the index being waited for lets the issuer run up to framesInFlight
        // frames beyond it.
        d->answers->wanted = d->delivered;
        d->answers->wake.notify_all();
        const auto failedHere = [&] {
            return d->answers->issueFailure && d->delivered >= d->answers->failedAt;
        };
        d->answers->wake.wait(lock, [&] {
            return d->answers->cancelled || d->answers->ready.count(d->delivered) || failedHere();
        });
        if (d->answers->cancelled) {
            d->status = Status::cancelled;
            return std::nullopt;
        }
        // The wait ended without cancellation or an answer, so the issuer failed at or before this
        // frame.
        if (!d->answers->ready.count(d->delivered)) {
            d->status = Status::failed;
            d->error = *d->answers->issueFailure;
            return std::nullopt;
        }
        auto it = d->answers->ready.find(d->delivered);
        answer = std::move(it->second);
        d->answers->ready.erase(it);
    }
    if (answer.kind != VideoCompositionRequest::Answer::Kind::frame ||
        answer.frame.image.isNull()) {
        d->status = Status::failed;
        d->error = answer.kind == VideoCompositionRequest::Answer::Kind::cancelled
                       ? QStringLiteral("The compositor stopped.")
                       : QStringLiteral("A frame could not be drawn (%1 %2).")
                             .arg(answer.errorDomain)
                             .arg(answer.errorCode);
        return std::nullopt;
    }
    Frame frame;
    frame.index = d->delivered;
    frame.time =
        MediaTime(d->delivered * d->video->frameDuration.value, d->video->frameDuration.timescale);
    const QImage::Format want = d->hdr ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    // A compositor that draws RGBA16FPx4 for HLG is converted here to RGBA64. A frame already in
    // the wanted format is moved without a copy.
    frame.image = answer.frame.image.format() == want ? std::move(answer.frame.image)
                                                      : answer.frame.image.convertToFormat(want);
    ++d->delivered;
    return frame;
}

void CompositionFrameSource::cancel() {
    std::lock_guard lock(d->answers->lock);
    // A repeated call changes nothing, since the reads were already cancelled and both threads
    // were already woken.
    if (d->answers->cancelled)
        return;
    d->answers->cancelled = true;
    for (const ReadCancelPtr &read : d->answers->reads)
        read->cancel();
    d->answers->wake.notify_all();
}

CompositionFrameSource::Status CompositionFrameSource::status() const { return d->status; }
QString CompositionFrameSource::errorString() const { return d->error; }
