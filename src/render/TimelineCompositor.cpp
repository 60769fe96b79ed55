/*
 * Composes frames on one serial queue. startVideoCompositionRequest records each request as
 * pending and queues it with the current generation; processRequest, run on the queue, drops it
 * from the pending list and cancels it when the compositor is shutting down or a cancel has bumped
 * the generation since, otherwise rendering its TimelineInstruction into a fresh buffer. State is
 * shared through a shared_ptr, so queued work holding only a weak reference can tell when the
 * compositor is gone.
 */
#include "TimelineCompositor.h"

#include <QList>

struct TimelineCompositor::State {
    std::mutex lock; // held for a read or an update, never while composing
    // Bumped by each cancel; a request carries the value it was queued under and is composed only
    // while that still matches.
    quint64 generation = 0;
    bool alive = true;
    // Weak, so answered requests are not kept alive; the destructor answers whichever are still
    // reachable.
    QList<std::weak_ptr<VideoCompositionRequest>> pending;
};

TimelineCompositor::TimelineCompositor()
    : m_state(std::make_shared<State>()),
      m_queue(std::make_unique<SerialQueue>("lumo.compositor")) {}

TimelineCompositor::~TimelineCompositor() {
    QList<RequestPtr> queued;
    {
        std::lock_guard lock(m_state->lock);
        m_state->alive = false;
        for (const auto &weak : std::as_const(m_state->pending)) {
            if (RequestPtr request = weak.lock())
                queued.append(std::move(request));
        }
        m_state->pending.clear();
    }
    // A player waiting on an unanswered request stalls, so nothing queued is left silent.
    for (const RequestPtr &request : std::as_const(queued))
        request->finishCancelledRequest();
    m_state.reset();
    m_queue.reset(); // waits for a frame being composed; later items find the state gone
}

PixelBufferAttributes TimelineCompositor::sourcePixelBufferAttributes() const {
    return {{QImage::Format_RGBA8888, QImage::Format_RGBA64}};
}

PixelBufferAttributes TimelineCompositor::requiredPixelBufferAttributesForRenderContext() const {
    return {{QImage::Format_RGBA8888}};
}

// The HDR variant lists the 16-bit source format first and renders into a half-float buffer.
PixelBufferAttributes HDRTimelineCompositor::sourcePixelBufferAttributes() const {
    return {{QImage::Format_RGBA64, QImage::Format_RGBA8888}};
}

PixelBufferAttributes HDRTimelineCompositor::requiredPixelBufferAttributesForRenderContext() const {
    return {{QImage::Format_RGBA16FPx4}};
}

void TimelineCompositor::startVideoCompositionRequest(RequestPtr request) {
    if (!request)
        return;
    quint64 generation;
    {
        std::lock_guard lock(m_state->lock);
        generation = m_state->generation;
        m_state->pending.append(request);
    }
    m_queue->async([weak = std::weak_ptr<State>(m_state), request, generation] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) {
            request->finishCancelledRequest();
            return;
        }
        processRequest(*state, request, generation);
    });
}

void TimelineCompositor::cancelAllPendingVideoCompositionRequests() {
    std::lock_guard lock(m_state->lock);
    // Only the counter changes: queued work stays queued and each request is cancelled when the
    // queue reaches it.
    ++m_state->generation;
}

void TimelineCompositor::processRequest(State &state, const RequestPtr &request,
                                        quint64 generation) {
    bool current;
    {
        std::lock_guard lock(state.lock);
        // Also prunes entries whose request has already been released.
        state.pending.removeIf([&](const std::weak_ptr<VideoCompositionRequest> &weak) {
            const RequestPtr pending = weak.lock();
            return !pending || pending == request;
        });
        // Cancelled when the compositor is being destroyed or any cancel happened after this
        // request was queued.
        current = state.alive && state.generation == generation;
    }
    if (!current) {
        request->finishCancelledRequest();
        return;
    }
    const auto *instruction =
        dynamic_cast<const TimelineInstruction *>(request->videoCompositionInstruction().get());
    PixelBuffer buffer;
    if (instruction)
        buffer = request->renderContext().newPixelBuffer();
    if (!instruction || buffer.image.isNull()) {
        request->finishWithError(QStringLiteral("lumo-k5"), 1);
        return;
    }
    // Sampled 0.0001 s after the requested time; ScrubSource::sourceTime subtracts the same
    // amount.
    const double t = request->compositionTime().seconds() + 0.0001;
    const QSize size = request->renderContext().size;
    renderRequest(*instruction, *request, t, size, buffer);
    request->finishWithComposedVideoFrame(std::move(buffer));
}

void TimelineCompositor::render(const Image &image, PixelBuffer &buffer, bool hdr, QSize size) {
    // Negative sizes count as zero, and an empty size leaves a null image instead of a converted
    // one.
    const QRect bounds(0, 0, std::max(size.width(), 0), std::max(size.height(), 0));
    if (bounds.isEmpty()) {
        buffer.image = QImage();
    } else if (hdr) {
        buffer.image = ImageOps::workingToHlg(image).toQImage(bounds, QImage::Format_RGBA16FPx4);
    } else {
        // No colour management: values pass through to the 8-bit buffer.
        buffer.image = image.toQImage(bounds, QImage::Format_RGBA8888);
    }
    setColorAttachments(buffer, hdr);
}

void TimelineCompositor::setColorAttachments(PixelBuffer &buffer, bool hdr) {
    buffer.attachments.clear();
    // The tags match the conversion above: BT.2020 primaries and matrix with HLG transfer for HDR,
    // BT.709 for all three otherwise.
    buffer.attachments.insert(ColorTag::primaries, hdr ? ColorTag::itu2020 : ColorTag::itu709);
    buffer.attachments.insert(ColorTag::transfer, hdr ? ColorTag::hlg : ColorTag::itu709);
    buffer.attachments.insert(ColorTag::matrix, hdr ? ColorTag::itu2020 : ColorTag::itu709);
}
