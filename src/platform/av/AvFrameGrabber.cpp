/*
 * Decodes single video frames of one file at requested times and returns them as upright RGB32
 * images fitted into a box. FrameDecoder holds the demuxer, the decoder, the scaler, a reusable
 * packet and two frames, and it keeps the last decoded frame (m_chosen) so that later requests can
 * reuse it. A request runs through grab, which opens the file once, answers from the cached image
 * when the tolerance allows, and otherwise calls decodeAt and then toImage. Impl joins one
 * FrameDecoder to a GrabQueue. The queue calls serve for each request and idle to close the
 * decoder, and the next grab reopens it.
 */
#include "AvFrameGrabber.h"

#include "AvInput.h"
#include "GrabQueue.h"
#include "PictureBuffers.h"

#include <QByteArray>
#include <QFileInfo>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace {

struct ScalerFreer {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};

// Clockwise quarter turns in degrees (0, 90, 180 or 270) from the stream's display matrix.
int clockwiseRotation(const AVStream *st) {
    // Side data is absent when the file records no rotation, and then the picture is taken as
    // already upright.
    const uint8_t *matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix)
        return 0;
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (!std::isfinite(counterClockwise))
        return 0;
    // av_display_rotation_get gives degrees counterclockwise, so the value is negated and rounded
    // to quarter turns; a matrix at 89.7° still counts as one quarter.
    const long quarters = std::lround(-counterClockwise / 90.0);
    // The double modulo makes negative counts positive: a returned 90 gives quarters -1, then ((-1
    // % 4) + 4) % 4 = 3, which is 270 clockwise.
    return int(((quarters % 4) + 4) % 4) * 90;
}

// Only this worker's thread touches it.
class FrameDecoder {
  public:
    FrameDecoder(QString path, int threads) : m_path(std::move(path)), m_threads(threads) {}

    // Lets go of the file, the decoder and the frames; the next grab opens them again.
    void close() {
        // The image and frames are dropped before the codec and format contexts. Clearing
        // m_triedOpen makes the next grab call open() again.
        m_image.reset();
        av_frame_unref(m_chosen.get());
        av_frame_unref(m_frame.get());
        av_packet_unref(m_packet.get());
        m_scaler.reset();
        m_codec.reset();
        m_format.reset();
        m_triedOpen = false;
        m_open = false;
        m_stream = -1;
        m_rotation = 0;
        m_positioned = false;
        m_drained = false;
        m_chosenTime = 0;
    }

    // With a tolerance, a frame already decoded within it of the time answers again.
    std::optional<QImage> grab(double seconds, QSize maxSize, std::optional<double> tolerance,
                               QString *error) {
        // Open is tried only once per close(). After a failed open, every grab fails with the read
        // error until close() resets the flag.
        if (!m_triedOpen) {
            m_triedOpen = true;
            m_open = open();
        }
        // Cache hit: with tolerance 0.1, a frame answered at 2.0 also answers a request at 2.05. A
        // NaN m_chosenTime makes the comparison false, so a frame with no timestamp always leads
        // to a decode.
        if (m_open && m_positioned && m_image && tolerance && *tolerance >= 0 &&
            std::abs(m_chosenTime - clampedTime(seconds)) <= *tolerance)
            return m_image;
        // Dropped first so that a failed decode cannot leave an image that a later cache check
        // would wrongly accept.
        m_image.reset();
        m_positioned = m_open && decodeAt(seconds);
        if (!m_positioned) {
            *error = avReadError(m_path);
            return std::nullopt;
        }
        // When conversion fails, m_positioned stays true but m_image is empty. The next grab
        // therefore cannot hit the cache, and it may decode on from m_chosen.
        m_image = toImage(maxSize);
        if (!m_image)
            *error = avReadError(m_path);
        return m_image;
    }

