/*
 * Makes one exact frame of a built timeline outside playback. image clamps the requested time and
 * finds the instruction in force there. sourceFrames decodes the frame of each track that
 * instruction needs at its source time. A freshly made compositor of the timeline then answers a
 * single request built from those frames. image blocks on a promise that the request's answer
 * callback fulfils, and returns RGBA8888, tone-mapping an HLG result to SDR first.
 */
#include "render/TimelineImageGenerator.h"

#include "platform/av/AvVideoReader.h"
#include "platform/av/SourceColor.h"

#include <algorithm>
#include <cmath>
#include <future>

TimelineImageGenerator::TimelineImageGenerator(std::shared_ptr<const BuiltTimeline> timeline)
    : m_timeline(std::move(timeline)) {}

QHash<qint32, QImage> TimelineImageGenerator::sourceFrames(const Composition &composition,
                                                           const QList<qint32> &trackIDs,
                                                           const MediaTime &t, bool hdr) {
    QHash<qint32, QImage> frames;
    for (qint32 id : trackIDs) {
        const CompositionTrack *track = composition.track(id);
        const TrackSegment *segment = track ? track->segment(t) : nullptr;
        if (!segment || segment->isEmpty())
            continue;
        // A new reader per track on every call. A track is left out of the hash if it is unknown,
        // has no segment at t, has an empty segment, or has a source that fails to open or yields
        // no frame.
        AvVideoReader reader;
        AvVideoReader::Settings settings;
        settings.output = hdr ? AvVideoReader::Output::hlg2020 : AvVideoReader::Output::rgba8;
        if (!reader.open(segment->sourcePath, settings))
            continue;
        // The frame shown at the source time: the first whose display interval reaches it.
        reader.setTimeRange(segment->sourceTime(t).seconds());
        if (auto frame = reader.next())
            frames.insert(id, frame->image);
    }
    return frames;
}

std::optional<QImage> TimelineImageGenerator::image(double seconds) const {
    if (!m_timeline || !m_timeline->videoComposition.makeCompositor)
        return std::nullopt;
    const VideoComposition &video = m_timeline->videoComposition;
    const double frame = video.frameDuration.seconds();
    // last is the start of the final frame: a 10 s timeline of 1/30 s frames gives 9.9667 s. A
    // non-finite frame duration counts as zero, and a timeline shorter than one frame gives 0.
    const double last = std::max(m_timeline->duration - (std::isfinite(frame) ? frame : 0), 0.0);
    // A NaN or infinite request is read as 0.
    const double at = std::isfinite(seconds) ? std::clamp(seconds, 0.0, last) : 0.0;
    const MediaTime t = cmTime(at);
    InstructionPtr instruction = video.instruction(t);
    if (!instruction)
        return std::nullopt;
    // An HLG transfer function selects half-float rendering here and HLG decoding in sourceFrames.
    const bool hdr = video.colorTransferFunction == ColorTag::hlg;

    RenderContext context;
    context.size = video.renderSize;
    context.format = hdr ? QImage::Format_RGBA16FPx4 : QImage::Format_RGBA8888;
    // The callback holds answered by reference; image waits for the answer before the promise
    // leaves scope.
    std::promise<VideoCompositionRequest::Answer> answered;
    std::future<VideoCompositionRequest::Answer> answer = answered.get_future();
    auto request = std::make_shared<VideoCompositionRequest>(
        t, instruction, context,
        sourceFrames(m_timeline->composition, instruction->requiredSourceTrackIDs(), t, hdr),
        [&answered](VideoCompositionRequest::Answer a) { answered.set_value(std::move(a)); });
    {
        std::unique_ptr<VideoCompositor> compositor = video.makeCompositor();
        compositor->startVideoCompositionRequest(std::move(request));
        // The compositor answers every request it took before it goes.
        answer.wait();
    }
    VideoCompositionRequest::Answer result = answer.get();
    // A cancelled or failed answer, or a frame without pixels, gives none.
    if (result.kind != VideoCompositionRequest::Answer::Kind::frame || result.frame.image.isNull())
        return std::nullopt;
    if (!hdr)
        return result.frame.image.convertToFormat(QImage::Format_RGBA8888);
    // HDR frames go to 16-bit RGBA before the HLG-to-SDR tone map, which then yields the RGBA8888
    // result.
    return SourceColor::toneMapToSdr(result.frame.image.convertToFormat(QImage::Format_RGBA64),
                                     SourceColor::hlg);
}
