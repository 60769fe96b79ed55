/*
 * Decodes one audio stream of a local file into interleaved float samples at the rate and channel
 * count asked for. open() builds a fresh Impl, selects the stream and opens its decoder. Each
 * read() runs fillPending, which calls decodeMore until enough converted samples sit in pending.
 * decodeMore demuxes one packet, then takeFrame and convert resample every frame the decoder
 * yields. seek() repositions the demuxer and sets skipUntilTime, so the next frame with a
 * timestamp trims or pads the output to land on the exact sample. A shared cancel flag stops
 * decoding from any holder.
 */
#include "AvAudioReader.h"

#include "AvInput.h"

#include <QByteArray>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

// Named, not anonymous: Impl holds it, and in a unity batch GCC warns of that.
namespace AvAudioReaderDetail {

struct ResamplerFreer {
    // swr_free takes a pointer to the pointer, so the deleter hands it the address of its own
    // copy.
    void operator()(SwrContext *s) const { swr_free(&s); }
};

} // namespace AvAudioReaderDetail

// All of a reader's state; open() replaces it whole, so a reopened reader starts clean.
struct AvAudioReader::Impl {
    QString path;
    Options options;
    ReadCancelPtr cancel = std::make_shared<ReadCancel>();
    int outRate = 0;
    int outChannels = 0;
    AvFormatPtr format;
    std::unique_ptr<AVCodecContext, AvCodecFreer> codec;
    std::unique_ptr<SwrContext, AvAudioReaderDetail::ResamplerFreer> resampler;
    std::unique_ptr<AVPacket, AvPacketFreer> packet{newAvPacket()};
    std::unique_ptr<AVFrame, AvFrameFreer> frame{newAvFrame()};
    // The resampler writes here, aligned and padded as FFmpeg's own samples; kept while large
    // enough.
    std::unique_ptr<AVFrame, AvFrameFreer> converted{newAvFrame()};
    int stream = -1;
    // The input terms the current resampler was built for, compared against each frame by
    // needsNewResampler.
    int resamplerInRate = 0;
    int resamplerInFormat = -1;
    AVChannelLayout resamplerInLayout{};

    // Converted samples not yet handed out start at pending[head].
    QList<float> pending;
    // Counts floats, not frames; it moves forward as samples are handed out and is reset when
    // advance() compacts pending.
    qsizetype head = 0;

    bool demuxEnded = false;
    bool decoderDrained = false;
    bool resamplerDrained = false;
    bool used = false;                   // read or sought since opening
    std::optional<double> skipUntilTime; // stream seconds after a seek
    // Positive: output frames still to drop after a seek, carried across frames.
    qsizetype skipFrames = 0;            // negative: silence to put before the next decoded frame
    // The latest end time of any decoded frame; endedEarly compares it with the declared length.
    int64_t reachedEnd = AV_NOPTS_VALUE; // stream time base
    bool failed = false;
    QString error;

    // A layout is only ever set with FFmpeg's libraries open (an empty one holds nothing).
    ~Impl() {
        if (resamplerInLayout.nb_channels > 0)
            av_channel_layout_uninit(&resamplerInLayout);
    }

    // Returns false so callers can write return fail(); failed then stops every later read and
    // seek.
    bool fail() {
        failed = true;
        error = avReadError(path);
        return false;
    }

    double startOffset() const {
        return format->start_time != AV_NOPTS_VALUE ? format->start_time / double(AV_TIME_BASE)
                                                    : 0.0;
    }

