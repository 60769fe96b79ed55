/*
 * Writes an MP4 or WAV file through FFmpeg. open() builds the output context, sets up the video
 * and sound encoders, creates the file, writes the header and, when there is video, starts an
 * encoder thread. appendVideo converts each image into one of three preallocated frames and queues
 * it, and encodePictures encodes the queued frames in order and hands them back to the free list.
 * appendAudio gathers interleaved samples into whole encoder frames. Both paths end in
 * Impl::encode, which writes packets to the shared muxer under muxLock and keeps only the first
 * error. finish() joins the encoder thread, drains both encoders and writes the trailer; abandon()
 * closes the file without one.
 */
#include "AvMediaWriter.h"

#include "platform/av/AvInput.h"
#include "platform/av/PictureBuffers.h"

#include <QFileInfo>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <pthread.h>

// Named, not anonymous: a class of the program holds them, and GCC warns of an
// anonymous type held so when the file is compiled in a unity batch.
namespace AvMediaWriterDetail {

// Lets a unique_ptr free a scaler context with sws_freeContext.
struct SwsFreer {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};

} // namespace AvMediaWriterDetail

namespace {

// Turns an FFmpeg error code into its message, cut to AV_ERROR_MAX_STRING_SIZE bytes.
QString avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

using AvMediaWriterDetail::SwsFreer;

// Samples per channel in each frame handed to an encoder. PCM takes 4800, a tenth of a second at
// 48000 Hz.
constexpr int aacFrame = 1024;
constexpr int pcmFrame = 4800;
// Converted pictures: one being converted while one waits for the encoder and one is encoded.
constexpr int convertedFrames = 3;

} // namespace

// Shared by the feeding threads and the encoder thread. muxLock guards the muxer, `error` and
// `finished`, and pictures.lock guards the picture ring.
struct AvMediaWriter::Impl {
    // Closes the file first when it is still open, then frees the format context.
    struct OutputCloser {
        void operator()(AVFormatContext *c) const {
            if (c->pb)
                avio_closep(&c->pb);
            avformat_free_context(c);
        }
    };
    std::unique_ptr<AVFormatContext, OutputCloser> output;
    std::mutex muxLock; // the muxer and `error`
    QString error;
    // Set only when the video encoder rejects its settings in avcodec_open2.
    bool refused = false;
    bool headerWritten = false;
    // Set by finish() or abandon(); after that, encode() drops every packet instead of writing it.
    bool finished = false;

    // nextPts counts in the codec's time base: frames for video, samples for sound. flushed keeps
    // finish() from draining an encoder twice.
    struct Stream {
        std::unique_ptr<AVCodecContext, AvCodecFreer> codec;
        AVStream *stream = nullptr;
        std::unique_ptr<AVFrame, AvFrameFreer> frame;
        std::unique_ptr<AVPacket, AvPacketFreer> packet;
        qint64 nextPts = 0;
        bool flushed = false;
    };
    std::optional<Stream> video;
    std::optional<Stream> audio;
    std::unique_ptr<SwsContext, SwsFreer> scaler;
    // Chooses the 16-bit RGBA source and 10-bit output over the 8-bit ones.
    bool hdr = false;

    // Pictures are converted to the encoder's format on the appending thread and encoded on
    // the encoder thread, so converting one frame overlaps encoding the one before; the
    // converted frames go round a fixed ring.
    struct Pictures {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::unique_ptr<AVFrame, AvFrameFreer>> frames;
        // These raw pointers refer to frames owned by `frames`. Each frame is in `free`, in
        // `waiting`, or held by one thread while it converts or encodes it.
        std::vector<AVFrame *> free;
        std::deque<AVFrame *> waiting; // converted, in presentation order
        bool closing = false;          // encode what waits, then end
        bool dropping = false;         // end now
    };
    Pictures pictures;
    std::thread encoder;
    std::mutex encoderJoin;
    std::vector<float> pending; // sound not yet a whole encoder frame, interleaved
    std::atomic<qint64> videoFrames{0};
    std::atomic<qint64> audioFrames{0};

