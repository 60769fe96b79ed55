// The compositor's picture: premultiplied linear-light-agnostic float RGBA pixels over a
// pixel-aligned extent on the canvas. Canvas coordinates have their origin at the lower left
// and y up, so the frame maths reads like the layout maths; rows are stored top row first
// as in any QImage. Copies share pixels until one is written (QImage's implicit sharing).
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <array>
#include <functional>
#include <optional>
#include <vector>

using Pixel = std::array<float, 4>; // premultiplied r, g, b, a

class Image {
  public:
    static constexpr QImage::Format storageFormat = QImage::Format_RGBA32FPx4_Premultiplied;

    Image() = default;
    // Transparent pixels over `extent` (y-up canvas rectangle).
    explicit Image(const QRect &extent);
    // `pixels` (any format; converted to premultiplied float) with its lower-left corner at
    // `origin` on the canvas. 8-bit and 16-bit values map to 0...1 as stored, with no colour
    // conversion.
    explicit Image(const QImage &pixels, QPoint origin = {});
    // One colour (straight, not premultiplied) over `extent`.
    static Image filled(const QRect &extent, const Pixel &straightColor);

    bool isNull() const { return m_pixels.isNull(); }
    QRect extent() const; // y-up: x, y is the lower-left pixel
    int width() const { return m_pixels.width(); }
    int height() const { return m_pixels.height(); }
    QPoint origin() const { return m_origin; }

    // Row `y` counted on the canvas (y-up); null outside the extent.
    const float *row(int y) const;
    float *mutableRow(int y);
    // The pixel at canvas position (x, y); transparent outside the extent.
    Pixel pixel(int x, int y) const;

    const QImage &pixels() const { return m_pixels; }

    // Moved by whole pixels (no resampling).
    Image translated(int dx, int dy) const;
    // Cut to `rect` (canvas, y-up); null when nothing is left.
    Image cropped(const QRect &rect) const;

    // The canvas rectangle `bounds` as a QImage of `format` (transparent black where the image
    // has no pixels), top row first. Values are written as they are (no colour management);
    // straight formats are un-premultiplied.
    QImage toQImage(const QRect &bounds, QImage::Format format) const;

  private:
    QImage m_pixels;
    QPoint m_origin;
};

// The image operations of the compositor. Each returns a new image and leaves its input alone
// (the pixels are shared when nothing changes). All run split across the render threads.
namespace ImageOps {

// Source-over: `top` over `bottom`; the result covers the union of both extents.
Image over(const Image &top, const Image &bottom);
// The same, blended into bottom's own pixels when they cover top's extent (copied first only
// when shared): no new union-sized picture.
Image over(const Image &top, Image &&bottom);
// Every channel, alpha included, × factor.
Image multiplied(const Image &image, float factor);
// Under an affine transform of canvas (y-up) coordinates, resampled bilinearly (Lanczos when
// `lanczos`); the result covers the whole-pixel bounding box of the transformed extent,
// cut to `clip` when that is not empty.
Image transformed(const Image &image, const QTransform &transform, const QRect &clip = {},
                  bool lanczos = false);
// The box `transformed(image, transform, clip)` fills by averaging each target pixel's area of
// the image of `extent`: a positive axis-aligned reduction to whole pixels that `clip` does not
// cut. None when it resamples otherwise.
std::optional<QRect> areaReduction(const QRect &extent, const QTransform &transform,
                                   const QRect &clip);
// The area average onto `box` of a picture of `sourceSize` whose rows (top row first) come
// from `readRow(line, out)` as premultiplied float RGBA: what transformed() makes of the
// picture for an areaReduction(). Rows are asked for from several threads at once.
Image areaReduced(QSize sourceSize, const std::function<void(int line, float *out)> &readRow,
                  const QRect &box);
// Turned by an EXIF orientation (1...8), the result's lower-left corner at (0, 0).
Image oriented(const Image &image, int orientation);

// A colour cube of `dimension` points per axis (RGBA floats, red fastest, then green, then
// blue) applied as a 3D lookup with tetrahedral interpolation: each pixel is un-premultiplied,
// looked up (inputs clamped to 0...1) and the cube's four outputs multiplied by the pixel's
// alpha.
Image colorCube(const Image &image, const float *cube, int dimension);

// Keeps the image where `mask` is white: every channel × the mask value; `mask` is an 8-bit
// grey image (Format_Grayscale8, top row first) whose lower-left pixel lies at the canvas
// origin; outside it the image disappears.
Image masked(const Image &image, const QImage &mask);
// The image's alpha × `alphaMask`'s alpha (source-in / blend-with-alpha-mask); the result has
// `image`'s extent cut to the mask's.
Image sourceIn(const Image &image, const Image &alphaMask);
// Gaussian blur of standard deviation `sigma` pixels; the extent grows by 3 sigma on each side.
Image blurred(const Image &image, double sigma);
// Grey-scale erosion (minimum) with a disc of `radius` pixels.
Image eroded(const Image &image, double radius);

// HDR working space: extended linear BT.2020 where SDR white is 1.0.
// BT.709 display values (SDR frames, stills, titles) into the working space.
Image rec709ToWorking(const Image &image);
// HLG (BT.2100, 1000 cd/m² reference display, HLG 0.75 = SDR white 1.0 per BT.2408) into the
// working space and back.
Image hlgToWorking(const Image &image);
Image workingToHlg(const Image &image);
// sRGB-encoded colour components to the working space (for solid colours on HDR timelines).
Pixel srgbToWorking(const Pixel &straightColor);

} // namespace ImageOps

// How many threads the image operations use (1 = on the calling thread only). Defaults to the
// machine's cores.
namespace RenderThreads {
void setCount(int count);
int count();
// Calls `work(begin, end)` over [0, rows) split into bands, one per thread, and returns when
// all are done. Safe to call from several threads at once.
void forRows(int rows, const std::function<void(int begin, int end)> &work);
} // namespace RenderThreads
