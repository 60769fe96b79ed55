// Picture buffers for every thread that makes pictures (decoded frames converted for the
// compositor, the frame grabber's stills, the compositor's own images). Large ones are kept for
// reuse: a fresh allocation of a frame's size is a new mapping whose first touch faults in and
// clears every page, which costs more than converting or blending the frame itself.
//
// FFmpeg's scalers write whole vectors: a row is written up to a vector past its last pixel,
// the last row past the end of a buffer of exactly stride × height bytes. Every picture here
// starts and has its rows on vector boundaries and room after its last row, as FFmpeg's own
// frames do, so any of them can be a scaler's destination.
//
// Any thread, locks inside. Pictures may be freed on any thread.
#pragma once

#include <QImage>

#include <cstddef>

namespace PictureBuffers {

// Freed buffers kept for reuse, at most; the oldest go back to the system beyond it.
constexpr size_t keptBytesLimit = size_t(384) << 20;
// The start of every picture and of each of its rows falls on this many bytes: the widest
// vector FFmpeg's x86 code stores (AVX-512).
constexpr int alignment = 64;
// Bytes after the last row that stay writable, as FFmpeg leaves after a frame's planes.
constexpr size_t tailPadding = 16 + alignment - 1;

// Bytes per row of a picture `width` pixels wide in `format`: whole vectors.
qsizetype bytesPerLine(int width, QImage::Format format);

// An image of `size` and `format` with uninitialised pixels and the layout above; from the
// pool when it is large (a megabyte or more). Null for an empty size.
QImage newImage(QSize size, QImage::Format format);

// From now on every buffer made ends against an inaccessible page, so a write past its
// padding faults where it happens instead of corrupting the heap unseen (an uninstrumented
// library's stores escape AddressSanitizer). For tests; on from the start under the sanitizer.
void setFenced(bool fenced);
bool fenced();

// Bytes kept for reuse now, and large buffers made so far (tests).
size_t keptBytes();
int madeCount();

} // namespace PictureBuffers
