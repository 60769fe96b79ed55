// Files with 3GPP timed text written sample by sample through libavformat, so tests can store
// exactly the bytes they want (damaged lengths, byte-order marks, style boxes).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

struct TimedTextSample {
    int stream = 0;
    int startMs = 0;
    int durationMs = 0;
    QByteArray bytes;
};

// A sample of `text` as UTF-8 behind its 16-bit big-endian length.
inline QByteArray timedText(const QByteArray &text) {
    QByteArray out;
    out.append(char(text.size() >> 8));
    out.append(char(text.size() & 0xff));
    return out + text;
}

// Writes `streams` text streams and the samples (in file order) to `path`; the container
// follows the name (.mp4 stores "tx3g", .mov "text"). False when libavformat refused.
inline bool writeTimedText(const QString &path, int streams,
                           const QList<TimedTextSample> &samples) {
    // The sample description: flags, justification, colours, a box, one style, a font table.
    static const unsigned char description[] = {
        0, 0,    0,   0,   1,   0xff, 0, 0, 0, 0,    0,    0,    0,    0,    0,   0,
        0, 0,    0,   0,   0,   0,    0, 1, 0, 0x12, 0xff, 0xff, 0xff, 0xff, 0,   0,
        0, 0x12, 'f', 't', 'a', 'b',  0, 1, 0, 1,    5,    'S',  'e',  'r',  'i', 'f'};
    const QByteArray name = path.toUtf8();
    AVFormatContext *context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, nullptr, name.constData()) < 0)
        return false;
    bool ok = true;
    for (int i = 0; i < streams && ok; ++i) {
        AVStream *s = avformat_new_stream(context, nullptr);
        ok = s != nullptr;
        if (!ok)
            break;
        s->time_base = AVRational{1, 1000};
        s->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        s->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
        s->codecpar->extradata =
            static_cast<uint8_t *>(av_mallocz(sizeof description + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(s->codecpar->extradata, description, sizeof description);
        s->codecpar->extradata_size = sizeof description;
    }
    ok = ok && avio_open(&context->pb, name.constData(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(context, nullptr) >= 0;
    for (const TimedTextSample &sample : samples) {
        if (!ok)
            break;
        AVPacket *packet = av_packet_alloc();
        ok = packet && av_new_packet(packet, int(sample.bytes.size())) >= 0;
        if (ok) {
            memcpy(packet->data, sample.bytes.constData(), size_t(sample.bytes.size()));
            packet->stream_index = sample.stream;
            const AVRational ms{1, 1000};
            const AVRational base = context->streams[sample.stream]->time_base;
            packet->pts = packet->dts = av_rescale_q(sample.startMs, ms, base);
            packet->duration = av_rescale_q(sample.durationMs, ms, base);
            packet->flags |= AV_PKT_FLAG_KEY;
            ok = av_write_frame(context, packet) >= 0;
        }
        av_packet_free(&packet);
    }
    if (ok)
        ok = av_write_trailer(context) >= 0;
    if (context->pb)
        avio_closep(&context->pb);
    avformat_free_context(context);
    return ok;
}
