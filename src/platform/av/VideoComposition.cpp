/*
 * Gives the composition types their behaviour. A request hands exactly one answer (composed,
 * failed or cancelled) to its completion, and the destructor supplies the cancelled answer for a
 * request nobody finished. A composition finds the instruction whose range holds a given time.
 */
#include "platform/av/VideoComposition.h"

PixelBuffer RenderContext::newPixelBuffer() const {
    PixelBuffer buffer;
    // An invalid or empty size leaves the buffer with a null image rather than a zero-sized one.
    if (size.isValid() && !size.isEmpty())
        buffer.image = QImage(size, format);
    return buffer;
}

VideoCompositionRequest::VideoCompositionRequest(MediaTime compositionTime,
                                                 InstructionPtr instruction, RenderContext context,
                                                 QHash<qint32, QImage> sourceFrames,
                                                 Completion completion)
    : m_time(compositionTime), m_instruction(std::move(instruction)), m_context(std::move(context)),
      m_frames(std::move(sourceFrames)), m_completion(std::move(completion)) {}

// Because answer ignores every call after the first, this reaches the completion only when nothing
// else answered.
VideoCompositionRequest::~VideoCompositionRequest() { finishCancelledRequest(); }

void VideoCompositionRequest::finishWithComposedVideoFrame(PixelBuffer frame) {
    Answer composed;
    composed.kind = Answer::Kind::frame;
    composed.frame = std::move(frame);
    answer(std::move(composed));
}

void VideoCompositionRequest::finishCancelledRequest() {
    Answer cancelled;
    cancelled.kind = Answer::Kind::cancelled;
    answer(std::move(cancelled));
}

void VideoCompositionRequest::finishWithError(const QString &domain, int code) {
    Answer failed;
    failed.kind = Answer::Kind::failed;
    failed.errorDomain = domain;
    failed.errorCode = code;
    answer(std::move(failed));
}

void VideoCompositionRequest::answer(Answer answer) {
    // Only the first caller gets past the exchange, so the completion is never shared.
    if (m_finished.exchange(true))
        return;
    // Moving the completion out and clearing the member releases whatever it captured once it has
    // run.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(std::move(answer));
}

InstructionPtr VideoComposition::instruction(const MediaTime &t) const {
    // The first instruction in list order whose range holds `t` wins, and null entries are
    // skipped.
    for (const InstructionPtr &candidate : instructions) {
        if (candidate && candidate->timeRange().contains(t))
            return candidate;
    }
    return nullptr;
}