    // The time of the frame last answered, seconds from the file's start.
    double answeredTime(double requested) const {
        // Falls back to the requested time when nothing is positioned or the chosen frame had no
        // timestamp (NaN).
        return m_positioned && std::isfinite(m_chosenTime) ? m_chosenTime : requested;
    }

  private:
    bool open() {
        m_format = openLocalInput(m_path);
        // The packet and frames are allocated in member initializers, so their allocation failure
        // is only noticed here.
        if (!m_format || !m_packet || !m_frame || !m_chosen)
            return false;
        // Takes the first video stream that is not an attached picture. Later video streams are
        // ignored.
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const AVStream *st = m_format->streams[i];
            if (m_stream < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                m_stream = int(i);
        }
        if (m_stream < 0)
            return false;
        // Discarding the other streams lets the demuxer drop their packets, so av_read_frame
        // mostly returns packets of the chosen stream.
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            if (int(i) != m_stream)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVStream *st = m_format->streams[m_stream];
        const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
        if (!decoder)
            return false;
        m_codec.reset(avcodec_alloc_context3(decoder));
        if (!m_codec || avcodec_parameters_to_context(m_codec.get(), st->codecpar) < 0)
            return false;
        // Lets the decoder read packet timestamps in the stream's time base, which
        // best_effort_timestamp relies on.
        m_codec->pkt_timebase = st->time_base;
        m_codec->thread_count = m_threads;
        if (avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
            return false;
        m_rotation = clockwiseRotation(st);
        return true;
    }

    // Tries the average rate and then r_frame_rate, and accepts only 1 to 1000 fps. Otherwise it
    // uses 30. The rate only sets the half-frame threshold in decodeAt.
    double frameRate() const {
        const AVStream *st = m_format->streams[m_stream];
        for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate}) {
            const double fps = rate.den ? av_q2d(rate) : 0.0;
            if (std::isfinite(fps) && fps >= 1 && fps <= 1000)
                return fps;
        }
        return 30;
    }

    // The container's start in AV_TIME_BASE units, as seconds. Requests count from it, so it is
    // added to targets and subtracted from frame times.
    double fileStart() const {
        return m_format->start_time != AV_NOPTS_VALUE ? m_format->start_time / double(AV_TIME_BASE)
                                                      : 0;
    }

    static double clampedTime(double seconds) {
        return std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    }

    // Decoding on from the frame in hand is cheaper than seeking when no keyframe lies
    // between it and the target.
    bool canDecodeOnTo(int64_t timestamp, double threshold) const {
        // Decoding on is refused after a drain, because the decoder then needs a seek, and also
        // when the current frame already reaches the threshold, since decoding only moves forward.
        if (!m_positioned || m_drained)
            return false;
        const int64_t current = m_chosen->best_effort_timestamp;
        AVStream *st = m_format->streams[m_stream];
        if (current == AV_NOPTS_VALUE || current * av_q2d(st->time_base) >= threshold)
            return false;
        // Finds the indexed keyframe at or before the target. If it is no later than the current
        // frame, decoding on reaches the target without passing another keyframe. If the index has
        // no entry, a seek is used.
        const int keyframe = av_index_search_timestamp(st, timestamp, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry *entry =
            keyframe >= 0 ? avformat_index_get_entry(st, keyframe) : nullptr;
        return entry && entry->timestamp <= current;
    }

    // Seeks to the keyframe before the target and decodes forward to the first frame whose
    // time reaches the target less half a frame; past the end the last frame stands.
    bool decodeAt(double seconds) {
        const AVStream *st = m_format->streams[m_stream];
        const double timeBase = av_q2d(st->time_base);
        // Example: a request for 2.0 s in a file starting at 0 at 25 fps gives target 2.0 and
        // threshold 1.98. With time base 1/90000 the timestamp is 180000.
        const double target = clampedTime(seconds) + fileStart();
        const double threshold = target - 0.5 / frameRate();
        const int64_t timestamp = std::llround(target / timeBase);
        if (!canDecodeOnTo(timestamp, threshold)) {
            m_positioned = false;
            // Seeks backward to a keyframe first, then falls back to avformat_seek_file with an
            // open range around the timestamp.
            if (av_seek_frame(m_format.get(), m_stream, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
                avformat_seek_file(m_format.get(), m_stream, INT64_MIN, timestamp, INT64_MAX, 0) <
                    0)
                return false;
            // The flush keeps frames from before the seek out of the result. Unreferencing
            // m_chosen lets the final width check detect that no frame was decoded since the seek.
            avcodec_flush_buffers(m_codec.get());
            av_frame_unref(m_chosen.get());
            m_drained = false;
        }
        for (;;) {
            // Each received frame becomes m_chosen even when it is early, so that at the end of
            // the file the last decoded frame is the answer.
            const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received >= 0) {
                av_frame_unref(m_chosen.get());
                av_frame_move_ref(m_chosen.get(), m_frame.get());
                const int64_t pts = m_chosen->best_effort_timestamp;
                m_chosenTime = pts == AV_NOPTS_VALUE ? std::nan("") : pts * timeBase - fileStart();
                // A frame without a timestamp is accepted at once, because its position cannot be
                // compared.
                if (pts == AV_NOPTS_VALUE || pts * timeBase >= threshold)
                    return true;
                continue;
            }
            // Decoder end after a drain: the last frame decoded stands, and the width check below
            // fails if there was none.
            if (received == AVERROR_EOF)
                break;
            // Anything other than "needs input" is an error. "Needs input" after the drain packet
            // has been sent is also an error, because no more packets can be given.
            if (received != AVERROR(EAGAIN) || m_drained)
                return false;
            const int read = av_read_frame(m_format.get(), m_packet.get());
            // End of input counts as a failure if the I/O layer recorded an error, so a truncated
            // read is not mistaken for the end of the file. Otherwise a null packet starts the
            // drain.
            if (read == AVERROR_EOF) {
                if (m_format->pb && m_format->pb->error < 0)
                    return false;
                m_drained = true;
                avcodec_send_packet(m_codec.get(), nullptr);
                continue;
            }
            if (read < 0)
                return false;
            // A damaged packet is skipped: the frames around it may still decode.
            if (m_packet->stream_index == m_stream)
                avcodec_send_packet(m_codec.get(), m_packet.get());
            av_packet_unref(m_packet.get());
        }
        return m_chosen->width > 0 && m_chosen->height > 0;
    }

    std::optional<QImage> toImage(QSize maxSize) {
        const AVFrame *f = m_chosen.get();
        const AVRational sar = f->sample_aspect_ratio;
        // Applies the sample aspect ratio: 720 pixels with SAR 16/15 display as 768 wide.
        const double displayWidth = f->width * (sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0);
        const bool quarterTurn = m_rotation == 90 || m_rotation == 270;
        const double uprightWidth = quarterTurn ? f->height : displayWidth;
        const double uprightHeight = quarterTurn ? displayWidth : f->height;
        double scale = 1;
        // Fits the upright picture into the box and never enlarges it: upright 1920×1080 in a
        // 640×640 box gives scale 1/3, so the output is 640×360.
        if (maxSize.width() > 0 && maxSize.height() > 0)
            scale =
                std::min({1.0, maxSize.width() / uprightWidth, maxSize.height() / uprightHeight});
        const int outUprightWidth = std::max(1, int(std::lround(uprightWidth * scale)));
        const int outUprightHeight = std::max(1, int(std::lround(uprightHeight * scale)));
        // The scaler works in the frame's own orientation, so the sizes are swapped back for
        // quarter turns and the rotation is applied after scaling.
        const int outWidth = quarterTurn ? outUprightHeight : outUprightWidth;
        const int outHeight = quarterTurn ? outUprightWidth : outUprightHeight;

        // sws_getCachedContext reuses the context when the parameters match; release() hands it
        // over and reset() takes back the returned one.
        m_scaler.reset(sws_getCachedContext(
            m_scaler.release(), f->width, f->height, AVPixelFormat(f->format), outWidth, outHeight,
            AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!m_scaler)
            return std::nullopt;
        // The input range follows the frame's color_range. The output is full-range RGB, and
        // brightness, contrast and saturation are left at their neutral values.
        const int fullRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(yuvMatrixOf(f)), fullRange,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        // The scaler writes whole vectors past a row's end: a picture laid out for it.
        QImage image = PictureBuffers::newImage(QSize(outWidth, outHeight), QImage::Format_RGB32);
        if (image.isNull())
            return std::nullopt;
        // RGB32 is one packed plane, so only the first plane and stride are used.
        uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(m_scaler.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0)
            return std::nullopt;
        // QTransform's positive angle turns clockwise on screen, which matches clockwiseRotation.
        if (m_rotation != 0)
            image = image.transformed(QTransform().rotate(m_rotation));
        return image;
    }

    QString m_path;
    int m_threads = 1;
    bool m_triedOpen = false;
    bool m_open = false;
    int m_stream = -1;
    int m_rotation = 0;
    AvFormatPtr m_format;
    std::unique_ptr<AVCodecContext, AvCodecFreer> m_codec;
    std::unique_ptr<SwsContext, ScalerFreer> m_scaler;
    std::unique_ptr<AVPacket, AvPacketFreer> m_packet{newAvPacket()};
    std::unique_ptr<AVFrame, AvFrameFreer> m_frame{newAvFrame()};
    std::unique_ptr<AVFrame, AvFrameFreer> m_chosen{newAvFrame()};
    // m_chosen is the last frame answered and the decoder stands just after it.
    bool m_positioned = false;
    // The decoder has been told the file ended: it needs a seek before it decodes again.
    bool m_drained = false;
    double m_chosenTime = 0;       // seconds from the file's start; NaN when unknown
    std::optional<QImage> m_image; // m_chosen as answered
};

} // namespace

