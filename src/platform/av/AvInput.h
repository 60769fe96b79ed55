// Opening local media files for the readers of this folder (FFmpeg types: av/ only).
//
// Only local files open: "file:" and an absolute path, the file protocol alone, no image
// sequence patterns, and the demuxers that read other files or URLs named inside a file
// (concat, hls, dash, ffmetadata, tee) refused before they open anything.
#pragma once

#include "platform/av/AvLibraries.h"
#include "platform/av/ReadCancel.h"

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

// Closes the context and the file it reads through; keeps the cancel flag its interrupt
// callback reads alive as long as the context.
struct AvFormatCloser {
    ReadCancelPtr cancel;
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
// With `cancel`, every blocking read of the file (opening included) gives up once it is set.
// `refused`, when given, tells whether it failed because the file's format is one refused.
AvFormatPtr openLocalInput(const QString &path, const ReadCancelPtr &cancel = {},
                           bool *refused = nullptr);

// "Couldn't read “name”.", or why FFmpeg's libraries couldn't be loaded when that is why.
QString avReadError(const QString &path);

// A packet or frame for a reader; null when FFmpeg's libraries can't be loaded, which the
// reader's open then reports.
AVPacket *newAvPacket();
AVFrame *newAvFrame();

// The swscale matrix (SWS_CS_*) a decoded frame's YUV is read with. An untagged picture taller
// than SD is taken as BT.709, as players do, so every reader of one file agrees on its colours.
int yuvMatrixOf(const AVFrame *frame);