    // Only the first message is kept, so the cause is not overwritten by the failures that follow
    // it.
    void fail(const QString &message) {
        std::lock_guard lock(muxLock);
        if (error.isEmpty())
            error = message;
    }
    bool failed() {
        std::lock_guard lock(muxLock);
        return !error.isEmpty();
    }

    // Sends one frame (or the flush) and writes every packet the encoder gives back.
    bool encode(Stream &s, AVFrame *frame) {
        // A null frame puts the encoder into draining, and the loop then takes every packet left.
        int rc = avcodec_send_frame(s.codec.get(), frame);
        if (rc < 0) {
            fail(QStringLiteral("The encoder failed: %1").arg(avErrorText(rc)));
            return false;
        }
        for (;;) {
            rc = avcodec_receive_packet(s.codec.get(), s.packet.get());
            // EAGAIN means the encoder wants more input; EOF means a drain has finished. Neither
            // is a failure.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0) {
                fail(QStringLiteral("The encoder failed: %1").arg(avErrorText(rc)));
                return false;
            }
            // Packet times go from the codec's time base to the stream's, which the muxer may have
            // changed when it wrote the header.
            av_packet_rescale_ts(s.packet.get(), s.codec->time_base, s.stream->time_base);
            s.packet->stream_index = s.stream->index;
            // The lock covers only the write, so the two streams encode at the same time while the
            // muxer sees one packet at a time.
            std::lock_guard lock(muxLock);
            if (!error.isEmpty() || finished) {
                av_packet_unref(s.packet.get());
                return false;
            }
            // The interleaving writer takes the packet's data, leaving the packet ready for the
            // next receive.
            rc = av_interleaved_write_frame(output.get(), s.packet.get());
            if (rc < 0) {
                error = QStringLiteral("The file could not be written: %1").arg(avErrorText(rc));
                return false;
            }
        }
    }

    bool openVideo(const Video &v) {
        // HDR always chooses libx265, whatever codec was asked for.
        const AVCodec *encoder = avcodec_find_encoder_by_name(
            v.hdr || v.codec == VideoCodec::hevc ? "libx265" : "libx264");
        if (!encoder) {
            error = QStringLiteral("The video encoder is missing.");
            return false;
        }
        Stream s;
        s.codec.reset(avcodec_alloc_context3(encoder));
        AVCodecContext *c = s.codec.get();
        c->width = v.width;
        c->height = v.height;
        // The frame duration is reduced to lowest terms. For example, 2/60 has gcd 2 and gives
        // 1/30, while 1001/30000 stays as it is, with a frame rate of 30000/1001. The max guards a
        // gcd of 0.
        const int g = std::gcd(int(v.frameDuration.value), v.frameDuration.timescale);
        c->time_base = AVRational{int(v.frameDuration.value) / std::max(g, 1),
                                  v.frameDuration.timescale / std::max(g, 1)};
        c->framerate = av_inv_q(c->time_base);
        c->pix_fmt = v.hdr ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
        // The encoders take whole kilobits: a tiny frame's rate would read as none at all.
        c->bit_rate = std::max<qint64>(v.bitRate, 1000);
        // At least one frame between key frames.
        c->gop_size = std::max(v.keyFrameInterval, 1);
        c->color_range = AVCOL_RANGE_MPEG;
        // Set on every movie: left unset, players guess and the file reads "unknown".
        c->color_primaries = v.hdr ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
        c->color_trc = v.hdr ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_BT709;
        c->colorspace = v.hdr ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
        // The MP4 muxer wants the codec's header in the stream's extradata, not repeated in the
        // packets.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary *options = nullptr;
        // libx264 reports the H.264 id; every other case here is libx265.
        if (encoder->id == AV_CODEC_ID_H264) {
            c->profile = FF_PROFILE_H264_HIGH;
            av_dict_set(&options, "preset", "medium", 0);
            av_dict_set(&options, "profile", "high", 0);
        } else {
            av_dict_set(&options, "preset", "fast", 0);
            if (v.hdr)
                av_dict_set(&options, "profile", "main10", 0);
            av_dict_set(&options, "x265-params", "log-level=error", 0);
        }
        const int rc = avcodec_open2(c, encoder, &options);
        av_dict_free(&options);
        if (rc < 0) {
            // Lets the caller tell a rejected frame size or setting from other failures.
            refused = true;
            error =
                QStringLiteral("The video encoder refused the settings: %1").arg(avErrorText(rc));
            return false;
        }
        s.stream = avformat_new_stream(output.get(), nullptr);
        avcodec_parameters_from_context(s.stream->codecpar, c);
        if (encoder->id == AV_CODEC_ID_HEVC)
            s.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        s.stream->time_base = c->time_base;
        s.stream->avg_frame_rate = c->framerate;
        s.stream->r_frame_rate = c->framerate;
        // The ring of converted pictures is allocated once, and every frame starts out free.
        for (int i = 0; i < convertedFrames; ++i) {
            std::unique_ptr<AVFrame, AvFrameFreer> f(av_frame_alloc());
            if (!f) {
                error = QStringLiteral("Out of memory.");
                return false;
            }
            f->format = c->pix_fmt;
            f->width = c->width;
            f->height = c->height;
            if (av_frame_get_buffer(f.get(), 0) < 0) {
                error = QStringLiteral("Out of memory.");
                return false;
            }
            pictures.free.push_back(f.get());
            pictures.frames.push_back(std::move(f));
        }
        s.packet.reset(av_packet_alloc());
        // The source formats match the QImage formats appendVideo hands in: 8 bits per channel for
        // SDR, 16 bits for HDR.
        const AVPixelFormat source = v.hdr ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
        // The size stays the same; only the pixel format changes.
        scaler.reset(sws_getContext(v.width, v.height, source, v.width, v.height, c->pix_fmt,
                                    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                    nullptr, nullptr));
        if (!scaler) {
            error = QStringLiteral("The frame converter could not be made.");
            return false;
        }
        const int *matrix = sws_getCoefficients(v.hdr ? SWS_CS_BT2020 : SWS_CS_ITU709);
        // Full-range RGB goes in (source range 1) and limited-range YUV comes out (destination
        // range 0), matching color_range. Brightness is 0, and contrast and saturation are 1.0 in
        // 16.16 fixed point.
        sws_setColorspaceDetails(scaler.get(), matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
        hdr = v.hdr;
        video = std::move(s);
        return true;
    }

    bool openAudio(Container container, const Audio &a) {
        const AVCodec *encoder = avcodec_find_encoder(
            container == Container::wav ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_AAC);
        if (!encoder) {
            error = QStringLiteral("The sound encoder is missing.");
            return false;
        }
        Stream s;
        s.codec.reset(avcodec_alloc_context3(encoder));
        AVCodecContext *c = s.codec.get();
        c->sample_rate = sampleRate;
        av_channel_layout_default(&c->ch_layout, 2);
        // A time base of one sample makes each pts a sample count.
        c->time_base = AVRational{1, sampleRate};
        if (container == Container::wav) {
            c->sample_fmt = AV_SAMPLE_FMT_S32;
            c->bits_per_raw_sample = 24;
        } else {
            c->sample_fmt = AV_SAMPLE_FMT_FLTP;
            c->bit_rate = a.bitRate;
        }
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int rc = avcodec_open2(c, encoder, nullptr);
        if (rc < 0) {
            error =
                QStringLiteral("The sound encoder refused the settings: %1").arg(avErrorText(rc));
            return false;
        }
        s.stream = avformat_new_stream(output.get(), nullptr);
        avcodec_parameters_from_context(s.stream->codecpar, c);
        s.stream->time_base = c->time_base;
        // One frame is reused for every sound frame; encodeAudio gives it fresh buffers each time.
        s.frame.reset(av_frame_alloc());
        s.packet.reset(av_packet_alloc());
        audio = std::move(s);
        return true;
    }

    void encodePictures() {
        pthread_setname_np(pthread_self(), "lumo.encode");
        for (;;) {
            AVFrame *f = nullptr;
            {
                std::unique_lock lock(pictures.lock);
                pictures.changed.wait(lock, [&] {
                    return pictures.dropping || pictures.closing || !pictures.waiting.empty();
                });
                // Dropping ends the thread even with frames waiting. Closing ends it only once the
                // queue is empty.
                if (pictures.dropping || pictures.waiting.empty())
                    return;
                f = pictures.waiting.front();
                pictures.waiting.pop_front();
            }
            // After a failure the rest are only given back, so the appending thread never waits.
            if (!failed() && encode(*video, f))
                ++videoFrames;
            std::lock_guard lock(pictures.lock);
            // Giving the frame back wakes an appendVideo that is waiting for a free frame.
            pictures.free.push_back(f);
            pictures.changed.notify_all();
        }
    }

    // Ends the encoder thread: after what waits is encoded, or at once when `drop`.
    void stopEncoder(bool drop) {
        {
            std::lock_guard lock(pictures.lock);
            pictures.closing = true;
            // Dropping stays set once set, so a later graceful stop can't undo an abandon.
            pictures.dropping = pictures.dropping || drop;
            pictures.changed.notify_all();
        }
        // Joins run one at a time under this lock; after the first join, the thread is no longer
        // joinable.
        std::lock_guard join(encoderJoin);
        if (encoder.joinable())
            encoder.join();
    }

    // One encoder frame of `frames` interleaved samples.
    bool encodeAudio(const float *in, int frames) {
        Stream &s = *audio;
        AVFrame *f = s.frame.get();
        // Drops the previous buffers, which the encoder may still reference, before new ones are
        // allocated.
        av_frame_unref(f);
        f->format = s.codec->sample_fmt;
        f->nb_samples = frames;
        f->sample_rate = sampleRate;
        av_channel_layout_copy(&f->ch_layout, &s.codec->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) {
            fail(QStringLiteral("Out of memory."));
            return false;
        }
        // AAC takes one plane per channel, so the interleaved pairs are split into left and right.
        if (s.codec->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            auto *left = reinterpret_cast<float *>(f->data[0]);
            auto *right = reinterpret_cast<float *>(f->data[1]);
            for (int i = 0; i < frames; ++i) {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
        } else {
            auto *out = reinterpret_cast<qint32 *>(f->data[0]);
            for (int i = 0; i < 2 * frames; ++i) {
                // Non-finite samples become silence, and the rest are clamped to -1 ... 1.
                const float v = std::isfinite(in[i]) ? std::clamp(in[i], -1.0f, 1.0f) : 0.0f;
                // 24 significant bits in the top of 32.
                out[i] = qint32(std::lrint(double(v) * 8388607.0)) * 256;
            }
        }
        // Sound pts counts samples from the start, so each frame begins where the last one ended.
        f->pts = s.nextPts;
        s.nextPts += frames;
        if (!encode(s, f))
            return false;
        audioFrames += frames;
        return true;
    }
};

AvMediaWriter::AvMediaWriter() : d(std::make_unique<Impl>()) {}

AvMediaWriter::~AvMediaWriter() {
    // abandon() closes the file. The stop then joins the encoder thread before Impl, which the
    // thread uses, is freed.
    abandon();
    d->stopEncoder(true);
}

bool AvMediaWriter::open(const QString &path, const Settings &settings) {
    // Errors are stored without the lock here because no encoder thread runs yet.
    if (QString problem = AvLibraries::loadFFmpeg(); !problem.isEmpty()) {
        d->error = problem;
        return false;
    }
    const bool wav = settings.container == Container::wav;
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, wav ? "wav" : "mp4", nullptr) < 0 || !raw) {
        d->error = QStringLiteral("The file format is not available.");
        return false;
    }
    d->output.reset(raw);
    // The "file:" prefix and the file-only whitelist keep a path containing a colon from being
    // read as another protocol.
    const QByteArray url = "file:" + QFileInfo(path).absoluteFilePath().toUtf8();
    raw->url = av_strdup(url.constData());
    raw->protocol_whitelist = av_strdup("file");
    // A WAV file ignores the video settings.
    if (settings.video && !wav && !d->openVideo(*settings.video))
        return false;
    if (settings.audio && !d->openAudio(settings.container, *settings.audio))
        return false;
    if (!d->video && !d->audio) {
        d->error = QStringLiteral("Nothing to write.");
        return false;
    }
    AVDictionary *io = nullptr;
    av_dict_set(&io, "protocol_whitelist", "file", 0);
    int rc = avio_open2(&raw->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &io);
    av_dict_free(&io);
    if (rc < 0) {
        d->error = QStringLiteral("The file could not be created: %1").arg(avErrorText(rc));
        return false;
    }
    AVDictionary *options = nullptr;
    // faststart moves the MP4 index to the front when the trailer is written.
    if (!wav)
        av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(raw, &options);
    av_dict_free(&options);
    if (rc < 0) {
        d->error = QStringLiteral("The file could not be written: %1").arg(avErrorText(rc));
        return false;
    }
    d->headerWritten = true;
    // The thread starts only after the header is written, and is joined by stopEncoder before Impl
    // goes away.
    if (d->video)
        d->encoder = std::thread([impl = d.get()] { impl->encodePictures(); });
    return true;
}

