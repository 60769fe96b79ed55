// Opening local media files for the readers of this folder (FFmpeg types: av/ only).
//
// Only local files open: "file:" and an absolute path, the file protocol alone, no image
// sequence patterns, and the demuxers that read other files or URLs named inside a file
// (concat, hls, dash, ffmetadata, tee) refused before they open anything.
#pragma once

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

// Closes the context and the file it reads through.
struct AvFormatCloser {
    void operator()(AVFormatContext *c) const;
};
struct AvCodecFreer {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct AvPacketFreer {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct AvFrameFreer {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

using AvFormatPtr = std::unique_ptr<AVFormatContext, AvFormatCloser>;

// The opened file with its stream information read; null when it can't be opened as media.
AvFormatPtr openLocalInput(const QString &path);

// "Couldn't read “name”."
QString avReadError(const QString &path);
