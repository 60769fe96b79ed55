/*
 * Writes a short HEVC clip in a MOV container in which every frame has the same horizontal luma
 * ramp, given by signalAt, with neutral chroma. The clip is either 8-bit BT.709 or 10-bit BT.2020
 * HLG. lumaCodes decodes the frame shown at a time and returns 10-bit luma codes at given points,
 * with an empty entry wherever that fails. transferName reports the transfer characteristic of a
 * file's video stream, renaming the two kinds this writer produces.
 */
#include "platform/av/AvGreyClip.h"

#include "platform/av/AvAsset.h"
#include "platform/av/AvInput.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace AvGreyClip {

namespace {

// avformat_free_context does not close the I/O context, so it is closed first when one was opened.
struct OutputCloser {
    void operator()(AVFormatContext *c) const {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct SwsFreer {
    void operator()(SwsContext *c) const { sws_freeContext(c); }
};

// Stores the message only when the caller asked for one, and returns false so that callers can
// return its result directly.
bool failed(QString *error, const QString &text) {
    if (error)
        *error = text;
    return false;
}

// Sends one frame (or the flush) and muxes what comes back.
bool encodeInto(AVFormatContext *out, AVCodecContext *codec, AVStream *stream, AVFrame *frame,
                AVPacket *packet) {
    // A null frame puts the encoder into flush mode. EAGAIN or EOF then means every available
    // packet has been written.
    if (avcodec_send_frame(codec, frame) < 0)
        return false;
    for (;;) {
        const int rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        // Packets come out in the codec's 1/fps base and are rescaled to the stream's base, which
        // the muxer may have changed when writing the header.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(out, packet) < 0)
            return false;
    }
}

} // namespace

bool write(const QString &path, const Spec &spec, const std::function<double(int x)> &signalAt,
           QString *error) {
    if (spec.width < 2 || spec.height < 2 || spec.frames < 1 || spec.fps < 1)
        return failed(error, QStringLiteral("The clip's size is not valid."));
    if (const QString problem = AvLibraries::loadFFmpeg(); !problem.isEmpty())
        return failed(error, problem);
    // Any old file is removed first, so that a failed write does not leave the previous clip to be
    // read back.
    QFile::remove(path);
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mov", nullptr) < 0 || !raw)
        return failed(error, QStringLiteral("The file format is not available."));
    std::unique_ptr<AVFormatContext, OutputCloser> out(raw);
    // The "file:" prefix and the protocol whitelist below keep the path from being read as any
    // other protocol.
    const QByteArray url = "file:" + QFileInfo(path).absoluteFilePath().toUtf8();

    // Fails when the FFmpeg build has no libx265.
    const AVCodec *encoder = avcodec_find_encoder_by_name("libx265");
    if (!encoder)
        return failed(error, QStringLiteral("The video encoder is missing."));
    std::unique_ptr<AVCodecContext, AvCodecFreer> codec(avcodec_alloc_context3(encoder));
    AVCodecContext *c = codec.get();
    c->width = spec.width;
    c->height = spec.height;
    // Time base 1/fps makes each frame's pts its frame number.
    c->time_base = AVRational{1, spec.fps};
    c->framerate = AVRational{spec.fps, 1};
    c->pix_fmt = spec.hdr ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    c->color_range = AVCOL_RANGE_MPEG;
    c->color_primaries = spec.hdr ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    c->color_trc = spec.hdr ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_BT709;
    c->colorspace = spec.hdr ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "profile", spec.hdr ? "main10" : "main", 0);
    // Near lossless: the checks compare codes within a few steps.
    av_dict_set(&options, "crf", "4", 0);
    av_dict_set(&options, "x265-params", "log-level=error", 0);
    const int opened = avcodec_open2(c, encoder, &options);
    // Options the encoder did not consume are left in the dictionary and freed here.
    av_dict_free(&options);
    if (opened < 0)
        return failed(error, QStringLiteral("The video encoder refused the settings."));

    AVStream *stream = avformat_new_stream(out.get(), nullptr);
    if (!stream)
        return failed(error, QStringLiteral("Out of memory."));
    avcodec_parameters_from_context(stream->codecpar, c);
    stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    stream->time_base = c->time_base;

    AVDictionary *io = nullptr;
    av_dict_set(&io, "protocol_whitelist", "file", 0);
    const int created = avio_open2(&out->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &io);
    av_dict_free(&io);
    if (created < 0)
        return failed(error, QStringLiteral("The file could not be created."));
    if (avformat_write_header(out.get(), nullptr) < 0)
        return failed(error, QStringLiteral("The file could not be written."));

    // One row of luma codes serves every row; chroma is neutral.
    const int bits = spec.hdr ? 10 : 8;
    // Limited-range luma: 8-bit codes run from 16 to 235 and 10-bit from 64 to 940, with chroma
    // centred at the midpoint. For HDR, signal 0.5 gives 64 + 438 = 502.
    const double black = spec.hdr ? 64 : 16, range = spec.hdr ? 876 : 219;
    const int neutral = spec.hdr ? 512 : 128;
    QList<int> row(spec.width);
    for (int x = 0; x < spec.width; ++x)
        row[x] = int(std::lround(black + range * std::clamp(signalAt(x), 0.0, 1.0)));

