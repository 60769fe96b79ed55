/*
 * Measures a local media file once through FFmpeg. open() checks the path, loads the libraries and
 * opens the container through openLocalInput. describe() turns each video and audio stream into a
 * Stream, subtitle streams become TextStreams, and the first usable stream of each kind is chosen.
 * The file's length comes from the chosen stream, and the container is closed before returning.
 * The accessors then read only the chosen streams, recomputing the display size from the stored
 * rotation on each call.
 */
#include "AvAsset.h"

#include "AvInput.h"

#include <QFileInfo>

#include <cmath>
#include <memory>
#include <numbers>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Callers check for AV_NOPTS_VALUE before calling; the value is scaled by the time base as it is.
double seconds(int64_t value, AVRational timeBase) { return double(value) * av_q2d(timeBase); }

QString nameOrEmpty(const char *name) {
    // A null name and the literal "unknown" both become an empty string, so callers test for "not
    // stated" in one way.
    return name && std::string_view(name) != "unknown" ? QString::fromLatin1(name) : QString();
}

double displayRotation(const AVStream *stream) {
    const int32_t *matrix = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 29, 100)
    const AVPacketSideData *side =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    // Only a full 3×3 matrix of 32-bit values is used; a shorter entry leaves the rotation at 0.
    if (side && side->size >= 9 * sizeof(int32_t))
        matrix = reinterpret_cast<const int32_t *>(side->data);
#else
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(int32_t))
        matrix = reinterpret_cast<const int32_t *>(data);
#endif
    if (!matrix)
        return 0;
    // FFmpeg gives the counter-clockwise angle of the matrix; display turns clockwise.
    const double counterClockwise = av_display_rotation_get(matrix);
    if (!std::isfinite(counterClockwise))
        return 0;
    // Example: an angle of 90 becomes -90, then 270 after adding 360; an angle of -90 becomes 90.
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0)
        clockwise += 360.0;
    // Adding 360 to a tiny negative remainder can round to 360 itself; this folds that back to 0
    // so the result stays in [0, 360).
    if (clockwise >= 360.0 - 1e-9)
        clockwise = 0;
    return clockwise;
}

double nominalFrameRate(const AVStream *stream) {
    // The average rate is preferred and the base rate is the fallback; a rate with a zero or
    // negative part is skipped.
    for (AVRational rate : {stream->avg_frame_rate, stream->r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0)
            return av_q2d(rate);
    }
    return 0;
}

// Printable ASCII only: WAV's format numbers and other small tags are no code.
QString fourccOf(uint32_t tag) {
    char code[4];
    for (int i = 0; i < 4; ++i) {
        // The low byte is the first character, so the code reads in the order its bytes are
        // stored.
        code[i] = char((tag >> (8 * i)) & 0xff);
        if (code[i] < 0x20 || code[i] > 0x7e)
            return {};
    }
    return QString::fromLatin1(code, 4);
}

