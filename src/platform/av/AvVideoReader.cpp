/*
 * Opens a local file, takes the first decodable video stream that is not cover art and has a width
 * and a length, and decodes it forward into QImages limited to a time range. Impl holds all libav
 * state: open() sets up the demuxer and decoder and reads the declared size, rotation, rate, start
 * and duration. The first readFrame() moves the status from idle to reading and seeks;
 * decodeNext() then loops receive, read and send until a frame lies in range. convert() scales
 * through a cached swscale context, turns the picture and applies the colour stage. next() and
 * advanceTo() share a decoded-but-unreturned `held` frame, which the next call hands out first.
 */
#include "AvVideoReader.h"

#include "AvInput.h"
#include "DecodedFramePool.h"
#include "PictureBuffers.h"
#include "PlaybackPacing.h"
#include "SourceColor.h"

#include <QMap>
#include <QThread>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Deleter so the unique_ptr frees the scaler through sws_freeContext rather than delete.
struct ScalerFreer {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};

// Returns clockwise degrees in [0, 360); 0 when the display matrix is absent, shorter than nine
// int32 values, or gives a non-finite angle. Example: counter-clockwise 90 gives fmod(-90, 360) =
// -90, plus 360 = 270.
double displayRotation(const AVStream *stream) {
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return 0;
    // FFmpeg gives the counter-clockwise angle of the matrix; display turns clockwise.
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t *>(data));
    if (!std::isfinite(counterClockwise))
        return 0;
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0)
        clockwise += 360.0;
    // A result rounding up to 360 is folded back to 0 so the range stays half-open.
    return clockwise >= 360.0 - 1e-9 ? 0 : clockwise;
}

// The stream's own duration is checked first; the container's counts when the stream gives none or
// a non-positive one.
bool hasLength(const AVFormatContext *context, const AVStream *st) {
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return true;
    return context->duration != AV_NOPTS_VALUE && context->duration > 0;
}

