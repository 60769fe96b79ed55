// Row kernels of the image core, for the compositor's passes that read decoded frames and
// write output buffers a row at a time without a whole float picture between them. Each does
// exactly what the Image operation of the same name does to a row, so the fused passes give
// the same pixels. Internal to render/.
#pragma once

#include <QImage>

namespace RenderStorage {
// Uninitialised pixels of the image storage format, from the reuse pool when large.
QImage newPixels(QSize size);
// An uninitialised image of any format, from the same pool when large.
QImage newImage(QSize size, QImage::Format format);
} // namespace RenderStorage

namespace PixelRows {

// Whether `read` takes rows of `format` as they are.
bool readable(QImage::Format format);
// One scanline of `format` into premultiplied float RGBA, as Image(QImage) converts it.
void read(const uchar *source, float *out, int width, QImage::Format format);
// Whether `write` writes rows of `format`.
bool writable(QImage::Format format);
// One row of premultiplied float RGBA into `format`, as Image::toQImage writes it.
void write(const float *in, uchar *out, int width, QImage::Format format);
// A colour cube over one row (in place allowed), as ImageOps::colorCube applies it.
void cube(const float *in, float *out, int width, const float *cube, int dimension);

// Source-over of `width` premultiplied pixels onto `target`: each channel becomes
// source + target × (1 − source alpha).
void over(const float *source, float *target, int width);
// Each pixel (every channel) × its 8-bit weight w as w × (1 / 255); in place allowed.
void weighted(const float *in, float *out, const uchar *weights, int width);
// The premultiplied colour × each pixel's alpha.
void silhouette(const float *in, float *out, int width, const float *premultipliedColor);

} // namespace PixelRows