AvAsset::Stream describe(const AVFormatContext *context, const AVStream *stream) {
    const AVCodecParameters *par = stream->codecpar;
    AvAsset::Stream s;
    s.index = stream->index;
    // Callers pass only video and audio streams, so anything not video is audio.
    s.kind = par->codec_type == AVMEDIA_TYPE_VIDEO ? AvAsset::StreamKind::video
                                                   : AvAsset::StreamKind::audio;
    s.codecName = QString::fromLatin1(avcodec_get_name(par->codec_id));
    // Decodable only means the loaded FFmpeg has a decoder for the codec; nothing is decoded here.
    s.decodable = avcodec_find_decoder(par->codec_id) != nullptr;
    s.fourcc = fourccOf(par->codec_tag);

    const bool hasStart = stream->start_time != AV_NOPTS_VALUE;
    s.startTime = hasStart ? seconds(stream->start_time, stream->time_base) : 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        s.duration = seconds(stream->duration, stream->time_base);
    } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        // Containers without per-stream durations: the stream runs to the end of the file.
        const double fileStart = context->start_time != AV_NOPTS_VALUE
                                     ? seconds(context->start_time, AV_TIME_BASE_Q)
                                     : 0;
        const double fileEnd = fileStart + seconds(context->duration, AV_TIME_BASE_Q);
        // Example: a file starting at 1.4 s and lasting 10 s ends at 11.4 s. A stream starting at
        // 2.0 s gets 9.4 s; a stream without a start gets 10 s and takes the file's start of 1.4
        // s.
        s.duration = std::max(0.0, fileEnd - (hasStart ? s.startTime : fileStart));
        if (!hasStart)
            s.startTime = std::max(0.0, fileStart);
    }
    // A non-finite time zeroes both, so the stream has no duration and is never chosen by open().
    if (!std::isfinite(s.startTime) || !std::isfinite(s.duration)) {
        s.startTime = 0;
        s.duration = 0;
    }

    const AVDictionaryEntry *tag = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back walks them all in order.
    while ((tag = av_dict_get(stream->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        s.tags.insert(QString::fromUtf8(tag->key), QString::fromUtf8(tag->value));

    if (s.kind == AvAsset::StreamKind::video) {
        s.naturalWidth = par->width;
        s.naturalHeight = par->height;
        s.rotationDegrees = displayRotation(stream);
        s.frameRate = nominalFrameRate(stream);
        s.colorPrimaries = nameOrEmpty(av_color_primaries_name(par->color_primaries));
        s.colorTransfer = nameOrEmpty(av_color_transfer_name(par->color_trc));
        s.colorMatrix = nameOrEmpty(av_color_space_name(par->color_space));
        const auto format = AVPixelFormat(par->format);
        if (const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format)) {
            s.pixelFormat = QString::fromLatin1(desc->name);
            // Depth of the first component only.
            s.bitDepth = desc->comp[0].depth;
        }
    } else {
        s.sampleRate = par->sample_rate;
        s.channelCount = par->ch_layout.nb_channels;
    }
    return s;
}

AvAsset::TextStream textStreamOf(const AVStream *stream) {
    AvAsset::TextStream t;
    t.index = stream->index;
    t.codecName = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
    const uint32_t tag = stream->codecpar->codec_tag;
    if (tag != 0) {
        // The four bytes go low byte first; a zero tag leaves the code empty.
        for (int shift = 0; shift < 32; shift += 8)
            t.codecTag.append(QChar(char((tag >> shift) & 0xff)));
    }
    return t;
}

} // namespace