struct AvFrameGrabber::Impl {
    Impl(const QString &path, std::optional<double> tolerance, QSize maxSize)
        : tolerance(tolerance), maxSize(maxSize),
          decoder(path, GrabLimits::decoderThreads(maxSize)) {}

    void serve(double seconds, Completion &completion) {
        QString error;
        std::optional<QImage> image = decoder.grab(seconds, maxSize, tolerance, &error);
        // Reports the decoded frame's time on success and the requested time on failure.
        const double time = image ? decoder.answeredTime(seconds) : seconds;
        completion(std::move(image), time, error);
    }

    void idle() { decoder.close(); }

    std::optional<double> tolerance;
    QSize maxSize;
    FrameDecoder decoder;
    // Declared last so it is destroyed before the decoder, although the destructor already stops
    // it.
    std::unique_ptr<GrabQueue> queue;
};

// The lambdas hold a raw Impl pointer. This is valid because d owns Impl for the grabber's
// lifetime and the destructor stops the queue before Impl goes.
AvFrameGrabber::AvFrameGrabber(const QString &path, std::optional<double> tolerance, QSize maxSize,
                               double idleSeconds)
    : d(std::make_unique<Impl>(path, tolerance, maxSize)) {
    d->queue = std::make_unique<GrabQueue>(
        [impl = d.get()](double seconds, Completion &completion) {
            impl->serve(seconds, completion);
        },
        !GrabLimits::isSmall(maxSize), idleSeconds, [impl = d.get()] { impl->idle(); });
}

// Stops the worker before d is destroyed, so serve and idle never run on a freed Impl.
AvFrameGrabber::~AvFrameGrabber() { d->queue->stop(); }

void AvFrameGrabber::grabFrame(double seconds, Completion callback) {
    d->queue->push(seconds, std::move(callback));
}

void AvFrameGrabber::cancelPending() { d->queue->cancelPending(); }

bool AvFrameGrabber::isActive() const { return d->queue->hasWorker(); }