bool AvMediaWriter::encoderRefused() const { return d->refused; }

bool AvMediaWriter::appendVideo(const QImage &frame) {
    if (!d->video || d->failed())
        return false;
    Impl::Stream &s = *d->video;
    const QImage::Format want = d->hdr ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    QImage image = frame;
    // Only the wanted format and the RGBX formats go in unconverted.
    if (image.format() != want && image.format() != QImage::Format_RGBX8888 &&
        image.format() != QImage::Format_RGBX64)
        image = image.convertToFormat(want);
    // The size is checked after conversion, against the encoder's size.
    if (image.width() != s.codec->width || image.height() != s.codec->height) {
        d->fail(QStringLiteral("A frame of the wrong size was handed to the writer."));
        return false;
    }
    Impl::Pictures &pictures = d->pictures;
    AVFrame *f = nullptr;
    {
        std::unique_lock lock(pictures.lock);
        // Blocks while all three frames are in use, so conversion runs at most a few frames ahead
        // of encoding.
        pictures.changed.wait(lock, [&] { return pictures.closing || !pictures.free.empty(); });
        // Closing is set by finish() or abandon(), so a frame arriving after either is refused.
        if (pictures.closing) {
            d->fail(QStringLiteral("A frame was handed to the writer after it finished."));
            return false;
        }
        f = pictures.free.back();
        pictures.free.pop_back();
    }
    // The scaler reads whole vectors, past the end of a row: the last row goes in from a
    // padded copy, so no read passes the end of the frame's own buffer.
    QImage last = PictureBuffers::newImage(QSize(image.width(), 1), image.format());
    // The frame's buffers may still be referenced by the encoder; making them writable copies them
    // when they are.
    const bool writable = !last.isNull() && av_frame_make_writable(f) >= 0;
    if (writable) {
        const int height = image.height();
        const uint8_t *planes[1] = {image.constBits()};
        const int strides[1] = {int(image.bytesPerLine())};
        // Every row but the last is read straight from the image.
        if (height > 1)
            sws_scale(d->scaler.get(), planes, strides, 0, height - 1, f->data, f->linesize);
        std::memcpy(last.bits(), image.constScanLine(height - 1),
                    size_t(image.width()) * size_t(image.depth() / 8));
        const uint8_t *lastPlanes[1] = {last.constBits()};
        const int lastStrides[1] = {int(last.bytesPerLine())};
        // The last row is converted as a one-row slice starting at row height - 1.
        sws_scale(d->scaler.get(), lastPlanes, lastStrides, height - 1, 1, f->data, f->linesize);
        // One pts step is one frame duration, because the time base is the reduced frame duration.
        f->pts = s.nextPts++;
    }
    std::lock_guard lock(pictures.lock);
    if (writable)
        pictures.waiting.push_back(f);
    else
        pictures.free.push_back(f);
    pictures.changed.notify_all();
    if (!writable) {
        d->fail(QStringLiteral("Out of memory."));
        return false;
    }
    // Also reports an encoding failure on an earlier frame.
    return !d->failed();
}