    bool configureResampler(const AVFrame *f) {
        AVChannelLayout inLayout{};
        // An unspecified or invalid layout is replaced by the default layout for its channel
        // count.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            !av_channel_layout_check(&f->ch_layout))
            av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&inLayout, &f->ch_layout);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, outChannels);
        SwrContext *s = nullptr;
        // The output is always interleaved float at outRate in the default layout for outChannels.
        int result = swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                                         AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        // The default mix lowers a mono source by 3 dB on each side; a mono source should
        // sound at its own level on every output channel.
        if (result >= 0 && inLayout.nb_channels == 1) {
            const std::vector<double> ones(outChannels, 1.0);
            // One input column of ones, so each output channel gets the mono input at full gain.
            result = swr_set_matrix(s, ones.data(), 1);
        }
        if (result >= 0)
            result = swr_init(s);
        av_channel_layout_uninit(&outLayout);
        // The context is kept even when setup failed; fail() has then marked the reader failed, so
        // it is not used again.
        resampler.reset(s);
        av_channel_layout_uninit(&resamplerInLayout);
        // The copied layout now belongs to the member, and the previous one is released first.
        resamplerInLayout = inLayout;
        resamplerInRate = f->sample_rate;
        resamplerInFormat = f->format;
        return result >= 0 || fail();
    }

    bool needsNewResampler(const AVFrame *f) const {
        // Channel counts are always compared. Full layouts are compared only when the frame names
        // an order, because an unspecified layout was replaced by a default one and would never
        // match.
        return !resampler || f->sample_rate != resamplerInRate || f->format != resamplerInFormat ||
               f->ch_layout.nb_channels != resamplerInLayout.nb_channels ||
               (f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
                av_channel_layout_compare(&f->ch_layout, &resamplerInLayout) != 0);
    }

    // Room for `samples` converted frames in `converted`.
    bool holdConverted(int samples) {
        // At least one frame is asked for, and an existing buffer is reused while it is large
        // enough.
        samples = std::max(samples, 1);
        if (converted->data[0] && converted->nb_samples >= samples)
            return true;
        av_frame_unref(converted.get());
        converted->format = AV_SAMPLE_FMT_FLT;
        converted->nb_samples = samples;
        av_channel_layout_default(&converted->ch_layout, outChannels);
        return av_frame_get_buffer(converted.get(), 0) >= 0;
    }

    // Converts a decoded frame, or with none flushes what the resampler still holds.
    bool convert(const AVFrame *f) {
        if (f && needsNewResampler(f) && !configureResampler(f))
            return false;
        if (!resampler)
            return true;
        if (skipFrames < 0) {
            // Negative skipFrames means the frame starts after the seek target: that many frames
            // of silence go ahead of its samples.
            pending.insert(pending.size(), -skipFrames * outChannels, 0.0f);
            skipFrames = 0;
        }
        // An upper bound on the output, including samples the resampler still holds; with no frame
        // it sizes the flush.
        const int capacity = swr_get_out_samples(resampler.get(), f ? f->nb_samples : 0);
        if (capacity < 0 || !holdConverted(capacity))
            return fail();
        uint8_t *out = converted->data[0];
        const int got = swr_convert(resampler.get(), &out, capacity,
                                    f ? const_cast<const uint8_t **>(f->extended_data) : nullptr,
                                    f ? f->nb_samples : 0);
        if (got < 0)
            return fail();
        const qsizetype before = pending.size();
        pending.resize(before + qsizetype(got) * outChannels);
        std::copy_n(reinterpret_cast<const float *>(out), qsizetype(got) * outChannels,
                    pending.data() + before);
        // Example: with 1500 frames to skip and 1024 converted, all 1024 go and 476 are carried to
        // the next frame.
        const qsizetype dropped = std::min<qsizetype>(skipFrames, got);
        if (dropped > 0) {
            pending.remove(before, dropped * outChannels);
            skipFrames -= dropped;
        }
        return true;
    }

    bool takeFrame(const AVFrame *f) {
        const AVRational timeBase = format->streams[stream]->time_base;
        const int64_t pts = f->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && f->sample_rate > 0) {
            // Example: 1024 samples at 48 kHz in a 1/48000 time base end 1024 ticks after the
            // frame's pts.
            const int64_t end =
                pts + av_rescale_q(f->nb_samples, AVRational{1, f->sample_rate}, timeBase);
            if (reachedEnd == AV_NOPTS_VALUE || end > reachedEnd)
                reachedEnd = end;
            if (skipUntilTime) {
                const double frameTime = pts * av_q2d(timeBase);
                // Example: target 10.0 s, a frame at 9.98 s and 48 kHz give 960 frames to drop. A
                // frame at 10.01 s gives -480, which means silence unless silenceBeforeStart is
                // off, in which case it is clamped to 0.
                skipFrames = std::llround((*skipUntilTime - frameTime) * outRate);
                if (!options.silenceBeforeStart)
                    skipFrames = std::max<qsizetype>(skipFrames, 0);
            }
        }
        // Cleared even for a frame without a timestamp, so only the first frame after a seek sets
        // the skip.
        skipUntilTime.reset();
        return convert(f);
    }

    // A file cut short ends cleanly for the demuxer; its declared length tells it apart.
    bool endedEarly() const {
        const AVStream *st = format->streams[stream];
        // Without a declared length, or with one estimated from the bit rate, a short file cannot
        // be told apart and is taken as complete.
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 ||
            format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return false;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const double missing =
            (reachedEnd == AV_NOPTS_VALUE ? double(st->duration)
                                          : double(start + st->duration - reachedEnd)) *
            av_q2d(st->time_base);
        // Example: a stream declared to last 60 s whose frames stop at 59.5 s is 0.5 s short and
        // fails.
        return missing > 0.2;
    }

    bool decodeMore() {
        if (cancel->isCancelled())
            return fail();
        if (!demuxEnded) {
            const int result = av_read_frame(format.get(), packet.get());
            if (result == AVERROR_EOF) {
                demuxEnded = true;
                // An I/O error can show up as end of file; it counts as failure, not as the end.
                if (format->pb && format->pb->error < 0)
                    return fail();
                // A null packet puts the decoder into draining, so it yields its last frames and
                // then AVERROR_EOF.
                if (avcodec_send_packet(codec.get(), nullptr) < 0)
                    return fail();
            } else if (result < 0) {
                return fail();
            } else {
                const bool ours = packet->stream_index == stream;
                const int sent = ours ? avcodec_send_packet(codec.get(), packet.get()) : 0;
                av_packet_unref(packet.get());
                // EAGAIN is not counted as failure.
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    return fail();
                // A packet of another stream ends this round; fillPending's loop calls again.
                if (!ours)
                    return true;
            }
        }
        int result;
        // Every frame the decoder has ready is taken before returning.
        while ((result = avcodec_receive_frame(codec.get(), frame.get())) >= 0) {
            const bool ok = takeFrame(frame.get());
            av_frame_unref(frame.get());
            if (!ok)
                return false;
        }
        if (result == AVERROR_EOF)
            decoderDrained = true;
        else if (result != AVERROR(EAGAIN))
            return fail();
        // Once the decoder is drained, the resampler is flushed exactly once, and only then is the
        // length checked.
        if (decoderDrained && !resamplerDrained) {
            if (!convert(nullptr))
                return false;
            resamplerDrained = true;
            if (endedEarly())
                return fail();
        }
        return true;
    }

    // Decodes until `frames` frames are pending or the sound is over.
    bool fillPending(qsizetype frames) {
        // A cancel seen here marks the reader failed once, so errorString has a message.
        if (cancel->isCancelled() && !failed)
            fail();
        if (!codec || failed)
            return false;
        used = true;
        // Counted in floats: frames times channels.
        const qsizetype wanted = std::max<qsizetype>(frames, 0) * outChannels;
        while (pending.size() - head < wanted && !resamplerDrained) {
            if (!decodeMore())
                return false;
        }
        return true;
    }

    qsizetype takenFor(qsizetype frames) const {
        return std::min(std::max<qsizetype>(frames, 0) * outChannels, pending.size() - head);
    }

    void advance(qsizetype taken) {
        head += taken;
        // Compacting once more than half is consumed keeps removal costs proportional to what was
        // read.
        if (head > pending.size() / 2) {
            pending.remove(0, head);
            head = 0;
        }
    }

    double streamStartTime() const {
        const AVStream *st = format->streams[stream];
        return st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(st->time_base) : 0.0;
    }
};

