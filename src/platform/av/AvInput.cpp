#include "AvInput.h"

#include "platform/RegularFile.h"
#include "platform/av/AvLibraries.h"

#include <QByteArray>
#include <QFileInfo>

#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Demuxers that read other files or URLs named inside the file.
const char *const refusedFormats[] = {"concat", "hls", "dash", "ffmetadata", "tee"};

AVDictionary *localOnlyOptions() {
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // A name with "%d" would otherwise be read as a numbered image sequence of other files.
    av_dict_set(&options, "pattern_type", "none", 0);
    return options;
}

bool isRefused(const char *formatName) {
    const QByteArray names(formatName ? formatName : "");
    for (const QByteArray &name : names.split(','))
        for (const char *refused : refusedFormats)
            if (name == refused)
                return true;
    return false;
}

int interrupted(void *opaque) {
    return static_cast<const ReadCancel *>(opaque)->isCancelled() ? 1 : 0;
}

} // namespace

void AvFormatCloser::operator()(AVFormatContext *c) const {
    AVIOContext *io = c ? c->pb : nullptr;
    const bool customIo = c && (c->flags & AVFMT_FLAG_CUSTOM_IO);
    avformat_close_input(&c);
    if (customIo)
        avio_closep(&io);
}

AvFormatPtr openLocalInput(const QString &path, const ReadCancelPtr &cancel, bool *refused) {
    if (refused)
        *refused = false;
    if (path.isEmpty() || !AvLibraries::loadFFmpeg().isEmpty())
        return nullptr;
    AVIOInterruptCB interrupt{nullptr, nullptr};
    if (cancel)
        interrupt = AVIOInterruptCB{interrupted, cancel.get()};
    const QByteArray url = "file:" + QFileInfo(path).absoluteFilePath().toUtf8();

    // FFmpeg's file reader would wait forever on a FIFO of that name: only a regular file is
    // opened, and the reader opens that very file again through the descriptor's link.
    const int fd = RegularFile::openDescriptor(path);
    if (fd < 0)
        return nullptr;
    const QByteArray checkedUrl = "file:/proc/self/fd/" + QByteArray::number(fd);

    // The format is probed on our own reader first, so a refused demuxer never starts.
    AVIOContext *io = nullptr;
    AVDictionary *ioOptions = localOnlyOptions();
    const int ioResult = avio_open2(&io, checkedUrl.constData(), AVIO_FLAG_READ,
                                    cancel ? &interrupt : nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    ::close(fd);
    if (ioResult < 0)
        return nullptr;
    const AVInputFormat *format = nullptr;
    if (av_probe_input_buffer2(io, &format, url.constData(), nullptr, 0, 0) < 0 || !format ||
        isRefused(format->name)) {
        if (refused && format)
            *refused = isRefused(format->name);
        avio_closep(&io);
        return nullptr;
    }
    AVFormatContext *context = avformat_alloc_context();
    if (!context) {
        avio_closep(&io);
        return nullptr;
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->interrupt_callback = interrupt;
    AVDictionary *options = localOnlyOptions();
    // On failure avformat_open_input frees the context but leaves the custom reader to us.
    const int openResult = avformat_open_input(&context, url.constData(), format, &options);
    av_dict_free(&options);
    if (openResult < 0) {
        avio_closep(&io);
        return nullptr;
    }
    AvFormatPtr opened(context, AvFormatCloser{cancel});
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return opened;
}

QString avReadError(const QString &path) {
    if (QString problem = AvLibraries::loadFFmpeg(); !problem.isEmpty())
        return problem;
    return QStringLiteral("Couldn't read “%1”.").arg(QFileInfo(path).fileName());
}

AVPacket *newAvPacket() {
    return AvLibraries::loadFFmpeg().isEmpty() ? av_packet_alloc() : nullptr;
}

AVFrame *newAvFrame() { return AvLibraries::loadFFmpeg().isEmpty() ? av_frame_alloc() : nullptr; }

int yuvMatrixOf(const AVFrame *frame) {
    const int matrix = frame->colorspace;
    if (matrix == AVCOL_SPC_UNSPECIFIED || matrix == AVCOL_SPC_RGB)
        return frame->height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    return matrix;
}
