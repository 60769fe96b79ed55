// Frame-sized picture buffers kept for reuse by every thread that makes pictures (decoded
// frames converted for the compositor, the compositor's own images). A fresh allocation of a
// frame's size is a new mapping whose first touch faults in and clears every page, which
// costs more than converting or blending the frame itself.
//
// Any thread, locks inside. Pictures may be freed on any thread.
#pragma once

#include <QImage>

#include <cstddef>

namespace PictureBuffers {

// Freed buffers kept for reuse, at most; the oldest go back to the system beyond it.
constexpr size_t keptBytesLimit = size_t(384) << 20;

// An image of `size` and `format` with uninitialised pixels; from the pool when it is large
// (a megabyte or more). Rows are whole 32-bit words, as QImage lays them out.
QImage newImage(QSize size, QImage::Format format);

// Bytes kept for reuse now, and buffers made so far (tests).
size_t keptBytes();
int madeCount();

} // namespace PictureBuffers