bool AvMediaWriter::appendAudio(const float *samples, qsizetype frames) {
    if (!d->audio || d->failed())
        return false;
    if (frames <= 0)
        return true;
    const bool aac = d->audio->codec->codec_id == AV_CODEC_ID_AAC;
    const int step = aac ? aacFrame : pcmFrame;
    std::vector<float> &pending = d->pending;
    // For example, 2500 AAC frames add 5000 floats. The loop encodes two frames of 1024 samples
    // (4096 floats) and keeps 904 floats, which is 452 frames, for the next call.
    pending.insert(pending.end(), samples, samples + 2 * frames);
    qsizetype done = 0;
    while (qsizetype(pending.size()) - done >= 2 * step) {
        if (!d->encodeAudio(pending.data() + done, step))
            return false;
        done += 2 * step;
    }
    pending.erase(pending.begin(), pending.begin() + done);
    return true;
}

bool AvMediaWriter::finish() {
    // False before a successful open() and on a second call.
    if (!d->headerWritten || d->finished)
        return false;
    // Every appended picture is encoded before the streams are drained.
    d->stopEncoder(false);
    if (d->failed())
        return false;
    if (d->audio && !d->audio->flushed) {
        // The leftover samples, fewer than a whole frame, go out as one shorter frame.
        if (!d->pending.empty() && !d->encodeAudio(d->pending.data(), int(d->pending.size() / 2)))
            return false;
        d->pending.clear();
        // Marked before draining, so a failed drain is not tried again.
        d->audio->flushed = true;
        if (!d->encode(*d->audio, nullptr))
            return false;
    }
    if (d->video && !d->video->flushed) {
        d->video->flushed = true;
        if (!d->encode(*d->video, nullptr))
            return false;
    }
    std::lock_guard lock(d->muxLock);
    if (!d->error.isEmpty())
        return false;
    // The file is closed only after a successful trailer. The writer counts as finished either
    // way.
    int rc = av_write_trailer(d->output.get());
    if (rc >= 0)
        rc = avio_closep(&d->output->pb);
    d->finished = true;
    if (rc < 0) {
        d->error = QStringLiteral("The file could not be finished: %1").arg(avErrorText(rc));
        return false;
    }
    return true;
}

// Sets dropping so the encoder thread quits without encoding what waits; the destructor joins it.
void AvMediaWriter::abandon() {
    {
        std::lock_guard lock(d->pictures.lock);
        d->pictures.dropping = true;
        d->pictures.closing = true;
        d->pictures.changed.notify_all();
    }
    // Closing under muxLock means no packet is being written while the file shuts.
    std::lock_guard lock(d->muxLock);
    if (d->output && d->output->pb)
        avio_closep(&d->output->pb);
    // An earlier error is kept; otherwise the file is marked as stopped.
    if (!d->finished && d->error.isEmpty())
        d->error = QStringLiteral("Writing was stopped.");
    d->finished = true;
}

qint64 AvMediaWriter::videoFramesWritten() const { return d->videoFrames; }
qint64 AvMediaWriter::audioFramesWritten() const { return d->audioFrames; }

QString AvMediaWriter::errorString() const {
    std::lock_guard lock(d->muxLock);
    return d->error;
}