    std::unique_ptr<AVFrame, AvFrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, AvPacketFreer> packet(av_packet_alloc());
    if (!frame || !packet)
        return failed(error, QStringLiteral("Out of memory."));
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return failed(error, QStringLiteral("Out of memory."));
    // 10-bit samples are written as 16-bit words and 8-bit samples as bytes, row by row, following
    // each plane's linesize.
    const auto fill = [&](int plane, int width, int height, auto valueAt) {
        for (int y = 0; y < height; ++y) {
            uint8_t *line = frame->data[plane] + qsizetype(y) * frame->linesize[plane];
            for (int x = 0; x < width; ++x) {
                if (bits == 10)
                    reinterpret_cast<uint16_t *>(line)[x] = uint16_t(valueAt(x));
                else
                    line[x] = uint8_t(valueAt(x));
            }
        }
    };
    for (int n = 0; n < spec.frames; ++n) {
        // The encoder may still hold the previous frame's buffer. Making the frame writable can
        // give it a new buffer, which is why every plane is refilled each frame.
        if (av_frame_make_writable(frame.get()) < 0)
            return failed(error, QStringLiteral("Out of memory."));
        fill(0, spec.width, spec.height, [&](int x) { return row[x]; });
        // 4:2:0 chroma is half the size rounded up: width 5 gives 3.
        const int chromaW = (spec.width + 1) / 2, chromaH = (spec.height + 1) / 2;
        fill(1, chromaW, chromaH, [&](int) { return neutral; });
        fill(2, chromaW, chromaH, [&](int) { return neutral; });
        frame->pts = n;
        if (!encodeInto(out.get(), c, stream, frame.get(), packet.get()))
            return failed(error, QStringLiteral("The encoder failed."));
    }
    // Flushes the encoder's delayed packets before the trailer, so the last frames reach the file.
    if (!encodeInto(out.get(), c, stream, nullptr, packet.get()) || av_write_trailer(out.get()) < 0)
        return failed(error, QStringLiteral("The file could not be written."));
    return true;
}

QList<std::optional<int>> lumaCodes(const QString &path, const QList<QPoint> &points,
                                    double seconds) {
    // Every entry starts empty, and each early return hands back this list.
    QList<std::optional<int>> codes(points.size());
    const AvFormatPtr input = openLocalInput(path);
    if (!input)
        return codes;
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return codes;
    AVStream *stream = input->streams[index];
    std::unique_ptr<AVCodecContext, AvCodecFreer> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return codes;
    const double timeBase = av_q2d(stream->time_base);
    // Requested seconds count from the stream's start time, or from 0 when it has none. The seek
    // result is ignored because decoding forward still finds the frame.
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    av_seek_frame(input.get(), index, start + int64_t(seconds / timeBase), AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVFrame, AvFrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, AvPacketFreer> packet(av_packet_alloc());
    if (!frame || !packet)
        return codes;
    bool found = false, draining = false;
    // Feeds packets until a frame reaches the time. After the input ends, a drain follows, and
    // running out of frames returns the empty codes.
    while (!found) {
        int rc = avcodec_receive_frame(codec.get(), frame.get());
        if (rc == AVERROR(EAGAIN)) {
            if (draining)
                return codes;
            rc = av_read_frame(input.get(), packet.get());
            if (rc < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else {
                if (packet->stream_index == index)
                    avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
            }
            continue;
        }
        if (rc < 0)
            return codes;
        const int64_t pts = frame->best_effort_timestamp;
        // A frame shown at the asked time counts even when its stamp rounds a hair below it.
        found = pts != AV_NOPTS_VALUE && double(pts - start) * timeBase + 1e-4 >= seconds;
    }

    // Read as 10-bit 4:2:0, where the word is the code.
    std::unique_ptr<AVFrame, AvFrameFreer> ten(av_frame_alloc());
    // Frames that are already 10-bit little-endian 4:2:0 are read directly. Others are converted
    // at the same size with point sampling.
    const AVFrame *luma = frame.get();
    if (frame->format != AV_PIX_FMT_YUV420P10LE) {
        std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(
            frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height,
            AV_PIX_FMT_YUV420P10LE, SWS_POINT, nullptr, nullptr, nullptr));
        ten->format = AV_PIX_FMT_YUV420P10LE;
        ten->width = frame->width;
        ten->height = frame->height;
        if (!sws || av_frame_get_buffer(ten.get(), 0) < 0 ||
            sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, ten->data,
                      ten->linesize) <= 0)
            return codes;
        luma = ten.get();
    }
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPoint p = points[i];
        // Points outside the picture keep an empty entry.
        if (p.x() < 0 || p.y() < 0 || p.x() >= luma->width || p.y() >= luma->height)
            continue;
        const auto *line = reinterpret_cast<const uint16_t *>(luma->data[0] +
                                                              qsizetype(p.y()) * luma->linesize[0]);
        codes[i] = line[p.x()];
    }
    return codes;
}

// Empty and "unknown" give no name, the HLG and BT.709 FFmpeg names are renamed, and every other
// name passes through unchanged.
std::optional<QString> transferNameOf(const QString &ffmpegName) {
    if (ffmpegName.isEmpty() || ffmpegName == QLatin1String("unknown"))
        return std::nullopt;
    if (ffmpegName == QLatin1String("arib-std-b67"))
        return QStringLiteral("ITU_R_2100_HLG");
    if (ffmpegName == QLatin1String("bt709"))
        return QStringLiteral("ITU_R_709_2");
    return ffmpegName;
}

// No value when the file cannot be opened as an asset or has no video stream.
std::optional<QString> transferName(const QString &path) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return std::nullopt;
    const AvAsset::Stream *video = opened.asset->videoStream();
    return video ? transferNameOf(video->colorTransfer) : std::nullopt;
}

} // namespace AvGreyClip