// The first picture stream the probe would take: not cover art, decodable, with a size and a
// length.
int chooseVideoStream(const AVFormatContext *context) {
    // Streams are scanned in index order, so of two qualifying streams the lower index wins.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *st = context->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (avcodec_find_decoder(st->codecpar->codec_id) && st->codecpar->width > 0 &&
            hasLength(context, st))
            return int(i);
    }
    // No qualifying stream; open() turns this into a failure.
    return -1;
}

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry back
// walks the whole dictionary.
QMap<QString, QString> streamTags(const AVStream *st) {
    QMap<QString, QString> tags;
    const AVDictionaryEntry *entry = nullptr;
    while ((entry = av_dict_get(st->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        tags.insert(QString::fromUtf8(entry->key), QString::fromUtf8(entry->value));
    return tags;
}

// The deprecated full-range formats become their plain twins; the range travels separately.
AVPixelFormat plainFormat(AVPixelFormat format, bool *fullRange) {
    // Only the deprecated J formats set *fullRange, and only to true; the caller seeds it from the
    // frame's colour range, so a range already marked full is never cleared.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        *fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

// Every input of sws_getContext and sws_setColorspaceDetails; if any field differs from the cached
// key, convert() builds a new scaler.
struct ScalerKey {
    int width = 0;
    int height = 0;
    AVPixelFormat source = AV_PIX_FMT_NONE;
    int outWidth = 0;
    int outHeight = 0;
    AVPixelFormat target = AV_PIX_FMT_NONE;
    int matrix = -1;
    bool fullRange = false;
    bool operator==(const ScalerKey &) const = default;
};

// The field holding a frame's duration changed name across libavutil versions; callers treat 0 or
// less as unknown.
int64_t frameDuration(const AVFrame *f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return f->duration;
#else
    return f->pkt_duration;
#endif
}

} // namespace

struct AvVideoReader::Impl {
    QString path;
    Settings settings;
    // Replaced in AvVideoReader::open() by the previous Impl's flag, so cancelling reaches every
    // reopen.
    ReadCancelPtr cancel = std::make_shared<ReadCancel>();
    std::shared_ptr<const std::atomic<bool>> givesWay;
    // Moved only by compare-exchange from idle or reading, so once completed, failed or cancelled
    // it stays there.
    std::atomic<Status> status{Status::idle};
    QString error;

    AvFormatPtr format;
    std::unique_ptr<AVCodecContext, AvCodecFreer> codec;
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    std::unique_ptr<AVPacket, AvPacketFreer> packet{newAvPacket()};
    std::unique_ptr<AVFrame, AvFrameFreer> frame{newAvFrame()};
    // A frame decoded to look at its time and not yet returned.
    std::unique_ptr<AVFrame, AvFrameFreer> held{newAvFrame()};
    // Set exactly while `held` keeps a decoded frame not yet returned; its value is that frame's
    // time in seconds.
    std::optional<double> heldPts;
    // The last frame passed while advancing: the one shown unless a later one is.
    std::unique_ptr<AVFrame, AvFrameFreer> passed{newAvFrame()};
    int stream = -1;
    AVRational timeBase{1, 1};
    SourceColor color;

    QSize naturalSize;
    double rotation = 0;
    double frameRate = 0;
    double startTime = 0;
    double duration = 0;

    // Infinite bounds read the whole stream until setTimeRange() narrows them.
    double rangeStart = -std::numeric_limits<double>::infinity();
    double rangeEnd = std::numeric_limits<double>::infinity();
    // Set by the first readFrame(); afterwards setTimeRange() is ignored and no second seek
    // happens.
    bool started = false;
    // True once the flush packet has been sent; a later EAGAIN from the decoder then means
    // failure.
    bool demuxEnded = false;
    // Base for guessing the time of a frame that carries no timestamp.
    double lastPts = -std::numeric_limits<double>::infinity();
    // The furthest display end of any decoded frame, compared against the declared length by
    // endedEarly().
    double reachedEnd = -std::numeric_limits<double>::infinity();

    // Records the error and marks failed only from idle or reading, leaving a cancelled or
    // completed status as it was; returns false so callers can `return fail();`.
    bool fail() {
        error = avReadError(path);
        Status expected = Status::reading;
        if (!status.compare_exchange_strong(expected, Status::failed)) {
            expected = Status::idle;
            status.compare_exchange_strong(expected, Status::failed);
        }
        return false;
    }

    // A read given up because of cancelReading() ends cancelled, not failed.
    bool failOrCancel() {
        if (cancel->isCancelled()) {
            markCancelled();
            return false;
        }
        return fail();
    }

    // compare_exchange_weak may fail spuriously and reloads `current`, so the loop retries until
    // it swaps or finds a state that is already final.
    void markCancelled() {
        Status current = status.load();
        while ((current == Status::idle || current == Status::reading) &&
               !status.compare_exchange_weak(current, Status::cancelled)) {
        }
    }

    // Falls back to 30 fps, i.e. about 0.0333 s, when the stream declares no rate.
    double nominalFrameDuration() const { return frameRate > 0 ? 1.0 / frameRate : 1.0 / 30; }

    // Work ahead of the picture goes in small steps, each after the picture has frames to spare.
    void pace() const {
        if (givesWay)
            PlaybackPacing::giveWay(20, givesWay.get());
    }

    bool open() {
        pace();
        format = openLocalInput(path, cancel);
        // A failed packet or frame allocation is caught here as well as a failed open.
        if (!format || !packet || !frame)
            return failOrCancel();
        pace();
        stream = chooseVideoStream(format.get());
        if (stream < 0)
            return fail();
        // The demuxer drops the other streams' packets; decodeNext() still checks the index of
        // each packet it reads.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (int(i) != stream)
                format->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVStream *st = format->streams[stream];
        timeBase = st->time_base;
        const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0)
            return fail();
        // Lets the decoder read packet timestamps in the stream's time base.
        codec->pkt_timebase = st->time_base;
        // Several readers decode at once (reverse chunks, samplers): a few threads each, no
        // more than the cores the process may run on.
        codec->thread_count =
            std::clamp(QThread::idealThreadCount(), 1, settings.threads > 0 ? settings.threads : 4);
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        // Decoded pictures come from the shared pool rather than the decoder's own allocator.
        codec->get_buffer2 = DecodedFramePool::getBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
        // Without this mark FFmpeg 5 turns frame threading off for a custom get_buffer2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
            return fail();

        naturalSize = QSize(st->codecpar->width, st->codecpar->height);
        rotation = displayRotation(st);
        // The average rate is preferred; if neither rate is valid frameRate stays 0 and the 1/30 s
        // fallback is used.
        for (const AVRational rate : {st->avg_frame_rate, st->r_frame_rate}) {
            if (rate.num > 0 && rate.den > 0) {
                frameRate = av_q2d(rate);
                break;
            }
        }
        // Container times are in AV_TIME_BASE units (microseconds).
        const double fileStart =
            format->start_time != AV_NOPTS_VALUE ? format->start_time / double(AV_TIME_BASE) : 0.0;
        // Example: stream start 1001 in time base 1/1000 gives 1.001 s; without it the container
        // start is used, clamped to 0 or more.
        startTime = st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(timeBase)
                                                     : std::max(0.0, fileStart);
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            duration = st->duration * av_q2d(timeBase);
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            duration =
                std::max(0.0, fileStart + format->duration / double(AV_TIME_BASE) - startTime);
        // A non-finite start or length resets both, so callers never see half the pair.
        if (!std::isfinite(startTime) || !std::isfinite(duration)) {
            startTime = 0;
            duration = 0;
        }
        // Only the two outputs that convert colour need the source's transfer; for the others
        // `color` keeps its default.
        if (settings.output == Output::sdr709 || settings.output == Output::hlg2020) {
            const char *transfer = av_color_transfer_name(st->codecpar->color_trc);
            color = SourceColor::detect(streamTags(st),
                                        transfer ? QString::fromLatin1(transfer) : QString());
        }
        return true;
    }

    bool seekToRangeStart() {
        // No seek when the range starts at or before the stream's start or is infinite; decoding
        // from the top reaches it.
        if (!(rangeStart > startTime + 1e-6) || !std::isfinite(rangeStart))
            return true;
        // Seconds to stream ticks: 2.5 s in time base 1/90000 is 225000.
        const int64_t timestamp = std::llround(rangeStart / av_q2d(timeBase));
        // The backward flag lands on a key frame at or before the time; the second attempt allows
        // any position up to it.
        if (av_seek_frame(format.get(), stream, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(format.get(), stream, INT64_MIN, timestamp, timestamp, 0) < 0) {
            if (cancel->isCancelled())
                return failOrCancel();
            // Unseekable: decoding from the top and dropping reaches the same frames.
            return true;
        }
        // Drops the decoder's buffered frames so nothing from before the jump comes out.
        avcodec_flush_buffers(codec.get());
        return true;
    }

    // A packet whose picture would be dropped unseen, before the range: when no other picture
    // refers to it, it needn't be decoded at all, which makes reaching a frame far from its key
    // frame cheaper. (Frame threads take the setting with each packet.)
    bool shownBeforeRange(const AVPacket &p) const {
        // Example: pts 90000 with time base 1/90000 is 1.0 s; with duration 3000 the span is 1/30
        // s, so the packet is skipped when 1.0333 <= rangeStart + 1e-6.
        if (p.pts == AV_NOPTS_VALUE || !std::isfinite(rangeStart))
            return false;
        const double span = p.duration > 0 ? p.duration * av_q2d(timeBase) : nominalFrameDuration();
        return p.pts * av_q2d(timeBase) + span <= rangeStart + 1e-6;
    }

    // A file cut short ends cleanly for the demuxer; its declared length tells it apart.
    bool endedEarly() const {
        const AVStream *st = format->streams[stream];
        // Only a declared stream length not estimated from bitrate is trusted.
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 ||
            format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return false;
        // Example: start 0, duration 10 s at 25 fps gives a threshold of 10 − 0.25 − 0.08 = 9.67
        // s; decoding that stopped before it fails.
        return reachedEnd < startTime + duration - 0.25 - 2 * nominalFrameDuration();
    }

    // Decodes until a frame inside the range is in `frame`; false when there is none more.
    bool decodeNext() {
        for (;;) {
            if (cancel->isCancelled()) {
                markCancelled();
                return false;
            }
            // Frames already inside the decoder are drained before another packet is read.
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received >= 0) {
                const int64_t ts = frame->best_effort_timestamp;
                const int64_t length = frameDuration(frame.get());
                const double span = length > 0 ? length * av_q2d(timeBase) : nominalFrameDuration();
                // A frame without a timestamp follows the previous one by its span; the very first
                // such frame gets -inf here and falls to startTime below.
                double pts = ts != AV_NOPTS_VALUE ? ts * av_q2d(timeBase) : lastPts + span;
                if (!std::isfinite(pts))
                    pts = startTime;
                lastPts = pts;
                reachedEnd = std::max(reachedEnd, pts + span);
                // Shown before the range: its display interval ends at or before the start.
                if (pts + span <= rangeStart + 1e-6) {
                    av_frame_unref(frame.get());
                    continue;
                }
                // A frame starting at or past the end closes the range: the status completes and
                // the frame is dropped.
                if (pts >= rangeEnd - 1e-6) {
                    av_frame_unref(frame.get());
                    Status expected = Status::reading;
                    status.compare_exchange_strong(expected, Status::completed);
                    return false;
                }
                currentPts = pts;
                return true;
            }
            if (received == AVERROR_EOF) {
                // A clean demuxer end short of the declared length counts as a read failure.
                if (endedEarly())
                    return fail();
                Status expected = Status::reading;
                status.compare_exchange_strong(expected, Status::completed);
                return false;
            }
            // Any decode error, or EAGAIN after the flush packet was sent, ends the read as failed
            // or cancelled.
            if (received != AVERROR(EAGAIN) || demuxEnded)
                return failOrCancel();
            const int read = av_read_frame(format.get(), packet.get());
            if (read == AVERROR_EOF) {
                // End of file with an I/O error pending is a read error, not the end of the
                // stream.
                if (format->pb && format->pb->error < 0)
                    return failOrCancel();
                demuxEnded = true;
                // A null packet puts the decoder into draining, releasing its last buffered
                // frames.
                if (avcodec_send_packet(codec.get(), nullptr) < 0)
                    return fail();
                continue;
            }
            if (read < 0)
                return failOrCancel();
            const bool ours = packet->stream_index == stream;
            if (ours) {
                // Set per packet, so only pictures shown before the range and referenced by no
                // other are left undecoded.
                codec->skip_frame =
                    shownBeforeRange(*packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                pace();
            }
            const int sent = ours ? avcodec_send_packet(codec.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                return fail();
        }
    }

    std::optional<QImage> convert(const AVFrame *f) {
        if (f->width <= 0 || f->height <= 0)
            return std::nullopt;
        // Scaling happens before the turn, so a quarter turn swaps the requested size: scaleTo
        // 1080×1920 at 90° scales to 1920×1080, then turns to 1080×1920.
        const bool quarterTurn = turnDegrees() == 90 || turnDegrees() == 270;
        int outWidth = f->width;
        int outHeight = f->height;
        if (settings.scaleTo.width() > 0 && settings.scaleTo.height() > 0) {
            outWidth = quarterTurn ? settings.scaleTo.height() : settings.scaleTo.width();
            outHeight = quarterTurn ? settings.scaleTo.width() : settings.scaleTo.height();
        }
        // 16-bit output for the deep modes and for HDR sources tone-mapped to SDR, so the later
        // colour stage gets full precision.
        const bool deep = settings.output == Output::rgba64 || settings.output == Output::hlg2020 ||
                          (settings.output == Output::sdr709 && color.isHDR());
        // The frame's own range marking is the start; plainFormat() can only raise it to full.
        bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat source = plainFormat(AVPixelFormat(f->format), &fullRange);
        const AVPixelFormat target = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        const int matrix = yuvMatrixOf(f);
        const ScalerKey key{f->width,  f->height, source, outWidth,
                            outHeight, target,    matrix, fullRange};
        // Building a scaler and its colour tables costs more than a frame: only on a change.
        if (!scaler || !(key == scalerKey)) {
            scaler.reset(sws_getContext(f->width, f->height, source, outWidth, outHeight, target,
                                        // Accurate rounding and full chroma cost three
                                        // times the decode; bilinear keeps reversed play live.
                                        SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler)
                return std::nullopt;
            // Source coefficients follow the frame's matrix and range; the destination gets
            // default coefficients at full range, with brightness 0 and contrast and saturation at
            // 1<<16, which is 1.0 in 16.16 fixed point.
            sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(matrix), fullRange ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            scalerKey = key;
        }
        // Every pixel is written below; a reused buffer saves clearing fresh pages each frame.
        QImage image = PictureBuffers::newImage(
            QSize(outWidth, outHeight), deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
        if (image.isNull())
            return std::nullopt;
        // Packed RGBA has one plane; the other pointers stay null.
        uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0)
            return std::nullopt;
        // The turn works on the scaled picture, which is smaller or at most the same size.
        if (turnDegrees() != 0)
            image = image.transformed(QTransform().rotate(turnDegrees()));
        // Tone mapping or PQ-to-HLG runs last, on the turned RGBA picture.
        switch (settings.output) {
        case Output::sdr709:
            if (color.isHDR())
                image = SourceColor::toneMapToSdr(image, color);
            break;
        case Output::hlg2020:
            if (color.kind() == SourceColor::pq)
                image = SourceColor::pqToHlg(image);
            break;
        default:
            break;
        }
        if (image.isNull())
            return std::nullopt;
        return image;
    }

    // Frames are turned by whole quarters only.
    int turnDegrees() const {
        if (!settings.applyRotation)
            return 0;
        // Rounds to the nearest quarter and wraps negatives: 271° gives lround(3.011) = 3, so 270;
        // -90° gives -1, then (−1 % 4 + 4) % 4 = 3, so 270.
        return int((std::lround(rotation / 90.0) % 4 + 4) % 4) * 90;
    }

    // Decodes the next frame in range into `frame`; false once there is none (see status).
    bool readFrame() {
        // No decoder means open() failed or was never called; a pending cancel is still recorded.
        if (!codec) {
            if (cancel->isCancelled())
                markCancelled();
            return false;
        }
        if (!started) {
            started = true;
            Status expected = Status::idle;
            status.compare_exchange_strong(expected, Status::reading);
            // An empty range (end at or before start) completes without seeking or decoding.
            if (rangeEnd <= rangeStart) {
                expected = Status::reading;
                status.compare_exchange_strong(expected, Status::completed);
                return false;
            }
            if (!seekToRangeStart())
                return false;
        }
        if (cancel->isCancelled())
            markCancelled();
        // Covers a cancel just marked and any earlier failure or completion.
        if (status.load() != Status::reading)
            return false;
        return decodeNext();
    }

    // A frame decoded before the range ended may still be handed out.
    bool readsOn() {
        // A completed status still allows a frame decoded before the end to be handed out.
        if (cancel->isCancelled())
            markCancelled();
        const Status current = status.load();
        return current == Status::reading || current == Status::completed;
    }

    // The decoded frame is released whether or not conversion worked; a cancel outranks a
    // conversion failure.
    std::optional<VideoFrame> deliver(AVFrame *f, double pts) {
        std::optional<QImage> image = convert(f);
        av_frame_unref(f);
        if (cancel->isCancelled()) {
            markCancelled();
            return std::nullopt;
        }
        if (!image) {
            fail();
            return std::nullopt;
        }
        return VideoFrame{pts, std::move(*image)};
    }

    double currentPts = 0;
    ScalerKey scalerKey;
};

AvVideoReader::AvVideoReader() : d(std::make_unique<Impl>()) {}

AvVideoReader::~AvVideoReader() = default;

// A fresh Impl resets every field, so a reopened reader starts idle with a new range.
bool AvVideoReader::open(const QString &path, const Settings &settings) {
    // The cancel flag outlives a reopen, so a guard made for this reader keeps working.
    ReadCancelPtr cancel = d->cancel;
    std::shared_ptr<const std::atomic<bool>> givesWay = d->givesWay;
    d = std::make_unique<Impl>();
    d->cancel = cancel;
    d->givesWay = std::move(givesWay);
    d->path = path;
    d->settings = settings;
    return d->open();
}

void AvVideoReader::setTimeRange(double start, double duration) {
    // Ignored once reading has started.
    if (d->started)
        return;
    // A NaN start reads from the beginning.
    d->rangeStart = std::isnan(start) ? -std::numeric_limits<double>::infinity() : start;
    // A NaN or negative duration makes an empty range, so the first read completes at once.
    d->rangeEnd = std::isnan(duration) || duration < 0 ? d->rangeStart : d->rangeStart + duration;
}

void AvVideoReader::setGivesWay(std::shared_ptr<const std::atomic<bool>> when) {
    d->givesWay = std::move(when);
}

std::optional<VideoFrame> AvVideoReader::next() {
    // A frame that advanceTo() decoded ahead and kept is returned before anything new is decoded.
    if (d->heldPts) {
        if (!d->readsOn())
            return std::nullopt;
        return d->deliver(d->held.get(), *std::exchange(d->heldPts, std::nullopt));
    }
    if (!d->readFrame())
        return std::nullopt;
    return d->deliver(d->frame.get(), d->currentPts);
}

std::optional<VideoFrame> AvVideoReader::advanceTo(double time) {
    std::optional<double> shown;
    // Example: frames at 1.00, 1.04, 1.08 and time 1.05: 1.00 is passed, then 1.04 replaces it,
    // and 1.08 stays held; 1.04 is returned.
    for (;;) {
        if (!d->heldPts) {
            if (!d->readFrame())
                break;
            av_frame_move_ref(d->held.get(), d->frame.get());
            d->heldPts = d->currentPts;
        }
        // A held frame after `time` stays for the next call; if the first one already is, nothing
        // is shown.
        if (*d->heldPts > time)
            break;
        // Passed: the held frame becomes the one shown, and the one before goes unconverted.
        av_frame_unref(d->passed.get());
        av_frame_move_ref(d->passed.get(), d->held.get());
        shown = std::exchange(d->heldPts, std::nullopt);
    }
    // A frame passed before the range completed may still be returned; otherwise the unconverted
    // frame is released.
    if (!shown || !d->readsOn()) {
        av_frame_unref(d->passed.get());
        return std::nullopt;
    }
    return d->deliver(d->passed.get(), *shown);
}

AvVideoReader::Status AvVideoReader::status() const {
    const Status current = d->status.load();
    // Reports cancelled as soon as the flag is set, before the reading thread has marked it.
    if ((current == Status::idle || current == Status::reading) && d->cancel->isCancelled())
        return Status::cancelled;
    return current;
}

// Only raises the shared flag; the reading thread notices it at its next check.
void AvVideoReader::cancelReading() { d->cancel->cancel(); }

ReadCancelPtr AvVideoReader::canceller() const { return d->cancel; }

QSize AvVideoReader::naturalSize() const { return d->naturalSize; }

double AvVideoReader::rotationDegrees() const { return d->rotation; }

double AvVideoReader::frameRate() const { return d->frameRate; }

double AvVideoReader::startTime() const { return d->startTime; }

double AvVideoReader::duration() const { return d->duration; }

QString AvVideoReader::errorString() const { return d->error; }