AvAudioReader::AvAudioReader() : d(std::make_unique<Impl>()) {}

AvAudioReader::~AvAudioReader() = default;

bool AvAudioReader::open(const QString &path, int sampleRate, int channelCount) {
    return open(path, sampleRate, channelCount, Options{});
}

bool AvAudioReader::open(const QString &path, int sampleRate, int channelCount,
                         const Options &options) {
    // The cancel flag outlives a reopen, so a guard made for this reader keeps working.
    const ReadCancelPtr cancel = options.cancel ? options.cancel : d->cancel;
    // Everything except the cancel flag starts over, so a failed reader can be reopened.
    d = std::make_unique<Impl>();
    d->cancel = cancel;
    d->options = options;
    d->path = path;
    d->outRate = sampleRate;
    d->outChannels = channelCount;
    // Rates up to one million and up to 64 channels are accepted; anything else fails before the
    // file is touched.
    if (sampleRate <= 0 || sampleRate > 1'000'000 || channelCount <= 0 || channelCount > 64)
        return d->fail();
    d->format = openLocalInput(path, d->cancel);
    if (!d->format)
        return d->fail();
    if (options.streamIndex >= 0) {
        // An explicit index must name an audio stream, else the reader fails; without one, the
        // first audio stream is taken.
        if (unsigned(options.streamIndex) < d->format->nb_streams &&
            d->format->streams[options.streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            d->stream = options.streamIndex;
    } else {
        for (unsigned i = 0; i < d->format->nb_streams; ++i) {
            if (d->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                d->stream = int(i);
                break;
            }
        }
    }
    if (d->stream < 0)
        return d->fail();
    AVStream *st = d->format->streams[d->stream];
    for (unsigned i = 0; i < d->format->nb_streams; ++i) {
        // Discarding the other streams lets the demuxer skip their packets.
        if (int(i) != d->stream)
            d->format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVCodec *decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder || !d->packet || !d->frame)
        return d->fail();
    d->codec.reset(avcodec_alloc_context3(decoder));
    if (!d->codec || avcodec_parameters_to_context(d->codec.get(), st->codecpar) < 0)
        return d->fail();
    // Gives the decoder the stream's time base for the timestamps it returns.
    d->codec->pkt_timebase = st->time_base;
    if (avcodec_open2(d->codec.get(), decoder, nullptr) < 0)
        return d->fail();
    return true;
}

std::optional<QList<float>> AvAudioReader::read(qsizetype frames) {
    if (!d->fillPending(frames))
        return std::nullopt;
    const qsizetype taken = d->takenFor(frames);
    // Fewer frames than asked, or none, means the sound is over.
    QList<float> out = d->pending.mid(d->head, taken);
    d->advance(taken);
    return out;
}

qsizetype AvAudioReader::read(float *out, qsizetype frames) {
    if (!d->fillPending(frames))
        return -1;
    const qsizetype taken = d->takenFor(frames);
    std::copy_n(d->pending.constData() + d->head, taken, out);
    d->advance(taken);
    // Floats copied are turned back into frames.
    return taken / d->outChannels;
}

void AvAudioReader::cancelReading() { d->cancel->cancel(); }

ReadCancelPtr AvAudioReader::canceller() const { return d->cancel; }

bool AvAudioReader::isCancelled() const { return d->cancel->isCancelled(); }

bool AvAudioReader::seek(double seconds) { return seek(seconds, d->outRate); }

bool AvAudioReader::seek(double seconds, int sampleRate) {
    if (!d->codec || d->failed || !std::isfinite(seconds))
        return false;
    if (sampleRate <= 0 || sampleRate > 1'000'000)
        return d->fail();
    const bool streamTimeline = d->options.streamTimeline;
    // Example: off the stream timeline, with a container starting at 1.4 s, a seek to 2 s targets
    // 3.4 s; negative seconds are clamped to 0 first.
    const double target = streamTimeline ? seconds : std::max(seconds, 0.0) + d->startOffset();
    // Landing earlier by the preroll time lets the decoder settle; skipUntilTime still drops
    // everything before the target.
    const double landing = target - std::max(d->options.seekPrerollTime, 0.0);
    const AVStream *st = d->format->streams[d->stream];
    const int64_t timestamp = std::llround(landing / av_q2d(st->time_base));
    const double streamStart = d->streamStartTime();
    // Fresh from opening at the top, the skipping after a seek reaches the place by itself.
    const bool atTop = streamTimeline && !d->used && landing <= streamStart;
    if (!atTop) {
        // A backward seek to a keyframe is tried first, then a seek that ends at or before the
        // timestamp (stream timeline) or a seek to any frame. Success flushes the decoder's
        // buffered frames.
        if (av_seek_frame(d->format.get(), d->stream, timestamp, AVSEEK_FLAG_BACKWARD) >= 0 ||
            (streamTimeline
                 ? avformat_seek_file(d->format.get(), d->stream, INT64_MIN, timestamp, timestamp,
                                      0) >= 0
                 : av_seek_frame(d->format.get(), d->stream, timestamp, AVSEEK_FLAG_ANY) >= 0))
            avcodec_flush_buffers(d->codec.get());
        else if (!streamTimeline || d->used)
            return d->fail();
        // Unseekable yet fresh: from the top the skipping reaches the same place.
    }
    d->used = true;
    // The rate may change here, and the resampler is rebuilt at the new rate on the next frame.
    d->outRate = sampleRate;
    d->resampler.reset();
    d->pending.clear();
    d->head = 0;
    d->demuxEnded = d->decoderDrained = d->resamplerDrained = false;
    d->skipUntilTime = target;
    d->skipFrames = 0;
    d->reachedEnd = AV_NOPTS_VALUE;
    if (d->options.seekPastEndIsEnd && target > streamStart)
        d->reachedEnd = std::llround(target / av_q2d(st->time_base));
    return true;
}

double AvAudioReader::duration() const {
    if (!d->format || d->stream < 0)
        return 0;
    const AVStream *st = d->format->streams[d->stream];
    // The stream's declared length comes first, then the container's, else 0; neither is shifted
    // by the start time.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return st->duration * av_q2d(st->time_base);
    if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        return d->format->duration / double(AV_TIME_BASE);
    return 0;
}

int AvAudioReader::sampleRate() const { return d->outRate; }

int AvAudioReader::channelCount() const { return d->outChannels; }

QString AvAudioReader::errorString() const { return d->error; }
