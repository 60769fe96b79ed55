// Picture buffers for the video decoders of this folder, kept for reuse across decoders. A
// decoder's own pool lives and dies with it and zeroes every buffer it makes: a reader opened
// for each cut, loop and seek of 1080p video cleared tens of megabytes a time (and faulted
// them in page by page). Buffers given back are kept up to a fixed budget and handed to the
// next decoder as they are: decoders write every pixel they show.
//
// Any thread, locks inside (frame-threaded decoders ask from their own threads).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace DecodedFramePool {

// An AVCodecContext::get_buffer2 drawing picture planes from the shared pool; any other
// frame (sound, hardware, palette formats, decoders that allocate their own) goes to FFmpeg's.
int getBuffer(AVCodecContext *context, AVFrame *frame, int flags);

// Bytes kept for reuse, and buffers made so far (tests).
size_t keptBytes();
int madeCount();

} // namespace DecodedFramePool