AvAsset::Opened AvAsset::open(const QString &path) {
    const QFileInfo info(path);
    // Messages name the file by its file name, or by the whole path when that name is empty.
    const QString shown = info.fileName().isEmpty() ? path : info.fileName();
    const QString cannotRead = QStringLiteral("Couldn't read “%1”.").arg(shown);
    // Checks run in order: missing file, not a regular file, FFmpeg not loadable, container not
    // openable; the first to fail sets the message.
    if (path.isEmpty() || !info.exists())
        return {std::nullopt, QStringLiteral("Couldn't find “%1”.").arg(shown)};
    if (!info.isFile())
        return {std::nullopt, cannotRead};

    if (QString problem = AvLibraries::loadFFmpeg(); !problem.isEmpty())
        return {std::nullopt, problem};
    const QString absolute = info.absoluteFilePath();
    bool refused = false;
    // openLocalInput sets refused when it turns the format down; that flag is passed back in
    // Opened.
    AvFormatPtr context = openLocalInput(absolute, {}, &refused);
    if (!context)
        return {std::nullopt, cannotRead, refused};

    AvAsset asset;
    asset.m_path = absolute;
    const AVDictionaryEntry *tag = nullptr;
    while ((tag = av_dict_get(context->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        asset.m_tags.insert(QString::fromUtf8(tag->key), QString::fromUtf8(tag->value));
    // Without a container start time, m_start stays 0.
    if (context->start_time != AV_NOPTS_VALUE) {
        const double start = seconds(context->start_time, AV_TIME_BASE_Q);
        asset.m_start = std::isfinite(start) ? start : 0;
    }
    bool anyVideo = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_SUBTITLE) {
            asset.m_textStreams.append(textStreamOf(stream));
            continue;
        }
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Cover art of a sound file is a picture, not a video.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        const Stream s = describe(context.get(), stream);
        // The chosen indices are positions in m_streams, not file indices, because skipped streams
        // leave gaps.
        const int position = int(asset.m_streams.size());
        asset.m_streams.append(s);
        if (s.kind == StreamKind::video) {
            anyVideo = true;
            // Only the first decodable video stream with a width and a positive duration is
            // chosen; later ones are still listed.
            if (asset.m_video < 0 && s.decodable && s.naturalWidth > 0 && s.duration > 0)
                asset.m_video = position;
        } else if (asset.m_audio < 0 && s.decodable && s.duration > 0) {
            asset.m_audio = position;
        }
    }

    double duration = 0;
    // Audio sets the length only when the file has no video stream at all. A file whose video was
    // not chosen gets 0 and is not playable.
    if (asset.m_video >= 0)
        duration = asset.m_streams[asset.m_video].endTime();
    else if (asset.m_audio >= 0 && !anyVideo)
        duration = asset.m_streams[asset.m_audio].endTime();
    // A file whose picture can't be decoded is not played as sound only: it must be converted.
    asset.m_duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    // Nothing stays open: readers open their own copy when they need one.
    context.reset();
    return {std::move(asset), QString()};
}

int AvAsset::orientationOf(double rotationDegrees) {
    const double radians = rotationDegrees * std::numbers::pi / 180.0;
    const double a = std::cos(radians);
    const double b = std::sin(radians);
    // A |cos| under 0.5 means the angle lies within 30° of a quarter turn. Example: 90° gives 6,
    // 270° gives 8, 180° gives 3 and 45° gives 1.
    if (std::abs(a) < 0.5)
        return b > 0 ? 6 : 8;
    return a < 0 ? 3 : 1;
}

void AvAsset::displaySize(int naturalWidth, int naturalHeight, double rotationDegrees, int *width,
                          int *height) {
    const double radians = rotationDegrees * std::numbers::pi / 180.0;
    const double a = std::abs(std::cos(radians));
    const double b = std::abs(std::sin(radians));
    *width = int(std::round(a * naturalWidth + b * naturalHeight));
    *height = int(std::round(b * naturalWidth + a * naturalHeight));
}

const AvAsset::Stream *AvAsset::videoStream() const {
    // The pointer is into m_streams and stays valid while the asset lives unchanged.
    return m_video >= 0 ? &m_streams[m_video] : nullptr;
}

const AvAsset::Stream *AvAsset::audioStream() const {
    return m_audio >= 0 ? &m_streams[m_audio] : nullptr;
}

int AvAsset::displayWidth() const {
    const Stream *v = videoStream();
    if (!v)
        return 0;
    int w = 0, h = 0;
    // The full box is computed and only the width is kept; displayHeight does the same for the
    // height.
    displaySize(v->naturalWidth, v->naturalHeight, v->rotationDegrees, &w, &h);
    return w;
}

int AvAsset::displayHeight() const {
    const Stream *v = videoStream();
    if (!v)
        return 0;
    int w = 0, h = 0;
    displaySize(v->naturalWidth, v->naturalHeight, v->rotationDegrees, &w, &h);
    return h;
}

int AvAsset::orientation() const {
    const Stream *v = videoStream();
    return v ? orientationOf(v->rotationDegrees) : 1;
}

double AvAsset::frameRate() const {
    const Stream *v = videoStream();
    return v ? v->frameRate : 0;
}

int AvAsset::sampleRate() const {
    const Stream *a = audioStream();
    return a ? a->sampleRate : 0;
}

int AvAsset::channelCount() const {
    const Stream *a = audioStream();
    return a ? a->channelCount : 0;
}
